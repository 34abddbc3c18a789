// Whatever serves on the active profile's port, Start, Stop and Status judge
// it alike, by what the launch labelled its container with and never by the
// model it serves, and the way each names is one that works: following it
// lets the start go ahead. A paused container is said to be paused, and a
// restart whose start the plan already knows would be refused says so.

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
namespace routes_port_test {

using namespace testfakes;

constexpr const char* kModel = "Qwen/Qwen3-8B";

// What serves on port 8000, the active profile a's port.
enum class OnPort {
  kNone,
  kActive,              // a's own server in the window
  kOtherProfileWindow,  // b's server, same model, in the server window
  kOtherProfile,        // b's container, same model, without the window
  kOtherProfileGone,    // the same, b's profile file since deleted
  kForeignContainer,    // a container no Varnex launch made, same model
  kNotVarnex,           // a process that is no container, same model
};

// One row of the labelled listing: a running container publishing 8000,
// with the labels a launch of `file` (profile `name`) puts on it; no file:
// no labels at all.
std::string Row(const std::string& container, const std::string& image, const std::string& file,
                const std::string& name, const std::string& state = "running") {
  const bool labelled = !file.empty();
  return "4ebb95809a97|" + container + "|" + image + "|" + state + "|" + Published(8000) + "|" +
         (labelled ? "true" : "") + "|" + (labelled ? "8000" : "") + "|" + file + "|" + name + "\n";
}

// The command tmux opened the server window with, as a real launch of
// `file` writes it.
std::string LaunchCommand(const std::string& container, const std::string& file,
                          const std::string& name) {
  return "cd '/home/u/varnex' && docker run --name " + container +
         " --device=/dev/dri --label org.varnex.managed=true --label org.varnex.profile_name=" +
         name + " --label org.varnex.profile_path=" + file +
         " --label org.varnex.container_name=" + container + " --label org.varnex.model=" + kModel +
         " --label org.varnex.port=8000 -p 8000:8000 --entrypoint vllm " + kImage + " serve " +
         kModel + " 2>&1 | tee -a /home/u/varnex/logs/current.log\n";
}

struct Host : ProbedHost {
  std::string a;  // a's profile file
  std::string b;  // b's profile file

  explicit Host(OnPort on) {
    HealthyHost(read);
    a = fx.WriteProfile({{"PROFILE_NAME", "a"}, {"CONTAINER_NAME", "vllm-a"}}, "a.env");
    b = fx.WriteProfile({{"PROFILE_NAME", "b"}, {"CONTAINER_NAME", "vllm-b"}}, "b.env");
    fx.SetMarker(a + "\n");
    switch (on) {
      case OnPort::kNone:
        break;
      case OnPort::kActive:
        Runs(Row("vllm-a", kImage, "a.env", "a"), "vllm-a");
        Window("vllm-a", "a.env", "a");
        break;
      case OnPort::kOtherProfileWindow:
        Window("vllm-b", "b.env", "b");
        [[fallthrough]];
      case OnPort::kOtherProfile:
        Runs(Row("vllm-b", kImage, "b.env", "b"), "vllm-b");
        break;
      case OnPort::kOtherProfileGone:
        Runs(Row("vllm-b", kImage, "b.env", "b"), "vllm-b");
        std::remove(b.c_str());
        break;
      case OnPort::kForeignContainer:
        Runs(Row("qwen-server", "vllm/vllm-openai:v0.9.2", "", ""), "qwen-server");
        break;
      case OnPort::kNotVarnex:
        Serving(kModel);
        break;
    }
  }
  // The container runs and serves the profile's model on 8000.
  void Runs(const std::string& row, const std::string& name) {
    read.results[kPs7] = Ok(row);
    read.results[kPs4] = Ok("4ebb|" + name + "|x|running\n");
    Serving(kModel);
  }
  void Window(const std::string& container, const std::string& file, const std::string& name) {
    read.results[kListWindows] = Ok("0:shell\n1:vllm-server\n");
    read.results[kPaneCommand] = Ok(LaunchCommand(container, file, name));
  }

  // What the host was told to change: every docker rm and tmux call that
  // acts.
  std::string Changed() const {
    std::vector<std::string> acts;
    for (const auto& c : clean.calls) acts.push_back(c);
    for (const auto& c : start.calls) acts.push_back(c);
    return sys::Join(acts, "\n");
  }
};

std::string Text(const std::vector<std::string>& lines) { return sys::Join(lines, "\n"); }

TEST(RoutesPort, StartStopAndStatusJudgeTheServerOnThePortAlike) {
  struct Case {
    const char* what;
    OnPort on;
    std::string ready;    // the Start screen's state word
    std::string start;    // the start plan's state word
    std::string stop;     // the stop plan's state word
    std::string status;   // the Status word
    std::string way;      // in the Start screen's notes or advice ("" for none)
    bool other_port;      // the way offers another port
    std::string removed;  // what Stop removes ("" for nothing)
  };
  const Case cases[] = {
      {"nothing", OnPort::kNone, "ready", "ready", "not running", "offline / stopped", "", false,
       ""},
      {"the active profile's server", OnPort::kActive, "running", "already running", "running",
       "running", "", false, "docker rm -f vllm-a\ntmux kill-window -t =vllm:=vllm-server"},
      {"another profile's server, same model, in the window", OnPort::kOtherProfileWindow,
       "held by another profile", "held by another profile", "held by another profile",
       "foreign runtime",
       "select its profile b.env (Select active model profile to load), then Stop / unload "
       "model; or Runtime cleanup",
       false, ""},
      {"another profile's container, same model", OnPort::kOtherProfile, "held by another profile",
       "held by another profile", "held by another profile", "foreign runtime",
       "select its profile b.env (Select active model profile to load), then Stop / unload "
       "model; or Runtime cleanup",
       true, ""},
      {"a server whose profile file is gone", OnPort::kOtherProfileGone, "held by another profile",
       "held by another profile", "held by another profile", "foreign runtime",
       "use Runtime cleanup (its profile file b.env is gone, so Stop / unload model cannot "
       "reach it)",
       true, ""},
      {"a foreign container, same model", OnPort::kForeignContainer, "foreign runtime", "port busy",
       "not running", "foreign runtime",
       "It is not a Varnex server, so Stop / unload model will not touch it: stop it by its own "
       "means",
       true, ""},
      {"a server that is not Varnex's, same model", OnPort::kNotVarnex, "foreign runtime",
       "port busy", "not running", "foreign runtime",
       "It is not a Varnex server, so Stop / unload model will not touch it", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host h(c.on);

    const Readiness ready = h.Ready();
    EXPECT_EQ(ready.State, c.ready) << Text(ready.Notes);
    const std::string ready_words = Text(ready.Notes) + "\n" + ready.PortAdvice;
    EXPECT_TRUE(sys::Contains(ready_words, c.way)) << ready_words;
    // "The active profile already appears to be running" only of its own.
    EXPECT_EQ(ready.State == kReadyRunning, c.on == OnPort::kActive);

    const StartPlan start = PlanStart(sys::Context::Background(), h.StartOpts());
    EXPECT_EQ(start.State, c.start) << Text(start.Notes);

    const StopPlan plan = PlanStop(sys::Context::Background(), h.Stop());
    EXPECT_EQ(plan.State, c.stop) << Text(plan.Notes);
    const std::string advice = StopAdvice(plan);
    if (c.on != OnPort::kNone && c.on != OnPort::kActive) {
      EXPECT_TRUE(sys::Contains(advice, c.way)) << advice;
      EXPECT_EQ(sys::Contains(advice, "Edit profiles → PORT"), c.other_port) << advice;
      EXPECT_FALSE(sys::Contains(advice, "will stop it")) << advice;
    }

    EXPECT_EQ(h.Status().State, c.status);

    // A refused start says the same way in its answer.
    const StartReport started = ExecuteStart(sys::Context::Background(), h.StartOpts());
    if (c.start != "ready") {
      EXPECT_TRUE(started.Blocked);
      EXPECT_TRUE(sys::Contains(Text(started.Notes), c.way)) << Text(started.Notes);
    }

    Host fresh(c.on);
    const StopReport stopped = ExecuteStop(sys::Context::Background(), fresh.Stop());
    EXPECT_EQ(fresh.Changed(), c.removed);
    EXPECT_EQ(stopped.Mutated, !c.removed.empty());
  }
}

// The way named is one that works: another port where it is offered lets
// the start go ahead; selecting the profile named makes Stop stop that
// server.
TEST(RoutesPort, TheWayNamedLetsTheStartGoAhead) {
  for (OnPort on : {OnPort::kOtherProfile, OnPort::kForeignContainer, OnPort::kNotVarnex}) {
    SCOPED_TRACE(static_cast<int>(on));
    Host h(on);
    h.fx.WriteProfile({{"PROFILE_NAME", "a"}, {"CONTAINER_NAME", "vllm-a"}, {"PORT", "8001"}},
                      "a.env");
    // The server stays on 8000; nothing listens on 8001.
    h.ports.listeners = 0;
    EXPECT_EQ(PlanStart(sys::Context::Background(), h.StartOpts()).State, "ready");
  }
  for (OnPort on : {OnPort::kOtherProfile, OnPort::kOtherProfileWindow}) {
    SCOPED_TRACE(static_cast<int>(on));
    Host h(on);
    h.fx.SetMarker(h.b + "\n");
    const StopPlan plan = PlanStop(sys::Context::Background(), h.Stop());
    EXPECT_TRUE(plan.Stoppable) << Text(plan.Notes);
    EXPECT_EQ(plan.TargetContainer, "vllm-b");
  }
}

// While another profile's server holds the window, a new port does not let
// the start go ahead, so none is offered.
TEST(RoutesPort, AnotherPortIsOfferedOnlyWhereThePortIsTheOnlyBlock) {
  Host h(OnPort::kOtherProfileWindow);
  EXPECT_FALSE(sys::Contains(StopAdvice(PlanStop(sys::Context::Background(), h.Stop())),
                             "Edit profiles → PORT"));
  h.fx.WriteProfile({{"PROFILE_NAME", "a"}, {"CONTAINER_NAME", "vllm-a"}, {"PORT", "8001"}},
                    "a.env");
  h.ports.listeners = 0;
  EXPECT_EQ(PlanStart(sys::Context::Background(), h.StartOpts()).State, "held by another profile");
}

// A paused container holds its name and port and serves nothing: every
// screen says paused, no start is offered, and Stop removes it.
TEST(RoutesPort, APausedContainerIsSaidToBePaused) {
  Host h(OnPort::kActive);
  h.read.results[kPs4] = Ok("4ebb|vllm-a|x|paused\n");
  h.read.results[kPs7] = Ok(Row("vllm-a", kImage, "a.env", "a", "paused"));
  h.health.result = NoAnswer();
  h.models.result = NoAnswer();

  const Readiness ready = h.Ready();
  EXPECT_EQ(ready.State, "paused");
  EXPECT_TRUE(sys::Contains(Text(ready.Notes), "docker unpause vllm-a")) << Text(ready.Notes);
  const StartPlan start = PlanStart(sys::Context::Background(), h.StartOpts());
  EXPECT_EQ(start.State, "paused");
  EXPECT_FALSE(start.Startable);
  EXPECT_EQ(h.Status().State, "paused");
  const StopPlan plan = PlanStop(sys::Context::Background(), h.Stop());
  EXPECT_TRUE(plan.Stoppable);
  EXPECT_EQ(plan.TargetContainer, "vllm-a");

  // Without its window the paused container still holds the port: no
  // "stale stopped container" is removed, and nothing is started.
  Host bare(OnPort::kNone);
  bare.read.results[kPs4] = Ok("4ebb|vllm-a|x|paused\n");
  bare.ports.listeners = 1;
  const StartReport r = ExecuteStart(sys::Context::Background(), bare.StartOpts());
  EXPECT_TRUE(r.Blocked);
  EXPECT_EQ(r.Reason, "paused");
  EXPECT_EQ(bare.Changed(), "");
}

// A restart whose start the plan already knows would be refused: what blocks
// it is named before anything is stopped.
TEST(RoutesPort, ARestartPlanKnowsWhatWouldRefuseItsStart) {
  struct Case {
    const char* what;
    OnPort on;
    std::string block;  // "" when the start would go ahead
  };
  const Case cases[] = {
      {"nothing", OnPort::kNone, ""},
      {"its own server", OnPort::kActive, ""},
      {"a server that is not Varnex's", OnPort::kNotVarnex,
       "port 8000 is held by a process that is not a Varnex server the stop removes"},
      {"a foreign container", OnPort::kForeignContainer,
       "port 8000 is held by a process that is not a Varnex server the stop removes"},
      {"another profile's server", OnPort::kOtherProfile,
       "port 8000 is held by profile b's server (container vllm-b)"},
      {"another profile's window", OnPort::kOtherProfileWindow,
       "the server window vllm:vllm-server runs another profile's server, container vllm-b "
       "(profile b)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host h(c.on);
    EXPECT_EQ(blockAfterStop(PlanStop(sys::Context::Background(), h.Stop())), c.block);
  }
  // The profile's own leftover container is removed by the stop, and the
  // foreign holder of the port still refuses the start.
  Host h(OnPort::kNotVarnex);
  h.read.results[kPs4] = Ok("4ebb|vllm-a|x|exited\n");
  h.read.results[kPs7] = Ok("4ebb|vllm-a|" + kImage + "|exited||true|8000|a.env|a\n");
  const StopPlan plan = PlanStop(sys::Context::Background(), h.Stop());
  EXPECT_TRUE(plan.Stoppable);
  EXPECT_EQ(blockAfterStop(plan),
            "port 8000 is held by a process that is not a Varnex server the stop removes");
}

}  // namespace routes_port_test
}  // namespace
}  // namespace varnex::runtimeops
