// The scripting API's restart answer says what its stop step found: with
// nothing of varnex's running and the port held by another process, the
// stop stopped nothing, and neither the answer nor its notes say it did.

#include <gtest/gtest.h>

#include <string>

#include "internal/api/fakes_test.hpp"
#include "internal/api/runtime_host_test.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/sys/text.hpp"

namespace varnex::api {
namespace {
namespace restart_answer_test {

using testfakes::Harness;
using testfakes::NoteSays;
using namespace runtimeops::testfakes;

TEST(RestartAnswer, TheNotesSayWhatTheStopFound) {
  struct Case {
    const char* why;
    bool window;  ///< varnex's server window runs a container
    std::string said;
    std::string never;
  };
  const Case cases[] = {
      {"nothing of varnex's runs", false,
       "nothing was running to stop, and the guarded start refused; nothing was started.",
       "the stop completed"},
      {"its window runs, and another process keeps the port", true,
       "the stop completed but the guarded start refused; the server was stopped and not started "
       "again.",
       "nothing was running to stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Another process holds the port throughout, so the start is refused.
    testfakes::RuntimeHost host;
    if (c.window) ServerWindowRuns(*host.read, "vllm-test");

    Harness h(host.fx.Home());
    host.Into(h);
    EXPECT_EQ(h.Run({"restart", "--home", host.fx.Home()}), 1);
    const sys::Json r = h.Only();
    EXPECT_EQ(r["ok"], false) << r;
    EXPECT_EQ(r["data"]["state"], "start-refused") << r;
    EXPECT_EQ(r["data"]["start_reached"], true) << r;
    EXPECT_EQ(r["data"]["started"], false) << r;
    EXPECT_EQ(r["data"]["stopped"], c.window) << r;
    EXPECT_TRUE(NoteSays(r["data"]["notes"], c.said)) << r;
    EXPECT_FALSE(NoteSays(r["data"]["notes"], c.never)) << r;
    // A stop that removed the server changed the host.
    if (c.window) EXPECT_FALSE(NoteSays(r["data"]["notes"], "nothing was changed")) << r;
    EXPECT_TRUE(host.start->calls.empty()) << sys::Join(host.start->calls, "\n");
  }
}

}  // namespace restart_answer_test
}  // namespace
}  // namespace varnex::api
