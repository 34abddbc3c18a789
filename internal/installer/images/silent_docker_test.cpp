// What the image pieces say when Docker is silent or says no: the older
// tuned images are not "none" when Docker never listed them, and an image
// Docker does not have is not blamed on the network.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/images/fake_http_test.hpp"
#include "internal/installer/images/fake_image_runner_test.hpp"
#include "internal/installer/images/image_cache.hpp"
#include "internal/installer/images/oplog.hpp"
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
// The first row of knownTunedImages, which has no manifest path. It differs from kTunedTag, so the
// plan can count it among the old images.
const std::string kRollback = "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix";

// A failed client run whose Err gives only the exit status, while the reason stands in Stderr with
// a line feed. The cases expect kNoDaemon alone, so the reason has to be taken from Stderr and
// trimmed.
CmdResult NoDaemon() {
  CmdResult r;
  r.ExitCode = 1;
  r.Err = "docker exited with status 1";
  r.Stderr = kNoDaemon + "\n";
  return r;
}

// Each case breaks at most one answer of the host's Docker and checks that the plan carries the
// reason along with an empty list. The tag's own inspection goes through a second fake that no
// case touches.
TEST(TunedUpdateWithoutDocker, TheOldImagesSayWhyTheyWereNotListed) {
  // The fake finds its answers by the whole command line, so these keys are built from the format
  // constants rather than spelled out.
  const std::string images = "docker images --format " + std::string(kImageListFormat);
  const std::string ps = "docker ps -a --format " + std::string(kContainerListFormat);
  struct Case {
    const char* what;
    std::function<void(FakeRunner&)> host;
    std::string err;  ///< why the old images were not listed; "" when they were
    size_t listed;
  };
  // One failed listing is enough to empty the result: with only the container listing down, the
  // image listing still returns kRollback, yet zero old images are expected.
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
    // One row, with reference, id and size split by "|", which gives the count of 1 when nothing
    // fails.
    runner.results[images] = OkResult(kRollback + "|sha256:ab|20.1GB\n");
    // An empty but successful listing means no containers, which must stay distinct from a listing
    // that failed.
    runner.results[ps] = OkResult("");
    // Runs after the working answers are in place, so it overrides or erases just its own entry;
    // any earlier and they would overwrite it.
    c.host(runner);
    FakeImageRunner inspect;
    inspect.results["docker image inspect " + kTunedTag + " --format " +
                    std::string(kImageMetadataFormat)] = OkResult("sha256:0123\t2026\t1\n");
    FakeHTTP http{[](const sys::HttpRequest&) {
      return FakeReply{200, ManifestJSON({.sha256 = kSomeDigest, .tag = kTunedTag})};
    }};
    const TunedUpdatePlan p = GatherTunedUpdatePlan(kBg, home.path(), &runner, &inspect, &http,
                                                    std::string("https://r2.example.test"));
    // Compared whole, so "docker exited with status 1" or a trailing line feed would fail here.
    EXPECT_EQ(p.OldImagesErr, c.err);
    EXPECT_EQ(p.OldImages.size(), c.listed);
    // The tag itself was asked of the image runner, which answered.
    EXPECT_EQ(p.State, "present-unverified");
  }
}

// Sorts printed lines into network failure, image not installed, or neither, then checks that the
// hint follows the first kind alone. A refusal outranks a connection error in the same line, and
// the engine's socket is neither kind.
TEST(NoNetworkHint, OnlyForNetworkErrors) {
  struct Case {
    const char* what;
    std::string line;
    bool network;
    bool not_installed;
  };
  const Case cases[] = {
      {"the captured offline pull",
       "Error response from daemon: Get \"https://registry-1.docker.io/v2/\": dial tcp: lookup "
       "registry-1.docker.io on 10.0.0.53:53: no such host",
       true, false},
      {"Docker has no such image here", "Unable to find image 'local/llm-scaler-vllm:x' locally",
       false, true},
      {"the registry refuses the repository",
       "Error response from daemon: pull access denied for local/llm-scaler-vllm, repository "
       "does not exist or may require 'docker login'",
       false, true},
      {"the registry has no such tag",
       "Error response from daemon: manifest for intel/llm-scaler-vllm:0.99 not found: manifest "
       "unknown: manifest unknown",
       false, true},
      {"a refusal that also names a failed connection",
       "Error response from daemon: pull access denied for x, repository does not exist: dial "
       "tcp 10.0.0.1:443: connection refused",
       false, true},
      {"the engine's socket", kNoDaemon, false, false},
  };
  // The same failure serves every case, so only the printed line can decide whether the hint
  // appears.
  CmdResult exited;
  exited.ExitCode = 1;
  exited.Err = "docker exited with status 1";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(showsNoNetwork(c.line), c.network);
    EXPECT_EQ(showsImageNotInstalled(c.line), c.not_installed);
    const std::string reason = withPrintedLine(exited.Err, exited, c.line);
    // Comparing the search result with the flag checks both ways: the hint must be there for
    // network lines and absent for the others.
    EXPECT_EQ(reason.find(kNoNetworkHint) != std::string::npos, c.network) << reason;
  }
}

}  // namespace silent_docker_test
}  // namespace
}  // namespace varnex::installer
