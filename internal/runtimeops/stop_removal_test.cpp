// A stop whose removal Docker did not carry out, and the one way to Docker of
// every runtime operation. A server window is closed only when Docker has
// said its container no longer runs, "removed" is said only when Docker
// removed it, and the start, the stop, the restart and the stale-container
// removal reach Docker the way it answered: directly, else through the docker
// group, else not at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "internal/installer/runners/docker_route.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/probed_host_test.hpp"
#include "internal/runtimeops/restart.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/runtimeops/stop.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {
namespace stop_removal_test {

using namespace testfakes;

const std::string kRmOwn = "docker rm -f vllm-test";
const std::string kKillWindow = "tmux kill-window -t =vllm:=vllm-server";
const std::string kRunning = PsRow("vllm-test", kImage, "running", Published(8000), "true", "8000");

// Docker's words when it keeps a container it was told to remove.
const std::string kCannotKill =
    "Error response from daemon: cannot remove container \"/vllm-test\": could not kill: "
    "permission denied";
const std::string kBusyFiles =
    "Error response from daemon: unable to remove filesystem for 4ebb95809a97: unlinkat "
    "/var/lib/docker/containers/4ebb95809a97/mounts/shm: device or resource busy";

bool Holds(const std::vector<std::string>& notes, const std::string& part) {
  for (const auto& n : notes) {
    if (sys::Contains(n, part)) return true;
  }
  return false;
}

bool Ran(const std::vector<std::string>& calls, const std::string& cmd) {
  return std::find(calls.begin(), calls.end(), cmd) != calls.end();
}

// The docker command `args` as the group route runs it.
std::string ViaGroup(const std::vector<std::string>& args) {
  const installer::DockerRoute r = installer::dockerVia(true, args);
  return sys::CommandText(r.program, r.args);
}

// The profile "test" (container vllm-test, port 8000) serving in its window.
// The cleanup runner changes the fake host as the engine and tmux would: a
// closed window is gone, and a removal of the container, by either route,
// does what `after_rm` says (by default: the container is gone and the port
// free).
struct Serving {
  StateFixture fx;
  FakeReadRunner read;
  FakeCleanupRunner clean;
  FakeStartRunner start;
  /// Listeners on the profile's port, as the port probe finds them when
  /// it runs.
  std::shared_ptr<int> listeners = std::make_shared<int>(1);
  std::function<void()> after_rm = [this] { ContainerGone(); };

  Serving() {
    fx.ActivateProfile();
    HealthyHost(read);
    read.results[kPs7] = Ok(kRunning);
    read.results[kPs4] = Ok("4ebb95809a97|vllm-test|" + kImage + "|running\n");
    ServerWindowRuns(read, "vllm-test");
    clean.on_run = [this](const std::string& cmd) {
      if (cmd == kKillWindow) read.results[kListWindows] = Ok("0:shell\n");
      if (cmd == kRmOwn || cmd == ViaGroup({"rm", "-f", "vllm-test"})) after_rm();
    };
  }
  void ContainerGone() {
    read.results[kPs7] = Ok("");
    read.results[kPs4] = Ok("");
    *listeners = 0;
  }
  probe::PortFunc Ports() const {
    return [n = listeners](int port) {
      probe::PortResult r;
      r.Port = port;
      r.Found = *n > 0;
      for (int i = 0; i < *n; ++i) r.Listeners.push_back(probe::Listener{});
      return r;
    };
  }
  StopOptions StopOpts() const {
    return {.Home = fx.Home(), .Read = &read, .Port = Ports(), .Mut = &clean};
  }
  RestartOptions RestartOpts() const {
    return {.Home = fx.Home(),
            .Read = &read,
            .Port = Ports(),
            .StopMut = &clean,
            .StartMut = &start,
            .Now = "2026-01-05T10:00:00Z",
            .Getenv = [](std::string_view) { return std::string(); },
            .LaunchWatch = std::chrono::milliseconds(0)};
  }
};

TEST(StopAfterTheRemoval, TheWindowIsClosedOnlyWhenDockerSaysItsContainerNoLongerRuns) {
  struct Case {
    const char* what;
    // Docker's answer to "docker rm -f vllm-test" and what it did to the
    // host; null: it removed the container.
    std::function<void(Serving&)> removal;
    std::string container_result;
    std::string left;
    std::string tmux_result;
    bool window_closed;
    bool stopped;  ///< Mutated, the API's "stopped"
    bool freed;
    std::vector<std::string> notes;  ///< each held by some note
    std::string restart;             ///< the restart's result over the same host
  };
  const Case cases[] = {
      {"removed",
       nullptr,
       "stopped",
       "",
       "stopped",
       true,
       true,
       true,
       {"Stop complete; only the selected Varnex runtime was stopped."},
       "restarted"},
      {"already absent",
       [](Serving& h) {
         h.clean.results[kRmOwn] = Ok("");
         h.clean.results[kRmOwn].Stderr =
             "Error response from daemon: No such container: vllm-test\n";
       },
       "not found",
       "",
       "stopped",
       true,
       true,
       true,
       {"the container vllm-test was already gone: Docker has no such container"},
       "restarted"},
      {"failed, and the container still runs",
       [](Serving& h) {
         h.clean.results[kRmOwn] = Fail(1, "docker exited with status 1", kCannotKill + "\n");
         h.after_rm = [] {};
       },
       "failed",
       "running",
       "skipped",
       false,
       false,
       false,
       {"container removal failed: docker exited with status 1: " + kCannotKill,
        "the container vllm-test is still running: its removal failed",
        "was left open: closing it while its container may still run would only detach the "
        "server",
        "Stop did not free the runtime; port 8000 is still occupied."},
       "stop failed"},
      {"failed, and the container stopped (Docker could not delete its files)",
       [](Serving& h) {
         h.clean.results[kRmOwn] = Fail(1, "docker exited with status 1", kBusyFiles + "\n");
         h.after_rm = [&h] {
           h.read.results[kPs4] = Ok("4ebb95809a97|vllm-test|" + kImage + "|exited\n");
           h.read.results[kPs7] = Ok(PsRow("vllm-test", kImage, "exited", "", "true", "8000"));
           *h.listeners = 0;
         };
       },
       "failed",
       "stopped",
       "stopped",
       true,
       true,
       true,
       {"the container vllm-test stopped but was not removed: docker exited with status 1: " +
            kBusyFiles,
        "Stop failed; a step could not be carried out"},
       "stop failed"},
      {"failed, and Docker is silent when asked again",
       [](Serving& h) {
         h.clean.results[kRmOwn] = Fail(1, "docker exited with status 1", kNoDaemon + "\n");
         h.after_rm = [&h] { DaemonDown(h.read); };
       },
       "failed",
       "unknown",
       "skipped",
       false,
       false,
       false,
       {"Docker did not answer whether the container vllm-test still runs (" + kNoDaemon + ")",
        "was left open: closing it while its container may still run"},
       "stop failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      Serving h;
      if (c.removal) c.removal(h);
      const StopReport r = ExecuteStop(sys::Context::Background(), h.StopOpts());
      EXPECT_FALSE(r.Blocked);
      EXPECT_EQ(r.ContainerResult, c.container_result);
      EXPECT_EQ(r.Left, c.left);
      EXPECT_EQ(r.TmuxResult, c.tmux_result);
      EXPECT_EQ(Ran(h.clean.calls, kKillWindow), c.window_closed) << sys::Join(h.clean.calls, "\n");
      EXPECT_EQ(r.Mutated, c.stopped);
      EXPECT_EQ(r.FreedRuntime(), c.freed);
      for (const auto& part : c.notes) {
        EXPECT_TRUE(Holds(r.Notes, part)) << part << "\n" << sys::Join(r.Notes, "\n");
      }
      // Only Docker's removal is told as one.
      EXPECT_EQ(Holds(r.Notes, "was removed"), false) << sys::Join(r.Notes, "\n");
      EXPECT_EQ(Holds(r.Notes, "Stop complete"), c.container_result != "failed" && c.freed);
      // The container is asked about only after a removal that failed.
      EXPECT_EQ(Ran(h.read.calls, kPs4), c.container_result == "failed")
          << sys::Join(h.read.calls, "\n");
    }
    {
      // The restart follows its stop: a stop that failed starts nothing.
      Serving h;
      if (c.removal) c.removal(h);
      const RestartReport r = ExecuteRestart(sys::Context::Background(), h.RestartOpts());
      EXPECT_EQ(r.Result, c.restart) << sys::Join(r.Notes, "\n");
      EXPECT_EQ(r.StartReached, c.restart == "restarted");
      EXPECT_EQ(Ran(h.clean.calls, kKillWindow), c.window_closed);
      if (c.restart == "stop failed") {
        EXPECT_TRUE(h.start.calls.empty()) << sys::Join(h.start.calls, "\n");
      }
    }
  }
}

// The port still held after the window alone was closed: nothing says the
// target was removed.
TEST(StopAfterTheRemoval, AClosedWindowIsNotToldAsARemovedTarget) {
  Serving h;
  h.clean.results[kRmOwn] = Fail(1, "docker exited with status 1", kBusyFiles + "\n");
  // The container stopped; something else holds the port.
  h.after_rm = [&h] {
    h.read.results[kPs4] = Ok("4ebb95809a97|vllm-test|" + kImage + "|exited\n");
  };
  const StopReport r = ExecuteStop(sys::Context::Background(), h.StopOpts());
  EXPECT_EQ(r.TmuxResult, "stopped");
  EXPECT_TRUE(r.Mutated);
  EXPECT_TRUE(Holds(r.Notes,
                    "warning: the server window was closed, but port 8000 is still occupied — "
                    "another runtime may still be serving on it."))
      << sys::Join(r.Notes, "\n");
  EXPECT_FALSE(Holds(r.Notes, "the stop target was removed"));
}

// -- The one way to Docker -------------------------------------------------

const std::string kSgPs7 =
    ViaGroup({"ps", "-a", "--format", std::string(installer::kOwnedContainerListFormat)});
const std::string kSgPs4 = "sg docker -c " + std::string(installer::kSgContainerList);
const std::string kPermission =
    "permission denied while trying to connect to the Docker daemon socket at "
    "unix:///var/run/docker.sock: Get \"http://%2Fvar%2Frun%2Fdocker.sock/v1.47/info\": dial "
    "unix /var/run/docker.sock: connect: permission denied";

enum class Reach { kDirect, kGroupOnly, kNeither };

// A host whose Docker answers as `reach` says; the listings answer `ps7` and
// `ps4` on the route that works.
void Answers(FakeReadRunner& r, Reach reach, const std::string& ps7, const std::string& ps4) {
  const sys::CmdResult denied = Fail(1, "docker exited with status 1", kPermission + "\n");
  for (const auto& cmd : {kDockerInfo, kPs7, kPs4}) r.results[cmd] = denied;
  r.results[kSgDockerInfo] = Fail(1, "sg exited with status 1", kPermission + "\n");
  r.results[kSgPs7] = r.results[kSgPs4] = r.results[kSgDockerInfo];
  if (reach == Reach::kDirect) {
    r.results[kDockerInfo] = Ok("Server Version: 27.5.1\n");
    r.results[kPs7] = Ok(ps7);
    r.results[kPs4] = Ok(ps4);
  } else if (reach == Reach::kGroupOnly) {
    r.results[kSgDockerInfo] = Ok("Server Version: 27.5.1\n");
    r.results[kSgPs7] = Ok(ps7);
    r.results[kSgPs4] = Ok(ps4);
  }
}

TEST(OneWayToDocker, EveryRuntimeOperationTakesTheWayDockerAnswered) {
  struct Case {
    const char* what;
    Reach reach;
    std::string rm;  ///< the removal as it runs
    bool acts;       ///< stop, restart and start act
  };
  const Case cases[] = {
      {"directly", Reach::kDirect, kRmOwn, true},
      {"only through the docker group", Reach::kGroupOnly, ViaGroup({"rm", "-f", "vllm-test"}),
       true},
      {"neither way", Reach::kNeither, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string exited = "4ebb95809a97|vllm-test|" + kImage + "|exited\n";
    {
      // The stop: the profile's container serving in its window.
      Serving h;
      Answers(h.read, c.reach, kRunning, "");
      const StopPlan plan = PlanStop(sys::Context::Background(), h.StopOpts());
      const StopReport r = ExecuteStop(sys::Context::Background(), h.StopOpts());
      EXPECT_EQ(plan.Stoppable, c.acts) << sys::Join(plan.Notes, "\n");
      EXPECT_EQ(plan.DockerViaGroup, c.reach == Reach::kGroupOnly);
      if (c.acts) {
        EXPECT_EQ(h.clean.calls, (std::vector<std::string>{c.rm, kKillWindow}));
        EXPECT_EQ(r.ContainerResult, "stopped");
        EXPECT_TRUE(r.FreedRuntime()) << sys::Join(r.Notes, "\n");
      } else {
        EXPECT_TRUE(h.clean.calls.empty()) << sys::Join(h.clean.calls, "\n");
        EXPECT_EQ(r.Reason, "unknown");
        EXPECT_TRUE(Holds(r.Notes, "Docker did not answer (" + kPermission + ")"))
            << sys::Join(r.Notes, "\n");
      }
      // Never a command through the group that the direct way already served.
      if (c.reach == Reach::kDirect) {
        for (const auto& call : h.read.calls) EXPECT_FALSE(call.starts_with("sg ")) << call;
      }
    }
    {
      // The restart: the same stop, then a start on the same route.
      Serving h;
      Answers(h.read, c.reach, kRunning, "");
      h.after_rm = [&h, &c] {
        Answers(h.read, c.reach, "", "");
        *h.listeners = 0;
      };
      const RestartReport r = ExecuteRestart(sys::Context::Background(), h.RestartOpts());
      EXPECT_EQ(r.Result, c.acts ? "restarted" : "refused") << sys::Join(r.Notes, "\n");
      EXPECT_EQ(h.start.calls.size(), c.acts ? 1u : 0u) << sys::Join(h.start.calls, "\n");
      if (c.acts) {
        ASSERT_TRUE(r.Start);
        EXPECT_EQ(sys::Contains(r.Start->Command, "sg docker -c"), c.reach == Reach::kGroupOnly)
            << r.Start->Command;
      }
    }
    {
      // The start over a stale stopped container of the profile's name.
      Serving h;
      Answers(h.read, c.reach, "", exited);
      h.read.results[kListWindows] = Ok("0:shell\n");
      *h.listeners = 0;
      const StartOptions o = FakeStartOptions(h.fx.Home(), &h.read, h.Ports(), &h.start, &h.clean);
      const StartReport r = ExecuteStart(sys::Context::Background(), o);
      if (c.acts) {
        EXPECT_EQ(h.clean.calls, std::vector<std::string>{c.rm});
        EXPECT_TRUE(r.StaleContainerRemoved);
        EXPECT_EQ(r.Result, "started") << sys::Join(r.Notes, "\n");
        EXPECT_TRUE(Holds(r.Notes, "removed the stale stopped container vllm-test"));
        // Docker is asked once how it answers.
        EXPECT_EQ(std::count(h.read.calls.begin(), h.read.calls.end(), kDockerInfo), 1)
            << sys::Join(h.read.calls, "\n");
      } else {
        EXPECT_TRUE(h.clean.calls.empty());
        EXPECT_TRUE(h.start.calls.empty());
        EXPECT_EQ(r.Reason, "docker unavailable");
        EXPECT_TRUE(Holds(r.Notes, "Docker is not available (" + kPermission + ")"))
            << sys::Join(r.Notes, "\n");
      }
    }
  }
}

// A stale container the group route cannot remove: the start says Docker's
// words and starts nothing.
TEST(OneWayToDocker, AFailedStaleRemovalThroughTheGroupStartsNothing) {
  Serving h;
  Answers(h.read, Reach::kGroupOnly, "", "4ebb95809a97|vllm-test|" + kImage + "|exited\n");
  h.read.results[kListWindows] = Ok("0:shell\n");
  *h.listeners = 0;
  const std::string rm = ViaGroup({"rm", "-f", "vllm-test"});
  h.clean.results[rm] = Fail(1, "sg exited with status 1", kBusyFiles + "\n");
  StartOptions o{.Home = h.fx.Home(),
                 .Read = &h.read,
                 .Mut = &h.start,
                 .Clean = &h.clean,
                 .LaunchWatch = std::chrono::milliseconds(0)};
  o.Port = h.Ports();
  const StartReport r = ExecuteStart(sys::Context::Background(), o);
  EXPECT_EQ(h.clean.calls, std::vector<std::string>{rm});
  EXPECT_EQ(r.Result, "failed");
  EXPECT_EQ(r.Notes, std::vector<std::string>{"could not remove the stale container vllm-test: "
                                              "sg exited with status 1: " +
                                              kBusyFiles});
  EXPECT_TRUE(h.start.calls.empty());
}

}  // namespace stop_removal_test
}  // namespace
}  // namespace varnex::runtimeops
