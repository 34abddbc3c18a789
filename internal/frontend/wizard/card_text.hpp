#pragma once

// Line helpers of the wizard's later cards: values cut to the body width,
// prose wrapped at word boundaries, both made safe to draw first.

#include <algorithm>
#include <string>
#include <string_view>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend::wizardcard {

/// The body width of a card `width` wide: 4 less, at least 8.
inline int innerWidth(int width) { return std::max(width - 4, 8); }

/// A value hard-wrapped with indent 2; "—" when it is blank.
inline void value(Lines& body, std::string_view v, int w) {
  const std::string shown = sys::TrimSpace(v).empty() ? std::string() : safeText(v);
  for (auto& l : uikit::layout::wrapValueLines(shown, w, 2)) body.push_back(std::move(l));
}

/// A command for copying, wrapped between its arguments with " \"
/// continuations and indent 2; "—" when it is blank.
inline void command(Lines& body, std::string_view v, int w) {
  for (auto& l : uikit::layout::wrapCommandLines(safeText(v), w, 2)) body.push_back(std::move(l));
}

/// Prose word-wrapped with `indent`.
inline void prose(Lines& body, std::string_view text, int w, int indent) {
  for (auto& l : uikit::layout::wrapTextLines(safeText(text), w, indent))
    body.push_back(std::move(l));
}

/// One line cut to the body width.
inline void cut(Lines& body, std::string_view line, int w) {
  body.push_back(uikit::layout::Truncate(safeText(line), w));
}

}  // namespace varnex::frontend::wizardcard
