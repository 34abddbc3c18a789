// A new MODEL carries the keys that describe it, as profile generation
// writes them for that model: after Quick set, the model manager's
// set-profile or an edit, the server never serves one model under another's
// name, and a repository id is never fetched by an offline container.

#include "internal/runtimeops/profile_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/installer/launch/launch.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/models/profilegen.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/runtimeops/profile_edit.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::runtimeops {
namespace profile_model_test {
namespace {

using installer::ProfileEnv;

constexpr const char* kRecipe = "single-b70-gemma4-26b-fp8";
const std::vector<std::string> kModelKeys = {"MODEL",          "SERVED_MODEL_NAME",
                                             "MODEL_SOURCE",   "MODEL_LOCAL_SLUG",
                                             "MODEL_REVISION", "EXTRA_DOCKER_ENVS"};

installer::Recipe Builtin(const std::string& id) {
  for (auto& r : installer::BuiltinRecipes()) {
    if (r.ID == id) return r;
  }
  ADD_FAILURE() << "no recipe " << id;
  return {};
}

std::string Get(const ProfileEnv& env, const std::string& key) {
  auto it = env.find(key);
  return it == env.end() ? std::string() : std::string(sys::TrimSpace(it->second));
}

/// A home whose config.env names a model root of its own, holding the
/// downloaded gemma model; its generated profile (an offline recipe's)
/// points at that folder.
struct Home {
  testkit::TempDir dir;
  std::string home = dir.Mkdir("home");
  std::string models = dir.Mkdir("disk/models");
  installer::Paths paths{home + "/varnex", models};
  std::string profile;

  Home() {
    dir.Write("home/varnex/config.env", "MODEL_ROOT_HOST=" + models + "\n");
    const installer::Recipe recipe = Builtin(kRecipe);
    Download("google__gemma-4-26B-A4B-it", recipe.ModelSource, "main");
    const installer::ProfileGenResult r = Generate(recipe, false);
    EXPECT_FALSE(r.Refused) << r.RefusalMsg;
    profile = r.ProfilePath;
  }

  /// A folder of the model root, with "model.json" when `repo` is given.
  void Download(const std::string& folder, const std::string& repo, const std::string& revision) {
    const std::string at = dir.Mkdir("disk/models/" + folder);
    if (repo.empty()) return;
    dir.Write("disk/models/" + folder + "/model.json", "{\"repo_id\": \"" + repo +
                                                           "\", \"revision\": \"" + revision +
                                                           "\", \"status\": \"downloaded\"}\n");
  }

  installer::ProfileGenResult Generate(const installer::Recipe& recipe, bool remote) const {
    installer::ProfileGenOptions o;
    o.Recipe = recipe;
    o.Paths = paths;
    o.Override = true;  // a host without cards
    o.AllowRemoteModel = remote;
    o.GeneratedAt = "2026-01-02T03:04:05Z";
    return installer::GenerateProfile(o);
  }

  ProfileEnv Env(const std::string& path) const { return installer::LoadProfileEnv(path).value(); }
};

TEST(ModelChange, TheModelsKeysFollowItAsGenerationWritesThem) {
  struct Case {
    const char* why;
    std::string model;   ///< the new MODEL
    std::string folder;  ///< the folder made for it, "" for none
    std::string repo;    ///< its model.json's repository, "" for none
    std::string revision;
  };
  const Case cases[] = {
      {"a repository id", "acme/tiny", "", "", ""},
      {"a downloaded folder", "/models/acme__tiny", "acme__tiny", "acme/tiny", "abc123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Home h;
    if (!c.folder.empty()) h.Download(c.folder, c.repo, c.revision);
    const ProfileEnv before = h.Env(h.profile);
    ASSERT_EQ(Get(before, "SERVED_MODEL_NAME"), "google/gemma-4-26B-A4B-it");
    ASSERT_TRUE(sys::Contains(Get(before, "EXTRA_DOCKER_ENVS"), "HF_HUB_OFFLINE=1"));

    const std::vector<KeyChange> planned = PlanModelChange(h.home, h.profile, " " + c.model);
    const EditResult r = ApplyProfileEdit(h.home, h.profile, "MODEL", c.model);
    ASSERT_TRUE(r.Wrote) << r.Err;
    const ProfileEnv after = h.Env(h.profile);

    // What generation writes for a recipe of the new model.
    installer::Recipe recipe = Builtin(kRecipe);
    recipe.ModelSource = c.repo.empty() ? c.model : c.repo;
    recipe.ModelRevision = c.revision;
    const bool remote = c.folder.empty();
    if (remote) recipe.ExtraDockerEnvs = installer::withoutOfflineWords(recipe.ExtraDockerEnvs);
    const installer::ProfileGenResult want = h.Generate(recipe, remote);
    ASSERT_FALSE(want.Refused) << want.RefusalMsg;
    const ProfileEnv generated = h.Env(want.ProfilePath);
    for (const auto& key : kModelKeys) {
      EXPECT_EQ(Get(after, key), Get(generated, key)) << key;
    }
    const std::string envs = Get(after, "EXTRA_DOCKER_ENVS");
    EXPECT_EQ(sys::Contains(envs, "HF_HUB_OFFLINE=1"), !remote) << envs;
    EXPECT_EQ(sys::Contains(envs, "TRANSFORMERS_OFFLINE=1"), !remote) << envs;
    EXPECT_TRUE(sys::Contains(envs, "VLLM_TARGET_DEVICE=xpu")) << "the rest stays";

    // Every other key stays as it was.
    for (const auto& [key, value] : before) {
      if (std::find(kModelKeys.begin(), kModelKeys.end(), key) != kModelKeys.end()) continue;
      EXPECT_EQ(Get(after, key), sys::TrimSpace(value)) << key;
    }
    // The edit says every key it wrote, and the confirmation named the same.
    std::vector<KeyChange> written = {{"MODEL", r.OldValue, r.NewValue}};
    written.insert(written.end(), r.Carried.begin(), r.Carried.end());
    EXPECT_EQ(planned, written);
    std::vector<std::string> changed;
    for (const auto& key : kModelKeys) {
      if (Get(before, key) != Get(after, key)) changed.push_back(key);
    }
    std::vector<std::string> said;
    for (const auto& w : written) said.push_back(w.Key);
    EXPECT_EQ(said, changed);
    for (const auto& w : written) {
      EXPECT_EQ(sys::TrimSpace(w.Old), Get(before, w.Key)) << w.Key;
      EXPECT_EQ(w.New, Get(after, w.Key)) << w.Key;
    }
  }
}

TEST(ModelChange, AFolderWithoutARecordNamesNoRepository) {
  Home h;
  h.Download("handmade", "", "");
  const EditResult r = ApplyProfileEdit(h.home, h.profile, "MODEL", "/models/handmade");
  ASSERT_TRUE(r.Wrote) << r.Err;
  const ProfileEnv after = h.Env(h.profile);
  EXPECT_EQ(Get(after, "MODEL_LOCAL_SLUG"), "handmade");
  // Neither the old repository nor a guess: the server announces the folder.
  EXPECT_EQ(Get(after, "MODEL_SOURCE"), "");
  EXPECT_EQ(Get(after, "SERVED_MODEL_NAME"), "");
  EXPECT_TRUE(sys::Contains(Get(after, "EXTRA_DOCKER_ENVS"), "HF_HUB_OFFLINE=1"))
      << "a folder is served offline";
}

TEST(ModelChange, TheSameModelAndOtherFieldsCarryNothing) {
  Home h;
  const std::string text = sys::ReadFile(h.profile).value();
  const ProfileEnv env = h.Env(h.profile);
  EXPECT_EQ(modelChanges(env, Get(env, "MODEL"), h.models), std::vector<KeyChange>{});
  const EditResult same = ApplyProfileEdit(h.home, h.profile, "MODEL", Get(env, "MODEL"));
  ASSERT_TRUE(same.Wrote) << same.Err;
  EXPECT_TRUE(same.Carried.empty());
  EXPECT_EQ(sys::ReadFile(h.profile).value(), text) << "written back as it was";
  const EditResult port = ApplyProfileEdit(h.home, h.profile, "PORT", "9000");
  ASSERT_TRUE(port.Wrote) << port.Err;
  EXPECT_TRUE(port.Carried.empty());
  EXPECT_EQ(Get(h.Env(h.profile), "SERVED_MODEL_NAME"), "google/gemma-4-26B-A4B-it");
  EXPECT_EQ(PlanModelChange(h.home, h.profile, "bad value"), std::vector<KeyChange>{})
      << "a refused value plans nothing";
}

}  // namespace
}  // namespace profile_model_test
}  // namespace varnex::runtimeops
