/*
 * Sets up the interface's state record and implements its navigation. Construction builds the
 * menus, derives the registry from them and attaches the back ends. Activating a row then either
 * quits, changes the `nav` stack, or hands an action to the screen that serves it, with a stub
 * card as the fallback. The current menu is looked up from the last id in `nav` whenever it is
 * needed.
 */
#include "internal/frontend/core/model.hpp"

#include "internal/installer/state/paths.hpp"
#include "internal/sys/user.hpp"

namespace varnex::frontend {

// Tested from the widest down, so the first match is the highest tier: 119 columns give 1 and 120
// give 2. Width 0, before the first window size, gives 0 and so no dashboard.
int dashColumns(int width) {
  if (width >= 180) return 3;
  if (width >= 120) return 2;
  if (width >= 90) return 1;
  return 0;
}

Model NewWithScreens(const config::Config& cfg, std::shared_ptr<const ScreenSet> screens) {
  Model m;
  m.dashHoverGroup = -1;
  m.theme = uikit::theme::Default();
  m.cfg = cfg;
  m.menus = menuTree();
  m.registry = buildRegistry(m.menus);
  m.nav = {kTopMenu};
  // The concrete back ends keep no state, so one instance of each serves
  // every command that captures it.
  m.runner = std::make_shared<probe::ExecRunner>();
  m.instRunner = std::make_shared<installer::ExecRunner>();
  m.stopPortProbe = probe::Port;
  m.stopHealthProbe = probe::Health;
  m.cleanupRunner = std::make_shared<uninstaller::ExecCleanupRunner>();
  m.startRunner = std::make_shared<runtimeops::ExecStartRunner>();
  m.pcieFixRunner = std::make_shared<pciefix::ExecRunner>();
  m.debugRunner = std::make_shared<runtimeops::ExecDebugShellRunner>();
  // The password's buffer is reserved once (see pcieFixPassword).
  m.pcieFixPassword.reserve(kPCIeFixPasswordCapacity);
  auto image = std::make_shared<installer::ExecImageRunner>();
  // One object serves three interfaces; the pointers share its ownership.
  m.instImageRunner = image;
  m.instEagerRunner = image;
  m.instImageLoadRunner = image;
  m.instModelRunner = std::make_shared<installer::ExecModelRunner>();
  m.instModelDeleteRunner = std::make_shared<installer::ExecModelDeleteRunner>();
  m.r2Fetcher = std::make_shared<sys::HttpClient>();
  m.imageLister = std::make_shared<runtimeops::ExecImageLister>();
  m.tagDiscoverer =
      std::make_shared<runtimeops::HubTagDiscoverer>(runtimeops::NewHubTagDiscoverer());
  m.screens = std::move(screens);
  return m;
}

uikit::term::Cmd Model::Init() {
  // Nothing is probed, read or started when the interface starts.
  return {};
}

std::string Model::resolveHome() const {
  if (!homeDir.empty()) return homeDir;
  auto home = sys::UserHomeDir();
  return home.ok() ? *home : std::string();
}

std::string Model::resolveModelRoot() const {
  return installer::ResolveForHome(resolveHome()).ModelRoot;
}

const menu& Model::currentMenu() const {
  // Static so that the returned reference stays valid when the stack is empty or names an unknown
  // menu; callers then see a menu without rows.
  static const menu kNone;
  if (nav.empty()) return kNone;
  auto it = menus.find(nav.back());
  return it == menus.end() ? kNone : it->second;
}

bool Model::atTopMenu() const { return nav.size() == 1 && nav.front() == kTopMenu; }

bool Model::dashboardActive() const { return screens && screens->home() && dashColumns(width) > 0; }

bool Model::noScreenFlowActive() const {
  if (!stubAction.empty()) return false;
  return !screens || !screens->anyOpen(*this);
}

void Model::push(const std::string& id) {
  nav.push_back(id);
  cursor = 0;
  bodyScroll = 0;
}

void Model::pop() {
  // Keeps the bottom menu on the stack, so Back there changes nothing, not even the cursor.
  if (nav.size() < 2) return;
  nav.pop_back();
  cursor = 0;
  bodyScroll = 0;
}

uikit::term::Cmd Model::activateIndex(int i) {
  const auto& items = currentMenu().items;
  if (i < 0 || i >= static_cast<int>(items.size())) return {};
  // A copy: activation may change the menu stack the item came from.
  item it = items[i];
  return activateItem(it);
}

uikit::term::Cmd Model::activateItem(const item& it) {
  if (it.exit) return uikit::term::Quit();
  if (it.back) {
    pop();
    return {};
  }
  if (!it.target.empty()) {
    push(it.target);
    return {};
  }
  if (it.action.empty()) return {};
  if (screens) {
    // A null result falls through to the stub card, whose non-empty `stubAction` makes
    // `noScreenFlowActive` false.
    if (const Screen* s = screens->forAction(it.action)) return s->activate(*this, it.action);
  }
  // No screen serves the action in this build: the development stub card.
  stubAction = it.action;
  return {};
}

// Without a home view or its `maxScroll` hook the limit is 0. The lower bound is applied last, so
// a negative limit still ends at 0; a scroll of 12 with a limit of 8 becomes 8.
void Model::clampDashScroll() {
  int max = 0;
  if (const Home* h = screens ? screens->home() : nullptr; h && h->maxScroll) {
    max = h->maxScroll(*this);
  }
  if (dashScroll > max) dashScroll = max;
  if (dashScroll < 0) dashScroll = 0;
}

void Model::clearDashHover() {
  dashHoverGroup = -1;
  dashHoverTab.clear();
}

}  // namespace varnex::frontend
