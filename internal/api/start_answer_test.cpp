// "api start" when the server already runs: one after the other the second
// start is told so and is no failure; at the same moment the loser, whose
// plan still said "ready", fails with the same answer in the same envelope.

#include <gtest/gtest.h>

#include "internal/api/fakes_test.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/runtimeops/start_plan.hpp"

namespace varnex::api {
namespace start_answer_test {

using runtimeops::testfakes::FakeCleanupRunner;
using runtimeops::testfakes::FakeReadRunner;
using runtimeops::testfakes::FakeStartRunner;
using runtimeops::testfakes::HealthyHost;
using runtimeops::testfakes::StateFixture;

// A host where the first start has already opened the profile's window.
struct Started {
  StateFixture fx;
  std::shared_ptr<FakeReadRunner> read = std::make_shared<FakeReadRunner>();
  std::shared_ptr<FakeStartRunner> start = std::make_shared<FakeStartRunner>();
  std::shared_ptr<FakeCleanupRunner> clean = std::make_shared<FakeCleanupRunner>();

  Started() {
    fx.ActivateProfile();
    HealthyHost(*read);
    runtimeops::testfakes::ServerWindowRuns(*read, "vllm-test");
  }
  void Into(testfakes::Harness& h) const {
    h.deps.readRunner = read;
    h.deps.startRunner = start;
    h.deps.cleanupRunner = clean;
    h.deps.portProbe = [](int port) {
      probe::PortResult r;
      r.Port = port;
      return r;
    };
  }
};

TEST(ApiStartAnswer, AlreadyRunningOneAfterTheOtherAndAtTheSameMoment) {
  Started host;

  // One after the other: the plan says so and nothing is done.
  testfakes::Harness after;
  host.Into(after);
  after.deps.planStart = runtimeops::PlanStart;
  EXPECT_EQ(after.Run({"start", "--home", host.fx.Home()}), 0);
  const sys::Json told = after.Only();

  // At the same moment: this start's plan saw no window yet; its execution
  // plans again behind the winner and finds it.
  testfakes::Harness loser;
  host.Into(loser);
  loser.deps.planStart = [](const sys::Context& ctx, const runtimeops::StartOptions& o) {
    runtimeops::StartPlan p = runtimeops::PlanStart(ctx, o);
    p.State = "ready";
    p.Startable = true;
    return p;
  };
  loser.deps.executeStart = runtimeops::ExecuteStart;
  EXPECT_EQ(loser.Run({"start", "--home", host.fx.Home()}), 1);
  const sys::Json lost = loser.Only();
  EXPECT_TRUE(host.start->calls.empty()) << "nothing was started";

  EXPECT_EQ(told["ok"], true);
  EXPECT_EQ(told["error"], nullptr);
  EXPECT_EQ(lost["ok"], false);
  EXPECT_EQ(lost["error"], "already running");
  for (const char* key : {"startable", "started", "state", "reason", "container", "port"}) {
    EXPECT_EQ(lost["data"][key], told["data"][key]) << key;
  }
  EXPECT_EQ(told["data"]["state"], "already-running");
  EXPECT_EQ(told["data"]["startable"], false);
  EXPECT_EQ(told["data"]["started"], false);
}

}  // namespace start_answer_test
}  // namespace varnex::api
