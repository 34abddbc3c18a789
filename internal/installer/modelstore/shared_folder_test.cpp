// Two repositories can share one model folder name (org/model and
// org__model, a/b__c and a__b/c). A folder whose "model.json" names one is
// never written by a download of the other: refused before any container
// runs, the folder and the repository it holds named, nothing in it changed.
// The model check and profile generation do not take it for the other's copy.

#include <gtest/gtest.h>

#include <string>

#include "internal/installer/hostfacts/hwfacts_fakes_test.hpp"
#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/models/profilegen.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace shared_folder_test {
namespace {

using testing::FakeDeleteRunner;
using testing::FakeModelRunner;
using testing::FakeRun;
using testing::RanOK;

// The state root is a path under the temporary folder and the model root is a real folder in it,
// named "models"; the relative paths written below rely on that name.
struct Store {
  testkit::TempDir t;
  Paths paths{t.Path("varnex"), t.Mkdir("models")};

  // A finished download of `repo` in its folder.
  std::string Downloaded(const std::string& repo) const {
    // The slug decides which repositories collide: "org/model" and "org__model" both give
    // "org__model", so a folder made here for one is where a download of the other would land.
    const std::string slug = ModelSlug(repo).Value;
    const std::string dir = paths.ModelRoot + "/" + slug;
    t.Write("models/" + slug + "/config.json", "{}");
    t.Write("models/" + slug + "/tokenizer.json", "{}");
    // The weights carry the repository's name, so the two copies differ in content as well as in
    // model.json.
    t.Write("models/" + slug + "/model.safetensors", "weights of " + repo);
    EXPECT_TRUE(
        WriteModelJSON(dir, "/models/" + slug, repo, "main", "img:1", "downloaded", "t").ok());
    return dir;
  }
  // Runs the real download against the fakes. The id is passed on as given, so a case may carry
  // blanks around it.
  DownloadResult Download(const std::string& repo, const FakeModelRunner& runner,
                          const FakeDeleteRunner& repair) const {
    DownloadConfig cfg;
    cfg.Image = "img:1";
    cfg.ModelRoot = paths.ModelRoot;
    cfg.Repo = repo;
    cfg.RepairRunner = &repair;
    return DownloadModelStream(testing::TestCtx(), &runner, paths, cfg, "s", "t", nullptr);
  }
};

TEST(SharedModelFolder, ADownloadNeverWritesIntoAnotherRepositorysFolder) {
  struct Case {
    const char* held;
    const char* asked;
  };
  // The first name is already in the folder, the second is asked for. Pairs such as "a/b__c" and
  // "a__b/c" are tried both ways round. "org/my model" stands only on the held side: as a
  // requested id its blank would be refused by the id rule before the folder was looked at.
  const Case cases[] = {
      {"org/m__x", "org__m/x"}, {"org__model", "org/model"},      {"a/b__c", "a__b/c"},
      {"a__b/c", "a/b__c"},     {"org/my model", "org/my_model"},
  };
  for (const auto& c : cases) {
    Store s;
    const std::string dir = s.Downloaded(c.held);
    const auto before = testing::FolderSnapshot(dir);
    FakeModelRunner runner;
    // Were this run ever used, its hook would leave "models/x" behind, a second trace besides the
    // recorded calls. The hook holds `s` by reference, so it must not outlive this loop round.
    runner.runs = {FakeRun{{}, RanOK(), [&] { s.t.Write("models/x", "written"); }}};
    FakeDeleteRunner repair;
    const DownloadResult r = s.Download(c.asked, runner, repair);
    EXPECT_FALSE(r.Success) << c.asked;
    EXPECT_EQ(r.HeldBy, c.held) << c.asked;
    // The whole message is compared because it has to name three things: the id asked for, the
    // folder and the repository found in it.
    EXPECT_EQ(r.Err, std::string("refusing to download ") + c.asked + ": the model folder " + dir +
                         " holds " + c.held + ", not " + c.asked)
        << c.asked;
    // The folder is reported even though the download was refused, so a caller can point the user
    // to it.
    EXPECT_EQ(r.HostPath, dir) << c.asked;
    EXPECT_EQ(r.Attempts, 0) << c.asked;
    EXPECT_TRUE(runner.calls.empty()) << c.asked << ": no container ran";
    EXPECT_TRUE(runner.care.empty()) << c.asked << ": docker was not even asked";
    EXPECT_TRUE(repair.calls.empty()) << c.asked << ": no repair container either";
    EXPECT_EQ(testing::FolderSnapshot(dir), before) << c.asked << ": nothing in the folder changed";
    EXPECT_FALSE(s.t.Exists("models/x")) << c.asked;

    // The model check does not take the folder for the other's copy.
    const ModelCheck check = GatherModelCheck(s.paths.ModelRoot, c.asked, "");
    EXPECT_EQ(check.Err, "the model folder " + dir + " holds " + c.held + ", not " + c.asked)
        << c.asked;
    // The same folder passes for the repository it does hold, which shows that the error above
    // comes from the name and not from files the check misses.
    EXPECT_TRUE(GatherModelCheck(s.paths.ModelRoot, c.held, "").Err.empty()) << c.held;
  }
}

TEST(SharedModelFolder, TheSameRepositoryAndAnUnmarkedFolderStillDownload) {
  struct Case {
    const char* shows;
    const char* held;  ///< "" for a folder without model.json
    const char* asked;
  };
  const Case cases[] = {
      {"the same repository: an update", "org/model", "org/model"},
      {"written with blanks around it", "org/model", " org/model "},
      {"a folder without model.json: a download that did not finish", "", "org/model"},
  };
  for (const auto& c : cases) {
    Store s;
    if (*c.held != '\0') {
      (void)s.Downloaded(c.held);
    } else {
      // "org__model" is the slug of "org/model" written out by hand. Without a model.json nobody
      // owns the folder, so a half-finished download can be taken up again.
      s.t.Write("models/org__model/part.safetensors", "half");
    }
    FakeModelRunner runner;
    runner.runs = {FakeRun{{}, RanOK(), nullptr}};
    FakeDeleteRunner repair;
    const DownloadResult r = s.Download(c.asked, runner, repair);
    EXPECT_TRUE(r.HeldBy.empty()) << c.shows;
    // Exactly one container run shows that the download went ahead and needed no second try.
    EXPECT_EQ(runner.calls.size(), 1u) << c.shows << ": " << r.Err;
    EXPECT_TRUE(r.Success) << c.shows << ": " << r.Err;
  }
}

TEST(SharedModelFolder, NoProfilePointsAtAnotherRepositorysFolder) {
  auto recipe = parseRecipe(
      "RECIPE_ID=\"t\"\nRECIPE_LABEL=\"T\"\nIMAGE=\"img:1\"\nMODEL_SOURCE=\"org/m\"\n"
      "QUANTIZATION=\"fp8\"\nTP_SIZE=\"1\"\nMAX_MODEL_LEN=\"1024\"\nMAX_BATCHED_TOKENS=\"256\"\n"
      "GPU_MEMORY_UTILIZATION=\"0.9\"\n");
  ASSERT_TRUE(recipe.ok()) << recipe.error().message();
  Store s;
  // The recipe asks for "org/m" and the folder holds "org__m"; both have the slug "org__m", so the
  // generator finds a complete model under the expected name that belongs to another repository.
  const std::string dir = s.Downloaded("org__m");
  ProfileGenOptions o;
  o.Recipe = *recipe;
  // The same hardware and recipe succeed further down with a remote model, so the refusal here can
  // only be about the model folder.
  o.HW = testing::B70Host(1);
  o.Paths = s.paths;
  o.GeneratedAt = "t";

  const ProfileGenResult refused = GenerateProfile(o);
  ASSERT_TRUE(refused.Refused);
  EXPECT_EQ(refused.Refusal, kRefusalModelMissing);
  EXPECT_NE(refused.RefusalMsg.find("the model folder " + dir + " holds org__m, not org/m"),
            std::string::npos)
      << refused.RefusalMsg;
  // The file would take its name from the RECIPE_ID "t"; a refusal must come before it is written.
  EXPECT_FALSE(s.t.Exists("varnex/profiles/generated/t.env"));

  // With a remote model allowed, the foreign folder no longer stops the profile. It then names the
  // repository id itself, and LocalModel stays false, so nothing in the result leads to the other
  // repository's weights.
  o.AllowRemoteModel = true;
  const ProfileGenResult remote = GenerateProfile(o);
  ASSERT_FALSE(remote.Refused) << remote.RefusalMsg;
  EXPECT_EQ(remote.Model, "org/m");
  EXPECT_FALSE(remote.LocalModel);
}

}  // namespace
}  // namespace shared_folder_test
}  // namespace varnex::installer
