#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/test_support.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/style/text.hpp"
#include "uikit/term/driver.hpp"

namespace varnex::frontend {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace dash_keys_test {

namespace term = uikit::term;

std::string plain(const std::string& s) { return uikit::style::StripEscapes(s); }

Lines plainLines(const Lines& lines) {
  Lines out;
  for (const auto& l : lines) out.push_back(plain(l));
  return out;
}

class DashKeys : public ::testing::Test {
 protected:
  Model at(int width, int height) {
    Model m = testing::StubScreensModel();
    m.homeDir = home.path();
    m.width = width;
    m.height = height;
    return m;
  }
  testkit::TempDir home;
};

TEST_F(DashKeys, TheFrameAt150x50) {
  Model m = at(0, 0);
  term::Driver d(m);
  d.Init();
  d.Resize(150, 50);
  std::ifstream in(testkit::TestdataPath("golden/frontend/dashboard_150x50.txt"));
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(d.Text() + "\n", want.str());
}

TEST_F(DashKeys, HomeViewByWidth) {
  const struct {
    int width;
    std::string line3;
  } cases[] = {{89, " Main Menu "}, {90, "╭──────╮ ╭───────╮"}};
  for (const auto& c : cases) {
    Model m = at(c.width, 40);
    const auto lines = sys::Split(plain(m.render()), "\n");
    EXPECT_EQ(lines[3].rfind(c.line3, 0), 0u) << c.width << ": " << lines[3];
    // Keys follow what is drawn.
    m.handleKey("down");
    EXPECT_EQ(m.cursor, c.width < 90 ? 1 : 0) << c.width;
    EXPECT_EQ(m.dashFocus, c.width < 90 ? 0 : 1) << c.width;
  }
}

TEST_F(DashKeys, TheViewport) {
  Model m = at(90, 30);
  const dashLayout lay = dashboardLayout(m, gatherDashStatus(m), 90);
  const dashGeometry view = dashView(m);
  ASSERT_EQ(view.viewport, 23);
  // What is cut is said where it is cut: "↑ N more" in the first row once
  // lines are cut above, "↓ N more" in the last while lines are cut below.
  const struct { int scroll, first; } cases[] = {{0, 0}, {5, 5}, {-3, 0}, {999, view.maxScroll}};
  for (const auto& c : cases) {
    m.dashScroll = c.scroll;
    const Lines got = renderDashboard(m, 90);
    ASSERT_EQ(got.size(), 23u) << c.scroll;
    if (c.first == 0) {
      EXPECT_EQ(got.front(), lay.lines[0]) << c.scroll;
    } else {
      EXPECT_EQ(plain(got.front()), "  ↑ " + std::to_string(c.first + 1) + " more") << c.scroll;
    }
    if (c.first + 23 < lay.count) {
      EXPECT_EQ(plain(got.back()), "  ↓ " + std::to_string(lay.count - (c.first + 22)) + " more")
          << c.scroll;
    } else {
      EXPECT_EQ(got.back(), lay.lines[c.first + 22]) << c.scroll;
    }
    for (int i = 1; i < 22; i++) EXPECT_EQ(got[i], lay.lines[c.first + i]) << c.scroll << " " << i;
  }
  // Six rows: the viewport is not known and every line is returned.
  Model tiny = at(90, 6);
  tiny.dashScroll = 4;
  EXPECT_EQ(renderDashboard(tiny, 90), dashboardLayout(tiny, gatherDashStatus(tiny), 90).lines);
  // The frame puts the body under the header and a blank line.
  m.dashScroll = 5;
  const auto frame = sys::Split(m.render(), "\n");
  EXPECT_EQ(plain(frame[3]), "  ↑ 6 more");
  EXPECT_EQ(frame[4], lay.lines[6]);
  EXPECT_EQ(frame.size(), 30u);
}

TEST_F(DashKeys, GroupMenu) {
  Model m = at(100, 40);
  m.groupActive = true;
  m.groupIdx = 1;
  m.groupCursor = 2;
  const Lines got = plainLines(renderGroupMenu(m, 100));
  ASSERT_EQ(got.size(), 12u);
  EXPECT_EQ(got[0], std::string(92, ' ') + "╭──────╮");
  EXPECT_EQ(got[1].rfind(" Main Menu › Model ─", 0), 0u) << got[1];
  EXPECT_TRUE(got[1].ends_with("│ Back │"));
  EXPECT_EQ(got[2], std::string(92, ' ') + "╰──────╯");
  EXPECT_EQ(got[3], "");
  EXPECT_EQ(got[4], "  Model and launch profile selected for this appliance.");
  EXPECT_EQ(got[5], "");
  EXPECT_EQ(got[6], "  Select active model profile to load");
  EXPECT_EQ(got[8], "▸ Duplicate current profile");
  EXPECT_EQ(got[11], "  Image Manager (pinned Intel images)");
  const auto cells = term::ParseCells(renderGroupMenu(m, 100)[8]);
  EXPECT_EQ(cells[0][2].fg, m.theme.Gold);
  EXPECT_TRUE(cells[0][2].bold);
  EXPECT_EQ(term::ParseCells(renderGroupMenu(m, 100)[4])[0][2].fg, m.theme.TextMuted);

  // Nine columns: no Back box, the rows still begin on the seventh line.
  const Lines narrow = plainLines(renderGroupMenu(m, 9));
  EXPECT_EQ(narrow[1], "");
  EXPECT_EQ(narrow[2], "");
  EXPECT_EQ(narrow[6], "  Select…");
  // A group index outside the groups shows the numbered menu.
  m.groupIdx = 5;
  EXPECT_EQ(plain(renderGroupMenu(m, 100)[0]).rfind(" Main Menu ", 0), 0u);
  // The frame draws the group menu at any width while it is open.
  m.groupIdx = 0;
  m.width = 40;
  const auto frame = sys::Split(plain(m.render()), "\n");
  EXPECT_EQ(frame[9], "  Installer / Setup");
  EXPECT_EQ(frame[11], "▸ Start / load model");
}

TEST_F(DashKeys, DashboardKeys) {
  const struct {
    std::string name;
    std::string tab;
    int focus, scroll;
    std::string key;
    std::string wantTab;
    int wantFocus;
    bool wantGroup;
    std::vector<std::string> wantNav;
    std::string wantStub;
  } cases[] = {
      {"right", "", 2, 0, "right", "Model", 0, false, {"top"}, ""},
      {"left on Home", "", 2, 0, "left", "Home", 0, false, {"top"}, ""},
      {"left", "Logs", 0, 0, "left", "Hardware", 0, false, {"top"}, ""},
      {"down", "", 2, 0, "down", "", 3, false, {"top"}, ""},
      {"down on the last", "", 4, 0, "down", "", 4, false, {"top"}, ""},
      {"up", "", 2, 0, "up", "", 1, false, {"top"}, ""},
      {"up on the first", "", 0, 0, "up", "", 0, false, {"top"}, ""},
      {"down off Home moves over the page's buttons",
       "Server",
       0,
       0,
       "down",
       "Server",
       1,
       false,
       {"top"},
       ""},
      {"down on the page's last button", "Server", 7, 0, "down", "Server", 7, false, {"top"}, ""},
      {"up on the page's first button", "Setup", 0, 0, "up", "Setup", 0, false, {"top"}, ""},
      {"down on a tab without buttons", "Help", 0, 0, "down", "Help", 0, false, {"top"}, ""},
      {"a focus out of range is clamped", "", 9, 0, "x", "", 4, false, {"top"}, ""},
      {"enter opens the focused group", "", 3, 0, "enter", "", 3, true, {"top"}, ""},
      {"enter off Home runs the focused button",
       "Model",
       0,
       0,
       "enter",
       "Model",
       0,
       false,
       {"top"},
       "select_profile"},
      {"enter on the page's Models button",
       "Model",
       1,
       0,
       "enter",
       "Model",
       1,
       false,
       {"top", "model_manager"},
       ""},
      {"enter on a tab without buttons", "Help", 0, 0, "enter", "Help", 0, false, {"top"}, ""},
      // The dashboard draws no numbered rows: no digit opens a top-menu item.
      {"7 does nothing", "", 0, 0, "7", "", 0, false, {"top"}, ""},
      {"x does nothing", "", 0, 0, "x", "", 0, false, {"top"}, ""},
      {"2 does not enter the model manager", "Logs", 0, 0, "2", "Logs", 0, false, {"top"}, ""},
      {"esc does nothing", "Logs", 0, 0, "esc", "Logs", 0, false, {"top"}, ""},
  };
  for (const auto& c : cases) {
    Model m = at(150, 50);
    m.dashTab = c.tab;
    m.dashFocus = c.focus;
    m.dashScroll = c.scroll;
    m.dashHoverGroup = 1;
    m.dashHoverTab = "Help";
    m.handleKey(c.key);
    EXPECT_EQ(m.dashTab, c.wantTab) << c.name;
    EXPECT_EQ(m.dashFocus, c.wantFocus) << c.name;
    EXPECT_EQ(m.groupActive, c.wantGroup) << c.name;
    if (c.wantGroup) {
      EXPECT_EQ(m.groupIdx, c.wantFocus) << c.name;
      EXPECT_EQ(m.groupCursor, 0) << c.name;
    }
    EXPECT_EQ(m.nav, c.wantNav) << c.name;
    EXPECT_EQ(m.stubAction, c.wantStub) << c.name;
    EXPECT_EQ(m.dashHoverGroup, -1) << c.name;
    EXPECT_EQ(m.dashHoverTab, "") << c.name;
  }
}

TEST_F(DashKeys, ScrollKeys) {
  Model m = at(90, 30);
  const dashGeometry view = dashView(m);
  ASSERT_GT(view.maxScroll, view.viewport);
  // A page goes on from the line a "more" line stood on: from the top (23
  // lines drawn over "↓ N more") the next page's "↑" line covers line 22,
  // its first line is 23.
  const struct {
    std::string key;
    int from, want;
  } cases[] = {
      {"pgdown", 0, view.viewport - 2},
      {"pgdown", view.maxScroll, view.maxScroll},
      {"pgdown", view.maxScroll - 1, view.maxScroll},
      {"pgup", 0, 0},
      {"pgup", view.viewport + 2, 4},
      {"pgup", 3, 0},
      {"home", 7, 0},
      {"end", 0, view.maxScroll},
  };
  for (const auto& c : cases) {
    m.dashScroll = c.from;
    m.handleKey(c.key);
    EXPECT_EQ(m.dashScroll, c.want) << c.key << " from " << c.from;
  }
  // Focus moves bring the card into view: the last card scrolls down to it,
  // the first back up.
  m.dashScroll = 0;
  m.dashFocus = 3;
  m.handleKey("down");
  const dashLayout lay = dashboardLayout(m, gatherDashStatus(m), 90);
  const auto& last = lay.placements.back();
  EXPECT_EQ(view.shownTo(m.dashScroll), last.y + last.h);
  for (int i = 0; i < 4; i++) m.handleKey("up");
  EXPECT_EQ(m.dashFocus, 0);
  EXPECT_EQ(view.shownFrom(m.dashScroll), lay.placements[0].y);
  // "up" on the first card still brings it into view.
  m.dashScroll = 20;
  m.handleKey("up");
  EXPECT_EQ(view.shownFrom(m.dashScroll), lay.placements[0].y);
}

TEST_F(DashKeys, GroupKeys) {
  const struct {
    std::string name;
    int cursor;
    std::string key;
    int wantCursor;
    bool wantOpen;
    std::string wantStub;
    std::vector<std::string> wantNav;
  } cases[] = {
      {"down", 0, "down", 1, true, "", {"top"}},
      {"down on the last", 3, "down", 3, true, "", {"top"}},
      {"up", 2, "up", 1, true, "", {"top"}},
      {"up on the first", 0, "up", 0, true, "", {"top"}},
      {"enter", 1, "enter", 1, true, "stop_unload_model", {"top"}},
      {"enter outside the items", 7, "enter", 7, true, "", {"top"}},
      {"esc", 1, "esc", 1, false, "", {"top"}},
      {"backspace", 1, "backspace", 1, false, "", {"top"}},
      // The rows carry no numbers, so no digit opens anything: "9" is not
      // the top menu's item 9 here.
      {"a digit", 0, "9", 0, true, "", {"top"}},
      {"2 does not enter the model manager", 0, "2", 0, true, "", {"top"}},
      {"right does nothing", 0, "right", 0, true, "", {"top"}},
  };
  for (const auto& c : cases) {
    Model m = at(150, 50);
    m.groupActive = true;
    m.groupIdx = 2;
    m.groupCursor = c.cursor;
    m.dashFocus = 0;
    m.dashHoverGroup = 3;
    m.handleKey(c.key);
    EXPECT_EQ(m.groupCursor, c.wantCursor) << c.name;
    EXPECT_EQ(m.groupActive, c.wantOpen) << c.name;
    EXPECT_EQ(m.stubAction, c.wantStub) << c.name;
    EXPECT_EQ(m.nav, c.wantNav) << c.name;
    EXPECT_EQ(m.dashHoverGroup, -1) << c.name;
    EXPECT_EQ(m.groupIdx, 2) << c.name;
    if (!c.wantOpen) {
      EXPECT_EQ(m.dashFocus, 2) << c.name;
    }
  }
}

TEST_F(DashKeys, AGroupMenuKeepsItsKeysBelow90Columns) {
  Model m = at(120, 40);
  m.handleKey("enter");
  ASSERT_TRUE(m.groupActive);
  m.width = 80;
  m.handleKey("down");
  EXPECT_EQ(m.groupCursor, 1);
  EXPECT_EQ(m.cursor, 0);
  m.handleKey("esc");
  EXPECT_FALSE(m.groupActive);
}

TEST_F(DashKeys, EscFromCard3FocusesIt) {
  Model m = at(150, 50);
  m.dashFocus = 3;
  m.handleKey("enter");
  ASSERT_TRUE(m.groupActive);
  EXPECT_EQ(m.groupIdx, 3);
  m.dashFocus = 0;
  m.handleKey("esc");
  EXPECT_FALSE(m.groupActive);
  EXPECT_EQ(m.dashFocus, 3);
}

TEST_F(DashKeys, AnItemOpenedFromAGroupComesBackToIt) {
  Model m = at(150, 50);
  m.dashFocus = 1;
  m.handleKey("enter");
  m.handleKey("down");  // Model Manager / Select model
  m.handleKey("enter");
  EXPECT_EQ(m.nav, (std::vector<std::string>{"top", "model_manager"}));
  EXPECT_TRUE(m.groupActive);
  m.handleKey("esc");
  EXPECT_EQ(m.nav, std::vector<std::string>{"top"});
  EXPECT_TRUE(m.groupActive);
  EXPECT_NE(plain(m.render()).find("Main Menu › Model"), std::string::npos);
}

// No key of the dashboard opens a top-menu item by its menu key, a letter
// as little as a digit: none is drawn beside a row there. The digits the
// Home card draws on its buttons open those buttons (DashKeys,
// TheHomeCardsButtonsOpenByTheirNumbers); no other digit acts, nor any
// digit on another tab.
TEST_F(DashKeys, NoMenuKeyOpensAnItemFromTheDashboard) {
  Model m = at(150, 50);
  m.menus["top"].items.push_back(item{.key = "S", .label = "Lettered", .action = "lettered"});
  const struct {
    std::string tab;
    std::vector<std::string> keys;
  } cases[] = {{"Home", {"s", "S", "5", "9"}}, {"Model", {"s", "S", "1", "2", "5", "9"}}};
  for (const auto& c : cases) {
    setDashTab(m, c.tab);
    for (const auto& k : c.keys) {
      const std::string before = m.render();
      const auto cmd = m.handleKey(k);
      EXPECT_FALSE(cmd) << k;
      EXPECT_EQ(m.stubAction, "") << k;
      EXPECT_EQ(m.nav, std::vector<std::string>{"top"}) << k;
      EXPECT_FALSE(m.groupActive) << k;
      EXPECT_EQ(m.render(), before) << k;
    }
  }
}

TEST_F(DashKeys, FooterHints) {
  Model m = at(150, 50);
  auto keys = [](const Hints& h) {
    std::vector<std::string> out;
    for (const auto& c : h) out.push_back(c.Key);
    return out;
  };
  // The digits of the Home card's buttons, and no others: the dashboard
  // draws no numbered rows.
  EXPECT_EQ(keys(m.footerCommands()),
            (std::vector<std::string>{"←/→", "↑/↓", "enter", "click", "1–2", "?", "q"}));
  m.height = 30;
  EXPECT_EQ(keys(m.footerCommands()), (std::vector<std::string>{"←/→", "↑/↓", "enter", "click",
                                                                "1–2", "pg/wheel", "?", "q"}));
  // A tab without buttons offers no focus keys.
  m.height = 200;
  setDashTab(m, "Help");
  EXPECT_EQ(keys(m.footerCommands()), (std::vector<std::string>{"←/→", "?", "q"}));
  setDashTab(m, "Hardware");
  EXPECT_EQ(keys(m.footerCommands()),
            (std::vector<std::string>{"←/→", "↑/↓", "enter", "click", "?", "q"}));
  m.groupActive = true;
  EXPECT_EQ(keys(m.footerCommands()),
            (std::vector<std::string>{"↑/↓", "enter", "click", "esc", "?", "q"}));
}

}  // namespace dash_keys_test
}  // namespace
}  // namespace varnex::frontend
