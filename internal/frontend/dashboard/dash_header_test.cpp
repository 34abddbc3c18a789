/*
 * Checks the dashboard header as drawn: the tab bar, the status strip with its badge, and the
 * packing of the facts line. Text and colour are tested apart: escapes are stripped to compare the
 * glyphs, while single cells are parsed to compare colours and boldness. Expected widths are
 * counted in terminal cells, not bytes, because the frames use multi-byte characters. The facts
 * are packed both directly, at chosen widths, and through the strip, which gives them four cells
 * less than its own width.
 */
#include <gtest/gtest.h>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/style/text.hpp"
#include "uikit/term/driver.hpp"

namespace varnex::frontend {
namespace {

namespace term = uikit::term;
using uikit::layout::Width;

// Leaves only the visible text, so the expected strings need no colour codes.
std::string plain(const std::string& s) { return uikit::style::StripEscapes(s); }

// The line character takes several bytes in UTF-8, so the `std::string(n, ch)` constructor can't
// repeat it.
std::string rule(int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += "─";
  return r;
}

// The cell at column `x` of a one-line styled text.
term::Cell cellAt(const std::string& line, int x) { return term::ParseCells(line)[0][x]; }

TEST(DashTabs, BarAtWidth90) {
  Model m = NewWithConfig(config::Config{});
  const Lines bar = renderDashTabs(m, 90);
  ASSERT_EQ(bar.size(), 4u);
  // Each chip is its label plus four cells, so the seven chips take 64 cells and the six gaps
  // bring them to 70. At width 90 that leaves 20 cells of padding.
  EXPECT_EQ(plain(bar[0]),
            "╭──────╮ ╭───────╮ ╭────────╮ ╭───────╮ ╭──────────╮ ╭──────╮ ╭──────╮" +
                std::string(20, ' '));
  EXPECT_EQ(plain(bar[1]),
            "│ Home │ │ Model │ │ Server │ │ Setup │ │ Hardware │ │ Logs │ │ Help │" +
                std::string(20, ' '));
  for (int r = 0; r < 3; r++) {
    EXPECT_EQ(Width(bar[r]), 90) << r;
    // The band fills the gaps and the rest of the row.
    EXPECT_EQ(cellAt(bar[r], 8).bg, m.theme.TabBandBg) << r;
    // Column 8 is the gap after the Home chip, which covers columns 0 to 7, and column 89 is the
    // last padded cell.
    EXPECT_EQ(cellAt(bar[r], 89).bg, m.theme.TabBandBg) << r;
  }
  EXPECT_EQ(plain(bar[3]), rule(90));
  EXPECT_EQ(cellAt(bar[3], 0).fg, m.theme.BorderMuted);
  EXPECT_EQ(cellAt(bar[3], 0).bg, m.theme.Background);
  EXPECT_EQ(renderDashTabsBlock(m, 90), sys::Join(bar, "\n"));
  // Rows are never cut: below 70 cells they keep every chip.
  EXPECT_EQ(Width(renderDashTabs(m, 40)[1]), 70);
}

TEST(DashTabs, ActiveAndHoveredChips) {
  // An empty or unknown tab falls back to Home, and hovering the active tab changes nothing, since
  // active wins over hovered.
  const struct {
    std::string tab, hover;
    std::string active;   // the chip drawn active
    std::string hovered;  // the chip drawn hovered; "" for none
  } cases[] = {
      {"", "", "Home", ""},
      {"Server", "", "Server", ""},
      {"Server", "Server", "Server", ""},
      {"Server", "Logs", "Server", "Logs"},
      {"nonsense", "Help", "Home", "Help"},
  };
  // The column of each tab's label in the bar.
  const std::map<std::string, int> col = {{"Home", 2},   {"Model", 11},    {"Server", 21},
                                          {"Setup", 32}, {"Hardware", 42}, {"Logs", 55},
                                          {"Help", 64}};
  for (const auto& c : cases) {
    Model m = NewWithConfig(config::Config{});
    m.dashTab = c.tab;
    m.dashHoverTab = c.hover;
    const auto& th = m.theme;
    const std::string row = renderDashTabs(m, 90)[1];
    for (const auto& [tab, x] : col) {
      const term::Cell label = cellAt(row, x);
      // A label starts two cells into its chip, after the edge and one space, so `x - 2` is the
      // chip's left edge.
      const term::Cell edge = cellAt(row, x - 2);
      // Guards the column table: if a label moved, the colour checks below would read the wrong
      // cell, so the test stops here.
      ASSERT_EQ(label.ch, std::string(1, tab[0])) << tab;
      if (tab == c.active) {
        EXPECT_EQ(label.fg, th.TabActiveText) << c.tab << "/" << c.hover << " " << tab;
        EXPECT_EQ(label.bg, th.TabActiveBg) << tab;
        EXPECT_TRUE(label.bold) << tab;
        EXPECT_EQ(edge.fg, th.TabActiveBorder) << tab;
      } else if (tab == c.hovered) {
        // A hovered chip shares the frame colour of the active one; its text colour, its fill and
        // the lack of bold tell them apart.
        EXPECT_EQ(label.fg, th.Value) << c.tab << "/" << c.hover << " " << tab;
        EXPECT_EQ(label.bg, th.SurfaceRaised) << tab;
        EXPECT_FALSE(label.bold) << tab;
        EXPECT_EQ(edge.fg, th.TabActiveBorder) << tab;
      } else {
        EXPECT_EQ(label.fg, th.TabInactiveText) << c.tab << "/" << c.hover << " " << tab;
        EXPECT_EQ(label.bg, th.TabInactiveBg) << tab;
        EXPECT_FALSE(label.bold) << tab;
        EXPECT_EQ(edge.fg, th.TabInactiveBorder) << tab;
      }
    }
  }
}

TEST(DashTabs, ChipShape) {
  Model m = NewWithConfig(config::Config{});
  const auto chip = sys::Split(dashTabChip(m, "Logs", false, false), "\n");
  ASSERT_EQ(chip.size(), 3u);
  EXPECT_EQ(plain(chip[0]), "╭──────╮");
  EXPECT_EQ(plain(chip[1]), "│ Logs │");
  EXPECT_EQ(plain(chip[2]), "╰──────╯");
  // A count of zero or less pads with nothing. The bar relies on this when it is narrower than its
  // chips: at width 40 the padding is 40 - 70 = -30.
  EXPECT_EQ(tabBgPad(m.theme, m.theme.TabBandBg, 0), "");
  EXPECT_EQ(dashBgPad(m.theme, m.theme.SurfaceGlass, -2), "");
  EXPECT_EQ(plain(dashBgPad(m.theme, m.theme.SurfaceGlass, 3)), "   ");
}

TEST(DashStrip, LinesAreTheWidth) {
  Model m = NewWithConfig(config::Config{});
  dashStatus st;
  st.modelRoot = "~/varnex-models";
  for (int w : {90, 91, 107, 108, 120, 150, 179, 200, 333}) {
    const Lines s = renderDashStatusStrip(m, st, w);
    // The facts take 60 cells here and the narrowest strip has 90 - 4 = 86 for them, so they stay
    // on one line and the strip has four.
    ASSERT_EQ(s.size(), 4u);
    for (int i = 0; i < 4; i++) EXPECT_EQ(Width(s[i]), w) << w << " line " << i;
    // The mark takes 8 cells, the padded badge 13 and the frame with its spaces 6, which leaves `w
    // - 27` for the rule: 63 at width 90. A status with neither profile nor image reads as NEEDS
    // SETUP.
    EXPECT_EQ(plain(s[0]), "╭ ♦ Varnex " + rule(w - 27) + "  NEEDS SETUP  ╮") << w;
    EXPECT_EQ(plain(s[1]), "├" + rule(w - 2) + "┤");
    EXPECT_EQ(plain(s[2]),
              "│ " +
                  uikit::layout::PadRight(
                      "Varnex appliance · API 127.0.0.1:8000 · Root ~/varnex-models", w - 4) +
                  " │");
    EXPECT_EQ(plain(s[3]), "╰" + rule(w - 2) + "╯");
  }
}

TEST(DashStrip, Badge) {
  Model m = NewWithConfig(config::Config{});
  const auto& th = m.theme;
  // Only the exact word READY gets the good colours; RUNNING is drawn as a warning too. A blank
  // word becomes ATTENTION, and a long one is cut to 18 cells, the ellipsis included.
  const struct {
    std::string word, text;
    uikit::theme::Color fg, bg;
  } cases[] = {
      {"READY", " READY ", th.GoodBadgeText, th.GoodBadgeBg},
      {"NEEDS SETUP", " NEEDS SETUP ", th.Background, th.Warn},
      {"ATTENTION", " ATTENTION ", th.Background, th.Warn},
      {"RUNNING", " RUNNING ", th.Background, th.Warn},
      {"  ", " ATTENTION ", th.Background, th.Warn},
      {"A VERY LONG BADGE WORD INDEED", " A VERY LONG BADGE… ", th.Background, th.Warn},
  };
  for (const auto& c : cases) {
    const std::string b = dashHeaderBadge(m, c.word);
    EXPECT_EQ(plain(b), c.text) << c.word;
    // Cell 0 is the badge's own padding, so cell 1 holds the first letter.
    const auto cell = cellAt(b, 1);
    EXPECT_EQ(cell.fg, c.fg) << c.word;
    EXPECT_EQ(cell.bg, c.bg) << c.word;
    EXPECT_TRUE(cell.bold) << c.word;
  }
  dashStatus ready;
  ready.profileName = "p";
  ready.image = "img";
  // Two spaces stand on each side of the word, one from the frame and one from the badge.
  EXPECT_NE(plain(renderDashStatusStrip(m, ready, 120)[0]).find("─  READY  ╮"), std::string::npos);
}

// The facts keep every name whole: one line while it holds them, the root
// going first; else the parts over more lines, a part wider than a line
// broken where the line ends, nothing cut.
TEST(DashStrip, FactsLines) {
  // With these names the parts and their separators take 16 + 3 + 46 + 3 + 9 + 3 + 18 = 98 cells
  // when the profile is `p`, and the root adds 23 to make 121. The widths 97, 98 and 121 in the
  // table sit on those limits.
  const std::string m40(40, 'm'), p40(40, 'p');
  const std::string api = "API 127.0.0.1:8000";
  const struct {
    std::string name;
    std::string model, profile, port, root;
    int width;
    /// None: only that every line fits and the text reads back whole.
    Lines want;
  } cases[] = {
      {"nothing set, wide",
       "",
       "",
       "",
       "~/varnex-models",
       150,
       {"Varnex appliance · API 127.0.0.1:8000 · Root ~/varnex-models"}},
      {"nothing set, narrowest dashboard",
       "",
       "",
       " ",
       "~/varnex-models",
       86,
       {"Varnex appliance · API 127.0.0.1:8000 · Root ~/varnex-models"}},
      {"blank root reads unset",
       "",
       "",
       "8001",
       "",
       150,
       {"Varnex appliance · API 127.0.0.1:8001 · Root unset"}},
      {"a long model whole, the root dropped first",
       m40,
       "p",
       "",
       "~/varnex-models",
       100,
       {"Varnex appliance · Model " + m40 + " · Profile p · " + api}},
      {"the line exactly full",
       m40,
       "p",
       "",
       "~/varnex-models",
       98,
       {"Varnex appliance · Model " + m40 + " · Profile p · " + api}},
      {"one cell short: the address goes on the next line",
       m40,
       "p",
       "",
       "~/varnex-models",
       97,
       {"Varnex appliance · Model " + m40 + " · Profile p", api}},
      {"room for everything at 121",
       m40,
       "p",
       "",
       "~/varnex-models",
       121,
       {"Varnex appliance · Model " + m40 + " · Profile p · " + api + " · Root ~/varnex-models"}},
      {"both names long, both whole",
       m40,
       p40,
       "",
       "~/varnex-models",
       120,
       {"Varnex appliance · Model " + m40 + " · Profile " + p40, api}},
      {"a line each",
       m40,
       p40,
       "",
       "r",
       60,
       {"Varnex appliance", "Model " + m40, "Profile " + p40, api}},
      {"a name wider than the line is broken, not cut", m40, p40, "", "r", 40, {}},
      {"width below 1 counts as 1", "", "", "", "r", 0, {}},
  };
  for (const auto& c : cases) {
    dashStatus st;
    st.model = c.model;
    st.profileName = c.profile;
    // An empty or blank port shows as 8000 in the address.
    st.port = c.port;
    st.modelRoot = c.root;
    const Lines got = dashPackApplianceFacts(c.width, st);
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.want) << c.name;
    }
    // Spaces are dropped before the search, so a name broken over two lines reads as one run again
    // despite the indent of the second line. The test names therefore must not contain spaces.
    std::string ink;
    for (const auto& l : got) {
      // The limit is raised to 1 just as the packing raises its width, so the case of width 0
      // allows one cell a line.
      EXPECT_LE(Width(l), std::max(1, c.width)) << c.name << ": " << l;
      for (const char ch : l) {
        if (ch != ' ') ink += ch;
      }
    }
    for (const std::string& name : {c.model, c.profile}) {
      // An empty name is found in any text, so the cases without a model or profile pass here.
      EXPECT_NE(ink.find(name), std::string::npos) << c.name << ": " << name;
    }
  }
}

// A name that takes the facts over more lines makes the strip taller, every
// line still the strip's width.
TEST(DashStrip, ALongModelMakesItTaller) {
  Model m = NewWithConfig(config::Config{});
  dashStatus st;
  // The model part takes 76 cells, so with the product name it fills 95 of the 96 available. The
  // profile then starts a second facts line, which also holds the address, and the strip grows to
  // five lines.
  st.model = "Intel__Qwen3.6-35B-A3B-FP8-mmtools-reasoning-kelvaron-build-extra-long";
  st.profileName = "from_dual-b70-gemma4-26b-mmtools-fp8-kelvaron";
  const Lines s = renderDashStatusStrip(m, st, 100);
  ASSERT_GT(s.size(), 4u);
  for (const auto& l : s) EXPECT_EQ(Width(l), 100) << plain(l);
  // Reads the last line rather than a fixed index, so the bottom edge is checked however many
  // facts lines come before it.
  EXPECT_EQ(plain(s.back()), "╰" + rule(98) + "╯");
}

}  // namespace
}  // namespace varnex::frontend
