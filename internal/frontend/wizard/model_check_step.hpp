#pragma once

// The wizard's model check: is the recipe's model under the model root; a
// copy that is there is verified, one that is not is estimated and, on the
// user's word, downloaded as a streamed job. Every decision point may skip
// the local download so that the profile references the remote model.

#include <string>
#include <utility>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/jobs/events.hpp"
#include "internal/installer/hostfacts/recipe.hpp"

namespace varnex::frontend {

/// What profile generation will find of the recipe's image (the eager one
/// when the recipe prefers it and it is built, else the stock one).
struct wizardRecipeImage {
  std::string absent;  ///< the image Docker says is not installed; "" otherwise
  std::string err;     ///< why Docker could not be asked; "" when it answered
};

struct wizardModelCheckMsg {
  installer::ModelCheck check;
  uint64_t request = 0;  ///< the wizard request it answers
  /// The model's folder is there but holds nothing (a failed download
  /// leaves it so): it is no local copy.
  bool emptyDir = false;
  wizardRecipeImage image;
};
struct wizardVerifyMsg {
  installer::VerifyResult result;
  uint64_t request = 0;  ///< the wizard request it answers
};
struct wizardEstimateMsg {
  installer::EstimateResult result;
  uint64_t request = 0;  ///< the wizard request it answers
};
struct wizardDownloadLineMsg {
  uint64_t stream = 0;
  std::string line;
};
struct wizardDownloadMsg {
  uint64_t stream = 0;
  installer::DownloadResult result;
};
struct wizardDownloadTickMsg {
  uint64_t stream = 0;
};

/// The local look-up of the model under `modelRoot`, no deadline; with an
/// image runner, also what profile generation will find of `recipe`'s image
/// (under 12 s).
uikit::term::Cmd runWizardModelCheckCmd(
    const std::string& modelRoot, const std::string& source, const std::string& revision,
    std::shared_ptr<const installer::ImageRunner> images = nullptr,
    const installer::Recipe& recipe = {});
/// Asks Docker for the image profile generation would use for `recipe`:
/// its eager image when it prefers one and that is installed, else its
/// image.
wizardRecipeImage checkRecipeImage(const sys::Context& ctx, const installer::ImageRunner* images,
                                   const installer::Recipe& recipe);
/// VerifyLocalModel of `localPath`; no deadline.
uikit::term::Cmd runWizardVerifyCmd(const std::string& localPath);
/// Under 300 s: the downloader image picked (the recipe's image first),
/// then the size estimate in it. HF_TOKEN is read when the command runs.
uikit::term::Cmd runWizardEstimateCmd(const std::string& home,
                                      std::shared_ptr<const installer::ImageRunner> images,
                                      const std::string& imageRef, const std::string& repo,
                                      const std::string& revision, const std::string& freeSpace,
                                      std::shared_ptr<const installer::ModelRunner> models);

uikit::term::Cmd handleWizardModelCheckKey(Model& m, const std::string& key);
uikit::term::Cmd startModelEstimate(Model& m);
/// Starts the download as a streamed job into the model's directory (its
/// target): the start command with the first tick.
uikit::term::Cmd startModelDownload(Model& m);
/// Sets `wizardAllowHF` and enters the profile step.
uikit::term::Cmd skipModelDownload(Model& m);

/// The plan's recipe of `wizardSelectedID`; an empty recipe without one.
installer::Recipe selectedRecipe(const Model& m);
/// The repository and revision to fetch: the held check's when it names a
/// source, else the recipe's.
std::pair<std::string, std::string> wizardModelCheckRepoRev(const Model& m);
/// The model root's free space ("… available"), else "unavailable".
std::string modelFreeSpaceLine(const Model& m);

Lines renderWizardModelCheck(const Model& m, int width);
std::string downloadingBody(const Model& m, int width);

std::vector<MessageHook> wizardModelCheckMessages();

}  // namespace varnex::frontend
