// The cleanup tiers of the built program against a real Docker engine: while
// the program's Docker does not answer (DOCKER_HOST names a socket nobody
// serves), or answers "docker info" but fails its container listing, or its
// tmux fails the window listing, the Runtime tier plans nothing, offers no
// confirmation, and whatever is pressed the server serves on in its window
// and its output still reaches the log; while the server runs, App-state
// cleanup removes nothing a stop needs, and a stop afterwards stops it. The
// engine is the private one of scripts/test-realdocker; without it the test
// is skipped.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "internal/probe/health.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/realdocker.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {

using namespace std::chrono_literals;
using testkit::Docker;

class RuntimeCleanupRealEngine : public testkit::RealDockerTest {
 protected:
  void SetUp() override {
    RealDockerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    name_ = "vllm-rd-rt-" + std::to_string(::getpid());
    port_ = testkit::FreePort();
    silent_ = "unix://" + dead_.Path("no-daemon.sock");
    // The start's PATH: docker and tmux, and what the server window's shell
    // line uses.
    for (const char* tool : {"docker", "tmux", "tee", "sh", "cat"}) {
      auto found = sys::LookPath(tool);
      ASSERT_TRUE(found.ok()) << tool;
      ASSERT_EQ(::symlink(found->c_str(), bin_.Path(tool).c_str()), 0) << tool;
    }
  }

  /// The interface's pane, its Docker at `docker_host`, with the stand-in
  /// as the active profile.
  void OpenPane(const std::string& docker_host) {
    pane_.emplace(testkit::VarnexPane::Options{
        .width = 80, .height = 60, .env = {"DOCKER_HOST=" + docker_host, tmux_.Env()}});
    for (const char* tool : {"docker", "tmux", "tee"}) pane_->path().LinkSystem(tool);
    testkit::ActivateStandinProfile(pane_->home(),
                                    {.image = docker_.Image, .container = name_, .port = port_});
  }

  /// The server, started on the live engine through the API; its container
  /// id and tmux windows.
  void StartServing(std::string* id, std::string* windows) {
    testkit::Outcome o =
        testkit::RunVarnex({"api", "start"}, pane_->home().path(),
                           {"PATH=" + bin_.path(), "DOCKER_HOST=" + docker_.Host, tmux_.Env()});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    ASSERT_TRUE(testkit::Eventually([&] { return Serving(); }, 60s)) << "log:\n" << Log();
    *id = ContainerID();
    ASSERT_FALSE(id->empty());
    *windows = Windows();
    ASSERT_EQ(*windows, "shell\nvllm-server\n");
  }

  /// Installer / Setup → Uninstall stack → Runtime cleanup, until the plan
  /// says `verdict`; whatever is pressed then, nothing is confirmed, and a
  /// fresh plan says the same.
  void RuntimeCleanupBlocked(const std::string& verdict) {
    TierBlocked("2", "Runtime cleanup", "RUNTIME", verdict);
  }

  /// The same for the tier of menu key `key` and its gate word.
  void TierBlocked(const std::string& key, const std::string& label, const std::string& gate,
                   const std::string& verdict) {
    auto& pane = *pane_;
    pane.Start();
    ASSERT_TRUE(pane.WaitFor("23  Exit")) << Screen() << pane.Stderr();
    ASSERT_NO_FATAL_FAILURE(SelectItem("22  Installer / Setup"));
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitFor("5  Uninstall stack")) << Screen();
    pane.Keys({"5"});
    ASSERT_TRUE(pane.WaitFor(key + "  " + label)) << Screen();
    pane.Keys({key});
    ASSERT_TRUE(pane.WaitFor(verdict, 60s)) << Screen();
    std::string screen = Screen();
    EXPECT_NE(screen.find("Nothing to confirm."), std::string::npos) << screen;
    EXPECT_EQ(screen.find("confirm cleanup"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Verdict: ready"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Verdict: OK"), std::string::npos) << screen;

    // Whatever is pressed, nothing is confirmed.
    pane.Keys({"Enter"});
    pane.Type(gate);
    pane.Keys({"Enter", "Escape"});
    ASSERT_TRUE(pane.WaitFor("7  System cleanup")) << Screen();
    EXPECT_EQ(Screen().find("CONFIRM"), std::string::npos) << Screen();
    // A fresh plan says the same.
    pane.Keys({key});
    ASSERT_TRUE(pane.WaitFor(verdict, 60s)) << Screen();
  }

  /// The window stays, the same container serves on, and its output still
  /// reaches the log through the window.
  void ExpectServesOn(const std::string& id, const std::string& windows) {
    EXPECT_EQ(Windows(), windows);
    EXPECT_EQ(ContainerID(), id);
    EXPECT_TRUE(Serving());
    EXPECT_EQ(Docker({"inspect", "-f", "{{.State.Running}}", name_}).out, "true\n");
    ASSERT_EQ(Log().find("\"GET /v1/models HTTP/1.1\""), std::string::npos) << Log();
    EXPECT_TRUE(probe::Models(sys::Context::Background().WithTimeout(5s), URL()).Success);
    EXPECT_TRUE(testkit::Eventually(
        [&] { return Log().find("\"GET /v1/models HTTP/1.1\"") != std::string::npos; }, 30s))
        << Log();
  }

  void TearDown() override {
    if (!name_.empty()) Docker({"rm", "-f", name_});
    pane_.reset();
  }

  std::string Screen() const { return pane_->Screen(); }
  std::string Windows() const {
    std::string out;
    for (const auto& w : tmux_.Windows()) out += w + "\n";
    return out;
  }
  std::string Log() const {
    auto text = sys::ReadFile(pane_->home().Path("varnex/logs/current.log"));
    return text.ok() ? *text : std::string();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool Serving() const {
    return probe::Health(sys::Context::Background().WithTimeout(5s), URL()).Success;
  }
  std::string ContainerID() const {
    auto r = Docker({"inspect", "-f", "{{.Id}}", name_});
    return r.status == 0 ? std::string(sys::TrimSpace(r.out)) : "";
  }
  /// Moves the menu cursor down to `item`: the menu keeps the cursor on the
  /// item opened last, so it starts anywhere.
  void SelectItem(const std::string& item) {
    for (int moves = 0; moves < 30; moves++) {
      const std::string screen = Screen();
      if (screen.find("▸ " + item) != std::string::npos) return;
      const size_t at = screen.find("▸ ");
      ASSERT_NE(at, std::string::npos) << screen;
      const std::string current = screen.substr(at, screen.find('\n', at) - at);
      pane_->Keys({"Down"});
      ASSERT_TRUE(pane_->WaitFor("▸ ", 10s) && pane_->WaitGone(current)) << screen;
    }
    FAIL() << "the cursor never reached " << item << "\n" << Screen();
  }

  testkit::TempDir dead_;
  testkit::TempDir bin_;
  testkit::ProgramTmux tmux_;
  std::optional<testkit::VarnexPane> pane_;
  std::string name_;
  std::string silent_;
  int port_ = 0;
};

TEST_F(RuntimeCleanupRealEngine, ChangesNothingWhileDockerDoesNotAnswer) {
  OpenPane(silent_);
  std::string id, windows;
  ASSERT_NO_FATAL_FAILURE(StartServing(&id, &windows));
  // Told a socket nobody serves.
  ASSERT_NO_FATAL_FAILURE(
      RuntimeCleanupBlocked("Verdict: blocked — Docker did not answer (Cannot connect to the"));
  ExpectServesOn(id, windows);
}

// "docker info" answers, but the container listing fails (a docker in front
// of the real one answers "ps" as a daemon that cannot list does): the tier
// is blocked with Docker's error, and the window, the container and the log
// stay.
TEST_F(RuntimeCleanupRealEngine, ChangesNothingWhenDockerCannotListItsContainers) {
  // The real docker, looked up before the pane's PATH stands in the
  // process's own.
  const auto real = sys::LookPath("docker");
  ASSERT_TRUE(real.ok());
  OpenPane(docker_.Host);
  pane_->path().AddScript("docker",
                          "if [ \"$1\" = ps ]; then\n"
                          "  echo 'Error response from daemon: listing failed' >&2\n  exit 1\n"
                          "fi\nexec '" +
                              *real + "' \"$@\"\n");
  std::string id, windows;
  ASSERT_NO_FATAL_FAILURE(StartServing(&id, &windows));
  ASSERT_NO_FATAL_FAILURE(
      RuntimeCleanupBlocked("Verdict: blocked — Docker did not answer (the container"));
  EXPECT_NE(Screen().find("listing failed"), std::string::npos) << Screen();
  EXPECT_TRUE(sys::PathExists(pane_->home().Path("varnex/logs/current.log")));
  ExpectServesOn(id, windows);
}

// tmux answers "ls" but fails its window listing (a tmux in front of the real
// one answers "list-windows" as a server that died mid-answer does): the
// runtime tier is blocked with tmux's words, and the container, the window
// and the log stay.
TEST_F(RuntimeCleanupRealEngine, ChangesNothingWhenTmuxCannotListItsWindows) {
  const auto real = sys::LookPath("tmux");
  ASSERT_TRUE(real.ok());
  OpenPane(docker_.Host);
  pane_->path().AddScript("tmux",
                          "if [ \"$1\" = list-windows ]; then\n"
                          "  echo 'server exited unexpectedly' >&2\n  exit 1\n"
                          "fi\nexec '" +
                              *real + "' \"$@\"\n");
  std::string id, windows;
  ASSERT_NO_FATAL_FAILURE(StartServing(&id, &windows));
  ASSERT_NO_FATAL_FAILURE(RuntimeCleanupBlocked(
      "Verdict: blocked — tmux did not answer (server exited unexpectedly)"));
  EXPECT_TRUE(sys::PathExists(pane_->home().Path("varnex/logs/current.log")));
  ExpectServesOn(id, windows);
}

// While the server runs, App-state cleanup removes nothing a stop needs, and
// a stop afterwards stops it.
TEST_F(RuntimeCleanupRealEngine, AppStateCleanupLeavesTheWayToStopTheServer) {
  OpenPane(docker_.Host);
  std::string id, windows;
  ASSERT_NO_FATAL_FAILURE(StartServing(&id, &windows));
  ASSERT_NO_FATAL_FAILURE(TierBlocked("3", "App-state cleanup", "APPSTATE",
                                      "Verdict: blocked — a Varnex server runs (" + name_ + ")"));
  EXPECT_TRUE(sys::PathExists(pane_->home().Path("varnex/logs/current.log")));
  EXPECT_TRUE(sys::PathExists(pane_->home().Path("varnex/.current_profile")));
  ExpectServesOn(id, windows);

  testkit::Outcome stop =
      testkit::RunVarnex({"api", "stop"}, pane_->home().path(),
                         {"PATH=" + bin_.path(), "DOCKER_HOST=" + docker_.Host, tmux_.Env()});
  EXPECT_EQ(stop.status, 0) << stop.out << stop.err;
  EXPECT_NE(stop.out.find("\"stopped\":true"), std::string::npos) << stop.out;
  EXPECT_EQ(ContainerID(), "");
  EXPECT_FALSE(Serving());
}

}  // namespace
}  // namespace varnex
