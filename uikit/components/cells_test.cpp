/*
 * Tests the row builder and its helpers by drawing each result, reading it back as a grid of cells
 * and comparing both text and colour runs. The pieces are built with the same constructors the
 * components use, so plain and already styled ones are told apart as in real rows.
 */
#include "uikit/components/cells.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uikit/components/test_support.hpp"

namespace uikit::components::detail {
namespace {

TEST(RenderCells, Table) {
  const Theme th = DistinctTheme();
  const Color bg = th.StatusBarBg;
  const Color none;
  const Style gold = th.Fg(th.Gold);
  const std::string pill = solidPill("k", th.KeycapBg, th.KeycapText);  // 3 cells
  struct Case {
    const char* name;
    int width;
    std::vector<cell> cells;
    std::string text;
    std::vector<Span> spans;
  };
  // The plain and the styled piece differ when space runs out. "a" and a 3-cell pill need 4 cells,
  // so at width 3 the pill is dropped whole and two blanks follow. Two pills at width 5 leave 2
  // cells free, yet "z" is not drawn there, because the row ends at the first piece that does not
  // fit.
  const Case cases[] = {
      {"no cells is blanks on the background", 4, {}, "    ", {{4, none, bg, false, "fill"}}},
      {"plain cell gets the background",
       5,
       {sc("ab", gold)},
       "ab   ",
       {{2, th.Gold, bg, false, "text"}, {3, none, bg, false, "fill"}}},
      {"styled cell is copied unchanged",
       5,
       {pc(pill)},
       " k   ",
       {{3, th.KeycapText, th.KeycapBg, true, "pill"}, {2, none, bg, false, "fill"}}},
      {"plain cell cut with an ellipsis ends the row",
       4,
       {sc("abcdef", gold), sc("x", gold)},
       "abc…",
       {{4, th.Gold, bg, false, "cut text"}}},
      {"styled cell that does not fit is dropped",
       3,
       {sc("a", gold), pc(pill)},
       "a  ",
       {{1, th.Gold, bg, false, "text"}, {2, none, bg, false, "fill"}}},
      {"nothing after a dropped styled cell",
       5,
       {pc(pill), pc(pill), sc("z", gold)},
       " k   ",
       {{3, th.KeycapText, th.KeycapBg, true, "pill"}, {2, none, bg, false, "fill"}}},
      {"cut ending on a two-cell character is one short",
       4,
       {sc("日本語", gold)},
       "日…",
       {{3, th.Gold, bg, false, "cut text"}}},
      {"exact fit", 3, {sc("abc", gold)}, "abc", {{3, th.Gold, bg, false, "text"}}},
      {"zero width", 0, {sc("abc", gold)}, "", {}},
  };
  for (const auto& c : cases) {
    const std::vector<Row> grid = Cells(renderCells(c.width, bg, c.cells));
    // Holds for zero width too: an empty string reads back as one row without cells.
    ASSERT_EQ(grid.size(), 1u) << c.name;
    EXPECT_EQ(Text(grid[0]), c.text) << c.name;
    ExpectSpans(grid[0], c.spans, c.name);
  }
}

TEST(BgPad, Table) {
  const Color bg = theme::Hex("#102030");
  // Zero and negative counts must give a truly empty string, with no style codes around nothing.
  EXPECT_EQ(bgPad(bg, 0), "");
  EXPECT_EQ(bgPad(bg, -2), "");
  const std::vector<Row> grid = Cells(bgPad(bg, 3));
  ASSERT_EQ(grid.size(), 1u);
  EXPECT_EQ(Text(grid[0]), "   ");
  ExpectSpans(grid[0], {{3, Color{}, bg, false, "pad"}}, "pad");
}

TEST(CellsWidth, SumsTheTexts) {
  const Theme th = theme::Default();
  EXPECT_EQ(cellsWidth({}), 0);
  // The pill counts 3 cells with its padding and without its style codes, and the wide character
  // counts 2.
  EXPECT_EQ(cellsWidth({sc("ab", th.TextStyle()), pc(solidPill("k", th.KeycapBg, th.KeycapText)),
                        sc("日", th.TextStyle())}),
            2 + 3 + 2);
}

TEST(StateTone, LabelsAndColours) {
  const Theme th = DistinctTheme();
  struct Case {
    int tone;
    std::string label;
    Color colour;
  };
  // Tones on both sides of the range 1 to 3 fall back to the dash and the muted colour.
  const Case cases[] = {
      {1, "ok", th.Good},     {2, "warn", th.Warn},   {3, "bad", th.Bad},
      {0, "—", th.TextMuted}, {4, "—", th.TextMuted}, {-1, "—", th.TextMuted},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stateLabel(c.tone), c.label) << c.tone;
    EXPECT_EQ(stateColor(c.tone, th), c.colour) << c.tone;
  }
}

}  // namespace
}  // namespace uikit::components::detail
