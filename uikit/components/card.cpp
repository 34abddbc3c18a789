/*
 * Draws a bordered card as styled terminal text and recognises its lines again afterwards.
 * Card::Render stacks a top border, a rule, the body lines and a bottom border; splitCard renders
 * such a card and cuts the result into lines. CardLine and CardTextLine go through the same
 * bodyLine helper, so lines made one at a time fit a card drawn whole. cardPartOf works in the
 * other direction and tells a line by its first glyph, so the border glyphs used for drawing and
 * the ones it tests must be changed together.
 */
#include "uikit/components/card.hpp"

#include <algorithm>

#include "uikit/components/cells.hpp"
#include "uikit/components/status.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/style/text.hpp"

namespace uikit::components {
namespace {

constexpr int kMinWidth = 8;

std::string Repeat(std::string_view s, int n) {
  // Counts repetitions, not bytes: "─" is three bytes but one cell. A count of zero or less gives
  // an empty string, which the top border relies on when the box is too narrow.
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

theme::Style BorderStyle(const theme::Theme& th) { return th.Fg(th.Border).Background(th.Surface); }

std::string bodyLine(std::string_view piece, int w, const theme::Style& text,
                     const theme::Theme& th) {
  const theme::Style border = BorderStyle(th);
  std::string out = border.Render("│");
  out += detail::bgPad(th.Surface, 1);
  // Two borders and two blanks take 4 cells, so a card of 20 leaves 16 for the text. It is cut to
  // that size before it is laid out in the cells.
  out += detail::renderCells(w - 4, th.Surface, {detail::sc(layout::Truncate(piece, w - 4), text)});
  out += detail::bgPad(th.Surface, 1);
  out += border.Render("│");
  return out;
}

}  // namespace

std::string Card::Render(const theme::Theme& th) const {
  const int w = std::max(Width, kMinWidth);
  const theme::Style border = BorderStyle(th);
  std::string dot;
  // An empty `dot` is how topBorder learns that there is no status to show.
  if (Tone != 0) dot = DotStatus(detail::stateLabel(Tone), Tone, th);

  std::string out = topBorder(w, dot, th);
  out += '\n';
  out += border.Render("├" + Repeat("─", w - 2) + "┤");
  if (!Body.empty()) {
    const theme::Style text = th.TextStyle();
    std::string_view body = Body;
    size_t start = 0;
    while (true) {
      const size_t nl = body.find('\n', start);
      const std::string_view piece =
          body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      out += '\n';
      out += bodyLine(piece, w, text, th);
      // The test comes after the line is drawn, so the piece behind the last newline is drawn too:
      // "a\nb" gives two lines, and "a\n" gives "a" and an empty one.
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }
  out += '\n';
  out += border.Render("╰" + Repeat("─", w - 2) + "╯");
  return out;
}

std::string Card::topBorder(int w, std::string_view dot, const theme::Theme& th) const {
  const theme::Style border = BorderStyle(th);
  const theme::Style title = th.TitleStyle().Background(th.Surface);
  if (dot.empty()) {
    // Cutting the title at w - 5 leaves at least one "─". With w = 20 and a title of 5 cells the
    // parts are 2 + 5 + 1 + 11 + 1 = 20.
    const std::string t = layout::Truncate(Title, w - 5);
    return border.Render("╭ ") + title.Render(t) +
           border.Render(" " + Repeat("─", w - layout::Width(t) - 4) + "╮");
  }
  // Measured in cells, not by size(), because the dot text can carry escape sequences.
  const int d = layout::Width(dot);
  // Two more cells are kept for the blanks around the dot. With w = 30, a dot of 6 and a title of
  // 5 the parts are 2 + 5 + 1 + 13 + 1 + 6 + 2 = 30.
  const std::string t = layout::Truncate(Title, w - d - 7);
  return border.Render("╭ ") + title.Render(t) +
         border.Render(" " + Repeat("─", w - layout::Width(t) - d - 6) + " ") + std::string(dot) +
         border.Render(" ╮");
}

std::vector<std::string> splitCard(std::string_view title, std::string_view body, int width,
                                   int tone, const theme::Theme& th) {
  const std::string drawn = Card{std::string(title), std::string(body), width, tone}.Render(th);
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t nl = drawn.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(drawn.substr(start));
      return lines;
    }
    lines.push_back(drawn.substr(start, nl - start));
    start = nl + 1;
  }
}

int cardInnerWidth(int width) { return std::max(width - 4, kMinWidth); }

std::string CardLine(std::string_view text, int width, const theme::Theme& th) {
  return bodyLine(text, std::max(width, kMinWidth), th.MutedStyle(), th);
}

std::string CardTextLine(std::string_view text, int width, const theme::Theme& th) {
  return bodyLine(text, std::max(width, kMinWidth), th.TextStyle(), th);
}

CardPart cardPartOf(std::string_view line) {
  // A drawn line can begin with the escape sequence of the border style, which would hide the
  // glyph. The stripped copy needs a name of its own because `p` only points into it.
  const std::string plain = style::StripEscapes(line);
  const std::string_view p = plain;
  if (p.rfind("╭", 0) == 0) return CardPart::kTop;
  if (p.rfind("├", 0) == 0) return CardPart::kRule;
  if (p.rfind("│", 0) == 0) return CardPart::kBody;
  if (p.rfind("╰", 0) == 0) return CardPart::kBottom;
  return CardPart::kNone;
}

}  // namespace uikit::components
