// select-profile refuses what the profile chooser refuses, with its reason
// and "applied" false; download-model and known-models --prepare never write
// into a model folder that holds another repository, or one whose owner
// cannot be read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/api/fakes_test.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/runtimeops/profile_select.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::api {
namespace profile_folder_safety_test {
namespace {

using namespace std::string_literals;
using testfakes::Harness;

// A complete profile text. The NUL case below puts its own PORT line in front of it, so that case
// differs from the valid one by that line alone.
const std::string kValid =
    "PROFILE_NAME=\"p\"\nMODEL=\"Qwen/Qwen3-8B\"\nIMAGE=\"intel/llm-scaler-vllm:1\"\n"
    "CONTAINER_NAME=\"vllm-p\"\nPORT=\"8000\"\nTP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\n"
    "DTYPE=\"float16\"\nMAX_MODEL_LEN=\"8192\"\nMAX_BATCHED_TOKENS=\"8192\"\n"
    "GPU_MEMORY_UTILIZATION=\"0.9\"\n";

// The table holds no verdicts. What PlanSelectProfile lists for the same home decides the expected
// exit code, ok, applied, reason and marker content, so the verb and the chooser are held to one
// answer whatever the profile rules are.
TEST(SelectProfileReads, WhatTheChooserRefusesIsNotApplied) {
  struct Case {
    const char* shows;
    std::string text;
  };
  // A fixed formula keeps the bytes the same on each run. 251 is prime and does not divide 7919,
  // so any 251 steps in a row give each value from 0 to 250 once, starting 13, 151, 38; NUL, line
  // feeds, quotes and invalid UTF-8 are all among them.
  std::string noise;
  for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 7919 + 13) % 251);
  // The NUL literal is split after "\0" because "\000" would be read as one octal escape and
  // swallow both zeros. The s suffix keeps the text's full length, where a plain C string would
  // end at the NUL.
  const Case cases[] = {
      {"a valid profile", kValid},
      {"a required key missing", "MODEL=\"a\"\n"},
      {"a NUL in a value",
       "PORT=\"80\0"
       "00\"\n"s +
           kValid},
      {"4 KiB of bytes of every kind", noise},
  };
  for (const auto& c : cases) {
    testkit::TempDir t;
    const std::string path = t.Write("varnex/profiles/generated/p.env", c.text);
    // The marker starts out empty, so a refused profile must leave it empty and an applied one
    // must fill it with the path and a newline.
    const std::string marker = t.Write("varnex/.current_profile", "");
    const runtimeops::SelectProfilePlan plan = runtimeops::PlanSelectProfile(t.path());
    // A refused profile must still be listed, with its reason. The assertion also guards front(),
    // which is undefined on an empty vector.
    ASSERT_EQ(plan.Profiles.size(), 1u) << c.shows;
    const runtimeops::ProfileInfo& listed = plan.Profiles.front();

    Harness h(t.path());
    // The verb is wired to runtimeops' own guarded apply, so the marker on disk really changes.
    // The runner the verb passes is dropped and nullptr given in its place.
    h.deps.applyProfile = [](const sys::Context& ctx, const std::string& home, const std::string& p,
                             const installer::Runner*) {
      return runtimeops::ApplySelectProfileGuarded(ctx, home, p, nullptr);
    };
    const int code = h.Run({"select-profile", "--path", path});
    const sys::Json got = h.Only();
    EXPECT_EQ(code, listed.Selectable ? 0 : 1) << c.shows;
    EXPECT_EQ(got["ok"], listed.Selectable) << c.shows;
    EXPECT_EQ(got["data"]["applied"], listed.Selectable) << c.shows;
    // The listing holds the bare reason; selectRefusal turns it into the text the verb is expected
    // to report.
    const std::string reason = listed.Selectable ? "" : runtimeops::selectRefusal(listed.Reason);
    EXPECT_EQ(got["data"]["reason"], reason) << c.shows;
    // An empty error is written as null rather than "", so it can be compared with the reason just
    // for a refusal.
    if (!listed.Selectable) {
      EXPECT_EQ(got["error"], reason) << c.shows;
    }
    EXPECT_EQ(sys::ReadFile(marker).value_or(""), listed.Selectable ? path + "\n" : "") << c.shows;
  }
}

// A home whose model root holds a finished download of `held`.
struct Store {
  // Must stay declared before root: members are initialised in declaration order, and root's
  // initialiser calls t.Mkdir.
  testkit::TempDir t;
  std::string root = t.Mkdir("varnex-models");
  // Shared, so that the Harness can hold the fakes while the test still reads their calls after
  // the run.
  std::shared_ptr<installer::testing::FakeModelRunner> runner =
      std::make_shared<installer::testing::FakeModelRunner>();
  std::shared_ptr<installer::testing::FakeDeleteRunner> repair =
      std::make_shared<installer::testing::FakeDeleteRunner>();

  // Writes the model files and then a model.json naming `held` as the owner, and returns the
  // folder's path. The folder is named by the slug, which can be the same for two repositories;
  // the record is what tells them apart.
  std::string Hold(const std::string& held) const {
    const std::string slug = installer::ModelSlug(held).Value;
    const std::string dir = root + "/" + slug;
    t.Write("varnex-models/" + slug + "/config.json", "{}");
    t.Write("varnex-models/" + slug + "/tokenizer.json", "{}");
    t.Write("varnex-models/" + slug + "/model.safetensors", "weights of " + held);
    EXPECT_TRUE(
        installer::WriteModelJSON(dir, "/models/" + slug, held, "main", "img:1", "downloaded", "t")
            .ok());
    return dir;
  }
  void Wire(Harness& h) const {
    // One successful run is scripted, so a download that got past the owner check would show up in
    // runner->calls instead of failing for lack of a runner result.
    runner->runs = {installer::testing::FakeRun{{}, installer::testing::RanOK(), nullptr}};
    h.deps.modelRunner = runner;
    h.deps.modelDeleteRunner = repair;
    // A fixed image keeps the image choice out of these tests.
    h.deps.pickImage = [](const sys::Context&, const installer::ImageRunner*, const std::string&,
                          const std::string&) -> sys::Result<std::string> {
      return std::string("img:1");
    };
    // The installer's own functions are wired in, so the refusal under test comes from them and
    // not from a stub.
    h.deps.downloadModel = installer::DownloadModelStream;
    h.deps.verifyModel = installer::VerifyLocalModel;
  }
};

TEST(SharedModelFolderAPI, EveryDownloadRouteIsRefusedAndNothingChanges) {
  const installer::KnownModel km = installer::KnownWorkingModels().front();
  // The repository whose slug is the known model's: its "/" written "__".
  const std::string twin = km.Slug;
  struct Case {
    const char* route;
    std::string held;
    std::vector<std::string> args;
    std::string asked;
  };
  // In each row the held and the asked repository share a folder: "org/m__x" and "org__m/x" both
  // become "org__m__x". The third row also passes the repository as "--repo=" in one argument.
  const Case cases[] = {
      {"download-model", "org/m__x", {"download-model", "--repo", "org__m/x"}, "org__m/x"},
      {"download-model", "org__model", {"download-model", "--repo", "org/model"}, "org/model"},
      {"download-model", "a/b__c", {"download-model", "--repo=a__b/c"}, "a__b/c"},
      {"known-models --prepare", twin, {"known-models", "--prepare", km.ID}, km.RepoID},
  };
  for (const auto& c : cases) {
    Store s;
    const std::string dir = s.Hold(c.held);
    // Taken after Hold has filled the folder and before the verb runs, so any difference later is
    // the verb's doing.
    const auto before = installer::testing::FolderSnapshot(dir);
    Harness h(s.t.path());
    s.Wire(h);
    EXPECT_EQ(h.Run(c.args), 1) << c.route << " " << c.asked;
    const std::vector<sys::Json> lines = h.out->Json();
    ASSERT_FALSE(lines.empty()) << c.route;
    // The result is the last line of a streaming verb; other events may come before it. It refers
    // into `lines`, which has to outlive it.
    const sys::Json& result = lines.back();
    EXPECT_EQ(result["ok"], false) << c.route;
    // The text names the asked repository, the folder and the holder, and must appear unchanged
    // both as the error and as the reason in data.
    const std::string want = "refusing to download " + c.asked + ": the model folder " + dir +
                             " holds " + c.held + ", not " + c.asked;
    EXPECT_EQ(result["error"], want) << c.route;
    EXPECT_EQ(result["data"]["reason"], want) << c.route;
    EXPECT_TRUE(s.runner->calls.empty()) << c.route << ": no container ran";
    EXPECT_TRUE(s.repair->calls.empty()) << c.route;
    EXPECT_EQ(installer::testing::FolderSnapshot(dir), before)
        << c.route << ": nothing in the folder changed";
  }
}

// A folder whose model.json cannot be read as naming the repository asked
// for is nobody's to write: both download routes refuse it, saying why and
// where, with nothing changed; one that names it exactly is resumed.
TEST(SharedModelFolderAPI, AFolderWhoseOwnerCannotBeReadIsRefusedByEveryRoute) {
  const installer::KnownModel km = installer::KnownWorkingModels().front();
  struct Route {
    const char* route;
    std::vector<std::string> args;
    std::string asked;
  };
  // known-models is given the model's ID, but the refusal and the folder go by its RepoID, so
  // `asked` holds that.
  const Route routes[] = {
      {"download-model", {"download-model", "--repo", "bad/json"}, "bad/json"},
      {"known-models --prepare", {"known-models", "--prepare", km.ID}, km.RepoID},
  };
  std::vector<installer::testing::UnreadRecord> contents =
      installer::testing::UnreadableOwnerRecords();
  // The one case that must go through, marked by its empty `why`. Its text stays empty too,
  // because the record has to name the repository asked for, which differs by route and is built
  // in the loop.
  contents.push_back({"this repository", "", ""});
  for (const auto& r : routes) {
    for (const auto& c : contents) {
      SCOPED_TRACE(std::string(r.route) + ": " + c.what);
      Store s;
      const std::string slug = installer::ModelSlug(r.asked).Value;
      const std::string dir = s.root + "/" + slug;
      // Half the weights of an earlier download, and its record.
      s.t.Write("varnex-models/" + slug + "/model.safetensors", "the weights already here");
      // The unreadable records are written as they are; the empty `why` selects a record that
      // names exactly r.asked.
      s.t.Write("varnex-models/" + slug + "/model.json",
                c.why.empty() ? "{\"repo_id\": \"" + r.asked + "\"}" : c.text);
      const auto before = installer::testing::FolderSnapshot(dir);
      Harness h(s.t.path());
      s.Wire(h);
      const int code = h.Run(r.args);
      const std::vector<sys::Json> lines = h.out->Json();
      ASSERT_FALSE(lines.empty());
      const sys::Json& result = lines.back();
      // A resumed download is judged by its one container run and by the owner record still naming
      // the repository; the refusal checks below do not apply to it.
      if (c.why.empty()) {
        // Read as naming it exactly: the download goes on into its folder.
        EXPECT_EQ(s.runner->calls.size(), 1u) << result;
        EXPECT_EQ(installer::ReadOwnerRecord(dir, "model.json").Repo, r.asked);
        continue;
      }
      EXPECT_EQ(code, 1);
      EXPECT_EQ(result["ok"], false);
      // `why` is the end of the sentence, following "its model.json", so the message tells how
      // reading the record failed.
      const std::string want = "refusing to download " + r.asked + ": the model folder " + dir +
                               " is held by an unknown owner: its model.json " + c.why;
      EXPECT_EQ(result["error"], want);
      EXPECT_EQ(result["data"]["reason"], want);
      EXPECT_TRUE(s.runner->calls.empty()) << "no container ran";
      EXPECT_TRUE(s.repair->calls.empty());
      // The snapshot covers the partial weights and the record itself, so a refusal may neither
      // delete the one nor repair the other.
      EXPECT_EQ(installer::testing::FolderSnapshot(dir), before) << "nothing in the folder changed";
    }
  }
}

}  // namespace
}  // namespace profile_folder_safety_test
}  // namespace varnex::api
