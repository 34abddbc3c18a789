// The install wizard's road against a real Docker engine: the recommended
// recipe's image tagged from the stand-in model server, a complete model
// already under the model root, the real docker and tmux on the program's
// PATH. "y" on the last screen starts the server, which then answers on the
// profile's port. The engine is the private one of scripts/test-realdocker;
// without it the test is skipped.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/frontend/wizard/wizard_road_e2e_test.hpp"
#include "internal/probe/health.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/realdocker.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace wizard_realdocker_test {

using namespace std::chrono_literals;
using namespace wizardroad;

testkit::Ran Docker(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"docker"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testkit::RunCmd(argv);
}

class WizardRealEngine : public testkit::RealDockerTest {
 protected:
  void SetUp() override {
    RealDockerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(sys::PathExists("/dev/dri")) << "the launch hands /dev/dri to the container";
    port_ = testkit::FreePort();
    tmux_.emplace();
    pane_.emplace(testkit::VarnexPane::Options{
        .width = 80, .height = 110, .env = {"DOCKER_HOST=" + docker_.Host, tmux_->Env()}});
    for (const char* tool : {"docker", "tmux", "tee"}) pane_->path().LinkSystem(tool);
    testkit::AddFakeXpuSmi(pane_->path());
    const auto tagged = Docker({"tag", docker_.Image, kRecipeImage});
    ASSERT_EQ(tagged.status, 0) << tagged.out;
    tagged_ = true;
    const std::string dir = std::string("varnex-models/") + kSlug + "/";
    pane_->home().Write(dir + "config.json", "{\"model_type\": \"standin\"}\n");
    pane_->home().Write(dir + "tokenizer.json", "{}\n");
    pane_->home().Write(dir + "model.safetensors", std::string(4096, '\0'));
    pane_->home().Write(dir + "model.json", "{\"repo_id\": \"Qwen/Qwen3.6-35B-A3B-FP8\"}\n");
  }

  void TearDown() override {
    if (pane_) Docker({"rm", "-f", kContainer});
    pane_.reset();
    tmux_.reset();
    if (tagged_) Docker({"rmi", kRecipeImage});
  }

  std::string Profile() const {
    return pane_->home().Path(std::string("varnex/profiles/generated/from_") + kRecipe + ".env");
  }
  std::string Evidence() const {
    auto log = sys::ReadFile(pane_->home().Path("varnex/logs/current.log"));
    return "log:\n" + (log.ok() ? *log : std::string()) + "\ncontainers:\n" +
           Docker({"ps", "-a"}).out;
  }

  std::optional<testkit::ProgramTmux> tmux_;
  std::optional<testkit::VarnexPane> pane_;
  bool tagged_ = false;
  int port_ = 0;
};

TEST_F(WizardRealEngine, YStartsTheServerOnTheProfilesPort) {
  Road road(*pane_, 90s);
  ASSERT_NO_FATAL_FAILURE(road.ToModelCheck("Local model found:"));
  road.Keys({"Enter"});
  ASSERT_TRUE(road.Shows("Press Enter to continue to profile generation"));
  road.Keys({"Enter"});
  ASSERT_NO_FATAL_FAILURE(road.GenerateProfile(Profile(), port_));
  ASSERT_NO_FATAL_FAILURE(road.PreviewAndSetActive());
  ASSERT_TRUE(road.Shows("Launch now?"));
  road.Keys({"y"});
  ASSERT_TRUE(road.Shows("Launched.")) << Evidence();

  const std::string url = "http://127.0.0.1:" + std::to_string(port_);
  const bool serving = testkit::Eventually(
      [&] { return probe::Health(sys::Context::Background().WithTimeout(10s), url).Success; }, 90s);
  EXPECT_TRUE(serving) << Evidence();
  const auto ps = Docker(
      {"ps", "--filter", std::string("name=^") + kContainer + "$", "--format", "{{.Names}}"});
  EXPECT_EQ(sys::TrimSpace(ps.out), kContainer) << Evidence();
}

}  // namespace wizard_realdocker_test
}  // namespace
}  // namespace varnex
