// Edit profiles keeps the rules of the other profile screens: a typed
// profile name passes the one typed-name rule and is refused before the
// question when another profile has it; and the question's Enter takes the
// default it shows, no.

#include <gtest/gtest.h>

#include "internal/frontend/profiles/profiles_fixture_test.hpp"
#include "internal/runtimeops/profile_edit.hpp"

namespace varnex::frontend {
namespace {
namespace edit_rules_test {

using profiletest::ProfileScreens;
using profiletest::Shows;

class EditRules : public ProfileScreens {
 protected:
  // Profile "a" (active) and "b"; the edit screen on a's PROFILE_NAME input.
  Model OnProfileName() {
    a_ = s.WriteProfile({{"PROFILE_NAME", "a"}, {"CONTAINER_NAME", "vllm-a"}}, "a.env");
    s.WriteProfile({{"PROFILE_NAME", "b"}, {"CONTAINER_NAME", "vllm-b"}}, "b.env");
    s.SetMarker(a_ + "\n");
    Model m = At();
    Activate(m, "edit_profiles");
    Press(m, {"enter", "enter", "ctrl+u"});
    EXPECT_EQ(m.editPhase, 2);
    return m;
  }
  std::string a_;
};

TEST_F(EditRules, ATypedProfileNameFollowsTheRuleOfTheOtherScreens) {
  struct Case {
    const char* typed;
    std::string refusal;  // "" when the question is asked
  };
  const Case cases[] = {
      {".dot", "A profile name must not begin with \".\": .dot would be a hidden file."},
      {"b", "Another generated profile (b.env) is already named b."},
      {"B", "Another generated profile (b.env) is already named B."},
      {"!!!", "Profile name must contain at least one letter"},
      {"a", ""},
      {"fresh name", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Model m = OnProfileName();
    Type(m, c.typed);
    Press(m, {"enter"});
    if (c.refusal.empty()) {
      EXPECT_EQ(m.editPhase, 3) << m.editPreviewErr;
    } else {
      EXPECT_EQ(m.editPhase, 2) << "refused before the question";
      EXPECT_TRUE(Shows(Frame(m), c.refusal)) << Frame(m);
    }
    // The save refuses what the screen refuses, whatever reaches it.
    const runtimeops::EditResult saved =
        runtimeops::ApplyProfileEdit(s.Home(), a_, "PROFILE_NAME", c.typed);
    EXPECT_EQ(saved.Wrote, c.refusal.empty()) << saved.Err;
    if (!c.refusal.empty()) EXPECT_TRUE(sys::Contains(saved.Err, c.refusal)) << saved.Err;
  }
}

TEST_F(EditRules, EnterAtTheQuestionTakesItsDefaultNo) {
  Model m = OnProfileName();
  const std::string before = File(a_);
  Type(m, "fresh");
  Press(m, {"enter"});
  ASSERT_EQ(m.editPhase, 3);
  ASSERT_TRUE(Shows(Frame(m), "Save this change? (y/N)"));
  Press(m, {"enter"});
  EXPECT_EQ(m.editPhase, 2) << "Enter answers no";
  EXPECT_EQ(File(a_), before) << "nothing was written";
  Press(m, {"enter", "y"});
  ASSERT_EQ(m.editPhase, 4);
  EXPECT_TRUE(Shows(Frame(m), "Saved."));
  EXPECT_TRUE(Shows(File(a_), "PROFILE_NAME=\"fresh\""));
}

// Delete this generated profile? (y/N): Enter keeps it.
TEST_F(EditRules, EnterAtTheDeleteQuestionKeepsTheProfile) {
  s.WriteProfile({{"PROFILE_NAME", "b"}, {"CONTAINER_NAME", "vllm-b"}}, "b.env");
  Model m = At();
  Activate(m, "select_profile");
  Press(m, {"d"});
  ASSERT_TRUE(Shows(Frame(m), "Delete this generated profile? (y/N)"));
  Press(m, {"enter"});
  EXPECT_TRUE(sys::IsRegularFile(Generated("b.env"))) << "Enter answers no";
  EXPECT_FALSE(Shows(Frame(m), "Delete this generated profile? (y/N)"));
}

}  // namespace edit_rules_test
}  // namespace
}  // namespace varnex::frontend
