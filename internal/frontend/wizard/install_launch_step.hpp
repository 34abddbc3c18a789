#pragma once

// The wizard's last screen: whether the now active profile can start, and
// a real launch in tmux only on "y". Enter, the default, and "n" finish the
// wizard without launching.

#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

struct wizardInstallPlanMsg {
  runtimeops::StartPlan plan;
  uint64_t request = 0;          ///< the wizard request it answers
  bool manifestMissing = false;  ///< no install manifest in the state root
};
struct wizardInstallStartMsg {
  runtimeops::StartReport report;
  uint64_t request = 0;  ///< the wizard request it answers
};

/// Under 64 s: the read-only start plan of the active profile (default
/// port probe).
uikit::term::Cmd runWizardInstallPlanCmd(const std::string& home,
                                         std::shared_ptr<const installer::Runner> read);
/// Under 64 s: the start execution with the start runner. `clean` is given
/// only after a "y" to a question that named a stale stopped container (then
/// it removes exactly that container); without it a stale container is left
/// alone and nothing starts.
uikit::term::Cmd runWizardInstallStartCmd(const std::string& home,
                                          std::shared_ptr<const installer::Runner> read,
                                          std::shared_ptr<const runtimeops::StartRunner> start,
                                          std::shared_ptr<const uninstaller::CleanupRunner> clean,
                                          const std::string& now);

uikit::term::Cmd startInstallLaunch(Model& m);
uikit::term::Cmd handleWizardInstallLaunchKey(Model& m, const std::string& key);
Lines renderWizardInstallLaunch(const Model& m, int width);

std::vector<MessageHook> wizardInstallLaunchMessages();

}  // namespace varnex::frontend
