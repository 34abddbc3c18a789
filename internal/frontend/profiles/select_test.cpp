/*
 * Drives the profile list screen with keys, wheel steps and resizes, then checks the drawn frame,
 * the model's select fields and the files on disk. Profiles and the marker are written before
 * Open, because activating the screen is what lists them; a file changed later shows up once "r"
 * is pressed. A delete runs through selectPhase: 0 is the plain list, 1 the open question. Cursor
 * checks count profiles from 0, in the order of their file names.
 */
#include "internal/frontend/profiles/select.hpp"

#include <gtest/gtest.h>

#include "internal/frontend/profiles/profiles_fixture_test.hpp"
#include "internal/sys/text.hpp"

namespace varnex::frontend {
namespace {

using profiletest::ProfileScreens;
using profiletest::Shows;

class SelectScreen : public ProfileScreens {
 protected:
  Model Open(int width = 100, int height = 60) {
    Model m = At(width, height);
    Activate(m, "select_profile");
    return m;
  }
  // Profiles a.env … of valid content, named by their file.
  void Profiles(int n) {
    // The letters follow the loop, so list index and name agree: index 0 is a.env with container
    // vllm-a, index 2 is c.env. Cursor checks below rely on that.
    for (int i = 0; i < n; i++) {
      const std::string name(1, static_cast<char>('a' + i));
      s.WriteProfile({{"PROFILE_NAME", name}, {"CONTAINER_NAME", "vllm-" + name}}, name + ".env");
    }
  }
};

TEST_F(SelectScreen, AnEmptyFolderShowsTheWarnCardAndRefreshes) {
  Model m = Open();
  std::string f = Frame(m);
  EXPECT_TRUE(Shows(f, "No generated profiles found."));
  EXPECT_TRUE(Shows(profiletest::CardTop(f), " warn ")) << "tone 2";
  EXPECT_TRUE(Shows(f, Generated("").substr(0, Generated("").size() - 1)));
  // With no profile under the cursor both keys have to do nothing: no question opens, no outcome
  // is set and no marker file appears.
  Press(m, {"enter", "d"});
  EXPECT_EQ(m.selectPhase, 0);
  EXPECT_FALSE(m.selectApplied);
  EXPECT_EQ(Marker(), "<none>");

  s.WriteProfile();
  Press(m, {"r"});
  f = Frame(m);
  EXPECT_TRUE(Shows(f, "Profiles (1):"));
  EXPECT_TRUE(Shows(f, "▸   test"));
}

TEST_F(SelectScreen, EnterMakesTheProfileActiveOrSaysWhyNot) {
  const std::string a = s.WriteProfile({{"PROFILE_NAME", "alpha"}}, "a.env");
  // Leaving IMAGE out makes this profile invalid. It sits between two valid ones, so the cursor
  // reaches it with one "down" and must be able to leave it again.
  s.WriteProfile({{"IMAGE", std::nullopt}}, "b.env");
  const std::string c = s.WriteProfile({{"PROFILE_NAME", "gamma"}}, "c.env");
  s.SetMarker(a + "\n");
  Model m = Open();
  EXPECT_TRUE(Shows(Frame(m), "▸ * alpha  (active)"));

  Press(m, {"down", "enter"});
  std::string f = Frame(m);
  EXPECT_TRUE(Shows(f, "Selection failed:"));
  EXPECT_TRUE(
      Shows(f, "  this profile is invalid (required launch keys missing) and cannot be selected"));
  EXPECT_EQ(Marker(), a + "\n") << "nothing is written";

  Press(m, {"down", "enter"});
  f = Frame(m);
  EXPECT_TRUE(Shows(f, "Active profile updated."));
  EXPECT_TRUE(Shows(f, "▸ * gamma  (active)"));
  // The marker is compared without surrounding blanks, so the path counts and a closing newline
  // does not.
  EXPECT_EQ(sys::TrimSpace(Marker()), c);
  EXPECT_EQ(m.selectCursor, 2) << "the cursor keeps its index after the reload";

  Press(m, {"enter"});
  EXPECT_TRUE(Shows(Frame(m), "Already active - no change written."));
  Press(m, {"up"});
  EXPECT_FALSE(m.selectApplied) << "a move clears the outcome";
}

// The refusal comes at the first key, before any question, so there is no open "y" that could
// still remove the file.
TEST_F(SelectScreen, TheActiveProfileIsNeverDeleted) {
  const std::string a = s.ActivateProfile();
  Model m = Open();
  Press(m, {"d"});
  EXPECT_EQ(m.selectPhase, 0) << "no confirmation";
  const std::string f = Frame(m);
  EXPECT_TRUE(Shows(f, "Delete failed:"));
  EXPECT_TRUE(Shows(f, "  Active profile cannot be deleted. Select another profile first."));
  EXPECT_TRUE(sys::ReadFile(a).ok());
}

TEST_F(SelectScreen, DeletingTheLastAndTheOnlyProfile) {
  Profiles(3);
  s.SetMarker(Generated("a.env"));
  Model m = Open();
  // Three profiles put "end" on index 2, c.env, which is not the active a.env, so "d" may ask.
  Press(m, {"end", "d"});
  ASSERT_EQ(m.selectPhase, 1);
  std::string f = Frame(m);
  EXPECT_TRUE(Shows(f, "Delete this generated profile? (y/N)"));
  EXPECT_TRUE(Shows(f, Generated("c.env")));
  EXPECT_TRUE(Shows(f, "active: no"));

  // The wheel and other keys do nothing in the question.
  uikit::term::MouseWheelMsg up;
  // Wheel up is the telling direction here: from index 2 it would move the cursor to 1 if the
  // question let it through.
  up.button = uikit::term::MouseButton::kWheelUp;
  m.Update(up);
  Press(m, {"x", "down"});
  EXPECT_EQ(m.selectPhase, 1);
  EXPECT_EQ(m.selectCursor, 2);

  Press(m, {"n"});
  EXPECT_EQ(m.selectPhase, 0);
  EXPECT_TRUE(sys::ReadFile(Generated("c.env")).ok()) << "n keeps the file";

  Press(m, {"d", "y"});
  EXPECT_FALSE(sys::ReadFile(Generated("c.env")).ok());
  // Index 2 no longer exists once two profiles are left, so the cursor is clamped to 1, which is
  // b.
  EXPECT_EQ(m.selectCursor, 1) << "the cursor moves to the new last profile";
  f = Frame(m);
  EXPECT_TRUE(Shows(f, "Deleted profile:"));
  EXPECT_TRUE(Shows(f, "▸   b"));
  EXPECT_EQ(Marker(), Generated("a.env")) << "the marker is never touched";

  // The only profile left after the active one's marker is moved away.
  s.SetMarker("");
  // The refresh makes the screen read the emptied marker, so a.env is no longer protected. The
  // first "d", "y" removes b at index 1, the cursor falls to 0, and the second pair removes a.
  Press(m, {"r", "d", "y", "d", "y"});
  EXPECT_TRUE(Shows(Frame(m), "No generated profiles found."));
}

// The row of the frame that holds `text`; -1 when none does.
int RowOf(const std::string& frame, const std::string& text) {
  const auto lines = sys::Split(frame, "\n");
  // Rows count from 0 at the top and the first match wins, so a text drawn in several blocks gives
  // the row of the uppermost one.
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

TEST_F(SelectScreen, ATwentyRowTerminalWindowsTheListAroundTheCursor) {
  Profiles(4);
  s.SetMarker(Generated("a.env"));
  Model m = Open(100, 20);
  std::string f = Frame(m);
  EXPECT_TRUE(Shows(f, "▸ * a  (active)"));
  EXPECT_TRUE(Shows(f, "↓ ")) << "profiles below are cut";
  EXPECT_TRUE(Shows(f, "╰")) << "the card keeps its bottom border";
  EXPECT_EQ(static_cast<int>(sys::Split(f, "\n").size()), 20);

  Press(m, {"pgdown"});
  // At 40 rows the card has 31 rows inside, so 20 rows leave 11. Two go to the "more" lines, and
  // the remaining 9 hold one whole block of five.
  EXPECT_EQ(m.selectCursor, 1) << "a page holds one block of five lines";
  EXPECT_TRUE(Shows(Frame(m), "▸   b"));
  Press(m, {"pgdown", "pgdown", "pgdown"});
  EXPECT_EQ(m.selectCursor, 3) << "never past the last profile";
  f = Frame(m);
  EXPECT_TRUE(Shows(f, "▸   d"));
  EXPECT_TRUE(Shows(f, "↑ "));
  Press(m, {"pgup", "pgup", "pgup", "pgup", "pgup"});
  EXPECT_EQ(m.selectCursor, 0) << "never above the first";

  // The wheel moves one profile per step.
  uikit::term::MouseWheelMsg down;
  down.button = uikit::term::MouseButton::kWheelDown;
  m.Update(down);
  EXPECT_EQ(m.selectCursor, 1);
  EXPECT_TRUE(Shows(Frame(m), "▸   b"));
}

TEST_F(SelectScreen, AResizeKeepsTheCursorInView) {
  Profiles(4);
  Model m = Open(100, 60);
  Press(m, {"end"});
  EXPECT_EQ(m.selectCursor, 3);
  EXPECT_EQ(Frame(m).find(" more"), std::string::npos) << "everything fits";
  m.Update(uikit::term::WindowSizeMsg{100, 20});
  const std::string f = Frame(m);
  EXPECT_TRUE(Shows(f, "▸   d"));
  EXPECT_TRUE(Shows(f, "      TP: "));
  // The TP row has to stand above the bottom border, so the resized window shows the details of
  // the cursor's block and not just its head.
  EXPECT_LT(RowOf(f, "      TP: —"), RowOf(f, "╰"));
}

TEST_F(SelectScreen, PagesMoveByTheBlocksThatFit) {
  Profiles(9);
  // 40 rows: 31 rows inside the card, 29 of them between the two "more"
  // lines: five blocks of five lines a page.
  Model m = Open(100, 40);
  Press(m, {"pgdown"});
  // 29 rows hold five blocks of five lines with four rows left over, so a page goes from index 0
  // to 5. The next would reach 10 and stops at 8, the last of nine.
  EXPECT_EQ(m.selectCursor, 5);
  EXPECT_TRUE(Shows(Frame(m), "▸   f"));
  Press(m, {"pgdown"});
  EXPECT_EQ(m.selectCursor, 8);
  Press(m, {"home"});
  EXPECT_EQ(m.selectCursor, 0);
  // Index 0 alone is not enough: the window must go back to the very top, or the intro above the
  // first block would stay cut off.
  EXPECT_EQ(m.bodyScroll, 0);
  EXPECT_TRUE(Shows(Frame(m), "Active profile:"));
}

// A name of 400 characters needs more than ten rows inside a 40 column card, and the detail lines
// follow it. Such a block cannot fit, so its head is what must stay visible.
TEST_F(SelectScreen, ABlockTallerThanTheWindowIsShownFromItsHead) {
  Profiles(2);
  s.WriteProfile({{"PROFILE_NAME", std::string(400, 'n')}}, "c.env");
  Model m = Open(40, 20);
  Press(m, {"end"});
  const std::string f = Frame(m);
  EXPECT_TRUE(Shows(f, "▸   nnnn"));
  EXPECT_TRUE(Shows(f, "↓ ")) << "the rest of the block is cut";
  EXPECT_TRUE(Shows(f, "╰"));
}

TEST_F(SelectScreen, ValuesFromTheFilesAreDrawnWithoutControlBytes) {
  // Control characters make a profile unreadable; what reaches the screen of
  // it is its file name and why.
  s.ActivateProfile({{"MODEL", "evil\x1b]0;title\x07model"}, {"PROFILE_NAME", "x\x1b[2Jy"}});
  // Characters that change how text around them shows are read, not drawn.
  s.WriteProfile({{"MODEL", "evil\u202emodel"}, {"PROFILE_NAME", "other"}}, "other.env");
  Model m = Open();
  // The raw render is searched here, with its escape bytes, because a sequence that came through
  // from a file would be among them.
  const std::string raw = m.render();
  EXPECT_EQ(raw.find("\x1b]0;"), std::string::npos);
  EXPECT_EQ(raw.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(raw.find("\u202e"), std::string::npos);
  EXPECT_TRUE(Shows(Frame(m), "unreadable (could not parse profile)"));
  EXPECT_TRUE(Shows(Frame(m), "model: evilmodel"));
}

TEST_F(SelectScreen, FooterAndClosing) {
  Profiles(1);
  Model m = Open();
  auto keys = [&] {
    std::vector<std::string> k;
    for (const auto& c : m.footerCommands()) k.push_back(c.Key + "=" + c.Label);
    return sys::Join(k, " ");
  };
  // One profile: nothing to move to.
  EXPECT_EQ(keys(), "enter=set active d=delete r=refresh esc=back ?=help q=quit");
  Press(m, {"d"});
  EXPECT_EQ(keys(), "y=delete n/enter/esc=cancel ?=help q=quit");
  // The first "esc" only cancels the question; the second closes the screen, which also drops its
  // plan.
  Press(m, {"esc", "esc"});
  EXPECT_FALSE(m.selectActive);
  EXPECT_FALSE(m.selectPlan);
}

}  // namespace
}  // namespace varnex::frontend
