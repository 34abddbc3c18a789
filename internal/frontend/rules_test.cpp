// One rule per profile key, on every screen that writes it: a value the
// key's rule refuses is refused by every writer before its question, with
// the same words, and nothing is written; a name or container another
// profile has is never given to a second one. And one rule per image
// reference: the pull, the inspection and a profile's IMAGE give the same
// answer.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "internal/frontend/images/image_manager.hpp"
#include "internal/frontend/profiles/profiles_fixture_test.hpp"
#include "internal/frontend/profiles/recipe.hpp"
#include "internal/frontend/wizard/profile_step.hpp"
#include "internal/frontend/wizard/steps.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/installer/hostfacts/hwfacts_fakes_test.hpp"
#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/installer/launch/profile_rules.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/models/profilegen.hpp"
#include "internal/runtimeops/profile_duplicate.hpp"
#include "internal/runtimeops/profile_select.hpp"
#include "internal/runtimeops/recipe_profiles.hpp"

namespace varnex::frontend {
namespace {
namespace rules_test {

using profiletest::ProfileScreens;

constexpr const char* kRecipe = "single-b70-qwen36-35b-int4";

// `text` with every run of white space as one blank.
std::string Collapsed(const std::string& text) { return sys::Join(sys::Fields(text), " "); }

// The frame holds `text`, a sentence the card may have broken over lines:
// the card's lines are read without their borders, joined by blanks.
::testing::AssertionResult Says(const std::string& frame, const std::string& text) {
  std::string joined;
  for (std::string line : sys::Split(frame, "\n")) {
    for (const std::string border : {"│", "╭", "╮", "╰", "╯", "├", "┤", "─"}) {
      for (size_t at = line.find(border); at != std::string::npos; at = line.find(border)) {
        line.replace(at, border.size(), " ");
      }
    }
    joined += line + " ";
  }
  if (Collapsed(joined).find(Collapsed(text)) != std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no \"" << text << "\" in\n" << frame;
}
constexpr int kEditName = 0;
constexpr int kEditModel = 1;
constexpr int kEditImage = 2;
constexpr int kEditContainer = 3;
constexpr int kEditTP = 5;
constexpr int kEditMask = 6;

class FieldRules : public ProfileScreens {
 protected:
  void SetUp() override {
    // "a" is active, on two cards; gamma.env goes by the name "delta".
    a_ = s.WriteProfile({{"PROFILE_NAME", "a"},
                         {"CONTAINER_NAME", "vllm-a"},
                         {"TP_SIZE", "2"},
                         {"ZE_AFFINITY_MASK", "0,1"}},
                        "a.env");
    s.WriteProfile({{"PROFILE_NAME", "delta"}, {"CONTAINER_NAME", "vllm-g"}}, "gamma.env");
    s.SetMarker(a_ + "\n");
    // The recipe's model is downloaded: only the name stands in the way.
    const auto recipe = installer::BuiltinRecipe(kRecipe).value();
    std::filesystem::create_directories(s.Home() + "/varnex-models/" +
                                        installer::ModelSlug(recipe.ModelSource).Value);
  }

  // Every profile file and its text, to tell that nothing was written.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> out;
    const std::string dir = s.Path("profiles/generated");
    for (const auto& f : sys::ListDir(dir).value_or(Lines{})) {
      out[f] = sys::ReadFile(dir + "/" + f).value_or("");
    }
    return out;
  }

  // No two profiles go by one name (a PROFILE_NAME or another's file name,
  // ignoring case), and no two have one container.
  ::testing::AssertionResult NoNameTwice() const {
    const auto plan = runtimeops::PlanSelectProfile(s.Home());
    std::map<std::string, std::string> names;
    std::set<std::string> containers;
    for (const auto& p : plan.Profiles) {
      std::string stem = sys::BaseName(p.Path);
      stem.resize(stem.size() - 4);
      for (const std::string& n : {sys::ToLower(p.Name), sys::ToLower(stem)}) {
        auto [it, fresh] = names.emplace(n, p.Path);
        if (!fresh && it->second != p.Path) {
          return ::testing::AssertionFailure() << n << " is the name of " << it->second
                                               << " and " << p.Path;
        }
      }
      if (!containers.insert(p.Container).second) {
        return ::testing::AssertionFailure() << "two profiles run " << p.Container;
      }
    }
    return ::testing::AssertionSuccess();
  }

  // Edit profiles on profile a's field `field`, `value` typed and enter
  // pressed: phase 3 when the question is asked, else 2 with the refusal.
  Model Edit(int field, const std::string& value) {
    Model m = At(120, 80);
    Activate(m, "edit_profiles");
    while (m.editPlan->Profiles[m.editProfileCursor].Path != a_) Press(m, {"down"});
    Press(m, {"enter"});
    EXPECT_EQ(m.editPhase, 1);
    for (int i = 0; i < field; i++) Press(m, {"down"});
    Press(m, {"enter", "ctrl+u"});
    Type(m, value);
    Press(m, {"enter"});
    return m;
  }

  Model Duplicate(const std::string& name) {
    Model m = At(120, 80);
    Activate(m, "duplicate_current_profile");
    Press(m, {"ctrl+u"});
    Type(m, name);
    Press(m, {"enter"});
    return m;
  }

  Model CreateFromRecipe(const std::string& name) {
    Model m = At(120, 80);
    Activate(m, "create_profile_from_recipe");
    recipeListMsg msg;
    msg.request = m.recipeRequest;
    msg.hw = installer::testing::B70Host(1);
    msg.list = runtimeops::ListRecipeOptions(msg.hw);
    m.Update(msg);
    while (m.recipeList[m.recipeCursor].ID != kRecipe) Press(m, {"down"});
    Press(m, {"enter", "enter", "ctrl+u"});
    Type(m, name);
    Press(m, {"enter"});
    return m;
  }

  // The wizard's name prompt with `name` typed (`prompt`: its frame), then
  // enter pressed; `started` tells whether the generation was started.
  Model Wizard(const std::string& name, bool* started, std::string* prompt) {
    Model m = At(120, 80);
    m.wizardActive = true;
    installer::WizardPlan plan;
    installer::RecipeChoice c;
    c.Recipe = installer::BuiltinRecipe(kRecipe).value();
    c.StatusKind = "AVAILABLE";
    plan.Choices.push_back(c);
    plan.HW = installer::testing::B70Host(1);
    m.wizardPlan = plan;
    m.wizardSelectedID = c.Recipe.ID;
    m.wizardScreen = wizardScreenProfile;
    enterProfileName(m);
    Press(m, {"ctrl+u"});
    Type(m, name);
    *prompt = Frame(m);
    *started = static_cast<bool>(m.handleKey("enter"));
    return m;
  }

  installer::ProfileGenOptions Generation(const std::string& name) const {
    installer::ProfileGenOptions o;
    o.Recipe = installer::BuiltinRecipe(kRecipe).value();
    o.HW = installer::testing::B70Host(1);
    o.Paths = installer::ResolveForHome(s.Home());
    o.ProfileName = name;
    o.GeneratedAt = "now";
    return o;
  }

  std::string a_;
};

// A name the rule refuses is refused by every writer with the rule's words,
// before its question, and nothing is written.
TEST_F(FieldRules, ARefusedNameIsRefusedByEveryWriter) {
  const struct {
    const char* what;
    std::string typed;
  } cases[] = {
      {"a dot name", ".dot"},
      {"two dots", ".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string refusal = installer::CheckTypedProfileName(c.typed).Refusal;
    ASSERT_FALSE(refusal.empty());
    const auto before = Files();

    Model edit = Edit(kEditName, c.typed);
    EXPECT_EQ(edit.editPhase, 2) << "refused before the question";
    EXPECT_TRUE(Says(Frame(edit), refusal));

    Model dup = Duplicate(c.typed);
    EXPECT_EQ(dup.duplicatePhase, 0);
    EXPECT_TRUE(Says(Frame(dup), refusal));

    Model recipe = CreateFromRecipe(c.typed);
    EXPECT_EQ(recipe.recipePhase, 2);
    EXPECT_TRUE(Says(Frame(recipe), refusal));

    bool started = true;
    std::string prompt;
    Model wizard = Wizard(c.typed, &started, &prompt);
    EXPECT_FALSE(started) << "no generation under a refused name";
    EXPECT_TRUE(Says(prompt, refusal));
    EXPECT_EQ(wizard.wizardProfilePhase, wizardProfileNaming);

    EXPECT_EQ(Files(), before) << "nothing written";
  }
}

// A name longer than a name input takes: the inputs of Duplicate, Create
// from recipe and the wizard stop at 64, and every writer behind them
// refuses more, as Edit, whose input takes more, does before its question.
TEST_F(FieldRules, ANameOfMoreThanSixtyFourCharactersIsRefused) {
  const std::string typed(65, 'n');
  const std::string refusal = installer::CheckTypedProfileName(typed).Refusal;
  ASSERT_NE(refusal.find("at most 64 characters"), std::string::npos) << refusal;
  const auto before = Files();

  Model edit = Edit(kEditName, typed);
  EXPECT_EQ(edit.editPhase, 2);
  EXPECT_TRUE(Says(Frame(edit), refusal));
  EXPECT_EQ(runtimeops::ApplyProfileEdit(s.Home(), a_, "PROFILE_NAME", typed).Err, refusal);
  EXPECT_EQ(runtimeops::DuplicateProfile(s.Home(), typed).Err, refusal);
  runtimeops::RecipeProfileOptions o;
  o.Home = s.Home();
  o.RecipeID = kRecipe;
  o.RawName = typed;
  o.HW = installer::testing::B70Host(1);
  EXPECT_EQ(runtimeops::CreateRecipeProfileWith(o).Err, refusal);
  const installer::ProfileGenResult gen = installer::GenerateProfile(Generation(typed));
  EXPECT_TRUE(gen.Refused);
  EXPECT_EQ(gen.RefusalMsg, refusal);
  EXPECT_EQ(Files(), before);

  Model dup = Duplicate(typed);
  EXPECT_EQ(sys::BaseName(dup.duplicateResult->ProfilePath), std::string(64, 'n') + ".env")
      << "the input took 64 characters";
}

// Another profile's name, or the name of its file: Edit refuses it before
// its question; every writer of a new profile gives the new one a suffix,
// so no two profiles ever go by one name.
TEST_F(FieldRules, ANameAnotherProfileGoesByIsNeverGivenTwice) {
  const struct {
    const char* what;
    std::string typed;
  } cases[] = {
      {"another profile's name", "delta"},
      {"in other letters", "DELTA"},
      {"another profile's file name", "gamma"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Model edit = Edit(kEditName, c.typed);
    EXPECT_EQ(edit.editPhase, 2);
    EXPECT_TRUE(Says(Frame(edit), "Another generated profile (gamma.env) is already named"));

    Model dup = Duplicate(c.typed);
    ASSERT_EQ(dup.duplicatePhase, 1) << Frame(dup);
    EXPECT_TRUE(dup.duplicateResult->ProfileName.starts_with(c.typed + "-"))
        << dup.duplicateResult->ProfileName;
    EXPECT_TRUE(NoNameTwice());

    Model recipe = CreateFromRecipe(c.typed);
    ASSERT_EQ(recipe.recipePhase, 3) << Frame(recipe);
    EXPECT_NE(recipe.recipeResult->ProfileName, c.typed);
    EXPECT_TRUE(NoNameTwice());

    bool started = false;
    std::string prompt;
    (void)Wizard(c.typed, &started, &prompt);
    EXPECT_TRUE(started);
    EXPECT_TRUE(Says(prompt, "(a profile named " + c.typed + " exists"));
    const installer::ProfileGenResult gen = installer::GenerateProfile(Generation(c.typed));
    ASSERT_FALSE(gen.Refused) << gen.RefusalMsg;
    EXPECT_NE(sys::ToLower(gen.ProfileName), sys::ToLower(c.typed));
    EXPECT_TRUE(NoNameTwice());
  }
}

// A container another profile has, and one the start and the stop would
// not touch.
TEST_F(FieldRules, AContainerIsSafeAndNeverGivenTwice) {
  const auto before = Files();
  const struct {
    std::string typed, refusal;
  } edits[] = {
      {"vllm-g", "Another generated profile (gamma.env) already uses the container name vllm-g."},
      {"my.box", installer::CheckProfileValue("CONTAINER_NAME", "my.box").Err},
      {"vllm-", installer::CheckProfileValue("CONTAINER_NAME", "vllm-").Err},
  };
  for (const auto& e : edits) {
    Model m = Edit(kEditContainer, e.typed);
    EXPECT_EQ(m.editPhase, 2) << e.typed;
    EXPECT_TRUE(Says(Frame(m), e.refusal));
  }
  EXPECT_EQ(Files(), before);

  // A new profile named "g" would run vllm-g, which gamma has.
  Model dup = Duplicate("g");
  ASSERT_EQ(dup.duplicatePhase, 1) << Frame(dup);
  EXPECT_EQ(dup.duplicateResult->Container, "vllm-g-2");
  Model recipe = CreateFromRecipe("g");
  ASSERT_EQ(recipe.recipePhase, 3) << Frame(recipe);
  const installer::ProfileGenResult gen = installer::GenerateProfile(Generation("g"));
  ASSERT_FALSE(gen.Refused) << gen.RefusalMsg;
  EXPECT_TRUE(NoNameTwice());
}

// A model: every writer of MODEL refuses what the download or the model
// root refuses, with the same words, before its question.
TEST_F(FieldRules, AModelIsRefusedAlikeByEveryWriter) {
  const std::string root = installer::ResolveForHome(s.Home()).ModelRoot;
  const struct {
    const char* what;
    std::string typed;
    bool path;  // typed into Quick set's local-path input, else its repository id input
  } cases[] = {
      {"up out of the model root", "../../etc", false},
      {"a hidden, non-ASCII id", ".hidden/mödel", false},
      {"the model root itself", "/models", true},
      {"a folder outside the model root", "/etc/x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string refusal = installer::CheckModelValue(c.typed, root).Err;
    ASSERT_FALSE(refusal.empty());
    const std::string shown = sys::Split(refusal, "\n").front();
    const auto before = Files();

    Model edit = Edit(kEditModel, c.typed);
    EXPECT_EQ(edit.editPhase, 2) << "refused before the question";
    EXPECT_TRUE(Says(Frame(edit), shown));
    EXPECT_EQ(runtimeops::ApplyProfileEdit(s.Home(), a_, "MODEL", c.typed).Err, refusal);

    Model qs = At(120, 80);
    Activate(qs, c.path ? "qsm_enter_local_model_path" : "qsm_enter_hf_model_id");
    Type(qs, c.typed);
    Press(qs, {"enter"});
    EXPECT_EQ(qs.qsPhase, 0) << "nothing stored";
    EXPECT_EQ(qs.qsErr, refusal);

    // A pending MODEL kept from before the rule: applying it is refused
    // before the question, the copy included.
    for (const char* apply : {"qsm_apply_model_to_current_profile",
                              "qsm_duplicate_profile_then_apply_model"}) {
      Model m = At(120, 80);
      m.qsPendingModel = c.typed;
      Activate(m, apply);
      EXPECT_EQ(m.qsPhase, 4) << apply;
      EXPECT_EQ(m.qsErr, refusal) << apply;
      Press(m, {"y"});
    }
    EXPECT_EQ(Files(), before) << "nothing written";
  }
}

// An image: Edit refuses what the image screens refuse, before its question,
// and generation writes no profile of an image Docker would take as
// ":latest".
TEST_F(FieldRules, AnImageIsPinnedWhoeverWritesIt) {
  const auto before = Files();
  for (const std::string typed : {"intel/llm-scaler-vllm:latest", "intel/llm-scaler-vllm",
                                  "intel/llm-scaler-vllm:.x", "a/b/../c:1"}) {
    SCOPED_TRACE(typed);
    const std::string refusal = installer::CheckProfileValue("IMAGE", typed).Err;
    ASSERT_FALSE(refusal.empty());
    Model m = Edit(kEditImage, typed);
    EXPECT_EQ(m.editPhase, 2);
    EXPECT_TRUE(Says(Frame(m), refusal));

    installer::ProfileGenOptions o = Generation("img");
    o.Recipe.Image = typed;
    const installer::ProfileGenResult gen = installer::GenerateProfile(o);
    EXPECT_TRUE(gen.Refused);
    EXPECT_EQ(gen.RefusalMsg, refusal);
  }
  EXPECT_EQ(Files(), before);
}

// The tensor-parallel size and the ZE affinity mask are judged together,
// and the mismatch is said before the question.
TEST_F(FieldRules, TheTensorParallelSizeFitsTheMask) {
  const auto before = Files();
  const struct {
    int field;
    std::string typed;
    std::string refusal;
  } cases[] = {
      {kEditTP, "3", "Tensor-parallel size 3 needs 3 cards, but ZE affinity mask 0,1 makes 2"},
      {kEditMask, "0,0", "ZE affinity mask 0,0 names device 0 twice"},
      {kEditMask, "0", "ZE affinity mask 0 makes 1 card visible, but the tensor-parallel size is 2"},
  };
  for (const auto& c : cases) {
    Model m = Edit(c.field, c.typed);
    EXPECT_EQ(m.editPhase, 2) << c.typed;
    EXPECT_TRUE(Says(Frame(m), c.refusal));
  }
  // Fewer cards than the mask shows are used, and said before the question.
  Model m = Edit(kEditTP, "1");
  ASSERT_EQ(m.editPhase, 3);
  EXPECT_TRUE(Says(Frame(m), "(tensor-parallel size 1 uses 1 of the 2 cards"));

  installer::ProfileGenOptions o = Generation("tp");
  o.Recipe.TPSize = "3";
  o.Recipe.Raw["ZE_AFFINITY_MASK_TEMPLATE"] = "0,1";
  const installer::ProfileGenResult gen = installer::GenerateProfile(o);
  EXPECT_TRUE(gen.Refused);
  EXPECT_EQ(gen.RefusalMsg, installer::CheckZEMask("0,1", "3").Err);
  EXPECT_EQ(Files(), before);
}

// What Edit makes of a typed value is shown before the question.
TEST_F(FieldRules, AChangeToWhatWasTypedIsShownBeforeTheQuestion) {
  const std::string root = installer::ResolveForHome(s.Home()).ModelRoot;
  const struct {
    int field;
    std::string typed;
    std::string written, note;
  } cases[] = {
      {kEditName, "bé ta/x", "btax", "(saved as btax: only letters, digits, '.', '_' and '-' are"},
      {kEditModel, root + "/org__m", "/models/org__m", "(written as /models/org__m"},
      {kEditImage, "0.14.0-b8.3.1", "intel/llm-scaler-vllm:0.14.0-b8.3.1", "(a bare tag is taken"},
  };
  for (const auto& c : cases) {
    Model m = Edit(c.field, c.typed);
    ASSERT_EQ(m.editPhase, 3) << c.typed << "\n" << Frame(m);
    EXPECT_TRUE(Says(Frame(m), "new: " + c.written));
    EXPECT_TRUE(Says(Frame(m), c.note));
  }
}

// One answer for an image reference, wherever it is typed.
TEST_F(FieldRules, AnImageReferenceGetsOneAnswerOnEveryScreen) {
  const struct {
    std::string typed;
    std::string ref;  // "" when refused
  } cases[] = {
      {"intel/llm-scaler-vllm:0.14.0-b8.3.1", "intel/llm-scaler-vllm:0.14.0-b8.3.1"},
      {"0.14.0-b8.3.1", "intel/llm-scaler-vllm:0.14.0-b8.3.1"},
      {"intel/llm-scaler-vllm:.x", ""},
      {".x", ""},
      {"a/b/../c:1", ""},
      {"intel/llm-scaler-vllm:latest", ""},
      {"intel/llm-scaler-vllm", ""},
      {"Intel/LLM:1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Model pull = At(120, 80);
    Activate(pull, "im_pull_exact_pinned_tag");
    Type(pull, c.typed);
    Press(pull, {"enter"});
    Model inspect = At(120, 80);
    Activate(inspect, "im_inspect_installed_image");
    Type(inspect, c.typed);
    Press(inspect, {"enter"});
    Model edit = Edit(kEditImage, c.typed);
    if (c.ref.empty()) {
      EXPECT_EQ(pull.imgPullPhase, imgPullInputPhase);
      EXPECT_FALSE(pull.imgPullErr.empty());
      EXPECT_FALSE(Says(Frame(pull), "docker pull ")) << "no pull is offered";
      EXPECT_EQ(inspect.imgRefPhase, imgRefInputPhase);
      EXPECT_FALSE(inspect.imgRefErr.empty());
      EXPECT_EQ(edit.editPhase, 2);
      EXPECT_EQ(pull.imgPullErr, inspect.imgRefErr) << "the pull and the inspection say the same";
    } else {
      EXPECT_EQ(pull.imgPullPhase, imgPullConfirmPhase);
      EXPECT_EQ(pull.imgPullRef, c.ref);
      EXPECT_EQ(inspect.imgRefPhase, imgRefRunningPhase);
      EXPECT_EQ(inspect.imgRefRef, c.ref);
      ASSERT_EQ(edit.editPhase, 3) << Frame(edit);
      EXPECT_EQ(edit.editPreview, c.ref);
    }
  }
}

}  // namespace rules_test
}  // namespace
}  // namespace varnex::frontend
