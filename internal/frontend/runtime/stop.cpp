/*
 * Plans and carries out the stop of a model server and draws each stage as one card. Activating
 * the screen clears old state and sends a plan command; the plan message fills stopPlan, Enter on
 * a stoppable plan sends the stop command, and the report message fills stopReport. The stop
 * fields of Model hold that state, and the key handler, renderer, footer and held text read them
 * to tell the stage. A report takes precedence over a plan, and a message that arrives after the
 * screen closed is dropped. The body builders need no model, just a plan or report and a width.
 */
#include "internal/frontend/runtime/stop.hpp"

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/jobs/running.hpp"
#include "internal/frontend/runtime/card_text.hpp"
#include "internal/runtimeops/port_holder.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace {

constexpr const char* kAction = "stop_unload_model";
constexpr const char* kTitle = "Stop / unload model";
// The answers of a stoppable plan's question, the card's last lines.
constexpr const char* kStopAnswers = "Press Enter to stop.";

uikit::term::Cmd planCmd(const Model& m) { return runStopPlanCmd(m.resolveHome(), m.instRunner); }

}  // namespace

Lines stopPlanDetailLines(const runtimeops::StopPlan& p) {
  Lines out;
  // A probe that did not answer in the time left to it, with why.
  auto not_checked = [](const std::string& why) { return "not checked (" + safeText(why) + ")"; };
  // The first match wins. An unanswered probe comes before the found and running flags, which
  // would otherwise read as "not found" without Docker having said so.
  if (p.DockerChecked) {
    if (!p.DockerNotChecked.empty()) {
      out.push_back("  container: " + not_checked(p.DockerNotChecked));
    } else if (!p.DockerReachable) {
      out.push_back("  container: docker not reachable (read-only)");
    } else if (p.ContainerRunning) {
      out.push_back("  container: running");
    } else if (p.ContainerFound) {
      out.push_back("  container: present (" + safeOrDash(p.ContainerState) + ")");
    } else if (p.NameHeldBy) {
      // The name is another profile's server's, not this profile's container.
      out.push_back("  container: " + safeText(runtimeops::otherServerWords(*p.NameHeldBy)) +
                    ", not this profile's");
    } else if (p.TargetSource == runtimeops::kSourceEarlierLaunch) {
      // The profile's server, under the name its launch had.
      out.push_back("  container: running as " + safeText(p.TargetContainer) +
                    " (its name before the profile was edited)");
    } else {
      out.push_back("  container: not found");
    }
  }
  // A tmux that was checked, gave no error and is not available adds no line at all, so the card
  // then says nothing about it.
  if (p.TmuxChecked && !p.TmuxNotChecked.empty()) {
    out.push_back("  tmux: " + not_checked(p.TmuxNotChecked));
  } else if (p.TmuxChecked && !p.TmuxError.empty()) {
    out.push_back("  tmux: did not answer (read-only)");
  } else if (p.TmuxChecked && p.TmuxAvailable) {
    // A window left over is told apart before ownership is looked at, so one whose server exited
    // is not reported as running another profile's server.
    if (!p.TmuxWindowFound) {
      out.push_back("  tmux: no vllm:vllm-server window");
    } else if (p.WindowLeftover) {
      out.push_back("  tmux: vllm:vllm-server window left over — its server exited");
    } else if (!p.WindowOwned) {
      out.push_back("  tmux: vllm:vllm-server window runs another profile's server");
    } else {
      out.push_back("  tmux: vllm:vllm-server window present");
    }
  }
  if (p.PortChecked) {
    out.push_back(p.PortBusy ? "  port: busy (a listener is present)"
                             : "  port: free (no listener)");
  }
  return out;
}

// The leading space belongs to the phrase: a caller appends it straight to the container name, and
// an unknown model leaves no stray space.
std::string modelPhrase(const runtimeops::StopPlan& p) {
  return p.TargetModel.empty() ? std::string() : " serving " + p.TargetModel;
}

// Four states end early because they have no target to describe. The rest share the target,
// runtime state, details and notes, then part on Stoppable.
Lines stopPlanBody(const runtimeops::StopPlan& p, int bw) {
  Lines out;
  if (p.State == runtimeops::kStopMissingActiveProfile) {
    out.insert(out.end(), {"No active profile is set.", ""});
    addTextLines(out, "Run Install / repair stack first, or select a profile.", bw, 0);
    out.insert(out.end(), {"", "Press esc to return."});
    return out;
  }
  out.push_back("Active profile:");
  addValueLines(out, p.ActiveProfilePath, bw);
  if (p.State == runtimeops::kStopMissingProfileFile) {
    out.push_back("");
    addTextLines(out,
                 "The active profile marker points to a file that no longer exists. Re-generate "
                 "the profile or select a different one.",
                 bw, 0);
    out.insert(out.end(), {"", "Press esc to return."});
    return out;
  }
  if (p.State == runtimeops::kStopProfileInvalid) {
    out.insert(out.end(), {"", "The active profile is invalid; nothing will be stopped."});
    addPlainNotes(out, p.Notes, bw);
    out.insert(out.end(), {"", "Press esc to return."});
    return out;
  }
  if (p.State == runtimeops::kStopUnsafeContainerName) {
    out.insert(out.end(), {"", "Container name:"});
    addValueLines(out, safeOrDash(p.Container), bw);
    out.push_back("");
    addTextLines(out,
                 "The active profile's container name is empty or outside the expected naming "
                 "pattern, so no stop target can be formed. Nothing will be stopped.",
                 bw, 0);
    out.insert(out.end(), {"", "Press esc to return."});
    return out;
  }
  out.insert(out.end(), {"", "Target container:"});
  addValueLines(out, p.TargetContainer, bw);
  // An exact source gets no remark. For other sources the names must differ too: target
  // "vllm-other" against "vllm-test" draws it, and so does the empty target of an ambiguous plan.
  if (p.TargetSource != runtimeops::kSourceExact && p.TargetContainer != p.Container) {
    addTextLines(out, "(the active profile names " + p.Container + ", which is not running)", bw,
                 2);
  }
  out.insert(out.end(), {"", "Runtime state:", "  " + safeText(p.State)});
  for (auto& l : stopPlanDetailLines(p)) out.push_back(std::move(l));
  if (p.State == runtimeops::kStopAmbiguousRuntime && !p.Candidates.empty()) {
    out.insert(out.end(), {"", "Running Varnex runtimes:"});
    for (const auto& c : p.Candidates) {
      std::string entry = "  " + safeText(c.Name);
      if (!c.Model.empty()) entry += " (" + safeText(c.Model) + ")";
      for (auto& l : uikit::layout::wrapValueLines(entry, bw, 0)) out.push_back(std::move(l));
    }
  }
  addNotesBlock(out, p.Notes, bw);
  out.push_back("");
  if (p.Stoppable) {
    std::string sentence;
    // The source picks the wording, so the user sees when the server was found by its port or by
    // the last launch. A source not listed falls to the active profile sentence.
    if (p.TargetSource == runtimeops::kSourcePortOwner) {
      sentence = "The active profile's container is absent, but port " + p.Port +
                 " is held by Varnex runtime " + p.TargetContainer + modelPhrase(p) +
                 ". Stop this runtime?";
    } else if (p.TargetSource == runtimeops::kSourceLastLaunch) {
      sentence =
          "Stopping the last launched Varnex runtime " + p.TargetContainer + modelPhrase(p) + ".";
    } else {
      sentence = "Stopping active profile runtime: " + p.TargetContainer + ".";
    }
    addTextLines(out, sentence, bw, 0);
    out.insert(out.end(), {"", kStopAnswers, "Press esc to cancel."});
    return out;
  }
  // Silence is tested before the state; otherwise the last branch would claim that no runtime was
  // found when the probe had not answered.
  if (runtimeops::dockerUnanswered(p)) {
    addTextLines(out, "Docker did not answer; nothing will be stopped.", bw, 0);
  } else if (runtimeops::tmuxUnanswered(p)) {
    addTextLines(out, "tmux did not answer; nothing will be stopped.", bw, 0);
  } else if (p.State == runtimeops::kStopAmbiguousRuntime) {
    addTextLines(out, "Multiple Varnex runtimes are running; Stop will not pick one automatically.",
                 bw, 0);
    addTextLines(out, safeText(runtimeops::StopAdvice(p)), bw, 0);
  } else if (p.State == runtimeops::kStopHeldByOther) {
    std::string what = "The server window runs another profile's server";
    // The window decides the wording first: found, not owned and not left over. Failing that, a
    // held name is told, and without one the port.
    if (!(p.TmuxWindowFound && !p.WindowOwned && !p.WindowLeftover)) {
      what = p.NameHeldBy ? "This profile's container name is another profile's server"
                          : "Another profile's server holds port " + safeText(p.Port);
    }
    addTextLines(out, what + "; it is not the active profile's to stop and is left running.", bw,
                 0);
    addTextLines(out, safeText(runtimeops::StopAdvice(p)), bw, 0);
  } else {
    out.push_back("No Varnex runtime found to stop.");
    if (p.PortChecked && p.PortBusy) {
      // What holds the port is named with the way that frees it.
      addTextLines(out, "Port " + safeText(p.Port) + " is busy. " + runtimeops::StopAdvice(p), bw,
                   0);
    }
  }
  // Only these plans offer a re-check; the four states that returned early name esc alone.
  out.insert(out.end(), {"", "Press Enter to re-check.", "Press esc to return."});
  return out;
}

namespace {

// What a failed stop left, as Docker told it after the failure.
std::string stopFailureText(const runtimeops::StopReport& r) {
  // Called when the container or the window step failed, so a container result other than failed
  // leaves the window as the cause.
  if (r.ContainerResult != runtimeops::kStopResultFailed) {
    return "The server window could not be closed.";
  }
  // From here the container step failed, and Left decides how much may be claimed; a value not
  // listed gets the cautious text at the end.
  if (r.Left == runtimeops::kLeftStopped) {
    return "The selected container stopped but could not be removed.";
  }
  if (r.Left == runtimeops::kLeftGone) {
    return "The selected container's removal failed, and Docker no longer lists it.";
  }
  std::string text = "The selected container could not be removed; it may still be running.";
  // A skipped window step means the window is still there, which is worth saying just in the case
  // where the server may still run.
  if (r.TmuxResult == runtimeops::kStopResultSkipped) {
    text += " Its server window was left open, so the server is not detached from it.";
  }
  return text;
}

}  // namespace

// The first match picks one headline; the container, tmux, log and notes blocks follow whatever it
// was. Refusals come before results and failures before success, so a window that failed to close
// beside a removed container reads "Stop failed."
Lines stopResultBody(const runtimeops::StopReport& r, int bw) {
  Lines out;
  if (r.Blocked && r.DockerUnknown) {
    out.insert(out.end(), {"Nothing was stopped.", ""});
    addTextLines(out,
                 "Docker did not answer, so no runtime could be looked for. The server window "
                 "was left as it was.",
                 bw, 0);
  } else if (r.Blocked && r.TmuxUnknown) {
    out.insert(out.end(), {"Nothing was stopped.", ""});
    addTextLines(out,
                 "tmux did not answer, so the server window could not be looked for. The "
                 "container was left as it was.",
                 bw, 0);
  } else if (r.Blocked) {
    out.insert(out.end(), {"No stop was performed.", ""});
    addTextLines(out, "Reason: " + uikit::layout::orDash(r.Reason), bw, 0);
  } else if (r.ContainerResult == runtimeops::kStopResultFailed ||
             r.TmuxResult == runtimeops::kStopResultFailed) {
    // What failed is said first, whatever else the stop did.
    out.insert(out.end(), {"Stop failed.", ""});
    addTextLines(out, stopFailureText(r), bw, 0);
  } else if (r.Mutated && r.StillServing()) {
    // Mutated is required for this branch: with both results not found and the port still busy,
    // the stop removed nothing and goes on to "Nothing was stopped." instead.
    out.insert(out.end(), {"Stop did not free the runtime.", ""});
    // Only what was removed is named: a closed window is not a removed
    // container.
    const std::string removed = r.ContainerResult == runtimeops::kStopResultStopped
                                    ? "The selected container was removed"
                                    : "The server window was closed";
    addTextLines(out,
                 removed + ", but a server is still serving on port " +
                     uikit::layout::orDash(r.Port) + ". Another runtime may still hold it.",
                 bw, 0);
  } else if (r.FreedRuntime()) {
    out.push_back("Stop complete.");
  } else if (r.ContainerResult == runtimeops::kStopResultNotFound &&
             r.TmuxResult == runtimeops::kStopResultNotFound) {
    out.insert(out.end(), {"Nothing was stopped.", ""});
    addTextLines(out, "No Varnex runtime was found to stop.", bw, 0);
  } else {
    out.push_back("Stop finished.");
  }
  out.insert(out.end(), {"", "Container:"});
  addValueLines(out, safeOrDash(r.Container), bw);
  out.push_back("  " + safeText(r.ContainerResult));
  out.insert(out.end(), {"", "tmux:"});
  addValueLines(out, r.TmuxTarget, bw);
  out.push_back("  " + safeText(r.TmuxResult));
  out.insert(out.end(), {"", "Logs preserved:"});
  addValueLines(out, r.LogPath, bw);
  addNotesBlock(out, r.Notes, bw);
  out.insert(out.end(), {"", "Press esc to return."});
  return out;
}

int stopPlanState(const runtimeops::StopPlan& p) { return p.TargetKnown && p.Stoppable ? 1 : 2; }

int stopReportState(const runtimeops::StopReport& r) {
  if (r.Blocked || r.ContainerResult == runtimeops::kStopResultFailed ||
      r.TmuxResult == runtimeops::kStopResultFailed || r.StillServing()) {
    return 2;
  }
  // The ok tone needs a change on the host with nothing failed or still serving; a stop that found
  // nothing ends in 2.
  return r.Mutated ? 1 : 2;
}

Lines renderStop(const Model& m, int width) {
  const int bw = runtimeBodyWidth(width);
  // Tested first because the plan is kept after the stop ends, so both pointers are set once the
  // report arrives.
  if (m.stopReport) {
    return runtimeCard(m, width, kTitle, stopResultBody(*m.stopReport, bw),
                       stopReportState(*m.stopReport));
  }
  const std::string title = runtimeTitle(m, kAction, kTitle);
  // Past this test stopPlan can be dereferenced. The plan stays set while the stop runs, so
  // testing the pointer alone would draw the question again.
  if (m.stopRunning || m.stopExecuting || !m.stopPlan) {
    return runtimeCard(
        m, width, title,
        {m.stopExecuting ? "Stopping the expected runtime for the active profile…"
                         : "Reading the active profile and inspecting the expected runtime…",
         "", "Only the runtime the active profile names is touched."},
        0);
  }
  return runtimeCard(m, width, title, stopPlanBody(*m.stopPlan, bw), stopPlanState(*m.stopPlan));
}

// Runs on opening as well as on leaving, so no plan or report from an earlier visit is seen.
void closeStop(Model& m) {
  m.stopActive = false;
  m.stopRunning = false;
  m.stopPlan.reset();
  m.stopExecuting = false;
  m.stopReport.reset();
}

uikit::term::Cmd handleStopKey(Model& m, const std::string& key) {
  // The stop cannot be left or repeated while it runs: its report is
  // always shown.
  if (m.stopExecuting) return {};
  if (key == "esc" || key == "backspace") {
    closeStop(m);
    return {};
  }
  // Esc has been handled above, so a report swallows what remains, including an Enter that would
  // otherwise stop again on the kept plan.
  if (m.stopReport) return {};
  if (key != "enter" || m.stopRunning || !m.stopPlan || !m.stopPlan->TargetKnown) return {};
  if (m.stopPlan->Stoppable) {
    // Set before the command is handed back, so a second Enter meets the guard at the top and no
    // second stop is sent.
    m.stopExecuting = true;
    return trackJob({"the stop of the model server", "Status / live model"},
                    runStopExecCmd(m.resolveHome(), m.instRunner, m.cleanupRunner, m.stopPortProbe,
                                   m.stopHealthProbe, nowRFC3339()));
  }
  // Not stoppable: the old plan is dropped, so the card goes back to the reading text and stale
  // facts cannot be taken for fresh ones.
  m.stopRunning = true;
  m.stopPlan.reset();
  return planCmd(m);
}

Hints stopFooter(const Model& m) {
  if (m.stopReport) return withPair({{"esc", "back"}});
  if (m.stopRunning || m.stopExecuting || !m.stopPlan) return withPair({});
  if (m.stopPlan->TargetKnown && m.stopPlan->Stoppable) {
    return withPair({{"enter", "stop"}, {"esc", "cancel"}});
  }
  // Mirrors handleStopKey: Enter acts on a known target alone, so a plan without one gets no Enter
  // hint.
  if (m.stopPlan->TargetKnown) return withPair({{"enter", "re-check"}, {"esc", "back"}});
  return withPair({{"esc", "back"}});
}

Screen stopScreen() {
  Screen s;
  s.name = "stop";
  s.keys = handleStopKey;
  s.render = renderStop;
  // The question of a stoppable plan stands at its card's end.
  s.held = [](const Model& m) -> std::string {
    if (m.stopReport || m.stopRunning || m.stopExecuting || !m.stopPlan) return "";
    return m.stopPlan->Stoppable ? kStopAnswers : "";
  };
  s.footer = stopFooter;
  s.actions = {kAction};
  s.activate = [](Model& m, const std::string&) {
    // The order matters: closing clears the flags, so they must be set after it.
    closeStop(m);
    m.stopActive = true;
    m.stopRunning = true;
    return planCmd(m);
  };
  s.messages = {
      OnMessage<stopPlanMsg>([](Model& m, const stopPlanMsg& msg) {
        // Esc can close the screen while a plan is under way; its late message must not fill a
        // closed screen.
        if (!m.stopActive) return uikit::term::Cmd{};
        m.stopPlan = std::make_shared<const runtimeops::StopPlan>(msg.plan);
        m.stopRunning = false;
        return uikit::term::Cmd{};
      }),
      OnMessage<stopReportMsg>([](Model& m, const stopReportMsg& msg) {
        if (!m.stopActive) return uikit::term::Cmd{};
        m.stopReport = std::make_shared<const runtimeops::StopReport>(msg.report);
        // Clearing this lets the keys act again: until the report arrives handleStopKey ignores
        // them all.
        m.stopExecuting = false;
        m.stopRunning = false;
        return uikit::term::Cmd{};
      }),
  };
  return s;
}

}  // namespace varnex::frontend
