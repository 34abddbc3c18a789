// Docker's data root and the eager build against a real Docker engine and the
// stand-in model-server image (see testkit/realdocker.hpp); skipped without
// that engine.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/installer/images/docker_root.hpp"
#include "internal/installer/images/eager.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/realdocker.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace eager_realdocker_test {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

sys::Context Ctx() { return sys::Context::Background().WithTimeout(180s); }

// What the engine itself says, through the docker client directly.
std::string Docker(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"docker"};
  argv.insert(argv.end(), args.begin(), args.end());
  testkit::Ran ran = testkit::RunCmd(argv);
  EXPECT_EQ(ran.status, 0) << sys::Join(argv, " ") << ": " << ran.out;
  return ran.out;
}

int Lines(const std::string& out) {
  int n = 0;
  for (const auto& l : sys::Split(out, "\n")) {
    if (!sys::TrimSpace(l).empty()) ++n;
  }
  return n;
}

class RealDockerRoot : public testkit::RealDockerTest {
 protected:
  void SetUp() override {
    testkit::RealDockerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    root_ = std::string(sys::TrimSpace(Docker({"info", "--format", "{{.DockerRootDir}}"})));
    // Something in each listing: a container that never starts and a volume.
    Docker({"create", "--name", container_, docker_.Image, "vllm"});
    Docker({"volume", "create", volume_});
  }
  void TearDown() override {
    if (root_.empty()) return;
    testkit::RunCmd({"docker", "rm", "-f", container_});
    testkit::RunCmd({"docker", "volume", "rm", "-f", volume_});
  }

  std::string root_;
  const std::string container_ = "varnex-dataroot-test";
  const std::string volume_ = "varnex-dataroot-test";
};

TEST_F(RealDockerRoot, StorageIsThePrivateEnginesRoot) {
  ExecRunner runner;
  DockerStorage s = DetectDockerStorage(Ctx(), runner);
  ASSERT_TRUE(s.Available) << s.Detail;
  EXPECT_EQ(s.Root, root_);
  EXPECT_NE(s.Root, "/var/lib/docker");
  EXPECT_FALSE(s.Default);
  EXPECT_FALSE(s.UsesContainerdImageStore);
  EXPECT_EQ(s.EffectiveImageStoreRoot, root_);
  // The private engine keeps its data where the test script put it: on the
  // system's disk unless that place is a file system of its own.
  const bool os_disk = onOSDefaultDisk(root_);
  EXPECT_EQ(s.EffectiveOnDefaultDisk(), os_disk);
  EXPECT_EQ(s.Status, os_disk ? kDockerStorageDefaultDisk : kDockerStorageDedicated);
  EXPECT_EQ(s.Detail, "");
}

TEST_F(RealDockerRoot, PayloadCountsWhatTheListingsShow) {
  ExecRunner runner;
  DockerPayload p = DetectDockerPayload(Ctx(), runner);
  ASSERT_TRUE(p.Available) << p.Detail;
  EXPECT_EQ(p.Containers, Lines(Docker({"ps", "-a", "--format", "{{.ID}}"})));
  EXPECT_EQ(p.Images,
            Lines(Docker({"images", "--filter", "dangling=false", "--format", "{{.ID}}"})));
  EXPECT_EQ(p.Volumes, Lines(Docker({"volume", "ls", "--format", "{{.Name}}"})));
  EXPECT_GE(p.Containers, 1);
  EXPECT_GE(p.Images, 1);
  EXPECT_GE(p.Volumes, 1);
  EXPECT_FALSE(p.Empty());
}

TEST_F(RealDockerRoot, PlanKeepsTheOwnRootAndSpellsOutAnother) {
  ExecRunner runner;
  testkit::TempDir home;
  auto same = PlanDockerSetup(Ctx(), runner, root_ + "/", home.path());
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_EQ(same->Decision, kDockerSetupNoChange);
  EXPECT_EQ(same->Detail, "Docker is already using this storage root; no change is needed.");
  EXPECT_TRUE(same->Steps.empty());

  const std::string other = home.Path("docker data");
  auto moved = PlanDockerSetup(Ctx(), runner, other, home.path());
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  EXPECT_EQ(moved->CurrentRoot, root_);
  EXPECT_EQ(moved->Decision, kDockerSetupBlocked) << moved->Detail;
  EXPECT_THAT(moved->Detail, HasSubstr("Automatic setup is blocked"));
  EXPECT_EQ(moved->Steps, dockerMigrationSteps(root_, other));
  EXPECT_EQ(moved->Steps.size(), 5u);
}

using RealEager = testkit::RealDockerTest;

TEST_F(RealEager, EligibilityLooksOnlyAtInstalledImages) {
  testkit::TempDir state;
  const Paths paths{state.path(), ""};
  ExecImageRunner runner;
  const std::string absent = "varnex-missing/none:0";
  // Nothing under the state root yet: the compiled-in context is what a
  // build writes, so the check asks Docker and writes nothing.
  EXPECT_EQ(EagerBuildEligibility(Ctx(), &runner, paths, false, docker_.Image), kEagerBuildable);
  EXPECT_FALSE(EagerBuildContextReady(paths)) << "the check writes no context";
  ASSERT_TRUE(EnsureEagerContext(paths).ok());
  EXPECT_EQ(EagerBuildEligibility(Ctx(), &runner, paths, false, docker_.Image), kEagerBuildable);
  EXPECT_EQ(EagerBuildEligibility(Ctx(), &runner, paths, true, docker_.Image), kEagerNoLaunch);
  EXPECT_EQ(EagerBuildEligibility(Ctx(), &runner, paths, false, absent), kEagerNoBase);
  EXPECT_NE(testkit::RunCmd({"docker", "image", "inspect", absent}).status, 0)
      << "the absent base was not pulled";
}

// The ids a listing prints, one per line.
std::vector<std::string> Ids(const std::vector<std::string>& args) {
  std::vector<std::string> ids;
  for (const auto& l : sys::Split(Docker(args), "\n")) {
    if (!sys::TrimSpace(l).empty()) ids.emplace_back(sys::TrimSpace(l));
  }
  return ids;
}

// Removes, by id, the containers and images a failed build left behind (the
// failed step's container and the cached steps before it), and only those.
class BuildLeftovers {
 public:
  BuildLeftovers() : containers_(Containers()), images_(Images()) {}
  ~BuildLeftovers() {
    for (const auto& id : Containers()) {
      if (!Had(containers_, id)) testkit::RunCmd({"docker", "rm", "-f", id});
    }
    for (const auto& id : Images()) {
      if (!Had(images_, id)) testkit::RunCmd({"docker", "rmi", id});
    }
    EXPECT_EQ(Containers(), containers_);
    EXPECT_EQ(Images(), images_);
  }

 private:
  static std::vector<std::string> Containers() { return Ids({"ps", "-aq", "--no-trunc"}); }
  static std::vector<std::string> Images() { return Ids({"images", "-aq", "--no-trunc"}); }
  static bool Had(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  std::vector<std::string> containers_, images_;
};

TEST_F(RealEager, BuildRunsThroughTheEngineAndFailsInsideTheStandIn) {
  BuildLeftovers leftovers;
  testkit::TempDir state;
  const Paths paths{state.path(), ""};
  ASSERT_TRUE(EnsureEagerContext(paths).ok());
  ExecImageRunner runner;
  std::vector<std::string> seen;
  EagerBuildResult r = BuildEagerImageStream(
      Ctx(), &runner, paths, [&](std::string_view l) { seen.emplace_back(l); }, docker_.Image,
      "20261214-190000");
  const std::string tag = EagerImageTag(docker_.Image).value();
  EXPECT_EQ(r.Base, docker_.Image);
  EXPECT_EQ(r.EagerTag, tag);
  EXPECT_FALSE(r.Success);
  EXPECT_THAT(r.Err, ::testing::StartsWith("docker exited with status "));
  EXPECT_FALSE(seen.empty()) << "the engine's lines reached the callback";
  EXPECT_FALSE(r.Output.empty());

  // The stand-in has no shell: the first step that runs a command fails.
  const std::string log = state.Read("logs/archive/eager-build-20261214-190000.log");
  EXPECT_TRUE(log.starts_with(eagerLogHeader(docker_.Image, tag))) << log;
  EXPECT_THAT(log, HasSubstr("/bin/sh"));
  // With the engine's classic builder, the step that failed is the first RUN.
  if (sys::Contains(log, "Step 1/")) {
    std::string last_step;
    for (const auto& l : sys::Split(log, "\n")) {
      if (l.starts_with("Step ")) last_step = l;
    }
    EXPECT_THAT(last_step, HasSubstr(" : RUN set -eu;"));
    EXPECT_EQ(sys::Split(log, " : RUN ").size(), 2u) << "no RUN before it";
  }
  for (const auto& l : seen) EXPECT_THAT(log, HasSubstr(l + "\n"));
  // The log's trailer holds docker's exit status; the error shown to the
  // user adds the last line the build printed.
  const std::string status = r.Err.substr(0, r.Err.find(':'));
  EXPECT_TRUE(log.ends_with("\n[build error] " + status + "\n")) << log;
  EXPECT_NE(testkit::RunCmd({"docker", "image", "inspect", tag}).status, 0)
      << "no eager image from a failed build";
}

}  // namespace eager_realdocker_test
}  // namespace
}  // namespace varnex::installer
