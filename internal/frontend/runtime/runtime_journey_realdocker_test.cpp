// The launch on a real host, against the private engine of
// scripts/test-realdocker: the engine is reached only through DOCKER_HOST,
// and the tmux server the program uses was started before DOCKER_HOST was
// set, so it does not carry it. The interface's start and "api start" must
// still run the stand-in server on that engine (Health answers), and a
// server that exits at once (the stand-in told to fail) must read as a
// failed start naming the window's last line. Without the engine the tests
// are skipped.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "internal/probe/health.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/realdocker.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {

using namespace std::chrono_literals;
using testkit::Docker;

// What the stand-in prints before it exits when told to fail.
constexpr const char* kFailWord = "no-xpu-device";

class JourneyRealEngine : public testkit::RealDockerTest {
 protected:
  void SetUp() override {
    RealDockerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    name_ = "vllm-rd-journey-" + std::to_string(::getpid());
    port_ = testkit::FreePort();
    // The tmux server the program will find, started without DOCKER_HOST.
    const auto started = Tmux({"new-session", "-d", "-s", "before"});
    ASSERT_EQ(started.status, 0) << started.out;
    const auto env = Tmux({"show-environment", "-g", "DOCKER_HOST"});
    ASSERT_EQ(env.out.find("DOCKER_HOST=" + docker_.Host), std::string::npos)
        << "the tmux server must not know the engine: " << env.out;
  }

  void TearDown() override {
    if (!name_.empty()) Docker({"rm", "-f", name_});
    pane_.reset();
    Tmux({"kill-server"});
  }

  /// tmux on the program's server, run without DOCKER_HOST.
  testkit::Ran Tmux(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/env",  "-u", "TMUX", "-u", "DOCKER_HOST",
                                     "TMUX_TMPDIR=" + tmuxDir_.path(), "/usr/bin/tmux"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::RunCmd(argv);
  }

  /// The active profile of `home`: the stand-in on the test's port, told to
  /// fail at once when `fail`.
  void ActivateProfile(const testkit::TempDir& home, bool fail) const {
    testkit::ActivateStandinProfile(
        home, {.image = docker_.Image,
               .container = name_,
               .port = port_,
               .extra = fail ? "EXTRA_DOCKER_ENVS=\"STANDIN_FAIL=" + std::string(kFailWord) + "\"\n"
                             : ""});
  }

  /// The interface in a pane, its runtime tmux the pre-started server.
  testkit::VarnexPane& Pane() {
    pane_.emplace(testkit::VarnexPane::Options{
        .width = 80,
        .height = 70,
        .args = {"--port", std::to_string(port_)},
        .env = {"DOCKER_HOST=" + docker_.Host, "TMUX_TMPDIR=" + tmuxDir_.path()}});
    for (const char* tool : {"docker", "tmux", "tee", "rm"}) pane_->path().LinkSystem(tool);
    return *pane_;
  }

  /// "api start" with the engine in DOCKER_HOST and the pre-started tmux.
  testkit::Outcome ApiStart(const testkit::TempDir& home) const {
    testkit::FakePath bin({"sh", "sleep", "cat", "true", "tee", "rm", "tmux", "docker"});
    return testkit::RunVarnex({"api", "start", "--port", std::to_string(port_)}, home.path(),
                              {"PATH=" + bin.bin(), "DOCKER_HOST=" + docker_.Host,
                               "TMUX_TMPDIR=" + tmuxDir_.path()});
  }

  /// Health of the test's port, asked until it answers or 90 s pass.
  bool Healthy() const {
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < until) {
      auto ctx = sys::Context::Background().WithTimeout(5s);
      if (probe::Health(ctx, "http://127.0.0.1:" + std::to_string(port_)).Success) return true;
      std::this_thread::sleep_for(500ms);
    }
    return false;
  }

  /// The image of the profile's container on the private engine.
  std::string ContainerImage() const {
    return std::string(sys::TrimSpace(
        Docker({"ps", "-a", "--filter", "name=^" + name_ + "$", "--format", "{{.Image}}"}).out));
  }

  /// What the server window shows.
  std::string Window() const {
    return Tmux({"capture-pane", "-p", "-J", "-t", "=vllm:=vllm-server"}).out;
  }

  testkit::TempDir tmuxDir_;
  std::optional<testkit::VarnexPane> pane_;
  std::string name_;
  int port_ = 0;
};

TEST_F(JourneyRealEngine, TheInterfacesStartRunsOnTheCheckedEngine) {
  auto& pane = Pane();
  ActivateProfile(pane.home(), false);
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen();
  pane.Keys({"5"});
  ASSERT_TRUE(pane.WaitFor("Press Enter to start vLLM.", 60s)) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Press Enter to start.", 60s)) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Start command sent.", 60s)) << pane.Screen() << Window();
  EXPECT_EQ(pane.Screen().find("Start failed."), std::string::npos) << pane.Screen();
  ASSERT_TRUE(Healthy()) << Window() << Docker({"ps", "-a"}).out;
  EXPECT_EQ(ContainerImage(), docker_.Image);
  EXPECT_EQ(Window().find("Cannot connect to the Docker daemon"), std::string::npos) << Window();
}

TEST_F(JourneyRealEngine, ApiStartRunsOnTheCheckedEngine) {
  testkit::TempDir home;
  ActivateProfile(home, false);
  const testkit::Outcome o = ApiStart(home);
  EXPECT_EQ(o.status, 0) << o.out << o.err << Window();
  auto env = sys::ParseJson(std::string(sys::TrimSpace(o.out)));
  ASSERT_TRUE(env.ok()) << o.out;
  EXPECT_EQ((*env)["ok"], true) << o.out;
  EXPECT_EQ((*env)["data"]["started"], true) << o.out;
  ASSERT_TRUE(Healthy()) << Window() << Docker({"ps", "-a"}).out;
  EXPECT_EQ(ContainerImage(), docker_.Image);
}

TEST_F(JourneyRealEngine, AServerThatExitsAtOnceIsAFailedStartWithTheWindowsLastLine) {
  // Through the API.
  {
    testkit::TempDir home;
    ActivateProfile(home, true);
    const testkit::Outcome o = ApiStart(home);
    EXPECT_EQ(o.status, 1) << o.out << o.err << "\nwindow:\n"
                           << Window() << "\nprofile:\n"
                           << home.Read("varnex/profiles/generated/standin.env") << "\ncontainer:\n"
                           << Docker({"inspect", "--format", "{{.State.Status}} {{.Config.Env}}",
                                      name_})
                                  .out;
    auto env = sys::ParseJson(std::string(sys::TrimSpace(o.out)));
    ASSERT_TRUE(env.ok()) << o.out;
    ASSERT_EQ((*env)["ok"], false);
    EXPECT_EQ((*env)["data"]["started"], false);
    const std::string error = (*env)["error"].get<std::string>();
    EXPECT_TRUE(error.starts_with("the server exited right after its start: ")) << error;
    // The reason is on the server's standard error and its first line on its
    // standard output; docker relays the two streams apart, so the reason is
    // the window's last line or one of the last lines the notes carry.
    const std::string notes = (*env)["data"]["notes"].dump();
    EXPECT_TRUE(error.find(kFailWord) != std::string::npos ||
                notes.find(kFailWord) != std::string::npos)
        << error << "\n" << notes << "\n" << Window();
    EXPECT_FALSE(Healthy()) << "nothing serves";
  }
  Docker({"rm", "-f", name_});
  Tmux({"kill-window", "-t", "=vllm:=vllm-server"});
  // In the interface.
  auto& pane = Pane();
  ActivateProfile(pane.home(), true);
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen();
  pane.Keys({"5"});
  ASSERT_TRUE(pane.WaitFor("Press Enter to start vLLM.", 60s)) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Press Enter to start.", 60s)) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Start failed.", 60s)) << pane.Screen() << Window();
  EXPECT_EQ(pane.Screen().find("Start command sent."), std::string::npos) << pane.Screen();
  EXPECT_NE(pane.Screen().find(kFailWord), std::string::npos) << pane.Screen();
}

}  // namespace
}  // namespace varnex
