#include <gtest/gtest.h>

#include <map>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/style/text.hpp"
#include "uikit/term/driver.hpp"

namespace varnex::frontend {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace dash_layout_test {

using uikit::layout::Width;

std::string plain(const std::string& s) { return uikit::style::StripEscapes(s); }

class DashLayout : public ::testing::Test {
 protected:
  Model at(int width, int height) {
    Model m = NewWithConfig(config::Config{});
    m.homeDir = home.path();
    m.width = width;
    m.height = height;
    return m;
  }
  testkit::TempDir home;
};

TEST(DashGeometry, TiersClassesAndBudget) {
  const struct {
    int width, tier;
  } tiers[] = {{0, 0}, {89, 0}, {90, 1}, {119, 1}, {120, 2}, {179, 2}, {180, 3}, {400, 3}};
  for (const auto& c : tiers) EXPECT_EQ(dashColumns(c.width), c.tier) << c.width;
  const struct {
    int height, cls;
  } classes[] = {{-1, 2}, {0, 2}, {1, 0}, {29, 0}, {30, 1}, {49, 1}, {50, 2}, {90, 2}};
  for (const auto& c : classes) EXPECT_EQ(dashHeightClass(c.height), c.cls) << c.height;
  const struct { int height, budget; } budgets[] = {{0, 0}, {6, 0}, {7, 1}, {50, 44}};
  for (const auto& c : budgets) {
    Model m = NewWithConfig(config::Config{});
    m.height = c.height;
    EXPECT_EQ(dashBodyBudget(m), c.budget) << c.height;
  }
}

TEST_F(DashLayout, View) {
  EXPECT_EQ(dashView(at(89, 50)), dashGeometry{});
  const int total = dashboardLayout(at(90, 40), dashStatus{}, 90).count;
  const struct {
    int height;
    dashGeometry want;
  } cases[] = {
      // At 90 columns the footer of the Home card's numbered buttons and
      // the scroll keys takes two key rows.
      {0, {1, 0, 0, 0, false}}, {6, {1, 0, 0, 0, false}},  {7, {1, 0, 0, 0, false}},
      {8, {1, 0, 1, 0, true}},  {30, {1, 0, 23, 0, true}}, {200, {1, 0, 193, 0, true}},
  };
  for (const auto& c : cases) {
    Model m = at(90, c.height);
    const int lines = dashboardLayout(m, gatherDashStatus(m), 90).count;
    dashGeometry want = c.want;
    want.total = lines;
    if (!want.known) want.viewport = lines;
    want.maxScroll = std::max(0, lines - want.viewport);
    EXPECT_EQ(dashView(m), want) << c.height;
  }
  EXPECT_GT(total, 40);
  // The scroll limit of a made layout.
  dashLayout sixty;
  sixty.count = 60;
  EXPECT_EQ(dashViewOf(at(150, 46), sixty).maxScroll, 20);
  sixty.count = 30;
  EXPECT_EQ(dashViewOf(at(150, 46), sixty).maxScroll, 0);
}

TEST_F(DashLayout, HeaderAndLineCount) {
  Model m = at(150, 50);
  const dashLayout lay = dashboardLayout(m, gatherDashStatus(m), 150);
  EXPECT_EQ(lay.count, static_cast<int>(lay.lines.size()));
  EXPECT_EQ(plain(lay.lines[1]).rfind("│ Home │ │ Model │", 0), 0u);
  EXPECT_EQ(plain(lay.lines[4]).rfind("╭ ♦ Varnex ─", 0), 0u);
  EXPECT_EQ(lay.lines[8], "");
  EXPECT_EQ(plain(lay.lines[9]).rfind("╭ Start here ─", 0), 0u);
  for (const auto& l : lay.lines) EXPECT_LE(Width(l), 150) << plain(l);
  m.dashTab = "Help";
  EXPECT_TRUE(dashboardLayout(m, gatherDashStatus(m), 150).placements.empty());
}

struct place {
  int group, x, w;
  bool quick;
};

TEST_F(DashLayout, HomePlacementsByWidth) {
  const struct {
    int width;
    std::vector<place> want;
    std::vector<int> rows;  // the group-card row index of groups 1-4
  } cases[] = {
      {90,
       {{0, 0, 90, false},
        {1, 0, 90, false},
        {2, 0, 90, false},
        {3, 0, 90, false},
        {4, 0, 90, false}},
       {0, 1, 2, 3}},
      {119,
       {{0, 0, 119, false},
        {1, 0, 119, false},
        {2, 0, 119, false},
        {3, 0, 119, false},
        {4, 0, 119, false}},
       {0, 1, 2, 3}},
      {120,
       {{0, 0, 84, false},
        {0, 85, 35, true},
        {1, 0, 60, false},
        {2, 61, 59, false},
        {3, 0, 60, false},
        {4, 61, 59, false}},
       {0, 0, 1, 1}},
      {150,
       {{0, 0, 105, false},
        {0, 106, 44, true},
        {1, 0, 75, false},
        {2, 76, 74, false},
        {3, 0, 75, false},
        {4, 76, 74, false}},
       {0, 0, 1, 1}},
      {160,
       {{0, 0, 112, false},
        {0, 113, 47, true},
        {1, 0, 40, false},
        {2, 41, 39, false},
        {3, 81, 39, false},
        {4, 121, 39, false}},
       {0, 0, 0, 0}},
      {180,
       {{0, 0, 126, false},
        {0, 127, 53, true},
        {1, 0, 45, false},
        {2, 46, 44, false},
        {3, 91, 44, false},
        {4, 136, 44, false}},
       {0, 0, 0, 0}},
      {200,
       {{0, 0, 140, false},
        {0, 141, 59, true},
        {1, 0, 50, false},
        {2, 51, 49, false},
        {3, 101, 49, false},
        {4, 151, 49, false}},
       {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Model m = at(c.width, 50);
    const dashLayout lay = dashboardLayout(m, gatherDashStatus(m), c.width);
    ASSERT_EQ(lay.placements.size(), c.want.size()) << c.width;
    const int heroH = lay.placements[0].h;
    // The first line of each row of group cards: under the hero and an
    // empty line, each row under the one before and an empty line; the
    // cards of a row are as tall as each other.
    std::map<int, int> rowY, rowH;
    int y = 9 + heroH + 1;
    for (const auto& p : lay.placements) {
      if (p.group == 0) continue;
      const int r = c.rows[p.group - 1];
      if (!rowY.count(r)) {
        if (r > 0) y += rowH[r - 1] + 1;
        rowY[r] = y;
        rowH[r] = p.h;
      }
    }
    for (size_t i = 0; i < c.want.size(); i++) {
      const auto& p = lay.placements[i];
      const auto& w = c.want[i];
      EXPECT_EQ(p.group, w.group) << c.width << " #" << i;
      EXPECT_EQ(p.x, w.x) << c.width << " #" << i;
      EXPECT_EQ(p.w, w.w) << c.width << " #" << i;
      EXPECT_EQ(p.quick, w.quick) << c.width << " #" << i;
      if (p.group == 0) {
        EXPECT_EQ(p.y, 9) << c.width;
        EXPECT_EQ(p.actions.size(), 2u) << c.width;
        continue;
      }
      // Group cards: rows below the hero and an empty line, one empty line
      // between rows; no chips.
      EXPECT_EQ(p.y, rowY[c.rows[p.group - 1]]) << c.width << " #" << i;
      EXPECT_EQ(p.h, rowH[c.rows[p.group - 1]]) << c.width << " #" << i;
      EXPECT_TRUE(p.actions.empty());
      // At least four body lines at this height; more where a name wraps.
      EXPECT_EQ(p.actionBodyLine, p.h - 3);
      EXPECT_GE(p.h, 7);
    }
    // Every drawn line of a card is where its placement says.
    for (const auto& p : lay.placements) {
      const auto top = uikit::term::ParseCells(lay.lines[p.y])[0];
      const auto bottom = uikit::term::ParseCells(lay.lines[p.y + p.h - 1])[0];
      EXPECT_EQ(top[p.x].ch, "╭") << c.width << " group " << p.group;
      EXPECT_EQ(top[p.x + p.w - 1].ch, "╮") << c.width << " group " << p.group;
      EXPECT_EQ(bottom[p.x].ch, "╰") << c.width << " group " << p.group;
      EXPECT_EQ(bottom[p.x + p.w - 1].ch, "╯") << c.width << " group " << p.group;
    }
    EXPECT_EQ(dashColumns(c.width), c.width < 120 ? 1 : (c.width < 180 ? 2 : 3));
  }
}

TEST_F(DashLayout, ActiveGroupAndCardTheme) {
  const struct {
    int hover, focus, want;
  } cases[] = {{3, 1, 3}, {-1, 1, 1}, {-1, 7, 4}, {-1, -2, 0}, {0, 4, 0}, {9, 0, 4}};
  for (const auto& c : cases) {
    Model m = at(150, 50);
    m.dashHoverGroup = c.hover;
    m.dashFocus = c.focus;
    EXPECT_EQ(dashActiveGroup(m), c.want) << c.hover << "/" << c.focus;
  }
  Model m = at(150, 50);
  Theme focused = dashCardTheme(m, true), resting = dashCardTheme(m, false);
  EXPECT_EQ(focused.Surface, m.theme.SurfaceGlass);
  EXPECT_EQ(focused.Border, m.theme.BorderBright);
  EXPECT_EQ(resting.Surface, m.theme.SurfaceRaised);
  EXPECT_EQ(resting.Border, m.theme.BorderMuted);
  focused.Surface = resting.Surface = m.theme.Surface;
  focused.Border = resting.Border = m.theme.Border;
  EXPECT_EQ(focused, m.theme);
  EXPECT_EQ(resting, m.theme);

  // The active card is drawn with the focused colours, the others resting.
  m.dashHoverGroup = 3;
  m.dashFocus = 1;
  const dashLayout lay = dashboardLayout(m, gatherDashStatus(m), 150);
  for (const auto& p : lay.placements) {
    const auto cell = uikit::term::ParseCells(lay.lines[p.y])[0][p.x];
    const bool active = p.group == 3 && !p.quick;
    EXPECT_EQ(cell.fg, active ? m.theme.BorderBright : m.theme.BorderMuted) << p.group << p.quick;
    EXPECT_EQ(cell.bg, active ? m.theme.SurfaceGlass : m.theme.SurfaceRaised) << p.group;
  }
}

TEST_F(DashLayout, FocusIsScrolledIntoView) {
  Model m = at(90, 30);
  const dashLayout lay = dashboardLayout(m, gatherDashStatus(m), 90);
  const dashGeometry view = dashView(m);
  ASSERT_TRUE(view.known);
  ASSERT_GT(view.maxScroll, 0);
  const auto& last = lay.placements.back();
  ASSERT_EQ(last.group, 4);
  // A card brought into view is drawn whole, clear of the "more" lines,
  // and the viewport moves no further than that.
  m.dashFocus = 4;
  dashEnsureFocusVisible(m, view);
  EXPECT_EQ(view.shownTo(m.dashScroll), last.y + last.h);
  m.dashFocus = 1;
  dashEnsureFocusVisible(m, view);
  EXPECT_EQ(view.shownFrom(m.dashScroll), lay.placements[1].y);
  // A scroll past the end is clamped even with no card to show.
  m.dashTab = "Help";
  m.dashScroll = 500;
  dashEnsureFocusVisible(m, dashView(m));
  EXPECT_EQ(m.dashScroll, dashView(m).maxScroll);
  // An unknown viewport changes nothing.
  Model small = at(90, 6);
  small.dashScroll = 5;
  small.dashFocus = 4;
  dashEnsureFocusVisible(small, dashView(small));
  EXPECT_EQ(small.dashScroll, 5);
}

TEST_F(DashLayout, ATallCardEndsOnTheViewportsLastLine) {
  Model m = at(90, 10);  // a viewport of 3 lines, the hero is taller
  m.dashScroll = 0;
  m.dashFocus = 0;
  const dashLayout lay = dashboardLayout(m, gatherDashStatus(m), 90);
  ASSERT_EQ(dashView(m).viewport, 3);
  dashEnsureFocusVisible(m, dashView(m));
  EXPECT_EQ(m.dashScroll, lay.placements[0].y + lay.placements[0].h - 3);
}

}  // namespace dash_layout_test
}  // namespace
}  // namespace varnex::frontend
