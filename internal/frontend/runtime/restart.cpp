/*
 * Drives the restart card from plan to report. Activation clears old state and returns a command
 * that reads the plan; its message fills `restartPlan`, "y" then starts the restart job, and that
 * job's message fills `restartReport`. Rendering, keys, footer and the held question all read the
 * same `Model` fields, so each stage must look the same to all of them. `restartOffered` decides
 * whether "y" counts.
 */
#include "internal/frontend/runtime/restart.hpp"

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/jobs/running.hpp"
#include "internal/frontend/runtime/card_text.hpp"
#include "internal/frontend/runtime/stop.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace {

constexpr const char* kAction = "restart_current_model";
constexpr const char* kTitle = "Restart current model";
// Shared by the card body and the screen's `held` callback, so both put the same question.
constexpr const char* kRestartQuestion =
    "This stops the active profile's runtime, then starts it again in tmux vllm:vllm-server. "
    "Only the runtime the active profile names is touched.";

// The restart can go ahead only with a known target and a Docker and tmux
// that answer, and not when it would do nothing but be refused: a stop that
// finds nothing to stop followed by a start the plan already knows would be
// refused.
bool restartOffered(const runtimeops::StopPlan& p) {
  if (!p.TargetKnown || runtimeops::runtimeUnanswered(p)) return false;
  // A stoppable plan is offered even when the start is blocked, since "y" then still stops
  // something. With `Stoppable` false and an empty block, it is offered too: the restart then
  // amounts to a start.
  return p.Stoppable || runtimeops::blockAfterStop(p).empty();
}

}  // namespace

// Works from least known to most. The four early states return before any restart target is shown,
// then come the details, then the refusals, and the question only at the end. The later refusals
// use the same tests as `restartOffered`; change both together, or the card and the keys will
// disagree.
Lines restartPlanBody(const runtimeops::StopPlan& p, int bw) {
  Lines out;
  // Returns before `ActiveProfilePath` is printed, as there is no active profile to name.
  if (p.State == runtimeops::kStopMissingActiveProfile) {
    out.insert(out.end(), {"No active profile is set.", ""});
    addTextLines(out, "Run Install / repair stack first, or select a profile.", bw, 0);
    out.insert(out.end(), {"", "Nothing will be restarted.", "", "Press esc to return."});
    return out;
  }
  if (p.State == runtimeops::kStopMissingProfileFile) {
    out.push_back("Active profile:");
    addValueLines(out, p.ActiveProfilePath, bw);
    out.push_back("");
    addTextLines(out,
                 "The active profile marker points to a file that no longer exists. Re-generate "
                 "the profile or select a different one.",
                 bw, 0);
    out.insert(out.end(), {"", "Nothing will be restarted.", "", "Press esc to return."});
    return out;
  }
  if (p.State == runtimeops::kStopProfileInvalid) {
    out.push_back("Active profile:");
    addValueLines(out, p.ActiveProfilePath, bw);
    out.insert(out.end(), {"", "The active profile is invalid; nothing will be restarted."});
    addPlainNotes(out, p.Notes, bw);
    out.insert(out.end(), {"", "Press esc to return."});
    return out;
  }
  if (p.State == runtimeops::kStopUnsafeContainerName) {
    out.push_back("Active profile:");
    addValueLines(out, p.ActiveProfilePath, bw);
    out.insert(out.end(), {"", "Container name:"});
    // The name can be empty in this state, hence the dash fallback; the main path below prints it
    // without one.
    addValueLines(out, safeOrDash(p.Container), bw);
    out.push_back("");
    addTextLines(out,
                 "The active profile's container name is empty or outside the expected naming "
                 "pattern, so no restart target can be formed. Nothing will be restarted.",
                 bw, 0);
    out.insert(out.end(), {"", "Press esc to return."});
    return out;
  }
  out.insert(out.end(), {"Restart current model:", "", "Active profile:"});
  addValueLines(out, p.ActiveProfilePath, bw);
  // The profile's own container, not the stop plan's substitute target; the
  // question then says what "y" would remove instead.
  out.insert(out.end(), {"", "Target container:"});
  addValueLines(out, p.Container, bw);
  // With `Container` "a" and `TargetContainer` "b" this adds "(the stop step will remove b)". An
  // empty or equal target adds nothing.
  if (!p.TargetContainer.empty() && p.TargetContainer != p.Container) {
    addTextLines(out, "(the stop step will remove " + p.TargetContainer + ")", bw, 2);
  }
  out.insert(out.end(), {"", "tmux:"});
  addValueLines(out, "vllm:vllm-server", bw);
  out.insert(out.end(), {"", "Runtime state:", "  " + safeText(p.State)});
  for (auto& l : stopPlanDetailLines(p)) out.push_back(std::move(l));
  addNotesBlock(out, p.Notes, bw);
  out.push_back("");
  if (runtimeops::runtimeUnanswered(p)) {
    // The restart's stop would refuse: nothing is offered that must fail.
    addTextLines(out,
                 std::string(runtimeops::dockerUnanswered(p) ? "Docker" : "tmux") +
                     " did not answer; nothing will be restarted until it does.",
                 bw, 0);
    out.insert(out.end(), {"", "Press esc to return."});
    return out;
  }
  // What the plan already knows would refuse the start after the stop.
  const std::string block = runtimeops::blockAfterStop(p);
  // The exact opposite of the last test in `restartOffered`: a blocked start with nothing to stop,
  // so "y" would be ignored and no question is put.
  if (!block.empty() && !p.Stoppable) {
    addTextLines(out,
                 "Nothing will be restarted: there is nothing of the active profile's to stop, "
                 "and the start would be refused: " +
                     safeText(block) + ".",
                 bw, 0);
    out.insert(out.end(), {"", "Press esc to return."});
    return out;
  }
  // Only a stoppable plan gets here with a block. The question still follows, so this warning has
  // to come first: "y" would end with no server running.
  if (!block.empty()) {
    addTextLines(out,
                 "The start after the stop would be refused: " + safeText(block) +
                     ". Pressing y stops the active profile's runtime and leaves no server "
                     "running.",
                 bw, 0);
    out.push_back("");
  }
  addTextLines(out, kRestartQuestion, bw, 0);
  out.insert(out.end(),
             {"", "Press y to restart now.", "Press Enter to cancel (default — do not restart).",
              "Press esc to return."});
  return out;
}

// `Result` picks the headline and its text; the stop, container, tmux, log and notes blocks then
// follow for every outcome, so a failed restart still shows how far it got.
Lines restartResultBody(const runtimeops::RestartReport& r, int bw) {
  Lines out;
  const std::string reason = "Reason: " + uikit::layout::orDash(r.Reason);
  // A stop step that stopped neither the container nor the window found
  // nothing running.
  const bool stopped = runtimeops::restartStoppedSomething(r);
  // "Nothing was running" only when the stop's plan found nothing there.
  const std::string none = r.Stop.PlanState == runtimeops::kStopNotRunning ? "Nothing was running"
                                                                           : "Nothing was stopped";
  if (r.Result == runtimeops::kRestartRefused) {
    out.insert(out.end(), {"No restart was performed.", ""});
    addTextLines(out, reason, bw, 0);
  } else if (r.Result == runtimeops::kRestartRestarted) {
    out.insert(out.end(), {"Restart complete.", ""});
    addTextLines(out, "The model was started in tmux " + r.TmuxTarget + ".", bw, 0);
  } else if (r.Result == runtimeops::kRestartStopFailed) {
    out.insert(out.end(), {"Restart stopped: the stop step failed.", ""});
    addTextLines(out, "The start was not attempted, so the runtime was not left half-restarted.",
                 bw, 0);
  } else if (r.Result == runtimeops::kRestartStartRefused) {
    // If nothing was stopped and the plan state was `kStopNotRunning`, this reads "Nothing was
    // running, and the start was refused."
    out.insert(out.end(), {stopped ? "Stopped, but the start was refused."
                                   : none + ", and the start was refused.",
                           ""});
    addTextLines(out, reason, bw, 0);
  } else {
    // "start failed", and any outcome this screen does not know.
    out.insert(out.end(),
               {stopped ? "Stopped, but the start failed." : none + ", and the start failed.", ""});
    addTextLines(out, reason, bw, 0);
  }
  out.insert(out.end(), {"", "Stop:", "  container: " + safeText(r.Stop.ContainerResult),
                         "  tmux: " + safeText(r.Stop.TmuxResult)});
  // Both tests count: the flag says the start step was reached, and `r.Start` must be set before
  // it is dereferenced below.
  if (r.StartReached && r.Start) {
    out.insert(out.end(), {"", "Start:",
                           r.Start->Started ? "  started in tmux " + safeText(r.TmuxTarget)
                                            : "  not started: " + safeOrDash(r.Reason)});
  }
  out.insert(out.end(), {"", "Container:"});
  addValueLines(out, safeOrDash(r.Container), bw);
  out.insert(out.end(), {"", "tmux:"});
  addValueLines(out, r.TmuxTarget, bw);
  out.insert(out.end(), {"", "Log preserved:"});
  addValueLines(out, safeOrDash(r.LogPath), bw);
  addNotesBlock(out, r.Notes, bw);
  out.insert(out.end(), {"", "Press esc to return."});
  return out;
}

// Stricter than `restartOffered`: a stoppable plan with a blocked start still accepts "y" but
// yields 2, because the restart could not complete.
int restartPlanState(const runtimeops::StopPlan& p) {
  return restartOffered(p) && runtimeops::blockAfterStop(p).empty() ? 1 : 2;
}

// Only a completed restart yields 1; an outcome this screen does not know falls to 2 with the
// failures.
int restartReportState(const runtimeops::RestartReport& r) {
  return r.Result == runtimeops::kRestartRestarted ? 1 : 2;
}

Lines renderRestart(const Model& m, int width) {
  const std::string title = runtimeTitle(m, kAction, kTitle);
  const int bw = runtimeBodyWidth(width);
  // The report is tested first because the plan stays set after it arrives; testing the plan first
  // would keep showing the question instead of the result.
  if (m.restartReport) {
    return runtimeCard(m, width, title, restartResultBody(*m.restartReport, bw),
                       restartReportState(*m.restartReport));
  }
  // `restartExecuting` is needed here although a plan exists by then: without it the question
  // would stay up during the restart.
  if (m.restartRunning || m.restartExecuting || !m.restartPlan) {
    return runtimeCard(
        m, width, title,
        {m.restartExecuting ? "Restarting the active profile (stop, then start) in tmux…"
                            : "Reading the active profile and inspecting the expected runtime…",
         "", "Only the runtime the active profile names is restarted."},
        0);
  }
  return runtimeCard(m, width, title, restartPlanBody(*m.restartPlan, bw),
                     restartPlanState(*m.restartPlan));
}

// Resets the fields of this screen together. With `restartActive` false, a plan message that
// arrives after closing is dropped.
void closeRestart(Model& m) {
  m.restartActive = false;
  m.restartRunning = false;
  m.restartPlan.reset();
  m.restartExecuting = false;
  m.restartReport.reset();
}

uikit::term::Cmd handleRestartKey(Model& m, const std::string& key) {
  // The restart cannot be interrupted: every key waits for its report.
  if (m.restartExecuting) return {};
  // Comes before the plan checks, so the card can be left while the plan is still being read or
  // once the report is shown.
  if (key == "esc" || key == "backspace") {
    closeRestart(m);
    return {};
  }
  // Keeps "y" from acting unless the question is on the card, and guards the dereference of
  // `restartPlan`.
  if (m.restartReport || m.restartRunning || !m.restartPlan || !restartOffered(*m.restartPlan)) {
    return {};
  }
  const Answer a = answerOf(key);
  if (a == Answer::kYes) {
    // Set before the command is returned, so a second "y" meets the first check above and cannot
    // start another restart.
    m.restartExecuting = true;
    // The plan is not handed over: the command gets the home, the three runners and the time.
    return trackJob({"the restart of the model server", "Status / live model"},
                    runRestartExecCmd(m.resolveHome(), m.instRunner, m.cleanupRunner, m.startRunner,
                                      nowRFC3339()));
  }
  // No is the default: "n" and Enter cancel by closing.
  if (a == Answer::kNo) closeRestart(m);
  return {};
}

// Follows the key handler's stages, so a hint appears only for a key that does something at that
// moment.
Hints restartFooter(const Model& m) {
  if (m.restartReport) return withPair({{"esc", "back"}});
  // esc does nothing while the restart runs, so it is not offered.
  if (m.restartExecuting) return withPair({});
  if (m.restartRunning || !m.restartPlan) return withPair({{"esc", "back"}});
  // Also true for a stoppable plan with a blocked start, where "y" is still answered.
  if (restartOffered(*m.restartPlan)) {
    return questionHints("restart", "cancel", "back");
  }
  return withPair({{"esc", "back"}});
}

Screen restartScreen() {
  Screen s;
  s.name = "restart";
  s.keys = handleRestartKey;
  s.render = renderRestart;
  // The question stands at the card's end while "y" answers it.
  s.held = [](const Model& m) -> std::string {
    if (m.restartReport || m.restartRunning || m.restartExecuting || !m.restartPlan) return "";
    return restartOffered(*m.restartPlan) ? kRestartQuestion : "";
  };
  s.footer = restartFooter;
  s.actions = {kAction};
  s.activate = [](Model& m, const std::string&) {
    // Must run before the two flags are set, as it clears them; it also drops the report of an
    // earlier visit, which would otherwise be rendered first.
    closeRestart(m);
    m.restartActive = true;
    m.restartRunning = true;
    return runRestartPlanCmd(m.resolveHome(), m.instRunner);
  };
  s.messages = {
      OnMessage<restartPlanMsg>([](Model& m, const restartPlanMsg& msg) {
        if (!m.restartActive) return uikit::term::Cmd{};
        // Copies the plan out of the message into a const object, then clearing `restartRunning`
        // lets the card show it and the keys answer.
        m.restartPlan = std::make_shared<const runtimeops::StopPlan>(msg.plan);
        m.restartRunning = false;
        return uikit::term::Cmd{};
      }),
      OnMessage<restartReportMsg>([](Model& m, const restartReportMsg& msg) {
        if (!m.restartActive) return uikit::term::Cmd{};
        m.restartReport = std::make_shared<const runtimeops::RestartReport>(msg.report);
        // Unlocks the keys, which were all ignored during the restart. For that same reason esc
        // cannot have closed the card before this report came.
        m.restartExecuting = false;
        m.restartRunning = false;
        return uikit::term::Cmd{};
      }),
  };
  return s;
}

}  // namespace varnex::frontend
