// The profile screens from outside: the program in a pane of a private tmux
// server on a home with generated profiles.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {

using testkit::VarnexPane;

// A profile that loads and validates, named `name`.
std::string profileText(const std::string& name) {
  return "PROFILE_NAME=\"" + name + "\"\nMODEL=\"Qwen/Qwen3-8B\"\n" +
         "IMAGE=\"intel/llm-scaler-vllm:0.14.0-b8.3.1\"\nCONTAINER_NAME=\"vllm-" + name +
         "\"\nPORT=\"8000\"\nTP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\n" +
         "MAX_MODEL_LEN=\"8192\"\nMAX_BATCHED_TOKENS=\"8192\"\nGPU_MEMORY_UTILIZATION=\"0.9\"\n";
}

class ProfilesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"alpha", "beta", "gamma"}) {
      pane.home().Write(std::string("varnex/profiles/generated/") + n + ".env", profileText(n));
    }
    pane.home().Write("varnex/.current_profile", Gen("alpha") + "\n");
  }
  std::string Gen(const std::string& name) const {
    return pane.home().path() + "/varnex/profiles/generated/" + name + ".env";
  }
  std::string Marker() const {
    return std::string(
        sys::TrimSpace(sys::ReadFile(pane.home().path() + "/varnex/.current_profile").value_or("")));
  }
  void Start() {
    pane.Start();
    ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen() << pane.Stderr();
  }
  // Esc, then waits for the menu (a key right after esc would read as alt).
  void BackToMenu() {
    pane.Keys({"Escape"});
    ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen();
  }
  VarnexPane pane;
};

TEST_F(ProfilesE2E, SelectDeleteDuplicateAndEdit) {
  Start();
  pane.Keys({"1"});
  ASSERT_TRUE(pane.WaitFor("Profiles (3):")) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("▸ * alpha  (active)")) << pane.Screen();
  pane.Keys({"Down", "Enter"});
  ASSERT_TRUE(pane.WaitFor("Active profile updated.")) << pane.Screen();
  EXPECT_EQ(Marker(), Gen("beta"));

  pane.Keys({"Down", "d"});
  ASSERT_TRUE(pane.WaitFor("Delete this generated profile? (y/N)")) << pane.Screen();
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitFor("Deleted profile:")) << pane.Screen();
  EXPECT_FALSE(sys::ReadFile(Gen("gamma")).ok());
  EXPECT_TRUE(sys::ReadFile(Gen("alpha")).ok());
  BackToMenu();

  pane.Keys({"3"});
  ASSERT_TRUE(pane.WaitFor("  beta_copy▌")) << pane.Screen();
  pane.Keys({"C-u"});
  pane.Type("fresh");
  ASSERT_TRUE(pane.WaitFor("  fresh▌")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Duplicate created.")) << pane.Screen();
  EXPECT_EQ(Marker(), Gen("beta"));
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitFor("The duplicate is now the active profile.")) << pane.Screen();
  EXPECT_EQ(Marker(), Gen("fresh"));
  EXPECT_NE(sys::ReadFile(Gen("fresh")).value_or("").find("CONTAINER_NAME=\"vllm-fresh\""),
            std::string::npos);
  BackToMenu();

  pane.Keys({"4"});
  ASSERT_TRUE(pane.WaitFor("Use ↑/↓ to move, enter to edit")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Field to edit:")) << pane.Screen();
  pane.Keys({"Down", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(pane.WaitFor("Field: Port (PORT)")) << pane.Screen();
  pane.Keys({"C-u"});
  pane.Type("08080");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("new: 8080")) << pane.Screen();
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitFor("Saved.")) << pane.Screen();
  EXPECT_NE(sys::ReadFile(Gen("alpha")).value_or("").find("PORT=\"8080\"\n"), std::string::npos);
  EXPECT_EQ(Marker(), Gen("fresh")) << "an edit never moves the marker";
}

TEST_F(ProfilesE2E, ProfileFromRecipeWithFakeHostTools) {
  const std::string discovery =
      sys::ReadFile(testkit::TestdataPath("hostfacts/xpu-smi/discovery-single.json")).value();
  pane.path().Add("xpu-smi", testkit::FakeProgram{discovery});
  pane.path().Add("docker", testkit::FakeProgram{});
  // The recipe's model is there: only the override stands in the way.
  pane.home().Mkdir("varnex-models/REPLACE_ME__your-model");
  // The name the override's mark gives "alpha" is taken too.
  pane.home().Write("varnex/profiles/generated/alpha_OVERRIDE.env",
                    profileText("alpha_OVERRIDE"));
  Start();
  for (int i = 0; i < 19; i++) pane.Keys({"Down"});
  ASSERT_TRUE(pane.WaitFor("▸ 20  Create profile from recipe")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Choose a recipe to create a profile from:")) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("  [RECOMMENDED for this hardware]")) << pane.Screen();
  EXPECT_EQ(pane.Screen().find("RECOMMENDED, recommended"), std::string::npos) << pane.Screen();
  EXPECT_FALSE(pane.path().Calls("xpu-smi").empty()) << "the host facts asked xpu-smi";

  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("  fit: ")) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("enter name this profile, esc back to the list.")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Will create:")) << pane.Screen();
  pane.Keys({"C-u"});
  pane.Type("alpha");
  // Only the override writes this recipe here, under its marked name: the
  // preview shows that name, and the suffix a taken one gets.
  ASSERT_TRUE(pane.WaitFor("  profile name:   alpha_OVERRIDE-2")) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("(a unique suffix was added to avoid a collision)")) << pane.Screen();
  // The recipe needs the unsafe override on this host: the screen asks, and
  // esc declines it.
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("The profile will be saved as alpha_OVERRIDE-2.")) << pane.Screen();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor("Could not create the profile:")) << pane.Screen();
  EXPECT_FALSE(sys::ReadFile(Gen("alpha_OVERRIDE-2")).ok()) << "nothing is written";
  const auto files = sys::ListDir(pane.home().path() + "/varnex/profiles/generated").value();
  EXPECT_EQ(files.size(), 4u) << sys::Join(files, " ");
  EXPECT_EQ(Marker(), Gen("alpha"));
}

}  // namespace
}  // namespace varnex
