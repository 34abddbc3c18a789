// "tuned-image --update" with a Docker that cannot be asked: the verb's
// failure envelope with Docker's error, and nothing downloaded or loaded.
// With Docker answering that it has no such image, the archive comes and is
// loaded.

#include <gtest/gtest.h>

#include <string>

#include "internal/api/fakes_test.hpp"
#include "internal/api/tuned_image.hpp"
#include "internal/installer/images/acquire.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::api {
namespace {

using testfakes::Harness;

const std::string kDown =
    "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon "
    "running?";
const std::string kTuned = testkit::kTunedImageTag;

TEST(ApiTunedImageDocker, ADockerThatCannotBeAskedEndsTheUpdateBeforeTheDownload) {
  struct Case {
    const char* shows;
    bool down;          // the daemon cannot be reached
    bool inspectFails;  // "image inspect" fails another way than "No such image"
    int exit;
    std::string error;  // "" for a success
  } cases[] = {
      {"daemon down", true, false, 1, installer::DockerUnaskedErr(kTuned, kDown)},
      {"inspect fails another way", false, true, 1,
       installer::DockerUnaskedErr(kTuned, "Error response from daemon: fake engine failure")},
      {"no such image", false, false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    testkit::TempDir home;
    testkit::FakePath path;
    testkit::FakeDocker docker(path, home.Path("docker-state"));
    if (c.down) docker.Down();
    if (c.inspectFails) docker.Fail("image");
    testkit::TunedImageServer r2;
    testkit::ScopedEnv host("VARNEX_TUNED_IMAGE_URL", r2.url());

    // The program's own runners, client, check and acquisition; only the
    // staging folder is the test's.
    Harness h(home.path());
    const apiDeps program = defaultAPIDeps();
    h.deps.gatherTunedPlan = program.gatherTunedPlan;
    h.deps.findOldTunedImages = program.findOldTunedImages;
    const std::string stage = home.Path("stage");
    h.deps.ensureImage = [&](const sys::Context& ctx, const installer::AcquireDeps& d,
                             const std::string& ref, const std::string& stamp,
                             const sys::LineFunc& on_line,
                             const installer::ProgressFunc& progress) {
      installer::AcquireDeps mine = d;
      mine.Staging = installer::StagingChoice{
          {stage}, [](const std::string& dir) { return sys::MkdirAll(dir).ok(); }};
      return installer::EnsureImageAvailable(ctx, mine, ref, stamp, on_line, progress);
    };

    EXPECT_EQ(h.Run({"tuned-image", "--update"}), c.exit) << h.out->Text();
    const auto lines = h.out->Json();
    ASSERT_FALSE(lines.empty());
    const sys::Json& result = lines.back();
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["ok"], c.error.empty());
    if (c.error.empty()) {
      EXPECT_TRUE(result["error"].is_null()) << result.dump();
    } else {
      EXPECT_EQ(result["error"], c.error);
      EXPECT_EQ(result["data"]["reason"], c.error);
    }
    EXPECT_EQ(result["data"]["updated"], c.error.empty());
    EXPECT_EQ(result["data"]["verified"], c.error.empty());

    // The check asks for the manifest; only an update that may work
    // downloads the archive and loads it.
    bool archive = false;
    for (const auto& r : r2.requests()) archive = archive || r.path != testkit::kTunedManifestPath;
    EXPECT_EQ(archive, c.error.empty());
    EXPECT_EQ(docker.Calls("load").empty(), !c.error.empty());
    EXPECT_TRUE(docker.Calls("pull").empty());
    EXPECT_EQ(docker.HasImage(kTuned), c.error.empty());
  }
}

}  // namespace
}  // namespace varnex::api
