// The image screens from outside: the built program in a private tmux pane
// with the stateful fake Docker engine, the loopback tuned-image host and,
// for the archive's staging folder, a private /mnt.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {

using testkit::FakeDocker;
using testkit::TunedImageServer;
using testkit::VarnexPane;

const std::string kPulled = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
const std::string kTuned = testkit::kTunedImageTag;
const std::string kOldBase = "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix";
const std::string kOldTools = "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-mmtools-gdnfix";

bool shows(const VarnexPane& pane, const std::string& text) {
  return pane.Screen().find(text) != std::string::npos;
}

// The top-menu item `n` (1-based) by the arrow keys, then Enter.
void openTopItem(VarnexPane& pane, int n, const std::string& row) {
  for (int i = 1; i < n; i++) pane.Keys({"Down"});
  ASSERT_TRUE(pane.WaitFor(row)) << pane.Screen();
  pane.Keys({"Enter"});
}

VarnexPane::Options sized(std::vector<std::string> env = {}) {
  VarnexPane::Options o;
  o.width = 80;
  o.height = 50;
  o.env = std::move(env);
  return o;
}

TEST(ImageManagerE2E, ListsPullsOneExactTagAndInspectsIt) {
  VarnexPane pane(sized());
  FakeDocker docker(pane.path(), pane.home().Path("docker-state"));
  docker.AddImage("intel/llm-scaler-vllm:0.10.1");
  docker.AddImage("busybox:1.36");
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen() << pane.Stderr();
  openTopItem(pane, 21, "▸ 21  Image Manager");
  ASSERT_TRUE(pane.WaitFor("Discover remote Intel tags")) << pane.Screen();

  // 1: the installed list, as the engine reports it, filtered to the
  // screen's images.
  pane.Keys({"1"});
  ASSERT_TRUE(pane.WaitFor("Installed Intel vLLM / recipe images:")) << pane.Screen();
  EXPECT_TRUE(shows(pane, "  intel/llm-scaler-vllm:0.10.1")) << pane.Screen();
  EXPECT_TRUE(shows(pane, "2.75MB  2 weeks ago")) << pane.Screen();
  EXPECT_FALSE(shows(pane, "busybox")) << pane.Screen();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitGone("Installed Intel vLLM")) << pane.Screen();

  // 3: a bare tag, Enter, the confirmation, y.
  pane.Keys({"3"});
  ASSERT_TRUE(pane.WaitFor("Enter an exact pinned tag or a full image reference:"))
      << pane.Screen();
  pane.Type("0.14.0-b8.3.1");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Pull this exact pinned image?")) << pane.Screen();
  EXPECT_TRUE(shows(pane, "  docker pull " + kPulled)) << pane.Screen();
  EXPECT_TRUE(docker.Calls("pull").empty()) << "nothing pulled before y";
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitFor("Pull complete — the image is present.")) << pane.Screen();
  EXPECT_TRUE(shows(pane, "Image cache: ")) << pane.Screen();
  const auto pulls = docker.Calls("pull");
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_EQ(pulls[0].argv, (std::vector<std::string>{"pull", kPulled}));
  EXPECT_TRUE(docker.HasImage(kPulled));
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitGone("Pull complete")) << pane.Screen();

  // 4: the pulled image inspected, its cache entry written again.
  pane.Keys({"4"});
  ASSERT_TRUE(pane.WaitFor("Enter an installed image reference")) << pane.Screen();
  pane.Type("0.14.0-b8.3.1");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Inspected installed image:")) << pane.Screen();
  EXPECT_TRUE(shows(pane, "  ref:         " + kPulled)) << pane.Screen();
  EXPECT_TRUE(shows(pane, "Image cache: ")) << pane.Screen();
  EXPECT_EQ(docker.Calls("pull").size(), 1u) << "inspecting pulls nothing";
}

class TunedUpdateE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the private /mnt needs root";
  }

  // Opens installer item 4 in a started pane.
  static void openCheck(VarnexPane& pane) {
    ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen() << pane.Stderr();
    openTopItem(pane, 22, "▸ 22  Installer / Setup");
    ASSERT_TRUE(pane.WaitFor("Check for Varnex update")) << pane.Screen();
    pane.Keys({"4"});
  }
};

TEST_F(TunedUpdateE2E, InstallsTheNewestAndRemovesOnlyTheUnusedOlderTag) {
  TunedImageServer r2;
  VarnexPane pane(testkit::WithPrivateMnt(sized({r2.SettingEnv()})));
  FakeDocker docker(pane.path(), pane.home().Path("docker-state"));
  docker.AddImage(kOldBase);
  docker.AddImage(kOldTools);
  docker.AddContainer("vllm-old", kOldTools, "running");
  pane.Start();
  openCheck(pane);
  ASSERT_TRUE(pane.WaitFor("Latest tuned image is not installed.")) << pane.Screen();
  EXPECT_TRUE(shows(pane, "  " + kOldTools)) << pane.Screen();
  EXPECT_TRUE(shows(pane, " — Skipped: image is used by a running container.")) << pane.Screen();

  // The load waits, so the streamed progress can be seen.
  docker.Hold("load");
  pane.Keys({"u"});
  ASSERT_TRUE(pane.WaitFor("Install newest tuned image?")) << pane.Screen();
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitFor("Recent progress:")) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("Tuned image archive — Downloaded")) << pane.Screen();
  docker.Hold("load", false);

  ASSERT_TRUE(pane.WaitFor("Remove older tuned images?")) << pane.Screen();
  EXPECT_TRUE(shows(pane, "Newest image installed and verified.")) << pane.Screen();
  EXPECT_TRUE(shows(pane, "These exact refs would be removed:")) << pane.Screen();
  // At 80 columns the blocked reference gets lines of its own.
  EXPECT_TRUE(shows(pane, "  blocked:")) << pane.Screen();
  EXPECT_TRUE(shows(pane, "    " + kOldTools)) << pane.Screen();
  EXPECT_TRUE(docker.HasImage(kTuned));
  EXPECT_TRUE(docker.Calls("rmi").empty()) << "nothing removed before y";
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitFor("Older image removal:")) << pane.Screen();
  EXPECT_TRUE(shows(pane, "  " + kOldBase)) << pane.Screen();
  EXPECT_TRUE(shows(pane, "    — removed (image removed)")) << pane.Screen();
  const auto rmis = docker.Calls("rmi");
  ASSERT_EQ(rmis.size(), 1u);
  EXPECT_EQ(rmis[0].argv, (std::vector<std::string>{"rmi", kOldBase}));
  EXPECT_TRUE(docker.HasImage(kOldTools));

  pane.Keys({"r"});
  ASSERT_TRUE(pane.WaitFor("Your tuned runtime image is current.")) << pane.Screen();
  EXPECT_FALSE(shows(pane, "A newer tuned runtime image is available.")) << pane.Screen();
}

// The download host does not answer: the review says so in the bad tone
// and how to go on, and offers no update that could only fail.
TEST_F(TunedUpdateE2E, AHostThatIsDownGivesABadReviewAndNoUpdate) {
  std::string setting;
  {
    // The host's address, with nothing listening there any more.
    TunedImageServer gone;
    setting = gone.SettingEnv();
  }
  VarnexPane pane(testkit::WithPrivateMnt(sized({setting})));
  FakeDocker docker(pane.path(), pane.home().Path("docker-state"));
  pane.Start();
  openCheck(pane);
  ASSERT_TRUE(pane.WaitFor("No update can be checked or installed")) << pane.Screen();
  EXPECT_TRUE(shows(pane, "manifest unreachable")) << pane.Screen();
  EXPECT_TRUE(shows(pane, "VARNEX_TUNED_IMAGE_URL")) << pane.Screen();
  EXPECT_FALSE(shows(pane, "A newer tuned runtime image is available.")) << pane.Screen();
  EXPECT_FALSE(shows(pane, "Press u")) << pane.Screen();
  bool bad = false;
  for (const auto& row : sys::Split(pane.Screen(), "\n")) {
    if (row.find("Installer — Check for Varnex update") != std::string::npos) {
      bad = row.find("bad") != std::string::npos;
    }
  }
  EXPECT_TRUE(bad) << pane.Screen();

  pane.Keys({"u"});
  pane.Keys({"y"});
  // "r" checks again: the card is drawn anew once the check is back, and
  // no install question came in between.
  pane.Keys({"r"});
  ASSERT_TRUE(pane.WaitFor("No update can be checked or installed")) << pane.Screen();
  EXPECT_FALSE(shows(pane, "Install newest tuned image?")) << pane.Screen();
  EXPECT_FALSE(shows(pane, "Installing newest tuned image")) << pane.Screen();
  EXPECT_TRUE(docker.Calls("load").empty());
  EXPECT_FALSE(docker.HasImage(kTuned));
}

}  // namespace
}  // namespace varnex
