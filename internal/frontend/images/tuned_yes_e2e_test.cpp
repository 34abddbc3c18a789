// The tuned-image install from outside at 80x24: the built program in a
// private tmux pane over the fake engine and the loopback download host,
// with a private /mnt. Its question makes no staging folder; n leaves none,
// as the next question shows; y makes them and its result names them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace tuned_yes_e2e_test {
namespace {

using testkit::FakeDocker;
using testkit::TunedImageServer;
using testkit::VarnexPane;

bool shows(const VarnexPane& pane, const std::string& text) {
  return pane.Screen().find(text) != std::string::npos;
}

// The Image Manager from the main menu, at 80x24 the start screen: item 21,
// two rows above Exit.
void openImageManager(VarnexPane& pane) {
  ASSERT_TRUE(pane.WaitFor("Main Menu")) << pane.Screen() << pane.Stderr();
  pane.Keys({"End"});
  ASSERT_TRUE(pane.WaitFor("▸ 23  Exit")) << pane.Screen();
  pane.Keys({"Up", "Up"});
  ASSERT_TRUE(pane.WaitFor("▸ 21  Image Manager")) << pane.Screen() << pane.Stderr();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Cloudflare R2 tuned image install")) << pane.Screen();
}

// Its item 9, then the manifest fetched: the question.
void openTunedQuestion(VarnexPane& pane) {
  pane.Keys({"9"});
  ASSERT_TRUE(pane.WaitFor("Choose the tuned runtime image")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("not there yet; y creates:")) << pane.Screen();
}

TEST(TunedInstallE2E, TheQuestionMakesNoFolderAndTheYesSaysWhatItMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "the private /mnt needs root";
  TunedImageServer r2;
  VarnexPane::Options o;
  o.width = 80;
  o.height = 24;
  o.env = {r2.SettingEnv()};
  VarnexPane pane(testkit::WithPrivateMnt(o));
  FakeDocker docker(pane.path(), pane.home().Path("docker-state"));
  pane.Start();

  openImageManager(pane);
  openTunedQuestion(pane);
  EXPECT_TRUE(shows(pane, "/mnt/docker")) << pane.Screen();
  // n: nothing downloaded, nothing made; asked again, the folders are
  // still the ones y would make.
  pane.Keys({"n"});
  ASSERT_TRUE(pane.WaitGone("not there yet; y creates:")) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("Cloudflare R2 tuned image install")) << pane.Screen();
  openTunedQuestion(pane);
  EXPECT_TRUE(shows(pane, "/mnt/docker")) << pane.Screen();
  EXPECT_TRUE(docker.Calls("load").empty());

  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitFor("Created for the archive:")) << pane.Screen();
  EXPECT_TRUE(shows(pane, "/mnt/docker/transfer")) << pane.Screen();
  EXPECT_TRUE(docker.HasImage(testkit::kTunedImageTag));
}

}  // namespace
}  // namespace tuned_yes_e2e_test
}  // namespace varnex
