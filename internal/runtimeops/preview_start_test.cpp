// A start after a dry-run preview is a launch: the server window opens only
// once the snapshot reads as the start's launch, also when the preview was
// of the same profile and its bytes are the start's; and never while the
// snapshot still reads as a preview.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "internal/installer/launch/snapshots.hpp"
#include "internal/probe/launch_snapshot.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/probed_host_test.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/sha256.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {
namespace preview_start_test {

using namespace testfakes;

struct World {
  StateFixture fx;
  FakeReadRunner read;
  FakeStartRunner start;
  FakeCleanupRunner clean;
  FakePorts ports;
  std::string profile;

  World() {
    HealthyHost(read);
    profile = fx.ActivateProfile();
  }
  StartOptions Options() const {
    return FakeStartOptions(fx.Home(), &read, ports.Func(), &start, &clean);
  }
  StartPlan Plan() const { return PlanStart(sys::Context::Background(), Options()); }
  // The wizard's dry run of `path`, with the host facts the start plan reads.
  void Preview(const std::string& path) const {
    const installer::Paths paths = installer::Resolve(fx.Home());
    const installer::GeneratedPreview g =
        installer::GenerateLaunchPreview(path, paths.StateRoot, paths.ModelRoot, "993", "44", true);
    ASSERT_FALSE(g.Err.has_value()) << g.Err->message();
  }
  probe::LaunchSnapshot Snapshot() const {
    return probe::ReadLaunchSnapshot(fx.Path("logs/last_launch.env"));
  }
};

// How a reader takes the snapshot: "launch <profile>", "preview <profile>"
// or "none".
std::string Reading(const probe::LaunchSnapshot& s) {
  if (!s.Exists) return "none";
  return (s.Preview ? "preview " : "launch ") + s.Get("PROFILE_NAME");
}

TEST(StartAfterPreview, TheWindowOpensOnlyOnceTheSnapshotReadsAsTheLaunch) {
  struct Case {
    const char* name;
    bool same_profile;  // the preview was of the profile started
  };
  const Case cases[] = {
      {"a preview of the same profile, byte for byte the start's snapshot", true},
      {"a preview of another profile", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const std::string previewed =
        c.same_profile
            ? w.profile
            : w.fx.WriteProfile({{"PROFILE_NAME", "test-2"}, {"CONTAINER_NAME", "vllm-test-2"}},
                                "test-2.env");
    w.Preview(previewed);
    ASSERT_EQ(Reading(w.Snapshot()), c.same_profile ? "preview test" : "preview test-2");
    if (c.same_profile) {
      ASSERT_EQ(sys::ReadFile(w.fx.Path("logs/last_launch.env")).value_or(""),
                w.Plan().Preview.SnapshotEnv);
    }
    std::string at_window = "window never opened";
    w.start.on_run = [&](const std::string& text) {
      if (text.starts_with("tmux new-window")) at_window = Reading(w.Snapshot());
    };
    const StartReport r = ExecuteStart(sys::Context::Background(), w.Options());
    EXPECT_TRUE(r.Started) << sys::Join(r.Notes, "\n");
    EXPECT_EQ(at_window, "launch test");
    EXPECT_EQ(Reading(w.Snapshot()), "launch test");
    EXPECT_FALSE(sys::PathExists(w.fx.Path("logs/last_launch_preview.json")));
  }
}

TEST(StartAfterPreview, AnOldStateRootWithoutARecordReadsAsALaunch) {
  World w;
  // Written as a start wrote it before previews were marked.
  const StartPlan plan = w.Plan();
  w.fx.Write("logs/last_launch.env", plan.Preview.SnapshotEnv);
  EXPECT_EQ(Reading(w.Snapshot()), "launch test");
}

// A record that the start's write leaves (or that comes back while it
// writes): written once the start's command file is in place.
std::string g_record_path;
std::string g_record_text;

void RecordComesBack(sys::WriteStep step, const std::string& path) {
  if (step != sys::WriteStep::kInPlace || !path.ends_with("/last_launch_command.txt")) return;
  std::ofstream(g_record_path) << g_record_text;
}

TEST(StartAfterPreview, NoServerIsStartedWhileTheSnapshotReadsAsAPreview) {
  World w;
  w.Preview(w.profile);
  sys::Sha256 digest;
  digest.Add(w.Plan().Preview.SnapshotEnv);
  g_record_path = w.fx.Path("logs/last_launch_preview.json");
  g_record_text = probe::RenderPreviewRecord(*digest.Hex(), w.profile);
  sys::SetWriteStepHook(RecordComesBack);
  const StartReport r = ExecuteStart(sys::Context::Background(), w.Options());
  sys::SetWriteStepHook(nullptr);

  EXPECT_EQ(r.Result, kStartResultFailed);
  EXPECT_FALSE(r.Started);
  EXPECT_FALSE(r.WindowCreated);
  ASSERT_FALSE(r.Notes.empty());
  EXPECT_EQ(r.Notes.back(),
            "the launch snapshot still reads as a preview (the last snapshot is a preview of "
            "profile test; nothing was launched from it), so this launch would not be "
            "recorded; nothing was started");
  for (const auto& call : w.start.calls) EXPECT_FALSE(call.starts_with("tmux new-window")) << call;
}

}  // namespace preview_start_test
}  // namespace
}  // namespace varnex::runtimeops
