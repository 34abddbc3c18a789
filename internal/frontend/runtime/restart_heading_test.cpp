// A restart whose stop step found nothing running says so, whatever its
// start did; one that stopped something says it stopped.

#include <gtest/gtest.h>

#include <string>

#include "internal/frontend/runtime/restart.hpp"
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.container) + " / " + c.tmux + " / " + c.result);
    runtimeops::RestartReport r;
    r.Stop.ContainerResult = c.container;
    r.Stop.TmuxResult = c.tmux;
    r.Result = c.result;
    r.Reason = "port busy";
    r.StartReached = true;
    const Lines body = restartResultBody(r, 80);
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body[0], c.heading);
  }
}

}  // namespace
}  // namespace restart_heading_test
}  // namespace varnex::frontend
