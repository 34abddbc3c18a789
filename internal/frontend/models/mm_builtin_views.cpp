// The cards of the built-in tested-model installer: the running card, the
// list, the detail, the download confirmation, the running download, its
// result, the written profile and the refusal.

#include "internal/frontend/core/card_list.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/jobs/job_helpers.hpp"
#include "internal/frontend/jobs/running.hpp"
#include "internal/frontend/models/mm_builtin.hpp"
#include "internal/frontend/models/mm_views.hpp"
#include "internal/installer/images/imageref.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace {

using uikit::layout::wrapTextLines;
using uikit::layout::wrapValueLines;

// The lines passed in must not be the same vector as b, because inserting a vector's own range
// into itself is undefined in C++. Callers mostly pass a braced list, which makes a temporary
// Lines.
void append(Lines& b, const Lines& more) { b.insert(b.end(), more.begin(), more.end()); }

// "—" for a blank value; otherwise the value as stored, made safe.
std::string dash(const std::string& s) {
  if (sys::TrimSpace(s).empty()) return "—";
  return safeText(s);
}

// Whitespace alone counts as blank here, so a path or slug of "  " is treated as not set, where a
// plain empty() test would show it.
bool blank(const std::string& s) { return sys::TrimSpace(s).empty(); }

// Adds four lines in a fixed order, with the hint last. confirmCard relies on that order when it
// takes the last index of the card as its question, so call this after everything else has been
// added.
void closing(Lines& b, const std::string& hint) { append(b, {"", kMMWorkflowLine, "", hint}); }

// renderBuiltin chooses this card whenever mmRunning is set, whatever the phase. The phase only
// selects the wording, and one without a case of its own, such as a download phase, reads
// "Working…".
Body runningCard(const Model& m, const std::string& title, int width) {
  std::string body;
  switch (m.biPhase) {
    case biPhaseList:
      body = "Detecting hardware and loading tested models…";
      break;
    case biPhaseDetail:
      body = "Checking the tuned image…";
      break;
    case biPhaseGenerating:
      body = "Generating the launch profile from the recipe…";
      // The selection can be null, and then the note on where the job's result goes is left out,
      // since it is built from the recipe's id.
      if (const auto* e = biSelected(m)) {
        body += "\n\n" + jobGoesOnLine({"the profile from " + safeText(e->ID), kProfilesPlace});
      }
      break;
    default:
      body = "Working…";
  }
  return mmCard(m, title, {body, "", kMMWorkflowLine}, width, 0);
}

// One entry's row: its id, grade and recommendation, its model, and what
// the model root holds of it, read each time the row is drawn.
Lines builtinRow(const runtimeops::RecipeOption& e, const std::string& root, bool cursor) {
  // Both prefixes are two columns wide, so the text does not shift as the cursor moves. With an id
  // of "abc", a status of "ok" and the recommended flag, the selected row starts "▸ abc  [ok,
  // recommended]".
  std::string row = cursor ? "▸ " : "  ";
  row += safeText(e.ID) + "  [" + safeText(e.Status);
  if (e.Recommended) row += ", recommended";
  return {row + "]",
          "      model: " + dash(e.ModelSource) + "   quant: " + dash(e.Quantization) +
              "   TP: " + dash(e.TPSize),
          "      " + safeText(builtinInstalledLabel(root, e))};
}

Body listCard(const Model& m, const std::string& title, int width) {
  if (m.biList.empty()) {
    Lines b{"No tested built-in models are available.", "",
            "The shipped recipe catalog could not be loaded."};
    closing(b, "r refresh, esc back.");
    return mmCard(m, title, b, width, 2);
  }
  // Only the rows the frame draws are made.
  CardRows rows;
  // The formatter indexes biList with no check of its own, so this count has to stay equal to the
  // list's size.
  rows.count = static_cast<int>(m.biList.size());
  rows.selected = m.biCursor;
  rows.index = m.biRows;
  // The model root is resolved once for each drawing and kept by value, so all rows are checked
  // against the same folder. The model is captured by reference, so the formatter may only be
  // called while m is alive.
  rows.format = [&m, root = m.resolveModelRoot()](int i, bool cursor) {
    return builtinRow(m.biList[i], root, cursor);
  };
  Lines after{"", "Downloading and generating happen only after you choose a model and confirm."};
  closing(after, "↑/↓ move, enter details, r refresh, esc back.");
  return listCardBody(m, title, {"Choose a tested model to install:", ""}, rows, after, width, 0);
}

// Reports the model and the tuned image separately, then combines both into the one hint at the
// end. The tone stays 0 unless the image is missing or could not be checked, so the state of the
// model alone does not change it.
Body detailCard(const Model& m, const runtimeops::RecipeOption& e, const std::string& title,
                int width, int inner) {
  const std::string root = m.resolveModelRoot();
  std::string head = "Recipe: " + safeText(e.ID);
  if (!e.Label.empty()) head += "  " + safeText(e.Label);
  std::string fit = "  fit: " + safeText(e.Status);
  if (e.Recommended) fit += " (recommended for the detected hardware)";
  if (!e.StatusReason.empty()) fit += " — " + safeText(e.StatusReason);
  std::string dest = root;
  // Until a model check exists, the destination is just the root. After that the check's own path
  // wins, and otherwise the slug is joined on: root "/models" with slug "abc" shows "/models/abc".
  if (m.biModelCheck) {
    dest = !blank(m.biModelCheck->LocalPath) ? m.biModelCheck->LocalPath
                                             : root + "/" + m.biModelCheck->Slug;
  }
  Lines b{head,
          fit,
          "",
          "  model source:  " + dash(e.ModelSource),
          "  local dest:    " + safeText(dest),
          "  profile name:  from_" + safeText(e.ID),
          "  image:         " + dash(e.Image),
          "  quant/dtype:   " + dash(e.Quantization) + " / " + dash(e.DType),
          "  TP / port:     " + dash(e.TPSize) + " / " + dash(e.Port),
          ""};
  // The check's error is tested first, so a folder that is not the model's own is described as
  // such and does not fall through to the lines that promise a download or a resume.
  if (m.biModelCheck && !m.biModelCheck->Err.empty()) {
    b.push_back("  model:  not installed, and its folder is not its own:");
    append(b, wrapTextLines(safeText(m.biModelCheck->Err), inner, 10));
  } else if (biModelReady(m)) {
    // biVerify is read here without a test, so biModelReady must only return true when a verify
    // result is present.
    b.push_back("  model:  installed locally — verify " + safeText(m.biVerify->Status));
  } else if (m.biModelCheck && m.biModelCheck->Exists && m.biVerify) {
    b.push_back("  model:  present but incomplete — verify " + safeText(m.biVerify->Status) +
                " (it will be re-downloaded/resumed)");
  } else {
    b.push_back("  model:  not installed — it will be downloaded");
  }
  b.push_back("");
  int tone = 0;
  const std::string ref = safeText(m.biImageRef);
  // A tuned image comes only from its download host: without a usable one
  // the update screen cannot install it, and the card says what to set.
  const std::string hostProblem =
      installer::ClassifyImageAcquisition(m.biImageRef) == installer::kAcquireTunedR2
          ? tunedHostProblem()
          : std::string();
  // Only the presence flag decides this line, while the key hints further down also require
  // biImageChecked. An image marked present but not yet checked is therefore shown as present
  // without offering "g" or "d".
  if (m.biImagePresent) {
    b.push_back("  tuned image:   present (" + ref + ")");
  } else if (!m.biImageErr.empty()) {
    // Docker did not answer: the image is not known to be missing.
    tone = 2;
    append(b, {"  tuned image:   unknown (" + ref + ")", "",
               "Docker could not be asked whether the image is installed:"});
    append(b, wrapTextLines(safeText(m.biImageErr), inner, 2));
    b.push_back("Profile generation needs Docker to confirm the image.");
  } else {
    tone = 2;
    append(b, {"  tuned image:   MISSING (" + ref + ")", "",
               "Profile generation is blocked until the tuned image is installed:"});
    append(b, imageRemedyLines(m.biImageRef, inner, 2));
    b.push_back("Varnex does not pull or load a local image from this screen.");
  }
  b.push_back("");
  std::string hint;
  // The order of these branches decides which key is offered. "g" needs a checked, present image
  // and a ready model; "d" needs the same image with a model that is not ready. A ready model with
  // a missing image gets neither, and only "esc back." is shown.
  if (m.biImageChecked && m.biImagePresent && biModelReady(m)) {
    b.push_back("The model is ready. Generate the matching launch profile from this recipe.");
    hint = "g generate profile, esc back.";
  } else if (biFolderHeld(m)) {
    // This has to come before the download branch: otherwise a present image would be enough to
    // offer "d" for a folder the model may not use.
    hint = "esc back.";
  } else if (m.biImageChecked && m.biImagePresent) {
    b.push_back("Download this model into the model root, then generate its profile.");
    hint = "d download model, esc back.";
  } else if (!m.biImageErr.empty()) {
    b.push_back(
        "Check that Docker is running and that you may use it, then open this model again.");
    hint = "esc back.";
  } else if (!hostProblem.empty()) {
    b.push_back("Then return to this model.");
    hint = "esc back.";
  } else {
    // Reached when Docker gave no error and the host has no problem to report. A tuned image is
    // sent to the update screen, and any other image has to be loaded or built by hand.
    b.push_back(installer::ClassifyImageAcquisition(m.biImageRef) == installer::kAcquireTunedR2
                    ? "Run Check for Varnex update under Installer / Setup, then return."
                    : "Load or build the local image by hand, check it under Image Manager "
                      "(pinned Intel images) → Recipe image status, then return.");
    hint = "esc back.";
  }
  closing(b, hint);
  return mmCard(m, title, b, width, tone);
}

Body confirmCard(const Model& m, const runtimeops::RecipeOption& e, const std::string& title,
                 int width) {
  const std::string root = m.resolveModelRoot();
  // "main" is shown unless the model check supplies a revision that is not blank.
  std::string revision = "main";
  if (m.biModelCheck && !blank(m.biModelCheck->Revision)) revision = m.biModelCheck->Revision;
  std::string dest = root;
  if (m.biModelCheck && !blank(m.biModelCheck->LocalPath)) {
    // With no path and an empty slug the destination stays the bare root, so the card does not
    // show a path that ends in a slash.
    dest = m.biModelCheck->LocalPath;
  } else if (m.biModelCheck && !m.biModelCheck->Slug.empty()) {
    dest = root + "/" + m.biModelCheck->Slug;
  }
  Lines b{"Download this tested model?",
          "",
          "  recipe:      " + safeText(e.ID),
          "  repo:        " + safeText(e.ModelSource),
          "  revision:    " + safeText(revision),
          "  destination: " + safeText(dest),
          "",
          "This downloads the model (it can be large) into the model root and writes a",
          "model.json beside it. It updates no profile and starts nothing. Retries resume",
          "automatically."};
  closing(b, "Download? (y/N) — default is No. y downloads, n/esc cancels.");
  // The held line is the last one, which is the question because closing puts its hint at the end.
  // A card of 16 lines holds index 15; a line added after closing would take the question's place.
  return heldCardBody(m, title, b, width, 2, static_cast<int>(b.size()) - 1);
}

// The recipe comes as a pointer because this card is drawn even when nothing is selected. The
// source then reads "—" and the note about the running job is left out, but the destination, log
// and output still show.
Body downloadingCard(const Model& m, const runtimeops::RecipeOption* e, const std::string& title,
                     int width, int inner) {
  Lines b{"Downloading tested model:"};
  append(b, wrapValueLines(e && !blank(e->ModelSource) ? safeText(e->ModelSource) : "—", inner, 2));
  std::string dest = m.resolveModelRoot();
  if (m.biModelCheck && !blank(m.biModelCheck->Slug)) dest += "/" + m.biModelCheck->Slug;
  append(b, {"", "Destination:"});
  append(b, wrapValueLines(safeText(dest), inner, 2));
  if (!blank(m.biDownloadLogPath)) {
    append(b, {"", "Log:"});
    append(b, wrapValueLines(safeText(m.biDownloadLogPath), inner, 2));
  }
  append(b, {"",
             spinnerFrame(m.biDownloadSpin) + " downloading… " +
                 std::to_string(m.biDownloadElapsed) + "s elapsed (streaming live output below)",
             ""});
  // Until the downloader prints something, a placeholder fills the space. After that each output
  // line goes through safeText, since the text comes from another program.
  if (m.biDownloadLines.empty()) {
    b.push_back("  (waiting for downloader output…)");
  } else {
    for (const auto& l : m.biDownloadLines) b.push_back("  " + safeText(l));
  }
  append(b, {"", "Large models take a while. Retries resume automatically."});
  if (e)
    append(b, {"", jobGoesOnLine(modelJobNote("the download of " + safeText(e->ModelSource)))});
  closing(b, "esc back.");
  return mmCard(m, title, b, width, 0);
}

// The outcomes are tested from the most specific to the general: success, a refused folder, a
// download that never started, then an ordinary failure. The two middle ones also lack Success, so
// if the general case came first they would offer to resume or verify files where that does not
// apply.
Body modelDoneCard(const Model& m, const std::string& title, int width, int inner) {
  if (!m.biDownload) return mmWorkflowCard(m, title, width);
  const installer::DownloadResult& r = *m.biDownload;
  if (r.Success) {
    Lines b{"Download complete.",
            "  repo:        " + safeText(r.Repo) + " @ " + safeText(r.Revision),
            "  destination: " + safeText(r.HostPath)};
    if (r.ModelJSONWritten) b.push_back("  model.json:  written");
    if (r.Verified) b.push_back("  verify:      " + safeText(r.Verify.Status));
    if (!r.LogPath.empty()) append(b, {"", "Download log: " + safeText(r.LogPath)});
    b.push_back("");
    // Success means the download finished, not that the model can be used. Only biModelReady
    // unlocks "g"; without it the card turns to tone 2 and offers resume and verify instead.
    if (biModelReady(m)) {
      b.push_back("The model is ready. Generate the matching launch profile from the recipe.");
      closing(b, "g generate profile, esc back.");
      return mmCard(m, title, b, width, 1);
    }
    b.push_back(
        "The download finished but verification did not pass. Resume or re-download before "
        "generating a profile.");
    // What "v" answered, when it did not pass either, stands in view.
    int answer = -1;
    if (m.biVerify) {
      // The index is one past the current size because the text added next starts with an empty
      // line. With 6 lines so far, the empty one lands at index 6 and "Verify result" at 7. It
      // stays -1 when there is no verify result to keep in view.
      answer = static_cast<int>(b.size()) + 1;
      append(b, {"", "Verify result: " + safeText(m.biVerify->Status)});
      for (const auto& d : m.biVerify->Details) b.push_back("  " + safeText(d));
    }
    closing(b, "r retry resume, v verify, esc back.");
    return heldCardBody(m, title, b, width, 2, answer);
  }
  // A refused folder offers no retry and no verify, only the way back, with the reason taken from
  // the result's error text.
  if (r.Held()) {
    Lines b{"Download refused.", "  repo: " + safeText(r.Repo) + " @ " + safeText(r.Revision), ""};
    append(b, wrapTextLines(safeText(r.Err), inner, 2));
    append(b, {"", "Nothing in that folder was changed."});
    closing(b, "esc back.");
    return mmCard(m, title, b, width, 2);
  }
  if (const auto gap = downloadNotStarted(r); gap != installer::DownloaderImageGap::kNone) {
    // Nothing ran and nothing was made: no files to resume or verify.
    Lines b{notStartedHeadline(gap), "  repo: " + safeText(r.Repo) + " @ " + safeText(r.Revision),
            ""};
    append(b, wrapTextLines(safeText(r.Err), inner, 2));
    b.push_back("");
    append(b, downloaderImageGapLines(gap, inner, 0));
    closing(b, "r check again, esc back.");
    return mmCard(m, title, b, width, 2);
  }
  // The count is only mentioned from one attempt up: 3 gives "Download failed after 3 attempts.",
  // while 0 gives the plain sentence.
  Lines b{r.Attempts >= 1 ? "Download failed after " + std::to_string(r.Attempts) + " attempts."
                          : "Download failed.",
          "  repo: " + safeText(r.Repo) + " @ " + safeText(r.Revision)};
  if (!blank(r.Err)) {
    b.push_back("");
    append(b, wrapTextLines(safeText(r.Err), inner, 2));
  }
  if (!blank(r.HostPath)) {
    append(b, {"", "Existing local files are preserved here (resume reuses them):"});
    append(b, wrapValueLines(safeText(r.HostPath), inner, 2));
  }
  int answer = -1;
  if (m.biVerify) {
    // Taken before the append, and one past the size for the same reason as on the success path:
    // an empty line comes ahead of the result. The log path and licence hint added afterwards do
    // not move this index.
    answer = static_cast<int>(b.size()) + 1;
    append(b, {"", "Verify result: " + safeText(m.biVerify->Status)});
    for (const auto& d : m.biVerify->Details) b.push_back("  " + safeText(d));
  }
  if (!r.LogPath.empty()) append(b, {"", "Download log: " + safeText(r.LogPath)});
  append(b,
         {"", "Gated or private repo? Accept the license on the model page and/or set HF_TOKEN."});
  closing(b, "r retry resume, v verify, esc back.");
  return heldCardBody(m, title, b, width, 2, answer);
}

// One card serves two moments, told apart by biSetActive. While it is unset the card asks whether
// to make the new profile active; once it is set, the outcome takes the place of the question.
Body doneCard(const Model& m, const std::string& title, int width, int inner) {
  if (!m.biResult) return mmWorkflowCard(m, title, width);
  const runtimeops::RecipeProfileResult& p = *m.biResult;
  Lines b{"Tested model installed and profile generated.", "", "  model source: " + dash(p.Model)};
  if (m.biModelCheck) b.push_back("  local slug:   " + dash(m.biModelCheck->Slug));
  if (m.biVerify) b.push_back("  verify:       " + safeText(m.biVerify->Status));
  append(b, {"", "Generated profile:"});
  append(b, wrapValueLines(safeText(p.ProfilePath), inner, 2));
  append(b, {"  profile name:   " + safeText(p.ProfileName),
             "  container name: " + safeText(p.Container),
             "  image:          " + dash(p.Image) + "   port: " + dash(p.Port)});
  if (p.Suffixed) b.push_back("  (a unique suffix was added to avoid a collision)");
  b.push_back("");
  // The question, then what its "y" answered, stay in view.
  const int asked = static_cast<int>(b.size());
  if (!m.biSetActive) {
    append(b, {"Set the new profile as the active profile? (y/N)",
               "The active profile is left unchanged unless you press y.",
               "Next action: Start / load model (main menu)."});
    closing(b, "y set active, n/esc return.");
    return heldCardBody(m, title, b, width, 1, asked);
  }
  const runtimeops::ApplyResult& a = *m.biSetActive;
  // An error is tested before the other flags, so a failed activation is not reported as a
  // success. The last branch covers a result with no error in which nothing was written and the
  // profile was not already active.
  if (!a.Err.empty()) {
    b.push_back("The profile was created, but setting it active failed:");
    append(b, wrapTextLines(safeText(a.Err), inner, 2));
    b.push_back("The active profile was left unchanged.");
  } else if (a.Wrote) {
    append(b, {"Active profile set to the new profile.",
               "Next: Start / load model (main menu) to launch it."});
  } else if (a.AlreadyActive) {
    // Nothing was written because nothing had to be: it is the active one.
    append(b, {"The new profile is already the active profile.",
               "Next: Start / load model (main menu) to launch it."});
  } else {
    append(b, {"The active profile was left unchanged.",
               "Next: Start / load model (main menu) after setting it active."});
  }
  int tone = 1;
  // Both warnings are looked at, each in its own block, so two can appear together. They are added
  // whatever the outcome was, and either one raises the tone from 1 to 2.
  for (const std::string* warning : {&a.Conflict, &a.ConflictUnchecked}) {
    if (warning->empty()) continue;
    append(b, {"", "Warning:"});
    append(b, wrapTextLines(safeText(*warning), inner, 2));
    tone = 2;
  }
  // A failed activation is a failure, a port warning or not.
  if (!a.Err.empty()) tone = 3;
  closing(b, "esc back.");
  return heldCardBody(m, title, b, width, tone, asked);
}

// Shown for the refused phase, and also for the override question when no recipe is selected. The
// "o" key is offered only if the model marks the refusal as one that can be overridden.
Body refusedCard(const Model& m, const std::string& title, int width, int inner) {
  Lines b{"The tested model profile could not be generated.", ""};
  if (!blank(m.biErr)) append(b, wrapTextLines(safeText(m.biErr), inner, 0));
  if (m.biOverridable) {
    closing(b, "o asks about the unsafe override, esc back.");
  } else {
    closing(b, "esc back.");
  }
  return mmCard(m, title, b, width, 2);
}

Body overrideCard(const Model& m, const runtimeops::RecipeOption& e, const std::string& title,
                  int width, int inner) {
  Lines b;
  int asked = -1;
  for (const auto& l : overrideConfirmLines(
           safeText(e.ID), safeText(m.biErr),
           e.Status == installer::kRecipeOverrideRequired ? kOverrideGraded : kOverrideQuant)) {
    // The comparison uses the whole line, before wrapping can split it. The size at that moment is
    // the index of the question's first wrapped piece; if no line matches, asked stays -1.
    if (l == kOverrideQuestion) asked = static_cast<int>(b.size());
    append(b, wrapTextLines(l, inner, 0));
  }
  return heldCardBody(m, title, b, width, 2, asked);
}

}  // namespace

// Looks at the model folder on each call and keeps nothing. An unresolved slug is reported first,
// because the other two labels print it. "yes" rests on the Exists flag alone, not on a verify
// result, so the detail card may still call the same model incomplete.
std::string builtinInstalledLabel(const std::string& modelRoot, const runtimeops::RecipeOption& e) {
  const installer::ModelCheck c = installer::GatherModelCheck(modelRoot, e.ModelSource, "");
  if (!c.Err.empty()) return "slug: (unresolved)";
  if (c.Exists) return "installed: yes (" + c.Slug + ")";
  return "installed: no (would download to " + c.Slug + ")";
}

// Chooses the one card to draw. A running job comes before any phase, and the selection is looked
// up once, since it may be null: cards that take a recipe by reference are reached only after that
// test, and the list is shown in their place.
Body renderBuiltin(const Model& m, const std::string& title, int width, int inner) {
  if (m.mmRunning) return runningCard(m, title, width);
  const runtimeops::RecipeOption* e = biSelected(m);
  switch (m.biPhase) {
    case biPhaseDetail:
      if (!e) return listCard(m, title, width);
      return detailCard(m, *e, title, width, inner);
    case biPhaseDownloadConfirm:
      if (!e) return listCard(m, title, width);
      return confirmCard(m, *e, title, width);
    case biPhaseDownloading:
      return downloadingCard(m, e, title, width, inner);
    case biPhaseModelDone:
      return modelDoneCard(m, title, width, inner);
    case biPhaseDone:
      return doneCard(m, title, width, inner);
    case biPhaseRefused:
      return refusedCard(m, title, width, inner);
    case biPhaseOverrideConfirm:
      // Without a selection the question cannot name its recipe, so the refusal itself is shown
      // again. It reads only the model's error, which does not depend on the selection.
      if (!e) return refusedCard(m, title, width, inner);
      return overrideCard(m, *e, title, width, inner);
    // Besides the list phase, this catches any phase without a case here, such as the generating
    // phase once mmRunning is no longer set.
    default:
      return listCard(m, title, width);
  }
}

}  // namespace varnex::frontend
