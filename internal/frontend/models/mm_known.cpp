#include "internal/frontend/models/mm_known.hpp"

#include "internal/frontend/models/mm.hpp"

namespace varnex::frontend {

uikit::term::Cmd handleKnownKey(Model& m, const std::string& key) {
  if (key == "esc" || key == "backspace") closeModelManager(m);
  return {};
}

Lines renderMMKnown(const Model& m, const std::string& title, int width, int) {
  return m.splitCard(title, "The known-working downloads are not available yet.", width, 0);
}

std::vector<MessageHook> knownMessageHooks() { return {}; }

}  // namespace varnex::frontend
