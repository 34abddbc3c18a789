/*
 * Moves a typed model name into a profile in two separate visits to the screen. One visit checks
 * the value and keeps it as the pending MODEL; a later one writes it to the active profile or to a
 * fresh copy. The state is the qs* fields of Model, with qsPhase as the step: 0 typing, 1 stored,
 * 2 question, 3 outcome, 4 refusal. openQuickSet picks the first phase, the key handlers change
 * phase and write the files, and the card builders turn that state into text.
 */
#include "internal/frontend/profiles/quickset.hpp"

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/profiles/profile_text.hpp"
#include "internal/installer/launch/profile_rules.hpp"
#include "internal/installer/launch/profile_names.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace {

using uikit::layout::wrapTextLines;
using uikit::layout::wrapValueLines;

constexpr size_t kInputRunes = 200;
// The questions are shared by the cards and by the held line in quickSetScreen, so both places
// show the same words.
constexpr const char* kApplyQuestion = "Apply? (y/N) — default is No. y applies, n/esc cancels.";
constexpr const char* kDuplicateQuestion =
    "Create the duplicate? (y/N) — default is No. y creates, n/esc cancels.";
constexpr const char* kSetActiveQuestion = "Set the duplicate as the active profile? (y/N)";

// The first line of what "y" on the last question answered.
std::string setActiveHead(const runtimeops::ApplyResult& a) {
  // The error is tested first: a result that carries one is reported as a failure whatever Wrote
  // says.
  if (!a.Err.empty()) return "Setting the duplicate active failed:";
  if (a.Wrote) return "The duplicate is now the active profile.";
  return "The active profile was left unchanged.";
}
constexpr const char* kAcquire =
    "Acquire before launch: estimate → download → verify → point profile → start.";

// The position in this table is the mode number that the rest of the code compares with literals:
// 0 types a Hugging Face id, 1 types a local path, 2 applies to the active profile, 3 duplicates
// first. Reordering or inserting rows would change what each action does.
const std::vector<std::pair<std::string, std::string>>& modes() {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"qsm_enter_hf_model_id", "Quick set MODEL — Enter Hugging Face model id"},
      {"qsm_enter_local_model_path", "Quick set MODEL — Enter local model path"},
      {"qsm_apply_model_to_current_profile", "Quick set MODEL — Apply MODEL to current profile"},
      {"qsm_duplicate_profile_then_apply_model",
       "Quick set MODEL — Duplicate profile then apply MODEL"},
  };
  return table;
}

// Gives the table position of an action id, so "qsm_apply_model_to_current_profile" yields 2. The
// search skips row 0 because that is also the answer for an id not in the table, which therefore
// opens the Hugging Face input.
int qsModeForAction(const std::string& id) {
  for (size_t i = 1; i < modes().size(); i++) {
    if (modes()[i].first == id) return static_cast<int>(i);
  }
  return 0;
}

std::string qsModeTitle(int mode) {
  // A mode outside the table takes the first title instead of indexing past the end.
  if (mode < 0 || mode >= static_cast<int>(modes().size())) mode = 0;
  return modes()[mode].second;
}

bool blank(const std::string& s) { return sys::TrimSpace(s).empty(); }

// Resets what belongs to one opening of the screen. qsPendingModel and qsPendingKind are left
// alone on purpose: a value stored in mode 0 or 1 has to be there when mode 2 or 3 is opened
// later.
void closeQuickSet(Model& m) {
  m.qsActive = false;
  m.qsMode = 0;
  m.qsPhase = 0;
  m.qsInput.clear();
  m.qsErr.clear();
  m.qsDup.reset();
  m.qsEdit.reset();
  m.qsSetActive.reset();
}

bool hasSpaceOrControl(std::string_view v) {
  // The bytes are read as unsigned because a UTF-8 byte such as 0xC3 is negative where char is
  // signed and would count as <= 32. As unsigned it is 195 and passes.
  for (unsigned char c : v) {
    if (c <= 32 || c == 127) return true;
  }
  return false;
}

// The name the duplicate of `plan`'s profile gets.
std::string copyName(const runtimeops::DuplicatePlan& plan) {
  // The question's card and the copy itself both start from this name. It is only the wanted name:
  // when it is taken, the resolved one differs, as base_copy-2 does from base_copy.
  return installer::DerivedProfileName(plan.ProfileName, "_copy");
}

// Why the pending MODEL cannot go into the active profile now, judged as the
// apply judges it; "" when it can.
std::string pendingRefusal(const Model& m, const runtimeops::DuplicatePlan& plan) {
  // Asked when the screen opens, so that a question with no possible yes is not shown, and again
  // after "y" just before copying, since the profile may have changed in between. The active
  // profile is checked even for a duplicate, because the copy does not exist yet.
  return runtimeops::CheckFieldEdit(m.resolveHome(), plan.ActivePath, "MODEL", m.qsPendingModel)
      .Err;
}

// Runs the checks from general to specific: empty, inner whitespace, then the rule of the model
// kind. A failed check returns with the phase still 0 and the typed text untouched, so the user
// can correct it. The earlier pending value also survives a failure.
void storeQuickSetPending(Model& m) {
  const std::string v(sys::TrimSpace(m.qsInput));
  if (v.empty()) {
    m.qsErr = "Enter a value.";
    return;
  }
  if (hasSpaceOrControl(v)) {
    m.qsErr = "The value must not contain whitespace or control characters.";
    return;
  }
  // The rule of the key it will be written to, as every writer of MODEL
  // applies it: a repository id by the download's rule, a path below the
  // model root.
  const installer::ProfileValueCheck checked =
      m.qsMode == 1 ? installer::CheckLocalModelPath(v, m.resolveModelRoot())
                    : installer::CheckModelRepoId(v);
  if (!checked.Err.empty()) {
    m.qsErr = checked.Err;
    return;
  }
  // Keeps the checked form, not the typed one: with the model root /srv/models, /srv/models/x/ is
  // stored as /models/x.
  m.qsPendingModel = checked.Value;
  m.qsPendingKind = m.qsMode == 1 ? "local model path" : "Hugging Face model id";
  m.qsPhase = 1;
}

uikit::term::Cmd handleQuickSetInputKey(Model& m, const std::string& key) {
  if (key == "esc") {
    closeQuickSet(m);
  } else if (key == "enter") {
    storeQuickSetPending(m);
  } else if (editTextRunes(m.qsInput, key, kInputRunes) == TextEdit::kEdited) {
    // The message spoke of the text before this edit, so it goes as soon as the text changes.
    m.qsErr.clear();
  }
  return {};
}

// Plans again when "y" is pressed, so the write goes to the profile that is active at that moment.
// The duplicate plan serves here only to load the active profile; nothing is copied. A write that
// was tried and failed still ends in phase 3, where doneCard shows its error; phase 4 is for an
// apply that never got that far.
void applyQuickSetToCurrent(Model& m) {
  const std::string home = m.resolveHome();
  const auto plan = runtimeops::PlanDuplicateProfile(home);
  if (!plan.Loaded) {
    m.qsErr = plan.RefusalMsg;
    m.qsPhase = 4;
    return;
  }
  m.qsEdit = runtimeops::ApplyProfileEdit(home, plan.ActivePath, "MODEL", m.qsPendingModel);
  m.qsPhase = 3;
}

// Works in a fixed order: load the source, check the MODEL, copy, then edit the copy. The source
// is only read. If the edit fails the copy stays on disk, and doneCard reports that as a partial
// result.
void applyQuickSetDuplicate(Model& m) {
  const std::string home = m.resolveHome();
  const auto plan = runtimeops::PlanDuplicateProfile(home);
  if (!plan.Loaded) {
    m.qsErr = plan.RefusalMsg;
    m.qsPhase = 4;
    return;
  }
  // Nothing is copied for a MODEL the copy could not take.
  if (std::string refusal = pendingRefusal(m, plan); !refusal.empty()) {
    m.qsErr = std::move(refusal);
    m.qsPhase = 4;
    return;
  }
  m.qsDup = runtimeops::DuplicateProfile(home, copyName(plan));
  // qsEdit stays empty when the copy failed, and there is no path to edit in that case.
  if (m.qsDup->Wrote) {
    m.qsEdit = runtimeops::ApplyProfileEdit(home, m.qsDup->ProfilePath, "MODEL", m.qsPendingModel);
  }
  m.qsPhase = 3;
}

// True while the question about activating the copy is open: both the copy and its MODEL were
// written and no "y" has been answered. Key handling, footer and held line all ask this, so they
// agree on when y and n have a meaning. A failed activation also closes the question, because
// qsSetActive is then set.
bool offerStands(const Model& m) {
  return m.qsMode == 3 && m.qsDup && m.qsDup->Wrote && m.qsEdit && m.qsEdit->Wrote &&
         !m.qsSetActive;
}

// Handles the phases without typing. In phase 0 the text input registered in quickSetScreen takes
// the keys, so the default branch has nothing to do.
uikit::term::Cmd handleQuickSetKey(Model& m, const std::string& key) {
  switch (m.qsPhase) {
    case 1:
    case 4:
      if (resultKeyOf(key) == ResultKey::kBack) closeQuickSet(m);
      break;
    case 2:
      switch (answerOf(key)) {
        case Answer::kYes:
          // At most one of these runs: neither apply function changes qsMode, so the second test
          // still sees the mode the question was asked for.
          if (m.qsMode == 2) applyQuickSetToCurrent(m);
          if (m.qsMode == 3) applyQuickSetDuplicate(m);
          break;
        // Enter is read as No here, which makes the cautious answer the default the question
        // promises.
        case Answer::kNo:
        case Answer::kBack:
          closeQuickSet(m);
          break;
        case Answer::kNone:
          break;
      }
      break;
    case 3:
      if (offerStands(m)) {
        const Answer a = answerOf(key);
        if (a == Answer::kYes) {
          // offerStands has already checked that qsDup holds a written copy. Storing the result
          // ends the offer, so a second "y" does nothing and only a back key closes the screen.
          m.qsSetActive = runtimeops::ApplySelectProfileGuarded(
              sys::Context::Background(), m.resolveHome(), m.qsDup->ProfilePath, nullptr);
        } else if (a == Answer::kNo || a == Answer::kBack) {
          closeQuickSet(m);
        }
      } else if (resultKeyOf(key) == ResultKey::kBack) {
        closeQuickSet(m);
      }
      break;
    default:
      break;
  }
  return {};
}

std::string pendingModelLine(const Model& m) {
  if (blank(m.qsPendingModel)) return "Pending MODEL: none";
  return "Pending MODEL: " + safeText(m.qsPendingModel) + " (" + valueOrDash(m.qsPendingKind) +
         ")";
}

void tail(Lines& b) { appendLines(b, {"", kAcquire, "", "esc back."}); }

// In both modes the typed value must stay the second line, index 1, because quickSetScreen hands
// that index to inputCardBody.
Lines inputCard(const Model& m, int w) {
  Lines b;
  if (m.qsMode == 1) {
    b = {"Enter a local model path:", "  " + safeText(m.qsInput) + "▌", "",
         "Use an absolute host path under the model root, or the container form",
         "  /models/<model>", "A host path under the model root is converted to the container form."};
  } else {
    b = {"Enter a Hugging Face model id (org/model):", "  " + safeText(m.qsInput) + "▌", "",
         "This is stored as the pending MODEL. Nothing is written until you apply it."};
  }
  if (!m.qsErr.empty()) {
    b.push_back("");
    appendLines(b, wrapTextLines(safeText(m.qsErr, true), w, 2));
  }
  appendLines(b, {"", pendingModelLine(m), "", kAcquire, "", "Type a value, enter stores, esc back."});
  return b;
}

// Plans afresh at each draw, so names and current values follow the files. If the profile stops
// loading while the question is open, the card shows the refusal in place of the question.
Lines confirmCard(const Model& m, int w) {
  const auto plan = runtimeops::PlanDuplicateProfile(m.resolveHome());
  if (!plan.Loaded) {
    Lines b{"Cannot apply a MODEL.", ""};
    appendLines(b, wrapTextLines(valueOrDash(plan.RefusalMsg), w, 0));
    tail(b);
    return b;
  }
  const std::string pending = safeText(m.qsPendingModel);
  // The keys that describe the model follow it, as the apply writes them.
  const auto changes =
      runtimeops::PlanModelChange(m.resolveHome(), plan.ActivePath, m.qsPendingModel);
  if (m.qsMode == 2) {
    Lines b{"Apply this MODEL to the active profile?", "",
            "  profile:   " + valueOrDash(plan.ProfileName),
            "  current:   " + valueOrDash(plan.Model), "  new MODEL: " + pending};
    appendLines(b, modelKeyLines("Keys that follow the model:", changes, w));
    appendLines(b, {"", "This edits the active profile in place. It does not restart the running",
                    "server and does not change the active-profile marker.", "", kAcquire, "",
                    kApplyQuestion});
    return b;
  }
  // Shows the name after resolution, not the wanted one, so a name already in use is seen before
  // the user answers.
  const auto names = runtimeops::ResolveDuplicateNames(copyName(plan), plan);
  Lines b{"Duplicate the active profile and apply this MODEL to the copy?",
          "",
          "Source profile (left unchanged):",
          "  name:  " + valueOrDash(plan.ProfileName),
          "  model: " + valueOrDash(plan.Model),
          "",
          "New profile:",
          "  name:      " + safeText(names.Name),
          "  container: " + safeText(names.Container)};
  appendLines(b, wrapValueLines(safeText(names.Path), w, 2));
  appendLines(b, {"", "MODEL to write into the duplicate:", "  " + pending});
  // These changes were planned against the source profile, the only one of the two that exists at
  // this point.
  appendLines(b, modelKeyLines("Keys that follow the model in the duplicate:", changes, w));
  appendLines(b, {"", "The source profile is left unchanged and nothing is started or restarted.",
                  "", kAcquire, "", kDuplicateQuestion});
  return b;
}

// Reads the results according to the mode: only qsEdit for mode 2; qsDup, then qsEdit, then
// qsSetActive for mode 3. The tone follows the outcome: 1 for success, 2 when the copy exists
// without the new MODEL, 3 when nothing was written, 0 when there is no result to show.
Lines doneCard(const Model& m, int w, int* tone) {
  if (m.qsMode == 2) {
    if (!m.qsEdit) {
      *tone = 0;
      return {kAcquire};
    }
    const auto& e = *m.qsEdit;
    Lines b;
    if (e.Wrote) {
      b = {"MODEL applied to the active profile.",
           "  " + safeText(e.OldValue) + "  →  " + safeText(e.NewValue)};
      appendLines(b, modelKeyLines("Keys that followed the model:", e.Carried, w));
      appendLines(b, {"", "This did not restart the running server."});
      *tone = 1;
    } else {
      b = {"MODEL was not applied (the profile is unchanged).", ""};
      appendLines(b, wrapTextLines(valueOrDash(e.Err), w, 0));
      *tone = 3;
    }
    tail(b);
    return b;
  }
  if (!m.qsDup) {
    *tone = 0;
    return {kAcquire};
  }
  const auto& d = *m.qsDup;
  if (!d.Wrote) {
    Lines b{"Could not create the duplicate profile.", ""};
    appendLines(b, wrapTextLines(valueOrDash(d.Err), w, 0));
    tail(b);
    *tone = 3;
    return b;
  }
  Lines b{"Duplicate created:"};
  appendLines(b, wrapValueLines(safeText(d.ProfilePath), w, 2));
  b.push_back("  profile name:   " + safeText(d.ProfileName));
  b.push_back("  container name: " + safeText(d.Container));
  // A copy without its MODEL is neither success nor failure, so the card still gives the copy's
  // path and names before the error.
  if (!m.qsEdit || !m.qsEdit->Wrote) {
    appendLines(b, {"", "The duplicate was created, but MODEL could not be set:"});
    if (m.qsEdit) appendLines(b, wrapTextLines(valueOrDash(m.qsEdit->Err), w, 2));
    b.push_back("The source profile is unchanged.");
    tail(b);
    *tone = 2;
    return b;
  }
  b.push_back("  model:          " + safeText(m.qsEdit->NewValue));
  appendLines(b, modelKeyLines("Keys that followed the model:", m.qsEdit->Carried, w));
  appendLines(b, {"", "The source profile is unchanged. Nothing was started or restarted."});
  *tone = 1;
  // Reached only when copy and MODEL are both written, the same condition offerStands uses. The
  // open question ends the card with its own key hints, so tail is not added.
  if (!m.qsSetActive) {
    appendLines(
        b, {"", kSetActiveQuestion, "The active profile is left unchanged unless you press y.", "",
            kAcquire, "", "y set active, n/esc return."});
    return b;
  }
  const auto& a = *m.qsSetActive;
  b.push_back("");
  b.push_back(setActiveHead(a));
  // Without an error setActiveHead already says whether the active profile changed; the extra line
  // is needed only after a failure.
  if (!a.Err.empty()) {
    appendLines(b, wrapTextLines(safeText(a.Err), w, 2));
    b.push_back("The active profile was left unchanged.");
  }
  tail(b);
  return b;
}

Hints quickSetFooter(const Model& m) {
  if (m.qsPhase == 0) {
    return inputHints("value", "store", "back");
  }
  if (m.qsPhase == 2) return questionHints("confirm", "cancel", "back");
  // The duplicate's question whether it becomes the active profile.
  if (m.qsPhase == 3 && offerStands(m)) return questionHints("set active", "keep current", "back");
  // Phases 1 and 4 and a finished phase 3 can only be left.
  return withPair({{"esc", "back"}});
}

}  // namespace

std::pair<std::string, std::string> toContainerModelPath(const std::string& v,
                                                         const std::string& modelRoot) {
  // The check storeQuickSetPending makes for a local path, but without the trimming done there
  // first.
  const installer::ProfileValueCheck c = installer::CheckLocalModelPath(v, modelRoot);
  return {c.Value, c.Err};
}

void openQuickSet(Model& m, const std::string& action) {
  // Has to come first: it clears the mode, phase and results of an earlier opening, and would undo
  // the assignments below if it ran after them.
  closeQuickSet(m);
  m.qsActive = true;
  m.qsMode = qsModeForAction(action);
  if (m.qsMode < 2) {
    m.qsInput.clear();
    m.qsPhase = 0;
    return;
  }
  // The applying modes pass three gates before the question: a pending value, a profile that
  // loads, and a MODEL that profile accepts. Failing one leads to phase 4 with the reason in
  // qsErr.
  if (blank(m.qsPendingModel)) {
    m.qsErr = "No pending MODEL. Enter an HF model id or a local model path first.";
    m.qsPhase = 4;
    return;
  }
  const auto plan = runtimeops::PlanDuplicateProfile(m.resolveHome());
  if (plan.Loaded) {
    // A MODEL the profile cannot take is said before the question.
    m.qsErr = pendingRefusal(m, plan);
    m.qsPhase = m.qsErr.empty() ? 2 : 4;
  } else {
    m.qsErr = plan.RefusalMsg.empty() ? "No usable active profile. Select or create one first."
                                      : plan.RefusalMsg;
    m.qsPhase = 4;
  }
}

Lines renderQuickSet(const Model& m, int width) {
  // The card stops growing at 110 columns; w is the room inside it, to which the longer texts are
  // wrapped.
  const int card = std::min(width, 110);
  const int w = profileInnerWidth(card);
  const std::string title = qsModeTitle(m.qsMode);
  int tone = 0;
  Lines b;
  switch (m.qsPhase) {
    case 1:
      b = {"Pending MODEL stored (nothing was written):",
           "  kind:  " + valueOrDash(m.qsPendingKind),
           "  value: " + valueOrDash(m.qsPendingModel),
           "",
           "Apply it from the Quick set MODEL menu:",
           "  Apply MODEL to current profile, or",
           "  Duplicate profile then apply MODEL."};
      tail(b);
      tone = 1;
      break;
    case 2:
      b = confirmCard(m, w);
      tone = 2;
      break;
    case 3:
      b = doneCard(m, w, &tone);
      break;
    case 4:
      b = {"Cannot apply a MODEL yet.", ""};
      appendLines(b, wrapTextLines(valueOrDash(m.qsErr), w, 0));
      appendLines(b, {"", pendingModelLine(m)});
      tail(b);
      tone = 2;
      break;
    default:
      b = inputCard(m, w);
      break;
  }
  return profileCard(m, title, b, card, tone);
}

Screen quickSetScreen() {
  Screen s;
  s.name = "qs";
  s.keys = handleQuickSetKey;
  s.render = renderQuickSet;
  // The typed value and what is said about it stay in view.
  s.body = [](const Model& m, int width) {
    if (m.qsPhase != 0 || m.qsMode >= 2) return plainBody(renderQuickSet(m, width));
    // Uses the same width limit as renderQuickSet, so the typing card has one size in both paths.
    const int card = std::min(width, 110);
    return inputCardBody(m, qsModeTitle(m.qsMode), inputCard(m, profileInnerWidth(card)), card, 0,
                         1);
  };
  // The question, then what its "y" answered, stand at the card's end.
  s.held = [](const Model& m) -> std::string {
    if (m.qsPhase == 2) return m.qsMode == 2 ? kApplyQuestion : kDuplicateQuestion;
    // Only the duplicate mode has something to hold after its question; the result of mode 2 asks
    // nothing further.
    if (m.qsPhase != 3 || m.qsMode != 3) return "";
    if (offerStands(m)) return kSetActiveQuestion;
    return m.qsSetActive ? setActiveHead(*m.qsSetActive) : "";
  };
  s.footer = quickSetFooter;
  s.inputs.push_back(TextInput{
      "qs_input",
      [](const Model& m) { return m.qsActive && m.qsMode < 2 && m.qsPhase == 0; },
      handleQuickSetInputKey});
  // Registering the ids from the mode table keeps each action matched to a mode in
  // qsModeForAction.
  for (const auto& mode : modes()) s.actions.push_back(mode.first);
  s.activate = [](Model& m, const std::string& action) {
    openQuickSet(m, action);
    return uikit::term::Cmd{};
  };
  return s;
}

}  // namespace varnex::frontend
