// A profile made from a recipe is saved as it is read: every key on one line
// of its own, each value read back as the recipe and the generator gave it,
// and an edit of it changes that one line.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/installer/launch/profile_write.hpp"
#include "internal/installer/models/profilegen.hpp"
#include "internal/probe/launch_snapshot.hpp"
#include "internal/sys/kv.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace profilegen_lines_test {
namespace {

probe::EnvValues Read(const std::string& text) {
  std::istringstream in(text);
  auto env = probe::ParseLaunchEnv(in, probe::EnvControls::kRefuse);
  EXPECT_TRUE(env.ok()) << env.error().message();
  return env.ok() ? *env : probe::EnvValues{};
}

TEST(GeneratedProfileLines, EveryBuiltinRecipeReadsBackAsWritten) {
  const std::vector<Recipe> recipes = BuiltinRecipes();
  ASSERT_FALSE(recipes.empty());
  for (const Recipe& recipe : recipes) {
    ProfileEnvValues v;
    v.HWClass = "dual_b70";
    v.ProfileName = "p";
    v.Model = "/models/org__m";
    v.Image = recipe.Image;
    v.ContainerName = "vllm-p";
    v.ZEMask = "0,1";
    v.ServedName = "org/m";
    v.Slug = "org__m";
    v.Overridden = true;
    v.GradeReason = "needs 2 cards; PORT=\"1\" in a reason stays a comment";
    v.WarningsText = "MODEL=\"x\" named in a warning";
    v.GeneratedAt = "t";
    const std::string text = renderProfileEnv(recipe, v);

    // Each key stands on one line: no earlier line of it is read over.
    std::map<std::string, int> lines_of;
    for (const auto& line : sys::Split(text, "\n")) {
      if (auto kv = sys::ParseEnvLine(line)) ++lines_of[std::string(kv->Key)];
    }
    for (const auto& [key, n] : lines_of) EXPECT_EQ(n, 1) << recipe.ID << " " << key;

    probe::EnvValues env = Read(text);
    const std::map<std::string, std::string> want = {
        {"PROFILE_NAME", v.ProfileName},
        {"MODEL", v.Model},
        {"IMAGE", v.Image},
        {"CONTAINER_NAME", v.ContainerName},
        {"SERVED_MODEL_NAME", v.ServedName},
        {"MODEL_LOCAL_SLUG", v.Slug},
        {"MODEL_SOURCE", recipe.ModelSource},
        {"RECIPE_ID", recipe.ID},
        {"RECIPE_LABEL", recipe.Label},
        {"QUANTIZATION", recipe.Quantization},
    };
    for (const auto& [key, value] : want) EXPECT_EQ(env[key], value) << recipe.ID << " " << key;
    // JSON and word lists, the values quoting is most likely to bend.
    const std::map<std::string, std::string> optional = {
        {"MM_LIMIT_PER_PROMPT", recipe.MMLimitPerPrompt},
        {"HF_OVERRIDES", std::string(sys::TrimSpace(recipe.HFOverrides))},
        {"DEFAULT_CHAT_TEMPLATE_KWARGS",
         std::string(sys::TrimSpace(recipe.DefaultChatTemplateKwargs))},
        {"EXTRA_DOCKER_ENVS", std::string(sys::TrimSpace(recipe.ExtraDockerEnvs))},
        {"EXTRA_VLLM_ARGS", std::string(sys::TrimSpace(recipe.ExtraVLLMArgs))},
        {"CHAT_TEMPLATE", recipe.ChatTemplate},
    };
    for (const auto& [key, value] : optional) {
      if (sys::TrimSpace(value).empty()) {
        EXPECT_EQ(env.count(key), 0u) << recipe.ID << " " << key;
      } else {
        EXPECT_EQ(env[key], value) << recipe.ID << " " << key;
      }
    }

    // Quick set MODEL on it changes the MODEL line and nothing else.
    auto edited = SetProfileValues(text, {{"MODEL", "org/other"}});
    ASSERT_TRUE(edited.ok()) << recipe.ID << ": " << edited.error().message();
    const auto before = sys::Split(text, "\n");
    const auto after = sys::Split(*edited, "\n");
    ASSERT_EQ(after.size(), before.size()) << recipe.ID;
    for (size_t i = 0; i < before.size(); ++i) {
      const bool model_line = before[i].starts_with("MODEL=");
      EXPECT_EQ(after[i], model_line ? "MODEL=\"org/other\"" : before[i]) << recipe.ID;
    }
    probe::EnvValues read_after = Read(*edited);
    env["MODEL"] = "org/other";
    EXPECT_EQ(read_after, env) << recipe.ID;
  }
}

}  // namespace
}  // namespace profilegen_lines_test
}  // namespace varnex::installer
