// Screens that fit, from outside: the built program in a pane of a private
// tmux server at the sizes people use.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "internal/installer/images/docker_root.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {

using testkit::VarnexPane;

VarnexPane::Options Size(int width, int height) {
  VarnexPane::Options o;
  o.width = width;
  o.height = height;
  return o;
}

// The line of the screen that holds the cursor mark; "" when none does.
std::string CursorLine(const std::string& screen) {
  for (const auto& line : sys::Split(screen, "\n")) {
    if (line.find("▸ ") != std::string::npos) return line;
  }
  return "";
}

TEST(FitE2E, TheKnownModelConfirmedIsTheOneDrawnUnderTheCursor) {
  VarnexPane pane(Size(120, 40));
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("Varnex")) << pane.Screen();
  // The Model tab's "Models" button (its second) opens the model manager.
  pane.Keys({"Right", "Down", "Enter"});
  ASSERT_TRUE(pane.WaitFor("Download pretuned/tested models")) << pane.Screen();
  pane.Keys({"3"});
  ASSERT_TRUE(pane.WaitFor("Choose a supported model to get ready:")) << pane.Screen();
  const auto known = installer::KnownWorkingModels();
  ASSERT_FALSE(known.empty());
  for (int i = 0; i < 7; i++) pane.Keys({"Down"});
  const std::string& want = known[std::min<size_t>(7, known.size() - 1)].Label;
  ASSERT_TRUE(pane.WaitFor("▸ " + want)) << pane.Screen();
  const std::string drawn = CursorLine(pane.Screen());
  ASSERT_NE(drawn.find(want), std::string::npos) << pane.Screen();
  EXPECT_NE(pane.Screen().find("╰"), std::string::npos) << "the card keeps its bottom border";
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Details:")) << pane.Screen();
  EXPECT_TRUE(pane.WaitFor("model:          " + want)) << pane.Screen();
}

TEST(FitE2E, LiveStatusScrolledToItsLastLaunchSection) {
  VarnexPane pane(Size(80, 24));
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("Main Menu")) << pane.Screen();
  // "Status / live model" is item 17: six rows above Exit.
  pane.Keys({"End"});
  ASSERT_TRUE(pane.WaitFor("▸ 23  Exit")) << pane.Screen();
  for (int i = 0; i < 6; i++) pane.Keys({"Up"});
  ASSERT_TRUE(pane.WaitFor("▸ 17  Status / live model")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Status:   ", std::chrono::seconds(60))) << pane.Screen();
  EXPECT_EQ(pane.Screen().find("Last launch:"), std::string::npos) << "cut at 24 rows";
  EXPECT_NE(pane.Screen().find("↓ "), std::string::npos) << pane.Screen();
  bool shown = false;
  for (int i = 0; i < 8 && !shown; i++) {
    pane.Keys({"NPage"});  // PgDn in tmux's key names
    shown = pane.WaitFor("Last launch:", std::chrono::seconds(2));
  }
  EXPECT_TRUE(shown) << pane.Screen();
  EXPECT_NE(pane.Screen().find("╰"), std::string::npos) << pane.Screen();
}

TEST(FitE2E, EndOnTheMainMenuReachesExit) {
  VarnexPane pane(Size(80, 24));
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("Main Menu")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("↓ "), std::string::npos) << "items follow below\n" << pane.Screen();
  pane.Keys({"End"});
  ASSERT_TRUE(pane.WaitFor("▸ 23  Exit")) << pane.Screen();
  pane.Keys({"Enter"});
  EXPECT_EQ(pane.WaitExit(), 0);
}

// From the numbered menu at 80 columns to the installer's menu.
void OpenInstallerMenu(VarnexPane& pane) {
  ASSERT_TRUE(pane.WaitFor("Main Menu")) << pane.Screen();
  pane.Keys({"End"});
  ASSERT_TRUE(pane.WaitFor("▸ 23  Exit")) << pane.Screen();
  pane.Keys({"Up"});
  ASSERT_TRUE(pane.WaitFor("▸ 22  Installer / Setup")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Uninstall stack")) << pane.Screen();
}

// The inside of the card lines of a screen, the border and one blank of
// padding taken off each side and the trailing blanks dropped.
std::vector<std::string> CardText(const std::string& screen) {
  std::vector<std::string> out;
  for (const auto& line : sys::Split(screen, "\n")) {
    if (line.rfind("│ ", 0) != 0) continue;
    std::string t = line.substr(std::string("│ ").size());
    const size_t end = t.rfind(" │");
    if (end != std::string::npos) t = t.substr(0, end);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    out.push_back(t);
  }
  return out;
}

// The text of a screen's card lines joined by single blanks: a sentence
// broken over two lines reads as one.
std::string CardProse(const std::string& screen) {
  std::string out;
  for (const auto& line : CardText(screen)) {
    for (const auto& word : sys::Fields(line)) out += (out.empty() ? "" : " ") + word;
  }
  return out;
}

TEST(FitE2E, ThePretunedListReachesItsEndWithPgDn) {
  VarnexPane pane(Size(80, 24));
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("Main Menu")) << pane.Screen();
  pane.Keys({"2"});
  ASSERT_TRUE(pane.WaitFor("Download pretuned/tested models")) << pane.Screen();
  pane.Keys({"3"});
  ASSERT_TRUE(pane.WaitFor("Choose a supported model to get ready:")) << pane.Screen();
  ASSERT_NE(pane.Screen().find("│ ↓ "), std::string::npos) << "cut at 24 rows\n" << pane.Screen();
  // The pages move the selection to the last model, then the window on to
  // the text under the list; at 80 columns the sentence is broken after
  // "runtime".
  bool shown = false;
  for (int i = 0; i < 40 && !shown; i++) {
    pane.Keys({"NPage"});  // PgDn in tmux's key names
    shown = pane.WaitFor("will not start runtime", std::chrono::seconds(2));
  }
  ASSERT_TRUE(shown) << pane.Screen();
  EXPECT_NE(CardProse(pane.Screen())
                .find("It will ask before making that profile active and will not start runtime "
                      "here."),
            std::string::npos)
      << pane.Screen();
  bool end = false;
  for (int i = 0; i < 10 && !end; i++) {
    pane.Keys({"NPage"});
    end = pane.WaitGone("│ ↓ ", std::chrono::seconds(2));
  }
  EXPECT_TRUE(end) << "PgDn reaches the end of the text\n" << pane.Screen();
  EXPECT_NE(pane.Screen().find("╰"), std::string::npos) << pane.Screen();
}

// At 80×24 the typed confirmation of a cleanup tier keeps its input in view:
// the word is typed where it is drawn and confirms the tier.
TEST(FitE2E, TheAppStateConfirmationIsTypedInView) {
  VarnexPane pane(Size(80, 24));
  pane.home().Write("varnex/hardware.env", "GPU_COUNT=2\n");
  pane.home().Write("varnex/logs/current.log", "old server output\n");
  pane.Start();
  ASSERT_NO_FATAL_FAILURE(OpenInstallerMenu(pane));
  pane.Keys({"5"});
  ASSERT_TRUE(pane.WaitFor("App-state cleanup")) << pane.Screen();
  pane.Keys({"3"});
  // The footer's word, or its shorter one on a row short of room.
  ASSERT_TRUE(pane.WaitFor("enter  confirm", std::chrono::seconds(60))) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Confirmation: _")) << pane.Screen();
  // The input is the last thing of the card, drawn above its bottom border
  // and with nothing cut below it.
  const auto rows = sys::Split(pane.Screen(), "\n");
  int input = -1;
  int bottom = -1;
  for (int i = 0; i < static_cast<int>(rows.size()); i++) {
    if (rows[i].find("Confirmation: _") != std::string::npos) input = i;
    if (rows[i].rfind("╰", 0) == 0) bottom = i;
  }
  ASSERT_GE(input, 0) << pane.Screen();
  EXPECT_GT(bottom, input) << pane.Screen();
  EXPECT_EQ(pane.Screen().find("↓ "), std::string::npos) << pane.Screen();
  pane.Type("APPSTATE");
  ASSERT_TRUE(pane.WaitFor("Confirmation: APPSTATE_")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("result", std::chrono::seconds(60))) << pane.Screen();
  EXPECT_FALSE(sys::PathExists(pane.home().Path("varnex/logs"))) << pane.Screen();
}

// The Docker storage steps for a long data-root path at 80 columns, copied
// from the screen as drawn, their numbers in comments: sh reads them, and
// they run sudo with the path whole and nothing else. A fresh Docker gets
// the relocation; one that holds an image gets the whole migration, which
// takes its data along: stop, copy, data-root, start, check.
TEST(FitE2E, TheDockerStorageStepsPastedIntoAShellRunAsShown) {
  const std::string root =
      "/srv/operator-with-a-long-name/workstations/b70-bench/docker-data-root-on-the-fast-nvme";
  if (::geteuid() != 0) GTEST_SKIP() << "the private host needs root";
  using Calls = std::vector<std::vector<std::string>>;
  const struct {
    const char* what;
    bool holds_data;
    const char* says;  ///< the line above the steps
    Calls sudo;        ///< what sudo is handed, in order
  } cases[] = {
      {"a fresh Docker",
       false,
       "Run these steps as an administrator:",
       {{"mkdir", "-p", root},
        {"cp", "/etc/docker/daemon.json", "/etc/docker/daemon.json.varnex.bak"},
        {"systemctl", "restart", "docker"}}},
      {"a Docker holding an image",
       true,
       "each runs only when the one before it succeeded.",
       {{"systemctl", "stop", "docker.socket", "docker"},
        {"mkdir", "-p", root},
        {"cp", "-a", "--preserve=xattr", "/var/lib/docker/.", root},
        {"sh", "-c", std::string(installer::kDataRootEditScript), "sh",
         installer::dataRootEditValue(root), "/etc/docker/daemon.json"},
        {"systemctl", "start", "docker"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No /mnt/docker or containerd configuration of the host shapes the steps.
    testkit::ProgramTmux tmux;
    VarnexPane::Options options = Size(80, 120);
    options.env.push_back(tmux.Env());
    VarnexPane pane(testkit::WithPrivateHost(options));
    testkit::FakeDocker docker(pane.path(), pane.home().Path("engine"));
    docker.AddImage("local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix");
    testkit::AddFakeXpuSmi(pane.path());
    testkit::AddFakeAccount(pane.path());
    pane.path().LinkSystem("tmux");
    pane.Start();
    ASSERT_NO_FATAL_FAILURE(OpenInstallerMenu(pane));
    pane.Keys({"1"});
    ASSERT_TRUE(
        pane.WaitFor("Press enter to continue to recipe selection.", std::chrono::seconds(60)))
        << pane.Screen();
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitFor("choose recipe")) << pane.Screen();
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitFor("image installed", std::chrono::seconds(60))) << pane.Screen();
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitFor("Press y to build, n to skip", std::chrono::seconds(60)))
        << pane.Screen();
    pane.Keys({"n"});
    ASSERT_TRUE(pane.WaitFor("enter  continue")) << pane.Screen();
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitFor("Model storage root")) << pane.Screen();
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitFor("Model folder is ready.", std::chrono::seconds(60))) << pane.Screen();
    if (!c.holds_data) {
      // The image goes before Docker is asked about its data: it holds nothing.
      for (const auto& image :
           std::filesystem::directory_iterator(docker.state_dir() + "/images")) {
        std::filesystem::remove(image.path());
      }
      ASSERT_TRUE(docker.Images().empty());
    }
    pane.Keys({"d"});
    ASSERT_TRUE(pane.WaitFor("Docker storage root")) << pane.Screen();
    pane.Keys({"C-u"});
    pane.Type(root);
    ASSERT_TRUE(pane.WaitFor("the-fast-nvme_")) << pane.Screen();
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitFor("esc to return to model storage.", std::chrono::seconds(60)))
        << pane.Screen();
    const std::string screen = pane.Screen();
    const std::string card = sys::Join(CardText(screen), " ");
    ASSERT_NE(card.find(c.says), std::string::npos) << screen;
    // The block a user copies, as drawn: from the first step's line to the
    // blank line after the steps.
    std::vector<std::string> drawn;
    bool in = false;
    for (const auto& line : CardText(screen)) {
      if (!in && line.rfind("  # 1.", 0) == 0) in = true;
      if (in && line.empty()) break;
      if (in) drawn.push_back(line);
    }
    ASSERT_GE(drawn.size(), 5u) << screen;
    // No comment goes on onto the next line.
    for (size_t i = 0; i + 1 < drawn.size(); i++) {
      if (drawn[i].find("# ") == std::string::npos) continue;
      EXPECT_NE(drawn[i].back(), '\\') << "a continued comment: " << drawn[i];
    }
    // Pasted as drawn, the lines are a shell script.
    testkit::TempDir scratch;
    const std::string script = scratch.Path("steps.sh");
    ASSERT_TRUE(sys::WriteFileAtomic(script, sys::Join(drawn, "\n") + "\n", 0644).ok());
    const auto parsed = testkit::RunCmd({"sh", "-n", script});
    EXPECT_EQ(parsed.status, 0) << parsed.out << "\n" << sys::Join(drawn, "\n");
    // And they run as drawn: any line that is not a command of the steps
    // stops the run, and nothing but sudo starts Docker's units.
    const auto ran = testkit::RunShellLine("set -e\n" + sys::Join(drawn, "\n"),
                                           {"sudo", "systemctl", "docker", "grep"});
    EXPECT_EQ(ran.status, 0) << ran.output << "\n" << sys::Join(drawn, "\n");
    Calls sudo;
    std::vector<std::string> others;
    for (const auto& call : ran.calls) {
      if (call.name == "sudo") {
        sudo.push_back(call.args);
      } else {
        others.push_back(call.name);
      }
    }
    EXPECT_EQ(sudo, c.sudo) << sys::Join(drawn, "\n");
    // The check's two ends run at once: their order is the kernel's.
    std::sort(others.begin(), others.end());
    EXPECT_EQ(others, (std::vector<std::string>{"docker", "grep"})) << ran.output;
    ASSERT_EQ(ran.ArgsOf("docker"), (std::vector<std::string>{"info"})) << ran.output;
    EXPECT_EQ(ran.ArgsOf("grep"), (std::vector<std::string>{"Docker Root Dir"})) << ran.output;
    if (!c.holds_data) continue;
    // The data-root step, as sudo got it off the screen, sets the root in a
    // daemon.json and keeps its other keys.
    const std::vector<std::string>& set = sudo.at(3);
    const std::string daemon = scratch.Write("docker/daemon.json", "{\"log-driver\": \"local\"}\n");
    // sudo runs it with its own secure PATH.
    const auto edited = testkit::RunCmd({"/usr/bin/env", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                         "/bin/sh", "-c", set.at(2), "sh", set.at(4), daemon});
    ASSERT_EQ(edited.status, 0) << edited.out;
    auto json = sys::ParseJson(scratch.Read("docker/daemon.json"));
    ASSERT_TRUE(json.ok()) << scratch.Read("docker/daemon.json");
    EXPECT_EQ(json->value("data-root", ""), root);
    EXPECT_EQ(json->value("log-driver", ""), "local");
  }
}

// At 80×24 with a fresh home, Select active model profile has no profile to
// set active: the footer offers no enter, and enter changes nothing (the
// overlay that "?" opens after it shows enter was read; closed again, the
// screen is as before and no active profile is written).
TEST(FitE2E, SelectProfileWithNoProfileOffersNoEnter) {
  VarnexPane pane(Size(80, 24));
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("Main Menu")) << pane.Screen();
  pane.Keys({"1"});
  ASSERT_TRUE(pane.WaitFor("No generated profiles found.")) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("esc  back")) << pane.Screen();
  const std::string before = pane.Screen();
  const std::string footer = sys::Split(before, "\n").back();
  EXPECT_EQ(footer.find("enter"), std::string::npos) << footer;
  EXPECT_EQ(footer.find("↑/↓"), std::string::npos) << footer;
  pane.Keys({"Enter"});
  pane.Keys({"?"});
  ASSERT_TRUE(pane.WaitFor("Keyboard Shortcuts")) << pane.Screen();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitGone("Keyboard Shortcuts")) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("Press esc to return.")) << pane.Screen();
  EXPECT_EQ(pane.Screen(), before);
  EXPECT_FALSE(sys::PathExists(pane.home().Path("varnex/.current_profile")));
}

// The key rows of the footer: the screen's lines under its last rule.
std::vector<std::string> FooterRows(const std::string& screen) {
  const auto lines = sys::Split(screen, "\n");
  for (size_t i = lines.size(); i-- > 0;) {
    if (!lines[i].empty() && lines[i].find_first_not_of("─") == std::string::npos) {
      return {lines.begin() + static_cast<long>(i) + 1, lines.end()};
    }
  }
  return {};
}

// At 80×24 with three profiles, the third active: Select profile's footer
// draws every key with its word (on two rows), and d on the active third
// profile says why it is not deleted, under its row, in view.
TEST(FitE2E, SelectProfileNamesEveryKeyAndAnswersDOnTheActiveThirdProfile) {
  VarnexPane pane(Size(80, 24));
  for (int i = 1; i <= 3; i++) {
    const std::string name = "profile-" + std::to_string(i);
    pane.home().Write("varnex/profiles/generated/" + name + ".env",
                      "PROFILE_NAME=\"" + name +
                          "\"\nMODEL=\"/models/m\"\nIMAGE=\"intel/llm-scaler-vllm:0.14.0-b8\"\n"
                          "CONTAINER_NAME=\"vllm-" +
                          name +
                          "\"\nPORT=\"8001\"\nTP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\n"
                          "DTYPE=\"float16\"\nMAX_MODEL_LEN=\"8192\"\nMAX_BATCHED_TOKENS=\"8192\"\n"
                          "GPU_MEMORY_UTILIZATION=\"0.9\"\nZE_AFFINITY_MASK=\"0\"\n");
  }
  const std::string third = pane.home().Path("varnex/profiles/generated/profile-3.env");
  pane.home().Write("varnex/.current_profile", third + "\n");
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("Main Menu")) << pane.Screen();
  pane.Keys({"1"});
  ASSERT_TRUE(pane.WaitFor("Profiles (3):")) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("q  quit")) << pane.Screen();
  // Every key with its word, and nothing else on the rows.
  std::string rows = sys::Join(FooterRows(pane.Screen()), "\n");
  for (const char* hint : {" ↑/↓/j/k  move", " pg/wheel  scroll", " enter  set active",
                           " d  delete", " r  refresh", " esc  back", " ?  help", " q  quit"}) {
    const size_t at = rows.find(hint);
    ASSERT_NE(at, std::string::npos) << "\"" << hint << "\" is not drawn:\n" << pane.Screen();
    rows.replace(at, std::string(hint).size(), std::string(std::string(hint).size(), ' '));
  }
  EXPECT_EQ(sys::TrimSpace(rows), "") << "a key without its word:\n" << pane.Screen();

  pane.Keys({"Down", "Down"});
  ASSERT_TRUE(pane.WaitFor("▸ * profile-3  (active)")) << pane.Screen();
  pane.Keys({"d"});
  ASSERT_TRUE(pane.WaitFor("Active profile cannot be deleted. Select another profile first."))
      << pane.Screen();
  EXPECT_NE(pane.Screen().find("Delete failed:"), std::string::npos) << pane.Screen();
  EXPECT_NE(pane.Screen().find("▸ * profile-3  (active)"), std::string::npos) << pane.Screen();
  EXPECT_TRUE(sys::PathExists(third));
}

// A file of /proc/<pid>, "" once that process has gone: any process of the
// host may end between the listing and the read.
std::string ProcFile(const std::filesystem::path& dir, const char* file) {
  return sys::ReadFile((dir / file).string()).value_or("");
}

// The session of every process under /proc whose command line holds
// `needle`: a program started in a session of its own leads it.
std::vector<pid_t> SessionsOf(const std::string& needle) {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::string line = ProcFile(e.path(), "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(needle) == std::string::npos) continue;
    const std::string text = ProcFile(e.path(), "stat");
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: state, ppid, pgrp, session.
    const auto fields = sys::Fields(text.substr(close + 1));
    if (fields.size() > 3) out.push_back(static_cast<pid_t>(std::stol(fields[3])));
  }
  return out;
}

// The processes of session `sid` that still run (zombies are ended).
int RunningIn(pid_t sid) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const std::string text = ProcFile(e.path(), "stat");
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    const auto fields = sys::Fields(text.substr(close + 1));
    if (fields.size() > 3 && fields[0] != "Z" && std::stol(fields[3]) == sid) n++;
  }
  return n;
}

TEST(FitE2E, QuitDuringAHeldPullAsksAndYLeavesNoProcessBehind) {
  VarnexPane pane(Size(80, 24));
  testkit::FakeDocker docker(pane.path(), pane.home().Path("docker-state"));
  docker.Hold("pull");
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("Main Menu")) << pane.Screen() << pane.Stderr();
  pane.Keys({"End"});
  ASSERT_TRUE(pane.WaitFor("▸ 23  Exit")) << pane.Screen();
  pane.Keys({"Up", "Up"});
  ASSERT_TRUE(pane.WaitFor("▸ 21  Image Manager")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Pull exact pinned tag")) << pane.Screen();
  pane.Keys({"3"});
  ASSERT_TRUE(pane.WaitFor("Enter an exact pinned tag or a full image reference:"))
      << pane.Screen();
  pane.Type("0.14.0-b8.3.1");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Pull this exact pinned image?")) << pane.Screen();
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitFor("Pulling ")) << pane.Screen();
  // The held pull runs: find its session (the docker client leads it).
  const std::string fake = pane.path().bin() + "/docker";
  std::vector<pid_t> sessions;
  for (int i = 0; i < 200 && sessions.empty(); i++) {
    for (pid_t sid : SessionsOf(fake + " pull")) sessions.push_back(sid);
    if (sessions.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(sessions.empty()) << "the pull is running";
  for (pid_t sid : sessions) EXPECT_GT(RunningIn(sid), 0);

  // q asks and n stays: the program still answers, the pull goes on.
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitFor("Quit varnex?")) << pane.Screen();
  EXPECT_TRUE(pane.WaitFor("the pull of")) << pane.Screen();
  pane.Keys({"n"});
  ASSERT_TRUE(pane.WaitGone("Quit varnex?")) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("Pulling ")) << pane.Screen();
  for (pid_t sid : sessions) EXPECT_GT(RunningIn(sid), 0) << "the pull goes on";
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitFor("Quit varnex?")) << pane.Screen();
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitExit().has_value()) << pane.Screen();
  // Nothing of the program's outlives it: the pull's session is empty. Its
  // processes were killed before the program ended; the wait covers only
  // their reaping.
  for (pid_t sid : sessions) {
    int left = RunningIn(sid);
    for (int i = 0; left > 0 && i < 200; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      left = RunningIn(sid);
    }
    EXPECT_EQ(left, 0) << "session " << sid << " still runs";
  }
  EXPECT_EQ(docker.Calls("pull").size(), 1u);
}

// "?" on the numbered menu at 80x24 lists that menu's keys under its name,
// each of them one that works there, and nothing of a dashboard.
TEST(FitE2E, TheShortcutsOverTheNumberedMenuAreItsOwnKeys) {
  VarnexPane pane(Size(80, 24));
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("Main Menu")) << pane.Screen();
  pane.Keys({"?"});
  ASSERT_TRUE(pane.WaitFor("On this screen: Main Menu")) << pane.Screen();
  const std::string shown = pane.Screen();
  for (const char* row : {"↑/↓   move selection", "enter   activate selected item",
                          "1–9   open the row drawn with that number",
                          "PgUp/PgDn Home/End   move selection a page"}) {
    EXPECT_NE(shown.find(row), std::string::npos) << row << "\n" << shown;
  }
  for (const char* gone : {"dashboard", "tab", "card"}) {
    EXPECT_EQ(shown.find(gone), std::string::npos) << gone << "\n" << shown;
  }
  // What it lists works once it closes: the number opens its row.
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor("▸  1")) << pane.Screen();
  pane.Keys({"2"});
  EXPECT_TRUE(pane.WaitFor("Model Manager")) << pane.Screen();
}

// The Home card's buttons carry their numbers (the Home card is drawn from
// 90 columns on), and the number opens the button: "2" opens Known Models.
TEST(FitE2E, AHomeCardButtonOpensByItsNumber) {
  VarnexPane pane(Size(100, 30));
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("1 Start Setup")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("2 Known Models"), std::string::npos) << pane.Screen();
  EXPECT_NE(pane.Screen().find("1–2  open"), std::string::npos) << pane.Screen();
  pane.Keys({"2"});
  EXPECT_TRUE(pane.WaitFor("Choose a supported model to get ready:")) << pane.Screen();
}

}  // namespace
}  // namespace varnex
