#pragma once

// The model manager: one screen ("mm") with eleven modes, each opened by its
// action id, that looks after the model weights under the model root. This
// file holds the screen's opening and closing, its text input, the key
// dispatcher, the footer hints and the simple jobs (the Hugging Face token
// check, the size estimate, the deletion and the built-in model list).
//
// Modes: 0 model root and free space, 1 token check, 2 size estimate,
// 3 manual download, 4 known-working downloads (mm_known.hpp), 5 list,
// 6 verify, 7 update or resume, 8 delete, 9 a profile for a local model
// (mm_local.hpp), 10 the built-in tested-model installer (mm_builtin.hpp).
// Phases: 0 repository id, 1 revision, 2 choosing a row, 3 confirming,
// 4 a job runs, 5 the result, 6 a known model streams.
//
// Results are matched by mode only: a job started before the screen was
// closed and reopened in the same mode delivers into the new opening.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/installer/state/oplock.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"

namespace varnex::frontend {

/// The token check's answer.
struct mmWhoamiDoneMsg {
  installer::HFAuthResult result;
};
/// The size estimate's answer.
struct mmEstimateDoneMsg {
  installer::EstimateResult result;
};
/// The deletion's answer: `err` is empty on success.
struct mmDeleteDoneMsg {
  bool recovered = false;
  std::string err;
};
/// The built-in installer's list: the host facts and the tested models.
struct biListMsg {
  installer::HWFacts hw;
  std::vector<runtimeops::RecipeOption> list;
};

/// Characters the text input holds at most.
inline constexpr size_t kMMInputRunes = 200;

/// The eleven action ids, in mode order (index = mode).
const std::vector<std::string>& modelManagerActions();
/// The mode of an action id; 0 for any id that is not one of the eleven.
int mmModeForAction(const std::string& action);
/// The id is one of the eleven.
bool isModelManagerAction(const std::string& action);

/// Opens the screen in the mode of `action`, from a cleared block; returns
/// the mode's job (modes 1 and 10) or nothing.
uikit::term::Cmd openModelManager(Model& m, const std::string& action);
/// Every model-manager and built-in installer field back to its zero
/// value; cancels no job (a late result is dropped by the mode check).
void closeModelManager(Model& m);

/// The text input holds the keys: the screen is open, no job runs, and
/// either modes 2 or 3 in phase 0 or 1, or mode 8 in phase 3.
bool mmInputActive(const Model& m);
/// The text input's keys (every key but ctrl+c while `mmInputActive`).
uikit::term::Cmd handleMMInputKey(Model& m, const std::string& key);
/// Enter on the repository id or the revision.
uikit::term::Cmd submitMMInput(Model& m);
/// Enter on the typed model name of a deletion.
uikit::term::Cmd submitMMDelete(Model& m);
/// Every other key while the screen is open.
uikit::term::Cmd handleModelManagerKey(Model& m, const std::string& key);

/// The free-space text handed to the estimate: FreeHuman + " available",
/// "" when the model root's disk could not be measured.
std::string modelRootFreeSpace(const Model& m);
/// The footer hints of the screen's current state.
Hints modelManagerFooter(const Model& m);

/// The active profile's IMAGE when the active profile loads, else "".
std::string preferredDownloaderImage(const std::string& home);
/// HF_TOKEN of the environment is set and not blank.
bool hfTokenInEnvironment();
/// The entry of `mmScan` at `mmCursor`; nullptr outside the list.
const installer::LocalModel* mmSelected(const Model& m);
/// Scans the model root again into `mmScan`; its rows are measured anew.
void scanLocalModelList(Model& m);
/// The entry of `mmKnown` at `mmCursor`; nullptr outside the list.
const installer::KnownModel* mmKnownSelected(const Model& m);
/// A known download needs recovery: `mmDownload` is present and failed, or
/// was verified as "FAIL".
bool knownDownloadNeedsRecovery(const Model& m);

/// What a failed download's recovery card offers, decided from the result
/// and the disk as they are now.
struct mmRecoveryOffer {
  bool verify = false;   ///< the download's folder exists: "v" verifies it
  bool remove = false;   ///< it is a model folder under the model root: "d" deletes it
  bool log = false;      ///< the download's log file exists: "l" shows it
  bool noImage = false;  ///< no downloader image was found: install one before retrying
  /// Docker did not answer when asked for the downloader image: nothing was
  /// made, and "r" checks again.
  bool dockerUnasked = false;
  bool access = false;   ///< the failure reads as a gated or private repository
  /// The folder holds another repository, or one nobody can read
  /// (DownloadResult::Held): no retry,
  /// verification or deletion is offered, since each would act on it.
  bool held = false;
  bool retry = false;  ///< the repository names a folder of the model root: "r" tries again
};
mmRecoveryOffer recoveryOffer(const Model& m, const installer::DownloadResult& r);
/// The cause of a failed download or estimate reads as a refused access
/// (gated or private repository, a refused or missing token).
bool failureLooksLikeAccess(const std::string& err, const std::string& output);
/// The recovery keys offered for `r` (the footer's hints before the pair).
Hints recoveryHints(const Model& m, const installer::DownloadResult& r);

/// The token check (300 s): downloader image, then whoami in it.
uikit::term::Cmd runMMWhoamiCmd(const std::string& home,
                                std::shared_ptr<const installer::ImageRunner> images,
                                const std::string& preferred,
                                std::shared_ptr<const installer::ModelRunner> models);
/// The size estimate (300 s) of `repo` at `revision`.
uikit::term::Cmd runMMEstimateCmd(const std::string& home,
                                  std::shared_ptr<const installer::ImageRunner> images,
                                  const std::string& preferred, const std::string& repo,
                                  const std::string& revision, const std::string& freeSpace,
                                  std::shared_ptr<const installer::ModelRunner> models);
/// The deletion (1800 s) of the model directory `slug`, under that folder's
/// lock: while another operation holds it (a download) for `lockWait`, the
/// answer is "another varnex operation is in progress (…)" and nothing is
/// removed. The folders Docker and containerd really use are learned through
/// `read`, `containerdConfig` (blank: "/etc/containerd/config.toml") and
/// `dockerConfig` (blank: "/etc/docker/daemon.json") and never deleted.
uikit::term::Cmd runMMDeleteCmd(const std::string& home,
                                std::shared_ptr<const installer::ImageRunner> images,
                                const std::string& preferred, const std::string& slug,
                                std::shared_ptr<const installer::ModelDeleteRunner> deleter,
                                std::shared_ptr<const installer::Runner> read = nullptr,
                                const std::string& containerdConfig = "",
                                std::chrono::milliseconds lockWait = installer::kOperationLockWait,
                                const std::string& dockerConfig = "");
/// Makes the model folder `slug` writable
/// (installer::EnsureManagedModelDirWritable) under that folder's lock,
/// waiting `lockWait` for another operation holding it (a download); while
/// it stays held nothing is changed and the error says another operation is
/// in progress. `image`: the utility image installer::PickDownloaderImage
/// chose, or why it chose none.
sys::Result<void> ensureModelDirWritableLocked(const sys::Context& ctx,
                                               const installer::Paths& roots,
                                               const std::string& slug,
                                               const sys::Result<std::string>& image,
                                               const installer::ModelDeleteRunner* runner,
                                               std::chrono::milliseconds lockWait);
/// The directory a job on the model `slug` works in, as a claim target:
/// the model root of `home` joined with the slug, the same target as the
/// known-working downloads'. "" (nothing claimed) for an empty slug.
std::string mmModelDirTarget(const std::string& home, const std::string& slug);
/// Claims `target` now for `job`, which holds it until its answer is made,
/// whatever the answer and also when the screen was closed meanwhile. When
/// another job still holds the target, `job` never runs and the command
/// answers `refused(busyTargetMessage(target))`.
uikit::term::Cmd claimTargetFor(const std::string& target, uikit::term::Cmd job,
                                std::function<uikit::term::Msg(const std::string&)> refused);
/// The built-in tested models of this host (1800 s).
uikit::term::Cmd runBuiltinListCmd(std::shared_ptr<const installer::Runner> runner);

/// The screen "mm", serving the eleven ids, with the text input "mm_input".
Screen mmScreen();

}  // namespace varnex::frontend
