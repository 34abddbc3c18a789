/*
 * Checks the plan card, the recipe list, the override question and the Docker fix texts, by
 * sending keys through Model::Update and by reading the drawn lines. WizardWith gives a model
 * standing on the plan screen, so tests of the list press enter first. The bare screen numbers are
 * 0 for the plan, 1 for the recipes and 2 for the image step. Commands returned by Update are not
 * run here; where a result is needed, the test sends the message or sets the field itself.
 */
#include "internal/frontend/wizard/plan_step.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/frontend/core/test_support.hpp"
#include "internal/frontend/wizard/wizard_test_support.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "uikit/layout/layout.hpp"

namespace varnex::frontend {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Choice;
using testing::Key;
using testing::Plan;
using testing::Plain;
using testing::CardBody;
using testing::PlainText;
using testing::WizardWith;

// Eleven recipes: row 3 needs an override, the rest are available.
installer::WizardPlan elevenRecipes() {
  std::vector<installer::RecipeChoice> choices;
  // Eleven rows leave two that no digit can reach, and the recommended "r2" is not the first row,
  // so a cursor left at 0 would be noticed.
  for (int i = 1; i <= 11; i++) {
    choices.push_back(Choice("r" + std::to_string(i), i == 3 ? "OVERRIDE_REQUIRED" : "AVAILABLE",
                             "intel/llm-scaler-vllm:1.0", i == 3 ? "needs 2 B70 cards" : ""));
  }
  return Plan(choices, "r2");
}

// Runs the same card with 0 and with 2 hard failures; only the last two lines and the tone may
// differ.
TEST(WizardPlanScreen, CardWithAndWithoutHardFailures) {
  struct Case {
    int hard;
    int tone;
    std::vector<std::string> lines;
    std::string continueKey;
  } cases[] = {
      {0, 0, {"Preflight OK (warnings are non-fatal).", "Press enter to continue to recipe selection."}, "enter"},
      {2, 2, {"WARNING: 2 hard preflight failure(s).", "Press c to continue anyway, or esc to abort."}, "c"},
  };
  for (const auto& c : cases) {
    Model m = WizardWith(Plan({Choice("a", "AVAILABLE")}, "a", c.hard));
    const auto lines = renderWizardPlan(m, 100);
    // Compares the whole card, styling and tone included, so a change in wording, order or spacing
    // of any line in renderWizardPlan has to be made here as well.
    EXPECT_EQ(lines, m.splitCard("Install / repair stack — plan & preflight",
                                 sys::Join(std::vector<std::string>{
                                               "Step 1 of 10 — plan & preflight (read-only).",
                                               "This screen is preview-only. No changes were made.", "",
                                               "Hardware:", "  class=dual_b70  XPU=2  B70=2",
                                               "  recommended TP=2  ZE_AFFINITY_MASK=0,1", "", "Preflight:",
                                               "  [PASS] docker — found", "  [PASS] xpu-smi — found", "",
                                               "Recipe:", "  recommended : a", "", "Local state:",
                                               "  Press p for the install/repair preview: it bootstraps the local",
                                               "  state (recording install-manifest.json) and captures the hardware",
                                               "  snapshot, each after a typed confirmation. esc there returns here.",
                                               "", c.lines[0], c.lines[1]},
                                           "\n"),
                                 100, c.tone))
        << "hard failures " << c.hard;
    // Both keys continue whatever the preflight found.
    for (const char* key : {"c", "enter"}) {
      // Each key gets a fresh model, because the first one already leaves the plan screen.
      Model k = WizardWith(Plan({Choice("a", "AVAILABLE")}, "a", c.hard));
      k.Update(Key(key));
      EXPECT_EQ(k.wizardScreen, 1) << key << " with " << c.hard;
    }
  }
}

TEST(WizardPlanScreen, BlankMaskRollbackAndOutsideText) {
  auto p = Plan({Choice("a", "AVAILABLE")}, "a");
  // Blanks rather than an empty string, so the test fails if the mask is checked without trimming.
  p.HW.DefaultZEAffinityMask = "  ";
  Model m = WizardWith(p);
  std::string card = PlainText(renderWizardPlan(m, 100));
  EXPECT_THAT(card, HasSubstr("  recommended TP=2  ZE_AFFINITY_MASK=—"));
  EXPECT_THAT(card, Not(HasSubstr("rollback")));

  p.RollbackRecipe = "b";
  // The detail carries a colour sequence and a bell byte; the card must show the words alone, as
  // "low space".
  p.Preflight.Checks.push_back({"disk", "WARN", "low\x1b[31m space\x07"});
  // Built again so that the card is drawn from the changed plan.
  m = WizardWith(p);
  card = PlainText(renderWizardPlan(m, 100));
  EXPECT_THAT(card, HasSubstr("  rollback    : b"));
  EXPECT_THAT(card, HasSubstr("  [WARN] disk — low space"));
  EXPECT_THAT(card, Not(HasSubstr("\x07")));
}

TEST(WizardPlanScreen, Keys) {
  Model m = WizardWith(Plan({Choice("a", "AVAILABLE"), Choice("b", "RECOMMENDED")}, "b"));
  // A key with no meaning here must leave the screen as it was.
  m.Update(Key("x"));
  EXPECT_EQ(m.wizardScreen, 0);
  // Re-planning hands back a command and clears the old plan at once, before any new one has
  // arrived.
  auto cmd = m.Update(Key("r"));
  EXPECT_TRUE(cmd) << "re-plan";
  EXPECT_TRUE(m.wizardRunning);
  EXPECT_FALSE(m.wizardPlan);
  // Stands in for the command's result. It has to come before esc, since handleWizardPlanKey
  // ignores keys while there is no plan.
  m.Update(wizardPlanMsg{Plan({Choice("a", "AVAILABLE"), Choice("b", "RECOMMENDED")}, "b")});
  m.Update(Key("esc"));
  EXPECT_FALSE(m.wizardActive);
}

// Each case starts the cursor at a given row, sends its keys, then checks the cursor, the screen
// and the open question together. Rows count from 1 and the cursor from 0: "9" ends on cursor 8,
// and "down" from there on 9, the tenth row.
TEST(WizardRecipeScreen, DigitsAndArrows) {
  struct Case {
    const char* name;
    int start;
    std::vector<std::string> keys;
    int cursor;
    int screen;
    bool confirm;
  } cases[] = {
      {"up on the first row", 0, {"up"}, 0, 1, false},
      {"down on the last row", 10, {"down"}, 10, 1, false},
      {"down moves", 0, {"down", "down"}, 2, 1, false},
      {"0 does nothing", 4, {"0"}, 4, 1, false},
      {"9 picks the ninth row", 0, {"9"}, 8, 2, false},
      {"the tenth row only by arrows", 8, {"down", "enter"}, 9, 2, false},
      {"3 asks for the override", 0, {"3"}, 2, 1, true},
      {"n returns with the cursor kept", 0, {"3", "n"}, 2, 1, false},
      {"esc on the confirmation cancels it only", 0, {"3", "esc"}, 2, 1, false},
      {"backspace on the confirmation does nothing", 0, {"3", "backspace"}, 2, 1, true},
      {"esc goes back to the plan", 5, {"esc"}, 5, 0, false},
  };
  for (const auto& c : cases) {
    Model m = WizardWith(elevenRecipes());
    m.Update(Key("enter"));
    ASSERT_EQ(m.wizardScreen, 1) << c.name;
    // "r2" is the second row, hence index 1.
    EXPECT_EQ(m.wizardCursor, 1) << "on the recommended recipe";
    // Must follow the enter above, which puts the cursor on the recommended row and would undo an
    // earlier setting.
    m.wizardCursor = c.start;
    for (const auto& k : c.keys) m.Update(Key(k));
    EXPECT_EQ(m.wizardCursor, c.cursor) << c.name;
    EXPECT_EQ(m.wizardScreen, c.screen) << c.name;
    EXPECT_EQ(m.wizardOverrideConfirm, c.confirm) << c.name;
    // A re-plan would have emptied the plan, so its presence shows that none was started.
    EXPECT_TRUE(m.wizardPlan) << c.name << ": no re-plan";
  }
}

// Follows one override from the question through refusal and consent to a later change of recipe.
TEST(WizardRecipeScreen, OverrideConfirmation) {
  Model m = WizardWith(elevenRecipes());
  m.Update(Key("enter"));
  m.Update(Key("3"));
  ASSERT_TRUE(m.wizardOverrideConfirm);
  EXPECT_EQ(m.wizardOverrideID, "r3");
  // The card is searched both whole and as its body alone, so a wanted line may be found in either
  // form.
  const std::string card = PlainText(renderWizard(m, 100)) + "\n" + CardBody(renderWizard(m, 100));
  for (const char* want : {"Unsafe recipe — confirm override", "Recipe: r3",
                           "This recipe is OVERRIDE_REQUIRED on this hardware:", "  needs 2 B70 cards",
                           "Proceeding is UNSAFE — the hardware requirements were not met.",
                           "Press y to proceed anyway, or esc to cancel."}) {
    EXPECT_THAT(card, HasSubstr(want));
  }
  // Only "y" takes the unsafe recipe: enter takes the default, No, and
  // shows the list again.
  EXPECT_FALSE(m.Update(Key("enter")));
  // The question is closed, no override is recorded and the list is still the current screen, just
  // as if esc had been pressed.
  EXPECT_FALSE(m.wizardOverrideConfirm);
  EXPECT_FALSE(m.wizardOverride);
  EXPECT_EQ(m.wizardScreen, 1);
  m.Update(Key("3"));
  ASSERT_TRUE(m.wizardOverrideConfirm);
  m.Update(Key("y"));
  EXPECT_FALSE(m.wizardOverrideConfirm);
  // Consent clears the pending ID; from here on the choice is held in wizardSelectedID.
  EXPECT_EQ(m.wizardOverrideID, "");
  EXPECT_TRUE(m.wizardOverride);
  EXPECT_EQ(m.wizardScreen, 2);
  EXPECT_EQ(m.wizardSelectedID, "r3");

  // Going back and choosing an available recipe keeps the override.
  m.wizardImagePhase = wizardImageMissing;
  // The image check's command was never run, which is why its phase is set by hand before this
  // key.
  m.Update(Key("esc"));
  ASSERT_EQ(m.wizardScreen, 1);
  // Row 1 is AVAILABLE, so no question comes up. selectWizardRecipe leaves wizardOverride alone,
  // and the flag given for "r3" is still set with "r1" selected.
  m.Update(Key("1"));
  EXPECT_EQ(m.wizardSelectedID, "r1");
  EXPECT_TRUE(m.wizardOverride);

  // A blank reason shows a dash.
  auto p = Plan({Choice("x", "OVERRIDE_REQUIRED", "i:1", "   ")}, "x");
  Model blank = WizardWith(p);
  blank.Update(Key("enter"));
  // The plan's single recipe is row 1, and it needs the override, so this digit opens the
  // question.
  blank.Update(Key("1"));
  // The line breaks on both sides pin the dash to a line of its own, with the two blanks of the
  // reason's indent.
  EXPECT_THAT(CardBody(renderWizard(blank, 100)), HasSubstr("\n  —\n"));
}

TEST(WizardRecipeScreen, ListDrawing) {
  Model m = WizardWith(Plan({Choice("a", "AVAILABLE"), Choice("b", "RECOMMENDED")}, "b"), 150);
  m.Update(Key("enter"));
  const auto lines = Plain(renderWizardRecipes(m, 150));
  // Title, blank, recommendation, blank, two rows, blank and the key help make eight lines.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_THAT(lines[0], HasSubstr("Install / repair stack — choose recipe"));
  EXPECT_EQ(lines[2], "Step 2 of 10 — recommended for dual_b70: b");
  EXPECT_EQ(lines[4], "   1  [AVAILABLE] Label of a");
  EXPECT_EQ(lines[5], "▸  2  [RECOMMENDED] Label of b");
  EXPECT_EQ(lines[7], "↑/↓ move · enter select · esc back · OVERRIDE_REQUIRED needs an unsafe confirm");
  // Three fixed lines and one for the recommendation, which fits at this width; lines[4] above is
  // indeed the first row.
  EXPECT_EQ(wizardRecipeHead(m, 150), 4);
  // A narrow list breaks its rows, never cuts them: each label is read
  // whole; the recommendation above them is broken into lines that fit too.
  const auto narrow = Plain(renderWizardRecipes(m, 20));
  const int head = wizardRecipeHead(m, 20);
  // Makes sure that the fixed offsets from head read below exist.
  ASSERT_GT(narrow.size(), static_cast<size_t>(head + 4));
  // The number and grade take 17 columns, and the next word would need 23, so the row breaks
  // before the label.
  EXPECT_EQ(narrow[head], "   1  [AVAILABLE]") << narrow[head];
  EXPECT_EQ(narrow[head + 1], "     Label of a") << narrow[head + 1];
  // The first row took two lines, so the second, which has the cursor, starts two further down.
  EXPECT_EQ(narrow[head + 2].rfind("▸", 0), 0u) << narrow[head + 2];
  std::string row;
  // The pieces are trimmed and joined with single blanks, so the check on the label holds wherever
  // the lines were broken.
  for (int i = head; i < head + 6 && i < static_cast<int>(narrow.size()); i++) {
    EXPECT_LE(uikit::layout::Width(narrow[i]), 20) << narrow[i];
    EXPECT_EQ(narrow[i].find("…"), std::string::npos) << narrow[i];
    row += std::string(sys::TrimSpace(narrow[i])) + " ";
  }
  EXPECT_THAT(row, HasSubstr("[RECOMMENDED] Label of b"));
  std::string recommendation;
  for (int i = 2; i < head - 1; i++) {
    EXPECT_LE(uikit::layout::Width(narrow[i]), 20) << narrow[i];
    recommendation += (i > 2 ? " " : "") + std::string(sys::TrimSpace(narrow[i]));
  }
  EXPECT_EQ(recommendation, "Step 2 of 10 — recommended for dual_b70: b");
}

TEST(WizardDockerFix, UserNameAndLines) {
  struct Case {
    const char* name;
    std::string user;
    std::string line;
  } cases[] = {
      {"plain name", "alice", "  sudo usermod -aG docker alice"},
      {"blanks around", "  bob  ", "  sudo usermod -aG docker bob"},
      {"blank", "   ", "  sudo usermod -aG docker $USER"},
      {"shell syntax", "x; rm -rf ~", "  sudo usermod -aG docker $USER"},
      {"command substitution", "$(id)", "  sudo usermod -aG docker $USER"},
      {"leading hyphen", "-G", "  sudo usermod -aG docker $USER"},
      {"machine account", "host$", "  sudo usermod -aG docker host$"},
      {"dots and hyphens", "j.doe-2", "  sudo usermod -aG docker j.doe-2"},
  };
  for (const auto& c : cases) {
    const auto lines = dockerAccessFixLines(c.user);
    ASSERT_EQ(lines.size(), 12u) << c.name;
    EXPECT_EQ(lines[1], "Docker access fix:");
    EXPECT_EQ(lines[8], c.line) << c.name;
    EXPECT_EQ(lines[11], "The change will not apply to the current terminal session.");
  }
  {
    // The padded value shows that USER is trimmed before it is returned.
    testkit::ScopedEnv user("USER", "  carol ");
    EXPECT_EQ(dockerFixUsername(), "carol");
  }
  {
    testkit::ScopedEnv user("USER", std::nullopt);
    // The name depends on the machine running the test, so it can only be checked for not being
    // empty; this needs an account entry for the current user.
    EXPECT_FALSE(dockerFixUsername().empty()) << "the account's name";
  }
}

TEST(WizardDockerFix, ShownOnlyWhenDockerAccessFails) {
  auto p = Plan({Choice("a", "AVAILABLE")}, "a");
  // The card takes its name from dockerFixUsername, so USER is set to make the expected command
  // the same on any machine.
  testkit::ScopedEnv user("USER", "alice");
  EXPECT_THAT(PlainText(renderWizardPlan(WizardWith(p), 100)), Not(HasSubstr("Docker access fix:")));
  // This flag alone is enough to bring up the block, as dockerFixLines tests it first.
  p.Preflight.DockerAccessFail = true;
  const std::string card = PlainText(renderWizardPlan(WizardWith(p), 100));
  EXPECT_THAT(card, HasSubstr("Docker access fix:"));
  EXPECT_THAT(card, HasSubstr("sudo usermod -aG docker alice"));
}

}  // namespace
}  // namespace varnex::frontend
