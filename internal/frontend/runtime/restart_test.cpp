/*
 * Pins the restart screen from its pure text up to its message handling. Hand-built stop plans and
 * restart reports go into the body and tone functions, whose lines are compared word for word; the
 * same values, placed in a model, then check which card is drawn, which hints the footer shows and
 * what a key does. The last test drives the whole path: a key opens the screen, a plan message
 * brings the question, "y" starts the restart and a report message ends it. The test hands in
 * those messages itself, so the order in which results arrive is under its control.
 */
#include "internal/frontend/runtime/restart.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "internal/frontend/runtime/card_text.hpp"
#include "internal/frontend/runtime/screens_fakes_test.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace restart_test {

using runtimeops::RestartReport;
using runtimeops::StartReport;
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

// The expected line breaks below depend on this width. In the running plan's sentence, "... Only
// the runtime" ends at column 104, and the next word "the" would need 108, so it wraps. Changing
// the number means re-wrapping every long expected sentence.
constexpr int kBW = 106;

// The whole body is compared, so the order of the blocks and the blank lines between them count as
// much as the words.
TEST(RestartCard, RunningPlanBody) {
  EXPECT_EQ(restartPlanBody(RunningStopPlan(), kBW),
            (Lines{
                "Restart current model:",
                "",
                "Active profile:",
                "  /home/u/varnex/profiles/generated/test.env",
                "",
                "Target container:",
                "  vllm-test",
                "",
                "tmux:",
                "  vllm:vllm-server",
                "",
                "Runtime state:",
                "  running",
                "  container: running",
                "  tmux: vllm:vllm-server window present",
                "  port: free (no listener)",
                "",
                "This stops the active profile's runtime, then starts it again in tmux "
                "vllm:vllm-server. Only the runtime",
                "the active profile names is touched.",
                "",
                "Press y to restart now.",
                "Press Enter to cancel (default — do not restart).",
                "Press esc to return.",
            }));
}

// Three plans whose target is not simply the running container of the profile. The card still
// names the profile's own container and still asks the question; an extra line appears only when
// the stop step would remove a container with a different name.
TEST(RestartCard, PlanVariants) {
  // Only the Target fields are changed and Container keeps vllm-test, so the two names differ.
  // That difference is what brings up "(the stop step will remove vllm-other)" under the profile's
  // own name.
  StopPlan substitute = RunningStopPlan();
  substitute.ContainerFound = substitute.ContainerRunning = false;
  substitute.TmuxWindowFound = false;
  substitute.PortBusy = true;
  substitute.TargetContainer = "vllm-other";
  substitute.TargetSource = "port-owner";
  substitute.TargetHoldsPort = true;
  substitute.State = "foreign runtime";
  // The escape codes around the name must be gone from the printed note; the case lists the bare
  // escape character as absent from the whole body.
  substitute.Notes = {"port 8000 is held by \x1b[1mvllm-other\x1b[0m"};
  // Nothing to stop is no obstacle to a restart: with Stoppable false and the port free, the card
  // asks the same question and keeps tone 1.
  StopPlan idle = RunningStopPlan();
  idle.ContainerFound = idle.ContainerRunning = false;
  idle.TmuxWindowFound = false;
  idle.Stoppable = false;
  idle.State = "not running";
  // Built from the idle plan, but with no target name at all. The removal line must stay away
  // here, or it would announce a removal with an empty name.
  StopPlan ambiguous = idle;
  ambiguous.TargetContainer = "";
  ambiguous.TargetSource = "ambiguous";
  ambiguous.State = "ambiguous runtime";
  const struct {
    std::string name;
    StopPlan plan;
    Lines run;
    std::vector<std::string> absent;
  } cases[] = {
      {"a substitute target: the own container, and what y removes",
       substitute,
       {"Target container:", "  vllm-test", "  (the stop step will remove vllm-other)", "", "tmux:",
        "  vllm:vllm-server", "", "Runtime state:", "  foreign runtime", "  container: not found",
        "  tmux: no vllm:vllm-server window", "  port: busy (a listener is present)", "",
        "Notes:", "  port 8000 is held by vllm-other", ""},
       {"\x1b"}},
      {"nothing runs: the same question",
       idle,
       {"Target container:", "  vllm-test", "", "tmux:"},
       {"the stop step will remove"}},
      {"no single target: nothing named",
       ambiguous,
       {"Target container:", "  vllm-test", "", "tmux:"},
       {"the stop step will remove"}},
  };
  // Each run is only a stretch from inside the body, so the closing line and the "y" offer are
  // checked separately for all three plans.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Lines body = restartPlanBody(c.plan, kBW);
    ExpectRunWithout(body, c.run, c.absent);
    EXPECT_EQ(body.back(), "Press esc to return.");
    EXPECT_TRUE(Mentions(body, "Press y to restart now."));
    EXPECT_EQ(restartPlanState(c.plan), 1);
  }
}

// Four states in which no restart can be formed. Bodies are compared in full, which also proves
// that no "Press y" line slips in, and the tone is 2 for each.
TEST(RestartCard, ProfileStatesRestartNothing) {
  StopPlan missing;
  missing.State = "missing active profile";
  StopPlan gone;
  gone.ActiveProfilePath = "/home/u/varnex/profiles/generated/gone.env";
  gone.State = "missing profile file";
  StopPlan invalid = gone;
  invalid.State = "profile invalid";
  invalid.Notes = {"invalid (could not parse profile)"};
  // Copied from `gone` and not from `invalid`, so it carries the profile path but none of the
  // notes. Its container name, with a space and a semicolon, is shown as it stands so that the
  // reader can see what was rejected.
  StopPlan unsafe = gone;
  unsafe.State = "unsafe container name";
  unsafe.Container = "bad name;";
  const struct {
    StopPlan plan;
    Lines want;
  } cases[] = {
      {missing,
       {"No active profile is set.", "", "Run Install / repair stack first, or select a profile.",
        "", "Nothing will be restarted.", "", "Press esc to return."}},
      {gone,
       {"Active profile:", "  /home/u/varnex/profiles/generated/gone.env", "",
        "The active profile marker points to a file that no longer exists. Re-generate the "
        "profile or select a",
        "different one.", "", "Nothing will be restarted.", "", "Press esc to return."}},
      {invalid,
       {"Active profile:", "  /home/u/varnex/profiles/generated/gone.env", "",
        "The active profile is invalid; nothing will be restarted.", "",
        "invalid (could not parse profile)", "", "Press esc to return."}},
      {unsafe,
       {"Active profile:", "  /home/u/varnex/profiles/generated/gone.env", "",
        "Container name:", "  bad name;", "",
        "The active profile's container name is empty or outside the expected naming pattern, so "
        "no restart target",
        "can be formed. Nothing will be restarted.", "", "Press esc to return."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restartPlanBody(c.plan, kBW), c.want) << c.plan.State;
    EXPECT_EQ(restartPlanState(c.plan), 2);
  }
}

// A complete successful report, the starting point for the outcome cases below. Start is filled in
// as well as StartReached, because the cases change or remove them one at a time.
RestartReport Restarted() {
  RestartReport r;
  r.Stop.ContainerResult = "stopped";
  r.Stop.TmuxResult = "stopped";
  StartReport s;
  s.Started = true;
  s.TmuxTarget = "vllm:vllm-server";
  r.Start = s;
  r.StartReached = true;
  r.Restarted = true;
  r.Container = "vllm-test";
  r.TmuxTarget = "vllm:vllm-server";
  r.LogPath = "/home/u/varnex/logs/current.log";
  r.Result = "restarted";
  return r;
}

TEST(RestartCard, RestartedReportBody) {
  EXPECT_EQ(restartResultBody(Restarted(), kBW),
            (Lines{
                "Restart complete.",
                "",
                "The model was started in tmux vllm:vllm-server.",
                "",
                "Stop:",
                "  container: stopped",
                "  tmux: stopped",
                "",
                "Start:",
                "  started in tmux vllm:vllm-server",
                "",
                "Container:",
                "  vllm-test",
                "",
                "tmux:",
                "  vllm:vllm-server",
                "",
                "Log preserved:",
                "  /home/u/varnex/logs/current.log",
                "",
                "Press esc to return.",
            }));
  EXPECT_EQ(restartReportState(Restarted()), 1);
}

// Each case changes a fresh copy of the successful report. The heading follows Result: a value the
// screen does not know, such as "half-way", reads as a failed start, and an empty reason is
// printed as a dash instead of leaving "Reason:" bare.
TEST(RestartCard, ReportOutcomes) {
  // Writes through r.Start, so it may only be used on a report that still has one. Clearing
  // Started turns the Start block from "started in tmux ..." into "not started:" followed by the
  // reason.
  auto notStarted = [](RestartReport& r, const std::string& result, const std::string& reason) {
    r.Result = result;
    r.Restarted = false;
    r.Reason = reason;
    r.Start->Started = false;
  };
  const struct {
    std::string name;
    std::function<void(RestartReport&)> change;
    Lines run;
    std::vector<std::string> absent;
  } cases[] = {
      {"refused: no Start block",
       [](RestartReport& r) {
         // Replaces the whole report, so Container and LogPath are empty and print as dashes,
         // while the tmux target set again below is printed in full.
         r = RestartReport();
         r.Result = "refused";
         r.Blocked = true;
         r.Reason = "missing active profile";
         r.Stop.ContainerResult = r.Stop.TmuxResult = "skipped";
         r.TmuxTarget = "vllm:vllm-server";
         r.Notes = {"no restart was performed; nothing was changed."};
       },
       {"No restart was performed.",
        "",
        "Reason: missing active profile",
        "",
        "Stop:",
        "  container: skipped",
        "  tmux: skipped",
        "",
        "Container:",
        "  —",
        "",
        "tmux:",
        "  vllm:vllm-server",
        "",
        "Log preserved:",
        "  —",
        "",
        "Notes:",
        "  no restart was performed; nothing was changed.",
        "",
        "Press esc to return."},
       {"Start:"}},
      {"stop failed",
       [](RestartReport& r) {
         // Restarted stays true from the base report, yet the heading and tone 2 must report a
         // failure. This shows that neither relies on that flag alone.
         r.Result = "stop failed";
         r.Stop.ContainerResult = "failed";
         r.Start.reset();
         r.StartReached = false;
       },
       {"Restart stopped: the stop step failed.", "",
        "The start was not attempted, so the runtime was not left half-restarted.", "",
        "Stop:", "  container: failed", "  tmux: stopped", "", "Container:"},
       {"Start:"}},
      {"start refused",
       [&](RestartReport& r) { notStarted(r, "start refused", "port busy"); },
       {"Stopped, but the start was refused.", "", "Reason: port busy", "",
        "Stop:", "  container: stopped", "  tmux: stopped", "",
        "Start:", "  not started: port busy", "", "Container:"},
       {}},
      {"start failed",
       [&](RestartReport& r) {
         // The reason is printed twice, after "Reason:" and in the Start block, and the escape
         // character must be absent from both.
         notStarted(r, "start failed", "could not create the server window: \x1b[31mno\x1b[0m");
       },
       {"Stopped, but the start failed.", "", "Reason: could not create the server window: no", "",
        "Stop:"},
       {"\x1b"}},
      {"an outcome this screen does not know, with a blank reason",
       [&](RestartReport& r) { notStarted(r, "half-way", ""); },
       {"Stopped, but the start failed.", "", "Reason: —", "", "Stop:", "  container: stopped",
        "  tmux: stopped", "", "Start:", "  not started: —"},
       {}},
      {"start reached but its report missing: no Start block",
       [](RestartReport& r) {
         // StartReached stays true while the start's own report is gone. The body must test for
         // the report itself before reading it; going by the flag would read an empty value.
         r.Result = "start failed";
         r.Start.reset();
       },
       {"Stopped, but the start failed.", "", "Reason: —", "", "Stop:", "  container: stopped",
        "  tmux: stopped", "", "Container:"},
       {"Start:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RestartReport r = Restarted();
    c.change(r);
    const Lines body = restartResultBody(r, kBW);
    ExpectRunWithout(body, c.run, c.absent);
    EXPECT_EQ(restartReportState(r), 2);
  }
}

// Walks through the stages in the order a user meets them and checks which text each one shows.
// The last number of a stage is its tone: 0 while waiting, otherwise the tone of the plan or
// report on show.
TEST(RestartCard, ChoiceOfCardTitleAndWidth) {
  // Shown both while the plan is in flight and when there is no plan yet, so an open screen is
  // never blank.
  const Lines reading = {"Reading the active profile and inspecting the expected runtime…", "",
                         "Only the runtime the active profile names is restarted."};
  const Lines restarting = {"Restarting the active profile (stop, then start) in tmux…", "",
                            "Only the runtime the active profile names is restarted."};
  StopPlan missing;
  missing.State = "missing active profile";
  auto plan = [](const StopPlan& p) { return std::make_shared<const StopPlan>(p); };
  RestartReport refused;
  refused.Result = "refused";
  // The expected bodies are built at 96 columns and not at kBW, because here they are the inside
  // of a drawn card and wrap at the card's inner width.
  const std::vector<CardStage> stages = {
      {"plan in flight", [](Model& m) { m.restartRunning = true; }, reading, 0},
      {"no plan yet", [](Model&) {}, reading, 0},
      {"plan with a target", [&](Model& m) { m.restartPlan = plan(RunningStopPlan()); },
       restartPlanBody(RunningStopPlan(), 96), 1},
      {"plan without a target", [&](Model& m) { m.restartPlan = plan(missing); },
       restartPlanBody(missing, 96), 2},
      {"restart running",
       [&](Model& m) {
         // The plan stays in the model during the restart, so restartExecuting has to win over it;
         // otherwise the question would still be on screen while its answer is being carried out.
         m.restartPlan = plan(RunningStopPlan());
         m.restartExecuting = true;
       },
       restarting, 0},
      {"restarted",
       [](Model& m) { m.restartReport = std::make_shared<const RestartReport>(Restarted()); },
       restartResultBody(Restarted(), 96), 1},
      {"refused",
       [&](Model& m) { m.restartReport = std::make_shared<const RestartReport>(refused); },
       restartResultBody(refused, 96), 2},
  };
  ExpectCardOfEachStage(
      stages, [](Model& m) { m.restartActive = true; }, renderRestart, "Restart current model");
  RuntimeModel t;
  t.m.restartActive = true;
  t.m.restartReport = std::make_shared<const RestartReport>(Restarted());
  ExpectCardFillsWidth(t.m, renderRestart);
  // Every card of the screen, the report's too, carries the registry's label.
  t.m.registry["restart_current_model"].label = "Restart";
  // Searches for "Restart current" because the new label, "Restart", is itself the start of the
  // old title. Escapes are stripped first so that styling inside the title cannot hide a match.
  EXPECT_EQ(uikit::style::StripEscapes(renderRestart(t.m, 80).front()).find("Restart current"),
            std::string::npos);
}

// Puts the screen's five fields into one line, so a single comparison catches a change in any of
// them. A plan is shown by its State and a report by its Result, with "-" for none.
std::string Fields(const Model& m) {
  auto flag = [](bool b) { return b ? "1" : "0"; };
  return std::string("active=") + flag(m.restartActive) + " running=" + flag(m.restartRunning) +
         " plan=" + (m.restartPlan ? m.restartPlan->State : "-") +
         " exec=" + flag(m.restartExecuting) +
         " report=" + (m.restartReport ? m.restartReport->Result : "-");
}

// What Fields gives once the screen has been closed: every flag off, and neither plan nor report
// left for the next opening to find.
const char* kClosed = "active=0 running=0 plan=- exec=0 report=-";

// Sets TargetKnown and Stoppable together, whatever the state text says. The key rules go by
// whether there is a target, so the rows for a broken profile pass false.
std::function<void(Model&)> WithPlan(const std::string& state, bool known) {
  return [state, known](Model& m) {
    StopPlan p = RunningStopPlan();
    p.State = state;
    p.TargetKnown = known;
    p.Stoppable = known;
    m.restartActive = true;
    m.restartPlan = std::make_shared<const StopPlan>(p);
  };
}

TEST(RestartKeys, Table) {
  const auto question = WithPlan("running", true);
  const std::string question_hints = "y→restart n/enter→cancel esc→back ?→help q→quit";
  const auto planning = [](Model& m) { m.restartActive = m.restartRunning = true; };
  // Keeps the plan, as pressing "y" does, so these rows prove that the running restart alone
  // blocks the keys and takes "esc" out of the footer.
  const auto executing = [&](Model& m) {
    question(m);
    m.restartExecuting = true;
  };
  // Leaves the plan with its question in place beneath the report. "y" must do nothing here, or a
  // finished restart could be set off again from its own result.
  const auto reported = [&](Model& m) {
    question(m);
    m.restartReport = std::make_shared<const RestartReport>(Restarted());
  };
  const std::string back = "esc→back ?→help q→quit";
  struct Case {
    std::string name;
    std::function<void(Model&)> set;
    std::string key;
    std::string after;  ///< "" when nothing changes
    bool command;
    std::string hints;  ///< of the state before the key
  };
  // Only the first row expects a command. Keys are matched exactly, so a capital "Y" does not
  // count as consent, and in a state without a question "enter" does not even close the screen.
  std::vector<Case> cases = {
      {"question: y restarts", question, "y", "active=1 running=0 plan=running exec=1 report=-",
       true, question_hints},
      {"question: n cancels by closing", question, "n", kClosed, false, question_hints},
      {"question: enter cancels by closing", question, "enter", kClosed, false, question_hints},
      {"question: esc closes", question, "esc", kClosed, false, question_hints},
      {"question: backspace closes", question, "backspace", kClosed, false, question_hints},
      {"question: Y is not y", question, "Y", "", false, question_hints},
      {"question: r leaves it open", question, "r", "", false, question_hints},
      {"question: space leaves it open", question, "space", "", false, question_hints},
      {"plan in flight: y does nothing", planning, "y", "", false, back},
      {"plan in flight: n does nothing", planning, "n", "", false, back},
      {"plan in flight: enter does nothing", planning, "enter", "", false, back},
      {"plan in flight: esc closes", planning, "esc", kClosed, false, back},
      {"restart running: esc is ignored", executing, "esc", "", false, "?→help q→quit"},
      {"restart running: y is ignored", executing, "y", "", false, "?→help q→quit"},
      {"report: esc closes", reported, "esc", kClosed, false, back},
      {"report: y does nothing", reported, "y", "", false, back},
      {"report: enter does nothing", reported, "enter", "", false, back},
  };
  // Four states times three keys, plus one "esc" row for each state, add 16 rows. None of them has
  // a question to answer, so "n" and "enter" lose their cancelling role too and only the way back
  // remains.
  for (const char* state : {"missing active profile", "missing profile file", "profile invalid",
                            "unsafe container name"}) {
    for (const char* key : {"y", "n", "enter"}) {
      cases.push_back({std::string(state) + ": " + key + " does nothing", WithPlan(state, false),
                       key, "", false, back});
    }
    cases.push_back(
        {std::string(state) + ": esc closes", WithPlan(state, false), "esc", kClosed, false, back});
  }
  // Every row gets its own model. The footer is read before the key is sent, since a key that
  // closes the screen would change the hints.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeModel t;
    c.set(t.m);
    EXPECT_EQ(HintText(t.m.footerCommands()), c.hints);
    ExpectKey(t, Fields, c.key, c.after, c.command);
  }
}

// Results come in as messages after the key that asked for them, by which time the user may have
// left. A message counts only while the screen is open and waiting for it.
TEST(RestartKeys, LateResultsFollowTheScreen) {
  RuntimeModel t;
  ASSERT_TRUE(t.Press("7"));
  EXPECT_EQ(Fields(t.m), "active=1 running=1 plan=- exec=0 report=-");
  t.Press("esc");
  // Both messages reach a closed screen and must leave no trace; a plan kept here would show up as
  // an old question at the next opening.
  t.m.Update(restartPlanMsg{RunningStopPlan()});
  t.m.Update(restartReportMsg{Restarted()});
  EXPECT_EQ(Fields(t.m), kClosed);

  ASSERT_TRUE(t.Press("7"));
  t.m.Update(restartPlanMsg{RunningStopPlan()});
  EXPECT_EQ(Fields(t.m), "active=1 running=0 plan=running exec=0 report=-");
  // "y" hands back a command and "esc" right after it is swallowed, so the screen is still open
  // when the report arrives. The report ends the running state but leaves the plan in the model.
  ASSERT_TRUE(t.Press("y"));
  EXPECT_FALSE(t.Press("esc"));
  t.m.Update(restartReportMsg{Restarted()});
  EXPECT_EQ(Fields(t.m), "active=1 running=0 plan=running exec=0 report=restarted");
  // The stop plan message of the stop screen is not the restart's.
  t.Press("esc");
  ASSERT_TRUE(t.Press("7"));
  // It carries the same StopPlan type as the restart's own message, so only the message type tells
  // them apart. Were it taken, running would drop to 0 and the plan would read "running".
  t.m.Update(stopPlanMsg{RunningStopPlan()});
  EXPECT_EQ(Fields(t.m), "active=1 running=1 plan=- exec=0 report=-");
}

}  // namespace restart_test
}  // namespace
}  // namespace varnex::frontend
