/*
 * Builds one-line rows from styled pieces and supplies the pill, the padding and the tone lookups.
 * Pieces are made by sc or pc, and renderCells joins them, counting display cells rather than
 * bytes. What the pieces leave free is filled by bgPad, so the background runs on to the row's
 * end.
 */
#include "uikit/components/cells.hpp"

#include "uikit/layout/layout.hpp"

namespace uikit::components::detail {

cell sc(std::string text, Style st) { return cell{std::move(text), st, false}; }

cell pc(std::string text) { return cell{std::move(text), Style(), true}; }

int cellsWidth(const std::vector<cell>& cells) {
  int sum = 0;
  for (const cell& c : cells) sum += layout::Width(c.text);
  return sum;
}

std::string renderCells(int width, Color bg, const std::vector<cell>& cells) {
  std::string out;
  int used = 0;
  for (const cell& c : cells) {
    // Stops at a full row, so a following plain piece is not cut to zero cells.
    if (used >= width) break;
    const int next = used + layout::Width(c.text);
    if (next > width) {
      // A styled piece cannot be cut safely; a plain one ends the row cut.
      if (!c.pre) {
        out += c.st.Background(bg).Render(layout::Truncate(c.text, width - used));
        // Counts the row as full even if the cut came out short: "日本語" at width 4 becomes "日…", 3
        // cells, and gets no blank after it.
        used = width;
      }
      break;
    }
    out += c.pre ? c.text : c.st.Background(bg).Render(c.text);
    used = next;
  }
  out += bgPad(bg, width - used);
  return out;
}

std::string bgPad(Color bg, int n) {
  if (n <= 0) return "";
  return Style().Background(bg).Render(std::string(static_cast<size_t>(n), ' '));
}

std::string solidPill(std::string_view text, Color bg, Color fg) {
  return Style().Background(bg).Foreground(fg).Bold().Padding(1, 1).Render(text);
}

std::string stateLabel(int tone) {
  switch (tone) {
    case 1:
      return "ok";
    case 2:
      return "warn";
    case 3:
      return "bad";
    default:
      return "—";
  }
}

Color stateColor(int tone, const Theme& th) {
  switch (tone) {
    case 1:
      return th.Good;
    case 2:
      return th.Warn;
    case 3:
      return th.Bad;
    default:
      return th.TextMuted;
  }
}

}  // namespace uikit::components::detail
