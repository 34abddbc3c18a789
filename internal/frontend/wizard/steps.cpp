/*
 * Routes the wizard's current step screen to the module that owns it, for keys and for drawing,
 * and gathers the message hooks and text inputs of those modules into single lists. `wizardScreen`
 * is the one piece of state read here; the phases inside a step belong to the step's own
 * functions. wizard.cpp asks for keys and drawing after it has ruled out loading, the plan and the
 * recipe list.
 */
#include "internal/frontend/wizard/steps.hpp"

#include "internal/frontend/wizard/eager_step.hpp"
#include "internal/frontend/wizard/image_step.hpp"
#include "internal/frontend/wizard/install_launch_step.hpp"
#include "internal/frontend/wizard/launch_step.hpp"
#include "internal/frontend/wizard/model_check_step.hpp"
#include "internal/frontend/wizard/model_step.hpp"
#include "internal/frontend/wizard/profile_step.hpp"
#include "internal/frontend/wizard/wizard.hpp"

namespace varnex::frontend {

// A screen without a case, such as the plan or the recipe list, ignores the key with an empty
// command. A new step needs a case here and in renderWizardStep, or it takes no keys and draws
// nothing.
uikit::term::Cmd wizardStepKey(Model& m, const std::string& key) {
  switch (m.wizardScreen) {
    case wizardScreenImage:
      return handleWizardImageKey(m, key);
    case wizardScreenEager:
      return handleWizardEagerKey(m, key);
    case wizardScreenModelInfo:
      return handleWizardModelInfoKey(m, key);
    case wizardScreenModelCheck:
      return handleWizardModelCheckKey(m, key);
    case wizardScreenProfile:
      return handleWizardProfileKey(m, key);
    case wizardScreenLaunch:
      return handleWizardLaunchKey(m, key);
    case wizardScreenSetActive:
      return handleWizardSetActiveKey(m, key);
    case wizardScreenInstallLaunch:
      return handleWizardInstallLaunchKey(m, key);
    default:
      return {};
  }
}

Lines renderWizardStep(const Model& m, int width) {
  switch (m.wizardScreen) {
    case wizardScreenImage:
      return renderWizardImage(m, width);
    case wizardScreenEager:
      return renderWizardEager(m, width);
    case wizardScreenModelInfo:
      return renderWizardModelInfo(m, width);
    case wizardScreenModelCheck:
      return renderWizardModelCheck(m, width);
    case wizardScreenProfile:
      return renderWizardProfile(m, width);
    case wizardScreenLaunch:
      return renderWizardLaunch(m, width);
    case wizardScreenSetActive:
      return renderWizardSetActive(m, width);
    case wizardScreenInstallLaunch:
      return renderWizardInstallLaunch(m, width);
    default:
      return {};
  }
}

// The hooks are moved out of each step's temporary list, which lives until its loop ends. The
// set-active screen has no list of its own here.
std::vector<MessageHook> wizardStepMessages() {
  std::vector<MessageHook> hooks;
  for (auto& h : wizardImageMessages()) hooks.push_back(std::move(h));
  for (auto& h : wizardEagerMessages()) hooks.push_back(std::move(h));
  for (auto& h : wizardModelMessages()) hooks.push_back(std::move(h));
  for (auto& h : wizardModelCheckMessages()) hooks.push_back(std::move(h));
  for (auto& h : wizardProfileMessages()) hooks.push_back(std::move(h));
  for (auto& h : wizardLaunchMessages()) hooks.push_back(std::move(h));
  for (auto& h : wizardInstallLaunchMessages()) hooks.push_back(std::move(h));
  return hooks;
}

std::vector<TextInput> wizardStepInputs() {
  std::vector<TextInput> inputs = wizardProfileInputs();
  for (auto& in : wizardModelInputs()) inputs.push_back(std::move(in));
  return inputs;
}

}  // namespace varnex::frontend
