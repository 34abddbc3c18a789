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

}  // namespace
}  // namespace uikit::components
