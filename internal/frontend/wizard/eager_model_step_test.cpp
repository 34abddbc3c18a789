/*
 * Drives the wizard's model with keys and messages from the eager image offer through the model
 * folder to the Docker root plan, and checks the phase and the drawn card after each move.
 * Background work is either answered by a message made by hand or run in place by calling the
 * returned command and feeding its message back to Update. Check results are matched by base image
 * and build messages carry the id of the build's channel, so the tests take both from the model.
 * Most tests start from one shared walk to the offer; the Docker root test sets its screen and
 * phase directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "internal/frontend/core/test_support.hpp"
#include "internal/frontend/wizard/eager_step.hpp"
#include "internal/frontend/wizard/image_step.hpp"
#include "internal/frontend/wizard/model_step.hpp"
#include "internal/frontend/wizard/steps.hpp"
#include "internal/frontend/wizard/wizard_test_support.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::CardBody;
using testing::Choice;
using testing::Key;
using testing::Plan;
using testing::WizardWith;

// The wizard on the eager offer for the recipe image "intel/llm-scaler-vllm:1.0".
Model atEagerOffer(const std::string& home) {
  Model m = WizardWith(Plan({Choice("r", "AVAILABLE")}, "r"));
  // Set before any key is sent, so that what later steps write, such as config.env and the model
  // folder, lands under the test's own home.
  m.homeDir = home;
  m.Update(Key("enter"));
  m.Update(Key("1"));
  // Stands in for the answer of the image check, for the reference the model itself chose; Enter
  // then moves on to the eager check.
  m.Update(wizardImageCheckMsg{m.wizardImageRef, true});
  auto cmd = m.Update(Key("enter"));
  EXPECT_TRUE(cmd) << "the eager check";
  EXPECT_EQ(m.wizardScreen, wizardScreenEager);
  // The base must equal wizardImageRef or the result is dropped and the phase stays at checking.
  // The tag given here is the one the build test later expects after "-t".
  m.Update(wizardEagerCheckMsg{m.wizardImageRef, "local/llm-scaler-vllm:1.0-eager-v3",
                               installer::kEagerBuildable});
  EXPECT_EQ(m.wizardEagerPhase, wizardEagerOffer);
  return m;
}

// "n" ends in the skipped phase with its own status, which gives the card its reason. Enter then
// leads to the model step, whose input is already filled with the default folder in its "~" form.
TEST(WizardEagerStep, DecliningShowsTheReason) {
  testkit::TempDir home;
  Model m = atEagerOffer(home.path());
  m.Update(Key("n"));
  EXPECT_EQ(m.wizardEagerPhase, wizardEagerSkipped);
  EXPECT_EQ(m.wizardEagerStatus, installer::kEagerDeclined);
  EXPECT_THAT(CardBody(renderWizard(m, 100)), HasSubstr("Reason:\n  you declined the eager image build"));
  m.Update(Key("enter"));
  EXPECT_EQ(m.wizardScreen, wizardScreenModelInfo);
  EXPECT_EQ(m.wizardModelRootInput, "~/varnex-models");
}

// A result counts only while the phase is checking and only for the current base. The three
// messages test this in turn: wrong base, right base, then right base but too late.
TEST(WizardEagerStep, CheckResultsOfAnotherBaseOrPhaseAreDropped) {
  testkit::TempDir home;
  Model m = atEagerOffer(home.path());
  // Put back by hand, since the shared walk has already taken its check result and moved on to the
  // offer.
  m.wizardEagerPhase = wizardEagerChecking;
  m.Update(wizardEagerCheckMsg{"other:1", "", installer::kEagerBuildable});
  EXPECT_EQ(m.wizardEagerPhase, wizardEagerChecking);
  m.Update(wizardEagerCheckMsg{m.wizardImageRef, "", installer::kEagerNoBase});
  EXPECT_EQ(m.wizardEagerPhase, wizardEagerSkipped);
  m.Update(wizardEagerCheckMsg{m.wizardImageRef, "", installer::kEagerBuildable});
  EXPECT_EQ(m.wizardEagerPhase, wizardEagerSkipped) << "no longer checking";
}

// A build that records where and how docker was asked to build, then fails.
class RecordingBuild final : public installer::EagerRunner {
 public:
  // Mutable because BuildStream is const and still has to record; the lock covers calls made from
  // another thread.
  mutable std::mutex mu;
  // One entry per build: the working directory, then the docker arguments in order.
  mutable std::vector<std::pair<std::string, std::vector<std::string>>> calls;
  installer::CmdResult BuildStream(const sys::Context&, const std::string& dir,
                                   const sys::LineFunc& onLine,
                                   const std::vector<std::string>& args) const override {
    {
      std::lock_guard<std::mutex> lock(mu);
      calls.emplace_back(dir, args);
    }
    // The line callback may be empty, and calling an empty std::function would throw.
    if (onLine) onLine("ERROR: failed to solve: process \"/bin/sh -c patch\" did not complete");
    installer::CmdResult r;
    r.ExitCode = 1;
    r.Err = "exit status 1";
    return r;
  }
  // Finds whatever program is asked for, so the build is not turned away before it reaches
  // BuildStream.
  sys::Result<std::string> Look(std::string_view name) const override {
    return "/usr/bin/" + std::string(name);
  }
};

// The build is asked for with "y" only: Enter, the key that moved through
// every card before, and any other key leave the offer as it is and start
// nothing. The build it starts leaves no container behind when a step fails.
TEST(WizardEagerStep, OnlyYStartsTheBuildAndItsBuildRemovesFailedContainers) {
  testkit::TempDir home;
  Model m = atEagerOffer(home.path());
  auto build = std::make_shared<RecordingBuild>();
  m.instEagerRunner = build;
  for (const char* key : {"enter", "c", "Y", "b"}) {
    // No command, no channel and no log path together show that nothing was started, not merely
    // that the phase stayed the same.
    EXPECT_FALSE(m.Update(Key(key))) << key;
    EXPECT_EQ(m.wizardEagerPhase, wizardEagerOffer) << key;
    EXPECT_EQ(m.wizardEagerCh, nullptr) << key;
    EXPECT_EQ(m.wizardEagerLogPath, "") << key;
  }
  EXPECT_TRUE(build->calls.empty());

  auto cmd = m.Update(Key("y"));
  ASSERT_EQ(m.wizardEagerPhase, wizardEagerBuilding);
  ASSERT_EQ(cmd.kind(), uikit::term::Cmd::Kind::kBatch);
  cmd = cmd.batch().front();  // the build; its tick is left out
  // Runs the stream in place: a command yields a message, and Update answers it with the next
  // command until one is no longer of the run kind. The limit of 100 keeps a stream that never
  // ends from hanging the test.
  for (int guard = 0; guard < 100 && cmd.kind() == uikit::term::Cmd::Kind::kRun; guard++) {
    cmd = m.Update(cmd.run()());
  }
  // Built means that the build is over, not that it worked: this one failed with exit status 1 and
  // still ends here. The card's heading tells the two apart.
  ASSERT_EQ(m.wizardEagerPhase, wizardEagerBuilt);
  ASSERT_EQ(build->calls.size(), 1u);
  // The Dockerfile and the "eager/" context in the arguments are relative paths, so they depend on
  // this directory.
  EXPECT_EQ(build->calls[0].first, home.Path("varnex"));
  EXPECT_EQ(build->calls[0].second,
            (std::vector<std::string>{"build", "--force-rm", "-f", "eager/Dockerfile",
                                      "--build-arg", "BASE=" + m.wizardImageRef, "-t",
                                      "local/llm-scaler-vllm:1.0-eager-v3", "eager/"}));
  EXPECT_THAT(CardBody(renderWizard(m, 100)), HasSubstr("Eager image build failed:"));
}

// The returned command is not run; lines, ticks and the result are delivered by hand, which makes
// the line count and the elapsed time exact.
TEST(WizardEagerStep, BuildStreamsTheLastEightLinesAndEndsOnTheResult) {
  testkit::TempDir home;
  Model m = atEagerOffer(home.path());
  auto cmd = m.Update(Key("y"));
  ASSERT_TRUE(cmd);
  EXPECT_EQ(m.wizardEagerPhase, wizardEagerBuilding);
  ASSERT_NE(m.wizardEagerCh, nullptr);
  EXPECT_THAT(m.wizardEagerLogPath, HasSubstr("logs/archive/eager-build-"));
  EXPECT_THAT(CardBody(renderWizard(m, 100)), HasSubstr("  (waiting for docker output…)"));
  // Read now, because the result clears the channel and the late tick below still needs the id.
  const uint64_t id = m.wizardEagerCh->id();
  for (const char* key : {"esc", "backspace", "c", "enter"}) {
    EXPECT_FALSE(m.Update(Key(key)));
    EXPECT_EQ(m.wizardEagerPhase, wizardEagerBuilding) << key;
  }
  // Twenty lines against a limit of eight leave steps 13 to 20, so the oldest one kept is "step
  // 13".
  for (int i = 1; i <= 20; i++) m.Update(wizardEagerLineMsg{id, "step " + std::to_string(i)});
  EXPECT_EQ(m.wizardEagerLines.size(), 8u);
  EXPECT_EQ(m.wizardEagerLines.front(), "step 13");
  // Elapsed time counts ticks, not the clock: two ticks show as 2s.
  m.Update(wizardEagerTickMsg{id});
  m.Update(wizardEagerTickMsg{id});
  EXPECT_THAT(CardBody(renderWizard(m, 100)), HasSubstr("- building… 2s elapsed"));
  installer::EagerBuildResult r;
  r.Success = true;
  r.EagerTag = "local/llm-scaler-vllm:1.0-eager-v3";
  m.Update(wizardEagerMsg{id, r});
  EXPECT_EQ(m.wizardEagerPhase, wizardEagerBuilt);
  EXPECT_EQ(m.wizardEagerCh, nullptr);
  EXPECT_FALSE(m.Update(wizardEagerTickMsg{id})) << "the tick stops with the result";
  EXPECT_EQ(m.wizardEagerElapsed, 2);
  EXPECT_THAT(CardBody(renderWizard(m, 100)), HasSubstr("Eager image built:"));
  m.wizardEagerCh.reset();
}

TEST(WizardModelStep, TypedRootIsPreparedAndSaved) {
  testkit::TempDir home;
  Model m = atEagerOffer(home.path());
  m.instImageRunner = nullptr;  // no utility image: a root that is writable needs none
  m.Update(Key("n"));
  m.Update(Key("enter"));
  ASSERT_EQ(m.wizardModelPhase, wizardModelRootPrompt);
  // The prompt takes "q" and "?" as text.
  m.Update(Key("ctrl+u"));
  for (const char* k : {"/", "q", "?"}) m.Update(Key(k));
  EXPECT_EQ(m.wizardModelRootInput, "/q?");
  EXPECT_FALSE(m.help);
  m.Update(Key("ctrl+u"));
  m.Update(Key("/etc/x"));  // a key text of several characters is not typed
  EXPECT_EQ(m.wizardModelRootInput, "");
  // One key per character, as the prompt ignores a longer key text.
  for (char c : std::string("/etc/x")) m.Update(Key(std::string(1, c)));
  m.Update(Key("enter"));
  EXPECT_EQ(m.wizardModelPhase, wizardModelRootPrompt);
  // The path is refused on Enter itself, with no command to run; the phase is still the prompt and
  // no config is written.
  EXPECT_EQ(m.wizardModelRootErr, "model storage root must not be a system path (/etc)");
  EXPECT_THAT(CardBody(renderWizard(m, 100)),
              HasSubstr("Could not prepare model folder: model storage root must not be a system"));
  EXPECT_FALSE(home.Exists("varnex/config.env"));

  m.Update(Key("ctrl+u"));
  EXPECT_EQ(m.wizardModelRootErr, "");
  auto cmd = m.Update(Key("enter"));  // empty stands for the default
  ASSERT_TRUE(cmd);
  EXPECT_EQ(m.wizardModelPhase, wizardModelPreparing);
  // The first call returns the command's function and the second runs it, so the folder is made
  // here and its message handed to Update next.
  auto msg = cmd.run()();
  m.Update(msg);
  ASSERT_EQ(m.wizardModelPhase, wizardModelReady) << m.wizardModelRootErr;
  // The saved path is absolute, although the prompt offers the default with "~".
  EXPECT_THAT(home.Read("varnex/config.env"), HasSubstr("MODEL_ROOT_HOST=" + home.Path("varnex-models")));
  EXPECT_TRUE(home.Exists("varnex-models"));
  EXPECT_THAT(CardBody(renderWizard(m, 100)), HasSubstr("Model folder is ready."));
}

TEST(WizardModelStep, APreparationErrorReturnsToThePrompt) {
  testkit::TempDir home;
  // A plain file where a parent folder is needed makes creation fail whatever rights the test runs
  // with.
  home.Write("blocker", "x");
  Model m = atEagerOffer(home.path());
  m.Update(Key("n"));
  m.Update(Key("enter"));
  m.wizardModelRootInput = home.Path("blocker/models");
  auto cmd = m.Update(Key("enter"));
  ASSERT_TRUE(cmd);
  m.Update(cmd.run()());
  EXPECT_EQ(m.wizardModelPhase, wizardModelRootPrompt);
  EXPECT_THAT(m.wizardModelRootErr, HasSubstr("could not create model folder"));
  // The root may be saved only after its folder could be made, so a failed try leaves no setting
  // behind.
  EXPECT_FALSE(home.Exists("varnex/config.env")) << "nothing saved";
}

TEST(WizardModelStep, DockerRootPromptAndPlan) {
  struct Case {
    installer::DockerSetupDecision decision;
    // 2 stands for a warning, expected for a skipped or blocked setup. The test only tells 2 from
    // the rest, by looking for "warn" in the card's first line.
    int tone;
    bool steps;
  } cases[] = {
      {installer::kDockerSetupSkipped, 2, false},
      {installer::kDockerSetupNoChange, 0, false},
      {installer::kDockerSetupRelocatable, 0, true},
      {installer::kDockerSetupBlocked, 2, true},
  };
  for (const auto& c : cases) {
    Model m = WizardWith(Plan({Choice("r", "AVAILABLE")}, "r"));
    m.wizardScreen = wizardScreenModelInfo;
    m.wizardModelPhase = wizardModelReady;
    // Empty model info carries no suggested Docker root, which is why "d" opens a blank prompt
    // further down.
    m.wizardModelInfo = installer::ModelInfo{};
    m.Update(Key("d"));
    ASSERT_EQ(m.wizardModelPhase, wizardDockerRootPrompt);
    m.Update(Key("ctrl+u"));
    for (char k : std::string("/mnt/d")) m.Update(Key(std::string(1, k)));
    m.Update(Key("esc"));
    EXPECT_EQ(m.wizardModelPhase, wizardModelReady);
    EXPECT_EQ(m.wizardDockerRootInput, "/mnt/d") << "esc keeps the typed path";
    m.Update(Key("d"));
    EXPECT_EQ(m.wizardDockerRootInput, "") << "d starts from the suggestion: none here";
    m.wizardDockerRootInput = "/srv/docker";
    auto cmd = m.Update(Key("enter"));
    // The command is checked but not run; the plan is delivered by hand below, so the decision
    // under test does not depend on the machine's Docker.
    ASSERT_TRUE(cmd);
    EXPECT_EQ(m.wizardModelPhase, wizardDockerPlanning);
    installer::DockerSetupPlan plan;
    plan.DesiredRoot = "/srv/docker";
    plan.Decision = c.decision;
    plan.Detail = "explained";
    if (c.steps) plan.Steps = {"one", "two", "three", "four", "five"};
    m.Update(wizardDockerPlanMsg{plan, ""});
    ASSERT_EQ(m.wizardModelPhase, wizardDockerPlanShown);
    const auto lines = renderWizard(m, 100);
    EXPECT_EQ(testing::Plain(lines).front().find("warn") != std::string::npos, c.tone == 2)
        << "decision " << c.decision;
    const std::string body = CardBody(lines);
    // Each step's number is a comment of its own above its command.
    EXPECT_EQ(body.find("  # 5.\n  five") != std::string::npos, c.steps) << "decision " << c.decision;
    // These keys must neither accept the plan nor reopen the prompt; only going back leaves this
    // card, and that also drops the plan.
    for (const char* k : {"c", "enter", "d"}) {
      m.Update(Key(k));
      EXPECT_EQ(m.wizardModelPhase, wizardDockerPlanShown) << k;
    }
    m.Update(Key("backspace"));
    EXPECT_EQ(m.wizardModelPhase, wizardModelReady);
    EXPECT_FALSE(m.wizardDockerSetupPlan);
  }
}

}  // namespace
}  // namespace varnex::frontend
