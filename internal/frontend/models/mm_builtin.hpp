#pragma once

// The built-in tested-model installer (mode 10 of the model manager): the
// tested models of the built-in recipes for this host, one model's detail
// with its local copy and its runtime image, the model's download as a
// streamed job, the profile from its recipe and the offer to make that
// profile active. It never acquires an image and never starts a server.
//
// The image check and the profile job carry the tag of their request, the
// download's messages their stream's identity: a result of a closed or
// reopened screen is dropped.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

/// The installer's phases (`biPhase`).
enum : int {
  biPhaseList = 0,             ///< the tested models (the list job while running)
  biPhaseDetail = 1,           ///< one model (the image check while running)
  biPhaseDownloadConfirm = 2,  ///< y/N before the download
  biPhaseDownloading = 3,      ///< the download streams
  biPhaseModelDone = 4,        ///< the download has ended
  biPhaseGenerating = 5,       ///< the profile job runs
  biPhaseDone = 6,             ///< the profile was written; offer to make it active
  biPhaseRefused = 7,          ///< no profile; `biErr` says why
  biPhaseOverrideConfirm = 8,  ///< y/N before the profile under the unsafe override
};

/// Whether the recipe's image is on the host.
struct biImageCheckMsg {
  uint64_t job = 0;
  std::string ref;  ///< the resolved reference, or the trimmed image when it did not resolve
  bool present = false;
  std::string dockerErr;  ///< Docker could not be asked: nothing is known of the image
};
/// One output line of the download.
struct biDownloadLineMsg {
  uint64_t stream = 0;
  std::string line;
};
/// The download's final result.
struct biDownloadDoneMsg {
  uint64_t stream = 0;
  installer::DownloadResult result;
};
/// One second of the download.
struct biDownloadTickMsg {
  uint64_t stream = 0;
};
/// The profile written from the recipe, or why not.
struct biProfileMsg {
  uint64_t job = 0;
  runtimeops::RecipeProfileResult result;
};

/// Deadline of the image check (the profile job has kKnownProfileDeadline).
inline constexpr std::chrono::seconds kBuiltinShortDeadline{12};

/// The entry of `biList` at `biCursor`; nullptr outside the list.
const runtimeops::RecipeOption* biSelected(const Model& m);
/// The model's directory exists, is its own (the check has no Err) and
/// verified as PASS or WARN.
bool biModelReady(const Model& m);
/// The model's folder holds another repository (the check's Err names it):
/// nothing is downloaded into it.
bool biFolderHeld(const Model& m);
/// Profile generation (and the download) wait for the image: true unless
/// the image was checked and found.
bool biGenerateBlocked(const Model& m);

/// Every key of mode 10 once the screen is open in that mode.
uikit::term::Cmd handleBuiltinKey(Model& m, const std::string& key);

/// Enter on a list row: the recipe loaded, the local copy looked at and
/// verified, the image check started. Nothing without a row.
uikit::term::Cmd enterBuiltinDetail(Model& m);
/// The download of the selected model (from "y" and from "r" after a
/// download).
uikit::term::Cmd startBuiltinDownload(Model& m);
/// The profile job for the selected model; `override_` forces what only the
/// unsafe override forces.
uikit::term::Cmd startBuiltinProfileGen(Model& m, bool override_ = false);

/// The image check (12 s): `image` resolved, then looked for on the host.
uikit::term::Cmd runBuiltinImageCheckCmd(const std::string& image,
                                         std::shared_ptr<const installer::ImageRunner> runner,
                                         uint64_t job);
/// The profile job (kKnownProfileDeadline, 1800 s, as the known models'
/// profile step: making the model directory writable may start the utility
/// container; it is done under the folder's lock, waiting `wait` for a
/// download that holds it), then the profile `rawName` from recipe
/// `recipeID` for the host `hw`.
uikit::term::Cmd runBuiltinProfileGenCmd(
    const std::string& home, const std::string& recipeID,
    std::shared_ptr<const installer::ImageRunner> images,
    std::shared_ptr<const installer::ModelDeleteRunner> repair, const std::string& rawName,
    const installer::HWFacts& hw, const std::string& now, uint64_t job,
    std::chrono::milliseconds wait = installer::kOperationLockWait, bool override_ = false);

/// The card of mode 10, running or not: `width` is the card width, `inner`
/// the width of its wrapped lines.
Body renderBuiltin(const Model& m, const std::string& title, int width, int inner);
/// The install label of one list entry: where its model is (or would go).
std::string builtinInstalledLabel(const std::string& modelRoot, const runtimeops::RecipeOption& e);

/// The hints of the installer's current phase followed by `tail`.
Hints builtinFooter(const Model& m, Hints tail);

/// The result messages of mode 10 (beside the list, which the model
/// manager stores), registered with the screen.
std::vector<MessageHook> builtinMessageHooks();

}  // namespace varnex::frontend
