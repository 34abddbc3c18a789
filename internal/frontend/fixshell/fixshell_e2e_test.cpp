// The PCIe fix, the debug shell and the live server window in the built
// program: a fake xpu-smi answering with the captured discovery of two cards
// and a fake sudo for the fix; the real tmux on a socket folder of the
// program's own for the two hand-offs, driven through the pane the program
// runs in.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {

using testkit::VarnexPane;

VarnexPane::Options Options(std::vector<std::string> env = {}) {
  VarnexPane::Options o;
  o.width = 88;  // below 90 columns: the numbered menu
  o.height = 60;
  o.env = std::move(env);
  return o;
}

// Moves the menu cursor down until the screen shows it on `item`: the menu
// keeps the cursor on the item opened last.
void SelectItem(const VarnexPane& pane, const std::string& item) {
  for (int moves = 0; moves < 30; moves++) {
    const std::string screen = pane.Screen();
    if (screen.find("▸ " + item) != std::string::npos) return;
    const size_t at = screen.find("▸ ");
    ASSERT_NE(at, std::string::npos) << screen;
    const std::string current = screen.substr(at, screen.find('\n', at) - at);
    pane.Keys({"Down"});
    ASSERT_TRUE(pane.WaitGone(current)) << screen;
  }
  FAIL() << "the cursor never reached " << item << "\n" << pane.Screen();
}

// ---- PCIe downgrade fix ----

// Discovery answers from the captured samples; card 0 answers the read-only
// config query and takes the downgrade setting, card 1 answers neither.
std::string FakeXpuSmi() {
  auto json = sys::ReadFile(testkit::TestdataPath("hostfacts/xpu-smi/discovery-dual.json"));
  auto table = sys::ReadFile(testkit::TestdataPath("hostfacts/xpu-smi/discovery-dual.txt"));
  if (!json.ok() || !table.ok()) throw std::runtime_error("the xpu-smi discovery samples are missing");
  return "case \"$*\" in\n"
         "  'discovery -j') printf '%s' " + sys::ShellQuote(*json) + " ;;\n"
         "  discovery) printf '%s' " + sys::ShellQuote(*table) + " ;;\n"
         "  'config -d 0') printf 'Device 0\\n  PCIe Downgrade: enabled\\n' ;;\n"
         "  'config -d 0 --pciedowngrade 0') echo 'Succeed to change the PCIe downgrade mode.' ;;\n"
         "  *) echo \"Error: device not ready for: $*\" >&2; exit 1 ;;\n"
         "esac\n";
}

// sudo: the credential check reads the password from standard input (the
// fake logs it); "-n" runs the rest of its arguments.
std::string FakeSudo(bool accept) {
  std::string s =
      "if [ \"$1\" = -n ]; then shift; exec \"$@\"; fi\n"
      "[ \"$*\" = '-S -p  -v' ] || { echo \"sudo: unexpected form: $*\" >&2; exit 2; }\n";
  s += accept ? "exit 0\n" : "echo 'Sorry, try again.' >&2\nexit 1\n";
  return s;
}

class PCIeFixE2E : public ::testing::Test {
 protected:
  PCIeFixE2E() : pane(Options()) {}

  void FakeHost(bool sudoAccepts) {
    pane.path().Add("xpu-smi", {.then = FakeXpuSmi()});
    pane.path().Add("sudo", {.capture_stdin = true, .then = FakeSudo(sudoAccepts)});
  }

  // Waits for `text`, keeping every screen seen for the secret check.
  ::testing::AssertionResult Sees(const std::string& text) {
    const bool ok = pane.WaitFor(text);
    screens.push_back(pane.Screen());
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << text << "\" in\n" << screens.back();
  }

  // From the menu to the fix card with card 0 ticked, then to the prompt.
  void OpenTickAndContinue() {
    pane.Start();
    ASSERT_TRUE(Sees("23  Exit")) << pane.Stderr();
    ASSERT_NO_FATAL_FAILURE(SelectItem(pane, "15  Apply PCIe downgrade fix"));
    pane.Keys({"Enter"});
    ASSERT_TRUE(Sees("Detected 2 card(s):"));
    const std::string plan = screens.back();
    EXPECT_NE(plan.find("[ ] card 0"), std::string::npos) << plan;
    EXPECT_NE(plan.find(" -  card 1"), std::string::npos) << plan;
    EXPECT_NE(plan.find("(not eligible — config query unavailable)"), std::string::npos) << plan;
    // Card 1 cannot be ticked; card 0 can.
    pane.Keys({"1"});
    pane.Keys({"0"});
    ASSERT_TRUE(Sees("Selected: card 0"));
    EXPECT_NE(screens.back().find("[x] card 0"), std::string::npos) << screens.back();
    EXPECT_NE(screens.back().find("sudo xpu-smi config -d 0 --pciedowngrade 0"), std::string::npos);
    EXPECT_EQ(screens.back().find("config -d 1 --pciedowngrade"), std::string::npos);
    // The fake host has no sysfs link to read, so card 0's state is unknown:
    // a warning names it before the second "y" goes on.
    pane.Keys({"y"});
    ASSERT_TRUE(Sees("WARNING: the PCIe link state of card 0 is unknown"));
    EXPECT_EQ(screens.back().find("Enter your sudo password:"), std::string::npos);
    pane.Keys({"y"});
    ASSERT_TRUE(Sees("Enter your sudo password:"));
    ASSERT_TRUE(Sees("  (empty)"));
  }

  // Types the password one character at a time and sees one "*" per
  // character; "q" and "?" are part of it, not quit and help.
  void TypePassword(const std::string& password) {
    for (size_t i = 0; i < password.size(); i++) {
      pane.Type(password.substr(i, 1));
      // Exactly i + 1 stars: the card's padding follows them.
      ASSERT_TRUE(Sees("  " + std::string(i + 1, '*') + " ")) << "after " << i + 1;
    }
    EXPECT_EQ(screens.back().find("Keyboard Shortcuts"), std::string::npos);
  }

  // Nothing the program drew or wrote under its home holds the password.
  void ExpectSecretNowhere(const std::string& password) {
    for (const auto& s : screens) EXPECT_EQ(s.find(password), std::string::npos) << s;
    for (const auto& e : std::filesystem::recursive_directory_iterator(pane.home().path())) {
      if (!e.is_regular_file()) continue;
      auto text = sys::ReadFile(e.path().string());
      ASSERT_TRUE(text.ok());
      EXPECT_EQ(text->find(password), std::string::npos) << e.path();
    }
    for (const auto& call : pane.path().Calls("sudo")) {
      for (const auto& a : call.argv) EXPECT_EQ(a.find(password), std::string::npos) << a;
    }
  }

  std::vector<std::string> Sudo() {
    std::vector<std::string> out;
    for (const auto& call : pane.path().Calls("sudo")) out.push_back(sys::Join(call.argv, " "));
    return out;
  }

  VarnexPane pane;
  std::vector<std::string> screens;
};

TEST_F(PCIeFixE2E, TickedCardIsFixedWithThePasswordOnSudosInputOnly) {
  const std::string password = "pq?w0rdq";
  FakeHost(true);
  ASSERT_NO_FATAL_FAILURE(OpenTickAndContinue());
  ASSERT_NO_FATAL_FAILURE(TypePassword(password));
  pane.Keys({"Enter"});
  ASSERT_TRUE(Sees("PCIe downgrade fix — complete"));
  const std::string report = screens.back();
  for (const char* line :
       {"PCIe downgrade fix applied for the selected card(s).",
        "  card 0:", "    sudo xpu-smi config -d 0 --pciedowngrade 0",
        "Next — cold power-cycle (required):",
        "1. Power the machine off fully (a full shutdown, not a reboot).", "2. Wait about 10 seconds.",
        "3. Power the machine back on.", "Varnex will not power off or reboot the machine for you."}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  }
  EXPECT_EQ(pane.path().Stdin("sudo"), password + "\n");
  EXPECT_EQ(Sudo(), (std::vector<std::string>{"-S -p  -v", "-n xpu-smi config -d 0 --pciedowngrade 0"}));
  pane.Keys({"Enter"});
  ASSERT_TRUE(Sees("23  Exit"));
  ExpectSecretNowhere(password);
}

TEST_F(PCIeFixE2E, RejectedPasswordRunsNoFixCommand) {
  const std::string password = "wr?ngq";
  FakeHost(false);
  ASSERT_NO_FATAL_FAILURE(OpenTickAndContinue());
  ASSERT_NO_FATAL_FAILURE(TypePassword(password));
  pane.Keys({"Enter"});
  ASSERT_TRUE(Sees("Sudo authentication failed. No PCIe fix commands were run."));
  EXPECT_NE(screens.back().find("PCIe downgrade fix — attention"), std::string::npos);
  EXPECT_EQ(pane.path().Stdin("sudo"), password + "\n");
  EXPECT_EQ(Sudo(), std::vector<std::string>{"-S -p  -v"}) << "no -n run";
  for (const auto& call : pane.path().Calls("xpu-smi")) {
    EXPECT_EQ(sys::Join(call.argv, " ").find("--pciedowngrade"), std::string::npos);
  }
  ExpectSecretNowhere(password);
}

// ---- the tmux hand-offs ----

class HandoffE2E : public ::testing::Test {
 protected:
  HandoffE2E() : pane(Options({tmux.Env()})) { pane.path().LinkSystem("tmux"); }

  bool Tmux(const std::vector<std::string>& args) const { return tmux.Run(args).has_value(); }
  std::vector<std::string> Windows(const std::string& session) const {
    std::vector<std::string> names;
    auto out = tmux.Run({"list-windows", "-t", "=" + session, "-F", "#{window_name}"});
    if (out) {
      for (auto& l : sys::Split(*out, "\n")) {
        if (!l.empty()) names.push_back(l);
      }
    }
    return names;
  }

  testkit::ProgramTmux tmux;
  VarnexPane pane;
};

TEST_F(HandoffE2E, DebugShellOpensInItsWindowAndComesBack) {
  // A session whose name only begins with "vllm" is not the debug shell's.
  ASSERT_TRUE(Tmux({"new-session", "-d", "-s", "vllm-dev", "-n", "debug-old"}));
  // Windows made from now on run a plain sh, whatever the test's own SHELL.
  ASSERT_TRUE(Tmux({"set-option", "-g", "default-shell", "/bin/sh"}));
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Stderr();
  ASSERT_NO_FATAL_FAILURE(SelectItem(pane, "16  Open debug shell"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Press Enter to open.")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("tmux:         available"), std::string::npos) << pane.Screen();
  EXPECT_NE(pane.Screen().find("Session vllm: missing"), std::string::npos) << pane.Screen();
  pane.Keys({"Enter"});
  // The terminal is tmux's now (its status line names the session): a
  // shell in the window "debug".
  ASSERT_TRUE(pane.WaitFor("[vllm] ")) << pane.Screen();
  pane.Type("echo debug-$((6*7))-shell");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("debug-42-shell")) << pane.Screen();
  EXPECT_EQ(Windows("vllm"), (std::vector<std::string>{"shell", "debug"}));
  EXPECT_EQ(Windows("vllm-dev"), std::vector<std::string>{"debug-old"});
  pane.Keys({"C-b", "d"});
  ASSERT_TRUE(pane.WaitFor("Returned from the debug shell.")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("  vllm:debug"), std::string::npos) << pane.Screen();
  EXPECT_NE(pane.Screen().find("Press Enter to open again."), std::string::npos) << pane.Screen();
  // Detached, not ended: the shell is still there.
  EXPECT_EQ(Windows("vllm"), (std::vector<std::string>{"shell", "debug"}));
}

TEST_F(HandoffE2E, LiveWindowAttachesReturnsAndShowsTheErrorOnceItIsGone) {
  // Only look-alikes: a session "vllm-dev" with a window "vllm-server".
  ASSERT_TRUE(Tmux({"new-session", "-d", "-s", "vllm-dev", "-n", "vllm-server",
                    "echo look-alike-session; exec sleep 600"}));
  ASSERT_TRUE(Tmux({"set-option", "-g", "default-shell", "/bin/sh"}));
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Stderr();
  pane.Keys({"8"});
  ASSERT_TRUE(pane.WaitFor("No live server terminal was found.")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("Start vLLM first, then open this view."), std::string::npos);
  EXPECT_NE(pane.Screen().find("  the vllm:vllm-server window was not found; start vLLM first"),
            std::string::npos)
      << pane.Screen();
  pane.Keys({"Enter"});  // nothing to attach to

  // The session "vllm" with the server window printing a marker, and a
  // window whose name only begins with "vllm-server".
  ASSERT_TRUE(Tmux({"new-session", "-d", "-s", "vllm", "-n", "shell"}));
  ASSERT_TRUE(Tmux({"new-window", "-d", "-t", "=vllm:", "-n", "vllm-server",
                    "echo live-server-marker; exec sleep 600"}));
  ASSERT_TRUE(Tmux({"new-window", "-d", "-t", "=vllm:", "-n", "vllm-server-old",
                    "echo look-alike-window; exec sleep 600"}));
  EXPECT_NE(pane.Screen().find("No live server terminal was found."), std::string::npos)
      << "Enter did nothing";
  pane.Keys({"r"});
  ASSERT_TRUE(pane.WaitFor("Press Enter to attach.")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("live-server-marker")) << pane.Screen();
  EXPECT_EQ(pane.Screen().find("look-alike"), std::string::npos) << pane.Screen();
  pane.Keys({"C-b", "d"});
  ASSERT_TRUE(pane.WaitFor("Returned from live server terminal.")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("Press Enter to attach again."), std::string::npos);

  // The window goes; the next attach fails and says so (the look-alike
  // window is not taken for it).
  ASSERT_TRUE(Tmux({"kill-window", "-t", "=vllm:=vllm-server"}));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("The live server terminal could not be attached.")) << pane.Screen();
  const std::string screen = pane.Screen();
  EXPECT_NE(screen.find("Error:"), std::string::npos) << screen;
  EXPECT_NE(screen.find("exit status 1"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Press r to re-check."), std::string::npos) << screen;
  EXPECT_EQ(screen.find("look-alike"), std::string::npos) << screen;
}

}  // namespace
}  // namespace varnex
