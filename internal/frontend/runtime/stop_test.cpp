/*
 * Pins the stop screen at three levels: the text of plan and report bodies, the card drawn at each
 * stage, and what keys and late messages do to the state. Body tests call the builders directly;
 * key tests drive a RuntimeModel and compare Fields, a one-line digest of the five stop fields.
 * Most data grows out of RunningStopPlan and FreedReport with a few fields altered, so a change to
 * either moves many expectations. State and result words are typed as plain strings, so a changed
 * constant in runtimeops shows up as a failure.
 */
#include "internal/frontend/runtime/stop.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "internal/frontend/runtime/card_text.hpp"
#include "internal/frontend/runtime/screens_fakes_test.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace stop_test {

using runtimeops::StopCandidate;
using runtimeops::StopPlan;
using runtimeops::StopReport;
using testing::CardStage;
using testing::ExpectCardFillsWidth;
using testing::ExpectCardOfEachStage;
using testing::ExpectKey;
using testing::ExpectRunWithout;
using testing::HintText;
using testing::Mentions;
using testing::RunningStopPlan;
using testing::RuntimeModel;

// The bodies are built for this width directly. Expectations for cards drawn by renderStop use 96
// instead, because there the body width is worked out from the card's.
constexpr int kBW = 106;

TEST(StopCard, RunningPlanBody) {
  EXPECT_EQ(stopPlanBody(RunningStopPlan(), kBW),
            (Lines{
                "Active profile:",
                "  /home/u/varnex/profiles/generated/test.env",
                "",
                "Target container:",
                "  vllm-test",
                "",
                "Runtime state:",
                "  running",
                "  container: running",
                "  tmux: vllm:vllm-server window present",
                "  port: free (no listener)",
                "",
                "Stopping active profile runtime: vllm-test.",
                "",
                "Press Enter to stop.",
                "Press esc to cancel.",
            }));
}

// A substitute target: the profile's container is absent, another runtime
// of ours is found.
StopPlan Substitute(const std::string& source, const std::string& model) {
  StopPlan p = RunningStopPlan();
  // The fixture's checked flag stays set, so clearing these yields the "not found" line rather
  // than no container line at all.
  p.ContainerFound = p.ContainerRunning = false;
  p.ContainerState = "";
  p.TmuxWindowFound = false;
  p.PortBusy = true;
  p.TargetContainer = "vllm-other";
  p.TargetSource = source;
  p.TargetModel = model;
  p.State = "foreign runtime";
  // Colour escapes are planted in the note; the port owner case lists the escape character as
  // absent.
  p.Notes = {"the active profile's container is absent; \x1b[33mvllm-other\x1b[0m holds port 8000"};
  return p;
}

TEST(StopCard, PlanVariants) {
  StopPlan ambiguous = RunningStopPlan();
  ambiguous.ContainerFound = ambiguous.ContainerRunning = false;
  ambiguous.TmuxWindowFound = false;
  // An empty target with a source that is not exact: the card shows "—" as the target and still
  // says which name the profile has.
  ambiguous.TargetContainer = "";
  ambiguous.TargetSource = "ambiguous";
  ambiguous.Stoppable = false;
  ambiguous.State = "ambiguous runtime";
  // The first candidate has no model and must be listed by name alone; the second gets its model
  // in brackets. Both names also come back in the advice text.
  ambiguous.Candidates = {StopCandidate{"vllm-a", "img", "", "8000"},
                          StopCandidate{"vllm-b", "img", "Qwen/Qwen3-8B", "8001"}};
  // This plan keeps its target and source, so the card has no remark on another name, and its port
  // is free, so no advice on the port is added.
  StopPlan idle = RunningStopPlan();
  idle.ContainerFound = idle.ContainerRunning = false;
  idle.TmuxWindowFound = false;
  idle.Stoppable = false;
  idle.State = "not running";
  StopPlan stale = RunningStopPlan();
  stale.ContainerRunning = false;
  stale.ContainerState = "exited";
  // Copied from idle, so the two probes and the state word are what differs. A Docker that cannot
  // be reached gets a line, while a tmux that is not available gets none.
  StopPlan noDocker = idle;
  noDocker.DockerReachable = false;
  noDocker.TmuxAvailable = false;
  noDocker.State = "unknown";
  StopPlan blankState = stale;
  blankState.ContainerState = "";
  blankState.DockerChecked = true;
  // The lines of a case are an excerpt of the body. A long sentence takes two elements, because
  // its break at width 106 is part of the expectation.
  const struct {
    std::string name;
    StopPlan plan;
    Lines run;
    std::vector<std::string> absent;
  } cases[] = {
      {"port owner with its model",
       Substitute("port-owner", "Qwen/Qwen3-8B"),
       {"Target container:", "  vllm-other",
        "  (the active profile names vllm-test, which is not running)", "",
        "Runtime state:", "  foreign runtime", "  container: not found",
        "  tmux: no vllm:vllm-server window", "  port: busy (a listener is present)", "",
        "Notes:", "  the active profile's container is absent; vllm-other holds port 8000", "",
        "The active profile's container is absent, but port 8000 is held by Varnex runtime "
        "vllm-other serving",
        "Qwen/Qwen3-8B. Stop this runtime?", "", "Press Enter to stop.", "Press esc to cancel."},
       {"\x1b"}},
      {"port owner without a model",
       Substitute("port-owner", ""),
       {"The active profile's container is absent, but port 8000 is held by Varnex runtime "
        "vllm-other. Stop this",
        "runtime?"},
       {"serving"}},
      {"last launch",
       Substitute("last-launch", "Qwen/Qwen3-8B"),
       {"  the active profile's container is absent; vllm-other holds port 8000", "",
        "Stopping the last launched Varnex runtime vllm-other serving Qwen/Qwen3-8B.", "",
        "Press Enter to stop.", "Press esc to cancel."},
       {}},
      {"ambiguous: each candidate, with its model where known, and a re-check",
       ambiguous,
       {"Target container:", "  —", "  (the active profile names vllm-test, which is not running)",
        "", "Runtime state:", "  ambiguous runtime", "  container: not found",
        "  tmux: no vllm:vllm-server window", "  port: free (no listener)", "",
        "Running Varnex runtimes:", "  vllm-a", "  vllm-b (Qwen/Qwen3-8B)", "",
        "Multiple Varnex runtimes are running; Stop will not pick one automatically.",
        // The way that does stop one.
        "Stop / unload model will not pick one of the Varnex servers that run (vllm-a, vllm-b). "
        "Select the profile",
        "of the one on this port (Select active model profile to load) and stop it there, or give "
        "this profile",
        "another port: Edit profiles → PORT.", "", "Press Enter to re-check.",
        "Press esc to return."},
       {"Press Enter to stop."}},
      {"not running",
       idle,
       {"  port: free (no listener)", "", "No Varnex runtime found to stop.", "",
        "Press Enter to re-check.", "Press esc to return."},
       {"(the active profile names", "Press Enter to stop."}},
      {"stopped container of the profile", stale, {"  container: present (exited)"}, {}},
      {"stopped container without a state word", blankState, {"  container: present (—)"}, {}},
      {"docker unreachable, tmux unavailable",
       noDocker,
       {"Runtime state:", "  unknown", "  container: docker not reachable (read-only)",
        "  port: free (no listener)"},
       {"tmux:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRunWithout(stopPlanBody(c.plan, kBW), c.run, c.absent);
  }
}

TEST(StopCard, ProfileStatesOfferOnlyEsc) {
  // A default plan has no path; this state returns before the path is drawn, so that heading is
  // not in the expected body.
  StopPlan missing;
  missing.State = "missing active profile";
  StopPlan gone;
  gone.ActiveProfilePath = "/home/u/varnex/profiles/generated/gone.env";
  gone.State = "missing profile file";
  // The plans are copied on: invalid starts as gone and unsafe as invalid, which is why unsafe has
  // to clear the notes it inherits.
  StopPlan invalid = gone;
  invalid.ActiveProfilePath = "/home/u/varnex/profiles/generated/bad.env";
  invalid.State = "profile invalid";
  invalid.Notes = {"invalid (required launch keys missing)"};
  StopPlan unsafe = invalid;
  unsafe.State = "unsafe container name";
  unsafe.Notes.clear();
  unsafe.Container = "";
  const struct {
    StopPlan plan;
    Lines want;
  } cases[] = {
      {missing,
       {"No active profile is set.", "", "Run Install / repair stack first, or select a profile.",
        "", "Press esc to return."}},
      {gone,
       {"Active profile:", "  /home/u/varnex/profiles/generated/gone.env", "",
        "The active profile marker points to a file that no longer exists. Re-generate the "
        "profile or select a",
        "different one.", "", "Press esc to return."}},
      {invalid,
       {"Active profile:", "  /home/u/varnex/profiles/generated/bad.env", "",
        "The active profile is invalid; nothing will be stopped.", "",
        "invalid (required launch keys missing)", "", "Press esc to return."}},
      {unsafe,
       {"Active profile:", "  /home/u/varnex/profiles/generated/bad.env", "",
        "Container name:", "  —", "",
        "The active profile's container name is empty or outside the expected naming pattern, so "
        "no stop target can",
        "be formed. Nothing will be stopped.", "", "Press esc to return."}},
  };
  for (const auto& c : cases) {
    // Comparing the complete body also rules out an Enter prompt, which these states must not
    // offer.
    EXPECT_EQ(stopPlanBody(c.plan, kBW), c.want) << c.plan.State;
    EXPECT_EQ(stopPlanState(c.plan), 2);
  }
}

// A stop that went well: both steps done, the host changed and no sign of a server left. The other
// outcomes are made from this by changing a few fields.
StopReport FreedReport() {
  StopReport r;
  r.Container = "vllm-test";
  r.ContainerResult = "stopped";
  r.TmuxTarget = "vllm:vllm-server";
  r.TmuxResult = "stopped";
  r.Port = "8000";
  r.LogPath = "/home/u/varnex/logs/current.log";
  r.Mutated = true;
  r.Notes = {"Stop complete; only the selected Varnex runtime was stopped."};
  return r;
}

TEST(StopCard, FreedReportBody) {
  EXPECT_EQ(stopResultBody(FreedReport(), kBW),
            (Lines{
                "Stop complete.",
                "",
                "Container:",
                "  vllm-test",
                "  stopped",
                "",
                "tmux:",
                "  vllm:vllm-server",
                "  stopped",
                "",
                "Logs preserved:",
                "  /home/u/varnex/logs/current.log",
                "",
                "Notes:",
                "  Stop complete; only the selected Varnex runtime was stopped.",
                "",
                "Press esc to return.",
            }));
  EXPECT_EQ(stopReportState(FreedReport()), 1);
}

// The first lines and the tone of each kind of report.
TEST(StopCard, ReportOutcomes) {
  const struct {
    std::string name;
    std::function<void(StopReport&)> change;
    Lines first;
    int tone;
  } cases[] = {
      {"refused",
       [](StopReport& r) {
         // Starts from a blank report, as a refusal made before a target is known has no
         // container; the name is drawn as "—".
         r = StopReport();
         r.Blocked = true;
         r.Reason = "missing active profile";
         r.ContainerResult = r.TmuxResult = "skipped";
       },
       {"No stop was performed.", "", "Reason: missing active profile", "", "Container:", "  —",
        "  skipped"},
       2},
      {"refused without a reason",
       [](StopReport& r) {
         // The container and tmux results still say "stopped" from the fixture, yet the refusal
         // headline wins, because Blocked is tested ahead of the results.
         r.Blocked = true;
         r.Mutated = false;
         r.Reason = "";
       },
       {"No stop was performed.", "", "Reason: —"},
       2},
      {"removed but the port still answers",
       [](StopReport& r) { r.PortStillBusy = true; },
       {"Stop did not free the runtime.", "",
        "The selected container was removed, but a server is still serving on port 8000. Another "
        "runtime may still",
        "hold it."},
       2},
      {"removed but health still answers, port blank",
       [](StopReport& r) {
         // The health sign alone is enough for this outcome, and the emptied port becomes a dash
         // inside the sentence.
         r.HealthStillServing = true;
         r.Port = "";
       },
       {"Stop did not free the runtime.", "",
        "The selected container was removed, but a server is still serving on port —. Another "
        "runtime may still",
        "hold it."},
       2},
      {"one step failed: the stop failed, never complete",
       [](StopReport& r) { r.TmuxResult = "failed"; },
       {"Stop failed.", "", "The server window could not be closed.", "",
        "Container:", "  vllm-test", "  stopped", "", "tmux:", "  vllm:vllm-server", "  failed"},
       2},
      {"nothing found",
       [](StopReport& r) {
         r.Mutated = false;
         r.ContainerResult = r.TmuxResult = "not found";
       },
       {"Nothing was stopped.", "", "No Varnex runtime was found to stop.", "", "Container:"},
       2},
      {"nothing found, port still busy",
       [](StopReport& r) {
         // With nothing removed, a busy port does not lead to the "did not free" headline, since
         // that branch asks for Mutated as well. The tone is 2 either way.
         r.Mutated = false;
         r.ContainerResult = r.TmuxResult = "not found";
         r.PortStillBusy = true;
       },
       {"Nothing was stopped.", "", "No Varnex runtime was found to stop."},
       2},
      {"nothing changed, one step skipped",
       [](StopReport& r) {
         // One step skipped and one not found fits none of the specific headlines and falls to the
         // last branch.
         r.Mutated = false;
         r.ContainerResult = "skipped";
         r.TmuxResult = "not found";
       },
       {"Stop finished.", "", "Container:"},
       2},
      {"nothing changed, one step failed",
       [](StopReport& r) {
         // The failure is told even though nothing changed on the host. Left is not set, so the
         // text is the cautious one, and as tmux was not skipped no sentence about an open window
         // is added.
         r.Mutated = false;
         r.ContainerResult = "failed";
         r.TmuxResult = "not found";
         r.Notes = {"docker rm -f vllm-test: \x1b[31mError response from daemon\x1b[0m"};
       },
       {"Stop failed.", "", "The selected container could not be removed; it may still be running.",
        "", "Container:", "  vllm-test", "  failed"},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StopReport r = FreedReport();
    c.change(r);
    const Lines body = stopResultBody(r, kBW);
    // An ASSERT, because the slice below would run past the end of a shorter body.
    ASSERT_GE(body.size(), c.first.size());
    EXPECT_EQ(Lines(body.begin(), body.begin() + c.first.size()), c.first) << sys::Join(body, "\n");
    EXPECT_EQ(body.back(), "Press esc to return.");
    EXPECT_FALSE(Mentions(body, "\x1b"));
    EXPECT_EQ(stopReportState(r), c.tone);
  }
}

TEST(StopCard, ChoiceOfCardTitleAndWidth) {
  const Lines reading = {"Reading the active profile and inspecting the expected runtime…", "",
                         "Only the runtime the active profile names is touched."};
  const Lines stopping = {"Stopping the expected runtime for the active profile…", "",
                          "Only the runtime the active profile names is touched."};
  StopPlan idle = RunningStopPlan();
  idle.Stoppable = false;
  idle.State = "not running";
  auto plan = [](const StopPlan& p) { return std::make_shared<const StopPlan>(p); };
  // Each stage pairs a change to the model with the body and tone expected for it. The first two
  // must look alike, since renderStop draws the reading text both for a running flag and for a
  // missing plan.
  const std::vector<CardStage> stages = {
      {"plan in flight", [](Model& m) { m.stopRunning = true; }, reading, 0},
      {"no plan yet", [](Model&) {}, reading, 0},
      {"stoppable plan", [&](Model& m) { m.stopPlan = plan(RunningStopPlan()); },
       stopPlanBody(RunningStopPlan(), 96), 1},
      {"known target, nothing to stop", [&](Model& m) { m.stopPlan = plan(idle); },
       stopPlanBody(idle, 96), 2},
      {"stop running",
       [&](Model& m) {
         // The plan is still set while a stop runs, so the executing flag has to win over it.
         m.stopPlan = plan(RunningStopPlan());
         m.stopExecuting = true;
       },
       stopping, 0},
      {"report",
       [&](Model& m) { m.stopReport = std::make_shared<const StopReport>(FreedReport()); },
       stopResultBody(FreedReport(), 96), 1},
  };
  ExpectCardOfEachStage(
      stages, [](Model& m) { m.stopActive = true; }, renderStop, "Stop / unload model");

  RuntimeModel t;
  t.m.stopActive = true;
  t.m.stopPlan = plan(RunningStopPlan());
  ExpectCardFillsWidth(t.m, renderStop);
  // The registry's label names the plan's card; the report's is fixed.
  t.m.registry["stop_unload_model"].label = "Stop Server";
  // The title stands in the first drawn line; its styling escapes are removed before the search,
  // as they could split the words looked for.
  EXPECT_NE(uikit::style::StripEscapes(renderStop(t.m, 80).front()).find("Stop Server"),
            std::string::npos);
  // The plan is left in place, so this also shows that the report is drawn ahead of it.
  t.m.stopReport = std::make_shared<const StopReport>(FreedReport());
  EXPECT_NE(uikit::style::StripEscapes(renderStop(t.m, 80).front()).find("Stop / unload model"),
            std::string::npos);
}

// The plan is written by its State and the report by its container result, so "plan=running" tells
// of the server's state, while "running=1" says that a plan is being fetched.
std::string Fields(const Model& m) {
  auto flag = [](bool b) { return b ? "1" : "0"; };
  return std::string("active=") + flag(m.stopActive) + " running=" + flag(m.stopRunning) +
         " plan=" + (m.stopPlan ? m.stopPlan->State : "-") + " exec=" + flag(m.stopExecuting) +
         " report=" + (m.stopReport ? m.stopReport->ContainerResult : "-");
}

const char* kClosed = "active=0 running=0 plan=- exec=0 report=-";

// Returns the setup step of a case. The change is captured by value, because the returned function
// outlives the argument. The screen is opened by setting fields, so no plan command is sent.
std::function<void(Model&)> WithPlan(std::function<void(StopPlan&)> change) {
  return [change](Model& m) {
    StopPlan p = RunningStopPlan();
    change(p);
    m.stopActive = true;
    m.stopPlan = std::make_shared<const StopPlan>(p);
  };
}

// Keeps the fixture's known target, so Enter means re-check.
void Idle(StopPlan& p) {
  p.Stoppable = false;
  p.State = "not running";
}
// A blank plan has no known target, which turns Enter off.
void NoTarget(StopPlan& p) {
  p = StopPlan();
  p.State = "missing active profile";
}
void Stoppable(StopPlan&) {}

TEST(StopKeys, Table) {
  // The plan stays beside the report, as it does after a stop. That gives "enter does nothing" its
  // point: a stoppable plan is still there to act on.
  auto reported = [](Model& m) {
    WithPlan(Stoppable)(m);
    m.stopReport = std::make_shared<const StopReport>(FreedReport());
  };
  auto executing = [](Model& m) {
    WithPlan(Stoppable)(m);
    m.stopExecuting = true;
  };
  auto planning = [](Model& m) { m.stopActive = m.stopRunning = true; };
  const struct {
    std::string name;
    std::function<void(Model&)> set;
    std::string key;
    std::string after;  ///< "" when nothing changes
    bool command;
    std::string hints;  ///< of the state before the key
  } cases[] = {
      {"plan in flight: enter waits", planning, "enter", "", false, ""},
      {"plan in flight: esc closes", planning, "esc", kClosed, false, ""},
      {"stoppable: enter stops", WithPlan(Stoppable), "enter",
       "active=1 running=0 plan=running exec=1 report=-", true, "enter→stop esc→cancel "},
      {"stoppable: backspace closes", WithPlan(Stoppable), "backspace", kClosed, false,
       "enter→stop esc→cancel "},
      {"stoppable: y does nothing", WithPlan(Stoppable), "y", "", false, "enter→stop esc→cancel "},
      {"known but idle: enter plans again", WithPlan(Idle), "enter",
       "active=1 running=1 plan=- exec=0 report=-", true, "enter→re-check esc→back "},
      {"no target: enter does nothing", WithPlan(NoTarget), "enter", "", false, "esc→back "},
      {"no target: esc closes", WithPlan(NoTarget), "esc", kClosed, false, "esc→back "},
      {"stop running: esc is ignored", executing, "esc", "", false, ""},
      {"stop running: enter is ignored", executing, "enter", "", false, ""},
      {"report: enter does nothing", reported, "enter", "", false, "esc→back "},
      {"report: esc closes", reported, "esc", kClosed, false, "esc→back "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeModel t;
    c.set(t.m);
    // The hints are read before the key is sent, and the common help and quit pair is added here,
    // so an empty entry means the screen offers nothing of its own.
    EXPECT_EQ(HintText(t.m.footerCommands()), c.hints + "?→help q→quit");
    ExpectKey(t, Fields, c.key, c.after, c.command);
  }
}

TEST(StopKeys, EnterTwiceStopsOnceAndTheReportIsAlwaysShown) {
  RuntimeModel t;
  WithPlan(Stoppable)(t.m);
  auto stop = t.Press("enter");
  ASSERT_TRUE(stop);
  // The stop command is held but not run here, so the model stays in the executing stage until the
  // report is fed in by hand. Until then both keys must give no command and change nothing.
  EXPECT_FALSE(t.Press("enter"));
  EXPECT_FALSE(t.Press("esc"));
  EXPECT_TRUE(t.m.stopActive);
  t.m.Update(stopReportMsg{FreedReport()});
  // The plan survives the report; esc then clears both.
  EXPECT_EQ(Fields(t.m), "active=1 running=0 plan=running exec=0 report=stopped");
  t.Press("esc");
  EXPECT_EQ(Fields(t.m), kClosed);
}

TEST(StopKeys, LateResultsFollowTheScreen) {
  RuntimeModel t;
  // The key opens the screen through its activate step, so the flags are set and the plan command
  // is returned by the screen itself, not by the test.
  ASSERT_TRUE(t.Press("6"));
  EXPECT_EQ(Fields(t.m), "active=1 running=1 plan=- exec=0 report=-");
  t.Press("esc");
  // Both messages reach a screen that is already closed. Neither may fill a field, or the closed
  // screen would hold results that its next visitor did not ask for.
  t.m.Update(stopPlanMsg{RunningStopPlan()});
  t.m.Update(stopReportMsg{FreedReport()});
  EXPECT_EQ(Fields(t.m), kClosed);

  ASSERT_TRUE(t.Press("6"));
  t.m.Update(stopPlanMsg{RunningStopPlan()});
  EXPECT_EQ(Fields(t.m), "active=1 running=0 plan=running exec=0 report=-");
  // Opening again clears the stored plan before the new one arrives.
  t.Press("esc");
  ASSERT_TRUE(t.Press("6"));
  EXPECT_EQ(Fields(t.m), "active=1 running=1 plan=- exec=0 report=-");
}

}  // namespace stop_test
}  // namespace
}  // namespace varnex::frontend
