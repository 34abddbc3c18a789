#pragma once

// The rounded card every screen is shown in, and the helpers that turn a
// title and a body into card lines.

#include <string>
#include <string_view>
#include <vector>

#include "uikit/theme/theme.hpp"

namespace uikit::components {

/// A box to draw. `Body` holds lines separated by "\n"; `Width` is the
/// requested width in cells (raised to 8); `Tone` is 0 none, 1 ok, 2 warn,
/// 3 bad, any other value a neutral dot. The theme is the argument of
/// `Render`, not part of the card.
struct Card {
  std::string Title;
  std::string Body;
  int Width = 0;
  int Tone = 0;

  /// The card as lines joined by "\n": the top border with the title (and
  /// the status dot when `Tone` is not 0), a rule, one line per body line
  /// (none for an empty body; a trailing "\n" gives a last, empty line) and
  /// the bottom border. Every line is max(Width, 8) cells; a dot too wide for
  /// the box widens only the top line. Body lines too long end in "…". The
  /// body is drawn as given: text from outside is sanitised by the caller.
  std::string Render(const theme::Theme& th) const;

 private:
  std::string topBorder(int w, std::string_view dot, const theme::Theme& th) const;
};

/// A card with `title`, `body`, `width` and `tone` drawn with `th`, split at
/// every "\n": 3 lines plus one per body line. The width is not capped here;
/// each screen passes its own.
std::vector<std::string> splitCard(std::string_view title, std::string_view body, int width,
                                   int tone, const theme::Theme& th);

/// The body width of a card `width` cells wide: `width` - 4, at least 8.
int cardInnerWidth(int width);

/// One body line of a card `width` cells wide holding `text` (cut with "…"
/// when too long), as `Card::Render` draws its body lines.
std::string CardLine(std::string_view text, int width, const theme::Theme& th);

/// One body line of a card `width` cells wide holding `text` in the text
/// style (cut with "…" when too long), exactly as `Card::Render` draws it:
/// a card drawn line by line.
std::string CardTextLine(std::string_view text, int width, const theme::Theme& th);

/// Which line of a drawn card a line is, told by its first glyph once the
/// styles are stripped.
enum class CardPart { kNone, kTop, kRule, kBody, kBottom };
CardPart cardPartOf(std::string_view line);

}  // namespace uikit::components
