/*
 * Drives the model manager's local-model screens with key presses and hand-fed messages, then
 * checks the state left in Model and the text of the drawn card. A test makes an MMHome, writes
 * model folders into it, takes a Model with h.at(), activates an entry by its id and presses keys.
 * mmPhase tells where a screen stands: 2 is the choice, 3 the confirmation, 4 the running job and
 * 5 the result. Many commands returned by handleKey are dropped unrun, and the test sends the done
 * message through Update itself.
 */
#include "internal/frontend/models/mm_local.hpp"

#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>

#include "internal/frontend/models/downloads_test_support_test.hpp"
#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_test_support.hpp"
#include "internal/frontend/jobs/job_helpers.hpp"
#include "internal/frontend/jobs/stream.hpp"
#include "internal/runtimeops/profile_select.hpp"

namespace varnex::frontend {
namespace {

using testing::Activate;
using testing::MMHome;
using testing::Press;
using testing::Shows;
using testing::Type;

// Builds the result of a download that gave up, without running one. A blank slug and hostPath
// describe a failure that left no folder. Revision stays empty, so a retry has to fall back to a
// default.
installer::DownloadResult Failed(const std::string& repo, const std::string& slug,
                                 const std::string& hostPath) {
  installer::DownloadResult r;
  r.Repo = repo;
  r.Revision = "";
  r.Slug = slug;
  r.HostPath = hostPath;
  r.Attempts = 5;
  r.Err = "download failed";
  return r;
}

// A manual download of org/model that reported `r`.
Model ManualDownloadDone(const MMHome& h, const installer::DownloadResult& r) {
  // Walks the real key path first, so the mode and the running state are those a user would have
  // when the result arrives. The two enters lead to the confirmation, where y starts the job.
  Model m = h.at();
  Activate(m, "mm_download_model");
  Type(m, "org/model");
  Press(m, {"enter", "enter"});
  (void)m.handleKey("y");
  // The command that y returned was dropped, so nothing is fetched and the message below is the
  // only source of the result.
  EXPECT_TRUE(m.mmRunning);
  (void)m.Update(mmDownloadDoneMsg{r});
  EXPECT_EQ(m.mmPhase, 5);
  return m;
}

// With nothing scanned there is no row under the cursor, so enter must neither leave the choice
// nor start a verification. Esc still closes the screen.
TEST(ModelManagerLocal, AnEmptyModelRootOffersNothingToChoose) {
  MMHome h;
  for (const std::string id : {"mm_verify_local_model", "mm_update_existing_model",
                               "mm_delete_local_model", "mm_set_profile_to_local_model"}) {
    Model m = h.at();
    Activate(m, id);
    EXPECT_TRUE(m.mmScan.empty());
    EXPECT_TRUE(Shows(m, "No local models found.")) << id;
    EXPECT_EQ(testing::CardTone(m), "warn") << id;
    Press(m, {"enter", "down", "enter"});
    EXPECT_EQ(m.mmPhase, 2) << id;
    EXPECT_FALSE(m.mmVerify) << id;
    Press(m, {"esc"});
    EXPECT_FALSE(m.mmActive) << id;
  }
}

TEST(ModelManagerLocal, TheCursorStaysOnTheListAndRescanClampsIt) {
  MMHome h;
  h.writeModel("a__one", "a/one");
  h.writeModel("b__two", "b/two");
  h.writeModel("c__three", "c/three");
  Model m = h.at();
  Activate(m, "mm_verify_local_model");
  Press(m, {"k", "up"});
  EXPECT_EQ(m.mmCursor, 0);
  // Four steps down over three rows go 1, 2, 2, 2: the last two are absorbed at the end of the
  // list.
  Press(m, {"j", "down", "j", "down"});
  EXPECT_EQ(m.mmCursor, 2);
  // The cursor is on index 2 when that folder goes away. The rescan finds two models, so it has to
  // come back to index 1, or the enter below would choose past the end of mmScan.
  std::filesystem::remove_all(h.model("c__three"));
  Press(m, {"r"});
  EXPECT_EQ(m.mmScan.size(), 2u);
  EXPECT_EQ(m.mmCursor, 1);
  Press(m, {"enter"});
  EXPECT_EQ(m.mmPhase, 5);
  ASSERT_TRUE(m.mmVerify);
  EXPECT_EQ(m.mmVerify->Dir, h.model("b__two"));
  EXPECT_EQ(m.mmVerify->Status, "PASS");
  // "r" and enter in the result do nothing; esc closes.
  Press(m, {"r"});
  EXPECT_EQ(m.mmPhase, 5);
  Press(m, {"enter"});
  EXPECT_EQ(m.mmPhase, 5);
  Press(m, {"esc"});
  EXPECT_FALSE(m.mmActive);
}

TEST(ModelManagerLocal, UpdateFindsTheRepositoryOrExplainsWhyNot) {
  MMHome h;
  // One row is a folder to update and the outcome expected of it. An empty repo stands for a
  // folder without model.json, whose repository has to be read back from the slug: org__model
  // gives org/model, while "my model" does not have that form and ends in the refusal.
  struct Case {
    std::string name;
    std::string slug, repo;
    bool complete;
    int phase;
    std::string resumeRepo;
    bool resume;
  } cases[] = {
      {"model.json names it", "x__y", "org/named", true, 3, "org/named", false},
      {"incomplete with model.json resumes", "x__y", "org/named", false, 3, "org/named", true},
      {"inferred from org__model", "org__model", "", false, 3, "org/model", true},
      {"a name that cannot be read back", "my model", "", false, 5, "", false},
  };
  for (const auto& c : cases) {
    // Each case gets its own home, because the first two write the same slug x__y and would
    // otherwise see each other's files.
    MMHome one;
    one.writeModel(c.slug, c.repo, c.complete);
    Model m = one.at();
    Activate(m, "mm_update_existing_model");
    Press(m, {"enter"});
    EXPECT_EQ(m.mmPhase, c.phase) << c.name;
    EXPECT_EQ(m.mmResumeRepo, c.resumeRepo) << c.name;
    EXPECT_EQ(m.mmResume, c.resume) << c.name;
    // A refusal is a result without a job: there is nothing to confirm or retry, so y and r must
    // leave mmRunning false.
    if (c.phase == 5) {
      EXPECT_EQ(m.mmErr,
                "This local model has no model.json and its repo id cannot be inferred from the "
                "directory name. Open Download model and enter the repo id to resume download "
                "into this directory.");
      EXPECT_TRUE(Shows(m, "Cannot update this model.")) << c.name;
      EXPECT_EQ(testing::CardTone(m), "warn");
      Press(m, {"y", "r"});
      EXPECT_FALSE(m.mmRunning);
      continue;
    }
    EXPECT_TRUE(Shows(m, "  repo:        " + c.resumeRepo)) << c.name;
    EXPECT_TRUE(Shows(m, c.resume ? "Partial model detected. Resume download into this directory?"
                                  : "Update this local model?"))
        << c.name;
    const auto cmd = m.handleKey("y");
    EXPECT_TRUE(static_cast<bool>(cmd)) << c.name;
    EXPECT_TRUE(m.mmRunning);
    EXPECT_EQ(m.mmPhase, 4);
    EXPECT_TRUE(Shows(m, std::string(c.resume ? "Resuming " : "Updating ") + c.slug + " …"))
        << c.name;
  }
}

// Follows one claim on org__model through a download held open by a gate: it is taken at y, kept
// after the screen closes, stands in the way of a deletion, and is given back when the download
// ends.
TEST(ModelManagerLocal, TheManualDownloadHoldsItsDirectoryUntilItEndsAfterTheScreenClosed) {
  MMHome h;
  const std::string dir = h.model("org__model");
  const std::string target = modelDirTarget(dir);
  auto images = std::make_shared<testing::InstalledImages>();
  images->installed.insert(testing::kDefaultImage);
  // The runner waits on this promise, so the download cannot finish until open is set and the
  // checks in between do not race with its end.
  std::promise<void> open;
  auto gated = std::make_shared<testing::GatedModelRunner>();
  gated->gate = open.get_future().share();
  Model m = h.at();
  m.instImageRunner = images;
  m.instModelRunner = gated;
  m.instModelDeleteRunner = std::make_shared<installer::testing::FakeDeleteRunner>();
  Activate(m, "mm_download_model");
  Type(m, "org/model");
  Press(m, {"enter", "enter"});
  const auto cmd = m.handleKey("y");
  ASSERT_TRUE(static_cast<bool>(cmd));
  // claimJobTarget gives null while somebody else holds the target. The command has not run yet,
  // so the key press itself must have taken the claim.
  EXPECT_EQ(claimJobTarget(target), nullptr) << "claimed when the download starts";
  // The command blocks at the gate, so it needs a thread of its own. The lambda copies cmd and
  // does not depend on the screen that esc closes next.
  auto running = std::async(std::launch::async, [cmd] { return cmd.run()(); });
  Press(m, {"esc"});
  ASSERT_FALSE(m.mmActive);

  // The folder the download fills cannot be deleted meanwhile.
  h.writeModel("org__model", "org/model", false);
  // A second Model over the same home plays another screen. Its deletion passes the typed
  // confirmation and returns a command; the refusal comes as the result of running it, with the
  // directory still on disk.
  Model del = h.at();
  Activate(del, "mm_delete_local_model");
  Press(del, {"enter"});
  Type(del, "org__model");
  const auto deletion = del.handleKey("enter");
  ASSERT_TRUE(static_cast<bool>(deletion));
  (void)del.Update(deletion.run()());
  EXPECT_EQ(del.mmPhase, 5);
  EXPECT_FALSE(del.mmDeleteDone);
  EXPECT_EQ(del.mmDeleteErr, busyTargetMessage(target));
  EXPECT_TRUE(Shows(del, "another job is still working on"));
  EXPECT_TRUE(sys::IsDir(dir));

  // The download ends (failed); its answer reaches no screen, its
  // directory is free.
  open.set_value();
  // get() waits until the command has returned, so its work is over before the claim is checked.
  const auto answer = running.get();
  const auto* done = std::any_cast<mmDownloadDoneMsg>(&answer);
  ASSERT_NE(done, nullptr);
  EXPECT_FALSE(done->result.Success);
  // cmd is still in scope here, so it is the end of the work that frees the directory, not the
  // destruction of the command.
  EXPECT_NE(claimJobTarget(target), nullptr);
  (void)m.Update(answer);
  EXPECT_FALSE(m.mmActive);
  EXPECT_FALSE(m.mmDownload);
}

// The claim must also end with a command that is never run. It is held once y is pressed, and
// leaving the block destroys cmd and the Model, which has to release it; otherwise an abandoned
// download would keep later jobs out of the folder.
TEST(ModelManagerLocal, AManualDownloadThatNeverRunsLeavesItsDirectoryFree) {
  MMHome h;
  {
    Model m = h.at();
    Activate(m, "mm_download_model");
    Type(m, "org/model");
    Press(m, {"enter", "enter"});
    const auto cmd = m.handleKey("y");
    ASSERT_TRUE(static_cast<bool>(cmd));
    EXPECT_EQ(claimJobTarget(modelDirTarget(h.model("org__model"))), nullptr);
  }
  EXPECT_NE(claimJobTarget(modelDirTarget(h.model("org__model"))), nullptr);
}

TEST(ModelManagerLocal, NoAtTheDownloadConfirmationCloses) {
  MMHome h;
  // Enter takes the default the question shows, No, as "n" does.
  for (const std::string k : {"n", "enter", "esc", "backspace"}) {
    Model m = h.at();
    Activate(m, "mm_download_model");
    Type(m, "org/model");
    Press(m, {"enter", "enter"});
    ASSERT_EQ(m.mmPhase, 3);
    Press(m, {"x"});
    EXPECT_EQ(m.mmPhase, 3) << "only y, n, enter, esc and backspace act";
    Press(m, {k});
    EXPECT_FALSE(m.mmActive) << k;
  }
}

// Each block starts from a fresh Model showing a failed download, so the keys of one do not build
// on another. The two folders on disk are shared by the blocks.
TEST(ModelManagerRecovery, KeysAfterAFailedDownload) {
  MMHome h;
  h.writeModel("org__model", "org/model", false);
  // This folder sorts ahead of org__model and puts the failed model at index 1. The block for d
  // relies on that: a cursor merely left at 0 would choose the wrong folder.
  h.writeModel("aaa__first", "aaa/first");
  {
    SCOPED_TRACE("r with a blank repository does nothing");
    Model m = ManualDownloadDone(h, Failed("  ", "", ""));
    const auto cmd = m.handleKey("r");
    EXPECT_FALSE(static_cast<bool>(cmd));
    EXPECT_FALSE(m.mmRunning);
    EXPECT_EQ(m.mmPhase, 5);
  }
  {
    SCOPED_TRACE("r retries the same repository, revision main, verification dropped");
    Model m = ManualDownloadDone(h, Failed("org/model", "org__model", h.model("org__model")));
    // The folder was written as incomplete, so its check ends in FAIL. That verdict has to be gone
    // after the retry, or it would stand beside a new download.
    Press(m, {"v"});
    ASSERT_TRUE(m.mmVerify);
    EXPECT_EQ(m.mmVerify->Dir, h.model("org__model"));
    EXPECT_EQ(m.mmVerify->Status, "FAIL");
    EXPECT_TRUE(Shows(m, "Verify result: FAIL"));
    const auto cmd = m.handleKey("r");
    EXPECT_TRUE(static_cast<bool>(cmd));
    EXPECT_TRUE(m.mmRunning);
    EXPECT_EQ(m.mmPhase, 4);
    EXPECT_EQ(m.mmMode, 3);
    EXPECT_FALSE(m.mmVerify);
  }
  {
    SCOPED_TRACE("without a log file l is neither shown nor acts; with one it opens the log");
    auto failed = Failed("org/model", "org__model", h.model("org__model"));
    // The path is set but there is no file yet, so the card has to look at the disk and not just
    // at LogPath.
    failed.LogPath = h.path() + "/varnex/logs/archive/model-download-org__model-x.log";
    Model m = ManualDownloadDone(h, failed);
    EXPECT_FALSE(Shows(m, "  l  View log"));
    Press(m, {"l", "enter", "y"});
    EXPECT_TRUE(m.mmActive);
    EXPECT_FALSE(m.tailActive);
    EXPECT_EQ(m.mmPhase, 5);
    EXPECT_EQ(m.mmMode, 3);
    // Writing the file is enough to bring the line up, with no key or message in between: the card
    // looks for the log when it is drawn.
    MMHome::write(failed.LogPath, "attempt 1 of 5\n");
    EXPECT_TRUE(Shows(m, "  l  View log:  " + failed.LogPath));
    Press(m, {"l"});
    EXPECT_TRUE(m.tailActive);
    EXPECT_EQ(m.tailLog, failed.LogPath);
    // This esc belongs to the log view: it ends the tail and must not also close the result
    // underneath.
    Press(m, {"esc"});
    EXPECT_FALSE(m.tailActive);
    EXPECT_EQ(m.mmPhase, 5) << "the recovery card is back";
  }
  {
    SCOPED_TRACE("without a folder d and v are neither shown nor act");
    Model m = ManualDownloadDone(h, Failed("org/model", "", ""));
    EXPECT_FALSE(Shows(m, "  d  Delete exact model directory"));
    EXPECT_FALSE(Shows(m, "  v  Verify local files"));
    Press(m, {"d", "v"});
    EXPECT_EQ(m.mmMode, 3);
    EXPECT_EQ(m.mmPhase, 5);
    EXPECT_FALSE(m.mmVerify);
    EXPECT_TRUE(m.mmDownload);
  }
  {
    SCOPED_TRACE("d on an existing directory chooses exactly it");
    Model m = ManualDownloadDone(h, Failed("org/model", "org__model", h.model("org__model")));
    Press(m, {"d"});
    // d changes to mode 8, the deletion, and goes straight to its confirmation. The slug of the
    // failed download places the cursor, and the name still has to be typed before anything is
    // deleted.
    EXPECT_EQ(m.mmMode, 8);
    EXPECT_EQ(m.mmPhase, 3);
    ASSERT_EQ(m.mmScan.size(), 2u);
    EXPECT_EQ(m.mmCursor, 1);
    EXPECT_TRUE(Shows(m, "  model:  org__model"));
    Type(m, "org__model");
    const auto cmd = m.handleKey("enter");
    EXPECT_TRUE(static_cast<bool>(cmd));
    EXPECT_EQ(m.mmPhase, 4);
  }
  {
    SCOPED_TRACE("esc and backspace close");
    for (const std::string k : {"esc", "backspace"}) {
      Model m = ManualDownloadDone(h, Failed("org/model", "", ""));
      Press(m, {k});
      EXPECT_FALSE(m.mmActive) << k;
    }
  }
}

TEST(ModelManagerRecovery, OpenDeleteForSlugWithAnUnknownSlugOpensTheChoice) {
  MMHome h;
  h.writeModel("org__model", "org/model");
  // A blank slug, a folder that does not exist and one that differs in case alone: the match is
  // exact, so none of them may bring up the confirmation for org__model.
  for (const std::string slug : {"", "org__other", "ORG__MODEL"}) {
    Model m = h.at();
    Activate(m, "mm_delete_local_model");
    openDeleteForSlug(m, slug);
    // No confirmation of nothing: the choice, with a cursor, deletes nothing.
    EXPECT_EQ(m.mmPhase, 2) << slug;
    EXPECT_EQ(m.mmCursor, 0) << slug;
    EXPECT_TRUE(Shows(m, "Choose a local model to delete:")) << slug;
    EXPECT_TRUE(Shows(m, "▸ org__model")) << slug;
    EXPECT_TRUE(sys::IsDir(h.model("org__model")));
  }
}

TEST(ModelManagerResults, RefreshInTheResultsOfModesZeroAndFive) {
  MMHome h;
  Model m = h.at();
  Activate(m, "mm_list_local_models");
  EXPECT_TRUE(Shows(m, "No local models found."));
  // The folder appears after the first scan, so it can reach the card only through a new one.
  h.writeModel("org__model", "org/model");
  Press(m, {"r"});
  EXPECT_EQ(m.mmScan.size(), 1u);
  EXPECT_TRUE(Shows(m, "Local models (1):"));

  Model root = h.at();
  Activate(root, "mm_show_model_root_free_space");
  ASSERT_TRUE(root.mmRoot);
  EXPECT_TRUE(root.mmRoot->Exists);
  {
    // The variable is set after the card was first filled, so this checks that r reads the
    // environment again.
    testkit::ScopedEnv env("HF_TOKEN", "hf_x");
    Press(root, {"r"});
    EXPECT_TRUE(root.mmHFToken);
  }
  Press(root, {"backspace"});
  EXPECT_FALSE(root.mmActive);
}

TEST(ModelManagerResults, RefreshDoesNothingInTheResultsOfModesSixToNine) {
  MMHome h;
  // This one folder leads all four entries to a result: verification checks it, the update cannot
  // read a repository from its name, the deletion is told that it failed, and the profile entry
  // has no active profile to copy.
  h.writeModel("my model", "", false);
  struct Case {
    std::string id;
    std::function<void(Model&)> toResult;
  } cases[] = {
      {"mm_verify_local_model", [](Model& m) { Press(m, {"enter"}); }},
      {"mm_update_existing_model", [](Model& m) { Press(m, {"enter"}); }},
      {"mm_delete_local_model",
       [](Model& m) {
         Press(m, {"enter"});
         Type(m, "my model");
         Press(m, {"enter"});
         (void)m.Update(mmDeleteDoneMsg{false, "permission denied"});
       }},
      {"mm_set_profile_to_local_model", [](Model& m) { Press(m, {"enter"}); }},
  };
  for (const auto& c : cases) {
    Model m = h.at();
    Activate(m, c.id);
    c.toResult(m);
    ASSERT_EQ(m.mmPhase, 5) << c.id;
    // The whole card text is kept for comparison, so a refresh that altered a line without
    // touching mmPhase or mmRunning would be noticed too.
    const std::string before = testing::CardText(m);
    const auto cmd = m.handleKey("r");
    EXPECT_FALSE(static_cast<bool>(cmd)) << c.id;
    EXPECT_EQ(m.mmPhase, 5) << c.id;
    EXPECT_FALSE(m.mmRunning) << c.id;
    EXPECT_EQ(testing::CardText(m), before) << c.id;
    // Enter does nothing either; esc closes.
    Press(m, {"enter"});
    EXPECT_EQ(testing::CardText(m), before) << c.id;
    Press(m, {"esc"});
    EXPECT_FALSE(m.mmActive) << c.id;
  }
}

TEST(ModelManagerResults, AFailedUpdateRecoversLikeAManualDownload) {
  MMHome h;
  h.writeModel("org__model", "org/model", false, "v3");
  Model m = h.at();
  Activate(m, "mm_update_existing_model");
  Press(m, {"enter"});
  ASSERT_TRUE(static_cast<bool>(m.handleKey("y")));
  auto r = Failed("org/model", "org__model", h.model("org__model"));
  r.Revision = "v3";
  (void)m.Update(mmDownloadDoneMsg{r});
  EXPECT_EQ(m.mmPhase, 5);
  EXPECT_TRUE(Shows(m, "Download failed after 5 attempts."));
  EXPECT_TRUE(Shows(m, "  repo: org/model @ v3"));
  // The retry goes back to phase 4 but keeps mode 7. It must not turn into a manual download,
  // which is mode 3, so the card again says that it resumes the folder.
  ASSERT_TRUE(static_cast<bool>(m.handleKey("r")));
  EXPECT_EQ(m.mmMode, 7);
  EXPECT_EQ(m.mmPhase, 4);
  EXPECT_TRUE(Shows(m, "Resuming org__model …"));
}

// Gives the tests a home with one active profile and one model. The path of the active profile is
// kept, so that later checks can tell whether that file or the marker pointing at it was touched.
class SetProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    active = h.s.ActivateProfile();
    h.writeModel("org__model", "org/model");
  }
  std::string Marker() const {
    return sys::ReadFile(h.s.Path(".current_profile")).value_or("<none>");
  }
  // Mode 9 on the one model, confirmed with y.
  Model Confirmed() {
    // Returns with the copy already written and edited, and with the question about making it
    // active still open.
    Model m = h.at();
    Activate(m, "mm_set_profile_to_local_model");
    Press(m, {"enter"});
    EXPECT_EQ(m.mmPhase, 3);
    Press(m, {"y"});
    EXPECT_EQ(m.mmPhase, 5);
    return m;
  }
  MMHome h;
  std::string active;
};

TEST_F(SetProfile, CopiesAndEditsTheActiveProfileLeavingItActive) {
  const std::string before = sys::ReadFile(active).value_or("");
  Model m = h.at();
  Activate(m, "mm_set_profile_to_local_model");
  Press(m, {"enter"});
  ASSERT_EQ(m.mmPhase, 3);
  EXPECT_TRUE(Shows(m, "Duplicate the active profile and point MODEL at the local model?"));
  EXPECT_TRUE(Shows(m, "  name:      test_local"));
  // MODEL gets the path as seen inside the container, /models/org__model, not the folder's place
  // on the host.
  EXPECT_TRUE(Shows(m, "  /models/org__model"));
  Press(m, {"x"});
  EXPECT_EQ(m.mmPhase, 3);
  Press(m, {"y"});
  // Each optional is asserted before it is read, so a step that did not happen is reported instead
  // of dereferenced.
  ASSERT_TRUE(m.mmDup);
  ASSERT_TRUE(m.mmDup->Wrote) << m.mmDup->Err;
  ASSERT_TRUE(m.mmEdit);
  ASSERT_TRUE(m.mmEdit->Wrote) << m.mmEdit->Err;
  EXPECT_EQ(m.mmEdit->NewValue, "/models/org__model");
  EXPECT_EQ(m.mmDup->ProfileName, "test_local");
  EXPECT_TRUE(Shows(m, "Set the duplicate as the active profile? (y/N)"));
  EXPECT_EQ(testing::CardTone(m), "ok");
  const auto copy = sys::ReadFile(m.mmDup->ProfilePath).value_or("");
  EXPECT_NE(copy.find("MODEL=\"/models/org__model\""), std::string::npos) << copy;
  EXPECT_EQ(sys::ReadFile(active).value_or(""), before);
  EXPECT_EQ(Marker(), active + "\n");

  // "y" makes the copy active; a second "y" does nothing; esc closes.
  Press(m, {"y"});
  ASSERT_TRUE(m.mmSetActive);
  EXPECT_TRUE(m.mmSetActive->Wrote) << m.mmSetActive->Err;
  EXPECT_TRUE(Shows(m, "The duplicate is now the active profile."));
  const std::string marker = Marker();
  EXPECT_NE(marker.find(m.mmDup->ProfilePath), std::string::npos);
  // Kept as a copy, because a second y could replace what mmSetActive holds. Equal values and an
  // equal marker show that the repeat changed nothing.
  const auto first = *m.mmSetActive;
  Press(m, {"y"});
  EXPECT_EQ(*m.mmSetActive, first);
  EXPECT_EQ(Marker(), marker);
  EXPECT_TRUE(m.mmActive);
  Press(m, {"esc"});
  EXPECT_FALSE(m.mmActive);
}

TEST_F(SetProfile, NoLeavesTheCopySavedAndInactive) {
  Model m = Confirmed();
  const std::string copy = m.mmDup->ProfilePath;
  Press(m, {"n"});
  EXPECT_FALSE(m.mmActive);
  EXPECT_TRUE(sys::IsRegularFile(copy));
  EXPECT_EQ(Marker(), active + "\n");
}

TEST_F(SetProfile, RunningItAgainWritesAnotherFreeName) {
  Model first = Confirmed();
  // The second run finds the first name taken and has to pick another, for the container as well,
  // or it would overwrite the saved copy.
  Model second = Confirmed();
  ASSERT_TRUE(first.mmDup && second.mmDup);
  EXPECT_TRUE(second.mmDup->Wrote) << second.mmDup->Err;
  EXPECT_NE(first.mmDup->ProfilePath, second.mmDup->ProfilePath);
  EXPECT_NE(first.mmDup->Container, second.mmDup->Container);
  EXPECT_TRUE(sys::IsRegularFile(first.mmDup->ProfilePath));
  // Three profiles: the source and its two copies.
  EXPECT_EQ(runtimeops::PlanSelectProfile(h.path()).Profiles.size(), 3u);
}

TEST(ModelManagerSetProfile, WithoutAnActiveProfileTheRefusalIsShown) {
  MMHome h;
  h.writeModel("org__model", "org/model");
  Model m = h.at();
  Activate(m, "mm_set_profile_to_local_model");
  // Nothing was activated in this home, so there is no source to copy, and enter goes from the
  // choice to the result without a confirmation.
  Press(m, {"enter"});
  EXPECT_EQ(m.mmPhase, 5);
  EXPECT_FALSE(m.mmErr.empty());
  EXPECT_TRUE(Shows(m, "Cannot point a profile at this model."));
  // Only the first 20 characters are looked for, since the card may wrap a longer message over
  // several lines.
  EXPECT_TRUE(Shows(m, m.mmErr.substr(0, 20)));
  EXPECT_FALSE(m.mmDup);
  Press(m, {"y"});
  EXPECT_FALSE(m.mmSetActive);
  Press(m, {"enter"});
  EXPECT_TRUE(m.mmActive);
  Press(m, {"esc"});
  EXPECT_FALSE(m.mmActive);
}

TEST(ModelManagerTimes, StampsAreUTC) {
  // 1797276605 seconds are 20801 days of 86400 seconds, which reach 2026-12-14, and 70205 seconds
  // more: 19 hours, 30 minutes and 5 seconds. A formatter using local time would fail on a machine
  // set to another zone.
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1797276605));
  EXPECT_EQ(utcLogStamp(t), "20261214-193005");
  EXPECT_EQ(utcRFC3339(t), "2026-12-14T19:30:05Z");
}

}  // namespace
}  // namespace varnex::frontend
