#pragma once

// The one state record of the terminal interface. The terminal runtime holds
// it and calls Init, Update and View; every handler is a method that changes
// the record in place and returns at most one command. Commands capture
// copies of what they need and report back only through messages.
//
// Each screen keeps its own block of fields here, next to the core's, and
// plugs its hooks in through `ScreenSet` (screens.hpp).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/config/config.hpp"
#include "internal/frontend/core/card_list.hpp"
#include "internal/frontend/core/endpoint.hpp"
#include "internal/frontend/core/menu.hpp"
#include "internal/frontend/core/model_records.hpp"
#include "internal/frontend/core/screens.hpp"
#include "internal/frontend/jobs/events.hpp"
#include "internal/installer/images/docker_root.hpp"
#include "internal/installer/images/image_cache.hpp"
#include "internal/installer/images/imageref.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/installer/images/tuned_install.hpp"
#include "internal/installer/images/tuned_manifest.hpp"
#include "internal/installer/images/tuned_update.hpp"
#include "internal/installer/launch/launch.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/models/profilegen.hpp"
#include "internal/installer/modelstore/hf_auth.hpp"
#include "internal/installer/modelstore/model_delete.hpp"
#include "internal/installer/modelstore/model_runner.hpp"
#include "internal/installer/plan/preview.hpp"
#include "internal/installer/plan/wizard.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/installer/state/bootstrap.hpp"
#include "internal/installer/state/hardware.hpp"
#include "internal/installer/state/manifest.hpp"
#include "internal/installer/state/oplock.hpp"
#include "internal/installer/state/verify.hpp"
#include "internal/pciefix/execute.hpp"
#include "internal/pciefix/plan.hpp"
#include "internal/pciefix/runner.hpp"
#include "internal/probe/diagnostics.hpp"
#include "internal/probe/health.hpp"
#include "internal/probe/pcie.hpp"
#include "internal/probe/port.hpp"
#include "internal/probe/runner.hpp"
#include "internal/probe/smoke.hpp"
#include "internal/probe/verify.hpp"
#include "internal/probe/xpustats.hpp"
#include "internal/runtimeops/debug_shell.hpp"
#include "internal/runtimeops/images.hpp"
#include "internal/runtimeops/live_status.hpp"
#include "internal/runtimeops/profile_duplicate.hpp"
#include "internal/runtimeops/profile_edit.hpp"
#include "internal/runtimeops/profile_select.hpp"
#include "internal/runtimeops/readiness.hpp"
#include "internal/runtimeops/recipe_profiles.hpp"
#include "internal/runtimeops/restart.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/runtimeops/start_runner.hpp"
#include "internal/runtimeops/window_view.hpp"
#include "internal/sys/http.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"
#include "internal/uninstaller/preview.hpp"
#include "internal/uninstaller/tuned_removal.hpp"
#include "uikit/components/help.hpp"
#include "uikit/term/program.hpp"
#include "uikit/theme/theme.hpp"

namespace varnex::frontend {

using uikit::components::HelpEntry;

struct tailData;

/// The width tier of a terminal width: 3 from 180 columns, 2 from 120, 1
/// from 90, else 0.
int dashColumns(int width);

class Model : public uikit::term::Model {
 public:
  // ---- interface core ----
  int width = 0;      ///< terminal columns; 0 until the first window size
  int height = 0;     ///< terminal rows, likewise
  bool help = false;  ///< the shortcut overlay is open
  /// "q" or ctrl+c came while jobs ran: the quit question is open and names
  /// them (what each does, as they were when it was asked).
  bool quitAsk = false;
  std::vector<std::string> quitJobs;
  uikit::theme::Theme theme;
  config::Config cfg;
  /// Read-only commands of the probes.
  std::shared_ptr<const probe::Runner> runner;
  /// Read-only commands of the installer and the runtime operations.
  std::shared_ptr<const installer::Runner> instRunner;
  /// Busy-port and health probes handed to the stop execution.
  probe::PortFunc stopPortProbe;
  probe::CheckFunc stopHealthProbe;
  MenuTree menus;
  Registry registry;
  std::vector<std::string> nav;  ///< open menus, bottom first; never empty
  int cursor = 0;                ///< highlighted row of the current menu
  std::string stubAction;        ///< action whose stub card is open; "" when none
  std::string dashTab;           ///< the dashboard tab; "" draws Home
  int dashFocus = 0;
  bool groupActive = false;  ///< a dashboard group menu is open
  int groupIdx = 0;
  int groupCursor = 0;
  int dashScroll = 0;
  int dashHoverGroup = -1;  ///< card under the pointer; -1 for none
  std::string dashHoverTab;
  /// First shown line of the scrolled part of a body taller than the
  /// terminal (a menu, a screen, the overlay); kept so the window moves only
  /// when its selected row leaves it or a scroll key moves it.
  int bodyScroll = 0;
  /// What the window belongs to: the drawn body's screen and title. Another
  /// body starts from its top.
  std::string bodyOwner;
  /// The page keys, Home/End or the wheel moved the window away from the
  /// selected row: past the end of a list whose last row is selected (or
  /// above its first), or over the card of an open text input. It stays
  /// where they put it, the row out of view if need be, until the selected
  /// row changes or an answer comes to stand under it (`windowMovedFrom` is
  /// the row's first line when it moved, `windowMovedRows` its lines), an
  /// open input takes a key, the terminal changes size or another body is
  /// drawn; the window then keeps the row in view again.
  bool windowMoved = false;
  int windowMovedFrom = -1;
  int windowMovedRows = 0;
  /// The lists the drawn card cuts after their first rows are shown whole
  /// ("a" on a card with a "…(N more; a shows all)" line); until another
  /// body is drawn.
  bool allRows = false;
  /// What the home view keeps between its calls, by the steps of the loop.
  mutable HomeMemo homeMemo;

  // ---- back ends shared by the screens ----
  /// Mutations of the runtime: stale containers, the server window, images.
  std::shared_ptr<const uninstaller::CleanupRunner> cleanupRunner;
  /// Image checks, pulls and acquisitions; the eager build; loading a
  /// tuned-image archive. One stateless runner serves all three.
  std::shared_ptr<const installer::ImageRunner> instImageRunner;
  std::shared_ptr<const installer::EagerRunner> instEagerRunner;
  std::shared_ptr<const installer::ImageLoadRunner> instImageLoadRunner;
  /// The image manager's installed images and registry tags (the
  /// discoverer with its own 20 s client).
  std::shared_ptr<const runtimeops::ImageLister> imageLister;
  std::shared_ptr<const runtimeops::TagDiscoverer> tagDiscoverer;
  /// Downloader and utility containers of the model store; deletions and
  /// the workspace repair.
  std::shared_ptr<const installer::ModelRunner> instModelRunner;
  std::shared_ptr<const installer::ModelDeleteRunner> instModelDeleteRunner;
  /// How long a model folder's deletion, update or ownership repair waits
  /// for another operation holding that folder's lock (a download).
  std::chrono::milliseconds modelLockWait = installer::kOperationLockWait;
  /// Tuned-image manifests and archives: no time limit of its own, the
  /// caller's context bounds each request.
  std::shared_ptr<sys::HTTPDoer> r2Fetcher;
  /// The two tmux forms of a start: the start and restart executions.
  std::shared_ptr<const runtimeops::StartRunner> startRunner;
  /// The PCIe fix's sudo authentication and downgrade commands.
  std::shared_ptr<const pciefix::Runner> pcieFixRunner;
  /// The debug shell's tmux commands (plan and preparation).
  std::shared_ptr<const runtimeops::DebugShellRunner> debugRunner;
  /// The two terminal hand-offs: each makes the command that hands the
  /// terminal to the program of its argument list (program first). Set by
  /// `NewWithConfig`; empty in a model built with other screens.
  std::function<uikit::term::Cmd(std::vector<std::string>)> attachCmd;
  std::function<uikit::term::Cmd(std::vector<std::string>)> debugHandoffCmd;

  // ---- runtime screens ----
  // readiness and start, stop, restart (runtime/)
  /// Readiness and start: the check, then the start flow in the same screen.
  bool readyActive = false;
  bool readyRunning = false;  ///< a readiness check is in flight
  std::shared_ptr<const runtimeops::Readiness> readyResult;
  bool startConfirm = false;      ///< the start flow has replaced the readiness view
  bool startPlanRunning = false;  ///< a start plan is in flight
  std::shared_ptr<const runtimeops::StartPlan> startPlan;
  bool startExecuting = false;  ///< the start runs; the screen takes no key
  std::shared_ptr<const runtimeops::StartReport> startReport;
  /// Stop: the plan, then the stop of the one runtime it names.
  bool stopActive = false;
  bool stopRunning = false;  ///< a stop plan is in flight
  std::shared_ptr<const runtimeops::StopPlan> stopPlan;
  bool stopExecuting = false;  ///< the stop runs; the screen takes no key
  std::shared_ptr<const runtimeops::StopReport> stopReport;
  /// Restart: a stop plan as the preview, then stop and start.
  bool restartActive = false;
  bool restartRunning = false;  ///< the preview is in flight
  std::shared_ptr<const runtimeops::StopPlan> restartPlan;
  bool restartExecuting = false;  ///< the restart runs; the screen takes no key
  std::shared_ptr<const runtimeops::RestartReport> restartReport;

  // ---- check screens ----
  // probe, smoke, status, xpu-smi, PCIe, verification, diagnostics, log tail (checks/)
  /// The server the open endpoint check (or the readiness check) asks,
  /// taken when it opened or was run again (`serverEndpoint`).
  ServerEndpoint checkEndpoint;
  /// The health and model-list screen: the action that opened it; "" when closed.
  std::string probeAction;
  bool probeRunning = false;
  std::shared_ptr<const probe::Result> probeResult;
  bool smokeActive = false;
  bool smokeRunning = false;
  std::shared_ptr<const probe::SmokeResult> smokeResult;
  std::string smokeServedBy;  ///< who serves the port the smoke prompt asked
  bool statusActive = false;
  bool statusRunning = false;
  std::shared_ptr<const runtimeops::LiveStatus> statusResult;
  bool xpuActive = false;
  bool xpuRunning = false;
  std::shared_ptr<const probe::XPUStats> xpuResult;
  /// The last statistics run of this run in one line, and the memory in use
  /// it read (kept when the screen closes); "" before the first.
  std::string xpuLastCheck;
  std::string xpuLastMemory;
  bool pcieActive = false;
  bool pcieRunning = false;
  std::shared_ptr<const probe::PCIeStatus> pcieResult;
  /// The outcome of the last PCIe check of this run in one line (kept when
  /// the screen closes); "" before the first.
  std::string pcieLastCheck;
  bool verifyActive = false;
  bool verifyRunning = false;
  std::shared_ptr<const probe::VerifyResult> verifyResult;
  std::string verifyServedBy;  ///< who serves the port the verification asked
  bool diagActive = false;
  bool diagRunning = false;
  std::shared_ptr<const probe::Diagnostics> diagResult;
  /// The log tail: read on the loop when it opens and on "r".
  bool tailActive = false;
  std::shared_ptr<const frontend::tailData> tailData;
  /// The log the tail shows: "" for the server's current log, else the path
  /// of an operation's log (a download's, from its recovery card).
  std::string tailLog;

  // ---- profile screens ----
  // select, duplicate, edit, quick-set, profile from recipe (profiles/)
  // Select profile: the listing, its cursor and window, the last outcomes.
  bool selectActive = false;
  std::optional<runtimeops::SelectProfilePlan> selectPlan;
  RowIndexPtr selectRows;  ///< the heights of the listed profiles' blocks
  int selectCursor = 0;
  std::optional<runtimeops::ApplyResult> selectApplied;
  int selectPhase = 0;  ///< 0 list, 1 delete confirmation
  std::optional<runtimeops::ProfileInfo> selectDeleteTarget;
  std::optional<runtimeops::DeleteProfileResult> selectDeleteResult;
  // Duplicate profile.
  bool duplicateActive = false;
  std::optional<runtimeops::DuplicatePlan> duplicatePlan;
  std::string duplicateName;
  int duplicatePhase = 0;  ///< 0 name input, 1 done, 2 refused
  std::optional<runtimeops::DuplicateResult> duplicateResult;
  std::optional<runtimeops::ApplyResult> duplicateSetActive;
  // Edit profile.
  bool editActive = false;
  std::optional<runtimeops::SelectProfilePlan> editPlan;
  RowIndexPtr editRows;  ///< the heights of the listed profiles' rows
  int editPhase = 0;     ///< 0 list, 1 fields, 2 value input, 3 confirmation, 4 done
  int editProfileCursor = 0;
  int editFieldCursor = 0;
  std::string editProfilePath;
  std::string editProfileName;
  std::map<std::string, std::string> editValues;
  std::string editInput;
  std::string editPreview;
  /// In the list: why a profile cannot be edited; in the input: why the
  /// value is invalid.
  std::string editPreviewErr;
  std::optional<runtimeops::EditResult> editResult;
  // Quick set MODEL: a pending MODEL typed in modes 0 and 1, applied in
  // modes 2 and 3. The pending value outlives the screen.
  bool qsActive = false;
  int qsMode = 0;   ///< 0 HF id, 1 local path, 2 apply to current, 3 duplicate then apply
  int qsPhase = 0;  ///< 0 input, 1 stored, 2 confirmation, 3 done, 4 refused
  std::string qsInput;
  std::string qsPendingModel;
  std::string qsPendingKind;  ///< "Hugging Face model id" or "local model path"
  std::string qsErr;
  std::optional<runtimeops::DuplicateResult> qsDup;
  std::optional<runtimeops::EditResult> qsEdit;
  std::optional<runtimeops::ApplyResult> qsSetActive;
  // Profile from recipe: the graded recipes of this host, then a name.
  bool recipeActive = false;
  bool recipeRunning = false;  ///< the recipe list command is running
  /// Tags each list request; a list of an older request is dropped.
  int recipeRequest = 0;
  installer::HWFacts recipeHW;
  std::vector<runtimeops::RecipeOption> recipeList;
  int recipeCursor = 0;
  int recipePhase = 0;  ///< 0 list, 1 detail, 2 name input, 3 done, 4 override question
  std::string recipeName;
  /// The names taken in the generated-profiles folder, read when the name
  /// input opens and again only when the folder's change time moves.
  std::shared_ptr<const runtimeops::TakenNames> recipeTaken;
  int64_t recipeTakenStamp = 0;
  std::optional<runtimeops::RecipeProfileResult> recipeResult;
  std::optional<runtimeops::ApplyResult> recipeSetActive;

  // ---- fix and shell screens ----
  // PCIe fix, debug shell, live server window (fixshell/)
  bool pcieFixActive = false;
  bool pcieFixRunning = false;  ///< the plan is being made
  std::shared_ptr<const pciefix::Plan> pcieFixPlan;
  std::map<std::string, bool> pcieFixSelected;
  bool pcieFixSelectWarn = false;
  /// "y" met a selected card whose link state could not be determined: the
  /// warning naming it is shown, and the next "y" goes on.
  bool pcieFixUnknownWarn = false;
  bool pcieFixSudo = false;  ///< the password prompt is open
  /// The sudo password being typed. Its buffer is reserved once for the
  /// longest password the prompt takes, so typing never moves it, and it is
  /// wiped (not just emptied) every time it is emptied.
  std::string pcieFixPassword;
  bool pcieFixExecuting = false;
  std::shared_ptr<const pciefix::Report> pcieFixReport;
  bool debugActive = false;
  bool debugRunning = false;  ///< the plan is being made
  std::shared_ptr<const runtimeops::DebugShellPlan> debugPlan;
  bool debugPreparing = false;
  bool debugReturned = false;  ///< the terminal came back from tmux
  std::string debugErr;        ///< the last preparation's or hand-off's error
  /// The interface runs inside tmux (TMUX set when the screen opened): the
  /// hand-off switches the user's client instead of attaching.
  bool debugInsideTmux = false;
  /// The last preparation succeeded: the window is there, so an error after
  /// it is the hand-off's, not the window's.
  bool debugWindowReady = false;
  uint64_t debugRequest = 0;  ///< the plan or preparation whose result is wanted
  bool viewActive = false;
  bool viewRunning = false;  ///< the plan is being made
  std::shared_ptr<const runtimeops::ViewPlan> viewPlan;
  bool viewReturned = false;    ///< an attach ended and the terminal is back
  std::string viewAttachErr;    ///< the last attach's error; "" when clean
  bool viewInsideTmux = false;  ///< as debugInsideTmux, for the server window
  uint64_t viewRequest = 0;     ///< the plan whose result is wanted

  // ---- install wizard ----
  // (wizard/) Screens and phases are plain integers (wizard/wizard.hpp).
  bool wizardActive = false;   ///< the wizard is open; its messages count only then
  bool wizardRunning = false;  ///< the plan is being built
  std::optional<installer::WizardPlan> wizardPlan;  ///< absent while loading
  int wizardScreen = 0;                             ///< 0 to 9
  int wizardCursor = 0;                             ///< highlighted row of the recipe list
  std::string wizardSelectedID;        ///< the chosen recipe, set when the image step begins
  bool wizardOverrideConfirm = false;  ///< an unsafe-recipe confirmation is pending
  std::string wizardOverrideID;        ///< the recipe that awaits it
  bool wizardOverride = false;         ///< an OVERRIDE_REQUIRED recipe was accepted
  std::string wizardImageRef;          ///< runtime image of the chosen recipe
  int wizardImagePhase = 0;
  std::string wizardImageErr;  ///< why Docker could not say whether that image is installed
  /// How that image is acquired.
  installer::ImageAcquisitionSource wizardImageSource = installer::kAcquireFromRegistry;
  std::optional<installer::AcquireResult> wizardAcquireResult;  ///< outcome of the acquisition
  std::vector<std::string> wizardPullLines;                     ///< its last 8 streamed lines
  int wizardPullSpin = 0;
  int wizardPullElapsed = 0;          ///< seconds counted by its tick
  StreamPtr<pullEvent> wizardPullCh;  ///< absent when none streams
  int wizardEagerPhase = 0;
  installer::EagerStatus wizardEagerStatus = installer::kEagerBuildable;
  std::string wizardEagerDockerErr;  ///< why Docker could not say whether the base is installed
  std::string wizardEagerTag;
  bool wizardEagerPresent = false;  ///< the eager tag was already built: nothing is offered
  std::string wizardEagerLogPath;
  std::optional<installer::EagerBuildResult> wizardEagerResult;
  std::vector<std::string> wizardEagerLines;
  int wizardEagerSpin = 0;
  int wizardEagerElapsed = 0;
  StreamPtr<eagerEvent> wizardEagerCh;
  int wizardModelPhase = 0;
  std::optional<installer::ModelInfo> wizardModelInfo;
  std::string wizardModelRootInput;  ///< the model root being typed
  std::string wizardModelRootErr;
  std::optional<installer::DockerStorage> wizardDockerStorage;
  std::string wizardDockerRootInput;  ///< the desired Docker data-root being typed
  std::string wizardDockerRootErr;
  std::optional<installer::DockerSetupPlan> wizardDockerSetupPlan;  ///< advice only
  /// The one-message command of screens 5 to 9 whose result is awaited
  /// (jobs/request_tag.hpp); 0 when none.
  uint64_t wizardRequest = 0;
  std::optional<installer::ModelCheck> wizardModelCheck;  ///< absent while locating
  bool wizardModelDirEmpty = false;                       ///< the model's folder is there but empty
  std::string wizardRecipeImageAbsent;  ///< the image profile generation needs, not installed
  std::string wizardRecipeImageErr;     ///< why Docker could not be asked about it
  int wizardModelCheckPhase = 0;
  std::optional<installer::VerifyResult> wizardVerify;  ///< the last verification
  bool wizardAllowHF = false;  ///< the profile may reference the remote model
  std::optional<installer::EstimateResult> wizardEstimate;
  std::string wizardDownloadImage;  ///< picked by the last estimate; "" when none
  std::optional<installer::DownloadResult> wizardDownloadResult;
  std::string wizardDownloadLogPath;  ///< fixed when the download starts
  std::vector<std::string> wizardDownloadLines;
  int wizardDownloadSpin = 0;
  int wizardDownloadElapsed = 0;
  StreamPtr<downloadEvent> wizardDownloadCh;
  int wizardProfilePhase = 0;
  std::string wizardProfileName;  ///< the profile name being typed
  std::optional<installer::ProfileGenResult> wizardProfileResult;
  int wizardLaunchPhase = 0;
  std::optional<installer::LaunchPreview> wizardLaunchPreview;  ///< the dry-run preview
  std::string wizardLaunchErr;
  int wizardSetActivePhase = 0;
  std::optional<SetActiveResult> wizardSetActiveResult;
  std::string wizardSetActiveErr;
  int wizardInstallLaunchPhase = 0;
  std::optional<runtimeops::StartPlan> wizardInstallLaunchPlan;  ///< of the optional launch
  std::optional<runtimeops::StartReport> wizardInstallLaunchReport;
  /// The launch step found no install manifest: its last card names where
  /// one is recorded.
  bool wizardInstallManifestMissing = false;
  /// What the install preview opened from the wizard changed after a typed
  /// confirmation since the wizard opened (the plan says so).
  std::vector<std::string> wizardChanges;
  /// The bootstrap's folders that were absent when the wizard opened and
  /// that it has not made yet: each one that appears is noted in the state
  /// root as made by varnex. Checked when the wizard's screen or phase moves.
  std::vector<std::string> wizardAbsentFolders;
  std::string wizardFoldersCheckedAt;  ///< the screen and phase of the last check

  // ---- image screens ----
  // image manager, tuned-image update (images/)
  // Image manager: one block, all zero while closed. Modes and phases are
  // plain integers (images/image_manager.hpp).
  bool imgActive = false;
  int imgMode = 0;          ///< 0 list … 7 tuned-image install
  bool imgRunning = false;  ///< a command of the screen is in flight
  std::optional<runtimeops::ImageListResult> imgListResult;
  std::optional<runtimeops::TagDiscoveryResult> imgTagResult;
  std::vector<runtimeops::ImageStatusRow> imgRecipeRows;
  int imgPullPhase = 0;  ///< 0 input, 1 confirmation, 2 pulling, 3 result
  std::string imgPullInput;
  std::string imgPullRef;  ///< the resolved reference awaiting "y" or being pulled
  std::string imgPullErr;  ///< why the last submitted input was refused
  std::optional<installer::PullResult> imgPullResult;
  // The running pull's stream: its last lines, spinner step, seconds and
  // channel.
  std::vector<std::string> imgPullLines;
  int imgPullSpin = 0;
  int imgPullElapsed = 0;
  StreamPtr<imgPullEvent> imgPullCh;
  int imgRefPhase = 0;  ///< 0 input, 1 inspecting or verifying, 2 result
  std::string imgRefInput;
  std::string imgRefRef;
  std::string imgRefErr;
  bool imgMissing = false;   ///< the reference under test is not installed
  std::string imgDockerErr;  ///< why Docker could not say whether it is installed; "" when it did
  std::optional<installer::ImageMeta> imgInspect;
  std::string imgInspectCache;  ///< the cache file the inspection wrote; "" when none
  std::string imgVerify;        ///< "1", "0" or "unknown"
  int imgR2Phase = 0;  ///< 0 choice, 1 fetching, 2 confirmation, 3 installing, 4 result, 5 error
  int imgR2SelIdx = 0;
  std::string imgR2Tag;
  std::string imgR2ManifestURL;  ///< may be empty
  std::optional<installer::R2Manifest> imgR2Manifest;
  std::string imgR2Staging;
  std::vector<std::string> imgR2StagingToCreate;  ///< folders of it a yes would make
  std::string imgR2Err;
  std::optional<installer::R2InstallResult> imgR2Result;
  // Tuned-image update: the check, the streamed install, the removal of
  // older tuned images.
  bool tunedUpdateActive = false;
  bool tunedUpdateRunning = false;  ///< a check, an install or a removal runs
  std::optional<installer::TunedUpdatePlan> tunedUpdatePlan;  ///< absent while a check runs
  int tunedUpdatePhase = 0;  ///< 0 review … 5 done (images/tuned_update.hpp)
  std::optional<installer::R2InstallResult> tunedUpdateResult;
  std::optional<uninstaller::TunedImageRemovalReport> tunedRemoveReport;
  std::vector<std::string> tunedUpdateLines;  ///< the install's last 8 lines
  StreamPtr<tunedUpdateEvent> tunedUpdateCh;  ///< absent when none streams

  // ---- model screens ----
  // model manager, known-working and built-in downloads (models/)
  // Model manager: one screen of eleven modes (models/mm.hpp); closing it
  // zeroes every field below, the built-in installer's included.
  bool mmActive = false;
  int mmMode = 0;          ///< 0 to 10
  bool mmRunning = false;  ///< a job of the screen has not reported yet
  int mmPhase = 0;         ///< 0 id, 1 revision, 2 choose, 3 confirm, 4 job, 5 result, 6 stream
  std::vector<installer::LocalModel> mmScan;
  RowIndexPtr mmScanRows;  ///< the heights of the local models' rows
  int mmCursor = 0;        ///< into mmScan (modes 6 to 9) or mmKnown (mode 4)
  std::string mmRepoInput;
  std::string mmRevInput;
  std::string mmSlugInput;  ///< the model name typed to confirm a deletion
  /// The generated profiles that point at the model to delete, read when
  /// the confirmation opens, and the heights of their drawn rows.
  std::vector<std::string> mmDeleteUsers;
  RowIndexPtr mmDeleteUsersRows;
  std::string mmErr;
  std::optional<installer::ModelRootDisk> mmRoot;
  bool mmHFToken = false;  ///< HF_TOKEN is set and not blank; the value is never kept
  std::optional<installer::HFAuthResult> mmWhoami;
  std::optional<installer::EstimateResult> mmEstimate;
  std::optional<installer::DownloadResult> mmDownload;
  std::optional<installer::VerifyResult> mmVerify;
  std::vector<installer::KnownModel> mmKnown;
  RowIndexPtr mmKnownRows;  ///< the heights of the known models' rows
  std::optional<runtimeops::RecipeProfileResult> mmKnownProf;
  std::optional<runtimeops::ApplyResult> mmKnownSet;
  bool mmKnownKeep = false;
  /// What will keep the profile from being made, checked on the question;
  /// unset until the check has answered.
  std::optional<KnownProfileBlockers> mmKnownBlock;
  std::string mmDeleteErr;
  bool mmDeleteDone = false;
  StreamPtr<downloadEvent> mmKnownCh;  ///< absent when no known download streams
  std::vector<std::string> mmKnownLines;
  int mmKnownSpin = 0;
  int mmKnownElapsed = 0;
  std::string mmKnownDownloadLogPath;
  bool mmDeleteRecovered = false;  ///< the deletion needed the utility container
  bool mmResume = false;           ///< mode 7: the chosen model is incomplete
  std::string mmResumeRepo;        ///< mode 7: the repository to download into it
  std::optional<runtimeops::DuplicateResult> mmDup;
  std::optional<runtimeops::EditResult> mmEdit;
  std::optional<runtimeops::ApplyResult> mmSetActive;
  // The built-in tested-model installer (mode 10).
  int biPhase = 0;
  installer::HWFacts biHW;
  std::vector<runtimeops::RecipeOption> biList;
  RowIndexPtr biRows;  ///< the heights of the built-in models' rows
  int biCursor = 0;
  bool biImageChecked = false;
  bool biImagePresent = false;
  std::string biImageRef;
  std::string biImageErr;  ///< why Docker could not say whether the image is there; "" when it did
  std::optional<installer::ModelCheck> biModelCheck;
  std::optional<installer::VerifyResult> biVerify;
  std::optional<installer::DownloadResult> biDownload;
  std::optional<runtimeops::RecipeProfileResult> biResult;
  std::optional<runtimeops::ApplyResult> biSetActive;
  std::string biErr;
  bool biOverridable = false;  ///< the refusal is one only the unsafe override forces
  StreamPtr<downloadEvent> biDownloadCh;
  std::vector<std::string> biDownloadLines;
  int biDownloadSpin = 0;
  int biDownloadElapsed = 0;
  std::string biDownloadLogPath;

  // ---- model downloads ----
  // known-working downloads and the built-in installer (models/mm_known,
  // models/mm_builtin): the tag of the request whose result is awaited, 0
  // when none; a result of another request is dropped.
  uint64_t mmKnownJob = 0;       ///< the known model's profile creation
  uint64_t mmKnownBlockJob = 0;  ///< the known model's check of what blocks its profile
  uint64_t biJob = 0;            ///< the installer's image check or profile job

  // ---- installer result and uninstall screens ----
  // install verification, install manifest, install/repair preview (install/)
  bool instVerifyActive = false;
  bool instVerifyRunning = false;
  std::optional<installer::Report> instVerifyResult;
  bool instManifestActive = false;
  bool instManifestRunning = false;
  std::optional<installer::ManifestInspection> instManifestResult;
  // the host's devices and system files as the verification, the preview
  // and the hardware capture read them
  InstHostRoots instHostRoots;
  // install/repair preview and its two typed confirmations
  bool instPreviewActive = false;
  bool instPreviewRunning = false;
  std::optional<installer::PreviewReport> instPreviewResult;
  bool instBootstrapConfirm = false;
  std::string instBootstrapInput;
  bool instBootstrapWarn = false;
  bool instBootstrapRunning = false;
  std::optional<installer::BootstrapResult> instBootstrapResult;
  bool instHardwareConfirm = false;
  std::string instHardwareInput;
  bool instHardwareWarn = false;
  bool instHardwareRunning = false;
  std::optional<installer::HardwareResult> instHardwareResult;
  // uninstall preview
  bool uninstActive = false;
  bool uninstRunning = false;
  std::shared_ptr<const uninstaller::UninstallPreview> uninstResult;
  // cleanup tier screens: the open tier's action id ("" when closed)
  std::string cleanupAction;
  bool cleanupRunning = false;  ///< a plan request is in flight
  std::shared_ptr<const uninstaller::CleanupPlan> cleanupPlan;
  bool cleanupConfirm = false;  ///< the typed confirmation is open
  std::string cleanupInput;
  bool cleanupWarn = false;
  bool cleanupExecuting = false;
  std::shared_ptr<const uninstaller::CleanupReport> cleanupReport;
  /// The stamp of the shown preview, which names the backup folder; the
  /// run that confirms that preview uses it too.
  std::string cleanupStamp;

  /// Overrides the user's home directory when not empty (tests).
  std::string homeDir;

  /// The screens plugged into this build and the home view.
  std::shared_ptr<const ScreenSet> screens;

  // ---- the runtime's calls ----
  uikit::term::Cmd Init() override;
  uikit::term::Cmd Update(const uikit::term::Msg& msg) override;
  /// Update's routing of one message, before the menu window settles.
  uikit::term::Cmd dispatch(const uikit::term::Msg& msg);
  uikit::term::Frame View() const override;

  // ---- look-ups ----
  /// `homeDir` when set, else the user's home directory looked up now; ""
  /// when that fails.
  std::string resolveHome() const;
  /// The model root of "config.env" under the default state root, or the
  /// default model root; read again at every call.
  std::string resolveModelRoot() const;
  /// The menu named by the last entry of `nav`.
  const menu& currentMenu() const;
  /// `nav` is exactly ["top"].
  bool atTopMenu() const;
  /// The dashboard is the home view: one is plugged in and the width tier is
  /// above 0.
  bool dashboardActive() const;
  /// No screen, stub or result view is open (the overlay, group menus and
  /// the menu stack do not count).
  bool noScreenFlowActive() const;

  // ---- menus and activation ----
  /// Activates item `i` of the current menu; out of range changes nothing.
  uikit::term::Cmd activateIndex(int i);
  /// Quits, goes back, enters a sub-menu or opens the screen of the item's
  /// action (the stub card for an action no screen serves).
  uikit::term::Cmd activateItem(const item& it);
  /// Enters menu `id` (not looked up), cursor 0.
  void push(const std::string& id);
  /// Leaves the current menu unless it is the top one; cursor 0.
  void pop();

  // ---- keys ----
  /// The one router of key presses: ctrl+c, text inputs, "?" and "q", the
  /// overlay, the open screen, then the home view.
  uikit::term::Cmd handleKey(const std::string& key);
  /// "q" and ctrl+c: the quit command while no job runs, else the quit
  /// question, which names the running jobs.
  uikit::term::Cmd quitOrAsk();
  /// A key while the quit question is open: y or ctrl+c quit, n or esc
  /// close the question, the scroll keys move its window, any other key
  /// does nothing.
  uikit::term::Cmd answerQuit(const std::string& key);
  /// The keys of the numbered menu.
  uikit::term::Cmd handleMenuKey(const std::string& key);
  /// The keys of the numbered menu shown now: the arrows, enter, its
  /// one-character keys (the footer names the digits), the page keys, and
  /// in a sub-menu the click and esc or backspace back. `handleMenuKey`,
  /// the footer and the shortcut overlay read this one table.
  KeyTable menuKeyTable() const;

  // ---- dashboard geometry kept by the core ----
  /// `dashScroll` brought into 0 … the dashboard's maximum scroll.
  void clampDashScroll();
  /// No card or tab is hovered.
  void clearDashHover();

  // ---- frame ----
  /// The frame text: header, a blank line, the body of one screen, filler
  /// and the footer; "" below 8 columns. A body taller than the terminal is
  /// windowed (`bodyWindow`), so the frame is as tall as the terminal.
  std::string render() const;
  /// The window of a body of `shape`. With the height unknown (0)
  /// everything is drawn.
  BodyWindow bodyWindow(const BodyShape& shape) const;
  /// The same with a footer of `footerRows` lines (0: the height unknown).
  BodyWindow windowWithFooter(const BodyShape& shape, int footerRows) const;
  /// The numbered menu's window: its title stays, its cursor row is shown.
  BodyWindow menuWindow() const;
  /// The body the next frame draws below the header (the dashboard's is
  /// already cut to its own viewport), the screen it belongs to (nullptr for
  /// the menus, the overlay, the stub and the dashboard) and its owner text.
  Body drawnBody(const Screen** screen = nullptr, std::string* owner = nullptr) const;
  /// The window the next frame draws.
  BodyWindow drawnWindow() const;
  /// Brings `bodyScroll` to the window the next frame draws (after every
  /// message), so a body scrolls only when its selection leaves the window
  /// or a scroll key moves it; another body starts at its top.
  void settleScroll();
  /// Makes `owner` the owner of the window when it is not: a new body
  /// starts at its top (at its end when it asks for that).
  void adoptBody(const Body& b, const std::string& owner);
  /// The frame's scroll keys: on a windowed body, pgup, pgdown, home, end
  /// (and up, down where the body has no selection) move the window, or the
  /// selection of a screen that has one. A list's pages move its selection
  /// to its last (first) row, then the window on to the body's last (first)
  /// line; Home and End select the first or last row with the window at the
  /// body's top or end as far as the row lets it, and pressed again take the
  /// window the rest of the way. Returns whether the key was taken.
  bool frameScrollKey(const std::string& key);
  /// The wheel over a windowed menu or screen: three lines, or one row of
  /// the selection, then, past a list's last (first) row, three lines on
  /// to the body's end (top). Returns whether it was taken.
  bool frameWheel(bool up);
  /// Takes the window of the drawn body to its scrolled line `scroll`
  /// (clamped), away from the selected row when the row does not fit there
  /// (`windowMoved`).
  void moveWindowTo(int scroll);
  /// Where the drawn body's window stands before a size change: at the
  /// body's end, or how far down its scrolled lines (a share of them).
  struct WindowPlace {
    bool atEnd = false;
    double share = 0;
  };
  WindowPlace windowPlace() const;
  /// Sets the window again after a size change, from where it stood
  /// (`windowPlace` before the change): at the end of the body's lines as
  /// they are now drawn, or as far down them, the selected row in view.
  void placeWindow(const WindowPlace& place);
  /// Moves the window of a card with an open text input up or down by a
  /// page (the page keys) or three lines (the wheel), so the text around the
  /// input can be read; the input keeps its other keys. Returns whether the
  /// window could move.
  bool moveInputWindow(bool up, bool page);
  /// Some text input takes the keys now.
  bool inputOpen() const;
  Lines renderHeader(int width) const;
  Lines renderMenu(int width) const;
  std::string renderMenuRow(bool selected, const item& it, int width) const;
  Lines renderStub(int width) const;
  Lines renderHelp(int width) const;
  /// The quit question's card.
  Lines renderQuitAsk(int width) const;
  /// The title with a Back box at the right edge: three lines.
  Lines renderMenuHeaderWithBack(const std::string& title, int width) const;
  /// The three lines of the Back box.
  Lines backBoxLines() const;

  /// A card of `title`, `body`, `width` and `tone` in this model's theme, as
  /// lines: 3 plus one per drawn body line. A body line wider than the card
  /// is broken into lines that fit (`fitCardText`), never cut.
  Lines splitCard(const std::string& title, const std::string& body, int width, int tone) const;

  // ---- footer and help ----
  /// The key hints of the screen that is open, in its current state, with
  /// "pg/wheel" → "scroll" while the frame's window can move. While the
  /// shortcut overlay is open, only the keys that act on it.
  Hints footerCommands() const;
  /// `hints` as the footer names them: with "a" → "all rows" before "esc"
  /// (else "?") when the body `cutRows` and no text input is open, and
  /// "pg/wheel" → "scroll" when the window `scrolls` and they do not name
  /// the page keys already.
  Hints footerHintsFor(Hints hints, bool scrolls, bool cutRows) const;
  /// "a" on a body that cuts a list: every row shown from now on (until
  /// another body is drawn). Returns whether the key was taken.
  bool showAllRows(const std::string& key);
  /// The hints of the open screen (or the overlay) alone.
  Hints screenHints() const;
  /// The hints of the view under the overlay (the open screen, the stub
  /// card, the home view or the numbered menu), as its footer shows them
  /// when nothing is drawn over it.
  Hints viewHints() const;
  /// The lines the footer of `hints` takes at this width: its rule and as
  /// many key rows as keep every key with its word (`footerShortWord` when
  /// that saves a row).
  int footerHeight(const Hints& hints) const;
  /// The shortcut overlay's rows, made afresh: the keys of the view under
  /// it (`viewHelpEntries`), then those that act everywhere (the Help tab's
  /// row only where the tab bar is drawn).
  std::vector<HelpEntry> helpEntries() const;
  /// The overlay's rows for the view under it: the home view's and the
  /// numbered menu's key tables row by row (with the keys their footers
  /// leave to another hint), an open screen's footer hints as its footer
  /// shows them when the overlay closes, without "?" and "q".
  std::vector<HelpEntry> viewHelpEntries() const;
  /// The overlay's name for the view under it: the home view's
  /// ("Dashboard, Home tab", "Main Menu › Model") or the numbered menu's
  /// title; "" for a screen or the stub card.
  std::string viewName() const;
  /// The overlay's rows for the keys that act whatever is under it.
  std::vector<HelpEntry> everywhereHelpEntries() const;
};

/// The shorter word the footer may draw for a hint's `label` ("" when it
/// has none): "set active" is "activate", "install preview" "preview".
std::string footerShortWord(const std::string& label);

/// The record the interface starts from: theme, port, menus, registry,
/// navigation at the top, the back ends and the terminal hand-offs, every
/// screen of the build (frontend.cpp), nothing open and nothing started.
Model NewWithConfig(const config::Config& cfg);

/// The record with another set of screens (tests): the back ends, but no
/// terminal hand-off.
Model NewWithScreens(const config::Config& cfg, std::shared_ptr<const ScreenSet> screens);

}  // namespace varnex::frontend
