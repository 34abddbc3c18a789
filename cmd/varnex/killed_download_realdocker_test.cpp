// `varnex api download-model` killed from outside against a real Docker
// engine and the stand-in image, whose download holds after its first file
// while ".standin-hold" is in the model root. The engine is what shows the
// container stopped, or still running after a kill that left no word. The
// engine is the private one of scripts/test-realdocker; without it the test
// is skipped.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/jobs.hpp"
#include "internal/testkit/realdocker.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace killed_download_realdocker_test {
namespace {

using namespace std::chrono_literals;
using testkit::Docker;

class KilledDownloadRealEngine : public testkit::RealDockerTest {
 protected:
  void SetUp() override {
    RealDockerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto found = sys::LookPath("docker");
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(::symlink(found->c_str(), bin_.Path("docker").c_str()), 0);
    home_.Mkdir("varnex-models");
    Hold(true);
  }

  void TearDown() override {
    for (const auto& name : Downloaders(true)) Docker({"rm", "-f", name});
  }

  void Hold(bool on) {
    const std::string hold = home_.Path("varnex-models/.standin-hold");
    if (on) {
      home_.Write("varnex-models/.standin-hold", "");
    } else {
      ::unlink(hold.c_str());
    }
  }

  // This test's downloader containers as the engine lists them (running
  // ones only unless `all`).
  std::vector<std::string> Downloaders(bool all = false) const {
    std::vector<std::string> args = {"ps", "--format", "{{.Names}}"};
    if (all) args.insert(args.begin() + 1, "-a");
    std::vector<std::string> out;
    for (const auto& name : sys::Split(Docker(args).out, "\n")) {
      if (name.starts_with("varnex-dl-Org__M-")) out.push_back(name);
    }
    return out;
  }
  bool Writing() const {
    return !Downloaders().empty() &&
           sys::PathExists(home_.Path("varnex-models/Org__M/config.json"));
  }

  // `varnex api download-model` with the stand-in as the downloader image,
  // its standard output into out/<tag>.
  pid_t Download(const std::string& tag) {
    const std::string file = out_.Path(tag);
    const std::vector<std::string> argv = {testkit::VarnexBinary(), "api",   "download-model",
                                           "--repo", "Org/M", "--image", docker_.Image};
    const std::vector<std::string> env = {"HOME=" + home_.path(), "PATH=" + bin_.path(),
                                          "DOCKER_HOST=" + docker_.Host};
    return testkit::SpawnJob(argv, env, file);
  }
  std::string Printed(const std::string& tag) const {
    return sys::ReadFile(out_.Path(tag)).value_or("");
  }
  static int Reap(pid_t pid) { return testkit::ReapJob(pid, 240s); }
  static sys::Json LastLine(const std::string& printed) { return testkit::LastJsonLine(printed); }

  testkit::TempDir home_;
  testkit::TempDir bin_;
  testkit::TempDir out_;
};

TEST_F(KilledDownloadRealEngine, ATermStopsTheContainerTheEngineRuns) {
  const pid_t pid = Download("term");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(testkit::Eventually([&] { return Writing(); }, 120s)) << Printed("term");
  const std::string name = Downloaders().front();
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Reap(pid), 1);
  EXPECT_EQ(LastLine(Printed("term")).value("error", ""),
            "download interrupted by SIGTERM; its container " + name + " was stopped")
      << Printed("term");
  EXPECT_EQ(Downloaders(true), std::vector<std::string>{}) << "the engine still has it";
}

TEST_F(KilledDownloadRealEngine, ASecondDownloadWaitsWhileTheFirstContainerRuns) {
  const pid_t first = Download("first");
  ASSERT_GT(first, 0);
  ASSERT_TRUE(testkit::Eventually([&] { return Writing(); }, 120s)) << Printed("first");
  const std::string name = Downloaders().front();
  ::kill(first, SIGKILL);
  Reap(first);
  // The engine runs the container on: the client's death does not stop it.
  EXPECT_EQ(Downloaders(), std::vector<std::string>{name});

  const pid_t second = Download("second");
  ASSERT_GT(second, 0);
  ASSERT_TRUE(testkit::Eventually(
      [&] { return Printed("second").find("Waiting for " + name) != std::string::npos; }, 120s))
      << Printed("second");
  EXPECT_EQ(Downloaders(true), std::vector<std::string>{name}) << "two containers at once";
  EXPECT_FALSE(sys::PathExists(home_.Path("varnex-models/Org__M/tokenizer.json")));
  // The first container finishes and goes; the second download then runs.
  Hold(false);
  EXPECT_EQ(Reap(second), 0) << Printed("second");
  EXPECT_EQ(LastLine(Printed("second")).value("ok", false), true) << Printed("second");
  EXPECT_TRUE(sys::PathExists(home_.Path("varnex-models/Org__M/model.json")));
  EXPECT_EQ(Downloaders(true), std::vector<std::string>{});
}

}  // namespace
}  // namespace killed_download_realdocker_test
}  // namespace varnex
