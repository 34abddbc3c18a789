// "api start" answers as Docker answered its launch watch: a launch Docker
// never answered about is not ok and not started, with Docker's error; and a
// start whose Docker did not answer in time says how long it was waited for.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "internal/api/fakes_test.hpp"
#include "internal/api/start.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/launch_fakes_test.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/runtimeops/start_plan.hpp"
#include "internal/sys/context.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::api {
namespace {
namespace silent_launch_test {

using namespace std::chrono_literals;
using namespace runtimeops::testfakes;
using testfakes::Harness;

TEST(SilentLaunchApi, StartAnswersAsDockerAnsweredItsWatch) {
  for (const auto& c : LaunchWatchCases()) {
    SCOPED_TRACE(c.what);
    StateFixture fx;
    fx.ActivateProfile();
    auto read = std::make_shared<FakeReadRunner>();
    auto start = std::make_shared<FakeStartRunner>();
    HealthyHost(*read);
    LookByLook looks(*read);
    AnswerWatchAfterWindow(*start, looks, c.ps, StillLoadingPane());
    FakePorts ports;

    Harness h(fx.Home());
    h.deps.readRunner = read;
    h.deps.startRunner = start;
    h.deps.cleanupRunner = std::make_shared<FakeCleanupRunner>();
    h.deps.portProbe = ports.Func();
    h.deps.planStart = runtimeops::PlanStart;
    const auto watch = c.Watch();
    h.deps.executeStart = [watch](const sys::Context& ctx, const runtimeops::StartOptions& o) {
      runtimeops::StartOptions mine = o;
      mine.LaunchWatch = watch;
      return runtimeops::ExecuteStart(ctx, mine);
    };

    EXPECT_EQ(h.Run({"start", "--home", fx.Home()}), c.started ? 0 : 1);
    const sys::Json j = h.Only();
    EXPECT_EQ(j["ok"], c.started) << j;
    EXPECT_EQ(j["error"], c.started ? sys::Json(nullptr) : sys::Json(c.reason)) << j;
    EXPECT_EQ(j["data"]["started"], c.started) << j;
    EXPECT_EQ(j["data"]["startable"], true) << j;
    EXPECT_EQ(j["data"]["state"], "ready") << j;
    EXPECT_EQ(j["data"]["reason"], c.reason) << j;
    sys::Json notes = sys::Json::array();
    for (const auto& n : c.NotesFor(fx.Path("logs/current.log"))) notes.push_back(n);
    EXPECT_EQ(j["data"]["notes"], notes) << j;
  }
}

TEST(SilentLaunchApi, StartSaysHowLongDockerWasWaitedFor) {
  // Docker hangs; the run's deadline passes while the host facts wait for
  // "docker info", and the container probe after it is kept from starting.
  // Its error names the deadline the start had, not 0s.
  testkit::FakePath path;
  path.AddScript("docker", "exec sleep 600\n");
  StateFixture fx;
  fx.ActivateProfile();
  FakePorts ports;
  Harness h(fx.Home());
  h.deps.readRunner = std::make_shared<installer::ExecRunner>();
  h.deps.portProbe = ports.Func();
  h.deps.planStart = runtimeops::PlanStart;
  // The caller's deadline, shorter than the verb's own 64 s, is the one that
  // governs; the verb's is named the same way when it is the one that ends.
  const int status = apiStart(sys::Context::Background().WithTimeout(300ms), fx.Home(),
                              "2026-01-05T10:00:00Z", 8000, h.deps, {});
  EXPECT_EQ(status, 0);
  const sys::Json j = h.Only();
  EXPECT_EQ(j["data"]["state"], "docker-unavailable") << j;
  EXPECT_EQ(j["data"]["notes"],
            sys::Json::array({"Docker is not available (docker timed out after 300ms); the start "
                              "was not attempted"}))
      << j;
}

}  // namespace silent_launch_test
}  // namespace
}  // namespace varnex::api
