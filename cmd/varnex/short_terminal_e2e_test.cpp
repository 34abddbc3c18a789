// The interface in terminals shorter than its menus, and terminal replies
// arriving on its input, driven from outside in a private tmux server.

#include <gtest/gtest.h>

#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"

namespace varnex {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace short_terminal_e2e_test {

using testkit::VarnexPane;

VarnexPane::Options size(int width, int height) {
  VarnexPane::Options o;
  o.width = width;
  o.height = height;
  return o;
}

std::vector<std::string> rows(const std::string& screen) { return sys::Split(screen, "\n"); }

// The screen row that holds `text`; -1 when none does.
int rowWith(const std::string& screen, const std::string& text) {
  const auto lines = rows(screen);
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

TEST(ShortTerminal, TheMainMenuAt80x24KeepsTitleCursorAndFooter) {
  VarnexPane pane(size(80, 24));
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("▸  1  Select active model profile to load"))
      << pane.Screen() << pane.Stderr();
  const auto lines = rows(pane.Screen());
  ASSERT_GE(lines.size(), 24u);
  EXPECT_EQ(lines[0].rfind(" Varnex // B70 vLLM Operator", 0), 0u) << pane.Screen();
  EXPECT_EQ(lines[3].rfind(" Main Menu ─", 0), 0u) << pane.Screen();
  EXPECT_NE(lines[23].find("quit"), std::string::npos) << pane.Screen();

  // Every step down keeps the cursor on screen, down to the last item.
  for (int i = 0; i < 22; i++) pane.Keys({"Down"});
  ASSERT_TRUE(pane.WaitFor("▸ 23  Exit")) << pane.Screen();
  const std::string screen = pane.Screen();
  EXPECT_EQ(rows(screen)[3].rfind(" Main Menu ─", 0), 0u) << screen;
  EXPECT_NE(rows(screen)[23].find("quit"), std::string::npos) << screen;
  EXPECT_EQ(rowWith(screen, "1  Select active model profile"), -1) << screen;
  pane.Keys({"Enter"});
  EXPECT_EQ(pane.WaitExit(), 0) << pane.Screen() << pane.Stderr();
}

TEST(ShortTerminal, AClickAt80x14OpensTheImageManagerRowUnderIt) {
  VarnexPane pane(size(80, 14));
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("▸  1  Select active model profile")) << pane.Screen() << pane.Stderr();
  for (int i = 0; i < 20; i++) pane.Keys({"Down"});
  ASSERT_TRUE(pane.WaitFor("▸ 21  Image Manager")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("List installed images")) << pane.Screen();
  // The footer takes two rows of hints at 80 columns here, so the window
  // holds two rows of the menu at its ends: End selects the last row, and
  // the row above it, Back, is clicked.
  pane.Keys({"End"});
  ASSERT_TRUE(pane.WaitFor("▸  9  Cloudflare R2 tuned image install")) << pane.Screen();
  const int row = rowWith(pane.Screen(), "8  Back");
  ASSERT_GT(row, 0) << pane.Screen();
  pane.Click(10, row);
  ASSERT_TRUE(pane.WaitGone("Cloudflare R2 tuned image install")) << pane.Screen();
  EXPECT_TRUE(pane.WaitFor("Main Menu")) << pane.Screen();
}

TEST(TerminalReplies, LeaveTheMenuAsItWasAndQStillQuits) {
  VarnexPane pane(size(80, 24));
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("▸  1  Select active model profile")) << pane.Screen() << pane.Stderr();
  // The background colour reply (OSC 11) and a terminfo reply (DCS).
  pane.Bytes("\x1b]11;rgb:0505/0505/0505\x1b\\");
  pane.Bytes("\x1bP+q544e\x1b\\");
  // A key after them shows they were all read: the cursor moves one row.
  pane.Keys({"Down"});
  ASSERT_TRUE(pane.WaitFor("▸  2  ")) << pane.Screen();
  const std::string screen = pane.Screen();
  EXPECT_EQ(rows(screen)[3].rfind(" Main Menu ─", 0), 0u) << screen;
  EXPECT_EQ(screen.find("Development stub"), std::string::npos) << screen;
  pane.Keys({"q"});
  EXPECT_EQ(pane.WaitExit(), 0) << pane.Screen() << pane.Stderr();
}

}  // namespace short_terminal_e2e_test
}  // namespace
}  // namespace varnex
