// `api stop` and `api restart` when Docker did not carry out the removal: the
// answer says the stop failed, "stopped" and "freed_runtime" stay false while
// the container may still run (its window is left open), and nothing says
// the target was removed.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "internal/api/fakes_test.hpp"
#include "internal/api/runtime_host_test.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/restart.hpp"
#include "internal/runtimeops/stop.hpp"
#include "internal/runtimeops/stop_plan.hpp"
#include "internal/sys/text.hpp"

namespace varnex::api {
namespace {
namespace stop_removal_test {

using namespace runtimeops::testfakes;
using testfakes::Harness;

const std::string kRmOwn = "docker rm -f vllm-test";
const std::string kKillWindow = "tmux kill-window -t =vllm:=vllm-server";
const std::string kCannotKill =
    "Error response from daemon: cannot remove container \"/vllm-test\": could not kill: "
    "permission denied";
const std::string kBusyFiles =
    "Error response from daemon: unable to remove filesystem for 4ebb95809a97: device or "
    "resource busy";

// The profile's server running in its window, its port held while the
// container runs; the runtime verbs wired to the real operations.
struct Serving : testfakes::RuntimeHost {
  Serving() {
    read->results[kPs7] =
        Ok(PsRow("vllm-test", kImage, "running", Published(8000), "true", "8000"));
    read->results[kPs4] = Ok("4ebb95809a97|vllm-test|" + kImage + "|running\n");
    ServerWindowRuns(*read, "vllm-test");
    clean->on_run = [r = read](const std::string& cmd) {
      if (cmd == kKillWindow) r->results[kListWindows] = Ok("0:shell\n");
    };
  }
  // Docker answers the removal with `rm`, then what `after` does.
  void Removal(sys::CmdResult rm, std::function<void()> after) {
    clean->results[kRmOwn] = std::move(rm);
    clean->on_run = [r = read, after](const std::string& cmd) {
      if (cmd == kKillWindow) r->results[kListWindows] = Ok("0:shell\n");
      if (cmd == kRmOwn) after();
    };
  }
};

using testfakes::NoteSays;

TEST(ApiStopAfterTheRemoval, SaysWhatDockerDidAndLeavesARunningServersWindow) {
  struct Case {
    const char* what;
    std::function<void(Serving&)> docker;
    int status;
    bool stopped;
    bool freed;
    bool window_closed;
    std::string says;  ///< a note's words
  };
  const Case cases[] = {
      {"removed",
       [](Serving& s) {
         s.Removal(Ok("vllm-test\n"), [&s] {
           s.read->results[kPs7] = Ok("");
           s.read->results[kPs4] = Ok("");
           *s.serving = false;
         });
       },
       0, true, true, true, "Stop complete; only the selected Varnex runtime was stopped."},
      {"failed, the container still runs",
       [](Serving& s) {
         s.Removal(Fail(1, "docker exited with status 1", kCannotKill + "\n"), [] {});
       },
       1, false, false, false, "the container vllm-test is still running"},
      {"failed, the container stopped but was not removed",
       [](Serving& s) {
         s.Removal(Fail(1, "docker exited with status 1", kBusyFiles + "\n"), [&s] {
           s.read->results[kPs4] = Ok("4ebb95809a97|vllm-test|" + kImage + "|exited\n");
           *s.serving = false;
         });
       },
       1, true, true, true,
       "the container vllm-test stopped but was not removed: docker exited with status 1: " +
           kBusyFiles},
      {"failed, and Docker silent when asked again",
       [](Serving& s) {
         s.Removal(Fail(1, "docker exited with status 1", kNoDaemon + "\n"),
                   [&s] { DaemonDown(*s.read); });
       },
       1, false, false, false,
       "Docker did not answer whether the container vllm-test still runs (" + kNoDaemon + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      Serving s;
      c.docker(s);
      Harness h(s.fx.Home());
      s.Into(h);
      EXPECT_EQ(h.Run({"stop", "--home", s.fx.Home()}), c.status);
      const sys::Json j = h.Only();
      EXPECT_EQ(j["ok"], c.status == 0) << j;
      EXPECT_EQ(j["error"], c.status == 0 ? sys::Json(nullptr) : sys::Json("stop failed")) << j;
      EXPECT_EQ(j["data"]["stopped"], c.stopped) << j;
      EXPECT_EQ(j["data"]["freed_runtime"], c.freed) << j;
      EXPECT_TRUE(NoteSays(j["data"]["notes"], c.says)) << j;
      EXPECT_FALSE(NoteSays(j["data"]["notes"], "the stop target was removed")) << j;
      const auto& calls = s.clean->calls;
      EXPECT_EQ(std::count(calls.begin(), calls.end(), kKillWindow), c.window_closed ? 1 : 0)
          << sys::Join(calls, "\n");
    }
    {
      // The restart follows its stop.
      Serving s;
      c.docker(s);
      Harness h(s.fx.Home());
      s.Into(h);
      h.Run({"restart", "--home", s.fx.Home()});
      const sys::Json j = h.Only();
      if (c.status == 0) {
        EXPECT_EQ(j["ok"], true) << j;
        EXPECT_EQ(j["data"]["state"], "restarted") << j;
        EXPECT_EQ(j["data"]["stop"]["stopped"], true) << j;
      } else {
        EXPECT_EQ(j["ok"], false) << j;
        EXPECT_EQ(j["data"]["state"], "stop-failed") << j;
        EXPECT_EQ(j["data"]["stopped"], c.stopped) << j;
        EXPECT_EQ(j["data"]["start"], nullptr) << j;
        EXPECT_TRUE(s.start->calls.empty()) << sys::Join(s.start->calls, "\n");
        EXPECT_TRUE(NoteSays(j["data"]["notes"], c.says)) << j;
      }
    }
  }
}

}  // namespace stop_removal_test
}  // namespace
}  // namespace varnex::api
