/*
 * Drives the tuned-image update screen through a real Model, with keys and messages going in and
 * the phase, card text, tone, footer and returned commands checked on the way out. Plan() and
 * Installed() build the results a check or an install would deliver, and the fixture hands them to
 * Model::Update as messages, so most tests run no background work. A message for a running install
 * must carry the id of the channel made by the "y" key, which is why StartInstall returns it.
 * Where a command is run, its fakes are set on the model or in the deps first, because the command
 * is built from them.
 */
#include "internal/frontend/images/tuned_update.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/frontend/images/images_fakes_test.hpp"
#include "internal/frontend/jobs/stream.hpp"
#include "internal/installer/images/fake_http_test.hpp"
#include "internal/installer/images/fake_image_runner_test.hpp"
#include "internal/installer/images/tuned.hpp"
#include "internal/installer/images/tuned_fixture_test.hpp"
#include "internal/uninstaller/fakes_test.hpp"
#include "uikit/layout/layout.hpp"

namespace varnex::frontend {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace tuned_update_test {

using imagetest::HintText;
using imagetest::ImageModel;
using imagetest::Press;
using imagetest::Text;
using installer::testing::FakeHTTP;
using installer::testing::FakeImageRunner;
using installer::testing::FakeReply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Tags come from the installer's own tables, so the plan, the job target and the expected card
// text stay in step when a table entry changes.
const std::string kTuned(installer::r2TunedImages[0].Tag);
const std::string kOldBase(installer::knownTunedImages[0].Tag);
const std::string kOldTools(installer::knownTunedImages[1].Tag);
// 64 characters is the length of a SHA-256 in hex. Plan() uses the same length of 'd' as the hash
// that differs.
const std::string kSha = std::string(64, 'c');

// Builds the raw facts that lead to the named state and lets classify() derive State and Status
// from them, so the tests exercise the real classification. For "mismatch" the manifest is
// fetched, the tag is present and the cached hash is 64 'd' against an archive hash of 64 'c'.
installer::TunedUpdatePlan Plan(const std::string& state) {
  installer::TunedUpdatePlan p;
  p.LatestTag = kTuned;
  p.ManifestURL = "https://r2.example.test/images/manifest-gemma4-mmtools-gemma31fp8ct.json";
  p.ManifestFetched = state != "unavailable";
  p.Manifest.Archive.SHA256 = kSha;
  p.Manifest.Docker.ExpectedLocalTag = kTuned;
  p.LatestPresent = state != "missing" && state != "unavailable";
  // An empty cached hash with the tag present gives "present-unverified": there is nothing to
  // compare with the archive hash. For "missing" and "unavailable" it is empty too, but there the
  // tag is absent as well.
  p.CachedSHA256 = state == "current" ? kSha : state == "mismatch" ? std::string(64, 'd') : "";
  // One image of each kind: the base is removable and not blocked, the tools image is blocked with
  // a reason. A removal that follows this plan must therefore touch the base alone.
  p.OldImages = {{kOldBase, true, false, "older Varnex-tuned image"},
                 {kOldTools, false, true, "Skipped: image is used by a running container."}};
  // Has to come after the facts are set, since State and Status are worked out from them. A test
  // that changes a fact later calls it again.
  p.classify();
  return p;
}

// A docker load that prints more lines than the install's channel holds.
class ChattyLoader final : public installer::ImageLoadRunner {
 public:
  // Prints its lines from inside the call, so when the receiver of a line blocks, the load blocks
  // with it. That is how a full channel holds up the whole install job.
  installer::CmdResult LoadStream(const sys::Context&, const sys::StdinReader&,
                                  const sys::LineFunc& onLine, const std::string& name,
                                  const std::vector<std::string>& args) const override {
    // 100 lines against a channel of 32 events: the channel fills with well over half of the load
    // still to print, whatever the job sent before it.
    for (int i = 0; i < 100; i++) {
      if (onLine) onLine("Loading layer " + std::to_string(i));
    }
    installer::CmdResult r;
    r.Command = sys::CommandText(name, args);
    r.Success = true;
    r.ExitCode = 0;
    return r;
  }
};

// A real archive install's success.
installer::R2InstallResult Installed() {
  // Stands for an install that ran the whole way. Downloaded, Verified and Loaded are all set,
  // which is what tunedArchiveInstalled looks for; Success or Present without them means the tag
  // was merely there.
  installer::R2InstallResult r;
  r.Manifest.Docker.ExpectedLocalTag = kTuned;
  r.Manifest.Archive.SHA256 = kSha;
  r.Downloaded = r.Verified = r.Loaded = r.Present = r.Success = true;
  r.SHA256 = kSha;
  r.LogPath = "/h/varnex/logs/archive/r2-image-load-1.log";
  return r;
}

// Holds one model per test and the shortcuts that bring it to a phase. OpenWith goes through the
// real opening action, At then forces the phase, and StartInstall takes the path a user takes with
// "u" and "y".
class TunedUpdate : public ::testing::Test {
 protected:
  // Declared before the model because members are initialised in order of declaration and the
  // model is built from this path. It also outlives the model on destruction.
  testkit::TempDir home;
  Model m = ImageModel(home.path());

  // Opens the screen and lets a check in `state` arrive.
  void OpenWith(const std::string& state) {
    // The returned check is tested for presence but not run; the plan message on the next line
    // takes the place of its result. Opening first matters, as a plan that reaches a closed screen
    // is dropped.
    EXPECT_TRUE(m.activateItem(item{.key = "4", .label = "x", .action = kTunedUpdateAction}));
    m.Update(tunedPlanMsg{Plan(state)});
  }
  // Brings the screen into `phase` with the plan of `state`; running only
  // in the phases that run.
  void At(int phase, const std::string& state = "missing") {
    OpenWith(state);
    // Sets the phase by hand, so an installing phase reached this way has no channel and no stream
    // id. Tests that send install messages use StartInstall instead.
    m.tunedUpdatePhase = phase;
    m.tunedUpdateRunning = phase == tunedPhaseInstalling || phase == tunedPhaseRemoving;
    // The done phase describes an install, so it gets a result to show. The other phases are left
    // with the empty result that opening gives.
    if (phase == tunedPhaseDone) m.tunedUpdateResult = Installed();
  }
  // Starts the install from the question, with the stream the key makes.
  uint64_t StartInstall() {
    Press(m, {"u"});
    EXPECT_EQ(m.tunedUpdatePhase, tunedPhaseConfirm);
    // The command is kept and not run here. The task starts when the command runs, so until then
    // the phase and the channel exist but no job does, and a test can feed the stream's messages
    // itself.
    install = m.Update(imagetest::Key("y"));
    EXPECT_TRUE(install);
    return streamID(m.tunedUpdateCh);
  }
  // 120 columns are wide enough for the long references to stay on one line with their prefix; the
  // narrow layouts have their own test.
  tunedCard Card() const { return tunedUpdateCard(m, 120); }

  uikit::term::Cmd install;
};

TEST_F(TunedUpdate, OpeningStartsACheckFromACleanSlate) {
  // Leftovers of an earlier visit: a finished phase, an old line and an old result. Opening must
  // clear them, or the new check would appear beside stale output.
  m.tunedUpdatePhase = tunedPhaseDone;
  m.tunedUpdateLines = {"old"};
  m.tunedUpdateResult = Installed();
  auto cmd = m.activateItem(item{.key = "4", .label = "x", .action = kTunedUpdateAction});
  EXPECT_TRUE(cmd);
  EXPECT_TRUE(m.tunedUpdateActive);
  EXPECT_TRUE(m.tunedUpdateRunning);
  EXPECT_EQ(m.tunedUpdatePhase, tunedPhaseReview);
  EXPECT_FALSE(m.tunedUpdatePlan);
  EXPECT_FALSE(m.tunedUpdateResult);
  EXPECT_TRUE(m.tunedUpdateLines.empty());
  EXPECT_EQ(Text(Card().body), "Checking tuned image status...");
  EXPECT_EQ(m.stubAction, "");
  // The installer menu's item opens it.
  Model fresh = ImageModel(home.path());
  // The same screen reached by the menu key, which proves that the installer menu's item "4"
  // carries this action.
  fresh.push("installer");
  EXPECT_TRUE(fresh.Update(imagetest::Key("4")));
  EXPECT_TRUE(fresh.tunedUpdateActive);
}

// Each row is one key pressed in one phase with a plan of one state. The four expectations
// separate outcomes that look alike: "n" at the install question closes the screen, while "n" at
// the removal question goes to the done phase and leaves it open.
TEST_F(TunedUpdate, KeysMoveThroughThePhases) {
  struct Case {
    const char* name;
    int phase;
    std::string state;
    std::string key;
    int wantPhase;
    bool wantRunning;
    bool wantActive;
    bool wantCmd;
  } cases[] = {
      {"u offers the install", tunedPhaseReview, "missing", "u", tunedPhaseConfirm, false, true,
       false},
      {"u on mismatch", tunedPhaseReview, "mismatch", "u", tunedPhaseConfirm, false, true, false},
      // Without its download host an install must fail: none is offered.
      {"u on unavailable does nothing", tunedPhaseReview, "unavailable", "u", tunedPhaseReview,
       false, true, false},
      {"u when done and unavailable does nothing", tunedPhaseDone, "unavailable", "u",
       tunedPhaseDone, false, true, false},
      {"r on unavailable checks again", tunedPhaseReview, "unavailable", "r", tunedPhaseReview,
       true, true, true},
      {"u when current does nothing", tunedPhaseReview, "current", "u", tunedPhaseReview, false,
       true, false},
      {"r checks again", tunedPhaseReview, "missing", "r", tunedPhaseReview, true, true, true},
      {"esc closes the review", tunedPhaseReview, "missing", "esc", tunedPhaseReview, false, false,
       false},
      {"backspace closes the review", tunedPhaseReview, "current", "backspace", tunedPhaseReview,
       false, false, false},
      {"y in the review does nothing", tunedPhaseReview, "missing", "y", tunedPhaseReview, false,
       true, false},
      {"y installs", tunedPhaseConfirm, "missing", "y", tunedPhaseInstalling, true, true, true},
      {"n closes the question", tunedPhaseConfirm, "missing", "n", tunedPhaseReview, false, false,
       false},
      {"esc closes the question", tunedPhaseConfirm, "missing", "esc", tunedPhaseReview, false,
       false, false},
      {"enter takes the default and closes the question", tunedPhaseConfirm, "missing", "enter",
       tunedPhaseReview, false, false, false},
      {"y removes", tunedPhaseRemovePrompt, "current", "y", tunedPhaseRemoving, true, true, true},
      {"n keeps", tunedPhaseRemovePrompt, "current", "n", tunedPhaseDone, false, true, false},
      {"esc keeps", tunedPhaseRemovePrompt, "current", "esc", tunedPhaseDone, false, true, false},
      {"backspace keeps", tunedPhaseRemovePrompt, "current", "backspace", tunedPhaseDone, false,
       true, false},
      {"enter at removal takes the default and keeps", tunedPhaseRemovePrompt, "current", "enter",
       tunedPhaseDone, false, true, false},
      {"u when done and not current", tunedPhaseDone, "missing", "u", tunedPhaseConfirm, false,
       true, false},
      {"u when done and current", tunedPhaseDone, "current", "u", tunedPhaseDone, false, true,
       false},
      {"r when done", tunedPhaseDone, "current", "r", tunedPhaseReview, true, true, true},
      {"esc when done", tunedPhaseDone, "current", "esc", tunedPhaseReview, false, false, false},
      {"keys wait during the install", tunedPhaseInstalling, "missing", "r", tunedPhaseInstalling,
       true, true, false},
      {"y waits during the removal", tunedPhaseRemoving, "current", "y", tunedPhaseRemoving, true,
       true, false},
      {"esc leaves the install running", tunedPhaseInstalling, "missing", "esc", tunedPhaseReview,
       false, false, false},
      {"backspace leaves the removal running", tunedPhaseRemoving, "current", "backspace",
       tunedPhaseReview, false, false, false},
  };
  for (const auto& c : cases) {
    // Reopens the screen for the row, so nothing a previous key did carries over.
    At(c.phase, c.state);
    const auto cmd = m.Update(imagetest::Key(c.key));
    EXPECT_EQ(m.tunedUpdatePhase, c.wantPhase) << c.name;
    EXPECT_EQ(m.tunedUpdateRunning, c.wantRunning) << c.name;
    EXPECT_EQ(m.tunedUpdateActive, c.wantActive) << c.name;
    // A command is expected where work begins: a new check, the install or the removal. It is not
    // run, so no row downloads or removes an image.
    EXPECT_EQ(static_cast<bool>(cmd), c.wantCmd) << c.name;
    // Closing drops the plan and the channel along with the phase. That is why rows that close
    // expect the review phase, its cleared value, even when they leave a running install.
    if (!c.wantActive) {
      EXPECT_FALSE(m.tunedUpdatePlan) << c.name << ": closing clears the screen";
      EXPECT_FALSE(m.tunedUpdateCh) << c.name;
    }
    closeTunedUpdate(m);
  }
}

TEST_F(TunedUpdate, TheReviewCardsToneAndWordsFollowTheState) {
  struct Case {
    std::string state;
    bool present;
    int tone;
    std::string head;
  } cases[] = {
      {"current", true, 1, "Your tuned runtime image is current.\n\n\nDetails:\n"},
      {"missing", false, 2,
       "Latest tuned image is not installed.\n\nA newer tuned runtime image is available.\nPress u "
       "to "
       "review the update.\n\nDetails:\n"},
      {"mismatch", true, 2,
       "Latest tag is present, but local cache does not match the current archive hash.\n\nA "
       "newer"},
      {"present-unverified", true, 2,
       "Latest tag is present, but local cache cannot verify archive hash.\n"},
      // No status line: the card starts with what it can say, not blank lines.
      {"unavailable", false, 3,
       "No update can be checked or installed: the tuned-image download host could not be "
       "reached.\nCheck the network and VARNEX_TUNED_IMAGE_URL, then press r to check again.\n\n"
       "Details:\n"},
      {"unavailable", true, 3,
       "Latest tag is present, but the Cloudflare manifest could not be checked.\n"},
      {"", false, 2, "A newer tuned runtime image is available.\n"},
  };
  for (const auto& c : cases) {
    OpenWith("missing");
    // The row with no state starts from "missing" because Plan("") would set the tag present
    // without a cached hash, which classifies as "present-unverified".
    auto p = Plan(c.state.empty() ? "missing" : c.state);
    p.LatestPresent = c.present;
    if (c.state == "unavailable") p.Err = "manifest unreachable: connection refused";
    // Presence and the error were changed after Plan() had classified, so the state and status are
    // worked out again from the new facts.
    p.classify();
    if (c.state.empty()) {
      // Blanked after classify(), which would otherwise fill them in again. The card then has no
      // status line and must begin with the text that follows it.
      p.State = "";
      p.Status = "";
    }
    m.tunedUpdatePlan = p;
    const auto card = Card();
    EXPECT_EQ(card.tone, c.tone) << c.state;
    // rfind with position 0 can match at the start alone, so this is a prefix check: an extra
    // blank line before the headline fails it.
    EXPECT_EQ(Text(card.body).rfind(c.head, 0), 0u) << c.state << "\n" << Text(card.body);
    if (c.state == "current" || c.state == "unavailable") {
      EXPECT_THAT(Text(card.body), Not(HasSubstr("A newer tuned runtime image is available.")));
      EXPECT_THAT(Text(card.body), Not(HasSubstr("Press u")));
    }
    closeTunedUpdate(m);
  }
}

// The check as the screen runs it, with the download host not configured or
// not answering: the screen says so and how to set it, and offers no "u" in
// its text, its footer or its keys.
TEST_F(TunedUpdate, WithoutItsDownloadHostTheScreenSaysHowToSetItAndOffersNoUpdate) {
  struct Case {
    const char* what;
    std::optional<std::string> setting;
    std::string says;
  } cases[] = {
      {"not configured", std::nullopt,
       "No update can be checked or installed: the tuned-image download host is not "
       "configured.\nSet VARNEX_TUNED_IMAGE_URL to the host's https address and start varnex "
       "again.\n"},
      {"blank", std::string(" "),
       "the tuned-image download host is not configured.\nSet VARNEX_TUNED_IMAGE_URL"},
      {"unreachable", std::string("https://r2.example.test"),
       "No update can be checked or installed: the tuned-image download host could not be "
       "reached.\nCheck the network and VARNEX_TUNED_IMAGE_URL, then press r to check again.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A row without a value stands for an unset variable, the blank row for one that is set to a
    // space. Both must lead to the "not configured" text, and the address row to "could not be
    // reached".
    testkit::ScopedEnv env(std::string(installer::kTunedImageURLEnv), c.setting);
    // Fails at the transport level, with no HTTP reply at all, as a failed name lookup does.
    auto http = std::make_shared<FakeHTTP>([](const sys::HttpRequest&) {
      FakeReply r;
      r.transport_error = "dial tcp: lookup r2.example.test: no such host";
      return r;
    });
    m.r2Fetcher = http;
    m.instImageRunner = std::make_shared<FakeImageRunner>();
    m.instRunner = nullptr;
    auto check = m.activateItem(item{.key = "4", .label = "x", .action = kTunedUpdateAction});
    ASSERT_TRUE(check);
    // Runs the check in place and feeds its own message back, so the plan here comes from the real
    // check and not from Plan().
    m.Update(check.run()());
    ASSERT_TRUE(m.tunedUpdatePlan);
    EXPECT_EQ(m.tunedUpdatePlan->State, "unavailable");
    // The unset and blank rows must send nothing, as there is no host to ask. The row with an
    // address makes one request, the failed one, with no retry.
    EXPECT_EQ(http->requests.size(), c.setting && c.setting != " " ? 1u : 0u);

    const auto card = Card();
    const std::string body = Text(card.body);
    EXPECT_EQ(card.tone, 3);
    EXPECT_THAT(body, HasSubstr(c.says)) << body;
    EXPECT_THAT(body, Not(HasSubstr("available.")));
    EXPECT_THAT(body, Not(HasSubstr("Press u")));
    EXPECT_THAT(body, Not(HasSubstr("u update")));
    EXPECT_THAT(body, ::testing::EndsWith("\nr refresh, esc back.")) << body;
    EXPECT_EQ(HintText(tunedUpdateFooter(m)), "r=refresh esc=back ?=help q=quit");

    EXPECT_FALSE(m.Update(imagetest::Key("u")));
    EXPECT_EQ(m.tunedUpdatePhase, tunedPhaseReview);
    // Had the "u" before it opened the question unseen, this "y" would start an install, so the
    // pair checks the keys and not just the text.
    EXPECT_FALSE(m.Update(imagetest::Key("y"))) << "no install question is open";
    EXPECT_FALSE(m.tunedUpdateRunning);
    closeTunedUpdate(m);
  }
}

TEST_F(TunedUpdate, TheReviewCardInFull) {
  OpenWith("unavailable");
  m.tunedUpdatePlan->Err = "manifest unreachable: connection refused";
  m.tunedUpdatePlan->LocalImageID = "sha256:1234";
  EXPECT_EQ(
      Text(Card().body),
      "No update can be checked or installed: the tuned-image download host could not be "
      "reached.\nCheck the network and VARNEX_TUNED_IMAGE_URL, then press r to check again.\n\n"
      "Details:\n"
      "  latest tag: " +
          kTuned +
          "\n  local image id: sha256:1234\n  cached sha: —\n\n  manifest unreachable: connection "
          "refused\n\nOlder tuned images:\n  " +
          kOldBase + "\n  " + kOldTools +
          "\n    — Skipped: image is used by a running container.\n\nIf there is not enough disk "
          "space, "
          "use guarded remove after reviewing exact image refs.\n\nr refresh, esc back.");
  // A blocked image whose line fits keeps its reason on the same line.
  m.tunedUpdatePlan->OldImages = {{"local/short:1", false, true, "in use"}};
  // Short enough to join: reference, dash and reason share a line. The long tools reference in the
  // card above pushes its reason to an indented line of its own.
  EXPECT_THAT(Text(Card().body), HasSubstr("Older tuned images:\n  local/short:1 — in use\n\n"));
  // A fetched manifest shows its checksum; no old images show "none".
  OpenWith("mismatch");
  m.tunedUpdatePlan->OldImages.clear();
  // The archive hash line appears because this manifest was fetched; the unavailable card above
  // has no such line. Both hashes are cut short with an ellipsis.
  EXPECT_THAT(Text(Card().body), HasSubstr("\n  archive sha: cccccccccccccccc…\n  cached sha: "
                                           "dddddddddddddddd…\n\nOlder tuned images:\n  none\n"));
}

// Walks the whole successful path on one screen: question, progress, finished install, removal
// question, removal and final card. Each part relies on the phase left by the one before.
TEST_F(TunedUpdate, ARealInstallLeadsToTheRemovalOfExactlyTheUnusedTags) {
  OpenWith("missing");
  const uint64_t id = StartInstall();
  ASSERT_NE(id, 0u);
  EXPECT_EQ(m.tunedUpdateCh->room(), kTunedUpdateRoom);
  EXPECT_EQ(Text(Card().body),
            "Installing newest tuned image...\n\nThis downloads from Cloudflare R2, verifies "
            "SHA256, then "
            "runs docker load.\n\nEsc leaves this screen: the install of " +
                kTuned +
                " goes on, and its result will be in Image Manager → List installed images.");
  EXPECT_EQ(Card().tone, 0);
  // Lines of this stream are kept (the last 8) and the reader is issued
  // again; lines of another stream are dropped.
  for (int i = 1; i <= 10; i++) {
    // The returned command is the next read of the channel. If a line did not bring one back, the
    // screen would stop listening after its first event.
    EXPECT_TRUE(m.Update(tunedUpdateLineMsg{id, "line " + std::to_string(i)})) << i;
  }
  // No command comes back for a foreign stream: issuing one would put a second reader on this
  // screen's channel.
  EXPECT_FALSE(m.Update(tunedUpdateLineMsg{id + 1000, "stray"}));
  EXPECT_EQ(m.tunedUpdateLines.size(), 8u);
  EXPECT_THAT(Text(Card().body), HasSubstr("\n\nRecent progress:\n  line 3\n"));
  EXPECT_THAT(Text(Card().body), Not(HasSubstr("stray")));
  // A late plan cannot pull the install back to the review.
  m.Update(tunedPlanMsg{Plan("missing")});
  EXPECT_EQ(m.tunedUpdatePhase, tunedPhaseInstalling);
  EXPECT_TRUE(m.tunedUpdateRunning);

  // A real install brings the held plan up to date from its result, without another check: state
  // and status become current and the cached hash becomes the installed archive's. The old images
  // stay in the plan, and one is removable, so the removal question follows.
  m.Update(tunedUpdateDoneMsg{id, Installed()});
  EXPECT_FALSE(m.tunedUpdateRunning);
  EXPECT_EQ(m.tunedUpdatePhase, tunedPhaseRemovePrompt);
  EXPECT_EQ(m.tunedUpdatePlan->State, "current");
  EXPECT_EQ(m.tunedUpdatePlan->Status, "Your tuned runtime image is current.");
  EXPECT_EQ(m.tunedUpdatePlan->CachedSHA256, kSha);
  EXPECT_TRUE(m.tunedUpdatePlan->LatestPresent);
  EXPECT_EQ(Card().tone, 2);
  EXPECT_EQ(Text(Card().body),
            "Newest image installed and verified.\n\nRemove older tuned images?\n\n"
            "These exact refs would be removed:\n  " +
                kOldBase + "\n  blocked: " + kOldTools +
                "\n    — Skipped: image is used by a running container.\n\nRemove? (y/N) — "
                "default is No.");
  EXPECT_EQ(HintText(tunedUpdateFooter(m)), "y=remove old n/enter=keep esc=back ?=help q=quit");

  // "y" hands the removal exactly the unblocked tag, with the newest as the
  // one to keep.
  auto cleanup = std::make_shared<uninstaller::testing::RecordingCleanupRunner>();
  // Set before "y" is pressed, because that key builds the removal command with the model's
  // runner.
  m.cleanupRunner = cleanup;
  auto cmd = m.Update(imagetest::Key("y"));
  ASSERT_TRUE(cmd);
  EXPECT_EQ(m.tunedUpdatePhase, tunedPhaseRemoving);
  EXPECT_EQ(Text(Card().body), "Removing selected older tuned images...");
  m.Update(cmd.run()());
  // One call for one unblocked reference. The blocked tools image was shown in the question but is
  // not passed to docker.
  EXPECT_THAT(cleanup->calls, ElementsAre("docker rmi " + kOldBase));
  EXPECT_EQ(m.tunedUpdatePhase, tunedPhaseDone);
  EXPECT_FALSE(m.tunedUpdateRunning);
  const auto done = Card();
  EXPECT_EQ(done.tone, 1);
  // The removal section comes from the report, while the list of older images still comes from the
  // plan of the earlier check, so the removed base tag is named in both.
  EXPECT_EQ(Text(done.body),
            "Newest image installed and verified.\n  tag: " + kTuned +
                "\n  log: /h/varnex/logs/archive/r2-image-load-1.log\n\nOlder image "
                "removal:\n  " +
                kOldBase + " — removed (image removed)\n\nOlder tuned images:\n  " + kOldBase +
                "\n  " + kOldTools +
                "\n    — Skipped: image is used by a running container.\n\nr refresh, esc back.");
}

TEST_F(TunedUpdate, NarrowCardsKeepTheWholeReferenceAndReason) {
  OpenWith("missing");
  const uint64_t id = StartInstall();
  m.Update(tunedUpdateDoneMsg{id, Installed()});
  // 80 columns: 76 for the body, too few for "  blocked: <ref>" (77).
  EXPECT_THAT(Text(tunedUpdateCard(m, 80).body),
              HasSubstr("\n  blocked:\n    " + kOldTools +
                        "\n    — Skipped: image is used by a running container.\n"));
  // 40 columns: the reference itself is cut into lines, the reason wrapped.
  const auto narrow = tunedUpdateCard(m, 40).body;
  std::string joined;
  for (const auto& l : narrow) {
    // At 40 columns the body has 36, the same margin of 4 as at 80 columns. Width is used instead
    // of the byte length because the dash in the text takes three bytes in UTF-8.
    EXPECT_LE(uikit::layout::Width(l), 36) << l;
    // Puts the reference back together by stripping the four-space indent from its pieces. Wrapped
    // reason lines share that indent and are joined too, which does no harm to a substring search.
    if (l.rfind("    ", 0) == 0) joined += l.substr(4);
  }
  EXPECT_THAT(joined, HasSubstr(kOldTools));
}

// Declining finishes the visit without a report, and the card says that the removal was skipped.
// The install's result stays on screen, unlike "n" at the install question, which closes it.
TEST_F(TunedUpdate, DecliningTheRemovalKeepsTheScreenOpen) {
  OpenWith("missing");
  const uint64_t id = StartInstall();
  m.Update(tunedUpdateDoneMsg{id, Installed()});
  ASSERT_EQ(m.tunedUpdatePhase, tunedPhaseRemovePrompt);
  EXPECT_FALSE(m.Update(imagetest::Key("n")));
  EXPECT_TRUE(m.tunedUpdateActive);
  EXPECT_EQ(m.tunedUpdatePhase, tunedPhaseDone);
  EXPECT_FALSE(m.tunedRemoveReport);
  EXPECT_THAT(Text(Card().body),
              HasSubstr("\n\nOlder image removal skipped.\n\nOlder tuned images:\n"));
}

// With no reference that is both removable and unblocked, the question would have nothing to list,
// so the install goes straight to the done phase. The card must not say "skipped" either, as
// nothing was offered.
TEST_F(TunedUpdate, WithEveryOldImageBlockedOrNoneTheRemovalIsNotAsked) {
  for (bool none : {false, true}) {
    OpenWith("missing");
    if (none) {
      m.tunedUpdatePlan->OldImages.clear();
    } else {
      for (auto& o : m.tunedUpdatePlan->OldImages) {
        // Both flags are turned, so the base image becomes like the tools image and the plan has
        // old images but none to remove.
        o.Removable = false;
        o.Blocked = true;
      }
    }
    const uint64_t id = StartInstall();
    m.Update(tunedUpdateDoneMsg{id, Installed()});
    EXPECT_EQ(m.tunedUpdatePhase, tunedPhaseDone) << none;
    EXPECT_THAT(Text(Card().body), Not(HasSubstr("Remove older tuned images?"))) << none;
    EXPECT_THAT(Text(Card().body), Not(HasSubstr("removal skipped"))) << none;
    EXPECT_FALSE(m.Update(imagetest::Key("y"))) << none << ": no removal runs";
    EXPECT_EQ(m.tunedUpdatePhase, tunedPhaseDone) << none;
    EXPECT_FALSE(m.tunedUpdateRunning) << none;
    EXPECT_FALSE(m.tunedRemoveReport) << none;
    closeTunedUpdate(m);
  }
}

TEST_F(TunedUpdate, ATagThatWasAlreadyThereIsNoInstall) {
  OpenWith("mismatch");
  const uint64_t id = StartInstall();
  // What the task sends when the acquisition found the tag present.
  installer::AcquireResult present;
  // Success with AlreadyPresent and no archive install inside: tunedInstallResult then gives a
  // result that names the tag but has nothing downloaded, verified or loaded.
  present.Ref = kTuned;
  present.AlreadyPresent = present.Success = true;
  m.Update(tunedUpdateDoneMsg{id, tunedInstallResult(present, kTuned)});
  EXPECT_EQ(m.tunedUpdatePhase, tunedPhaseDone) << "no removal question";
  // Nothing was verified, so the plan must not turn "current". It keeps its differing hash, and
  // that is what lets "u" offer the install again below.
  EXPECT_EQ(m.tunedUpdatePlan->State, "mismatch") << "the plan keeps its state";
  EXPECT_EQ(m.tunedUpdatePlan->CachedSHA256, std::string(64, 'd'));
  const std::string body = Text(Card().body);
  EXPECT_EQ(
      body.rfind(
          "The tag is already present; nothing was downloaded or verified.\n  tag: " + kTuned, 0),
      0u)
      << body;
  EXPECT_THAT(body, Not(HasSubstr("installed and verified")));
  EXPECT_THAT(body, Not(HasSubstr("removal")));
  EXPECT_EQ(Card().tone, 2);
  // "u" still offers the install, "r" checks again.
  Press(m, {"u"});
  EXPECT_EQ(m.tunedUpdatePhase, tunedPhaseConfirm);
}

TEST_F(TunedUpdate, AFailedInstallSaysWhyAndOffersItAgain) {
  OpenWith("missing");
  const uint64_t id = StartInstall();
  // Failed before any archive install ran, so the error has to travel from the acquisition itself
  // into the result the screen shows.
  installer::AcquireResult failed;
  failed.Ref = kTuned;
  failed.Err =
      "could not fetch the tuned-image manifest from Cloudflare R2: manifest unreachable: refused";
  const auto result = tunedInstallResult(failed, kTuned);
  EXPECT_EQ(result.Manifest.Docker.ExpectedLocalTag, kTuned);
  EXPECT_FALSE(result.Success);
  m.Update(tunedUpdateDoneMsg{id, result});
  EXPECT_EQ(m.tunedUpdatePhase, tunedPhaseDone);
  // A failure leaves the plan as the check found it. "missing" still allows an update, so the
  // footer offers "u" and the key reopens the question.
  EXPECT_EQ(m.tunedUpdatePlan->State, "missing");
  const auto card = Card();
  EXPECT_EQ(card.tone, 3);
  EXPECT_EQ(Text(card.body).rfind(
                "Update did not complete.\n  could not fetch the tuned-image manifest from "
                "Cloudflare R2: manifest unreachable: refused\n\nOlder tuned images:",
                0),
            0u)
      << Text(card.body);
  EXPECT_EQ(HintText(tunedUpdateFooter(m)), "u=update r=refresh esc=back ?=help q=quit");
  Press(m, {"u"});
  EXPECT_EQ(m.tunedUpdatePhase, tunedPhaseConfirm);
  EXPECT_THAT(Text(Card().body), HasSubstr("Install newest tuned image?\n\n  " + kTuned +
                                           "\n\nDownload & load? (y/N) — default is No."));
}

TEST_F(TunedUpdate, TheFinalResultCarriesTheArchiveInstallWhenOneRan) {
  installer::AcquireResult a;
  a.Success = true;
  a.R2 = Installed();
  // An archive install, when there is one, is passed on whole and the tag argument plays no part.
  EXPECT_EQ(tunedInstallResult(a, "ignored"), Installed());
  EXPECT_TRUE(tunedArchiveInstalled(Installed()));
  // Without the archive install the result is put together from the acquisition's own fields. Its
  // success also marks the tag present, yet it does not count as an archive install.
  a.R2.reset();
  a.Output = "out";
  a.LogPath = "/log";
  const auto r = tunedInstallResult(a, kTuned);
  EXPECT_TRUE(r.Success);
  EXPECT_TRUE(r.Present);
  EXPECT_EQ(r.Output, "out");
  EXPECT_EQ(r.LogPath, "/log");
  EXPECT_FALSE(tunedArchiveInstalled(r));
}

TEST_F(TunedUpdate, ASecondInstallOfATagAnotherJobInstallsIsRefused) {
  OpenWith("missing");
  // Held until the test ends, in the role of the other job. The target is the word "image" and the
  // tag, the same text the install claims, so the two collide.
  auto busy = claimJobTarget("image " + kTuned);
  ASSERT_TRUE(busy);
  // The key still moves the screen to the installing phase. The refusal comes later, as the first
  // event of the new stream, when the command runs.
  StartInstall();
  // The start command reads the first event: the refusal.
  const auto first = install.run()();
  m.Update(first);
  EXPECT_EQ(m.tunedUpdatePhase, tunedPhaseDone);
  EXPECT_EQ(m.tunedUpdateResult->Err, busyTargetMessage("image " + kTuned));
  // The error is word-wrapped under the headline.
  EXPECT_THAT(Text(Card().body),
              HasSubstr("Update did not complete.\n  another job is still working on "
                        "image\n  " +
                        kTuned + "; wait for it to finish"));
}

// Runs a real install job against fakes to show both halves of closing: the blocked job is let go
// and finishes, and messages with its old stream id do not touch a screen opened afterwards.
TEST_F(TunedUpdate, AClosedScreensInstallRunsToItsEndUnreadAndNeverReachesTheReopenedOne) {
  const std::string archive = installer::testing::Gzip(installer::testing::Noise(300));
  installer::testing::ManifestFields f;
  f.url = "https://r2.example.test/a.tar.gz";
  // Hash and size are taken from the archive that the fake serves, so verification passes and the
  // job gets as far as the load.
  f.sha256 = installer::testing::Sha256Hex(archive);
  f.size = static_cast<int64_t>(archive.size());
  auto http = std::make_shared<FakeHTTP>([&](const sys::HttpRequest& req) {
    // Tells the two requests apart by their ending: the manifest's address ends in .json, and any
    // other gets the archive.
    if (req.url.ends_with(".json")) return FakeReply{200, installer::testing::ManifestJSON(f)};
    return FakeReply{200, archive};
  });
  auto images = std::make_shared<FakeImageRunner>();
  ChattyLoader loader;
  testkit::TempDir stage;

  OpenWith("missing");
  Press(m, {"u"});
  installer::AcquireDeps deps;
  // The deps hold bare pointers to this test's locals, and the job works with them on its own
  // after the start command returns. The wait for the freed claim further down keeps them alive
  // until the job is finished.
  deps.Images = images.get();
  deps.HTTP = http.get();
  deps.Loader = &loader;
  deps.TunedImageURL = "https://r2.example.test";
  deps.Staging = installer::StagingChoice{{stage.path()}, [](const std::string&) { return true; }};
  // Called directly from the question phase in place of pressing "y", so that these fakes reach
  // the job.
  auto start = startTunedUpdateInstall(m, deps);
  ASSERT_TRUE(start);
  // A second hold on the channel: closing the screen clears the model's, and the test still has to
  // ask this one whether it was abandoned.
  auto ch = m.tunedUpdateCh;
  const uint64_t oldID = ch->id();
  // The first read; then the task fills the channel and waits while the
  // screen is open.
  auto first = std::any_cast<tunedUpdateLineMsg>(start.run()());
  EXPECT_EQ(first.stream, oldID);
  // One deadline of 20 seconds covers both waiting loops, so a job that hangs fails the test
  // instead of blocking it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ch->pending() < kTunedUpdateRoom && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A full channel proves that the job is held up by the missing reader at this moment. Without
  // that, its later end would say nothing about abandoning.
  ASSERT_EQ(ch->pending(), kTunedUpdateRoom);
  EXPECT_FALSE(claimJobTarget("image " + kTuned)) << "the job still holds its tag";

  Press(m, {"esc"});
  EXPECT_FALSE(m.tunedUpdateActive);
  EXPECT_TRUE(ch->abandoned());
  // Nobody reads any more, yet the job ends.
  std::shared_ptr<JobClaim> freed;
  // The job holds its tag until it ends, so the first claim to succeed here is the sign that it is
  // over.
  while (!(freed = claimJobTarget("image " + kTuned)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(freed) << "the install did not end";
  // Gives the tag back, so that the test itself is not the one holding it when the screen starts
  // another install.
  freed.reset();

  // Reopened and installing again: the old stream's messages are dropped.
  OpenWith("missing");
  const uint64_t newID = StartInstall();
  EXPECT_NE(newID, oldID);
  EXPECT_FALSE(m.Update(tunedUpdateLineMsg{oldID, "old line"}));
  // A finished result of the old stream is the worst case: if it were accepted, the new install
  // would be shown as done and the removal offered while it had yet to finish.
  m.Update(tunedUpdateDoneMsg{oldID, Installed()});
  EXPECT_TRUE(m.tunedUpdateLines.empty());
  EXPECT_EQ(m.tunedUpdatePhase, tunedPhaseInstalling);
  EXPECT_TRUE(m.tunedUpdateRunning);
  EXPECT_FALSE(m.tunedUpdateResult);
  EXPECT_TRUE(m.Update(tunedUpdateLineMsg{newID, "new line"}));
  EXPECT_THAT(m.tunedUpdateLines, ElementsAre("new line"));
  closeTunedUpdate(m);
}

TEST_F(TunedUpdate, ResultsOfAClosedScreenAreDropped) {
  OpenWith("missing");
  closeTunedUpdate(m);
  m.Update(tunedPlanMsg{Plan("current")});
  m.Update(tunedRemoveDoneMsg{});
  EXPECT_FALSE(m.tunedUpdateActive);
  EXPECT_FALSE(m.tunedUpdatePlan);
  // A removal report reaches only a running removal.
  OpenWith("missing");
  // A report with one empty item, sent while the screen is open but in the review. Being open is
  // not enough; the removing phase is needed as well.
  m.Update(tunedRemoveDoneMsg{uninstaller::TunedImageRemovalReport{{{}}}});
  EXPECT_FALSE(m.tunedRemoveReport);
  EXPECT_EQ(m.tunedUpdatePhase, tunedPhaseReview);
}

TEST_F(TunedUpdate, FooterHints) {
  struct Case {
    int phase;
    bool running;
    std::string hints;
  } cases[] = {
      {tunedPhaseReview, true, "esc=back ?=help q=quit"},
      {tunedPhaseInstalling, true, "esc=back ?=help q=quit"},
      {tunedPhaseConfirm, false, "y=install n/enter=cancel esc=back ?=help q=quit"},
      {tunedPhaseRemovePrompt, false, "y=remove old n/enter=keep esc=back ?=help q=quit"},
      {tunedPhaseReview, false, "u=update r=refresh esc=back ?=help q=quit"},
      {tunedPhaseDone, false, "u=update r=refresh esc=back ?=help q=quit"},
  };
  for (const auto& c : cases) {
    At(c.phase);
    // Set apart from the phase for the first row: a review whose check is still running. At()
    // leaves the review idle, and then "u" and "r" would be offered.
    m.tunedUpdateRunning = c.running;
    EXPECT_EQ(HintText(tunedUpdateFooter(m)), c.hints) << c.phase;
    // The same hints asked for through the model, which shows that the core takes its footer from
    // this screen while it is open.
    EXPECT_EQ(HintText(m.footerCommands()), c.hints) << c.phase << " through the core";
    closeTunedUpdate(m);
  }
}

// Passes the tag to keep among those to remove, which the screen's own list would not do, so the
// protection is tested in the command itself. Each of the three references gets an item in the
// report, in the order given, but one docker call is made: the current tag is protected and
// busybox is not a tuned image.
TEST(RunTunedRemoveCmd, NeverRemovesTheCurrentTag) {
  auto cleanup = std::make_shared<uninstaller::testing::RecordingCleanupRunner>();
  auto msg = std::any_cast<tunedRemoveDoneMsg>(
      runTunedRemoveCmd(cleanup, kTuned, {kTuned, kOldBase, "busybox:1"}).run()());
  ASSERT_EQ(msg.report.Items.size(), 3u);
  EXPECT_EQ(msg.report.Items[0].Result, "protected");
  EXPECT_EQ(msg.report.Items[1].Result, "removed");
  EXPECT_EQ(msg.report.Items[2].Reason, "Skipped: not a Varnex-tuned image.");
  EXPECT_THAT(cleanup->calls, ElementsAre("docker rmi " + kOldBase));
}

}  // namespace tuned_update_test
}  // namespace
}  // namespace varnex::frontend
