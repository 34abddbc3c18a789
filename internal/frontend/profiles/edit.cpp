/*
 * Takes the user from a list of profiles to one saved setting, with editPhase deciding which keys
 * work and which card is drawn: 0 list, 1 fields, 2 typed value, 3 question, 4 result. The key
 * handlers change the model, and the card builders only read it. The typed text stays in editInput
 * from the input to the save, while editPreview holds the normalised form shown in the question.
 * Both the check before the question and the save start from the typed text, so the save can still
 * refuse what the check accepted. Going back from the result plans the list again, so it shows
 * what is now on disk.
 */
#include "internal/frontend/profiles/edit.hpp"

#include <algorithm>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/profiles/profile_text.hpp"
#include "internal/installer/launch/profile_rules.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace {

using uikit::layout::labelledNameLines;
using uikit::layout::wrapTextLines;
using uikit::layout::wrapValueLines;

constexpr const char* kAction = "edit_profiles";
constexpr const char* kTitle = "Edit profiles";
// The limit counts characters, not bytes: 255 letters and one € fill it.
constexpr size_t kValueRunes = 256;
constexpr const char* kSaveQuestion = "Save this change? (y/N)";
constexpr const char* kRestartNote =
    "Editing a profile does not stop or restart the running server. Restart to use changed "
    "settings.";

// Returns an empty field when the cursor is outside the list, so callers can read Key and Label
// without a check of their own.
runtimeops::EditableField currentEditField(const Model& m) {
  const auto fields = runtimeops::EditableFields();
  if (m.editFieldCursor < 0 || m.editFieldCursor >= static_cast<int>(fields.size())) return {};
  return fields[m.editFieldCursor];
}

// A key the profile lacks and a key with an empty value both come back as "", so the input starts
// empty for either.
std::string currentValue(const Model& m) {
  auto it = m.editValues.find(currentEditField(m).Key);
  return it == m.editValues.end() ? "" : it->second;
}

// Puts all of the screen's state back to its start. openEditProfiles calls it too, so a new visit
// never begins with the phase, message or result of the last one.
void closeEditProfiles(Model& m) {
  m.editActive = false;
  m.editPlan.reset();
  m.editRows.reset();
  m.editPhase = 0;
  m.editProfileCursor = 0;
  m.editFieldCursor = 0;
  m.editProfilePath.clear();
  m.editProfileName.clear();
  m.editValues.clear();
  m.editInput.clear();
  m.editPreview.clear();
  m.editPreviewErr.clear();
  m.editResult.reset();
}

// Plans the list anew and resets the row index along with it, since the index belongs to the rows
// of the old plan. The cursor is then pulled back into range: with 2 profiles left, a cursor of 4
// becomes 1, and with none, min gives -1 and max lifts it to 0. editPreviewErr is left alone, so a
// refusal survives a refresh.
void reloadEditList(Model& m) {
  m.editPlan = runtimeops::PlanSelectProfile(m.resolveHome());
  ResetRowIndex(m.editRows);
  const int n = static_cast<int>(m.editPlan->Profiles.size());
  m.editProfileCursor = std::max(std::min(m.editProfileCursor, n - 1), 0);
}

void openEditFields(Model& m) {
  if (!m.editPlan) return;
  const auto& ps = m.editPlan->Profiles;
  if (m.editProfileCursor < 0 || m.editProfileCursor >= static_cast<int>(ps.size())) return;
  // This refers into editPlan, so the plan must not be replaced before the path and name have been
  // copied below.
  const auto& row = ps[m.editProfileCursor];
  // Loaded again at enter: the list's mark may be stale.
  runtimeops::ProfileFields f = runtimeops::LoadProfileFields(row.Path);
  // A refusal returns before any other state changes: the list stays open in phase 0 and shows the
  // reason.
  if (!f.OK) {
    m.editPreviewErr = "This profile is " + f.Reason + " and cannot be edited.";
    return;
  }
  m.editProfilePath = row.Path;
  m.editProfileName = row.Name;
  m.editValues = f.Values;
  m.editFieldCursor = 0;
  m.editPreviewErr.clear();
  m.editPhase = 1;
}

// Handles the keys of phase 2, where every key but esc and enter goes to the text editor.
// Backspace therefore edits the value here, although it goes back in the field list and the
// profile list. Esc returns to the fields and leaves editInput as it is, because the next enter on
// a field overwrites it.
uikit::term::Cmd handleEditInputKey(Model& m, const std::string& key) {
  if (key == "esc") {
    m.editPhase = 1;
    m.editPreviewErr.clear();
  } else if (key == "enter") {
    // Checked as the save checks it, so a refusal is shown before the
    // question, never after a yes.
    runtimeops::FieldValue v = runtimeops::CheckFieldEdit(m.resolveHome(), m.editProfilePath,
                                                          currentEditField(m).Key, m.editInput);
    if (!v.Err.empty()) {
      m.editPreviewErr = v.Err;
    } else {
      // Only the preview takes the normalised value. Typing 08080 as a port gives the preview
      // 8080, while editInput keeps 08080 for a user who answers no and wants to correct it.
      m.editPreview = v.Value;
      m.editPreviewErr.clear();
      m.editPhase = 3;
    }
  } else if (editTextRunes(m.editInput, key, kValueRunes) == TextEdit::kEdited) {
    // Only a key that really changed the text clears the message; one that did nothing leaves the
    // refusal in view.
    m.editPreviewErr.clear();
  }
  return {};
}

// Hands over the typed text, not the preview, so the save runs its own check on the file as it is
// now. A container name that another profile took while the question was open is refused here.
// Success and failure both lead to phase 4, where the card tells them apart by Wrote.
void saveEdit(Model& m) {
  m.editResult = runtimeops::ApplyProfileEdit(m.resolveHome(), m.editProfilePath,
                                              currentEditField(m).Key, m.editInput);
  if (m.editResult->Wrote) {
    // The values are read back from the file because a model change can rewrite further keys
    // beside the edited one. If the file cannot be loaded, the earlier values stay.
    runtimeops::ProfileFields f = runtimeops::LoadProfileFields(m.editProfilePath);
    if (f.OK) m.editValues = f.Values;
  }
  m.editPhase = 4;
}

// Phases 1 to 4 return from inside the switch; only the profile list falls through to the code
// after it. Keys that a phase does not know are ignored.
uikit::term::Cmd handleEditKey(Model& m, const std::string& key) {
  const bool back = key == "esc" || key == "backspace";
  switch (m.editPhase) {
    case 1:
      if (key == "j" || key == "down") {
        // Seven fields make 6 the last index, so a seventh down from the top stays on the last
        // field. The bound is written out rather than taken from EditableFields, so adding a field
        // means changing it here as well.
        if (m.editFieldCursor < 6) m.editFieldCursor++;
      } else if (key == "k" || key == "up") {
        if (m.editFieldCursor > 0) m.editFieldCursor--;
      } else if (key == "enter") {
        m.editInput = currentValue(m);
        m.editPreview.clear();
        m.editPreviewErr.clear();
        m.editPhase = 2;
      } else if (back) {
        m.editPhase = 0;
        m.editProfilePath.clear();
        m.editValues.clear();
        m.editPreviewErr.clear();
      }
      return {};
    case 2:
      return handleEditInputKey(m, key);
    case 3:
      // A key that is no answer gives kNone and leaves the question open. The remaining answers
      // return to phase 2 with editInput untouched, and nothing has been written by then.
      if (answerOf(key) == Answer::kYes) {
        saveEdit(m);
      } else if (answerOf(key) != Answer::kNone) {
        // No, and going back, return to the typed value.
        m.editPhase = 2;
        m.editPreviewErr.clear();
      }
      return {};
    case 4:
      if (resultKeyOf(key) == ResultKey::kBack) {
        m.editInput.clear();
        m.editPreview.clear();
        m.editPreviewErr.clear();
        // The result is dropped before the list is planned again, but the profile cursor is kept,
        // so the user lands on the profile just edited as long as its row has not moved.
        m.editResult.reset();
        m.editPhase = 0;
        reloadEditList(m);
      }
      return {};
    default:
      break;
  }
  const int n = m.editPlan ? static_cast<int>(m.editPlan->Profiles.size()) : 0;
  // A refusal stands under the profile it was asked on: a move takes it away.
  if (key == "j" || key == "down") {
    // With an empty list n - 1 is -1, so the cursor stays at 0.
    if (m.editPlan && m.editProfileCursor < n - 1) m.editProfileCursor++;
    m.editPreviewErr.clear();
  } else if (key == "k" || key == "up") {
    if (m.editProfileCursor > 0) m.editProfileCursor--;
    m.editPreviewErr.clear();
  } else if (key == "r") {
    reloadEditList(m);
  } else if (key == "enter") {
    openEditFields(m);
  } else if (back) {
    closeEditProfiles(m);
  }
  return {};
}

void restartNote(Lines& b, int w) { appendLines(b, wrapTextLines(kRestartNote, w, 0)); }

// The intro of the profile list: the active profile, the restart note and
// the last refusal.
Lines editListIntro(const Model& m, int w) {
  // Needs a loaded plan; editProfilesBody returns its waiting card before this can be reached
  // without one.
  const auto& plan = *m.editPlan;
  Lines b{"Active profile:"};
  if (plan.ActiveState == "none") {
    b.push_back("  none");
  } else if (plan.ActiveState == "missing") {
    b.push_back("  marker points to a missing file:");
    appendLines(b, wrapValueLines(safeText(plan.ActivePath), w, 4));
  } else {
    appendLines(b, wrapValueLines(safeText(plan.ActivePath), w, 2));
  }
  b.push_back("");
  restartNote(b, w);
  b.push_back("");
  // With no profile listed a refusal has no row to stand under.
  if (!m.editPreviewErr.empty() && plan.Profiles.empty()) {
    appendLines(b, wrapTextLines(safeText(m.editPreviewErr), w, 0));
    b.push_back("");
  }
  return b;
}

// One profile's row: its head (wrapped) and, when it can be edited, its
// model and container.
Lines editListRow(const runtimeops::ProfileInfo& p, bool cursor, int w) {
  // Both prefixes are four cells wide, so names line up whether or not a profile is active.
  std::string row = p.Active ? "  * " : "    ";
  row += safeText(p.Name);
  if (p.Active) row += "  (active)";
  if (!p.Selectable) row += "  — " + p.Reason + " (cannot edit)";
  // The cursor's mark (one cell, more bytes) takes the place of two blanks
  // after wrapping, so the row keeps its height.
  Lines b = wrapValueLines(row, w, 0);
  // Either prefix starts with two plain blanks, so cutting two bytes cuts exactly two cells: "  *
  // a" becomes "▸ * a".
  if (cursor) b[0] = "▸ " + b[0].substr(2);
  // A profile that cannot be edited gets its head and reason alone, without model, container and
  // port.
  if (p.Selectable) {
    appendLines(b, labelledNameLines("      model:", valueOrDash(p.Model), w, 8));
    b.push_back("      container: " + valueOrDash(p.Container) + "   port: " + valueOrDash(p.Port));
  }
  return b;
}

// The profile list: only the rows the frame draws are made.
Body editListBody(const Model& m, const std::string& title, int card, int w) {
  const auto& plan = *m.editPlan;
  Lines b = editListIntro(m, w);
  // An empty folder gets a card of its own in tone 2, and the row machinery below is not set up at
  // all.
  if (plan.Profiles.empty()) {
    appendLines(b, {"No generated profiles found. Run Install / repair stack first.", "",
                    "Generated profiles directory:"});
    appendLines(b, wrapValueLines(safeText(plan.GeneratedDir), w, 2));
    appendLines(b, {"", "Press r to refresh.", "Press esc to return."});
    return plainBody(profileCard(m, title, b, card, 2));
  }
  b.push_back("Profiles (" + std::to_string(plan.Profiles.size()) + "):");
  CardRows rows;
  rows.count = static_cast<int>(plan.Profiles.size());
  rows.selected = m.editProfileCursor;
  // The index lives in the model, so it outlasts a single drawing; it is reset each time a new
  // plan is loaded.
  rows.index = m.editRows;
  // The lambda refers to the plan inside the model instead of copying it, so rows must be made
  // while that plan is still in place.
  rows.format = [&plan, w](int i, bool cursor) { return editListRow(plan.Profiles[i], cursor, w); };
  // Enter's refusal stands under the profile it was pressed on.
  if (!m.editPreviewErr.empty()) rows.answer = wrapTextLines(safeText(m.editPreviewErr), w, 4);
  const Lines after{"", "* marks the active profile.",
                    "Use ↑/↓ to move, enter to edit, r to refresh, esc to return."};
  return listCardBody(m, title, b, rows, after, card, 0);
}

Lines editHead(const Model& m) {
  return {"Editing profile:", "  " + valueOrDash(m.editProfileName)};
}

// Draws phase 1 from the values loaded when the profile was opened. The row under the cursor
// starts with "▸ ", the same mark editProfilesBody passes to profileListBody, so the two must stay
// alike. A key without a value shows as a dash.
Lines editFieldsCard(const Model& m, int w) {
  Lines b = editHead(m);
  appendLines(b, wrapValueLines(safeText(m.editProfilePath), w, 2));
  b.push_back("");
  restartNote(b, w);
  appendLines(b, {"", "Field to edit:"});
  const auto fields = runtimeops::EditableFields();
  for (size_t i = 0; i < fields.size(); i++) {
    auto it = m.editValues.find(fields[i].Key);
    const std::string v = it == m.editValues.end() ? "" : it->second;
    const std::string mark = static_cast<int>(i) == m.editFieldCursor ? "▸ " : "  ";
    // A value the user may type back (a path, an image reference) is never
    // broken under its label: it goes on lines of its own, whole where it
    // fits, the row's detail indent before every piece.
    appendLines(b, labelledNameLines(mark + fields[i].Label + ":", valueOrDash(v), w, 6));
  }
  appendLines(b, {"", "Use ↑/↓ to move, enter to edit the field, esc to go back."});
  return b;
}

Lines editInputCard(const Model& m, int w) {
  const auto f = currentEditField(m);
  Lines b = editHead(m);
  // editProfilesBody finds the typed value by looking for the exact line "New value:" and taking
  // the one after it. Changing that text, or putting a line between the two, means changing the
  // search too.
  appendLines(b, {"", "Field: " + f.Label + " (" + f.Key + ")",
                  "Current value: " + valueOrDash(currentValue(m)), "",
                  "New value:", "  " + safeText(m.editInput) + "▌", ""});
  if (!m.editPreviewErr.empty()) {
    b.push_back("Invalid value:");
    appendLines(b, wrapTextLines(safeText(m.editPreviewErr), w, 2));
    b.push_back("");
  }
  restartNote(b, w);
  appendLines(b, {"", "Type a value, enter to preview the change, esc cancels."});
  return b;
}

// Sets the loaded value against the preview, so the user confirms the form that will be written:
// typing 08080 over 8000 shows old 8000 and new 8080.
Lines editConfirmCard(const Model& m, int w) {
  const auto f = currentEditField(m);
  Lines b = editHead(m);
  appendLines(b, {"", "Field: " + f.Label + " (" + f.Key + ")", "", "Change:"});
  appendLines(b, labelledNameLines("  old:", valueOrDash(currentValue(m)), w, 4));
  appendLines(b, labelledNameLines("  new:", valueOrDash(m.editPreview), w, 4));
  // What the check made of the typed text, or what the value means beside
  // the profile's others, is said before the question: the key's rule, with
  // the values loaded when the profile was opened.
  installer::ProfileRuleFacts facts;
  facts.ModelRoot = m.resolveModelRoot();
  // The count guards at(), which throws for a missing key; a profile without the key passes an
  // empty string to the rule.
  facts.TPSize = m.editValues.count("TP_SIZE") ? m.editValues.at("TP_SIZE") : "";
  facts.ZEMask = m.editValues.count("ZE_AFFINITY_MASK") ? m.editValues.at("ZE_AFFINITY_MASK") : "";
  const std::string note = installer::CheckProfileValue(f.Key, m.editInput, facts).Note;
  if (!note.empty()) appendLines(b, wrapTextLines(safeText(note), w, 2));
  // The list of following keys is worked out from the typed text each time the card is drawn,
  // before anything is saved.
  if (f.Key == "MODEL") {
    // The keys that describe the model follow it, as the save writes them.
    appendLines(
        b, modelKeyLines(
               "Keys that follow the model:",
               runtimeops::PlanModelChange(m.resolveHome(), m.editProfilePath, m.editInput), w));
  }
  b.push_back("");
  restartNote(b, w);
  appendLines(b, {"", kSaveQuestion, "Nothing is written unless you press y.",
                  "Press y to save, n/enter to cancel (default), esc to go back."});
  return b;
}

// Returns the card's lines and sets the tone on every path: 0 without a result, 1 for a saved
// change, 2 for a refused one. The old and new values come from the result, because saveEdit has
// already replaced editValues with what the file now holds.
Lines editDoneCard(const Model& m, int w, int* tone) {
  if (!m.editResult) {
    *tone = 0;
    return {"No change applied."};
  }
  const auto& r = *m.editResult;
  Lines b;
  if (r.Wrote) {
    b = {"Saved.", "", "Field: " + currentEditField(m).Label + " (" + safeText(r.Key) + ")"};
    appendLines(b, labelledNameLines("  old:", valueOrDash(r.OldValue), w, 4));
    appendLines(b, labelledNameLines("  new:", valueOrDash(r.NewValue), w, 4));
    appendLines(b, modelKeyLines("Keys that followed the model:", r.Carried, w));
    appendLines(b, {"", "Written to:"});
    appendLines(b, wrapValueLines(safeText(r.Path), w, 2));
    *tone = 1;
  } else {
    b = {"The change was not saved.", ""};
    appendLines(b, wrapTextLines(safeText(r.Err), w, 0));
    appendLines(b, {"", "The profile file was left unchanged."});
    *tone = 2;
  }
  b.push_back("");
  restartNote(b, w);
  appendLines(b, {"", "Press esc to return to the profile list."});
  return b;
}

// Gives each phase the hints for the keys it handles. withPair adds the help and quit hints; the
// input phase has none, since ? and q are typed into the value there.
Hints editFooter(const Model& m) {
  switch (m.editPhase) {
    case 1:
      return withPair({{kMoveKeys, "move"}, {"enter", "edit field"}, {"esc", "back"}});
    case 2:
      return inputHints("value", "preview", "cancel");
    case 3:
      return questionHints("save", "cancel", "back");
    case 4:
      return resultHints();
    default: {
      // The list offers only what it has: moving among two or more
      // profiles, opening one.
      const int n = m.editPlan ? static_cast<int>(m.editPlan->Profiles.size()) : 0;
      Hints h;
      // With a single profile there is nowhere to move, so the hints begin at enter; with none,
      // only refresh and back remain beside the added pair.
      if (n > 1) h.push_back({kMoveKeys, "move"});
      if (n > 0) h.push_back({"enter", "edit"});
      h.insert(h.end(), {{"r", "refresh"}, {"esc", "back"}});
      return withPair(std::move(h));
    }
  }
}

}  // namespace

// The close has to come first, since it also clears editActive and editPlan, which are set right
// after it.
void openEditProfiles(Model& m) {
  closeEditProfiles(m);
  m.editActive = true;
  m.editPlan = runtimeops::PlanSelectProfile(m.resolveHome());
  ResetRowIndex(m.editRows);
}

// Picks the card for the phase and wraps it in the frame, at most 110 cells wide. The field list,
// the input and the profile list return bodies of their own, each able to keep its selected row or
// input in view; the question and the result share the plain body at the end.
Body editProfilesBody(const Model& m, int width) {
  const std::string title = actionTitle(m, kAction, kTitle);
  const int card = std::min(width, 110);
  const int w = profileInnerWidth(card);
  if (!m.editPlan) return plainBody(profileCard(m, title, {"Reading profiles…"}, card, 0));
  int tone = 0;
  Lines b;
  switch (m.editPhase) {
    case 1:
      return profileListBody(m, title, editFieldsCard(m, w), card, tone, "▸ ");
    case 2: {
      // The typed value and what is said about it stay in view.
      b = editInputCard(m, w);
      // Holds the index of the typed line, or -1 when the heading is not found. The typed text is
      // drawn behind two blanks, so a user who types "New value:" cannot produce a second match.
      int input = -1;
      for (size_t i = 0; i < b.size(); i++) {
        if (b[i] == "New value:") input = static_cast<int>(i) + 1;
      }
      return inputCardBody(m, title, b, card, tone, input);
    }
    case 3:
      b = editConfirmCard(m, w);
      break;
    case 4:
      b = editDoneCard(m, w, &tone);
      break;
    default:
      return editListBody(m, title, card, w);
  }
  return plainBody(profileCard(m, title, b, card, tone));
}

Lines renderEditProfiles(const Model& m, int width) { return editProfilesBody(m, width).all(); }

// Ties the handlers and card builders above to the screen's hooks. selection and select must agree
// on which list a row number belongs to: the fields in phase 1, otherwise the profiles.
Screen editScreen() {
  Screen s;
  s.name = "edit";
  s.keys = handleEditKey;
  s.render = renderEditProfiles;
  s.body = editProfilesBody;
  s.view = [](const Model& m) { return std::to_string(m.editPhase); };
  // The profile list, then the field list of the chosen profile.
  s.selection = [](const Model& m) {
    if (m.editPhase == 1) {
      return Selection{static_cast<int>(runtimeops::EditableFields().size()), m.editFieldCursor};
    }
    const int n = m.editPlan ? static_cast<int>(m.editPlan->Profiles.size()) : 0;
    return Selection{n, m.editProfileCursor};
  };
  // Stores the row unchecked, so it has to lie within the count that selection reports. Choosing
  // another profile this way clears the refusal, as moving with the keys does.
  s.select = [](Model& m, int row) {
    if (m.editPhase == 1) {
      m.editFieldCursor = row;
    } else {
      m.editProfileCursor = row;
      m.editPreviewErr.clear();
    }
  };
  // Uses the same constant as the question card, so the held text matches the drawn line; outside
  // phase 3 it is empty.
  s.held = [](const Model& m) { return std::string(m.editPhase == 3 ? kSaveQuestion : ""); };
  s.footer = editFooter;
  // The input takes keys only while the screen is open in phase 2, which lets the list keep ? for
  // help while the value can contain it.
  s.inputs.push_back(TextInput{"edit_input",
                               [](const Model& m) { return m.editActive && m.editPhase == 2; },
                               handleEditInputKey});
  s.actions = {kAction};
  s.activate = [](Model& m, const std::string&) {
    openEditProfiles(m);
    return uikit::term::Cmd{};
  };
  return s;
}

}  // namespace varnex::frontend
