/*
 * Checks the dashboard's mouse handling by sending click, motion and wheel messages through
 * Model::Update and comparing the model's fields afterwards. A second group of checks asks the
 * hitbox functions for their boxes and compares them with the cells of the rendered frame, so that
 * the clickable area and the drawing cannot drift apart. Coordinates are screen cells counted from
 * 0, while scroll offsets and layout placements count lines of the page. Expected numbers depend
 * on the window size a test picks, because the width decides the columns and the height decides
 * how much of the page is visible.
 */
#include <gtest/gtest.h>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/test_support.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "uikit/style/text.hpp"
#include "uikit/term/driver.hpp"

namespace varnex::frontend {
namespace {

namespace term = uikit::term;

// Hands back the command from Update, so that a test can also assert that a click produced none.
term::Cmd click(Model& m, int x, int y, term::MouseButton b = term::MouseButton::kLeft) {
  term::MouseClickMsg msg;
  msg.x = x;
  msg.y = y;
  msg.button = b;
  return m.Update(msg);
}

void move(Model& m, int x, int y) {
  term::MouseMotionMsg msg;
  msg.x = x;
  msg.y = y;
  m.Update(msg);
}

class DashMouse : public ::testing::Test {
 protected:
  // Points homeDir at the fixture's temporary directory, so the status shown does not depend on
  // the machine running the test. Width and height are set directly, without a WindowSizeMsg, so
  // nothing that Update does on a resize has run yet.
  Model at(int width, int height) {
    Model m = testing::StubScreensModel();
    m.homeDir = home.path();
    m.width = width;
    m.height = height;
    return m;
  }
  // The screen character at (x, y) of the frame as drawn now.
  static std::string charAt(const Model& m, int x, int y) {
    // Rows come first in the parsed frame, hence [y][x]. Each call renders the whole frame again,
    // so the result follows changes made to the model in between.
    return term::ParseCells(m.render())[y][x].ch;
  }
  // GoogleTest builds a new fixture for each TEST_F, so tests do not share this directory, but all
  // models made within one test do.
  testkit::TempDir home;
};

TEST(DashPills, Placements) {
  // A 10-cell label makes a pill 12 cells wide, since each side adds one cell.
  const auto ten = [](std::string key) {
    return dashAction{.key = std::move(key), .shortLabel = std::string(10, 'x')};
  };
  const struct {
    std::string name;
    std::vector<dashAction> actions;
    int width;
    // The values of an entry are key, action, row, x and width. In the first case the second pill
    // starts at 12 + 1 = 13 and ends at cell 24; a third would start at 26, outside a width of 26,
    // so it opens row 1 at x 0.
    std::vector<pillPlace> want;
  } cases[] = {
      {"three labels of 10 cells in 26",
       {ten("1"), ten("2"), ten("3")},
       26,
       {{"1", "", 0, 0, 12}, {"2", "", 0, 13, 12}, {"3", "", 1, 0, 12}}},
      {"one wider than the width stands alone",
       {dashAction{.action = "a", .shortLabel = std::string(30, 'y')}, ten("2")},
       26,
       {{"", "a", 0, 0, 32}, {"2", "", 1, 0, 12}}},
      {"a width below 1 counts as 1",
       {ten("1"), ten("2")},
       0,
       {{"1", "", 0, 0, 12}, {"2", "", 1, 0, 12}}},
      {"none", {}, 40, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dashActionPillPlacements(c.actions, c.width), c.want) << c.name;
  }
}

// The pills' boxes agree with the packed chips as drawn, for every page and
// width: each box covers exactly a chip's cells.
TEST_F(DashMouse, PillBoxesCoverTheDrawnChips) {
  // The widths cover the different page shapes: 90 has one column and no quick-actions card, 120
  // and 150 have two columns, and 200 has four.
  for (int width : {90, 120, 150, 200}) {
    for (const std::string& tab : dashTabOrder()) {
      Model m = at(width, 60);
      m.dashTab = tab;
      const auto cells = term::ParseCells(m.render());
      for (const hitbox& b : dashHitboxes(m)) {
        // Chips are one line tall. Cards and the two-line quick-action rows have no chip edges to
        // look for, so they are skipped.
        if (b.kind != hitAction || b.h != 1) continue;
        const auto& row = cells[b.y];
        // A resting chip's edges, or the marks of the chip with the focus.
        EXPECT_TRUE(row[b.x].ch == "▏" || row[b.x].ch == "▸")
            << width << " " << tab << " " << b.key << b.action;
        // The last cell of a box is x + w - 1; a box one cell too wide or too narrow would miss
        // the closing edge here.
        EXPECT_TRUE(row[b.x + b.w - 1].ch == "▕" || row[b.x + b.w - 1].ch == "◂")
            << width << " " << tab << " " << b.key;
      }
    }
  }
}

// At 150 columns the hero takes 150 * 70 / 100 = 105 cells and the quick card 150 - 105 - 1 = 44,
// starting at x 106. The group cards below share the width as 75 + 1 + 74. A hero at y 12 with 13
// lines ends on row 24, row 25 is blank, and the next cards start on row 26.
TEST_F(DashMouse, HomeBoxesAt150) {
  Model m = at(150, 50);
  const auto boxes = dashHitboxes(m);
  std::vector<hitbox> cards, actions;
  for (const auto& b : boxes) (b.kind == hitCard ? cards : actions).push_back(b);
  ASSERT_EQ(cards.size(), 6u);
  EXPECT_EQ(cards[0], (hitbox{.kind = hitCard, .group = 0, .x = 0, .y = 12, .w = 105, .h = 13}));
  EXPECT_EQ(cards[1], (hitbox{.kind = hitCard, .group = 0, .x = 106, .y = 12, .w = 44, .h = 7}));
  EXPECT_EQ(cards[2], (hitbox{.kind = hitCard, .group = 1, .x = 0, .y = 26, .w = 75, .h = 7}));
  EXPECT_EQ(cards[3], (hitbox{.kind = hitCard, .group = 2, .x = 76, .y = 26, .w = 74, .h = 7}));
  EXPECT_EQ(cards[5], (hitbox{.kind = hitCard, .group = 4, .x = 76, .y = 34, .w = 74, .h = 7}));
  // The hero's two pills, then the quick-actions card's two rows.
  ASSERT_EQ(actions.size(), 4u);
  // Border and padding put a card's content two cells in, so x is 2. The body starts on row 14,
  // below the border and title, and has 1 + 3 + 1 + 4 = 9 lines before the pills, which gives row
  // 23. The next pill starts at 2 + 15 + 1 = 18.
  EXPECT_EQ(actions[0],
            (hitbox{.kind = hitAction, .group = 0, .key = "22", .x = 2, .y = 23, .w = 15, .h = 1}));
  EXPECT_EQ(actions[1], (hitbox{.kind = hitAction,
                                .group = 0,
                                .action = "mm_known_working_downloads",
                                .x = 18,
                                .y = 23,
                                .w = 16,
                                .h = 1}));
  // A quick row covers the inner width of its card, 44 - 4 = 40 cells from x 106 + 2, and two
  // lines: the label and its description. The second row therefore starts at 14 + 2 = 16.
  EXPECT_EQ(
      actions[2],
      (hitbox{.kind = hitAction, .group = 0, .key = "22", .x = 108, .y = 14, .w = 40, .h = 2}));
  EXPECT_EQ(actions[3].y, 16);
  EXPECT_EQ(charAt(m, 2, 23), "▏");
  // The quick-actions row starts with its button's number.
  EXPECT_EQ(charAt(m, 108, 14), "1");
}

TEST_F(DashMouse, ScrolledBoxes) {
  // 90 columns, 30 rows: a viewport of 24 lines over one column of cards.
  Model m = at(90, 30);
  // Placements are in page lines and ignore the scroll, so the test can derive its scroll
  // positions from them instead of fixing the hero's height.
  const dashLayout lay = dashboardLayout(m, gatherDashStatus(m), 90);
  const auto& hero = lay.placements[0];
  // The hero's upper half scrolled out: row 3 holds "↑ N more", so its box
  // starts on row 4 and is as tall as its visible part.
  m.dashScroll = hero.y + 4;
  auto boxes = dashHitboxes(m);
  ASSERT_FALSE(boxes.empty());
  // Four lines are scrolled off and a fifth lies under the "more" line on row 3, which leaves
  // hero.h - 5 lines from row 4 on.
  EXPECT_EQ(boxes[0],
            (hitbox{.kind = hitCard, .group = 0, .x = 0, .y = 4, .w = 90, .h = hero.h - 5}));
  // Its pills are still visible; scrolled past them, they have no box.
  EXPECT_EQ(boxes[1].kind, hitAction);
  // Now the pill line, the last one above the bottom border, falls under the "more" line, and only
  // the border remains visible on row 4.
  m.dashScroll = hero.y + hero.h - 2;
  boxes = dashHitboxes(m);
  EXPECT_EQ(boxes[0].h, 1);
  EXPECT_NE(boxes[1].kind, hitAction);
  // A card that is not visible at all (its last line under the "more"
  // line) has no boxes.
  m.dashScroll = hero.y + hero.h - 1;
  for (const auto& b : dashHitboxes(m)) EXPECT_NE(b.group, 0) << b.y;
}

TEST_F(DashMouse, AQuickRowOnTheLastVisibleLineIsOneRowTall) {
  // 150 columns: the quick-actions card's first row is on layout line
  // 9 + 2; with a viewport of 3 lines from line 9 it is the last one shown.
  Model m = at(150, 9);
  m.dashScroll = 9;
  const auto boxes = dashHitboxes(m);
  std::vector<hitbox> actions;
  for (const auto& b : boxes) {
    if (b.kind == hitAction) actions.push_back(b);
  }
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].y, 5);
  EXPECT_EQ(actions[0].h, 1);
}

TEST_F(DashMouse, Clicks) {
  const struct {
    std::string name;
    std::string tab;
    int x, y;
    std::string wantTab;
    bool wantGroup;
    // Compared only when wantGroup is true; in the other cases the 0 is a filler.
    int wantGroupIdx;
    std::string wantStub;
    std::vector<std::string> wantNav;
  } cases[] = {
      {"a tab", "", 55, 4, "Logs", false, 0, "", {"top"}},
      {"a tab's frame", "Help", 53, 3, "Logs", false, 0, "", {"top"}},
      {"the gap between tabs", "", 61, 4, "", false, 0, "", {"top"}},
      {"a card", "", 40, 28, "", true, 1, "", {"top"}},
      {"the hero card's text", "", 30, 14, "", true, 0, "", {"top"}},
      {"a pill runs its action, not the card's group",
       "",
       20,
       23,
       "",
       false,
       0,
       "mm_known_working_downloads",
       {"top"}},
      {"a pill with a top-menu key", "", 2, 23, "", false, 0, "", {"top", "installer"}},
      {"a quick-actions row", "", 120, 17, "", false, 0, "mm_known_working_downloads", {"top"}},
      {"empty space between cards", "", 75, 28, "", false, 0, "", {"top"}},
      {"a pill of a tab page",
       "Logs",
       4,
       20,
       "Logs",
       false,
       0,
       "view_live_server_terminal",
       {"top"}},
  };
  // The points follow from the boxes at 150 columns. For example, (40, 28) is inside group 1's
  // card at x 0 to 74 and y 26 to 32, x 75 is the gap beside it, and (20, 23) is inside the pill
  // that covers x 18 to 33.
  for (const auto& c : cases) {
    Model m = at(150, 50);
    m.dashTab = c.tab;
    // A leftover hover is planted so that the last check can see it cleared, even by a click that
    // hits nothing.
    m.dashHoverGroup = 2;
    click(m, c.x, c.y);
    EXPECT_EQ(m.dashTab, c.wantTab) << c.name;
    EXPECT_EQ(m.groupActive, c.wantGroup) << c.name;
    if (c.wantGroup) {
      EXPECT_EQ(m.groupIdx, c.wantGroupIdx) << c.name;
    }
    EXPECT_EQ(m.stubAction, c.wantStub) << c.name;
    EXPECT_EQ(m.nav, c.wantNav) << c.name;
    EXPECT_EQ(m.dashHoverGroup, -1) << c.name;
  }
}

TEST_F(DashMouse, AClickOnATabOpensItAtTheTop) {
  Model m = at(150, 50);
  m.dashScroll = 12;  // more than the page scrolls: the tabs are on screen
  m.dashFocus = 3;
  // This point is on the "Model" tab. Scroll and chip focus belong to the page being left, so both
  // are expected to start again from 0.
  click(m, 12, 4);
  EXPECT_EQ(m.dashTab, "Model");
  EXPECT_EQ(m.dashScroll, 0);
  EXPECT_EQ(m.dashFocus, 0);
}

TEST_F(DashMouse, ClicksThatChangeNothing) {
  // The test and the fake screen share this state, and it serves the whole table. That is why open
  // is set anew for each case, and why activated must still be empty after the last one.
  auto smoke = std::make_shared<testing::FakeState>();
  const struct {
    std::string name;
    term::MouseButton button;
    bool help;
    bool screenOpen;
    bool stub;
    int width;
  } cases[] = {
      {"right button", term::MouseButton::kRight, false, false, false, 150},
      {"middle button", term::MouseButton::kMiddle, false, false, false, 150},
      {"help overlay open", term::MouseButton::kLeft, true, false, false, 150},
      {"a screen open", term::MouseButton::kLeft, false, true, false, 150},
      {"the stub card open", term::MouseButton::kLeft, false, false, true, 150},
      {"the numbered top menu below 90", term::MouseButton::kLeft, false, false, false, 89},
  };
  for (const auto& c : cases) {
    smoke->open = c.screenOpen;
    // A fresh model per case keeps one case's clicks from affecting the next. Within a case the
    // three clicks hit the same model, and the checks after the loop judge their combined effect.
    Model m = testing::ModelWith({testing::FakeScreen("smoke", smoke)}, dashboardHome());
    m.homeDir = home.path();
    m.width = c.width;
    m.height = 50;
    m.help = c.help;
    if (c.stub) m.stubAction = "x";
    // Values other than the defaults, so an ignored click can be told apart from one that clears
    // the hover.
    m.dashHoverGroup = 2;
    m.dashHoverTab = "Logs";
    // A tab, a card and a menu row (the numbered menu's "5" row).
    for (auto [x, y] : {std::pair{55, 4}, std::pair{40, 28}, std::pair{5, 9}}) {
      EXPECT_FALSE(click(m, x, y, c.button)) << c.name;
    }
    EXPECT_EQ(m.dashTab, "") << c.name;
    EXPECT_FALSE(m.groupActive) << c.name;
    EXPECT_EQ(m.stubAction, c.stub ? "x" : "") << c.name;
    EXPECT_EQ(m.cursor, 0) << c.name;
    EXPECT_EQ(smoke->activated.size(), 0u) << c.name;
    if (c.width >= 90) {
      // Not even the hover is touched.
      EXPECT_EQ(m.dashHoverGroup, 2) << c.name;
      EXPECT_EQ(m.dashHoverTab, "Logs") << c.name;
    }
  }
}

TEST_F(DashMouse, GroupMenuClicks) {
  const struct {
    std::string name;
    int width, x, y;
    bool wantOpen;
    std::string wantStub;
  } cases[] = {
      {"a row", 150, 40, 10, true, "stop_unload_model"},
      {"the first row", 150, 0, 9, true, "start_load_model"},
      {"past the last row", 150, 5, 13, true, ""},
      {"the purpose line", 150, 5, 7, true, ""},
      {"Back", 150, 144, 4, false, ""},
      {"Back's corner", 150, 142, 3, false, ""},
      {"left of Back", 150, 141, 4, true, ""},
      {"below 90 columns too", 60, 5, 11, true, "restart_current_model"},
      {"Back below 90 columns", 60, 57, 5, false, ""},
  };
  // The menu's rows start on row 9, one line each, so y 11 is the third row at either width. The
  // Back box is 8 cells wide and ends at the right edge: 150 - 8 = 142 is its first column, and
  // 141 is already outside.
  for (const auto& c : cases) {
    Model m = at(c.width, 50);
    m.groupActive = true;
    m.groupIdx = 2;
    // Starts at a value other than the group's index, since leaving through Back must move the
    // focus to 2, the group that was open.
    m.dashFocus = 0;
    click(m, c.x, c.y);
    EXPECT_EQ(m.groupActive, c.wantOpen) << c.name;
    EXPECT_EQ(m.stubAction, c.wantStub) << c.name;
    if (!c.wantOpen) {
      EXPECT_EQ(m.dashFocus, 2) << c.name;
    }
  }
  // What the boxes say is what the frame draws.
  Model m = at(150, 50);
  m.groupActive = true;
  m.groupIdx = 2;
  const auto boxes = groupHitboxes(m);
  // The Back box comes first, followed by the four rows.
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(boxes[0], (hitbox{.kind = hitGroupBack, .group = 2, .x = 142, .y = 3, .w = 8, .h = 3}));
  EXPECT_EQ(charAt(m, 142, 3), "╭");
  EXPECT_EQ(charAt(m, 149, 5), "╯");
  EXPECT_EQ(boxes[1],
            (hitbox{.kind = hitGroupRow, .group = 2, .row = 0, .x = 0, .y = 9, .w = 150, .h = 1}));
  // The label is indented by two cells, but the row's box starts at x 0 and spans the full width,
  // so a click on the indent counts too.
  EXPECT_EQ(charAt(m, 2, 9), "S");
}

TEST_F(DashMouse, SubMenuClicks) {
  const struct {
    std::string name;
    int width, x, y;
    std::vector<std::string> wantNav;
    std::string wantStub;
  } cases[] = {
      {"Back", 80, 75, 4, {"top"}, ""},
      {"a row", 80, 10, 7, {"top", "model_manager"}, "mm_show_model_root_free_space"},
      {"the last row (Back item)", 80, 10, 12, {"top"}, ""},
      {"the Quick set MODEL row after Back",
       80,
       10,
       13,
       {"top", "model_manager", "quick_set_model"},
       ""},
      {"the first item after Quick set MODEL",
       80,
       10,
       14,
       {"top", "model_manager"},
       "mm_hf_auth_check_whoami"},
      {"the last row", 80, 10, 19, {"top", "model_manager"}, "mm_install_builtin_model"},
      {"below the rows", 80, 10, 20, {"top", "model_manager"}, ""},
      {"the header's title", 80, 3, 4, {"top", "model_manager"}, ""},
      {"wide terminals too", 200, 195, 4, {"top"}, ""},
      {"9 columns: no Back box", 9, 5, 4, {"top", "model_manager"}, ""},
      {"9 columns: rows still click", 9, 1, 8, {"top", "model_manager"}, "mm_download_model"},
  };
  // Row n of this menu is on screen row 7 + n. Its 13 rows fill rows 7 to 19, so a click on row 20
  // must do nothing.
  for (const auto& c : cases) {
    Model m = at(c.width, 40);
    m.nav = {"top", "model_manager"};
    // A cursor other than 0 shows that returning to the top menu resets it.
    m.cursor = 3;
    click(m, c.x, c.y);
    EXPECT_EQ(m.nav, c.wantNav) << c.name;
    EXPECT_EQ(m.stubAction, c.wantStub) << c.name;
    if (c.wantNav.size() == 1) {
      EXPECT_EQ(m.cursor, 0) << c.name;
    }
  }
  Model m = at(80, 40);
  m.nav = {"top", "model_manager"};
  EXPECT_FALSE(menuBackHitbox(at(9, 40)));
  const auto boxes = menuHitboxes(m);
  ASSERT_EQ(boxes.size(), 14u);
  EXPECT_EQ(boxes[0], (hitbox{.kind = hitMenuBack, .x = 72, .y = 3, .w = 8, .h = 3}));
  EXPECT_EQ(charAt(m, 72, 3), "╭");
  EXPECT_EQ(boxes[6], (hitbox{.kind = hitMenuRow, .row = 5, .x = 0, .y = 12, .w = 80, .h = 1}));
  // A model still at the top menu gets no boxes from this function, even at a width where the
  // dashboard gives way to the numbered menu.
  EXPECT_TRUE(menuHitboxes(at(80, 40)).empty());
}

TEST_F(DashMouse, Motion) {
  Model m = at(150, 50);
  move(m, 55, 4);
  EXPECT_EQ(m.dashHoverTab, "Logs");
  EXPECT_EQ(m.dashHoverGroup, -1);
  // The hovered tab is drawn so.
  EXPECT_EQ(term::ParseCells(m.render())[4][55].fg, m.theme.Value);
  move(m, 40, 28);
  EXPECT_EQ(m.dashHoverTab, "");
  EXPECT_EQ(m.dashHoverGroup, 1);
  // The hovered card is drawn as the active one.
  EXPECT_EQ(term::ParseCells(m.render())[26][0].fg, m.theme.BorderBright);
  move(m, 75, 28);  // between two cards
  EXPECT_EQ(m.dashHoverGroup, -1);
  move(m, 20, 23);  // a pill: its card's group
  EXPECT_EQ(m.dashHoverGroup, 0);
  // Anywhere but the plain dashboard clears the hover.
  m.groupActive = true;
  // Set by hand together with the group hover left from the previous move, so the next motion has
  // both kinds of hover to clear.
  m.dashHoverTab = "Help";
  move(m, 40, 28);
  EXPECT_EQ(m.dashHoverGroup, -1);
  EXPECT_EQ(m.dashHoverTab, "");
  Model narrow = at(89, 50);
  narrow.dashHoverGroup = 3;
  move(narrow, 40, 28);
  EXPECT_EQ(narrow.dashHoverGroup, -1);
  // Motion is followed while a screen or the overlay is drawn over the
  // dashboard; it never returns a command.
  Model over = at(150, 50);
  over.help = true;
  move(over, 55, 4);
  EXPECT_EQ(over.dashHoverTab, "Logs");
}

TEST_F(DashMouse, WheelScrollsTheDashboard) {
  Model m = at(90, 30);
  const int max = dashView(m).maxScroll;
  term::MouseWheelMsg down;
  down.button = term::MouseButton::kWheelDown;
  m.Update(down);
  EXPECT_EQ(m.dashScroll, 3);
  // One line short of the end, a wheel step of 3 would reach max + 2, so this checks the clamp and
  // not just the step.
  m.dashScroll = max - 1;
  m.Update(down);
  EXPECT_EQ(m.dashScroll, max);
  // A window size that shortens the page keeps the scroll in range.
  m.Update(term::WindowSizeMsg{200, 50});
  // At 200 by 50 the cards need fewer rows and more lines are visible. The old offset is then past
  // the new end, and it must land exactly on the new maximum.
  EXPECT_EQ(m.dashScroll, dashView(m).maxScroll);
}

}  // namespace
}  // namespace varnex::frontend
