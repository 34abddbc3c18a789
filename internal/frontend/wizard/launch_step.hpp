#pragma once

// The wizard's dry-run launch preview (screen 7), which writes the
// last-launch snapshot files but starts nothing, and the question whether
// the generated profile becomes the active one (screen 8).

#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

struct wizardLaunchMsg {
  installer::LaunchPreview preview;
  std::string err;
  uint64_t request = 0;  ///< the wizard request it answers
};
struct wizardSetActiveMsg {
  SetActiveResult result;
  std::string err;
  uint64_t request = 0;  ///< the wizard request it answers
};

/// The profile these screens work on: the stored preview's path, else the
/// generated profile's, else "".
std::string launchProfilePath(const Model& m);

/// The preview of `profilePath` on the roots of `home`; no deadline (local
/// file work only).
uikit::term::Cmd runWizardLaunchPreviewCmd(const std::string& home, const std::string& profilePath,
                                           const installer::HWFacts& hw);
/// The active-profile marker of the default state root of `home` set to
/// `profilePath`; no deadline.
uikit::term::Cmd runWizardSetActiveCmd(const std::string& home, const std::string& profilePath);

uikit::term::Cmd enterSetActive(Model& m);
uikit::term::Cmd startSetActive(Model& m);
uikit::term::Cmd handleWizardLaunchKey(Model& m, const std::string& key);
uikit::term::Cmd handleWizardSetActiveKey(Model& m, const std::string& key);

Lines renderWizardLaunch(const Model& m, int width);
Lines renderWizardSetActive(const Model& m, int width);

std::vector<MessageHook> wizardLaunchMessages();

}  // namespace varnex::frontend
