// The whole interface as the program runs it: every screen of this build,
// the home view, and the model wired to them.

#include "internal/frontend/checks/diag.hpp"
#include "internal/frontend/checks/pcie.hpp"
#include "internal/frontend/checks/probe.hpp"
#include "internal/frontend/checks/smoke.hpp"
#include "internal/frontend/checks/status.hpp"
#include "internal/frontend/checks/tail.hpp"
#include "internal/frontend/checks/verify.hpp"
#include "internal/frontend/checks/xpu.hpp"
#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/screens.hpp"
#include "internal/frontend/fixshell/debug.hpp"
#include "internal/frontend/fixshell/pcie_fix.hpp"
#include "internal/frontend/images/image_manager.hpp"
#include "internal/frontend/images/tuned_update.hpp"
#include "internal/frontend/runtime/ready.hpp"
#include "internal/frontend/runtime/restart.hpp"
#include "internal/frontend/runtime/stop.hpp"
#include "internal/frontend/fixshell/view.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"
#include "internal/frontend/install/cleanup.hpp"
#include "internal/frontend/install/inst_manifest.hpp"
#include "internal/frontend/install/inst_preview.hpp"
#include "internal/frontend/install/inst_verify.hpp"
#include "internal/frontend/install/uninst.hpp"
#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/frontend/profiles/duplicate.hpp"
#include "internal/frontend/profiles/edit.hpp"
#include "internal/frontend/profiles/quickset.hpp"
#include "internal/frontend/profiles/recipe.hpp"
#include "internal/frontend/profiles/select.hpp"

namespace varnex::frontend {

std::vector<Screen> screenList() {
  // One entry per screen of this build; a new screen adds its line here.
  // Each screen is moved into the list: a braced list would copy every hook.
  using Make = Screen (*)();
  static constexpr Make kScreens[] = {
      probeScreen,  smokeScreen, statusScreen, xpuScreen,
      pcieScreen,   verifyScreen, diagScreen,  tailScreen, wizardScreen,
      pcieFixScreen, debugScreen,   viewScreen,
      selectScreen, duplicateScreen, editScreen, quickSetScreen,
      recipeScreen,
      instVerifyScreen,
      instManifestScreen,
      instPreviewScreen,
      uninstScreen,
      cleanupScreen,
      imageManagerScreen,
      tunedUpdateScreen,
      readyScreen,  stopScreen,  restartScreen,
      mmScreen,
  };
  std::vector<Screen> screens;
  screens.reserve(std::size(kScreens));
  for (Make make : kScreens) screens.push_back(make());
  return screens;
}

std::optional<Home> homeView() { return dashboardHome(); }

std::shared_ptr<const ScreenSet> DefaultScreens() {
  static const std::shared_ptr<const ScreenSet> set = ScreenSet::Build(screenList(), homeView());
  return set;
}

Model NewWithConfig(const config::Config& cfg) {
  Model m = NewWithScreens(cfg, DefaultScreens());
  // The two terminal hand-offs belong to the screens that give the terminal
  // away; a model built with other screens has none.
  m.attachCmd = execAttachCmd;
  m.debugHandoffCmd = execDebugHandoffCmd;
  return m;
}

}  // namespace varnex::frontend
