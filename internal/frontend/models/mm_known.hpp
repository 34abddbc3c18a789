#pragma once

// The model manager's known-working downloads (mode 4): its keys, its view
// and the messages of its streamed download and profile creation.

#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

/// Every key of mode 4 once the screen is open in that mode.
uikit::term::Cmd handleKnownKey(Model& m, const std::string& key);

/// The card of mode 4 when no job of the screen runs: `width` is the card
/// width, `inner` the width of its wrapped lines.
Lines renderMMKnown(const Model& m, const std::string& title, int width, int inner);

/// The result messages of mode 4, registered with the screen.
std::vector<MessageHook> knownMessageHooks();

}  // namespace varnex::frontend
