// The cards of mode 4: the list, the confirmation, the running download and
// the results (profile ready, profile failed, recovery, model ready).

#include "internal/frontend/core/card_list.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/jobs/job_helpers.hpp"
#include "internal/frontend/jobs/running.hpp"
#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_known.hpp"
#include "internal/frontend/models/mm_views.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace {

using uikit::layout::wrapTextLines;
using uikit::layout::wrapValueLines;

void append(Lines& b, const Lines& more) { b.insert(b.end(), more.begin(), more.end()); }

// Only the emptiness test trims: blank or whitespace-only text becomes a dash, while other text
// reaches safeText with its outer spaces still on.
std::string orDashSafe(const std::string& s) {
  if (sys::TrimSpace(s).empty()) return "—";
  return safeText(s);
}

// One known model's row: its label, then six detail lines; its folder's
// state is read each time the row is drawn.
Lines knownRow(const Model& m, const std::string& root, int i, bool cursor) {
  // `i` is not range-checked, so it has to stay below the size of mmKnown; renderMMKnownList takes
  // the row count from that same vector.
  const installer::KnownModel& k = m.mmKnown[i];
  const KnownLocalStatus st = knownModelLocalStatus(root, k);
  return {(cursor ? "▸ " : "  ") + safeText(k.Label),
          "      repo:     " + safeText(k.RepoID) + " @ " + safeText(k.Revision),
          "      slug:     " + safeText(k.Slug),
          "      path:     " + safeText(st.hostPath),
          "      fit:      " + safeText(k.HardwareNote),
          "      runtime:  " + safeText(k.RuntimeNote) + " (" + safeText(k.RecipeID) + ")",
          "      status:   " + safeText(st.status)};
}

Body renderMMKnownList(const Model& m, const std::string& title, int width) {
  Lines b{"Choose a supported model to get ready:", ""};
  if (m.mmKnown.empty()) {
    append(b, {"No known-working model entries are available.", "", kMMWorkflowLine, "",
               "r refresh, esc back."});
    return mmCard(m, title, b, width, 2);
  }
  // Only the rows the frame draws are made.
  CardRows rows;
  rows.count = static_cast<int>(m.mmKnown.size());
  rows.selected = m.mmCursor;
  rows.index = m.mmKnownRows;
  // The model root is resolved once, when the callback is built, and the rows drawn through it
  // share that value. The model itself is captured by reference, so the callback must not be kept
  // once `m` may be gone.
  rows.format = [&m, root = m.resolveModelRoot()](int i, bool cursor) {
    return knownRow(m, root, i, cursor);
  };
  const Lines after{
      "",
      "Use these FP8/INT4/A4B choices instead of the base BF16 Qwen__Qwen3.6-35B-A3B when "
      "you want a known-working quantized recipe model.",
      "Varnex will download or repair files if needed, then create a ready-to-run profile.",
      "It will ask before making that profile active and will not start runtime here.",
      "",
      kMMWorkflowLine,
      "",
      "↑/↓ move, enter choose, r refresh, esc back."};
  return listCardBody(m, title, b, rows, after, width, 0);
}

// What will keep the profile from being made, said before the download: the
// override this screen never forces, the image it needs.
Lines knownBlockerLines(const Model& m, int inner) {
  // No check result yet gives the waiting line, a result without blockers gives no lines, and
  // otherwise the bullets follow. Waiting does not count as blocked: renderMMKnownConfirm then
  // words its question from the local files alone.
  if (!m.mmKnownBlock) return {"", "Checking what the profile needs on this host…"};
  const KnownProfileBlockers& bl = *m.mmKnownBlock;
  if (!bl.any()) return {};
  Lines b{"", "The profile will not be made here until:"};
  const std::string image = safeText(bl.image);
  // The image, the downloader and the override are judged independently, so a missing image, no
  // downloader image and a non-empty overrideReason give three bullets. Within the image pair a
  // known absence wins over a question Docker did not answer.
  if (bl.imageMissing) {
    append(b,
           wrapTextLines("• the image " + image + " is installed; it is missing now.", inner, 2));
    append(b, imageRemedyLines(bl.image, inner, 4));
  } else if (!bl.imageUnasked.empty()) {
    append(b,
           wrapTextLines("• Docker can say whether " + image +
                             " is installed; it could not be asked: " + safeText(bl.imageUnasked),
                         inner, 2));
  }
  // Here the unanswered question comes first: "there is none now" may be said only when Docker was
  // able to answer.
  if (!bl.downloaderUnasked.empty()) {
    append(b, wrapTextLines("• Docker answers; it could not be asked for the downloader image: " +
                                safeText(bl.downloaderUnasked),
                            inner, 2));
  } else if (bl.noDownloader) {
    append(b, wrapTextLines("• a downloader image is installed; there is none now.", inner, 2));
    append(b, wrapTextLines(kNoDownloaderImageHint, inner, 4));
  }
  if (!bl.overrideReason.empty()) {
    append(b, wrapTextLines("• the unsafe override is accepted: this recipe is OVERRIDE_REQUIRED "
                            "on this host (" +
                                safeText(bl.overrideReason) +
                                "). This screen never forces it; Model Manager → Install tested "
                                "model asks about it (g, then o)" +
                                (bl.imageMissing ? " once the image is installed." : "."),
                            inner, 2));
  }
  return b;
}

// The wording follows the first case that holds: refused, blocked, ready, partly there, nothing
// there. The order matters because a model can be ready and blocked at once, and the plain ready
// text would promise a profile that cannot be made yet. Details and blocker lines are shared by
// the cases; the refused one leaves before the y/N question.
Body renderMMKnownConfirm(const Model& m, const std::string& title, int width, int inner) {
  const installer::KnownModel* k = mmKnownSelected(m);
  if (!k) return renderMMKnownList(m, title, width);
  // One reading of the local status serves both the question and the details, so the two cannot
  // contradict each other within a card.
  const KnownLocalStatus st = knownModelLocalStatus(m.resolveModelRoot(), *k);
  const bool blocked = m.mmKnownBlock && m.mmKnownBlock->any();
  const bool refused = m.mmKnownBlock && m.mmKnownBlock->refusesAll();
  Lines b;
  if (refused) {
    // Docker did not answer, or no downloader image is there: nothing is
    // offered that could only be refused.
    b = {"Nothing can be downloaded or made yet.", ""};
    append(b, wrapTextLines(m.mmKnownBlock->dockerUnasked()
                                ? "Docker did not answer, so no download starts and no profile is "
                                  "made; nothing was changed. Once Docker answers, check again."
                                : "No downloader image is installed, so no download starts; "
                                  "nothing was changed.",
                            inner, 0));
  } else if (blocked) {
    // A blocked profile still leaves work to accept: a model not yet local can be downloaded and
    // verified, and one already there can be checked. So this case keeps the question at the end,
    // unlike the refused one.
    b = {st.ready ? "Check this model?" : "Download this model?", ""};
    append(b, wrapTextLines(st.ready ? "The model is ready locally; no profile can be made yet."
                                     : "Varnex will download the model files and verify them; "
                                       "no profile can be made yet.",
                            inner, 0));
  } else if (st.ready) {
    b = {"Create ready-to-run profile?", "",
         "The model is ready locally. Varnex will create the matching ready-to-run profile.",
         "No re-download is needed."};
  } else if (st.exists) {
    b = {"Resume/repair download and prepare this model?", "",
         "Model files are present but incomplete. Varnex will resume or repair the download,",
         "verify the files, then create a ready-to-run profile."};
  } else {
    b = {"Download and prepare this model?", "",
         "Varnex will download the model files, verify them, then create a ready-to-run "
         "profile."};
  }
  append(b,
         {"", "Details:", "  model:          " + safeText(k->Label),
          "  repo:           " + safeText(k->RepoID), "  revision:       " + safeText(k->Revision),
          "  expected slug:  " + safeText(k->Slug), "  host path:      " + safeText(st.hostPath),
          "  container path: " + safeText(st.containerPath),
          "  hardware fit:   " + safeText(k->HardwareNote),
          "  runtime note:   " + safeText(k->RuntimeNote),
          "  recipe/image:   " + safeText(k->RecipeID) + " / " + safeText(k->Image),
          "  quant/dtype/tp: " + orDashSafe(k->Quantization) + " / " + orDashSafe(k->DType) +
              " / " + orDashSafe(k->TPSize),
          "  local status:   " + safeText(st.status)});
  append(b, knownBlockerLines(m, inner));
  if (refused) {
    append(b, {"", kMMWorkflowLine, "", "r checks again, n/esc cancels."});
    return mmCard(m, title, b, width, 2);
  }
  append(b, {"", "HF_TOKEN is read from the environment if present and is never displayed.",
             "Varnex asks before making the generated profile active. Runtime is not started.", "",
             kMMWorkflowLine, "", "Continue? (y/N) — default is No. y continues, n/esc cancels."});
  // The line held in view is the last one, the question, at the size less one. A ready model whose
  // check found no blockers has 4 opening lines, 13 of details and 7 closing ones, 24 in all, so
  // index 23 is held. A line appended after the question would move the hold off it.
  return heldCardBody(m, title, b, width, 2, static_cast<int>(b.size()) - 1);
}

Body renderMMKnownDownloading(const Model& m, const std::string& title, int width, int inner) {
  const installer::KnownModel* sel = mmKnownSelected(m);
  // The blank fallback lets the card be drawn when no model is selected: the labels stay and their
  // values are empty.
  const installer::KnownModel k = sel ? *sel : installer::KnownModel{};
  Lines b{"Downloading " + safeText(k.Label),
          "  repo: " + safeText(k.RepoID) + " @ " + safeText(k.Revision),
          "  slug: " + safeText(k.Slug)};
  if (!sys::TrimSpace(m.mmKnownDownloadLogPath).empty()) {
    append(b, {"", "Download log:"});
    append(b, wrapValueLines(safeText(m.mmKnownDownloadLogPath), inner, 2));
  }
  append(b, {"", spinnerFrame(m.mmKnownSpin) + " downloading… " + std::to_string(m.mmKnownElapsed) +
                     "s elapsed (streaming live output below)"});
  if (m.mmKnownLines.empty()) {
    b.push_back("  waiting for downloader output…");
  } else {
    for (const auto& l : m.mmKnownLines) b.push_back("  " + safeText(l));
  }
  append(b, {"",
             "Retries resume automatically. After verification, Varnex will create the "
             "ready-to-run profile.",
             "", jobGoesOnLine(modelJobNote("the download of " + safeText(k.RepoID)))});
  return mmCard(m, title, b, width, 0);
}

// mmKnownProf is dereferenced unchecked, so a caller must have seen it set; renderMMKnownDone also
// asks that its Wrote be true. The card then follows the activation: an unset mmKnownSet means
// there is no activation result, and mmKnownKeep tells a declined question from one still open.
Body renderMMKnownProfileReady(const Model& m, const std::string& title, int width, int inner) {
  const runtimeops::RecipeProfileResult& p = *m.mmKnownProf;
  Lines b{"Ready-to-run profile created.",         "  profile: " + safeText(p.ProfileName),
          "  path:    " + safeText(p.ProfilePath), "  model:   " + safeText(p.Model),
          "  image:   " + safeText(p.Image),       "  port:    " + safeText(p.Port)};
  if (p.Suffixed) {
    b.push_back("  note:    name was suffix-adjusted to avoid overwriting another profile");
  }
  // The tone starts at 1, a conflict warning raises it to 2, and a failed activation, tested last,
  // sets 3. A card with both a warning and an error therefore ends at 3.
  int tone = 1;
  // The question, then what it was answered, stay in view.
  const int asked = static_cast<int>(b.size()) + 1;
  // Each branch below opens with one blank line and puts its main sentence second, which is what
  // `asked` counts on. Six profile lines give 7: index 6 is the blank, index 7 the question or its
  // outcome. With the suffix note it is 8. A branch that opened differently would hold the wrong
  // line in view.
  if (!m.mmKnownSet) {
    if (m.mmKnownKeep) {
      append(b, {"", "The profile is saved. The active profile was not changed."});
    } else {
      append(b, {"", "Make this the active profile?", "", "  y  Yes, make active",
                 "  n  No, leave it saved", "", "Runtime will not start from this screen."});
    }
  } else if (!m.mmKnownSet->Err.empty()) {
    append(b, {"", "The profile is saved, but Varnex could not make it active.", "",
               "Technical reason:"});
    append(b, wrapTextLines(safeText(m.mmKnownSet->Err), inner, 2));
  } else if (m.mmKnownSet->AlreadyActive) {
    append(b, {"", "This profile is already active."});
  } else {
    append(b, {"", "This profile is now active."});
  }
  if (m.mmKnownSet) {
    // The warnings do not depend on how the activation ended, so a conflict is shown under a
    // success and a failure alike. Pointers let one loop read both fields without copying them.
    for (const std::string* warning : {&m.mmKnownSet->Conflict, &m.mmKnownSet->ConflictUnchecked}) {
      if (warning->empty()) continue;
      b.push_back("");
      append(b, wrapTextLines(safeText(*warning), inner, 2));
      tone = 2;
    }
  }
  // A failed activation is a failure, as every screen draws one.
  if (m.mmKnownSet && !m.mmKnownSet->Err.empty()) tone = 3;
  append(b, {"", kMMWorkflowLine, "", "esc back."});
  return heldCardBody(m, title, b, width, tone, asked);
}

Body renderMMKnownProfileFailed(const Model& m, const std::string& title, int width, int inner) {
  Lines b{"Varnex could not create the ready-to-run profile.", "",
          "The model files were left in place. You can retry from Download pretuned/tested "
          "models after fixing the issue.",
          "", "Technical reason:"};
  append(b, wrapTextLines(safeText(m.mmErr), inner, 2));
  append(b, {"", kMMWorkflowLine, "", "esc back."});
  return mmCard(m, title, b, width, 2);
}

Body renderMMKnownDone(const Model& m, const std::string& title, int width, int inner) {
  // The order decides: a written profile wins over an error or download result the model still
  // holds, then comes an error, then a download that needs recovery. Only after those does a
  // download result mean a model that is ready while its profile is still being made.
  if (m.mmKnownProf && m.mmKnownProf->Wrote) {
    return renderMMKnownProfileReady(m, title, width, inner);
  }
  if (!m.mmErr.empty()) return renderMMKnownProfileFailed(m, title, width, inner);
  // mmDownload is dereferenced in the same statement, so knownDownloadNeedsRecovery may be true
  // only while a download result is set.
  if (knownDownloadNeedsRecovery(m)) return renderMMRecovery(m, *m.mmDownload, title, width, inner);
  if (m.mmDownload) {
    const installer::DownloadResult& r = *m.mmDownload;
    Lines b{"Model is ready.", "  repo:        " + safeText(r.Repo) + " @ " + safeText(r.Revision),
            "  local path:  " + safeText(r.HostPath),
            "  model path:  " + safeText(r.ContainerPath)};
    if (r.ModelJSONWritten) b.push_back("  model.json:  written");
    if (r.Verified) {
      b.push_back("  verify:      " + safeText(r.Verify.Status));
      for (const auto& d : r.Verify.Details) b.push_back("    " + safeText(d));
    }
    if (!sys::TrimSpace(r.Output).empty()) {
      append(b, {"", "Recent output:"});
      append(b, mmLastLines(r.Output, 8));
    }
    if (!r.LogPath.empty()) append(b, {"", "Download log: " + safeText(r.LogPath)});
    append(b, {"", "Creating the ready-to-run profile...", "", kMMWorkflowLine, "", "esc back."});
    return mmCard(m, title, b, width, 1);
  }
  return mmCard(m, title, {"Model is ready.", "", kMMWorkflowLine}, width, 0);
}

}  // namespace

Body renderMMKnown(const Model& m, const std::string& title, int width, int inner) {
  // The running download of this mode is phase 6. Phase 4 is what startDownload in mm_local.cpp
  // sets for manual downloads; here it falls to the workflow card like other numbers without a
  // case.
  switch (m.mmPhase) {
    case 2:
      return renderMMKnownList(m, title, width);
    case 3:
      return renderMMKnownConfirm(m, title, width, inner);
    case 5:
      return renderMMKnownDone(m, title, width, inner);
    case 6:
      return renderMMKnownDownloading(m, title, width, inner);
    default:
      return mmWorkflowCard(m, title, width);
  }
}

}  // namespace varnex::frontend
