#include "internal/frontend/core/screen_helpers.hpp"

#include "internal/sys/text.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend {

std::string safeText(std::string_view s, bool keepNewlines) {
  return sys::SanitizeText(uikit::style::StripEscapes(s), keepNewlines);
}

Hints withPair(Hints hints) {
  hints.push_back({"?", "help"});
  hints.push_back({"q", "quit"});
  return hints;
}

uikit::term::Cmd resultScreenKey(const std::string& key, bool& active, bool& running,
                                 const std::function<void()>& clearResult,
                                 const std::function<uikit::term::Cmd()>& rerun) {
  if (key == "r") {
    // One command at a time: a second "r" waits for the first result.
    if (running) return {};
    running = true;
    clearResult();
    return rerun();
  }
  if (key == "esc" || key == "backspace") {
    active = false;
    running = false;
    clearResult();
  }
  return {};
}

Hints resultScreenHints() { return withPair({{"r", "rerun"}, {"esc", "back"}}); }

}  // namespace varnex::frontend
