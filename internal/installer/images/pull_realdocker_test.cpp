// The pull against a real Docker engine and a private registry holding the
// stand-in model-server image (set up by scripts/test-realdocker); skipped
// without that engine.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "internal/installer/images/image_cache.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/realdocker.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using namespace std::chrono_literals;

// The registry's address ("127.0.0.1:<port>"), which holds the stand-in as
// varnex-standin/vllm under the tags "0.10.1-standin" and "latest".
class RealPull : public testkit::RealDockerTest {
 protected:
  void SetUp() override {
    RealDockerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const char* registry = std::getenv("VARNEX_REALDOCKER_REGISTRY");
    ASSERT_TRUE(registry != nullptr && *registry != '\0')
        << "VARNEX_REALDOCKER_REGISTRY names no registry";
    repo_ = std::string(registry) + "/varnex-standin/vllm";
  }

  // Removes every tag the test may have pulled (the stand-in's own tag keeps
  // the layers), also after a failed expectation.
  void TearDown() override {
    for (const auto& ref : pulled_) (void)testkit::RunCmd({"docker", "rmi", ref});
  }

  bool Present(const std::string& ref) {
    return testkit::RunCmd({"docker", "image", "inspect", ref}).status == 0;
  }

  std::string repo_;
  std::vector<std::string> pulled_;
  testkit::TempDir home_;
  Paths paths_{.StateRoot = home_.Path("varnex"), .ModelRoot = home_.Path("varnex-models")};
  ExecImageRunner runner_;
};

struct Collected {
  std::mutex mu;
  std::vector<std::string> lines;
  sys::LineFunc fn() {
    return [this](std::string_view l) {
      std::lock_guard<std::mutex> lock(mu);
      lines.emplace_back(l);
    };
  }
  bool Has(std::string_view part) {
    for (const auto& l : lines) {
      if (sys::Contains(l, part)) return true;
    }
    return false;
  }
};

TEST_F(RealPull, PinnedTagArrivesWithItsMetadata) {
  const std::string ref = repo_ + ":0.10.1-standin";
  ASSERT_FALSE(Present(ref));
  pulled_.push_back(ref);
  Collected got;
  PullResult r = PullImageStream(sys::Context::Background(), &runner_, paths_, got.fn(), ref,
                                 "20260301-102030");
  EXPECT_TRUE(r.Success) << r.Err << "\n" << r.Output;
  EXPECT_TRUE(Present(ref));

  // The engine's own progress lines reach the callback and the log.
  EXPECT_TRUE(got.Has("Pulling from varnex-standin/vllm")) << r.Output;
  EXPECT_TRUE(got.Has("Status: Downloaded newer image for " + ref)) << r.Output;
  std::string log = sys::ReadFile(r.LogPath).value_or("");
  EXPECT_TRUE(log.starts_with("Pulling exact pinned tag: " + ref + "\nPull attempt 1/5.\n")) << log;
  EXPECT_TRUE(sys::Contains(log, "Status: Downloaded newer image for " + ref)) << log;
  EXPECT_FALSE(sys::Contains(log, "[pull error]")) << log;

  auto id = testkit::RunCmd({"docker", "image", "inspect", "--format", "{{.Id}}", docker_.Image});
  ASSERT_EQ(id.status, 0) << id.out;
  EXPECT_EQ(r.CachePath, ImageCacheFilePath(paths_, ref));
  EXPECT_EQ(readImageCacheValue(paths_, ref, "IMAGE_ID"), sys::TrimSpace(id.out));
  EXPECT_EQ(readImageCacheValue(paths_, ref, "VLLM_VERSION"), "0.10.1+standin");
  EXPECT_EQ(ReadImageCacheQuantList(paths_, ref), "fp8 auto-round compressed-tensors awq gptq");
  EXPECT_EQ(readImageCacheValue(paths_, ref, "SUPPORTS_FP8"), "1");
  EXPECT_EQ(readImageCacheValue(paths_, ref, "SUPPORTS_SYM_INT4"), "0");
  EXPECT_EQ(readImageCacheValue(paths_, ref, "INSPECTED_AT"), "20260301-102030");
}

TEST_F(RealPull, ATagTheRegistryLacksFailsFiveTimes) {
  const std::string ref = repo_ + ":0.0.0-missing";
  pulled_.push_back(ref);
  Collected got;
  PullResult r = PullImageStream(sys::Context::Background(), &runner_, paths_, got.fn(), ref, "");
  EXPECT_FALSE(r.Success);
  // The engine's own reason follows the exit status.
  EXPECT_THAT(r.Err, ::testing::StartsWith("failed after 5/5 pull attempts: docker exited with status 1"));
  EXPECT_TRUE(sys::Contains(r.Err, "manifest unknown") || sys::Contains(r.Err, "not found")) << r.Err;
  int attempts = 0;
  for (const auto& l : got.lines) attempts += l.starts_with("Pull attempt ") ? 1 : 0;
  EXPECT_EQ(attempts, 5);
  std::string log = sys::ReadFile(r.LogPath).value_or("");
  // The engine's answer, then the trailer.
  EXPECT_TRUE(sys::Contains(log, "manifest unknown") || sys::Contains(log, "not found")) << log;
  EXPECT_TRUE(
      log.ends_with("Failed after 5/5 pull attempts.\n\n[pull error] docker exited with "
                    "status 1\n"))
      << log;
  EXPECT_FALSE(Present(ref));
  EXPECT_FALSE(sys::PathExists(ImageCacheFilePath(paths_, ref)));
}

TEST_F(RealPull, LatestIsRefusedAlthoughTheRegistryHasIt) {
  const std::string ref = repo_ + ":latest";
  pulled_.push_back(ref);  // in case a fault let it through
  PullResult r = PullImageStream(sys::Context::Background(), &runner_, paths_, nullptr, ref, "");
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Err, std::string(kLatestRefusal));
  EXPECT_FALSE(sys::PathExists(r.LogPath));
  EXPECT_FALSE(Present(ref));
}

}  // namespace
}  // namespace varnex::installer
