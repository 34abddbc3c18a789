// The dry-run preview marks its snapshot as a preview's and a start's write
// takes the mark away: a reader never takes a preview for a launch, nor a
// start for a preview, whatever step a writer dies at.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "internal/installer/launch/snapshots.hpp"
#include "internal/probe/launch_snapshot.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/sha256.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
namespace preview_snapshot_test {

// A valid profile named `name`, its container "vllm-" and the name.
std::string ProfileText(const std::string& name) {
  return "PROFILE_NAME=\"" + name +
         "\"\nMODEL=\"Qwen/Qwen3-8B\"\nIMAGE=\"intel/llm-scaler-vllm:1.2\"\n"
         "CONTAINER_NAME=\"vllm-" +
         name +
         "\"\nPORT=\"8000\"\nTP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\n"
         "DTYPE=\"float16\"\nMAX_MODEL_LEN=\"8192\"\nMAX_BATCHED_TOKENS=\"8192\"\n"
         "GPU_MEMORY_UTILIZATION=\"0.9\"\n";
}

class PreviewSnapshot : public ::testing::Test {
 protected:
  std::string State() const { return dir_.Path("state"); }
  std::string Profile(const std::string& name) const {
    return dir_.Write("state/profiles/generated/" + name + ".env", ProfileText(name));
  }
  // What a start of the profile at `path` records, as the start builds it.
  LaunchPreview StartOf(const std::string& path) const {
    auto env = LoadProfileEnv(path);
    EXPECT_TRUE(env.ok());
    return BuildLaunchPreview(*env, path, State(), "", "992", "44", true);
  }
  GeneratedPreview PreviewOf(const std::string& path) const {
    return GenerateLaunchPreview(path, State(), "", "992", "44", true);
  }
  probe::LaunchSnapshot Read() const {
    return probe::ReadLaunchSnapshot(State() + "/logs/last_launch.env");
  }
  std::string RecordPath() const { return State() + "/logs/last_launch_preview.json"; }
  testkit::TempDir dir_;
};

TEST_F(PreviewSnapshot, ThePreviewRecordsItselfBesideTheFilesAsThePartWritesThem) {
  const std::string p = Profile("qwen-2");
  const GeneratedPreview g = PreviewOf(p);
  ASSERT_FALSE(g.Err.has_value()) << g.Err->message();
  // The three files are those a start of the same profile writes.
  EXPECT_EQ(dir_.Read("state/logs/last_launch.env"), StartOf(p).SnapshotEnv);
  EXPECT_EQ(dir_.Read("state/logs/last_launch_profile_path.txt"), p + "\n");

  EXPECT_EQ(*sys::FileMode(RecordPath()), 0600u);
  auto record = sys::ParseJson(dir_.Read("state/logs/last_launch_preview.json"));
  ASSERT_TRUE(record.ok());
  sys::Sha256 digest;
  digest.Add(dir_.Read("state/logs/last_launch.env"));
  EXPECT_EQ((*record)["snapshot_sha256"], *digest.Hex());
  EXPECT_EQ((*record)["profile_path"], p);

  const probe::LaunchSnapshot s = Read();
  EXPECT_TRUE(s.Preview);
  EXPECT_EQ(s.PreviewProfilePath, p);
  EXPECT_EQ(s.PreviewNote(),
            "the last snapshot is a preview of profile qwen-2; nothing was launched from it");
}

TEST_F(PreviewSnapshot, AStartAfterAPreviewOfTheSameProfileIsALaunch) {
  const std::string p = Profile("qwen-2");
  ASSERT_FALSE(PreviewOf(p).Err.has_value());
  const std::string previewed = dir_.Read("state/logs/last_launch.env");
  const LaunchPreview start = StartOf(p);
  ASSERT_EQ(start.SnapshotEnv, previewed) << "the start writes the very bytes of the preview";

  ASSERT_TRUE(WriteLaunchSnapshots(State(), "", start).ok());
  EXPECT_FALSE(sys::PathExists(RecordPath()));
  const probe::LaunchSnapshot s = Read();
  EXPECT_TRUE(s.Exists);
  EXPECT_FALSE(s.Preview);
  EXPECT_EQ(s.Get("CONTAINER_NAME"), "vllm-qwen-2");

  // A start with no record to remove writes as before.
  ASSERT_TRUE(WriteLaunchSnapshots(State(), "", start).ok());
  EXPECT_FALSE(Read().Preview);
}

TEST_F(PreviewSnapshot, APreviewThatCannotMarkItselfReplacesNothing) {
  const std::string a = Profile("a");
  ASSERT_TRUE(WriteLaunchSnapshots(State(), "", StartOf(a)).ok());
  const auto before = testkit::FilesBelow(State() + "/logs");
  // The record's name is taken by a folder with something in it.
  dir_.Write("state/logs/last_launch_preview.json/keep", "x");

  const GeneratedPreview g = PreviewOf(Profile("b"));
  ASSERT_TRUE(g.Err.has_value());
  EXPECT_TRUE(g.Err->message().starts_with("could not record the launch preview: "))
      << g.Err->message();
  EXPECT_EQ(testkit::FilesBelow(State() + "/logs"), [&] {
    auto want = before;
    want["last_launch_preview.json/keep"] = "x";
    return want;
  }());
  EXPECT_EQ(Read().Get("PROFILE_NAME"), "a");
  EXPECT_FALSE(Read().Preview);
}

TEST_F(PreviewSnapshot, APreviewWritesOnlyUnderTheStateLock) {
  const std::string a = Profile("a");
  ASSERT_TRUE(WriteLaunchSnapshots(State(), "", StartOf(a)).ok());
  const auto before = testkit::FilesBelow(State() + "/logs");
  // The lock cannot be had: its folder's name is taken by a file.
  dir_.Write("state/.locks", "x");
  const GeneratedPreview g = PreviewOf(Profile("b"));
  ASSERT_TRUE(g.Err.has_value());
  EXPECT_TRUE(g.Err->message().starts_with("cannot take the varnex lock: ")) << g.Err->message();
  EXPECT_EQ(testkit::FilesBelow(State() + "/logs"), before);
}

TEST_F(PreviewSnapshot, AStartThatCannotRemoveTheRecordSaysSo) {
  const std::string p = Profile("qwen-2");
  dir_.Write("state/logs/last_launch_preview.json/keep", "x");
  auto w = WriteLaunchSnapshots(State(), "", StartOf(p));
  ASSERT_FALSE(w.ok());
  EXPECT_TRUE(w.error().message().starts_with("could not remove the launch preview record: "))
      << w.error().message();
  // The snapshot is the start's, and a record that cannot be read is none.
  EXPECT_FALSE(Read().Preview);
}

// How a reader takes the snapshot: "launch <profile>", "preview <profile>"
// or "none".
std::string Reading(const probe::LaunchSnapshot& s) {
  if (!s.Exists) return "none";
  return (s.Preview ? "preview " : "launch ") + s.Get("PROFILE_NAME");
}

TEST_F(PreviewSnapshot, AWriterKilledAtAnyStepLeavesTheRightReading) {
  struct Case {
    const char* name;
    // The state before the write: a launch of "a", a preview of "a", or a
    // preview of "b".
    const char* before;
    bool preview;                    // the killed writer: a preview of "a", else a start of "a"
    std::set<std::string> readings;  // what a reader may find afterwards
  };
  const Case cases[] = {
      // A preview over a launch: the launch until the preview is whole and
      // marked; never a launch of what was only previewed.
      {"preview over a launch of another", "launch b", true, {"launch b", "preview a"}},
      {"preview over a launch of the same", "launch a", true, {"launch a", "preview a"}},
      // A start over a preview: the preview (nothing started yet, the window
      // opens after the write), then the start's launch; never a launch of
      // what was only previewed.
      {"start over a preview of another", "preview b", false, {"preview b", "launch a"}},
      {"start over a preview of the same bytes", "preview a", false, {"preview a", "launch a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::string> seen;
    for (int step = 0;; ++step) {
      testkit::TempDir dir;
      const std::string state = dir.Path("state");
      const std::string a = dir.Write("state/profiles/generated/a.env", ProfileText("a"));
      const std::string b = dir.Write("state/profiles/generated/b.env", ProfileText("b"));
      const std::string before = c.before;
      const std::string before_path = before.ends_with(" a") ? a : b;
      auto built = [&](const std::string& path) {
        return BuildLaunchPreview(*LoadProfileEnv(path), path, state, "", "992", "44", true);
      };
      if (before.starts_with("launch")) {
        ASSERT_TRUE(WriteLaunchSnapshots(state, "", built(before_path)).ok());
      } else {
        ASSERT_FALSE(
            GenerateLaunchPreview(before_path, state, "", "992", "44", true).Err.has_value());
      }
      ASSERT_EQ(Reading(probe::ReadLaunchSnapshot(state + "/logs/last_launch.env")), before);

      const bool killed = testkit::KilledAtWriteStep(step, [&] {
        if (c.preview) {
          (void)GenerateLaunchPreview(a, state, "", "992", "44", true);
        } else {
          (void)WriteLaunchSnapshots(state, "", built(a));
        }
      });
      const std::string reading =
          Reading(probe::ReadLaunchSnapshot(state + "/logs/last_launch.env"));
      EXPECT_TRUE(c.readings.count(reading)) << "killed at step " << step << ": " << reading;
      seen.insert(reading);
      if (!killed) {
        // The writer ran to its end: its own reading.
        EXPECT_EQ(reading, c.preview ? "preview a" : "launch a");
        break;
      }
      ASSERT_LT(step, 100) << "the writer never ended";
    }
    // Both readings were met on the way: the kills fell on each side.
    EXPECT_EQ(seen, c.readings);
  }
}

}  // namespace preview_snapshot_test
}  // namespace
}  // namespace varnex::installer
