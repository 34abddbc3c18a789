/*
 * Drives the model manager through key presses, hand-made result messages and directly run jobs,
 * and checks the screen state, the drawn text and the files left behind. An action id picks the
 * mode; the phases then lead from input or choice through confirmation to a running job in phase 4
 * and its result in phase 5. Results come back through Update and are taken by mode. The later
 * tests run the jobs themselves against scripted image, downloader and deletion runners, so that
 * no real container is needed.
 */
#include "internal/frontend/models/mm.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/frontend/models/mm_local.hpp"
#include "internal/frontend/models/mm_test_support.hpp"
#include "internal/installer/images/fake_image_runner_test.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace {

using testing::Activate;
using testing::MMHome;
using testing::Press;
using testing::Shows;
using testing::Type;

// Every field of the block and of the built-in installer's, as text: two
// models with equal dumps have the same screen state.
std::string Dump(const Model& m) {
  // Lists go in by their size, optionals and channels by whether they are set, and texts and
  // numbers by value; equal dumps therefore do not compare the entries of a list. The bars keep
  // neighbouring texts from running together. A new field of the screen has to be added here by
  // hand, or the tests on leftover state will not notice it.
  std::ostringstream o;
  o << m.mmActive << m.mmMode << m.mmRunning << m.mmPhase << "|" << m.mmScan.size() << "|"
    << m.mmCursor << "|" << m.mmRepoInput << "|" << m.mmRevInput << "|" << m.mmSlugInput << "|"
    << m.mmErr << "|" << m.mmRoot.has_value() << m.mmHFToken << m.mmWhoami.has_value()
    << m.mmEstimate.has_value() << m.mmDownload.has_value() << m.mmVerify.has_value() << "|"
    << m.mmKnown.size() << m.mmKnownProf.has_value() << m.mmKnownSet.has_value() << m.mmKnownKeep
    << "|" << m.mmDeleteErr << "|" << m.mmDeleteDone << (m.mmKnownCh != nullptr)
    << m.mmKnownLines.size() << m.mmKnownSpin << m.mmKnownElapsed << m.mmKnownDownloadLogPath << "|"
    << m.mmDeleteRecovered << m.mmResume << m.mmResumeRepo << "|" << m.mmDup.has_value()
    << m.mmEdit.has_value() << m.mmSetActive.has_value() << "|" << m.biPhase << m.biList.size()
    << m.biCursor << m.biImageChecked << m.biImagePresent << m.biImageRef
    << m.biModelCheck.has_value() << m.biVerify.has_value() << m.biDownload.has_value()
    << m.biResult.has_value() << m.biSetActive.has_value() << m.biErr << (m.biDownloadCh != nullptr)
    << m.biDownloadLines.size() << m.biDownloadSpin << m.biDownloadElapsed << m.biDownloadLogPath;
  return o.str();
}

// Pins the state right after opening, before a key is pressed. Modes 1 and 10 start a job at once;
// the others wait for input or a choice, or show their result directly. An unknown or empty id
// opens mode 0.
TEST(ModelManagerOpen, EachIdOpensItsModeInItsFirstPhase) {
  MMHome h;
  // One model on disk makes the scan's effect visible: its size is 1 in the modes that scan and 0
  // in the rest.
  h.writeModel("org__model", "org/model");
  struct Case {
    std::string id;
    int mode, phase;
    bool running;
  } cases[] = {
      {"mm_show_model_root_free_space", 0, 5, false},
      {"mm_hf_auth_check_whoami", 1, 4, true},
      {"mm_download_dry_run_estimate", 2, 0, false},
      {"mm_download_model", 3, 0, false},
      {"mm_known_working_downloads", 4, 2, false},
      {"mm_list_local_models", 5, 5, false},
      {"mm_verify_local_model", 6, 2, false},
      {"mm_update_existing_model", 7, 2, false},
      {"mm_delete_local_model", 8, 2, false},
      {"mm_set_profile_to_local_model", 9, 2, false},
      {"mm_install_builtin_model", 10, 0, true},
      {"mm_not_an_action", 0, 5, false},
      {"", 0, 5, false},
  };
  for (const auto& c : cases) {
    Model m = h.at();
    (void)openModelManager(m, c.id);
    EXPECT_TRUE(m.mmActive) << c.id;
    EXPECT_EQ(m.mmMode, c.mode) << c.id;
    EXPECT_EQ(m.mmPhase, c.phase) << c.id;
    EXPECT_EQ(m.mmRunning, c.running) << c.id;
    // The revision is preset in the two modes that ask for a repository, the estimate and the
    // manual download.
    EXPECT_EQ(m.mmRevInput, c.mode == 2 || c.mode == 3 ? "main" : "") << c.id;
    EXPECT_EQ(m.mmRoot.has_value(), c.mode == 0) << c.id;
    // Modes 5 to 9 work on local models, so these scan the root on opening.
    EXPECT_EQ(m.mmScan.size(), c.mode >= 5 && c.mode <= 9 ? 1u : 0u) << c.id;
    EXPECT_EQ(m.mmKnown.empty(), c.mode != 4) << c.id;
  }
  EXPECT_TRUE(isModelManagerAction("mm_delete_local_model"));
  // openModelManager accepts this id and falls back to mode 0, but the id is still not counted as
  // one of the manager's actions.
  EXPECT_FALSE(isModelManagerAction("mm_not_an_action"));
}

TEST(ModelManagerOpen, EveryIdIsServedByTheScreenFromTheMenus) {
  MMHome h;
  for (const auto& id : modelManagerActions()) {
    Model m = h.at();
    Activate(m, id);
    EXPECT_TRUE(m.mmActive) << id;
    // An empty stubAction shows that the menu led to the screen and not to a placeholder for an
    // action without one.
    EXPECT_EQ(m.stubAction, "") << id;
    EXPECT_EQ(m.mmMode, mmModeForAction(id)) << id;
  }
}

// Opens each action twice, on a new model and on one carrying the remains of two earlier visits,
// and requires equal dumps. Opening alone must do the clearing, since closeModelManager is not
// called between the visits.
TEST(ModelManagerOpen, NothingIsLeftOfAnEarlierVisit) {
  MMHome h;
  h.writeModel("org__model", "org/model");
  for (const auto& id : modelManagerActions()) {
    Model fresh = h.at();
    (void)openModelManager(fresh, id);

    Model used = h.at();
    // A manual download typed, refused and answered.
    (void)openModelManager(used, "mm_download_model");
    Type(used, "org/x");
    Press(used, {"enter"});
    // Fields that the key presses above do not fill are set by hand, so that they would show in
    // the dump if opening left them alone.
    used.mmErr = "left over";
    used.mmDownload = installer::DownloadResult{};
    // A deletion half typed.
    (void)openModelManager(used, "mm_delete_local_model");
    // Enter chooses the one listed model, so the letters typed next go into the deletion's
    // confirmation.
    Press(used, {"enter"});
    Type(used, "org__");
    used.mmDeleteErr = "left over";
    used.mmVerify = installer::VerifyResult{};
    used.mmWhoami = installer::HFAuthResult{};
    used.mmKnownLines = {"line"};
    used.biErr = "left over";
    used.biList.resize(2);
    (void)openModelManager(used, id);
    EXPECT_EQ(Dump(used), Dump(fresh)) << id;
  }
}

TEST(ModelManagerOpen, ClosingZeroesTheBlockAndDropsTheStreams) {
  MMHome h;
  Model m = h.at();
  (void)openModelManager(m, "mm_list_local_models");
  // The test keeps its own pointer to the channel, so it can still ask after closing whether the
  // channel was abandoned, which tells a job that nobody reads its stream any more.
  auto ch = std::make_shared<StreamChannel<downloadEvent>>();
  m.mmKnownCh = ch;
  m.mmErr = "x";
  closeModelManager(m);
  // Closing has to return the block to the state of a model that never opened the screen.
  EXPECT_EQ(Dump(m), Dump(h.at()));
  EXPECT_TRUE(ch->abandoned());
}

TEST(ModelManagerOpen, ModeZeroReadsTheTokenFlagButNeverKeepsTheToken) {
  MMHome h;
  struct Case {
    std::optional<std::string> token;
    bool present;
  } cases[] = {{std::nullopt, false}, {"", false}, {"  \t", false}, {"hf_secret", true}};
  // A blank token counts as none: "" and "  \t" read as absent, just like an unset variable.
  for (const auto& c : cases) {
    testkit::ScopedEnv env("HF_TOKEN", c.token);
    Model m = h.at();
    Activate(m, "mm_show_model_root_free_space");
    EXPECT_EQ(m.mmHFToken, c.present);
    EXPECT_TRUE(
        Shows(m, std::string("HF token in environment: ") + (c.present ? "present" : "absent")));
    // The screen may say that a token is present, but the token's text must not appear anywhere in
    // the drawn output.
    EXPECT_EQ(m.render().find("hf_secret"), std::string::npos);
  }
}

// The text input, through the core's key router.
TEST(ModelManagerInput, EditRules) {
  MMHome h;
  // One character below the limit of 200, so "b" is the last that fits and "c" is refused. The
  // limit counts characters and not bytes: 199 times "x" and "é" take 201 bytes in UTF-8, but are
  // 200 characters, and the "z" after them is refused.
  const std::string long199(199, 'a');
  struct Case {
    std::string name;
    std::vector<std::string> keys;  // after opening the manual download
    std::string repo;
    std::string err;
    bool open = true;
  } cases[] = {
      {"200 characters fit", {"=" + long199, "b"}, long199 + "b"},
      {"the 201st is refused", {"=" + long199, "b", "c"}, long199 + "b"},
      {"after a backspace at 200 one fits again",
       {"=" + long199, "b", "backspace", "é"},
       long199 + "é"},
      {"multi-byte characters count once",
       {"=" + std::string(199, 'x'), "é", "z"},
       std::string(199, 'x') + "é"},
      {"backspace removes a whole character", {"=ab€", "backspace"}, "ab"},
      {"backspace on empty changes nothing", {"backspace"}, ""},
      {"space is a key name and adds nothing", {"a", "space", "b"}, "ab"},
      {"q and ? are typed", {"q", "?"}, "q?"},
      {"named keys add nothing", {"a", "up", "tab", "left", "f1"}, "a"},
      {"ctrl+u empties", {"=org", "ctrl+u"}, ""},
      {"a blank id is refused",
       {"=  ", "enter"},
       "  ",
       "Enter a Hugging Face model id (org/model)."},
      {"an empty id is refused", {"enter"}, "", "Enter a Hugging Face model id (org/model)."},
      {"typing clears the refusal", {"enter", "o"}, "o", ""},
      {"backspace clears the refusal", {"enter", "backspace"}, "", ""},
      {"esc closes", {"=org", "esc"}, "", "", false},
  };
  for (const auto& c : cases) {
    Model m = h.at();
    Activate(m, "mm_download_model");
    // A step that begins with "=" is typed one character at a time; any
    // other step is one key.
    for (const auto& k : c.keys) {
      // rfind with position 0 looks at the start of the step only, so this asks whether the step
      // begins with "=".
      if (k.rfind("=", 0) == 0) {
        Type(m, k.substr(1));
      } else {
        Press(m, {k});
      }
    }
    EXPECT_EQ(m.mmActive, c.open) << c.name;
    // Closing clears the fields, so there is nothing left to compare for the case that ends with
    // esc.
    if (!c.open) continue;
    EXPECT_EQ(m.mmRepoInput, c.repo) << c.name;
    EXPECT_EQ(m.mmErr, c.err) << c.name;
    // No case gets past the first input: enter is pressed only on a blank or empty id, which keeps
    // the screen in phase 0.
    EXPECT_EQ(m.mmPhase, 0) << c.name;
    // While text is being typed "?" is a character like the others and must not open the help.
    EXPECT_FALSE(m.help) << c.name;
  }
}

TEST(ModelManagerInput, TheRevisionDefaultsToMainAndEscClosesFromIt) {
  MMHome h;
  struct Case {
    std::string name;
    std::string typed;  // after ctrl+u on the preset "main"
    std::string revision;
  } cases[] = {
      {"left empty", "", "main"},
      {"blanks only", "   ", "main"},
      {"trimmed", " v1.0 ", "v1.0"},
  };
  // Blanks are trimmed from both inputs on enter: " org/model " is shown as org/model and " v1.0 "
  // becomes v1.0. A revision with nothing left after trimming falls back to "main".
  for (const auto& c : cases) {
    Model m = h.at();
    Activate(m, "mm_download_model");
    Type(m, " org/model ");
    Press(m, {"enter"});
    ASSERT_EQ(m.mmPhase, 1) << c.name;
    EXPECT_EQ(m.mmRevInput, "main");
    // The preset "main" is real text in the field, so it has to be cleared first or the typed
    // revision would be added behind it.
    Press(m, {"ctrl+u"});
    Type(m, c.typed);
    Press(m, {"enter"});
    EXPECT_EQ(m.mmPhase, 3) << c.name;
    EXPECT_EQ(m.mmRevInput, c.revision) << c.name;
    EXPECT_TRUE(Shows(m, "  repo:        org/model")) << c.name;
    EXPECT_TRUE(Shows(m, "  revision:    " + c.revision)) << c.name;
    // The destination is a folder under the model root whose name is the repository id with "/"
    // written as "__".
    EXPECT_TRUE(Shows(m, "  destination: " + h.root() + "/org__model")) << c.name;
  }
  Model m = h.at();
  Activate(m, "mm_download_dry_run_estimate");
  Type(m, "org/model");
  // The first enter accepts the id, "x" goes into the revision, and esc then leaves the screen
  // altogether instead of going back to the id.
  Press(m, {"enter", "x", "esc"});
  EXPECT_FALSE(m.mmActive);
}

TEST(ModelManagerInput, TheEstimateStartsOnTheRevisionsEnter) {
  MMHome h;
  Model m = h.at();
  Activate(m, "mm_download_dry_run_estimate");
  Type(m, "org/model");
  Press(m, {"enter"});
  // The command is kept but not run, so the screen can be checked while the job counts as running,
  // and no container is started. The dry run goes from the revision straight to phase 4, without
  // the confirmation that a download asks for.
  const auto cmd = m.handleKey("enter");
  EXPECT_TRUE(m.mmRunning);
  EXPECT_EQ(m.mmPhase, 4);
  EXPECT_TRUE(static_cast<bool>(cmd));
  EXPECT_TRUE(Shows(m, "Estimating org/model …"));
}

// While a job runs only esc and backspace act (besides the global ? and q).
TEST(ModelManagerKeys, ARunningJobTakesOnlyEscAndBackspace) {
  MMHome h;
  for (const std::string closer : {"esc", "backspace"}) {
    Model m = h.at();
    Activate(m, "mm_hf_auth_check_whoami");
    // The keys go straight to the manager's handler, so what is tested is the handler ignoring
    // them and not the router above it keeping them back.
    for (const std::string k : {"enter", "r", "y", "n", "d", "j", "space"}) {
      (void)handleModelManagerKey(m, k);
      EXPECT_TRUE(m.mmActive) << k;
      EXPECT_EQ(m.mmPhase, 4) << k;
    }
    Press(m, {"?"});
    EXPECT_TRUE(m.help);
    // With the help open, esc closes the help alone; the screen and its job stay, and the next esc
    // or backspace closes the screen.
    Press(m, {"esc"});
    EXPECT_FALSE(m.help);
    EXPECT_TRUE(m.mmActive);
    Press(m, {closer});
    EXPECT_FALSE(m.mmActive) << closer;
  }
}

TEST(ModelManagerKeys, ResultsAreMatchedByModeOnly) {
  MMHome h;
  Model m = h.at();
  Activate(m, "mm_hf_auth_check_whoami");
  // Another mode: dropped.
  (void)m.Update(mmEstimateDoneMsg{});
  (void)m.Update(mmDeleteDoneMsg{false, "boom"});
  (void)m.Update(mmDownloadDoneMsg{});
  // The three messages belong to modes 2, 8 and 3 while mode 1 is open, so the job still counts as
  // running and no field of theirs is filled.
  EXPECT_TRUE(m.mmRunning);
  EXPECT_FALSE(m.mmEstimate);
  EXPECT_EQ(m.mmDeleteErr, "");
  // Closed: dropped.
  Press(m, {"esc"});
  (void)m.Update(mmWhoamiDoneMsg{});
  EXPECT_FALSE(m.mmWhoami);
  // Reopened in the same mode: a result of the earlier opening is stored.
  Activate(m, "mm_hf_auth_check_whoami");
  // This message comes from no job of this opening. It is accepted because the mode fits, and it
  // ends the running state and moves the screen to phase 5.
  installer::HFAuthResult r;
  r.Success = true;
  r.Output = "user: someone";
  (void)m.Update(mmWhoamiDoneMsg{r});
  EXPECT_FALSE(m.mmRunning);
  EXPECT_EQ(m.mmPhase, 5);
  ASSERT_TRUE(m.mmWhoami);
  EXPECT_EQ(m.mmWhoami->Output, "user: someone");
}

TEST(ModelManagerDelete, TheTypedNameMustMatchExactly) {
  MMHome h;
  h.writeModel("Org__Model", "Org/Model");
  // Upper and lower case count, and a shorter or longer name is refused. Blanks around the name
  // are trimmed, so "  Org__Model " starts the deletion.
  struct Case {
    std::string typed;
    bool starts;
  } cases[] = {
      {"org__model", false}, {"ORG__MODEL", false}, {"Org__Mode", false},    {"Org__Model2", false},
      {"", false},           {"Org__Model", true},  {"  Org__Model ", true},
  };
  for (const auto& c : cases) {
    Model m = h.at();
    Activate(m, "mm_delete_local_model");
    Press(m, {"enter"});
    ASSERT_EQ(m.mmPhase, 3);
    Type(m, c.typed);
    const auto cmd = m.handleKey("enter");
    EXPECT_EQ(m.mmRunning, c.starts) << c.typed;
    // A refused name must yield no command at all, since a returned command would delete even if
    // the screen stayed in phase 3.
    EXPECT_EQ(static_cast<bool>(cmd), c.starts) << c.typed;
    if (c.starts) {
      EXPECT_EQ(m.mmPhase, 4);
      EXPECT_TRUE(Shows(m, "Removing Org__Model …"));
    } else {
      EXPECT_EQ(m.mmPhase, 3);
      EXPECT_EQ(m.mmDeleteErr, "Type the model name exactly to confirm deletion.") << c.typed;
      // Correcting the text clears the refusal.
      Type(m, "a");
      // The refusal goes with the next edit, so the message does not stand beside a text it was
      // not about.
      EXPECT_EQ(m.mmDeleteErr, "");
    }
  }
}

TEST(ModelManagerDelete, ResultsSayWhatHappened) {
  MMHome h;
  h.writeModel("org__model", "org/model");
  // The messages are handed in by hand in place of the job's answer. The first value says whether
  // the utility container had to help, the second is the error.
  struct Case {
    mmDeleteDoneMsg msg;
    bool done, recovered;
    std::string shows, tone;
  } cases[] = {
      {{false, ""}, true, false, "Local model deleted.", "ok"},
      {{true, ""}, true, true, "Local model removed.", "ok"},
      {{true, "permission denied"}, false, false, "The model was not deleted.", "bad"},
  };
  for (const auto& c : cases) {
    Model m = h.at();
    Activate(m, "mm_delete_local_model");
    Press(m, {"enter"});
    Type(m, "org__model");
    Press(m, {"enter"});
    (void)m.Update(c.msg);
    EXPECT_FALSE(m.mmRunning);
    EXPECT_EQ(m.mmPhase, 5);
    // An error outweighs the recovery flag: {true, "permission denied"} leaves both mmDeleteDone
    // and mmDeleteRecovered false, although the message says recovered.
    EXPECT_EQ(m.mmDeleteDone, c.done);
    EXPECT_EQ(m.mmDeleteRecovered, c.recovered);
    EXPECT_EQ(m.mmDeleteErr, c.msg.err);
    EXPECT_TRUE(Shows(m, c.shows));
    EXPECT_EQ(testing::CardTone(m), c.tone);
    if (!c.msg.err.empty()) {
      EXPECT_TRUE(Shows(m, "  permission denied"));
    }
  }
}

// Checks the footer's hints against a table whose rows are numbered in the order in which the
// conditions are tried. Where several rows would fit a state the first one decides, so the order
// of the conditions is part of what is tested.
TEST(ModelManagerFooter, RowsInOrder) {
  MMHome h;
  // Writes the hints as one line, such as "esc=back,?=help,q=quit", so that their order is
  // compared along with their keys and labels.
  auto keys = [](const Hints& hs) {
    std::string out;
    for (const auto& c : hs) out += (out.empty() ? "" : ",") + c.Key + "=" + c.Label;
    return out;
  };
  // Starts with a comma because it is added behind other hints. The rows where text is typed go
  // without it, since "?" and "q" are characters there.
  const std::string pair = ",?=help,q=quit";
  const std::string move = "↑/↓/j/k=move,enter=choose,r=refresh,esc=back";
  const std::string recovery = "r=retry resume,v=verify,d=delete dir,esc=back";
  // The failed download's folder exists: v and d are offered.
  h.writeModel("org__model", "", false);
  installer::DownloadResult failed;
  failed.Slug = "org__model";
  failed.HostPath = h.model("org__model");
  // A result that failed without naming a folder: there is nothing to verify or delete, so
  // retrying is the one recovery offered.
  installer::DownloadResult noFolder;
  // The download succeeded but its verification says FAIL. Mode 4 treats that as a failure and
  // offers the recovery keys, while mode 3 treats the same result as complete.
  installer::DownloadResult failVerified = failed;
  failVerified.Success = true;
  failVerified.Verified = true;
  failVerified.Verify.Status = "FAIL";
  installer::DownloadResult ok;
  ok.Success = true;
  runtimeops::RecipeProfileResult wrote;
  wrote.Wrote = true;
  struct Case {
    std::string row;
    // Each row sets just the fields that decide its case on a fresh model; the test itself sets
    // mmActive beforehand.
    std::function<void(Model&)> set;
    std::string hints;
  } cases[] = {
      {"1 mode 10",
       [](Model& m) {
         m.mmMode = 10;
         m.mmRunning = true;
       },
       "esc=back" + pair},
      {"2 mode 4 running",
       [](Model& m) {
         m.mmMode = 4;
         m.mmRunning = true;
         // The phase would offer moving and choosing, but the running job comes first and leaves
         // esc.
         m.mmPhase = 2;
       },
       "esc=back" + pair},
      {"3 mode 4 phase 2",
       [](Model& m) {
         m.mmMode = 4;
         m.mmPhase = 2;
       },
       move + pair},
      {"4 mode 4 phase 3",
       [](Model& m) {
         m.mmMode = 4;
         m.mmPhase = 3;
       },
       "y=continue,n/enter=cancel,esc=back" + pair},
      {"5 mode 4 failed",
       [&](Model& m) {
         m.mmMode = 4;
         m.mmPhase = 5;
         m.mmDownload = failed;
       },
       recovery + pair},
      {"5 mode 4 failed without a folder",
       [&](Model& m) {
         m.mmMode = 4;
         m.mmPhase = 5;
         m.mmDownload = noFolder;
       },
       "r=retry resume,esc=back" + pair},
      {"5 mode 4 FAIL verified",
       [&](Model& m) {
         m.mmMode = 4;
         m.mmPhase = 5;
         m.mmDownload = failVerified;
       },
       recovery + pair},
      {"6 mode 4 profile written",
       [&](Model& m) {
         m.mmMode = 4;
         m.mmPhase = 5;
         m.mmDownload = ok;
         // A written profile adds a question after the download: make it active or leave it saved.
         m.mmKnownProf = wrote;
       },
       "y=make active,n/enter=leave saved,esc=back" + pair},
      {"7 mode 4 profile kept",
       [&](Model& m) {
         m.mmMode = 4;
         m.mmPhase = 5;
         m.mmKnownProf = wrote;
         // The question has been answered with no, so the keys for it must be gone; making the
         // profile active, in the next row, ends it in the same way.
         m.mmKnownKeep = true;
       },
       "esc=back" + pair},
      {"7 mode 4 profile made active",
       [&](Model& m) {
         m.mmMode = 4;
         m.mmPhase = 5;
         m.mmKnownProf = wrote;
         m.mmKnownSet = runtimeops::ApplyResult{};
       },
       "esc=back" + pair},
      {"8 mode 4 phase 6",
       [](Model& m) {
         m.mmMode = 4;
         m.mmPhase = 6;
       },
       "esc=back" + pair},
      {"9 phase 0",
       [](Model& m) {
         m.mmMode = 3;
         m.mmPhase = 0;
       },
       "type=value,enter=continue,backspace=edit,ctrl+u=clear,esc=back"},
      {"9 phase 1",
       [](Model& m) {
         m.mmMode = 2;
         m.mmPhase = 1;
       },
       "type=value,enter=continue,backspace=edit,ctrl+u=clear,esc=back"},
      {"10 phase 2",
       [](Model& m) {
         m.mmMode = 6;
         m.mmPhase = 2;
         m.mmScan.push_back(installer::LocalModel{.Slug = "org__model"});
         // Two entries are the fewest for which the move hint appears.
         m.mmScan.push_back(installer::LocalModel{.Slug = "org__other"});
       },
       move + pair},
      // One local model: the arrows have nowhere to move.
      {"10 phase 2 with one local model",
       [](Model& m) {
         m.mmMode = 6;
         m.mmPhase = 2;
         m.mmScan.push_back(installer::LocalModel{.Slug = "org__model"});
       },
       "enter=choose,r=refresh,esc=back" + pair},
      // With no local model to choose, moving and choosing do nothing.
      {"10 phase 2 with no local model",
       [](Model& m) {
         m.mmMode = 6;
         m.mmPhase = 2;
       },
       "r=refresh,esc=back" + pair},
      {"11 mode 8 phase 3",
       [](Model& m) {
         m.mmMode = 8;
         // Phase 3 of the deletion takes a typed name, so its hints differ from the y/n
         // confirmation that mode 9 shows in the same phase.
         m.mmPhase = 3;
       },
       "type=model name,enter=delete,backspace=edit,ctrl+u=clear,esc=back"},
      {"12 phase 3",
       [](Model& m) {
         m.mmMode = 9;
         m.mmPhase = 3;
       },
       "y=confirm,n/enter=cancel,esc=back" + pair},
      {"13 mode 0",
       [](Model& m) {
         m.mmMode = 0;
         m.mmPhase = 5;
       },
       "r=refresh,esc=back" + pair},
      {"13 mode 5",
       [](Model& m) {
         m.mmMode = 5;
         m.mmPhase = 5;
       },
       "r=refresh,esc=back" + pair},
      {"14 mode 3 failed",
       [&](Model& m) {
         m.mmMode = 3;
         m.mmPhase = 5;
         m.mmDownload = failed;
       },
       recovery + pair},
      {"14 mode 7 failed",
       [&](Model& m) {
         m.mmMode = 7;
         m.mmPhase = 5;
         m.mmDownload = failed;
       },
       recovery + pair},
      {"15 mode 3 FAIL verified is complete",
       [&](Model& m) {
         m.mmMode = 3;
         m.mmPhase = 5;
         m.mmDownload = failVerified;
       },
       "esc=back" + pair},
      {"15 running in an input phase",
       [](Model& m) {
         m.mmMode = 2;
         m.mmPhase = 0;
         // A running job also hides the typing hints, although the phase is still that of an
         // input.
         m.mmRunning = true;
       },
       "esc=back" + pair},
      {"15 running deletion",
       [](Model& m) {
         m.mmMode = 8;
         m.mmPhase = 4;
         m.mmRunning = true;
       },
       "esc=back" + pair},
      {"15 mode 6 result",
       [](Model& m) {
         m.mmMode = 6;
         m.mmPhase = 5;
       },
       "esc=back" + pair},
  };
  for (const auto& c : cases) {
    Model m = h.at();
    m.mmActive = true;
    c.set(m);
    EXPECT_EQ(keys(modelManagerFooter(m)), c.hints) << c.row;
    // The model's general footer has to pass the manager's hints on unchanged while the screen is
    // active.
    EXPECT_EQ(keys(m.footerCommands()), c.hints) << c.row;
  }
}

TEST(ModelManagerJobs, WithoutADownloaderImageNoContainerStarts) {
  MMHome h;
  // No image runner: no image can be found, so the job reports the choice's
  // error and runs nothing.
  const auto whoami = runMMWhoamiCmd(h.path(), nullptr, "", nullptr).run()();
  // The job always answers with its own message type, so a failure arrives inside the result and
  // the screen can leave its running state.
  const auto* w = std::any_cast<mmWhoamiDoneMsg>(&whoami);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->result.Success);
  EXPECT_NE(w->result.Err.find("no downloader image is installed"), std::string::npos);

  const auto est =
      runMMEstimateCmd(h.path(), nullptr, "", "org/model", "main", "1.0 GiB available", nullptr)
          .run()();
  const auto* e = std::any_cast<mmEstimateDoneMsg>(&est);
  ASSERT_NE(e, nullptr);
  // Repository, revision and free space are returned even though no container ran, so the failed
  // result can still say what was asked.
  EXPECT_EQ(e->result.Repo, "org/model");
  EXPECT_EQ(e->result.Revision, "main");
  EXPECT_EQ(e->result.FreeSpace, "1.0 GiB available");
  EXPECT_NE(e->result.Err.find("no downloader image is installed"), std::string::npos);
}

TEST(ModelManagerJobs, ADeletionWithoutAnImageStillRemovesAWritableModel) {
  MMHome h;
  h.writeModel("org__model", "org/model");
  // The runners are null, so the files are removed directly. The lock's waiting time is passed
  // only because the path of Docker's configuration comes after it in the argument list.
  const auto msg =
      runMMDeleteCmd(h.path(), nullptr, "", "org__model", nullptr, nullptr, h.noContainerdConfig(),
                     installer::kOperationLockWait, h.noDockerConfig())
          .run()();
  const auto* d = std::any_cast<mmDeleteDoneMsg>(&msg);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->err, "");
  // The direct removal was enough, so the result must not claim a recovery through the utility
  // container.
  EXPECT_FALSE(d->recovered);
  EXPECT_FALSE(sys::IsDir(h.model("org__model")));
  // The deletion takes the model's folder and leaves the root that held it.
  EXPECT_TRUE(sys::IsDir(h.root()));
}

// The jobs against scripted runners: the image they pick, what the
// downloader container is given, and the token only in its environment.
class ModelManagerJobsWithRunners : public ::testing::Test {
 protected:
  ModelManagerJobsWithRunners() {
    images = std::make_shared<installer::testing::FakeImageRunner>();
    // Two images answer the inspection and so count as installed. Any other name, such as
    // absent/image:9, has no answer and counts as missing.
    images->results["docker image inspect my/preferred:1"] = installer::testing::RanOK("[]");
    images->results["docker image inspect intel/llm-scaler-vllm:0.14.0-b8.3.1"] =
        installer::testing::RanOK("[]");
    models = std::make_shared<installer::testing::FakeModelRunner>();
  }
  // Compares whole arguments, so "HF_TOKEN" does not match an argument that also carries a value.
  static bool Has(const std::vector<std::string>& args, const std::string& arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
  }
  void ExpectTokenOnlyInEnvironment() {
    // Without a recorded call the loop below would check nothing and pass, so an empty list stops
    // the check.
    ASSERT_FALSE(models->calls.empty());
    for (const auto& call : models->calls) {
      EXPECT_EQ(call.env, std::vector<std::string>{std::string("HF_TOKEN=") + kToken});
      for (const auto& a : call.args) EXPECT_EQ(a.find(kToken), std::string::npos) << a;
      // The argument names the variable without its value; docker then takes the value from its
      // own environment, which keeps it out of the command line, where other processes could read
      // it.
      EXPECT_TRUE(Has(call.args, "HF_TOKEN"));
    }
  }

  static constexpr const char* kToken = "hf_jobSecret";
  MMHome h;
  // Set for the whole life of the fixture, so that the jobs find the token whenever they read the
  // environment.
  testkit::ScopedEnv token{"HF_TOKEN", kToken};
  std::shared_ptr<installer::testing::FakeImageRunner> images;
  std::shared_ptr<installer::testing::FakeModelRunner> models;
};

TEST_F(ModelManagerJobsWithRunners, TheTokenCheckUsesThePreferredImageAndTheCache) {
  // The cache is mounted when its folder exists, so the folder has to be there before the job
  // builds its arguments.
  h.s.Mkdir("hf-cache");
  // The runner hands each line it reads to the job, as a streamed run does.
  models->runs = {{{"user=someone"}, installer::testing::RanOK("user=someone\n"), nullptr}};
  const auto msg = runMMWhoamiCmd(h.path(), images, "my/preferred:1", models).run()();
  const auto* w = std::any_cast<mmWhoamiDoneMsg>(&msg);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->result.Success) << w->result.Err;
  EXPECT_EQ(w->result.Image, "my/preferred:1");
  ASSERT_EQ(models->calls.size(), 1u);
  const auto& args = models->calls[0].args;
  EXPECT_TRUE(Has(args, "my/preferred:1"));
  // A mount is written as host path, colon, container path: the cache goes to /hf-cache and the
  // model root to /models.
  EXPECT_TRUE(Has(args, h.s.Path("hf-cache") + ":/hf-cache"));
  EXPECT_TRUE(Has(args, h.root() + ":/models"));
  ExpectTokenOnlyInEnvironment();
}

TEST_F(ModelManagerJobsWithRunners, TheEstimateFallsBackToTheDefaultImageWithoutACache) {
  models->runs = {{{}, installer::testing::RanOK("estimated_bytes: 8192\n"), nullptr}};
  const auto msg = runMMEstimateCmd(h.path(), images, "absent/image:9", "org/model", "v2",
                                    "5 GiB available", models)
                       .run()();
  const auto* e = std::any_cast<mmEstimateDoneMsg>(&msg);
  ASSERT_NE(e, nullptr);
  // absent/image:9 is not installed, so the job takes the default image, and the result names the
  // one that was really used.
  EXPECT_EQ(e->result.Image, "intel/llm-scaler-vllm:0.14.0-b8.3.1");
  EXPECT_EQ(e->result.Repo, "org/model");
  EXPECT_EQ(e->result.Revision, "v2");
  EXPECT_EQ(e->result.FreeSpace, "5 GiB available");
  ASSERT_EQ(models->calls.size(), 1u);
  // No cache folder was made in this test, so no argument may mount one.
  for (const auto& a : models->calls[0].args) {
    EXPECT_EQ(a.find(":/hf-cache"), std::string::npos) << a;
  }
  ExpectTokenOnlyInEnvironment();
}

TEST_F(ModelManagerJobsWithRunners, TheManualDownloadWritesIntoTheModelRoot) {
  const std::string dest = h.model("org__model");
  // The third member of a scripted run is an action; it writes the files a real download would
  // leave, so the job finds a model in the folder afterwards.
  models->runs = {{{"fetching"}, installer::testing::RanOK(), [&] {
                     MMHome::write(dest + "/config.json", "{}");
                     MMHome::write(dest + "/tokenizer.json", "{}");
                     MMHome::write(dest + "/model.safetensors", "w");
                   }}};
  auto deleter = std::make_shared<installer::testing::FakeDeleteRunner>();
  const auto msg = runMMDownloadCmd(h.path(), images, "", "org/model", "main", deleter, models,
                                    "20261214-193005", "2026-12-14T19:30:05Z")
                       .run()();
  const auto* d = std::any_cast<mmDownloadDoneMsg>(&msg);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->result.Success) << d->result.Err;
  EXPECT_EQ(d->result.HostPath, dest);
  EXPECT_EQ(d->result.DownloadedAt, "2026-12-14T19:30:05Z");
  // The log's name is built from the slug and the stamp passed to the job, so downloads of
  // different models or times get different logs.
  EXPECT_NE(d->result.LogPath.find("model-download-org__model-20261214-193005"), std::string::npos)
      << d->result.LogPath;
  // The scripted run did not write model.json, so its presence shows that the job adds it after
  // the download.
  EXPECT_TRUE(sys::IsRegularFile(dest + "/model.json"));
  ExpectTokenOnlyInEnvironment();
  EXPECT_EQ(sys::ReadFile(d->result.LogPath).value_or("").find(kToken), std::string::npos);
}

TEST_F(ModelManagerJobsWithRunners, ThePreferredImageIsTheActiveProfilesImage) {
  // With no active profile there is no preference, which an empty text says; the jobs then choose
  // among the installed images themselves.
  EXPECT_EQ(preferredDownloaderImage(h.path()), "");
  h.s.ActivateProfile({{"IMAGE", "my/preferred:1"}});
  EXPECT_EQ(preferredDownloaderImage(h.path()), "my/preferred:1");
}

}  // namespace
}  // namespace varnex::frontend
