// A dry-run preview's snapshot is told from a launch's by the record beside
// it: only a record that names the SHA-256 of exactly the bytes read makes
// the snapshot a preview's; anything else leaves it a launch's, as a state
// root from before the record was written.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/probe/launch_snapshot.hpp"
#include "internal/sys/sha256.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::probe {
namespace {
namespace preview_record_test {

const std::string kSnapshot =
    "# logs/last_launch.env — effective values for the most recent launch preview\n"
    "# written by the Varnex installer DRY_RUN launch preview (no container started)\n"
    "LAST_LAUNCH_PROFILE_PATH=\"/home/u/varnex/profiles/generated/qwen-2.env\"\n"
    "PROFILE_NAME=\"qwen-2\"\n"
    "MODEL=\"Qwen/Qwen3-8B\"\n"
    "CONTAINER_NAME=\"vllm-qwen-2\"\n";

const std::string kProfile = "/home/u/varnex/profiles/generated/qwen-2.env";

std::string Sha(const std::string& bytes) {
  sys::Sha256 d;
  d.Add(bytes);
  return d.Hex().value_or("");
}

TEST(PreviewRecord, OnlyARecordOfTheseVeryBytesMakesAPreview) {
  const std::string other = kSnapshot + "PORT=\"8001\"\n";
  struct Case {
    const char* name;
    std::string snapshot;
    std::optional<std::string> record;  // nullopt: no record file
    bool directory_record = false;      // the record's name is a folder
    bool preview;
    std::string profile_path;
  };
  const Case cases[] = {
      {"no record: a launch, as in a state root from before", kSnapshot, std::nullopt, false, false,
       ""},
      {"a record of these bytes", kSnapshot, RenderPreviewRecord(Sha(kSnapshot), kProfile), false,
       true, kProfile},
      {"a record of other bytes: a start wrote since", other,
       RenderPreviewRecord(Sha(kSnapshot), kProfile), false, false, ""},
      {"the digest in upper case is not these bytes' digest", kSnapshot,
       RenderPreviewRecord(sys::ToUpper(Sha(kSnapshot)), kProfile), false, false, ""},
      {"a record that is not JSON", kSnapshot, Sha(kSnapshot) + "\n", false, false, ""},
      {"a record without the digest", kSnapshot, R"({"profile_path":"/p.env"})", false, false, ""},
      {"a digest that is no text", kSnapshot, R"({"snapshot_sha256":12})", false, false, ""},
      {"a record larger than a record is", kSnapshot,
       RenderPreviewRecord(Sha(kSnapshot), std::string(kMaxPreviewRecordBytes, 'p')), false, false,
       ""},
      {"a record that is a folder", kSnapshot, std::nullopt, true, false, ""},
      {"a record without a profile path still marks it", kSnapshot,
       R"({"snapshot_sha256":")" + Sha(kSnapshot) + R"("})", false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    const std::string path = dir.Write("logs/last_launch.env", c.snapshot);
    if (c.record) dir.Write("logs/last_launch_preview.json", *c.record);
    if (c.directory_record) dir.Write("logs/last_launch_preview.json/x", "");
    EXPECT_EQ(PreviewRecordPath(path), dir.Path("logs/last_launch_preview.json"));

    const LaunchSnapshot read = ReadLaunchSnapshot(path);
    ASSERT_TRUE(read.Exists) << read.Err;
    EXPECT_EQ(read.Preview, c.preview);
    EXPECT_EQ(read.PreviewProfilePath, c.profile_path);
    // Whatever it is, its values are read as they are.
    EXPECT_EQ(read.Get("CONTAINER_NAME"), "vllm-qwen-2");

    // Bytes a caller read itself are judged by the same rule.
    const LaunchSnapshot parsed = ParseLaunchSnapshot(path, c.snapshot, c.record);
    EXPECT_EQ(parsed.Preview, c.preview);
    EXPECT_EQ(parsed.Values, read.Values);
  }
}

TEST(PreviewRecord, AStaleRecordWithoutItsSnapshotMarksNothing) {
  testkit::TempDir dir;
  const std::string path = dir.Path("logs/last_launch.env");
  dir.Write("logs/last_launch_preview.json", RenderPreviewRecord(Sha(kSnapshot), kProfile));
  const LaunchSnapshot missing = ReadLaunchSnapshot(path);
  EXPECT_FALSE(missing.Exists);
  EXPECT_FALSE(missing.Preview);
  EXPECT_EQ(missing.Err, "");
  EXPECT_EQ(missing.PreviewNote(), "");

  // Nor does it mark a snapshot that cannot be read whole.
  dir.Write("logs/last_launch.env", kSnapshot + "X=" + std::string(1 << 21, 'x') + "\n");
  const LaunchSnapshot broken = ReadLaunchSnapshot(path);
  EXPECT_FALSE(broken.Exists);
  EXPECT_FALSE(broken.Preview);
}

TEST(PreviewRecord, TheNoteNamesThePreviewedProfile) {
  struct Case {
    const char* name;
    std::string snapshot;
    std::string profile_path;
    std::string note;
  };
  const Case cases[] = {
      {"its PROFILE_NAME", kSnapshot, kProfile,
       "the last snapshot is a preview of profile qwen-2; nothing was launched from it"},
      {"else the record's profile file", "MODEL=\"m\"\n", "/s/profiles/generated/dual.env",
       "the last snapshot is a preview of profile dual; nothing was launched from it"},
      {"else no name", "PROFILE_NAME=\"  \"\n", "",
       "the last snapshot is a preview; nothing was launched from it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LaunchSnapshot s =
        ParseLaunchSnapshot("/s/logs/last_launch.env", c.snapshot,
                            RenderPreviewRecord(Sha(c.snapshot), c.profile_path));
    ASSERT_TRUE(s.Preview);
    EXPECT_EQ(s.PreviewNote(), c.note);
  }
  // A launch's snapshot has no such note.
  const LaunchSnapshot launch =
      ParseLaunchSnapshot("/s/logs/last_launch.env", kSnapshot, std::nullopt);
  EXPECT_EQ(launch.PreviewProfile(), "");
  EXPECT_EQ(launch.PreviewNote(), "");
}

}  // namespace preview_record_test
}  // namespace
}  // namespace varnex::probe
