/*
 * Draws each mark with a theme of distinct colours and reads the result back as cells. Each case
 * checks the characters first, then the colours and boldness span by span, so a wrong glyph and a
 * wrong style fail separately.
 */
#include "uikit/components/status.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uikit/components/test_support.hpp"

namespace uikit::components {
namespace {

TEST(DotStatus, Table) {
  const theme::Theme th = DistinctTheme();
  struct Case {
    const char* name;
    std::string label;
    int tone;
    std::string text;
    theme::Color colour;
  };
  const Case cases[] = {
      {"tone word for an empty label", "", 2, "● warn", th.Warn},
      {"own label in the tone's colour", "ready", 1, "● ready", th.Good},
      {"bad", "", 3, "● bad", th.Bad},
      {"no tone", "", 0, "● —", th.TextMuted},
      {"unknown tone is neutral", "", 9, "● —", th.TextMuted},
      {"unknown tone keeps its label", "idle", 7, "● idle", th.TextMuted},
  };
  for (const auto& c : cases) {
    const std::vector<Row> grid = Cells(DotStatus(c.label, c.tone, th));
    // Stops the test here when the row count is wrong, since the checks below index grid[0].
    ASSERT_EQ(grid.size(), 1u) << c.name;
    EXPECT_EQ(Text(grid[0]), c.text) << c.name;
    // One span as long as the row makes the dot, the blank and the label share a single foreground
    // over a default background.
    ExpectSpans(grid[0],
                {{static_cast<int>(grid[0].size()), c.colour, theme::Color{}, false, "dot"}},
                c.name);
  }
}

TEST(Chip, EdgesAndValue) {
  const theme::Theme th = DistinctTheme();
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {{"v1.3", "▏v1.3▕"}, {"", "▏▕"}};
  for (const auto& c : cases) {
    const std::vector<Row> grid = Cells(Chip(c.text, th));
    ASSERT_EQ(grid.size(), 1u);
    EXPECT_EQ(Text(grid[0]), c.want);
    std::vector<Span> spans = {{1, th.ChipBorder, th.ChipBg, false, "left edge"}};
    if (!c.text.empty()) {
      // The byte count stands in for the cell count, which holds only for text of one-byte,
      // one-cell characters: "v1.3" gives spans of 1 + 4 + 1 cells. A wide or multi-byte case
      // would need its width in cells.
      spans.push_back({static_cast<int>(c.text.size()), th.ChipValue, th.ChipBg, true, "value"});
    }
    spans.push_back({1, th.ChipBorder, th.ChipBg, false, "right edge"});
    ExpectSpans(grid[0], spans, "chip " + c.text);
  }
}

TEST(FocusChip, MarksTheFocusAtTheChipsWidth) {
  const theme::Theme th = DistinctTheme();
  // The loop variable is a std::string, so the literals convert and can be joined with + below.
  for (const std::string text : {"Models", ""}) {
    const std::vector<Row> grid = Cells(FocusChip(text, th));
    ASSERT_EQ(grid.size(), 1u);
    EXPECT_EQ(Text(grid[0]), "▸" + text + "◂");
    // Measured against Chip itself, so the two must change width together: both take 8 cells for
    // "Models" and 2 for empty text.
    EXPECT_EQ(grid[0].size(), Cells(Chip(text, th))[0].size()) << "same width as the chip";
    std::vector<Span> spans = {{1, th.Gold, th.ChipBg, false, "left mark"}};
    if (!text.empty()) {
      spans.push_back({static_cast<int>(text.size()), th.Background, th.Gold, true, "value"});
    }
    spans.push_back({1, th.Gold, th.ChipBg, false, "right mark"});
    ExpectSpans(grid[0], spans, "focus chip " + text);
  }
}

}  // namespace
}  // namespace uikit::components
