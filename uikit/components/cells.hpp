#pragma once

// Building blocks shared by the components of this package: one-line rows
// of styled pieces, background padding, solid pills and the colours and
// words of a status tone. Not for use outside uikit/components.

#include <string>
#include <string_view>
#include <vector>

#include "uikit/theme/theme.hpp"

namespace uikit::components::detail {

using theme::Color;
using theme::Style;
using theme::Theme;

/// One piece of a one-line row: plain text drawn in `st` on the row's
/// background, or (`pre`) text styled already and copied unchanged.
struct cell {
  std::string text;
  Style st;
  bool pre = false;
};

/// A plain piece drawn in `st`.
cell sc(std::string text, Style st);
/// A piece that is styled already.
cell pc(std::string text);
/// Sum of the widths of the pieces' texts.
int cellsWidth(const std::vector<cell>& cells);

/// One row `width` cells wide on background `bg`: the pieces in order while
/// they fit; a plain piece that does not fit is cut with "…", a styled one is
/// left out, and nothing follows either. The rest is filled with blanks on
/// `bg`. Exactly `width` cells, except one short when a cut ends on a
/// two-cell character.
std::string renderCells(int width, Color bg, const std::vector<cell>& cells);

/// `n` blanks on `bg`; "" when `n` is 0 or less.
std::string bgPad(Color bg, int n);

/// `text` in bold `fg` on `bg` with one blank of padding on each side.
std::string solidPill(std::string_view text, Color bg, Color fg);

/// The word of a tone: 1 "ok", 2 "warn", 3 "bad", any other "—".
std::string stateLabel(int tone);
/// The colour of a tone: 1 Good, 2 Warn, 3 Bad, any other TextMuted.
Color stateColor(int tone, const Theme& th);

}  // namespace uikit::components::detail
