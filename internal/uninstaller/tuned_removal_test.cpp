#include "internal/uninstaller/tuned_removal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/installer/images/tuned.hpp"
#include "internal/testkit/testkit.hpp"
#include "internal/uninstaller/fakes_test.hpp"

namespace varnex::uninstaller {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace tuned_removal_test {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::RecordingCleanupRunner;

sys::Context Ctx() { return sys::Context::Background().WithTimeout(10s); }

// Taken from the table itself, so the tests follow a changed tag. The table needs at least three
// entries; the third plays the current image, which makes the first two the old ones.
const std::string kBase(installer::knownTunedImages[0].Tag);
const std::string kMM(installer::knownTunedImages[1].Tag);
const std::string kCurrent(installer::knownTunedImages[2].Tag);

// The trailing " P" exposes the Protected flag, so a row whose result says "protected" without the
// flag set would fail the comparison.
std::vector<std::string> Rows(const TunedImageRemovalReport& r) {
  std::vector<std::string> out;
  for (const auto& i : r.Items) {
    out.push_back(i.Ref + ": " + i.Result + " (" + i.Reason + ")" + (i.Protected ? " P" : ""));
  }
  return out;
}

TEST(TunedRemoval, EmptyOrBlankListsGiveNoRows) {
  RecordingCleanupRunner mut;
  EXPECT_TRUE(RemoveExactTunedImages(Ctx(), &mut, kCurrent, {}).Items.empty());
  // Tabs and newlines count as blanks too, and a blank entry leaves no row at all.
  EXPECT_TRUE(RemoveExactTunedImages(Ctx(), &mut, kCurrent, {"", "  ", "\t\n"}).Items.empty());
  EXPECT_TRUE(mut.calls.empty());
}

TEST(TunedRemoval, OnlyOldKnownTagsReachDocker) {
  RecordingCleanupRunner mut;
  // Docker's own words say why an image stays.
  mut.results["docker rmi " + kMM] = installer::testing::FailSaying(
      1, "docker exited with status 1",
      "Error response from daemon: conflict: unable to remove repository reference (must force) "
      "- container 4ebb95809a97 is using its referenced image\n");
  // Six references give five rows, since the padded kBase trims to one already handled.
  TunedImageRemovalReport r = RemoveExactTunedImages(
      Ctx(), &mut, kCurrent,
      {kBase, "  " + kBase + " ", kCurrent, "intel/llm-scaler-vllm:0.14.0-b8.3.1", kMM,
       "local/llm-scaler-vllm:b8.3.1-eager-v3"});
  // The order of the list is kept, and the failure of kMM does not end the loop: the reference
  // after it still gets its row.
  EXPECT_THAT(mut.calls, ElementsAre("docker rmi " + kBase, "docker rmi " + kMM));
  EXPECT_THAT(Rows(r),
              ElementsAre(kBase + ": removed (image removed)",
                          kCurrent + ": protected (current/latest tuned image is preserved) P",
                          "intel/llm-scaler-vllm:0.14.0-b8.3.1: protected (Skipped: not a "
                          "Varnex-tuned image.) P",
                          kMM + ": failed (removal failed: Error response from daemon: "
                                "conflict: unable to remove repository reference (must force) - "
                                "container 4ebb95809a97 is using its referenced image)",
                          "local/llm-scaler-vllm:b8.3.1-eager-v3: protected (Skipped: not a "
                          "Varnex-tuned image.) P"));
  for (const auto& i : r.Items) {
    EXPECT_EQ(i.Kind, "docker-image");
    EXPECT_EQ(i.Label, "image " + i.Ref);
    EXPECT_EQ(i.Operation, "image-rm");
  }
}

TEST(TunedRemoval, PaddedCurrentTagStaysProtected) {
  RecordingCleanupRunner mut;
  // Each round passes the current tag twice, bare and padded, and expects one protected row
  // whichever side carries the blanks.
  for (const std::string& current : {" " + kCurrent + " ", "\t" + kCurrent, kCurrent + "\n"}) {
    TunedImageRemovalReport r =
        RemoveExactTunedImages(Ctx(), &mut, current, {kCurrent, " " + kCurrent});
    EXPECT_THAT(Rows(r),
                ElementsAre(kCurrent + ": protected (current/latest tuned image is preserved) P"));
  }
  EXPECT_TRUE(mut.calls.empty());
}

// The current tag stays protected even here, because that check comes before the one for a missing
// runner.
TEST(TunedRemoval, WithoutRunnerEveryOldTagFails) {
  TunedImageRemovalReport r =
      RemoveExactTunedImages(Ctx(), nullptr, kCurrent, {kBase, kMM, kCurrent});
  EXPECT_THAT(Rows(r),
              ElementsAre(kBase + ": failed (removal failed)", kMM + ": failed (removal failed)",
                          kCurrent + ": protected (current/latest tuned image is "
                                     "preserved) P"));
}

TEST(TunedRemoval, RealCleanupRunnerNeverSeesAnUnsafeReference) {
  // Through the real cleanup runner, with a docker that logs its arguments.
  testkit::FakePath path;
  path.Add("docker", {.out = "Untagged\n"});
  ExecCleanupRunner runner;
  TunedImageRemovalReport r = RemoveExactTunedImages(
      Ctx(), &runner, " " + kCurrent,
      {kCurrent, kBase + " ", "alpine:3", "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-x"});
  // Four rows but a single docker call: kBase is the one old known tag, and it arrives trimmed.
  ASSERT_EQ(path.Calls("docker").size(), 1u);
  EXPECT_THAT(path.Calls("docker")[0].argv, ElementsAre("rmi", kBase));
  EXPECT_EQ(r.Items.size(), 4u);
}

}  // namespace tuned_removal_test
}  // namespace
}  // namespace varnex::uninstaller
