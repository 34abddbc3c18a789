#include "internal/frontend/dashboard/dashboard.hpp"
#include "internal/frontend/core/screens.hpp"

namespace varnex::frontend {

std::vector<Screen> screenList() {
  // One entry per screen of this build; a new screen adds its line here.
  return {};
}

std::optional<Home> homeView() { return dashboardHome(); }

std::shared_ptr<const ScreenSet> DefaultScreens() {
  static const std::shared_ptr<const ScreenSet> set = ScreenSet::Build(screenList(), homeView());
  return set;
}

}  // namespace varnex::frontend
