// The rules of the profile keys from outside, at 80x24 with the fake engine:
// a duplicate never takes the name another profile goes by, and Edit saves
// neither a model out of the model root nor an image Docker would take as
// ":latest".

#include <gtest/gtest.h>

#include <string>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {
namespace rules_e2e_test {

using testkit::VarnexPane;

// A profile that loads and validates, named `name`, running `container`.
std::string profileText(const std::string& name, const std::string& container) {
  return "PROFILE_NAME=\"" + name + "\"\nMODEL=\"Qwen/Qwen3-8B\"\n" +
         "IMAGE=\"intel/llm-scaler-vllm:0.14.0-b8.3.1\"\nCONTAINER_NAME=\"" + container +
         "\"\nPORT=\"8000\"\nTP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\n" +
         "MAX_MODEL_LEN=\"8192\"\nMAX_BATCHED_TOKENS=\"8192\"\nGPU_MEMORY_UTILIZATION=\"0.9\"\n";
}

VarnexPane::Options small() {
  VarnexPane::Options o;
  o.width = 80;
  o.height = 24;
  return o;
}

class RulesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    Write("alpha.env", profileText("alpha", "vllm-alpha"));
    // gamma.env is shown in the lists as "delta".
    Write("gamma.env", profileText("delta", "vllm-gamma"));
    pane.home().Write("varnex/.current_profile", Gen("alpha") + "\n");
    pane.Start();
    ASSERT_TRUE(pane.WaitFor("▸  1  Select active model profile")) << pane.Screen()
                                                                  << pane.Stderr();
  }
  void Write(const std::string& file, const std::string& text) {
    pane.home().Write("varnex/profiles/generated/" + file, text);
  }
  std::string Gen(const std::string& name) const {
    return pane.home().path() + "/varnex/profiles/generated/" + name + ".env";
  }
  std::string Dir() const { return pane.home().path() + "/varnex/profiles/generated"; }
  // Esc, then waits for the menu (a key right after esc would read as alt).
  void BackToMenu() {
    pane.Keys({"Escape"});
    ASSERT_TRUE(pane.WaitFor("Main Menu")) << pane.Screen();
  }

  VarnexPane pane{small()};
  testkit::FakeDocker docker{pane.path(), pane.home().Path("docker-state")};
};

TEST_F(RulesE2E, ADuplicateUnderAnotherProfilesNameIsSuffixed) {
  pane.Keys({"3"});
  ASSERT_TRUE(pane.WaitFor("  alpha_copy▌")) << pane.Screen();
  pane.Keys({"C-u"});
  pane.Type("delta");
  ASSERT_TRUE(pane.WaitFor("  delta▌")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Duplicate created.")) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("profile name:   delta-2")) << pane.Screen();

  // One profile goes by "delta": gamma.env, as before.
  int named_delta = 0;
  const auto files = sys::ListDir(Dir()).value();
  for (const auto& file : files) {
    const std::string text = sys::ReadFile(Dir() + "/" + file).value_or("");
    if (text.find("PROFILE_NAME=\"delta\"") != std::string::npos) named_delta++;
  }
  EXPECT_EQ(named_delta, 1);
  EXPECT_NE(sys::ReadFile(Gen("delta-2")).value_or("").find("PROFILE_NAME=\"delta-2\""),
            std::string::npos);
  EXPECT_FALSE(sys::PathExists(Gen("delta")));
  EXPECT_TRUE(docker.Calls("run").empty()) << "nothing was started";
}

TEST_F(RulesE2E, EditSavesNeitherAModelOutOfTheRootNorALatestImage) {
  const std::string before = sys::ReadFile(Gen("alpha")).value();
  pane.Keys({"4"});
  ASSERT_TRUE(pane.WaitFor("▸ * alpha  (active)")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Field to edit:")) << pane.Screen();

  pane.Keys({"Down", "Enter"});
  ASSERT_TRUE(pane.WaitFor("(MODEL)")) << pane.Screen();
  pane.Keys({"C-u"});
  pane.Type("../../etc");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Invalid value:")) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("invalid repository id")) << pane.Screen();
  EXPECT_EQ(pane.Screen().find("Save this change?"), std::string::npos) << pane.Screen();

  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor("Field to edit:")) << pane.Screen();
  pane.Keys({"Down", "Enter"});
  ASSERT_TRUE(pane.WaitFor("(IMAGE)")) << pane.Screen();
  pane.Keys({"C-u"});
  pane.Type("intel/llm-scaler-vllm:latest");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Invalid value:")) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("':latest' must not be pinned")) << pane.Screen();
  EXPECT_EQ(pane.Screen().find("Save this change?"), std::string::npos) << pane.Screen();

  EXPECT_EQ(sys::ReadFile(Gen("alpha")).value(), before) << "nothing was saved";
}

}  // namespace rules_e2e_test
}  // namespace
}  // namespace varnex
