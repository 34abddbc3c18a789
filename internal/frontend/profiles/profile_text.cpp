/*
 * Builds the text the profile screens draw: widths, labels, values, wrapped lines and cards. The
 * line builders return Lines, which a caller can collect with appendLines and pass to profileCard,
 * or to profileListBody when one row must stay in view. Keys, values, paths and names placed into
 * lines here go through safeText before wrapping, so the width is measured on the text that is
 * drawn. No function keeps state between calls.
 */
#include "internal/frontend/profiles/profile_text.hpp"

#include <algorithm>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/runtimeops/profile_files.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

int profileCardWidth(int width) {
  if (width <= 0) return 110;
  return std::min(width, 110);
}

// A card of 110 gives 106; a card of 10 would give 6 and is raised to 8.
int profileInnerWidth(int cardWidth) { return std::max(cardWidth - 4, 8); }

std::string actionTitle(const Model& m, const std::string& action, const std::string& fallback) {
  const std::string label = lookupAction(m.registry, action).label;
  return label.empty() ? fallback : label;
}

std::string valueOrDash(std::string_view s) { return uikit::layout::orDash(safeText(s)); }

void appendLines(Lines& out, const Lines& more) { out.insert(out.end(), more.begin(), more.end()); }

Lines modelKeyLines(const std::string& head, const std::vector<runtimeops::KeyChange>& changes,
                    int w) {
  Lines out{"", head};
  for (const auto& c : changes) {
    if (c.Key == "MODEL") continue;
    appendLines(
        out, uikit::layout::wrapValueLines(
                 safeText(c.Key) + ": " + valueOrDash(c.Old) + " → " + valueOrDash(c.New), w, 2));
  }
  // `out` starts with the blank line and the head, so a size of 2 means no key besides MODEL was
  // found, and the head is dropped too.
  return out.size() > 2 ? out : Lines{};
}

Lines profileCard(const Model& m, const std::string& title, const Lines& body, int cardWidth,
                  int tone) {
  return m.splitCard(title, sys::Join(body, "\n"), cardWidth, tone);
}

Body profileListBody(const Model& m, const std::string& title, const Lines& body, int cardWidth,
                     int tone, std::string_view mark) {
  // Without a marked line, focus stays -1 and rows 1. With the mark at index 3 and six-blank lines
  // at 4 and 5, focus is 3 and rows 3; the first line indented less ends the row.
  int focus = -1;
  int rows = 1;
  for (size_t i = 0; i < body.size(); i++) {
    if (body[i].rfind(mark, 0) != 0) continue;
    focus = static_cast<int>(i);
    // A row's detail lines are indented by six blanks.
    while (i + rows < body.size() && body[i + rows].rfind("      ", 0) == 0) rows++;
    break;
  }
  return cardBody(m, title, body, cardWidth, tone, focus, rows);
}

Lines typedNamePreview(const std::string& raw, const std::string& path, const std::string& name,
                       const std::string& container, bool suffixed, const Lines& more, bool atLimit,
                       int inner) {
  // Name is tested before Refusal, so input with nothing usable asks for a name instead of showing
  // a refusal. The path, names and suffix flag come from the caller and are drawn only once the
  // typed name is accepted.
  const runtimeops::TypedProfileName typed = runtimeops::CheckTypedProfileName(raw);
  Lines b;
  if (typed.Name.empty()) {
    b.push_back("Enter a name to preview the destination.");
  } else if (!typed.Refusal.empty()) {
    b.push_back("This name cannot be used:");
    appendLines(b, uikit::layout::wrapTextLines(safeText(typed.Refusal), inner, 2));
  } else {
    b.push_back("Will create:");
    appendLines(b, uikit::layout::wrapValueLines(safeText(path), inner, 2));
    b.push_back("  profile name:   " + safeText(name));
    b.push_back("  container name: " + safeText(container));
    appendLines(b, more);
    if (suffixed) b.push_back("  (a unique suffix was added to avoid a collision)");
    appendLines(b, uikit::layout::wrapTextLines(safeText(runtimeops::CleanedNameNote(typed, name)),
                                                inner, 2));
  }
  if (atLimit) b.push_back("  (a name holds at most 64 characters; more are not taken)");
  return b;
}

}  // namespace varnex::frontend
