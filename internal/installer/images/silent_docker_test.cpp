// What the image pieces say when Docker is silent: the older tuned images
// are not "none" when Docker never listed them.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/images/fake_http_test.hpp"
#include "internal/installer/images/fake_image_runner_test.hpp"
#include "internal/installer/images/image_cache.hpp"
#include "internal/installer/images/tuned_fixture_test.hpp"
#include "internal/installer/images/tuned_update.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
namespace silent_docker_test {

using testing::FakeHTTP;
using testing::FakeImageRunner;
using testing::FakeReply;
using testing::FakeRunner;
using testing::kSomeDigest;
using testing::kTunedTag;
using testing::ManifestJSON;
using testing::OkResult;

const sys::Context kBg = sys::Context::Background();
// What the client prints when its socket has no daemon behind it.
const std::string kNoDaemon =
    "Cannot connect to the Docker daemon at unix:///run/no-daemon.sock. Is the docker daemon "
    "running?";
const std::string kRollback = "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix";

CmdResult NoDaemon() {
  CmdResult r;
  r.ExitCode = 1;
  r.Err = "docker exited with status 1";
  r.Stderr = kNoDaemon + "\n";
  return r;
}

TEST(TunedUpdateWithoutDocker, TheOldImagesSayWhyTheyWereNotListed) {
  const std::string images = "docker images --format " + std::string(kImageListFormat);
  const std::string ps = "docker ps -a --format " + std::string(kContainerListFormat);
  struct Case {
    const char* what;
    std::function<void(FakeRunner&)> host;
    std::string err;  ///< why the old images were not listed; "" when they were
    size_t listed;
  };
  const Case cases[] = {
      {"Docker answers", [](FakeRunner&) {}, "", 1},
      {"the daemon is down", [](FakeRunner& r) { r.results["docker info"] = NoDaemon(); },
       kNoDaemon, 0},
      {"the image listing fails", [&](FakeRunner& r) { r.results[images] = NoDaemon(); }, kNoDaemon,
       0},
      {"the container listing fails", [&](FakeRunner& r) { r.results[ps] = NoDaemon(); }, kNoDaemon,
       0},
      {"no docker client", [](FakeRunner& r) { r.tools.erase("docker"); },
       "docker not found on PATH", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempHome home;
    FakeRunner runner;
    runner.tools["docker"] = "/usr/bin/docker";
    runner.results["docker info"] = OkResult("Server Version: 27.0\n");
    runner.results[images] = OkResult(kRollback + "|sha256:ab|20.1GB\n");
    runner.results[ps] = OkResult("");
    c.host(runner);
    FakeImageRunner inspect;
    inspect.results["docker image inspect " + kTunedTag + " --format " +
                    std::string(kImageMetadataFormat)] = OkResult("sha256:0123\t2026\t1\n");
    FakeHTTP http{[](const sys::HttpRequest&) {
      return FakeReply{200, ManifestJSON({.sha256 = kSomeDigest, .tag = kTunedTag})};
    }};
    const TunedUpdatePlan p = GatherTunedUpdatePlan(kBg, home.path(), &runner, &inspect, &http,
                                                    std::string("https://r2.example.test"));
    EXPECT_EQ(p.OldImagesErr, c.err);
    EXPECT_EQ(p.OldImages.size(), c.listed);
    // The tag itself was asked of the image runner, which answered.
    EXPECT_EQ(p.State, "present-unverified");
  }
}

}  // namespace silent_docker_test
}  // namespace
}  // namespace varnex::installer
