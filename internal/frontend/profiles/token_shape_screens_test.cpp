// The screens that show the user's own values (the readiness card and the
// profile screens) hide a word shaped like a Hugging Face token, not only
// the tokens the program knows: a profile may hold one nobody told it of.

#include <gtest/gtest.h>

#include <string>

#include "internal/frontend/profiles/profiles_fixture_test.hpp"
#include "internal/frontend/runtime/ready.hpp"
#include "internal/installer/launch/token_mask.hpp"
#include "internal/runtimeops/readiness.hpp"

namespace varnex::frontend {
namespace token_shape_screens_test {
namespace {

using profiletest::ProfileScreens;
using profiletest::Shows;

// Shaped like a token; the program is never told of it.
const std::string kShaped = "hf_Q7xScreensNobodyToldOfItAaBbCcDdEeFf4";

bool ShowsShaped(const std::string& text) { return installer::ShowsToken(text, {kShaped}); }

class TokenShapedScreens : public ProfileScreens {
 protected:
  // The active profile, a token-shaped word in the values the screens show.
  std::string Write() {
    const std::string p = s.WriteProfile({{"PROFILE_NAME", "run" + kShaped},
                                          {"MODEL", "org/" + kShaped},
                                          {"SERVED_MODEL_NAME", "x" + kShaped},
                                          {"ZE_AFFINITY_MASK", "0," + kShaped},
                                          {"EXTRA_DOCKER_ENVS", "MY_KEY=%3D" + kShaped}},
                                         "t.env");
    s.SetMarker(p + "\n");
    return p;
  }
};

TEST_F(TokenShapedScreens, TheProfileScreensShowNoTokenShapedWord) {
  Write();
  struct Case {
    const char* action;
    std::initializer_list<std::string> keys;  ///< pressed once it is open
    const char* shows;                        ///< what proves the screen drew the profile
  };
  const Case cases[] = {
      {"select_profile", {}, "org/"},
      {"edit_profiles", {"enter"}, "org/"},
      {"duplicate_current_profile", {}, "org/"},
      {"qsm_enter_hf_model_id", {}, "org/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    Model m = At(100, 60);
    Activate(m, c.action);
    Press(m, c.keys);
    const std::string frame = Frame(m);
    EXPECT_TRUE(Shows(frame, c.shows));
    EXPECT_FALSE(ShowsShaped(frame)) << frame;
  }
}

TEST_F(TokenShapedScreens, TheReadinessCardShowsNoTokenShapedWord) {
  const std::string p = Write();
  runtimeops::Readiness r;
  r.ActiveProfilePath = p;
  r.ProfileFound = true;
  r.ProfileStatus = "found";
  r.Container = "vllm-" + kShaped;
  r.Image = "intel/llm-scaler-vllm:" + kShaped;
  r.Model = "org/" + kShaped;
  r.Port = "8000";
  r.TPSize = "1";
  r.ZEAffinityMask = "0," + kShaped;
  r.State = "ready";
  r.ModelsChecked = true;
  r.ServedModel = "x" + kShaped;
  r.Notes = {"the profile serves x" + kShaped};
  const std::string card = sys::Join(readyBody(r, 96), "\n");
  EXPECT_TRUE(Shows(card, "Model:"));
  EXPECT_TRUE(Shows(card, "org/"));
  EXPECT_FALSE(ShowsShaped(card)) << card;
}

}  // namespace
}  // namespace token_shape_screens_test
}  // namespace varnex::frontend
