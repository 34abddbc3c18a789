/*
 * Drives the install wizard's model by hand and checks its state, its footer hints and its
 * rendered cards. Most tests start from WizardWith, which opens the wizard and passes a
 * wizardPlanMsg through Update, so the model stands on screen 0 with a plan. From there they press
 * keys, or write wizardScreen and that screen's phase field directly to reach a later step without
 * walking to it. Commands handed back by the model are inspected but not run, so results arrive
 * just when a test feeds in the message itself.
 */
#include "internal/frontend/wizard/wizard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/frontend/core/test_support.hpp"
#include "internal/frontend/wizard/image_step.hpp"
#include "internal/frontend/wizard/wizard_test_support.hpp"
#include "internal/testkit/testkit.hpp"
#include "uikit/layout/layout.hpp"

namespace varnex::frontend {
namespace {

using ::testing::HasSubstr;
using testing::Choice;
using testing::Key;
using testing::Plan;
using testing::PlainText;
using testing::WizardWith;

// The recommended recipe "b" sits at index 1, so a cursor placed on it can be told from one left
// at row 0. "c" is the choice that needs an override, which the tests pick to reach the
// confirmation card.
installer::WizardPlan threeRecipes(int hard = 0) {
  return Plan({Choice("a", "AVAILABLE"), Choice("b", "RECOMMENDED"), Choice("c", "OVERRIDE_REQUIRED")},
              "b", hard);
}

// Enters through the screen registered for the menu action rather than calling openWizard, so the
// registration and the activation are tested along with the loading state.
TEST(WizardFrame, OpeningStartsLoadingWithThePlanCommand) {
  Model m = NewWithConfig(config::Config{});
  m.width = 100;
  const Screen* s = m.screens->forAction("inst_install_repair");
  // An assertion that stops the test, because the next line dereferences the pointer.
  ASSERT_NE(s, nullptr);
  auto cmd = s->activate(m, "inst_install_repair");
  EXPECT_TRUE(cmd) << "the plan command";
  EXPECT_TRUE(m.wizardActive);
  EXPECT_TRUE(m.wizardRunning);
  EXPECT_EQ(m.wizardScreen, 0);
  const std::string card = PlainText(renderWizard(m, 100));
  // The loading card has to name the state root and promise a preview before any plan exists to
  // fill it in.
  for (const char* want :
       {"Install / repair stack", "State root: ~/varnex", "Preview only — no changes are made in this step.",
        "Detecting hardware and checking prerequisites… please wait."}) {
    EXPECT_THAT(card, HasSubstr(want));
  }
  // Hints are compared whole, so an extra hint or a different order fails too.
  EXPECT_EQ(wizardFooter(m), (Hints{{"esc", "back"}, {"?", "help"}, {"q", "quit"}}));
  // Only esc and backspace act while loading.
  m.Update(Key("enter"));
  // Enter and r mean continue and rerun once a plan has arrived. Neither may close the wizard
  // while the first plan is still being built.
  m.Update(Key("r"));
  EXPECT_TRUE(m.wizardActive);
  m.Update(Key("backspace"));
  EXPECT_FALSE(m.wizardActive);
}

// The cursor follows RecommendedRecipe by matching it against the IDs of the choices: "b" is found
// at index 1, while "zzz" matches nothing and falls back to 0. Arrival also ends the running state
// and leaves the wizard on screen 0.
TEST(WizardFrame, PlanArrival) {
  struct Case {
    const char* name;
    std::string recommended;
    int cursor;
  } cases[] = {{"cursor on the recommended recipe", "b", 1}, {"no match puts it on row 0", "zzz", 0}};
  for (const auto& c : cases) {
    auto p = threeRecipes();
    p.RecommendedRecipe = c.recommended;
    Model m = WizardWith(p);
    EXPECT_FALSE(m.wizardRunning) << c.name;
    ASSERT_TRUE(m.wizardPlan) << c.name;
    EXPECT_EQ(m.wizardCursor, c.cursor) << c.name;
    EXPECT_EQ(m.wizardScreen, 0) << c.name;
  }

  // A second plan (an earlier command still running) replaces the first.
  Model m = WizardWith(threeRecipes());
  // The first plan left the cursor at 1 for "b". This one recommends "c", so a cursor of 2 can
  // come only from the second plan having been applied.
  auto p = threeRecipes();
  p.RecommendedRecipe = "c";
  m.Update(wizardPlanMsg{p});
  EXPECT_EQ(m.wizardCursor, 2);

  // A plan that comes after esc closed the wizard is dropped.
  Model closed = NewWithConfig(config::Config{});
  // The returned plan command is dropped here; the message it would lead to is delivered by hand
  // after esc, which gives the late arrival a fixed order.
  openWizard(closed);
  closed.Update(Key("esc"));
  closed.Update(wizardPlanMsg{threeRecipes()});
  EXPECT_FALSE(closed.wizardActive);
  EXPECT_FALSE(closed.wizardPlan);
}

// Results of background work carry the screen and phase they were issued from. wizardAt accepts
// one only if the wizard is open and still stands at both, so a late result can't disturb a step
// the user has moved on to.
TEST(WizardFrame, MessageGuards) {
  // Each row: where the wizard stands, where the message was issued, and
  // whether it is taken.
  struct Case {
    const char* name;
    bool active;
    // Phases are plain numbers counted separately for each screen. Phase 4 on screen 3 and phase 4
    // on screen 2 are different states, which is why one row repeats the number and still expects
    // a refusal.
    int screen, phase;  // the wizard's
    int atScreen, atPhase;  // the message's
    bool taken;
  } cases[] = {
      {"same screen and phase", true, 2, wizardImageAcquiring, 2, wizardImageAcquiring, true},
      {"same screen, other phase", true, 2, wizardImageAcquired, 2, wizardImageAcquiring, false},
      {"other screen", true, 3, wizardEagerBuilding, 2, wizardImageAcquiring, false},
      {"other screen, same phase number", true, 3, 4, 2, 4, false},
      {"wizard closed", false, 2, wizardImageAcquiring, 2, wizardImageAcquiring, false},
      {"model storage preparing", true, 4, wizardModelPreparing, 4, wizardModelPreparing, true},
      {"docker planning after esc", true, 4, wizardDockerRootPrompt, 4, wizardDockerPlanning, false},
      {"download on screen 5", true, 5, wizardCheckDownloading, 5, wizardCheckDownloading, true},
      {"install launch", true, 9, installLaunchStarting, 9, installLaunchStarting, true},
  };
  for (const auto& c : cases) {
    Model m = NewWithConfig(config::Config{});
    m.wizardActive = c.active;
    m.wizardScreen = c.screen;
    // Each screen keeps its phase in a field of its own, so the row's phase must go into the one
    // wizardAt reads for that screen. The cases cover the screens used in the table; a row for
    // another screen needs its case added here, or its phase is never set.
    switch (c.screen) {
      case 2: m.wizardImagePhase = c.phase; break;
      case 3: m.wizardEagerPhase = c.phase; break;
      case 4: m.wizardModelPhase = c.phase; break;
      case 5: m.wizardModelCheckPhase = c.phase; break;
      case 9: m.wizardInstallLaunchPhase = c.phase; break;
    }
    EXPECT_EQ(wizardAt(m, c.atScreen, c.atPhase), c.taken) << c.name;
  }

  // A reference check also has to name the current image.
  struct RefCase {
    const char* name;
    std::string ref;
    int phase;
    bool taken;
  } refs[] = {
      {"current image", "intel/llm-scaler-vllm:1.0", wizardImageChecking, true},
      {"an earlier image", "intel/llm-scaler-vllm:0.9", wizardImageChecking, false},
      {"after the check", "intel/llm-scaler-vllm:1.0", wizardImageMissing, false},
  };
  for (const auto& c : refs) {
    // These rows go through Update rather than wizardAt, since the image reference is compared on
    // top of the screen and phase.
    Model m = WizardWith(threeRecipes());
    m.wizardScreen = 2;
    m.wizardImageRef = "intel/llm-scaler-vllm:1.0";
    m.wizardImagePhase = c.phase;
    m.Update(wizardImageCheckMsg{c.ref, true});
    // No row starts in wizardImageInstalled, so finding the model there means the message was
    // taken. For 0.9 the phase matches but the reference doesn't; for the last row the reference
    // matches but the check is already over.
    EXPECT_EQ(m.wizardImagePhase == wizardImageInstalled, c.taken) << c.name;
  }
}

// Pins the footer for the wizard's states, one row each. Phases with work in flight expect just
// help and quit, and the prompts that take typed text expect a list of their own without that
// pair.
TEST(WizardFrame, FooterRows) {
  // A usable download host: the tuned image's install is offered.
  testkit::ScopedEnv host("VARNEX_TUNED_IMAGE_URL", "https://r2.example.test");
  const Hints pair = {{"?", "help"}, {"q", "quit"}};
  // Takes the row's own hints by value and appends help and quit, so those two come last in the
  // expected order.
  auto with = [&](Hints h) {
    h.insert(h.end(), pair.begin(), pair.end());
    return h;
  };
  struct Case {
    const char* name;
    // Moves a fresh model with a plan into the row's state. A row that leaves wizardScreen alone
    // is tested on screen 0, and the row with screen 12 expects the same hints as that plan
    // screen.
    std::function<void(Model&)> at;
    Hints want;
  } cases[] = {
      {"plan loading", [](Model& m) { m.wizardRunning = true; }, with({{"esc", "back"}})},
      {"override pending",
       [](Model& m) {
         m.wizardScreen = 1;
         // Enter is grouped with n here, so pressing it by habit cancels the override; proceeding
         // takes an explicit y.
         m.wizardOverrideConfirm = true;
       },
       with({{"y", "proceed (unsafe)"}, {"n/enter/esc", "cancel"}})},
      {"plan, no hard failure", [](Model&) {},
       with({{"r", "rerun"}, {"c/enter", "continue"}, {"p", "install preview"}, {"esc", "abort"}})},
      {"plan, hard failures", [](Model& m) { m.wizardPlan->Preflight.HardFailures = 2; },
       with({{"r", "rerun"},
             {"c/enter", "continue anyway"},
             {"p", "install preview"},
             {"esc", "abort"}})},
      {"screen out of range", [](Model& m) { m.wizardScreen = 12; },
       with({{"r", "rerun"}, {"c/enter", "continue"}, {"p", "install preview"}, {"esc", "abort"}})},
      {"recipes", [](Model& m) { m.wizardScreen = 1; },
       with({{"↑/↓", "move"},
             {"enter", "select"},
             {"1–3", "select"},
             {"r", "rerun"},
             {"esc", "back"}})},
      {"image checking",
       [](Model& m) {
         m.wizardScreen = 2;
         m.wizardImagePhase = wizardImageChecking;
       },
       pair},
      {"image acquiring",
       [](Model& m) {
         m.wizardScreen = 2;
         m.wizardImagePhase = wizardImageAcquiring;
       },
       pair},
      {"image missing",
       [](Model& m) {
         m.wizardScreen = 2;
         m.wizardImagePhase = wizardImageMissing;
       },
       with({{"y/enter", "pull"}, {"n", "skip"}, {"esc", "back"}})},
      {"image R2 offer",
       [](Model& m) {
         m.wizardScreen = 2;
         m.wizardImagePhase = wizardImageR2Offer;
       },
       with({{"y/enter", "install from Cloudflare"}, {"n", "skip"}, {"esc", "back"}})},
      {"image installed",
       [](Model& m) {
         m.wizardScreen = 2;
         m.wizardImagePhase = wizardImageInstalled;
       },
       with({{"c/enter", "continue"}, {"esc", "back"}})},
      {"image local only",
       [](Model& m) {
         m.wizardScreen = 2;
         m.wizardImagePhase = wizardImageLocalOnly;
       },
       with({{"c/enter", "continue"}, {"esc", "back"}})},
      {"eager checking",
       [](Model& m) {
         m.wizardScreen = 3;
         m.wizardEagerPhase = wizardEagerChecking;
       },
       pair},
      {"eager building",
       [](Model& m) {
         m.wizardScreen = 3;
         m.wizardEagerPhase = wizardEagerBuilding;
       },
       pair},
      {"eager offer",
       [](Model& m) {
         m.wizardScreen = 3;
         // Unlike the two image offers, where enter accepts, this one lists y alone for building.
         m.wizardEagerPhase = wizardEagerOffer;
       },
       with({{"y", "build"}, {"n", "skip"}, {"esc", "back"}})},
      {"eager skipped",
       [](Model& m) {
         m.wizardScreen = 3;
         m.wizardEagerPhase = wizardEagerSkipped;
       },
       with({{"c/enter", "continue"}, {"esc", "back"}})},
      {"eager built or failed",
       [](Model& m) {
         m.wizardScreen = 3;
         m.wizardEagerPhase = wizardEagerBuilt;
       },
       with({{"c/enter", "continue"}, {"esc", "back"}})},
      {"model root prompt",
       [](Model& m) {
         // Expected without help and quit, as are the docker root and profile name prompts: these
         // three take typed text.
         m.wizardScreen = 4;
         m.wizardModelPhase = wizardModelRootPrompt;
       },
       {{"type", "model root"},
        {"enter", "save & continue"},
        {"backspace", "edit"},
        {"ctrl+u", "clear"},
        {"esc", "cancel"}}},
      {"model preparing",
       [](Model& m) {
         m.wizardScreen = 4;
         m.wizardModelPhase = wizardModelPreparing;
       },
       pair},
      {"docker planning",
       [](Model& m) {
         m.wizardScreen = 4;
         m.wizardModelPhase = wizardDockerPlanning;
       },
       pair},
      {"docker root prompt",
       [](Model& m) {
         m.wizardScreen = 4;
         m.wizardModelPhase = wizardDockerRootPrompt;
       },
       {{"type", "docker root"},
        {"enter", "review plan"},
        {"backspace", "edit"},
        {"ctrl+u", "clear"},
        {"esc", "cancel"}}},
      {"docker plan shown",
       [](Model& m) {
         m.wizardScreen = 4;
         m.wizardModelPhase = wizardDockerPlanShown;
       },
       with({{"esc", "back"}})},
      {"model ready",
       [](Model& m) {
         m.wizardScreen = 4;
         m.wizardModelPhase = wizardModelReady;
       },
       with({{"c/enter", "continue"}, {"d", "docker storage"}, {"esc", "back"}})},
      {"check downloading",
       [](Model& m) {
         m.wizardScreen = 5;
         m.wizardModelCheckPhase = wizardCheckDownloading;
       },
       pair},
      {"check not found",
       [](Model& m) {
         m.wizardScreen = 5;
         m.wizardModelCheckPhase = wizardCheckNotFound;
       },
       with({{"c/enter", "continue"}, {"s", "skip download"}, {"esc", "abort"}})},
      {"check estimated",
       [](Model& m) {
         m.wizardScreen = 5;
         m.wizardModelCheckPhase = wizardCheckEstimated;
         // With an image to download with, enter is offered as download. The next row has the same
         // phase but leaves this field as the fresh model has it, and the offer turns into
         // checking again.
         m.wizardDownloadImage = "img:1";
       },
       with({{"c/enter", "download"}, {"s", "skip download"}, {"esc", "abort"}})},
      {"estimated without an image",
       [](Model& m) {
         m.wizardScreen = 5;
         m.wizardModelCheckPhase = wizardCheckEstimated;
       },
       with({{"r", "check again"}, {"s", "skip download"}, {"esc", "abort"}})},
      {"download failed",
       [](Model& m) {
         m.wizardScreen = 5;
         m.wizardModelCheckPhase = wizardCheckDownloadFailed;
       },
       with({{"r", "retry resume"}, {"v", "verify"}, {"c/enter", "remote ref"}, {"esc", "abort"}})},
      {"check found",
       [](Model& m) {
         m.wizardScreen = 5;
         m.wizardModelCheckPhase = wizardCheckFound;
       },
       with({{"c/enter", "continue"}, {"esc", "back"}})},
      {"profile naming",
       [](Model& m) {
         m.wizardScreen = 6;
         m.wizardProfilePhase = wizardProfileNaming;
       },
       {{"type", "profile name"},
        {"enter", "generate"},
        {"backspace", "edit"},
        {"ctrl+u", "clear"},
        {"esc", "back"}}},
      {"profile generating",
       [](Model& m) {
         m.wizardScreen = 6;
         m.wizardProfilePhase = wizardProfileGenerating;
       },
       pair},
      {"profile written: enter goes on to the preview",
       [](Model& m) {
         m.wizardScreen = 6;
         m.wizardProfilePhase = wizardProfileWritten;
       },
       with({{"c/enter", "continue"}, {"esc", "back"}})},
      {"launch running",
       [](Model& m) {
         m.wizardScreen = 7;
         m.wizardLaunchPhase = wizardLaunchRunning;
       },
       pair},
      {"launch done",
       [](Model& m) {
         m.wizardScreen = 7;
         m.wizardLaunchPhase = wizardLaunchDone;
       },
       with({{"c/enter", "continue"}, {"esc", "back"}})},
      {"launch failed",
       [](Model& m) {
         m.wizardScreen = 7;
         // A failed launch offers no way to continue, in contrast to the done phase above; the
         // set-active step follows the same pattern.
         m.wizardLaunchPhase = wizardLaunchFailed;
       },
       with({{"esc", "back"}})},
      {"set active prompt",
       [](Model& m) {
         m.wizardScreen = 8;
         m.wizardSetActivePhase = wizardSetActivePrompt;
       },
       with({{"enter", "set active"}, {"s", "skip"}, {"esc", "abort"}})},
      {"set active running",
       [](Model& m) {
         m.wizardScreen = 8;
         m.wizardSetActivePhase = wizardSetActiveRunning;
       },
       pair},
      {"set active done",
       [](Model& m) {
         m.wizardScreen = 8;
         m.wizardSetActivePhase = wizardSetActiveDone;
       },
       with({{"c/enter", "continue"}, {"esc", "back"}})},
      {"set active failed",
       [](Model& m) {
         m.wizardScreen = 8;
         m.wizardSetActivePhase = wizardSetActiveFailed;
       },
       with({{"esc", "back"}})},
      {"install planning",
       [](Model& m) {
         m.wizardScreen = 9;
         m.wizardInstallLaunchPhase = installLaunchPlanning;
       },
       pair},
      {"install confirm",
       [](Model& m) {
         m.wizardScreen = 9;
         // Enter again takes the cautious side: it skips the launch, and starting now needs y.
         m.wizardInstallLaunchPhase = installLaunchConfirm;
       },
       with({{"y", "launch now"}, {"n/enter", "skip (no launch)"}, {"esc", "abort"}})},
      {"install started",
       [](Model& m) {
         m.wizardScreen = 9;
         m.wizardInstallLaunchPhase = installLaunchStarted;
       },
       with({{"esc", "back"}})},
  };
  for (const auto& c : cases) {
    // A new model for each row keeps one row's phase or flags from leaking into the next.
    Model m = WizardWith(threeRecipes());
    c.at(m);
    // Asks the model for its footer rather than calling wizardFooter, so the hand-over from the
    // model to the wizard is covered as well.
    EXPECT_EQ(m.footerCommands(), c.want) << c.name;
  }
}

// Closing and reopening must not carry choices from the earlier run into the new one. The fields
// are first filled with values that differ from their starting ones, since a field left at its
// default would pass without having been reset.
TEST(WizardFrame, ReopeningStartsEmpty) {
  Model m = WizardWith(threeRecipes());
  const auto imageRunner = m.instImageRunner;
  m.wizardScreen = 2;
  m.wizardCursor = 2;
  m.wizardSelectedID = "c";
  m.wizardOverride = true;
  m.wizardOverrideConfirm = true;
  m.wizardOverrideID = "c";
  m.wizardImageRef = "intel/llm-scaler-vllm:1.0";
  m.wizardImagePhase = wizardImageAcquired;
  m.wizardImageSource = installer::kAcquireTunedR2;
  // The bare numbers from here down only need to be nonzero; they aren't meant to form a state the
  // wizard could reach.
  m.wizardEagerPhase = 3;
  m.wizardModelPhase = 3;
  m.wizardModelCheckPhase = 4;
  m.wizardProfilePhase = 2;
  m.wizardLaunchPhase = 1;
  m.wizardSetActivePhase = 2;
  m.wizardInstallLaunchPhase = 5;
  closeWizard(m);
  EXPECT_FALSE(m.wizardActive);
  EXPECT_EQ(m.instImageRunner, imageRunner) << "back-end handles stay";
  auto cmd = openWizard(m);
  EXPECT_TRUE(cmd) << "the plan is built anew";
  // A model that was never used serves as the reference for the opening screen, so that check
  // doesn't repeat the number.
  const Model fresh = [] {
    Model f = NewWithConfig(config::Config{});
    openWizard(f);
    return f;
  }();
  EXPECT_TRUE(m.wizardActive && m.wizardRunning);
  EXPECT_FALSE(m.wizardPlan);
  EXPECT_EQ(m.wizardScreen, fresh.wizardScreen);
  EXPECT_EQ(m.wizardCursor, 0);
  EXPECT_EQ(m.wizardSelectedID, "");
  EXPECT_FALSE(m.wizardOverride || m.wizardOverrideConfirm);
  EXPECT_EQ(m.wizardOverrideID, "");
  EXPECT_EQ(m.wizardImageRef, "");
  EXPECT_EQ(m.wizardImagePhase, 0);
  // The source goes back to the registry, undoing the tuned-image choice set above.
  EXPECT_EQ(m.wizardImageSource, installer::kAcquireFromRegistry);
  // One sum stands in for seven checks. The values set above add up to 20, and a single phase left
  // behind, such as the eager one at 3, would make the sum 3 instead of 0.
  EXPECT_EQ(m.wizardEagerPhase + m.wizardModelPhase + m.wizardModelCheckPhase + m.wizardProfilePhase +
                m.wizardLaunchPhase + m.wizardSetActivePhase + m.wizardInstallLaunchPhase,
            0);
}

// Renders at 150 columns, wide enough for the cap of 110 to show. Exact equality also proves that
// the cards grow up to the cap and that the recipe list fills all 150.
TEST(WizardFrame, CardsAreCappedAt110ButTheRecipeListUsesTheFullWidth) {
  Model m = WizardWith(threeRecipes(), 150);
  auto widest = [](const Lines& lines) {
    int w = 0;
    // Measured on unstyled text in display columns. Escape codes take no room on screen, and a
    // border character such as │ takes three bytes but one column, so byte lengths would come out
    // too large.
    for (const auto& l : testing::Plain(lines)) w = std::max(w, uikit::layout::Width(l));
    return w;
  };
  EXPECT_EQ(widest(renderWizard(m, 150)), 110) << "plan card";
  // The plan has no hard failures, so enter continues to the recipe list.
  m.Update(Key("enter"));
  ASSERT_EQ(m.wizardScreen, 1);
  EXPECT_EQ(widest(renderWizard(m, 150)), 150) << "recipe list";
  // Picks the third row directly, which is "c". Its OVERRIDE_REQUIRED grade brings up the
  // confirmation instead of selecting it.
  m.Update(Key("3"));
  ASSERT_TRUE(m.wizardOverrideConfirm);
  EXPECT_EQ(widest(renderWizard(m, 150)), 110) << "override card";
}

TEST(WizardFrame, QQuitsFromEveryScreenThatIsNotAnInput) {
  struct Case {
    const char* name;
    int screen;
    // Matters for the screen 2 rows only; the other rows leave it at 0. The two image phases are
    // ones with work in flight, where q still has to quit.
    int imagePhase;
  } cases[] = {{"plan", 0, 0}, {"recipes", 1, 0}, {"image acquiring", 2, wizardImageAcquiring},
               {"image checking", 2, wizardImageChecking}};
  for (const auto& c : cases) {
    Model m = WizardWith(threeRecipes());
    m.wizardScreen = c.screen;
    m.wizardImagePhase = c.imagePhase;
    auto cmd = m.Update(Key("q"));
    EXPECT_EQ(cmd.kind(), uikit::term::Cmd::Kind::kQuit) << c.name;
  }
}

// While an image is being acquired, leaving or answering must have no effect, because the work is
// still running. The keys tried are ones that act in other phases of this screen or elsewhere in
// the wizard.
TEST(WizardFrame, StreamingPhasesIgnoreEveryKeyButTheGlobalOnes) {
  Model m = WizardWith(threeRecipes());
  m.wizardScreen = 2;
  m.wizardImagePhase = wizardImageAcquiring;
  // One model is shared by all the keys, so the state is checked after each press and the failing
  // key is named.
  for (const char* key : {"esc", "backspace", "y", "enter", "n", "c"}) {
    // An empty command shows that the key started no work, which the state checks below could not
    // reveal.
    EXPECT_FALSE(m.Update(Key(key))) << key;
    EXPECT_TRUE(m.wizardActive) << key;
    EXPECT_EQ(m.wizardScreen, 2) << key;
    EXPECT_EQ(m.wizardImagePhase, wizardImageAcquiring) << key;
  }
}

}  // namespace
}  // namespace varnex::frontend
