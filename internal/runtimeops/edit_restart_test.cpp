// A profile edited while its server runs can be restarted: the stop knows
// the server the profile's launch started by the labels that launch put on
// its container, whatever it was called, published or ran then, stops it,
// and the start brings up the profile as it is now. Nothing names the
// active profile's own server as another profile's.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/profile_edit.hpp"
#include "internal/runtimeops/restart.hpp"
#include "internal/runtimeops/start_plan.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {
namespace edit_restart_test {

using namespace testfakes;

const std::string kOther = "intel/llm-scaler-vllm:0.14.1-b8.3.2";

// A host serving the launch of profile "test" (file test.env) as the
// container vllm-test on port 8000, in the server window; a stop removes
// what it is asked to, and the ports follow.
struct Serving {
  StateFixture fx;
  FakeReadRunner read;
  FakeCleanupRunner stop_mut;
  FakeStartRunner start_mut;
  std::shared_ptr<std::set<int>> busy = std::make_shared<std::set<int>>(std::set<int>{8000});
  std::string profile;

  Serving() {
    HealthyHost(read);
    profile = fx.ActivateProfile();
    read.results[kPs7] = Ok("4ebb95809a97|vllm-test|" + kImage + "|running|" + Published(8000) +
                            "|true|8000|test.env|test\n");
    read.results[kPs4] = Ok("4ebb95809a97|vllm-test|" + kImage + "|running\n");
    read.results[kListWindows] = Ok("0:shell\n1:vllm-server\n");
    read.results[kPaneCommand] =
        Ok("\"cd '/home/u/varnex' && docker run --name vllm-test --device=/dev/dri --label "
           "org.varnex.managed=true --label org.varnex.profile_name=test --label "
           "org.varnex.profile_path=test.env img\"\n");
    // A dry-run preview since has replaced the last-launch snapshot: it
    // names a container that never ran.
    fx.WriteLastLaunch("vllm-preview", "other/model");
    stop_mut.on_run = [this](const std::string& cmd) {
      if (cmd == "docker rm -f vllm-test") {
        read.results[kPs7] = Ok("");
        read.results[kPs4] = Ok("");
        busy->erase(8000);
      }
      if (cmd.starts_with("tmux kill-window")) read.results[kListWindows] = Ok("0:shell\n");
    };
  }
  probe::PortFunc Ports() const {
    auto b = busy;
    return [b](int port) {
      probe::PortResult r;
      r.Port = port;
      r.Found = b->count(port) > 0;
      if (r.Found) r.Listeners.push_back(probe::Listener{});
      return r;
    };
  }
  RestartOptions Options() const {
    return RestartOptions{.Home = fx.Home(),
                          .Read = &read,
                          .Port = Ports(),
                          .StopMut = &stop_mut,
                          .StartMut = &start_mut,
                          .Now = "2026-01-05T10:00:00Z",
                          .Getenv = [](std::string_view) { return std::string(); },
                          .LaunchWatch = std::chrono::milliseconds(0)};
  }
  StartOptions StartOpts() const {
    return StartOptions{.Home = fx.Home(), .Read = &read, .Port = Ports()};
  }
};

TEST(EditWhileServing, RestartStopsTheOldServerAndStartsTheNew) {
  struct Case {
    const char* key;
    const char* value;
    std::string new_container;  // the container the start runs
    std::string new_port;       // the port it publishes
  };
  const Case cases[] = {
      {"CONTAINER_NAME", "vllm-renamed", "vllm-renamed", "8000"},
      {"PORT", "8001", "vllm-test", "8001"},
      {"IMAGE", kOther.c_str(), "vllm-test", "8000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Serving h;
    const EditResult edit = ApplyProfileEdit(h.fx.Home(), h.profile, c.key, c.value);
    ASSERT_TRUE(edit.Wrote) << edit.Err;

    // Before the restart: the profile's server is its own, to every screen.
    const StopPlan plan =
        PlanStop(sys::Context::Background(),
                 StopOptions{.Home = h.fx.Home(), .Read = &h.read, .Port = h.Ports()});
    EXPECT_EQ(plan.State, "running");
    EXPECT_TRUE(plan.Stoppable);
    EXPECT_EQ(plan.TargetContainer, "vllm-test");
    EXPECT_TRUE(plan.WindowOwned);
    const StartPlan start = PlanStart(sys::Context::Background(), h.StartOpts());
    EXPECT_EQ(start.State, "already running");
    for (const auto& n : plan.Notes) EXPECT_FALSE(sys::Contains(n, "another profile")) << n;
    for (const auto& n : start.Notes) EXPECT_FALSE(sys::Contains(n, "another profile")) << n;

    const RestartReport r = ExecuteRestart(sys::Context::Background(), h.Options());
    EXPECT_EQ(r.Result, "restarted") << r.Reason << "\n"
                                     << sys::Join(r.Notes, "\n") << "\n"
                                     << sys::Join(r.Stop.Notes, "\n");
    EXPECT_EQ(r.Stop.ContainerResult, "stopped");
    EXPECT_EQ(r.Stop.TmuxResult, "stopped");
    EXPECT_EQ(h.stop_mut.calls,
              (std::vector<std::string>{"docker rm -f vllm-test",
                                        "tmux kill-window -t =vllm:=vllm-server"}));
    for (const auto& n : r.Notes) EXPECT_FALSE(sys::Contains(n, "nothing was running")) << n;
    // The new launch: its name, port and image are the profile's now.
    const std::string launch =
        sys::ReadFile(h.fx.Path("logs/last_launch_command.txt")).value_or("");
    EXPECT_TRUE(sys::Contains(launch, "--name " + c.new_container + " ")) << launch;
    EXPECT_TRUE(sys::Contains(launch, c.new_port + ":8000") ||
                sys::Contains(launch, c.new_port + ":" + c.new_port))
        << launch;
    if (std::string(c.key) == "IMAGE") EXPECT_TRUE(sys::Contains(launch, kOther)) << launch;
  }
}

// Only the labels of the active profile's own launch make a container its
// own: a server launched from another profile's file under the old name is
// not stopped as the profile's, and the snapshot a preview replaced counts
// for nothing.
TEST(EditWhileServing, OnlyTheProfilesOwnLaunchIsItsOwn) {
  struct Case {
    const char* why;
    std::string row;  // the container publishing 8000
    std::string state;
    bool stoppable_as_own;
  };
  const Case cases[] = {
      {"launched from this profile's file", "|true|8000|test.env|test", "running", true},
      {"launched from another profile's file", "|true|8000|b.env|b", "held by another profile",
       false},
      {"without the managed label", "||8000|test.env|test", "foreign runtime", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Serving h;
    h.read.results[kPs7] =
        Ok("4ebb95809a97|vllm-test|" + kImage + "|running|" + Published(8000) + c.row + "\n");
    h.read.results[kListWindows] = Ok("0:shell\n");
    ASSERT_TRUE(ApplyProfileEdit(h.fx.Home(), h.profile, "CONTAINER_NAME", "vllm-renamed").Wrote);
    const StopPlan plan =
        PlanStop(sys::Context::Background(),
                 StopOptions{.Home = h.fx.Home(), .Read = &h.read, .Port = h.Ports()});
    EXPECT_EQ(plan.State, c.state);
    EXPECT_EQ(plan.TargetSource == kSourceEarlierLaunch, c.stoppable_as_own);
  }
}

// A restart whose stop removed the server and whose start was refused says
// the server was stopped and not started again, never that nothing changed.
TEST(EditWhileServing, AStopThatWorkedAndAStartRefusedSaySo) {
  Serving h;
  // Another process keeps the port after the stop.
  h.stop_mut.on_run = [&h](const std::string& cmd) {
    if (cmd == "docker rm -f vllm-test") {
      h.read.results[kPs7] = Ok("");
      h.read.results[kPs4] = Ok("");
    }
    if (cmd.starts_with("tmux kill-window")) h.read.results[kListWindows] = Ok("0:shell\n");
  };
  const RestartReport r = ExecuteRestart(sys::Context::Background(), h.Options());
  ASSERT_EQ(r.Result, "start refused");
  EXPECT_TRUE(restartStoppedSomething(r));
  ASSERT_FALSE(r.Notes.empty());
  EXPECT_EQ(r.Notes.back(),
            "the stop completed but the guarded start refused; the server was stopped and not "
            "started again.");
  for (const auto& n : r.Notes) {
    EXPECT_FALSE(sys::Contains(n, "nothing was changed")) << n;
    EXPECT_FALSE(sys::Contains(n, "nothing was running")) << n;
  }
}

}  // namespace edit_restart_test
}  // namespace
}  // namespace varnex::runtimeops
