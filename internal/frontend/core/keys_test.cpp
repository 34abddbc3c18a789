/*
 * Sends key names to Model::handleKey and checks who took them. Fake screens and a fake home
 * record what reaches them in shared state, which the tests keep a pointer to and read afterwards.
 * The order at stake is ctrl+c, an open text input, "?" and "q", the help overlay, an open screen,
 * the stub card, the home views and last the numbered menu. Whoever takes a key ends the search,
 * so many cases also check that the others saw nothing.
 */
#include <gtest/gtest.h>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/test_support.hpp"

namespace varnex::frontend {
namespace {

namespace term = uikit::term;
using testing::FakeHome;
using testing::FakeHomeState;
using testing::FakeScreen;
using testing::FakeState;
using testing::ModelWith;

// handleKey returns the quit command without running it, so a test can go on with the same model.
// EXPECT_FALSE on the result itself is stricter: it asks for no command at all.
bool quits(const term::Cmd& c) { return c.kind() == term::Cmd::Kind::kQuit; }

// An open input, the overlay and a sub-menu are stacked up, and ctrl+c still comes first. No job
// runs in this model, so it quits without the question.
TEST(HandleKey, CtrlCQuitsFromEverywhere) {
  auto st = std::make_shared<FakeState>();
  st->open = st->input = true;
  Model m = ModelWith({FakeScreen("duplicate", st, {}, "duplicate_name")});
  m.help = true;
  m.push("model_manager");
  EXPECT_TRUE(quits(m.handleKey("ctrl+c")));
  EXPECT_TRUE(st->inputKeys.empty());
}

TEST(HandleKey, AnOpenTextInputTakesEveryOtherKey) {
  auto st = std::make_shared<FakeState>();
  st->open = st->input = true;
  Model m = ModelWith({FakeScreen("edit", st, {}, "edit_input")});
  for (const char* k : {"q", "?", "esc", "r", "enter", "Q"}) EXPECT_FALSE(m.handleKey(k)) << k;
  EXPECT_EQ(st->inputKeys, (std::vector<std::string>{"q", "?", "esc", "r", "enter", "Q"}));
  // The screen is open too, but the input is asked before it. The page keys are not in the list
  // above because handleKey keeps them back to scroll the input's card.
  EXPECT_TRUE(st->keys.empty());
  EXPECT_FALSE(m.help);
}

TEST(HandleKey, TextInputsInTheirOrder) {
  auto a = std::make_shared<FakeState>();
  auto b = std::make_shared<FakeState>();
  a->input = b->input = true;
  // The cleanup gate word comes before the quick-set input.
  Model m = ModelWith(
      {FakeScreen("qs", a, {}, "qs_input"), FakeScreen("cleanup", b, {}, "cleanup_confirm")});
  // Neither fake is open: inputs are asked whether they are active, not whether their screen is.
  m.handleKey("x");
  EXPECT_TRUE(a->inputKeys.empty());
  EXPECT_EQ(b->inputKeys, std::vector<std::string>{"x"});
}

TEST(HandleKey, GlobalKeys) {
  auto st = std::make_shared<FakeState>();
  st->open = true;
  Model m = ModelWith({FakeScreen("smoke", st)});
  EXPECT_FALSE(m.handleKey("?"));
  EXPECT_TRUE(m.help);
  EXPECT_FALSE(m.handleKey("?"));
  EXPECT_FALSE(m.help);
  EXPECT_FALSE(quits(m.handleKey("Q"))) << "only lower-case q quits";
  EXPECT_TRUE(quits(m.handleKey("q"))) << "also from an open screen";
  // The screen saw "Q" alone; both "?" and the "q" were taken before the search for an open
  // screen.
  EXPECT_EQ(st->keys, std::vector<std::string>{"Q"});
}

TEST(HandleKey, TheOverlaySwallowsKeys) {
  auto st = std::make_shared<FakeState>();
  st->open = true;
  Model m = ModelWith({FakeScreen("smoke", st)});
  m.help = true;
  for (const char* k : {"enter", "r", "up", "backspace", "1"}) {
    EXPECT_FALSE(m.handleKey(k)) << k;
    EXPECT_TRUE(m.help) << k;
  }
  EXPECT_TRUE(st->keys.empty());
  // "q" is tested before the overlay, so it is not swallowed. With no job running no question
  // opens either, and the next key still finds the overlay.
  EXPECT_TRUE(quits(m.handleKey("q")));
  m.handleKey("esc");
  EXPECT_FALSE(m.help);
  EXPECT_TRUE(st->open) << "the screen under the overlay stays open";
  EXPECT_TRUE(st->keys.empty());
}

// The taker is the second screen passed in each pair, so the first one passed does not simply win.
// The stub is set as well and has to wait behind both.
TEST(HandleKey, TheFirstOpenScreenInTheKeyOrderTakesTheKey) {
  const struct {
    std::string first, second;
    std::string taker;
  } cases[] = {
      {"select", "pcie_fix", "pcie_fix"},  // drawn the other way round
      {"mm", "tuned_update", "tuned_update"}, {"wizard", "inst_manifest", "inst_manifest"},
      {"probe", "cleanup", "cleanup"},        {"stop", "ready", "ready"},
  };
  for (const auto& c : cases) {
    auto a = std::make_shared<FakeState>();
    auto b = std::make_shared<FakeState>();
    a->open = b->open = true;
    Model m = ModelWith({FakeScreen(c.first, a), FakeScreen(c.second, b)});
    m.stubAction = "x";
    m.handleKey("enter");
    const auto& took = c.taker == c.first ? a : b;
    const auto& other = c.taker == c.first ? b : a;
    EXPECT_EQ(took->keys, std::vector<std::string>{"enter"}) << c.taker;
    EXPECT_TRUE(other->keys.empty()) << c.taker;
    EXPECT_EQ(m.stubAction, "x");
  }
}

TEST(HandleKey, AnOpenScreenWithoutKeysSwallowsThem) {
  auto st = std::make_shared<FakeState>();
  st->open = true;
  Screen s = FakeScreen("tail", st);
  // An open screen without a key handler still ends the search. Were the key passed on, "2" would
  // open the Model Manager and change nav.
  s.keys = nullptr;
  Model m = ModelWith({s});
  EXPECT_FALSE(m.handleKey("2"));
  EXPECT_EQ(m.nav, std::vector<std::string>{"top"});
}

// The keys tried would act on the menu beneath, "enter" by activating a row and "2" by opening a
// sub-menu, so an unchanged nav and cursor show that the card holds them back.
TEST(HandleKey, TheStub) {
  Model m = testing::StubScreensModel();
  m.stubAction = "start_load_model";
  for (const char* k : {"enter", "r", "2", "up"}) {
    EXPECT_FALSE(m.handleKey(k)) << k;
    EXPECT_EQ(m.stubAction, "start_load_model") << k;
  }
  EXPECT_EQ(m.nav, std::vector<std::string>{"top"});
  EXPECT_EQ(m.cursor, 0);
  m.handleKey("esc");
  EXPECT_EQ(m.stubAction, "");
  // Esc has already cleared the stub, so it is set again for backspace to close.
  m.stubAction = "x";
  m.handleKey("backspace");
  EXPECT_EQ(m.stubAction, "");
}

TEST(HandleKey, HomeViewKeys) {
  const struct {
    std::string name;
    int width;
    bool group;
    std::vector<std::string> nav;
    std::string want;  // "dashboard", "group" or "menu"
  } cases[] = {
      {"wide top", 90, false, {"top"}, "dashboard"},
      {"narrow top", 89, false, {"top"}, "menu"},
      {"width unknown", 0, false, {"top"}, "menu"},
      {"group menu", 200, true, {"top"}, "group"},
      {"group menu when narrow", 40, true, {"top"}, "group"},
      {"sub-menu", 150, false, {"top", "installer"}, "menu"},
  };
  for (const auto& c : cases) {
    auto hs = std::make_shared<FakeHomeState>();
    Model m = ModelWith({}, FakeHome(hs));
    m.width = c.width;
    m.groupActive = c.group;
    m.nav = c.nav;
    // "down" leaves a trace wherever it lands: a fake home records it, and the numbered menu moves
    // the cursor from 0 to 1. Width 0 counts as narrow, so the menu answers until a size is known.
    m.handleKey("down");
    EXPECT_EQ(hs->dashboardKeys.size(), c.want == "dashboard" ? 1u : 0u) << c.name;
    EXPECT_EQ(hs->groupKeys.size(), c.want == "group" ? 1u : 0u) << c.name;
    EXPECT_EQ(m.cursor, c.want == "menu" ? 1 : 0) << c.name;
  }
}

// With no home there is no dashboard to take the key, whatever the width.
TEST(HandleKey, WithoutADashboardWideTerminalsGetTheNumberedMenu) {
  Model m = ModelWith({});
  m.width = 200;
  m.handleKey("down");
  EXPECT_EQ(m.cursor, 1);
}

// The main menu has rows 0 to 22 and the Model Manager 0 to 12. With the height unknown a page is
// 23 - 1 = 22 rows, so pgdown from 3 reaches 25 and is held at 22, and pgup from 20 reaches -2 and
// is held at 0. At the top level esc and backspace have no row in the key table, so they do
// nothing.
TEST(MenuKeys, Cursor) {
  const struct {
    std::string name;
    std::vector<std::string> nav;
    int from;
    std::string key;
    int want;
  } cases[] = {
      {"up on the first", {"top"}, 0, "up", 0},
      {"up", {"top"}, 3, "up", 2},
      {"down", {"top"}, 3, "down", 4},
      {"down on the last", {"top"}, 22, "down", 22},
      {"down on the last of a sub-menu", {"top", "model_manager"}, 12, "down", 12},
      {"esc at the top", {"top"}, 3, "esc", 3},
      {"backspace at the top", {"top"}, 3, "backspace", 3},
      {"a key no item has", {"top"}, 3, "x", 3},
      {"a named key", {"top"}, 3, "tab", 3},
      {"home", {"top"}, 3, "home", 0},
      {"end", {"top"}, 3, "end", 22},
      {"end of a sub-menu", {"top", "model_manager"}, 1, "end", 12},
      {"pgdown with the height unknown: the menu is one page", {"top"}, 3, "pgdown", 22},
      {"pgup with the height unknown", {"top"}, 20, "pgup", 0},
      {"a two-character key is never typed", {"top"}, 3, "10", 3},
  };
  for (const auto& c : cases) {
    Model m = testing::StubScreensModel();
    m.nav = c.nav;
    m.cursor = c.from;
    EXPECT_FALSE(m.handleKey(c.key)) << c.name;
    EXPECT_EQ(m.cursor, c.want) << c.name;
    EXPECT_EQ(m.nav, c.nav) << c.name;
    EXPECT_EQ(m.stubAction, "") << c.name;
  }
}

// A typed key first moves the cursor to its row and then activates it: "5" leaves the cursor on
// index 4. Entering or leaving a sub-menu puts it back to 0, wherever it stood before. Esc goes up
// one level, not to the top.
TEST(MenuKeys, TypedKeysAndEnter) {
  const struct {
    std::string name;
    std::vector<std::string> nav;
    int cursor;
    std::string key;
    std::vector<std::string> wantNav;
    std::string wantStub;
    int wantCursor;
  } cases[] = {
      {"5 starts", {"top"}, 0, "5", {"top"}, "start_load_model", 4},
      {"2 enters the model manager", {"top"}, 7, "2", {"top", "model_manager"}, "", 0},
      {"1 in a sub-menu",
       {"top", "image_manager"},
       0,
       "1",
       {"top", "image_manager"},
       "im_list_installed_images",
       0},
      {"back item", {"top", "model_manager"}, 0, "6", {"top"}, "", 0},
      {"enter on the cursor", {"top"}, 8, "enter", {"top"}, "tail_current_log", 8},
      {"enter on a sub-menu item", {"top"}, 21, "enter", {"top", "installer"}, "", 0},
      {"esc in a sub-menu",
       {"top", "installer", "uninstaller"},
       4,
       "esc",
       {"top", "installer"},
       "",
       0},
      {"backspace in a sub-menu", {"top", "model_manager"}, 2, "backspace", {"top"}, "", 0},
  };
  for (const auto& c : cases) {
    Model m = testing::StubScreensModel();
    m.nav = c.nav;
    m.cursor = c.cursor;
    EXPECT_FALSE(m.handleKey(c.key)) << c.name;
    EXPECT_EQ(m.nav, c.wantNav) << c.name;
    EXPECT_EQ(m.stubAction, c.wantStub) << c.name;
    EXPECT_EQ(m.cursor, c.wantCursor) << c.name;
  }
}

TEST(MenuKeys, EnterOnExitQuits) {
  Model m = testing::StubScreensModel();
  // Index 22 is the last of the 23 rows. Quitting leaves the menu path and cursor as they were.
  m.cursor = 22;
  EXPECT_TRUE(quits(m.handleKey("enter")));
  EXPECT_EQ(m.nav, std::vector<std::string>{"top"});
  EXPECT_EQ(m.cursor, 22);
}

TEST(MenuKeys, LetterKeysMatchWithoutRegardToCase) {
  MenuTree t = menuTree();
  // The new row goes behind rows 0 to 22 and so gets index 23. No screen serves its action, so
  // activating it shows up in stubAction.
  t["top"].items.push_back(item{.key = "S", .label = "Lettered", .action = "lettered"});
  for (const char* k : {"s", "S"}) {
    // A fresh model is needed for the second key: the stub left by the first would swallow it.
    Model m = testing::StubScreensModel();
    m.menus = t;
    m.handleKey(k);
    EXPECT_EQ(m.stubAction, "lettered") << k;
    EXPECT_EQ(m.cursor, 23) << k;
  }
}

}  // namespace
}  // namespace varnex::frontend
