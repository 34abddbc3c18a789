/*
 * Plans the start of the active profile and, on "y", carries it out as the wizard's closing
 * screen. Entering it sends off a plan; the answer leads to the question or to a refusal, and "y"
 * sends off the start, whose report ends as started, refused or failed. The commands work on
 * captured copies and do not touch the Model. The message hooks write the answers back, and only
 * while the phase that asked is still current and the request matches. The cards are drawn from
 * the phase, plan and report kept in the Model, and removals are limited to what the question
 * could name.
 */
#include "internal/frontend/wizard/install_launch_step.hpp"

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/jobs/running.hpp"
#include "internal/frontend/runtime/commands.hpp"
#include "internal/frontend/wizard/card_text.hpp"
#include "internal/frontend/wizard/launch_step.hpp"
#include "internal/frontend/wizard/steps.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/installer/runners/docker_route.hpp"
#include "internal/installer/state/manifest.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace term = uikit::term;
namespace card = wizardcard;

namespace {

// Bounds the plan and the start separately. Each command makes its own context when it runs, so
// the time the user takes to answer the question does not count against the start.
constexpr int kInstallLaunchSeconds = 64;
const char* const kTitle = "Install / repair stack — launch now";
const char* const kLater = "You can start the server later via Start / load model.";
const char* const kBackToMenu = "Press esc to return to the installer menu.";

// The Stop screen's guarded cleanup narrowed to what the launch question
// named: the one stopped container (when `name` is not empty) and the
// leftover server window (when `close_window`). Any other removal is refused
// and runs nothing, so what turned up after the question is never removed on
// its "y".
class NamedContainerCleanup final : public uninstaller::CleanupRunner {
 public:
  // An empty `name` allows no container removal, and a false `close_window` allows no window to be
  // closed. With both, every Run is refused.
  NamedContainerCleanup(std::shared_ptr<const uninstaller::CleanupRunner> inner, std::string name,
                        bool close_window)
      : inner_(std::move(inner)), name_(std::move(name)), close_window_(close_window) {}
  // Passed on without a filter: the limits are on what is run, and Run applies them.
  sys::Result<std::string> Look(std::string_view program) const override {
    return inner_->Look(program);
  }
  // An allow list: a command is handed on only if its program and its whole argument list match
  // one of the permitted forms. Whatever is not recognised falls through to the refusal at the
  // end, so a new kind of removal has to be added here before it can work.
  sys::CmdResult Run(const sys::Context& ctx, const std::string& program,
                     const std::vector<std::string>& args) const override {
    // The removal goes the way the start reaches Docker: directly or
    // through the docker group.
    if (!name_.empty() && (isRemoval(false, program, args) || isRemoval(true, program, args))) {
      return inner_->Run(ctx, program, args);
    }
    // The target is part of the comparison, so closing another window, or the same one with an
    // extra flag, is refused.
    if (close_window_ && program == "tmux" &&
        args == std::vector<std::string>{"kill-window", "-t",
                                         std::string(runtimeops::kExactTmuxTarget)}) {
      return inner_->Run(ctx, program, args);
    }
    // The refusal has the shape of a command that failed, with the command text and an error
    // filled in, so a caller can report it like any other failure although nothing ran.
    sys::CmdResult refused;
    refused.Command = sys::CommandText(program, args);
    refused.Err =
        "only the stopped container " + name_ + " named at the launch question is removed";
    return refused;
  }

 private:
  // Builds the expected command with dockerVia instead of spelling it out, so it stays in step
  // with how that helper words each route. The arguments are compared as a whole: for the name
  // "a", a list of "rm", "-f", "a", "b" does not match.
  bool isRemoval(bool via_group, const std::string& program,
                 const std::vector<std::string>& args) const {
    const installer::DockerRoute rm = installer::dockerVia(via_group, {"rm", "-f", name_});
    return program == rm.program && args == rm.args;
  }

  // Shared ownership keeps the wrapped runner alive for as long as the start command holds this
  // object, even if the Model gets another runner meanwhile.
  std::shared_ptr<const uninstaller::CleanupRunner> inner_;
  std::string name_;
  bool close_window_ = false;
};

// While no install manifest is recorded, where it is: the wizard records
// none itself.
void appendManifestRoad(Lines& body, const Model& m, int w) {
  // The flag arrives with the plan's message, so it tells how things stood before the launch. The
  // blank line is added here as well, so that callers leave no gap when there is nothing to say.
  if (!m.wizardInstallManifestMissing) return;
  body.push_back("");
  card::prose(body,
              "No install manifest is recorded yet. Record it with " +
                  std::string(installer::kRecordManifestRoad) + ".",
              w, 0);
}

// Both the state and a container actually found are needed. The question and startInstallLaunch
// share this test, which ties the removal to what the user was shown; changing one side alone
// would break that tie.
bool staleContainer(const runtimeops::StartPlan& p) {
  return p.State == runtimeops::kStartStaleStoppedContainer && p.ContainerFound;
}

// A value on one line after two blanks, "—" when blank.
std::string oneLine(const std::string& v) {
  // Trimming serves only to find out whether the value is blank: "" and "   " both give "  —",
  // while "8000" gives "  8000".
  return "  " + (sys::TrimSpace(v).empty() ? std::string("—") : safeText(v));
}

Lines renderInstallLaunchConfirm(const Model& m, int w) {
  // Stands in when no plan is stored, so the card can still be drawn, with empty values.
  static const runtimeops::StartPlan kNone;
  const auto& p = m.wizardInstallLaunchPlan ? *m.wizardInstallLaunchPlan : kNone;
  Lines body = {"Launch now?", "", "Active profile:"};
  card::value(body, launchProfilePath(m), w);
  body.insert(body.end(), {"", "Container:"});
  card::value(body, p.Container, w);
  body.insert(body.end(), {"", "Port:", oneLine(p.Port), "", "tmux:"});
  card::value(body, p.TmuxTarget, w);
  // Decides both whether the container is named and how the "y" line is worded. The leftover
  // window is judged separately, so a card may show either block, both or neither.
  const bool stale = staleContainer(p);
  if (stale) {
    body.insert(body.end(), {"", "Stale stopped container:"});
    card::prose(body,
                "exact container " + safeText(p.Container) + " exists with state " +
                    safeText(uikit::layout::orDash(p.ContainerState)),
                w, 2);
  }
  if (p.WindowLeftover) {
    body.insert(body.end(), {"", "Leftover server window:"});
    card::prose(body,
                "the server in " + p.TmuxTarget + " exited; the window is closed before the launch",
                w, 2);
    // The bar sets the exited server's own output apart from the card's text.
    for (const auto& line : p.WindowLaunch.Tail) card::prose(body, "| " + line, w, 2);
  }
  body.push_back("");
  card::prose(body, "This is a real launch — it starts vLLM now in tmux.", w, 0);
  body.push_back("");
  if (stale) {
    // The removal is part of what "y" agrees to, so the line that asks for the key has to name it.
    card::prose(
        body,
        "Press y to remove the stopped container " + safeText(p.Container) + " and launch now.", w,
        0);
  } else {
    body.push_back("Press y to launch now.");
  }
  body.insert(body.end(),
              {"Press Enter to skip (default — do not launch).", "Press esc to abort."});
  return body;
}

Lines renderInstallLaunchStarted(const Model& m, int w) {
  static const runtimeops::StartReport kNone;
  // The report, not the plan, supplies the values here: they tell what the start did rather than
  // what was intended.
  const auto& r = m.wizardInstallLaunchReport ? *m.wizardInstallLaunchReport : kNone;
  // "Launched." only once its container was seen running; a server still
  // starting when the watch ended was sent, no more.
  Lines body = {r.Launch == runtimeops::kLaunchLaunched ? "Launched." : "Start command sent.", "",
                "Container:"};
  card::value(body, r.Container, w);
  body.insert(body.end(), {"", "tmux:"});
  card::value(body, r.TmuxTarget, w);
  body.insert(body.end(), {"", "Log:"});
  card::value(body, r.LogPath, w);
  // Asked of the report, so the card speaks of a removal that took place, not of one that was
  // merely offered.
  if (r.StaleContainerRemoved) {
    body.push_back("");
    card::prose(
        body,
        "Removed the stale stopped container " + safeText(r.Container) + " before the launch.", w,
        0);
  }
  body.push_back("");
  card::prose(body,
              "Started in tmux vllm:vllm-server. Give it 1-2 min, then check it with Health "
              "check, List /v1/models and Run smoke prompt.",
              w, 0);
  appendManifestRoad(body, m, w);
  body.insert(body.end(), {"", kBackToMenu});
  return body;
}

// Shown after the launch was declined as well as for the plain setup-complete phase, so it must
// not suggest that a server is running.
Lines renderInstallLaunchSetupComplete(const Model& m, int w) {
  Lines body = {"Setup complete.", "", "Active profile:"};
  card::value(body, launchProfilePath(m), w);
  body.push_back("");
  card::prose(body, kLater, w, 0);
  appendManifestRoad(body, m, w);
  body.insert(body.end(), {"", kBackToMenu});
  return body;
}

// Reached in two ways: from a plan that is not startable, when there is no report yet, or from a
// start that came back blocked. startInstallLaunch clears the old report first, so a report found
// here is newer than the plan and is preferred for the reason and the notes.
Lines renderInstallLaunchRefused(const Model& m, int w) {
  Lines body = {"Launch refused — nothing was started.", ""};
  const auto* plan = m.wizardInstallLaunchPlan ? &*m.wizardInstallLaunchPlan : nullptr;
  const auto* report = m.wizardInstallLaunchReport ? &*m.wizardInstallLaunchReport : nullptr;
  // A busy port gets its own advice only when the plan found it. If the start itself was blocked,
  // the report's reason is shown instead.
  if (!report && plan && plan->State == runtimeops::kStartPortBusy) {
    const std::string port = sys::TrimSpace(plan->Port).empty() ? std::string("—") : plan->Port;
    card::prose(
        body,
        "Port " + port + " is already in use (a server — possibly production — may be running).", w,
        0);
    body.push_back("");
    card::prose(
        body,
        "The installer will NOT stop it. Choose a different PORT in the profile, or stop that "
        "server yourself first.",
        w, 0);
  } else {
    body.push_back("Reason:");
    // Report first, then plan, then an empty text, so the card can be drawn even when neither is
    // stored.
    const std::string reason = report ? report->Reason : plan ? plan->State : std::string();
    card::prose(body, reason, w, 2);
    const std::vector<std::string> notes = report ? report->Notes
                                           : plan ? plan->Notes
                                                  : std::vector<std::string>{};
    if (!notes.empty()) {
      body.push_back("");
      for (const auto& n : notes) card::prose(body, n, w, 0);
    }
  }
  body.push_back("");
  card::prose(body, kLater, w, 0);
  appendManifestRoad(body, m, w);
  body.insert(body.end(), {"", kBackToMenu});
  return body;
}

Lines renderInstallLaunchFailed(const Model& m, int w) {
  // Sent, but Docker never answered whether it started: neither launched
  // nor failed.
  const bool unseen = m.wizardInstallLaunchReport &&
                      m.wizardInstallLaunchReport->Launch == runtimeops::kLaunchUnseen;
  Lines body = {unseen ? "Launch not confirmed." : "Launch failed.", ""};
  // Without notes the heading is left out too, and the card goes straight on to how to start
  // later.
  if (m.wizardInstallLaunchReport && !m.wizardInstallLaunchReport->Notes.empty()) {
    body.push_back("Notes:");
    for (const auto& n : m.wizardInstallLaunchReport->Notes) card::prose(body, n, w, 2);
    body.push_back("");
  }
  card::prose(body, kLater, w, 0);
  appendManifestRoad(body, m, w);
  body.insert(body.end(), {"", kBackToMenu});
  return body;
}

}  // namespace

// Only the read runner is put in the options; the runners that change things are left unset. The
// closure holds its own copy of the shared pointer, so the raw pointer in the options stays valid
// while PlanStart runs.
term::Cmd runWizardInstallPlanCmd(const std::string& home,
                                  std::shared_ptr<const installer::Runner> read) {
  return term::Cmd([=]() -> term::Msg {
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(kInstallLaunchSeconds));
    runtimeops::StartOptions o;
    o.Home = home;
    o.Read = read.get();
    wizardInstallPlanMsg msg{runtimeops::PlanStart(ctx, o)};
    // With an empty home there is no place to look, so the manifest is not reported as missing.
    // With a home, the flag is true exactly when the manifest's path does not exist.
    msg.manifestMissing =
        !home.empty() && !sys::PathExists(installer::ResolveWith(home, "", "").InstallManifest());
    return msg;
  });
}

// `now` is passed in as text, so the start carries the time of the "y" and not that of the moment
// the command gets to run. An empty `clean` becomes a null pointer in the options.
term::Cmd runWizardInstallStartCmd(const std::string& home,
                                   std::shared_ptr<const installer::Runner> read,
                                   std::shared_ptr<const runtimeops::StartRunner> start,
                                   std::shared_ptr<const uninstaller::CleanupRunner> clean,
                                   const std::string& now) {
  return term::Cmd([=]() -> term::Msg {
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(kInstallLaunchSeconds));
    runtimeops::StartOptions o;
    o.Home = home;
    o.Read = read.get();
    o.Mut = start.get();
    o.Clean = clean.get();
    o.Now = now;
    return wizardInstallStartMsg{runtimeops::ExecuteStart(ctx, o)};
  });
}

// The old plan and report are dropped before planning begins. The refused card prefers a report
// over a plan, so one left from an earlier launch would otherwise explain the wrong refusal.
term::Cmd enterInstallLaunch(Model& m) {
  m.wizardScreen = wizardScreenInstallLaunch;
  m.wizardInstallLaunchPlan.reset();
  m.wizardInstallLaunchReport.reset();
  m.wizardInstallLaunchPhase = installLaunchPlanning;
  return tagWizardRequest<wizardInstallPlanMsg>(
      m, runWizardInstallPlanCmd(m.resolveHome(), m.instRunner));
}

term::Cmd startInstallLaunch(Model& m) {
  // The stale container and the leftover window the question named are
  // removed on this "y" (the execution checks the name again); without one
  // shown, none is removed and one found only now fails the start untouched.
  std::shared_ptr<const uninstaller::CleanupRunner> clean;
  const auto& plan = m.wizardInstallLaunchPlan;
  // A cleanup is handed on only if a plan was shown, it had something to remove, and the Model has
  // a runner to do it. Otherwise `clean` stays null.
  if (plan && (staleContainer(*plan) || plan->WindowLeftover) && m.cleanupRunner) {
    // Each permission follows its own finding. With a leftover window but no stale container the
    // name is empty, so the window may be closed and a container may not be removed.
    clean = std::make_shared<NamedContainerCleanup>(
        m.cleanupRunner, staleContainer(*plan) ? plan->Container : std::string(),
        plan->WindowLeftover);
  }
  // Changing the phase before the command is returned makes the key handler ignore a second "y",
  // so one answer cannot start two launches.
  m.wizardInstallLaunchPhase = installLaunchStarting;
  m.wizardInstallLaunchReport.reset();
  return trackJob({"the start of the model server", "Status / live model"},
                  tagWizardRequest<wizardInstallStartMsg>(
                      m, runWizardInstallStartCmd(m.resolveHome(), m.instRunner, m.startRunner,
                                                  std::move(clean), nowRFC3339())));
}

term::Cmd handleWizardInstallLaunchKey(Model& m, const std::string& key) {
  const bool back = key == "esc" || key == "backspace";
  switch (m.wizardInstallLaunchPhase) {
    // While a command is out, every key is ignored, esc included. The wizard stays open to take
    // the answer, and the start cannot be left halfway from here.
    case installLaunchPlanning:
    case installLaunchStarting:
      return {};
    case installLaunchConfirm:
      if (answerOf(key) == Answer::kYes) return startInstallLaunch(m);
      if (answerOf(key) == Answer::kNo) {
        // A "no" does not close the wizard: it moves to the setup-complete card, which tells how
        // to start later. Closing takes another key from there.
        m.wizardInstallLaunchPhase = installLaunchSkipped;
        return {};
      }
      break;
    default:
      break;
  }
  if (back) closeWizard(m);
  return {};
}

Lines renderWizardInstallLaunch(const Model& m, int width) {
  // The cards wrap to the inner width, while wizardCard gets the outer one. Its last argument is 0
  // while the screen waits or asks, 1 for a good end and 2 for a refusal or failure.
  const int w = card::innerWidth(width);
  switch (m.wizardInstallLaunchPhase) {
    case installLaunchPlanning:
      return wizardCard(m, width, kTitle,
                        {"Optional launch:", "", "Active profile:", oneLine(launchProfilePath(m)),
                         "", "Checking the configured port and runtime state…"},
                        0);
    case installLaunchConfirm:
      return wizardCard(m, width, kTitle, renderInstallLaunchConfirm(m, w), 0);
    case installLaunchStarting:
      return wizardCard(m, width, kTitle,
                        {"Starting the active profile in tmux…", "",
                         "Only the runtime the active profile names is started."},
                        0);
    case installLaunchStarted:
      return wizardCard(m, width, kTitle, renderInstallLaunchStarted(m, w), 1);
    case installLaunchSkipped:
    case installLaunchSetupComplete:
      return wizardCard(m, width, kTitle, renderInstallLaunchSetupComplete(m, w), 1);
    case installLaunchRefused:
      return wizardCard(m, width, kTitle, renderInstallLaunchRefused(m, w), 2);
    // A phase without a case of its own is drawn as a failure, so a new phase has to be added
    // above.
    default:
      return wizardCard(m, width, kTitle, renderInstallLaunchFailed(m, w), 2);
  }
}

std::vector<MessageHook> wizardInstallLaunchMessages() {
  return {
      OnMessage<wizardInstallPlanMsg>([](Model& m, const wizardInstallPlanMsg& msg) {
        // Both tests are needed: the first drops an answer that comes when the screen has moved
        // on, the second one from an earlier request when the same screen and phase have been
        // entered again.
        if (!wizardAt(m, wizardScreenInstallLaunch, installLaunchPlanning) ||
            !wizardRequestCurrent(m, msg.request)) {
          return term::Cmd{};
        }
        m.wizardInstallLaunchPlan = msg.plan;
        m.wizardInstallManifestMissing = msg.manifestMissing;
        // A plan that cannot start never reaches the question, so "y" is not offered for it.
        m.wizardInstallLaunchPhase =
            msg.plan.Startable ? installLaunchConfirm : installLaunchRefused;
        return term::Cmd{};
      }),
      OnMessage<wizardInstallStartMsg>([](Model& m, const wizardInstallStartMsg& msg) {
        if (!wizardAt(m, wizardScreenInstallLaunch, installLaunchStarting) ||
            !wizardRequestCurrent(m, msg.request)) {
          return term::Cmd{};
        }
        m.wizardInstallLaunchReport = msg.report;
        // The order counts: a started server wins over a blocked one, and whatever is neither
        // becomes a failure. That last group includes a launch Docker did not confirm, which the
        // failed card words differently.
        m.wizardInstallLaunchPhase = msg.report.Started   ? installLaunchStarted
                                     : msg.report.Blocked ? installLaunchRefused
                                                          : installLaunchFailed;
        return term::Cmd{};
      }),
  };
}

}  // namespace varnex::frontend
