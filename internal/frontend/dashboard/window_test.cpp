// A frame taller than the terminal: the header and footer stay, the body is
// windowed around the menu cursor, and a click lands on the row drawn under
// the pointer.

#include <gtest/gtest.h>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "uikit/style/text.hpp"
#include "uikit/term/driver.hpp"

namespace varnex::frontend {
namespace {

namespace term = uikit::term;

constexpr const char* kTitle = " Varnex // B70 vLLM Operator";

std::vector<std::string> plainLines(const Model& m) {
  return sys::Split(uikit::style::StripEscapes(m.render()), "\n");
}

// The interface with no screens plugged in: every action opens the
// development stub card, which names what a click activated.
Model bare(const std::string& home, int width, int height) {
  Model m = NewWithScreens(config::Config{}, ScreenSet::Build({}, dashboardHome()));
  m.homeDir = home;
  term::WindowSizeMsg size;
  size.width = width;
  size.height = height;
  m.Update(size);
  return m;
}

void key(Model& m, const std::string& k, int times = 1) {
  for (int i = 0; i < times; i++) {
    m.handleKey(k);
    m.settleScroll();
  }
}

// Moves the cursor to the item of the current menu whose key is `k` and
// enters it, as a user does with the arrows and enter.
void enter(Model& m, const std::string& k) {
  const auto& items = m.currentMenu().items;
  for (size_t i = 0; i < items.size(); i++) {
    if (items[i].key != k) continue;
    key(m, "down", static_cast<int>(i) - m.cursor);
    key(m, "enter");
    return;
  }
  ADD_FAILURE() << "no item " << k;
}

// The row holding the cursor mark, -1 when none is drawn.
int cursorRow(const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i].find("▸") != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

TEST(BodyWindow, TallMenusKeepHeaderFooterAndCursor) {
  testkit::TempDir home;
  const struct {
    std::string name;
    int width, height;
    std::vector<std::string> nav;  // menus entered from the top, by key
    int downs;
    int ups;
  } cases[] = {
      {"80x24 main menu at its first item", 80, 24, {}, 0, 0},
      {"80x24 main menu after 22 downs", 80, 24, {}, 22, 0},
      {"80x24 main menu back up to the middle", 80, 24, {}, 22, 9},
      {"80x14 image manager at its last item", 80, 14, {"21"}, 7, 0},
      {"80x9 main menu: one row of room", 80, 9, {}, 12, 0},
      {"60x12 main menu every way down and up", 60, 12, {}, 30, 30},
  };
  for (const auto& c : cases) {
    Model m = bare(home.path(), c.width, c.height);
    for (const auto& k : c.nav) enter(m, k);
    key(m, "down", c.downs);
    key(m, "up", c.ups);
    const auto& items = m.currentMenu().items;
    const auto lines = plainLines(m);
    ASSERT_EQ(static_cast<int>(lines.size()), c.height) << c.name;
    EXPECT_EQ(lines[0].rfind(kTitle, 0), 0u) << c.name;
    // The menu's own title stays above the window (a sub-menu's below the
    // top line of its Back box).
    const int titleRow = m.nav.size() == 1 ? 3 : 4;
    EXPECT_NE(lines[titleRow].find(m.currentMenu().title), std::string::npos) << c.name;
    // The filler line, the footer's rule and its key rows (two where the
    // scroll keys need a second row).
    const size_t footer = m.footerHeight(m.footerCommands());
    EXPECT_EQ(lines[lines.size() - footer - 1], "") << c.name;
    const std::string keys = sys::Join(
        std::vector<std::string>(lines.end() - static_cast<long>(footer) + 1, lines.end()), "\n");
    EXPECT_NE(keys.find("help"), std::string::npos) << c.name << ": " << keys;
    const int row = cursorRow(lines);
    ASSERT_GT(row, 3) << c.name;
    EXPECT_NE(lines[row].find(items[m.cursor].label), std::string::npos)
        << c.name << ": " << lines[row];
  }
}

TEST(BodyWindow, TheWindowMovesOnlyWhenTheCursorLeavesIt) {
  testkit::TempDir home;
  Model m = bare(home.path(), 80, 24);
  // 18 rows of room: title and blank stay, 16 rows for the menu: 15 items
  // and "↓ 8 more" at the top, then a "more" line on each side.
  key(m, "down", 14);
  EXPECT_EQ(m.bodyScroll, 0);
  key(m, "down");
  EXPECT_EQ(m.bodyScroll, 2);
  key(m, "down", 6);
  EXPECT_EQ(m.bodyScroll, 8);
  const int bottom = cursorRow(plainLines(m));
  // Going up inside the window leaves it where it is.
  key(m, "up", 13);
  EXPECT_EQ(m.bodyScroll, 8);
  EXPECT_EQ(cursorRow(plainLines(m)), bottom - 13);
  key(m, "up");
  EXPECT_EQ(m.bodyScroll, 7);
  // A shorter terminal moves the window to keep the cursor.
  term::WindowSizeMsg size;
  size.width = 80;
  size.height = 10;
  m.Update(size);
  const auto lines = plainLines(m);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_NE(lines[cursorRow(lines)].find(m.currentMenu().items[m.cursor].label),
            std::string::npos);
  // Entering a sub-menu starts it at the top.
  size.height = 24;
  m.Update(size);
  enter(m, "21");
  EXPECT_EQ(m.currentMenu().title, "Image Manager");
  EXPECT_EQ(m.bodyScroll, 0);
}

TEST(BodyWindow, AShorterTerminalKeepsTheFocusedCardInView) {
  testkit::TempDir home;
  Model m = bare(home.path(), 120, 60);
  const auto groups = dashGroups();
  key(m, "down", kDashGroupCount - 1);
  ASSERT_EQ(m.dashFocus, kDashGroupCount - 1);
  const std::string title = groups[m.dashFocus].title;
  ASSERT_NE(m.render().find(title), std::string::npos);
  for (int height : {24, 16, 12}) {
    term::WindowSizeMsg size;
    size.width = 120;
    size.height = height;
    m.Update(size);
    const auto lines = plainLines(m);
    EXPECT_EQ(static_cast<int>(lines.size()), height);
    bool shown = false;
    for (const auto& l : lines) shown = shown || l.find(title) != std::string::npos;
    EXPECT_TRUE(shown) << height << "\n" << sys::Join(lines, "\n");
  }
}

TEST(BodyWindow, AScreenBodyIsDrawnFromItsTop) {
  testkit::TempDir home;
  Model m = bare(home.path(), 80, 12);
  m.help = true;  // the shortcut overlay: 23 lines
  const auto lines = plainLines(m);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_NE(lines[3].find("Keyboard Shortcuts / Controls"), std::string::npos);
  EXPECT_NE(lines.back().find("quit"), std::string::npos);
}

// Clicking every row of the terminal: a row that shows a menu item activates
// exactly that item; the Back box goes back; any other row does nothing.
void expectClicksLandOnDrawnRows(const Model& m, const std::vector<item>& items,
                                 const std::string& name) {
  // The rows as the terminal shows them: of a frame taller than the
  // terminal, the writer keeps the bottom rows.
  auto lines = plainLines(m);
  if (static_cast<int>(lines.size()) > m.height) lines.erase(lines.begin(), lines.end() - m.height);
  int seen = 0;
  for (int y = 0; y < static_cast<int>(lines.size()); y++) {
    const item* drawn = nullptr;
    for (const item& it : items) {
      if (!it.back && lines[y].find(it.label) != std::string::npos) drawn = &it;
    }
    Model after = m;
    term::MouseClickMsg click;
    click.x = 4;
    click.y = y;
    click.button = term::MouseButton::kLeft;
    after.Update(click);
    // What the click did: the action whose stub opened, or the menu entered.
    const std::string did = !after.stubAction.empty()       ? after.stubAction
                            : after.nav.size() > m.nav.size() ? "menu " + after.nav.back()
                                                              : "";
    if (drawn) {
      seen++;
      const std::string want = drawn->action.empty() ? "menu " + drawn->target : drawn->action;
      EXPECT_EQ(did, want) << name << ": row " << y << " " << lines[y];
    } else {
      EXPECT_EQ(did, "") << name << ": row " << y << " " << lines[y];
    }
  }
  EXPECT_GT(seen, 0) << name;
}

TEST(BodyWindow, ClicksLandOnTheRowDrawnUnderThem) {
  testkit::TempDir home;
  const struct {
    std::string name;
    int width, height;
    std::string menuKey;  // "" for a group menu opened with enter
    int downs;
  } cases[] = {
      {"image manager 80x14", 80, 14, "21", 0},
      {"image manager 80x14 scrolled", 80, 14, "21", 6},
      {"image manager 80x24 fits", 80, 24, "21", 0},
      {"image manager 80x8 one row", 80, 8, "21", 3},
      {"group menu 100x12", 100, 12, "", 0},
      {"group menu 100x12 scrolled", 100, 12, "", 5},
  };
  for (const auto& c : cases) {
    Model m = bare(home.path(), c.width, c.height);
    std::vector<item> items;
    if (c.menuKey.empty()) {
      key(m, "enter");  // the focused card's group menu
      ASSERT_TRUE(m.groupActive) << c.name;
      key(m, "down", c.downs);
      items = groupItems(m, m.groupIdx);
    } else {
      enter(m, c.menuKey);
      key(m, "down", c.downs);
      items = m.currentMenu().items;
    }
    expectClicksLandOnDrawnRows(m, items, c.name);
  }
}

}  // namespace
}  // namespace varnex::frontend
