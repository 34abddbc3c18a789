/*
 * Checks how key hints are packed into footer rows, which words they get and how the rows are
 * coloured. Table cases draw a whole footer and compare its height, rule, text and colour runs. A
 * sweep over widths then works on the packed rows before drawing, where the words can be compared
 * directly, and draws each footer as well to check its width. The short words come from a small
 * function that returns an empty string for labels without one.
 */
#include "uikit/components/footer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uikit/components/test_support.hpp"

namespace uikit::components {
namespace {

// Appends in a loop because "─" is several bytes in UTF-8, so the string constructor that repeats
// one char cannot build it.
std::string Rule(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "─";
  return out;
}

TEST(Footer, RowsAndColours) {
  const theme::Theme th = DistinctTheme();
  const theme::Color none;
  const std::vector<Command> three = {{"enter", "start"}, {"esc", "back"}, {"?", "help"}};
  // The row of `three` is 35 cells: " enter " " start" "  " " esc " " back" "  " " ? " " help".
  auto cap = [&](int n) { return Span{n, th.KeycapText, th.KeycapBg, true, "key cap"}; };
  // A label's leading blank belongs to its own run, so " start" counts 6. The two-blank gap
  // between hints has the same style.
  auto text = [&](int n) { return Span{n, th.Text, th.StatusBarBg, false, "label or gap"}; };
  // Fill carries only a background, unlike gaps, which also have the text colour.
  auto fill = [&](int n) { return Span{n, none, th.StatusBarBg, false, "fill"}; };
  const ShortWords shorter = [](const std::string& label) {
    return label == "start" ? std::string("go") : std::string();
  };
  struct Case {
    const char* name;
    std::vector<Command> cmds;
    int width;
    ShortWords shorter;
    std::vector<std::string> rows;
    std::vector<std::vector<Span>> spans;
  };
  // The hints take 13, 10 and 8 cells, and two gaps add 4, which makes 35. With "go" for "start"
  // the sum is 32, so width 34 holds one row with 2 blanks left. At width 20 both word sets need
  // two rows, since 10 + 2 + 10 is already 22, and the own words stay. At width 12 the "enter" cap
  // and a blank take 8 cells, leaving 4 for "sta…".
  const Case cases[] = {
      {"the words fit with room to spare",
       three,
       40,
       {},
       {" enter  start   esc  back   ?  help     "},
       {{cap(7), text(6), text(2), cap(5), text(5), text(2), cap(3), text(5), fill(5)}}},
      {"the words fit exactly",
       three,
       35,
       {},
       {" enter  start   esc  back   ?  help"},
       {{cap(7), text(6), text(2), cap(5), text(5), text(2), cap(3), text(5)}}},
      {"one cell short: a second row, every key with its word",
       three,
       34,
       {},
       {" enter  start   esc  back" + std::string(9, ' '), " ?  help" + std::string(26, ' ')},
       {{cap(7), text(6), text(2), cap(5), text(5), fill(9)}, {cap(3), text(5), fill(26)}}},
      {"one cell short with a shorter word: one row with that word",
       three,
       34,
       shorter,
       {" enter  go   esc  back   ?  help" + std::string(2, ' ')},
       {{cap(7), text(3), text(2), cap(5), text(5), text(2), cap(3), text(5), fill(2)}}},
      {"shorter words that save no row are not used",
       three,
       20,
       shorter,
       {" enter  start" + std::string(7, ' '), " esc  back   ?  help"},
       {}},
      {"a row per hint when the row holds one",
       three,
       14,
       {},
       {" enter  start ", " esc  back" + std::string(4, ' '), " ?  help" + std::string(6, ' ')},
       {}},
      {"a hint wider than the row keeps its key and the start of its word",
       {{"enter", "start the server"}},
       12,
       {},
       {" enter  sta…"},
       {}},
      {"a hint without a label is a lone key cap",
       {{"q", ""}, {"x", "go"}},
       20,
       {},
       {" q    x  go" + std::string(9, ' ')},
       {{cap(3), text(2), cap(3), text(3), fill(9)}}},
      {"no hints", {}, 5, {}, {"     "}, {{fill(5)}}},
  };
  for (const auto& c : cases) {
    const std::vector<Row> grid = Cells(Footer(c.cmds, c.width, th, c.shorter));
    // One row more than the key rows, for the rule on top. No hints still make one blank key row,
    // so the height never drops to 1.
    ASSERT_EQ(grid.size(), c.rows.size() + 1) << c.name;
    EXPECT_EQ(FooterHeight(c.cmds, c.width, c.shorter), static_cast<int>(grid.size())) << c.name;
    EXPECT_EQ(Text(grid[0]), Rule(c.width)) << c.name;
    ExpectSpans(grid[0], {{c.width, th.Border, th.Background, false, "rule"}},
                std::string(c.name) + ": rule");
    for (size_t i = 0; i < c.rows.size(); i++) {
      EXPECT_EQ(Text(grid[i + 1]), c.rows[i]) << c.name << ", row " << i;
      // Cases with an empty span list check the text alone.
      if (i < c.spans.size()) {
        ExpectSpans(grid[i + 1], c.spans[i], std::string(c.name) + ": key row");
      }
    }
  }
}

// Whatever the width, no key stands without a word: every labelled hint is
// drawn with its own word or its shorter one.
TEST(Footer, NoKeyStandsWithoutItsWord) {
  // The hints take 14, 17, 18, 10, 11, 10, 8 and 8 cells, 96 in all, and seven gaps of 2 bring
  // them to 110. "activate" is two cells shorter than "set active", hence 108.
  const std::vector<Command> hints = {
      {"↑/↓/j/k", "move"}, {"pg/wheel", "scroll"}, {"enter", "set active"}, {"d", "delete"},
      {"r", "refresh"},    {"esc", "back"},        {"?", "help"},           {"q", "quit"}};
  const ShortWords shorter = [](const std::string& label) {
    return label == "set active" ? std::string("activate") : std::string();
  };
  // Starts at 20 because the widest hint takes 18 cells. A narrower row would cut its word, and
  // the comparison with whole words would fail.
  for (int width = 20; width <= 140; width++) {
    // Runs on across rows, so it pairs each drawn hint with its original and shows that none is
    // lost, repeated or moved.
    size_t seen = 0;
    for (const auto& row : FooterRows(hints, width, shorter)) {
      for (const auto& h : row) {
        EXPECT_FALSE(h.Label.empty()) << width << ": \"" << h.Key << "\" is bare";
        EXPECT_TRUE(h.Label == hints[seen].Label || h.Label == shorter(hints[seen].Label))
            << width << ": " << h.Key << " " << h.Label;
        EXPECT_EQ(h.Key, hints[seen].Key) << width;
        seen++;
      }
    }
    EXPECT_EQ(seen, hints.size()) << width;
    // 110 cells with its own words, 108 with "activate".
    EXPECT_EQ(FooterHeight(hints, width, shorter) == 2, width >= 108) << width;
    // The packed rows leave out gaps and padding, so the drawn lines are checked for overflow
    // separately.
    for (const auto& row : Cells(Footer(hints, width, DistinctTheme(), shorter))) {
      EXPECT_LE(static_cast<int>(row.size()), width) << width;
    }
  }
}

TEST(Keycap, IsASolidPill) {
  const theme::Theme th = DistinctTheme();
  // The six characters of the key plus one blank on each side give the 8 cells expected below, all
  // in the cap's colours.
  const std::vector<Row> grid = Cells(Keycap("ctrl+c", th));
  ASSERT_EQ(grid.size(), 1u);
  EXPECT_EQ(Text(grid[0]), " ctrl+c ");
  ExpectSpans(grid[0], {{8, th.KeycapText, th.KeycapBg, true, "key cap"}}, "key cap");
}

}  // namespace
}  // namespace uikit::components
