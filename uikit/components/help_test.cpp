/*
 * Checks section titles, single help rows and the whole help block, reading the drawn output back
 * as cells. The first two tests pin the pieces with their colours. The last two compare only text,
 * for entries that fit and for entries that must be wrapped. Wrapping belongs to the block, so a
 * lone row is expected to stay on one line however long it is.
 */
#include "uikit/components/help.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uikit/components/test_support.hpp"

namespace uikit::components {
namespace {

TEST(SectionTitle, Table) {
  const theme::Theme th = DistinctTheme();
  const theme::Color none;
  struct Case {
    const char* name;
    std::string title;
    int width;
    std::string text;
    int rule;
  };
  // The title takes its own cells plus a blank on each side, and the rule gets the rest. "日本" is 4
  // cells wide, so its head is 6 and width 9 leaves 3 dashes. An empty title still keeps its two
  // blanks.
  const Case cases[] = {
      {"rule fills the width", "Keys", 10, " Keys ────", 4},
      {"title as wide as the width: no rule", "Keys", 6, " Keys ", 0},
      {"title wider than the width: no rule, not cut", "Keys", 4, " Keys ", 0},
      {"wide characters measured in cells", "日本", 9, " 日本 ───", 3},
      {"empty title", "", 4, "  ──", 2},
  };
  for (const auto& c : cases) {
    const std::vector<Row> grid = Cells(SectionTitle(c.title, c.width, th));
    ASSERT_EQ(grid.size(), 1u) << c.name;
    EXPECT_EQ(Text(grid[0]), c.text) << c.name;
    const int head = static_cast<int>(grid[0].size()) - c.rule;
    std::vector<Span> spans = {{head, th.Title, none, true, "title"}};
    // No span is listed when the rule is empty, since there are no cells to match it.
    if (c.rule > 0) spans.push_back({c.rule, th.BorderMuted, none, false, "rule"});
    ExpectSpans(grid[0], spans, c.name);
  }
}

TEST(HelpRow, KeycapThenDescription) {
  const theme::Theme th = DistinctTheme();
  const std::vector<Row> grid =
      Cells(HelpRow("esc", "close this overlay and go back to the menu", th));
  ASSERT_EQ(grid.size(), 1u);
  EXPECT_EQ(Text(grid[0]), " esc   close this overlay and go back to the menu");
  // The two blanks after the cap are drawn with the description, so they must not show the cap's
  // background: 2 + 42 cells in one run.
  ExpectSpans(grid[0],
              {{5, th.KeycapText, th.KeycapBg, true, "key cap"},
               {2 + 42, th.Text, theme::Color{}, false, "description"}},
              "help row");
}

TEST(Help, TitleAndOneRowPerEntry) {
  const theme::Theme th = DistinctTheme();
  struct Case {
    const char* name;
    std::vector<HelpEntry> entries;
    std::vector<std::string> want;
  };
  // " Shortcuts " is 11 cells, so 6 dashes fill the width of 17.
  const Case cases[] = {
      {"entries in order",
       {{"?", "toggle help"}, {"q", "quit"}},
       {" Shortcuts ──────", " ?   toggle help", " q   quit"}},
      {"no entries: the title alone", {}, {" Shortcuts ──────"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const Row& row : Cells(Help("Shortcuts", c.entries, 17, th))) {
      got.push_back(Text(row));
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// A row wider than the block is wrapped at its words, never cut: every word
// is drawn and no line is wider than the block.
TEST(Help, ARowWiderThanTheBlockWraps) {
  const theme::Theme th = DistinctTheme();
  struct Case {
    const char* name;
    HelpEntry entry;
    int width;
    std::vector<std::string> want;
  };
  // The cap and two blanks of "enter/x" take 11 cells, leaving 19 of 30. That is enough to wrap
  // beside the cap, and later lines are indented by 11. The second key's cap fills all 20 cells,
  // so its description starts below, indented by 2 and broken to fit 18.
  const Case cases[] = {
      {"the description goes on under its first line",
       {"enter/x", "open the guarded local-state bootstrap confirmation"},
       30,
       {" enter/x   open the guarded", "           local-state", "           bootstrap",
        "           confirmation"}},
      {"a key cap that leaves little room: the description under it",
       {"PgUp/PgDn Home/End", "scroll the dashboard"},
       20,
       {" PgUp/PgDn Home/End ", "  scroll the", "  dashboard"}},
      {"a row that fits stays one line", {"q", "quit"}, 10, {" q   quit"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    const std::vector<Row> rows = Cells(Help("K", {c.entry}, c.width, th));
    // Row 0 is the section title, so the entry's own lines start at 1.
    for (size_t i = 1; i < rows.size(); i++) {
      got.push_back(Text(rows[i]));
      EXPECT_LE(rows[i].size(), static_cast<size_t>(c.width)) << c.name << ": " << got.back();
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace uikit::components
