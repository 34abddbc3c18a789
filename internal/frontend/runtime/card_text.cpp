/*
 * Turns runtime text into card lines and cards. The body helpers append to the caller's `out`, so
 * a screen builds one list by calling them in the order it should read, then hands it to the
 * function that joins it with newlines into a card.
 */
#include "internal/frontend/runtime/card_text.hpp"

#include <algorithm>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/sys/text.hpp"
#include "uikit/components/card.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

// Caps the width exactly as `runtimeCard` does, so lines wrapped to this result fit that card: 200
// columns become 110 and leave 106 for the body.
int runtimeBodyWidth(int width) {
  return uikit::components::cardInnerWidth(std::min(width, kRuntimeCardMax));
}

std::string runtimeTitle(const Model& m, const std::string& action, const std::string& fallback) {
  auto it = m.registry.find(action);
  // An action registered with an empty label counts as unlabelled too, so a card never gets a
  // blank title from the registry.
  if (it == m.registry.end() || it->second.label.empty()) return fallback;
  return it->second.label;
}

Lines runtimeCard(const Model& m, int width, const std::string& title, const Lines& body,
                  int tone) {
  return m.splitCard(title, sys::Join(body, "\n"), std::min(width, kRuntimeCardMax), tone);
}

void addValueLines(Lines& out, std::string_view value, int bw) {
  for (auto& l : uikit::layout::wrapValueLines(safeText(value), bw, 2)) out.push_back(std::move(l));
}

void addTextLines(Lines& out, std::string_view text, int bw, int indent) {
  for (auto& l : uikit::layout::wrapTextLines(safeText(text), bw, indent)) {
    out.push_back(std::move(l));
  }
}

void addNotesBlock(Lines& out, const std::vector<std::string>& notes, int bw) {
  if (notes.empty()) return;
  out.insert(out.end(), {"", "Notes:"});
  for (const auto& n : notes) addTextLines(out, n, bw, 2);
}

void addPlainNotes(Lines& out, const std::vector<std::string>& notes, int bw) {
  if (notes.empty()) return;
  out.push_back("");
  for (const auto& n : notes) addTextLines(out, n, bw, 0);
}

std::string safeOrDash(std::string_view s) { return uikit::layout::orDash(safeText(s)); }

}  // namespace varnex::frontend
