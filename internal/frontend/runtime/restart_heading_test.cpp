// A restart whose stop step found nothing running says so, whatever its
// start did; one that stopped something says it stopped.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/frontend/runtime/restart.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/restart.hpp"

namespace varnex::frontend {
namespace restart_heading_test {
namespace {

TEST(RestartHeading, NothingRunningIsNotStopped) {
  struct Case {
    const char* container;
    const char* tmux;
    const char* result;
    std::string heading;
    const char* plan = "not running";  ///< what the stop's plan found
  };
  const Case cases[] = {
      {"not found", "not found", "start refused",
       "Nothing was running, and the start was refused."},
      {"not found", "skipped", "start refused", "Nothing was running, and the start was refused."},
      {"not found", "not found", "start failed", "Nothing was running, and the start failed."},
      {"stopped", "stopped", "start refused", "Stopped, but the start was refused."},
      {"not found", "stopped", "start refused", "Stopped, but the start was refused."},
      {"stopped", "not found", "start failed", "Stopped, but the start failed."},
      {"not found", "not found", "restarted", "Restart complete."},
      // Something ran that the stop would not touch: it was not "nothing".
      {"not found", "not found", "start refused", "Nothing was stopped, and the start was refused.",
       "held by another profile"},
      {"not found", "not found", "start failed", "Nothing was stopped, and the start failed.",
       "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.container) + " / " + c.tmux + " / " + c.result);
    runtimeops::RestartReport r;
    r.Stop.ContainerResult = c.container;
    r.Stop.TmuxResult = c.tmux;
    r.Stop.PlanState = c.plan;
    r.Result = c.result;
    r.Reason = "port busy";
    r.StartReached = true;
    const Lines body = restartResultBody(r, 80);
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body[0], c.heading);
  }
}

TEST(RestartHeading, ARestartThatFoundNothingRunningHeadsItsCardSo) {
  // Nothing of varnex's runs and another process holds the port: the real
  // restart stops nothing and its start is refused.
  using namespace runtimeops::testfakes;
  StateFixture fx;
  fx.ActivateProfile();
  FakeReadRunner read;
  HealthyHost(read);
  FakeCleanupRunner clean;
  FakeStartRunner start;
  FakePorts ports{.listeners = 1};
  const runtimeops::RestartReport r = runtimeops::ExecuteRestart(
      sys::Context::Background(),
      runtimeops::RestartOptions{.Home = fx.Home(),
                                 .Read = &read,
                                 .Port = ports.Func(),
                                 .StopMut = &clean,
                                 .StartMut = &start,
                                 .Now = "2026-01-02T03:04:05Z",
                                 .Getenv = [](std::string_view) { return std::string(); },
                                 .LaunchWatch = std::chrono::milliseconds(0)});
  ASSERT_EQ(r.Result, runtimeops::kRestartStartRefused) << r.Reason;
  EXPECT_FALSE(runtimeops::restartStoppedSomething(r));
  const Lines body = restartResultBody(r, 80);
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(body[0], "Nothing was running, and the start was refused.");
  for (const auto& line : body) EXPECT_EQ(line.find("Stopped,"), std::string::npos) << line;
  EXPECT_TRUE(start.calls.empty());
}

}  // namespace
}  // namespace restart_heading_test
}  // namespace varnex::frontend
