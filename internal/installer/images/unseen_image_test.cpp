// What the image operations do with a fact Docker did not give: a pull whose
// image Docker could not be asked about afterwards is neither pulled again
// nor called absent, and an inspection that read nothing never blanks out
// the cache.

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/images/fake_image_runner_test.hpp"
#include "internal/installer/images/image_cache.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace unseen_image_test {

using testing::FakeImageRunner;
using testing::OkResult;

const std::string kRef = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
const std::string kDown =
    "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon "
    "running?";

CmdResult DockerDown() {
  CmdResult r;
  r.ExitCode = 1;
  r.Err = "docker exited with status 1";
  r.Stderr = kDown + "\n";
  return r;
}

size_t Count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

TEST(UnseenImage, APullIsNeitherRepeatedNorCalledAbsentWhenDockerCannotSayAfterwards) {
  struct Case {
    std::string name;
    CmdResult inspect;  // Docker's answer on the image after a pull it reported
    size_t pulls;
    std::string err;
  };
  const Case cases[] = {
      // Docker's own "No such image": worth pulling again, up to five times.
      {"docker says the image is missing",
       [] {
         CmdResult r = DockerDown();
         r.Stderr = "Error: No such image: " + kRef + "\n";
         return r;
       }(),
       5,
       "failed after 5/5 pull attempts: docker pull reported success but the image is not present"},
      // Docker gone quiet: nothing is known of the image, and a pull would
      // not tell more.
      {"docker cannot be asked", DockerDown(), 1,
       "docker pull reported success but Docker could not be asked whether the image is present: " +
           kDown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir home;
    const Paths paths{.StateRoot = home.Path("varnex"), .ModelRoot = home.Path("varnex-models")};
    FakeImageRunner images;
    images.results["docker pull " + kRef] = OkResult("Status: Downloaded newer image\n");
    images.results["docker image inspect " + kRef] = c.inspect;
    const PullResult r =
        PullImageStream(sys::Context::Background(), &images, paths, nullptr, kRef, "20260301-1");
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Err, c.err);
    EXPECT_EQ(Count(images.calls, "docker pull " + kRef), c.pulls);
    EXPECT_EQ(r.CachePath, "");
    EXPECT_FALSE(sys::PathExists(ImageCacheFilePath(paths, kRef)));
  }
}

TEST(UnseenImage, APulledImageThatCouldNotBeReadLeavesTheCacheAsItWas) {
  testkit::TempDir home;
  const Paths paths{.StateRoot = home.Path("varnex"), .ModelRoot = home.Path("varnex-models")};
  ImageMeta earlier;
  earlier.ImageRef = kRef;
  earlier.QuantizationList = "fp8 sym_int4";
  earlier.SupportsFP8 = "1";
  ASSERT_TRUE(WriteImageCache(paths, earlier).ok());
  const std::string before = sys::ReadFile(ImageCacheFilePath(paths, kRef)).value();

  FakeImageRunner images;
  images.results["docker pull " + kRef] = OkResult("Status: Downloaded newer image\n");
  images.results["docker image inspect " + kRef] = OkResult("[{}]\n");
  // Every query of the probe after it fails: Docker stopped answering.
  images.unreachable = kDown;
  const PullResult r =
      PullImageStream(sys::Context::Background(), &images, paths, nullptr, kRef, "20260301-1");
  EXPECT_TRUE(r.Success) << r.Err;
  EXPECT_TRUE(r.Meta.ReadNothing());
  EXPECT_EQ(r.CachePath, "");
  EXPECT_EQ(sys::ReadFile(ImageCacheFilePath(paths, kRef)).value(), before);
}

}  // namespace unseen_image_test
}  // namespace
}  // namespace varnex::installer
