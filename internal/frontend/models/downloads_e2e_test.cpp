// The known-working downloads from outside: the program in a pane of a
// private tmux server, with a Docker engine that keeps its images and
// containers in files and xpu-smi reporting two B70 cards.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace downloads_e2e_test {

using testkit::VarnexPane;

constexpr const char* kToken = "hf_e2eSecretTokenValue9731";
constexpr const char* kSlug = "Qwen__Qwen3.6-27B-FP8";
constexpr const char* kProfile = "from_dual-b70-qwen36-27b-fp8";

VarnexPane::Options PaneOptions() {
  VarnexPane::Options o;
  o.width = 80;
  o.height = 60;
  o.env = {std::string("HF_TOKEN=") + kToken};
  return o;
}

class DownloadsE2E : public ::testing::Test {
 protected:
  DownloadsE2E() : pane(PaneOptions()), docker(pane.path(), pane.home().Path("docker-state")) {
    // The recipe's tuned image is on the host: it is the downloader image and
    // the profile's image.
    docker.AddImage(testkit::kTunedImageTag);
    testkit::AddFakeXpuSmi(pane.path());
  }

  void Start() {
    pane.Start();
    ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen() << pane.Stderr();
  }
  // Waits for `text`, keeping every screen seen for the token check.
  bool Wait(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const bool ok = pane.WaitFor(text, limit);
    screens.push_back(pane.Screen());
    return ok;
  }
  void OpenKnownModels() {
    pane.Keys({"2"});
    ASSERT_TRUE(Wait("Download pretuned/tested models")) << pane.Screen();
    pane.Keys({"3"});
    ASSERT_TRUE(Wait("Choose a supported model to get ready:")) << pane.Screen();
  }
  std::string Marker() const {
    return std::string(sys::TrimSpace(
        sys::ReadFile(pane.home().path() + "/varnex/.current_profile").value_or("")));
  }
  // The token appears in no screen, no docker argument and no file under HOME.
  void ExpectTokenNowhere() {
    screens.push_back(pane.Screen());
    for (const auto& s : screens) EXPECT_EQ(s.find(kToken), std::string::npos) << s;
    for (const auto& call : docker.Calls()) {
      for (const auto& a : call.argv) EXPECT_EQ(a.find(kToken), std::string::npos) << a;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(pane.home().path())) {
      if (!entry.is_regular_file()) continue;
      const std::string text = sys::ReadFile(entry.path().string()).value_or("");
      EXPECT_EQ(text.find(kToken), std::string::npos) << entry.path();
    }
  }

  VarnexPane pane;
  testkit::FakeDocker docker;
  std::vector<std::string> screens;
};

TEST_F(DownloadsE2E, DownloadProfileAndActivation) {
  Start();
  OpenKnownModels();
  ASSERT_TRUE(Wait("▸ Qwen3.6 27B FP8")) << pane.Screen();
  ASSERT_TRUE(Wait("status:   needs download")) << pane.Screen();
  pane.Keys({"j"});
  ASSERT_TRUE(pane.WaitGone("▸ Qwen3.6 27B FP8")) << pane.Screen();
  pane.Keys({"k"});
  ASSERT_TRUE(Wait("▸ Qwen3.6 27B FP8")) << pane.Screen();

  pane.Keys({"Enter"});
  ASSERT_TRUE(Wait("Download and prepare this model?")) << pane.Screen();
  // Enter at the confirmation takes its default, No, as "n" does: the
  // screen closes and nothing is downloaded; only y goes on.
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitGone("Download and prepare this model?")) << pane.Screen();
  EXPECT_TRUE(docker.Calls("run").empty());
  pane.Keys({"3"});
  ASSERT_TRUE(Wait("Choose a supported model to get ready:")) << pane.Screen();
  ASSERT_TRUE(Wait("▸ Qwen3.6 27B FP8")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(Wait("Download and prepare this model?")) << pane.Screen();

  // The container prints its first line and waits, so the streamed card
  // can be seen before the download ends.
  docker.Hold("run");
  pane.Keys({"y"});
  ASSERT_TRUE(Wait("Fetching 3 files")) << pane.Screen();
  ASSERT_TRUE(Wait("s elapsed (streaming live output below)")) << pane.Screen();
  docker.Hold("run", false);
  ASSERT_TRUE(Wait("Ready-to-run profile created.", std::chrono::seconds(60))) << pane.Screen();
  ASSERT_TRUE(Wait(kProfile)) << pane.Screen();
  ASSERT_TRUE(Wait("Make this the active profile?")) << pane.Screen();
  EXPECT_EQ(Marker(), "");

  pane.Keys({"y"});
  ASSERT_TRUE(Wait("This profile is now active.")) << pane.Screen();
  EXPECT_EQ(Marker(),
            pane.home().path() + "/varnex/profiles/generated/" + std::string(kProfile) + ".env");
  EXPECT_TRUE(
      std::filesystem::exists(pane.home().path() + "/varnex-models/" + kSlug + "/model.json"));

  // The downloader container saw the token in its environment, by name only.
  bool sawToken = false;
  for (const auto& call : docker.Calls("run")) sawToken = sawToken || call.hf_token;
  EXPECT_TRUE(sawToken);
  ExpectTokenNowhere();
}

TEST_F(DownloadsE2E, FailedDownloadRecoveryAndDeletionOfThatDirectory) {
  // An earlier download left part of the model behind.
  pane.home().Write(std::string("varnex-models/") + kSlug + "/config.json", "{}\n");
  pane.home().Write("varnex-models/other__model/config.json", "{}\n");
  docker.Fail("run");
  Start();
  OpenKnownModels();
  ASSERT_TRUE(Wait("status:   incomplete (model.json, tokenizer, weights missing)"))
      << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(Wait("Resume/repair download and prepare this model?")) << pane.Screen();
  pane.Keys({"y"});
  ASSERT_TRUE(Wait("Choose a recovery action:", std::chrono::seconds(60))) << pane.Screen();
  ASSERT_TRUE(Wait("Download failed after 5 attempts.")) << pane.Screen();
  ASSERT_TRUE(Wait("  d  Delete exact model directory")) << pane.Screen();
  EXPECT_TRUE(
      std::filesystem::exists(pane.home().path() + "/varnex-models/" + kSlug + "/config.json"));

  pane.Keys({"d"});
  ASSERT_TRUE(Wait("Type the model name exactly to confirm:")) << pane.Screen();
  ASSERT_TRUE(Wait(std::string("  model:  ") + kSlug)) << pane.Screen();
  ExpectTokenNowhere();
}

}  // namespace downloads_e2e_test
}  // namespace
}  // namespace varnex
