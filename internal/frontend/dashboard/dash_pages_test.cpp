/*
 * Checks the dashboard's page, card and strip renderers against the exact text they should draw.
 * The tests fill a dashStatus by hand and pair it with a Model of a fixed size, so neither the
 * state files nor gatherDashStatus decide the result. Rendered lines go through helpers that strip
 * escapes, cut right blanks and peel off card borders, which lets the expected values stand as
 * plain literals. Colours are checked apart from the text, by parsing the styled output into
 * cells.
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
// Its own names apart from the files it shares a compile unit with.
namespace dash_pages_test {

namespace term = uikit::term;
using uikit::layout::Width;

std::string plain(const std::string& s) { return uikit::style::StripEscapes(s); }

// One rendered entry may hold several screen lines joined by newlines. Splitting them makes an
// index into the result a screen row, which the fixed row numbers in HelpPage rely on.
Lines plainLines(const Lines& lines) {
  Lines out;
  for (const auto& l : lines) {
    for (auto& piece : sys::Split(plain(l), "\n")) out.push_back(piece);
  }
  return out;
}

std::string rtrim(std::string s) {
  // For a string that is empty or all blanks the search gives npos, and npos + 1 wraps to 0, so
  // everything is erased. "ab  " finds index 1 and is cut from index 2.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The text of a card's body line "│ text │", right blanks cut.
std::string inner(const std::string& cardLine) {
  std::string p = plain(cardLine);
  const std::string edge = "│";
  // A line without both borders comes back as a marker text instead of a failed assertion, so the
  // caller's EXPECT_EQ shows what stood at a wrong index.
  if (!p.starts_with(edge + " ") || !p.ends_with(" " + edge)) return "<not a body line: " + p + ">";
  // Sizes are in bytes, not cells: the edge takes three bytes in UTF-8, so edge and blank cut four
  // bytes from each end.
  return rtrim(p.substr(edge.size() + 1, p.size() - 2 * (edge.size() + 1)));
}

// The body lines of the first card in `lines` (after its top border and
// rule, up to its bottom border), as text.
Lines cardBody(const Lines& lines, size_t from = 0) {
  Lines out;
  // `from` must be the index of a top border. Each entry is taken as one screen line here, unlike
  // in plainLines, and the stop at the bottom corner keeps the empty line and the strip below a
  // card out of the result.
  for (size_t i = from + 2; i < lines.size(); i++) {
    const std::string p = plain(lines[i]);
    if (p.starts_with("╰")) break;
    out.push_back(inner(p));
  }
  return out;
}

Model modelAt(int width, int height) {
  Model m = NewWithConfig(config::Config{});
  m.width = width;
  m.height = height;
  return m;
}

// A profile name together with a model or an image makes homeState() give kHomeReady. The port
// stays empty, so api() falls back to 8000.
dashStatus ready() {
  dashStatus st;
  st.profileName = "dual";
  st.model = "Model-7B";
  st.image = "intel/llm-scaler-vllm:1.0";
  st.modelRoot = "~/varnex-models";
  return st;
}

TEST(DashPages, HeroBodyByHeightClass) {
  const Model m = modelAt(100, 40);
  // With no profile name homeState() gives kHomeNeedsSetup, which selects the setup copy and the
  // two setup chips in the first two cases.
  dashStatus none;
  const struct {
    std::string name;
    dashStatus st;
    int heightClass;
    Lines want;
  } cases[] = {
      {"class 0: one copy line, no steps",
       none,
       0,
       {"Setup chooses/downloads a model and creates a launch profile.", "", "Profile  none",
        "Model    unset", "Image    unset", "API      127.0.0.1:8000",
        "▏1 Start Setup▕ ▏2 Known Models▕"}},
      {"class 1 needs setup: the three steps",
       none,
       1,
       {"Setup chooses/downloads a model and creates a launch profile.",
        "1. Choose/download a known-working model.", "2. Generate and activate a launch profile.",
        "3. Start the local API.", "", "Profile  none", "Model    unset", "Image    unset",
        "API      127.0.0.1:8000", "▏1 Start Setup▕ ▏2 Known Models▕"}},
      {"class 2 ready: the second copy line",
       ready(),
       2,
       {"A model is selected. Start the local API when you are ready.",
        "Use Status or Health Check when you want a live check.", "", "Profile  dual",
        "Model    Model-7B", "Image    intel/llm-scaler-vllm:1.0", "API      127.0.0.1:8000",
        "▏1 Start Server▕ ▏2 Status▕ ▏3 Health Check▕ ▏4 Logs▕"}},
  };
  for (const auto& c : cases) {
    // 96 is the body width of a card 100 cells wide: a border and a blank on each side take four.
    auto [body, first] = dashHeroBody(m, c.st, 96, c.heightClass, 0);
    Lines got;
    for (const auto& l : body) got.push_back(rtrim(plain(l)));
    EXPECT_EQ(got, c.want) << c.name;
    // `first` is the body index of the first line of chips. The chips fill only the last line
    // here, so a body of 7 lines gives 6.
    EXPECT_EQ(first, static_cast<int>(c.want.size()) - 1) << c.name;
  }
}

TEST(DashPages, HeroChipsLevelWithQuickActions) {
  const Model m = modelAt(150, 50);
  const dashStatus st = ready();
  EXPECT_EQ(dashQuickActionsBody(m, st, 40).size(), 8u);
  // Height class 0: the hero's own body is 7 lines; one empty line levels
  // its chips with the last quick-actions row.
  const auto row = renderHeroAndQuickActions(m, st, 150, 0);
  // 105 and 44 leave one cell of the 150 for the gap between the cards. The quick body is 44 - 4 =
  // 40 cells wide, the width passed to dashQuickActionsBody in this test.
  EXPECT_EQ(row.heroWidth, 105);
  EXPECT_EQ(row.quickWidth, 44);
  const Lines hero = sys::Split(row.hero, "\n");
  const Lines quick = sys::Split(row.quick, "\n");
  // Both bodies have 8 lines; the hero's chips are on its last body line.
  ASSERT_EQ(hero.size(), 11u);
  // Both sizes are asserted, not just expected, because the fixed indexes below would run past a
  // shorter card. 11 is 8 body lines plus the top border, the rule and the bottom border.
  ASSERT_EQ(quick.size(), 11u);
  EXPECT_EQ(row.firstChipLine, 7);
  EXPECT_EQ(inner(hero[9]), "▏1 Start Server▕ ▏2 Status▕ ▏3 Health Check▕ ▏4 Logs▕");
  // The levelling line goes directly above the chips, not below them; otherwise the chips would no
  // longer share a row with the last quick-actions line.
  EXPECT_EQ(inner(hero[8]), "");
  // 14 cells of label, 25 blanks and the mark fill the 40 cells of the body.
  EXPECT_EQ(inner(quick[2]), "1 Start Server" + std::string(25, ' ') + ">");
  EXPECT_EQ(inner(quick[3]), "  Launch the selected profile.");
  EXPECT_EQ(inner(quick[9]), "  Open the current runtime log.");
  // The ">" stands in the last column of the body.
  EXPECT_EQ(Width(plain(dashQuickActionsBody(m, st, 40)[0])), 40);
}

TEST(DashPages, GroupCardBodies) {
  const Model m = modelAt(150, 50);
  dashStatus st;
  // These two flags each add a row to the three fixed ones dashStatusKVs gives for "System /
  // Maintenance". That makes five, so the class 2 case can show that the last one, Manifest, is
  // dropped.
  st.logExists = true;
  st.manifestPresent = true;
  const auto groups = dashGroups();
  const struct {
    std::string name;
    // `group` is a position in dashGroups(), so reordering the groups changes which card a case
    // draws: 2 is Server, 3 is Health and 4 is System / Maintenance.
    int group, heightClass;
    Lines want;
  } cases[] = {
      {"class 0: two rows", 2, 0, {"API         127.0.0.1:8000", "Live state  use Status"}},
      {"class 1: three rows and an empty line",
       3,
       1,
       {"Endpoint checks  available", "Health Check     tests the local endpoint",
        "List Models      checks /v1/models", ""}},
      {"class 2: a five-row card shows four",
       4,
       2,
       {"Setup     available", "Hardware  open Hardware tab", "Logs      open Logs tab",
        "Logs      current log exists"}},
      {"class 2: three rows and an empty line",
       2,
       2,
       {"API         127.0.0.1:8000", "Live state  use Status",
        "Terminal    available after launch", ""}},
  };
  for (const auto& c : cases) {
    Lines got;
    for (const auto& l :
         dashSecondaryBody(m, st, groups[c.group], 70, c.heightClass, dashCardTheme(m, false))) {
      // Rows are padded on the right, so they are trimmed before the comparison. A filler line
      // then compares as an empty string, and the count of lines still has to match.
      got.push_back(rtrim(plain(l)));
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(DashPages, FactTableColumns) {
  const Model m = modelAt(150, 50);
  const struct {
    // At 40 the longest key takes 14 cells and the gap 2, which leaves 24 for the value: 23
    // letters and the ellipsis. At 20 the key column shrinks to 10 and the value gets 8. At 1 each
    // column still keeps one cell, so the row is wider than asked. No rows give one empty line.
    int width;
    std::vector<KV> rows;
    Lines want;
  } cases[] = {
      {40,
       {{"Active profile", std::string(40, 'v')}, {"Model", "m"}},
       {"Active profile  " + std::string(23, 'v') + "…", "Model           m"}},
      {20,
       {{"Active profile", "abcdefghijkl"}, {"Model", "m"}},
       {"Active pr…  abcdefg…", "Model       m"}},
      {1, {{"Key", "value"}}, {"…  …"}},
      {30, {}, {""}},
  };
  for (const auto& c : cases) {
    const Lines got = sys::Split(plain(dashFactTable(c.rows, c.width, m.theme)), "\n");
    Lines trimmed;
    for (const auto& l : got) trimmed.push_back(rtrim(l));
    EXPECT_EQ(trimmed, c.want) << c.width;
  }
  // Keys, the gap and values sit on the theme's surface.
  const auto cells = term::ParseCells(dashFactTable({{"K", "V"}}, 20, dashCardTheme(m, true)));
  // Cells are indexed by row, then column. The key "K" is at column 0, the gap at 1 and 2, and the
  // value starts at 3.
  EXPECT_EQ(cells[0][0].fg, m.theme.TextMuted);
  EXPECT_EQ(cells[0][0].bg, m.theme.SurfaceGlass);
  EXPECT_EQ(cells[0][1].bg, m.theme.SurfaceGlass);
  EXPECT_EQ(cells[0][3].fg, m.theme.Value);
  EXPECT_EQ(cells[0][3].bg, m.theme.SurfaceGlass);
}

TEST(DashPages, TabPages) {
  const Model m = modelAt(120, 50);
  // No profile, model, image or container is set, so the pages must show their "none" and "unset"
  // fallbacks. logExists and manifestPresent stay false and are drawn as "missing".
  dashStatus st;
  st.stateRoot = "~/varnex";
  st.modelRoot = "~/varnex-models";
  st.hardwareCaptured = true;
  st.vramMiB = "24576";
  st.gpuCount = "2";
  st.lastLaunchFound = true;
  const struct {
    std::string name;
    // The tab renderers share this signature, so one loop can check the geometry of them all.
    // HelpPage covers the help renderer, which takes no status or height class.
    dashPage (*render)(const Model&, const dashStatus&, int, int);
    int heightClass;
    std::string title;
    Lines want;
  } cases[] = {
      {"model",
       renderModelDashboard,
       2,
       "Model",
       {"Understand and manage model/profile selection.", "", "Active profile  none",
        "Active model    unset", "Runtime image   unset", "Model root      ~/varnex-models", "",
        "A profile saves how Varnex launches one model.", "",
        "▏Select Profile▕ ▏Models▕ ▏Create Profile▕ ▏Duplicate▕ ▏Edit▕ ▏Images▕"}},
      {"model, class 0: no note",
       renderModelDashboard,
       0,
       "Model",
       {"Understand and manage model/profile selection.", "", "Active profile  none",
        "Active model    unset", "Runtime image   unset", "Model root      ~/varnex-models", "",
        "▏Select Profile▕ ▏Models▕ ▏Create Profile▕ ▏Duplicate▕ ▏Edit▕ ▏Images▕"}},
      {"server",
       renderServerDashboard,
       2,
       "Server",
       {"Operate the local OpenAI-compatible vLLM server.", "", "Server status  not checked yet",
        "API URL        http://127.0.0.1:8000", "Container      unset",
        "tmux target    vllm:vllm-server", "Profile/model  none / unset", "",
        "▏Start Server▕ ▏Stop Server▕ ▏Restart▕ ▏Status▕ ▏Health Check▕ ▏List Models▕ ▏Smoke "
        "Test▕ ▏Verify Model▕"}},
      {"setup",
       renderSetupDashboard,
       1,
       "Setup",
       {"First-run and maintenance setup.", "", "State root     ~/varnex",
        "Model root     ~/varnex-models", "Manifest       missing", "Runtime image  not selected",
        "Update status  not checked yet",
        "Record the manifest: Installer / Setup → Install / repair preview → Enter → type "
        "BOOTSTRAP.",
        "", "Setup checks the machine, prepares storage, selects a model, and creates a profile.",
        "", "▏Start Setup▕ ▏Check Update▕ ▏Images▕ ▏Models▕ ▏Create Profile▕"}},
      {"setup, class 0: no note",
       renderSetupDashboard,
       0,
       "Setup",
       {"First-run and maintenance setup.", "", "State root     ~/varnex",
        "Model root     ~/varnex-models", "Manifest       missing", "Runtime image  not selected",
        "Update status  not checked yet",
        "Record the manifest: Installer / Setup → Install / repair preview → Enter → type "
        "BOOTSTRAP.",
        "", "▏Start Setup▕ ▏Check Update▕ ▏Images▕ ▏Models▕ ▏Create Profile▕"}},
      {"hardware",
       renderHardwareDashboard,
       2,
       "Hardware",
       {"Inspect Intel GPU and PCIe state.", "", "GPU capture     exists",
        "PCIe status     not checked yet", "VRAM            24576 MiB", "xpu/GPU status  2", "",
        "▏GPU Stats▕ ▏PCIe Status▕ ▏Apply Fix▕"}},
      {"logs",
       renderLogsDashboard,
       2,
       "Logs",
       {"Troubleshoot runtime state without exposing too much.", "", "Current log   missing",
        "Last launch   exists", "Debug target  vllm:debug", "",
        "▏Terminal▕ ▏Logs▕ ▏Debug▕ ▏Diagnostics▕ ▏Status▕"}},
  };
  for (const auto& c : cases) {
    const dashPage page = c.render(m, st, 120, c.heightClass);
    // rfind with position 0 can match only at the start of the string, so a result of 0 means
    // "starts with".
    EXPECT_EQ(rtrim(plain(page.lines[0])).rfind("╭ " + c.title + " ─", 0), 0u) << c.name;
    EXPECT_EQ(cardBody(page.lines), c.want) << c.name;
    ASSERT_EQ(page.placements.size(), 1u) << c.name;
    const auto& p = page.placements[0];
    EXPECT_EQ(p.group, -1) << c.name;
    EXPECT_EQ(p.x, 0) << c.name;
    EXPECT_EQ(p.y, 0) << c.name;
    EXPECT_EQ(p.w, 120) << c.name;
    EXPECT_EQ(p.h, static_cast<int>(c.want.size()) + 3) << c.name;
    EXPECT_EQ(p.actionBodyLine, static_cast<int>(c.want.size()) - 1) << c.name;
    EXPECT_FALSE(p.quick) << c.name;
    // The card, an empty line and the two strip lines.
    EXPECT_EQ(page.lines.size(), c.want.size() + 3 + 3) << c.name;
    EXPECT_EQ(page.lines[c.want.size() + 3], "") << c.name;
  }
}

// A long value is drawn whole, on Home as on the tab that names it, going
// on under itself where its column ends.
TEST(DashPages, LongValuesAreDrawnWholeOnHomeAndTheTabs) {
  const Model m = modelAt(150, 50);
  dashStatus st;
  // With a profile name but neither model nor image homeState() gives kHomeAttention. Its copy
  // also has two lines, so with the empty line after them the Profile row is hero[3].
  st.profileName = std::string(60, 'p');
  // Home: the fact table's value column (96 - 7 - 2 cells) holds all 60.
  auto [hero, first] = dashHeroBody(m, st, 96, 2, 0);
  (void)first;
  EXPECT_EQ(rtrim(plain(hero[3])), "Profile  " + std::string(60, 'p'));
  EXPECT_EQ(cardBody(renderModelDashboard(m, st, 150, 2).lines)[2],
            "Active profile  " + std::string(60, 'p'));
  EXPECT_EQ(cardBody(renderServerDashboard(m, st, 150, 2).lines)[6],
            "Profile/model  " + std::string(60, 'p') + " / unset");
  // A narrow value column: the rest on the lines after, under the value.
  const Lines narrow = cardBody(renderModelDashboard(m, st, 40, 2).lines);
  // A 40-cell card has 36 cells of body. The key column and its gap take 16, which leaves 20 for
  // the value, so 60 letters need three lines.
  EXPECT_EQ(narrow[2], "Active profile  " + std::string(20, 'p'));
  std::string value = std::string(20, 'p');
  for (size_t i = 3; i < narrow.size() && narrow[i].rfind("Active model", 0) != 0; i++) {
    // 16 blanks are the key column and the gap: the rest of the value must start under its first
    // letter, not under the key.
    EXPECT_EQ(narrow[i].rfind(std::string(16, ' '), 0), 0u) << narrow[i];
    value += std::string(sys::TrimSpace(narrow[i]));
  }
  // The joined pieces must equal the whole value, so a letter lost or doubled at a break, or an
  // ellipsis, fails here.
  EXPECT_EQ(value, std::string(60, 'p'));
}

TEST(DashPages, HelpPage) {
  const struct {
    int width;
    // 119 and 120 are the two sides of the limit at which the two cards move next to each other.
    bool sideBySide;
  } cases[] = {{119, false}, {120, true}, {200, true}};
  for (const auto& c : cases) {
    const Model m = modelAt(c.width, 50);
    const Lines lines = plainLines(renderHelpDashboard(m, c.width));
    EXPECT_EQ(lines[0].rfind("╭ Help / Operator Guide ─", 0), 0u);
    EXPECT_EQ(inner(lines[2]), "Varnex is the operator panel for your local Intel vLLM server.");
    EXPECT_EQ(lines[12], "") << c.width;
    if (c.sideBySide) {
      const std::vector<int> cols = uikit::layout::Columns(c.width, 2);
      EXPECT_EQ(lines[13].rfind("╭ New here? Start here ─", 0), 0u) << c.width;
      const size_t safety = lines[13].find("╭ Safety notes ─");
      // Asserted because substr with npos would take the whole line and measure a wrong width.
      ASSERT_NE(safety, std::string::npos) << c.width;
      // find gives a byte offset, and border characters take several bytes, so the text before the
      // second card is measured in cells. At 120 that is 60 for the first card and 1 for the gap.
      EXPECT_EQ(Width(lines[13].substr(0, safety)), cols[0] + 1) << c.width;
      EXPECT_EQ(Width(lines[13]), c.width) << c.width;
    } else {
      EXPECT_EQ(lines[13].rfind("╭ New here? Start here ─", 0), 0u) << c.width;
      EXPECT_EQ(lines[19], "");
      EXPECT_EQ(lines[20].rfind("╭ Safety notes ─", 0), 0u) << c.width;
    }
    for (const auto& l : lines) EXPECT_LE(Width(l), c.width) << l;
    // The lines are joined with newlines, so a sought text must lie within one screen line. A
    // leading "│ " also ties the row to a card's edge.
    const std::string all = sys::Join(lines, "\n");
    for (const char* s :
         {"╭ Choose your lane ─", "╭ What these words mean ─", "╭ Common goals ─",
          "│ Download known-good model  Model -> Models -> Download pretuned/tested models",
          "│ Smoke Prompt    Tiny real prompt to prove the loaded model responds.",
          "How Varnex works:"}) {
      EXPECT_NE(all.find(s), std::string::npos) << c.width << ": " << s;
    }
  }
  // At 120 the two cards are 60 and 59 cells wide.
  EXPECT_EQ(uikit::layout::Columns(120, 2), (std::vector<int>{60, 59}));
}

TEST(DashPages, BottomStrip) {
  const Model m = modelAt(100, 40);
  const Lines strip = renderBottomHelpStrip(m, 100);
  ASSERT_EQ(strip.size(), 2u);
  EXPECT_EQ(plain(strip[0]),
            uikit::layout::PadRight(
                "How Varnex works:   choose a model, start the server, connect a client.", 100));
  EXPECT_EQ(plain(strip[1]), uikit::layout::PadRight("Guide:    Help tab · Keys: ?", 100));
  const auto cells = term::ParseCells(strip[0]);
  EXPECT_EQ(cells[0][0].fg, m.theme.Gold);
  EXPECT_TRUE(cells[0][0].bold);
  // The label takes 17 cells and three blanks follow, so column 20 is the first letter of the
  // explanation.
  EXPECT_EQ(cells[0][20].fg, m.theme.TextMuted);
  // Columns 0, 18 and 99 lie in the label, the gap and the padding at the end: the bar's
  // background must run through without a break.
  for (int x : {0, 18, 99}) EXPECT_EQ(cells[0][x].bg, m.theme.StatusBarBg) << x;
  EXPECT_EQ(cells[0][99].fg, m.theme.Text);
}

TEST(DashPages, StripCells) {
  const Model m = modelAt(100, 40);
  const auto& th = m.theme;
  const struct {
    // A cell is padded or cut to its own width, and two blanks part it from the next. "abc" at 4
    // and "de" at 3 take 4 + 2 + 3 = 9 cells, and 3 blanks fill up to 12. At width 5 the finished
    // line is cut again, so a second ellipsis follows the cell's own. A line width of 0 still
    // draws one blank, and a negative cell width draws nothing of its text.
    int width;
    std::vector<dashStripCell> cells;
    std::string want;
  } cases[] = {
      {12, {{"abc", th.TextStyle(), 4}, {"de", th.TextStyle(), 3}}, "abc   de    "},
      {12, {{"abcdef", th.TextStyle(), 4}, {"x", th.TextStyle(), 1}}, "abc…  x     "},
      {5, {{"abcdef", th.TextStyle(), 4}, {"x", th.TextStyle(), 4}}, "abc……"},
      {0, {}, " "},
      {6, {{"a", th.TextStyle(), -2}}, "      "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain(dashSimpleStripLine(th, c.width, th.StatusBarBg, c.cells)), c.want) << c.want;
  }
  const struct {
    // A text that fits exactly stays whole, and a negative width gives an empty string. The styled
    // "ab" counts as two cells: its escapes take no width, and the two blanks go after them,
    // unstyled.
    std::string text;
    int width;
    std::string want;
  } pads[] = {
      {"ab", 4, "ab  "},
      {"abcdef", 4, "abc…"},
      {"abcd", 4, "abcd"},
      {"ab", -1, ""},
      {th.Fg(th.Gold).Render("ab"), 4, th.Fg(th.Gold).Render("ab") + "  "},
  };
  for (const auto& c : pads) EXPECT_EQ(padCell(c.text, c.width), c.want) << c.text;
}

}  // namespace dash_pages_test
}  // namespace
}  // namespace varnex::frontend
