#pragma once

// The wizard's model storage step: the typed model root, validated,
// created and made writable, saved as MODEL_ROOT_HOST in "config.env", then
// shown with its free space and Docker's storage; and the advice-only
// Docker data-root plan.

#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

/// The limit of both typed paths, in bytes.
inline constexpr size_t kWizardPathLimit = 512;

struct wizardModelInfoMsg {
  installer::ModelInfo info;
  installer::DockerStorage docker;
  std::string err;
};

struct wizardDockerPlanMsg {
  installer::DockerSetupPlan plan;
  std::string err;
};

uikit::term::Cmd handleWizardModelRootKey(Model& m, const std::string& key);
uikit::term::Cmd submitModelRoot(Model& m);
/// Under 1800 s: the folder created and made writable (the repair
/// container on the root directory only), the root saved, its facts and
/// Docker's storage gathered.
uikit::term::Cmd runWizardModelRootPrepareCmd(const std::string& home, const std::string& root,
                                              std::shared_ptr<const installer::ImageRunner> images,
                                              const std::string& imageRef,
                                              std::shared_ptr<const installer::ModelDeleteRunner> repair,
                                              std::shared_ptr<const installer::Runner> runner);
uikit::term::Cmd handleWizardModelInfoKey(Model& m, const std::string& key);
/// `candidate` ("/mnt/docker" when blank) when it is a directory (links
/// followed), else "".
std::string suggestedDockerRoot(const std::string& candidate = "");
uikit::term::Cmd handleWizardDockerRootKey(Model& m, const std::string& key);
uikit::term::Cmd submitDockerRoot(Model& m);
uikit::term::Cmd runWizardDockerPlanCmd(std::shared_ptr<const installer::Runner> runner,
                                        const std::string& path, const std::string& home);

Lines renderWizardModelInfo(const Model& m, int width);
/// The step as the frame draws it: a typed path and what follows it stay in
/// view.
Body wizardModelInfoBody(const Model& m, int width);
Lines dockerStorageLines(const Model& m, int inner);
Lines dockerStepLines(const std::vector<std::string>& steps, int inner);
std::string modelFreeSpaceText(const installer::DiskReport& disk);

std::vector<MessageHook> wizardModelMessages();
std::vector<TextInput> wizardModelInputs();

}  // namespace varnex::frontend
