/*
 * Drives the wizard's image step with key presses and hand-built messages, then checks the phase,
 * the reference and the text of the rendered card. A test builds a Model over a small plan and
 * picks a recipe with "enter" and a number. It then feeds in the check, line or result message
 * itself instead of running the command it got back, so no Docker is needed. The order matters: a
 * check result counts for the reference just picked, and stream messages need the id of a stream
 * that is open only after "y".
 */
#include "internal/frontend/wizard/image_step.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/frontend/core/test_support.hpp"
#include "internal/frontend/wizard/steps.hpp"
#include "internal/frontend/wizard/wizard_test_support.hpp"
#include "internal/installer/images/tuned.hpp"
#include "internal/installer/images/tuned_manifest.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace {

using ::testing::HasSubstr;
using testing::Choice;
using testing::Key;
using testing::Plan;
using testing::CardBody;
using testing::PlainText;
using testing::WizardWith;

// An image runner that must never be asked.
class NoDocker : public installer::ImageRunner {
 public:
  sys::Result<std::string> Look(std::string_view) const override {
    // ADD_FAILURE marks the test as failed but lets it run on, so an error still has to be
    // returned to whoever asked.
    ADD_FAILURE() << "docker looked up";
    return sys::Error("no");
  }
  installer::CmdResult Run(const sys::Context&, const std::string& name,
                           const std::vector<std::string>&) const override {
    // The program's name goes into the failure text, so the log tells which command got through.
    // The empty result is there just to satisfy the caller.
    ADD_FAILURE() << name << " ran";
    return {};
  }
  installer::CmdResult Stream(const sys::Context&, const sys::LineFunc&, const std::string& name,
                              const std::vector<std::string>&) const override {
    ADD_FAILURE() << name << " ran";
    return {};
  }
};

// Picks the plan's one recipe: "enter" leads to the recipe list and "1" chooses from it. The
// runner is swapped in before the keys, so a check made from here on would hold NoDocker. `cmd`
// receives what the second key returned, not yet run; a caller that passes none drops it.
Model pickImage(const std::string& image, uikit::term::Cmd* cmd = nullptr) {
  Model m = WizardWith(Plan({Choice("r", "AVAILABLE", image)}, "r"));
  m.instImageRunner = std::make_shared<NoDocker>();
  m.Update(Key("enter"));
  auto c = m.Update(Key("1"));
  if (cmd) *cmd = c;
  return m;
}

// These references fail while they are being resolved, so the step jumps straight to
// wizardImageAcquired with a failure card and skips the checking phase. The reference is kept as
// given, even when empty, in which case the card shows "—" in its place.
TEST(WizardImageStep, UnresolvableImagesShowTheFailureCardAtOnce) {
  struct Case {
    const char* name;
    std::string image;
    std::vector<std::string> shows;
  } cases[] = {
      {"latest", "intel/llm-scaler-vllm:latest",
       {"Install / repair stack — image pull failed", "Image pull failed:",
        "  intel/llm-scaler-vllm:latest", "Error:",
        "  refused: ':latest' must not be pinned — use an exact version tag", "Log:\n  —",
        "Acquire it before launch:\n  docker pull intel/llm-scaler-vllm:latest"}},
      {"empty", "", {"Image pull failed:\n  —", "  image reference is empty", "  docker pull —"}},
      {"disallowed characters", "intel/x:1;rm", {"  image reference contains disallowed characters"}},
  };
  for (const auto& c : cases) {
    uikit::term::Cmd cmd;
    Model m = pickImage(c.image, &cmd);
    // The empty command is the real proof that Docker is left alone. NoDocker would complain only
    // if a command were run, and this test runs none.
    EXPECT_FALSE(cmd) << c.name << ": no docker call";
    EXPECT_EQ(m.wizardScreen, 2) << c.name;
    EXPECT_EQ(m.wizardImagePhase, wizardImageAcquired) << c.name;
    EXPECT_EQ(m.wizardImageRef, c.image) << c.name;
    // Both views of the card are joined, so an expected string may be found in either the plain
    // text or the extracted body.
    const std::string card = PlainText(renderWizard(m, 100)) + "\n" + CardBody(renderWizard(m, 100));
    for (const auto& want : c.shows) EXPECT_THAT(card, HasSubstr(want)) << c.name;
    // The user can still go on.
    m.Update(Key("enter"));
    // Screen 3 is the one after the image step: a failed image does not block the wizard.
    EXPECT_EQ(m.wizardScreen, 3) << c.name;
  }
}

// The blanks around the tag are dropped and the default repository is put in front, so "
// 0.14.0-b8.3.1 " becomes "intel/llm-scaler-vllm:0.14.0-b8.3.1". The phase stays at
// wizardImageChecking, since the returned command is not run and no answer arrives.
TEST(WizardImageStep, ABareTagBelongsToTheDefaultRepository) {
  uikit::term::Cmd cmd;
  Model m = WizardWith(Plan({Choice("r", "AVAILABLE", " 0.14.0-b8.3.1 ")}, "r"));
  m.Update(Key("enter"));
  cmd = m.Update(Key("1"));
  EXPECT_TRUE(cmd) << "the presence check";
  EXPECT_EQ(m.wizardImageRef, "intel/llm-scaler-vllm:0.14.0-b8.3.1");
  EXPECT_EQ(m.wizardImagePhase, wizardImageChecking);
  EXPECT_THAT(CardBody(renderWizard(m, 100)),
              HasSubstr("Checking whether the recipe image is already installed…"));
}

// A present image ends as installed whatever its reference. A missing one is sorted by its
// reference: a registry image can be pulled, a tuned one is offered from its download host, and a
// local tag has no source at all.
TEST(WizardImageStep, CheckResultsByClass) {
  // A usable download host: the tuned image's install is offered.
  testkit::ScopedEnv host("VARNEX_TUNED_IMAGE_URL", "https://r2.example.test");
  // Taking the tag from the table keeps this case valid when the table's first entry changes.
  const std::string tuned(installer::r2TunedImages[0].Tag);
  struct Case {
    const char* name;
    std::string image;
    bool exists;
    int phase;
    std::string shows;
  } cases[] = {
      {"present", "intel/llm-scaler-vllm:1.0", true, wizardImageInstalled,
       "Image: intel/llm-scaler-vllm:1.0  [INSTALLED]"},
      {"missing registry image", "intel/llm-scaler-vllm:1.0", false, wizardImageMissing,
       "Pull it now (exact pinned tag)?"},
      {"missing tuned image", tuned, false, wizardImageR2Offer,
       "Cloudflare R2 now (download → SHA256 verify → docker load)?"},
      {"missing local-only tag", "local/mine:1", false, wizardImageLocalOnly,
       "It is not registry-pullable and Varnex has no install source for it."},
  };
  for (const auto& c : cases) {
    Model m = WizardWith(Plan({Choice("r", "AVAILABLE", c.image)}, "r"));
    m.Update(Key("enter"));
    m.Update(Key("1"));
    // The answer carries the model's own reference, because one for another image is dropped.
    // dockerErr stays empty, so `exists` counts as a real answer.
    m.Update(wizardImageCheckMsg{m.wizardImageRef, c.exists});
    EXPECT_EQ(m.wizardImagePhase, c.phase) << c.name;
    EXPECT_THAT(CardBody(renderWizard(m, 100)), HasSubstr(c.shows)) << c.name;
  }
}

// "n" on either offer leads to the same phase, but the remedy follows the image: a docker pull
// command for a registry image, the update road for a tuned one.
TEST(WizardImageStep, DecliningAnOfferContinuesWithTheRemedy) {
  const std::string tuned(installer::r2TunedImages[0].Tag);
  struct Case {
    std::string image;
    std::string remedy;
  } cases[] = {
      {"intel/llm-scaler-vllm:1.0", "  docker pull intel/llm-scaler-vllm:1.0"},
      {tuned, "  Check for Varnex update under Installer / Setup"},
  };
  // The tuned image's road while its download host is usable (without one
  // the card names the setting: fit_texts_test.cpp).
  testkit::ScopedEnv host(std::string(installer::kTunedImageURLEnv), "https://r2.example.test");
  for (const auto& c : cases) {
    Model m = WizardWith(Plan({Choice("r", "AVAILABLE", c.image)}, "r"));
    m.Update(Key("enter"));
    m.Update(Key("1"));
    m.Update(wizardImageCheckMsg{m.wizardImageRef, false});
    m.Update(Key("n"));
    EXPECT_EQ(m.wizardImagePhase, wizardImageContinuing) << c.image;
    const std::string card = CardBody(renderWizard(m, 100));
    EXPECT_THAT(card, HasSubstr("Continuing WITHOUT the image installed. Acquire it before launch:"));
    EXPECT_THAT(card, HasSubstr(c.remedy));
    m.Update(Key("esc"));
    EXPECT_FALSE(m.wizardActive) << "esc closes the wizard here";
  }
}

// The remedy of a tuned image is prose: wrapped at its words, never cut
// inside one, on a card narrower than the sentence.
TEST(WizardImageStep, ProseRemedyWrapsAtWords) {
  // Each word is looked for by itself, since a line may break between two of them. A word cut in
  // the middle would not be found whole.
  testkit::ScopedEnv host(std::string(installer::kTunedImageURLEnv), "https://r2.example.test");
  Model m = WizardWith(Plan({Choice("r", "AVAILABLE", std::string(installer::r2TunedImages[0].Tag))}, "r"));
  m.Update(Key("enter"));
  m.Update(Key("1"));
  m.Update(wizardImageCheckMsg{m.wizardImageRef, false});
  m.Update(Key("n"));
  const std::string card = CardBody(renderWizard(m, 60));
  for (const char* word : {"Check", "Varnex", "update", "Installer", "Setup;", "installed",
                           "Cloudflare", "R2,", "never", "pulled."}) {
    EXPECT_THAT(card, HasSubstr(word)) << card;
  }
}

// Two recipes are needed so that a second image can be chosen after going back. The second choice
// names no image and gets "intel/llm-scaler-vllm:1.0", as the assertion below shows.
TEST(WizardImageStep, BackToTheListFromTheOffers) {
  Model m = WizardWith(Plan({Choice("r", "AVAILABLE", "local/mine:1"), Choice("s", "AVAILABLE")}, "r"));
  m.Update(Key("enter"));
  m.Update(Key("1"));
  m.Update(wizardImageCheckMsg{m.wizardImageRef, false});
  ASSERT_EQ(m.wizardImagePhase, wizardImageLocalOnly);
  m.Update(Key("backspace"));
  EXPECT_EQ(m.wizardScreen, 1);
  // A late check of the first image after choosing another is dropped.
  m.Update(Key("2"));
  ASSERT_EQ(m.wizardImageRef, "intel/llm-scaler-vllm:1.0");
  // `exists` is true on purpose: if this answer were taken, the phase would become
  // wizardImageInstalled instead of staying at wizardImageChecking.
  m.Update(wizardImageCheckMsg{"local/mine:1", true});
  EXPECT_EQ(m.wizardImagePhase, wizardImageChecking);
}

TEST(WizardImageStep, AcquisitionStreamsAndEndsOnItsResult) {
  // A usable download host: the tuned image's install is offered.
  testkit::ScopedEnv host("VARNEX_TUNED_IMAGE_URL", "https://r2.example.test");
  struct Case {
    const char* name;
    std::string image;
    bool success;
    std::vector<std::string> shows;
  } cases[] = {
      {"pull succeeded", "intel/llm-scaler-vllm:1.0", true,
       {"Install / repair stack — image pulled", "Image cache:\n  /c/cache.env", "Log:\n  /l/pull.log"}},
      {"tuned install failed", std::string(installer::r2TunedImages[0].Tag), false,
       {"Install / repair stack — tuned image install failed", "Error:\n  sha256 mismatch",
        "Recent output:\n  line a\n  line b", "Acquire it before launch:\n  Check for Varnex update"}},
  };
  for (const auto& c : cases) {
    testkit::TempDir home;
    Model m = WizardWith(Plan({Choice("r", "AVAILABLE", c.image)}, "r"));
    // Each case has its own temporary home, so paths derived from the home stay away from the real
    // one.
    m.homeDir = home.path();
    m.instImageRunner = nullptr;  // the job finds nothing to run
    m.Update(Key("enter"));
    m.Update(Key("1"));
    m.Update(wizardImageCheckMsg{m.wizardImageRef, false});
    auto cmd = m.Update(Key("y"));
    ASSERT_TRUE(cmd) << c.name;
    ASSERT_EQ(m.wizardImagePhase, wizardImageAcquiring) << c.name;
    // ASSERT, not EXPECT, because the next line dereferences the channel and a null one must end
    // the test here.
    ASSERT_NE(m.wizardPullCh, nullptr);
    const uint64_t id = m.wizardPullCh->id();
    // While streaming the log named is the pull log with "ts" for its stamp.
    EXPECT_THAT(wizardImageRefLogPath(m), ::testing::EndsWith("ts.log")) << c.name;
    // Thirty lines go in and "out 23" is the oldest left, so the model keeps the last eight, 23 to
    // 30.
    for (int i = 1; i <= 30; i++) m.Update(wizardPullLineMsg{id, "out " + std::to_string(i)});
    EXPECT_EQ(m.wizardPullLines.front(), "out 23") << c.name;
    // A line with another stream's id is dropped: the newest line is still "out 30".
    m.Update(wizardPullLineMsg{id + 1000, "another stream"});
    EXPECT_EQ(m.wizardPullLines.back(), "out 30") << c.name;
    m.Update(wizardPullTickMsg{id});
    EXPECT_THAT(CardBody(renderWizard(m, 100)), HasSubstr("/ ")) << c.name;
    installer::AcquireResult r;
    r.Ref = m.wizardImageRef;
    r.Success = c.success;
    r.Err = c.success ? "" : "sha256 mismatch";
    // The blank line between the two is left out on the failure card, which shows "line a"
    // directly above "line b".
    r.Output = "line a\n\nline b\n";
    r.LogPath = "/l/pull.log";
    r.CachePath = "/c/cache.env";
    m.Update(wizardPullMsg{id, r});
    // Success and failure end in the same phase with the channel released; the stored result
    // decides which card is drawn. From here the log path comes from that result and no longer has
    // "ts" for its stamp.
    EXPECT_EQ(m.wizardImagePhase, wizardImageAcquired) << c.name;
    EXPECT_EQ(m.wizardPullCh, nullptr) << c.name;
    EXPECT_EQ(wizardImageRefLogPath(m), "/l/pull.log") << c.name;
    const std::string card = PlainText(renderWizard(m, 100)) + "\n" + CardBody(renderWizard(m, 100));
    for (const auto& want : c.shows) EXPECT_THAT(card, HasSubstr(want)) << c.name;
  }
}

}  // namespace
}  // namespace varnex::frontend
