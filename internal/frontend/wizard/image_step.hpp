#pragma once

// The wizard's runtime image step: is the chosen recipe's image on the
// host, and if not, the one way of getting it that suits the reference.

#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/jobs/events.hpp"
#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/installer/runners/image_runner.hpp"

namespace varnex::frontend {

/// Whether the reference is present, for `ref`.
struct wizardImageCheckMsg {
  std::string ref;
  bool exists = false;
  std::string dockerErr;  ///< Docker could not be asked: nothing is known of the image
};

struct wizardPullLineMsg {
  uint64_t stream = 0;
  std::string line;
};
struct wizardPullMsg {
  uint64_t stream = 0;
  installer::AcquireResult result;
};
struct wizardPullTickMsg {
  uint64_t stream = 0;
};

/// The recipe of the first plan choice with `recipeID` and its image
/// resolved (a bare tag under the default repository); the error when the
/// recipe is unknown or its image cannot be resolved.
struct SelectedRecipeRef {
  installer::Recipe recipe;
  std::string ref;
  std::string err;
};
SelectedRecipeRef selectedRecipeRef(const Model& m, const std::string& recipeID);

/// One docker image inspect of `ref` under 12 s; an absent runner counts as
/// missing.
uikit::term::Cmd runWizardImageCheckCmd(const std::string& ref,
                                        std::shared_ptr<const installer::ImageRunner> runner);

/// Starts the acquisition of `wizardImageRef` as a streamed job.
uikit::term::Cmd startWizardImageAcquire(Model& m);

/// Whether the card offers to fetch the missing image ("y"): a pull always,
/// the tuned image only while its download host is usable.
bool wizardImageAcquireOffered(const Model& m);

uikit::term::Cmd handleWizardImageKey(Model& m, const std::string& key);
Lines renderWizardImage(const Model& m, int width);
/// The running card of the acquisition.
Lines renderWizardPulling(const Model& m, int width);
/// The running card's body.
std::string pullingBody(const Model& m, int width);
/// The log the image cards name: the result's, else the pull log of the
/// reference with "ts" for its stamp; "" without a reference.
std::string wizardImageRefLogPath(const Model& m);
/// The outcome card of the acquisition (or of a reference that could not
/// be resolved).
Lines renderWizardAcquireResult(const Model& m, int width);
std::vector<MessageHook> wizardImageMessages();

}  // namespace varnex::frontend
