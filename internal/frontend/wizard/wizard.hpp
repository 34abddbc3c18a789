#pragma once

// The install/repair wizard's frame: opening and closing, key routing by
// screen, drawing, the guard every wizard message passes, and the footer
// hints of every screen and phase. Each step's keys, commands and drawing
// live in the step's own file.

#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/installer/plan/wizard.hpp"
#include "internal/installer/runners/runner.hpp"

namespace varnex::frontend {

// Screens.
inline constexpr int wizardScreenPlan = 0;
inline constexpr int wizardScreenRecipes = 1;
inline constexpr int wizardScreenImage = 2;
inline constexpr int wizardScreenEager = 3;
inline constexpr int wizardScreenModelInfo = 4;
inline constexpr int wizardScreenModelCheck = 5;
inline constexpr int wizardScreenProfile = 6;
inline constexpr int wizardScreenLaunch = 7;
inline constexpr int wizardScreenSetActive = 8;
inline constexpr int wizardScreenInstallLaunch = 9;

// Screens 2-9 are steps: keys, body and footer come from steps.hpp.
inline constexpr bool wizardStepScreen(int screen) {
  return screen >= wizardScreenImage && screen <= wizardScreenInstallLaunch;
}

// Phases of screen 2.
inline constexpr int wizardImageChecking = 0;
inline constexpr int wizardImageInstalled = 1;
inline constexpr int wizardImageMissing = 2;
inline constexpr int wizardImageContinuing = 3;
inline constexpr int wizardImageAcquiring = 4;
inline constexpr int wizardImageAcquired = 5;
inline constexpr int wizardImageR2Offer = 6;
inline constexpr int wizardImageLocalOnly = 7;
inline constexpr int wizardImageUnknown = 8;  ///< Docker could not say whether it is installed
// Phases of screen 3.
inline constexpr int wizardEagerChecking = 0;
inline constexpr int wizardEagerOffer = 1;
inline constexpr int wizardEagerSkipped = 2;
inline constexpr int wizardEagerBuilding = 3;
inline constexpr int wizardEagerBuilt = 4;
// Phases of screen 4.
inline constexpr int wizardModelRootPrompt = 0;
inline constexpr int wizardModelPreparing = 1;
inline constexpr int wizardModelReady = 2;
inline constexpr int wizardDockerRootPrompt = 3;
inline constexpr int wizardDockerPlanning = 4;
inline constexpr int wizardDockerPlanShown = 5;
// Phases of screen 5.
inline constexpr int wizardCheckLocating = 0;
inline constexpr int wizardCheckNotFound = 1;
inline constexpr int wizardCheckFound = 2;
inline constexpr int wizardCheckVerifying = 3;
inline constexpr int wizardCheckVerified = 4;
inline constexpr int wizardCheckEstimating = 5;
inline constexpr int wizardCheckEstimated = 6;
inline constexpr int wizardCheckDownloading = 7;
inline constexpr int wizardCheckDownloaded = 8;
inline constexpr int wizardCheckDownloadFailed = 9;
// Phases of screen 6.
inline constexpr int wizardProfileNaming = 0;
inline constexpr int wizardProfileGenerating = 1;
inline constexpr int wizardProfileWritten = 2;
inline constexpr int wizardProfileRefused = 3;
/// The unsafe override's question, after a refusal only the override forces
/// (an image that does not list the recipe's quantisation).
inline constexpr int wizardProfileOverrideAsk = 4;
// Phases of screen 7.
inline constexpr int wizardLaunchRunning = 0;
inline constexpr int wizardLaunchDone = 1;
inline constexpr int wizardLaunchFailed = 2;
// Phases of screen 8.
inline constexpr int wizardSetActivePrompt = 0;
inline constexpr int wizardSetActiveRunning = 1;
inline constexpr int wizardSetActiveDone = 2;
inline constexpr int wizardSetActiveSkipped = 3;
inline constexpr int wizardSetActiveFailed = 4;
// Phases of screen 9.
inline constexpr int installLaunchPlanning = 0;
inline constexpr int installLaunchConfirm = 1;
inline constexpr int installLaunchStarting = 2;
inline constexpr int installLaunchStarted = 3;
inline constexpr int installLaunchSkipped = 4;
inline constexpr int installLaunchSetupComplete = 5;
inline constexpr int installLaunchRefused = 6;
inline constexpr int installLaunchFailed = 7;

/// The card width cap of the wizard (the recipe list alone is drawn at the
/// full frame width).
inline constexpr int kWizardCardWidth = 110;

/// The plan built for the wizard.
struct wizardPlanMsg {
  installer::WizardPlan plan;
};

/// The wizard's plan: BuildWizardPlan for `home` through `runner` under a
/// 64 s deadline, the host read as `roots` says (its system and device
/// folders, Docker's socket and the environment), as Verify reads it.
uikit::term::Cmd runWizardPlanCmd(const std::string& home,
                                  std::shared_ptr<const installer::Runner> runner,
                                  const InstHostRoots& roots = {});

/// The paths of the bootstrap's list (the two roots, the model root as
/// config.env names it, the state folders and config.env) that do not exist
/// now.
std::vector<std::string> absentBootstrapFolders(const std::string& home);
/// Notes in the state root, as made by varnex, each path the wizard watches
/// (`wizardAbsentFolders`) that exists now as a folder or a regular file, and
/// stops watching it. Nothing is noted while the state root is missing.
void noteWizardMadeFolders(Model& m);

/// Opens the wizard from a reset: loading, screen 0, the plan command, and
/// the bootstrap's absent folders watched.
uikit::term::Cmd openWizard(Model& m);
/// Notes the folders the wizard made, then resets every wizard field;
/// issues and cancels nothing.
void closeWizard(Model& m);
/// Loading, screen 0, no plan, and the plan command again.
uikit::term::Cmd replanWizard(Model& m);

/// The phase of `screen` (0 for screens without phases).
int wizardPhaseOf(const Model& m, int screen);
/// The guard of a wizard message issued at `screen` and `phase`: the wizard
/// is open and still there.
bool wizardAt(const Model& m, int screen, int phase);

/// The plan's hard failures; 0 without a plan.
int wizardHardFailures(const Model& m);
/// The plan is loading: the plan command runs or no plan is there.
bool wizardLoading(const Model& m);

uikit::term::Cmd handleWizardKey(Model& m, const std::string& key);
Lines renderWizard(const Model& m, int width);
/// The wizard's key hints in its current screen and phase.
Hints wizardFooter(const Model& m);

/// "Step N of 10" for wizard screen `screen` (0 the plan … 9 the first
/// launch).
std::string wizardStepOf(int screen);
/// The lines a step's card opens with from the runtime image on ("Step N of
/// 10 — " and what the step does, then a blank line); none before it, where
/// the plan and the recipe list say their step themselves.
Lines wizardStepLines(const Model& m);
/// Those lines as the start of a card's text, each ended by a line feed.
std::string wizardStepPrefix(const Model& m);
/// A wizard card of `title` and body lines at the capped width, after the
/// step's lines.
Lines wizardCard(const Model& m, int width, const std::string& title, const Lines& body, int tone);
/// The same card as a body whose text input stands at body line `input`:
/// the input and what follows it stay in view.
Body wizardInputCard(const Model& m, int width, const std::string& title, const Lines& body,
                     int tone, int input);

Screen wizardScreen();

}  // namespace varnex::frontend
