// The wizard says before, not after: what profile generation will do with
// an absent recipe image is said before a download is offered, an empty
// folder is not a local model, and the profile card tells why it references
// the remote model.

#include <gtest/gtest.h>

#include "internal/frontend/wizard/model_check_step.hpp"
#include "internal/frontend/wizard/steps.hpp"
#include "internal/frontend/wizard/wizard_b_test_support.hpp"

namespace varnex::frontend {
namespace {
namespace says_before_test {

using testing::CardBody;
using testing::SmallRecipe;
using testing::WizardB;

const std::string kDown =
    "Cannot connect to the Docker daemon at unix:///run/no-daemon.sock. Is the docker daemon "
    "running?";

sys::CmdResult DaemonDown() {
  sys::CmdResult r = runtimeops::testfakes::Fail(1, "docker exited with status 1");
  r.Stderr = kDown + "\n";
  return r;
}

// The card as running text, so a sentence wrapped over two rows reads whole.
std::string Prose(const Model& m) {
  std::string out;
  for (const auto& l : sys::Split(CardBody(renderWizard(m, 100)), "\n")) {
    const std::string_view t = sys::TrimSpace(l);
    if (t.empty()) continue;
    if (!out.empty()) out += " ";
    out += t;
  }
  return out;
}

std::string ToneWord(const Model& m) {
  const std::string frame = testing::PlainText(renderWizard(m, 100));
  for (const char* w : {"● ok", "● warn", "● bad"}) {
    if (frame.find(w) != std::string::npos) return w + std::string("● ").size();
  }
  return "";
}

struct AtModelCheck : WizardB {
  explicit AtModelCheck(installer::Recipe r) : WizardB(std::move(r)) {}
  void Enter() { Deliver(enterModelCheck(m)); }
  std::string ModelDir() const { return ModelRoot() + "/org__model"; }
};

TEST(WizardSaysBefore, AnAbsentRecipeImageIsNamedBeforeADownloadIsOffered) {
  const std::string refuse =
      "Profile generation will refuse this recipe until the image is installed.";
  const std::string unasked = "Docker could not be asked whether the recipe image is installed:";
  struct Case {
    const char* shows;
    std::string extra;     // more recipe lines
    std::vector<std::pair<std::string, sys::CmdResult>> docker;  // inspect answers
    std::vector<std::string> says, never;
  } cases[] = {
      {"stock image absent", "", {}, {"Recipe image not installed: img:1", refuse}, {unasked}},
      {"stock image installed", "", {{"docker image inspect img:1", runtimeops::testfakes::Ok("[]")}},
       {}, {refuse, unasked, "Recipe image not installed"}},
      {"the preferred eager image is built", "EAGER_IMAGE=\"img:1-eager\"\nPREFER_EAGER_IMAGE=\"1\"\n",
       {{"docker image inspect img:1-eager", runtimeops::testfakes::Ok("[]")}},
       {}, {refuse, unasked}},
      {"docker does not answer", "", {{"docker image inspect img:1", DaemonDown()}},
       {unasked, kDown, "Profile generation will refuse this recipe unless Docker confirms the image."},
       {"Recipe image not installed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    AtModelCheck w(SmallRecipe("r", "org/model", "img:1", c.extra));
    for (const auto& [cmd, r] : c.docker) w.images->results[cmd] = r;
    w.Enter();
    ASSERT_EQ(w.m.wizardModelCheckPhase, wizardCheckNotFound);
    // The card that offers the download (through its estimate), and the
    // estimate's card that offers it outright.
    for (int phase : {wizardCheckNotFound, wizardCheckEstimated}) {
      w.m.wizardModelCheckPhase = phase;
      // The estimate found its downloader image: the download is offered.
      if (phase == wizardCheckEstimated) w.m.wizardDownloadImage = "img:1";
      const std::string text = Prose(w.m);
      const size_t offer = text.find(phase == wizardCheckNotFound ? "Press Enter to continue."
                                                                  : "Press Enter to download.");
      ASSERT_NE(offer, std::string::npos) << text;
      for (const auto& s : c.says) {
        const size_t at = text.find(s);
        EXPECT_NE(at, std::string::npos) << s << "\n" << text;
        EXPECT_LT(at, offer) << "said before the offer: " << s;
      }
      for (const auto& s : c.never) EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
      if (!c.says.empty()) {
        EXPECT_EQ(ToneWord(w.m), "warn");
      }
    }
  }
}

// What the card says is what generation then does: skipping the download
// and generating meets the refusal it named.
TEST(WizardSaysBefore, TheNamedRefusalIsWhatProfileGenerationAnswers) {
  AtModelCheck w(SmallRecipe("r"));
  w.Enter();
  ASSERT_FALSE(w.m.wizardRecipeImageAbsent.empty());
  w.Press("s");
  ASSERT_EQ(w.m.wizardScreen, wizardScreenProfile);
  w.Deliver(w.Press("enter"));
  ASSERT_EQ(w.m.wizardProfilePhase, wizardProfileRefused);
  EXPECT_NE(w.m.wizardProfileResult->RefusalMsg.find("recipe image not installed: img:1"),
            std::string::npos)
      << w.m.wizardProfileResult->RefusalMsg;
}

TEST(WizardSaysBefore, AnEmptyFolderLeftByAFailedDownloadIsNoLocalModel) {
  struct Case {
    const char* shows;
    std::vector<std::string> files;  // in the model's folder; none: empty
    int phase;
  } cases[] = {
      {"empty folder", {}, wizardCheckNotFound},
      {"a partial download", {"config.json"}, wizardCheckFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    AtModelCheck w(SmallRecipe("r"));
    w.images->results["docker image inspect img:1"] = runtimeops::testfakes::Ok("[]");
    ASSERT_TRUE(sys::MkdirAll(w.ModelDir(), 0755).ok());
    for (const auto& f : c.files) {
      ASSERT_TRUE(sys::WriteFileAtomic(w.ModelDir() + "/" + f, "{}", 0644).ok());
    }
    w.Enter();
    EXPECT_EQ(w.m.wizardModelCheckPhase, c.phase);
    const std::string text = Prose(w.m);
    if (c.phase == wizardCheckNotFound) {
      EXPECT_EQ(text.find("Local model found"), std::string::npos) << text;
      EXPECT_NE(text.find("Model not found locally."), std::string::npos) << text;
      EXPECT_NE(text.find("Its folder is there but empty (an earlier download left it); the "
                          "download fills it: " +
                          w.ModelDir()),
                std::string::npos)
          << text;
      // Enter goes on to the estimate, as for a model that is not there.
      EXPECT_TRUE(w.Press("enter"));
      EXPECT_EQ(w.m.wizardModelCheckPhase, wizardCheckEstimating);
    } else {
      EXPECT_NE(text.find("Local model found:"), std::string::npos) << text;
    }
  }
}

TEST(WizardSaysBefore, TheProfileCardSaysWhyItReferencesTheRemoteModel) {
  struct Case {
    const char* shows;
    int phase;  // where the model step was left
    bool failed;
    std::string says;
  } cases[] = {
      {"skipped on the estimate", wizardCheckEstimated, false,
       "You chose to skip the local model download."},
      {"continued after a failed download", wizardCheckDownloadFailed, true,
       "The local model download failed, so the profile references the remote model."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    AtModelCheck w(SmallRecipe("r"));
    w.images->results["docker image inspect img:1"] = runtimeops::testfakes::Ok("[]");
    w.Enter();
    w.m.wizardModelCheckPhase = c.phase;
    if (c.failed) {
      installer::DownloadResult r;
      r.Err = "HTTP 401";
      r.Attempts = 5;
      w.m.wizardDownloadResult = r;
      w.Press("enter");  // continue with the remote model reference
    } else {
      w.Press("s");
    }
    ASSERT_EQ(w.m.wizardScreen, wizardScreenProfile);
    EXPECT_TRUE(w.m.wizardAllowHF);
    w.Deliver(w.Press("enter"));
    ASSERT_EQ(w.m.wizardProfilePhase, wizardProfileWritten)
        << (w.m.wizardProfileResult ? w.m.wizardProfileResult->RefusalMsg : "");
    const std::string text = Prose(w.m);
    EXPECT_NE(text.find("remote model reference"), std::string::npos) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    if (c.failed) {
      EXPECT_EQ(text.find("You chose to skip"), std::string::npos) << text;
    }
  }
}

}  // namespace says_before_test
}  // namespace
}  // namespace varnex::frontend
