// The acquisition against a real Docker client and engine (set up by
// scripts/test-realdocker; skipped without them): the engine's own answer
// for an absent tag lets the pull go on, and a daemon that cannot be reached
// stops it with the client's words before anything is pulled.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/installer/images/acquire.hpp"
#include "internal/testkit/realdocker.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class RealAcquire : public testkit::RealDockerTest {
 protected:
  void SetUp() override {
    RealDockerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const char* registry = std::getenv("VARNEX_REALDOCKER_REGISTRY");
    ASSERT_TRUE(registry != nullptr && *registry != '\0')
        << "VARNEX_REALDOCKER_REGISTRY names no registry";
    // The private registry holds the stand-in under this tag.
    ref_ = std::string(registry) + "/varnex-standin/vllm:0.10.1-standin";
  }
  void TearDown() override {
    if (!ref_.empty()) (void)testkit::RunCmd({"docker", "rmi", ref_});
  }
  bool Present() { return testkit::RunCmd({"docker", "image", "inspect", ref_}).status == 0; }
  AcquireResult Acquire(const ImageRunner& runner) {
    AcquireDeps deps;
    deps.Images = &runner;
    deps.Loader = nullptr;  // a registry reference is pulled, never loaded
    deps.Paths = paths_;
    return EnsureImageAvailable(sys::Context::Background(), deps, ref_, "20261216-101500", nullptr,
                                nullptr);
  }

  std::string ref_;
  testkit::TempDir home_;
  Paths paths_{.StateRoot = home_.Path("varnex"), .ModelRoot = home_.Path("varnex-models")};
};

TEST_F(RealAcquire, ADeadDaemonStopsThePullAndTheEnginesNoSuchImageLetsItGoOn) {
  ASSERT_FALSE(Present());
  {
    testkit::TempDir nowhere;
    testkit::ScopedEnv dead("DOCKER_HOST", "unix://" + nowhere.Path("no-daemon.sock"));
    const ExecImageRunner runner;
    const AcquireResult r = Acquire(runner);
    EXPECT_FALSE(r.Success);
    EXPECT_THAT(r.Err, StartsWith("docker could not be asked whether " + ref_ +
                                  " is installed, so nothing was pulled or downloaded: "));
    EXPECT_THAT(r.Err, HasSubstr("Cannot connect to the Docker daemon"));
    EXPECT_FALSE(r.Pull.has_value());
    EXPECT_EQ(r.LogPath, "");
  }
  EXPECT_FALSE(Present()) << "nothing was pulled";

  const ExecImageRunner runner;
  const AcquireResult r = Acquire(runner);
  EXPECT_TRUE(r.Success) << r.Err;
  EXPECT_FALSE(r.AlreadyPresent);
  ASSERT_TRUE(r.Pull.has_value());
  EXPECT_TRUE(Present());
}

}  // namespace
}  // namespace varnex::installer
