#pragma once

// The wizard's eager image step: can a local eager variant of the recipe's
// image be built, and if the user agrees, the build as a streamed job.

#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/jobs/events.hpp"

namespace varnex::frontend {

/// Whether the eager image can be built on `base`, and its tag.
struct wizardEagerCheckMsg {
  std::string base;
  std::string eagerTag;
  installer::EagerStatus status = installer::kEagerBuildable;
  std::string dockerErr;  ///< why Docker could not say whether the base is installed; "" when it did
  bool present = false;   ///< the eager tag is already built (asked only when buildable)
};
struct wizardEagerLineMsg {
  uint64_t stream = 0;
  std::string line;
};
struct wizardEagerMsg {
  uint64_t stream = 0;
  installer::EagerBuildResult result;
};
struct wizardEagerTickMsg {
  uint64_t stream = 0;
};

/// Under 12 s: the build context copied into the state root (missing files
/// only), the eligibility of `base` and its eager tag.
uikit::term::Cmd runWizardEagerCheckCmd(const std::string& home,
                                        std::shared_ptr<const installer::ImageRunner> runner,
                                        const std::string& base);

/// Starts the build as a streamed job (the eager tag is its target).
uikit::term::Cmd startWizardEagerBuild(Model& m);

uikit::term::Cmd handleWizardEagerKey(Model& m, const std::string& key);
Lines renderWizardEager(const Model& m, int width);
std::string eagerBuildingBody(const Model& m, int width);
Lines renderWizardEagerResult(const Model& m, int width);
std::vector<MessageHook> wizardEagerMessages();

}  // namespace varnex::frontend
