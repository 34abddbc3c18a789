// The wizard's model step offers no download that must fail: without a
// downloader image Docker confirmed it offers a new check and the skip, a
// download whose image Docker no longer confirms is refused before anything
// is made, and a recipe's placeholder model is never estimated or
// downloaded. Nothing is made under the home by any of them.

#include <gtest/gtest.h>

#include <string>

#include "internal/frontend/jobs/job_helpers.hpp"
#include "internal/frontend/wizard/model_check_step.hpp"
#include "internal/frontend/wizard/steps.hpp"
#include "internal/frontend/wizard/wizard_b_test_support.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/runtimeops/fakes_test.hpp"

namespace varnex::frontend {
namespace {
namespace wizard_download_routes_test {

using testing::CardBody;
using testing::HintText;
using testing::SmallRecipe;
using testing::WizardB;
using uikit::term::Cmd;

using Cause = runtimeops::testfakes::DownloadBlock;
constexpr auto Name = runtimeops::testfakes::DownloadBlockName;

// The wizard at its model check, the check delivered, Docker answering as
// it does for `cause`.
struct At : WizardB {
  explicit At(Cause cause, installer::Recipe r = SmallRecipe("r")) : WizardB(std::move(r)) {
    runtimeops::testfakes::AnswerAsDockerFor(*images, cause);
    Deliver(enterModelCheck(m));
  }
  std::map<std::string, std::string> Tree() const {
    return installer::testing::FolderSnapshot(home.path());
  }
  std::string Card() const {
    // One sentence per run of blanks and line breaks, wherever it wrapped.
    std::string out;
    for (char c : CardBody(renderWizard(m, 100))) {
      const bool blank = c == ' ' || c == '\n';
      if (blank && (out.empty() || out.back() == ' ')) continue;
      out += blank ? ' ' : c;
    }
    return out;
  }
  std::string Footer() const { return HintText(wizardFooter(m)); }
};

TEST(WizardDownloadRoutes, NoDownloadIsOfferedWithoutAnImageDockerConfirmed) {
  for (Cause cause : {Cause::kDockerDown, Cause::kNoImage}) {
    SCOPED_TRACE(Name(cause));
    At w(cause);
    ASSERT_EQ(w.m.wizardModelCheckPhase, wizardCheckNotFound);
    const auto before = w.Tree();
    // The estimate asks for the downloader image first.
    w.Deliver(w.Press("enter"));
    ASSERT_EQ(w.m.wizardModelCheckPhase, wizardCheckEstimated);
    EXPECT_EQ(w.m.wizardDownloadImage, "");
    for (const std::string key : {"enter", "c"}) {
      EXPECT_FALSE(w.Press(key)) << key << " starts nothing";
      EXPECT_EQ(w.m.wizardModelCheckPhase, wizardCheckEstimated);
    }
    const std::string card = w.Card();
    EXPECT_EQ(card.find("Press Enter to download."), std::string::npos) << card;
    EXPECT_NE(card.find("Press r to check again."), std::string::npos) << card;
    EXPECT_EQ(w.Footer(), "r→check again s→skip download esc→abort ?→help q→quit");
    if (cause == Cause::kDockerDown) {
      EXPECT_NE(card.find("Docker did not answer"), std::string::npos) << card;
      EXPECT_NE(card.find("Cannot connect to the Docker daemon"), std::string::npos) << card;
    } else {
      EXPECT_NE(card.find(std::string(installer::kNoDownloaderImage)), std::string::npos) << card;
    }
    // "r" asks again.
    const Cmd again = w.Press("r");
    ASSERT_TRUE(again);
    EXPECT_EQ(w.m.wizardModelCheckPhase, wizardCheckEstimating);
    w.Deliver(again);
    EXPECT_EQ(w.m.wizardModelCheckPhase, wizardCheckEstimated);
    EXPECT_TRUE(w.models->calls.empty()) << "no container ran";
    EXPECT_EQ(w.Tree(), before) << "nothing was made";
  }
}

TEST(WizardDownloadRoutes, ADownloadWhoseImageDockerNoLongerConfirmsMakesNothing) {
  for (Cause cause : {Cause::kDockerDown, Cause::kNoImage}) {
    SCOPED_TRACE(Name(cause));
    At w(cause);
    // The estimate had found its image; Docker went away since.
    w.m.wizardModelCheckPhase = wizardCheckEstimated;
    w.m.wizardDownloadImage = "img:1";
    w.m.wizardEstimate = installer::EstimateResult{};
    w.m.wizardEstimate->Image = "img:1";
    w.m.wizardEstimate->Success = true;
    const auto before = w.Tree();
    w.DrainStream(w.Press("enter"));
    ASSERT_EQ(w.m.wizardModelCheckPhase, wizardCheckDownloadFailed);
    ASSERT_TRUE(w.m.wizardDownloadResult);
    EXPECT_EQ(w.m.wizardDownloadResult->Attempts, 0);
    EXPECT_TRUE(wizardDownloadNotStarted(w.m));
    const std::string card = w.Card();
    EXPECT_NE(card.find("Download not started"), std::string::npos) << card;
    EXPECT_EQ(card.find("Existing local files are preserved"), std::string::npos) << card;
    EXPECT_EQ(card.find("Press v"), std::string::npos) << card;
    if (cause == Cause::kDockerDown) {
      EXPECT_NE(card.find("Cannot connect to the Docker daemon"), std::string::npos) << card;
    }
    EXPECT_EQ(w.Footer(), "r→check again c/enter→remote ref esc→abort ?→help q→quit");
    EXPECT_FALSE(w.Press("v"));
    // "r" checks again: the download's own look refuses once more.
    w.DrainStream(w.Press("r"));
    ASSERT_EQ(w.m.wizardModelCheckPhase, wizardCheckDownloadFailed);
    EXPECT_TRUE(wizardDownloadNotStarted(w.m));
    EXPECT_TRUE(w.models->calls.empty()) << "no container ran";
    EXPECT_TRUE(w.repair->calls.empty());
    EXPECT_EQ(w.Tree(), before) << "no folder, owner record, lock or log";
  }
}

TEST(WizardDownloadRoutes, APlaceholderModelIsNeverEstimatedOrDownloaded) {
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "a folder of the placeholder's name is there" : "no folder");
    WizardB w(SmallRecipe("custom", "REPLACE_ME/your-model"));
    // Docker answers and has every image: only the placeholder stands in
    // the way.
    w.images->fallback = runtimeops::testfakes::Ok("[]");
    if (folder) testing::WriteModelFiles(w.ModelRoot() + "/REPLACE_ME__your-model");
    w.Deliver(enterModelCheck(w.m));
    ASSERT_EQ(w.m.wizardModelCheckPhase, wizardCheckNotFound);
    const auto before = installer::testing::FolderSnapshot(w.home.path());
    const std::string card = CardBody(renderWizard(w.m, 100));
    EXPECT_NE(card.find("The recipe's model is a placeholder, not a model:"), std::string::npos)
        << card;
    EXPECT_NE(card.find("REPLACE_ME/your-model"), std::string::npos) << card;
    EXPECT_NE(card.find("Edit profiles → MODEL"), std::string::npos) << card;
    EXPECT_EQ(card.find("Press Enter"), std::string::npos) << card;
    EXPECT_EQ(HintText(wizardFooter(w.m)), "s→skip download esc→abort ?→help q→quit");
    for (const std::string key : {"enter", "c", "r", "v"}) {
      EXPECT_FALSE(w.Press(key)) << key;
      EXPECT_EQ(w.m.wizardModelCheckPhase, wizardCheckNotFound) << key;
    }
    for (const auto& call : w.images->calls) {
      EXPECT_EQ(call.find(std::string(installer::kDefaultDownloaderImage)), std::string::npos)
          << "no downloader image was looked for: " << call;
    }
    EXPECT_TRUE(w.models->calls.empty());
    EXPECT_EQ(installer::testing::FolderSnapshot(w.home.path()), before);
    // The skip leads on to the profile, on the remote reference.
    (void)w.Press("s");
    EXPECT_EQ(w.m.wizardScreen, wizardScreenProfile);
    EXPECT_TRUE(w.m.wizardAllowHF);
  }
}

}  // namespace wizard_download_routes_test
}  // namespace
}  // namespace varnex::frontend
