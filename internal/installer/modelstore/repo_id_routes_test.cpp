// Every download and estimate judges its repository id by the one rule
// (ValidateRepoID) before anything is made: an id the hub would refuse
// makes no folder, no lock, no log and runs no container, and its error
// names the rule; a good one is used and recorded trimmed.

#include <gtest/gtest.h>

#include <string>

#include "internal/installer/models/repo_id.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using testing::FakeDeleteRunner;
using testing::FakeModelRunner;
using testing::FakeRun;
using testing::RanOK;

// The ids the hub refuses that the slug rule alone would have taken.
const char* const kRefused[] = {"-",          "a/.",        "./x",    ".x",   "a//b",
                                "org/model/", "org__model", "a/b--c", "a/-b", "org/my model"};

// Each loop round builds its own Store, so nothing one id leaves behind can show up in the next.
// The state root is only named while the model root is created: a state root that exists
// afterwards was made by the code under test. `t` stays above `paths`, whose initializer uses it.
struct Store {
  testkit::TempDir t;
  Paths paths{t.Path("varnex"), t.Mkdir("models")};

  // The config holds the address of `repair`, so the fake must outlive every call made with the
  // config.
  DownloadConfig Config(const std::string& repo, const FakeDeleteRunner& repair) const {
    DownloadConfig cfg;
    cfg.Image = "img:1";
    cfg.ModelRoot = paths.ModelRoot;
    cfg.Repo = repo;
    cfg.RepairRunner = &repair;
    return cfg;
  }
};

TEST(RepoIDRoutes, ARefusedIdMakesNothingOnTheDownloadAndTheEstimate) {
  for (const char* id : kRefused) {
    // The expected text is taken from the rule itself, so the test proves that both routes pass it
    // on unchanged without pinning its wording.
    const std::string rule = ValidateRepoID(id).error().message();
    Store s;
    FakeModelRunner runner;
    // A successful run stands ready, so a route that wrongly started a container would be seen in
    // its calls and results.
    runner.runs = {FakeRun{{}, RanOK(), nullptr}};
    FakeDeleteRunner repair;

    const DownloadResult d = DownloadModelStream(testing::TestCtx(), &runner, s.paths,
                                                 s.Config(id, repair), "s", "t", nullptr);
    EXPECT_FALSE(d.Success) << id;
    EXPECT_EQ(d.Err, rule) << id;
    EXPECT_EQ(d.Attempts, 0) << id;
    EXPECT_FALSE(d.OwnerRecorded) << id;

    // The estimate shares the runner and the store with the download, so the checks for empty
    // calls and folders below cover both routes at once.
    const EstimateResult e =
        EstimateModel(testing::TestCtx(), &runner, s.Config(id, repair), "free", nullptr);
    EXPECT_FALSE(e.Success) << id;
    EXPECT_EQ(e.Err, rule) << id;

    EXPECT_TRUE(runner.calls.empty()) << id << ": no container ran";
    EXPECT_TRUE(runner.care.empty()) << id << ": docker was not asked";
    EXPECT_TRUE(repair.calls.empty()) << id;
    EXPECT_TRUE(testing::FolderSnapshot(s.paths.ModelRoot).empty()) << id << ": no folder made";
    EXPECT_FALSE(sys::PathExists(s.paths.StateRoot)) << id << ": no lock, no log";
  }
}

TEST(RepoIDRoutes, AGoodIdIsUsedAndRecordedTrimmed) {
  struct Case {
    const char* typed;
    const char* id;
    const char* folder;
  };
  // The folder is the trimmed id with "/" turned into "__"; capitals, dots, dashes and single
  // underscores stay. So "org.name/model.v1.2_x" gives "org.name__model.v1.2_x".
  const Case cases[] = {
      {" org/model ", "org/model", "org__model"},
      {"Intel/gemma-4-31B-it-int4-AutoRound", "Intel/gemma-4-31B-it-int4-AutoRound",
       "Intel__gemma-4-31B-it-int4-AutoRound"},
      {"org.name/model.v1.2_x", "org.name/model.v1.2_x", "org.name__model.v1.2_x"},
  };
  for (const auto& c : cases) {
    Store s;
    FakeModelRunner runner;
    runner.runs = {FakeRun{{}, RanOK(), nullptr}};
    FakeDeleteRunner repair;
    const DownloadResult d = DownloadModelStream(testing::TestCtx(), &runner, s.paths,
                                                 s.Config(c.typed, repair), "s", "t", nullptr);
    // The reads below need a finished folder and a log, so a failed download ends the test here
    // and shows its error.
    ASSERT_TRUE(d.Success) << c.typed << ": " << d.Err;
    EXPECT_EQ(d.Repo, c.id) << c.typed;
    EXPECT_EQ(d.Slug, c.folder) << c.typed;
    auto json = sys::ReadFile(s.paths.ModelRoot + "/" + c.folder + "/model.json");
    ASSERT_TRUE(json.ok()) << c.typed;
    auto parsed = sys::ParseJson(*json);
    ASSERT_TRUE(parsed.ok()) << *json;
    EXPECT_EQ((*parsed)["repo_id"], c.id) << c.typed;
    auto log = sys::ReadFile(d.LogPath);
    ASSERT_TRUE(log.ok()) << c.typed;
    // The match runs from the label to the line end, so a blank kept on either side of the id
    // would break it.
    EXPECT_NE(log->find(std::string("  repo        : ") + c.id + "\n"), std::string::npos) << *log;

    const EstimateResult e =
        EstimateModel(testing::TestCtx(), &runner, s.Config(c.typed, repair), "free", nullptr);
    EXPECT_TRUE(e.Success) << c.typed << ": " << e.Err;
    EXPECT_EQ(e.Repo, c.id) << c.typed;
    EXPECT_EQ(e.Slug, c.folder) << c.typed;
  }
}

}  // namespace
}  // namespace varnex::installer
