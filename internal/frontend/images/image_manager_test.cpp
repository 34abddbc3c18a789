/*
 * Drives the image screen by keys and result messages, then runs its commands against scripted
 * Docker, registry and HTTP fakes in a temporary home. The screen tests mostly check that a
 * command was returned and feed a result in by hand, so state changes are seen without doing the
 * work. The command tests take the other half: they execute a command, unpack its message and
 * compare the recorded Docker calls. Drive joins the two for the streamed pull, passing messages
 * back into the model until no runnable command is left. Scripted Docker results are keyed by the
 * exact command text.
 */
#include "internal/frontend/images/image_manager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/frontend/images/image_views.hpp"
#include "internal/frontend/images/images_fakes_test.hpp"
#include "internal/frontend/jobs/stream.hpp"
#include "internal/installer/images/fake_http_test.hpp"
#include "internal/installer/images/fake_image_runner_test.hpp"
#include "internal/installer/images/tuned.hpp"
#include "internal/installer/images/tuned_fixture_test.hpp"

namespace varnex::frontend {
namespace {

using imagetest::FakeLister;
using imagetest::FakeTags;
using imagetest::HintText;
using imagetest::ImageModel;
using imagetest::Press;
using imagetest::Text;
using imagetest::Type;
using installer::testing::FakeHTTP;
using installer::testing::FakeImageRunner;
using installer::testing::FakeReply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Taken from the installer's own table, so the refusal, choice-list and busy-target tests follow
// the table when its first row changes.
const std::string kTuned(installer::r2TunedImages[0].Tag);

// Renders the model as it is at the call, so a test must call it again after each key or message.
std::string Body(const Model& m, int width = 120) { return Text(imageManagerCard(m, width).body); }

class ImageManager : public ::testing::Test {
 protected:
  // Must stay above the model: members are initialised in declaration order and the model's
  // initialiser reads this path. Destruction runs in reverse, so the folder also outlives the
  // model.
  testkit::TempDir home;
  Model m = ImageModel(home.path());

  // Goes through the menu's item activation instead of calling openImageManager, so the action id
  // must also be registered with a screen. The returned command is not run; a test that wants its
  // result runs it or sends a message itself.
  uikit::term::Cmd Open(const std::string& action) {
    return m.activateItem(item{.key = "x", .label = "x", .action = action});
  }
};

// Calls openImageManager on a block full of leftovers, because a stale phase or result would
// otherwise show up in the next visit. An unknown id falls back to mode 0 and therefore starts the
// list command too.
TEST_F(ImageManager, EachActionOpensItsModeFromAZeroBlock) {
  struct Case {
    std::string action;
    int mode;
    bool runs;  // a command starts at once
  } cases[] = {
      {"im_list_installed_images", imgModeList, true},
      {"im_discover_remote_intel_tags", imgModeTags, true},
      {"im_pull_exact_pinned_tag", imgModePull, false},
      {"im_inspect_installed_image", imgModeInspect, false},
      {"im_verify_image_supports_fp8", imgModeVerifyFP8, false},
      {"im_verify_image_supports_sym_int4", imgModeVerifySymInt4, false},
      {"im_recipe_image_status", imgModeRecipes, true},
      {"im_install_tuned_from_cloudflare", imgModeR2, false},
      {"im_something_else", imgModeList, true},
  };
  for (const auto& c : cases) {
    // Leave something of an earlier visit in every part of the block.
    m.imgActive = true;
    m.imgMode = imgModePull;
    m.imgPullInput = "typed";
    m.imgPullErr = "old error";
    m.imgPullPhase = imgPullDonePhase;
    m.imgRefInput = "ref";
    m.imgRefPhase = imgRefDonePhase;
    m.imgMissing = true;
    m.imgVerify = "1";
    m.imgListResult = runtimeops::ImageListResult{};
    m.imgRecipeRows.resize(2);
    m.imgR2Phase = imgR2Failed;
    // Past the end of the one-row choice list, so a selection that survived the opening would
    // point at no row.
    m.imgR2SelIdx = 3;
    m.imgR2Tag = "t";
    m.imgR2ManifestURL = "https://x/m.json";
    m.imgR2Err = "e";
    m.imgR2Manifest = installer::R2Manifest{};
    const auto cmd = openImageManager(m, c.action);
    EXPECT_TRUE(m.imgActive) << c.action;
    EXPECT_EQ(m.imgMode, c.mode) << c.action;
    // The returned command and imgRunning have to agree: the list, tags and recipe modes start
    // work on opening, the other five wait for input.
    EXPECT_EQ(static_cast<bool>(cmd), c.runs) << c.action;
    EXPECT_EQ(m.imgRunning, c.runs) << c.action;
    EXPECT_EQ(m.imgPullInput, "") << c.action;
    EXPECT_EQ(m.imgPullErr, "") << c.action;
    EXPECT_EQ(m.imgPullPhase, 0) << c.action;
    EXPECT_EQ(m.imgRefInput, "") << c.action;
    EXPECT_EQ(m.imgRefPhase, 0) << c.action;
    EXPECT_FALSE(m.imgMissing) << c.action;
    EXPECT_EQ(m.imgVerify, "") << c.action;
    EXPECT_FALSE(m.imgListResult) << c.action;
    EXPECT_TRUE(m.imgRecipeRows.empty()) << c.action;
    EXPECT_EQ(m.imgR2Phase, 0) << c.action;
    EXPECT_EQ(m.imgR2SelIdx, 0) << c.action;
    EXPECT_EQ(m.imgR2Tag, "") << c.action;
    EXPECT_EQ(m.imgR2ManifestURL, "") << c.action;
    EXPECT_EQ(m.imgR2Err, "") << c.action;
    EXPECT_FALSE(m.imgR2Manifest) << c.action;
  }
}

// Covers the route a user takes: menu key, screen, esc, and the same menu again.
TEST_F(ImageManager, TheMenuOpensTheScreenAndEscReturnsToIt) {
  // Pushed by hand so that currentMenu has a known answer once the screen closes.
  m.push("image_manager");
  auto cmd = m.Update(imagetest::Key("1"));
  EXPECT_TRUE(cmd) << "the list command";
  EXPECT_TRUE(m.imgActive);
  EXPECT_EQ(m.stubAction, "") << "served, not the stub card";
  EXPECT_THAT(Body(m), HasSubstr("Listing installed images…"));
  Press(m, {"esc"});
  EXPECT_FALSE(m.imgActive);
  EXPECT_EQ(m.currentMenu().id, "image_manager");
  // The tuned-image install is the item after Back, served by this screen.
  EXPECT_EQ(m.screens->forAction("im_install_tuned_from_cloudflare")->name, "img");
  // Items 1 to 7 are the first seven modes and 8 is Back, which puts the install on 9.
  Press(m, {"9"});
  EXPECT_TRUE(m.imgActive);
  EXPECT_EQ(m.imgMode, imgModeR2);
  EXPECT_EQ(m.stubAction, "");
}

// A refusal must leave the typed text in place for correction, store no reference and return no
// command. The last two cases are valid references that are refused only because no registry can
// serve them.
TEST_F(ImageManager, PullInputRefusalsKeepThePhaseAndSayWhy) {
  struct Case {
    std::string input;
    std::string err;
  } cases[] = {
      {"latest", "latest is refused. Enter an exact version tag."},
      {"intel/llm-scaler-vllm:latest", "latest is refused. Enter an exact version tag."},
      {"   ", "Enter a tag or image reference."},
      {"0.14;rm", "That reference contains characters that are not allowed."},
      {kTuned,
       "That is the tuned local image. Use “Check for Varnex update” instead — it is not "
       "registry-pullable."},
      {"local/mine:1",
       "image local/mine:1 is a local-only tag (local/*) and cannot be pulled from a registry; "
       "build or load it locally before launch"},
  };
  for (const auto& c : cases) {
    // Reopened for each case, so an error or phase left by the case before cannot make this one
    // pass.
    Open("im_pull_exact_pinned_tag");
    // Set directly, past the key handler, so only the submit step is under test.
    m.imgPullInput = c.input;
    auto cmd = m.Update(imagetest::Key("enter"));
    EXPECT_FALSE(cmd) << c.input;
    EXPECT_EQ(m.imgPullPhase, imgPullInputPhase) << c.input;
    EXPECT_EQ(m.imgPullErr, c.err) << c.input;
    EXPECT_EQ(m.imgPullRef, "") << c.input;
    EXPECT_EQ(m.imgPullInput, c.input) << "the input stays";
    // Compares the first 30 bytes only, so text further along may be laid out differently. For the
    // tuned image that is exactly "That is the tuned local image.", which ends before the first
    // multi-byte quotation mark.
    EXPECT_THAT(Body(m), HasSubstr(c.err.substr(0, 30))) << c.input;
    // Any edit clears the error.
    Press(m, {"backspace"});
    EXPECT_EQ(m.imgPullErr, "") << c.input;
  }
}

// Walks the pull from typing to running and checks that no key but a lower-case "y" gets past the
// confirmation.
TEST_F(ImageManager, ABareTagGoesToTheConfirmationWhereOnlyYPulls) {
  Open("im_pull_exact_pinned_tag");
  Type(m, "0.14.0-b8.3.1");
  // No command comes back here: submitting only resolves the text and moves the phase, and the
  // pull itself waits for the answer.
  EXPECT_FALSE(m.Update(imagetest::Key("enter")));
  EXPECT_EQ(m.imgPullPhase, imgPullConfirmPhase);
  // A bare tag is joined to kImageRepository with a colon; the card and the pull then use this
  // full reference, not the typed text.
  EXPECT_EQ(m.imgPullRef, "intel/llm-scaler-vllm:0.14.0-b8.3.1");
  const auto card = imageManagerCard(m, 120);
  EXPECT_EQ(card.tone, 2);
  EXPECT_THAT(Text(card.body), HasSubstr("\n  docker pull intel/llm-scaler-vllm:0.14.0-b8.3.1\n"));
  // Other keys are inert here; "?" is the router's.
  for (const std::string k : {"r", "x", "Y"}) {
    // The upper-case "Y" is in the list because keys are compared exactly, so it must not count as
    // a yes.
    EXPECT_FALSE(m.Update(imagetest::Key(k))) << k;
    EXPECT_EQ(m.imgPullPhase, imgPullConfirmPhase) << k;
    EXPECT_FALSE(m.imgRunning) << k;
  }
  // "n" returns to the input with the typed text kept.
  Press(m, {"n"});
  EXPECT_EQ(m.imgPullPhase, imgPullInputPhase);
  EXPECT_EQ(m.imgPullInput, "0.14.0-b8.3.1");
  // The reference is dropped while the text stays, so the next enter resolves the input afresh
  // instead of reusing an old answer.
  EXPECT_EQ(m.imgPullRef, "");
  EXPECT_TRUE(m.imgActive);
  // Enter takes the default, No, and esc and backspace cancel the same way.
  for (const std::string k : {"enter", "esc", "backspace"}) {
    // Each round gets back to the confirmation from the text the previous cancel kept, which is
    // why nothing is typed again.
    Press(m, {"enter"});
    ASSERT_EQ(m.imgPullPhase, imgPullConfirmPhase);
    // For "enter" this is the second press in a row of the same key, so pressing it twice by
    // accident ends in the input and not in a pull.
    Press(m, {k});
    EXPECT_EQ(m.imgPullPhase, imgPullInputPhase) << k;
    EXPECT_EQ(m.imgPullInput, "0.14.0-b8.3.1") << k;
    EXPECT_FALSE(m.imgRunning) << k;
    EXPECT_TRUE(m.imgActive) << k;
  }
  Press(m, {"enter"});
  // The command is only checked for existence and never run, so no pull takes place; the running
  // state is set by the key itself, before any result.
  auto cmd = m.Update(imagetest::Key("y"));
  EXPECT_TRUE(cmd) << "the pull";
  EXPECT_TRUE(m.imgRunning);
  EXPECT_EQ(m.imgPullPhase, imgPullRunningPhase);
  EXPECT_THAT(Body(m), HasSubstr("Pulling intel/llm-scaler-vllm:0.14.0-b8.3.1 …\n"
                                 "  docker pull intel/llm-scaler-vllm:0.14.0-b8.3.1"));
  // While it runs, r and enter do nothing; esc closes and the reopened pull
  // mode shows its input.
  for (const std::string k : {"r", "enter", "y"}) EXPECT_FALSE(m.Update(imagetest::Key(k))) << k;
  EXPECT_EQ(HintText(imageManagerFooter(m)), "esc=back, job goes on ?=help q=quit");
  // In the running phase esc leaves the screen at once, unlike in the confirmation, where it goes
  // back one step.
  Press(m, {"esc"});
  EXPECT_FALSE(m.imgActive);
  Open("im_pull_exact_pinned_tag");
  // Closing reset the phase, so the reopened screen offers typing even though closing does not
  // stop a pull that was started.
  EXPECT_EQ(HintText(imageManagerFooter(m)),
            "type=tag / ref enter=continue backspace=edit ctrl+u=clear esc=back");
}

// Here a refusal closes the screen, whereas in the pull mode it returns to the input: this mode
// has no typed text to go back to.
TEST_F(ImageManager, TheR2ConfirmationTakesOnlyYAndNClosesTheScreen) {
  Open("im_install_tuned_from_cloudflare");
  // Sent without choosing or fetching first. The message is accepted by mode alone, so it moves
  // the screen from the choice list straight to the confirmation.
  m.Update(r2ManifestMsg{installer::R2Manifest{}, "/stage", ""});
  ASSERT_EQ(m.imgR2Phase, imgR2Confirm);
  // "r" fetches again in the result and error phases, and must not do so while a question is open.
  for (const std::string k : {"r", "j", "u"}) {
    EXPECT_FALSE(m.Update(imagetest::Key(k))) << k;
    EXPECT_EQ(m.imgR2Phase, imgR2Confirm) << k;
  }
  m.push("image_manager");
  Press(m, {"n"});
  EXPECT_FALSE(m.imgActive) << "n closes the whole screen";
  EXPECT_EQ(m.currentMenu().id, "image_manager");

  // Enter takes the default, No, as "n" does: nothing is downloaded.
  Open("im_install_tuned_from_cloudflare");
  m.Update(r2ManifestMsg{installer::R2Manifest{}, "/stage", ""});
  ASSERT_EQ(m.imgR2Phase, imgR2Confirm);
  // Enter started the fetch in the choice list, so taking it as a yes here would let a repeated
  // press begin a large download.
  EXPECT_FALSE(m.Update(imagetest::Key("enter")));
  EXPECT_FALSE(m.imgActive) << "enter closes the whole screen";
  EXPECT_FALSE(m.imgRunning);

  Open("im_install_tuned_from_cloudflare");
  m.Update(r2ManifestMsg{installer::R2Manifest{}, "/stage", ""});
  auto cmd = m.Update(imagetest::Key("y"));
  EXPECT_TRUE(cmd) << "the install";
  EXPECT_EQ(m.imgR2Phase, imgR2Installing);
  EXPECT_TRUE(m.imgRunning);
}

// While an input is showing, its keys come before the global ones, and the limit of
// kImageInputRunes counts characters, not bytes.
TEST_F(ImageManager, InputsTakeQAndQuestionMarkAndStopAt200Characters) {
  Open("im_inspect_installed_image");
  // Both keys have a global meaning, quit and help, which has to give way because they are
  // ordinary characters in a text field.
  Press(m, {"q", "?"});
  EXPECT_TRUE(m.imgActive) << "q did not quit";
  EXPECT_FALSE(m.help) << "? did not open the overlay";
  EXPECT_EQ(m.imgRefInput, "q?");
  Press(m, {"ctrl+u"});
  Type(m, std::string(199, 'a'));
  Press(m, {"é"});
  // 199 one-byte letters and one two-byte letter make 200 characters in 201 bytes, so a limit
  // counted in bytes would have refused the last one.
  EXPECT_EQ(m.imgRefInput.size(), 199u + 2u) << "200 characters, one of them two bytes";
  // Planted by hand to tell an ignored key from an edit: only a key that changes the text may
  // clear the error.
  m.imgRefErr = "kept";
  Press(m, {"b"});
  EXPECT_EQ(m.imgRefInput, std::string(199, 'a') + "é") << "the 201st character is ignored";
  EXPECT_EQ(m.imgRefErr, "kept") << "and the error stays";
  Press(m, {"backspace"});
  // Backspace has to remove both bytes of the last letter; removing one would leave broken UTF-8
  // in the input.
  EXPECT_EQ(m.imgRefInput, std::string(199, 'a')) << "one whole character";
  EXPECT_EQ(m.imgRefErr, "");
  Press(m, {"space", "tab"});
  // These arrive as key names of several letters, which would end up in the reference as words if
  // they were appended like characters.
  EXPECT_EQ(m.imgRefInput, std::string(199, 'a')) << "named keys are not typed";
  Press(m, {"ctrl+u"});
  EXPECT_EQ(m.imgRefInput, "");

  // The same rules in the pull input.
  Open("im_pull_exact_pinned_tag");
  Type(m, std::string(205, 'z'));
  // Of 205 typed letters the last five are dropped one by one, and the 200 already there stay.
  EXPECT_EQ(m.imgPullInput, std::string(200, 'z'));
  // Outside an input "?" opens the overlay and "q" quits.
  Open("im_list_installed_images");
  Press(m, {"?"});
  EXPECT_TRUE(m.help);
  // The overlay takes the first esc, so a second one would be needed to leave the screen.
  Press(m, {"esc"});
  EXPECT_FALSE(m.help);
  EXPECT_TRUE(m.imgActive) << "esc closed only the overlay";
  auto quit = m.Update(imagetest::Key("q"));
  // Only the kind of the command is compared; nothing is executed.
  EXPECT_EQ(quit.kind(), uikit::term::Cmd::Kind::kQuit);
}

// Inspecting and verifying ask the local Docker, so the tuned and local/ references that the pull
// mode refuses are accepted here.
TEST_F(ImageManager, SubmittingAReferenceStartsItsCheckWithoutClassifying) {
  struct Case {
    std::string action;
    std::string input;
    std::string ref;
    std::string running;
  } cases[] = {
      {"im_inspect_installed_image", "0.14.0-b8.3.1", "intel/llm-scaler-vllm:0.14.0-b8.3.1",
       "Inspecting intel/llm-scaler-vllm:0.14.0-b8.3.1 …"},
      {"im_verify_image_supports_fp8", kTuned, kTuned, "Checking fp8 support for " + kTuned + " …"},
      {"im_verify_image_supports_sym_int4", "local/mine:2", "local/mine:2",
       "Checking sym_int4 support for local/mine:2 …"},
  };
  for (const auto& c : cases) {
    Open(c.action);
    m.imgRefInput = c.input;
    auto cmd = m.Update(imagetest::Key("enter"));
    EXPECT_TRUE(cmd) << c.action;
    // The bare tag is still completed with the repository, while a full reference passes through
    // unchanged.
    EXPECT_EQ(m.imgRefRef, c.ref) << c.action;
    EXPECT_EQ(m.imgRefPhase, imgRefRunningPhase) << c.action;
    EXPECT_THAT(Body(m), HasSubstr(c.running)) << c.action;
  }
  Open("im_verify_image_supports_fp8");
  m.imgRefInput = "latest";
  EXPECT_FALSE(m.Update(imagetest::Key("enter")));
  // This refusal comes from resolving the text, a step both inputs share, so it applies even
  // without the registry check.
  EXPECT_EQ(m.imgRefErr, "latest is refused. Enter an exact version tag.");
  EXPECT_EQ(m.imgRefPhase, imgRefInputPhase);
}

// Results can arrive late, after the user has closed the screen or changed mode. Each is judged by
// the open mode, and a pull result also by its stream id.
TEST_F(ImageManager, ResultsAreKeptOnlyInTheirModeAndRefreshStartsOver) {
  // A result for another mode, or for a closed screen, changes nothing.
  Open("im_pull_exact_pinned_tag");
  // A list result reaching the pull mode is dropped, or it would be there when nobody in this mode
  // asked for it.
  m.Update(imgListMsg{runtimeops::ImageListResult{{}, "down"}});
  EXPECT_FALSE(m.imgListResult);
  closeImageManager(m);
  m.Update(imgPullDoneMsg{0, installer::PullResult{.Ref = "r"}});
  EXPECT_FALSE(m.imgPullResult);

  // A pull of an earlier opening that ends after the screen was reopened in
  // the pull mode is not this opening's: the typing goes on.
  Open("im_pull_exact_pinned_tag");
  Type(m, "1.2");
  // A freshly drawn id belongs to no channel of this opening. The mode alone would match, so it is
  // the id that keeps the old result from replacing what is being typed.
  m.Update(imgPullDoneMsg{nextStreamID(), installer::PullResult{.Ref = "r", .Success = true}});
  EXPECT_EQ(m.imgPullPhase, imgPullInputPhase);
  EXPECT_EQ(m.imgPullInput, "1.2");
  EXPECT_FALSE(m.imgPullResult);

  // The end of the pull this opening started is shown.
  m.imgPullRef = "intel/llm-scaler-vllm:9";
  m.imgRunning = true;
  m.imgPullPhase = imgPullRunningPhase;
  // The model is put in the running state by hand, without starting a pull. The channel is needed
  // because its id is what the done message is compared with.
  m.imgPullCh = std::make_shared<StreamChannel<imgPullEvent>>();
  m.Update(imgPullDoneMsg{m.imgPullCh->id(),
                          installer::PullResult{.Ref = "intel/llm-scaler-vllm:9", .Success = true}});
  EXPECT_EQ(m.imgPullPhase, imgPullDonePhase);
  EXPECT_THAT(Body(m), HasSubstr("  ref: intel/llm-scaler-vllm:9"));
  // No command, since going back to an empty input starts nothing; compare the list mode further
  // down, where "r" does return one.
  EXPECT_FALSE(m.Update(imagetest::Key("r")));
  EXPECT_EQ(m.imgPullPhase, imgPullInputPhase);
  EXPECT_EQ(m.imgPullInput, "") << "back to an empty input";
  EXPECT_FALSE(m.imgPullResult);

  // Inspect: missing, then r back to an empty input.
  Open("im_inspect_installed_image");
  m.imgRefInput = "1.0";
  Press(m, {"enter"});
  // Missing with no Docker error means that Docker answered and the image is not there; with an
  // error set, presence would be unknown.
  m.Update(imgInspectMsg{{}, "", true});
  EXPECT_FALSE(m.imgRunning);
  EXPECT_EQ(m.imgRefPhase, imgRefDonePhase);
  EXPECT_THAT(Body(m),
              HasSubstr("That image is not installed locally:\n  intel/llm-scaler-vllm:1.0"));
  // Enter on the result does nothing; r is back to an empty input.
  Press(m, {"enter"});
  EXPECT_EQ(m.imgRefPhase, imgRefDonePhase);
  EXPECT_TRUE(m.imgMissing);
  Press(m, {"r"});
  EXPECT_EQ(m.imgRefPhase, imgRefInputPhase);
  EXPECT_EQ(m.imgRefRef, "");
  EXPECT_FALSE(m.imgMissing);

  // A verdict for mode 4 is taken in mode 5 too (both are verifications).
  Open("im_verify_image_supports_sym_int4");
  // No reference was submitted in this opening, yet the verdict is stored: verification results
  // carry no stream id and their phase is not compared.
  m.Update(imgVerifyMsg{"0", false});
  EXPECT_EQ(m.imgVerify, "0");

  // The list mode runs again on r, never on enter (the footer names r).
  auto lister = std::make_shared<FakeLister>();
  // Set before opening, because the list command is handed the lister when it is created.
  m.imageLister = lister;
  Open("im_list_installed_images");
  // Stands in for the opening command's result, which ends the running state so that the keys are
  // taken again.
  m.Update(imgListMsg{runtimeops::ImageListResult{}});
  EXPECT_FALSE(m.imgRunning);
  EXPECT_FALSE(m.Update(imagetest::Key("enter")));
  EXPECT_FALSE(m.imgRunning);
  EXPECT_TRUE(m.imgListResult);
  auto cmd = m.Update(imagetest::Key("r"));
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(m.imgRunning);
  // The old list is cleared as soon as the refresh starts, so the card cannot show it as current
  // while the new one is loading.
  EXPECT_FALSE(m.imgListResult);
  // The first call gets the command's function and the second executes it; the message it yields
  // goes back into the model.
  m.Update(cmd.run()());
  EXPECT_FALSE(m.imgRunning);
  // One call and not two: the command returned on opening was discarded without being run, so only
  // the refresh reached the lister.
  EXPECT_EQ(lister->calls, 1);
}

// Follows the install mode through choice, fetch, failure and retry, then through a manifest that
// arrives without a choice having been made.
TEST_F(ImageManager, TheTunedInstallModeChoosesFetchesAndRefetches) {
  // Has to be in place before the choices are built, since they read the setting at that moment.
  // The trailing slash checks that joining host and path leaves a single slash.
  testkit::ScopedEnv host("VARNEX_TUNED_IMAGE_URL", "https://r2.example.test/");
  Open("im_install_tuned_from_cloudflare");
  const auto choices = r2InstallChoices();
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(choices[0].tag, kTuned);
  EXPECT_EQ(choices[0].manifestURL,
            "https://r2.example.test/images/manifest-gemma4-mmtools-gemma31fp8ct.json");
  // With one choice the highlight stays on it; r does nothing here.
  for (const std::string k : {"j", "down", "k", "up", "r"}) {
    EXPECT_FALSE(m.Update(imagetest::Key(k))) << k;
    EXPECT_EQ(m.imgR2SelIdx, 0) << k;
    EXPECT_EQ(m.imgR2Phase, imgR2Choose) << k;
  }
  auto cmd = m.Update(imagetest::Key("enter"));
  EXPECT_TRUE(cmd);
  EXPECT_EQ(m.imgR2Phase, imgR2Fetching);
  EXPECT_EQ(m.imgR2Tag, kTuned);
  // The address is kept in the model, which is what lets a retry repeat the fetch without
  // returning to the list.
  EXPECT_EQ(m.imgR2ManifestURL, choices[0].manifestURL);
  EXPECT_THAT(Body(m), HasSubstr("Fetching the Cloudflare manifest…\n\n  " + kTuned));
  // A non-empty error selects the failed phase; the empty manifest and staging folder beside it
  // are not meant to be used.
  m.Update(r2ManifestMsg{{}, "", "manifest unreachable: boom"});
  EXPECT_EQ(m.imgR2Phase, imgR2Failed);
  EXPECT_EQ(imageManagerCard(m, 120).tone, 3);
  // r fetches the same address again.
  cmd = m.Update(imagetest::Key("r"));
  EXPECT_TRUE(cmd);
  EXPECT_EQ(m.imgR2Phase, imgR2Fetching);
  EXPECT_EQ(m.imgR2Err, "");
  EXPECT_EQ(m.imgR2Tag, kTuned) << "the chosen tag stays";

  // A manifest of an earlier visit reaching a reopened screen: it is taken,
  // "y" installs it, and a refresh returns to the choice list.
  Open("im_install_tuned_from_cloudflare");
  installer::R2Manifest mf;
  // Differs from the tuned tag on purpose, so the card can only have got this name from the
  // manifest.
  mf.Docker.ExpectedLocalTag = "local/llm-scaler-vllm:other";
  m.Update(r2ManifestMsg{mf, "/stage", ""});
  EXPECT_EQ(m.imgR2Phase, imgR2Confirm);
  // No row was chosen in this opening, so the running card has to take its name from the manifest
  // instead.
  EXPECT_EQ(m.imgR2Tag, "");
  EXPECT_TRUE(m.Update(imagetest::Key("y")));
  EXPECT_THAT(Body(m), HasSubstr("\n\n  local/llm-scaler-vllm:other\n"))
      << "the held manifest's tag";
  m.Update(r2InstallDoneMsg{installer::R2InstallResult{.Manifest = mf, .Err = "x"}});
  EXPECT_EQ(m.imgR2Phase, imgR2Done);
  // This opening holds no manifest address, so "r" cannot fetch again and falls back to the choice
  // list, returning no command.
  EXPECT_FALSE(m.Update(imagetest::Key("r")));
  EXPECT_EQ(m.imgR2Phase, imgR2Choose);
}

// Sets each state directly instead of reaching it by keys, so a wrong hint points at the footer
// and not at the key handling.
TEST_F(ImageManager, FooterHintsFollowTheState) {
  // A usable download host: the choice list is offered.
  testkit::ScopedEnv host("VARNEX_TUNED_IMAGE_URL", "https://r2.example.test");
  struct Case {
    const char* name;
    // Applied to a fresh model, so a case names only the fields that differ from the zero state,
    // which is the idle list mode.
    std::function<void(Model&)> setup;
    std::string hints;
  } cases[] = {
      {"running", [](Model& m) { m.imgRunning = true; }, "esc=back ?=help q=quit"},
      {"pull input", [](Model& m) { m.imgMode = imgModePull; },
       "type=tag / ref enter=continue backspace=edit ctrl+u=clear esc=back"},
      {"pull confirmation",
       [](Model& m) {
         m.imgMode = imgModePull;
         m.imgPullPhase = imgPullConfirmPhase;
       },
       "y=pull n/enter=cancel esc=back ?=help q=quit"},
      {"pull result",
       [](Model& m) {
         m.imgMode = imgModePull;
         m.imgPullPhase = imgPullDonePhase;
       },
       "r=pull another esc=back ?=help q=quit"},
      // One image to choose: the arrows are not offered.
      {"choice list", [](Model& m) { m.imgMode = imgModeR2; },
       "enter=fetch manifest esc=back ?=help q=quit"},
      {"R2 confirmation",
       [](Model& m) {
         m.imgMode = imgModeR2;
         m.imgR2Phase = imgR2Confirm;
       },
       "y=download & load n/enter=cancel esc=back ?=help q=quit"},
      {"R2 result",
       [](Model& m) {
         m.imgMode = imgModeR2;
         m.imgR2Phase = imgR2Done;
       },
       "r=re-fetch esc=back ?=help q=quit"},
      {"R2 error",
       [](Model& m) {
         m.imgMode = imgModeR2;
         m.imgR2Phase = imgR2Failed;
       },
       "r=retry esc=back ?=help q=quit"},
      {"reference input", [](Model& m) { m.imgMode = imgModeVerifySymInt4; },
       "type=image ref enter=check backspace=edit ctrl+u=clear esc=back"},
      {"reference result",
       [](Model& m) {
         m.imgMode = imgModeInspect;
         m.imgRefPhase = imgRefDonePhase;
       },
       "r=check another esc=back ?=help q=quit"},
      {"list", [](Model&) {}, "r=refresh esc=back ?=help q=quit"},
      {"recipes", [](Model& m) { m.imgMode = imgModeRecipes; }, "r=refresh esc=back ?=help q=quit"},
  };
  for (const auto& c : cases) {
    Model m = ImageModel(home.path());
    m.imgActive = true;
    c.setup(m);
    EXPECT_EQ(HintText(imageManagerFooter(m)), c.hints) << c.name;
    // The same hints must come back through the model's general entry point, which shows that the
    // open screen is the one asked.
    EXPECT_EQ(HintText(m.footerCommands()), c.hints) << c.name << " through the core";
  }
}

// Matching is by whole word and exact case: "fp8_e4m3 awq" gives "0" for fp8 although it contains
// those letters. A list with only blanks says nothing either way, so it gives "unknown" and not
// "0".
TEST(QuantSupportVerdict, ExactWordsOnly) {
  struct Case {
    std::string list, method, want;
  } cases[] = {
      {"fp8 awq", "fp8", "1"},     {"FP8", "fp8", "0"},          {"  ", "fp8", "unknown"},
      {"", "sym_int4", "unknown"}, {"fp8_e4m3 awq", "fp8", "0"}, {"awq\tsym_int4", "sym_int4", "1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quantSupportVerdict(c.list, c.method), c.want) << "[" << c.list << "] " << c.method;
  }
}

TEST(ImageRefErrText, TheScreensWordsForEachRefusal) {
  EXPECT_EQ(imageRefErrText("image reference is empty"), "Enter a tag or image reference.");
  // Uses the installer's constant, because the translation depends on the resolver's exact
  // wording; a change there must be seen here.
  EXPECT_EQ(imageRefErrText(std::string(installer::kLatestRefusal)),
            "latest is refused. Enter an exact version tag.");
  EXPECT_EQ(imageRefErrText("image reference contains disallowed characters"),
            "That reference contains characters that are not allowed.");
  // Text without a translation passes through unchanged, so a new refusal is still shown to the
  // user.
  EXPECT_EQ(imageRefErrText("something else"), "something else");
}

// ---- commands ----

class ImageCommands : public ::testing::Test {
 protected:
  testkit::TempDir home;
  // Shared with the commands, so a test can read the calls afterwards. A command without a
  // scripted result comes back as failed, which the presence check reports as a missing image.
  std::shared_ptr<FakeImageRunner> images = std::make_shared<FakeImageRunner>();

  // Scripts only the plain presence check. The metadata query is a different text because of its
  // --format argument, so it goes on failing until a test scripts it as well.
  void Present(const std::string& ref) {
    installer::CmdResult ok;
    ok.Success = true;
    ok.ExitCode = 0;
    images->results["docker image inspect " + ref] = ok;
  }
  // Resolves the same home the commands are given, so the tests write and look for cache files
  // where the commands do.
  installer::Paths Roots() const { return installer::ResolveWith(home.path(), "", ""); }
};

// A recorded list answers the question without starting a container, which is far slower than
// reading a file.
TEST_F(ImageCommands, VerifyReadsTheCachedListWithoutRunningAContainer) {
  const std::string ref = "intel/llm-scaler-vllm:1.0";
  Present(ref);
  installer::ImageMeta meta;
  meta.ImageRef = ref;
  meta.QuantizationList = "awq fp8 gptq";
  ASSERT_TRUE(installer::WriteImageCache(Roots(), meta).ok());
  auto msg =
      std::any_cast<imgVerifyMsg>(runImageVerifyCmd(images, ref, home.path(), "fp8").run()());
  EXPECT_FALSE(msg.missing);
  EXPECT_EQ(msg.support, "1");
  // Presence is asked even though the cache could answer, since an entry may outlive its image.
  // The full list is compared, so any further Docker call would fail this.
  EXPECT_THAT(images->calls, ElementsAre("docker image inspect " + ref)) << "no container ran";
  msg =
      std::any_cast<imgVerifyMsg>(runImageVerifyCmd(images, ref, home.path(), "sym_int4").run()());
  EXPECT_EQ(msg.support, "0");
}

TEST_F(ImageCommands, VerifyProbesAnUncachedImageAndCachesNothing) {
  const std::string ref = "intel/llm-scaler-vllm:2.0";
  Present(ref);
  installer::CmdResult quant;
  quant.Success = true;
  quant.Stdout = "awq sym_int4\n";
  // The key is built with the same helper that renders commands as text, so the quoting of the
  // script matches what the fake looks up.
  images->results[sys::CommandText("docker", {"run", "--rm", "--entrypoint", "bash", ref, "-lc",
                                              std::string(installer::kQuantMethodsScript)})] =
      quant;
  auto msg =
      std::any_cast<imgVerifyMsg>(runImageVerifyCmd(images, ref, home.path(), "sym_int4").run()());
  // The script's output ends in a line break, which must not become part of the last word, or
  // sym_int4 would not match.
  EXPECT_EQ(msg.support, "1");
  EXPECT_GT(images->calls.size(), 1u) << "the image was probed";
  EXPECT_FALSE(std::filesystem::exists(installer::ImageCacheFilePath(Roots(), ref)));
  // Nothing recorded and nothing probed: unknown.
  const std::string bare = "intel/llm-scaler-vllm:3.0";
  Present(bare);
  msg = std::any_cast<imgVerifyMsg>(runImageVerifyCmd(images, bare, home.path(), "fp8").run()());
  // The image is present but its probe fails, which leaves a blank list; answering "0" would claim
  // that support is known to be absent.
  EXPECT_EQ(msg.support, "unknown");
}

TEST_F(ImageCommands, InspectAndVerifyReportAMissingImageAndRunNothingElse) {
  const std::string ref = "intel/llm-scaler-vllm:9.9";
  auto in = std::any_cast<imgInspectMsg>(runImageInspectCmd(images, ref, "s", home.path()).run()());
  EXPECT_TRUE(in.missing);
  auto ve = std::any_cast<imgVerifyMsg>(runImageVerifyCmd(images, ref, home.path(), "fp8").run()());
  EXPECT_TRUE(ve.missing);
  // Left empty, because "unknown" is the verdict for an image that is there but reports no list.
  EXPECT_EQ(ve.support, "");
  // One presence check for each command and nothing more: a probe run on a missing image could
  // make Docker try to download it.
  EXPECT_THAT(images->calls,
              ElementsAre("docker image inspect " + ref, "docker image inspect " + ref));
}

TEST_F(ImageCommands, InspectWritesTheCacheUnderTheResolvedReference) {
  const std::string ref = "intel/llm-scaler-vllm:1.5";
  Present(ref);
  // Every query fails: a failure, and no entry that would blank an earlier
  // one.
  auto failed = std::any_cast<imgInspectMsg>(
      runImageInspectCmd(images, ref, "20261214-101010", home.path()).run()());
  ASSERT_FALSE(failed.missing);
  // Presence succeeded but every metadata query failed, so the failures equal the number of
  // queries; with nothing read, no cache file is written.
  EXPECT_EQ(failed.meta.Failures.size(), static_cast<size_t>(installer::kImageInspectQueries));
  EXPECT_EQ(failed.cache, "");
  EXPECT_FALSE(sys::PathExists(installer::ImageCacheFilePath(Roots(), ref)));

  // The metadata answers: what was read is written.
  installer::CmdResult meta;
  meta.Success = true;
  meta.ExitCode = 0;
  // One line with tab-separated fields; the first becomes the image id checked below.
  meta.Stdout = "sha256:abc\t2026-01-01\t123\n";
  images->results["docker image inspect " + ref + " --format " +
                  std::string(installer::kImageMetadataFormat)] = meta;
  auto msg = std::any_cast<imgInspectMsg>(
      runImageInspectCmd(images, ref, "20261214-101010", home.path()).run()());
  ASSERT_FALSE(msg.missing);
  EXPECT_EQ(msg.meta.ImageRef, ref);
  EXPECT_EQ(msg.meta.ImageID, "sha256:abc");
  EXPECT_EQ(msg.meta.InspectedAt, "20261214-101010");
  // A partial answer is enough to write the entry: the metadata was read, and the three queries
  // that still fail are only recorded in the result.
  EXPECT_EQ(msg.meta.Failures.size(), 3u) << "the entrypoint and the two probes";
  EXPECT_EQ(msg.cache, installer::ImageCacheFilePath(Roots(), ref));
  EXPECT_EQ(installer::readImageCacheValue(Roots(), ref, "IMAGE_REF"), ref);
}

// The fake returns one image of the screen's repository and one foreign image, which tells
// filtering apart from passing through.
TEST_F(ImageCommands, TheListIsFilteredOnlyWhenDockerAnswered) {
  auto lister = std::make_shared<FakeLister>();
  lister->result.Images = {{"intel/llm-scaler-vllm:1.0", "sha256:aa", "1GB", "1 day ago"},
                           {"busybox:1", "bb", "1MB", "2 days ago"}};
  auto msg = std::any_cast<imgListMsg>(runImageListCmd(lister).run()());
  ASSERT_EQ(msg.result.Images.size(), 1u);
  EXPECT_EQ(msg.result.Images[0].Ref, "intel/llm-scaler-vllm:1.0");
  // The rows stay in the fake, so this second run starts from the same two images with only the
  // error added.
  lister->result.DockerErr = "Cannot connect to the Docker daemon";
  msg = std::any_cast<imgListMsg>(runImageListCmd(lister).run()());
  EXPECT_EQ(msg.result.Images.size(), 2u) << "as the lister returned it";
  EXPECT_EQ(msg.result.DockerErr, "Cannot connect to the Docker daemon");

  auto tags = std::make_shared<FakeTags>();
  auto t = std::any_cast<imgTagMsg>(runImageDiscoverCmd(tags, "intel/llm-scaler-vllm").run()());
  EXPECT_EQ(t.result.Repo, "intel/llm-scaler-vllm");
  EXPECT_THAT(tags->repos, ElementsAre("intel/llm-scaler-vllm"));
}

TEST_F(ImageCommands, RecipeStatusAsksTheImageRunnerForEachRecipeImage) {
  // The host runner is null here, and the image status of the recipes must still be reported.
  auto msg = std::any_cast<imgRecipeMsg>(runImageRecipeStatusCmd(nullptr, images).run()());
  ASSERT_FALSE(msg.rows.empty());
  for (const auto& r : msg.rows) EXPECT_EQ(r.Status, "missing") << r.RecipeID;
  // Guards the loop above: "missing" has to be Docker's answer and not a default given without
  // asking.
  EXPECT_FALSE(images->calls.empty());
}

// The scripted runner whose "docker pull" prints `lines` as it streams.
class PrintingImages final : public installer::ImageRunner {
 public:
  // Wraps the shared fake instead of replacing it, so that calls made through either method land
  // in the same record.
  PrintingImages(std::shared_ptr<FakeImageRunner> runs, std::vector<std::string> lines)
      : runs_(std::move(runs)), lines_(std::move(lines)) {}
  sys::Result<std::string> Look(std::string_view name) const override { return runs_->Look(name); }
  installer::CmdResult Run(const sys::Context& ctx, const std::string& name,
                           const std::vector<std::string>& args) const override {
    return runs_->Run(ctx, name, args);
  }
  // Only a pull prints; any other streamed command behaves like Run. The lines are handed over
  // before the result exists, as with a real download.
  installer::CmdResult Stream(const sys::Context& ctx, const sys::LineFunc& onLine,
                              const std::string& name,
                              const std::vector<std::string>& args) const override {
    // Both conditions come before their use: the callback may be empty, and args[0] may only be
    // read when there is an argument.
    if (onLine && !args.empty() && args[0] == "pull") {
      for (const auto& l : lines_) onLine(l);
    }
    return runs_->Run(ctx, name, args);
  }

 private:
  std::shared_ptr<FakeImageRunner> runs_;
  std::vector<std::string> lines_;
};

// Runs `cmd` and every command the messages it yields lead to, timers left
// out; `seen` gets the running card after each message.
void Drive(Model& m, uikit::term::Cmd cmd, std::vector<std::string>* seen) {
  // Used as a stack, so the newest command runs first and the members of a batch run in reverse
  // order.
  std::vector<uikit::term::Cmd> todo = {std::move(cmd)};
  while (!todo.empty()) {
    uikit::term::Cmd c = std::move(todo.back());
    todo.pop_back();
    if (c.kind() == uikit::term::Cmd::Kind::kBatch) {
      for (const auto& b : c.batch()) todo.push_back(b);
      continue;
    }
    // Whatever is not runnable is dropped here, timers included, so the one-second tick neither
    // delays the test nor keeps the loop alive.
    if (c.kind() != uikit::term::Cmd::Kind::kRun) continue;
    // Runs on the test's own thread, so Drive waits until the command returns its message.
    const uikit::term::Msg msg = c.run()();
    if (!msg.has_value()) continue;
    // The model's follow-up command is queued but not yet run, so the card recorded next shows
    // exactly the state this message left.
    todo.push_back(m.Update(msg));
    if (seen) seen->push_back(Body(m));
  }
}

// Tries the same pull twice, first with the image claimed by another job and then free, and checks
// the streamed card, the result, the log path and the claim.
TEST_F(ImageCommands, ThePullStreamsItsLinesAndRunsOnceForItsTarget) {
  const std::string ref = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
  Present(ref);
  installer::CmdResult pulled;
  pulled.Success = true;
  images->results["docker pull " + ref] = pulled;
  Model m = ImageModel(home.path());
  // startImagePull takes its Docker runner from the model, so the printing one has to be installed
  // there first.
  m.instImageRunner = std::make_shared<PrintingImages>(
      images, std::vector<std::string>{"0.14.0-b8.3.1: Pulling from intel/llm-scaler-vllm",
                                       "a1b2: Downloading 12MB/400MB"});
  // A failed ASSERT inside a lambda leaves only the lambda, so the test would go on from the wrong
  // phase and report further failures.
  const auto toConfirmation = [&] {
    (void)openImageManager(m, "im_pull_exact_pinned_tag");
    Type(m, "0.14.0-b8.3.1");
    Press(m, {"enter"});
    ASSERT_EQ(m.imgPullPhase, imgPullConfirmPhase);
  };
  {
    // Another job holds the image: refused, nothing runs.
    auto busy = claimJobTarget("image " + ref);
    ASSERT_TRUE(busy);
    toConfirmation();
    // Called directly and not through "y", so that the test chooses the stamp, on which the log
    // path below depends.
    Drive(m, startImagePull(m, "s"), nullptr);
    ASSERT_TRUE(m.imgPullResult);
    EXPECT_FALSE(m.imgPullResult->Success);
    EXPECT_EQ(m.imgPullResult->Err, busyTargetMessage("image " + ref));
    // Not even the presence check ran, so the claim is tested before Docker is asked.
    EXPECT_TRUE(images->calls.empty());
  }
  toConfirmation();
  std::vector<std::string> seen;
  Drive(m, startImagePull(m, "20261214-120000"), &seen);
  // The running card showed docker's line before the result came.
  bool shownWhileRunning = false;
  for (const auto& body : seen) {
    // Both texts must be in the same snapshot: the running heading proves that the line was shown
    // before the result replaced the card.
    if (body.find("Pulling " + ref + " …") != std::string::npos &&
        body.find("  a1b2: Downloading 12MB/400MB") != std::string::npos) {
      shownWhileRunning = true;
    }
  }
  EXPECT_TRUE(shownWhileRunning) << sys::Join(seen, "\n----\n");
  ASSERT_TRUE(m.imgPullResult);
  EXPECT_TRUE(m.imgPullResult->Success) << m.imgPullResult->Err;
  EXPECT_EQ(m.imgPullPhase, imgPullDonePhase);
  EXPECT_EQ(m.imgPullResult->LogPath, installer::ImagePullLogPath(Roots(), ref, "20261214-120000"));
  // Docker is asked first, as before every acquisition; a present image is
  // still pulled, as asked.
  ASSERT_GE(images->calls.size(), 2u);
  // The refused attempt recorded no calls, so index 0 is the first call of the second pull.
  EXPECT_EQ(images->calls[0], "docker image inspect " + ref);
  EXPECT_EQ(images->calls[1], "docker pull " + ref);
  // Taking the claim succeeds only if the pull gave its own back; this temporary one ends with the
  // statement.
  EXPECT_TRUE(claimJobTarget("image " + ref)) << "the claim ends with the pull";
}

TEST_F(ImageCommands, TheManifestFetchUsesTheDefaultAddressWhenBlank) {
  testkit::ScopedEnv host("VARNEX_TUNED_IMAGE_URL", "https://r2.example.test");
  // Answers any address alike, so the address itself is checked through the recorded requests.
  auto http = std::make_shared<FakeHTTP>([](const sys::HttpRequest&) {
    return FakeReply{200, installer::testing::ManifestJSON({})};
  });
  testkit::TempDir stage;
  const auto yes = [](const std::string&) { return true; };
  installer::StagingChoice choice{{stage.path()}, yes, yes};
  // Two blanks and not an empty text, to show that blank input of either kind selects the default
  // address.
  auto msg =
      std::any_cast<r2ManifestMsg>(runR2FetchManifestCmd("  ", http, home.path(), choice).run()());
  EXPECT_EQ(msg.err, "");
  EXPECT_EQ(msg.staging, stage.path());
  EXPECT_EQ(msg.manifest.Docker.ExpectedLocalTag, kTuned);
  ASSERT_EQ(http->requests.size(), 1u);
  EXPECT_EQ(http->requests[0].url,
            "https://r2.example.test/images/manifest-gemma4-mmtools-gemma31fp8ct.json");

  // No staging folder: only the error. The fetch only looks (Preview).
  const auto no = [](const std::string&) { return false; };
  installer::StagingChoice none{{stage.path()}, no, no};
  msg = std::any_cast<r2ManifestMsg>(runR2FetchManifestCmd("", http, home.path(), none).run()());
  EXPECT_EQ(msg.err, "no writable staging directory with enough free space is available");
  // The manifest is left out although it was fetched, so a failed message cannot carry something
  // that looks installable.
  EXPECT_EQ(msg.manifest, installer::R2Manifest{});
  // An unusable host: nothing is sent.
  testkit::ScopedEnv plain("VARNEX_TUNED_IMAGE_URL", "http://r2.example.test");
  msg = std::any_cast<r2ManifestMsg>(runR2FetchManifestCmd("", http, home.path(), choice).run()());
  EXPECT_THAT(msg.err, HasSubstr("refused"));
  // One request from the successful fetch and one from the fetch that found no staging folder; the
  // refused host added none.
  EXPECT_EQ(http->requests.size(), 2u);
}

// Installing and pulling claim the same kind of target, "image" and the tag, so two jobs cannot
// work on one image at the same time.
TEST_F(ImageCommands, TheInstallRefusesATagAnotherJobInstalls) {
  installer::R2Manifest mf;
  mf.Docker.ExpectedLocalTag = kTuned;
  auto busy = claimJobTarget("image " + kTuned);
  ASSERT_TRUE(busy);
  auto msg = std::any_cast<r2InstallDoneMsg>(
      runR2InstallCmd(home.path(), nullptr, nullptr, images, mf, "s").run()());
  EXPECT_FALSE(msg.result.Success);
  EXPECT_EQ(msg.result.Err, busyTargetMessage("image " + kTuned));
  EXPECT_TRUE(images->calls.empty());
}

}  // namespace
}  // namespace varnex::frontend
