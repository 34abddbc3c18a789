/*
 * Checks the state record that drives the front end: how it starts, how it finds the home and
 * model folders, how menu items change its state, and how Update routes messages. Tests set fields
 * on a Model directly, call one method and read the fields back. Screens and the home view are
 * fakes whose state sits behind a shared pointer, so a test can open a screen or read what reached
 * it after handing the fake to the model. Results, keys and mouse events take the same Update
 * path, and the returned command is checked where it matters: empty for no work, or kQuit.
 */
#include "internal/frontend/core/model.hpp"

#include <gtest/gtest.h>

#include "internal/frontend/core/test_support.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace {

namespace term = uikit::term;
using testing::FakeHome;
using testing::FakeHomeState;
using testing::FakeResultMsg;
using testing::FakeScreen;
using testing::FakeState;
using testing::ModelWith;

// A non-default port shows that the caller's configuration is kept. The menus, registry and
// screens are compared with freshly built ones, so the constructor must use these same builders.
TEST(NewWithConfig, StartsAtTheTopWithNothingOpen) {
  config::Config cfg;
  cfg.Port = 9100;
  const Model m = NewWithConfig(cfg);
  EXPECT_EQ(m.width, 0);
  EXPECT_EQ(m.height, 0);
  EXPECT_FALSE(m.help);
  EXPECT_EQ(m.cfg.Port, 9100);
  EXPECT_EQ(m.theme, uikit::theme::Default());
  EXPECT_EQ(m.nav, std::vector<std::string>{"top"});
  EXPECT_EQ(m.cursor, 0);
  // -1 stands for no hovered group; a resize and a wheel scroll put the same value back.
  EXPECT_EQ(m.dashHoverGroup, -1);
  EXPECT_EQ(m.dashTab, "");
  EXPECT_EQ(m.dashScroll, 0);
  EXPECT_FALSE(m.groupActive);
  EXPECT_EQ(m.stubAction, "");
  EXPECT_EQ(m.homeDir, "");
  EXPECT_TRUE(m.noScreenFlowActive());
  EXPECT_EQ(m.menus, menuTree());
  EXPECT_EQ(m.registry, buildRegistry(menuTree()));
  EXPECT_EQ(m.screens, DefaultScreens());
}

// Each cast yields null both for an empty slot and for a runner of another type, so one check
// covers both.
TEST(NewWithConfig, FillsTheBackEndSlots) {
  const Model m = testing::StubScreensModel();
  EXPECT_NE(dynamic_cast<const probe::ExecRunner*>(m.runner.get()), nullptr);
  EXPECT_NE(dynamic_cast<const installer::ExecRunner*>(m.instRunner.get()), nullptr);
  EXPECT_NE(dynamic_cast<const uninstaller::ExecCleanupRunner*>(m.cleanupRunner.get()), nullptr);
  EXPECT_NE(dynamic_cast<const runtimeops::ExecStartRunner*>(m.startRunner.get()), nullptr);
  EXPECT_NE(dynamic_cast<const pciefix::ExecRunner*>(m.pcieFixRunner.get()), nullptr);
  EXPECT_NE(dynamic_cast<const runtimeops::ExecDebugShellRunner*>(m.debugRunner.get()), nullptr);
  // The terminal hand-offs come with the screens that use them.
  EXPECT_FALSE(m.attachCmd);
  EXPECT_FALSE(m.debugHandoffCmd);
  const auto* image = dynamic_cast<const installer::ExecImageRunner*>(m.instImageRunner.get());
  // Must stop here on null: the two casts below would also be null for empty slots, and comparing
  // null with null would pass.
  ASSERT_NE(image, nullptr);
  // Equal pointers mean one shared object, not just equal types: the eager and image-load slots
  // hold the same runner as the image slot.
  EXPECT_EQ(dynamic_cast<const installer::ExecImageRunner*>(m.instEagerRunner.get()), image);
  EXPECT_EQ(dynamic_cast<const installer::ExecImageRunner*>(m.instImageLoadRunner.get()), image);
  EXPECT_NE(dynamic_cast<const runtimeops::ExecImageLister*>(m.imageLister.get()), nullptr);
  const auto* tags = dynamic_cast<const runtimeops::HubTagDiscoverer*>(m.tagDiscoverer.get());
  ASSERT_NE(tags, nullptr);
  EXPECT_NE(tags->Client, nullptr) << "its own client with a time limit";
  // An empty std::function has no target and target() would return null, so both slots are
  // asserted before the pointers are dereferenced below.
  ASSERT_TRUE(m.stopPortProbe);
  ASSERT_TRUE(m.stopHealthProbe);
  // target() finds the callable only under its exact stored type, here a plain function pointer;
  // comparing addresses then proves that the slot holds probe::Port itself.
  EXPECT_EQ(*m.stopPortProbe.target<probe::PortResult (*)(int)>(), &probe::Port);
  EXPECT_EQ(
      (*m.stopHealthProbe.target<probe::Result (*)(const sys::Context&, const std::string&)>()),
      &probe::Health);
}

TEST(Model, InitStartsNothing) {
  Model m = testing::StubScreensModel();
  EXPECT_FALSE(m.Init());
}

// A blank homeDir falls back to the environment's home, and a set homeDir wins over it even while
// that home still exists.
TEST(Model, ResolveHome) {
  testkit::TempHome home;
  Model m = testing::StubScreensModel();
  EXPECT_EQ(m.resolveHome(), home.path());
  m.homeDir = "/elsewhere";
  EXPECT_EQ(m.resolveHome(), "/elsewhere");
}

// homeDir stays blank here, so both answers come from HOME. The same model must follow the second
// value, which a home cached at the first call would miss.
TEST(Model, ResolveHomeIsLookedUpAtEveryCall) {
  Model m = testing::StubScreensModel();
  testkit::ScopedEnv a("HOME", "/first");
  EXPECT_EQ(m.resolveHome(), "/first");
  testkit::ScopedEnv b("HOME", "/second");
  EXPECT_EQ(m.resolveHome(), "/second");
}

// The file is rewritten between calls on one model, so the root has to be read again each time.
// Without the file the default is varnex-models under the home, and a leading "~" expands to the
// model's homeDir.
TEST(Model, ResolveModelRootFollowsConfigEnv) {
  testkit::TempDir home;
  Model m = testing::StubScreensModel();
  m.homeDir = home.path();
  EXPECT_EQ(m.resolveModelRoot(), home.Path("varnex-models"));
  home.Write("varnex/config.env", "MODEL_ROOT_HOST=/data/models\n");
  EXPECT_EQ(m.resolveModelRoot(), "/data/models");
  home.Write("varnex/config.env", "MODEL_ROOT_HOST=~/elsewhere\n");
  EXPECT_EQ(m.resolveModelRoot(), home.Path("elsewhere"));
}

// Only the stub and an open screen count as a flow; the help overlay, a group menu and a sub-menu
// do not.
TEST(Model, NoScreenFlowActive) {
  auto st = std::make_shared<FakeState>();
  const struct {
    std::string name;
    std::function<void(Model&)> set;
    bool want;
  } cases[] = {
      {"nothing open", [](Model&) {}, true},
      {"only the stub", [](Model& m) { m.stubAction = "x"; }, false},
      {"only the overlay", [](Model& m) { m.help = true; }, true},
      {"only a group menu", [](Model& m) { m.groupActive = true; }, true},
      {"a sub-menu", [](Model& m) { m.push("model_manager"); }, true},
      {"a screen", [st](Model&) { st->open = true; }, false},
  };
  for (const auto& c : cases) {
    // All cases share this one state and the last opens it, so it is reset for every round; the
    // model is rebuilt for the same reason.
    st->open = false;
    Model m = ModelWith({FakeScreen("smoke", st)});
    c.set(m);
    EXPECT_EQ(m.noScreenFlowActive(), c.want) << c.name;
  }
}

// The widths sit on both sides of each step: 89 and 90, 119 and 120, 179 and 180. A step taken one
// column early or late fails.
TEST(Model, DashColumns) {
  const struct {
    int width, tier;
  } cases[] = {{0, 0}, {89, 0}, {90, 1}, {119, 1}, {120, 2}, {179, 2}, {180, 3}, {400, 3}};
  for (const auto& c : cases) EXPECT_EQ(dashColumns(c.width), c.tier) << c.width;
}

// Both conditions are needed: 89 columns fail even with a home view, and 200 columns fail without
// one.
TEST(Model, TheDashboardIsTheHomeViewOnlyWhenPluggedInAndWide) {
  auto hs = std::make_shared<FakeHomeState>();
  Model with = ModelWith({}, FakeHome(hs));
  Model without = ModelWith({});
  for (int w : {89, 90, 200}) {
    with.width = without.width = w;
    EXPECT_EQ(with.dashboardActive(), w >= 90) << w;
    EXPECT_FALSE(without.dashboardActive()) << w;
  }
}

TEST(Activation, PushAndPop) {
  Model m = testing::StubScreensModel();
  // A cursor other than 0 lets the test tell a pop that does nothing from one that resets the
  // cursor.
  m.cursor = 4;
  m.pop();
  EXPECT_EQ(m.nav, std::vector<std::string>{"top"});
  EXPECT_EQ(m.cursor, 4) << "pop at the top changes nothing, not even the cursor";
  m.push("model_manager");
  EXPECT_EQ(m.nav, (std::vector<std::string>{"top", "model_manager"}));
  EXPECT_EQ(m.cursor, 0);
  m.cursor = 3;
  m.pop();
  EXPECT_EQ(m.nav, std::vector<std::string>{"top"});
  // Going back starts at the first row; the position held before the push is not restored.
  EXPECT_EQ(m.cursor, 0);
}

// Index 22 is the last top-level item (exit, in the table below), so 23 is the first one past the
// end.
TEST(Activation, OutOfRangeIndexChangesNothing) {
  for (int i : {-1, 23, 100}) {
    Model m = testing::StubScreensModel();
    m.cursor = 2;
    EXPECT_FALSE(m.activateIndex(i)) << i;
    EXPECT_EQ(m.nav, std::vector<std::string>{"top"}) << i;
    EXPECT_EQ(m.cursor, 2) << i;
    EXPECT_EQ(m.stubAction, "") << i;
  }
}

// Each row starts from its own stack and gives the stack, stub and quit expected after one
// activation.
TEST(Activation, Items) {
  const struct {
    std::string name;
    std::vector<std::string> nav;
    int index;
    std::vector<std::string> wantNav;
    std::string wantStub;
    bool quits;
  } cases[] = {
      {"sub-menu", {"top"}, 1, {"top", "model_manager"}, "", false},
      {"back", {"top", "model_manager"}, 5, {"top"}, "", false},
      {"nested sub-menu", {"top", "installer"}, 4, {"top", "installer", "uninstaller"}, "", false},
      {"exit", {"top"}, 22, {"top"}, "", true},
      {"unserved action", {"top"}, 4, {"top"}, "start_load_model", false},
      {"unserved sub-menu action",
       {"top", "image_manager"},
       0,
       {"top", "image_manager"},
       "im_list_installed_images",
       false},
  };
  for (const auto& c : cases) {
    Model m = testing::StubScreensModel();
    m.nav = c.nav;
    // Starts at 1 so that a reset shows: opening model_manager changes the stack and gives 0,
    // while start_load_model leaves the stack alone and keeps 1.
    m.cursor = 1;
    term::Cmd cmd = m.activateIndex(c.index);
    EXPECT_EQ(cmd.kind() == term::Cmd::Kind::kQuit, c.quits) << c.name;
    if (!c.quits) {
      EXPECT_FALSE(cmd) << c.name;
    }
    EXPECT_EQ(m.nav, c.wantNav) << c.name;
    EXPECT_EQ(m.stubAction, c.wantStub) << c.name;
    // Action screens live outside the stack: the cursor stays.
    EXPECT_EQ(m.cursor, c.nav == c.wantNav ? 1 : 0) << c.name;
  }
}

TEST(Activation, AnItemWithoutAnyRoleDoesNothing) {
  Model m = testing::StubScreensModel();
  EXPECT_FALSE(m.activateItem(item{.key = "9", .label = "Nothing"}));
  EXPECT_EQ(m.stubAction, "");
  EXPECT_EQ(m.nav, std::vector<std::string>{"top"});
}

// An action id is not checked against the menus: an unknown one is still recorded in stubAction.
TEST(Activation, AnIdNoMenuHoldsOpensTheStub) {
  Model m = testing::StubScreensModel();
  m.activateItem(item{.key = "1", .label = "Odd", .action = "no_such_action"});
  EXPECT_EQ(m.stubAction, "no_such_action");
}

// The same index 4 that opens the stub in the table above goes to a screen here, because the fake
// lists start_load_model among the actions it serves.
TEST(Activation, AServedActionOpensItsScreen) {
  auto st = std::make_shared<FakeState>();
  Model m = ModelWith({FakeScreen("ready", st, {"start_load_model"})});
  m.activateIndex(4);
  EXPECT_EQ(st->activated, std::vector<std::string>{"start_load_model"});
  EXPECT_EQ(m.stubAction, "");
  EXPECT_FALSE(m.noScreenFlowActive());
}

// A resize caps the scroll offset at the home view's maximum, 9 down to 4, and drops both hover
// marks.
TEST(Update, WindowSize) {
  auto st = std::make_shared<FakeState>();
  auto hs = std::make_shared<FakeHomeState>();
  hs->maxScroll = 4;
  Model m = ModelWith({FakeScreen("select", st)}, FakeHome(hs));
  m.dashScroll = 9;
  m.dashHoverGroup = 2;
  m.dashHoverTab = "logs";
  EXPECT_FALSE(m.Update(term::WindowSizeMsg{100, 30}));
  EXPECT_EQ(m.width, 100);
  EXPECT_EQ(m.height, 30);
  EXPECT_EQ(m.dashScroll, 4);
  EXPECT_EQ(m.dashHoverGroup, -1);
  EXPECT_EQ(m.dashHoverTab, "");
  EXPECT_EQ(st->resized, 1) << "also while the screen is closed";
}

// With no home view there is nothing to scroll, so the offset 7 falls to 0 even at a dashboard's
// width.
TEST(Update, WindowSizeWithoutADashboardScrollsToTheTop) {
  Model m = ModelWith({});
  m.dashScroll = 7;
  m.Update(term::WindowSizeMsg{150, 50});
  EXPECT_EQ(m.dashScroll, 0);
}

// One notch moves three rows, held between 0 and the maximum of 10: 8 + 3 stops at 10, and 2 - 3
// stops at 0. The last three rows show what blocks it: too few columns, an open group menu, or a
// stack deeper than the top.
TEST(Update, WheelScrollsTheDashboard) {
  const struct {
    std::string name;
    int width;
    bool group;
    std::vector<std::string> nav;
    term::MouseButton button;
    int from, want;
  } cases[] = {
      {"down", 90, false, {"top"}, term::MouseButton::kWheelDown, 0, 3},
      {"down capped", 90, false, {"top"}, term::MouseButton::kWheelDown, 8, 10},
      {"up", 120, false, {"top"}, term::MouseButton::kWheelUp, 5, 2},
      {"up floored", 120, false, {"top"}, term::MouseButton::kWheelUp, 2, 0},
      {"sideways", 120, false, {"top"}, term::MouseButton::kWheelLeft, 5, 5},
      {"narrow", 89, false, {"top"}, term::MouseButton::kWheelDown, 0, 0},
      {"group menu open", 90, true, {"top"}, term::MouseButton::kWheelDown, 0, 0},
      {"sub-menu", 90, false, {"top", "installer"}, term::MouseButton::kWheelDown, 0, 0},
  };
  for (const auto& c : cases) {
    auto hs = std::make_shared<FakeHomeState>();
    hs->maxScroll = 10;
    Model m = ModelWith({}, FakeHome(hs));
    m.width = c.width;
    m.height = 40;
    m.groupActive = c.group;
    m.nav = c.nav;
    m.dashScroll = c.from;
    term::MouseWheelMsg w;
    w.button = c.button;
    EXPECT_FALSE(m.Update(w)) << c.name;
    EXPECT_EQ(m.dashScroll, c.want) << c.name;
  }
}

// An open screen that does not take the wheel leaves it to the dashboard, and the scroll also
// clears the hovered group.
TEST(Update, WheelScrollsTheDashboardUnderAnOpenScreen) {
  auto st = std::make_shared<FakeState>();
  st->open = true;
  auto hs = std::make_shared<FakeHomeState>();
  hs->maxScroll = 10;
  Model m = ModelWith({FakeScreen("smoke", st)}, FakeHome(hs));
  m.width = 100;
  m.dashHoverGroup = 1;
  term::MouseWheelMsg w;
  w.button = term::MouseButton::kWheelDown;
  m.Update(w);
  EXPECT_EQ(m.dashScroll, 3);
  EXPECT_EQ(m.dashHoverGroup, -1);
}

TEST(Update, AScreenThatTakesTheWheelGetsItFirst) {
  auto st = std::make_shared<FakeState>();
  st->open = st->takesWheel = true;
  auto hs = std::make_shared<FakeHomeState>();
  hs->maxScroll = 10;
  Model m = ModelWith({FakeScreen("select", st)}, FakeHome(hs));
  m.width = 40;  // narrow: the select screen still scrolls
  term::MouseWheelMsg w;
  w.button = term::MouseButton::kWheelUp;
  m.Update(w);
  w.button = term::MouseButton::kWheelDown;
  m.Update(w);
  EXPECT_EQ(st->wheel, (std::vector<std::string>{"wheelup", "wheeldown"}));
  EXPECT_EQ(m.dashScroll, 0);
}

// A result that arrives while its screen is closed is dropped and not kept for later: only the
// second message shows up after the screen opens.
TEST(Update, ResultMessagesGoToTheirScreen) {
  auto st = std::make_shared<FakeState>();
  Model m = ModelWith({FakeScreen("smoke", st, {}, "", true)});
  m.Update(FakeResultMsg{"dropped: screen closed"});
  st->open = true;
  m.Update(FakeResultMsg{"kept"});
  EXPECT_EQ(st->results, std::vector<std::string>{"kept"});
}

TEST(Update, OtherMessagesChangeNothing) {
  auto st = std::make_shared<FakeState>();
  Model m = ModelWith({FakeScreen("smoke", st)});
  // Copied before the first Update, so that the drawn output and the stack can be compared with
  // the untouched model afterwards.
  const Model before = m;
  for (const term::Msg& msg : {term::Msg{}, term::Msg{42}, term::Msg{std::string("x")},
                               term::Msg{term::MouseReleaseMsg{}}}) {
    EXPECT_FALSE(m.Update(msg));
  }
  EXPECT_EQ(m.render(), before.render());
  EXPECT_EQ(m.nav, before.nav);
}

TEST(Update, MouseGoesToTheHomeView) {
  auto hs = std::make_shared<FakeHomeState>();
  Model m = ModelWith({}, FakeHome(hs));
  m.Update(term::MouseClickMsg{});
  m.Update(term::MouseMotionMsg{});
  m.Update(term::MouseMotionMsg{});
  EXPECT_EQ(hs->clicks, 1);
  EXPECT_EQ(hs->motions, 2);
  // Without a home view the mouse does nothing.
  Model plain = ModelWith({});
  EXPECT_FALSE(plain.Update(term::MouseClickMsg{}));
}

// Keys reach the input by name: the blank as "space" and not " ", a control chord as "ctrl+u", and
// a printable character as its own UTF-8 text.
TEST(Update, KeysArriveAsTheirText) {
  auto st = std::make_shared<FakeState>();
  st->input = true;
  Model m = ModelWith({FakeScreen("duplicate", st, {}, "duplicate_name")});
  term::KeyMsg space;
  space.type = term::KeyType::kSpace;
  space.text = " ";
  term::KeyMsg ctrlU;
  ctrlU.type = term::KeyType::kRune;
  ctrlU.rune = 'u';
  ctrlU.ctrl = true;
  term::KeyMsg esc;
  esc.type = term::KeyType::kEscape;
  m.Update(space);
  m.Update(ctrlU);
  m.Update(esc);
  m.Update(testing::Key("é"));
  EXPECT_EQ(st->inputKeys, (std::vector<std::string>{"space", "ctrl+u", "esc", "é"}));
  // The copy keeps the key type and the ctrl flag, so only the letter differs. ctrl+c quits even
  // while an input is taking the keys.
  term::KeyMsg ctrlC = ctrlU;
  ctrlC.rune = 'c';
  EXPECT_EQ(m.Update(ctrlC).kind(), term::Cmd::Kind::kQuit);
}

}  // namespace
}  // namespace varnex::frontend
