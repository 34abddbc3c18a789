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

namespace {

// A screen of this build: the function of its own file that makes it, and
// whether it is open, read from the model's fields. The table is data, so
// telling whether any screen is open runs none of the screens' code: an
// interface left on the dashboard never makes them.
struct ScreenEntry {
  Screen (*make)();
  bool (*open)(const Model&);
};

// One entry per screen of this build; a new screen adds its line here.
constexpr ScreenEntry kScreens[] = {
    {probeScreen, [](const Model& m) { return !m.probeAction.empty(); }},
    {smokeScreen, [](const Model& m) { return m.smokeActive; }},
    {statusScreen, [](const Model& m) { return m.statusActive; }},
    {xpuScreen, [](const Model& m) { return m.xpuActive; }},
    {pcieScreen, [](const Model& m) { return m.pcieActive; }},
    {verifyScreen, [](const Model& m) { return m.verifyActive; }},
    {diagScreen, [](const Model& m) { return m.diagActive; }},
    {tailScreen, [](const Model& m) { return m.tailActive; }},
    {wizardScreen, [](const Model& m) { return m.wizardActive; }},
    {pcieFixScreen, [](const Model& m) { return m.pcieFixActive; }},
    {debugScreen, [](const Model& m) { return m.debugActive; }},
    {viewScreen, [](const Model& m) { return m.viewActive; }},
    {selectScreen, [](const Model& m) { return m.selectActive; }},
    {duplicateScreen, [](const Model& m) { return m.duplicateActive; }},
    {editScreen, [](const Model& m) { return m.editActive; }},
    {quickSetScreen, [](const Model& m) { return m.qsActive; }},
    {recipeScreen, [](const Model& m) { return m.recipeActive; }},
    {instVerifyScreen, [](const Model& m) { return m.instVerifyActive; }},
    {instManifestScreen, [](const Model& m) { return m.instManifestActive; }},
    {instPreviewScreen, [](const Model& m) { return m.instPreviewActive; }},
    {uninstScreen, [](const Model& m) { return m.uninstActive; }},
    {cleanupScreen, [](const Model& m) { return !m.cleanupAction.empty(); }},
    {imageManagerScreen, [](const Model& m) { return m.imgActive; }},
    {tunedUpdateScreen, [](const Model& m) { return m.tunedUpdateActive; }},
    {readyScreen, [](const Model& m) { return m.readyActive; }},
    {stopScreen, [](const Model& m) { return m.stopActive; }},
    {restartScreen, [](const Model& m) { return m.restartActive; }},
    {mmScreen, [](const Model& m) { return m.mmActive; }},
};

}  // namespace

std::vector<Screen> screenList() {
  // Each screen is moved into the list: a braced list would copy every hook.
  std::vector<Screen> screens;
  screens.reserve(std::size(kScreens));
  for (const ScreenEntry& e : kScreens) {
    Screen s = e.make();
    s.open = e.open;
    screens.push_back(std::move(s));
  }
  return screens;
}

bool anyScreenOpen(const Model& m) {
  for (const ScreenEntry& e : kScreens) {
    if (e.open(m)) return true;
  }
  return false;
}

std::optional<Home> homeView() { return dashboardHome(); }

std::shared_ptr<const ScreenSet> DefaultScreens() {
  static const std::shared_ptr<const ScreenSet> set =
      ScreenSet::Lazy(screenList, anyScreenOpen, homeView());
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
