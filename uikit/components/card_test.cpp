/*
 * Checks the card's box drawing by comparing rendered output with expected lines, and its colours
 * with expected runs of cells. PlainLines turns a drawing into bare text for the shape tests,
 * while the colour test works on the cell grid itself, because bare text has lost the styles. The
 * table tests pin exact drawings, and a sweep over tones, widths and bodies then checks only that
 * line widths agree. The split form is compared with the joined form, so the two must change
 * together.
 */
#include "uikit/components/card.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uikit/components/status.hpp"
#include "uikit/components/test_support.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/style/text.hpp"

namespace uikit::components {
namespace {

// Gives one string per drawn row with the styling gone, so an expected box can be written as it
// looks. Colours must be checked on the rows of Cells instead.
std::vector<std::string> PlainLines(const std::string& drawn) {
  std::vector<std::string> out;
  for (const Row& row : Cells(drawn)) out.push_back(Text(row));
  return out;
}

TEST(Card, GlyphsAndColoursForEachTone) {
  const theme::Theme th = DistinctTheme();
  // A default Color stands for "not set": padding cells are expected to have a background but no
  // text colour.
  const theme::Color none;
  const Span border2{2, th.Border, th.Surface, false, "border"};
  const Span title{6, th.Title, th.Surface, true, "title"};
  struct Case {
    int tone;
    std::string top;
    int dashes;  // run of "─" after the title
    const char* dot;
    theme::Color dotColour;
  };
  // The dashes take what the other parts leave of 24 cells. Without a dot that is 24 - 2 (corner
  // and blank) - 6 (title) - 1 (blank) - 1 (corner) = 14. A dot also needs a blank before it and
  // one after it, so tone 1 leaves 24 - 2 - 6 - 2 - 4 - 2 = 8. Tone 9 shows that an unlisted tone
  // still gets a dot, with a muted dash as its word, whereas tone 0 gets none.
  const Case cases[] = {
      {0, "╭ Status ──────────────╮", 14, "", none},
      {1, "╭ Status ──────── ● ok ╮", 8, "● ok", th.Good},
      {2, "╭ Status ────── ● warn ╮", 6, "● warn", th.Warn},
      {3, "╭ Status ─────── ● bad ╮", 7, "● bad", th.Bad},
      {9, "╭ Status ───────── ● — ╮", 9, "● —", th.TextMuted},
  };
  for (const auto& c : cases) {
    const std::string where = "tone " + std::to_string(c.tone);
    const std::string drawn = Card{"Status", "ready\nport 8000", 24, c.tone}.Render(th);
    const std::vector<std::string> want = {
        c.top,
        "├──────────────────────┤",
        "│ ready                │",
        "│ port 8000            │",
        "╰──────────────────────╯",
    };
    EXPECT_EQ(PlainLines(drawn), want) << where;

    const std::vector<Row> grid = Cells(drawn);
    ASSERT_EQ(grid.size(), 5u) << where;
    // With no dot the rule and the right corner share one style, so a single span runs to the end:
    // blank, 14 dashes and corner make 16 cells.
    if (c.tone == 0) {
      ExpectSpans(grid[0],
                  {border2, title, {1 + c.dashes + 1, th.Border, th.Surface, false, "rule"}},
                  where + " top");
    } else {
      // The dot is measured in cells, since its character takes several bytes: "● warn" counts as
      // 6.
      const int d = layout::Width(c.dot);
      // The dot has its colour and no background of its own.
      ExpectSpans(grid[0],
                  {border2,
                   title,
                   {1 + c.dashes + 1, th.Border, th.Surface, false, "rule"},
                   {d, c.dotColour, none, false, "dot"},
                   border2},
                  where + " top");
    }
    ExpectSpans(grid[1], {{24, th.Border, th.Surface, false, "rule"}}, where + " rule");
    // A body line has 24 - 4 = 20 cells for text, after an edge and a blank on each side. "ready"
    // uses 5 and leaves 15, and the right pad joins that fill because both carry only a
    // background.
    ExpectSpans(grid[2],
                {{1, th.Border, th.Surface, false, "left edge"},
                 {1, none, th.Surface, false, "left pad"},
                 {5, th.Text, th.Surface, false, "text"},
                 {15 + 1, none, th.Surface, false, "fill and right pad"},
                 {1, th.Border, th.Surface, false, "right edge"}},
                where + " body 1");
    // Same sum for the longer line: 20 - 9 = 11 cells of fill, plus the pad.
    ExpectSpans(grid[3],
                {{1, th.Border, th.Surface, false, "left edge"},
                 {1, none, th.Surface, false, "left pad"},
                 {9, th.Text, th.Surface, false, "text"},
                 {11 + 1, none, th.Surface, false, "fill and right pad"},
                 {1, th.Border, th.Surface, false, "right edge"}},
                where + " body 2");
    ExpectSpans(grid[4], {{24, th.Border, th.Surface, false, "bottom"}}, where + " bottom");
  }
}

TEST(Card, Shapes) {
  const theme::Theme th = theme::Default();
  struct Case {
    const char* name;
    Card card;
    std::vector<std::string> want;
  };
  // Widths below 8 are raised to 8. An empty body adds no line between the rules, but a trailing
  // line break does add one. At width 10 the text has 6 cells: ten letters become five and an
  // ellipsis. Two wide characters and the ellipsis take only 5, since a third would need 7, so one
  // more blank keeps the right edge in place.
  const Case cases[] = {
      {"width 5 is drawn 8 wide", {"T", "", 5, 0}, {"╭ T ───╮", "├──────┤", "╰──────╯"}},
      {"zero width is drawn 8 wide", {"T", "", 0, 0}, {"╭ T ───╮", "├──────┤", "╰──────╯"}},
      {"trailing line break gives a last, empty line",
       {"T", "a\n", 8, 0},
       {"╭ T ───╮", "├──────┤", "│ a    │", "│      │", "╰──────╯"}},
      {"long body line ends in an ellipsis",
       {"T", "abcdefghij", 10, 0},
       {"╭ T ─────╮", "├────────┤", "│ abcde… │", "╰────────╯"}},
      {"empty title", {"", "x", 8, 0}, {"╭  ────╮", "├──────┤", "│ x    │", "╰──────╯"}},
      {"wide body characters stay inside the box",
       {"T", "日本語日本語", 10, 0},
       {"╭ T ─────╮", "├────────┤", "│ 日本…  │", "╰────────╯"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlainLines(c.card.Render(th)), c.want) << c.name;
  }
}

TEST(Card, LongTitleIsCutAndStillFollowedByOneRule) {
  const theme::Theme th = theme::Default();
  struct Case {
    const char* name;
    int width, tone;
    std::string top;
  };
  // The title gives way before the last dash does. At width 12 the frame, blanks and one dash take
  // 5 cells, leaving 7 for "A long…". At width 16 they take 7 and the dot 4, leaving 5 for "A
  // lo…".
  const Case cases[] = {
      {"no dot", 12, 0, "╭ A long… ─╮"},
      {"with a dot", 16, 1, "╭ A lo… ─ ● ok ╮"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> lines =
        PlainLines(Card{"A long title here", "", c.width, c.tone}.Render(th));
    // The empty body leaves top, rule and bottom; the assert also guards the index below.
    ASSERT_EQ(lines.size(), 3u) << c.name;
    EXPECT_EQ(lines[0], c.top) << c.name;
    EXPECT_EQ(layout::Width(lines[0]), c.width) << c.name;
  }
}

TEST(Card, DotTooWideForTheBoxWidensOnlyTheTopLine) {
  // Width 8 with the warn dot (6 cells): no room for the title.
  const std::vector<std::string> lines =
      PlainLines(Card{"Title", "x", 8, 2}.Render(theme::Default()));
  // The top line keeps its corners, blanks and dot whole: 2 + 2 + 6 + 2 = 12 cells, against 8 for
  // the other lines.
  const std::vector<std::string> want = {"╭   ● warn ╮", "├──────┤", "│ x    │", "╰──────╯"};
  EXPECT_EQ(lines, want);
}

TEST(Card, EveryLineIsTheCardWidth) {
  const theme::Theme th = theme::Default();
  const char* bodies[] = {"", "x", "a\n\nb\n", "日本語 text that is long enough to be cut",
                          "e\u0301 combining"};
  for (int tone : {0, 1, 2, 3, 9}) {
    const int d = tone == 0 ? 0 : layout::Width(DotStatus("", tone, th));
    // Starting at 0 covers the widths raised to 8 as well as those used as given.
    for (int width = 0; width <= 40; ++width) {
      const int w = std::max(width, 8);
      // Corners and blanks around the dot take 6 cells, so a 6-cell dot needs a box of at least
      // 12. At exactly 12 there is no title and no dash, and the line still fits.
      if (tone != 0 && w - d - 6 < 0) continue;  // the dot widens the top line
      for (const char* body : bodies) {
        const std::string drawn = Card{"Runtime status", body, width, tone}.Render(th);
        for (const std::string& line : PlainLines(drawn)) {
          EXPECT_EQ(layout::Width(line), w)
              << "tone " << tone << " width " << width << " body \"" << body << "\": " << line;
        }
      }
    }
  }
}

TEST(SplitCard, Lines) {
  const theme::Theme th = theme::Default();
  struct Case {
    const char* name;
    std::string body;
    int width, tone;
    size_t lines;
  };
  // The count is the body's lines plus 3 for top, rule and bottom. An empty body counts as no
  // lines, while "a\n" counts as two and so gives 5.
  const Case cases[] = {
      {"empty body", "", 40, 1, 3},
      {"one body line", "a", 40, 2, 4},
      {"three body lines", "a\nb\nc", 20, 3, 6},
      {"narrow", "a\n", 3, 0, 5},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> lines = splitCard("Title", c.body, c.width, c.tone, th);
    EXPECT_EQ(lines.size(), c.lines) << c.name;
    const std::string joined = Card{"Title", c.body, c.width, c.tone}.Render(th);
    std::string again;
    // The break goes between lines only, so a stray one at either end would show up as a
    // difference.
    for (size_t i = 0; i < lines.size(); ++i) again += (i ? "\n" : "") + lines[i];
    EXPECT_EQ(again, joined) << c.name << ": the lines are the card's lines";
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find('\n'), std::string::npos) << c.name;
      EXPECT_EQ(layout::Width(line), std::max(c.width, 8)) << c.name;
    }
  }
}

TEST(CardInnerWidth, Table) {
  struct Case {
    int width, want;
  };
  // The result is the width less 4 for edges and pads, but at least 8: 12 gives 8, 13 gives 9, and
  // 10 stays at 8 instead of 6.
  const Case cases[] = {{10, 8}, {5, 8}, {12, 8}, {13, 9}, {110, 106}, {0, 8}};
  for (const auto& c : cases) EXPECT_EQ(cardInnerWidth(c.width), c.want) << c.width;
}

}  // namespace
}  // namespace uikit::components
