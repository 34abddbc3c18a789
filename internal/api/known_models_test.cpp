#include "internal/api/known_models.hpp"

#include <gtest/gtest.h>

#include "internal/api/fakes_test.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::api {
namespace {

using testfakes::Harness;

TEST(ApiKnownModels, UsageErrors) {
  const std::string first = installer::KnownWorkingModels().at(0).ID;
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "known-models requires exactly one of --list or --prepare <id>"},
      {{"--list", "--prepare", first}, "known-models requires exactly one of --list or --prepare <id>"},
      {{"--prepare="}, "known-models requires exactly one of --list or --prepare <id>"},
      {{"--prepare", "  "}, "known-models requires exactly one of --list or --prepare <id>"},
      {{"--prepare"}, "--prepare requires a value"},
      {{"--list", "--make-active"}, "--make-active is valid only with --prepare"},
      {{"--list", "--all"}, "known-models does not accept flag --all"},
      {{"--prepare", "no-such-model"}, "unknown known model id: no-such-model"},
      {{"--prepare=" + sys::ToUpper(first)}, "unknown known model id: " + sys::ToUpper(first)},
  };
  for (const auto& c : cases) {
    Harness h;
    std::vector<std::string> args = {"known-models"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(h.Run(args), 2) << c.message;
    EXPECT_EQ(h.out->Text(), "") << c.message;
    EXPECT_EQ(h.err->Text(), "varnex api: " + c.message + "\n" + std::string(kUsageLine) + "\n");
  }
}

TEST(KnownModelByID, TrimmedExactMatch) {
  const auto first = installer::KnownWorkingModels().at(0);
  EXPECT_EQ(knownModelByID("  " + first.ID + "\t"), first);
  EXPECT_FALSE(knownModelByID(sys::ToUpper(first.ID)));
  EXPECT_FALSE(knownModelByID(""));
}

TEST(ApiKnownModels, ListShowsMissingIncompleteAndPresent) {
  testkit::TempDir home;
  const auto models = installer::KnownWorkingModels();
  ASSERT_GE(models.size(), 4u);
  const std::string root = home.path() + "/varnex-models";
  // [0] missing; [1] a directory without model.json; [2] model.json but the
  // files fail verification; [3] complete.
  home.Mkdir("varnex-models/" + models[1].Slug);
  for (size_t i : {2, 3}) {
    home.Write("varnex-models/" + models[i].Slug + "/model.json",
               "{\"repo_id\": \"" + models[i].RepoID + "\"}");
  }
  Harness h(home.path());
  std::vector<std::string> verified;
  h.deps.verifyModel = [&](const std::string& dir) {
    verified.push_back(dir);
    installer::VerifyResult r;
    r.Dir = dir;
    r.Status = dir.ends_with(models[2].Slug) ? "FAIL" : "WARN";
    return r;
  };
  EXPECT_EQ(h.Run({"known-models", "--list"}), 0);
  const sys::Json line = h.Only();
  EXPECT_EQ(line["ok"], true);
  EXPECT_EQ(line["error"], nullptr);
  const sys::Json& rows = line["data"]["models"];
  ASSERT_EQ(rows.size(), models.size());
  const std::vector<std::pair<std::string, bool>> want = {
      {"missing", false}, {"incomplete", false}, {"incomplete", false}, {"present", true}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(rows[i]["status"], want[i].first) << i;
    EXPECT_EQ(rows[i]["complete"], want[i].second) << i;
  }
  // Every key in order, for the present one.
  const auto& km = models[3];
  sys::Json row = {{"id", km.ID},
                   {"label", km.Label},
                   {"repo", km.RepoID},
                   {"revision", km.Revision},
                   {"recipe_id", km.RecipeID},
                   {"slug", km.Slug},
                   {"host_path", root + "/" + km.Slug},
                   {"container_path", "/models/" + km.Slug},
                   {"hardware_note", km.HardwareNote},
                   {"runtime_note", km.RuntimeNote},
                   {"status", "present"},
                   {"complete", true}};
  EXPECT_EQ(sys::DumpJson(rows[3]), sys::DumpJson(row));
  // Only existing directories are verified.
  EXPECT_EQ(verified, (std::vector<std::string>{root + "/" + models[1].Slug,
                                                root + "/" + models[2].Slug,
                                                root + "/" + models[3].Slug}));
}

TEST(ApiKnownModels, ListUsesTheConfiguredModelRoot) {
  testkit::TempDir home;
  const std::string other = home.Mkdir("elsewhere");
  home.Write("varnex/config.env", "MODEL_ROOT_HOST=" + other + "\n");
  Harness h(home.path());
  h.deps.verifyModel = installer::VerifyLocalModel;
  EXPECT_EQ(h.Run({"known-models", "--list"}), 0);
  const sys::Json line = h.Only();
  ASSERT_FALSE(line["data"]["models"].empty());
  EXPECT_TRUE(line["data"]["models"][0]["host_path"].get<std::string>().starts_with(other + "/"));
}

}  // namespace
}  // namespace varnex::api
