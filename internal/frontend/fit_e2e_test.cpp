// Screens that fit, from outside: the built program in a pane of a private
// tmux server at the sizes people use.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/installer/models/models.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"

namespace varnex {
namespace {

using testkit::VarnexPane;

VarnexPane::Options Size(int width, int height) {
  VarnexPane::Options o;
  o.width = width;
  o.height = height;
  return o;
}

// The line of the screen that holds the cursor mark; "" when none does.
std::string CursorLine(const std::string& screen) {
  for (const auto& line : sys::Split(screen, "\n")) {
    if (line.find("▸ ") != std::string::npos) return line;
  }
  return "";
}

TEST(FitE2E, TheKnownModelConfirmedIsTheOneDrawnUnderTheCursor) {
  VarnexPane pane(Size(120, 40));
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("Varnex")) << pane.Screen();
  pane.Keys({"2"});
  ASSERT_TRUE(pane.WaitFor("Download pretuned/tested models")) << pane.Screen();
  pane.Keys({"3"});
  ASSERT_TRUE(pane.WaitFor("Choose a supported model to get ready:")) << pane.Screen();
  const auto known = installer::KnownWorkingModels();
  ASSERT_FALSE(known.empty());
  for (int i = 0; i < 7; i++) pane.Keys({"Down"});
  const std::string& want = known[std::min<size_t>(7, known.size() - 1)].Label;
  ASSERT_TRUE(pane.WaitFor("▸ " + want)) << pane.Screen();
  const std::string drawn = CursorLine(pane.Screen());
  ASSERT_NE(drawn.find(want), std::string::npos) << pane.Screen();
  EXPECT_NE(pane.Screen().find("╰"), std::string::npos) << "the card keeps its bottom border";
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Details:")) << pane.Screen();
  EXPECT_TRUE(pane.WaitFor("model:          " + want)) << pane.Screen();
}

TEST(FitE2E, LiveStatusScrolledToItsLastLaunchSection) {
  VarnexPane pane(Size(80, 24));
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("Main Menu")) << pane.Screen();
  // "Status / live model" is item 17: six rows above Exit.
  pane.Keys({"End"});
  ASSERT_TRUE(pane.WaitFor("▸ 23  Exit")) << pane.Screen();
  for (int i = 0; i < 6; i++) pane.Keys({"Up"});
  ASSERT_TRUE(pane.WaitFor("▸ 17  Status / live model")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Status:   ", std::chrono::seconds(60))) << pane.Screen();
  EXPECT_EQ(pane.Screen().find("Last launch:"), std::string::npos) << "cut at 24 rows";
  EXPECT_NE(pane.Screen().find("↓ "), std::string::npos) << pane.Screen();
  bool shown = false;
  for (int i = 0; i < 8 && !shown; i++) {
    pane.Keys({"NPage"});  // PgDn in tmux's key names
    shown = pane.WaitFor("Last launch:", std::chrono::seconds(2));
  }
  EXPECT_TRUE(shown) << pane.Screen();
  EXPECT_NE(pane.Screen().find("╰"), std::string::npos) << pane.Screen();
}

TEST(FitE2E, EndOnTheMainMenuReachesExit) {
  VarnexPane pane(Size(80, 24));
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("Main Menu")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("↓ "), std::string::npos) << "items follow below\n" << pane.Screen();
  pane.Keys({"End"});
  ASSERT_TRUE(pane.WaitFor("▸ 23  Exit")) << pane.Screen();
  pane.Keys({"Enter"});
  EXPECT_EQ(pane.WaitExit(), 0);
}

}  // namespace
}  // namespace varnex
