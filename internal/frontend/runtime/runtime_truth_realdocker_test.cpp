// The runtime tells the truth on a real engine (the private one of
// scripts/test-realdocker, with the stand-in server image): a server that
// exited at once leaves a window that is no server, so the next start is
// not "already running"; a stop with another profile selected leaves the
// running server and its window alone and says why; and the Health check of
// the interface asks the active profile's port, not the program's. Without
// the engine the tests are skipped.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "internal/probe/health.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/realdocker.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace runtime_truth_realdocker_test {

using namespace std::chrono_literals;
using testkit::Docker;

class RuntimeTruthRealEngine : public testkit::RealDockerTest {
 protected:
  struct Profile {
    std::string name;       ///< PROFILE_NAME and the file's name
    std::string container;  ///< CONTAINER_NAME
    int port = 0;
  };

  void SetUp() override {
    RealDockerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string pid = std::to_string(::getpid());
    a_ = {"standin-a", "vllm-rd-truth-a-" + pid, testkit::FreePort()};
    b_ = {"standin-b", "vllm-rd-truth-b-" + pid, testkit::FreePort()};
  }

  void TearDown() override {
    for (const auto* p : {&a_, &b_}) {
      if (!p->container.empty()) Docker({"rm", "-f", p->container});
    }
    pane_.reset();
    Tmux({"kill-server"});
  }

  testkit::Ran Tmux(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "TMUX",
                                     "TMUX_TMPDIR=" + tmuxDir_.path(), "/usr/bin/tmux"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::RunCmd(argv);
  }

  /// Writes profile `p` under `home`'s state root (the stand-in told to fail
  /// at once when `fail`) and makes it the active one.
  void Activate(const testkit::TempDir& home, const Profile& p, bool fail = false) const {
    testkit::ActivateStandinProfile(
        home, {.name = p.name,
               .image = docker_.Image,
               .container = p.container,
               .port = p.port,
               .extra = fail ? "EXTRA_DOCKER_ENVS=\"STANDIN_FAIL=no-xpu-device\"\n" : ""});
  }

  /// One "api" verb with the engine and the test's tmux; its envelope.
  sys::Json Api(const std::string& home, const std::string& verb, int* status = nullptr) const {
    testkit::FakePath bin({"sh", "sleep", "cat", "true", "tee", "rm", "tmux", "docker"});
    const testkit::Outcome o = testkit::RunVarnex(
        {"api", verb}, home, {"PATH=" + bin.bin(), "DOCKER_HOST=" + docker_.Host,
                              "TMUX_TMPDIR=" + tmuxDir_.path()});
    if (status) *status = o.status;
    auto env = sys::ParseJson(std::string(sys::TrimSpace(o.out)));
    EXPECT_TRUE(env.ok()) << o.out << o.err;
    return env.ok() ? *env : sys::Json();
  }

  /// Health of `port`, asked until it answers or 90 s pass.
  bool Healthy(int port) const {
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < until) {
      auto ctx = sys::Context::Background().WithTimeout(5s);
      if (probe::Health(ctx, "http://127.0.0.1:" + std::to_string(port)).Success) return true;
      std::this_thread::sleep_for(500ms);
    }
    return false;
  }

  std::string State(const std::string& container) const {
    return std::string(sys::TrimSpace(
        Docker({"ps", "-a", "--filter", "name=^" + container + "$", "--format", "{{.State}}"})
            .out));
  }
  std::string Windows() const {
    return Tmux({"list-windows", "-t", "=vllm", "-F", "#{window_name}"}).out;
  }
  std::string Window() const {
    return Tmux({"capture-pane", "-p", "-J", "-t", "=vllm:=vllm-server"}).out;
  }

  /// Moves the pane's menu cursor down onto `item` ("10  Health check").
  void SelectItem(const std::string& item) {
    auto& pane = *pane_;
    for (int moves = 0; moves < 30 && pane.Screen().find("▸ " + item) == std::string::npos;
         moves++) {
      const std::string screen = pane.Screen();
      const size_t at = screen.find("▸ ");
      ASSERT_NE(at, std::string::npos) << screen;
      const std::string current = screen.substr(at, screen.find('\n', at) - at);
      pane.Keys({"Down"});
      ASSERT_TRUE(pane.WaitGone(current)) << screen;
    }
    ASSERT_NE(pane.Screen().find("▸ " + item), std::string::npos) << pane.Screen();
  }

  testkit::TempDir tmuxDir_;
  std::optional<testkit::VarnexPane> pane_;
  Profile a_, b_;
};

TEST_F(RuntimeTruthRealEngine, AStartThatExitedAtOnceIsNoServerTheNextTime) {
  testkit::TempDir home;
  Activate(home, a_, /*fail=*/true);
  int status = 0;
  const sys::Json first = Api(home.path(), "start", &status);
  ASSERT_EQ(first["ok"], false) << first.dump() << Window();
  EXPECT_EQ(status, 1);
  // What a user meets next: the window still shows the closing line, the
  // container is not running.
  ASSERT_NE(Window().find("[server process exited — press Enter to close]"), std::string::npos)
      << Window();
  EXPECT_NE(State(a_.container), "running");

  const sys::Json again = Api(home.path(), "start", &status);
  // Never "already running" for a server that is not there: either a fresh
  // start that fails the same way, or one that runs.
  EXPECT_NE(again["data"]["state"], "already-running") << again.dump();
  if (again["ok"] == true) {
    EXPECT_EQ(again["data"]["started"], true) << again.dump();
    EXPECT_TRUE(Healthy(a_.port)) << Window();
  } else {
    EXPECT_EQ(status, 1);
    EXPECT_EQ(again["data"]["started"], false);
    EXPECT_TRUE(again["error"].get<std::string>().starts_with(
        "the server exited right after its start: "))
        << again.dump();
  }
  // The leftover was closed by its exact target before the new window.
  EXPECT_NE(again["data"]["notes"].dump().find("closed the leftover server window vllm:vllm-server"),
            std::string::npos)
      << again.dump();
}

TEST_F(RuntimeTruthRealEngine, AStopWithAnotherProfileSelectedLeavesItsServerServing) {
  testkit::TempDir home;
  Activate(home, a_);
  const sys::Json started = Api(home.path(), "start");
  ASSERT_EQ(started["ok"], true) << started.dump() << Window();
  ASSERT_TRUE(Healthy(a_.port)) << Window() << Docker({"ps", "-a"}).out;

  // Profile B is selected; nothing of it exists.
  Activate(home, b_);
  const sys::Json stop = Api(home.path(), "stop");
  EXPECT_EQ(stop["ok"], true) << stop.dump();
  EXPECT_EQ(stop["data"]["stopped"], false) << stop.dump();
  EXPECT_EQ(stop["data"]["state"], "held-by-another-profile") << stop.dump();
  EXPECT_NE(stop["data"]["notes"].dump().find("container " + a_.container + " (profile " +
                                              a_.name + ")"),
            std::string::npos)
      << stop.dump();

  // A serves on, in its window.
  EXPECT_EQ(State(a_.container), "running");
  EXPECT_NE(Windows().find("vllm-server\n"), std::string::npos) << Windows();
  EXPECT_TRUE(Healthy(a_.port));

  // A start of B says the same and starts nothing.
  const sys::Json start_b = Api(home.path(), "start");
  EXPECT_EQ(start_b["ok"], true) << start_b.dump();
  EXPECT_EQ(start_b["data"]["started"], false);
  EXPECT_EQ(start_b["data"]["state"], "held-by-another-profile") << start_b.dump();
  EXPECT_EQ(State(b_.container), "");
}

TEST_F(RuntimeTruthRealEngine, HealthCheckAsksTheActiveProfilesPort) {
  // A runs on its own port; the program is given another one.
  pane_.emplace(testkit::VarnexPane::Options{
      .width = 80,
      .height = 60,
      .args = {"--port", std::to_string(b_.port)},
      .env = {"DOCKER_HOST=" + docker_.Host, "TMUX_TMPDIR=" + tmuxDir_.path()}});
  for (const char* tool : {"docker", "tmux", "tee"}) pane_->path().LinkSystem(tool);
  Activate(pane_->home(), a_);
  const sys::Json started = Api(pane_->home().path(), "start");
  ASSERT_EQ(started["ok"], true) << started.dump() << Window();
  ASSERT_TRUE(Healthy(a_.port)) << Window();

  auto& pane = *pane_;
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen();
  ASSERT_NO_FATAL_FAILURE(SelectItem("10  Health check"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("OK (HTTP 200)", 30s)) << pane.Screen();
  EXPECT_NE(pane.Screen().find("127.0.0.1:" + std::to_string(a_.port) + "/health"),
            std::string::npos)
      << pane.Screen();
  EXPECT_NE(pane.Screen().find("(from active profile)"), std::string::npos) << pane.Screen();
}

TEST_F(RuntimeTruthRealEngine, StatusTellsAServerThatAnswersWhileDockersListingHangs) {
  testkit::TempDir home;
  Activate(home, a_);
  const sys::Json started = Api(home.path(), "start");
  ASSERT_EQ(started["ok"], true) << started.dump() << Window();
  ASSERT_TRUE(Healthy(a_.port)) << Window();

  // The program's docker answers everything but its container listing,
  // which never returns. (The pane puts its own folder on PATH: the real
  // docker is looked up first.)
  const auto docker = sys::LookPath("docker");
  ASSERT_TRUE(docker.ok());
  // Below 90 columns the home is the numbered menu; at 89 the card's lines
  // are not cut.
  pane_.emplace(testkit::VarnexPane::Options{
      .width = 89,
      .height = 70,
      .env = {"DOCKER_HOST=" + docker_.Host, "TMUX_TMPDIR=" + tmuxDir_.path()}});
  pane_->path().AddScript("docker", "case \"$1\" in ps) exec sleep 600 ;; esac\nexec " +
                                        sys::ShellQuote(*docker) + " \"$@\"\n");
  pane_->path().LinkSystem("tmux");
  Activate(pane_->home(), a_);

  auto& pane = *pane_;
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen();
  ASSERT_NO_FATAL_FAILURE(SelectItem("17  Status / live model"));
  pane.Keys({"Enter"});
  // The listing is given its share of the limit and no more; the health
  // request is still made, and answers.
  ASSERT_TRUE(pane.WaitFor("Last launch:", 75s)) << pane.Screen();
  const std::string screen = pane.Screen();
  EXPECT_NE(screen.find("Health:     OK (HTTP 200)"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("BAD"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Status:   RUNNING"), std::string::npos) << screen;
  EXPECT_NE(screen.find(a_.container + " — not checked (docker did not answer in 10s)"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("tmux vllm:vllm-server: present"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("did not answer (tmux"), std::string::npos) << screen;
  // A serves on. (The test's own docker is the pane's now: its health is
  // asked instead.)
  EXPECT_TRUE(Healthy(a_.port));
}

}  // namespace runtime_truth_realdocker_test
}  // namespace varnex
