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
  EXPECT_EQ(m.footerCommands(), withPair({{"↑/↓", "move"}, {"enter", "select"}, {"1–9", "open"}}));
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

// The overlay's rows: the keys of the view under it, from the table its
// keys are taken by, then the keys that act everywhere.
TEST(HelpEntries, TheShortcutTable) {
  Model m = testing::StubScreensModel();
  m.width = 120;  // the dashboard, with its tab bar
  m.height = 200;
  auto rows = m.helpEntries();
  const std::vector<HelpEntry> everywhere = {
      {"?", "show or hide this list"},
      {"esc", "close this list"},
      {"q", "quit; while a job runs it asks first"},
      {"ctrl+c", "quit; while a job runs it asks first"},
  };
  ASSERT_GE(rows.size(), 5u);
  EXPECT_EQ(rows[0], (HelpEntry{"←/→", "switch dashboard tabs"}));
  EXPECT_EQ(std::vector<HelpEntry>(rows.end() - 5, rows.end() - 4),
            (std::vector<HelpEntry>{{"guide", "For the operator guide, open the Help tab."}}));
  EXPECT_EQ(std::vector<HelpEntry>(rows.end() - 4, rows.end()), everywhere);
  rows[0].Desc = "changed";
  EXPECT_EQ(m.helpEntries()[0].Desc, "switch dashboard tabs");
  // Below 90 columns the numbered menu is the home view: its keys, and no
  // tab bar, so no Help tab to point to, and no dashboard to scroll.
  m.width = 80;
  m.height = 24;
  rows = m.helpEntries();
  std::vector<HelpEntry> want = {
      {"↑/↓", "move selection"},
      {"enter", "activate selected item"},
      {"1\u20139", "open the row drawn with that number"},
      {"PgUp/PgDn Home/End", "move selection a page, or to the first or last row"},
  };
  want.insert(want.end(), everywhere.begin(), everywhere.end());
  EXPECT_EQ(rows, want);
  // A sub-menu adds the click and the way back.
  (void)m.handleKey("2");
  rows = m.helpEntries();
  ASSERT_GE(rows.size(), 6u);
  EXPECT_EQ(rows[4], (HelpEntry{"click", "left-click a row, or the Back box to go back"}));
  EXPECT_EQ(rows[5], (HelpEntry{"esc/backspace", "back one menu level"}));
}

}  // namespace
}  // namespace varnex::frontend
