#pragma once

// The built-in tested-model installer (mode 10 of the model manager): its
// keys, its view and footer, and the messages of its jobs.

#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

/// Every key of mode 10 once the screen is open in that mode.
uikit::term::Cmd handleBuiltinKey(Model& m, const std::string& key);

/// The card of mode 10, running or not: `width` is the card width, `inner`
/// the width of its wrapped lines.
Lines renderBuiltin(const Model& m, const std::string& title, int width, int inner);

/// The hints of the installer's current phase followed by `tail`.
Hints builtinFooter(const Model& m, Hints tail);

/// The result messages of mode 10 (beside the list, which the model
/// manager stores), registered with the screen.
std::vector<MessageHook> builtinMessageHooks();

}  // namespace varnex::frontend
