/*
 * Draws and drives a screen that goes from a check of the active profile to a start plan, then to
 * a start report. The body builders turn runtime records into lines, and renderReady puts the
 * current stage's card around them. handleReadyKey moves between stages by setting flags on the
 * Model and returning a command, whose answer comes back as a message to the handlers in
 * readyScreen. Rendering, keys and footer test the same Model fields in the same order: report,
 * confirmation, readiness. Changing that order in one place means changing it in the others.
 */
#include "internal/frontend/runtime/ready.hpp"

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/jobs/job_helpers.hpp"
#include "internal/frontend/jobs/running.hpp"
#include "internal/frontend/runtime/card_text.hpp"
#include "internal/installer/images/imageref.hpp"
#include "internal/runtimeops/port_holder.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace {

// Used both to look up the card's title and to list the action the screen serves, so the two
// cannot drift apart.
constexpr const char* kAction = "start_load_model";
constexpr const char* kTitle = "Start / load model";
// The confirmation body and the held hook both take the question from here, so the held text
// equals the one drawn on the card.
constexpr const char* kStartQuestion = "This will start the active profile in tmux.";
// The foreign-runtime explanation keeps this width whatever the card's.
constexpr int kForeignWrap = 102;

// The match is exact, case included. A state word that matches none of the constants falls through
// to each caller's default: warn tone, re-check and return.
bool isState(const std::string& state, std::string_view word) { return state == word; }

// What the server window is to the active profile, in a few words.
std::string serverWindowWords(const runtimeops::Readiness& r) {
  // Tested before ownership, so a window whose server exited reads as left over whoever launched
  // it.
  if (r.WindowLeftover) return "left over — its server exited";
  if (!r.WindowOwned)
    return "another profile's server (" + safeText(runtimeops::windowServerName(r.WindowLaunch)) +
           ")";
  return "open";
}

// The server asked is the active profile's, looked up afresh on every check.
uikit::term::Cmd readinessCmd(Model& m) {
  // The endpoint has to be stored first, because the next line builds the command from its base
  // URL.
  m.checkEndpoint = serverEndpoint(m.resolveHome(), m.cfg);
  return runReadyCmd(m.resolveHome(), m.instRunner, m.checkEndpoint.BaseURL());
}

}  // namespace

// Each probe is a block of its own, and a block looks for the "not checked" reason before it reads
// the findings. Otherwise a probe that timed out would be reported by its unset flags, for example
// as "port: free".
Lines readyRuntimeDetailLines(const runtimeops::Readiness& r) {
  Lines out;
  // A probe that did not answer in its time, with why.
  auto not_checked = [](const std::string& why) { return "not checked (" + safeText(why) + ")"; };
  // A reason alone is enough to print this line; PortChecked need not be set.
  if (!r.PortNotChecked.empty()) {
    out.push_back("  port: " + not_checked(r.PortNotChecked));
  } else if (r.PortChecked) {
    out.push_back(r.PortBusy ? "  port: busy (a listener is present)"
                             : "  port: free (no listener)");
  }
  // The branches run in order of precedence. ContainerRunning comes before ContainerFound because
  // a record can have both set, and the name's other holder is mentioned when this profile's own
  // container was neither running nor found.
  if (r.DockerChecked) {
    if (!r.DockerNotChecked.empty()) {
      out.push_back("  container: " + not_checked(r.DockerNotChecked));
    } else if (!r.DockerReachable) {
      out.push_back("  container: docker not reachable (read-only)");
    } else if (r.ContainerRunning) {
      out.push_back("  container: running");
    } else if (r.ContainerFound) {
      out.push_back("  container: present (" + safeOrDash(r.ContainerState) + ")");
    } else if (r.NameHeldBy) {
      out.push_back("  container: " + safeText(runtimeops::otherServerWords(*r.NameHeldBy)) +
                    ", not this profile's");
    } else {
      out.push_back("  container: not found");
    }
  }
  // A tmux that was checked, gave no error and is not available matches none of the three branches
  // and prints nothing.
  if (r.TmuxChecked && !r.TmuxNotChecked.empty()) {
    out.push_back("  tmux: " + not_checked(r.TmuxNotChecked));
  } else if (r.TmuxChecked && !r.TmuxError.empty()) {
    out.push_back("  tmux: did not answer (read-only)");
  } else if (r.TmuxChecked && r.TmuxAvailable) {
    out.push_back(r.TmuxSession ? "  tmux: vllm session present" : "  tmux: no vllm session");
  }
  // Held back when tmux gave no answer in time, since the line above already says so.
  if (r.WindowFound && r.TmuxNotChecked.empty()) {
    out.push_back("  server window: " + serverWindowWords(r));
  }
  if (r.HealthChecked) {
    // The leading " at " belongs to the value, so an empty base URL leaves no gap: "health: server
    // responded OK" against "health: server at <url> responded OK".
    const std::string at = r.BaseURL.empty() ? std::string() : " at " + safeText(r.BaseURL);
    if (!r.HealthNotChecked.empty()) {
      out.push_back("  health: " + not_checked(r.HealthNotChecked));
    } else {
      out.push_back(r.HealthOK ? "  health: server" + at + " responded OK"
                               : "  health: no healthy response" + at);
    }
  }
  if (r.ModelsChecked && !r.ModelsNotChecked.empty()) {
    out.push_back("  serving: " + not_checked(r.ModelsNotChecked));
  } else if (r.ModelsChecked && !r.ServedModel.empty()) {
    // The model's name says nothing of whose server it is: the holder does.
    const bool holder_known = r.PortOwner.Holder != runtimeops::PortHolder::Kind::kUnknown;
    // With an unknown holder the model's name has to decide alone, so a match reads "(matches
    // active profile)". With a known holder other than the active profile, the same match reads as
    // the profile's model on a server that is not its own.
    const bool own_server =
        !holder_known || r.PortOwner.Holder == runtimeops::PortHolder::Kind::kActive;
    std::string whose = " (a different runtime owns the port)";
    if (r.ServedModelMatches) {
      whose = own_server ? " (matches active profile)"
                         : " (the active profile's model, but not its server)";
    }
    out.push_back("  serving: " + safeText(r.ServedModel) + whose);
  }
  if (r.PortOwner.Holder != runtimeops::PortHolder::Kind::kUnknown) {
    out.push_back("  served by: " +
                  safeText(runtimeops::PortHolderWords(r.PortOwner, r.PortOwnerPort)));
  }
  return out;
}

// The function takes no body width, so its longer sentences wrap at kForeignWrap. On a narrower
// card the card itself breaks them further.
Lines readyActionLines(const runtimeops::Readiness& r) {
  // handleReadyKey accepts Enter on a result in this same state alone; the offer here and that
  // test have to change together.
  if (isState(r.State, runtimeops::kReadyReady)) {
    return {"Press Enter to start vLLM.", "Press r to re-check.", "Press esc to return."};
  }
  if (isState(r.State, runtimeops::kReadyRunning)) {
    return {"The active profile already appears to be running.", "", "Press r to re-check.",
            "Press esc to return."};
  }
  if (isState(r.State, runtimeops::kReadyHeldByOther)) {
    // What it holds is what blocks the start; the notes name the way.
    std::string what = "the server window";
    // The first match is the one named: the container name, then another profile's live window,
    // then the port. With WindowFound set and both WindowOwned and WindowLeftover unset, the inner
    // test is true and its negation false, so "the server window" stands even if PortHeldBy is
    // set.
    if (r.NameHeldBy) {
      what = "this profile's container name " + safeText(r.Container);
    } else if (!(r.WindowFound && !r.WindowOwned && !r.WindowLeftover) && r.PortHeldBy) {
      what = "port " + safeText(r.Port);
    }
    Lines out;
    addTextLines(out, "Another profile's server holds " + what + "; nothing can be started.",
                 kForeignWrap, 0);
    out.insert(out.end(), {"", "Press r to re-check.", "Press esc to return."});
    return out;
  }
  if (isState(r.State, runtimeops::kReadyPaused)) {
    Lines out;
    addTextLines(out,
                 "The active profile's container is paused; nothing can be started until it is "
                 "resumed or stopped.",
                 kForeignWrap, 0);
    out.insert(out.end(), {"", "Press r to re-check.", "Press esc to return."});
    return out;
  }
  if (isState(r.State, runtimeops::kReadyDockerUnavailable)) {
    return {"Docker did not answer; nothing can be started until it does.", "",
            "Press r to re-check.", "Press esc to return."};
  }
  // A busy port comes here if there is advice to show; without it the state falls through to the
  // plain re-check lines at the end.
  if (isState(r.State, runtimeops::kReadyForeignRuntime) ||
      (isState(r.State, runtimeops::kReadyPortBusy) && !r.PortAdvice.empty())) {
    // The way named is the one Stop takes for what is there now.
    std::string sentence;
    if (isState(r.State, runtimeops::kReadyForeignRuntime)) {
      sentence = "A different runtime is serving on this port";
      // The served model's name is added raw, because the finished sentence goes through safeText
      // as a whole below.
      if (!r.ServedModel.empty()) sentence += " (model " + r.ServedModel + ")";
      sentence += ", not the active profile.";
    } else {
      sentence = "Port " + r.Port + " is busy, but not with the active profile's server.";
    }
    Lines out;
    addTextLines(out, safeText(sentence), kForeignWrap, 0);
    // Its own paragraph: what Stop would do for what is there now.
    if (!r.PortAdvice.empty()) addTextLines(out, safeText(r.PortAdvice), kForeignWrap, 0);
    out.insert(out.end(), {"", "Press r to re-check.", "Press esc to return."});
    return out;
  }
  // Reached by the remaining states, among them an empty one and one this screen has no branch
  // for.
  return {"Press r to re-check.", "Press esc to return."};
}

// Sections follow one pattern: a blank line, a heading, then values indented by two. The action
// lines come last, after setup help and notes, so the keys stand at the end of the body.
Lines readyBody(const runtimeops::Readiness& r, int bw) {
  Lines out = {"Active profile:"};
  if (r.ActiveProfilePath.empty()) {
    out.push_back("  (none — no active profile set)");
  } else {
    addValueLines(out, r.ActiveProfilePath, bw);
  }
  out.insert(out.end(), {"", "Profile status:", "  " + safeOrDash(r.ProfileStatus)});
  // Without a profile file there are no values to show, so these sections are left out whole
  // instead of being drawn as dashes.
  if (r.ProfileFound) {
    out.insert(out.end(), {"", "Container:"});
    addValueLines(out, r.Container, bw);
    out.insert(out.end(), {"", "Image:"});
    addValueLines(out, r.Image, bw);
    out.insert(out.end(), {"", "Model:"});
    addValueLines(out, r.Model, bw);
    out.insert(out.end(), {"", "Port:", "  " + safeOrDash(r.Port)});
    // One of the two is enough for the section, and the missing one is drawn as a dash: "TP_SIZE=1
    // ZE_AFFINITY_MASK=—".
    if (!r.TPSize.empty() || !r.ZEAffinityMask.empty()) {
      out.insert(out.end(), {"", "Tensor parallel / affinity:",
                             "  TP_SIZE=" + safeOrDash(r.TPSize) +
                                 "  ZE_AFFINITY_MASK=" + safeOrDash(r.ZEAffinityMask)});
    }
  }
  out.insert(out.end(), {"", "Runtime state:", "  " + safeText(r.State)});
  for (auto& l : readyRuntimeDetailLines(r)) out.push_back(std::move(l));
  out.insert(out.end(), {"", "Logs:"});
  addValueLines(out, r.LogPath, bw);
  out.insert(out.end(), {"", "Launch preview:"});
  if (r.LaunchPreviewAvailable) {
    out.push_back("  available");
    // Both flags are needed: a snapshot that was not read also has SnapshotProfileMatches unset,
    // and would otherwise be reported as differing.
    if (r.SnapshotProfileChecked && !r.SnapshotProfileMatches) {
      out.push_back("  (the active profile differs from the last launch preview)");
    }
  } else {
    out.push_back("  missing");
  }
  if (isState(r.State, runtimeops::kReadyMissingActiveProfile)) {
    out.insert(out.end(), {"", "Setup needed:"});
    addTextLines(out,
                 "No active profile is set yet. Generate a profile and set it active from "
                 "Installer / Setup → Install / repair stack, then return here.",
                 bw, 2);
  } else if (isState(r.State, runtimeops::kReadyMissingProfileFile)) {
    out.insert(out.end(), {"", "Setup needed:"});
    addTextLines(out,
                 "The active profile marker points to a file that no longer exists. Re-generate "
                 "the profile or set a different one active from Installer / Setup, or choose "
                 "another with Select active model profile to load.",
                 bw, 2);
  }
  addNotesBlock(out, r.Notes, bw);
  out.push_back("");
  for (auto& l : readyActionLines(r)) out.push_back(std::move(l));
  return out;
}

Lines startConfirmBody(const runtimeops::StartPlan& p, int bw) {
  Lines out = {"Start vLLM:", "", "Active profile:"};
  // A refused plan returns from this branch, so everything below may assume a startable one. The
  // profile path can be blank here and gets a dash.
  if (!p.Startable) {
    addValueLines(out, safeOrDash(p.ActiveProfilePath), bw);
    out.insert(out.end(), {"", "Runtime state:", "  " + safeText(p.State)});
    addNotesBlock(out, p.Notes, bw);
    out.insert(out.end(), {"", "Nothing will be started.", "", "Press esc to return."});
    return out;
  }
  // A startable plan shows what will run where; its notes and command line
  // stay off the card.
  addValueLines(out, p.ActiveProfilePath, bw);
  out.insert(out.end(), {"", "Container:"});
  addValueLines(out, p.Container, bw);
  out.insert(out.end(), {"", "Image:"});
  addValueLines(out, p.Image, bw);
  // An empty problem text means the download host is usable, and that picks the first wording.
  // With a problem, the text names it and says what becomes possible once it is solved.
  if (installer::ClassifyImageAcquisition(p.Image) == installer::kAcquireTunedR2) {
    // Check for Varnex update can install it only from a usable download host.
    const std::string problem = tunedHostProblem();
    addTextLines(out,
                 problem.empty()
                     ? "Tuned local image — if it is not installed, Check for Varnex update under "
                       "Installer / Setup; the tuned image is installed from Cloudflare R2, never "
                       "pulled. Start does not pull or download."
                     : "Tuned local image — if it is not installed, it cannot be installed yet: " +
                           safeText(problem) +
                           ". Once it is set, Check for Varnex update under Installer / Setup "
                           "installs it. Start does not pull or download.",
                 bw, 2);
  }
  out.insert(out.end(), {"", "Model:"});
  addValueLines(out, p.Model, bw);
  out.insert(out.end(), {"", "Port:", "  " + safeOrDash(p.Port)});
  out.insert(out.end(), {"", "tmux:"});
  addValueLines(out, p.TmuxTarget, bw);
  out.insert(out.end(), {"", "Log:"});
  addValueLines(out, p.LogPath, bw);
  // This state is still startable: the refused plans have already returned above. The card
  // therefore announces the removal as part of the start that Enter confirms.
  if (isState(p.State, runtimeops::kStartStaleStoppedContainer)) {
    out.insert(out.end(), {"", "Stale stopped container:"});
    addTextLines(out,
                 "exact container " + p.Container + " exists with state " +
                     uikit::layout::orDash(p.ContainerState),
                 bw, 2);
    addTextLines(out, "it will be removed before starting", bw, 2);
  }
  if (p.WindowLeftover) {
    out.insert(out.end(), {"", "Leftover server window:"});
    addTextLines(
        out, "the server in " + p.TmuxTarget + " exited; the window will be closed before starting",
        bw, 2);
    // The bar in front sets these lines apart from the card's own sentences; a long one is wrapped
    // like other text.
    for (const auto& line : p.WindowLaunch.Tail) addTextLines(out, "| " + line, bw, 2);
  }
  out.push_back("");
  addTextLines(out, kStartQuestion, bw, 0);
  out.insert(out.end(), {"", "Press Enter to start.", "Press esc to cancel."});
  return out;
}

Lines startResultBody(const runtimeops::StartReport& r, int bw) {
  Lines out;
  // Handled before the headline is chosen, because none of the three headlines fits a start that
  // was not attempted. The reason becomes a dash when it is blank.
  if (r.Blocked) {
    out.insert(out.end(), {"No start was performed.", ""});
    addTextLines(out, "Reason: " + uikit::layout::orDash(r.Reason), bw, 0);
    addPlainNotes(out, r.Notes, bw);
    out.insert(out.end(), {"", "Press esc to return."});
    return out;
  }
  // A launch Docker never answered about was sent, but is not known to have
  // started or failed.
  const char* headline = r.Started                               ? "Start command sent."
                         : r.Launch == runtimeops::kLaunchUnseen ? "Start not confirmed."
                                                                 : "Start failed.";
  out.insert(out.end(), {headline, "", "Container:"});
  addValueLines(out, safeOrDash(r.Container), bw);
  out.insert(out.end(), {"", "tmux:"});
  addValueLines(out, r.TmuxTarget, bw);
  out.insert(out.end(), {"", "Log:"});
  addValueLines(out, r.LogPath, bw);
  addNotesBlock(out, r.Notes, bw);
  if (r.Started) {
    out.push_back("");
    addTextLines(out, "Use Tail current log or View live server terminal.", bw, 0);
  }
  out.insert(out.end(), {"", "Press esc to return."});
  return out;
}

// Running counts as ok although it offers no Enter, since the profile is being served. Neutral is
// not returned here; the waiting cards pass 0 themselves.
int readyState(const runtimeops::Readiness& r) {
  return isState(r.State, runtimeops::kReadyReady) || isState(r.State, runtimeops::kReadyRunning)
             ? 1
             : 2;
}

int startPlanState(const runtimeops::StartPlan& p) { return p.Startable ? 1 : 2; }

// An unconfirmed launch has Started unset, so it gets the warn tone just as a failed one does.
int startReportState(const runtimeops::StartReport& r) { return r.Started ? 1 : 2; }

std::optional<Lines> renderStartFlow(const Model& m, int width) {
  const int bw = runtimeBodyWidth(width);
  // startConfirm is still set while a report is shown, and the plan is still stored, so the report
  // has to be tested before both.
  if (m.startReport) {
    // The report keeps the action's own name whatever the registry says.
    return runtimeCard(m, width, kTitle, startResultBody(*m.startReport, bw),
                       startReportState(*m.startReport));
  }
  if (!m.startConfirm) return std::nullopt;
  const std::string title = runtimeTitle(m, kAction, kTitle);
  // The plan stays stored during the start. Tested after it, this stage would keep showing the
  // confirmation and its offer of Enter.
  if (m.startExecuting) {
    return runtimeCard(m, width, title,
                       {"Starting the active profile in tmux…", "",
                        "Only the runtime the active profile names is started."},
                       0);
  }
  if (!m.startPlanRunning && m.startPlan) {
    return runtimeCard(m, width, title, startConfirmBody(*m.startPlan, bw),
                       startPlanState(*m.startPlan));
  }
  // Also drawn when the confirmation is open with no plan stored, so a missing plan is not
  // dereferenced.
  return runtimeCard(m, width, title,
                     {"Reading the active profile and assembling the launch command…", "",
                      "No vLLM is started yet — this is a confirmation screen."},
                     0);
}

Lines renderReady(const Model& m, int width) {
  if (auto flow = renderStartFlow(m, width)) return *flow;
  const std::string title = runtimeTitle(m, kAction, kTitle);
  // A running check hides a stored result, so an old answer is not shown as the current one.
  if (!m.readyRunning && m.readyResult) {
    return runtimeCard(m, width, title, readyBody(*m.readyResult, runtimeBodyWidth(width)),
                       readyState(*m.readyResult));
  }
  return runtimeCard(m, width, title,
                     {"Reading the active profile and inspecting read-only runtime state…", "",
                      "No vLLM is started — this screen is read-only."},
                     0);
}

// Commands already in flight are not cancelled. Clearing readyActive is what makes the message
// handlers drop their answers.
void closeReady(Model& m) {
  m.readyActive = false;
  m.readyRunning = false;
  m.readyResult.reset();
  m.startConfirm = false;
  m.startPlanRunning = false;
  m.startPlan.reset();
  m.startExecuting = false;
  m.startReport.reset();
}

// Each view returns before the next one is looked at, so a key pressed in the report or the
// confirmation does not reach the readiness keys below. For example, "r" over a start plan does
// nothing.
uikit::term::Cmd handleReadyKey(Model& m, const std::string& key) {
  const bool back = key == "esc" || key == "backspace";
  // Leaving the report closes the whole screen; the stored readiness result dates from before the
  // start.
  if (m.startReport) {
    if (back) closeReady(m);
    return {};
  }
  if (m.startConfirm) {
    // The start cannot be left or repeated while it runs.
    if (m.startExecuting) return {};
    if (back) {
      // Back to the readiness view and its stored result; a plan still in
      // flight is dropped when it arrives.
      m.startConfirm = false;
      m.startPlanRunning = false;
      m.startPlan.reset();
      return {};
    }
    if (key == "enter" && !m.startPlanRunning && m.startPlan && m.startPlan->Startable) {
      // Set before the command is handed back, so that a second Enter stops at the check above and
      // cannot start twice.
      m.startExecuting = true;
      return trackJob({"the start of the model server", "Status / live model"},
                      runStartExecCmd(m.resolveHome(), m.instRunner, m.startRunner, m.cleanupRunner,
                                      nowRFC3339()));
    }
    return {};
  }
  // Tested before readyRunning, so the screen can be left while a check is still running.
  if (back) {
    closeReady(m);
    return {};
  }
  // Keeps a second check, or a start plan, from being asked for while one check is in flight.
  if (m.readyRunning) return {};
  if (key == "r") {
    m.readyRunning = true;
    m.readyResult.reset();
    return readinessCmd(m);
  }
  // The result must exist and be "ready". The stored result stays in place, and esc in the
  // confirmation goes back to it.
  if (key == "enter" && m.readyResult && isState(m.readyResult->State, runtimeops::kReadyReady)) {
    m.startConfirm = true;
    m.startPlanRunning = true;
    m.startPlan.reset();
    m.startReport.reset();
    return runStartPlanCmd(m.resolveHome(), m.instRunner);
  }
  return {};
}

Hints readyFooter(const Model& m) {
  if (m.startReport) return withPair({{"esc", "back"}});
  if (m.startConfirm) {
    // The last condition also guards the dereference of startPlan on the next line.
    if (m.startExecuting || m.startPlanRunning || !m.startPlan) return withPair({});
    if (m.startPlan->Startable) return withPair({{"enter", "start"}, {"esc", "cancel"}});
    return withPair({{"esc", "back"}});
  }
  if (m.readyRunning || !m.readyResult) return withPair({});
  if (isState(m.readyResult->State, runtimeops::kReadyReady)) {
    return withPair({{"enter", "start"}, {"r", "re-check"}, {"esc", "back"}});
  }
  return withPair({{"r", "re-check"}, {"esc", "back"}});
}

Screen readyScreen() {
  Screen s;
  s.name = "ready";
  s.keys = handleReadyKey;
  s.render = renderReady;
  // The start's question stands at its card's end while Enter answers it.
  s.held = [](const Model& m) -> std::string {
    if (!m.startConfirm || m.startReport || m.startExecuting || m.startPlanRunning) return "";
    return m.startPlan ? kStartQuestion : "";
  };
  s.footer = readyFooter;
  s.actions = {kAction};
  // Closing first clears what an earlier start left behind. A report that stayed stored would be
  // drawn in place of the new check, because renderReady looks at the start flow first.
  s.activate = [](Model& m, const std::string&) {
    closeReady(m);
    m.readyActive = true;
    m.readyRunning = true;
    return readinessCmd(m);
  };
  s.messages = {
      OnMessage<readyResultMsg>([](Model& m, const readyResultMsg& msg) {
        // The test is whether the screen is open, not which check asked. A result from before a
        // close and reopen is therefore taken if it arrives after the reopening.
        if (!m.readyActive) return uikit::term::Cmd{};
        m.readyResult = std::make_shared<const runtimeops::Readiness>(msg.result);
        m.readyRunning = false;
        return uikit::term::Cmd{};
      }),
      OnMessage<startPlanMsg>([](Model& m, const startPlanMsg& msg) {
        // esc in the confirmation clears startConfirm, and this is where the plan still on its way
        // is then dropped.
        if (!m.readyActive || !m.startConfirm) return uikit::term::Cmd{};
        m.startPlan = std::make_shared<const runtimeops::StartPlan>(msg.plan);
        m.startPlanRunning = false;
        return uikit::term::Cmd{};
      }),
      OnMessage<startReportMsg>([](Model& m, const startReportMsg& msg) {
        if (!m.readyActive || !m.startConfirm) return uikit::term::Cmd{};
        m.startReport = std::make_shared<const runtimeops::StartReport>(msg.report);
        // startConfirm stays set on purpose of the order above: the report is found first by the
        // renderer, the keys and the footer, and closeReady clears both.
        m.startExecuting = false;
        return uikit::term::Cmd{};
      }),
  };
  return s;
}

}  // namespace varnex::frontend
