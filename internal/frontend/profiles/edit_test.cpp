/*
 * Walks the edit screen from the profile list to the saved file by key presses, checking
 * editPhase, the drawn frame and the file contents along the way. The tests reach a field by
 * counting down presses from the first one, so they depend on the order of the editable fields.
 * Profiles are written before the screen is opened, since it plans its list at that moment; files
 * added later show up only after r or a return from the result.
 */
#include "internal/frontend/profiles/edit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "internal/frontend/profiles/profiles_fixture_test.hpp"

namespace varnex::frontend {
namespace {

using profiletest::ProfileScreens;
using profiletest::Shows;

class EditScreen : public ProfileScreens {
 protected:
  Model Open() {
    Model m = At();
    Activate(m, "edit_profiles");
    return m;
  }
  // Joins the footer into one string, so a comparison covers the order of the hints as well as
  // their text.
  std::string Hints(const Model& m) {
    std::vector<std::string> k;
    for (const auto& c : m.footerCommands()) k.push_back(c.Key + "=" + c.Label);
    return sys::Join(k, " ");
  }
};

// Follows one edit through all five phases. The file gets mode 0640 beforehand, so the check at
// the end can tell that the save kept the permissions.
TEST_F(EditScreen, PortTypedWithALeadingZeroIsSavedPlain) {
  const std::string p = s.ActivateProfile();
  ::chmod(p.c_str(), 0640);
  Model m = Open();
  // One profile: nothing to move to.
  EXPECT_EQ(Hints(m), "enter=edit r=refresh esc=back ?=help q=quit");
  Press(m, {"enter"});
  ASSERT_EQ(m.editPhase, 1);
  EXPECT_EQ(Hints(m), "↑/↓/j/k=move enter=edit field esc=back ?=help q=quit");
  // Four downs from index 0 reach index 4, the port.
  Press(m, {"down", "down", "down", "down", "enter"});
  ASSERT_EQ(m.editPhase, 2);
  EXPECT_EQ(m.editInput, "8000") << "the input starts from the current value";
  EXPECT_EQ(Hints(m), "type=value enter=preview backspace=edit ctrl+u=clear esc=cancel");
  Press(m, {"ctrl+u"});
  Type(m, "08080");
  Press(m, {"enter"});
  ASSERT_EQ(m.editPhase, 3);
  EXPECT_EQ(Hints(m), "y=save n/enter=cancel esc=back ?=help q=quit");
  std::string f = Frame(m);
  EXPECT_TRUE(Shows(f, "  old: 8000"));
  EXPECT_TRUE(Shows(f, "  new: 8080"));

  Press(m, {"n"});
  EXPECT_EQ(m.editPhase, 2) << "n returns to the input";
  EXPECT_EQ(m.editInput, "08080");
  // The kept input 08080 is checked again by enter, and y then saves it, so the file holds the
  // normalised 8080.
  Press(m, {"enter", "y"});
  ASSERT_EQ(m.editPhase, 4);
  EXPECT_EQ(Hints(m), "esc=back ?=help q=quit");
  f = Frame(m);
  EXPECT_TRUE(Shows(f, "Saved."));
  EXPECT_TRUE(Shows(f, "Field: Port (PORT)"));
  EXPECT_TRUE(Shows(File(p), "PORT=\"8080\"\n"));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permission bits to compare.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(sys::TrimSpace(Marker()), p) << "the marker is untouched";

  Press(m, {"esc"});
  EXPECT_EQ(m.editPhase, 0);
  EXPECT_TRUE(Shows(Frame(m), "port: 8080")) << "the list is planned again";
}

// Five downs reach the tensor-parallel size, where 0 is a number but not a positive one. The
// refusal comes at enter, before any question, so the file must be unchanged.
TEST_F(EditScreen, InvalidValuesKeepTheInput) {
  const std::string p = s.WriteProfile();
  const std::string before = File(p);
  Model m = Open();
  Press(m, {"enter", "down", "down", "down", "down", "down", "enter", "ctrl+u"});
  Type(m, "0");
  Press(m, {"enter"});
  EXPECT_EQ(m.editPhase, 2);
  std::string f = Frame(m);
  EXPECT_TRUE(Shows(f, "Invalid value:"));
  EXPECT_TRUE(Shows(f, "  Tensor-parallel size must be a positive integer."));
  Press(m, {"backspace"});
  EXPECT_EQ(m.editPreviewErr, "") << "an edit clears the message";
  EXPECT_EQ(File(p), before);
}

TEST_F(EditScreen, QuestionAndQuitKeysAreTypedOnlyInTheInput) {
  s.WriteProfile();
  Model m = Open();
  Press(m, {"?"});
  EXPECT_TRUE(m.help) << "the list leaves ? to the help overlay";
  // The second ? closes the help overlay; the two enters then open the profile and its first
  // field.
  Press(m, {"?", "enter", "enter", "ctrl+u"});
  Type(m, "q?");
  EXPECT_EQ(m.editInput, "q?");
  EXPECT_FALSE(m.help);
}

TEST_F(EditScreen, TheValueHoldsTwoHundredFiftySixCharacters) {
  s.WriteProfile();
  Model m = Open();
  Press(m, {"enter", "enter", "ctrl+u"});
  for (int i = 0; i < 255; i++) Type(m, "a");
  // € is the 256th character and takes three bytes, so the value is full at 258 bytes and the b
  // after it is dropped.
  Type(m, "€");
  Type(m, "b");
  EXPECT_EQ(m.editInput, std::string(255, 'a') + "€");
  // Backspace on an already empty value has nothing to remove and must not fail.
  Press(m, {"ctrl+u", "backspace"});
  EXPECT_EQ(m.editInput, "");
}

// Giving IMAGE as nullopt writes a.env without that key, which makes it invalid. It still holds
// the first row, so enter is pressed on it straight away, while the valid b.env below shows that
// the list remains usable.
TEST_F(EditScreen, AProfileThatCannotBeEditedStaysInTheList) {
  s.WriteProfile({{"IMAGE", std::nullopt}}, "a.env");
  s.WriteProfile({}, "b.env");
  Model m = Open();
  std::string f = Frame(m);
  EXPECT_TRUE(Shows(f, "▸   test  — invalid (required launch keys missing) (cannot edit)"));
  Press(m, {"enter"});
  EXPECT_EQ(m.editPhase, 0);
  const std::string refusal =
      "This profile is invalid (required launch keys missing) and cannot be edited.";
  EXPECT_TRUE(Shows(Frame(m), refusal));
  Press(m, {"r"});
  EXPECT_TRUE(Shows(Frame(m), refusal)) << "it stays through r";
  // It stands under the row it answered: a move takes it away.
  Press(m, {"down"});
  EXPECT_FALSE(Shows(Frame(m), refusal)) << "it followed the cursor";
  Press(m, {"enter"});
  EXPECT_EQ(m.editPhase, 1);
  EXPECT_EQ(m.editPreviewErr, "");
}

TEST_F(EditScreen, AFieldWithoutAValueShowsADash) {
  s.WriteProfile({}, "a.env");
  Model m = Open();
  Press(m, {"enter"});
  EXPECT_TRUE(Shows(Frame(m), "  ZE affinity mask: —"));
  // Six downs reach the last field and the seventh has no effect. The dash is only how an empty
  // value is drawn: the input opens with an empty string.
  Press(m, {"down", "down", "down", "down", "down", "down", "down", "enter"});
  EXPECT_EQ(m.editInput, "");
  // Each esc goes back one level: from the input to the fields, then to the list, and the one
  // after that closes the screen.
  Press(m, {"esc", "esc"});
  EXPECT_EQ(m.editPhase, 0);
  Press(m, {"esc"});
  EXPECT_FALSE(m.editActive);
}

// Covers both places where a duplicate container name is caught: vllm-a is refused at enter, while
// vllm-z is still free at the question and taken by c.env before the yes.
TEST_F(EditScreen, AFailedSaveIsShownAndTheListKeepsTheCursor) {
  s.WriteProfile({{"CONTAINER_NAME", "vllm-a"}, {"PROFILE_NAME", "a"}}, "a.env");
  const std::string b =
      s.WriteProfile({{"CONTAINER_NAME", "vllm-b"}, {"PROFILE_NAME", "b"}}, "b.env");
  const std::string before = File(b);
  Model m = Open();
  // The first down picks b.env, and the three after the enter reach its container name.
  Press(m, {"down", "enter", "down", "down", "down", "enter", "ctrl+u"});
  // A name another profile has is refused before the question.
  Type(m, "vllm-a");
  Press(m, {"enter"});
  EXPECT_EQ(m.editPhase, 2);
  EXPECT_TRUE(Shows(Frame(m), "Another generated profile (a.env) already uses the container"));
  // One that another profile takes between the question and the yes is
  // refused by the save.
  Press(m, {"ctrl+u"});
  Type(m, "vllm-z");
  Press(m, {"enter"});
  ASSERT_EQ(m.editPhase, 3);
  s.WriteProfile({{"CONTAINER_NAME", "vllm-z"}, {"PROFILE_NAME", "c"}}, "c.env");
  Press(m, {"y"});
  ASSERT_EQ(m.editPhase, 4);
  const std::string f = Frame(m);
  EXPECT_TRUE(Shows(f, "The change was not saved."));
  EXPECT_TRUE(Shows(profiletest::CardTop(f), " warn ")) << "tone 2";
  EXPECT_TRUE(Shows(f, "The profile file was left unchanged."));
  EXPECT_EQ(File(b), before);
  Press(m, {"esc"});
  EXPECT_EQ(m.editPhase, 0);
  // The list is planned again and now has three profiles, yet index 1 is still in range and is
  // kept.
  EXPECT_EQ(m.editProfileCursor, 1);
}

TEST_F(EditScreen, AnEmptyFolderShowsTheNoProfilesCard) {
  Model m = Open();
  // With no profiles, moving and opening must both do nothing: the cursor has no row, and
  // openEditFields returns at its range check.
  Press(m, {"j", "k", "enter"});
  EXPECT_EQ(m.editPhase, 0);
  EXPECT_TRUE(Shows(Frame(m), "No generated profiles found. Run Install / repair stack first."));
  s.WriteProfile();
  Press(m, {"r"});
  EXPECT_TRUE(Shows(Frame(m), "Profiles (1):"));
}

}  // namespace
}  // namespace varnex::frontend
