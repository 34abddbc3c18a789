#include "internal/frontend/wizard/profile_step.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/frontend/wizard/model_check_step.hpp"
#include "internal/frontend/wizard/steps.hpp"
#include "internal/frontend/wizard/wizard_b_test_support.hpp"
#include "internal/installer/models/profilegen.hpp"

namespace varnex::frontend {
namespace {

using testing::CardBody;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::SmallRecipe;
using testing::WizardB;

installer::Recipe Builtin(const std::string& id) {
  auto r = installer::BuiltinRecipe(id);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : installer::Recipe{};
}

// The wizard on the name input, reached from a model check in `phase`.
struct AtName : WizardB {
  explicit AtName(installer::Recipe r = SmallRecipe("r"), int phase = wizardCheckNotFound)
      : WizardB(std::move(r)) {
    Deliver(enterModelCheck(m));
    m.wizardModelCheckPhase = phase;
    EXPECT_FALSE(Press(phase == wizardCheckNotFound ? "s" : "enter"));
    EXPECT_EQ(m.wizardScreen, wizardScreenProfile);
  }
  void Type(const std::string& text) {
    for (auto it = text.begin(); it != text.end();) {
      const auto lead = static_cast<unsigned char>(*it);
      const long len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      Press(std::string(it, it + len));
      it += len;
    }
  }
  /// "enter", then the generation run here.
  void Generate() {
    auto cmd = Press("enter");
    ASSERT_EQ(m.wizardProfilePhase, wizardProfileGenerating);
    Deliver(cmd);
  }
};

TEST(WizardProfileName, TypingEditingAndTheLimit) {
  AtName w;
  EXPECT_EQ(w.m.wizardProfileName, "from_r");
  EXPECT_EQ(testing::HintText(wizardFooter(w.m)),
            "type→profile name enter→generate backspace→edit ctrl+u→clear esc→back");
  w.Type("q?");
  EXPECT_EQ(w.m.wizardProfileName, "from_rq?") << "q and ? are typed, not global keys";
  EXPECT_TRUE(w.m.wizardActive);
  for (const char* named : {"tab", "up", "left"}) w.Press(named);
  EXPECT_EQ(w.m.wizardProfileName, "from_rq?");
  w.Press("backspace");
  EXPECT_EQ(w.m.wizardProfileName, "from_rq");
  w.Press("ctrl+u");
  EXPECT_EQ(w.m.wizardProfileName, "");
  w.Press("backspace");
  EXPECT_EQ(w.m.wizardProfileName, "");

  struct Case {
    size_t before;
    std::string key;
    size_t after;
  } cases[] = {{63, "é", 65}, {64, "é", 64}, {64, "x", 64}, {63, "x", 64}, {62, "€", 65}};
  for (const auto& c : cases) {
    w.m.wizardProfileName = std::string(c.before, 'a');
    w.Press(c.key);
    EXPECT_EQ(w.m.wizardProfileName.size(), c.after) << c.before << " + " << c.key;
  }
  w.m.wizardProfileName = "abé";
  w.Press("backspace");
  EXPECT_EQ(w.m.wizardProfileName, "ab") << "a whole character goes";
  EXPECT_EQ(w.Press("ctrl+c").kind(), uikit::term::Cmd::Kind::kQuit);
}

TEST(WizardProfileName, EscGoesBackToTheModelCheckAndReEntryResetsTheName) {
  AtName w(SmallRecipe("r"), wizardCheckVerified);
  w.Type("-mine");
  EXPECT_FALSE(w.Press("esc"));
  EXPECT_TRUE(w.m.wizardActive);
  EXPECT_EQ(w.m.wizardScreen, wizardScreenModelCheck);
  EXPECT_EQ(w.m.wizardModelCheckPhase, wizardCheckVerified) << "the phase the user left";
  EXPECT_EQ(w.m.wizardProfileName, "from_r-mine") << "kept until the step is entered again";
  EXPECT_FALSE(w.Press("c"));
  EXPECT_EQ(w.m.wizardScreen, wizardScreenProfile);
  EXPECT_EQ(w.m.wizardProfileName, "from_r");
}

TEST(WizardProfileGen, WritesTheProfileAndShowsItsPathWithASuffixWhenTaken) {
  AtName w(SmallRecipe("r"), wizardCheckVerified);
  testing::WriteModelFiles(w.ModelRoot() + "/org__model");
  w.images->results["docker image inspect img:1"] = runtimeops::testfakes::Ok("[]");
  w.home.Write("varnex/profiles/generated/from_r.env", "PROFILE_NAME=\"from_r\"\n");
  w.Generate();
  ASSERT_EQ(w.m.wizardProfilePhase, wizardProfileWritten)
      << (w.m.wizardProfileResult ? w.m.wizardProfileResult->RefusalMsg : "");
  const std::string path = w.StateRoot() + "/profiles/generated/from_r-2.env";
  EXPECT_EQ(w.m.wizardProfileResult->ProfilePath, path);
  EXPECT_TRUE(w.home.Exists("varnex/profiles/generated/from_r-2.env"));
  EXPECT_EQ(CardBody(renderWizard(w.m, 100)),
            "Profile generated:\n  " + path +
                "\n\nModel source:\n  local model\n  /models/org__model\n\nImage:\n  img:1\n\n"
                "Press enter to continue to the DRY_RUN launch preview, or esc to return to the "
                "installer menu.");
  EXPECT_EQ(testing::HintText(wizardFooter(w.m)), "c/enter→continue esc→back ?→help q→quit");
}

TEST(WizardProfileGen, KeysWhileGeneratingChangeNothingAndLateResultsAreDropped) {
  AtName w;
  auto cmd = w.Press("enter");
  ASSERT_TRUE(cmd);
  for (const char* key : {"esc", "backspace", "enter", "c", "x"}) {
    EXPECT_FALSE(w.Press(key)) << key;
    EXPECT_EQ(w.m.wizardProfilePhase, wizardProfileGenerating) << key;
    EXPECT_EQ(w.m.wizardScreen, wizardScreenProfile) << key;
  }
  EXPECT_EQ(w.m.wizardProfileName, "from_r");
  closeWizard(w.m);
  w.m.Update(cmd.run()());
  EXPECT_FALSE(w.m.wizardProfileResult);
}

TEST(WizardProfileGen, AResultOfAnEarlierOpeningIsDroppedAfterReopening) {
  AtName w;
  w.images->results["docker image inspect img:1"] = runtimeops::testfakes::Ok();
  const installer::WizardPlan plan = *w.m.wizardPlan;
  auto earlier = w.Press("enter");
  ASSERT_EQ(w.m.wizardProfilePhase, wizardProfileGenerating);
  closeWizard(w.m);
  // Opened again and brought back to the same screen and phase.
  openWizard(w.m);
  w.m.Update(wizardPlanMsg{plan});
  w.m.wizardSelectedID = "r";
  w.m.wizardAllowHF = true;
  enterProfileName(w.m);
  auto current = w.Press("enter");
  ASSERT_EQ(w.m.wizardProfilePhase, wizardProfileGenerating);
  EXPECT_FALSE(w.m.Update(earlier.run()()));
  EXPECT_EQ(w.m.wizardProfilePhase, wizardProfileGenerating) << "the earlier result is dropped";
  EXPECT_FALSE(w.m.wizardProfileResult);
  w.Deliver(current);
  EXPECT_EQ(w.m.wizardProfilePhase, wizardProfileWritten);
}

// Each refusal the wizard can meet, generated on a temp state root with
// the image answered by a fake prober.
TEST(WizardProfileGen, Refusals) {
  struct Case {
    const char* what;
    installer::Recipe recipe;
    bool image;          // the recipe image is installed
    bool allowHF;        // the model check allowed the remote model
    bool partial;        // a partial copy sits under the model root
    std::string reason;  // in the refusal
  } cases[] = {
      {"missing image", SmallRecipe("r"), false, true, false, "recipe image not installed: img:1"},
      {"no local model", SmallRecipe("r"), true, false, false, "local model not downloaded under "},
      {"offline recipe with a remote reference", Builtin("dual-b70-qwen36-35b-fp8"), true, true,
       false, "runs the container in offline mode"},
      {"offline recipe with a partial copy", Builtin("dual-b70-qwen36-35b-fp8"), true, true, true,
       "runs the container in offline mode"},
  };
  for (const auto& c : cases) {
    // An offline recipe offers no skip of the download: it reaches the
    // profile step after a download, here one whose verification failed
    // (which allows the remote model).
    AtName w(c.recipe, installer::recipeForcesOffline(c.recipe) ? wizardCheckDownloaded
                                                                : wizardCheckNotFound);
    w.m.wizardAllowHF = c.allowHF;
    if (c.image)
      w.images->results["docker image inspect " + c.recipe.Image] = runtimeops::testfakes::Ok();
    if (c.partial) {
      w.home.Write(
          "varnex-models/" + installer::ModelSlug(c.recipe.ModelSource).Value + "/config.json",
          "{}");
    }
    w.Generate();
    ASSERT_EQ(w.m.wizardProfilePhase, wizardProfileRefused) << c.what;
    const std::string body = CardBody(renderWizard(w.m, 110));
    EXPECT_THAT(body, ::testing::StartsWith("Profile generation refused:\n\nRecipe:\n  " +
                                            c.recipe.ID + "\n\nReason:\n"))
        << c.what;
    EXPECT_THAT(sys::Join(sys::Split(body, "\n"), " "), HasSubstr(c.reason)) << c.what;
    EXPECT_THAT(body,
                HasSubstr("No profile was written.\n\nPress esc to return to the installer menu."));
    EXPECT_FALSE(w.home.Exists("varnex/profiles/generated")) << c.what;
    for (const char* key : {"enter", "c", "r"}) {
      EXPECT_FALSE(w.Press(key));
      EXPECT_EQ(w.m.wizardProfilePhase, wizardProfileRefused) << c.what << " " << key;
    }
    w.Press("backspace");
    EXPECT_FALSE(w.m.wizardActive) << c.what;
  }
}

TEST(WizardProfileGen, AnIncompleteCopyWithTheRemoteModelAllowedIsReferencedByRepository) {
  AtName w(SmallRecipe("r"), wizardCheckDownloadFailed);
  ASSERT_TRUE(w.m.wizardAllowHF) << "continuing after a failed download";
  w.home.Write("varnex-models/org__model/config.json", "{}");
  w.images->results["docker image inspect img:1"] = runtimeops::testfakes::Ok();
  w.Generate();
  ASSERT_EQ(w.m.wizardProfilePhase, wizardProfileWritten) << w.m.wizardProfileResult->RefusalMsg;
  EXPECT_EQ(w.m.wizardProfileResult->Model, "org/model");
  const std::string body = CardBody(renderWizard(w.m, 100));
  EXPECT_THAT(body,
              HasSubstr("Model source:\n  remote model reference\n  org/model\n\nLocal model:\n"
                        "  not downloaded\n"));
  EXPECT_THAT(body,
              HasSubstr("Note:\n  The local model download failed, so the profile references the "
                        "remote model.\n"
                        "  Download the model before launch for fully local/offline startup."));
}

TEST(WizardProfileGen, AnOverriddenProfileShowsTheOverrideLineInTheWarnTone) {
  installer::RecipeChoice choice;
  choice.Recipe = SmallRecipe("r", "org/model", "img:1", "REQUIRES_XPU_COUNT=\"4\"\n");
  AtName w(choice.Recipe);
  w.m.wizardOverride = true;
  w.images->results["docker image inspect img:1"] = runtimeops::testfakes::Ok();
  w.Generate();
  ASSERT_EQ(w.m.wizardProfilePhase, wizardProfileWritten) << w.m.wizardProfileResult->RefusalMsg;
  EXPECT_TRUE(w.m.wizardProfileResult->Overridden);
  EXPECT_THAT(
      CardBody(renderWizard(w.m, 100)),
      HasSubstr("\n\nOVERRIDE: hardware requirements were not met — verify before launch.\n"));
  EXPECT_THAT(w.m.wizardProfileResult->ProfilePath, HasSubstr("from_r_OVERRIDE.env"));
}

}  // namespace
}  // namespace varnex::frontend
