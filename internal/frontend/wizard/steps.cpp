#include "internal/frontend/wizard/steps.hpp"

#include "internal/frontend/wizard/eager_step.hpp"
#include "internal/frontend/wizard/image_step.hpp"
#include "internal/frontend/wizard/model_step.hpp"
#include "internal/frontend/wizard/wizard.hpp"

namespace varnex::frontend {

uikit::term::Cmd enterModelCheck(Model& m) {
  // The model check is not part of this build yet: its screen stays empty.
  m.wizardScreen = wizardScreenModelCheck;
  m.wizardModelCheckPhase = wizardCheckLocating;
  return {};
}

uikit::term::Cmd wizardStepKey(Model& m, const std::string& key) {
  switch (m.wizardScreen) {
    case wizardScreenImage:
      return handleWizardImageKey(m, key);
    case wizardScreenEager:
      return handleWizardEagerKey(m, key);
    case wizardScreenModelInfo:
      return handleWizardModelInfoKey(m, key);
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
    default:
      return {};
  }
}

std::vector<MessageHook> wizardStepMessages() {
  std::vector<MessageHook> hooks;
  for (auto& h : wizardImageMessages()) hooks.push_back(std::move(h));
  for (auto& h : wizardEagerMessages()) hooks.push_back(std::move(h));
  for (auto& h : wizardModelMessages()) hooks.push_back(std::move(h));
  return hooks;
}

std::vector<TextInput> wizardStepInputs() { return wizardModelInputs(); }

bool wizardVerifyFailed(const Model&) { return false; }

}  // namespace varnex::frontend
