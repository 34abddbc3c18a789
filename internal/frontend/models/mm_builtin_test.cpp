/*
 * Tests the installer screen through the model it changes: keys go in by `handleKey`, results by
 * `Update`, and the tests look at the phase, the returned command and the drawn card.
 * `BuiltinHome` gives each case its own home with mode 10 open and the cursor on one recipe. Most
 * tests answer a job with a message made by hand; the download and profile tests run the real
 * commands against fake runners. A handmade message must carry the current tag or stream, or the
 * screen drops it.
 */
#include "internal/frontend/models/mm_builtin.hpp"

#include <gtest/gtest.h>

#include "internal/frontend/models/downloads_test_support_test.hpp"
#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_views.hpp"
#include "internal/installer/images/tuned.hpp"
#include "internal/installer/images/tuned_manifest.hpp"
#include "internal/testkit/testkit.hpp"
#include "internal/runtimeops/recipe_profiles.hpp"

namespace varnex::frontend {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace mm_builtin_test {

using installer::testing::FakeRun;
using installer::testing::RanOK;
using testing::CardBody;
using testing::CmdKind;
using testing::DownloadsHome;
using testing::DriveStream;
using testing::Shows;
using testing::ToneOf;
using testing::WriteModelFolder;
using uikit::term::Cmd;

constexpr const char* kAction = "mm_install_builtin_model";
constexpr const char* kRecipe = "dual-b70-qwen36-27b-fp8";

// A home with mode 10 open and its list in: the tested models of a host
// with two B70 cards, the cursor on kRecipe.
struct BuiltinHome : DownloadsHome {
  // The list is delivered as a message, so no hardware is detected. The cursor is searched for by
  // ID because the recipe's place in the list is not fixed here.
  BuiltinHome() {
    (void)openModelManager(m, kAction);
    const installer::HWFacts hw = testing::DualB70();
    (void)m.Update(biListMsg{hw, runtimeops::ListBuiltinModelOptions(hw)});
    for (size_t i = 0; i < m.biList.size(); i++) {
      if (m.biList[i].ID == kRecipe) m.biCursor = static_cast<int>(i);
    }
  }
  // The reference leads into `biList`, so a new list message or "r" makes it invalid. With an
  // empty list `at` throws instead of reading out of bounds.
  const runtimeops::RecipeOption& entry() const { return m.biList.at(m.biCursor); }
  // The folder is named after the repository with "/" turned into "__": "Qwen/Qwen3.6-27B-FP8"
  // becomes "Qwen__Qwen3.6-27B-FP8".
  std::string dir() const { return root() + "/Qwen__Qwen3.6-27B-FP8"; }
  // Enter on the row, and the image check's answer.
  void detail(bool imagePresent) {
    // The key must come first, since it sets the `biJob` that the answer below has to carry. A
    // failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_EQ(CmdKind(m.handleKey("enter")), "job");
    (void)m.Update(biImageCheckMsg{m.biJob, entry().Image, imagePresent});
    ASSERT_EQ(m.biPhase, biPhaseDetail);
    ASSERT_FALSE(m.mmRunning);
  }
  Lines card() const { return renderModelManager(m, 120); }
  std::vector<std::string> body() const { return CardBody(card()); }
};

// Builds a final result by hand. `Result(false, "")` has two attempts and "HTTP 401", which the
// screen takes as a started download that can be retried; `Result(true, "PASS")` has one attempt
// and a verification.
installer::DownloadResult Result(bool success, const std::string& status) {
  installer::DownloadResult r;
  r.Repo = "Qwen/Qwen3.6-27B-FP8";
  r.Revision = "main";
  r.Success = success;
  r.Attempts = success ? 1 : 2;
  if (!success) r.Err = "HTTP 401";
  if (!status.empty()) {
    r.Verified = true;
    r.Verify.Status = status;
  }
  return r;
}

TEST(BuiltinInstaller, PhaseByKey) {
  // One row is one key press: `setup` brings a fresh screen to a phase, `key` is pressed once, and
  // `phase` and `cmd` are what must follow.
  struct Row {
    std::string name;
    std::function<void(BuiltinHome&)> setup;
    std::string key;
    int phase;  // -1: the screen closed
    std::string cmd;
  };
  auto detailWith = [](bool present, bool ready) {
    return [present, ready](BuiltinHome& t) {
      // The folder has to be there before the detail opens, because the local copy is looked at
      // and verified on entry and not again when the image answer arrives.
      if (ready) WriteModelFolder(t.dir());
      t.detail(present);
    };
  };
  // "d" is accepted only with the image present and no ready model, so this setup writes no
  // folder.
  auto confirm = [](BuiltinHome& t) {
    t.detail(true);
    (void)t.m.handleKey("d");
    ASSERT_EQ(t.m.biPhase, biPhaseDownloadConfirm);
  };
  // The command returned by "y" is thrown away. The rows need only the phase and the stream's
  // identity, not a real download.
  auto downloading = [confirm](BuiltinHome& t) {
    confirm(t);
    (void)t.m.handleKey("y");
    ASSERT_EQ(t.m.biPhase, biPhaseDownloading);
  };
  auto downloaded = [downloading](bool success, std::string status, bool files) {
    return [=](BuiltinHome& t) {
      // Ends the stream by a message that carries the ID of the open one; with another ID
      // `acceptStreamFinal` would refuse it and the phase would not change.
      downloading(t);
      if (files) WriteModelFolder(t.dir());
      (void)t.m.Update(biDownloadDoneMsg{streamID(t.m.biDownloadCh), Result(success, status)});
      ASSERT_EQ(t.m.biPhase, biPhaseModelDone);
    };
  };
  // Reaches the last phase with a handmade profile result. For `answered` the activation outcome
  // is set directly, so nothing has to be activated to test the keys that follow.
  auto done = [](bool answered) {
    return [answered](BuiltinHome& t) {
      WriteModelFolder(t.dir());
      t.detail(true);
      (void)t.m.handleKey("g");
      runtimeops::RecipeProfileResult p;
      p.Wrote = true;
      p.ProfilePath = t.state() + "/profiles/generated/from_x.env";
      (void)t.m.Update(biProfileMsg{t.m.biJob, p});
      ASSERT_EQ(t.m.biPhase, biPhaseDone);
      if (answered) t.m.biSetActive = runtimeops::ApplyResult{};
    };
  };
  auto nothing = [](BuiltinHome&) {};
  // Rows for inert keys expect the phase their setup reached and "none", so a key that begins to
  // do something in the wrong phase fails its row. Enter has such rows in many phases, since it
  // must not choose a download or an activation.
  const Row rows[] = {
      {"list: enter opens the detail and checks the image", nothing, "enter", biPhaseDetail, "job"},
      {"list: r reloads the list", nothing, "r", biPhaseList, "job"},
      {"list: esc closes", nothing, "esc", -1, "none"},
      {"image check running: d is ignored", [](BuiltinHome& t) { (void)t.m.handleKey("enter"); },
       "d", biPhaseDetail, "none"},
      {"image check running: esc closes", [](BuiltinHome& t) { (void)t.m.handleKey("enter"); },
       "esc", -1, "none"},
      {"image missing: d is inert", detailWith(false, false), "d", biPhaseDetail, "none"},
      {"image missing: g is inert", detailWith(false, true), "g", biPhaseDetail, "none"},
      {"image missing: enter is inert", detailWith(false, false), "enter", biPhaseDetail, "none"},
      {"image missing: esc returns to the list", detailWith(false, false), "esc", biPhaseList,
       "none"},
      {"model missing: g is inert", detailWith(true, false), "g", biPhaseDetail, "none"},
      {"model missing: d confirms", detailWith(true, false), "d", biPhaseDownloadConfirm, "none"},
      {"model missing: enter is inert", detailWith(true, false), "enter", biPhaseDetail, "none"},
      {"model ready: d is inert", detailWith(true, true), "d", biPhaseDetail, "none"},
      {"model ready: g generates", detailWith(true, true), "g", biPhaseGenerating, "job"},
      {"model ready: enter is inert", detailWith(true, true), "enter", biPhaseDetail, "none"},
      {"confirmation: enter takes the default, no, and steps back", confirm, "enter", biPhaseDetail,
       "none"},
      {"confirmation: y downloads", confirm, "y", biPhaseDownloading, "stream"},
      {"confirmation: n steps back", confirm, "n", biPhaseDetail, "none"},
      {"confirmation: esc steps back", confirm, "esc", biPhaseDetail, "none"},
      {"downloading: enter is inert", downloading, "enter", biPhaseDownloading, "none"},
      {"downloading: esc closes", downloading, "esc", -1, "none"},
      {"failed: r downloads again", downloaded(false, "", false), "r", biPhaseDownloading,
       "stream"},
      {"failed: v verifies", downloaded(false, "", false), "v", biPhaseModelDone, "none"},
      {"failed: g is inert", downloaded(false, "", false), "g", biPhaseModelDone, "none"},
      {"verified FAIL: enter is inert", downloaded(true, "FAIL", false), "enter", biPhaseModelDone,
       "none"},
      {"ready: g generates", downloaded(true, "PASS", true), "g", biPhaseGenerating, "job"},
      {"ready: r is inert", downloaded(true, "PASS", true), "r", biPhaseModelDone, "none"},
      {"ready: enter is inert", downloaded(true, "PASS", true), "enter", biPhaseModelDone, "none"},
      {"done: y answers", done(false), "y", biPhaseDone, "none"},
      {"done: n closes", done(false), "n", -1, "none"},
      {"done: enter takes the default, no, and closes", done(false), "enter", -1, "none"},
      {"answered: y does nothing", done(true), "y", biPhaseDone, "none"},
      {"answered: enter is inert", done(true), "enter", biPhaseDone, "none"},
      {"answered: esc closes", done(true), "esc", -1, "none"},
      {"refused: enter is inert",
       [](BuiltinHome& t) {
         // Set directly, without a refused job. `biOverridable` keeps its default, so these rows
         // cover a refusal without the override.
         t.m.biPhase = biPhaseRefused;
         t.m.biErr = "x";
       },
       "enter", biPhaseRefused, "none"},
      {"refused: backspace closes",
       [](BuiltinHome& t) {
         t.m.biPhase = biPhaseRefused;
         t.m.biErr = "x";
       },
       "backspace", -1, "none"},
  };
  for (const auto& row : rows) {
    // A new home for each row keeps folders and phases of one row out of the next.
    BuiltinHome t;
    const int cursor = t.m.biCursor;
    row.setup(t);
    const Cmd c = t.m.handleKey(row.key);
    // A closed screen has no phase to compare, so the row ends here and its `cmd` is not checked.
    if (row.phase < 0) {
      EXPECT_FALSE(t.m.mmActive) << row.name;
      continue;
    }
    EXPECT_TRUE(t.m.mmActive) << row.name;
    EXPECT_EQ(t.m.mmMode, 10) << row.name;
    EXPECT_EQ(t.m.biPhase, row.phase) << row.name;
    EXPECT_EQ(CmdKind(c), row.cmd) << row.name;
    // "r" on the list sends the cursor back to 0 while the new list loads. Other keys must leave
    // it on the chosen model.
    if (row.key != "r") {
      EXPECT_EQ(t.m.biCursor, cursor) << row.name;
    }
  }
}

TEST(BuiltinInstaller, BackFromTheDetailForgetsTheChecks) {
  BuiltinHome t;
  const int cursor = t.m.biCursor;
  t.detail(true);
  // Shows that there was something to forget; without this the check for an unset `biModelCheck`
  // below would prove nothing.
  ASSERT_TRUE(t.m.biModelCheck);
  (void)t.m.handleKey("backspace");
  EXPECT_EQ(t.m.biPhase, biPhaseList);
  EXPECT_EQ(t.m.biCursor, cursor);
  EXPECT_FALSE(t.m.biModelCheck);
  EXPECT_FALSE(t.m.biVerify);
  EXPECT_FALSE(t.m.biImageChecked);
}

TEST(BuiltinInstaller, EmptyListAndRefresh) {
  BuiltinHome t;
  (void)t.m.Update(biListMsg{});
  ASSERT_TRUE(t.m.biList.empty());
  // With no rows `n - 1` is -1, so neither direction moves the cursor, and enter finds no selected
  // entry and returns no command.
  for (const char* k : {"j", "k", "up", "down", "enter"}) {
    EXPECT_EQ(CmdKind(t.m.handleKey(k)), "none") << k;
    EXPECT_EQ(t.m.biPhase, biPhaseList) << k;
    EXPECT_EQ(t.m.biCursor, 0) << k;
  }
  const Lines card = t.card();
  EXPECT_TRUE(Shows(card, "No tested built-in models are available."));
  EXPECT_TRUE(Shows(card, "r refresh, esc back."));
  EXPECT_EQ(ToneOf(card), 2);
  // Refresh must work on an empty list, since it is the only way to fill one without closing the
  // screen.
  EXPECT_EQ(CmdKind(t.m.handleKey("r")), "job");
  EXPECT_TRUE(t.m.mmRunning);
  EXPECT_TRUE(Shows(t.card(), "Detecting hardware and loading tested models…"));
}

// A download whose downloader image cannot be picked ends at once, before
// any container.
TEST(BuiltinInstaller, PickerFailureIsADownloadNotStartedWithZeroAttempts) {
  BuiltinHome t;
  // The fake host has no image, yet `detail(true)` tells the screen that there is one. That opens
  // the way to "d" and lets the failure happen in the download's own picker.
  t.images->installed.clear();
  t.detail(true);
  (void)t.m.handleKey("d");
  (void)DriveStream(t.m, t.m.handleKey("y"));
  ASSERT_EQ(t.m.biPhase, biPhaseModelDone);
  ASSERT_TRUE(t.m.biDownload);
  // No attempt and no call to the model runner: the work returned before a container could start.
  EXPECT_EQ(t.m.biDownload->Attempts, 0);
  EXPECT_TRUE(t.models->calls.empty());
  const auto body = t.body();
  // Guards the indexes 0 to 3 used below; a failed ASSERT stops the test before it could read past
  // the end.
  ASSERT_GE(body.size(), 4u);
  EXPECT_EQ(body[0], "Download not started: no downloader image is installed.");
  EXPECT_EQ(body[1], "  repo: Qwen/Qwen3.6-27B-FP8 @ main");
  EXPECT_EQ(body[2], "");
  EXPECT_TRUE(body[3].starts_with("  no downloader image is installed")) << body[3];
  EXPECT_EQ(ToneOf(t.card()), 2);
  // No files to resume or verify: only a new look.
  EXPECT_TRUE(Shows(t.card(), "r check again, esc back."));
  EXPECT_FALSE(Shows(t.card(), "v verify"));
}

TEST(BuiltinInstaller, DownloadStreamsKeepsTheLastEightAndVerifies) {
  BuiltinHome t;
  std::vector<std::string> lines;
  // Nine lines are one more than the screen keeps: "chunk 1" drops out and "chunk 2" to "chunk 9"
  // remain, which is the `lines.begin() + 1` compared below.
  for (int i = 1; i <= 9; i++) lines.push_back("chunk " + std::to_string(i));
  const std::string dir = t.dir();
  // The fake run prints the lines, ends well and writes the folder through its callback, so the
  // verification afterwards has files to look at. The callback holds its own copy of the path.
  t.models->runs = {FakeRun{lines, RanOK(), [dir] { WriteModelFolder(dir, false); }}};
  t.detail(true);
  (void)t.m.handleKey("d");
  // Kept rather than run at once, so the card can be seen before the first line has arrived.
  const Cmd start = t.m.handleKey("y");
  EXPECT_TRUE(Shows(t.card(), "  (waiting for downloader output…)"));
  EXPECT_TRUE(Shows(t.card(), "Log:"));
  EXPECT_EQ(CmdKind(DriveStream(t.m, start)), "none");
  EXPECT_EQ(t.m.biDownloadLines, std::vector<std::string>(lines.begin() + 1, lines.end()));
  ASSERT_EQ(t.m.biPhase, biPhaseModelDone);
  ASSERT_TRUE(t.m.biDownload);
  EXPECT_TRUE(t.m.biDownload->Success);
  // The screen worked out its path before the download began. The two are equal because both come
  // from the same stamp.
  EXPECT_EQ(t.m.biDownload->LogPath, t.m.biDownloadLogPath);
  EXPECT_TRUE(biModelReady(t.m));
  const Lines card = t.card();
  EXPECT_TRUE(Shows(card, "Download complete."));
  EXPECT_TRUE(Shows(card, "  model.json:  written"));
  EXPECT_TRUE(Shows(card, "g generate profile, esc back."));
  EXPECT_EQ(ToneOf(card), 1);
  // Once the stream has ended, the folder must be free for another job.
  EXPECT_TRUE(testing::TargetFreed(dir));
}

TEST(BuiltinInstaller, SpinnerFrames) {
  BuiltinHome t;
  t.detail(true);
  (void)t.m.handleKey("d");
  const Cmd start = t.m.handleKey("y");
  // Four frames that repeat: spin 4 shows "|" again, as spin 0 does.
  const std::string frames[] = {"|", "/", "-", "\\", "|"};
  for (int spin = 0; spin <= 4; spin++) {
    // The counters are set by hand instead of by ticks, so the test does not wait for real
    // seconds.
    t.m.biDownloadSpin = spin;
    t.m.biDownloadElapsed = spin;
    EXPECT_TRUE(Shows(t.card(), frames[spin] + " downloading… " + std::to_string(spin) +
                                    "s elapsed (streaming live output below)"))
        << spin;
  }
}

TEST(BuiltinInstaller, MissingImageRemedies) {
  // A usable download host: the update screen can install the tuned image.
  testkit::ScopedEnv host(std::string(installer::kTunedImageURLEnv), "https://r2.example.test");
  const std::string r2(installer::r2TunedImages[0].Tag);
  const std::string local = "local/llm-scaler-vllm:own-build";
  struct Case {
    std::string ref;
    std::vector<std::string> shows;
  } cases[] = {
      {r2,
       {"  tuned image:   MISSING (" + r2 + ")",
        "Profile generation is blocked until the tuned image is installed:",
        "  Check for Varnex update under Installer / Setup; the tuned image is installed",
        "Run Check for Varnex update under Installer / Setup, then return."}},
      {local,
       {"  tuned image:   MISSING (" + local + ")", "  image " + local + " is a local-only tag",
        "Varnex does not pull or load a local image from this screen.",
        "Load or build the local image by hand, check it under Image Manager (pinned Intel"}},
  };
  // The answer is sent by hand and not through `detail`, which would send the recipe's own image:
  // here the reference in the message decides which remedy is shown.
  for (const auto& c : cases) {
    BuiltinHome t;
    ASSERT_EQ(CmdKind(t.m.handleKey("enter")), "job");
    (void)t.m.Update(biImageCheckMsg{t.m.biJob, c.ref, false});
    const Lines card = t.card();
    for (const auto& s : c.shows) EXPECT_TRUE(Shows(card, s)) << c.ref << ": " << s;
    EXPECT_EQ(ToneOf(card), 2) << c.ref;
    EXPECT_TRUE(Shows(card, "esc back.")) << c.ref;
  }
}

TEST(BuiltinInstaller, DetailAndListLabels) {
  BuiltinHome t;
  Lines list = t.card();
  EXPECT_TRUE(Shows(list, "Choose a tested model to install:"));
  EXPECT_TRUE(Shows(list, "▸ " + std::string(kRecipe) + "  ["));
  EXPECT_TRUE(Shows(list, "      installed: no (would download to Qwen__Qwen3.6-27B-FP8)"));
  // The folder appears without a new list message, and the next card already says "yes": the label
  // follows the disk at the time of drawing.
  WriteModelFolder(t.dir());
  EXPECT_TRUE(Shows(t.card(), "      installed: yes (Qwen__Qwen3.6-27B-FP8)"));
  // A copy is changed, so the list on the screen keeps its entry. "../up" gives no usable folder
  // name and the label says so instead of showing a path.
  runtimeops::RecipeOption odd = t.entry();
  odd.ModelSource = "../up";
  EXPECT_EQ(builtinInstalledLabel(t.root(), odd), "slug: (unresolved)");

  t.detail(true);
  const Lines detail = t.card();
  EXPECT_TRUE(Shows(detail, "  local dest:    " + t.dir()));
  EXPECT_TRUE(Shows(detail, "  profile name:  from_" + std::string(kRecipe)));
  EXPECT_TRUE(Shows(detail, "  model:  installed locally — verify PASS"));
  EXPECT_TRUE(Shows(detail, "  tuned image:   present ("));
  EXPECT_TRUE(Shows(detail, "g generate profile, esc back."));
  EXPECT_EQ(ToneOf(detail), 0);
  // The first hint belongs to the phase and the last to the model manager, which shows that the
  // common hints follow those of the installer.
  const Hints hints = modelManagerFooter(t.m);
  ASSERT_GE(hints.size(), 2u);
  EXPECT_EQ(hints[0].Key, "g");
  EXPECT_EQ(hints.back().Key, "q");
}

TEST(BuiltinInstaller, DoneViews) {
  struct Case {
    std::string name;
    bool suffixed;
    // Empty means the question is still open; a value means it was answered, whatever came of it.
    std::optional<runtimeops::ApplyResult> set;
    std::vector<std::string> shows;
    int tone;
  };
  runtimeops::ApplyResult already;  // not written, no error: it was active already
  runtimeops::ApplyResult conflict;
  // A conflict comes with a successful write: the marker was set, and the card adds a warning
  // instead of reporting a failure.
  conflict.Wrote = true;
  conflict.Conflict = "a different Varnex runtime (vllm-x) is currently serving on port 8000";
  runtimeops::ApplyResult failed;
  // `Wrote` stays false and `Err` is filled, which sets this case apart from `already`, where both
  // are at their defaults.
  failed.Err = "could not write the active-profile marker: disk full";
  const Case cases[] = {
      {"question open, suffixed",
       true,
       std::nullopt,
       {"Tested model installed and profile generated.",
        "  (a unique suffix was added to avoid a collision)",
        "Set the new profile as the active profile? (y/N)", "y set active, n/esc return."},
       1},
      {"already active",
       false,
       already,
       {"The active profile was left unchanged.",
        "Next: Start / load model (main menu) after setting it active."},
       1},
      {"conflict",
       false,
       conflict,
       {"Active profile set to the new profile.", "Warning:", "  a different Varnex runtime"},
       2},
      {"activation failed",
       false,
       failed,
       {"The profile was created, but setting it active failed:", "  could not write the",
        "The active profile was left unchanged."},
       3},  // a failed activation is drawn as a failure
  };
  for (const auto& c : cases) {
    BuiltinHome t;
    runtimeops::RecipeProfileResult p;
    p.Wrote = true;
    p.ProfilePath = "/home/u/varnex/profiles/generated/from_x.env";
    p.ProfileName = "from_x";
    p.Suffixed = c.suffixed;
    // The state is put together by hand, because the views depend only on these fields and not on
    // how the phase was reached.
    t.m.biResult = p;
    t.m.biSetActive = c.set;
    t.m.biPhase = biPhaseDone;
    const Lines card = t.card();
    for (const auto& s : c.shows) EXPECT_TRUE(Shows(card, s)) << c.name << ": " << s;
    EXPECT_EQ(ToneOf(card), c.tone) << c.name;
    if (!c.suffixed) {
      EXPECT_FALSE(Shows(card, "a unique suffix")) << c.name;
    }
  }
}

TEST(BuiltinInstaller, RefusedView) {
  BuiltinHome t;
  // No error text is set, so its line stays blank. The second half fills `biErr` and finds the
  // text at that same index 2.
  t.m.biPhase = biPhaseRefused;
  const std::vector<std::string> empty = t.body();
  ASSERT_GE(empty.size(), 3u);
  EXPECT_EQ(empty[0], "The tested model profile could not be generated.");
  EXPECT_EQ(empty[1], "");
  EXPECT_EQ(empty[2], "");
  EXPECT_EQ(empty[3],
            "Acquire before launch: estimate → download → verify → point profile → start.");
  EXPECT_EQ(ToneOf(t.card()), 2);
  t.m.biErr = "recipe image not installed: img";
  const std::vector<std::string> withErr = t.body();
  EXPECT_EQ(withErr[2], "recipe image not installed: img");
}

TEST(BuiltinInstaller, RecipeThatDoesNotLoadIsRefused) {
  BuiltinHome t;
  // Only the ID is changed, so the row can still be selected but its recipe cannot be loaded. The
  // refusal must come at once, without starting a job.
  t.m.biList[t.m.biCursor].ID = "no-such-recipe";
  EXPECT_EQ(CmdKind(t.m.handleKey("enter")), "none");
  EXPECT_EQ(t.m.biPhase, biPhaseRefused);
  EXPECT_EQ(t.m.biErr, "The selected recipe could not be loaded: no-such-recipe");
  EXPECT_TRUE(Shows(t.card(), "The selected recipe could not be loaded: no-such-recipe"));
}

// Results of a closed or reopened screen never reach the new opening.
TEST(BuiltinInstaller, StaleResultsAreDropped) {
  BuiltinHome t;
  const auto list = t.m.biList;
  const int cursor = t.m.biCursor;
  (void)t.m.handleKey("enter");
  // The tag has to be read before the screen closes, as the reopened screen gets a new one.
  const uint64_t stale = t.m.biJob;
  (void)t.m.handleKey("esc");
  (void)openModelManager(t.m, kAction);
  (void)t.m.Update(biListMsg{{}, list});
  // The new list message may move the cursor, so it is put back to open the same model as before.
  t.m.biCursor = cursor;
  (void)t.m.handleKey("enter");
  ASSERT_TRUE(t.m.mmRunning);
  // If the two tags were equal, the messages below would be accepted and the test would say
  // nothing about stale results.
  ASSERT_NE(t.m.biJob, stale);
  (void)t.m.Update(biImageCheckMsg{stale, "img", true});
  EXPECT_TRUE(t.m.mmRunning);
  EXPECT_FALSE(t.m.biImageChecked);
  runtimeops::RecipeProfileResult p;
  p.Wrote = true;
  (void)t.m.Update(biProfileMsg{stale, p});
  EXPECT_FALSE(t.m.biResult);
  (void)t.m.Update(biDownloadDoneMsg{12345678, Result(true, "PASS")});
  // A successful result from a stream that this screen never started must leave no trace, not even
  // a changed phase.
  EXPECT_FALSE(t.m.biDownload);
  EXPECT_EQ(t.m.biPhase, biPhaseDetail);
  // The current request's answer counts.
  (void)t.m.Update(biImageCheckMsg{t.m.biJob, "img", true});
  EXPECT_FALSE(t.m.mmRunning);
  EXPECT_TRUE(t.m.biImagePresent);
}

TEST(BuiltinInstaller, ProfileJobWritesTheProfileAndASecondGetsASuffix) {
  BuiltinHome t;
  // `detail` only tells the screen that the image is there. The job asks the fake runner itself,
  // so the image must be installed there too.
  t.images->installed.insert(t.entry().Image);
  WriteModelFolder(t.dir());
  t.detail(true);
  // "g" returns the command without running it, so the card of the running phase can be checked
  // first. `job.run()()` then does the work on this thread and yields its message.
  const Cmd job = t.m.handleKey("g");
  ASSERT_EQ(CmdKind(job), "job");
  EXPECT_TRUE(Shows(t.card(), "Generating the launch profile from the recipe…"));
  (void)t.m.Update(job.run()());
  ASSERT_EQ(t.m.biPhase, biPhaseDone) << t.m.biErr;
  ASSERT_TRUE(t.m.biResult);
  EXPECT_EQ(t.m.biResult->ProfileName, std::string("from_") + kRecipe);
  EXPECT_FALSE(t.m.biResult->Suffixed);
  EXPECT_TRUE(std::filesystem::exists(t.m.biResult->ProfilePath));
  // Nothing is made active before y.
  EXPECT_FALSE(std::filesystem::exists(t.state() + "/.current_profile"));
  (void)t.m.handleKey("y");
  ASSERT_TRUE(t.m.biSetActive);
  EXPECT_TRUE(t.m.biSetActive->Wrote);
  // The marker must hold the path of the new profile. It is trimmed because the file may end in a
  // line break.
  EXPECT_EQ(sys::TrimSpace(sys::ReadFile(t.state() + "/.current_profile").value_or("")),
            t.m.biResult->ProfilePath);
  EXPECT_TRUE(Shows(t.card(), "Active profile set to the new profile."));

  // Started without the screen, so the tag 7 is never compared. The first profile is still on
  // disk, so the same name is taken and the second becomes "from_dual-b70-qwen36-27b-fp8-2".
  const Cmd again =
      runBuiltinProfileGenCmd(t.h.path(), kRecipe, t.images, t.deleter,
                              std::string("from_") + kRecipe, t.m.biHW, "2026-12-14T20:00:00Z", 7);
  const auto second = std::any_cast<biProfileMsg>(again.run()());
  ASSERT_TRUE(second.result.Wrote) << second.result.Err;
  EXPECT_TRUE(second.result.Suffixed);
  EXPECT_EQ(second.result.ProfileName, std::string("from_") + kRecipe + "-2");
}

TEST(BuiltinInstaller, AFolderThatCannotBePreparedRefusesTheProfile) {
  BuiltinHome t;
  t.images->installed.clear();
  // Only the parent folder is made; a plain file then takes the model folder's own path, so the
  // folder can be neither used nor created.
  std::filesystem::create_directories(t.root());
  (void)sys::WriteFileAtomic(t.dir(), "not a folder", 0644);
  t.detail(true);
  // Called directly, since "g" would be ignored here: a file in place of the folder is no ready
  // model.
  const Cmd job = startBuiltinProfileGen(t.m);
  (void)t.m.Update(job.run()());
  EXPECT_EQ(t.m.biPhase, biPhaseRefused);
  EXPECT_FALSE(t.m.biErr.empty());
  EXPECT_FALSE(t.m.biResult);
  // The refusal must leave the file as it was, neither removed nor replaced by a folder.
  EXPECT_EQ(sys::ReadFile(t.dir()).value_or(""), "not a folder");
  EXPECT_TRUE(Shows(t.card(), "The tested model profile could not be generated."));
}

TEST(BuiltinInstaller, FooterByPhase) {
  BuiltinHome t;
  // Reads the model anew at each call, so the state is changed step by step below and the hints
  // compared after each change. The empty tail leaves only the phase's own hints.
  auto keys = [&] {
    std::vector<std::string> out;
    for (const auto& h : builtinFooter(t.m, {})) out.push_back(h.Key + " " + h.Label);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(keys(), (V{"↑/↓/j/k move", "enter details", "r refresh", "esc back"}));
  t.detail(false);
  EXPECT_EQ(keys(), (V{"esc back"}));
  // The image has already been checked by `detail(false)`, so this one flag lifts the block, and
  // with no local model the download is offered.
  t.m.biImagePresent = true;
  EXPECT_EQ(keys(), (V{"d download model", "esc back"}));
  t.m.biPhase = biPhaseDownloadConfirm;
  EXPECT_EQ(keys(), (V{"y download", "n/enter cancel", "esc back"}));
  t.m.biPhase = biPhaseModelDone;
  t.m.biDownload = Result(false, "");
  EXPECT_EQ(keys(), (V{"r retry resume", "v verify", "esc back"}));
  t.m.biPhase = biPhaseDone;
  EXPECT_EQ(keys(), (V{"y set active", "n/enter keep current", "esc back"}));
  // The phase is still `biPhaseDone`, but a running job takes precedence and leaves only the way
  // back.
  t.m.mmRunning = true;
  EXPECT_EQ(keys(), (V{"esc back"}));
}

}  // namespace mm_builtin_test
}  // namespace
}  // namespace varnex::frontend
