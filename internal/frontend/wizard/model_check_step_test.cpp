/*
 * Drives the wizard's model check screen by key presses and delivered messages, then asserts on
 * the phase, the fields held in the model, the drawn card and the footer hints. The tests script
 * what the fake image and model runners answer, and a script has to be in place before the command
 * that uses it runs. Short jobs (locate, verify, estimate) come back as one delivered message,
 * while a download is a chain of reads on a channel that is followed to its end. Many tests write
 * the phase and its fields by hand to reach a state without playing the steps before it.
 */
#include "internal/frontend/wizard/model_check_step.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/frontend/jobs/job_helpers.hpp"
#include "internal/frontend/wizard/steps.hpp"
#include "internal/frontend/wizard/wizard_b_test_support.hpp"

namespace varnex::frontend {
namespace {

using installer::testing::FakeRun;
using installer::testing::RanFailed;
using installer::testing::RanOK;
using testing::CardBody;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::SmallRecipe;
using testing::WizardB;

// The fake image runner finds its answer under this exact command text, so the tag has to equal
// the image of the recipe under test. Clearing the entry leaves the estimate with no downloader
// image to pick.
constexpr const char* kInspect = "docker image inspect img:1";

// The wizard at the model check with the check delivered.
struct AtCheck : WizardB {
  // The inspect answer is stored first, so that later estimates can pick img:1. Delivering the
  // command of enterModelCheck here moves the wizard past the locating phase; with a fresh home
  // and the default recipe it stands at "not found" afterwards.
  explicit AtCheck(installer::Recipe r = SmallRecipe("r")) : WizardB(std::move(r)) {
    images->results[kInspect] = runtimeops::testfakes::Ok("[]");
    Deliver(enterModelCheck(m));
  }
  // The slash of a model source becomes two underscores in its directory name, so org/model lives
  // in org__model. The name is fixed here, which fits recipes that keep the default source.
  std::string ModelDir() const { return ModelRoot() + "/org__model"; }
};

// Stands in for a finished verification. The key table below turns on the status: PASS and WARN go
// on to the profile, FAIL goes back to a new estimate.
installer::VerifyResult Verdict(const std::string& status) {
  installer::VerifyResult v;
  v.Status = status;
  v.Details = {"config.json present"};
  return v;
}

// LocalPath is filled in for a missing model too, because the same path is later the destination
// of the download.
TEST(WizardModelCheck, FindsOrMissesTheRecipeModelUnderTheConfiguredRoot) {
  AtCheck missing;
  EXPECT_EQ(missing.m.wizardScreen, wizardScreenModelCheck);
  EXPECT_EQ(missing.m.wizardModelCheckPhase, wizardCheckNotFound);
  EXPECT_EQ(missing.m.wizardModelCheck->LocalPath, missing.ModelDir());
  EXPECT_EQ(CardBody(renderWizard(missing.m, 100)),
            "Model not found locally.\n\nModel:\n  org/model\n\nNext step:\n"
            "  estimate the download size and prepare the model download.\n\n"
            "Press Enter to continue.\nPress s to skip local model download.\nPress esc to abort.");

  // A root saved in config.env is the one looked in.
  WizardB saved(SmallRecipe("r"));
  // The root has to be saved in config.env before the check is entered, since the check looks it
  // up at that moment. AtCheck would enter it too early, so this half builds a plain WizardB and
  // enters the check itself.
  const std::string root = saved.home.Mkdir("big/models");
  saved.home.Write("varnex/config.env", "MODEL_ROOT_HOST=" + root + "\n");
  testing::WriteModelFiles(root + "/org__model");
  saved.Deliver(enterModelCheck(saved.m));
  EXPECT_EQ(saved.m.wizardModelCheckPhase, wizardCheckFound);
  EXPECT_EQ(saved.m.wizardModelCheck->LocalPath, root + "/org__model");
}

// What one key does in one phase, for every phase of the screen.
TEST(WizardModelCheck, KeysByPhase) {
  // kProfile and kSkip both end at the profile step and differ in wizardAllowHF alone, which is
  // true after a skip. kVerifyInPlace leaves the phase as it is and returns no command.
  enum Outcome { kNothing, kClose, kVerify, kEstimate, kDownload, kProfile, kSkip, kVerifyInPlace };
  struct Row {
    int phase;
    const char* verdict;  // the held verification, "" for none
    // Each key is tried on its own, not as a sequence.
    std::vector<std::string> keys;
    Outcome outcome;
    bool image = true;  // the estimate picked a downloader image
  } rows[] = {
      {wizardCheckLocating, "", {"c", "enter", "s", "r", "v", "esc", "backspace"}, kNothing},
      {wizardCheckNotFound, "", {"c", "enter"}, kEstimate},
      {wizardCheckNotFound, "", {"s"}, kSkip},
      {wizardCheckNotFound, "", {"r", "v", "x", "up"}, kNothing},
      {wizardCheckNotFound, "", {"esc", "backspace"}, kClose},
      {wizardCheckFound, "", {"c", "enter"}, kVerify},
      {wizardCheckFound, "", {"s", "r", "v"}, kNothing},
      {wizardCheckFound, "", {"esc", "backspace"}, kClose},
      {wizardCheckVerifying, "", {"c", "enter", "s", "esc", "backspace"}, kNothing},
      {wizardCheckVerified, "PASS", {"c", "enter"}, kProfile},
      {wizardCheckVerified, "WARN", {"c", "enter"}, kProfile},
      {wizardCheckVerified, "", {"c", "enter"}, kProfile},
      {wizardCheckVerified, "PASS", {"r", "s", "v"}, kNothing},
      {wizardCheckVerified, "FAIL", {"r", "enter"}, kEstimate},
      {wizardCheckVerified, "FAIL", {"c", "s", "v"}, kNothing},
      {wizardCheckVerified, "FAIL", {"esc", "backspace"}, kClose},
      {wizardCheckVerified, "PASS", {"esc", "backspace"}, kClose},
      {wizardCheckEstimating, "", {"c", "enter", "s", "esc", "backspace"}, kNothing},
      {wizardCheckEstimated, "", {"c", "enter"}, kDownload},
      {wizardCheckEstimated, "", {"s"}, kSkip},
      {wizardCheckEstimated, "", {"r", "v"}, kNothing},
      {wizardCheckEstimated, "", {"esc", "backspace"}, kClose},
      // No image Docker confirmed: no download, a new check instead.
      {wizardCheckEstimated, "", {"c", "enter", "v"}, kNothing, false},
      {wizardCheckEstimated, "", {"r"}, kEstimate, false},
      {wizardCheckEstimated, "", {"s"}, kSkip, false},
      {wizardCheckEstimated, "", {"esc", "backspace"}, kClose, false},
      {wizardCheckDownloading, "", {"c", "enter", "s", "r", "v", "esc", "backspace"}, kNothing},
      {wizardCheckDownloaded, "", {"c", "enter"}, kProfile},
      {wizardCheckDownloaded, "", {"s", "r", "v"}, kNothing},
      {wizardCheckDownloaded, "", {"esc", "backspace"}, kClose},
      {wizardCheckDownloadFailed, "", {"r"}, kDownload},
      {wizardCheckDownloadFailed, "", {"v"}, kVerifyInPlace},
      {wizardCheckDownloadFailed, "", {"c", "enter"}, kSkip},
      {wizardCheckDownloadFailed, "", {"s", "x"}, kNothing},
      {wizardCheckDownloadFailed, "", {"esc", "backspace"}, kClose},
  };
  // A new wizard is built for each pair of row and key, because an outcome such as close or
  // download would spoil the state for the next key.
  for (const auto& row : rows) {
    for (const auto& key : row.keys) {
      AtCheck w;
      const std::string what = "phase " + std::to_string(row.phase) + " verdict '" + row.verdict +
                               "' key " + key + (row.image ? "" : " without an image");
      // The phase is set directly, so the estimate, the result and the channel that normally come
      // with it are empty. The rows therefore show what the keys do from phase, verdict and image.
      w.m.wizardModelCheckPhase = row.phase;
      // This tests the first character: an empty string leaves wizardVerify unset. A verified
      // phase without a verdict still continues to the profile, as its row expects.
      if (*row.verdict) w.m.wizardVerify = Verdict(row.verdict);
      if (row.image) w.m.wizardDownloadImage = "img:1";
      const auto cmd = w.Press(key);
      const Model& m = w.m;
      switch (row.outcome) {
        case kNothing:
          EXPECT_FALSE(cmd) << what;
          EXPECT_TRUE(m.wizardActive) << what;
          EXPECT_EQ(m.wizardScreen, wizardScreenModelCheck) << what;
          EXPECT_EQ(m.wizardModelCheckPhase, row.phase) << what;
          break;
        case kClose:
          EXPECT_FALSE(cmd) << what;
          EXPECT_FALSE(m.wizardActive) << what;
          break;
        case kVerify:
          EXPECT_TRUE(cmd) << what;
          EXPECT_EQ(m.wizardModelCheckPhase, wizardCheckVerifying) << what;
          break;
        case kEstimate:
          EXPECT_TRUE(cmd) << what;
          EXPECT_EQ(m.wizardModelCheckPhase, wizardCheckEstimating) << what;
          break;
        // A download returns a batch, one command reading the stream and one ticking the elapsed
        // time, and the channel has to exist before either message arrives.
        case kDownload:
          EXPECT_EQ(cmd.kind(), uikit::term::Cmd::Kind::kBatch) << what;
          EXPECT_EQ(m.wizardModelCheckPhase, wizardCheckDownloading) << what;
          EXPECT_NE(m.wizardDownloadCh, nullptr) << what;
          break;
        case kProfile:
        case kSkip:
          // No command is needed to get there: the profile step opens within the key press,
          // already in its naming phase. The name is built from the recipe's, so recipe r gives
          // from_r.
          EXPECT_FALSE(cmd) << what;
          EXPECT_EQ(m.wizardScreen, wizardScreenProfile) << what;
          EXPECT_EQ(m.wizardProfilePhase, wizardProfileNaming) << what;
          EXPECT_EQ(m.wizardProfileName, "from_r") << what;
          EXPECT_EQ(m.wizardAllowHF, row.outcome == kSkip) << what;
          break;
        // Verification after a failed download runs within the key press itself, so the verdict is
        // there at once with no message to wait for. It is FAIL because no model directory was
        // written in this wizard.
        case kVerifyInPlace:
          EXPECT_FALSE(cmd) << what;
          EXPECT_EQ(m.wizardModelCheckPhase, row.phase) << what;
          ASSERT_TRUE(m.wizardVerify) << what;
          EXPECT_EQ(m.wizardVerify->Status, "FAIL") << what << ": no directory";
          break;
      }
    }
  }
}

// Follows a complete local copy from the check to the profile step with real files on disk.
TEST(WizardModelCheck, AVerifiedCopyGoesStraightToTheProfileStep) {
  AtCheck w;
  testing::WriteModelFiles(w.ModelDir());
  // The fixture's own check ran before these files existed, so the check has to be entered a
  // second time to find them.
  w.Deliver(enterModelCheck(w.m));
  ASSERT_EQ(w.m.wizardModelCheckPhase, wizardCheckFound);
  EXPECT_THAT(CardBody(renderWizard(w.m, 100)),
              HasSubstr("Local model found:\n\n  " + w.ModelDir()));
  // The key press returns the verification as a command; delivering it feeds the verdict back and
  // moves the phase from verifying to verified.
  w.Deliver(w.Press("enter"));
  ASSERT_EQ(w.m.wizardModelCheckPhase, wizardCheckVerified);
  EXPECT_EQ(w.m.wizardVerify->Status, "PASS");
  const auto card = renderWizard(w.m, 100);
  EXPECT_THAT(CardBody(card),
              HasSubstr("Verification:\n  PASS\n\nDetails:\n  config.json present"));
  EXPECT_THAT(CardBody(card), HasSubstr("Press Enter to continue to profile generation"));
  EXPECT_FALSE(w.Press("enter"));
  EXPECT_EQ(w.m.wizardScreen, wizardScreenProfile);
  EXPECT_FALSE(w.m.wizardAllowHF);
  // The estimate and the download both go through this fake, so an empty call list rules out both.
  EXPECT_TRUE(w.models->calls.empty()) << "no estimate, no download";
}

TEST(WizardModelCheck, APartialCopyResumesAfterANewEstimate) {
  AtCheck w;
  // A lone config.json is enough for the check to report the directory as found, yet too little
  // for the verification, which then gives FAIL. The directory lies under the default root
  // varnex-models in the fake home.
  w.home.Write("varnex-models/org__model/config.json", "{}");
  w.Deliver(enterModelCheck(w.m));
  w.Deliver(w.Press("enter"));
  ASSERT_EQ(w.m.wizardVerify->Status, "FAIL");
  const std::string body = CardBody(renderWizard(w.m, 100));
  EXPECT_THAT(body, HasSubstr("Partial local model detected."));
  EXPECT_THAT(body,
              HasSubstr("Press Enter to resume download into this directory, or esc to abort."));
  EXPECT_EQ(testing::HintText(wizardFooter(w.m)), "r/enter→resume download esc→abort ?→help q→quit");
  // With a FAIL verdict c is ignored, although it equals enter after PASS or WARN. The phase is
  // unchanged, so the enter below still starts the estimate.
  EXPECT_FALSE(w.Press("c"));
  // A FakeRun holds the lines to stream, the result of the run and an optional action that
  // imitates what the container does on disk. An estimate writes no files, so its action is null.
  w.models->runs = {FakeRun{{"12.5G\tmodel"}, RanOK("12.5G\tmodel\n"), nullptr}};
  w.Deliver(w.Press("enter"));
  EXPECT_EQ(w.m.wizardModelCheckPhase, wizardCheckEstimated);
  EXPECT_EQ(w.m.wizardDownloadImage, "img:1");
}

// Follows one download from the estimate to the profile step, taking the first reads and ticks by
// hand so that the states in between can be checked.
TEST(WizardModelCheck, TheDownloadStreamsFromTheModelRunnerToTheResult) {
  AtCheck w;
  // This script serves the estimate. It is replaced below before the download starts, since both
  // jobs use the same runner.
  w.models->runs = {FakeRun{{"size ok"}, RanOK("size ok\n"), nullptr}};
  w.Deliver(w.Press("enter"));
  ASSERT_EQ(w.m.wizardModelCheckPhase, wizardCheckEstimated);
  std::vector<std::string> lines;
  // Twenty lines are more than the card keeps, so the end of the test can show that older ones are
  // dropped.
  for (int i = 1; i <= 20; i++) lines.push_back("Fetching file " + std::to_string(i));
  const std::string dir = w.ModelDir();
  w.models->runs = {FakeRun{lines, RanOK(), [dir] { testing::WriteModelFiles(dir); }}};
  // Forgetting the estimate's call makes the later count of one stand for the download alone.
  w.models->calls.clear();

  auto cmd = w.Press("enter");
  ASSERT_EQ(w.m.wizardModelCheckPhase, wizardCheckDownloading);
  ASSERT_EQ(cmd.kind(), uikit::term::Cmd::Kind::kBatch);
  // The batch order matters to this test: the stream reader is at index 0, the tick at index 1.
  EXPECT_EQ(cmd.batch()[1].kind(), uikit::term::Cmd::Kind::kTick);
  // The log path is fixed when the download starts, so it can be shown while the job runs. It is
  // made of the model's directory name and a date and time of 8 and 6 digits.
  EXPECT_THAT(
      w.m.wizardDownloadLogPath,
      ::testing::MatchesRegex(w.StateRoot() +
                              "/logs/archive/model-download-org__model-[0-9]{8}-[0-9]{6}\\.log"));
  auto body = CardBody(renderWizard(w.m, 100));
  EXPECT_THAT(body, HasSubstr("Downloading model:\n  org/model\n\nDestination:\n  " + dir));
  EXPECT_THAT(body, HasSubstr("| downloading… 0s elapsed (streaming live output below)"));
  EXPECT_THAT(body, HasSubstr("  (waiting for downloader output…)"));
  // While the stream runs these keys return no command and leave the phase alone, so esc does not
  // abandon a running download.
  for (const char* key : {"esc", "enter", "r", "v"}) {
    EXPECT_FALSE(w.Press(key)) << key;
    EXPECT_EQ(w.m.wizardModelCheckPhase, wizardCheckDownloading) << key;
  }

  // Read the first lines one by one: each line asks for the next read.
  auto start = cmd.batch().front();
  // The first call yields the function to run, the second performs the read and returns its
  // message. Update stores the line and returns the command for the next read; dropping that
  // command would stall the stream.
  auto next = w.m.Update(start.run()());
  ASSERT_EQ(w.m.wizardDownloadLines, std::vector<std::string>{"Fetching file 1"});
  // The id is kept now because the channel pointer is cleared when the stream ends, and a late
  // tick is tried with it afterwards.
  const uint64_t id = w.m.wizardDownloadCh->id();
  // Each tick counts as one second without any real waiting. Two of them take the display from 0s
  // to 2s and the spinner from its first sign, a bar, to its third, a dash.
  w.m.Update(wizardDownloadTickMsg{id});
  w.m.Update(wizardDownloadTickMsg{id});
  EXPECT_THAT(CardBody(renderWizard(w.m, 100)), HasSubstr("- downloading… 2s elapsed"));
  EXPECT_FALSE(w.m.Update(wizardDownloadTickMsg{id + 1000})) << "a tick of another stream";
  // Continues from the read that is still pending and follows the chain until the result has been
  // delivered.
  w.DrainStream(next);

  ASSERT_EQ(w.m.wizardModelCheckPhase, wizardCheckDownloaded);
  EXPECT_EQ(w.m.wizardDownloadCh, nullptr);
  ASSERT_TRUE(w.m.wizardDownloadResult);
  EXPECT_TRUE(w.m.wizardDownloadResult->Success) << w.m.wizardDownloadResult->Err;
  EXPECT_EQ(w.m.wizardDownloadResult->LogPath, w.m.wizardDownloadLogPath);
  ASSERT_EQ(w.m.wizardDownloadLines.size(), 8u) << "the last 8 of the streamed lines";
  EXPECT_EQ(w.m.wizardDownloadLines.back(), "Fetching file 20");
  EXPECT_FALSE(w.m.wizardAllowHF);
  EXPECT_TRUE(w.home.Exists("varnex-models/org__model/model.json"));
  ASSERT_EQ(w.models->calls.size(), 1u);
  EXPECT_THAT(w.models->calls[0].args, ::testing::Contains("img:1")) << "the estimate's image";
  body = CardBody(renderWizard(w.m, 100));
  EXPECT_THAT(body, HasSubstr("Model downloaded:\n  " + dir +
                              "\n\nmodel.json:\n  written\n\n"
                              "Verification:\n  PASS"));
  EXPECT_FALSE(w.m.Update(wizardDownloadTickMsg{id})) << "the tick chain ends with the stream";
  EXPECT_FALSE(w.Press("enter"));
  EXPECT_EQ(w.m.wizardScreen, wizardScreenProfile);
}

// Two jobs must not write into the same model directory. The claim is taken directly here, as if
// another job were running.
TEST(WizardModelCheck, ADownloadIntoADirectoryAnotherJobHoldsIsRefused) {
  AtCheck w;
  // The claim lasts as long as this handle does; releasing it below is what lets the second
  // attempt through.
  auto held = claimJobTarget(modelDirTarget(w.ModelDir()));
  ASSERT_TRUE(held);
  w.m.wizardModelCheckPhase = wizardCheckEstimated;
  w.m.wizardDownloadImage = "img:1";
  // The refusal travels through the stream as a failed result, not as an error of the key press,
  // so the stream has to be drained before the phase is read.
  w.DrainStream(w.Press("enter"));
  ASSERT_EQ(w.m.wizardModelCheckPhase, wizardCheckDownloadFailed);
  EXPECT_TRUE(w.models->calls.empty()) << "no downloader ran";
  EXPECT_EQ(w.m.wizardDownloadResult->Err, busyTargetMessage(modelDirTarget(w.ModelDir())));
  held.reset();
  w.models->runs = {
      FakeRun{{"ok"}, RanOK(), [dir = w.ModelDir()] { testing::WriteModelFiles(dir); }}};
  // Retry starts the download from the failed phase without a new estimate, using the image
  // already held in the model.
  w.DrainStream(w.Press("r"));
  EXPECT_EQ(w.m.wizardModelCheckPhase, wizardCheckDownloaded)
      << "free again once the other job ends";
}

// A run that exits well but leaves an incomplete model ends as downloaded, not as failed. The FAIL
// verdict then sets wizardAllowHF, as a skip would.
TEST(WizardModelCheck, ADownloadWhoseVerificationFailsAllowsTheRemoteModel) {
  AtCheck w;
  w.m.wizardModelCheckPhase = wizardCheckEstimated;
  w.m.wizardDownloadImage = "img:1";
  const std::string dir = w.ModelDir();
  // The action leaves nothing but a config.json, which is too little to pass. An assertion that
  // fails in here leaves the lambda, not the test, so the checks after the drain still run.
  w.models->runs = {FakeRun{{"done"}, RanOK(), [dir] {
                              ASSERT_TRUE(sys::MkdirAll(dir, 0755).ok());
                              ASSERT_TRUE(
                                  sys::WriteFileAtomic(dir + "/config.json", "{}", 0644).ok());
                            }}};
  w.DrainStream(w.Press("enter"));
  ASSERT_EQ(w.m.wizardModelCheckPhase, wizardCheckDownloaded);
  EXPECT_TRUE(w.m.wizardAllowHF);
  EXPECT_THAT(CardBody(renderWizard(w.m, 100)), HasSubstr("Verification:\n  FAIL"));
}

TEST(WizardModelCheck, ATokenSetAfterOpeningIsTheOneTheDownloaderGets) {
  ::unsetenv("HF_TOKEN");
  // The wizard is opened while the variable is absent and the token is set afterwards. A value
  // read once at opening would therefore be missing from the calls below.
  AtCheck w;
  const std::string token = "hf_wizardTokenValue42";
  ::setenv("HF_TOKEN", token.c_str(), 1);
  w.models->runs = {FakeRun{{"ok"}, RanOK("ok\n"), nullptr}};
  w.Deliver(w.Press("enter"));
  // The download is made to fail so that the card drawn at the end is the failure card, which also
  // shows error and output text.
  w.models->runs = {FakeRun{{"ok"}, RanFailed(1, "boom"), nullptr}};
  w.DrainStream(w.Press("enter"));
  ::unsetenv("HF_TOKEN");
  // One call comes from the estimate and at least one from the download.
  ASSERT_GE(w.models->calls.size(), 2u);
  // The value may travel in the environment of the process and nowhere else. Docker takes a bare
  // variable name among its arguments and copies the value from its own environment, which keeps
  // the token out of the command line that other processes can list.
  for (const auto& call : w.models->calls) {
    EXPECT_EQ(call.env, std::vector<std::string>{"HF_TOKEN=" + token});
    EXPECT_THAT(call.args, ::testing::Contains("HF_TOKEN"));
    EXPECT_THAT(sys::Join(call.args, " "), Not(HasSubstr(token)));
  }
  EXPECT_THAT(CardBody(renderWizard(w.m, 100)), Not(HasSubstr(token)));
}

TEST(WizardModelCheck, WithoutADownloaderImageTheEstimateShowsThePickerError) {
  AtCheck w;
  // Without the inspect answer img:1 counts as not installed, so the picker has nothing to return.
  w.images->results.clear();
  // The free space on the estimate card comes from the info gathered in the model storage step,
  // which this test never visits, so it is filled in by hand.
  w.m.wizardModelInfo = installer::ModelInfo{};
  w.m.wizardModelInfo->Disk.AvailHuman = "1.2T";
  w.Deliver(w.Press("enter"));
  // The phase still becomes estimated, with the picker's error shown in place of a size. That
  // leaves r and s usable instead of a dead end.
  ASSERT_EQ(w.m.wizardModelCheckPhase, wizardCheckEstimated);
  EXPECT_EQ(w.m.wizardDownloadImage, "");
  EXPECT_TRUE(w.models->calls.empty());
  const auto card = renderWizard(w.m, 100);
  const std::string body = CardBody(card);
  EXPECT_THAT(body,
              HasSubstr("Downloader image:\n  —\n\nFree space:\n  1.2T available\n\nEstimate:\n"
                        "  no downloader image is installed"));
  // No download can start without an image: none is offered, a new look is.
  EXPECT_THAT(body, Not(HasSubstr("Press Enter to download.")));
  EXPECT_THAT(body, HasSubstr("Press r to check again."));
  EXPECT_FALSE(w.Press("enter"));
  EXPECT_EQ(w.m.wizardModelCheckPhase, wizardCheckEstimated);
}

TEST(WizardModelCheck, TheErrorCardWinsInEveryPhaseButLocating) {
  // The source tries to climb out of the model root. The check then carries an error and stays at
  // "not found", and the card quotes the source as the recipe wrote it.
  AtCheck w(SmallRecipe("r", "../escape"));
  ASSERT_TRUE(w.m.wizardModelCheck);
  ASSERT_FALSE(w.m.wizardModelCheck->Err.empty());
  EXPECT_EQ(w.m.wizardModelCheckPhase, wizardCheckNotFound);
  const std::string errorCard =
      "Model check:\n\nRecipe model:\n  ../escape\n\nThe model source could not be resolved to a "
      "safe local path:\n  invalid model source \"../escape\": path traversal not allowed\n\nPress "
      "esc to return to the installer menu.";
  for (int phase :
       {wizardCheckNotFound, wizardCheckFound, wizardCheckVerified, wizardCheckEstimating,
        wizardCheckEstimated, wizardCheckDownloading, wizardCheckDownloadFailed}) {
    // The error stays in the held check while the phase is changed around it, so the same card is
    // expected each time.
    w.m.wizardModelCheckPhase = phase;
    EXPECT_EQ(CardBody(renderWizard(w.m, 100)), errorCard) << phase;
  }
  w.m.wizardModelCheckPhase = wizardCheckLocating;
  // In the locating phase the progress text is drawn even though the held check has an error.
  EXPECT_EQ(CardBody(renderWizard(w.m, 100)), "Locating the recipe model under the model root…");
  // Its keys still act: "s" skips to the profile step.
  w.m.wizardModelCheckPhase = wizardCheckNotFound;
  w.Press("s");
  EXPECT_EQ(w.m.wizardScreen, wizardScreenProfile);
}

// An attempt count of 0 draws no attempts line, so the card does not claim a download failed after
// 0 attempts; 1 and 5 both draw it.
TEST(WizardModelCheck, TheFailureCardCountsAttemptsOnlyAboveZeroAndCleansOutsideText) {
  struct Case {
    int attempts;
    bool line;
  } cases[] = {{0, false}, {1, true}, {5, true}};
  for (const auto& c : cases) {
    AtCheck w;
    w.m.wizardModelCheckPhase = wizardCheckDownloading;
    // A result is accepted only with the id of the channel the model holds, so a channel is put in
    // place without starting a download.
    w.m.wizardDownloadCh = std::make_shared<StreamChannel<downloadEvent>>();
    installer::DownloadResult r;
    r.Attempts = c.attempts;
    // The colour codes around one word have to vanish while the word stays, giving plain "docker
    // exited with status 1".
    r.Err = "docker \x1b[31mexited\x1b[0m with status 1";
    r.LogPath = "/tmp/x.log";
    r.HostPath = w.ModelDir();
    // This holds a terminal title sequence, from escape and bracket to the bell character. It has
    // to go as a whole, title included, leaving "line two".
    r.Output = "line one\n\x1b]0;title\x07line two\n\n";
    w.m.Update(wizardDownloadMsg{w.m.wizardDownloadCh->id(), r});
    ASSERT_EQ(w.m.wizardModelCheckPhase, wizardCheckDownloadFailed);
    const auto card = renderWizard(w.m, 100);
    const std::string body = CardBody(card);
    EXPECT_EQ(body.find("Download failed after") != std::string::npos, c.line) << c.attempts;
    if (c.line) {
      EXPECT_THAT(body,
                  HasSubstr("Download failed after " + std::to_string(c.attempts) + " attempts."));
    }
    EXPECT_THAT(body, HasSubstr("Error:\n  docker exited with status 1"));
    EXPECT_THAT(body, HasSubstr("Recent output:\n  line one\n  line two\n"));
    EXPECT_THAT(body,
                HasSubstr("Existing local files are preserved here (resume reuses them):\n  " +
                          w.ModelDir()));
    // Searches the whole card, not just its body, for the start of such a sequence.
    EXPECT_THAT(testing::PlainText(card), Not(HasSubstr("\x1b]")));
    EXPECT_EQ(testing::HintText(wizardFooter(w.m)),
              "r→retry resume v→verify c/enter→remote ref esc→abort ?→help q→quit");
  }
}

// A recipe whose container runs offline cannot use the remote model
// reference: after a failed download, and on the cards that offer to skip
// the download, no route to it is offered by text, footer or key, while the
// routes that can work (retry, verify, download, abort) stay. A recipe that
// can reach the model host keeps them all.
TEST(WizardModelCheck, AnOfflineRecipeIsOfferedNoRemoteRoute) {
  struct Case {
    const char* what;
    std::string extra;  // recipe lines
    bool remote;
  } cases[] = {
      {"online", "", true},
      {"hub offline", "EXTRA_DOCKER_ENVS=\"VLLM_TARGET_DEVICE=xpu HF_HUB_OFFLINE=1\"\n", false},
      {"transformers offline", "EXTRA_DOCKER_ENVS=\"TRANSFORMERS_OFFLINE=1\"\n", false},
      {"offline switched off", "EXTRA_DOCKER_ENVS=\"HF_HUB_OFFLINE=0\"\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // After a failed download.
    {
      AtCheck w(SmallRecipe("r", "org/model", "img:1", c.extra));
      w.m.wizardModelCheckPhase = wizardCheckDownloading;
      // As above, the hand-made channel lets the failure message through without a download being
      // run.
      w.m.wizardDownloadCh = std::make_shared<StreamChannel<downloadEvent>>();
      installer::DownloadResult r;
      r.Attempts = 5;
      r.Err = "docker exited with status 1";
      w.m.Update(wizardDownloadMsg{w.m.wizardDownloadCh->id(), r});
      ASSERT_EQ(w.m.wizardModelCheckPhase, wizardCheckDownloadFailed);
      const std::string body = CardBody(renderWizard(w.m, 100));
      // Comparing the search result with the flag covers both directions: the sentence must be
      // present for an online recipe and absent for an offline one.
      EXPECT_EQ(body.find("Press Enter to continue using the remote model reference.") !=
                    std::string::npos,
                c.remote)
          << body;
      if (!c.remote) {
        EXPECT_THAT(body,
                    HasSubstr("  Log path shown above.\n  This recipe runs offline: it cannot "
                              "use the remote model reference.\n  Press esc to abort."));
      }
      EXPECT_EQ(testing::HintText(wizardFooter(w.m)),
                c.remote ? "r→retry resume v→verify c/enter→remote ref esc→abort ?→help q→quit"
                         : "r→retry resume v→verify esc→abort ?→help q→quit");
      for (const char* key : {"enter", "c"}) {
        // Each key acts on a copy, so that c is also tried from the failed phase and w itself is
        // still there for the retry below.
        Model m = w.m;
        EXPECT_FALSE(m.Update(testing::Key(key))) << key;
        EXPECT_EQ(m.wizardScreen, c.remote ? wizardScreenProfile : wizardScreenModelCheck) << key;
        // An ignored key must leave the flag false as well; a true flag would carry the remote
        // route into the profile step.
        EXPECT_EQ(m.wizardAllowHF, c.remote) << key;
      }
      EXPECT_EQ(w.Press("r").kind(), uikit::term::Cmd::Kind::kBatch) << "retry still works";
    }
    // Where the download could be skipped.
    for (int phase : {wizardCheckNotFound, wizardCheckEstimated}) {
      // No image is set, so the estimated phase is drawn without a download offer. Whether the
      // skip is offered depends on the recipe alone in both phases.
      AtCheck w(SmallRecipe("r", "org/model", "img:1", c.extra));
      w.m.wizardModelCheckPhase = phase;
      const std::string body = CardBody(renderWizard(w.m, 100));
      EXPECT_EQ(body.find("Press s to skip local model download.") != std::string::npos, c.remote)
          << body;
      if (!c.remote) {
        EXPECT_THAT(body,
                    HasSubstr("No skip: this recipe runs offline and needs the local model."));
      }
      EXPECT_EQ(testing::HintText(wizardFooter(w.m)).find("s→skip download") != std::string::npos,
                c.remote);
      // No command is returned in either case: an online recipe moves on within the key press, an
      // offline one stays where it is.
      EXPECT_FALSE(w.Press("s"));
      EXPECT_EQ(w.m.wizardScreen, c.remote ? wizardScreenProfile : wizardScreenModelCheck);
      EXPECT_EQ(w.m.wizardAllowHF, c.remote);
    }
  }
}

TEST(WizardModelCheck, VerifyKeepsThePhaseAndARetryClearsItsVerdict) {
  AtCheck w;
  // One file present and the tokenizer absent gives the verdict both kinds of detail line to show.
  w.home.Write("varnex-models/org__model/config.json", "{}");
  w.m.wizardModelCheckPhase = wizardCheckDownloadFailed;
  installer::DownloadResult failed;
  failed.Err = "network down";
  failed.Attempts = 5;
  w.m.wizardDownloadResult = failed;
  // The verdict is added beside the failed result and does not replace it, so error and verdict
  // share one card.
  EXPECT_FALSE(w.Press("v"));
  EXPECT_EQ(w.m.wizardModelCheckPhase, wizardCheckDownloadFailed);
  ASSERT_TRUE(w.m.wizardVerify);
  EXPECT_EQ(w.m.wizardDownloadResult->Err, "network down") << "the result stays";
  EXPECT_THAT(CardBody(renderWizard(w.m, 100)),
              HasSubstr("  Press esc to abort.\n\nVerify result: FAIL\n  config.json present\n"
                        "  tokenizer MISSING"));
  // Starting again drops the old verdict and the old result together. If they stayed, the new
  // attempt would run under the outcome of the one before.
  auto cmd = w.Press("r");
  EXPECT_TRUE(cmd);
  EXPECT_EQ(w.m.wizardModelCheckPhase, wizardCheckDownloading);
  EXPECT_FALSE(w.m.wizardVerify);
  EXPECT_FALSE(w.m.wizardDownloadResult);
}

TEST(WizardModelCheck, StaleMessagesChangeNothing) {
  AtCheck w;
  ASSERT_EQ(w.m.wizardModelCheckPhase, wizardCheckNotFound);
  // A copy is compared afterwards, since a message that was wrongly accepted would overwrite the
  // check held in the model.
  const auto before = w.m.wizardModelCheck;
  // This answer names another model and arrives when locating is already over.
  installer::ModelCheck other;
  other.Source = "other/model";
  other.Exists = true;
  EXPECT_FALSE(w.m.Update(wizardModelCheckMsg{other}));
  EXPECT_EQ(w.m.wizardModelCheck, before);
  // A verdict counts while the verification is running, and an estimate while the estimate is
  // running. In the "not found" phase both are dropped.
  EXPECT_FALSE(w.m.Update(wizardVerifyMsg{Verdict("PASS")}));
  EXPECT_FALSE(w.m.wizardVerify);
  EXPECT_FALSE(w.m.Update(wizardEstimateMsg{}));
  EXPECT_FALSE(w.m.wizardEstimate);
  EXPECT_EQ(w.m.wizardModelCheckPhase, wizardCheckNotFound);

  // A download message of an earlier stream, and any after the wizard closed.
  w.m.wizardModelCheckPhase = wizardCheckEstimated;
  w.m.wizardDownloadImage = "img:1";
  w.Press("enter");
  // Closing drops the channel, so its id is read first. The messages sent after the close then
  // carry the right id and are refused because the wizard is gone.
  const uint64_t id = w.m.wizardDownloadCh->id();
  // A differing id marks a message of another stream: its line is not stored, and its result must
  // not end the running download.
  EXPECT_FALSE(w.m.Update(wizardDownloadLineMsg{id + 7, "old"}));
  EXPECT_FALSE(w.m.Update(wizardDownloadMsg{id + 7, {}}));
  EXPECT_EQ(w.m.wizardModelCheckPhase, wizardCheckDownloading);
  EXPECT_TRUE(w.m.wizardDownloadLines.empty());
  closeWizard(w.m);
  EXPECT_FALSE(w.m.Update(wizardDownloadLineMsg{id, "late"}));
  EXPECT_FALSE(w.m.Update(wizardDownloadTickMsg{id}));
  EXPECT_FALSE(w.m.wizardActive);
  EXPECT_TRUE(w.m.wizardDownloadLines.empty());
}

// Fills the fields of this step and the later ones, then closes. A field left behind would show up
// when the wizard is opened again, so a new wizard field belongs in this list and in closeWizard.
TEST(WizardModelCheck, ClosingResetsTheLaterStepsFields) {
  AtCheck w;
  w.m.wizardAllowHF = true;
  w.m.wizardVerify = Verdict("PASS");
  w.m.wizardEstimate = installer::EstimateResult{};
  w.m.wizardDownloadImage = "img:1";
  w.m.wizardDownloadResult = installer::DownloadResult{};
  w.m.wizardDownloadLogPath = "/x.log";
  w.m.wizardDownloadLines = {"a"};
  w.m.wizardDownloadSpin = w.m.wizardDownloadElapsed = 3;
  // The second reference kept here lets the test ask the channel after closeWizard has released
  // the model's own.
  auto ch = std::make_shared<StreamChannel<downloadEvent>>();
  w.m.wizardDownloadCh = ch;
  w.m.wizardProfileName = "name";
  w.m.wizardProfileResult = installer::ProfileGenResult{};
  w.m.wizardLaunchPreview = installer::LaunchPreview{};
  w.m.wizardLaunchErr = "e";
  w.m.wizardSetActiveResult = SetActiveResult{"p", "m"};
  w.m.wizardSetActiveErr = "e";
  w.m.wizardInstallLaunchPlan = runtimeops::StartPlan{};
  w.m.wizardInstallLaunchReport = runtimeops::StartReport{};
  closeWizard(w.m);
  const Model& m = w.m;
  // One field left set makes the whole expression true, so a failure says that something survived
  // but not which field.
  EXPECT_FALSE(m.wizardModelCheck || m.wizardVerify || m.wizardAllowHF || m.wizardEstimate ||
               m.wizardDownloadResult || m.wizardProfileResult || m.wizardLaunchPreview ||
               m.wizardSetActiveResult || m.wizardInstallLaunchPlan || m.wizardInstallLaunchReport);
  // The joined text is empty only when each of the strings is.
  EXPECT_EQ(m.wizardDownloadImage + m.wizardDownloadLogPath + m.wizardProfileName +
                m.wizardLaunchErr + m.wizardSetActiveErr,
            "");
  EXPECT_TRUE(m.wizardDownloadLines.empty());
  EXPECT_EQ(m.wizardDownloadSpin + m.wizardDownloadElapsed, 0);
  EXPECT_EQ(m.wizardDownloadCh, nullptr);
  EXPECT_TRUE(ch->abandoned()) << "a running download no longer waits for a reader";
}

}  // namespace
}  // namespace varnex::frontend
