/*
 * Builds models over stub or fake screens, renders them, and compares the text, row counts and
 * cell colours with expected values. Size, menu path, stub action and overlay flag are put on the
 * model first, because render() and the part renderers work from that state. plainLines drops the
 * styling where layout is tested, and term::ParseCells keeps it where colours are. Fixed indexes
 * such as lines[3] rest on one layout: two header lines, a blank one, then the body.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/test_support.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "uikit/components/card.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/style/text.hpp"
#include "uikit/term/driver.hpp"

namespace varnex::frontend {
namespace {

namespace term = uikit::term;
using testing::FakeHome;
using testing::FakeHomeState;
using testing::FakeScreen;
using testing::FakeState;
using testing::ModelWith;

// The size of the result is taken as the number of terminal rows, so blank rows count too.
std::vector<std::string> plainLines(const std::string& frame) {
  return sys::Split(uikit::style::StripEscapes(frame), "\n");
}

// "─" takes three bytes in UTF-8, so std::string(n, c) cannot build this line. n counts columns:
// rule(8) is 24 bytes long. Zero or a negative n gives an empty string.
std::string rule(int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += "─";
  return r;
}

// A file that cannot be opened gives an empty string, not an error, so a missing golden file shows
// up as a text mismatch in the caller.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Frame, TheNumberedMenuAt80x40) {
  Model m = testing::StubScreensModel();
  term::Driver d(m);
  d.Init();
  d.Resize(80, 40);
  const std::string want = readFile(testkit::TestdataPath("golden/frontend/menu_80x40.txt"));
  // The golden file ends in a newline and the driver's text does not, hence the one added here.
  // The comparison is exact, so a changed space in the menu also means a changed golden file.
  EXPECT_EQ(d.Text() + "\n", want);
  // The test sets no size on m itself, so 40 rows here also show that the driver's resize reached
  // this model and not a copy.
  EXPECT_EQ(plainLines(m.render()).size(), 40u);
}

TEST(Frame, TheViewRecord) {
  Model m = testing::StubScreensModel();
  m.width = 80;
  m.height = 24;
  const term::Frame f = m.View();
  // Equal content is what lets the other tests call render() directly and still speak for what the
  // terminal is given.
  EXPECT_EQ(f.content, m.render());
  EXPECT_EQ(f.background, m.theme.Background);
  EXPECT_TRUE(f.alt_screen);
  EXPECT_EQ(f.mouse, term::MouseMode::kAllMotion);
}

// Eight columns is the first width drawn: 7 gives an empty string, 8 a full frame. Width 0, a size
// not known yet, falls on the undrawn side.
TEST(Frame, NothingIsDrawnBelowEightColumns) {
  const struct {
    int width;
    bool drawn;
  } cases[] = {{0, false}, {7, false}, {8, true}, {9, true}};
  for (const auto& c : cases) {
    Model m = testing::StubScreensModel();
    m.width = c.width;
    m.height = 40;
    const auto lines = plainLines(m.render());
    if (!c.drawn) {
      EXPECT_EQ(m.render(), "") << c.width;
      // An undrawn frame has no header or rule to index, so the checks below must be skipped.
      continue;
    }
    ASSERT_GE(lines.size(), 4u) << c.width;
    EXPECT_EQ(uikit::layout::Width(lines[0]), c.width) << c.width;
    EXPECT_EQ(lines[1], rule(c.width)) << c.width;
    // A narrow frame still fills the whole height.
    EXPECT_EQ(lines.size(), 40u) << c.width;
  }
}

TEST(Frame, FillerKeepsAtLeastOneLine) {
  // Header 2 + blank 1 + title 1 + blank 1 + 23 rows = 28 body-and-header
  // lines; footer 2, 3 where the scroll keys take a second row of hints.
  const struct {
    int height;
    size_t lines;
  } cases[] = {
      {40, 40},  // ten filler lines
      {31, 31},  // exactly one filler line
      {30, 30},  // the body fills the terminal: still one filler, the body windowed
      {10, 10},  // a short terminal: header, a window of the body, filler, footer
  };
  for (const auto& c : cases) {
    Model m = testing::StubScreensModel();
    m.width = 60;
    m.height = c.height;
    const auto lines = plainLines(m.render());
    EXPECT_EQ(lines.size(), c.lines) << c.height;
    const size_t footer = m.footerHeight(m.footerCommands());
    // Height 31 is the least at which everything fits: 28 + 1 filler + 2 footer. At 30 the body
    // has to scroll, the scroll hints make the footer 3 rows, and 30 - 3 - 1 = 26 lines are left
    // above the filler.
    EXPECT_EQ(footer, c.height >= 31 ? 2u : 3u) << c.height;
    // This is the row just above the footer: with 40 lines and a footer of 2 it is index 37. The
    // subtraction is unsigned, so a frame shorter than its footer would wrap to a huge index.
    EXPECT_EQ(lines[lines.size() - footer - 1], "") << c.height;
  }
}

// The mark stands in column 0, the key is right-aligned to end in column 3, and the label starts
// in column 6. At width 20 that leaves 14 columns: "Select active" takes 13 and the ellipsis the
// last. At width 12 it leaves 6, so five letters and the ellipsis.
TEST(Frame, MenuRows) {
  Model m = testing::StubScreensModel();
  const struct {
    std::string name;
    bool selected;
    item it;
    int width;
    std::string want;
  } cases[] = {
      {"cursor row",
       true,
       {.key = "5", .label = "Start / load model"},
       80,
       "▸  5  Start / load model"},
      {"other row",
       false,
       {.key = "5", .label = "Start / load model"},
       80,
       "   5  Start / load model"},
      {"two-character key",
       false,
       {.key = "10", .label = "Health check"},
       80,
       "  10  Health check"},
      {"cut",
       false,
       {.key = "1", .label = "Select active model profile to load"},
       20,
       "   1  Select active…"},
      {"cut under the cursor",
       true,
       {.key = "1", .label = "Select active model profile"},
       12,
       "▸  1  Selec…"},
  };
  for (const auto& c : cases) {
    const std::string row = m.renderMenuRow(c.selected, c.it, c.width);
    EXPECT_EQ(uikit::style::StripEscapes(row), c.want) << c.name;
    // Rows are cut but not padded, so a short label stays below the width. The styled row is
    // measured here, which also checks that colour codes do not count as columns.
    EXPECT_LE(uikit::layout::Width(row), c.width) << c.name;
  }
}

TEST(Frame, MenuRowColours) {
  Model m = testing::StubScreensModel();
  const item it{.key = "5", .label = "Start"};
  const auto sel = term::ParseCells(m.renderMenuRow(true, it, 40));
  const auto other = term::ParseCells(m.renderMenuRow(false, it, 40));
  // One parsed line means the row holds no line break; the loops below look at that line alone.
  ASSERT_EQ(sel.size(), 1u);
  ASSERT_EQ(other.size(), 1u);
  for (const auto& cell : sel[0]) {
    EXPECT_EQ(cell.fg, m.theme.Gold);
    EXPECT_TRUE(cell.bold);
    EXPECT_FALSE(cell.bg.set) << "rows carry no background";
  }
  for (const auto& cell : other[0]) {
    EXPECT_EQ(cell.fg, m.theme.Text);
    EXPECT_FALSE(cell.bold);
    EXPECT_FALSE(cell.bg.set);
  }
}

TEST(Frame, HeaderColours) {
  Model m = testing::StubScreensModel();
  const auto header = m.renderHeader(40);
  ASSERT_EQ(header.size(), 2u);
  const auto title = term::ParseCells(header[0]);
  // The title is padded to the full width, so the checks below cover the blank cells after the
  // text as well: the bar's background must reach the right edge.
  ASSERT_EQ(title[0].size(), 40u);
  for (const auto& cell : title[0]) {
    EXPECT_EQ(cell.fg, m.theme.Title);
    EXPECT_EQ(cell.bg, m.theme.SurfaceGlass);
    EXPECT_TRUE(cell.bold);
  }
  // This local hides the rule() helper for the rest of the test.
  const auto rule = term::ParseCells(header[1]);
  ASSERT_EQ(rule[0].size(), 40u);
  for (const auto& cell : rule[0]) {
    EXPECT_EQ(cell.ch, "─");
    EXPECT_EQ(cell.fg, m.theme.Border);
    EXPECT_FALSE(cell.bg.set);
  }
  // The cut title fills the width exactly: 11 columns of text and the ellipsis make 12.
  EXPECT_EQ(uikit::style::StripEscapes(m.renderHeader(12)[0]), " Varnex // …");
}

// The Back box is 8 columns wide and sits at the right edge, so 40 - 8 = 32 columns remain for the
// title and its line. It is three rows high where a plain title takes one, which moves the first
// item from index 5 to 3 + 3 + 1 = 7, and the sixth to 12.
TEST(Frame, SubMenuHeaderWithBackBox) {
  Model m = testing::StubScreensModel();
  m.push("model_manager");
  m.width = 40;
  m.height = 20;
  const auto lines = plainLines(m.render());
  EXPECT_EQ(lines[3], "                                ╭──────╮");
  EXPECT_EQ(lines[4], " Model Manager ─────────────────│ Back │");
  EXPECT_EQ(lines[5], "                                ╰──────╯");
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], "▸  1  Show model root + free space");
  EXPECT_EQ(lines[12], "   6  Back");
}

TEST(Frame, BackBoxColours) {
  Model m = testing::StubScreensModel();
  const auto box = m.backBoxLines();
  ASSERT_EQ(box.size(), 3u);
  const auto middle = term::ParseCells(box[1]);
  // Cells are counted, not bytes, so each border sign is one index: 0 and 7 are the sides, 1 to 6
  // the word with its two spaces.
  ASSERT_EQ(middle[0].size(), 8u);
  EXPECT_EQ(middle[0][0].fg, m.theme.BorderBright);
  EXPECT_EQ(middle[0][7].fg, m.theme.BorderBright);
  for (int i = 1; i < 7; i++) {
    EXPECT_EQ(middle[0][i].fg, m.theme.Gold) << i;
    EXPECT_TRUE(middle[0][i].bold) << i;
  }
  const auto top = term::ParseCells(box[0]);
  for (const auto& cell : top[0]) EXPECT_EQ(cell.fg, m.theme.BorderBright);
}

// The box needs 10 columns, its own 8 and 2 more; at 9 the title stands alone, cut to fit. The
// result keeps three lines in that case too, so the rows below it do not move with the width.
TEST(Frame, NarrowSubMenuHeaderHasNoBackBox) {
  Model m = testing::StubScreensModel();
  const auto narrow = m.renderMenuHeaderWithBack("Installer / Setup", 9);
  ASSERT_EQ(narrow.size(), 3u);
  EXPECT_EQ(uikit::style::StripEscapes(narrow[0]), " Instal… ");
  EXPECT_EQ(narrow[1], "");
  EXPECT_EQ(narrow[2], "");
  const auto boxed = m.renderMenuHeaderWithBack("Installer / Setup", 10);
  EXPECT_EQ(uikit::style::StripEscapes(boxed[0]), "  ╭──────╮");
  EXPECT_EQ(uikit::style::StripEscapes(boxed[1]), "  │ Back │");
}

TEST(Frame, StubCard) {
  const struct {
    std::string action;
    std::string label, id, path;
  } cases[] = {
      {"uninst_tier_docker", "Docker cleanup", "uninst_tier_docker",
       "Main Menu › Installer / Setup › Uninstall stack"},
      {"no_such_action", "", "", ""},
  };
  for (const auto& c : cases) {
    Model m = testing::StubScreensModel();
    m.stubAction = c.action;
    const auto lines = m.renderStub(100);
    std::vector<std::string> plain;
    for (const auto& l : lines) plain.push_back(uikit::style::StripEscapes(l));
    // Seven body lines start at index 2 and one line closes the card, which makes 10. An action
    // found in no menu keeps this shape with empty fields; its name is not echoed as the ID.
    ASSERT_EQ(plain.size(), 10u) << c.action;
    EXPECT_EQ(uikit::layout::Width(plain[0]), 76) << "the card is at most 76 wide";
    EXPECT_NE(plain[0].find("Development stub"), std::string::npos);
    const std::vector<std::string> body = {
        "Development stub — no action executed.",
        "",
        "Action: " + c.label,
        "ID:     " + c.id,
        "Path:   " + c.path,
        "",
        "Real behavior will be implemented in a later slice.",
    };
    for (size_t i = 0; i < body.size(); i++) {
      // 72 columns of text, a space on both sides and two borders add up to the card's 76.
      EXPECT_EQ(plain[2 + i], "│ " + uikit::layout::PadRight(body[i], 72) + " │") << c.action;
    }
  }
  Model m = testing::StubScreensModel();
  m.stubAction = "x";
  // Below 76 columns the card takes the width it is given.
  EXPECT_EQ(uikit::layout::Width(uikit::style::StripEscapes(m.renderStub(30)[0])), 30);
}

TEST(Frame, AMenuKeyOfAnUnservedActionShowsTheStubCardUntilEsc) {
  // Every menu action of this build has its screen, so the model without
  // screens stands for a build in which one is missing.
  Model m = testing::StubScreensModel();
  m.width = 80;
  m.height = 40;
  // "2" opens the Model Manager and "1" activates its first row, whose action has no screen here,
  // so it ends up in stubAction.
  m.Update(testing::Key("2"));
  m.Update(testing::Key("1"));
  const std::string frame = sys::Join(plainLines(m.render()), "\n");
  EXPECT_NE(frame.find("Development stub — no action executed."), std::string::npos) << frame;
  EXPECT_NE(frame.find("Action: Show model root + free space"), std::string::npos) << frame;
  EXPECT_NE(frame.find("ID:     mm_show_model_root_free_space"), std::string::npos) << frame;
  // The label of another row is searched for, since the activated row's own label also appears on
  // the card.
  EXPECT_EQ(frame.find("Manually download model"), std::string::npos)
      << "the card replaces the menu";
  // Esc closes the card and is used up by that: the menu level stays, so the Model Manager's rows
  // come back and not the main menu's.
  m.Update(testing::Key("esc"));
  EXPECT_EQ(m.stubAction, "");
  const std::string menu = sys::Join(plainLines(m.render()), "\n");
  EXPECT_NE(menu.find("Manually download model"), std::string::npos) << menu;
  EXPECT_EQ(menu.find("Development stub"), std::string::npos) << menu;
}

TEST(Frame, SplitCardUsesTheModelsTheme) {
  Model m = testing::StubScreensModel();
  // A colour set only on this model shows that the card is drawn from m.theme. A fixed default
  // theme would fail both checks below.
  m.theme.Surface = uikit::theme::Hex("#123456");
  const auto lines = m.splitCard("T", "a\nb", 20, 1);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines, uikit::components::splitCard("T", "a\nb", 20, 1, m.theme));
  const auto body = term::ParseCells(lines[2]);
  EXPECT_EQ(body[0][1].bg, uikit::theme::Hex("#123456"));
}

TEST(Frame, TheStubIsDrawnInPlaceOfTheMenu) {
  Model m = testing::StubScreensModel();
  m.width = 80;
  m.height = 30;
  m.stubAction = "start_load_model";
  const auto lines = plainLines(m.render());
  EXPECT_NE(lines[3].find("Development stub"), std::string::npos);
  // The card starts at index 3 and its body two lines later, so the third body line is at 7.
  // "Action: Start / load model" has 26 columns, and 46 spaces fill it to 72.
  EXPECT_EQ(lines[7], "│ Action: Start / load model" + std::string(46, ' ') + " │");
}

TEST(Frame, TheOverlayReplacesTheBodyAndOffersItsOwnKeys) {
  auto st = std::make_shared<FakeState>();
  st->open = true;
  Model m = ModelWith({FakeScreen("smoke", st)});
  m.width = 100;
  m.height = 40;
  m.help = true;
  const auto lines = plainLines(m.render());
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves open what
  // follows the title on the line.
  EXPECT_EQ(lines[3].rfind(" Keyboard Shortcuts / Controls ", 0), 0u) << lines[3];
  // The keys of the screen under it first, as its footer names them; a
  // model without the dashboard has no tab bar, so no Help tab to name.
  EXPECT_EQ(lines[5].rfind(" On this screen ─", 0), 0u) << lines[5];
  EXPECT_EQ(lines[6], " smoke   hint");
  EXPECT_EQ(lines[8].rfind(" Everywhere ─", 0), 0u) << lines[8];
  EXPECT_EQ(lines[9], " ?   show or hide this list");
  EXPECT_EQ(lines[12], " ctrl+c   quit; while a job runs it asks first");
  // The screen under it keeps its state, but its keys do not act while the
  // overlay is open: the bar offers the overlay's own.
  EXPECT_EQ(lines.back().rfind(" esc  close   ?  help   q  quit", 0), 0u) << lines.back();
}

// Both screens are open and a stub is set, so three things compete for the body. In the third pair
// the second one passed is drawn, so the order of passing does not decide. The order for keys is a
// different one: for "select" and "pcie_fix" it picks the other screen.
TEST(Frame, ScreensAreDrawnInTheFrameOrder) {
  const struct {
    std::string first, second, drawn;
  } cases[] = {
      {"select", "pcie_fix", "select"},
      {"mm", "tuned_update", "mm"},
      {"inst_manifest", "wizard", "wizard"},
      {"cleanup", "probe", "cleanup"},
  };
  for (const auto& c : cases) {
    auto a = std::make_shared<FakeState>();
    auto b = std::make_shared<FakeState>();
    a->open = b->open = true;
    Model m = ModelWith({FakeScreen(c.first, a), FakeScreen(c.second, b)});
    m.width = 60;
    m.height = 20;
    m.stubAction = "x";
    EXPECT_EQ(plainLines(m.render())[3], c.drawn + " body") << c.first << "/" << c.second;
  }
}

// The dashboard needs 90 columns and the top menu. An open group menu is drawn even at 40, and a
// sub-menu keeps its numbered form even at 200.
TEST(Frame, HomeViews) {
  const struct {
    std::string name;
    int width;
    bool group;
    std::vector<std::string> nav;
    std::string want;
  } cases[] = {
      {"wide", 90, false, {"top"}, "dashboard body"},
      {"narrow", 89, false, {"top"}, " Main Menu "},
      {"group menu at any width", 40, true, {"top"}, "group menu body"},
      {"sub-menu at any width", 200, false, {"top", "installer"}, ""},
  };
  for (const auto& c : cases) {
    auto hs = std::make_shared<FakeHomeState>();
    Model m = ModelWith({}, FakeHome(hs));
    m.width = c.width;
    m.height = 40;
    m.groupActive = c.group;
    m.nav = c.nav;
    const auto lines = plainLines(m.render());
    if (c.want.empty()) {
      // An empty want marks the sub-menu case: the top of the Back box takes index 3, so the title
      // is one line lower.
      EXPECT_NE(lines[4].find("Installer / Setup"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(lines[3].rfind(c.want, 0), 0u) << c.name << ": " << lines[3];
    }
  }
}

TEST(Frame, WithoutADashboardWideTerminalsShowTheMenu) {
  Model m = ModelWith({});
  m.width = 150;
  m.height = 50;
  const auto lines = plainLines(m.render());
  EXPECT_EQ(lines[3].rfind(" Main Menu ", 0), 0u);
  // The title at 3 and a blank line put the first row at index 5, with the cursor on it.
  EXPECT_EQ(lines[5], "▸  1  Select active model profile to load");
}

}  // namespace
}  // namespace varnex::frontend
