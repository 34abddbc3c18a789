// The interface at rest: a set of screens made on first need makes none of
// them while none is open, and makes them once when one is needed.

#include <gtest/gtest.h>

#include "internal/frontend/core/screens.hpp"
#include "internal/frontend/core/test_support.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace screens_at_rest_test {
namespace {

namespace term = uikit::term;
using testing::FakeHome;
using testing::FakeHomeState;
using testing::FakeResultMsg;
using testing::FakeScreen;
using testing::FakeState;

// A set made on first need over one fake screen (with a text input) and a
// fake home view, counting how often its screens are made.
struct LazySet {
  std::shared_ptr<FakeState> st = std::make_shared<FakeState>();
  std::shared_ptr<FakeHomeState> home = std::make_shared<FakeHomeState>();
  std::shared_ptr<int> makes = std::make_shared<int>(0);
  std::shared_ptr<const ScreenSet> set;

  LazySet() {
    set = ScreenSet::Lazy(
        [st = st, makes = makes] {
          ++*makes;
          return std::vector<Screen>{
              FakeScreen("smoke", st, {"run_smoke_prompt"}, "qs_input", true)};
        },
        [st = st](const Model&) { return st->open; }, FakeHome(home));
  }
};

const Screen* drawnScreen(const Model& m) {
  const Screen* s = nullptr;
  m.drawnBody(&s);
  return s;
}

TEST(ScreenSet, ALazySetMakesNoScreenWhileNoneIsOpen) {
  // What the interface does at rest on the dashboard: it is sized, drawn
  // with its footer, follows the pointer and takes a click on the home view.
  LazySet f;
  Model m = NewWithScreens(config::Config{}, f.set);
  m.Update(term::WindowSizeMsg{200, 50});
  const term::Frame frame = m.View();
  EXPECT_NE(frame.content.find("dashboard body"), std::string::npos) << frame.content;
  EXPECT_FALSE(m.footerCommands().empty());
  m.Update(term::MouseMotionMsg{});
  m.Update(term::MouseClickMsg{});
  EXPECT_TRUE(m.noScreenFlowActive());
  EXPECT_EQ(drawnScreen(m), nullptr);
  EXPECT_EQ(f.home->motions, 1);
  EXPECT_EQ(f.home->clicks, 1);
  EXPECT_EQ(*f.makes, 0);
  EXPECT_FALSE(f.set->made());
  EXPECT_EQ(f.st->resized, 0);
}

TEST(ScreenSet, ALazySetMakesItsScreensOnceWhenFirstNeeded) {
  const struct {
    std::string name;
    std::function<void(Model&, FakeState&)> need;
    std::function<void(const Model&, const FakeState&)> check;
  } cases[] = {
      {"a screen opens", [](Model&, FakeState& st) { st.open = true; },
       [](const Model& m, const FakeState&) {
         ASSERT_NE(drawnScreen(m), nullptr);
         EXPECT_EQ(drawnScreen(m)->name, "smoke");
         EXPECT_NE(m.View().content.find("smoke body"), std::string::npos);
         EXPECT_FALSE(m.noScreenFlowActive());
       }},
      {"a key (an open input would take it)",
       [](Model& m, FakeState& st) {
         st.input = true;
         m.Update(testing::Key("x"));
       },
       [](const Model&, const FakeState& st) {
         EXPECT_EQ(st.inputKeys, std::vector<std::string>{"x"});
       }},
      {"an action",
       [](Model& m, FakeState&) {
         m.activateItem(item{.key = "1", .label = "Smoke", .action = "run_smoke_prompt"});
       },
       [](const Model& m, const FakeState& st) {
         EXPECT_EQ(st.activated, std::vector<std::string>{"run_smoke_prompt"});
         EXPECT_EQ(m.stubAction, "");
         EXPECT_EQ(drawnScreen(m)->name, "smoke");
       }},
      {"a result",
       [](Model& m, FakeState& st) {
         st.open = true;
         m.Update(FakeResultMsg{"kept"});
       },
       [](const Model&, const FakeState& st) {
         EXPECT_EQ(st.results, std::vector<std::string>{"kept"});
       }},
      {"the wheel",
       [](Model& m, FakeState& st) {
         st.takesWheel = true;
         term::MouseWheelMsg w;
         w.button = term::MouseButton::kWheelUp;
         m.Update(w);
       },
       [](const Model&, const FakeState& st) {
         EXPECT_EQ(st.wheel, std::vector<std::string>{"wheelup"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LazySet f;
    Model m = NewWithScreens(config::Config{}, f.set);
    m.Update(term::WindowSizeMsg{200, 50});
    c.need(m, *f.st);
    c.check(m, *f.st);
    EXPECT_TRUE(f.set->made());
    // Made once, whatever asks again; the sizes after it reach the screen.
    m.View();
    m.Update(testing::Key("y"));
    m.Update(term::WindowSizeMsg{120, 40});
    EXPECT_EQ(*f.makes, 1);
    EXPECT_EQ(f.st->resized, 1);
  }
}

TEST(ScreenSet, TheInterfaceAtRestMakesNoScreenOfTheBuild) {
  // The program's own set and home view, as the program starts them: on
  // the dashboard at 200x50 nothing of any screen is made until one opens.
  testkit::TempHome home;
  auto makes = std::make_shared<int>(0);
  auto set = ScreenSet::Lazy(
      [makes] {
        ++*makes;
        return screenList();
      },
      anyScreenOpen, homeView());
  Model m = NewWithScreens(config::Config{}, set);
  m.homeDir = home.path();
  m.Update(term::WindowSizeMsg{200, 50});
  const std::string frame = m.View().content;
  EXPECT_NE(frame.find("Varnex // B70 vLLM Operator"), std::string::npos) << frame;
  m.footerCommands();
  EXPECT_TRUE(m.noScreenFlowActive());
  EXPECT_EQ(*makes, 0);
  EXPECT_FALSE(set->made());

  // A screen whose table line says it is open is the one drawn.
  m.smokeActive = true;
  EXPECT_FALSE(m.noScreenFlowActive());
  ASSERT_NE(drawnScreen(m), nullptr);
  EXPECT_EQ(drawnScreen(m)->name, "smoke");
  EXPECT_EQ(*makes, 1);
}

TEST(ScreenSet, EveryScreenOfTheBuildIsOpenOnlyWhenTheModelSaysSo) {
  // A fresh model has no screen open, by the table and by every made screen.
  const Model m = testing::StubScreensModel();
  EXPECT_FALSE(anyScreenOpen(m));
  for (const Screen& s : screenList()) {
    ASSERT_TRUE(s.open) << s.name;
    EXPECT_FALSE(s.open(m)) << s.name;
  }
}

}  // namespace
}  // namespace screens_at_rest_test
}  // namespace varnex::frontend
