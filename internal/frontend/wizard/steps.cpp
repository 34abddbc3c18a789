#include "internal/frontend/wizard/steps.hpp"

#include "internal/frontend/wizard/image_step.hpp"
#include "internal/frontend/wizard/wizard.hpp"

namespace varnex::frontend {

uikit::term::Cmd enterEagerCheck(Model& m) {
  m.wizardScreen = wizardScreenEager;
  m.wizardEagerPhase = wizardEagerChecking;
  return {};
}

uikit::term::Cmd wizardStepKey(Model& m, const std::string& key) {
  switch (m.wizardScreen) {
    case wizardScreenImage:
      return handleWizardImageKey(m, key);
    default:
      return {};
  }
}

Lines renderWizardStep(const Model& m, int width) {
  switch (m.wizardScreen) {
    case wizardScreenImage:
      return renderWizardImage(m, width);
    default:
      return {};
  }
}

std::vector<MessageHook> wizardStepMessages() {
  std::vector<MessageHook> hooks;
  for (auto& h : wizardImageMessages()) hooks.push_back(std::move(h));
  return hooks;
}

std::vector<TextInput> wizardStepInputs() { return {}; }

bool wizardVerifyFailed(const Model&) { return false; }

}  // namespace varnex::frontend
