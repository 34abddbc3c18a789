// One rule for every question and every text field: Enter answers a
// question with its default, as "n" does, and the footer says so; Ctrl+U
// clears every text field and every footer of one names it; an open
// question stays in view at every new size, and an answer a key adds to a
// card comes into view.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/fit_test_support.hpp"
#include "internal/frontend/images/image_manager.hpp"
#include "internal/frontend/images/tuned_update.hpp"
#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_builtin.hpp"
#include "internal/frontend/runtime/screens_fakes_test.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/installer/images/tuned_manifest.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/runtimeops/recipe_profiles.hpp"
#include "internal/runtimeops/stop_plan.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend {
namespace {
namespace questions_test {

using namespace fit_support;

// The frame's text, each line without the card's side borders and the
// blanks around it.
std::vector<std::string> Said(const Model& m) {
  // Trimming comes before each border test, because starts_with and ends_with look at the very
  // first and last bytes of the line.
  std::vector<std::string> out;
  for (const auto& l : plain(m)) {
    std::string t(sys::TrimSpace(l));
    if (t.starts_with("│")) t = std::string(sys::TrimSpace(t.substr(std::string("│").size())));
    // The border character takes three bytes in UTF-8, hence the 3. A line of only one border was
    // emptied by the step before and does not reach this cut.
    if (t.ends_with("│")) t = std::string(sys::TrimSpace(t.substr(0, t.size() - 3)));
    out.push_back(t);
  }
  return out;
}

// `text` (or its first piece where the card broke it) is on a drawn line.
bool InView(const Model& m, const std::string& text) {
  for (const auto& l : Said(m)) {
    // The match works both ways: a line may go on after the text, or hold just the first piece of
    // a wrapped one. "Set the duplicate as" on a narrow card matches the full question. Empty
    // lines are skipped, since any text starts with an empty string.
    if (!l.empty() && (l.starts_with(text) || text.starts_with(l))) return true;
  }
  return false;
}

// The footer names `key` in one of its hints ("n/enter/esc" names three).
bool Names(const Hints& hints, const std::string& key) {
  for (const auto& h : hints) {
    // Keys are compared whole after the split, so "y" is found in "y" but not inside a longer key
    // name such as "ctrl+y".
    for (const auto& k : sys::Split(h.Key, "/")) {
      if (k == key) return true;
    }
  }
  return false;
}

// Writes both test profiles and points the marker at the named one, given without ".env". Call it
// before activating a screen that works on the active profile.
void ActiveProfile(Model& m, const std::string& name) {
  writeTwoProfiles(m.homeDir);
  writeFile(m.homeDir + "/varnex/.current_profile",
            m.homeDir + "/varnex/profiles/generated/" + name + ".env\n");
}

// Stands for a duplicate that was already written: the result says so and carries its names, but
// no file is created here. It serves the states that come after the copy, where the screen asks
// whether to make it active.
runtimeops::DuplicateResult WrittenDuplicate(const Model& m) {
  runtimeops::DuplicateResult d;
  d.Wrote = true;
  d.ProfilePath = m.homeDir + "/varnex/profiles/generated/first_copy.env";
  d.ProfileName = "first_copy";
  d.Container = "vllm-first_copy";
  return d;
}

// One row of the question table. `open` gets a fresh sized model with its own home folder and must
// leave the question open; `asks` is matched through InView, so it has to be the start of a drawn
// line.
struct Question {
  std::string name;
  std::function<void(Model&)> open;
  /// A line of the question, drawn while it is open.
  std::string asks;
};

// Every question of the interface that "y" answers, each opened as its
// screen opens it or as its state stands once it is asked.
std::vector<Question> Questions() {
  // Some entries press the keys a user would press; others set the mode and phase fields directly,
  // which reaches a late question without a download, pull or install having to run first. The
  // latter must also fill the results or plans that belong to that phase.
  std::vector<Question> q;
  q.push_back({"Select: delete a profile",
               [](Model& m) {
                 writeTwoProfiles(m.homeDir);
                 activate(m, "select_profile");
                 press(m, "d");
               },
               "Delete this generated profile? (y/N)"});
  q.push_back({"Edit profiles: save a change",
               [](Model& m) {
                 writeTwoProfiles(m.homeDir);
                 activate(m, "edit_profiles");
                 press(m, "enter");
                 for (int i = 0; i < 4; i++) press(m, "down");  // the port
                 press(m, "enter");
                 // The value is put straight into the input, so whatever the field was opened with
                 // is replaced rather than added to. The Enter before opens the field, the one
                 // after submits 8001 and brings up the question.
                 m.editInput = "8001";
                 press(m, "enter");
               },
               "Save this change? (y/N)"});
  q.push_back({"Duplicate: set the duplicate active",
               [](Model& m) {
                 ActiveProfile(m, "first");
                 activate(m, "duplicate_current_profile");
                 press(m, "enter");
               },
               "Set the duplicate as the active profile? (y/N)"});
  q.push_back({"Quick set MODEL: apply",
               [](Model& m) {
                 ActiveProfile(m, "first");
                 m.qsActive = true;
                 m.qsMode = 2;
                 m.qsPhase = 2;
                 m.qsPendingModel = "org/model";
               },
               "Apply? (y/N)"});
  // Same phase as the entry before, but mode 3 in place of 2: the mode decides whether the phase 2
  // question is about applying the model or creating a duplicate.
  q.push_back({"Quick set MODEL: create the duplicate",
               [](Model& m) {
                 ActiveProfile(m, "first");
                 m.qsActive = true;
                 m.qsMode = 3;
                 m.qsPhase = 2;
                 m.qsPendingModel = "org/model";
               },
               "Create the duplicate? (y/N)"});
  // Phase 3 comes after both writes, so the duplicate and the edit of its model are each marked as
  // written.
  q.push_back({"Quick set MODEL: set the duplicate active",
               [](Model& m) {
                 m.qsActive = true;
                 m.qsMode = 3;
                 m.qsPhase = 3;
                 m.qsDup = WrittenDuplicate(m);
                 runtimeops::EditResult e;
                 e.Wrote = true;
                 e.NewValue = "org/model";
                 m.qsEdit = e;
               },
               "Set the duplicate as the active profile? (y/N)"});
  q.push_back({"Create profile from recipe: set the new profile active",
               [](Model& m) {
                 m.recipeActive = true;
                 m.recipePhase = 3;
                 runtimeops::RecipeProfileResult r;
                 r.Wrote = true;
                 r.ProfilePath = m.homeDir + "/varnex/profiles/generated/from_x.env";
                 m.recipeResult = r;
               },
               "Set the new profile as the active profile? (y/N)"});
  q.push_back(
      {"Create profile from recipe: the unsafe override", recipeOverrideAsked, kOverrideQuestion});
  q.push_back({"Manually download model: Download?",
               [](Model& m) {
                 activate(m, "mm_download_model");
                 m.mmRepoInput = "org/model";
                 m.mmPhase = 3;
               },
               "Download? (y/N)"});
  // The scan needs one complete model, since the question is about the entry the cursor stands on.
  // The host path and the container path are both filled, as a finished scan would have them.
  q.push_back({"Set profile to a local model: create the duplicate",
               [](Model& m) {
                 ActiveProfile(m, "first");
                 m.mmActive = true;
                 m.mmMode = 9;
                 m.mmPhase = 3;
                 installer::LocalModel lm;
                 lm.Slug = "org__model";
                 lm.HostPath = m.homeDir + "/varnex-models/org__model";
                 lm.ContainerPath = "/models/org__model";
                 lm.Complete = true;
                 m.mmScan.push_back(lm);
               },
               "Create the duplicate? (y/N)"});
  q.push_back({"Set profile to a local model: set the duplicate active",
               [](Model& m) {
                 m.mmActive = true;
                 m.mmMode = 9;
                 m.mmPhase = 5;
                 m.mmDup = WrittenDuplicate(m);
                 runtimeops::EditResult e;
                 e.Wrote = true;
                 m.mmEdit = e;
               },
               "Set the duplicate as the active profile? (y/N)"});
  q.push_back({"Download pretuned/tested models: Continue?",
               [](Model& m) {
                 activate(m, "mm_known_working_downloads");
                 m.mmPhase = 3;
               },
               "Continue? (y/N)"});
  // `asks` leaves out the key hint here; InView accepts a drawn line that goes on after it.
  q.push_back({"Download pretuned/tested models: make the profile active",
               [](Model& m) {
                 activate(m, "mm_known_working_downloads");
                 m.mmPhase = 5;
                 runtimeops::RecipeProfileResult r;
                 r.Wrote = true;
                 r.ProfilePath = m.homeDir + "/varnex/profiles/generated/from_x.env";
                 m.mmKnownProf = r;
               },
               "Make this the active profile?"});
  // Puts the tested model screen into the given phase over the built-in list. The entries below
  // capture this helper by value, because their functions are stored in the returned vector and
  // run after this function has ended.
  const auto tested = [](Model& m, int phase) {
    m.mmActive = true;
    m.mmMode = 10;
    m.biList = runtimeops::ListBuiltinModelOptions(installer::HWFacts{});
    m.biPhase = phase;
  };
  q.push_back({"Install tested model: download",
               [tested](Model& m) { tested(m, biPhaseDownloadConfirm); }, "Download? (y/N)"});
  q.push_back({"Install tested model: the unsafe override",
               [tested](Model& m) {
                 tested(m, biPhaseOverrideConfirm);
                 // The override question follows a refusal, so the refusal text and the flag that
                 // it may be overridden are set along with the phase.
                 m.biErr = "recipe 'x' is OVERRIDE_REQUIRED (needs 2 cards).";
                 m.biOverridable = true;
               },
               kOverrideQuestion});
  q.push_back({"Install tested model: set the new profile active",
               [tested](Model& m) {
                 tested(m, biPhaseDone);
                 runtimeops::RecipeProfileResult r;
                 r.Wrote = true;
                 r.ProfilePath = m.homeDir + "/varnex/profiles/generated/from_x.env";
                 m.biResult = r;
               },
               "Set the new profile as the active profile? (y/N)"});
  q.push_back({"Pull exact pinned tag: Pull?",
               [](Model& m) {
                 activate(m, "im_pull_exact_pinned_tag");
                 m.imgPullRef = "intel/llm-scaler-vllm:1.0";
                 m.imgPullPhase = imgPullConfirmPhase;
               },
               "Pull? (y/N)"});
  q.push_back({"Install tuned image from Cloudflare: Download & load?",
               [](Model& m) {
                 activate(m, "im_install_tuned_from_cloudflare");
                 installer::R2Manifest mf;
                 mf.Version = "1";
                 mf.Docker.ExpectedLocalTag = "local/llm-scaler-vllm:tuned";
                 m.imgR2Manifest = mf;
                 m.imgR2Phase = imgR2Confirm;
               },
               "Download & load? (y/N)"});
  // Both update questions share one plan: a newer tag to install and one older image. The older
  // image is what the remove question is about, so the list must not be empty for that phase.
  const auto tunedAt = [](Model& m, int phase) {
    m.tunedUpdateActive = true;
    installer::TunedUpdatePlan p;
    p.LatestTag = "local/llm-scaler-vllm:tuned-2";
    installer::TunedOldImage old;
    old.Ref = "local/llm-scaler-vllm:tuned-1";
    p.OldImages.push_back(old);
    m.tunedUpdatePlan = p;
    m.tunedUpdatePhase = phase;
  };
  q.push_back({"Check for Varnex update: install",
               [tunedAt](Model& m) { tunedAt(m, tunedPhaseConfirm); }, "Download & load? (y/N)"});
  q.push_back({"Check for Varnex update: remove older images",
               [tunedAt](Model& m) { tunedAt(m, tunedPhaseRemovePrompt); }, "Remove? (y/N)"});
  q.push_back({"Install wizard: the unsafe recipe",
               [](Model& m) {
                 wizardAt(m, 1);
                 m.wizardOverrideConfirm = true;
                 // The override is tied to a recipe ID, so the ID of the selected recipe is
                 // recorded together with the flag.
                 m.wizardOverrideID = m.wizardSelectedID;
               },
               kOverrideQuestion});
  q.push_back({"Install wizard: the unsafe override of the profile step",
               [](Model& m) {
                 wizardQuantRefused(m);
                 m.wizardProfilePhase = wizardProfileOverrideAsk;
               },
               kOverrideQuestion});
  // This entry is recognised by a sentence of the question's body, not by a line ending in (y/N).
  // The plan supplies the container, port and tmux target that the card is drawn from.
  q.push_back({"Install wizard: launch now",
               [](Model& m) {
                 wizardAt(m, wizardScreenInstallLaunch);
                 runtimeops::StartPlan p;
                 p.Container = "vllm-a";
                 p.Port = "8000";
                 p.TmuxTarget = "vllm:vllm-server";
                 m.wizardInstallLaunchPlan = p;
                 m.wizardInstallLaunchPhase = installLaunchConfirm;
               },
               "This is a real launch — it starts vLLM now in tmux."});
  q.push_back({"Restart current model",
               [](Model& m) {
                 m.restartActive = true;
                 m.restartPlan =
                     std::make_shared<const runtimeops::StopPlan>(testing::RunningStopPlan());
               },
               "This stops the active profile's runtime"});
  q.push_back({"Quit while a job runs", quitAskedOverAPull, "Quitting ends it"});
  return q;
}

// Enter answers every question as "n" does: what the question shows as its
// default, no, so nothing is downloaded, pulled, applied, made active,
// deleted or forced; and the footer names Enter with "n".
TEST(Questions, EnterAnswersWithTheDefault) {
  for (const auto& q : Questions()) {
    SCOPED_TRACE(q.name);
    // Each question gets its own temporary home, so files one of them writes cannot change what
    // the next one shows.
    testkit::TempDir home;
    Model asked = sizedModel(home.path(), 120, 40);
    q.open(asked);
    asked.settleScroll();
    const std::string before = sys::Join(plain(asked), "\n");
    ASSERT_TRUE(InView(asked, q.asks)) << before;
    const Hints hints = asked.footerCommands();
    EXPECT_TRUE(Names(hints, "y")) << "the question is answered by y";
    EXPECT_TRUE(Names(hints, "enter")) << "the footer names Enter beside n";
    // Looks at each hint that names Enter and requires "n" in the same hint. A footer that listed
    // Enter beside "y", or alone, would fail even though both keys are named somewhere.
    for (const auto& h : hints) {
      const auto keys = sys::Split(h.Key, "/");
      if (std::find(keys.begin(), keys.end(), "enter") == keys.end()) continue;
      EXPECT_NE(std::find(keys.begin(), keys.end(), "n"), keys.end())
          << "Enter is named with n, the default it answers: " << h.Key;
    }
    // The two answers start from copies of the same asked model, so any difference between the
    // frames comes from the key alone.
    Model no = asked;
    press(no, "n");
    Model enter = asked;
    press(enter, "enter");
    const std::string afterNo = sys::Join(plain(no), "\n");
    // Without this check the comparison below would also pass if both keys were ignored and the
    // question simply stayed open.
    EXPECT_NE(afterNo, before) << "n answers the question";
    EXPECT_EQ(sys::Join(plain(enter), "\n"), afterNo) << "Enter answers as n does";
    EXPECT_EQ(enter.quitAsk, no.quitAsk);
  }
}

// Every text field takes Ctrl+U as "clear everything typed", and every one
// names it in its footer, drawn with its word at 80 columns.
TEST(Questions, CtrlUIsNamedWhereverItClears) {
  const struct {
    std::string name;
    std::function<void(Model&)> open;
  } fields[] = {
      {"install preview: BOOTSTRAP",
       [](Model& m) {
         // A confirm flag alone is not a whole state: the preview has to be active and hold a
         // result too. An empty report is enough, since only the text field matters here.
         m.instPreviewActive = true;
         m.instPreviewResult = installer::PreviewReport{};
         m.instBootstrapConfirm = true;
       }},
      {"install preview: HARDWARE",
       [](Model& m) {
         m.instPreviewActive = true;
         m.instPreviewResult = installer::PreviewReport{};
         m.instHardwareConfirm = true;
       }},
      {"cleanup tier gate word",
       [](Model& m) {
         m.cleanupAction = "uninst_tier_runtime";
         m.cleanupPlan = std::make_shared<const uninstaller::CleanupPlan>();
         m.cleanupConfirm = true;
       }},
      {"PCIe fix sudo password",
       [](Model& m) {
         m.pcieFixActive = true;
         m.pcieFixPlan = std::make_shared<const pciefix::Plan>();
         m.pcieFixSudo = true;
       }},
      {"wizard profile name",
       [](Model& m) {
         wizardAt(m, wizardScreenProfile);
         m.wizardProfilePhase = wizardProfileNaming;
       }},
      {"wizard model root",
       [](Model& m) {
         wizardAt(m, wizardScreenModelInfo);
         m.wizardModelPhase = wizardModelRootPrompt;
       }},
      {"wizard Docker data root",
       [](Model& m) {
         wizardAt(m, wizardScreenModelInfo);
         m.wizardModelPhase = wizardDockerRootPrompt;
       }},
      {"duplicate name",
       [](Model& m) {
         ActiveProfile(m, "first");
         activate(m, "duplicate_current_profile");
       }},
      {"edit value",
       [](Model& m) {
         writeTwoProfiles(m.homeDir);
         activate(m, "edit_profiles");
         press(m, "enter");
         press(m, "enter");
       }},
      {"recipe profile name",
       [](Model& m) {
         m.recipeActive = true;
         runtimeops::RecipeOption o;
         o.ID = "dual-b70-qwen36-35b-fp8";
         m.recipeList.push_back(o);
         m.recipePhase = 2;
       }},
      {"image pull reference", [](Model& m) { activate(m, "im_pull_exact_pinned_tag"); }},
      {"image inspect reference", [](Model& m) { activate(m, "im_inspect_installed_image"); }},
      {"model repository", [](Model& m) { activate(m, "mm_download_model"); }},
      {"model deletion name",
       [](Model& m) {
         // The deletion field asks for a typed name, so the scan holds one model whose name can be
         // asked for.
         m.mmActive = true;
         m.mmMode = 8;
         m.mmPhase = 3;
         installer::LocalModel lm;
         lm.Slug = "org__model";
         lm.HostPath = m.homeDir + "/varnex-models/org__model";
         m.mmScan.push_back(lm);
       }},
      {"quick set value", [](Model& m) { activate(m, "qsm_enter_hf_model_id"); }},
  };
  // Collects the name of each field that was really open, for the check after the loop that the
  // table leaves none out.
  std::set<std::string> opened;
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    testkit::TempDir home;
    Model m = sizedModel(home.path(), 80, 24);
    f.open(m);
    m.settleScroll();
    const TextInput* input = nullptr;
    // The open field is found by asking each registered input whether it is active for this model,
    // so the table does not have to repeat the field names.
    for (const TextInput* in : m.screens->inputs()) {
      if (in->active(m)) input = in;
    }
    ASSERT_NE(input, nullptr) << "a text field is open";
    opened.insert(input->name);
    EXPECT_TRUE(Names(m.footerCommands(), "ctrl+u")) << footerText(m);
    // bareKeys compares the hints with the drawn footer rows. An empty result means that no key
    // lost its word at 80 columns.
    EXPECT_EQ(bareKeys(m.footerCommands(), footerRows(plain(m))), "");
    // What Ctrl+U does: everything typed goes, whatever it was.
    press(m, "x");
    press(m, "y");
    const std::string typed = sys::Join(plain(m), "\n");
    press(m, "ctrl+u");
    const std::string cleared = sys::Join(plain(m), "\n");
    // The frame after the first Ctrl+U becomes the reference, not the frame at opening, so a field
    // that opens with a value in it is covered as well. Typing "z" and clearing again must lead
    // back to exactly this frame.
    EXPECT_NE(cleared, typed);
    press(m, "z");
    press(m, "ctrl+u");
    EXPECT_EQ(sys::Join(plain(m), "\n"), cleared) << "the field is empty again";
  }
  // Every text field of the program is in the table.
  testkit::TempDir home;
  Model m = sizedModel(home.path(), 80, 24);
  activate(m, "select_profile");  // the screens are made
  // Runs over the registered inputs instead of the table, so a text field added to the program
  // fails here until it gets a row above.
  for (const TextInput* in : m.screens->inputs()) {
    EXPECT_TRUE(opened.count(in->name)) << in->name << " is not in the table";
  }
}

// An open question stays in view: opened at one size, the window moved to
// its top, a new size brings it back; and it stands in view when it opens.
TEST(Questions, ANewSizeKeepsTheOpenQuestionInView) {
  // Each pair is the size at opening and the size after. They cover shrinking, growing and a
  // change of only a few rows, because wrapping and the height of the window both move the
  // question's row.
  const std::pair<std::pair<int, int>, std::pair<int, int>> sizes[] = {
      {{120, 40}, {80, 24}}, {{80, 24}, {120, 40}}, {{200, 50}, {80, 24}}, {{100, 30}, {80, 20}}};
  for (const auto& q : Questions()) {
    for (const auto& [from, to] : sizes) {
      SCOPED_TRACE(q.name + " at " + std::to_string(from.first) + "x" +
                   std::to_string(from.second) + " then " + std::to_string(to.first) + "x" +
                   std::to_string(to.second));
      testkit::TempDir home;
      Model m = sizedModel(home.path(), from.first, from.second);
      q.open(m);
      m.settleScroll();
      // Checked before the resize too, so a question that was out of view from the start is not
      // taken for a resize problem.
      EXPECT_TRUE(InView(m, q.asks)) << "opened:\n" << sys::Join(plain(m), "\n");
      // The user reads the card's top, then the terminal changes its size.
      press(m, "home");
      term::WindowSizeMsg ws;
      ws.width = to.first;
      ws.height = to.second;
      (void)m.Update(ws);
      EXPECT_TRUE(InView(m, q.asks)) << "resized:\n" << sys::Join(plain(m), "\n");
    }
  }
}

// The case that showed it: Select → d on a long list scrolled down at
// 120x40, then 80x24, kept the footer's "y delete" while the question was
// cut off below.
TEST(Questions, SelectsDeleteQuestionSurvivesANewSize) {
  testkit::TempDir home;
  Model m = sizedModel(home.path(), 120, 40);
  // Twelve profiles make the list longer than the window at both sizes. No marker is written, so
  // none of them is active and "d" is free to ask about the last one.
  for (int i = 0; i < 12; i++) {
    const std::string name = "profile-" + std::to_string(i);
    writeFile(home.path() + "/varnex/profiles/generated/" + name + ".env",
              "PROFILE_NAME=\"" + name +
                  "\"\nMODEL=\"/models/m\"\nIMAGE=\"intel/llm-scaler-vllm:1.0\"\n"
                  "CONTAINER_NAME=\"vllm-" +
                  name + "\"\nPORT=\"8000\"\nTP_SIZE=\"1\"\n");
  }
  activate(m, "select_profile");
  m.settleScroll();
  press(m, "end");
  press(m, "d");
  ASSERT_TRUE(InView(m, "Delete this generated profile? (y/N)")) << sys::Join(plain(m), "\n");
  term::WindowSizeMsg ws;
  ws.width = 80;
  ws.height = 24;
  (void)m.Update(ws);
  // The footer and the card are checked together: a "y" offered below must have its question
  // visible above.
  EXPECT_TRUE(Names(m.footerCommands(), "y"));
  EXPECT_TRUE(InView(m, "Delete this generated profile? (y/N)")) << sys::Join(plain(m), "\n");
  EXPECT_TRUE(InView(m, "Press y to delete")) << sys::Join(plain(m), "\n");
}

// A result a key adds to a long card comes into view where it is added;
// the page keys still move the window off it and back.
TEST(Questions, AnAddedAnswerComesIntoView) {
  // Fifty lines of output make the card longer than the 24 rows it is drawn in, so a line added at
  // its end starts out of view.
  const auto output = [] {
    std::string out;
    for (int i = 0; i < 50; i++) out += "Fetching shard " + std::to_string(i) + " of 50\n";
    return out;
  };
  const struct {
    std::string name;
    std::function<void(Model&)> open;
    std::string key;
    std::string answer;
  } cases[] = {
      {"the wizard's failed download, v",
       [output](Model& m) {
         wizardAt(m, wizardScreenModelCheck);
         installer::ModelCheck c;
         c.Source = "Qwen/Qwen3.6-35B-A3B-FP8";
         c.Slug = "Qwen__Qwen3.6-35B-A3B-FP8";
         // Nothing is created at this path, so the check that "v" runs finds no model there and
         // reports FAIL.
         c.LocalPath = m.homeDir + "/varnex-models/" + c.Slug;
         m.wizardModelCheck = c;
         installer::DownloadResult r;
         r.Err = "download failed after 5 attempts";
         r.HostPath = c.LocalPath;
         r.LogPath = m.homeDir + "/varnex/logs/archive/model-download.log";
         r.Output = output();
         m.wizardDownloadResult = r;
         m.wizardModelCheckPhase = wizardCheckDownloadFailed;
       },
       "v", "Verify result: FAIL"},
      {"the manual download's recovery, v",
       [output](Model& m) {
         activate(m, "mm_download_model");
         m.mmPhase = 5;
         installer::DownloadResult r;
         r.Repo = "org/model";
         r.Slug = "org__model";
         r.HostPath = m.homeDir + "/varnex-models/org__model";
         // The fatal assertion is possible because this lambda returns nothing. A failure leaves
         // only the lambda, not the whole test.
         ASSERT_TRUE(sys::MkdirAll(r.HostPath, 0755).ok());
         // Here the folder exists but holds just a config.json, with no weights beside it, which
         // still has to verify as FAIL.
         writeFile(r.HostPath + "/config.json", "{}");
         r.Err = "download failed after 5 attempts";
         r.Output = output();
         m.mmDownload = r;
       },
       "v", "Verify result: FAIL"},
      {"the tested model's failed download, v",
       [output](Model& m) {
         m.mmActive = true;
         m.mmMode = 10;
         m.biList = runtimeops::ListBuiltinModelOptions(installer::HWFacts{});
         m.biPhase = biPhaseModelDone;
         installer::ModelCheck c;
         c.Exists = true;
         c.LocalPath = m.homeDir + "/varnex-models/org__model";
         m.biModelCheck = c;
         installer::DownloadResult r;
         r.Repo = "org/model";
         // The long text goes into the error itself, not into the output, and begins with an
         // unbroken run of 40 characters, so the wrapped error is what fills the card.
         r.Err = std::string(40, 'x') + " " + output();
         r.HostPath = c.LocalPath;
         m.biDownload = r;
       },
       "v", "Verify result: FAIL"},
      {"the tested model's download that did not verify, v",
       [](Model& m) {
         m.mmActive = true;
         m.mmMode = 10;
         m.biList = runtimeops::ListBuiltinModelOptions(installer::HWFacts{});
         m.biPhase = biPhaseModelDone;
         installer::ModelCheck c;
         c.Exists = true;
         c.LocalPath = m.homeDir + "/varnex-models/org__model";
         m.biModelCheck = c;
         installer::DownloadResult r;
         r.Repo = "org/model";
         // The download claims success, yet the folder it names was never made. The verify result
         // must come from the disk and not from this flag.
         r.Success = true;
         r.HostPath = c.LocalPath;
         m.biDownload = r;
       },
       "v", "Verify result: FAIL"},
      {"Duplicate's y",
       [](Model& m) {
         ActiveProfile(m, "first");
         activate(m, "duplicate_current_profile");
         press(m, "enter");
       },
       "y", "The duplicate is now the active profile."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir home;
    Model m = sizedModel(home.path(), 80, 24);
    c.open(m);
    m.settleScroll();
    press(m, "home");
    // Confirms that the answer is not visible before the key. Otherwise a match afterwards would
    // prove nothing about the window having moved.
    ASSERT_FALSE(InView(m, c.answer)) << sys::Join(plain(m), "\n");
    press(m, c.key);
    EXPECT_TRUE(InView(m, c.answer)) << sys::Join(plain(m), "\n");
    // The window still moves: to the top, where the answer is out of view
    // on a card this long, and back on a new size.
    press(m, "home");
    term::WindowSizeMsg ws;
    ws.width = 100;
    ws.height = 30;
    (void)m.Update(ws);
    // After "home" took the window away from the answer, the new size must bring it back, the same
    // rule that holds for open questions.
    EXPECT_TRUE(InView(m, c.answer)) << sys::Join(plain(m), "\n");
  }
}

// The card's inner lines with their indent kept: the border and the one
// blank after it gone, the blanks before the right border too.
std::vector<std::string> Inner(const Model& m) {
  std::vector<std::string> out;
  for (const auto& l : plain(m)) {
    std::string t(sys::TrimRight(l, " "));
    // Only rows with a border on both sides are kept. That drops the card's top and bottom edges
    // and the footer, so the names searched for below can only come from the card's text.
    if (!t.starts_with("│") || !t.ends_with("│")) continue;
    t = t.substr(std::string("│").size(), t.size() - 2 * std::string("│").size());
    // Exactly one blank belongs to the card's padding. Whatever is left in front is the text's own
    // indent, so indent 0 means the card's first column.
    if (t.starts_with(" ")) t.erase(0, 1);
    out.push_back(std::string(sys::TrimRight(t, " ")));
  }
  return out;
}

// `name` stands whole on one line, or on lines of its own that all start
// at one indent (never the card's first column) and join back to it.
std::string WholeName(const std::vector<std::string>& lines, const std::string& name) {
  // The easy case first: a name found whole on any line is enough. The return value is empty on
  // success and otherwise says what went wrong, ready to be shown by the test.
  for (const auto& l : lines) {
    if (l.find(name) != std::string::npos) return "";
  }
  const auto indentOf = [](const std::string& l) { return l.find_first_not_of(' '); };
  std::string why = "\"" + name + "\" is not drawn whole";
  for (size_t i = 0; i < lines.size(); i++) {
    const size_t at = indentOf(lines[i]);
    if (at == std::string::npos) continue;
    std::string joined = lines[i].substr(at);
    // A line can begin a broken name only if the name starts with all of its text. For the name
    // "/m/abcd", a line "  /m/ab" qualifies and a following "  cd" completes it.
    if (!name.starts_with(joined)) continue;
    size_t j = i + 1;
    // Pieces are joined while they share the first piece's indent. The loop ends at a blank line,
    // at another indent, or once the joined text is as long as the name.
    for (; j < lines.size() && joined.size() < name.size() && indentOf(lines[j]) == at; j++) {
      joined += lines[j].substr(at);
    }
    if (joined != name) {
      if (j < lines.size()) why = "\"" + name + "\" goes on at another indent: " + lines[j];
      // A failed start is not final: the same name may be drawn again further down, so the search
      // goes on and keeps the latest reason.
      continue;
    }
    // The pieces fit together, but starting in the first column they could not be told from
    // ordinary wrapped text, so this counts as a failure.
    if (at == 0) return "\"" + name + "\" is broken at the card's first column";
    return "";
  }
  return why;
}

// Edit profiles draws the values a user may type back (the model's path,
// the image reference) whole where a line holds them, else on lines of
// their own at one indent: in the field list, the question and the result,
// at 80 columns as wider.
TEST(Questions, EditProfilesKeepsExactNamesWhole) {
  const std::string image = "intel/llm-scaler-vllm:0.10.1-b6-gemma31fp8ct-gdnfix-2026-12-17";
  for (const int width : {80, 100, 120}) {
    SCOPED_TRACE(width);
    testkit::TempDir home;
    // With 200 rows nothing scrolls, so a name that is not found was broken and not just out of
    // view. The long home makes the paths longer still.
    Model m = sizedModel(longHome(home.path()), width, 200);
    // Two local models under the model root, with names long enough to
    // need more than one line at 80 columns.
    const std::string model =
        m.homeDir + "/varnex-models/Intel__Qwen3.6-35B-A3B-FP8-mmtools-reasoning";
    const std::string longer =
        m.homeDir + "/varnex-models/Intel__Qwen3.6-35B-A3B-FP8-mmtools-reasoning-kelvaron-build";
    // The config.json files create both model folders, so the old and the new value each name a
    // folder that exists.
    for (const auto& dir : {model, longer}) writeFile(dir + "/config.json", "{}");
    writeFile(m.homeDir + "/varnex/profiles/generated/long.env",
              "PROFILE_NAME=\"long\"\nMODEL=\"" + model + "\"\nIMAGE=\"" + image +
                  "\"\nCONTAINER_NAME=\"vllm-long\"\nPORT=\"8000\"\nTP_SIZE=\"1\"\n"
                  "QUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\nMAX_MODEL_LEN=\"8192\"\n"
                  "MAX_BATCHED_TOKENS=\"8192\"\nGPU_MEMORY_UTILIZATION=\"0.9\"\n");
    activate(m, "edit_profiles");
    m.settleScroll();
    EXPECT_EQ(WholeName(Inner(m), model), "") << sys::Join(plain(m), "\n");
    press(m, "enter");
    for (const auto& name : {model, image}) {
      EXPECT_EQ(WholeName(Inner(m), name), "") << sys::Join(plain(m), "\n");
    }
    // The question shows the old and the new model whole.
    press(m, "down");
    press(m, "enter");
    // The second path replaces the field's content in one step, which is the same shortcut the
    // port entry of the question table takes.
    m.editInput = longer;
    press(m, "enter");
    ASSERT_TRUE(InView(m, "Save this change? (y/N)")) << sys::Join(plain(m), "\n");
    // The new value is looked up as m.editPreview and not as `longer`, so the check follows the
    // text the model holds for the question.
    for (const auto& name : {model, m.editPreview}) {
      EXPECT_EQ(WholeName(Inner(m), name), "") << sys::Join(plain(m), "\n");
    }
  }
}

}  // namespace questions_test
}  // namespace
}  // namespace varnex::frontend
