// The cleanup tiers count what they did: a recorded container that no
// longer exists is skipped as absent in the plan and the run (docker rm -f
// of a missing container exits 0, so its status proves nothing), and a tier
// that may not act says it is blocked, not that there is nothing to clean.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/uninstaller/fakes_test.hpp"
#include "internal/uninstaller/tiers_more.hpp"
#include "internal/uninstaller/tiers_runtime.hpp"

namespace varnex::uninstaller {
namespace {
namespace counts_test {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeRunner;
using testing::HostRunner;
using testing::RecordingCleanupRunner;
using testing::Rows;
using testing::StateRoot;

sys::Context Ctx() { return sys::Context::Background().WithTimeout(30s); }

// What the engine prints for "docker rm -f" of a container it does not have
// (shared/fixtures: docker-rm-rmi.txt): exit 0 all the same.
CmdResult NoSuchContainer(const std::string& name) {
  CmdResult r = testing::OkResult("");
  r.Stderr = "Error response from daemon: No such container: " + name + "\n";
  return r;
}

void RecordServerContainers(const StateRoot& fx) {
  fx.Write("install-manifest.json",
           R"({"schemaVersion": 1, "artifacts": [)"
           R"({"kind":"docker-container","name":"vllm-a","tier":1},)"
           R"({"kind":"docker-container","name":"vllm-b","tier":1}]})");
}

TEST(RuntimeTierCounts, ARecordedContainerThatIsGoneIsSkippedAsAbsent) {
  struct Case {
    const char* shows;
    std::vector<std::string> listed;  // what docker ps -a shows; nullopt-like: docker down
    bool dockerAnswers;
    std::vector<std::string> rows;    // the two container rows of the plan
  } cases[] = {
      {"both gone", {}, true,
       {"container vllm-a: stop - (absent)", "container vllm-b: stop - (absent)"}},
      {"one gone, one stopped", {"vllm-b|img|exited"}, true,
       {"container vllm-a: stop - (absent)",
        "container vllm-b: stop selected (manifest-recorded Varnex container)"}},
      {"docker does not answer: nothing is known, so nothing is planned", {}, false,
       {"container vllm-a: stop kept (kept while Docker does not answer (exited with status 1))",
        "container vllm-b: stop kept (kept while Docker does not answer (exited with status 1))"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    StateRoot fx;
    RecordServerContainers(fx);
    FakeRunner read = HostRunner("", c.listed);
    if (!c.dockerAnswers) read.results["docker info"] = testing::FailResult(1);
    CleanupOptions opts = fx.Options();
    opts.Read = &read;
    const CleanupPlan plan = PlanRuntime(Ctx(), opts);
    const auto rows = Rows(plan);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 2), c.rows);
  }
}

// Run twice with the containers gone after the first: the second run has
// nothing to do and says so; nothing is reported removed that was not.
TEST(RuntimeTierCounts, TheSecondRunFindsTheContainersGoneAndRemovesNothing) {
  StateRoot fx;
  RecordServerContainers(fx);
  FakeRunner read = HostRunner("", {"vllm-a|img|running", "vllm-b|img|exited"});
  RecordingCleanupRunner mut;
  CleanupOptions opts = fx.Options();
  opts.Read = &read;
  opts.Mut = &mut;
  opts.Confirmed = Identities(PlanRuntime(Ctx(), opts).Selected());
  const CleanupReport first = ExecuteRuntime(Ctx(), opts);
  EXPECT_EQ(first.Removed, 2);
  EXPECT_EQ(first.Notes.front(), "Cleanup completed.");

  // Docker no longer lists them; "rm -f" would still exit 0.
  read = HostRunner("", {});
  mut.results["docker rm -f vllm-a"] = NoSuchContainer("vllm-a");
  mut.results["docker rm -f vllm-b"] = NoSuchContainer("vllm-b");
  mut.calls.clear();
  const CleanupPlan plan = PlanRuntime(Ctx(), opts);
  EXPECT_FALSE(plan.HasWork());
  EXPECT_EQ(plan.Notes.back(), "Nothing to clean — no Varnex runtime artifacts found.");
  const CleanupReport second = ExecuteRuntime(Ctx(), opts);
  EXPECT_TRUE(mut.calls.empty()) << "nothing to stop";
  EXPECT_EQ(second.Removed, 0);
  EXPECT_EQ(Rows(second)[0], "container vllm-a: skipped (absent)");
  EXPECT_EQ(Rows(second)[1], "container vllm-b: skipped (absent)");
  EXPECT_EQ(second.Notes.front(), "Nothing to clean; everything was already done.");
}

// When the plan could not see Docker's list (or the container went between
// the plan and the run), the run asks Docker itself: "No such container"
// is skipped as absent, whatever the exit status says.
TEST(RuntimeTierCounts, DockersNoSuchContainerIsAbsentWhateverItsExitStatus) {
  struct Case {
    const char* shows;
    CmdResult rm;
    std::string row;
    int removed, skipped, failed;
  } cases[] = {
      {"removed", testing::OkResult("vllm-a\n"), "container vllm-a: removed (container removed)", 1,
       0, 0},
      {"no such container, exit 0", NoSuchContainer("vllm-a"),
       "container vllm-a: skipped (absent)", 0, 1, 0},
      {"no such container, exit 1 (older engines)",
       [] {
         CmdResult r = NoSuchContainer("vllm-a");
         r.Success = false;
         r.ExitCode = 1;
         r.Err = "docker exited with status 1";
         return r;
       }(),
       "container vllm-a: skipped (absent)", 0, 1, 0},
      {"the daemon is down",
       [] {
         CmdResult r = testing::FailResult(1);
         r.Stderr = "Cannot connect to the Docker daemon at unix:///x.sock. Is the docker daemon "
                    "running?\n";
         return r;
       }(),
       "container vllm-a: failed (removal failed: exited with status 1: Cannot connect to the "
       "Docker daemon at unix:///x.sock. Is the docker daemon running?)",
       0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    StateRoot fx;
    fx.Write("install-manifest.json",
             R"({"schemaVersion": 1, "artifacts": [)"
             R"({"kind":"docker-container","name":"vllm-a","tier":1}]})");
    RecordingCleanupRunner mut;
    mut.results["docker rm -f vllm-a"] = c.rm;
    CleanupOptions opts = fx.Options();
    opts.Mut = &mut;  // no read runner: the plan cannot see Docker's list
    opts.Confirmed = Identities(PlanRuntime(Ctx(), opts).Selected());
    const CleanupReport rep = ExecuteRuntime(Ctx(), opts);
    EXPECT_THAT(mut.calls, ElementsAre("docker rm -f vllm-a"));
    EXPECT_EQ(Rows(rep)[0], c.row);
    EXPECT_EQ(rep.Removed, c.removed);
    EXPECT_EQ(rep.Skipped - 3, c.skipped) << "beside the three absent log pointers";
    EXPECT_EQ(rep.Failed, c.failed);
  }
}

TEST(ModelDataTier, WithoutAManifestItSaysItIsBlockedAndWhy) {
  StateRoot fx;
  for (const std::string slug : {"org__one", "org__two"}) {
    fx.dir().Write("varnex-models/" + slug + "/config.json", "{}");
    fx.dir().Write("varnex-models/" + slug + "/model.safetensors", "w");
  }
  CleanupOptions opts = fx.Options();
  const CleanupPlan plan = PlanModelData(Ctx(), opts);
  EXPECT_FALSE(plan.HasWork());
  const std::string why = "no manifest proof; destructive tier disabled until ownership is recorded";
  EXPECT_EQ(plan.BlockReason, why);
  ASSERT_GE(plan.Notes.size(), 2u);
  EXPECT_EQ(plan.Notes[plan.Notes.size() - 2], "Blocked: " + why + "; model data is not touched.");
  // And where the manifest that lifts the block is recorded.
  EXPECT_EQ(plan.Notes.back(),
            "Record the install manifest to lift this block: Installer / Setup → Install / "
            "repair preview → Enter → type BOOTSTRAP.");
  for (const auto& note : plan.Notes) EXPECT_EQ(note.find("Nothing to clean"), std::string::npos);
  // The models are listed, each kept with the reason.
  EXPECT_EQ(Rows(plan)[0], "model org__one: model-rm kept (" + why + ")");
  EXPECT_EQ(Rows(plan)[1], "model org__two: model-rm kept (" + why + ")");
  // A run (the plan turned blocked after it was shown) says the same.
  const CleanupReport rep = ExecuteModelData(Ctx(), opts);
  EXPECT_EQ(rep.Removed, 0);
  EXPECT_EQ(rep.Notes.front(), "Nothing was done: " + why + ".");
  EXPECT_TRUE(fx.dir().Exists("varnex-models/org__one/config.json"));

  // With the manifest's proof the tier is not blocked.
  testing::WriteEmptyManifest(fx);
  const CleanupPlan proven = PlanModelData(Ctx(), opts);
  EXPECT_EQ(proven.BlockReason, "");
  EXPECT_TRUE(proven.HasWork());
}

}  // namespace counts_test
}  // namespace
}  // namespace varnex::uninstaller
