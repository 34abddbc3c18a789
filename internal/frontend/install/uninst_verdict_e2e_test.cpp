// A new user on a fresh machine whose Docker daemon does not run: after the
// install preview's typed BOOTSTRAP records the manifest, Preview uninstall
// inventory does not say OK while the tiers it previews cannot see Docker;
// it says WARN, names Docker's words once and the way out.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {
namespace uninst_verdict_e2e_test {

using testkit::VarnexPane;

const std::string kNoDaemon =
    "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon "
    "running?";

// Opens the installer menu from the dashboard's Home card: its first button
// on a host that needs setup, typed by its number.
void OpenInstaller(VarnexPane& pane) {
  ASSERT_TRUE(pane.WaitFor("1 Start Setup")) << pane.Screen();
  pane.Keys({"1"});
  ASSERT_TRUE(pane.WaitFor("Verify install")) << pane.Screen();
}

TEST(UninstallVerdictE2E, AfterBootstrapWithoutDockerThePreviewIsNotOK) {
  if (::geteuid() != 0) GTEST_SKIP() << "the private host needs root";
  VarnexPane pane(testkit::WithPrivateHost({.width = 100, .height = 30}));
  // docker is installed, its daemon is not running; no tmux server runs.
  pane.path().AddScript("docker", "echo '" + kNoDaemon + "' >&2\nexit 1\n");
  pane.path().AddScript("tmux",
                        "echo 'no server running on /tmp/tmux-0/default' >&2\nexit 1\n");
  testkit::AddFakeAccount(pane.path());
  pane.Start();
  ASSERT_NO_FATAL_FAILURE(OpenInstaller(pane)) << pane.Stderr();

  // Install / repair preview, then the typed BOOTSTRAP.
  pane.Keys({"7"});
  ASSERT_TRUE(pane.WaitFor("enter/x  bootstrap local state", std::chrono::seconds(90)))
      << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Type BOOTSTRAP then press Enter to proceed.")) << pane.Screen();
  pane.Type("BOOTSTRAP");
  ASSERT_TRUE(pane.WaitFor("Confirmation: BOOTSTRAP")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Local state bootstrap — result", std::chrono::seconds(60)))
      << pane.Screen();
  ASSERT_TRUE(sys::PathExists(pane.home().Path("varnex/install-manifest.json")));
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor("5  Uninstall stack")) << pane.Screen();

  pane.Keys({"5"});
  ASSERT_TRUE(pane.WaitFor("1  Preview uninstall inventory")) << pane.Screen();
  pane.Keys({"1"});
  ASSERT_TRUE(pane.WaitFor("Verdict: ", std::chrono::seconds(90))) << pane.Screen();
  const std::string screen = pane.Screen();
  EXPECT_EQ(screen.find("Verdict: OK"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Verdict: WARN — Valid manifest"), std::string::npos) << screen;
  // Docker's words and the way out, in the verdict at the top of the card
  // (its lines joined, the card's borders left out).
  std::string text = screen;
  for (size_t at = text.find("│"); at != std::string::npos; at = text.find("│", at)) {
    text.replace(at, std::string("│").size(), " ");
  }
  const std::string card = sys::Join(sys::Fields(text), " ");
  EXPECT_NE(card.find("Docker did not answer"), std::string::npos) << screen;
  EXPECT_NE(card.find("press r once Docker answers."), std::string::npos) << screen;
}

}  // namespace uninst_verdict_e2e_test
}  // namespace
}  // namespace varnex
