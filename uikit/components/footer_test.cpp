#include "uikit/components/footer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uikit/components/test_support.hpp"

namespace uikit::components {
namespace {

std::string Rule(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "─";
  return out;
}

TEST(Footer, RowsAndColours) {
  const theme::Theme th = DistinctTheme();
  const theme::Color none;
  const std::vector<Command> three = {{"enter", "start"}, {"esc", "back"}, {"?", "help"}};
  // The labelled row of `three` is 35 cells: " enter " " start" "  " " esc " " back" "  "
  // " ? " " help".
  auto cap = [&](int n) { return Span{n, th.KeycapText, th.KeycapBg, true, "key cap"}; };
  auto text = [&](int n) { return Span{n, th.Text, th.StatusBarBg, false, "label or gap"}; };
  auto fill = [&](int n) { return Span{n, none, th.StatusBarBg, false, "fill"}; };
  struct Case {
    const char* name;
    std::vector<Command> cmds;
    int width;
    std::string row;
    std::vector<Span> spans;
  };
  const Case cases[] = {
      {"labels fit with room to spare",
       three,
       40,
       " enter  start   esc  back   ?  help     ",
       {cap(7), text(6), text(2), cap(5), text(5), text(2), cap(3), text(5), fill(5)}},
      {"labels fit exactly",
       three,
       35,
       " enter  start   esc  back   ?  help",
       {cap(7), text(6), text(2), cap(5), text(5), text(2), cap(3), text(5)}},
      {"one cell short: the label before \"?\" goes, every key stays",
       three,
       34,
       " enter  start   esc    ?  help" + std::string(4, ' '),
       {cap(7), text(6), text(2), cap(5), text(2), cap(3), text(5), fill(4)}},
      {"too narrow for the first hint's word: \"?\" keeps its word the longest",
       three,
       24,
       " enter    esc    ?  help",
       {cap(7), text(2), cap(5), text(2), cap(3), text(5)}},
      {"too narrow for any word: key caps alone, every key",
       three,
       22,
       " enter    esc    ? " + std::string(3, ' '),
       {cap(7), text(2), cap(5), text(2), cap(3), fill(3)}},
      {"too narrow for every key cap: those that fit whole", three, 7, " enter ", {cap(7)}},
      {"a separator that does not fit is cut",
       {{"enter", "start"}, {"esc", "back"}},
       8,
       " enter …",
       {cap(7), text(1)}},
      {"a lone key cap that does not fit leaves an empty row", three, 5, "     ", {fill(5)}},
      {"a hint without a label is a lone key cap",
       {{"q", ""}, {"x", "go"}},
       20,
       " q    x  go" + std::string(9, ' '),
       {cap(3), text(2), cap(3), text(3), fill(9)}},
      {"\"q\", \"click\", the arrows and then the others from the right lose their words "
       "before the page keys, the first hint and \"?\"",
       {{"enter", "open"},
        {"↑/↓", "move"},
        {"click", "open"},
        {"pg/wheel", "scroll"},
        {"esc", "back"},
        {"?", "help"},
        {"q", "quit"}},
       70,
       " enter  open   ↑/↓    click    pg/wheel  scroll   esc    ?  help   q  ",
       {cap(7), text(5), text(2), cap(5), text(2), cap(7), text(2), cap(10), text(7), text(2),
        cap(5), text(2), cap(3), text(5), text(2), cap(3), fill(1)}},
      {"the page keys lose their word after the others",
       {{"enter", "open"}, {"pg/wheel", "scroll"}, {"esc", "back"}, {"?", "help"}},
       40,
       " enter    pg/wheel    esc    ?  help" + std::string(4, ' '),
       {cap(7), text(2), cap(10), text(2), cap(5), text(2), cap(3), text(5), fill(4)}},
      {"no hints", {}, 5, "     ", {fill(5)}},
      {"zero width", three, 0, "", {}},
  };
  for (const auto& c : cases) {
    const std::vector<Row> grid = Cells(Footer(c.cmds, c.width, th));
    ASSERT_EQ(grid.size(), 2u) << c.name;
    EXPECT_EQ(Text(grid[0]), Rule(c.width)) << c.name;
    ExpectSpans(grid[0], {{c.width, th.Border, th.Background, false, "rule"}},
                std::string(c.name) + ": rule");
    EXPECT_EQ(Text(grid[1]), c.row) << c.name;
    ExpectSpans(grid[1], c.spans, std::string(c.name) + ": key row");
  }
}

TEST(Keycap, IsASolidPill) {
  const theme::Theme th = DistinctTheme();
  const std::vector<Row> grid = Cells(Keycap("ctrl+c", th));
  ASSERT_EQ(grid.size(), 1u);
  EXPECT_EQ(Text(grid[0]), " ctrl+c ");
  ExpectSpans(grid[0], {{8, th.KeycapText, th.KeycapBg, true, "key cap"}}, "key cap");
}

}  // namespace
}  // namespace uikit::components
