/*
 * Draws the model manager's list, choice, verify, update, delete and set-profile cards from a
 * const Model. Where an entry has several steps, mmPhase picks the card: 3 is a confirmation, 5 a
 * result, and other phases fall back to the choice in renderMMSelect, which the entries share. A
 * card is built as lines from top to bottom, with outside text passed through safeText, and closes
 * with a hint naming the keys. Of the tones, 1 marks success, 2 a warning and 3 a failure.
 */
#include "internal/frontend/models/mm_local_views.hpp"

#include <algorithm>

#include "internal/frontend/core/card_list.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_views.hpp"
#include "internal/frontend/profiles/profile_text.hpp"
#include "internal/installer/launch/profile_names.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/modelstore/model_delete.hpp"
#include "internal/runtimeops/profile_duplicate.hpp"
#include "internal/runtimeops/profile_select.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace {

using uikit::layout::wrapTextLines;
using uikit::layout::wrapValueLines;

// The two must be different vectors: inserting a vector's own range into itself is not allowed.
void add(Lines& out, const Lines& more) { out.insert(out.end(), more.begin(), more.end()); }

// A value made safe to draw, or "—" when blank.
std::string dash(const std::string& s) { return uikit::layout::orDash(safeText(s)); }

// Ends a card with four lines, the hint last. The confirmations count on that order when they hold
// the line at b.size() - 1, so nothing may be added to them after this call.
void closing(Lines& b, const std::string& hint) { add(b, {"", kMMWorkflowLine, "", hint}); }

Lines prose(const std::string& text, int inner, int indent) {
  return wrapTextLines(safeText(text), inner, indent);
}

Lines value(const std::string& text, int inner) { return wrapValueLines(safeText(text), inner, 2); }

// Every list and choice opens with the model root, read from the
// configuration at each frame.
Lines rootHeader(const Model& m, int inner) {
  Lines b{"Model root:"};
  add(b, value(m.resolveModelRoot(), inner));
  b.push_back("");
  return b;
}

// Lets a confirmation draw with blank fields when no model is selected. The empty model is static
// because a reference is returned, which a local object would leave dangling.
const installer::LocalModel& chosenOrEmpty(const Model& m) {
  static const installer::LocalModel none;
  const auto* model = mmSelected(m);
  return model ? *model : none;
}

// The status a local model's row shows: what "model.json" says while the
// files are complete, else what is missing (the record of a finished
// download does not outlive a file removed since).
std::string localStatus(const installer::LocalModel& lm) {
  // With Complete false and config.json in Missing, the row reads "incomplete — config.json",
  // whatever Status holds.
  if (lm.Complete) return dash(lm.Status);
  if (lm.Missing.empty()) return "incomplete";
  return "incomplete — " + safeText(lm.Missing);
}

}  // namespace

// Protected and NotModel return early, in that order, so a folder that is no model never gets the
// repair or resumable lines. The number of lines depends on the model, so a caller must measure a
// row and not assume a height.
Lines mmModelRow(const installer::LocalModel& lm, bool cursor) {
  Lines b;
  b.push_back(std::string(cursor ? "▸ " : "  ") + safeText(lm.Slug) + "   " + dash(lm.SizeHuman));
  if (!lm.Protected.empty()) {
    // A system folder under the model root (a root of /var holds lib) is
    // no model: named for what it is, never offered.
    b.push_back("      not a model: " + safeText(lm.Protected) + " — never changed");
    b.push_back("      path: " + safeText(lm.HostPath));
    return b;
  }
  if (lm.NotModel) {
    // Nothing a download leaves is in it (a root of /var lists log): no
    // model, never offered for deletion.
    b.push_back("      not a model: it holds no model files — never deleted");
    b.push_back("      path: " + safeText(lm.ContainerPath));
    return b;
  }
  if (lm.HasModelJSON) {
    b.push_back("      repo: " + dash(lm.RepoID) + " @ " + dash(lm.Revision) +
                "   status: " + localStatus(lm));
  }
  if (lm.NeedsOwnershipRepair) b.push_back("      needs ownership repair");
  if (!lm.Complete) {
    // What is missing is named once: on the status line when there is
    // one, else on a line of its own.
    if (!lm.HasModelJSON && !lm.Missing.empty()) {
      b.push_back("      incomplete — " + safeText(lm.Missing));
    }
    // There are three shapes. With model.json the status line has already said incomplete, so just
    // the resumable line follows. Without it but with Missing set, the line above names the gap
    // first. With neither, one line says both.
    b.push_back(lm.HasModelJSON || !lm.Missing.empty()
                    ? std::string("      resumable (Update resumes into this directory)")
                    : std::string("      incomplete — resumable (Update resumes into this "
                                  "directory)"));
  }
  b.push_back("      path: " + safeText(lm.ContainerPath));
  return b;
}

// Strings the rows together and reports where the cursor's row lies. Both outputs may be null, and
// focusRows is written only when focus is given too. For a cursor outside the list, such as -1,
// neither is written, so the caller must set them beforehand.
Lines mmModelRows(const std::vector<installer::LocalModel>& models, int cursor, int* focus,
                  int* focusRows) {
  Lines b;
  const int n = static_cast<int>(models.size());
  for (int i = 0; i < n; i++) {
    // Taken before the row is appended, so it is the index of the row's first line. After two
    // models of 3 and 4 lines, a cursor on the third gives 7.
    if (i == cursor && focus) *focus = static_cast<int>(b.size());
    const Lines row = mmModelRow(models[i], i == cursor);
    b.insert(b.end(), row.begin(), row.end());
    if (i == cursor && focusRows && focus) *focusRows = static_cast<int>(row.size());
  }
  return b;
}

namespace {

// The local models as the rows of a card between `before` and `after`, the
// one at `cursor` selected; only the rows the frame draws are made.
Body localModelList(const Model& m, const std::string& title, const Lines& before, int cursor,
                    const Lines& after, int width, int tone, const Lines& answer = {}) {
  CardRows rows;
  rows.count = static_cast<int>(m.mmScan.size());
  rows.selected = cursor;
  rows.index = m.mmScanRows;
  // Reads mmScan without a bounds check, so i has to stay below rows.count. It holds m by
  // reference, so m must outlive the use of rows.
  rows.format = [&m](int i, bool selected) { return mmModelRow(m.mmScan[i], selected); };
  rows.answer = answer;
  return listCardBody(m, title, before, rows, after, width, tone);
}

}  // namespace

// Trims the profile's value but not path, and compares whole strings: /models/a matches neither
// /models/a/ nor /models/ab. The profiles are planned again on each call, so this suits a key
// press better than a frame.
std::vector<std::string> profilesReferencing(const std::string& home, const std::string& path) {
  std::vector<std::string> names;
  for (const auto& p : runtimeops::PlanSelectProfile(home).Profiles) {
    if (sys::TrimSpace(p.Model) == path) names.push_back(p.Name);
  }
  return names;
}

Body renderMMList(const Model& m, const std::string& title, int width, int inner) {
  Lines b = rootHeader(m, inner);
  if (m.mmScan.empty()) {
    add(b, {"No local models found.", "", "Use Manually download model to fetch one."});
    closing(b, "r refresh, esc back.");
    return mmCard(m, title, b, width, 2);
  }
  add(b, {"Local models (" + std::to_string(m.mmScan.size()) + "):", ""});
  Lines after;
  closing(after, "r refresh, esc back.");
  // A cursor of -1 matches no row, so the list has no marker: there is nothing to choose here.
  return localModelList(m, title, b, -1, after, width, 0);
}

// The callers differ in heading and tone only. An empty scan returns its own card first, so the
// list below has at least one model. A refusal is drawn as the answer under the selected row;
// mmErr wins, and mmDeleteErr counts just in mode 8 at phase 3.
Body renderMMSelect(const Model& m, const std::string& title, int width, int inner,
                     const std::string& heading, int tone) {
  Lines b = rootHeader(m, inner);
  if (m.mmScan.empty()) {
    add(b, {"No local models found.", "", "Use Manually download model to fetch one first."});
    closing(b, "r refresh, esc back.");
    return mmCard(m, title, b, width, 2);
  }
  add(b, {heading, ""});
  // The typed deletion with no model chosen falls back to this choice; its
  // refusal ("No model selected.") is shown here, or Enter would seem inert.
  const std::string& err =
      !m.mmErr.empty() ? m.mmErr : (m.mmMode == 8 && m.mmPhase == 3 ? m.mmDeleteErr : m.mmErr);
  // What enter answered stands under the model it was pressed on.
  const Lines answer = err.empty() ? Lines{} : prose(err, inner, 4);
  Lines after;
  closing(after, m.mmScan.size() > 1 ? "↑/↓ move, enter choose, r refresh, esc back."
                                     : "enter choose, r refresh, esc back.");
  return localModelList(m, title, b, m.mmCursor, after, width, tone, answer);
}

Body renderMMVerify(const Model& m, const std::string& title, int width, int inner) {
  if (m.mmPhase != 5) {
    return renderMMSelect(m, title, width, inner, "Choose a local model to verify:", 0);
  }
  // Phase 5 may come without a verification result; the workflow card is drawn then and the
  // optional is not read.
  if (!m.mmVerify) return mmWorkflowCard(m, title, width);
  const auto& v = *m.mmVerify;
  Lines b{"Verify result: " + safeText(v.Status), "", "  dir: " + safeText(v.Dir), ""};
  for (const auto& d : v.Details) b.push_back("  " + safeText(d));
  closing(b, "esc back.");
  // A status that is neither fail nor warn gets the success tone, so a new status that means
  // trouble needs its own case here.
  const int tone = v.Status == installer::kVerifyFail   ? 3
                   : v.Status == installer::kVerifyWarn ? 2
                                                        : 1;
  return mmCard(m, title, b, width, tone);
}

Body renderMMUpdate(const Model& m, const std::string& title, int width, int inner) {
  if (m.mmPhase == 3) {
    const auto& model = chosenOrEmpty(m);
    // The repository settled for the update wins over the scanned one, unless it is blank. For a
    // folder org__model without model.json, RepoID is empty and mmResumeRepo is org/model, so the
    // card shows org/model.
    const std::string resume(sys::TrimSpace(m.mmResumeRepo));
    const std::string repo = resume.empty() ? model.RepoID : resume;
    const std::string revision = sys::TrimSpace(model.Revision).empty() ? "main" : model.Revision;
    const Lines details{"  model:       " + safeText(model.Slug),
                        "  repo:        " + safeText(repo), "  revision:    " + safeText(revision),
                        "  destination: " + safeText(model.HostPath)};
    Lines b;
    if (m.mmResume) {
      add(b, {"Partial model detected. Resume download into this directory?", ""});
      add(b, details);
      add(b, {"", "This resumes the download into its existing directory (it is not",
              "deleted first). Existing local files are preserved and finished files are",
              "reused when possible. It rewrites model.json on success and updates no profile."});
      closing(b, "Resume? (y/N) — default is No. y resumes, n/esc cancels.");
    } else {
      add(b, {"Update this local model?", ""});
      add(b, details);
      add(b, {"", "This re-downloads the model into its existing directory (it is not",
              "deleted first) and rewrites model.json. It updates no profile."});
      closing(b, "Update? (y/N) — default is No. y updates, n/esc cancels.");
    }
    // Holds the last line, the hint with the question, so that it stays in view on a tall card.
    // With 14 lines in b that is index 13.
    return heldCardBody(m, title, b, width, 2, static_cast<int>(b.size()) - 1);
  }
  if (m.mmPhase == 5) {
    // Phase 5 is reached in two ways. A finished job sets mmDownload and gets the download's own
    // card, even if mmErr is set; a refusal before any job leaves just mmErr and is explained
    // below.
    if (m.mmDownload || m.mmErr.empty()) return renderMMDownloadDone(m, title, width, inner);
    Lines b{"Cannot update this model.", ""};
    add(b, prose(m.mmErr, inner, 2));
    closing(b, "esc back.");
    return mmCard(m, title, b, width, 2);
  }
  return renderMMSelect(m, title, width, inner, "Choose a local model to update:", 0);
}

Body renderMMDelete(const Model& m, const std::string& title, int width, int inner) {
  const auto* model = mmSelected(m);
  // The confirmation needs a model to name. Without one, phase 3 falls through to the choice at
  // the end, which shows mmDeleteErr under its selected row.
  if (m.mmPhase == 3 && model) {
    Lines b{"Delete this local model? This cannot be undone.", "",
            "  model:  " + safeText(model->Slug), "  path:   " + safeText(model->HostPath),
            "  size:   " + dash(model->SizeHuman)};
    if (model->HasModelJSON) {
      b.push_back("  repo:   " + dash(model->RepoID) + "   status: " + localStatus(*model));
    }
    // The profiles pointing at the model were read when the confirmation
    // opened; only the names the frame shows are drawn.
    const std::vector<std::string>& users = m.mmDeleteUsers;
    // The names are not added to b: they become the rows of the list card, between b and after.
    // Without users, this heading and the note about them are both left out.
    if (!users.empty()) add(b, {"", "Generated profiles that point MODEL at this path:"});
    Lines after;
    if (!users.empty())
      after.push_back("(those profiles are not changed; only this directory is removed.)");
    add(after, {"", "Only this directory under the model root is removed. No profile is",
                "edited and the active marker is not changed.", "",
                "Type the model name exactly to confirm:", "  " + safeText(model->Slug)});
    const int input = static_cast<int>(after.size());
    after.push_back("  " + safeText(m.mmSlugInput) + "▌");
    if (!m.mmDeleteErr.empty()) {
      after.push_back("");
      add(after, prose(m.mmDeleteErr, inner, 2));
    }
    add(after, {"", "enter deletes (only on an exact match), esc cancels."});
    CardRows rows;
    rows.count = static_cast<int>(users.size());
    rows.index = m.mmDeleteUsersRows;
    rows.format = [&users](int i, bool) { return Lines{"  - " + safeText(users[i])}; };
    Body body = listCardBody(m, title, b, rows, after, width, 2);
    // The typed name and what is said about it stay in view: the lines from
    // the input to the card's end are the selected row.
    int afterLines = 0;
    int inputLine = 0;
    // One entry may take several lines once fitted to the width: a text with two line breaks
    // counts 3. So drawn lines are counted, not entries, and inputLine is the number of them above
    // the typed name.
    for (int i = 0; i < static_cast<int>(after.size()); i++) {
      if (i == input) inputLine = afterLines;
      const std::string fitted = fitCardText(after[i], width);
      afterLines += 1 + static_cast<int>(std::count(fitted.begin(), fitted.end(), '\n'));
    }
    // Counted from the bottom of the card. With 40 lines in all, a tail of 2, and 14 drawn lines
    // in after of which 9 come before the input, focus is 40 - 2 - 14 + 9 = 33 and focusRows is 14
    // - 9 = 5.
    body.focus = body.total() - body.tail - afterLines + inputLine;
    body.focusRows = afterLines - inputLine;
    return body;
  }
  if (m.mmPhase == 5) {
    Lines b;
    int tone = 1;
    // Tested before the plain success, which would otherwise hide that permissions had to be
    // repaired.
    if (m.mmDeleteDone && m.mmDeleteRecovered) {
      b = {"Local model removed.", "", "The files were root-owned, so normal removal was denied;",
           "permission was repaired and the directory was cleaned up",
           "through the exact model-cleanup utility container."};
    } else if (m.mmDeleteDone) {
      b = {"Local model deleted."};
    } else {
      tone = 3;
      // A deletion that stopped half-way must not read as one that changed
      // nothing.
      b = {installer::IsPartlyDeleted(m.mmDeleteErr) ? "The model was partly deleted."
                                                     : "The model was not deleted."};
      if (!m.mmDeleteErr.empty()) {
        b.push_back("");
        add(b, prose(m.mmDeleteErr, inner, 2));
      }
    }
    closing(b, "esc back.");
    return mmCard(m, title, b, width, tone);
  }
  return renderMMSelect(m, title, width, inner, "Choose a local model to delete:", 0);
}

Body renderMMSetProfile(const Model& m, const std::string& title, int width, int inner) {
  if (m.mmPhase == 3) return renderMMSetProfileConfirm(m, title, width, inner);
  if (m.mmPhase == 5) return renderMMSetProfileDone(m, title, width, inner);
  return renderMMSelect(m, title, width, inner,
                        "Choose a local model to point a new profile at:", 0);
}

// Plans the copy anew at each drawing, so the names shown are those the plan gives at that moment.
// The plan has to be checked for Loaded before names are worked out from it.
Body renderMMSetProfileConfirm(const Model& m, const std::string& title, int width, int inner) {
  const auto& model = chosenOrEmpty(m);
  const auto plan = runtimeops::PlanDuplicateProfile(m.resolveHome());
  if (!plan.Loaded) {
    Lines b{"Cannot point a profile at this model.", ""};
    add(b, prose(sys::TrimSpace(plan.RefusalMsg).empty() ? "—" : plan.RefusalMsg, inner, 0));
    closing(b, "esc back.");
    return mmCard(m, title, b, width, 2);
  }
  // The suffix gives a name such as test_local. The plan is passed along so that taken names can
  // be avoided: a second copy gets another name and container.
  const auto names = runtimeops::ResolveDuplicateNames(
      installer::DerivedProfileName(plan.ProfileName, "_local"), plan);
  Lines b{"Duplicate the active profile and point MODEL at the local model?",
          "",
          "Source profile (left unchanged):",
          "  name:  " + dash(plan.ProfileName),
          "  model: " + dash(plan.Model),
          "",
          "New profile:",
          "  name:      " + safeText(names.Name),
          "  container: " + safeText(names.Container)};
  add(b, value(names.Path, inner));
  // These are two paths to one folder: HostPath is its place on the host, ContainerPath the value
  // that MODEL gets.
  add(b, {"", "Selected local model:", "  " + safeText(model.HostPath), "",
          "MODEL to write into the duplicate:", "  " + safeText(model.ContainerPath)});
  // The keys that describe the model follow it, as the copy's edit writes them.
  add(b, modelKeyLines(
             "Keys that follow the model in the duplicate:",
             runtimeops::PlanModelChange(m.resolveHome(), plan.ActivePath, model.ContainerPath),
             inner));
  add(b, {"", "The source profile is left unchanged and nothing is started or restarted."});
  closing(b, "Create the duplicate? (y/N) — default is No. y creates, n/esc cancels.");
  return heldCardBody(m, title, b, width, 2, static_cast<int>(b.size()) - 1);
}

// Goes through the outcome in the order of the steps: refusal, copy, edit of MODEL, activation. A
// branch returns as soon as its step failed, so the code further down may take mmDup and mmEdit as
// set and written.
Body renderMMSetProfileDone(const Model& m, const std::string& title, int width, int inner) {
  if (!m.mmErr.empty() && !m.mmDup) {
    Lines b{"Cannot point a profile at this model.", ""};
    add(b, prose(m.mmErr, inner, 0));
    closing(b, "esc back.");
    return mmCard(m, title, b, width, 2);
  }
  if (!m.mmDup) return mmWorkflowCard(m, title, width);
  const auto& dup = *m.mmDup;
  if (!dup.Wrote) {
    Lines b{"Could not create the duplicate profile.", ""};
    add(b, prose(sys::TrimSpace(dup.Err).empty() ? "—" : dup.Err, inner, 0));
    closing(b, "esc back.");
    return mmCard(m, title, b, width, 3);
  }
  Lines b{"Duplicate created:"};
  add(b, value(dup.ProfilePath, inner));
  add(b, {"  profile name:   " + safeText(dup.ProfileName),
          "  container name: " + safeText(dup.Container)});
  // This is a warning and not a failure, because the copy exists even though its MODEL was not
  // set. A missing mmEdit is treated like one that did not write, but has no reason to show.
  if (!m.mmEdit || !m.mmEdit->Wrote) {
    add(b, {"", "The duplicate was created, but MODEL could not be set:"});
    if (m.mmEdit) {
      add(b, prose(sys::TrimSpace(m.mmEdit->Err).empty() ? "—" : m.mmEdit->Err, inner, 2));
    }
    b.push_back("The source profile is unchanged.");
    closing(b, "esc back.");
    return mmCard(m, title, b, width, 2);
  }
  b.push_back("  model:          " + safeText(m.mmEdit->NewValue));
  add(b, modelKeyLines("Keys that followed the model:", m.mmEdit->Carried, inner));
  add(b, {"", "The source profile is unchanged. Nothing was started or restarted."});
  // The question, then what its "y" answered, stay in view.
  const int asked = static_cast<int>(b.size()) + 1;
  // asked skips the blank line that comes next: with 9 lines in b, the blank takes index 9 and the
  // question index 10.
  if (!m.mmSetActive) {
    add(b, {"", "Set the duplicate as the active profile? (y/N)",
            "The active profile is left unchanged unless you press y."});
    closing(b, "y set active, n/esc return.");
    return heldCardBody(m, title, b, width, 1, asked);
  }
  const auto& a = *m.mmSetActive;
  // This blank takes the place of the one before the question, so asked now points at the first
  // line of the answer.
  b.push_back("");
  if (!a.Err.empty()) {
    b.push_back("Setting the duplicate active failed:");
    add(b, prose(a.Err, inner, 2));
    b.push_back("The active profile was left unchanged.");
  } else if (a.Wrote) {
    b.push_back("The duplicate is now the active profile.");
  } else {
    b.push_back("The active profile was left unchanged.");
  }
  closing(b, "esc back.");
  // A failed activation is a failure, whatever was written before it.
  return heldCardBody(m, title, b, width, a.Err.empty() ? 1 : 3, asked);
}

}  // namespace varnex::frontend
