// The program from outside: its command line, and the interface running in a
// pane of a private tmux server.

#include "internal/testkit/e2e.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {

using testkit::Outcome;
using testkit::RunVarnex;
using testkit::VarnexPane;

// Follows the error line both when the verb is missing and when it is unknown.
const char* kUsage =
    "usage: varnex api <start|stop|restart|select-profile|download-model|known-models|tuned-image> "
    "[flags]\n";

// Runs the built program and compares exit status, standard output and standard error exactly. The
// last case gets past the port and stops in Run at the check of standard input, before any
// drawing, hence exit 1 and an empty output.
TEST(CommandLine, AnswersAndErrors) {
  testkit::TempDir home;
  const std::string help = sys::ReadFile(testkit::TestdataPath("golden/frontend/help.txt")).value();
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string out, err;
  } cases[] = {
      {"version", {"--version"}, {}, 0, "varnex 1.3.0\n", ""},
      {"help", {"--help"}, {}, 0, help, ""},
      {"port without a value", {"--port"}, {}, 2, "", "varnex: --port requires a value\n"},
      {"port not a number",
       {"--port=abc"},
       {},
       2,
       "",
       "varnex: invalid --port \"abc\": not a number\n"},
      {"bad port then version", {"--port", "0", "--version"}, {}, 0, "varnex 1.3.0\n", ""},
      {"bad environment port",
       {},
       {"VARNEX_PORT=x"},
       2,
       "",
       "varnex: invalid VARNEX_PORT=\"x\": not a number\n"},
      {"api", {"api"}, {}, 2, "", std::string("varnex api: missing api verb\n") + kUsage},
      {"api with an unknown verb",
       {"api", "nope", "--port", "9000"},
       {},
       2,
       "",
       std::string("varnex api: unknown api verb: nope\n") + kUsage},
      {"no terminal", {}, {}, 1, "", "varnex: terminal: input is not a terminal\n"},
  };
  for (const auto& c : cases) {
    Outcome o = RunVarnex(c.args, home.path(), c.env);
    EXPECT_EQ(o.status, c.status) << c.name;
    EXPECT_EQ(o.out, c.out) << c.name;
    EXPECT_EQ(o.err, c.err) << c.name;
  }
}

// The lines of a captured screen, trailing blanks cut (capture-pane drops
// them too).
std::vector<std::string> rows(const std::string& screen) {
  auto lines = sys::Split(screen, "\n");
  // For "ab  " the last non-blank is at 1, so the cut starts at 2. In a line of blanks only,
  // find_last_not_of gives npos, and npos + 1 wraps to 0, which empties the line.
  for (auto& l : lines) l.erase(l.find_last_not_of(' ') + 1);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Blank lines inside the screen are kept, so an index into the result is the screen row counted
  // from 0. Only those at the end are gone, so check the size before using a high index.
  return lines;
}

// Call it after WaitExit. stty writes a mode that is off with a leading minus, as in "-echo", so
// comparing whole words tells "echo" from "-echo" where a text search would not.
void expectCookedAfterExit(const VarnexPane& pane) {
  const auto flags = sys::Fields(pane.SttyAfterExit());
  for (const char* f : {"icanon", "echo", "isig", "icrnl", "opost"}) {
    EXPECT_NE(std::find(flags.begin(), flags.end(), f), flags.end()) << f << " not restored:\n"
                                                                     << pane.SttyAfterExit();
  }
}

// Gives each test a program already showing the numbered menu. Waiting for its last item keeps
// keys from being sent before the first frame, and a fatal failure in SetUp skips the test body.
class Interface : public ::testing::Test {
 protected:
  void SetUp() override {
    pane.Start();
    ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen() << pane.Stderr();
  }
  VarnexPane pane;
};

TEST_F(Interface, TheNumberedMenuAt80x40) {
  const std::string golden =
      sys::ReadFile(testkit::TestdataPath("golden/frontend/menu_80x40.txt")).value();
  // Both sides go through `rows`, so blanks at line ends and empty lines at the bottom do not
  // count as differences.
  EXPECT_EQ(rows(pane.Screen()), rows(golden)) << pane.Screen();
}

TEST_F(Interface, TheShortcutOverlayOpensAndCloses) {
  pane.Keys({"?"});
  ASSERT_TRUE(pane.WaitFor("Keyboard Shortcuts / Controls")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("show or hide this list"), std::string::npos);
  // The list takes the place of the menu and is not drawn beside it, so the menu's last item must
  // be gone.
  EXPECT_EQ(pane.Screen().find("23  Exit"), std::string::npos);
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen();
  EXPECT_EQ(pane.Screen().find("Keyboard Shortcuts"), std::string::npos);
}

TEST_F(Interface, TheModelManagerSubMenuAndBack) {
  pane.Keys({"2"});
  ASSERT_TRUE(pane.WaitFor("Show model root + free space")) << pane.Screen();
  const auto lines = rows(pane.Screen());
  // Row 12 is the highest one read by index below.
  ASSERT_GE(lines.size(), 13u);
  // The Back box is eight columns wide and ends at the right edge: 72 + 8 = 80.
  EXPECT_EQ(lines[3], std::string(72, ' ') + "╭──────╮");
  // rfind with position 0 can match only at the start of the line, so this is a "begins with"
  // check that leaves the length of the rule open.
  EXPECT_EQ(lines[4].rfind(" Model Manager ─", 0), 0u) << lines[4];
  // Sizes are in bytes, not columns: each "│" takes three bytes in UTF-8, so the eight columns of
  // "│ Back │" are 3 + 6 + 3 = 12 bytes.
  EXPECT_EQ(lines[4].substr(lines[4].size() - std::string("│ Back │").size()), "│ Back │");
  EXPECT_EQ(lines[7], "▸  1  Show model root + free space");
  EXPECT_EQ(lines[12], "   6  Back");
  EXPECT_NE(lines.back().find("esc  back"), std::string::npos) << lines.back();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen();
  // Back in the main menu the marker is on the first item, not on item 2, which had been opened.
  EXPECT_EQ(rows(pane.Screen())[5], "▸  1  Select active model profile to load");
}

// Click takes the column and then the row, both counted from 0. Item 1 of the sub-menu is on row
// 7, so row 8 is item 2; the Back box covers columns 72 to 79.
TEST_F(Interface, ClicksOnASubMenusRowsAndBackBox) {
  pane.Keys({"2"});
  ASSERT_TRUE(pane.WaitFor("Show model root + free space")) << pane.Screen();
  // Back: the last eight columns of rows 3-5.
  pane.Click(76, 4);
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen();
  pane.Keys({"2"});
  ASSERT_TRUE(pane.WaitFor("Show model root + free space")) << pane.Screen();
  // The second row (screen row 8) activates its item, whose screen (or
  // stub card) replaces the menu.
  pane.Click(10, 8);
  ASSERT_TRUE(pane.WaitGone("Show model root + free space")) << pane.Screen();
}

TEST_F(Interface, QQuitsAndRestoresTheTerminal) {
  pane.Keys({"q"});
  // The exit has to be waited for before the terminal's modes are read, because they are restored
  // as the program ends.
  ASSERT_EQ(pane.WaitExit(), 0) << pane.Screen() << pane.Stderr();
  EXPECT_EQ(pane.Stderr(), "");
  expectCookedAfterExit(pane);
}

TEST_F(Interface, CtrlCQuitsFromASubMenu) {
  pane.Keys({"2"});
  ASSERT_TRUE(pane.WaitFor("Delete local model")) << pane.Screen();
  // Exit status 0 shows an ordinary quit: when a signal ends the interface, Run raises that signal
  // again after restoring the terminal.
  pane.Keys({"C-c"});
  ASSERT_EQ(pane.WaitExit(), 0) << pane.Screen() << pane.Stderr();
  expectCookedAfterExit(pane);
}

TEST_F(Interface, ExitItemQuits) {
  // The marker starts on item 1, so 22 steps down reach item 23. The wait that follows makes sure
  // that all of them were handled before Enter acts on the marked item.
  for (int i = 0; i < 22; i++) pane.Keys({"Down"});
  ASSERT_TRUE(pane.WaitFor("▸ 23  Exit")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_EQ(pane.WaitExit(), 0) << pane.Screen() << pane.Stderr();
  expectCookedAfterExit(pane);
}

// The home dashboard from 90 columns on.
class Dashboard : public ::testing::Test {
 protected:
  // Sizes differ from test to test and some tests write files into the home first, so each makes
  // its own pane and starts it itself, unlike the Interface tests.
  static VarnexPane::Options size(int width, int height) {
    VarnexPane::Options o;
    o.width = width;
    o.height = height;
    return o;
  }
  // Starts the program and waits for the dashboard's first frame.
  void start(VarnexPane& pane) {
    pane.Start();
    // A failure here leaves only this helper; the calling test goes on to its own next check.
    ASSERT_TRUE(pane.WaitFor("♦ Varnex")) << pane.Screen() << pane.Stderr();
  }
};

TEST_F(Dashboard, AnEmptyHomeNeedsSetup) {
  VarnexPane pane(size(150, 50));
  start(pane);
  ASSERT_TRUE(pane.WaitFor("Start here")) << pane.Screen();
  const auto lines = rows(pane.Screen());
  EXPECT_EQ(lines[4], "│ Home │ │ Model │ │ Server │ │ Setup │ │ Hardware │ │ Logs │ │ Help │");
  EXPECT_NE(lines[7].find("  NEEDS SETUP  ╮"), std::string::npos) << lines[7];
  // With no profile the port is the default 8000. The text up to "varnex-models" takes 62 columns,
  // and 62 + 87 blanks + 1 for the border fill the width of 150.
  EXPECT_EQ(lines[9], "│ Varnex appliance · API 127.0.0.1:8000 · Root ~/varnex-models" +
                          std::string(87, ' ') + "│");
  EXPECT_EQ(lines[12].rfind("╭ Start here ─", 0), 0u) << lines[12];
  EXPECT_NE(pane.Screen().find("│ ▏1 Start Setup▕ ▏2 Known Models▕"), std::string::npos);
}

TEST_F(Dashboard, AnActiveProfileWithAnImageIsReady) {
  VarnexPane pane(size(150, 50));
  const std::string profile = pane.home().Write(
      "varnex/profiles/generated/demo.env",
      "PROFILE_NAME=demo\nMODEL=org/Demo-7B\nIMAGE=intel/llm-scaler-vllm:1.0\nPORT=8011\n");
  // The marker file holds the profile's full path and has to exist before the program starts, so
  // that the first dashboard already finds it.
  pane.home().Write("varnex/.current_profile", profile + "\n");
  start(pane);
  ASSERT_TRUE(pane.WaitFor(" READY ")) << pane.Screen();
  const std::string screen = pane.Screen();
  EXPECT_NE(screen.find("Ready to run"), std::string::npos) << screen;
  // The address shows the profile's port 8011 in place of the default 8000, and the model is shown
  // without its "org/" part.
  EXPECT_NE(screen.find("Model Demo-7B · Profile demo · API 127.0.0.1:8011"), std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("NEEDS SETUP"), std::string::npos) << screen;
}

// One column below the dashboard's minimum of 90, so this pins the exact limit.
TEST_F(Dashboard, At89ColumnsTheNumberedMenu) {
  VarnexPane pane(size(89, 40));
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen() << pane.Stderr();
  EXPECT_EQ(pane.Screen().find("♦ Varnex"), std::string::npos);
  EXPECT_EQ(rows(pane.Screen())[3].rfind(" Main Menu ", 0), 0u);
}

TEST_F(Dashboard, ArrowsMoveBetweenTabs) {
  VarnexPane pane(size(150, 50));
  start(pane);
  pane.Keys({"Right"});
  ASSERT_TRUE(pane.WaitFor("Understand and manage model/profile selection.")) << pane.Screen();
  pane.Keys({"Right"});
  ASSERT_TRUE(pane.WaitFor("Operate the local OpenAI-compatible vLLM server.")) << pane.Screen();
  pane.Keys({"Left", "Left"});
  ASSERT_TRUE(pane.WaitFor("Start here")) << pane.Screen();
  // Movement stops at the ends.
  pane.Keys({"Left"});
  // Seven tabs need six steps from Home to Help, so the last two presses must change nothing. If
  // the ends wrapped, the Left above would land on Help and eight Rights would then end on Home.
  for (int i = 0; i < 8; i++) pane.Keys({"Right"});
  ASSERT_TRUE(pane.WaitFor("╭ Help / Operator Guide")) << pane.Screen();
}

TEST_F(Dashboard, EnterOpensAGroupMenuAndEscReturns) {
  VarnexPane pane(size(150, 50));
  start(pane);
  pane.Keys({"Down", "Enter"});
  ASSERT_TRUE(pane.WaitFor("Main Menu › Model")) << pane.Screen();
  const auto lines = rows(pane.Screen());
  EXPECT_EQ(lines[7], "  Model and launch profile selected for this appliance.");
  // Items of a group menu have no numbers, while the numbered menu shows this same item as 1.
  EXPECT_EQ(lines[9], "▸ Select active model profile to load");
  EXPECT_TRUE(lines[4].ends_with("│ Back │")) << lines[4];
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor("♦ Varnex")) << pane.Screen();
  EXPECT_EQ(pane.Screen().find("Main Menu › Model"), std::string::npos);
}

TEST_F(Dashboard, PageKeysScroll) {
  // 30 rows: a viewport of 24 lines over a taller page.
  VarnexPane pane(size(150, 30));
  start(pane);
  // The scroll hint is waited for first, so PageDown is sent only once the page has been drawn.
  ASSERT_TRUE(pane.WaitFor("pg/wheel")) << pane.Screen();
  pane.Keys({"PageDown"});
  ASSERT_TRUE(pane.WaitFor("How Varnex works:")) << pane.Screen();
  // The tab row is part of the scrolled page and leaves the view with it, so its return shows that
  // PageUp went back to the top.
  ASSERT_TRUE(pane.WaitGone("│ Home │ │ Model │")) << pane.Screen();
  pane.Keys({"PageUp"});
  ASSERT_TRUE(pane.WaitFor("│ Home │ │ Model │")) << pane.Screen();
  EXPECT_EQ(pane.Screen().find("How Varnex works:"), std::string::npos) << pane.Screen();
}

// The column follows from the chips before it: widths 8, 9, 10, 9 and 12 with one blank after each
// make 48 + 5 = 53, where "Logs" begins. A renamed or added tab to its left moves the target.
TEST_F(Dashboard, AClickOnATabSwitchesToIt) {
  VarnexPane pane(size(150, 50));
  start(pane);
  // "Logs" is the sixth chip: columns 53-60, screen rows 3-5.
  pane.Click(56, 4);
  ASSERT_TRUE(pane.WaitFor("Troubleshoot runtime state without exposing too much."))
      << pane.Screen();
}

// At width 150 the Back box covers columns 142 to 149. The click on the card depends on the page's
// layout at this size, so moving the cards means changing its coordinates.
TEST_F(Dashboard, AClickOnBackLeavesAGroupMenu) {
  VarnexPane pane(size(150, 50));
  start(pane);
  // A click on the System / Maintenance card opens its menu.
  pane.Click(100, 36);
  ASSERT_TRUE(pane.WaitFor("Main Menu › System / Maintenance")) << pane.Screen();
  // Back: the last eight columns of rows 3-5.
  pane.Click(145, 4);
  ASSERT_TRUE(pane.WaitGone("Main Menu › System / Maintenance")) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("♦ Varnex")) << pane.Screen();
}

TEST_F(Dashboard, AResizeRedrawsWithoutLeftovers) {
  VarnexPane pane(size(150, 50));
  start(pane);
  pane.Keys({"Right"});
  ASSERT_TRUE(pane.WaitFor("Understand and manage model/profile selection.")) << pane.Screen();
  // Two steps smaller and then one larger, all wide enough for the dashboard, so both cells left
  // over from a bigger frame and areas not yet drawn would show.
  const struct { int width, height; } sizes[] = {{120, 40}, {95, 35}, {200, 50}};
  for (const auto& s : sizes) {
    // The same program started at the new size draws the reference screen.
    VarnexPane fresh(size(s.width, s.height));
    fresh.Start();
    ASSERT_TRUE(fresh.WaitFor("♦ Varnex")) << fresh.Screen();
    // The resized pane is on the Model tab, so the fresh one has to be moved there too before the
    // two screens can be equal.
    fresh.Keys({"Right"});
    ASSERT_TRUE(fresh.WaitFor("Understand and manage")) << fresh.Screen();
    pane.Resize(s.width, s.height);
    const std::string want = fresh.Screen();
    // As long as a screen is waited for anywhere else.
    const bool same =
        testkit::Eventually([&] { return pane.Screen() == want; }, std::chrono::seconds(20));
    // Whole screens are compared, so a single stale cell fails the check. The wait above allows
    // for frames still being drawn after the resize.
    EXPECT_TRUE(same) << s.width << "x" << s.height << "\n" << pane.Screen() << "\nwant\n" << want;
  }
  // Below 90 columns the numbered menu replaces the dashboard.
  pane.Resize(80, 40);
  // Waiting for the menu first ensures that the two searches below read the new frame and not the
  // last dashboard.
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen();
  EXPECT_EQ(pane.Screen().find("♦ Varnex"), std::string::npos) << pane.Screen();
  EXPECT_EQ(pane.Screen().find("Understand and manage"), std::string::npos) << pane.Screen();
}

}  // namespace
}  // namespace varnex
