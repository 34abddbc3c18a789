/*
 * Runs the screen that copies the active profile under a typed name and then asks whether the copy
 * becomes the active one. Its state lives in the Model, with duplicatePhase choosing the card: 0
 * while the name is typed, 1 once the copy exists, 2 when the plan was refused. openDuplicate
 * makes the plan and picks phase 0 or 2, and a successful creation moves 0 to 1. Within phase 1,
 * an empty duplicateSetActive means the question is still open. The key handlers store results in
 * the Model, from which the cards, footer and held line are drawn.
 */
#include "internal/frontend/profiles/duplicate.hpp"

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/profiles/profile_text.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace {

using uikit::layout::wrapTextLines;
using uikit::layout::wrapValueLines;

constexpr const char* kAction = "duplicate_current_profile";
constexpr const char* kTitle = "Duplicate current profile";
// Counted in runes, not bytes, so a name with accented letters gets the same room as a plain one.
constexpr size_t kNameRunes = 64;
constexpr const char* kNoRestart =
    "Duplicating a profile does not stop or restart the running server.";
constexpr const char* kSetActiveQuestion = "Set the duplicate as the active profile? (y/N)";

// The first line of what "y" on the question answered.
std::string setActiveHead(const runtimeops::ApplyResult& a) {
  // The error is tested first, so a result carrying one is never announced as a success, whatever
  // Wrote says.
  if (!a.Err.empty()) return "The duplicate was created, but setting it active failed:";
  if (a.Wrote) return "The duplicate is now the active profile.";
  return "The active profile was left unchanged.";
}

// The phase returns to 0, which is also the typing phase, so duplicateActive is what tells a
// closed screen from one waiting for a name.
void closeDuplicate(Model& m) {
  m.duplicateActive = false;
  m.duplicatePlan.reset();
  m.duplicateResult.reset();
  m.duplicateSetActive.reset();
  m.duplicateName.clear();
  m.duplicatePhase = 0;
}

// On failure the phase stays 0 and the result is kept, so inputCard shows the error under the
// name, which can be corrected and tried again.
void createDuplicate(Model& m) {
  m.duplicateResult = runtimeops::DuplicateProfile(m.resolveHome(), m.duplicateName);
  if (m.duplicateResult->Wrote) {
    m.duplicatePhase = 1;
    m.duplicateSetActive.reset();
  }
}

uikit::term::Cmd handleDuplicateNameKey(Model& m, const std::string& key) {
  if (key == "esc") {
    closeDuplicate(m);
  } else if (key == "enter") {
    createDuplicate(m);
  } else if (editTextRunes(m.duplicateName, key, kNameRunes) == TextEdit::kEdited) {
    // An error from the last attempt belongs to the old name, so it goes as soon as the name is
    // edited; other keys leave it in view.
    m.duplicateResult.reset();
  }
  return {};
}

uikit::term::Cmd handleDuplicateKey(Model& m, const std::string& key) {
  const bool closing = key == "esc" || key == "backspace";
  if (m.duplicatePhase == 1) {
    // The question takes only a yes, a no or a back key; anything else leaves it open.
    if (!m.duplicateSetActive) {
      const Answer a = answerOf(key);
      if (a == Answer::kYes && m.duplicateResult) {
        // The path comes from the creation's result, not from the typed name, because the name may
        // have been given a suffix. Storing the outcome, even a failed one, closes the question,
        // so a second "y" does not apply it again.
        m.duplicateSetActive = runtimeops::ApplySelectProfileGuarded(
            sys::Context::Background(), m.resolveHome(), m.duplicateResult->ProfilePath, nullptr);
      } else if (a == Answer::kNo || a == Answer::kBack) {
        closeDuplicate(m);
      }
    } else if (resultKeyOf(key) == ResultKey::kBack) {
      closeDuplicate(m);
    }
  } else if (m.duplicatePhase == 2 && closing) {
    closeDuplicate(m);
  }
  return {};
}

Lines inputCard(const Model& m, int inner) {
  // The empty plan lets the card be drawn when no plan is set, without reading an empty optional.
  const runtimeops::DuplicatePlan empty;
  const auto& p = m.duplicatePlan ? *m.duplicatePlan : empty;
  Lines b{"Current active profile:", "  name:      " + valueOrDash(p.ProfileName),
          "  model:     " + valueOrDash(p.Model), "  image:     " + valueOrDash(p.Image),
          "  container: " + valueOrDash(p.Container) + "   port: " + valueOrDash(p.Port)};
  if (!p.TPSize.empty() || !p.ZEAffinity.empty()) {
    b.push_back("  TP: " + valueOrDash(p.TPSize) + "   ZE affinity: " + valueOrDash(p.ZEAffinity));
  }
  appendLines(
      b, {"", kNoRestart, "", "New profile name:", "  " + safeText(m.duplicateName) + "▌", ""});
  // Resolved again on each draw, so the preview follows the typing. Creation does not use these
  // values: DuplicateProfile is given only the home and the typed name.
  const auto names = runtimeops::ResolveDuplicateNames(m.duplicateName, p);
  // The limit flag turns on at the limit itself: false with 63 runes, true with 64.
  appendLines(
      b, typedNamePreview(m.duplicateName, names.Path, names.Name, names.Container, names.Suffixed,
                          {}, runeCount(m.duplicateName) >= kNameRunes, inner));
  if (m.duplicateResult && !m.duplicateResult->Err.empty()) {
    appendLines(b, {"", "Could not create the duplicate:"});
    appendLines(b, wrapTextLines(safeText(m.duplicateResult->Err), inner, 2));
  }
  appendLines(b, {"", "Type a name, enter creates the duplicate, esc cancels."});
  return b;
}

Lines doneCard(const Model& m, int inner) {
  const runtimeops::DuplicateResult empty;
  const auto& r = m.duplicateResult ? *m.duplicateResult : empty;
  Lines b{"Duplicate created.", "", "New profile:"};
  appendLines(b, wrapValueLines(safeText(r.ProfilePath), inner, 2));
  b.push_back("  profile name:   " + safeText(r.ProfileName));
  b.push_back("  container name: " + safeText(r.Container));
  b.push_back("  model: " + valueOrDash(r.Model));
  b.push_back("  image: " + valueOrDash(r.Image) + "   port: " + valueOrDash(r.Port));
  appendLines(b, {"", kNoRestart, ""});
  if (!m.duplicateSetActive) {
    appendLines(b, {kSetActiveQuestion, "The active profile is left unchanged unless you press y.",
                    "", "Press y to set active, n/esc to return."});
    return b;
  }
  const auto& a = *m.duplicateSetActive;
  b.push_back(setActiveHead(a));
  // On an error the head only says that activation failed, so the unchanged active profile is
  // stated separately. Without an error the head already tells which profile is active.
  if (!a.Err.empty()) {
    appendLines(b, wrapTextLines(safeText(a.Err), inner, 2));
    b.push_back("The active profile was left unchanged.");
  }
  appendLines(b, {"", "Press esc to return."});
  return b;
}

Hints duplicateFooter(const Model& m) {
  if (m.duplicatePhase == 0) {
    return inputHints("profile name", "create", "cancel");
  }
  if (m.duplicatePhase == 1 && !m.duplicateSetActive) {
    return questionHints("set active", "keep current", "back");
  }
  return withPair({{"esc", "back"}});
}

}  // namespace

void openDuplicate(Model& m) {
  m.duplicateActive = true;
  m.duplicateName.clear();
  // Results left from an earlier visit are dropped, or the new card could open with an old error
  // or an already answered question.
  m.duplicateResult.reset();
  m.duplicateSetActive.reset();
  m.duplicatePlan = runtimeops::PlanDuplicateProfile(m.resolveHome());
  if (m.duplicatePlan->Loaded) {
    m.duplicatePhase = 0;
    // The suggestion can be edited or accepted with enter: profile "a" offers "a_copy".
    m.duplicateName = m.duplicatePlan->ProfileName + "_copy";
  } else {
    m.duplicatePhase = 2;
  }
}

Lines renderDuplicate(const Model& m, int width) {
  const std::string title = actionTitle(m, kAction, kTitle);
  // The card follows the terminal up to 110 columns: a width of 100 gives 100, a width of 140
  // gives 110. The inner width is taken from the capped value so that wrapped text fits the card.
  const int card = std::min(width, 110);
  const int inner = profileInnerWidth(card);
  if (m.duplicatePhase == 2) {
    Lines b{"Cannot duplicate the active profile.", ""};
    appendLines(
        b, wrapTextLines(safeText(m.duplicatePlan ? m.duplicatePlan->RefusalMsg : ""), inner, 0));
    appendLines(b, {"", "Press esc to return."});
    return profileCard(m, title, b, card, 2);
  }
  if (m.duplicatePhase == 1) return profileCard(m, title, doneCard(m, inner), card, 1);
  return profileCard(m, title, inputCard(m, inner), card, 0);
}

Screen duplicateScreen() {
  Screen s;
  s.name = "duplicate";
  s.keys = handleDuplicateKey;
  s.render = renderDuplicate;
  // The typed name and its preview stay in view.
  s.body = [](const Model& m, int width) {
    // Only the typing phase needs a row kept in view; the other cards use the plain body.
    if (m.duplicatePhase != 0) return plainBody(renderDuplicate(m, width));
    // This cap must match the one in renderDuplicate, or the body would be laid out for a
    // different width than the rendered card.
    const int card = std::min(width, 110);
    const Lines b = inputCard(m, profileInnerWidth(card));
    int input = -1;
    for (size_t i = 0; i < b.size(); i++) {
      // The typed name is the line after this heading: index 9, or 10 when the TP line is present.
      // The match is on the exact text, so a heading reworded in inputCard must be reworded here
      // too, or input stays -1.
      if (b[i] == "New profile name:") input = static_cast<int>(i) + 1;
    }
    return inputCardBody(m, actionTitle(m, kAction, kTitle), b, card, 0, input);
  };
  // The question, then what it answered, stand at the card's end.
  s.held = [](const Model& m) -> std::string {
    // Outside phase 1 there is neither a question nor an answer to hold, so the line is empty.
    if (m.duplicatePhase != 1 || !m.duplicateResult) return "";
    return m.duplicateSetActive ? setActiveHead(*m.duplicateSetActive) : kSetActiveQuestion;
  };
  s.footer = duplicateFooter;
  // Both conditions are needed, since the phase is also 0 while the screen is closed.
  s.inputs.push_back(TextInput{
      "duplicate_name", [](const Model& m) { return m.duplicateActive && m.duplicatePhase == 0; },
      handleDuplicateNameKey});
  s.actions = {kAction};
  s.activate = [](Model& m, const std::string&) {
    openDuplicate(m);
    return uikit::term::Cmd{};
  };
  return s;
}

}  // namespace varnex::frontend
