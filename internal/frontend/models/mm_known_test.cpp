/*
 * Drives the model manager's mode 4 with key presses and messages, then compares phase, command
 * kind, card text and files on disk. The path runs from the list (phase 2) over the confirmation
 * (3) to a streamed download (6) or, for a complete folder, straight to the profile job (4), and
 * ends in the result (5), which may hold a recovery choice, a profile error or the activation
 * question. Commands come back as values: a test runs them itself or sends the message they would
 * have produced. Such a message must carry the current stream or job id, so the id is read after
 * the key that started the work. Jobs also claim their target directory, and a second job on a
 * claimed directory is refused.
 */
#include "internal/frontend/models/mm_known.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "internal/frontend/jobs/job_helpers.hpp"
#include "internal/frontend/models/downloads_test_support_test.hpp"
#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_views.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/model_repair.hpp"

namespace varnex::frontend {
namespace {

using installer::testing::FakeRun;
using installer::testing::RanFailed;
using installer::testing::RanOK;
using testing::CardBody;
using testing::CmdKind;
using testing::DownloadsHome;
using testing::DriveStream;
using testing::Shows;
using testing::ToneOf;
using testing::WriteModelFolder;
using testing::WritePartialFolder;
using uikit::term::Cmd;

// Opens the manager in mode 4; the manual download, update and deletion screens used further down
// are opened by other action names.
constexpr const char* kAction = "mm_known_working_downloads";

// A home with mode 4 open on its list.
struct KnownHome : DownloadsHome {
  // The returned command is dropped, so work that opening asks for is not run here.
  KnownHome() { (void)openModelManager(m, kAction); }
  // Reads the list held by the screen, with a checked index: it throws once a test has cleared
  // mmKnown.
  const installer::KnownModel& model(int i = 0) const { return m.mmKnown.at(i); }
  // Computed from the slug alone, so the path is valid to ask for before the folder exists.
  std::string dirOf(int i = 0) const { return root() + "/" + model(i).Slug; }
  // The downloader leaves a complete folder for model `i` behind.
  void downloadSucceeds(int i = 0, std::vector<std::string> lines = {"Fetching 3 files"}) {
    // Copied by value into the hook below, which runs later during the download, when this
    // function's locals are gone.
    const std::string dir = dirOf(i);
    // Replaces the planned runs with a single one: its output lines, a good exit, then a hook that
    // writes the model's files. The false leaves out model.json, so a test that finds that file
    // afterwards knows that the download code added it.
    models->runs = {FakeRun{std::move(lines), RanOK(), [dir] { WriteModelFolder(dir, false); }}};
  }
  Lines card() const { return renderModelManager(m, 120); }
};

// Builds the result that a done message carries. Status and success are independent: ("FAIL",
// true) is a download that finished but did not pass verification, while an empty status leaves
// Verified unset, as if no check had run. Slug and path are fixed and need not belong to the model
// under the cursor.
installer::DownloadResult Downloaded(const std::string& status, bool success = true) {
  installer::DownloadResult r;
  r.Repo = "org/model";
  r.Revision = "main";
  r.Slug = "org__model";
  r.HostPath = "/models-root/org__model";
  r.Success = success;
  // The 5 appears again in the result view, which must say "after 5 attempts".
  r.Attempts = success ? 1 : 5;
  if (!success) r.Err = "model download failed";
  if (!status.empty()) {
    r.Verified = true;
    r.Verify.Status = status;
  }
  return r;
}

// A profile file the activation can point the marker at.
runtimeops::RecipeProfileResult WrittenProfile(const DownloadsHome& t, const std::string& name,
                                               const std::string& port = "8000") {
  // The file and the returned result must agree, because the card shows the result while the
  // activation works from the path. For "from_x" the file is profiles/generated/from_x.env and the
  // container is vllm-from_x.
  const std::string path = t.state() + "/profiles/generated/" + name + ".env";
  std::filesystem::create_directories(t.state() + "/profiles/generated");
  // Every required launch key: a profile the activation may select.
  (void)sys::WriteFileAtomic(
      path,
      "PROFILE_NAME=\"" + name + "\"\nCONTAINER_NAME=\"vllm-" + name + "\"\nPORT=\"" + port +
          "\"\nMODEL=\"/models/org__model\"\nIMAGE=\"img:1\"\nTP_SIZE=\"1\"\n"
          "QUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\nMAX_MODEL_LEN=\"8192\"\n"
          "MAX_BATCHED_TOKENS=\"8192\"\nGPU_MEMORY_UTILIZATION=\"0.9\"\n",
      0644);
  runtimeops::RecipeProfileResult p;
  p.ProfilePath = path;
  p.ProfileName = name;
  p.Container = "vllm-" + name;
  p.Model = "/models/org__model";
  p.Image = "img:1";
  p.Port = port;
  p.Wrote = true;
  return p;
}

// Brings the screen to the result of a profile creation for model 0.
void ProfileDone(KnownHome& t, const runtimeops::RecipeProfileResult& p) {
  // The complete folder has to be there before y, or the key would start a download instead of the
  // profile job. The job itself is not run; its result is sent as a message under the id that y
  // has just set. A failed ASSERT returns from this helper only, and the calling test goes on.
  WriteModelFolder(t.dirOf());
  t.m.mmPhase = 3;
  ASSERT_EQ(CmdKind(t.m.handleKey("y")), "job");
  (void)t.m.Update(mmKnownProfileMsg{t.m.mmKnownJob, p});
  ASSERT_EQ(t.m.mmPhase, 5);
}

// ---- transitions -------------------------------------------------------------

TEST(KnownDownloads, TransitionsByPhaseAndEvent) {
  // One transition: setup brings a new home to the starting state, event makes the step under
  // test, and the remaining fields say what must hold afterwards.
  struct Row {
    std::string name;
    std::function<void(KnownHome&)> setup;
    // Null when setup has already made the transition; cmd is then not compared, as its command
    // was dropped.
    std::function<Cmd(KnownHome&)> event;
    int phase;  // -1: the screen closed
    std::string cmd;
    bool running;
  };
  auto key = [](std::string k) { return [k](KnownHome& t) { return t.m.handleKey(k); }; };
  // Sets the phase directly and touches no files, so the model still has no folder and y at the
  // confirmation leads to a download.
  auto at = [](int phase) { return [phase](KnownHome& t) { t.m.mmPhase = phase; }; };
  // A new home has no model folder, which is why y enters phase 6 here. The stream command is
  // dropped, so the phase stays until a row sends a message or presses a key.
  auto streaming = [](KnownHome& t) {
    t.m.mmPhase = 3;
    (void)t.m.handleKey("y");
    ASSERT_EQ(t.m.mmPhase, 6);
  };
  // The returned function reads mmKnownCh when the event runs, not when the table is built: the
  // stream does not exist before setup has pressed y.
  auto done = [](std::string status, bool success) {
    return [status, success](KnownHome& t) {
      return t.m.Update(
          mmKnownDownloadDoneMsg{streamID(t.m.mmKnownCh), Downloaded(status, success)});
    };
  };
  // The counterpart of streaming: the same phase and key, but a complete folder turns y into the
  // profile job.
  auto profiling = [](KnownHome& t) {
    WriteModelFolder(t.dirOf());
    t.m.mmPhase = 3;
    (void)t.m.handleKey("y");
    ASSERT_TRUE(t.m.mmRunning);
  };
  auto recovery = [streaming](KnownHome& t) {
    streaming(t);
    (void)t.m.Update(mmKnownDownloadDoneMsg{streamID(t.m.mmKnownCh), Downloaded("", false)});
  };
  // Ends in phase 5 like a failed download, but with a profile error stored, and this changes what
  // the keys do there.
  auto profileFailed = [profiling](KnownHome& t) {
    profiling(t);
    runtimeops::RecipeProfileResult failed;
    failed.Err = "recipe image not installed";
    (void)t.m.Update(mmKnownProfileMsg{t.m.mmKnownJob, failed});
  };
  auto written = [](KnownHome& t) { ProfileDone(t, WrittenProfile(t, "from_x")); };
  auto answered = [written](KnownHome& t) {
    written(t);
    (void)t.m.handleKey("n");
  };
  // Phase 5 stands for several states, told apart by what is stored: r starts the download again
  // after a failed download (6) but goes back to the list after a failed profile (2). The default
  // answer differs too: enter closes the screen at the confirmation, yet at the activation
  // question it keeps the profile and stays in phase 5.
  const Row rows[] = {
      // The question opens with its check of what blocks the profile.
      {"list: enter on a model confirms", at(2), key("enter"), 3, "job", false},
      {"list: j moves, stays in the list", at(2), key("j"), 2, "none", false},
      {"list: esc closes", at(2), key("esc"), -1, "none", false},
      {"confirm: y on a missing model downloads", at(3), key("y"), 6, "stream", false},
      {"confirm: y on a partial folder resumes the download",
       [](KnownHome& t) {
         // An incomplete folder takes the same branch as a missing one, so the expected phase is 6
         // and not 4.
         WritePartialFolder(t.dirOf());
         t.m.mmPhase = 3;
       },
       key("y"), 6, "stream", false},
      {"confirm: y on a complete model makes the profile", profiling, nullptr, 4, "job", true},
      {"confirm: enter takes the default, no, and closes", at(3), key("enter"), -1, "none", false},
      {"confirm: n closes", at(3), key("n"), -1, "none", false},
      {"streaming: a good result makes the profile", streaming, done("PASS", true), 4, "job", true},
      {"streaming: WARN still makes the profile", streaming, done("WARN", true), 4, "job", true},
      {"streaming: FAIL goes to recovery", streaming, done("FAIL", true), 5, "none", false},
      {"streaming: a failure goes to recovery", streaming, done("", false), 5, "none", false},
      {"streaming: enter does nothing", streaming, key("enter"), 6, "none", false},
      {"streaming: backspace closes", streaming, key("backspace"), -1, "none", false},
      {"profile running: y is ignored", profiling, key("y"), 4, "none", true},
      {"profile running: the result shows", profiling,
       [](KnownHome& t) {
         return t.m.Update(mmKnownProfileMsg{t.m.mmKnownJob, WrittenProfile(t, "from_y")});
       },
       5, "none", false},
      {"recovery: r downloads again", recovery, key("r"), 6, "stream", false},
      {"recovery: v verifies", recovery, key("v"), 5, "none", false},
      {"recovery: enter does nothing", recovery, key("enter"), 5, "none", false},
      {"profile failed: r returns to the list", profileFailed, key("r"), 2, "none", false},
      {"profile failed: enter does nothing", profileFailed, key("enter"), 5, "none", false},
      {"profile failed: esc closes", profileFailed, key("esc"), -1, "none", false},
      {"profile written: enter takes the default and keeps it", written, key("enter"), 5, "none",
       false},
      {"profile written: n keeps it", written, key("n"), 5, "none", false},
      {"answered: enter does nothing", answered, key("enter"), 5, "none", false},
      {"answered: esc closes", answered, key("esc"), -1, "none", false},
  };
  for (const auto& row : rows) {
    // A new home for each row, so that files and phases of one row cannot decide the next.
    KnownHome t;
    row.setup(t);
    const Cmd c = row.event ? row.event(t) : Cmd{};
    // A closed screen is judged by mmActive alone; the command and running values in those rows
    // are not compared.
    if (row.phase < 0) {
      EXPECT_FALSE(t.m.mmActive) << row.name;
      continue;
    }
    EXPECT_TRUE(t.m.mmActive) << row.name;
    // None of these transitions may leave mode 4; the recovery key that does is covered by the
    // next test.
    EXPECT_EQ(t.m.mmMode, 4) << row.name;
    EXPECT_EQ(t.m.mmPhase, row.phase) << row.name;
    if (row.event) {
      EXPECT_EQ(CmdKind(c), row.cmd) << row.name;
    }
    EXPECT_EQ(t.m.mmRunning, row.running) << row.name;
  }
}

TEST(KnownDownloads, RecoveryDeleteOpensTheDeletionOfThatDirectory) {
  KnownHome t;
  WritePartialFolder(t.dirOf());
  t.m.mmPhase = 3;
  (void)t.m.handleKey("y");
  installer::DownloadResult failed = Downloaded("", false);
  // The prepared result names org__model, which is not the folder made above. With the real slug
  // and path, d can find the directory that the failed download left.
  failed.Slug = t.model().Slug;
  failed.HostPath = t.dirOf();
  (void)t.m.Update(mmKnownDownloadDoneMsg{streamID(t.m.mmKnownCh), failed});
  ASSERT_TRUE(knownDownloadNeedsRecovery(t.m));
  (void)t.m.handleKey("d");
  // The deletion opens with a model already selected, so what matters is that it is the one whose
  // download failed and not merely some row of the list.
  EXPECT_EQ(t.m.mmMode, 8);
  EXPECT_EQ(t.m.mmPhase, 3);
  const installer::LocalModel* sel = mmSelected(t.m);
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(sel->Slug, t.model().Slug);
}

TEST(KnownDownloads, ListCursorStaysInsideAndRefreshKeepsIt) {
  KnownHome t;
  const int n = static_cast<int>(t.m.mmKnown.size());
  // Two entries are the least for which the steps below tell something: with n = 2 the five
  // presses of j stop at row 1, and up then gives row 0.
  ASSERT_GE(n, 2);
  (void)t.m.handleKey("k");
  EXPECT_EQ(t.m.mmCursor, 0);
  // Three presses more than there are rows, so the cursor is pushed against the end of the list.
  for (int i = 0; i < n + 3; i++) (void)t.m.handleKey("j");
  EXPECT_EQ(t.m.mmCursor, n - 1);
  (void)t.m.handleKey("up");
  EXPECT_EQ(t.m.mmCursor, n - 2);
  t.m.mmCursor = n + 5;  // a list that shrank under the cursor
  (void)t.m.handleKey("r");
  // Refresh pulls the cursor back to the last row rather than to the first: with n = 2 it goes
  // from 7 to 1.
  EXPECT_EQ(t.m.mmCursor, n - 1);
}

// ---- the local status and the skip of a complete model -------------------

TEST(KnownDownloads, LocalStatusOfAModelFolder) {
  KnownHome t;
  const installer::KnownModel k = t.model();
  struct Case {
    std::string name;
    // Writes the folder's state for the case; the loop has emptied the directory before.
    std::function<void()> make;
    std::string status;
    // exists without ready is the incomplete folder, for which the confirmation card speaks of
    // resuming or repairing.
    bool exists, ready;
  } cases[] = {
      {"no folder", [] {}, "needs download", false, false},
      // The status names what is missing, not only the grade.
      {"partial folder", [&] { WritePartialFolder(t.dirOf()); },
       "incomplete (model.json, tokenizer, weights missing)", true, false},
      {"files without model.json", [&] { WriteModelFolder(t.dirOf(), false); },
       "incomplete (model.json missing)", true, false},
      {"complete", [&] { WriteModelFolder(t.dirOf()); }, "model is ready", true, true},
  };
  for (const auto& c : cases) {
    // The cases share one home. Without this, files from the case before would still be there and
    // could change which parts are reported as missing.
    std::filesystem::remove_all(t.dirOf());
    c.make();
    const KnownLocalStatus st = knownModelLocalStatus(t.root(), k);
    EXPECT_EQ(st.status, c.status) << c.name;
    EXPECT_EQ(st.exists, c.exists) << c.name;
    EXPECT_EQ(st.ready, c.ready) << c.name;
    // Both paths are filled in even when there is no folder yet, so a card can name the place of a
    // future download.
    EXPECT_EQ(st.hostPath, t.dirOf()) << c.name;
    // Inside a container the folder lies under /models with the same slug, whatever the home's
    // root is.
    EXPECT_EQ(st.containerPath, "/models/" + k.Slug) << c.name;
  }
  installer::KnownModel bad = k;
  // The slug is left intact and the last case has left a complete folder for it. That exists is
  // still false shows that a source which cannot be parsed is not reported as present on the
  // strength of its files.
  bad.RepoID = "../escape";
  const KnownLocalStatus st = knownModelLocalStatus(t.root(), bad);
  EXPECT_TRUE(st.status.starts_with("missing (invalid model source")) << st.status;
  EXPECT_FALSE(st.exists);
}

TEST(KnownDownloads, ACompleteModelSkipsTheDownload) {
  KnownHome t;
  WriteModelFolder(t.dirOf());
  (void)t.m.handleKey("enter");
  ASSERT_TRUE(Shows(t.card(), "Create ready-to-run profile?"));
  const Cmd c = t.m.handleKey("y");
  EXPECT_EQ(CmdKind(c), "job");
  EXPECT_EQ(t.m.mmPhase, 4);
  // The checks from here on look for traces of a download: a log path, output lines, a stream, a
  // runner call and a log archive on disk. One of them would mean that y had started a stream
  // before it turned to the profile.
  EXPECT_TRUE(t.m.mmKnownDownloadLogPath.empty());
  EXPECT_TRUE(t.m.mmKnownLines.empty());
  EXPECT_FALSE(t.m.mmKnownCh);
  EXPECT_TRUE(t.models->calls.empty());
  EXPECT_FALSE(std::filesystem::exists(t.state() + "/logs/archive"));
  EXPECT_TRUE(Shows(t.card(), "Creating ready-to-run profile for " + t.model().Label + " …"));
}

// ---- the stream --------------------------------------------------------------

TEST(KnownDownloads, NineLinesLeaveTheLastEight) {
  KnownHome t;
  std::vector<std::string> lines;
  for (int i = 1; i <= 9; i++) lines.push_back("line " + std::to_string(i));
  t.downloadSucceeds(0, lines);
  (void)t.m.handleKey("enter");
  // Runs the stream to its end and hands back the command that followed the finished download.
  // That command is not run, which is why the phase below is still 4.
  const Cmd after = DriveStream(t.m, t.m.handleKey("y"));
  EXPECT_EQ(t.m.mmKnownLines, std::vector<std::string>(lines.begin() + 1, lines.end()));
  // The good download goes on to the profile.
  EXPECT_EQ(CmdKind(after), "job");
  EXPECT_EQ(t.m.mmPhase, 4);
  ASSERT_TRUE(t.m.mmDownload);
  EXPECT_TRUE(t.m.mmDownload->Success);
  ASSERT_TRUE(t.m.mmVerify);
  EXPECT_EQ(t.m.mmVerify->Status, "PASS");
  EXPECT_EQ(t.m.mmKnownDownloadLogPath, t.m.mmDownload->LogPath);
  // The claim on the directory has to end with the download, or the next job on the same model
  // would be refused.
  EXPECT_TRUE(testing::TargetFreed(t.dirOf()));
}

TEST(KnownDownloads, DownloadViewSpinnerWaitingLineAndLog) {
  KnownHome t;
  (void)t.m.handleKey("enter");
  // Kept but not run, so no output arrives and the waiting line stays on the card.
  const Cmd start = t.m.handleKey("y");
  ASSERT_EQ(t.m.mmPhase, 6);
  EXPECT_TRUE(Shows(t.card(), "  waiting for downloader output…"));
  EXPECT_TRUE(Shows(t.card(), "Download log:"));
  // Four frames and a fifth entry for the wrap: spin 4 must show the first frame again.
  const std::string frames[] = {"|", "/", "-", "\\", "|"};
  for (int spin = 0; spin <= 4; spin++) {
    // Set by hand instead of by waiting for ticks. The last round leaves 40 seconds in
    // mmKnownElapsed, which the tick below builds on.
    t.m.mmKnownSpin = spin;
    t.m.mmKnownElapsed = spin * 10;
    EXPECT_TRUE(Shows(t.card(), frames[spin] + " downloading… " + std::to_string(spin * 10) +
                                    "s elapsed (streaming live output below)"))
        << spin;
  }
  // A tick of this stream counts and asks for the next one.
  const uint64_t id = streamID(t.m.mmKnownCh);
  t.m.mmKnownSpin = 0;
  EXPECT_EQ(CmdKind(t.m.Update(mmKnownDownloadTickMsg{id})), "other");
  EXPECT_EQ(t.m.mmKnownSpin, 1);
  // Elapsed goes on from the loop's 4 * 10 = 40, while the spin was put back to 0 just before.
  EXPECT_EQ(t.m.mmKnownElapsed, 41);
  // A tick of another stream is dropped and ends its ticking.
  EXPECT_EQ(CmdKind(t.m.Update(mmKnownDownloadTickMsg{id + 1000})), "none");
  EXPECT_EQ(t.m.mmKnownSpin, 1);
}

TEST(KnownDownloads, NoDownloaderImageEndsAtOnceInRecovery) {
  KnownHome t;
  // Without an image the stream still delivers a result, so the screen reaches phase 5 by the
  // usual way and not by a special case in the test.
  t.images->installed.clear();
  (void)t.m.handleKey("enter");
  (void)DriveStream(t.m, t.m.handleKey("y"));
  ASSERT_EQ(t.m.mmPhase, 5);
  ASSERT_TRUE(t.m.mmDownload);
  // Zero attempts goes with the empty call list below: the runner was not asked, and the card must
  // not speak of failed attempts.
  EXPECT_EQ(t.m.mmDownload->Attempts, 0);
  EXPECT_TRUE(t.m.mmDownload->Err.starts_with("no downloader image is installed"));
  EXPECT_TRUE(t.models->calls.empty());
  const Lines card = t.card();
  const auto body = CardBody(card);
  ASSERT_FALSE(body.empty());
  // Nothing ran: it did not fail, it never started.
  EXPECT_EQ(body[0], "Download not started: no downloader image is installed.");
  EXPECT_EQ(ToneOf(card), 2);
  // No folder: neither d nor v is offered, and neither acts; the remedy is
  // a downloader image, not a licence or a resume.
  EXPECT_FALSE(Shows(card, "  d  Delete exact model directory"));
  EXPECT_FALSE(Shows(card, "  v  Verify local files"));
  EXPECT_FALSE(Shows(card, "Gated or private repo?"));
  EXPECT_FALSE(Shows(card, "finished files are reused"));
  EXPECT_TRUE(Shows(card, "r  Retry the download (after installing a downloader image)"));
  (void)t.m.handleKey("v");
  EXPECT_FALSE(t.m.mmVerify);
  (void)t.m.handleKey("d");
  EXPECT_EQ(t.m.mmMode, 4);
}

// A closed screen never stalls its download, and nothing of it reaches a
// later opening; meanwhile a second download into the same directory is
// refused.
TEST(KnownDownloads, ClosedReopenedAndFloodedNeitherBlocksNorLeaks) {
  KnownHome t;
  std::vector<std::string> flood;
  for (int i = 0; i < 200; i++) flood.push_back("progress " + std::to_string(i));
  t.downloadSucceeds(0, flood);
  (void)t.m.handleKey("enter");
  const Cmd start = t.m.handleKey("y");
  ASSERT_EQ(CmdKind(start), "stream");
  // Saved while this stream is the current one; after the reopening it is needed to send messages
  // in the name of the old stream.
  const uint64_t oldStream = streamID(t.m.mmKnownCh);
  uikit::term::Cmd run;
  // The stream command is a batch. Taking out its kRun member lets the test receive a single
  // message by hand instead of driving the whole stream.
  for (const auto& c : start.batch()) {
    if (c.kind() == uikit::term::Cmd::Kind::kRun) run = c;
  }
  // run() gives the stored function and the second call executes it. The message is held back and
  // delivered after the reopening, as a late line would be.
  const uikit::term::Msg first = run.run()();  // the task runs; its first line
  ASSERT_TRUE(first.has_value());
  (void)t.m.handleKey("esc");
  ASSERT_FALSE(t.m.mmActive);
  (void)openModelManager(t.m, kAction);
  EXPECT_EQ(CmdKind(t.m.Update(first)), "none");
  EXPECT_EQ(CmdKind(t.m.Update(mmKnownDownloadTickMsg{oldStream})), "none");
  // A PASS is the most telling stale result: if it were accepted, the new screen would go on to a
  // profile job, and the phase and mmRunning checks below would fail.
  installer::DownloadResult stale = Downloaded("PASS");
  EXPECT_EQ(CmdKind(t.m.Update(mmKnownDownloadDoneMsg{oldStream, stale})), "none");
  EXPECT_TRUE(t.m.mmKnownLines.empty());
  EXPECT_EQ(t.m.mmPhase, 2);
  EXPECT_FALSE(t.m.mmRunning);
  EXPECT_FALSE(t.m.mmDownload);
  // The old task runs to its end although 200 lines found no reader.
  EXPECT_TRUE(testing::TargetFreed(t.dirOf()));
  // The planned run writes the files without model.json, so its presence shows that the old task
  // also did its closing work after the screen was gone.
  EXPECT_TRUE(std::filesystem::exists(t.dirOf() + "/model.json"));
}

TEST(KnownDownloads, ASecondDownloadIntoABusyDirectoryIsRefused) {
  KnownHome t;
  // The runner waits on this promise, which keeps the first download unfinished, and its directory
  // claimed, until set_value.
  std::promise<void> open;
  auto gated = std::make_shared<testing::GatedModelRunner>();
  gated->gate = open.get_future().share();
  t.m.instModelRunner = gated;
  (void)t.m.handleKey("enter");
  const Cmd first = t.m.handleKey("y");
  uikit::term::Cmd run;
  for (const auto& c : first.batch()) {
    if (c.kind() == uikit::term::Cmd::Kind::kRun) run = c;
  }
  // Receiving a message first makes sure that the first download really holds the directory before
  // the second one is tried; otherwise the order of the two would be left to chance.
  ASSERT_TRUE(run.run()().has_value());  // the first container is running
  (void)t.m.handleKey("esc");
  (void)openModelManager(t.m, kAction);
  (void)t.m.handleKey("enter");
  (void)DriveStream(t.m, t.m.handleKey("y"));
  ASSERT_EQ(t.m.mmPhase, 5);
  ASSERT_TRUE(t.m.mmDownload);
  // The expected text is built from the same target as the claim, so a refusal that names another
  // directory would not match.
  EXPECT_EQ(t.m.mmDownload->Err, busyTargetMessage(modelDirTarget(t.dirOf())));
  EXPECT_TRUE(Shows(t.card(), "another job is still working on"));
  open.set_value();
  // The claim belongs to the first download and goes when the open gate lets that task end.
  EXPECT_TRUE(testing::TargetFreed(t.dirOf()));
}

TEST(KnownDownloads, ADirectoryBeingFilledRefusesTheManualDownloadsAndItsDeletion) {
  KnownHome t;
  const installer::KnownModel k = t.model();
  const std::string dir = t.dirOf();
  std::promise<void> open;
  // Holds the download in the middle of its work, so the three jobs below meet a directory that is
  // still claimed.
  auto gated = std::make_shared<testing::GatedModelRunner>();
  gated->gate = open.get_future().share();
  t.m.instModelRunner = gated;
  (void)t.m.handleKey("enter");
  const Cmd first = t.m.handleKey("y");
  Cmd run;
  for (const auto& c : first.batch()) {
    if (c.kind() == uikit::term::Cmd::Kind::kRun) run = c;
  }
  ASSERT_TRUE(run.run()().has_value());  // the container is running
  // What the download has written so far, listed for update and deletion.
  t.h.writeModel(k.Slug, k.RepoID, false);
  const std::string busy = busyTargetMessage(modelDirTarget(dir));
  // Counted before the refused jobs start: if either number grew, a job would have reached its
  // runner or deleter in spite of the claim.
  const size_t downloads = t.models->calls.size();
  const size_t deletions = t.deleter->calls.size();

  // Three other ways to touch the same directory. Each start function returns the job without
  // running it, so the loop can check its kind first.
  struct Case {
    std::string name, action;
    std::function<Cmd(Model&)> start;
    // The two downloads report a refusal in mmDownload->Err, the deletion in mmDeleteErr.
    std::function<std::string(const Model&)> err;
  } cases[] = {
      {"manual download", "mm_download_model",
       [&](Model& m) {
         testing::Type(m, k.RepoID);
         testing::Press(m, {"enter", "enter"});
         return m.handleKey("y");
       },
       [](const Model& m) { return m.mmDownload ? m.mmDownload->Err : "no result"; }},
      {"update", "mm_update_existing_model",
       [](Model& m) {
         testing::Press(m, {"enter"});
         return m.handleKey("y");
       },
       [](const Model& m) { return m.mmDownload ? m.mmDownload->Err : "no result"; }},
      {"deletion", "mm_delete_local_model",
       [&](Model& m) {
         testing::Press(m, {"enter"});
         // The deletion is confirmed by typing the slug and pressing enter, not by y.
         testing::Type(m, k.Slug);
         return m.handleKey("enter");
       },
       [](const Model& m) { return m.mmDeleteErr; }},
  };
  for (const auto& c : cases) {
    // A separate model on the same home stands for another screen. It is refused as well, so the
    // claim does not live in the model that started the download.
    Model other = t.h.at();
    t.wire(other);
    testing::Activate(other, c.action);
    const Cmd job = c.start(other);
    ASSERT_EQ(CmdKind(job), "job") << c.name;
    (void)other.Update(job.run()());
    EXPECT_EQ(other.mmPhase, 5) << c.name;
    EXPECT_EQ(c.err(other), busy) << c.name;
    EXPECT_TRUE(testing::Shows(other, "another job is still working on")) << c.name;
    EXPECT_EQ(t.models->calls.size(), downloads) << c.name;
    EXPECT_EQ(t.deleter->calls.size(), deletions) << c.name;
    EXPECT_TRUE(std::filesystem::exists(dir + "/model.json")) << c.name;
    // A refused job leaves the running download's claim alone.
    EXPECT_EQ(claimJobTarget(modelDirTarget(dir)), nullptr) << c.name;
  }

  open.set_value();
  // The deletion below would be refused for as long as the claim is held, so its release has to be
  // awaited first.
  ASSERT_TRUE(testing::TargetFreed(dir));
  // Puts the files in place again, so that the deletion has a listed model to pick whatever the
  // ended download left behind.
  t.h.writeModel(k.Slug, k.RepoID, false);
  Model later = t.h.at();
  t.wire(later);
  testing::Activate(later, "mm_delete_local_model");
  // Index 2 is the deletion, so the order of the cases matters. The same keys that were refused
  // above now succeed, which leaves the claim as the reason for the refusal.
  const Cmd job = cases[2].start(later);
  ASSERT_EQ(CmdKind(job), "job");
  (void)later.Update(job.run()());
  EXPECT_TRUE(later.mmDeleteDone) << later.mmDeleteErr;
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// ---- the result views --------------------------------------------------------

TEST(KnownDownloads, ResultViews) {
  // The views are drawn from stored fields alone: a case sets phase 5 and the fields it needs, and
  // no job or stream has run before.
  struct Case {
    std::string name;
    std::function<void(KnownHome&)> set;
    std::vector<std::string> shows;
    // In these cases 2 goes with a failure, 1 with a good result and 0 with nothing stored.
    int tone;
  } cases[] = {
      {"failed download: recovery",
       [](KnownHome& t) { t.m.mmDownload = Downloaded("", false); },
       {"Download failed after 5 attempts.", "  repo: org/model @ main",
        "  r  Retry resume (same repo and directory; finished files are reused)"},
       2},
      {"FAIL verification: recovery",
       [](KnownHome& t) { t.m.mmDownload = Downloaded("FAIL"); },
       {"Choose a recovery action:"},
       2},
      {"ready without a highlighted model",
       [](KnownHome& t) {
         t.m.mmDownload = Downloaded("PASS");
         // Several lines with an empty one at the end; the card draws them one by one and
         // indented, so "b" is looked for as "  b".
         t.m.mmDownload->Output = "a\nb\n\n";
         // Puts the cursor off the list. The card must then take what it shows from the stored
         // result and not from a selected model.
         t.m.mmCursor = 99;
       },
       {"Model is ready.", "  verify:      PASS", "Recent output:", "  b",
        "Creating the ready-to-run profile..."},
       1},
      {"profile failed",
       [](KnownHome& t) {
         t.m.mmErr = "could not prepare model folder: no utility image available";
       },
       {"Varnex could not create the ready-to-run profile.",
        "Technical reason:", "  could not prepare model folder: no utility image available"},
       2},
      {"nothing stored", [](KnownHome&) {}, {"Model is ready."}, 0},
  };
  for (const auto& c : cases) {
    KnownHome t;
    t.m.mmPhase = 5;
    c.set(t);
    const Lines card = t.card();
    for (const auto& s : c.shows) EXPECT_TRUE(Shows(card, s)) << c.name << ": " << s;
    EXPECT_EQ(ToneOf(card), c.tone) << c.name;
  }
}

TEST(KnownDownloads, ListAndConfirmationCards) {
  KnownHome t;
  Lines list = t.card();
  EXPECT_TRUE(Shows(list, "Choose a supported model to get ready:"));
  EXPECT_TRUE(Shows(list, "▸ " + t.model().Label));
  EXPECT_TRUE(Shows(list, "      status:   needs download"));
  EXPECT_TRUE(Shows(list, "      path:     " + t.dirOf()));
  EXPECT_EQ(ToneOf(list), 0);
  // An empty list needs its own card: the tone changes from 0 to 2 and the keys that still help
  // are named.
  t.m.mmKnown.clear();
  list = t.card();
  EXPECT_TRUE(Shows(list, "No known-working model entries are available."));
  EXPECT_TRUE(Shows(list, "r refresh, esc back."));
  EXPECT_EQ(ToneOf(list), 2);

  // A second home, since the list of the first has just been emptied and enter would have no model
  // to confirm.
  KnownHome c;
  WritePartialFolder(c.dirOf());
  (void)c.m.handleKey("enter");
  const Lines confirm = c.card();
  EXPECT_TRUE(Shows(confirm, "Resume/repair download and prepare this model?"));
  EXPECT_TRUE(
      Shows(confirm, "  local status:   incomplete (model.json, tokenizer, weights missing)"));
  EXPECT_TRUE(
      Shows(confirm, "HF_TOKEN is read from the environment if present and is never displayed."));
  EXPECT_EQ(ToneOf(confirm), 2);
  c.m.mmCursor = 42;  // no model under the cursor: the list instead
  EXPECT_TRUE(Shows(c.card(), "Choose a supported model to get ready:"));
}

TEST(KnownDownloads, OutsideTextIsDrawnWithoutControls) {
  KnownHome t;
  t.m.mmPhase = 5;
  // The text holds a colour sequence and a bell character. The sequence must go as a whole:
  // dropping just its escape byte would leave "[31m" on the card. What remains of the string is
  // "bad red text".
  t.m.mmErr = "bad\x1b[31m red\x07 text";
  const Lines card = t.card();
  for (const auto& l : testing::Plain(card)) {
    EXPECT_EQ(l.find('\x07'), std::string::npos);
    EXPECT_EQ(l.find("[31m"), std::string::npos);
  }
  EXPECT_TRUE(Shows(card, "bad red text"));
}

// ---- the profile and the activation question --------------------------------

TEST(KnownDownloads, ProfileJobResultsAreMatchedToTheirRequest) {
  KnownHome t;
  WriteModelFolder(t.dirOf());
  t.m.mmPhase = 3;
  (void)t.m.handleKey("y");
  const uint64_t first = t.m.mmKnownJob;
  // A started job has an id other than zero, so a zero can stand for no job.
  ASSERT_NE(first, 0u);
  (void)t.m.handleKey("esc");
  (void)openModelManager(t.m, kAction);
  t.m.mmPhase = 3;
  (void)t.m.handleKey("y");
  // The second start must take a new id. With the same one, the late result of the closed screen
  // would pass for the answer to the current request.
  ASSERT_NE(t.m.mmKnownJob, first);
  // The result of the closed screen's job is dropped; the current one counts.
  (void)t.m.Update(mmKnownProfileMsg{first, WrittenProfile(t, "stale")});
  EXPECT_EQ(t.m.mmPhase, 4);
  EXPECT_TRUE(t.m.mmRunning);
  (void)t.m.Update(mmKnownProfileMsg{t.m.mmKnownJob, WrittenProfile(t, "fresh")});
  EXPECT_EQ(t.m.mmPhase, 5);
  ASSERT_TRUE(t.m.mmKnownProf);
  EXPECT_EQ(t.m.mmKnownProf->ProfileName, "fresh");
}

TEST(KnownDownloads, ProfileFailureKeepsTheRowAndTheFiles) {
  KnownHome t;
  (void)t.m.handleKey("j");
  // The cursor was moved off the first row, so a return to the list that resets it to 0 would be
  // noticed at the end.
  const int row = t.m.mmCursor;
  t.images->installed.clear();  // no utility image for a repair
  // A file where the model's folder belongs: the folder cannot be prepared.
  std::filesystem::create_directories(t.root());
  (void)sys::WriteFileAtomic(t.dirOf(row), "weights", 0644);
  // Asks the preparation step directly for its error, so the test can compare the job's message
  // without spelling it out. The step has to fail here, or there would be nothing to compare.
  const auto want = installer::EnsureManagedModelDirWritable(
      sys::Context::Background(), installer::ResolveForHome(t.h.path()), t.model(row).Slug,
      std::string(), t.deleter.get());
  ASSERT_FALSE(want.ok());
  (void)t.m.handleKey("enter");
  // Called directly because y chooses by the state of the folder, and a plain file is no complete
  // model: the key would start a download.
  const Cmd job = startKnownProfileGen(t.m);
  ASSERT_EQ(CmdKind(job), "job");
  (void)t.m.Update(job.run()());
  EXPECT_EQ(t.m.mmPhase, 5);
  EXPECT_EQ(t.m.mmErr, want.error().message());
  EXPECT_FALSE(t.m.mmKnownProf);
  // The failed preparation must not replace or remove what was in the way. An unreadable file
  // counts as empty text and fails the comparison.
  EXPECT_EQ(sys::ReadFile(t.dirOf(row)).value_or(""), "weights");
  const Lines card = t.card();
  EXPECT_TRUE(Shows(card, "Varnex could not create the ready-to-run profile."));
  (void)t.m.handleKey("r");
  EXPECT_EQ(t.m.mmPhase, 2);
  EXPECT_EQ(t.m.mmCursor, row);
}

// Without any utility image the job still gets to the profile when the
// model's folder is already writable: what stops it here is the recipe's
// missing image, named before the grade on a host without cards (which only
// the override would force), not the folder.
TEST(KnownDownloads, APickFailureDoesNotStopTheProfile) {
  KnownHome t;
  t.images->installed.clear();
  WriteModelFolder(t.dirOf());
  t.m.mmPhase = 3;
  const Cmd job = t.m.handleKey("y");
  ASSERT_EQ(CmdKind(job), "job");
  (void)t.m.Update(job.run()());
  EXPECT_EQ(t.m.mmPhase, 5);
  // The job ends in phase 5 with an error in any case; which error it is shows how far it got. The
  // folder step must not be blamed, the recipe's image must.
  EXPECT_EQ(t.m.mmErr.find("could not prepare model folder"), std::string::npos) << t.m.mmErr;
  EXPECT_NE(t.m.mmErr.find("recipe image not installed"), std::string::npos) << t.m.mmErr;
}

TEST(KnownDownloads, ActivationAnswers) {
  // The fake reader looks up results by the full command line, so the key needs the very format
  // string that the code passes to docker ps.
  const std::string psFormat = std::string(installer::kOwnedContainerListFormat);
  struct Case {
    std::string name;
    std::function<void(KnownHome&, const runtimeops::RecipeProfileResult&)> prepare;
    std::string key;
    std::string shows;
    // Writing the marker and the tone are separate: with another runtime on the port the profile
    // still becomes active, but the card has tone 2.
    bool marker;  // the marker names the new profile afterwards
    int tone;
  } cases[] = {
      {"n leaves the marker", nullptr, "n",
       "The profile is saved. The active profile was not changed.", false, 1},
      {"y makes it active", nullptr, "y", "This profile is now active.", true, 1},
      {"y on the active profile",
       [](KnownHome& t, const runtimeops::RecipeProfileResult& p) {
         (void)sys::WriteFileAtomic(t.state() + "/.current_profile", p.ProfilePath + "\n", 0644);
       },
       "y", "This profile is already active.", true, 1},
      {"y with another runtime on the port",
       [psFormat](KnownHome& t, const runtimeops::RecipeProfileResult&) {
         // Docker has to be found and to answer docker info before its container list can count;
         // the other cases set up none of this.
         t.read->tools["docker"] = "/usr/bin/docker";
         t.read->results["docker info"] = installer::testing::OkResult("ok");
         // A running container named vllm-other that publishes port 8000. The new profile uses the
         // same port under the name vllm-from_case, so the card must report the conflict.
         t.read->results["docker ps -a --format " + psFormat] = installer::testing::OkResult(
             "abc|vllm-other|img:1|running|0.0.0.0:8000->8000/tcp|true|8000\n");
       },
       "y", "is currently serving on port 8000", true, 2},
  };
  for (const auto& c : cases) {
    KnownHome t;
    // Written before prepare runs, because the case with an active profile puts this file's path
    // into the marker.
    const runtimeops::RecipeProfileResult p = WrittenProfile(t, "from_case");
    if (c.prepare) c.prepare(t, p);
    ProfileDone(t, p);
    ASSERT_TRUE(Shows(t.card(), "Make this the active profile?")) << c.name;
    (void)t.m.handleKey(c.key);
    const Lines card = t.card();
    EXPECT_TRUE(Shows(card, c.shows)) << c.name;
    EXPECT_EQ(ToneOf(card), c.tone) << c.name;
    const auto marker = sys::ReadFile(t.state() + "/.current_profile");
    // After n the marker file may not exist at all; the failed read then counts as not pointing at
    // the profile. The trim is needed because a marker can end in a newline, as the one written
    // above does.
    EXPECT_EQ(marker.ok() && sys::TrimSpace(*marker) == p.ProfilePath, c.marker) << c.name;
    // The answer is final: the footer offers esc only, and y does nothing more.
    const Hints hints = modelManagerFooter(t.m);
    ASSERT_FALSE(hints.empty()) << c.name;
    EXPECT_EQ(hints.front().Key, "esc") << c.name;
    (void)t.m.handleKey("y");
    // The second y must not overturn the first answer: after n the keep flag stays set, and after
    // y it stays unset.
    EXPECT_EQ(t.m.mmKnownKeep, c.key == "n") << c.name;
  }
}

// A runner that answers only when its context ends.
class HungRunner : public installer::Runner {
 public:
  // Answers at once, so that docker counts as installed and the hang lies in Run alone.
  sys::Result<std::string> Look(std::string_view name) const override {
    return "/usr/bin/" + std::string(name);
  }
  // Blocks in Wait until the context ends, so a caller that passed no time limit would hang here.
  // The 200ms in the error is fixed text and fits just the bound that the test below passes.
  installer::CmdResult Run(const sys::Context& ctx, const std::string& name,
                           const std::vector<std::string>&) const override {
    remaining = ctx.Remaining();
    ctx.Wait();
    installer::CmdResult r;
    r.ExitCode = -1;
    r.Err = name + " timed out after 200ms";
    return r;
  }
  mutable std::optional<sys::Clock::duration> remaining;
};

TEST(KnownDownloads, ActivationUnderAHungDockerGivesTheTimeOut) {
  KnownHome t;
  const runtimeops::RecipeProfileResult p = WrittenProfile(t, "from_hung");
  HungRunner hung;
  const auto start = std::chrono::steady_clock::now();
  const runtimeops::ApplyResult r =
      activateGeneratedProfile(t.h.path(), p.ProfilePath, &hung, std::chrono::milliseconds(200));
  // Far above the 200 ms bound, to bear a slow host, but low enough to catch a bound that does not
  // reach the runner.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(r.Err, "docker timed out after 200ms");
  // After the time-out the profile must not count as active: neither the result nor the disk may
  // show a marker.
  EXPECT_FALSE(r.Wrote);
  EXPECT_FALSE(std::filesystem::exists(t.state() + "/.current_profile"));

  // The key asks Docker under the fifteen-second bound.
  class Recording : public installer::Runner {
   public:
    sys::Result<std::string> Look(std::string_view n) const override {
      return "/usr/bin/" + std::string(n);
    }
    installer::CmdResult Run(const sys::Context& ctx, const std::string&,
                             const std::vector<std::string>&) const override {
      // Keeps the value of the first call, since later calls under the same context have less time
      // left.
      if (!first) first = ctx.Remaining();
      return installer::testing::FailResult(1);
    }
    mutable std::optional<sys::Clock::duration> first;
  };
  auto rec = std::make_shared<Recording>();
  // Has to be in place before y, as the answer to the question is what asks Docker.
  t.m.instRunner = rec;
  ProfileDone(t, p);
  (void)t.m.handleKey("y");
  ASSERT_TRUE(rec->first);
  EXPECT_LE(*rec->first, kActivationBound);
  // The remaining time must lie above ten seconds and at most at fifteen. The upper check shows
  // that a limit is set, the lower one that it is the full bound, with room for a slow host.
  EXPECT_GT(*rec->first, kActivationBound - std::chrono::seconds(5));
  ASSERT_TRUE(t.m.mmKnownSet);
  // A Docker that fails with an answer does not stop the activation, unlike the one above that
  // gave no answer in time.
  EXPECT_TRUE(t.m.mmKnownSet->Wrote);
}

TEST(KnownDownloads, SuffixedProfileNote) {
  KnownHome t;
  runtimeops::RecipeProfileResult p = WrittenProfile(t, "from_x-2");
  // The flag is set by hand because WrittenProfile leaves it alone; here no other profile is on
  // disk that would force a new name.
  p.Suffixed = true;
  ProfileDone(t, p);
  EXPECT_TRUE(
      Shows(t.card(), "  note:    name was suffix-adjusted to avoid overwriting another profile"));
}

}  // namespace
}  // namespace varnex::frontend
