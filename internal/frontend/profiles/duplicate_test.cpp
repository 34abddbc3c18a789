/*
 * Drives the duplicate screen through simulated key presses and checks both the drawn frame and
 * the files on disk. The screen's state is read from duplicatePhase: 0 takes the typed name, 1
 * shows the finished copy with its y/N question, and 2 is the refusal when no profile is active.
 * Each test first puts profiles, and where needed the active marker, in place and only then opens
 * the screen. Making the copy and moving the marker are checked as two separate steps, since only
 * a yes may change the marker.
 */
#include "internal/frontend/profiles/duplicate.hpp"

#include <gtest/gtest.h>

#include "internal/frontend/profiles/profiles_fixture_test.hpp"

namespace varnex::frontend {
namespace {

using profiletest::ProfileScreens;
using profiletest::Shows;

class DuplicateScreen : public ProfileScreens {
 protected:
  Model Open() {
    Model m = At();
    Activate(m, "duplicate_current_profile");
    return m;
  }
};

// WriteProfile alone sets no marker, so a profile exists but none is active. The refusal has no
// text input and no question: y and enter are ignored, while backspace leaves the screen.
TEST_F(DuplicateScreen, WithoutAnActiveProfileItRefuses) {
  s.WriteProfile();
  Model m = Open();
  EXPECT_EQ(m.duplicatePhase, 2);
  const std::string f = Frame(m);
  EXPECT_TRUE(Shows(f, "Cannot duplicate the active profile."));
  EXPECT_TRUE(Shows(f, "No active profile selected. Select or create a profile first."));
  Press(m, {"y", "enter"});
  EXPECT_TRUE(m.duplicateActive);
  Press(m, {"backspace"});
  EXPECT_FALSE(m.duplicateActive);
}

// TEST_Copy.env differs from the prefilled test_copy only in letter case and still counts as
// taken. The input keeps test_copy; the suffix shows up in the previewed file and profile name, as
// test_copy-2.
TEST_F(DuplicateScreen, ThePrefilledNamePreviewsASuffixInAnyLetterCase) {
  s.ActivateProfile();
  s.WriteProfile({{"PROFILE_NAME", "other"}, {"CONTAINER_NAME", "vllm-other"}}, "TEST_Copy.env");
  Model m = Open();
  EXPECT_EQ(m.duplicateName, "test_copy");
  const std::string f = Frame(m);
  EXPECT_TRUE(Shows(f, "  test_copy▌"));
  EXPECT_TRUE(Shows(f, Generated("test_copy-2.env")));
  EXPECT_TRUE(Shows(f, "  profile name:   test_copy-2"));
  EXPECT_TRUE(Shows(f, "  (a unique suffix was added to avoid a collision)"));
}

TEST_F(DuplicateScreen, CopyThenSetActive) {
  const std::string src = s.ActivateProfile();
  Model m = Open();
  Press(m, {"ctrl+u"});
  Type(m, "q?fast");
  EXPECT_TRUE(m.duplicateActive) << "q and ? are typed into the name";
  EXPECT_EQ(m.duplicateName, "q?fast");
  // The name q?fast has six characters, so the seventh backspace meets an empty name. Unlike on
  // the refusal card, it must not close the screen here.
  Press(m, {"backspace", "backspace", "backspace", "backspace", "backspace", "backspace", "backspace"});
  EXPECT_TRUE(m.duplicateActive) << "backspace on an empty name keeps the screen";
  Type(m, "fast");
  Press(m, {"enter"});
  ASSERT_EQ(m.duplicatePhase, 1);
  const std::string copy = Generated("fast.env");
  std::string f = Frame(m);
  EXPECT_TRUE(Shows(f, "Duplicate created."));
  EXPECT_TRUE(Shows(f, "  container name: vllm-fast"));
  EXPECT_TRUE(Shows(f, "Set the duplicate as the active profile? (y/N)"));
  EXPECT_TRUE(Shows(File(copy), "PROFILE_NAME=\"fast\""));
  EXPECT_EQ(sys::TrimSpace(Marker()), src) << "the copy alone changes no marker";

  Press(m, {"y"});
  EXPECT_TRUE(Shows(Frame(m), "The duplicate is now the active profile."));
  EXPECT_EQ(sys::TrimSpace(Marker()), copy);
  Press(m, {"enter"});
  EXPECT_TRUE(m.duplicateActive) << "enter on the result does nothing";
  Press(m, {"esc"});
  EXPECT_FALSE(m.duplicateActive);
}

TEST_F(DuplicateScreen, EnterInTheDoneCardKeepsTheActiveProfile) {
  const std::string src = s.ActivateProfile();
  Model m = Open();
  Press(m, {"enter"});
  // An empty duplicateSetActive in phase 1 means that the copy exists and the question is still
  // unanswered.
  ASSERT_TRUE(m.duplicateSetActive == std::nullopt && m.duplicatePhase == 1);
  // Enter takes the question's default, No, as "n" does.
  Press(m, {"enter"});
  EXPECT_FALSE(m.duplicateActive) << "enter on the question keeps the current profile";
  EXPECT_EQ(sys::TrimSpace(Marker()), src);
  // Answering no keeps the copy on disk; only the marker stays as it was.
  EXPECT_TRUE(sys::ReadFile(Generated("test_copy.env")).ok());
}

// The name !!/ leaves nothing to build a file name from, so there is no preview, and enter stays
// in phase 0 with the failure held in duplicateResult.
TEST_F(DuplicateScreen, AnUnusableNameStaysInTheInput) {
  s.ActivateProfile();
  Model m = Open();
  Press(m, {"ctrl+u"});
  Type(m, "!!/");
  EXPECT_TRUE(Shows(Frame(m), "Enter a name to preview the destination."));
  Press(m, {"enter"});
  EXPECT_EQ(m.duplicatePhase, 0);
  EXPECT_TRUE(Shows(Frame(m), "Could not create the duplicate:"));
  Press(m, {"backspace"});
  EXPECT_FALSE(m.duplicateResult) << "the next edit clears the message";
  Press(m, {"esc"});
  EXPECT_FALSE(m.duplicateActive);
}

TEST_F(DuplicateScreen, TheNameHoldsSixtyFourCharacters) {
  s.ActivateProfile();
  Model m = Open();
  Press(m, {"ctrl+u"});
  for (int i = 0; i < 63; i++) Type(m, "a");
  // With 63 letters before it, é is the 64th character but brings the name to 65 bytes, which
  // shows that the limit counts characters.
  Type(m, "é");
  EXPECT_EQ(m.duplicateName, std::string(63, 'a') + "é") << "a two-byte character is one";
  Type(m, "b");
  Press(m, {"space", "tab"});
  EXPECT_EQ(m.duplicateName, std::string(63, 'a') + "é");
  Press(m, {"backspace"});
  EXPECT_EQ(m.duplicateName, std::string(63, 'a')) << "backspace drops the whole character";
}

TEST_F(DuplicateScreen, Footer) {
  s.ActivateProfile();
  Model m = Open();
  // The lambda holds m by reference, so each call reads the footer of the phase the model is in by
  // then. Help and quit are missing from the first footer because ? and q are typed into the name
  // there.
  auto keys = [&] {
    std::vector<std::string> k;
    for (const auto& c : m.footerCommands()) k.push_back(c.Key + "=" + c.Label);
    return sys::Join(k, " ");
  };
  EXPECT_EQ(keys(), "type=profile name enter=create backspace=edit ctrl+u=clear esc=cancel");
  Press(m, {"enter"});
  EXPECT_EQ(keys(), "y=set active n/enter=keep current esc=back ?=help q=quit");
  Press(m, {"y"});
  EXPECT_EQ(keys(), "esc=back ?=help q=quit");
}

}  // namespace
}  // namespace varnex::frontend
