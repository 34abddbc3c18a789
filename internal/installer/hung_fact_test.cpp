// The host verification, the host facts and the tuned-image update check ask
// several programs under one time limit: one that hangs uses up its own
// share, never the others'. The others answer, and the report blames only
// the program that hung.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/hostfacts/hwfacts.hpp"
#include "internal/installer/images/fake_image_runner_test.hpp"
#include "internal/installer/images/image_cache.hpp"
#include "internal/installer/images/tuned_fixture_test.hpp"
#include "internal/installer/images/tuned_update.hpp"
#include "internal/installer/state/verify.hpp"
#include "internal/installer/state/verify_host_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace hung_fact_test {

using namespace std::chrono_literals;
using testing::FakeImageRunner;
using testing::FakeRunner;
using testing::kTunedTag;
using testing::OkResult;

const std::string kDockerInfo = "docker info";
const std::string kDiscovery = "xpu-smi discovery";
const std::string kDiscoveryJSON = "xpu-smi discovery -j";

std::string Testdata(const std::string& name) {
  return sys::ReadFile(testkit::TestdataPath("hostfacts/xpu-smi/" + name)).value();
}

// The verification's host, with the group look-ups and the JSON discovery the
// host facts ask as well.
struct Host : testing::VerifyHost {
  Host() {
    runner.results["getent group render"] = OkResult("render:x:993:ana\n");
    runner.results["getent group video"] = OkResult("video:x:44:ana\n");
    runner.results[kDiscoveryJSON] = OkResult(Testdata("discovery-dual.json"));
  }
  Report Verify() const {
    return installer::Verify(sys::Context::Background().WithTimeout(48s), Options());
  }
};

bool Has(const std::vector<std::string>& notes, std::string_view note) {
  return std::find(notes.begin(), notes.end(), note) != notes.end();
}

TEST(HungFact, VerificationAsksEveryProgramInItsOwnTime) {
  struct Case {
    std::string name;
    std::set<std::string> hang;
    bool docker_answered;
    bool xpu_answered;
  };
  const std::vector<Case> cases = {
      // A Docker that hangs is Docker's failure, not the Intel stack's.
      {"docker hangs", {kDockerInfo}, false, true},
      {"xpu-smi hangs", {kDiscovery}, true, false},
      {"nothing hangs", {}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    host.runner.hang = c.hang;
    const Report r = host.Verify();
    EXPECT_EQ(r.Docker.DaemonOK, c.docker_answered);
    EXPECT_EQ(r.GPU.XPUSmiOK, c.xpu_answered);
    EXPECT_EQ(r.GPU.DeviceCount, c.xpu_answered ? 2 : 0);
    EXPECT_EQ(Has(r.Notes, "xpu-smi discovery failed; check the Intel XPU stack."),
              !c.xpu_answered);
    EXPECT_EQ(Has(r.Notes, "Docker daemon is not reachable."), !c.docker_answered);
    ASSERT_EQ(r.Disks.size(), 2u);
    // The free space is read after both, in its own time.
    for (const auto& disk : r.Disks) EXPECT_EQ(disk.Status, kStatusOK) << disk.Label;
    // Docker's own words name the time Docker was given, not the whole.
    if (!c.docker_answered) {
      EXPECT_TRUE(r.Docker.Answer.find("docker timed out after ") != std::string::npos)
          << r.Docker.Answer;
      EXPECT_EQ(r.Docker.Answer.find("48s"), std::string::npos) << r.Docker.Answer;
    }
  }
}

TEST(HungFact, HostFactsAskDockerAfterAStuckCard) {
  struct Case {
    std::string name;
    std::set<std::string> hang;
    int cards;
    bool docker_reachable;
  };
  const std::vector<Case> cases = {
      // xpu-smi stuck on a wedged card: Docker still answers, so the wizard
      // never says its daemon is down.
      {"xpu-smi hangs", {kDiscoveryJSON, kDiscovery}, 0, true},
      {"docker hangs", {kDockerInfo}, 2, false},
      {"nothing hangs", {}, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    host.runner.hang = c.hang;
    const HWFacts hw =
        GatherHWFacts(sys::Context::Background().WithTimeout(64s),
                      HWOptions{.Runner = &host.runner, .SysRoot = host.home.path()});
    EXPECT_EQ(hw.XPUCount, c.cards);
    EXPECT_EQ(hw.DockerReachable, c.docker_reachable) << hw.DockerAnswer;
    // The group look-ups come last and still answer.
    EXPECT_EQ(hw.RenderGID, "993");
    EXPECT_EQ(hw.DockerGID, "999");
  }
}

// A download host that takes the request and never answers: its context ends
// (as its deadline would have).
class HangingHost final : public sys::HTTPDoer {
 public:
  sys::Result<sys::HttpResponse> Do(const sys::Context& ctx, const sys::HttpRequest& req,
                                    const sys::HttpOptions&) override {
    ctx.Cancel();
    return sys::Error("GET \"" + req.url + "\": context deadline exceeded");
  }
};

TEST(HungFact, AHungDownloadHostLeavesDockerItsOwnTime) {
  testkit::TempHome home;
  FakeRunner read;
  read.tools["docker"] = "/usr/bin/docker";
  read.results["docker info"] = OkResult("Server Version: 27.0\n");
  read.results["docker images --format " + std::string(kImageListFormat)] =
      OkResult(kTunedTag + "|sha256:ab|20.1GB\n");
  read.results["docker ps -a --format " + std::string(kContainerListFormat)] = OkResult("");
  FakeImageRunner images;
  images.results["docker image inspect " + kTunedTag + " --format " +
                 std::string(kImageMetadataFormat)] = OkResult("sha256:0123\t2026\t1\n");
  HangingHost host;
  const TunedUpdatePlan p =
      GatherTunedUpdatePlan(sys::Context::Background().WithTimeout(50s), home.path(), &read,
                            &images, &host, std::string("https://r2.example.test"));
  // The host is named for what it did; Docker answered everything it was asked.
  EXPECT_FALSE(p.ManifestFetched);
  EXPECT_TRUE(sys::Contains(p.Err, "context deadline exceeded")) << p.Err;
  EXPECT_EQ(p.State, "unavailable");
  EXPECT_TRUE(p.LatestPresent);
  EXPECT_EQ(p.LocalImageID, "sha256:0123");
  EXPECT_EQ(p.DockerErr, "");
  EXPECT_EQ(p.OldImagesErr, "");
}

}  // namespace hung_fact_test
}  // namespace
}  // namespace varnex::installer
