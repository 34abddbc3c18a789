/*
 * Runs the install wizard as one frontend screen: opening it resets its state, snapshots which
 * bootstrap paths are absent and starts a planning command, and the plan message that comes back
 * ends the loading state. From then on keys, drawing and footer hints follow `wizardScreen` and
 * the phase of that step, with the unsafe-override question taking keys first. Step results pass
 * through a wrapper that records paths made while the wizard is open, and closing does the same
 * before it clears the state. State lives in the shared Model, so a field added for the wizard
 * also needs its reset in closeWizard.
 */
#include "internal/frontend/wizard/wizard.hpp"

#include <algorithm>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/wizard/image_step.hpp"
#include "internal/frontend/wizard/model_step.hpp"
#include "internal/frontend/wizard/plan_step.hpp"
#include "internal/frontend/wizard/profile_step.hpp"
#include "internal/frontend/wizard/steps.hpp"
#include "internal/installer/state/bootstrap.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/installer/state/verify.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::frontend {

namespace term = uikit::term;

// The lambda captures copies, so planning reads nothing from the model while it runs. The shared
// pointer keeps the runner alive behind the raw pointer handed to the options; an unset runner is
// passed on as null.
term::Cmd runWizardPlanCmd(const std::string& home, std::shared_ptr<const installer::Runner> runner,
                           const InstHostRoots& roots) {
  return term::Cmd([home, runner, roots]() -> term::Msg {
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(64));
    installer::WizardOptions o;
    o.Home = home;
    o.Runner = runner.get();
    // The host's facts as Verify and the install preview read them.
    o.SysRoot = roots.SysRoot;
    o.DevDri = roots.DevDri;
    o.Getenv = roots.Getenv;
    o.DockerSocket = roots.DockerSocket;
    return wizardPlanMsg{installer::BuildWizardPlan(ctx, o)};
  });
}

// Snapshots the paths a bootstrap would use that do not exist yet. It has to run before a step can
// create one, since anything on this list that exists later counts as made by the wizard; what is
// already there, such as a user's own config.env, stays off it and remains the user's.
std::vector<std::string> absentBootstrapFolders(const std::string& home) {
  std::vector<std::string> out;
  for (const auto& item :
       installer::BootstrapPlanPaths(home, "", installer::ResolveForHome(home).ModelRoot)) {
    if (item.Path.empty()) continue;
    if (!sys::PathExists(item.Path)) out.push_back(item.Path);
  }
  return out;
}

// Moves paths from the absent list into varnex's own record once they exist. It can run many times
// while the wizard is open: a recorded path leaves the list, the rest wait for the next call. With
// the state root and its `logs` absent at opening and just the state root made since, that one is
// recorded and `logs` stays listed.
void noteWizardMadeFolders(Model& m) {
  if (m.wizardAbsentFolders.empty()) return;
  const std::string state_root = installer::Resolve(m.resolveHome()).StateRoot;
  // The record is kept per state root, so until that folder exists nothing can be noted; returning
  // here leaves the list whole for a later call.
  if (!installer::isDir(state_root)) return;
  std::vector<std::string> still;
  for (auto& dir : m.wizardAbsentFolders) {
    // A folder (or config.env, which the model storage step writes) that is
    // there now was made while the wizard was open: by one of its steps, or
    // by the bootstrap of the preview it opened.
    const bool made = installer::isDir(dir) || sys::IsRegularFile(dir);
    // A path leaves the list only after its note succeeded; if that fails it is kept and tried
    // again. `made` is tested first so that a path still absent is not recorded.
    if (made && installer::NoteMadeByVarnex(state_root, dir).ok()) continue;
    still.push_back(std::move(dir));
  }
  m.wizardAbsentFolders = std::move(still);
}

void closeWizard(Model& m) {
  // Noting has to come before the resets, which clear the absent list it reads. The guard keeps
  // openWizard's call on a closed wizard from noting anything.
  if (m.wizardActive) noteWizardMadeFolders(m);
  m.wizardActive = false;
  m.wizardRunning = false;
  m.wizardPlan.reset();
  m.wizardScreen = 0;
  m.wizardCursor = 0;
  m.wizardSelectedID.clear();
  m.wizardOverrideConfirm = false;
  m.wizardOverrideID.clear();
  m.wizardOverride = false;
  m.wizardImageRef.clear();
  m.wizardImagePhase = 0;
  m.wizardImageErr.clear();
  m.wizardImageSource = installer::kAcquireFromRegistry;
  m.wizardAcquireResult.reset();
  m.wizardPullLines.clear();
  m.wizardPullSpin = 0;
  m.wizardPullElapsed = 0;
  // Closing abandons a stream: its job runs on without waiting for us.
  abandonStream(m.wizardPullCh);
  m.wizardEagerPhase = 0;
  m.wizardEagerStatus = installer::kEagerBuildable;
  m.wizardEagerDockerErr.clear();
  m.wizardEagerTag.clear();
  m.wizardEagerLogPath.clear();
  m.wizardEagerResult.reset();
  m.wizardEagerLines.clear();
  m.wizardEagerSpin = 0;
  m.wizardEagerElapsed = 0;
  abandonStream(m.wizardEagerCh);
  m.wizardModelPhase = 0;
  m.wizardModelInfo.reset();
  m.wizardModelRootInput.clear();
  m.wizardModelRootErr.clear();
  m.wizardDockerStorage.reset();
  m.wizardDockerRootInput.clear();
  m.wizardDockerRootErr.clear();
  m.wizardDockerSetupPlan.reset();
  m.wizardRequest = 0;
  m.wizardModelCheck.reset();
  m.wizardModelDirEmpty = false;
  m.wizardRecipeImageAbsent.clear();
  m.wizardRecipeImageErr.clear();
  m.wizardModelCheckPhase = 0;
  m.wizardVerify.reset();
  m.wizardAllowHF = false;
  m.wizardEstimate.reset();
  m.wizardDownloadImage.clear();
  m.wizardDownloadResult.reset();
  m.wizardDownloadLogPath.clear();
  m.wizardDownloadLines.clear();
  m.wizardDownloadSpin = 0;
  m.wizardDownloadElapsed = 0;
  abandonStream(m.wizardDownloadCh);
  m.wizardProfilePhase = 0;
  m.wizardProfileName.clear();
  m.wizardProfileResult.reset();
  m.wizardLaunchPhase = 0;
  m.wizardLaunchPreview.reset();
  m.wizardLaunchErr.clear();
  m.wizardSetActivePhase = 0;
  m.wizardSetActiveResult.reset();
  m.wizardSetActiveErr.clear();
  m.wizardInstallLaunchPhase = 0;
  m.wizardInstallLaunchPlan.reset();
  m.wizardInstallLaunchReport.reset();
  m.wizardInstallManifestMissing = false;
  m.wizardChanges.clear();
  m.wizardAbsentFolders.clear();
  // Left empty, it matches no screen and phase, so the first step message after the next opening
  // checks the folders.
  m.wizardFoldersCheckedAt.clear();
}

// Starts from a reset state even when a wizard is already open, whose made folders closeWizard
// then notes first. The absent paths are read before the command is returned, thus before planning
// or a step runs. The caller has to see that the command is run, for the loading state lasts until
// its message arrives.
term::Cmd openWizard(Model& m) {
  closeWizard(m);
  m.wizardActive = true;
  m.wizardRunning = true;
  m.wizardScreen = wizardScreenPlan;
  m.wizardAbsentFolders = absentBootstrapFolders(m.resolveHome());
  return runWizardPlanCmd(m.resolveHome(), m.instRunner, m.instHostRoots);
}

// Plans again without closeWizard, so the changes made so far, the absent paths and a confirmed
// override all survive. The cursor is set anew when the plan arrives.
term::Cmd replanWizard(Model& m) {
  m.wizardRunning = true;
  m.wizardPlan.reset();
  m.wizardScreen = wizardScreenPlan;
  return runWizardPlanCmd(m.resolveHome(), m.instRunner, m.instHostRoots);
}

// Each step keeps its own phase field, and the numbers mean something only together with the
// screen. The plan and the recipe list have no phases and give 0.
int wizardPhaseOf(const Model& m, int screen) {
  switch (screen) {
    case wizardScreenImage:
      return m.wizardImagePhase;
    case wizardScreenEager:
      return m.wizardEagerPhase;
    case wizardScreenModelInfo:
      return m.wizardModelPhase;
    case wizardScreenModelCheck:
      return m.wizardModelCheckPhase;
    case wizardScreenProfile:
      return m.wizardProfilePhase;
    case wizardScreenLaunch:
      return m.wizardLaunchPhase;
    case wizardScreenSetActive:
      return m.wizardSetActivePhase;
    case wizardScreenInstallLaunch:
      return m.wizardInstallLaunchPhase;
    default:
      return 0;
  }
}

bool wizardAt(const Model& m, int screen, int phase) {
  return m.wizardActive && m.wizardScreen == screen && wizardPhaseOf(m, screen) == phase;
}

int wizardHardFailures(const Model& m) {
  return m.wizardPlan ? m.wizardPlan->Preflight.HardFailures : 0;
}

// Either condition is enough, since a re-plan drops the old plan at once. Code that follows a
// false answer here may rely on a plan being present.
bool wizardLoading(const Model& m) { return m.wizardRunning || !m.wizardPlan; }

term::Cmd handleWizardKey(Model& m, const std::string& key) {
  // While planning runs, the one thing to do is leave. Closing does not stop the command; its
  // message is dropped when it finds the wizard inactive.
  if (wizardLoading(m)) {
    if (key == "esc" || key == "backspace") closeWizard(m);
    return {};
  }
  // The open question takes keys ahead of the screens, so list keys such as "r" or a row number
  // cannot act beneath it.
  if (m.wizardOverrideConfirm) {
    // Only "y" proceeds: Enter, as "n", takes the default and cancels.
    const Answer a = answerOf(key);
    if (a == Answer::kYes) {
      // The id is copied out first, since the field is cleared before enterImageCheck reads it by
      // reference.
      const std::string id = m.wizardOverrideID;
      m.wizardOverrideConfirm = false;
      m.wizardOverrideID.clear();
      m.wizardOverride = true;
      return enterImageCheck(m, id);
    }
    // Backspace leaves the question open.
    if (a == Answer::kNo || key == "esc") {
      m.wizardOverrideConfirm = false;
      m.wizardOverrideID.clear();
    }
    return {};
  }
  if (m.wizardScreen == wizardScreenRecipes) return handleWizardRecipesKey(m, key);
  if (wizardStepScreen(m.wizardScreen)) return wizardStepKey(m, key);
  return handleWizardPlanKey(m, key);
}

// Screens are numbered from 0 while the reader counts from 1: the model check, screen 5 of 0 to 9,
// reads "Step 6 of 10".
std::string wizardStepOf(int screen) {
  return "Step " + std::to_string(screen + 1) + " of " +
         std::to_string(wizardScreenInstallLaunch + 1);
}

Lines wizardStepLines(const Model& m) {
  static const char* const kSteps[] = {"runtime image",  "eager image",    "model storage",
                                       "model check",    "launch profile", "launch preview",
                                       "active profile", "first launch"};
  // Relies on the step screens being consecutive and in the order of kSteps. For the model check 5
  // - 2 gives index 3, "model check"; the plan and the recipe list come out negative and get no
  // step line.
  const int step = m.wizardScreen - wizardScreenImage;
  if (wizardLoading(m) || step < 0 || step >= static_cast<int>(std::size(kSteps))) return {};
  return {wizardStepOf(m.wizardScreen) + " — " + kSteps[step] + ".", ""};
}

std::string wizardStepPrefix(const Model& m) {
  std::string out;
  for (const auto& l : wizardStepLines(m)) out += l + "\n";
  return out;
}

namespace {

Lines withStep(const Model& m, const Lines& body) {
  Lines out = wizardStepLines(m);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

Lines wizardCard(const Model& m, int width, const std::string& title, const Lines& body, int tone) {
  return m.splitCard(title, sys::Join(withStep(m, body), "\n"), std::min(width, kWizardCardWidth),
                     tone);
}

// `input` is the row of the text input within `body`; a negative value means there is none and is
// passed on as -1.
Body wizardInputCard(const Model& m, int width, const std::string& title, const Lines& body,
                     int tone, int input) {
  // The step heading pushes the body down, so the input's row moves by as much: with the two
  // heading lines, row 3 becomes 5.
  const int shift = static_cast<int>(wizardStepLines(m).size());
  return inputCardBody(m, title, withStep(m, body), std::min(width, kWizardCardWidth), tone,
                       input < 0 ? -1 : input + shift);
}

Lines renderWizard(const Model& m, int width) {
  const int capped = std::min(width, kWizardCardWidth);
  if (wizardLoading(m)) {
    return wizardCard(m, capped, "Install / repair stack",
                      {"State root: ~/varnex", "", "Preview only — no changes are made in this step.",
                       "", "Detecting hardware and checking prerequisites… please wait."},
                      0);
  }
  if (m.wizardScreen == wizardScreenRecipes) {
    if (m.wizardOverrideConfirm) return renderWizardOverride(m, capped);
    // The list gets the full width, unlike the cards; the row heights measured in wizardScreen's
    // body hook have to use this same width.
    return renderWizardRecipes(m, width);
  }
  if (wizardStepScreen(m.wizardScreen)) return renderWizardStep(m, capped);
  return renderWizardPlan(m, capped);
}

namespace {

// These are words only; the keys are acted on by each step's handler, so a key changed there has
// to be changed here. Within a screen the narrower tests come before the general return.
Hints stepFooter(const Model& m) {
  const int phase = wizardPhaseOf(m, m.wizardScreen);
  switch (m.wizardScreen) {
    case wizardScreenImage:
      if (phase == wizardImageChecking || phase == wizardImageAcquiring) return withPair({});
      if (phase == wizardImageMissing) return withPair({{"y/enter", "pull"}, {"n", "skip"}, {"esc", "back"}});
      if (phase == wizardImageR2Offer) {
        if (!wizardImageAcquireOffered(m)) return withPair({{"n", "skip"}, {"esc", "back"}});
        return withPair({{"y/enter", "install from Cloudflare"}, {"n", "skip"}, {"esc", "back"}});
      }
      if (phase == wizardImageUnknown) {
        return withPair({{"r", "check again"}, {"c/enter", "continue"}, {"esc", "back"}});
      }
      return withPair({{"c/enter", "continue"}, {"esc", "back"}});
    case wizardScreenEager:
      if (phase == wizardEagerChecking || phase == wizardEagerBuilding) return withPair({});
      if (phase == wizardEagerOffer) return withPair({{"y", "build"}, {"n", "skip"}, {"esc", "back"}});
      // Skipped, built or failed: the card waits for Enter.
      return withPair({{"c/enter", "continue"}, {"esc", "back"}});
    case wizardScreenModelInfo:
      if (phase == wizardModelRootPrompt) {
        return inputHints("model root", "save & continue", "cancel");
      }
      if (phase == wizardModelPreparing || phase == wizardDockerPlanning) return withPair({});
      if (phase == wizardDockerRootPrompt) {
        return inputHints("docker root", "review plan", "cancel");
      }
      if (phase == wizardDockerPlanShown) return withPair({{"esc", "back"}});
      return withPair({{"c/enter", "continue"}, {"d", "docker storage"}, {"esc", "back"}});
    case wizardScreenModelCheck:
      if (phase == wizardCheckLocating || phase == wizardCheckVerifying ||
          phase == wizardCheckEstimating || phase == wizardCheckDownloading) {
        return withPair({});
      }
      // An offline recipe has no remote fallback: no skip, no "remote ref".
      if (phase == wizardCheckNotFound && wizardModelPlaceholder(m)) {
        // A placeholder is never estimated or downloaded.
        if (!wizardRemoteModelUsable(m)) return withPair({{"esc", "abort"}});
        return withPair({{"s", "skip download"}, {"esc", "abort"}});
      }
      if (phase == wizardCheckNotFound) {
        if (!wizardRemoteModelUsable(m)) return withPair({{"c/enter", "continue"}, {"esc", "abort"}});
        return withPair({{"c/enter", "continue"}, {"s", "skip download"}, {"esc", "abort"}});
      }
      if (phase == wizardCheckEstimated) {
        // No image Docker confirmed: no download is offered, a new check is.
        const Command go = wizardDownloadOffered(m) ? Command{"c/enter", "download"}
                                                    : Command{"r", "check again"};
        if (!wizardRemoteModelUsable(m)) return withPair({go, {"esc", "abort"}});
        return withPair({go, {"s", "skip download"}, {"esc", "abort"}});
      }
      // Has to precede the general failure below: where no download started there are no files to
      // resume or verify, so "r" checks again instead.
      if (phase == wizardCheckDownloadFailed && wizardDownloadNotStarted(m)) {
        if (!wizardRemoteModelUsable(m)) return withPair({{"r", "check again"}, {"esc", "abort"}});
        return withPair({{"r", "check again"}, {"c/enter", "remote ref"}, {"esc", "abort"}});
      }
      if (phase == wizardCheckDownloadFailed) {
        if (!wizardRemoteModelUsable(m)) {
          return withPair({{"r", "retry resume"}, {"v", "verify"}, {"esc", "abort"}});
        }
        return withPair(
            {{"r", "retry resume"}, {"v", "verify"}, {"c/enter", "remote ref"}, {"esc", "abort"}});
      }
      // A failed verification turns Enter into resuming the download; a passed one falls through
      // to the plain continue below.
      if (phase == wizardCheckVerified && wizardVerifyFailed(m)) {
        return withPair({{"r/enter", "resume download"}, {"esc", "abort"}});
      }
      return withPair({{"c/enter", "continue"}, {"esc", "back"}});
    case wizardScreenProfile:
      if (phase == wizardProfileNaming) {
        return inputHints("profile name", "generate", "back");
      }
      if (phase == wizardProfileGenerating) return withPair({});
      if (phase == wizardProfileWritten) return withPair({{"c/enter", "continue"}, {"esc", "back"}});
      if (phase == wizardProfileOverrideAsk) {
        return questionHints("proceed (unsafe)", "cancel");
      }
      if (wizardProfileOverridable(m)) {
        return withPair({{"o", "override (unsafe)"}, {"esc", "back"}});
      }
      return withPair({{"esc", "back"}});
    case wizardScreenLaunch:
      if (phase == wizardLaunchRunning) return withPair({});
      if (phase == wizardLaunchDone) return withPair({{"c/enter", "continue"}, {"esc", "back"}});
      return withPair({{"esc", "back"}});
    case wizardScreenSetActive:
      if (phase == wizardSetActivePrompt) {
        return withPair({{"enter", "set active"}, {"s", "skip"}, {"esc", "abort"}});
      }
      if (phase == wizardSetActiveRunning) return withPair({});
      if (phase == wizardSetActiveDone) return withPair({{"c/enter", "continue"}, {"esc", "back"}});
      return withPair({{"esc", "back"}});
    case wizardScreenInstallLaunch:
      if (phase == installLaunchPlanning || phase == installLaunchStarting) return withPair({});
      if (phase == installLaunchConfirm) {
        return questionHints("launch now", "skip (no launch)", "abort");
      }
      return withPair({{"esc", "back"}});
    default:
      return {};
  }
}

}  // namespace

// Mirrors the order of handleWizardKey, loading first and then the override question, so the hints
// match the handler that will get the key.
Hints wizardFooter(const Model& m) {
  if (wizardLoading(m)) return withPair({{"esc", "back"}});
  if (m.wizardOverrideConfirm) return questionHints("proceed (unsafe)", "cancel");
  if (m.wizardScreen == wizardScreenRecipes) {
    // A recipe's row number chooses it too; "r" plans again.
    Hints h = {{"↑/↓", "move"}, {"enter", "select"}};
    const int rows = m.wizardPlan ? static_cast<int>(m.wizardPlan->Choices.size()) : 0;
    if (const std::string keys = numberKeys(rows); !keys.empty()) h.push_back({keys, "select"});
    h.insert(h.end(), {{"r", "rerun"}, {"esc", "back"}});
    return withPair(std::move(h));
  }
  if (wizardStepScreen(m.wizardScreen)) return stepFooter(m);
  // Hard failures change the wording of the continue hint, not the set of keys.
  if (wizardHardFailures(m) > 0) {
    return withPair(
        {{"r", "rerun"}, {"c/enter", "continue anyway"}, {"p", "install preview"}, {"esc", "abort"}});
  }
  return withPair(
      {{"r", "rerun"}, {"c/enter", "continue"}, {"p", "install preview"}, {"esc", "abort"}});
}

// The first line of what the wizard's card keeps in view: its open
// question, or what "v" answered on the failed download; "" for none.
std::string wizardHeld(const Model& m) {
  // The strings below name lines the step cards draw, such as "Press Enter to download." on the
  // estimate, so rewording a card means changing its string here too.
  if (wizardLoading(m)) return "";
  if (m.wizardOverrideConfirm) return kOverrideQuestion;
  const int phase = wizardPhaseOf(m, m.wizardScreen);
  switch (m.wizardScreen) {
    case wizardScreenImage:
      if (phase == wizardImageMissing) return "Pull it now (exact pinned tag)?";
      if (phase == wizardImageR2Offer)
        return "This is a local-only tag and is NOT registry-pullable";
      return "";
    case wizardScreenEager:
      return phase == wizardEagerOffer ? "Press y to build, n to skip" : "";
    case wizardScreenModelCheck:
      if (phase == wizardCheckEstimated) return "Press Enter to download.";
      if (phase == wizardCheckDownloadFailed && m.wizardVerify) return "Verify result:";
      return "";
    case wizardScreenProfile:
      return phase == wizardProfileOverrideAsk ? kOverrideQuestion : "";
    case wizardScreenSetActive:
      return phase == wizardSetActivePrompt ? "This makes Varnex use this profile by default." : "";
    case wizardScreenInstallLaunch:
      return phase == installLaunchConfirm ? "This is a real launch — it starts vLLM now in tmux."
                                           : "";
    default:
      return "";
  }
}

Screen wizardScreen() {
  Screen s;
  s.name = "wizard";
  s.keys = handleWizardKey;
  s.render = renderWizard;
  // The recipe list keeps its title and step lines and its cursor row in
  // view; every other step is a card.
  s.body = [](const Model& m, int width) {
    // A step with an open text input keeps it in view.
    if (!wizardLoading(m) && !m.wizardOverrideConfirm) {
      const int capped = std::min(width, kWizardCardWidth);
      if (m.wizardScreen == wizardScreenModelInfo) return wizardModelInfoBody(m, capped);
      if (m.wizardScreen == wizardScreenProfile) return wizardProfileBody(m, capped);
    }
    Body b = plainBody(renderWizard(m, width));
    if (wizardLoading(m) || m.wizardScreen != wizardScreenRecipes || m.wizardOverrideConfirm) {
      return b;
    }
    // A row takes as many lines as its label needs.
    b.head = wizardRecipeHead(m, width);
    // Counts lines, not rows: with a head of 4 lines and rows of 1 and 2 lines above a cursor at
    // 2, focus is 4 + 1 + 2 = 7. Rows are measured at the width they are drawn with, otherwise the
    // focus would drift from the cursor.
    b.focus = b.head;
    for (int i = 0; i < m.wizardCursor; i++) {
      b.focus += static_cast<int>(wizardRecipeRow(m, i, false, width).size());
    }
    b.focusRows = static_cast<int>(wizardRecipeRow(m, m.wizardCursor, true, width).size());
    return b;
  };
  s.view = [](const Model& m) {
    return std::to_string(m.wizardScreen) + "/" + std::to_string(wizardPhaseOf(m, m.wizardScreen));
  };
  s.selection = [](const Model& m) {
    const int n = m.wizardPlan ? static_cast<int>(m.wizardPlan->Choices.size()) : 0;
    return Selection{n, m.wizardCursor};
  };
  s.select = [](Model& m, int row) { m.wizardCursor = row; };
  s.held = wizardHeld;
  s.footer = wizardFooter;
  s.actions = {"inst_install_repair"};
  s.activate = [](Model& m, const std::string&) { return openWizard(m); };
  s.messages.push_back(OnMessage<wizardPlanMsg>([](Model& m, const wizardPlanMsg& msg) {
    // A plan is taken whatever the screen: only a re-plan or an opening
    // issues one.
    if (!m.wizardActive) return term::Cmd{};
    m.wizardPlan = msg.plan;
    m.wizardRunning = false;
    // Taken from the new plan, so the cursor of a previous plan is not carried over to a list it
    // may not fit.
    m.wizardCursor = m.wizardPlan->RecommendedIndex();
    return term::Cmd{};
  }));
  // Step hooks are wrapped here instead of in the steps, so a new step gets the folder check
  // without code of its own.
  for (auto& hook : wizardStepMessages()) {
    // A step's result may have made a folder of the local state: noted when
    // the step's screen or phase moves (its stream's lines do not).
    hook.handle = [handle = std::move(hook.handle)](Model& m, const term::Msg& msg) {
      // The step's handler, moved into this wrapper, runs first because it is what moves the
      // screen or phase; comparing before it would miss the change until a later message.
      term::Cmd cmd = handle(m, msg);
      const std::string at =
          std::to_string(m.wizardScreen) + "/" + std::to_string(wizardPhaseOf(m, m.wizardScreen));
      // The handler may have closed the wizard, which has then already noted the folders and
      // cleared the list. A move made by a key alone is picked up at the next step message or on
      // closing.
      if (m.wizardActive && at != m.wizardFoldersCheckedAt) {
        m.wizardFoldersCheckedAt = at;
        noteWizardMadeFolders(m);
      }
      return cmd;
    };
    s.messages.push_back(std::move(hook));
  }
  for (auto& in : wizardStepInputs()) s.inputs.push_back(std::move(in));
  return s;
}

}  // namespace varnex::frontend
