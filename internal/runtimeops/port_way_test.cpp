// Whatever serves on the active profile's port, the Start screen, Stop,
// Status and the smoke prompt say the same of it, and the way the Start
// screen names is one that works: "Stop / unload model will stop it" only
// where Stop stops it, and otherwise a way that does.

#include <gtest/gtest.h>

#include <string>

#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/live_status.hpp"
#include "internal/runtimeops/port_holder.hpp"
#include "internal/runtimeops/probed_host_test.hpp"
#include "internal/runtimeops/readiness.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/runtimeops/stop.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {
namespace port_way_test {

using namespace testfakes;

// The server on port 8000, as the host shows it.
enum class OnPort { kNone, kActive, kOtherProfile, kOtherProfileWindow, kNotVarnex };

// One row of the labelled listing of a Varnex launch of `file` (profile
// `name`) publishing 8000.
std::string LaunchRow(const std::string& container, const std::string& file,
                      const std::string& name) {
  return "4ebb95809a97|" + container + "|" + kImage + "|running|" + Published(8000) +
         "|true|8000|" + file + "|" + name + "\n";
}

struct Host : ProbedHost {
  explicit Host(OnPort on) {
    HealthyHost(read);
    fx.ActivateProfile();
    switch (on) {
      case OnPort::kNone:
        break;
      case OnPort::kActive:
        read.results[kPs7] = Ok(LaunchRow("vllm-test", "test.env", "test"));
        read.results[kPs4] = Ok("4ebb|vllm-test|" + kImage + "|running\n");
        ServerWindowRuns(read, "vllm-test");
        Serving("Qwen/Qwen3-8B");
        break;
      case OnPort::kOtherProfileWindow:
        ServerWindowRuns(read, "vllm-b");
        [[fallthrough]];
      case OnPort::kOtherProfile:
        fx.WriteProfile({{"PROFILE_NAME", "b"}, {"CONTAINER_NAME", "vllm-b"}}, "b.env");
        read.results[kPs7] = Ok(LaunchRow("vllm-b", "b.env", "b"));
        read.results[kPs4] = Ok("4ebb|vllm-b|" + kImage + "|running\n");
        Serving("other/model");
        break;
      case OnPort::kNotVarnex:
        // A container of no Varnex launch, and the server it runs.
        read.results[kPs7] = Ok("9f00|web|other/server:1|running|" + Published(8000) + "||\n");
        Serving("someone/else");
        break;
    }
  }
};

TEST(PortWay, EveryScreenSaysWhatServesThePortAndNamesAWayThatWorks) {
  struct Case {
    const char* what;
    OnPort on;
    std::string ready;      // the Start screen's state word
    std::string advice;     // in the Start screen's way ("" for none)
    std::string stop;       // the stop plan's state word
    std::string status;     // the Status word
    std::string served_by;  // the smoke prompt's "Server:"
    std::string removed;    // what Stop removes ("" for nothing)
  };
  const Case cases[] = {
      {"nothing", OnPort::kNone, "ready", "", "not running", "offline / stopped",
       "nothing (no server answers on port 8000)", ""},
      {"the active profile's server", OnPort::kActive, "running", "", "running", "running",
       "the active profile's container vllm-test", "docker rm -f vllm-test"},
      {"another profile's container", OnPort::kOtherProfile, "held by another profile",
       "port 8000 is held by profile b's server (container vllm-b), not the active profile's; "
       "nothing will be started. To stop it, select its profile b.env (Select active model "
       "profile to load), then Stop / unload model; or Runtime cleanup.",
       "held by another profile", "foreign runtime",
       "Varnex container vllm-b (profile b), not the active profile's", ""},
      {"another profile's server in the server window", OnPort::kOtherProfileWindow,
       "held by another profile",
       "the server window vllm:vllm-server runs another profile's server, container vllm-b "
       "(profile b), not the active profile's vllm-test; nothing will be started. To stop it, "
       "select its profile b.env (Select active model profile to load), then Stop / unload "
       "model; or Runtime cleanup.",
       "held by another profile", "foreign runtime",
       "Varnex container vllm-b (profile b), not the active profile's", ""},
      {"a server that is not Varnex's", OnPort::kNotVarnex, "foreign runtime",
       "It is not a Varnex server, so Stop / unload model will not touch it: stop it by its own "
       "means, or give this profile another port: Edit profiles → PORT.",
       "not running", "foreign runtime",
       "a server that is not Varnex's (no Varnex container publishes port 8000)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host h(c.on);

    const Readiness ready = h.Ready();
    EXPECT_EQ(ready.State, c.ready);
    // The way is the advice of a port held by something else, and the note
    // of what another profile's server holds.
    const std::string way =
        ready.State == kReadyHeldByOther ? sys::Join(ready.Notes, "\n") : ready.PortAdvice;
    EXPECT_TRUE(sys::Contains(way, c.advice)) << way;
    EXPECT_EQ(way.empty(), c.advice.empty()) << way;

    const StopPlan plan = PlanStop(sys::Context::Background(), h.Stop());
    EXPECT_EQ(plan.State, c.stop);
    // The way named is the way Stop takes: it stops exactly what the advice
    // says it stops, and nothing where the advice says it will not.
    EXPECT_EQ(sys::Contains(ready.PortAdvice, "Stop / unload model will stop it"),
              plan.Stoppable && !c.advice.empty());

    const LiveStatus status = h.Status();
    EXPECT_EQ(status.State, c.status);

    EXPECT_EQ(
        ServedBy(sys::Context::Background(), h.fx.Home(), &h.read, 8000, c.on != OnPort::kNone),
        c.served_by);

    const StopReport stopped = ExecuteStop(sys::Context::Background(), h.Stop());
    std::string removed;
    for (const auto& call : h.clean.calls) {
      if (call.starts_with("docker rm")) removed = call;
    }
    EXPECT_EQ(removed, c.removed);
    if (c.removed.empty()) EXPECT_FALSE(stopped.Mutated);
  }
}

// A Start refused for a busy port says the same way in its answer (the
// scripting API's and a restart's), and never "nothing was running" of a
// server the stop would not touch.
TEST(PortWay, ARefusedStartNamesTheWayToo) {
  Host h(OnPort::kNotVarnex);
  const StartReport r =
      ExecuteStart(sys::Context::Background(),
                   StartOptions{.Home = h.fx.Home(),
                                .Read = &h.read,
                                .Port = h.ports.Func(),
                                .Now = "2026-01-05T10:00:00Z",
                                .Getenv = [](std::string_view) { return std::string(); },
                                .LaunchWatch = std::chrono::milliseconds(0)});
  ASSERT_TRUE(r.Blocked);
  EXPECT_EQ(r.Reason, "port busy");
  bool named = false;
  for (const auto& n : r.Notes) named = named || sys::Contains(n, "Edit profiles → PORT");
  EXPECT_TRUE(named) << sys::Join(r.Notes, "\n");
  for (const auto& n : r.Notes) EXPECT_FALSE(sys::Contains(n, "will stop it")) << n;
}

}  // namespace port_way_test
}  // namespace
}  // namespace varnex::runtimeops
