// The tuned-image screen offers "u update" exactly where "u" opens the
// install question, and asks about removing older tuned images only when
// there is one to remove.

#include <gtest/gtest.h>

#include "internal/frontend/images/images_fakes_test.hpp"
#include "internal/frontend/images/tuned_update.hpp"
#include "internal/frontend/jobs/stream.hpp"
#include "internal/installer/images/tuned.hpp"

namespace varnex::frontend {
namespace {
namespace tuned_offers_test {

using imagetest::HintText;
using imagetest::ImageModel;
using imagetest::Text;

// Drives the update screen through its own messages and keys, then compares the footer hints, the
// card text and the phase the model ends in. Plans and install results are built by hand and sent
// in as messages, so the cases do not depend on what a check or an install would report. Order
// matters: a plan is taken only while the check begun by opening the screen is running, and an
// install result only for the stream that answering y started.
const std::string kTuned(installer::r2TunedImages[0].Tag);
const std::string kOld(installer::knownTunedImages[0].Tag);
const std::string kSha(64, 'c');

// Sets the facts a check would gather and leaves State to classify(). For "mismatch" the tag is
// present but the cached sum is 64 d's against the manifest's 64 c's; for "present-unverified"
// there is no cached sum at all.
installer::TunedUpdatePlan Plan(const std::string& state, bool oldRemovable) {
  installer::TunedUpdatePlan p;
  p.LatestTag = kTuned;
  // Filled in even for "unavailable", so that card says the host could not be reached, not that it
  // is not configured.
  p.ManifestURL = "https://r2.example.test/images/manifest-gemma4-mmtools-gemma31fp8ct.json";
  p.ManifestFetched = state != "unavailable";
  p.Manifest.Archive.SHA256 = kSha;
  p.LatestPresent = state == "current" || state == "mismatch" || state == "present-unverified";
  p.CachedSHA256 = state == "current" ? kSha : state == "mismatch" ? std::string(64, 'd') : "";
  if (state == "unknown") p.DockerErr = "Cannot connect to the Docker daemon";
  // The two flags are opposites here because tunedRemovableRefs takes a reference only when it is
  // removable and not blocked.
  p.OldImages = {{kOld, oldRemovable, !oldRemovable,
                  oldRemovable ? "older Varnex-tuned image" : "used by vllm-a"}};
  p.classify();
  return p;
}

installer::R2InstallResult Result(bool installed) {
  installer::R2InstallResult r;
  r.Manifest.Docker.ExpectedLocalTag = kTuned;
  r.Manifest.Archive.SHA256 = kSha;
  // tunedArchiveInstalled needs Success, Downloaded, Verified and Loaded together, so they are set
  // as one.
  r.Downloaded = r.Verified = r.Loaded = r.Present = r.Success = installed;
  if (!installed) r.Err = "docker load failed";
  return r;
}

bool Offers(const Hints& hints) {
  for (const auto& h : hints) {
    if (h.Key == "u") return true;
  }
  return false;
}

TEST(TunedUpdateOffers, UUpdateIsOfferedExactlyWhereUActs) {
  struct Case {
    const char* shows;
    std::string state;
    // Picks which card text is expected at the end; the model reaches its phase through the
    // messages, not from this field.
    int phase;
    std::optional<bool> installed;  // the install's result, on the done card
  } cases[] = {
      {"current", "current", tunedPhaseReview, std::nullopt},
      {"missing", "missing", tunedPhaseReview, std::nullopt},
      {"mismatch", "mismatch", tunedPhaseReview, std::nullopt},
      {"present without proof", "present-unverified", tunedPhaseReview, std::nullopt},
      {"download host unavailable", "unavailable", tunedPhaseReview, std::nullopt},
      {"docker does not answer", "unknown", tunedPhaseReview, std::nullopt},
      {"done after an install: now current", "missing", tunedPhaseDone, true},
      {"done after a failed install", "missing", tunedPhaseDone, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    testkit::TempDir home;
    Model m = ImageModel(home.path());
    (void)m.activateItem(item{.key = "4", .label = "x", .action = kTunedUpdateAction});
    m.Update(tunedPlanMsg{Plan(c.state, true)});
    if (c.installed) {
      // Skips the u key, which is what this test measures later; y then starts the stream whose id
      // the next message must carry.
      m.tunedUpdatePhase = tunedPhaseConfirm;
      ASSERT_TRUE(m.Update(imagetest::Key("y")));
      m.Update(tunedUpdateDoneMsg{streamID(m.tunedUpdateCh), Result(*c.installed)});
      // Declined the removal after a success.
      if (m.tunedUpdatePhase == tunedPhaseRemovePrompt) m.Update(imagetest::Key("n"));
      ASSERT_EQ(m.tunedUpdatePhase, tunedPhaseDone);
    }
    // Footer and card are read before u is pressed, since an accepted u moves to the confirm phase
    // and replaces both.
    const bool offered = Offers(tunedUpdateFooter(m));
    const std::string body = Text(tunedUpdateCard(m, 120).body);
    m.Update(imagetest::Key("u"));
    const bool acts = m.tunedUpdatePhase == tunedPhaseConfirm;
    // After a failed install the plan is still "missing", so both are true; after a success the
    // handler marks the plan current, so both are false.
    EXPECT_EQ(offered, acts) << HintText(tunedUpdateFooter(m));
    // The review card's key line says the same; the done card names only
    // "r" and esc, whatever "u" does there.
    if (c.phase == tunedPhaseReview) {
      EXPECT_EQ(body.find("u update") != std::string::npos, acts) << body;
    } else {
      EXPECT_EQ(body.find("u update"), std::string::npos) << body;
    }
    closeTunedUpdate(m);
  }
}

TEST(TunedUpdateOffers, TheRemovalIsAskedOnlyWithAnOlderImageToRemove) {
  for (const bool removable : {true, false}) {
    SCOPED_TRACE(removable ? "one older image to remove" : "the only older image is in use");
    testkit::TempDir home;
    Model m = ImageModel(home.path());
    (void)m.activateItem(item{.key = "4", .label = "x", .action = kTunedUpdateAction});
    // The state is "missing" in both rounds, so u and y always lead to an install and only the
    // older image's flags differ.
    m.Update(tunedPlanMsg{Plan("missing", removable)});
    imagetest::Press(m, {"u"});
    ASSERT_TRUE(m.Update(imagetest::Key("y")));
    m.Update(tunedUpdateDoneMsg{streamID(m.tunedUpdateCh), Result(true)});
    const std::string body = Text(tunedUpdateCard(m, 120).body);
    if (removable) {
      EXPECT_EQ(m.tunedUpdatePhase, tunedPhaseRemovePrompt);
      EXPECT_NE(body.find("Remove older tuned images?\n\nThese exact refs would be removed:\n  " +
                          kOld),
                std::string::npos)
          << body;
    } else {
      EXPECT_EQ(m.tunedUpdatePhase, tunedPhaseDone);
      EXPECT_EQ(body.find("Remove older tuned images?"), std::string::npos) << body;
      // The skipped line stands for a declined question, so it must not appear when the question
      // was never asked.
      EXPECT_EQ(body.find("removal skipped"), std::string::npos) << body;
      EXPECT_NE(body.find("Newest image installed and verified."), std::string::npos) << body;
      // The blocked image stays listed with its reason, on one line because it fits the card's
      // width.
      EXPECT_NE(body.find("  " + kOld + " — used by vllm-a"), std::string::npos) << body;
    }
    closeTunedUpdate(m);
  }
}

}  // namespace tuned_offers_test
}  // namespace
}  // namespace varnex::frontend
