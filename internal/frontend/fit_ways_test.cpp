// No dead end, no job left behind, no name changed in secret: where a screen
// names an override it asks for it there; a model id that gives no folder of
// the model root is refused where it is typed; "q" and ctrl+c ask before they
// end a running job; esc from a job's screen says the job goes on; a profile
// name is saved as shown or refused.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/fit_test_support.hpp"
#include "internal/frontend/images/image_manager.hpp"
#include "internal/frontend/jobs/running.hpp"
#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_builtin.hpp"
#include "internal/frontend/wizard/profile_step.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/runtimeops/profile_edit.hpp"
#include "internal/runtimeops/recipe_profiles.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend {
namespace {
namespace fit_ways_test {

namespace term = uikit::term;

// Drives the frontend Model by messages alone and checks what it then draws, which keys its footer
// offers and which state it is in. A key goes through Press into Update; the command that comes
// back is examined but not run, so work that a command would do never happens here. Screens in the
// middle of a job are therefore set up by writing the Model's phase fields after Activate has
// opened them. Frames are read as text stripped of escapes, by Shows for sentences and ShownName
// for the previewed profile name. The list of running jobs lives outside the Model, so a test that
// registers a job must hold its handle while it counts or asks about jobs.
std::string FrameText(const Model& m) { return uikit::style::StripEscapes(m.render()); }

// Joins the trimmed lines with one blank, so the rows "│ Quit │" and "│ varnex? │" match "Quit
// varnex?". Blanks inside a row stay as drawn, which is why expected texts spell out the three
// blanks after "profile name:". An empty row adds a second blank, so a sentence is not found
// across one. The match is a plain substring: it does not prove that a name ends where the
// expected text ends.
bool Shows(const Model& m, const std::string& text) {
  // A sentence may be broken over lines: compare with the blanks joined.
  std::string joined;
  for (const auto& l : sys::Split(FrameText(m), "\n")) {
    std::string t(sys::TrimSpace(l));
    // The card's side borders are not part of the text.
    if (t.starts_with("│")) t = std::string(sys::TrimSpace(t.substr(std::string("│").size())));
    // The border character takes three bytes in UTF-8, hence the 3. An empty card row has shrunk
    // to its right border by now and becomes the empty string here.
    if (t.ends_with("│")) t = std::string(sys::TrimSpace(t.substr(0, t.size() - 3)));
    joined += t + " ";
  }
  return joined.find(text) != std::string::npos;
}

// Named keys travel as text just like letters, so "esc" and "ctrl+c" are passed by name. The
// caller gets the command unrun: a non-empty one proves that a job would start, not that it
// succeeds.
term::Cmd Press(Model& m, const std::string& key) {
  term::KeyMsg msg;
  msg.text = key;
  return m.Update(msg);
}

// Update may bundle the quit with other commands, so batches are searched to any depth; an empty
// batch is no quit.
bool Quits(const term::Cmd& c) {
  if (c.kind() == term::Cmd::Kind::kQuit) return true;
  if (c.kind() != term::Cmd::Kind::kBatch) return false;
  for (const auto& b : c.batch()) {
    if (Quits(b)) return true;
  }
  return false;
}

std::vector<std::string> FooterKeys(const Model& m) {
  std::vector<std::string> keys;
  for (const auto& h : m.footerCommands()) keys.push_back(h.Key);
  return keys;
}

// One footer caption can name several keys: "y/ctrl+c" splits into "y" and "ctrl+c". Parts are
// compared whole, so asking for "o" is not satisfied by a longer key name that contains an o.
bool Names(const Model& m, const std::string& key) {
  for (const auto& cap : FooterKeys(m)) {
    for (const auto& part : sys::Split(cap, "/")) {
      if (part == key) return true;
    }
  }
  return false;
}

// The size is set by hand because no terminal reports one. Tests that look for long sentences or
// long names ask for a wider and taller frame, since text cut from the frame cannot be found by
// Shows.
Model NewModel(const std::string& home, int width = 80, int height = 60) {
  Model m = NewWithConfig(config::Config{});
  m.homeDir = home;
  m.width = width;
  m.height = height;
  return m;
}

// Opens a screen as its menu entry would, with nothing but the action filled in. The returned
// command is dropped, so a list it would have loaded does not arrive; tests put the list in
// themselves or send its message.
void Activate(Model& m, const std::string& action) {
  item it;
  it.action = action;
  (void)m.activateItem(it);
}

// ---- quitting leaves no job behind ----

// The image manager in the middle of a pull, as "3", a reference and "y"
// leave it (the pull's own task is not started: the job is listed as the
// pull lists it).
Model PullRunning(const std::string& home, std::shared_ptr<RunningJob>* job) {
  // The job handle goes out through the pointer because the caller has to keep it. The count of
  // one job in each pass of the loop below holds only if the entry goes away with the handle of
  // the pass before.
  Model m = NewModel(home);
  Activate(m, "im_pull_exact_pinned_tag");
  m.imgRunning = true;
  m.imgPullRef = "intel/llm-scaler-vllm:1.0";
  m.imgPullPhase = imgPullRunningPhase;
  *job = registerJob(imageJobNote("the pull of intel/llm-scaler-vllm:1.0"));
  return m;
}

// Each row plays quitKey and then answer on a fresh Model. The rows set apart three kinds of
// answer: y and a second ctrl+c end the program, n, esc and enter close the question and stay, and
// other keys, a second q among them, leave the question open.
TEST(FitWays, QuitAsksWhileAJobRunsAndOnlyYEndsIt) {
  testkit::TempDir home;
  const struct {
    const char* name;
    bool running;
    const char* quitKey;
    const char* answer;  ///< "" when no question is expected
    bool quits;
    bool stillAsked;  ///< the question is still open after the answer
  } cases[] = {
      {"q with no job quits at once", false, "q", "", true, false},
      {"ctrl+c with no job quits at once", false, "ctrl+c", "", true, false},
      {"q during a pull asks; y quits", true, "q", "y", true, true},
      {"ctrl+c during a pull asks; y quits", true, "ctrl+c", "y", true, true},
      {"ctrl+c twice quits", true, "ctrl+c", "ctrl+c", true, true},
      {"q during a pull asks; n stays", true, "q", "n", false, false},
      {"q during a pull asks; esc stays", true, "q", "esc", false, false},
      {"q again is no answer", true, "q", "q", false, true},
      {"enter takes the default and stays", true, "q", "enter", false, false},
      {"a letter is no answer", true, "q", "x", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so the handle is released at the end of the pass and the next row
    // starts without this job.
    std::shared_ptr<RunningJob> job;
    Model m = c.running ? PullRunning(home.path(), &job) : NewModel(home.path());
    const term::Cmd first = Press(m, c.quitKey);
    // Without a job there is nothing to answer, so these rows stop after the first key and their
    // answer column stays empty.
    if (!c.running) {
      EXPECT_TRUE(Quits(first));
      EXPECT_FALSE(m.quitAsk);
      continue;
    }
    EXPECT_FALSE(Quits(first)) << "a running job is never ended without asking";
    // A failed ASSERT returns from the test function, so the remaining rows would not run. It is
    // used where the later steps make no sense without the state; EXPECT lets the row go on.
    ASSERT_TRUE(m.quitAsk);
    EXPECT_TRUE(Shows(m, "Quit varnex?"));
    EXPECT_TRUE(Shows(m, "the pull of intel/llm-scaler-vllm:1.0")) << FrameText(m);
    EXPECT_TRUE(Shows(m, "Press y (or ctrl+c again) to quit and end it, n or esc to stay."));
    EXPECT_TRUE(Names(m, "y"));
    EXPECT_TRUE(Names(m, "ctrl+c"));
    EXPECT_TRUE(Names(m, "n"));
    EXPECT_TRUE(Names(m, "esc"));
    const term::Cmd second = Press(m, c.answer);
    EXPECT_EQ(Quits(second), c.quits);
    // After a quit the Model's state no longer matters, so stillAsked is compared only in the rows
    // that stay.
    if (c.quits) continue;
    EXPECT_EQ(m.quitAsk, c.stillAsked);
    EXPECT_EQ(m.imgPullPhase, imgPullRunningPhase) << "the screen under the question is as it was";
    EXPECT_TRUE(m.imgActive);
    EXPECT_EQ(runningJobs().size(), 1u) << "the job goes on";
  }
}

TEST(FitWays, TheQuestionTakesEveryKeyAlsoOverATextInput) {
  testkit::TempDir home;
  Model m = NewModel(home.path());
  Activate(m, "im_pull_exact_pinned_tag");
  ASSERT_TRUE(m.imgActive);
  auto job = registerJob(modelJobNote("the download of org/m"));
  // The job is already registered here, so this shows that an open input comes before the quit
  // key: q neither quits nor asks. The ctrl+c below is not text and gets through to the question.
  EXPECT_FALSE(Quits(Press(m, "q"))) << "q is typed into the open input";
  EXPECT_FALSE(m.quitAsk);
  EXPECT_FALSE(Quits(Press(m, "ctrl+c")));
  ASSERT_TRUE(m.quitAsk) << "ctrl+c is a quit, and asks first";
  // Taken after the q went in and while the question is open, so any change from here on could
  // only come from an answer leaking into the input.
  const std::string typed = m.imgPullInput;
  EXPECT_FALSE(Quits(Press(m, "x")));
  EXPECT_EQ(m.imgPullInput, typed) << "the answer is not typed into the input";
  EXPECT_TRUE(m.quitAsk);
  EXPECT_FALSE(Quits(Press(m, "esc")));
  EXPECT_FALSE(m.quitAsk);
  EXPECT_TRUE(m.imgActive) << "esc answered the question; the screen stays open";
}

TEST(FitWays, EscFromARunningJobSaysItGoesOnAndWhereItsResultWillBe) {
  testkit::TempDir home;
  const struct {
    const char* name;
    std::function<void(Model&)> open;
    // The expected line is built with the same note functions as the program's, so the check is
    // about the right job being named on the right screen, not about the exact wording.
    std::string line;
  } cases[] = {
      {"a pull",
       [](Model& m) {
         Activate(m, "im_pull_exact_pinned_tag");
         m.imgRunning = true;
         m.imgPullRef = "intel/llm-scaler-vllm:1.0";
         m.imgPullPhase = imgPullRunningPhase;
       },
       jobGoesOnLine(imageJobNote("the pull of intel/llm-scaler-vllm:1.0"))},
      {"a manual download",
       [](Model& m) {
         Activate(m, "mm_download_model");
         m.mmRepoInput = "org/model";
         m.mmRunning = true;
         m.mmPhase = 4;
       },
       jobGoesOnLine(modelJobNote("the download of org/model"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Model m = NewModel(home.path(), 100, 80);
    c.open(m);
    // Registered under other words than the line looked for. The sentence can then only come from
    // the screen's own fields, such as mmRepoInput, and not from the job list.
    auto job = registerJob({"the job", "its place"});
    EXPECT_TRUE(Shows(m, c.line)) << FrameText(m);
    (void)Press(m, "esc");
    EXPECT_FALSE(m.imgActive || m.mmActive) << "esc leaves the screen";
    EXPECT_EQ(runningJobs().size(), 1u) << "and the job goes on";
    // The screen is closed by now, so the question has to depend on the job list and not on which
    // screen is open.
    EXPECT_FALSE(Quits(Press(m, "q"))) << "q from the menu still asks";
    EXPECT_TRUE(m.quitAsk);
  }
}

// ---- no dead end ----

// A built-in recipe graded OVERRIDE_REQUIRED on a host with no card, whose
// model is in the model root (so only the override stands in the way).
runtimeops::RecipeOption OverrideRecipe(const std::string& home) {
  // Empty hardware facts stand for a host without cards. The first recipe of the wanted grade
  // whose source gives a usable folder name is taken, and that folder is created empty, so that a
  // missing model does not refuse the recipe before the override is reached.
  for (const auto& r : runtimeops::ListBuiltinModelOptions(installer::HWFacts{})) {
    if (r.Status != installer::kRecipeOverrideRequired) continue;
    const auto slug = installer::ModelSlug(r.ModelSource);
    if (!slug.ok()) continue;
    const std::string dir = sys::JoinPath(installer::ResolveForHome(home).ModelRoot, slug.Value);
    EXPECT_TRUE(sys::MkdirAll(dir, 0755).ok());
    return r;
  }
  // A fatal assertion can only be used in a function returning void, so this records the failure
  // and the caller goes on with an empty recipe.
  ADD_FAILURE() << "no built-in recipe needs the override without cards";
  return {};
}

// Walks recipePhase from the list (0) to the name (2), the override question (4) and the result
// (3), with one detour: esc at 4 returns to 2, and enter asks again. The frames at 2 and 4 are
// kept, so the name promised on both can be held against the one written at the end.
TEST(FitWays, CreateProfileFromRecipeAsksForTheOverrideItNames) {
  testkit::TempDir home;
  Model m = NewModel(home.path(), 100, 80);
  Activate(m, "create_profile_from_recipe");
  const runtimeops::RecipeOption r = OverrideRecipe(home.path());
  // The loading command was dropped by Activate, so the loading state is ended by hand and the
  // list filled with the one recipe under test.
  m.recipeRunning = false;
  m.recipeList = {r};
  m.recipePhase = 0;
  (void)Press(m, "enter");
  (void)Press(m, "enter");
  ASSERT_EQ(m.recipePhase, 2);
  // The name previewed is the name the override writes.
  const std::string previewed = FrameText(m);
  (void)Press(m, "enter");
  // Refused for want of the override: the question is asked here.
  ASSERT_EQ(m.recipePhase, 4) << FrameText(m);
  const std::string asked = FrameText(m);
  EXPECT_TRUE(Shows(m, "This recipe is OVERRIDE_REQUIRED on this hardware:")) << FrameText(m);
  EXPECT_TRUE(Shows(m, "Press y to proceed anyway, or esc to cancel."));
  EXPECT_TRUE(Names(m, "y"));
  EXPECT_TRUE(Names(m, "esc"));
  // esc cancels back to the name, which says how to be asked again.
  (void)Press(m, "esc");
  ASSERT_EQ(m.recipePhase, 2);
  EXPECT_TRUE(Shows(m, "Press enter to be asked again about the unsafe override."));
  EXPECT_FALSE(Shows(m, "Re-run with override to force (unsafe).") && !Shows(m, "asked again"))
      << "the refusal never stands without its way on";
  (void)Press(m, "enter");
  ASSERT_EQ(m.recipePhase, 4);
  (void)Press(m, "y");
  // Phase 3 is reached although no command was run: the profile is written inside Update itself,
  // and the result and the file can be checked right away.
  ASSERT_EQ(m.recipePhase, 3) << FrameText(m);
  ASSERT_TRUE(m.recipeResult && m.recipeResult->Wrote);
  const std::string written = m.recipeResult->ProfileName;
  EXPECT_TRUE(written.ends_with("_OVERRIDE")) << written;
  EXPECT_TRUE(sys::IsRegularFile(m.recipeResult->ProfilePath));
  EXPECT_EQ(sys::BaseName(m.recipeResult->ProfilePath), written + ".env");
  // The blank after the name matters: without it a preview of a longer name, such as one ending in
  // "_OVERRIDE-2", would match as well.
  EXPECT_NE(previewed.find("profile name:   " + written + " "), std::string::npos) << previewed;
  EXPECT_NE(asked.find("The profile will be saved as " + written + "."), std::string::npos)
      << asked;
}

TEST(FitWays, TheTestedModelInstallerOffersTheOverrideOnlyWhereItForces) {
  testkit::TempDir home;
  const struct {
    const char* name;
    bool overridable;
  } cases[] = {
      {"a refusal only the override forces", true},
      {"a refusal the override does not help", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Model m = NewModel(home.path(), 100, 80);
    Activate(m, "mm_install_builtin_model");
    (void)m.Update(
        biListMsg{installer::HWFacts{}, runtimeops::ListBuiltinModelOptions(installer::HWFacts{})});
    ASSERT_FALSE(m.biList.empty());
    // The refusal is put in place directly instead of being provoked. The text and the flag change
    // together from row to row, as they would for a real refusal of that kind.
    m.biPhase = biPhaseRefused;
    m.biErr = c.overridable ? "recipe 'x' is OVERRIDE_REQUIRED (needs 2 cards). Re-run with "
                              "override to force (unsafe)."
                            : "recipe image not installed";
    m.biOverridable = c.overridable;
    // Footer and key are checked as a pair: where "o" is not named, pressing it must also leave
    // the phase alone.
    EXPECT_EQ(Names(m, "o"), c.overridable);
    (void)Press(m, "o");
    if (!c.overridable) {
      EXPECT_EQ(m.biPhase, biPhaseRefused) << "no key acts that the footer does not name";
      continue;
    }
    ASSERT_EQ(m.biPhase, biPhaseOverrideConfirm);
    EXPECT_TRUE(Shows(m, "Proceeding is UNSAFE — the hardware requirements were not met."))
        << FrameText(m);
    EXPECT_TRUE(Names(m, "y"));
    (void)Press(m, "enter");
    // A No leads back to the refusal, not out of the screen, so "o" has to be pressed again before
    // the next answer can be tried.
    EXPECT_EQ(m.biPhase, biPhaseRefused) << "Enter takes the default answer, No";
    (void)Press(m, "o");
    (void)Press(m, "n");
    EXPECT_EQ(m.biPhase, biPhaseRefused);
    (void)Press(m, "o");
    const term::Cmd job = Press(m, "y");
    EXPECT_TRUE(static_cast<bool>(job)) << "y starts the profile job under the override";
    EXPECT_EQ(m.biPhase, biPhaseGenerating);
  }
}

TEST(FitWays, AManualDownloadNameOutsideTheModelRootIsRefusedWhereItIsTyped) {
  testkit::TempDir home;
  const struct {
    const char* name;
    const char* repo;
    bool refused;
  } cases[] = {
      {"up and out", "../../etc", true},
      {"out in the middle", "org/../../etc", true},
      {"a model id", "org/model", false},
  };
  // "org/../../etc" looks like a model id at its start, but below the model root the first ".."
  // only undoes "org" and the second leaves the root, so the path ends beside it. A check of the
  // first characters alone would let it pass.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Model m = NewModel(home.path(), 100, 80);
    Activate(m, "mm_download_model");
    m.mmRepoInput = c.repo;
    (void)Press(m, "enter");
    if (c.refused) {
      EXPECT_EQ(m.mmPhase, 0) << "still at the name";
      EXPECT_TRUE(Shows(m, "This model id cannot be downloaded:")) << FrameText(m);
    } else {
      EXPECT_EQ(m.mmPhase, 1) << "on to the revision";
    }
  }
}

// Both rows carry the same error text and phase and differ in the repo alone, so it is the name
// that decides about the retry. Footer, card text and key must agree: a retry that is drawn but
// does nothing, or works without being drawn, fails the row.
TEST(FitWays, ARefusedNameGetsNoRetry) {
  testkit::TempDir home;
  const struct {
    const char* name;
    const char* repo;
    bool retry;
  } cases[] = {
      {"a refused name", "../../etc", false},
      {"a model id whose download failed", "org/model", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Model m = NewModel(home.path(), 100, 80);
    Activate(m, "mm_download_model");
    m.mmPhase = 5;
    installer::DownloadResult r;
    r.Repo = c.repo;
    r.Revision = "main";
    r.Err = "the download failed";
    m.mmDownload = r;
    EXPECT_EQ(Names(m, "r"), c.retry);
    EXPECT_EQ(Shows(m, "r  Retry resume"), c.retry) << FrameText(m);
    const term::Cmd cmd = Press(m, "r");
    EXPECT_EQ(static_cast<bool>(cmd), c.retry);
  }
}

// ---- names kept or refused in the open ----

void WriteProfile(const std::string& home, const std::string& file, const std::string& name) {
  // The file name and PROFILE_NAME are separate arguments, and the container name is derived from
  // the latter. The ASSERTs return from this helper only; the calling test goes on after a
  // failure.
  const std::string dir = installer::ResolveForHome(home).GeneratedProfilesDir();
  ASSERT_TRUE(sys::MkdirAll(dir, 0755).ok());
  ASSERT_TRUE(
      sys::WriteFileAtomic(sys::JoinPath(dir, file),
                           "PROFILE_NAME=\"" + name +
                               "\"\nMODEL=\"/models/m\"\nIMAGE=\"intel/llm-scaler-vllm:1.0\"\n"
                               "CONTAINER_NAME=\"vllm-" +
                               name +
                               "\"\nPORT=\"8000\"\nTP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\n"
                               "DTYPE=\"float16\"\nMAX_MODEL_LEN=\"8192\"\n"
                               "MAX_BATCHED_TOKENS=\"8192\"\n"
                               "GPU_MEMORY_UTILIZATION=\"0.9\"\n",
                           0644)
          .ok());
}

// For a refused name, shown does double duty: it must stand in the preview and again in the error
// that enter produces.
struct NameCase {
  const char* name;
  std::string typed;
  std::string shown;  ///< the text the preview shows before anything is saved
  bool refused;
};

// These rows expect taken.env to exist already. "TAKEN" collides with it because letter case is
// ignored, "a/b" loses its slash and becomes "ab", and of 65 characters the last is dropped.
std::vector<NameCase> NameCases() {
  const std::string long64(64, 'n');
  return {
      {"a name another profile has gets a suffix", "taken", "profile name:   taken-2", false},
      {"the same name in other letters", "TAKEN",
       "(a unique suffix was added to avoid a collision)", false},
      {"a leading dot", ".hidden", "A profile name must not begin with \".\"", true},
      {"two dots", "..", "A profile name must not begin with \".\"", true},
      {"a slash dropped", "a/b", "(saved as ab: only letters, digits, '.', '_' and '-' are kept)",
       false},
      {"65 characters typed", long64 + "x", "profile name:   " + long64, false},
  };
}

// Types `typed` key by key after emptying the input.
void TypeName(Model& m, const std::string& typed) {
  (void)Press(m, "ctrl+u");
  // Sends one byte per key, so typed names must be plain ASCII.
  for (char ch : typed) (void)Press(m, std::string(1, ch));
}

// The profile name the preview says the profile gets ("" when none).
std::string ShownName(const Model& m) {
  // Goes line by line instead of using the joined text, and takes the first word after the row's
  // label: "  profile name:   taken-2   │" gives "taken-2", without padding, border or any note
  // behind it.
  for (const auto& l : sys::Split(FrameText(m), "\n")) {
    // The preview's row, not the input's "New profile name:" heading.
    const std::string row = "  profile name:   ";
    const size_t at = l.find(row);
    if (at == std::string::npos) continue;
    return sys::Fields(l.substr(at + row.size())).front();
  }
  return "";
}

TEST(FitWays, DuplicateSavesTheTypedNameAsShownOrRefusesIt) {
  for (const auto& c : NameCases()) {
    SCOPED_TRACE(c.name);
    // A new home for each row, since a profile saved by one row would otherwise take a name that
    // the next row expects to be free.
    testkit::TempDir home;
    WriteProfile(home.path(), "taken.env", "taken");
    WriteProfile(home.path(), "base.env", "base");
    // The current profile is recorded as a file holding the path of base.env. Duplicate copies
    // that profile, while taken.env is there just to be collided with.
    ASSERT_TRUE(sys::WriteFileAtomic(
                    installer::ResolveForHome(home.path()).CurrentProfile(),
                    installer::ResolveForHome(home.path()).GeneratedProfilesDir() + "/base.env\n",
                    0644)
                    .ok());
    Model m = NewModel(home.path(), 120, 80);
    Activate(m, "duplicate_current_profile");
    ASSERT_EQ(m.duplicatePhase, 0) << FrameText(m);
    TypeName(m, c.typed);
    EXPECT_TRUE(Shows(m, c.shown)) << FrameText(m);
    // Read before enter, because an accepted name moves on to the result screen.
    const std::string shown = ShownName(m);
    (void)Press(m, "enter");
    ASSERT_TRUE(m.duplicateResult);
    if (c.refused) {
      EXPECT_EQ(m.duplicatePhase, 0);
      EXPECT_FALSE(m.duplicateResult->Wrote);
      EXPECT_TRUE(shown.empty()) << "a refused name previews no file";
      EXPECT_NE(m.duplicateResult->Err.find(c.shown), std::string::npos) << m.duplicateResult->Err;
    } else {
      ASSERT_EQ(m.duplicatePhase, 1) << FrameText(m);
      EXPECT_EQ(m.duplicateResult->ProfileName, shown) << "saved as shown";
      // Shows would also accept a 65-character name that begins with the expected 64, so the
      // length is checked on its own.
      EXPECT_LE(shown.size(), 64u);
    }
  }
}

// A recipe only the override writes is saved under its marked name, and
// the preview shows that name, suffix and all.
std::vector<NameCase> ForcedNameCases() {
  // The mark goes on after the typed name is cleaned and cut, and the number after the mark:
  // "taken" becomes "taken_OVERRIDE" and, as that exists, "taken_OVERRIDE-2". The 65 typed
  // characters are cut to 64 and then grow by 9 to 73, so the limit of 64 holds for the typed part
  // and not for the whole name.
  const std::string long64(64, 'n');
  return {
      {"a name another profile has gets a suffix", "taken", "profile name:   taken_OVERRIDE-2",
       false},
      {"the same name in other letters", "TAKEN",
       "(a unique suffix was added to avoid a collision)", false},
      {"a leading dot", ".hidden", "A profile name must not begin with \".\"", true},
      {"two dots", "..", "A profile name must not begin with \".\"", true},
      {"a slash dropped", "a/b",
       "(saved as ab_OVERRIDE: only letters, digits, '.', '_' and '-' are kept)", false},
      {"65 characters typed", long64 + "x", "profile name:   " + long64 + "_OVERRIDE", false},
  };
}

TEST(FitWays, CreateFromRecipeShowsTheNameItSavesOrRefusesIt) {
  for (const auto& c : ForcedNameCases()) {
    SCOPED_TRACE(c.name);
    testkit::TempDir home;
    WriteProfile(home.path(), "taken.env", "taken");
    // This second profile causes the collision. With taken.env alone, "taken_OVERRIDE" would be
    // free and no suffix would be added.
    WriteProfile(home.path(), "taken_OVERRIDE.env", "taken_OVERRIDE");
    Model m = NewModel(home.path(), 120, 80);
    Activate(m, "create_profile_from_recipe");
    m.recipeRunning = false;
    m.recipeList = {OverrideRecipe(home.path())};
    (void)Press(m, "enter");
    (void)Press(m, "enter");
    ASSERT_EQ(m.recipePhase, 2);
    TypeName(m, c.typed);
    EXPECT_TRUE(Shows(m, c.shown)) << FrameText(m);
    const std::string shown = ShownName(m);
    (void)Press(m, "enter");
    ASSERT_TRUE(m.recipeResult);
    if (c.refused) {
      EXPECT_EQ(m.recipePhase, 2) << "nothing is written under a refused name";
      EXPECT_FALSE(m.recipeResult->Wrote);
      EXPECT_NE(m.recipeResult->Err.find(c.shown), std::string::npos) << m.recipeResult->Err;
      continue;
    }
    // The recipe needs the override on this host: y writes it, under the
    // name shown, which carries the mark of a forced recipe, and the
    // question names it too.
    ASSERT_EQ(m.recipePhase, 4) << FrameText(m);
    EXPECT_TRUE(Shows(m, "The profile will be saved as " + shown + ".")) << FrameText(m);
    (void)Press(m, "y");
    ASSERT_EQ(m.recipePhase, 3) << FrameText(m);
    EXPECT_EQ(m.recipeResult->ProfileName, shown);
  }
}

// The wizard previews a file name, hence "taken-2.env" in the first row. An accepted name returns
// a command and moves to generating; a refused one returns none and stays at naming, so no job
// starts under a name that was not shown.
TEST(FitWays, TheWizardShowsTheNameItWritesOrRefusesIt) {
  const struct {
    const char* name;
    std::string typed;
    std::string shown;
    bool refused;
  } cases[] = {
      {"a taken name gets a number", "taken", "taken-2.env", false},
      {"a slash dropped", "a/b", "(saved as ab: only letters, digits, '.', '_' and '-' are kept)",
       false},
      {"a leading dot", ".hidden", "A profile name must not begin with \".\"", true},
      {"two dots", "..", "A profile name must not begin with \".\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir home;
    WriteProfile(home.path(), "taken.env", "taken");
    Model m = NewModel(home.path(), 120, 80);
    fit_support::wizardAt(m, wizardScreenProfile);
    m.wizardProfilePhase = wizardProfileNaming;
    TypeName(m, c.typed);
    EXPECT_TRUE(Shows(m, c.shown)) << FrameText(m);
    const term::Cmd cmd = Press(m, "enter");
    EXPECT_EQ(static_cast<bool>(cmd), !c.refused);
    EXPECT_EQ(m.wizardProfilePhase, c.refused ? wizardProfileNaming : wizardProfileGenerating);
  }
}

TEST(FitWays, TheWizardAsksForTheOverrideOfAnUnlistedQuantisation) {
  testkit::TempDir home;
  Model m = NewModel(home.path(), 100, 80);
  fit_support::wizardQuantRefused(m);
  EXPECT_TRUE(Names(m, "o"));
  EXPECT_TRUE(Shows(m, "Press o to be asked about the unsafe override")) << FrameText(m);
  (void)Press(m, "o");
  ASSERT_EQ(m.wizardProfilePhase, wizardProfileOverrideAsk);
  EXPECT_TRUE(Shows(m, "The recipe's image does not list its quantisation:")) << FrameText(m);
  EXPECT_TRUE(Shows(m, "Proceeding is UNSAFE — the hardware requirements were not met."));
  (void)Press(m, "enter");
  EXPECT_EQ(m.wizardProfilePhase, wizardProfileRefused) << "Enter takes the default answer, No";
  (void)Press(m, "o");
  (void)Press(m, "n");
  EXPECT_EQ(m.wizardProfilePhase, wizardProfileRefused);
  (void)Press(m, "o");
  const term::Cmd job = Press(m, "y");
  EXPECT_TRUE(static_cast<bool>(job)) << "y generates the profile under the override";
  EXPECT_EQ(m.wizardProfilePhase, wizardProfileGenerating);
  // The yes is kept in the Model, apart from the phase, which is the same generating phase that a
  // run without the override goes through.
  EXPECT_TRUE(m.wizardOverride);

  // Another refusal names no override it cannot give.
  Model other = NewModel(home.path(), 100, 80);
  fit_support::wizardQuantRefused(other);
  // Only the kind of refusal is changed, everything else stays as in the first half. Both the
  // footer and the key must therefore follow the kind, not the mere fact of being refused.
  other.wizardProfileResult->Refusal = installer::kRefusalImageMissing;
  EXPECT_FALSE(Names(other, "o"));
  (void)Press(other, "o");
  EXPECT_EQ(other.wizardProfilePhase, wizardProfileRefused);
}

}  // namespace fit_ways_test
}  // namespace
}  // namespace varnex::frontend
