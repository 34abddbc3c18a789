#pragma once

// The wizard's launch profile: the user names the profile, the chosen
// recipe becomes a profile file, and the card shows the file or why none
// was written. Nothing starts and the active profile is not changed.

#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

/// The profile name's limit in bytes (tested before an append).
inline constexpr size_t kWizardProfileNameLimit = 64;

struct wizardProfileMsg {
  installer::ProfileGenResult result;
  uint64_t request = 0;  ///< the wizard request it answers
};

/// Typing the profile name (the naming phase).
uikit::term::Cmd handleWizardProfileNameKey(Model& m, const std::string& key);
/// Generating, written and refused.
uikit::term::Cmd handleWizardProfileKey(Model& m, const std::string& key);
/// Generation refused what only the unsafe override forces (the recipe's
/// image does not list its quantisation): "o" asks about the override. A
/// recipe graded as needing it was asked about when it was chosen.
bool wizardProfileOverridable(const Model& m);
/// Starts the generation of the typed name.
uikit::term::Cmd startProfileGen(Model& m);
/// Under 12 s (which bounds the image prober's docker calls):
/// GenerateProfile on the roots of `home`, the missing image never allowed.
uikit::term::Cmd runWizardProfileGenCmd(const std::string& home, const installer::Recipe& recipe,
                                        const installer::HWFacts& hw, const std::string& name,
                                        bool override_, bool allowRemote,
                                        std::shared_ptr<const installer::ImageRunner> images,
                                        const std::string& generatedAt);

Lines renderWizardProfile(const Model& m, int width);
/// The profile step as the frame draws it: the typed name and the file it
/// will be written as stay in view.
Body wizardProfileBody(const Model& m, int width);

std::vector<MessageHook> wizardProfileMessages();
std::vector<TextInput> wizardProfileInputs();

}  // namespace varnex::frontend
