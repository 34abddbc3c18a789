#pragma once

// Small pieces the screens share: the closing pair of every hint list and
// the keys and hints of a one-shot result screen.

#include <functional>
#include <string>

#include "internal/frontend/core/screens.hpp"

namespace varnex::frontend {

/// `hints` followed by "?" → "help" and "q" → "quit".
Hints withPair(Hints hints);

/// The keys of a one-shot result screen (a flag, a running flag and a
/// result): "r" while not running sets `running`, clears the result and
/// returns `rerun()`; "r" while running does nothing; "esc" or "backspace"
/// clear `active`, `running` and the result, also while a command runs;
/// every other key changes nothing.
uikit::term::Cmd resultScreenKey(const std::string& key, bool& active, bool& running,
                                 const std::function<void()>& clearResult,
                                 const std::function<uikit::term::Cmd()>& rerun);

/// The hints of a one-shot result screen: "r" → "rerun", "esc" → "back" and
/// the pair.
Hints resultScreenHints();

}  // namespace varnex::frontend
