// A server is its launch's, whatever names say: with profile b serving on
// the port profile a asks for, a's stop, restart, start and selection leave
// b's server as it is and say whose it is and how to stop it, also when a
// was saved with b's CONTAINER_NAME.

#include <gtest/gtest.h>

#include <string>

#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/port_holder.hpp"
#include "internal/runtimeops/profile_select.hpp"
#include "internal/runtimeops/restart.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/runtimeops/stop.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {
namespace rules_name_test {

using namespace testfakes;

// b's server: its container vllm-b, labelled by the launch of b.env,
// publishing 8000.
const std::string kServerRow =
    "4ebb95809a97|vllm-b|" + kImage + "|running|" + Published(8000) + "|true|8000|b.env|b\n";

const std::string kLaunch =
    "cd '/home/u/varnex' && docker run --name vllm-b --device=/dev/dri --label "
    "org.varnex.managed=true --label org.varnex.profile_name=b --label "
    "org.varnex.profile_path=b.env --label org.varnex.container_name=vllm-b -p 8000:8000 "
    "--entrypoint vllm " +
    kImage + " serve Qwen/Qwen3-8B\n";

struct Host {
  StateFixture fx;
  FakeReadRunner read;
  FakeCleanupRunner clean;
  FakeStartRunner start;
  FakePorts ports{.listeners = 1};
  std::string a;
  std::string b;

  // `same_name`: a was saved with b's CONTAINER_NAME; `window`: b's server
  // runs in the server window (else only its container is there).
  Host(bool same_name, bool window) {
    HealthyHost(read);
    a = fx.WriteProfile(
        {{"PROFILE_NAME", "a"}, {"CONTAINER_NAME", same_name ? "vllm-b" : "vllm-a"}}, "a.env");
    b = fx.WriteProfile({{"PROFILE_NAME", "b"}, {"CONTAINER_NAME", "vllm-b"}}, "b.env");
    fx.SetMarker(a + "\n");
    read.results[kPs7] = Ok(kServerRow);
    read.results[kPs4] = Ok("4ebb95809a97|vllm-b|" + kImage + "|running\n");
    if (window) {
      read.results[kListWindows] = Ok("0:shell\n1:vllm-server\n");
      read.results[kPaneCommand] = Ok(kLaunch);
    }
  }
  // What the host was told to change.
  std::string Changed() const {
    std::vector<std::string> acts = clean.calls;
    for (const auto& c : start.calls) acts.push_back(c);
    return sys::Join(acts, "\n");
  }
};

// What each operation answers, in its own words.
std::string Operate(Host& h, const std::string& op) {
  const sys::Context ctx = sys::Context::Background();
  if (op == "stop") {
    const StopOptions opts{
        .Home = h.fx.Home(), .Read = &h.read, .Port = h.ports.Func(), .Mut = &h.clean};
    // What the stop screen and the scripting API show: the plan, then the
    // report of a stop made all the same.
    const StopPlan plan = PlanStop(ctx, opts);
    EXPECT_FALSE(plan.Stoppable);
    const StopReport r = ExecuteStop(ctx, opts);
    EXPECT_EQ(r.PlanState, "held by another profile");
    EXPECT_FALSE(r.Mutated);
    return sys::Join(plan.Notes, "\n") + "\n" + StopAdvice(plan) + "\n" + sys::Join(r.Notes, "\n");
  }
  if (op == "restart") {
    const RestartReport r =
        ExecuteRestart(ctx, RestartOptions{.Home = h.fx.Home(),
                                           .Read = &h.read,
                                           .Port = h.ports.Func(),
                                           .StopMut = &h.clean,
                                           .StartMut = &h.start,
                                           .Getenv = [](std::string_view) { return std::string(); },
                                           .LaunchWatch = std::chrono::milliseconds(0)});
    EXPECT_EQ(r.Result, "start refused");
    EXPECT_EQ(r.Reason, "held by another profile");
    return sys::Join(r.Notes, "\n");
  }
  if (op == "start") {
    const StartReport r =
        ExecuteStart(ctx, StartOptions{.Home = h.fx.Home(),
                                       .Read = &h.read,
                                       .Port = h.ports.Func(),
                                       .Mut = &h.start,
                                       .Clean = &h.clean,
                                       .Getenv = [](std::string_view) { return std::string(); },
                                       .LaunchWatch = std::chrono::milliseconds(0)});
    EXPECT_TRUE(r.Blocked);
    EXPECT_EQ(r.Reason, "held by another profile");
    return sys::Join(r.Notes, "\n");
  }
  // Selecting a while b is the active profile: the switch is made and warns.
  h.fx.SetMarker(h.b + "\n");
  const ApplyResult r = ApplySelectProfileGuarded(ctx, h.fx.Home(), h.a, &h.read);
  EXPECT_TRUE(r.Wrote) << r.Err;
  return r.Conflict;
}

TEST(RulesName, AnotherProfilesServerIsLeftAsItIsWhateverTheNames) {
  for (bool same_name : {false, true}) {
    for (bool window : {false, true}) {
      for (const std::string op : {"stop", "restart", "start", "select"}) {
        SCOPED_TRACE(op + (same_name ? ", a named like b's container" : ", a named apart") +
                     (window ? ", b in the window" : ", b's container only"));
        Host h(same_name, window);
        const std::string said = Operate(h, op);
        EXPECT_EQ(h.Changed(), "") << "b's server was touched";
        // Whose it is, and the way that stops it: select b first.
        EXPECT_TRUE(sys::Contains(said, "(profile b)") || sys::Contains(said, "profile b's server"))
            << said;
        EXPECT_TRUE(sys::Contains(said,
                                  "select its profile b.env (Select active model profile "
                                  "to load), then Stop / unload model; or Runtime cleanup"))
            << said;
        // A stop that left it never says it completed one.
        EXPECT_FALSE(sys::Contains(said, "Stop complete")) << said;
        if (same_name && op != "select") {
          EXPECT_TRUE(sys::Contains(said, "Edit profiles → CONTAINER_NAME")) << said;
        }
      }
    }
  }
}

// The name is b's server's, so a's Stop has no container of its own to
// name: the plan says whose the name is, never "running".
TEST(RulesName, ANameHeldByAnotherProfileIsNotTheProfilesContainer) {
  Host h(true, false);
  const StopPlan plan =
      PlanStop(sys::Context::Background(), StopOptions{.Home = h.fx.Home(), .Read = &h.read});
  EXPECT_FALSE(plan.ContainerFound);
  EXPECT_FALSE(plan.Stoppable);
  ASSERT_TRUE(plan.NameHeldBy.has_value());
  EXPECT_EQ(plan.NameHeldBy->Container, "vllm-b");
  EXPECT_EQ(plan.NameHeldBy->ProfileFile, "b.env");
  const StartPlan start =
      PlanStart(sys::Context::Background(), StartOptions{.Home = h.fx.Home(), .Read = &h.read});
  EXPECT_FALSE(start.ContainerRunning);
  EXPECT_EQ(start.State, "held by another profile");

  // Once b is active, the same server is b's own to stop.
  h.fx.SetMarker(h.b + "\n");
  const StopPlan own =
      PlanStop(sys::Context::Background(), StopOptions{.Home = h.fx.Home(), .Read = &h.read});
  EXPECT_TRUE(own.Stoppable);
  EXPECT_EQ(own.TargetContainer, "vllm-b");
  EXPECT_EQ(own.State, "running");
}

}  // namespace rules_name_test
}  // namespace
}  // namespace varnex::runtimeops
