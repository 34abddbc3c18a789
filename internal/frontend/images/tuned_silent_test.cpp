// The tuned-image update screen when Docker did not list its images: the
// older tuned images are said not to be listed, with Docker's words, never
// "none", on the review card and on the card after an install. What it
// listed only through the docker group it removes that way.

#include <gtest/gtest.h>

#include "internal/frontend/images/images_fakes_test.hpp"
#include "internal/frontend/images/tuned_update.hpp"
#include "internal/frontend/jobs/stream.hpp"
#include "internal/installer/images/tuned.hpp"
#include "internal/installer/runners/docker_route.hpp"
#include "internal/uninstaller/fakes_test.hpp"

namespace varnex::frontend {
namespace {
namespace tuned_silent_test {

using imagetest::ImageModel;
using imagetest::Text;

// Checks how the answer to listing older images carries through the whole update: from the plan,
// over the review card and the install, to the removal question or the done card. One test varies
// whether the listing failed, the other whether it went through the docker group, and runs the
// removal command against a recording runner. Both send the plan while the check is open and the
// install result under the id of the stream that y started.
const std::string kTuned(installer::r2TunedImages[0].Tag);
const std::string kOld(installer::knownTunedImages[0].Tag);
const std::string kSha(64, 'c');
// At 96 characters plus an indent of 4 it stays on one line of the card, which the expected
// section relies on.
const std::string kNoDaemon =
    "Cannot connect to the Docker daemon at unix:///run/no-daemon.sock. Is the docker daemon "
    "running?";

// An error leaves OldImages empty, so the card has to tell a failed listing from an empty one by
// OldImagesErr alone. The latest tag stays absent in both cases, which keeps u available.
installer::TunedUpdatePlan Missing(const std::string& old_images_err) {
  installer::TunedUpdatePlan p;
  p.LatestTag = kTuned;
  p.ManifestFetched = true;
  p.Manifest.Archive.SHA256 = kSha;
  p.OldImagesErr = old_images_err;
  if (old_images_err.empty()) p.OldImages = {{kOld, true, false, "older Varnex-tuned image"}};
  p.classify();
  return p;
}

TEST(TunedUpdateWithoutDocker, OldImagesNotListedAreNeverNone) {
  struct Case {
    const char* what;
    std::string err;
    std::string section;  ///< what follows "Older tuned images:"
  };
  const Case cases[] = {
      {"Docker listed them", "", "Older tuned images:\n  " + kOld},
      {"Docker did not answer", kNoDaemon,
       "Older tuned images:\n  could not be listed:\n    Cannot connect to the Docker daemon at "
       "unix:///run/no-daemon.sock. Is the docker daemon running?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir home;
    Model m = ImageModel(home.path());
    (void)m.activateItem(item{.key = "4", .label = "x", .action = kTunedUpdateAction});
    m.Update(tunedPlanMsg{Missing(c.err)});
    const std::string review = Text(tunedUpdateCard(m, 120).body);
    EXPECT_NE(review.find(c.section), std::string::npos) << review;
    // An empty OldImages would print this word if the error were not looked at first.
    EXPECT_EQ(review.find("  none"), std::string::npos) << review;

    // After an install the card lists them again as the check found them;
    // with none known, no removal is asked.
    imagetest::Press(m, {"u"});
    ASSERT_TRUE(m.Update(imagetest::Key("y")));
    installer::R2InstallResult done;
    done.Manifest.Docker.ExpectedLocalTag = kTuned;
    done.Manifest.Archive.SHA256 = kSha;
    // All four flags that tunedArchiveInstalled checks are set, so a missing removal question can
    // only come from having no removable reference.
    done.Downloaded = done.Verified = done.Loaded = done.Present = done.Success = true;
    m.Update(tunedUpdateDoneMsg{streamID(m.tunedUpdateCh), done});
    if (!c.err.empty()) {
      EXPECT_EQ(m.tunedUpdatePhase, tunedPhaseDone);
      const std::string after = Text(tunedUpdateCard(m, 120).body);
      // The done handler updates the plan's state and cached sum but leaves OldImagesErr alone, so
      // the same section must appear again.
      EXPECT_NE(after.find(c.section), std::string::npos) << after;
      EXPECT_EQ(after.find("  none"), std::string::npos) << after;
    } else {
      EXPECT_EQ(m.tunedUpdatePhase, tunedPhaseRemovePrompt);
    }
    closeTunedUpdate(m);
  }
}

TEST(TunedUpdateWithoutDocker, TheRemovalTakesTheWayTheCheckListed) {
  for (const bool via_group : {false, true}) {
    SCOPED_TRACE(via_group ? "listed through the docker group" : "listed directly");
    testkit::TempDir home;
    Model m = ImageModel(home.path());
    // The test keeps its own shared pointer to read the recorded calls after the model has used
    // the runner.
    auto cleanup = std::make_shared<uninstaller::testing::RecordingCleanupRunner>();
    m.cleanupRunner = cleanup;
    (void)m.activateItem(item{.key = "4", .label = "x", .action = kTunedUpdateAction});
    installer::TunedUpdatePlan plan = Missing("");
    // Set after classify() has run; the screen hands this flag on to the removal unchanged.
    plan.OldImagesViaGroup = via_group;
    m.Update(tunedPlanMsg{plan});
    imagetest::Press(m, {"u"});
    ASSERT_TRUE(m.Update(imagetest::Key("y")));
    installer::R2InstallResult done;
    done.Manifest.Docker.ExpectedLocalTag = kTuned;
    done.Manifest.Archive.SHA256 = kSha;
    done.Downloaded = done.Verified = done.Loaded = done.Present = done.Success = true;
    m.Update(tunedUpdateDoneMsg{streamID(m.tunedUpdateCh), done});
    ASSERT_EQ(m.tunedUpdatePhase, tunedPhaseRemovePrompt);

    auto cmd = m.Update(imagetest::Key("y"));
    ASSERT_TRUE(cmd);
    // Runs the removal in place and feeds its report back; the handler takes it because y has
    // already moved the phase to removing.
    m.Update(cmd.run()());
    const installer::DockerRoute rmi = installer::dockerVia(via_group, {"rmi", kOld});
    // Comparing the whole list also proves that a single command ran, with no second try by the
    // other route.
    EXPECT_EQ(cleanup->calls, std::vector<std::string>{sys::CommandText(rmi.program, rmi.args)});
    const std::string after = Text(tunedUpdateCard(m, 120).body);
    EXPECT_NE(after.find(kOld + " — removed (image removed)"), std::string::npos) << after;
    closeTunedUpdate(m);
  }
}

}  // namespace tuned_silent_test
}  // namespace
}  // namespace varnex::frontend
