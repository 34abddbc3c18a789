// The program from outside: its command line, and the interface running in a
// pane of a private tmux server.

#include "internal/testkit/e2e.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {

using testkit::Outcome;
using testkit::RunVarnex;
using testkit::VarnexPane;

const char* kUsage =
    "usage: varnex api <start|stop|restart|select-profile|download-model|known-models|tuned-image> "
    "[flags]\n";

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
      {"api", {"api"}, {}, 2, "", kUsage},
      {"api with a verb", {"api", "start", "--port", "9000"}, {}, 2, "", kUsage},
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
  for (auto& l : lines) l.erase(l.find_last_not_of(' ') + 1);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

void expectCookedAfterExit(const VarnexPane& pane) {
  const auto flags = sys::Fields(pane.SttyAfterExit());
  for (const char* f : {"icanon", "echo", "isig", "icrnl", "opost"}) {
    EXPECT_NE(std::find(flags.begin(), flags.end(), f), flags.end()) << f << " not restored:\n"
                                                                     << pane.SttyAfterExit();
  }
}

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
  EXPECT_EQ(rows(pane.Screen()), rows(golden)) << pane.Screen();
}

TEST_F(Interface, TheShortcutOverlayOpensAndCloses) {
  pane.Keys({"?"});
  ASSERT_TRUE(pane.WaitFor("Keyboard Shortcuts / Controls")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("toggle keyboard shortcuts"), std::string::npos);
  EXPECT_EQ(pane.Screen().find("23  Exit"), std::string::npos);
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen();
  EXPECT_EQ(pane.Screen().find("Keyboard Shortcuts"), std::string::npos);
}

TEST_F(Interface, TheModelManagerSubMenuAndBack) {
  pane.Keys({"2"});
  ASSERT_TRUE(pane.WaitFor("Show model root + free space")) << pane.Screen();
  const auto lines = rows(pane.Screen());
  ASSERT_GE(lines.size(), 13u);
  EXPECT_EQ(lines[3], std::string(72, ' ') + "╭──────╮");
  EXPECT_EQ(lines[4].rfind(" Model Manager ─", 0), 0u) << lines[4];
  EXPECT_EQ(lines[4].substr(lines[4].size() - std::string("│ Back │").size()), "│ Back │");
  EXPECT_EQ(lines[7], "▸  1  Show model root + free space");
  EXPECT_EQ(lines[12], "   6  Back");
  EXPECT_NE(lines.back().find("esc  back"), std::string::npos) << lines.back();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen();
  EXPECT_EQ(rows(pane.Screen())[5], "▸  1  Select active model profile to load");
}

TEST_F(Interface, AnUnservedActionShowsTheStubCard) {
  pane.Keys({"5"});
  ASSERT_TRUE(pane.WaitFor("Development stub — no action executed.")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("Action: Start / load model"), std::string::npos);
  EXPECT_NE(pane.Screen().find("ID:     start_load_model"), std::string::npos);
  pane.Keys({"Escape"});
  EXPECT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen();
}

TEST_F(Interface, QQuitsAndRestoresTheTerminal) {
  pane.Keys({"q"});
  ASSERT_EQ(pane.WaitExit(), 0) << pane.Screen() << pane.Stderr();
  EXPECT_EQ(pane.Stderr(), "");
  expectCookedAfterExit(pane);
}

TEST_F(Interface, CtrlCQuitsFromASubMenu) {
  pane.Keys({"2"});
  ASSERT_TRUE(pane.WaitFor("Delete local model")) << pane.Screen();
  pane.Keys({"C-c"});
  ASSERT_EQ(pane.WaitExit(), 0) << pane.Screen() << pane.Stderr();
  expectCookedAfterExit(pane);
}

TEST_F(Interface, ExitItemQuits) {
  for (int i = 0; i < 22; i++) pane.Keys({"Down"});
  ASSERT_TRUE(pane.WaitFor("▸ 23  Exit")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_EQ(pane.WaitExit(), 0) << pane.Screen() << pane.Stderr();
  expectCookedAfterExit(pane);
}

}  // namespace
}  // namespace varnex
