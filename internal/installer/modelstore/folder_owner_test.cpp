// A model folder's owner is read from its records, or the folder is nobody's
// to write: a "model.json" (or owner record) that exists but cannot be read
// as naming exactly the repository asked for refuses the download, saying
// why and where, with nothing changed. A download names its folder's owner
// before its first container starts, so a download that never finished
// still holds its folder, and only a resume of the same repository goes on.

#include "internal/installer/models/folder_owner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/installer/models/models.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace folder_owner_test {
namespace {

using testing::FakeDeleteRunner;
using testing::FakeModelRunner;
using testing::FakeRun;
using testing::RanFailed;
using testing::RanOK;

constexpr const char* kRepo = "bad/json";
constexpr const char* kSlug = "bad__json";

struct Store {
  testkit::TempDir t;
  Paths paths{t.Path("varnex"), t.Mkdir("models")};
  FakeDeleteRunner repair;

  std::string Dir(const std::string& repo = kRepo) const {
    return paths.ModelRoot + "/" + ModelSlug(repo).Value;
  }
  // The weights an earlier download left in `bad__json`.
  void Weights() const {
    t.Write(std::string("models/") + kSlug + "/config.json", "{}");
    t.Write(std::string("models/") + kSlug + "/tokenizer.json", "{}");
    t.Write(std::string("models/") + kSlug + "/model.safetensors", "the weights already here");
  }
  DownloadResult Download(const std::string& repo, const FakeModelRunner& runner,
                          const std::string& revision = "main") const {
    DownloadConfig cfg;
    cfg.Image = "img:1";
    cfg.ModelRoot = paths.ModelRoot;
    cfg.Repo = repo;
    cfg.Revision = revision;
    cfg.RepairRunner = &repair;
    return DownloadModelStream(testing::TestCtx(), &runner, paths, cfg, "s", "t", nullptr);
  }
};

// A container that replaces the weights, as a download does.
FakeModelRunner Replacing(const Store& s) {
  FakeModelRunner runner;
  runner.runs = {FakeRun{{}, RanOK(), [&s] {
                           s.t.Write(std::string("models/") + kSlug + "/model.safetensors",
                                     "weights of bad/json");
                         }}};
  return runner;
}

struct Content {
  const char* what;
  std::string text;  ///< the record's content
  std::string why;   ///< the reason the refusal gives; "" when the download goes on
};

// What a record may hold: read as naming exactly bad/json, or not at all.
std::vector<Content> Contents() {
  return {
      {"cut short", R"({"repo_id": "other/thing", "revision": "main", )", "is not valid JSON"},
      {"a repository id of the wrong type", R"({"repo_id": 5})",
       "holds a \"repo_id\" that is not a text"},
      {"a revision of the wrong type", R"({"repo_id": "bad/json", "revision": ["main"]})",
       "holds a \"revision\" that is not a text"},
      {"the repository id twice", R"({"repo_id": "other/x", "repo_id": "dup/x"})",
       "names the key \"repo_id\" twice"},
      {"this repository twice", R"({"repo_id": "bad/json", "repo_id": "bad/json"})",
       "names the key \"repo_id\" twice"},
      {"empty", "", "is empty"},
      {"only blanks", " \n\t\n", "is empty"},
      {"no object", R"(["bad/json"])", "is not a JSON object"},
      {"no repository", R"({"revision": "main", "status": "downloaded"})", "names no repository"},
      {"a blank repository", R"({"repo_id": "  "})", "names no repository"},
      {"text after the object", R"({"repo_id": "bad/json"} {"repo_id": "other/x"})",
       "is not valid JSON"},
      {"another repository", R"({"repo_id": "other/thing", "revision": "main"})", ""},
      {"another case of this one", R"({"repo_id": "Bad/Json"})", ""},
      {"this repository", R"({"repo_id": "bad/json", "revision": "main"})", ""},
      {"this repository, as a finished download writes it",
       modelJSONText("bad/json", "main", "/m/bad__json", "/models/bad__json", "t", "img:1",
                     "downloaded"),
       ""},
  };
}

TEST(FolderOwner, ARecordThatDoesNotNameThisRepositoryRefusesTheDownload) {
  for (const char* record : {"model.json", "model.json.partial"}) {
    for (const auto& c : Contents()) {
      SCOPED_TRACE(std::string(record) + ": " + c.what);
      Store s;
      s.Weights();
      s.t.Write(std::string("models/") + kSlug + "/" + record, c.text);
      const std::string dir = s.Dir();
      const auto before = testing::FolderSnapshot(dir);
      const FakeModelRunner runner = Replacing(s);
      const DownloadResult r = s.Download(kRepo, runner);

      const bool other = c.why.empty() && c.text.find("bad/json") == std::string::npos;
      if (!c.why.empty() || other) {
        const std::string held =
            c.why.empty() ? "the model folder " + dir + " holds " +
                                ReadOwnerRecord(dir, record).Repo + ", not bad/json"
                          : "the model folder " + dir + " is held by an unknown owner: its " +
                                record + " " + c.why;
        EXPECT_EQ(r.Err, "refusing to download bad/json: " + held);
        EXPECT_TRUE(r.Held());
        EXPECT_EQ(r.OwnerUnknown.empty(), c.why.empty());
        EXPECT_FALSE(r.Success);
        EXPECT_FALSE(r.OwnerRecorded);
        EXPECT_TRUE(runner.calls.empty()) << "no container ran";
        EXPECT_TRUE(s.repair.calls.empty());
        EXPECT_EQ(testing::FolderSnapshot(dir), before) << "nothing in the folder changed";
        // The checks every route makes first say the same.
        const ModelCheck check = GatherModelCheck(s.paths.ModelRoot, kRepo, "");
        EXPECT_EQ(check.Err, held);
        EXPECT_TRUE(check.Held());
        continue;
      }
      // Read as naming bad/json: the download resumes into its folder.
      EXPECT_TRUE(r.Success) << r.Err;
      EXPECT_EQ(runner.calls.size(), 1u);
      EXPECT_EQ(sys::ReadFile(dir + "/model.safetensors").value_or(""), "weights of bad/json");
      EXPECT_EQ(ReadOwnerRecord(dir, "model.json").Repo, "bad/json");
      EXPECT_TRUE(GatherModelCheck(s.paths.ModelRoot, kRepo, "").Err.empty());
    }
  }
}

TEST(FolderOwner, ARecordThatIsNoPlainFileRefusesTheDownload) {
  struct Case {
    const char* what;
    std::function<void(Store&)> make;
    std::string why;
  };
  const Case cases[] = {
      {"a link to this repository's record",
       [](Store& s) {
         const std::string elsewhere = s.t.Write("elsewhere.json", R"({"repo_id": "bad/json"})");
         ASSERT_EQ(::symlink(elsewhere.c_str(), (s.Dir() + "/model.json").c_str()), 0);
       },
       "is a symbolic link"},
      {"a folder", [](Store& s) { s.t.Mkdir(std::string("models/") + kSlug + "/model.json"); },
       "is not a regular file"},
      {"3 MB naming this repository",
       [](Store& s) {
         s.t.Write(std::string("models/") + kSlug + "/model.json",
                   R"({"repo_id": "bad/json", "notes": ")" + std::string(3 << 20, 'x') + "\"}");
       },
       "is larger than 64 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Store s;
    s.Weights();
    c.make(s);
    const auto before = testing::FolderSnapshot(s.Dir());
    const FakeModelRunner runner = Replacing(s);
    const DownloadResult r = s.Download(kRepo, runner);
    EXPECT_EQ(r.Err, "refusing to download bad/json: the model folder " + s.Dir() +
                         " is held by an unknown owner: its model.json " + c.why);
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_EQ(testing::FolderSnapshot(s.Dir()), before);
  }
}

TEST(FolderOwner, TheOwnerIsRecordedBeforeTheDownloaderStartsAndOnlyItResumes) {
  Store s;
  const std::string dir = s.Dir("a/b__c");
  // What the folder held when the first container started.
  std::optional<OwnerRecord> at_start;
  std::string record_text;
  FakeModelRunner failing;
  failing.runs = {FakeRun{
      {}, RanFailed(1), [&] {
        if (!at_start) {
          at_start = ReadOwnerRecord(dir, kOwnerRecordName);
          record_text = sys::ReadFile(dir + "/" + std::string(kOwnerRecordName)).value_or("");
        }
        s.t.Write("models/a__b__c/model-00001-of-00002.safetensors", "half");
      }}};
  const DownloadResult first = s.Download("a/b__c", failing, "v2");
  ASSERT_FALSE(first.Success);
  EXPECT_TRUE(first.OwnerRecorded);
  ASSERT_TRUE(at_start.has_value()) << "the container ran";
  EXPECT_TRUE(at_start->Exists);
  EXPECT_EQ(at_start->Unread, "");
  EXPECT_EQ(at_start->Repo, "a/b__c");
  EXPECT_EQ(at_start->Revision, "v2");
  // The record is model.json's form, waiting for its download to finish.
  EXPECT_EQ(record_text,
            modelJSONText("a/b__c", "v2", dir, "/models/a__b__c", "", "img:1", "downloading"));
  EXPECT_EQ(sys::FileMode(dir + "/" + std::string(kOwnerRecordName)), 0644u);
  EXPECT_FALSE(sys::PathExists(dir + "/model.json")) << "no finished download is claimed";

  // The half-finished folder is a/b__c's: a__b/c, whose folder name
  // is the same, is refused, and no check takes it for a__b/c's.
  const auto before = testing::FolderSnapshot(dir);
  FakeModelRunner twin;
  twin.runs = {FakeRun{{}, RanOK(), nullptr}};
  const DownloadResult refused = s.Download("a__b/c", twin);
  EXPECT_EQ(refused.HeldBy, "a/b__c");
  EXPECT_EQ(refused.Err,
            "refusing to download a__b/c: the model folder " + dir + " holds a/b__c, not a__b/c");
  EXPECT_TRUE(twin.calls.empty());
  EXPECT_EQ(testing::FolderSnapshot(dir), before);
  EXPECT_EQ(GatherModelCheck(s.paths.ModelRoot, "a__b/c", "").HeldBy, "a/b__c");

  // A resume of a/b__c goes on; once it has finished, model.json names
  // the folder's owner as always and the record is gone.
  FakeModelRunner resume;
  resume.runs = {FakeRun{{}, RanOK(), [&] {
                           s.t.Write("models/a__b__c/config.json", "{}");
                           s.t.Write("models/a__b__c/tokenizer.json", "{}");
                         }}};
  const DownloadResult done = s.Download("a/b__c", resume, "v2");
  ASSERT_TRUE(done.Success) << done.Err;
  EXPECT_TRUE(done.ModelJSONWritten);
  EXPECT_EQ(sys::ReadFile(dir + "/model.json").value_or(""),
            modelJSONText("a/b__c", "v2", dir, "/models/a__b__c", "t", "img:1", "downloaded"));
  EXPECT_FALSE(sys::PathExists(dir + "/" + std::string(kOwnerRecordName)));
  EXPECT_EQ(GatherModelCheck(s.paths.ModelRoot, "a__b/c", "").HeldBy, "a/b__c");
  EXPECT_TRUE(GatherModelCheck(s.paths.ModelRoot, "a/b__c", "").Err.empty());
}

}  // namespace
}  // namespace folder_owner_test
}  // namespace varnex::installer
