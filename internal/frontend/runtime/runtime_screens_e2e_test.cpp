// The runtime screens in the built program: the real tmux on a private
// socket folder, and a fake docker on PATH whose "container" runs until it is
// removed with "rm -f".

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/runtimeops/fake_docker_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace runtime_screens_e2e_test {

using testkit::VarnexPane;

// Drives the built program through its start, stop and restart screens and checks what the screens
// claim against what really happened. Three sources are compared: the text in the pane, the
// windows on the program's own tmux server, and the calls the fake docker recorded. The fixture's
// port and this image name go both into the fake docker and into the active profile, so the two
// agree. A test sets up the fake host, then a profile if it wants one, and only then starts the
// pane.
constexpr const char* kImage = "intel/llm-scaler-vllm:0.14.0-b8.3.1";

// The tmux server the program talks to, apart from the pane's own.
class AppTmux {
 public:
  AppTmux() = default;
  // The body runs before dir_ is destroyed, so the socket folder still exists when the server is
  // told to quit.
  ~AppTmux() { Run({"kill-server"}); }
  std::string Env() const { return "TMUX_TMPDIR=" + dir_.path(); }
  // Unsetting TMUX keeps a tmux session around the test run from being picked instead of the
  // server under TMUX_TMPDIR. A non-zero exit becomes nullopt, which lets has-session serve as a
  // yes/no question.
  std::optional<std::string> Run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "TMUX", Env(), "/usr/bin/tmux"};
    argv.insert(argv.end(), args.begin(), args.end());
    testkit::Ran r = testkit::RunCmd(argv);
    if (r.status != 0) return std::nullopt;
    return r.out;
  }
  // The "=" asks tmux for an exact session name rather than a prefix match. With no such session
  // the list is empty, not an error. Output "shell\nvllm-server\n" gives two names, because the
  // empty piece after the last newline is dropped.
  std::vector<std::string> Windows() const {
    auto out = Run({"list-windows", "-t", "=vllm", "-F", "#{window_name}"});
    std::vector<std::string> names;
    if (!out) return names;
    for (auto& l : sys::Split(*out, "\n")) {
      if (!l.empty()) names.push_back(l);
    }
    return names;
  }
  bool HasWindow(const std::string& name) const {
    auto w = Windows();
    return std::find(w.begin(), w.end(), name) != w.end();
  }

 private:
  testkit::TempDir dir_;
};

class RuntimeScreens : public ::testing::Test {
 protected:
  RuntimeScreens()
      : pane_(VarnexPane::Options{.width = 80,
                                  .height = 60,
                                  .args = {"--port", std::to_string(port_)},
                                  .env = {tmux_.Env()}}) {}

  void TearDown() override {
    // The program first, then what it started.
    std::remove((pane_.path().log_dir() + "/container").c_str());
  }

  // The program sees the real tmux, tee and rm, but a scripted docker.
  void FakeHost() {
    for (const char* tool : {"tmux", "tee", "rm"}) pane_.path().LinkSystem(tool);
    pane_.path().Add("docker", {.then = runtimeops::testfakes::FakeModelServerDocker(
                                    pane_.path().log_dir(), kImage, port_)});
  }

  void ActiveProfile() {
    const std::string profile = pane_.home().Write(
        "varnex/profiles/generated/test.env",
        "PROFILE_NAME=\"test\"\nMODEL=\"Qwen/Qwen3-8B\"\nIMAGE=\"" + std::string(kImage) +
            "\"\nCONTAINER_NAME=\"vllm-test\"\nPORT=\"" + std::to_string(port_) +
            "\"\nTP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\nMAX_MODEL_LEN=\"8192\"\n"
            "MAX_BATCHED_TOKENS=\"8192\"\nGPU_MEMORY_UTILIZATION=\"0.9\"\n");
    // The active profile is chosen by a file holding the path of the profile just written.
    pane_.home().Write("varnex/.current_profile", profile + "\n");
  }

  // Calls add up over the whole test and are never reset, so expected lists grow with each step.
  // The argv {"rm", "-f", "vllm-test"} comes back as "rm -f vllm-test".
  std::vector<std::string> Docker(const std::string& verb) {
    std::vector<std::string> out;
    for (const auto& call : pane_.path().Calls("docker")) {
      if (!call.argv.empty() && call.argv[0] == verb) out.push_back(sys::Join(call.argv, " "));
    }
    return out;
  }

  // The fake's container file stands for a running container; TearDown deletes the same file.
  bool ContainerRuns() { return sys::IsRegularFile(pane_.path().log_dir() + "/container"); }

  // Start from the menu: readiness, confirmation, start.
  void StartFromTheMenu() {
    pane_.Keys({"5"});
    ASSERT_TRUE(pane_.WaitFor("Press Enter to start vLLM.")) << pane_.Screen();
    EXPECT_NE(pane_.Screen().find("  ready"), std::string::npos) << pane_.Screen();
    pane_.Keys({"Enter"});
    ASSERT_TRUE(pane_.WaitFor("Press Enter to start.")) << pane_.Screen();
    pane_.Keys({"Enter"});
    ASSERT_TRUE(pane_.WaitFor("Start command sent.")) << pane_.Screen();
    EXPECT_TRUE(tmux_.HasWindow("vllm-server"));
    // The window exists before its shell has run docker, so the container is waited for, not
    // checked once.
    ASSERT_TRUE(testkit::Eventually([&] { return ContainerRuns(); }));
  }

  void Back() {
    pane_.Keys({"Escape"});
    ASSERT_TRUE(pane_.WaitFor("23  Exit")) << pane_.Screen();
  }

  // Declaration order matters: pane_ is built from port_ and tmux_, so both must come before it.
  // Destruction runs the other way, so the pane goes before the tmux server.
  int port_ = testkit::FreePort();
  AppTmux tmux_;
  VarnexPane pane_;
};

TEST_F(RuntimeScreens, StartStopStartRestart) {
  FakeHost();
  ActiveProfile();
  pane_.Start();
  ASSERT_TRUE(pane_.WaitFor("23  Exit")) << pane_.Screen();
  // Nothing runs before the second Enter of the start.
  EXPECT_FALSE(tmux_.Run({"has-session", "-t", "=vllm"}));

  StartFromTheMenu();
  // A start on an idle host must not remove any container.
  EXPECT_EQ(Docker("rm"), std::vector<std::string>{});
  Back();

  pane_.Keys({"6"});
  ASSERT_TRUE(pane_.WaitFor("Stopping active profile runtime: vllm-test.")) << pane_.Screen();
  pane_.Keys({"Enter"});
  ASSERT_TRUE(pane_.WaitFor("Stop complete.")) << pane_.Screen();
  EXPECT_EQ(Docker("rm"), std::vector<std::string>{"rm -f vllm-test"});
  EXPECT_FALSE(tmux_.HasWindow("vllm-server"));
  Back();

  StartFromTheMenu();
  Back();

  pane_.Keys({"7"});
  ASSERT_TRUE(pane_.WaitFor("Press y to restart now.")) << pane_.Screen();
  pane_.Keys({"y"});
  ASSERT_TRUE(pane_.WaitFor("Restart complete.")) << pane_.Screen();
  EXPECT_NE(pane_.Screen().find("  started in tmux vllm:vllm-server"), std::string::npos);
  // One removal is from the stop and one from the restart, so the second start added none.
  EXPECT_EQ(Docker("rm"), (std::vector<std::string>{"rm -f vllm-test", "rm -f vllm-test"}));
  EXPECT_TRUE(tmux_.HasWindow("vllm-server"));
  // The restart ends once the new window is made; its shell runs docker a
  // moment later, on its own.
  ASSERT_TRUE(testkit::Eventually([&] { return ContainerRuns(); })) << "the restart ran no docker";
  // Two starts from the menu and one restart make three runs.
  EXPECT_EQ(Docker("run").size(), 3u);
}

TEST_F(RuntimeScreens, EmptyHomeShowsTheSetupAndEnterChangesNothing) {
  FakeHost();
  pane_.Start();
  ASSERT_TRUE(pane_.WaitFor("23  Exit")) << pane_.Screen();
  pane_.Keys({"5"});
  ASSERT_TRUE(pane_.WaitFor("Setup needed:")) << pane_.Screen();
  EXPECT_NE(pane_.Screen().find("(none — no active profile set)"), std::string::npos);
  EXPECT_NE(pane_.Screen().find("missing active profile"), std::string::npos);
  pane_.Keys({"Enter"});
  // The overlay comes after Enter was handled; closed, the screen is as before.
  pane_.Keys({"?"});
  ASSERT_TRUE(pane_.WaitFor("Keyboard Shortcuts")) << pane_.Screen();
  pane_.Keys({"Escape"});
  ASSERT_TRUE(pane_.WaitFor("Setup needed:")) << pane_.Screen();
  const std::string screen = pane_.Screen();
  EXPECT_EQ(screen.find("Start vLLM:"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("assembling the launch command"), std::string::npos) << screen;
  // Enter on the setup screen must leave no trace: no docker run or removal, no tmux session and
  // no launch record on disk.
  EXPECT_EQ(Docker("run"), std::vector<std::string>{});
  EXPECT_EQ(Docker("rm"), std::vector<std::string>{});
  EXPECT_FALSE(tmux_.Run({"has-session", "-t", "=vllm"}));
  EXPECT_FALSE(sys::IsRegularFile(pane_.home().Path("varnex/logs/last_launch.env")));
}

}  // namespace runtime_screens_e2e_test
}  // namespace
}  // namespace varnex
