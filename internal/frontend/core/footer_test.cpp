#include <gtest/gtest.h>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/core/test_support.hpp"

namespace varnex::frontend {
namespace {

using testing::FakeHome;
using testing::FakeHomeState;
using testing::FakeScreen;
using testing::FakeState;
using testing::ModelWith;

TEST(FooterCommands, HomeViewsAndStub) {
  const Hints pair = {{"?", "help"}, {"q", "quit"}};
  const struct {
    std::string name;
    int width;
    int maxScroll;
    bool group;
    std::vector<std::string> nav;
    std::string stub;
    Hints want;
  } cases[] = {
      {"top menu",
       80,
       0,
       false,
       {"top"},
       "",
       withPair({{"↑/↓", "move"}, {"enter", "select"}, {"1–9", "open"}})},
      {"sub-menu",
       80,
       0,
       false,
       {"top", "installer"},
       "",
       withPair({{"↑/↓", "move"}, {"enter", "select"}, {"1–7", "open"}, {"esc", "back"}})},
      {"stub", 80, 0, false, {"top"}, "x", withPair({{"esc", "back"}})},
      // A group's rows carry no numbers: no digit is offered there.
      {"group menu",
       120,
       0,
       true,
       {"top"},
       "",
       withPair({{"↑/↓", "move"}, {"enter", "open"}, {"click", "open"}, {"esc", "back"}})},
      {"dashboard that fits",
       120,
       0,
       false,
       {"top"},
       "",
       withPair({{"←/→", "tabs"}, {"↑/↓", "move"}, {"enter", "open"}, {"click", "open"}})},
      {"dashboard that scrolls",
       120,
       5,
       false,
       {"top"},
       "",
       withPair({{"←/→", "tabs"},
                 {"↑/↓", "move"},
                 {"enter", "open"},
                 {"click", "open"},
                 {"pg/wheel", "scroll"}})},
      {"narrow with a dashboard",
       89,
       5,
       false,
       {"top"},
       "",
       withPair({{"↑/↓", "move"}, {"enter", "select"}, {"1–9", "open"}})},
  };
  for (const auto& c : cases) {
    auto hs = std::make_shared<FakeHomeState>();
    hs->maxScroll = c.maxScroll;
    Model m = ModelWith({}, FakeHome(hs));
    m.width = c.width;
    m.groupActive = c.group;
    m.nav = c.nav;
    m.stubAction = c.stub;
    EXPECT_EQ(m.footerCommands(), c.want) << c.name;
    // The overlay offers only the keys that act on it, whatever is under it.
    m.help = true;
    EXPECT_EQ(m.screenHints(), withPair({{"esc", "close"}})) << c.name << " under the overlay";
  }
}

TEST(FooterCommands, WithoutADashboardTheMenuHintsAtAnyWidth) {
  Model m = ModelWith({});
  m.width = 200;
  EXPECT_EQ(m.footerCommands(),
            withPair({{"↑/↓", "move"}, {"enter", "select"}, {"1–9", "open"}}));
}

TEST(FooterCommands, TheFirstOpenScreenInTheFooterOrder) {
  const struct {
    std::string first, second, shown;
  } cases[] = {
      {"ready", "wizard", "wizard"},
      {"cleanup", "inst_preview", "inst_preview"},
      {"wizard", "inst_preview", "inst_preview"},
      {"pcie_fix", "view", "pcie_fix"},
      {"img", "smoke", "smoke"},
      {"qs", "mm", "mm"},
  };
  for (const auto& c : cases) {
    auto a = std::make_shared<FakeState>();
    auto b = std::make_shared<FakeState>();
    a->open = b->open = true;
    Model m = ModelWith({FakeScreen(c.first, a), FakeScreen(c.second, b)});
    m.stubAction = "x";
    EXPECT_EQ(m.footerCommands(), (Hints{{c.shown, "hint"}})) << c.first << "/" << c.second;
  }
}

TEST(HelpEntries, TheShortcutTable) {
  Model m = testing::StubScreensModel();
  m.width = 120;  // the dashboard, with its tab bar
  auto rows = m.helpEntries();
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[0], (HelpEntry{"guide", "For the operator guide, open the Help tab."}));
  EXPECT_EQ(rows[3],
            (HelpEntry{"1\u20139", "open the row drawn with that number on a numbered menu"}));
  EXPECT_EQ(rows[7], (HelpEntry{"p",
                                "open the install/repair preview from the plan (Install / "
                                "repair stack)"}));
  EXPECT_EQ(
      rows[16],
      (HelpEntry{"PgUp", "at the top of the log, read the lines before it (Tail current log)"}));
  EXPECT_EQ(rows[17], (HelpEntry{"a", "show every row of a list that ends in …(N more)"}));
  EXPECT_EQ(rows[19], (HelpEntry{"type + enter",
                                 "submit a guarded confirmation; backspace edits, esc cancels"}));
  EXPECT_EQ(rows[20], (HelpEntry{"esc", "back one level, or close shortcuts"}));
  EXPECT_EQ(rows[22], (HelpEntry{"?", "toggle keyboard shortcuts"}));
  EXPECT_EQ(rows[23], (HelpEntry{"q", "quit"}));
  EXPECT_EQ(rows[24], (HelpEntry{"ctrl+c", "quit"}));
  rows[0].Desc = "changed";
  EXPECT_EQ(m.helpEntries()[0].Desc, "For the operator guide, open the Help tab.");
  // Below 90 columns there is no tab bar, so no Help tab to point to.
  m.width = 80;
  rows = m.helpEntries();
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_EQ(rows[0].Key, "↑/↓");
}

}  // namespace
}  // namespace varnex::frontend
