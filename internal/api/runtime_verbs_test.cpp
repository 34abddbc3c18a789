// The verbs start, stop and restart on stub operations: the options they
// hand over, and the data, "ok" and exit code for each plan and report.

#include <gtest/gtest.h>

#include "internal/api/fakes_test.hpp"
#include "internal/api/output.hpp"
#include "internal/api/restart.hpp"
#include "internal/api/start.hpp"
#include "internal/api/stop.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/port_holder.hpp"

namespace varnex::api {
namespace {

using namespace std::chrono_literals;
using testfakes::Harness;

/// Stub runners whose identity the option records must carry.
struct Runners {
  std::shared_ptr<runtimeops::testfakes::FakeReadRunner> read =
      std::make_shared<runtimeops::testfakes::FakeReadRunner>();
  std::shared_ptr<runtimeops::testfakes::FakeStartRunner> start =
      std::make_shared<runtimeops::testfakes::FakeStartRunner>();
  std::shared_ptr<runtimeops::testfakes::FakeCleanupRunner> cleanup =
      std::make_shared<runtimeops::testfakes::FakeCleanupRunner>();

  // Copies the shared pointers, so the deps and this struct hold the same runners and a test can
  // compare an option's raw pointer with get().
  void Into(apiDeps& d) const {
    d.readRunner = read;
    d.startRunner = start;
    d.cleanupRunner = cleanup;
    d.portProbe = [](int port) {
      probe::PortResult r;
      r.Port = port + 1;  // marks this probe
      return r;
    };
    d.healthProbe = [](const sys::Context&, const std::string& base) {
      probe::Result r;
      // The note carries the base it was given, so one comparison shows both that this probe ran
      // and that its argument came through: "u" gives "stub health u".
      r.Note = "stub health " + base;
      return r;
    };
  }
};

// State and startable are set independently, and the port is text as in the real plan, so a case
// can pass one that does not parse. The other fields are fixed because the expected answers repeat
// them literally.
runtimeops::StartPlan Plan(std::string state, bool startable, std::string port = "8011") {
  runtimeops::StartPlan p;
  p.State = std::move(state);
  p.Startable = startable;
  p.Container = "vllm-demo";
  p.Image = "img:1";
  p.Model = "Org/Model";
  p.Port = std::move(port);
  p.LogPath = "/s/logs/current.log";
  return p;
}

// Both stubs record the options and deadline they receive; the test then holds the two records to
// the same expectations, comparing runners by pointer identity.
TEST(ApiStart, OptionsAndOneSharedDeadline) {
  Harness h;
  Runners r;
  r.Into(h.deps);
  h.env["DOCKER_HOST"] = "unix:///run/engine.sock";
  std::vector<runtimeops::StartOptions> seen;
  std::vector<std::optional<sys::Clock::time_point>> deadlines;
  // Shared by both stubs, so index 0 is the plan's call and index 1 the execution's.
  auto record = [&](const sys::Context& ctx, const runtimeops::StartOptions& o) {
    seen.push_back(o);
    deadlines.push_back(ctx.Deadline());
  };
  h.deps.planStart = [&](const sys::Context& ctx, const runtimeops::StartOptions& o) {
    record(ctx, o);
    // The plan must be startable, or the verb would answer from the plan and executeStart would
    // not be reached.
    return Plan("ready", true);
  };
  h.deps.executeStart = [&](const sys::Context& ctx, const runtimeops::StartOptions& o) {
    record(ctx, o);
    runtimeops::StartReport rep;
    rep.Started = true;
    rep.Result = "started";
    return rep;
  };
  // The verb sets its deadline between this reading and the one taken after the run. A 64 s
  // timeout therefore ends above this reading plus 63 s and no later than the second reading plus
  // 64 s, however long the run takes.
  const auto before = sys::Clock::now();
  EXPECT_EQ(h.Run({"start", "--home", "/h", "--now", "2026-03-04T05:06:07Z"}), 0);
  // Fatal on a wrong count, because deadlines is indexed at 0 and 1 below.
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& o : seen) {
    EXPECT_EQ(o.Home, "/h");
    EXPECT_EQ(o.Read, r.read.get());
    EXPECT_EQ(o.Mut, r.start.get());
    EXPECT_EQ(o.Clean, r.cleanup.get());
    EXPECT_EQ(o.Now, "2026-03-04T05:06:07Z");
    // Checked fatally before the call, since an empty function must not be invoked. The stub turns
    // 5 into 6, which tells it from a probe that echoes the port.
    ASSERT_TRUE(o.Port);
    EXPECT_EQ(o.Port(5).Port, 6) << "the record's port probe";
    ASSERT_TRUE(o.Getenv);
    EXPECT_EQ(o.Getenv("DOCKER_HOST"), "unix:///run/engine.sock") << "the record's environment";
  }
  // Both deadlines must exist before they are dereferenced; a context without one yields an empty
  // optional.
  ASSERT_TRUE(deadlines[0] && deadlines[1]);
  EXPECT_EQ(*deadlines[0], *deadlines[1]) << "plan and execution share one deadline";
  EXPECT_GT(*deadlines[0], before + 63s);
  EXPECT_LE(*deadlines[0], sys::Clock::now() + 64s);
}

// A plan that cannot start is still a successful answer: exit 0, "ok" true, a null error and
// "started" false, with the state's label repeated as the reason.
TEST(ApiStart, PlanNotStartableIsNothingDone) {
  const struct {
    std::string state;
    std::string port;
    // The plan's port when it is a usable number, otherwise the one from --port. So "8011" beats
    // 9000, while "", "abc" and "70000", which is above 65535, all give 9000.
    int want_port;
  } cases[] = {
      {"missing active profile", "", 9000},
      {"port busy", "8011", 8011},
      {"already running", "8011", 8011},
      {"docker unavailable", "abc", 9000},
      {"unsafe state root", "70000", 9000},
  };
  for (const auto& c : cases) {
    Harness h;
    auto p = Plan(c.state, false, c.port);
    // The first note shows that secrets are redacted on the way out, the second that an empty note
    // is kept rather than dropped.
    p.Notes = {"note HF_TOKEN=hf_x", ""};
    h.deps.planStart = [&](const sys::Context&, const runtimeops::StartOptions&) { return p; };
    // A busy port is told with the way that frees it: what Stop would do.
    runtimeops::StopPlan holder;
    holder.State = "not running";
    holder.TargetKnown = holder.DockerChecked = holder.DockerReachable = true;
    holder.PortChecked = holder.PortBusy = true;
    // Stubbed for all the cases, though the expected notes below carry its advice for "port busy"
    // alone.
    h.deps.planStop = [&](const sys::Context&, const runtimeops::StopOptions&) { return holder; };
    EXPECT_EQ(h.Run({"start", "--port", "9000"}), 0) << c.state;
    const std::string label = normalizeLabel(c.state);
    sys::Json notes = {"note HF_TOKEN=[redacted]", ""};
    // The advice follows the plan's own notes, and array order counts in the comparison. Calling
    // StopAdvice on the same plan keeps its wording out of this test.
    if (c.state == "port busy") notes.push_back(runtimeops::StopAdvice(holder));
    sys::Json want = {{"ok", true},
                      {"command", "start"},
                      {"error", nullptr},
                      {"data",
                       {{"startable", false},
                        {"started", false},
                        {"state", label},
                        {"container", "vllm-demo"},
                        {"image", "img:1"},
                        {"model", "Org/Model"},
                        {"port", c.want_port},
                        {"log_path", "/s/logs/current.log"},
                        {"reason", label},
                        {"notes", notes}}}};
    // Comparing text rather than parsed values also pins the key order and the single newline that
    // ends the envelope.
    EXPECT_EQ(h.out->Text(), sys::DumpJson(want) + "\n") << c.state;
    EXPECT_EQ(h.out->flushes_after, std::vector<int>{0}) << "the envelope is not flushed";
  }
}

// The first plan is the same startable one throughout, so the differences in "ok", exit code and
// data come from the execution report. The answer mixes both sources: the state is the first
// plan's unless the fresh plan refused, while container and port are the report's.
TEST(ApiStart, ExecutionOutcomes) {
  const struct {
    std::string name;
    runtimeops::StartReport report;
    bool ok;
    std::string reason;  // data "reason" and, when not ok, "error"
    // A start the fresh plan refused says what that plan said, as a start
    // after it would be told; "" keeps the first plan's state.
    std::string refused_state = "";
  } cases[] = {
      {"started from a stale container",
       {.Container = "vllm-demo", .Port = "8011", .Result = "started", .Started = true},
       true,
       ""},
      {"failed with a reason",
       {.Port = "8011", .Result = "failed", .Reason = "tmux new-window: HF_TOKEN=abc boom"},
       false,
       "tmux new-window: HF_TOKEN=[redacted] boom"},
      {"failed without a reason: the result label",
       {.Port = "8011", .Result = "failed"},
       false,
       "failed"},
      {"blocked by the fresh plan",
       {.Port = "8011", .Result = "skipped", .Blocked = true, .Reason = "port busy"},
       false,
       "port busy",
       "port-busy"},
      {"nothing at all", {.Port = "8011"}, false, "start failed"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.deps.planStart = [](const sys::Context&, const runtimeops::StartOptions&) {
      return Plan("stale stopped container", true);
    };
    h.deps.executeStart = [&](const sys::Context&, const runtimeops::StartOptions&) {
      return c.report;
    };
    EXPECT_EQ(h.Run({"start"}), c.ok ? 0 : 1) << c.name;
    const sys::Json line = h.Only();
    EXPECT_EQ(line["ok"], c.ok) << c.name;
    // The error is JSON null on success, not an empty string, and carries the redacted reason on
    // failure.
    EXPECT_EQ(line["error"], c.ok ? sys::Json(nullptr) : sys::Json(c.reason)) << c.name;
    const sys::Json& d = line["data"];
    const bool refused = !c.refused_state.empty();
    // A refusal by the fresh plan overrides the first plan's true. A start that was tried and
    // failed still counts as startable.
    EXPECT_EQ(d["startable"], !refused) << c.name << ": the plan's Startable";
    EXPECT_EQ(d["started"], c.report.Started) << c.name;
    // This is the first plan's label even after a successful start; the report's own "started"
    // does not replace it.
    EXPECT_EQ(d["state"], refused ? c.refused_state : "stale-stopped-container")
        << c.name << ": the plan's state";
    // Taken from the report, so it is empty in the cases that set no container, although the plan
    // names "vllm-demo".
    EXPECT_EQ(d["container"], c.report.Container) << c.name;
    EXPECT_EQ(d["port"], 8011) << c.name;
    // For a refusal the data holds the label "port-busy" while the envelope's error keeps the raw
    // words "port busy".
    EXPECT_EQ(d["reason"], refused ? c.refused_state : c.reason) << c.name;
    // With no notes in the plan or the report the key holds an empty array, not null.
    EXPECT_EQ(d["notes"], sys::Json::array()) << c.name;
  }
}

// This function shares its name with the record it builds, so the type has to be written with its
// namespace. Stoppable and source are separate arguments because a stoppable plan with an
// ambiguous source is one of the cases.
runtimeops::StopPlan StopPlan(std::string state, bool stoppable, std::string source) {
  runtimeops::StopPlan p;
  p.State = std::move(state);
  p.Stoppable = stoppable;
  p.TargetSource = std::move(source);
  p.TargetContainer = "vllm-demo";
  return p;
}

// The stop counterpart of the start test above, with a 56 s deadline shared by planning and
// execution. It also covers the health probe, and passes --now in its joined "=" form.
TEST(ApiStop, OptionsAndOneSharedDeadline) {
  Harness h;
  Runners r;
  r.Into(h.deps);
  std::vector<runtimeops::StopOptions> seen;
  std::vector<std::optional<sys::Clock::time_point>> deadlines;
  h.deps.planStop = [&](const sys::Context& ctx, const runtimeops::StopOptions& o) {
    seen.push_back(o);
    deadlines.push_back(ctx.Deadline());
    // The state, the flag and the source must all allow a stop here; PlansNotExecuted shows that
    // an unknown state or an ambiguous source ends the verb at the plan.
    return StopPlan("running", true, "exact");
  };
  h.deps.executeStop = [&](const sys::Context& ctx, const runtimeops::StopOptions& o) {
    seen.push_back(o);
    deadlines.push_back(ctx.Deadline());
    // An empty report counts as success, because neither of its results is "failed"; hence exit 0
    // below.
    return runtimeops::StopReport{};
  };
  const auto before = sys::Clock::now();
  EXPECT_EQ(h.Run({"stop", "--now=2026-03-04T05:06:07Z"}), 0);
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& o : seen) {
    // No --home is passed, so this is the harness's default home.
    EXPECT_EQ(o.Home, "/home/u");
    EXPECT_EQ(o.Read, r.read.get());
    // A stop changes the host through the cleanup runner. In a start, that runner goes in Clean
    // and Mut is the start runner.
    EXPECT_EQ(o.Mut, r.cleanup.get());
    EXPECT_EQ(o.Now, "2026-03-04T05:06:07Z");
    ASSERT_TRUE(o.Port && o.Health);
    EXPECT_EQ(o.Port(5).Port, 6);
    EXPECT_EQ(o.Health(sys::Context::Background(), "u").Note, "stub health u");
  }
  ASSERT_TRUE(deadlines[0] && deadlines[1]);
  EXPECT_EQ(*deadlines[0], *deadlines[1]);
  EXPECT_GT(*deadlines[0], before + 55s);
  EXPECT_LE(*deadlines[0], sys::Clock::now() + 56s);
}

// Stoppable alone does not lead to execution: three cases set it to true and are held back by the
// state "ambiguous runtime", the state "unknown", or the source "ambiguous". Holding back is no
// failure, so the verb exits 0.
TEST(ApiStop, PlansNotExecuted) {
  const struct {
    std::string name;
    runtimeops::StopPlan plan;
    // The reason is the state's label, then the target source, then a fixed text. An empty state
    // with source "port-owner" gives "port-owner", and with no source "no-unambiguous-runtime";
    // the state itself stays empty in both.
    std::string state, reason;
  } cases[] = {
      {"not stoppable", StopPlan("not running", false, ""), "not-running", "not-running"},
      {"ambiguous runtime", StopPlan("ambiguous runtime", true, "ambiguous"), "ambiguous-runtime",
       "ambiguous-runtime"},
      {"unknown", StopPlan("unknown", true, "exact"), "unknown", "unknown"},
      {"ambiguous source alone", StopPlan("running", true, "ambiguous"), "running", "running"},
      {"no state, a source", StopPlan("", false, "port-owner"), "", "port-owner"},
      {"no state, no source", StopPlan("", false, ""), "", "no-unambiguous-runtime"},
      {"missing active profile", StopPlan("missing active profile", false, ""),
       "missing-active-profile", "missing-active-profile"},
  };
  for (const auto& c : cases) {
    Harness h;
    auto plan = c.plan;
    plan.Notes = {"n1"};
    h.deps.planStop = [&](const sys::Context&, const runtimeops::StopOptions&) { return plan; };
    EXPECT_EQ(h.Run({"stop"}), 0) << c.name;
    // The target still names the plan's container although nothing was stopped, and the plan's
    // notes pass through.
    sys::Json want = {{"ok", true},
                      {"command", "stop"},
                      {"error", nullptr},
                      {"data",
                       {{"stopped", false},
                        {"state", c.state},
                        {"target", "vllm-demo"},
                        {"freed_runtime", false},
                        {"still_serving", false},
                        {"reason", c.reason},
                        {"notes", {"n1"}}}}};
    EXPECT_EQ(h.out->Text(), sys::DumpJson(want) + "\n") << c.name;
  }
}

// Success depends on no step having "failed", not on something having been stopped: a blocked
// report and one that found nothing both exit 0.
TEST(ApiStop, ExecutionOutcomes) {
  const struct {
    std::string name;
    runtimeops::StopReport report;
    bool ok;
    // stopped follows Mutated. still is true when the port is busy or the health check answers,
    // and freed needs a mutation with neither of those, so a removal whose port stays busy gives
    // true, false, true.
    bool stopped, freed, still;
    // Here the state is the report's target source, such as "exact", and not an outcome label. The
    // reason keeps the report's own words, so the refusal reads "not running" with a space; a
    // failure without one reads "stop failed".
    std::string state, reason;
  } cases[] = {
      {"stopped and freed",
       {.Container = "vllm-demo", .ContainerResult = "stopped", .TmuxResult = "stopped",
        .TargetSource = "exact", .Mutated = true},
       true, true, true, false, "exact", ""},
      {"removed but the port still answers",
       {.Container = "vllm-demo", .ContainerResult = "stopped", .TargetSource = "port-owner",
        .PortStillBusy = true, .Mutated = true},
       true, true, false, true, "port-owner", ""},
      {"health still serving",
       {.ContainerResult = "stopped", .TargetSource = "last-launch", .HealthStillServing = true,
        .Mutated = true},
       true, true, false, true, "last-launch", ""},
      {"container removal failed without a reason",
       {.Container = "vllm-demo", .ContainerResult = "failed", .TargetSource = "exact"},
       false, false, false, false, "exact", "stop failed"},
      {"tmux step failed with a reason",
       {.ContainerResult = "stopped", .TmuxResult = "failed", .TargetSource = "exact",
        .Mutated = true, .Reason = "kill-window: no server"},
       false, true, true, false, "exact", "kill-window: no server"},
      {"refused by the fresh plan",
       {.ContainerResult = "skipped", .TmuxResult = "skipped", .Blocked = true,
        .Reason = "not running"},
       true, false, false, false, "", "not running"},
      {"found nothing to remove",
       {.ContainerResult = "not found", .TmuxResult = "not found", .TargetSource = "exact"},
       true, false, false, false, "exact", ""},
  };
  for (const auto& c : cases) {
    Harness h;
    h.deps.planStop = [](const sys::Context&, const runtimeops::StopOptions&) {
      return StopPlan("running", true, "exact");
    };
    h.deps.executeStop = [&](const sys::Context&, const runtimeops::StopOptions&) {
      return c.report;
    };
    EXPECT_EQ(h.Run({"stop"}), c.ok ? 0 : 1) << c.name;
    const sys::Json line = h.Only();
    EXPECT_EQ(line["ok"], c.ok) << c.name;
    // The refused case has a reason in its data and still a null error, because the error is tied
    // to "ok" and not to the reason being empty.
    EXPECT_EQ(line["error"], c.ok ? sys::Json(nullptr) : sys::Json(c.reason)) << c.name;
    const sys::Json& d = line["data"];
    EXPECT_EQ(d["stopped"], c.stopped) << c.name;
    EXPECT_EQ(d["state"], c.state) << c.name;
    // An execution answers with the report's container, so this is empty where the report names
    // none, even though the plan had one.
    EXPECT_EQ(d["target"], c.report.Container) << c.name;
    EXPECT_EQ(d["freed_runtime"], c.freed) << c.name;
    EXPECT_EQ(d["still_serving"], c.still) << c.name;
    EXPECT_EQ(d["reason"], c.reason) << c.name;
  }
}

// A restart is one call to executeRestart, so there is a single record and a single 120 s deadline
// covering both the stop and the start.
TEST(ApiRestart, OptionsAndDeadline) {
  Harness h;
  Runners r;
  r.Into(h.deps);
  h.env["DOCKER_CONTEXT"] = "lab";
  std::optional<runtimeops::RestartOptions> seen;
  std::optional<sys::Clock::time_point> deadline;
  h.deps.executeRestart = [&](const sys::Context& ctx, const runtimeops::RestartOptions& o) {
    // Copied because the reference ends with the call. The optional also proves that the stub ran
    // at all.
    seen = o;
    deadline = ctx.Deadline();
    runtimeops::RestartReport rep;
    rep.Result = "restarted";
    // This flag, not the Result text, makes the verb exit 0.
    rep.Restarted = true;
    return rep;
  };
  const auto before = sys::Clock::now();
  EXPECT_EQ(h.Run({"restart", "--home=/h", "--now=2026-03-04T05:06:07Z"}), 0);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Home, "/h");
  EXPECT_EQ(seen->Read, r.read.get());
  // The two halves get different runners: cleanup for the stop, start for the start. Swapping them
  // would fail these two checks.
  EXPECT_EQ(seen->StopMut, r.cleanup.get());
  EXPECT_EQ(seen->StartMut, r.start.get());
  EXPECT_EQ(seen->Now, "2026-03-04T05:06:07Z");
  ASSERT_TRUE(seen->Port);
  EXPECT_EQ(seen->Port(5).Port, 6);
  ASSERT_TRUE(seen->Getenv);
  EXPECT_EQ(seen->Getenv("DOCKER_CONTEXT"), "lab") << "the record's environment";
  ASSERT_TRUE(deadline);
  EXPECT_GT(*deadline, before + 119s);
  EXPECT_LE(*deadline, sys::Clock::now() + 120s);
}

TEST(ApiRestart, Restarted) {
  Harness h;
  h.deps.executeRestart = [](const sys::Context&, const runtimeops::RestartOptions&) {
    runtimeops::RestartReport rep;
    // Mutated with no busy port and no health answer makes the nested stop both "stopped" and
    // "freed_runtime"; its state is the source "exact".
    rep.Stop = {.Container = "vllm-demo", .ContainerResult = "stopped", .TargetSource = "exact",
                .Mutated = true};
    // The port "x" is no number, so the nested start shows 9100 from --port instead.
    rep.Start = runtimeops::StartReport{.Container = "vllm-demo",
                                        .Image = "img:1",
                                        .Model = "Org/Model",
                                        .Port = "x",
                                        .LogPath = "/l",
                                        .Result = "started",
                                        .Started = true,
                                        .Notes = {"s1"}};
    rep.Result = "restarted";
    rep.StartReached = true;
    rep.Restarted = true;
    rep.Notes = {"r1"};
    return rep;
  };
  EXPECT_EQ(h.Run({"restart", "--port", "9100"}), 0);
  // Written out by hand rather than built as JSON, so the key names, their order and the nesting
  // are pinned independently of ToJson. The stop's missing notes appear as an empty array, and the
  // outer, stop and start notes stay in their own lists.
  const std::string want =
      R"({"ok":true,"command":"restart","error":null,"data":{"stopped":true,"started":true,)"
      R"("start_reached":true,"state":"restarted","reason":"","notes":["r1"],)"
      R"("stop":{"stopped":true,"state":"exact","target":"vllm-demo","freed_runtime":true,)"
      R"("still_serving":false,"reason":"","notes":[]},)"
      R"("start":{"startable":true,"started":true,"state":"started","container":"vllm-demo",)"
      R"("image":"img:1","model":"Org/Model","port":9100,"log_path":"/l","reason":"",)"
      R"("notes":["s1"]}}})"
      "\n";
  EXPECT_EQ(h.out->Text(), want);
}

// Restarted stays false in all four reports, so each one exits 1 with "ok" false, including the
// refusal, which a plain stop would answer with 0.
TEST(ApiRestart, Failures) {
  const struct {
    std::string name;
    runtimeops::RestartReport report;
    // The state is the label of Result. The error takes the report's reason first, then that
    // label, then a fixed text: "stop failed" with no reason gives "stop-failed", a stated
    // "ambiguous runtime" stays as it is, and an empty report gives "restart failed".
    std::string state, error;
    bool start_null;
  } cases[] = {
      {"stop failed: no start",
       {.Stop = {.ContainerResult = "failed"}, .Result = "stop failed"},
       "stop-failed",
       "stop-failed",
       true},
      {"refused",
       {.Stop = {.Blocked = true, .Reason = "ambiguous runtime"},
        .Result = "refused",
        .Blocked = true,
        .Reason = "ambiguous runtime"},
       "refused",
       "ambiguous runtime",
       true},
      {"start refused",
       {.Start = runtimeops::StartReport{.Result = "skipped", .Blocked = true,
                                         .Reason = "port busy"},
        .Result = "start refused",
        .StartReached = true,
        .Reason = "port busy"},
       "start-refused",
       "port busy",
       false},
      {"nothing said", {}, "", "restart failed", true},
  };
  for (const auto& c : cases) {
    Harness h;
    h.deps.executeRestart = [&](const sys::Context&, const runtimeops::RestartOptions&) {
      return c.report;
    };
    EXPECT_EQ(h.Run({"restart"}), 1) << c.name;
    const sys::Json line = h.Only();
    EXPECT_EQ(line["ok"], false) << c.name;
    EXPECT_EQ(line["error"], c.error) << c.name;
    EXPECT_EQ(line["data"]["state"], c.state) << c.name;
    // The data repeats the envelope's error; these texts hold no secrets, so redaction leaves them
    // equal.
    EXPECT_EQ(line["data"]["reason"], c.error) << c.name;
    EXPECT_EQ(line["data"]["start_reached"], c.report.StartReached) << c.name;
    EXPECT_EQ(line["data"]["start"].is_null(), c.start_null) << c.name;
    // The nested fields are read only when a start report exists. Its state is the label of its
    // own Result, "skipped", while the outer state says "start-refused".
    if (!c.start_null) {
      EXPECT_EQ(line["data"]["start"]["startable"], false) << c.name << ": blocked start";
      EXPECT_EQ(line["data"]["start"]["state"], "skipped") << c.name;
      EXPECT_EQ(line["data"]["start"]["reason"], "port busy") << c.name;
    }
  }
}

// A plan that cannot start would normally exit 0, so the 1 here comes from the failed write and
// not from the verb's verdict.
TEST(RuntimeVerbs, UnwritableEnvelopeIsExitOne) {
  Harness h;
  // Makes the first write fail, counting from 0; that write carries the envelope.
  h.out->fail_writes = {0};
  h.deps.planStart = [](const sys::Context&, const runtimeops::StartOptions&) {
    return Plan("missing active profile", false);
  };
  EXPECT_EQ(h.Run({"start"}), 1);
}

}  // namespace
}  // namespace varnex::api
