#include "internal/frontend/screens.hpp"

namespace varnex::frontend {

std::vector<Screen> screenList() {
  // One entry per screen of this build; a new screen adds its line here.
  return {};
}

std::optional<Home> homeView() {
  // The dashboard plugs in here; until then the numbered menu is the home
  // view at every width.
  return std::nullopt;
}

std::shared_ptr<const ScreenSet> DefaultScreens() {
  static const std::shared_ptr<const ScreenSet> set = ScreenSet::Build(screenList(), homeView());
  return set;
}

}  // namespace varnex::frontend
