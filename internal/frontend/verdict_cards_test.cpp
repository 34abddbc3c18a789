// A result card says only what happened, in a tone its rows bear out: the
// tuned-image update's card is no success while an older image it was to
// remove is still there, a sudo that never answered is not a password it
// refused, and an image Docker already had was neither pulled nor installed.

#include <gtest/gtest.h>

#include "internal/frontend/fixshell/pcie_fix.hpp"
#include "internal/frontend/images/images_fakes_test.hpp"
#include "internal/frontend/images/tuned_update.hpp"
#include "internal/frontend/wizard/image_step.hpp"
#include "internal/installer/images/acquire.hpp"
#include "internal/installer/images/tuned.hpp"
#include "internal/pciefix/execute.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace verdict_cards_test {

using imagetest::ImageModel;
using imagetest::Text;

// The tags come from the installer's own tables, so a new release tag there needs no edit here.
// The tables must hold at least one current and two known entries for these indexes.
const std::string kTuned(installer::r2TunedImages[0].Tag);
const std::string kOldBase(installer::knownTunedImages[0].Tag);
const std::string kOldTools(installer::knownTunedImages[1].Tag);

// Fills only the three fields the card prints per row; the rest of the item keeps its defaults.
uninstaller::ReportItem Row(const std::string& ref, const std::string& result,
                            const std::string& reason) {
  uninstaller::ReportItem it;
  it.Ref = ref;
  it.Result = result;
  it.Reason = reason;
  return it;
}

TEST(VerdictCards, TheUpdateCardsToneFollowsEveryRemovalRow) {
  struct Case {
    std::string name;
    std::vector<uninstaller::ReportItem> rows;
    // Expected tone: 1 when the rows are all "removed" or "protected", 2 as soon as one row is
    // "failed". In the second case one image is gone and one is left, which must still give 2.
    int tone;
  };
  const std::vector<Case> cases = {
      {"every older image removed",
       {Row(kOldBase, "removed", "image removed"), Row(kOldTools, "removed", "image removed")},
       1},
      {"one still there",
       {Row(kOldBase, "removed", "image removed"),
        Row(kOldTools, "failed", "removal failed: docker timed out after 1m30s")},
       2},
      {"the current tag kept",
       {Row(kTuned, "protected", "current/latest tuned image is preserved")},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir home;
    Model m = ImageModel(home.path());
    // The finished state is set by hand, so no download, load or removal runs; the card is drawn
    // from these fields alone.
    m.tunedUpdateActive = true;
    m.tunedUpdatePhase = tunedPhaseDone;
    installer::TunedUpdatePlan plan;
    plan.LatestTag = kTuned;
    m.tunedUpdatePlan = plan;
    installer::R2InstallResult installed;
    installed.Manifest.Docker.ExpectedLocalTag = kTuned;
    // The install is a full success in all three cases, so only the removal rows can change the
    // tone.
    installed.Downloaded = installed.Verified = installed.Loaded = installed.Present =
        installed.Success = true;
    m.tunedUpdateResult = installed;
    m.tunedRemoveReport = uninstaller::TunedImageRemovalReport{c.rows};
    const tunedCard card = tunedUpdateCard(m, 120);
    EXPECT_EQ(card.tone, c.tone);
    // Each row is shown with its own words.
    for (const auto& r : c.rows) {
      // The result and its reason must appear together, as in "failed (removal failed: docker
      // timed out after 1m30s)", so a failed row cannot hide behind the card's summary.
      EXPECT_TRUE(sys::Contains(Text(card.body), r.Result + " (" + r.Reason + ")"))
          << Text(card.body);
    }
  }
}

TEST(VerdictCards, ASudoThatNeverAnsweredDidNotRefuseThePassword) {
  struct Case {
    std::string name;
    // Picks the wording: true blames the password, false says that sudo gave no answer. The detail
    // has to be shown either way.
    bool answered;
    std::string detail;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"a wrong password", true, "Sorry, try again.", "Your sudo password was not accepted"},
      {"sudo hung", false, "sudo timed out after 3m0s", "sudo did not answer"},
      {"no sudo", false, "sudo not found on PATH", "sudo did not answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pciefix::Report r;
    // The failure flag and the general reason are the same in all cases, which leaves the answered
    // flag and the detail as the only inputs that differ.
    r.SudoFailed = true;
    r.Reason = "sudo authentication failed";
    r.SudoAnswered = c.answered;
    r.SudoDetail = c.detail;
    const std::string body = sys::Join(pcieFixResultBody(100, r), "\n");
    EXPECT_TRUE(sys::Contains(body, c.says)) << body;
    // Comparing with the flag tests both directions: the phrase must be there for the wrong
    // password and must be missing for the timeout and the missing sudo.
    EXPECT_EQ(sys::Contains(body, "password was not accepted"), c.answered) << body;
    EXPECT_TRUE(sys::Contains(body, c.detail)) << body;
  }
}

TEST(VerdictCards, AnImageDockerAlreadyHadWasNeitherPulledNorInstalled) {
  struct Case {
    std::string name;
    installer::ImageAcquisitionSource source;
    // Set for an image that was there before. Crossed with the two sources it gives four headings,
    // so neither source can borrow the other's words.
    bool already;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"pulled", installer::kAcquireFromRegistry, false, "Image pulled:"},
      {"already there", installer::kAcquireFromRegistry, true,
       "Image already present; nothing was pulled:"},
      {"tuned installed", installer::kAcquireTunedR2, false,
       "Tuned image installed from Cloudflare R2:"},
      {"tuned already there", installer::kAcquireTunedR2, true,
       "Tuned image already present; nothing was downloaded or verified:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir home;
    Model m = ImageModel(home.path());
    m.wizardImageRef = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
    m.wizardImageSource = c.source;
    installer::AcquireResult r;
    // Success is true even when nothing was fetched, so the card cannot tell a pull from an image
    // already there by this flag; AlreadyPresent has to decide.
    r.Success = true;
    r.AlreadyPresent = c.already;
    m.wizardAcquireResult = r;
    const std::string card = sys::Join(renderWizardAcquireResult(m, 120), "\n");
    EXPECT_TRUE(sys::Contains(card, c.says)) << card;
    // Tested both ways too: a fresh pull or install must not claim that the image was there
    // before.
    EXPECT_EQ(sys::Contains(card, "image already present"), c.already) << card;
  }
}

}  // namespace verdict_cards_test
}  // namespace
}  // namespace varnex::frontend
