#include "internal/frontend/models/mm_builtin.hpp"

#include "internal/frontend/models/mm.hpp"

namespace varnex::frontend {

uikit::term::Cmd handleBuiltinKey(Model& m, const std::string& key) {
  if (key == "esc" || key == "backspace") closeModelManager(m);
  return {};
}

Lines renderBuiltin(const Model& m, const std::string& title, int width, int) {
  return m.splitCard(title, "The tested-model installer is not available yet.", width, 0);
}

Hints builtinFooter(const Model&, Hints tail) { return tail; }

std::vector<MessageHook> builtinMessageHooks() { return {}; }

}  // namespace varnex::frontend
