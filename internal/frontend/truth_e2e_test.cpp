// Offered keys acting in the built program: the program in a pane of a
// private tmux server at 200×50, where the dashboard is the home view, with
// the journey's stateful docker.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace truth_e2e_test {

using testkit::VarnexPane;

constexpr const char* kImage = "intel/llm-scaler-vllm:0.14.0-b8.3.1";

VarnexPane::Options Options() {
  VarnexPane::Options o;
  o.width = 200;
  o.height = 50;
  return o;
}

class TruthE2E : public ::testing::Test {
 protected:
  TruthE2E() : pane(Options()), docker(pane.path(), pane.home().Path("docker-state")) {
    docker.AddImage(kImage);
  }

  ::testing::AssertionResult Sees(const std::string& text) {
    if (pane.WaitFor(text)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << text << "\" in\n" << pane.Screen();
  }
  std::string Home(const std::string& rel) const { return pane.home().Path(rel); }

  void Start() {
    pane.Start();
    ASSERT_TRUE(Sees("│ Home │")) << pane.Stderr();
  }
  // From the Home tab to the Model tab, then down to its Models button.
  void OpenModelsFromTheModelTab() {
    pane.Keys({"Right"});
    ASSERT_TRUE(Sees("Understand and manage model/profile selection."));
    ASSERT_TRUE(Sees("▸Select Profile◂"));
    pane.Keys({"Down"});
    ASSERT_TRUE(Sees("▸Models◂"));
    pane.Keys({"Enter"});
    ASSERT_TRUE(Sees("Show model root + free space"));
  }

  VarnexPane pane;
  testkit::FakeDocker docker;
};

TEST_F(TruthE2E, TabButtonsAreReachedWithTheKeysAndEscReturnsToTheTab) {
  Start();
  OpenModelsFromTheModelTab();
  // esc from the menu the tab opened: back on the Model tab.
  pane.Keys({"Escape"});
  ASSERT_TRUE(Sees("Understand and manage model/profile selection."));

  // The Setup tab's first button opens Installer / Setup; esc comes back to
  // the Setup tab, whose keys still act.
  pane.Keys({"Right", "Right"});
  ASSERT_TRUE(Sees("First-run and maintenance setup."));
  ASSERT_TRUE(Sees("▸Start Setup◂"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(Sees("Install / repair stack"));
  ASSERT_TRUE(pane.WaitGone("First-run and maintenance setup.")) << pane.Screen();
  pane.Keys({"Escape"});
  ASSERT_TRUE(Sees("First-run and maintenance setup."));
  ASSERT_TRUE(Sees("←/→  tabs"));
  pane.Keys({"Left"});
  ASSERT_TRUE(Sees("Operate the local OpenAI-compatible vLLM server."));
}

TEST_F(TruthE2E, AFailedManualDownloadOffersItsFolderAndLog) {
  Start();
  OpenModelsFromTheModelTab();
  docker.Fail("run");
  pane.Keys({"2"});
  ASSERT_TRUE(Sees("Enter a Hugging Face model id (org/model):"));
  pane.Type("org/broken");
  pane.Keys({"Enter"});
  ASSERT_TRUE(Sees("Revision (branch / tag / commit, blank = main):"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(Sees("Download this model?"));
  pane.Keys({"y"});
  ASSERT_TRUE(Sees("Choose a recovery action:"));
  ASSERT_TRUE(Sees("  d  Delete exact model directory"));
  ASSERT_TRUE(Sees("  l  View log:  "));
  ASSERT_TRUE(Sees("l  view log"));

  // "l" shows the download's log; esc is back on the recovery card.
  pane.Keys({"l"});
  ASSERT_TRUE(Sees("View log"));
  ASSERT_TRUE(Sees("Attempt 5 failed: docker exited with status 1"));
  pane.Keys({"Escape"});
  ASSERT_TRUE(Sees("Choose a recovery action:"));

  // "d" leads to the typed deletion of exactly that folder.
  pane.Keys({"d"});
  ASSERT_TRUE(Sees("Delete this local model? This cannot be undone."));
  ASSERT_TRUE(Sees("  model:  org__broken"));
  pane.Type("org__broken");
  pane.Keys({"Enter"});
  ASSERT_TRUE(Sees("Local model deleted."));
  EXPECT_FALSE(sys::PathExists(Home("varnex-models/org__broken")));
}

TEST_F(TruthE2E, TheLogTailReadsBackToTheFirstLine) {
  std::string log;
  for (int i = 1; i <= 300; i++) {
    char line[16];
    std::snprintf(line, sizeof line, "L%03d\n", i);
    log += line;
  }
  pane.home().Write("varnex/logs/current.log", log);
  Start();
  // The Logs tab's "Logs" button (its second) is Tail current log.
  pane.Keys({"Right", "Right", "Right", "Right", "Right", "Down", "Enter"});
  // It opens on the newest lines, what was read said under them.
  ASSERT_TRUE(Sees("  L300"));
  ASSERT_TRUE(Sees(
      "The last 200 line(s) of the log. Earlier lines exist: PgUp at the top reads further back."));
  for (int i = 0; i < 16 && !pane.WaitFor("  L001", std::chrono::milliseconds(400)); i++) {
    pane.Keys({"PPage"});  // PgUp in tmux's key names
  }
  ASSERT_TRUE(Sees("  L001"));
  EXPECT_TRUE(pane.WaitGone("  L300")) << pane.Screen();
  pane.Keys({"End"});
  EXPECT_TRUE(Sees("All 300 line(s) of the log."));
  // "r" reads the newest lines again and shows the last of them.
  pane.Keys({"Home", "r"});
  EXPECT_TRUE(Sees("The last 200 line(s) of the log."));
  EXPECT_TRUE(Sees("  L300"));
}

}  // namespace truth_e2e_test
}  // namespace
}  // namespace varnex
