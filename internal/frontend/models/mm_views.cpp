/*
 * Turns the model manager's state into cards of text. modelManagerBody chooses a renderer by
 * mmMode and mmRunning; the renderer gathers Lines, picks a tone and hands both to mmCard,
 * inputCardBody or heldCardBody. The renderers take the Model by const reference, so results such
 * as mmEstimate or mmDownload must already be stored on it, and a missing one yields the bare
 * workflow card. Typed input, tool output and paths go through safeText before they join the
 * lines. Tones are used alike throughout: 0 for neutral cards, 1 for success, 2 for cards that
 * wait for a choice, 3 for failure.
 */
#include "internal/frontend/models/mm_views.hpp"

#include <algorithm>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/jobs/job_helpers.hpp"
#include "internal/frontend/jobs/running.hpp"
#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_builtin.hpp"
#include "internal/frontend/models/mm_known.hpp"
#include "internal/frontend/models/mm_local_views.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace {

using uikit::layout::wrapTextLines;
using uikit::layout::wrapValueLines;

constexpr const char* kGatedHint =
    "Gated or private repo? Accept the license on the model page and/or set HF_TOKEN.";
constexpr const char* kNoImageHint = kNoDownloaderImageHint;

// `more` must not be `out` itself: inserting a vector's own range into it is undefined behavior.
void add(Lines& out, const Lines& more) { out.insert(out.end(), more.begin(), more.end()); }

// Whitespace alone counts as empty, so output of bare newlines does not leave a heading with
// nothing under it.
bool blank(const std::string& s) { return sys::TrimSpace(s).empty(); }

// The close of most cards: the workflow line and the card's key hint.
void closing(Lines& b, const std::string& hint) { add(b, {"", kMMWorkflowLine, "", hint}); }

// Cleans the text before wrapping it, so the line breaks are worked out on what is really shown.
Lines prose(const std::string& text, int inner, int indent) {
  return wrapTextLines(safeText(text), inner, indent);
}

// For paths such as the model root, which go through wrapValueLines instead of the prose wrapper,
// with a fixed indent of 2 to sit under their label.
Lines value(const std::string& text, int inner) { return wrapValueLines(safeText(text), inner, 2); }

}  // namespace

// Caps the card at 110 columns: a 120-column terminal gets 110, an 80-column one gets 80.
int mmCardWidth(int width) { return std::min(width, 110); }

// Columns left for text once 4 are taken off the card, with a floor of 8 so that wrapping never
// gets a zero or negative width. A card of 110 gives 106; a card of 10 gives 8, not 6.
int mmInnerWidth(int cardWidth) { return std::max(cardWidth - 4, 8); }

std::string mmTitle(int mode) {
  // Indexed by mmMode, so the order must match the case numbers in modelManagerBody. A new title
  // also means raising the upper bound in the check below.
  static const char* const titles[] = {
      "Show model root + free space",
      "HF auth check (whoami)",
      "Download dry-run / estimate",
      "Manually download model",
      "Download pretuned/tested models",
      "List local models",
      "Verify local model",
      "Update existing model",
      "Delete local model",
      "Set profile to a local model",
      "Install tested model",
  };
  // Keeps the array index in range; an unknown mode takes the title of mode 0.
  if (mode < 0 || mode > 10) mode = 0;
  return std::string("Model Manager — ") + titles[mode];
}

// Tail of a tool's output for a card. The text is split first and each kept line is cleaned by
// itself, then indented by two to sit under its heading.
Lines mmLastLines(const std::string& text, int n) {
  Lines out;
  for (const auto& line : uikit::layout::lastLines(sys::Split(text, "\n"), n)) {
    out.push_back("  " + safeText(line));
  }
  return out;
}

Body mmCard(const Model& m, const std::string& title, const Lines& body, int width, int tone,
            int focus, int focusRows) {
  return cardBody(m, title, body, width, tone, focus, focusRows);
}

// Flattens the sectioned Body into plain lines for callers that need the whole card, as the tests'
// PlainCard does.
Lines renderModelManager(const Model& m, int width) { return modelManagerBody(m, width).all(); }

// The fallback for a result that has not arrived or a phase without a card of its own: title and
// workflow line, neutral tone. Renderers return it before they dereference an empty result.
Body mmWorkflowCard(const Model& m, const std::string& title, int width) {
  return mmCard(m, title, {kMMWorkflowLine}, width, 0);
}

Lines mmRunningBody(const Model& m) {
  // Stands in when no local model is selected, so the cases below read Slug and RepoID without a
  // null check. It is declared out here because `model` may refer to it until the function
  // returns.
  const installer::LocalModel none;
  const auto* chosen = mmSelected(m);
  const auto& model = chosen ? *chosen : none;
  switch (m.mmMode) {
    case 1:
      return {"Checking Hugging Face auth in the utility container…", "", kMMWorkflowLine};
    case 2:
      return {"Estimating " + safeText(m.mmRepoInput) + " …", "", kMMWorkflowLine};
    case 3:
      return {"Downloading " + safeText(m.mmRepoInput) + " …",
              "This can be large and take a while. Retries resume automatically.",
              "",
              jobGoesOnLine(modelJobNote("the download of " + safeText(m.mmRepoInput))),
              "",
              kMMWorkflowLine};
    // The label falls back to "selected model" when no entry is selected or its Label is blank.
    // The job line prefers the RecipeID, so an entry with a blank Label is still named exactly
    // there.
    case 4: {
      const auto* known = mmKnownSelected(m);
      std::string label = known ? std::string(sys::TrimSpace(known->Label)) : std::string();
      if (label.empty()) label = "selected model";
      return {"Creating ready-to-run profile for " + safeText(label) + " …",
              "",
              "This writes one generated profile and does not change the active profile yet.",
              "",
              jobGoesOnLine({"the profile from " + safeText(known ? known->RecipeID : label),
                             kProfilesPlace}),
              "",
              kMMWorkflowLine};
    }
    case 7:
      // One mode serves both a resumed and a fresh update; mmResume changes only the verb. The job
      // line names the repo, or the folder's slug when no repo id is known for it.
      return {std::string(m.mmResume ? "Resuming" : "Updating") + " " + safeText(model.Slug) + " …",
              "This can be large and take a while. Retries resume automatically.",
              "",
              jobGoesOnLine(modelJobNote(
                  "the download of " + safeText(model.RepoID.empty() ? model.Slug : model.RepoID))),
              "",
              kMMWorkflowLine};
    case 8:
      return {"Removing " + safeText(model.Slug) + " …",
              "If the files are root-owned, permission repair is retried",
              "through the exact model-cleanup utility container.",
              "",
              jobGoesOnLine(modelJobNote("the deletion of " + safeText(model.Slug))),
              "",
              kMMWorkflowLine};
    default:
      return {"Working…", "", kMMWorkflowLine};
  }
}

Body modelManagerBody(const Model& m, int width) {
  const int card = mmCardWidth(width);
  const int inner = mmInnerWidth(card);
  const std::string title = mmTitle(m.mmMode);
  // Must stay ahead of the running check: mmRunningBody has no case for mode 10, so a running
  // install would otherwise show just "Working…" in place of renderBuiltin's card.
  if (m.mmMode == 10) return renderBuiltin(m, title, card, inner);
  // Work in progress wins over any stored result, so an earlier run's outcome is not shown while a
  // new one is under way.
  if (m.mmRunning) return mmCard(m, title, mmRunningBody(m), card, 0);
  switch (m.mmMode) {
    case 0:
      return renderMMRoot(m, title, card, inner);
    case 1:
      return renderMMWhoami(m, title, card, inner);
    case 2:
      return renderMMEstimate(m, title, card, inner);
    case 3:
      return renderMMDownload(m, title, card, inner);
    case 4:
      return renderMMKnown(m, title, card, inner);
    case 5:
      return renderMMList(m, title, card, inner);
    case 6:
      return renderMMVerify(m, title, card, inner);
    case 7:
      return renderMMUpdate(m, title, card, inner);
    case 8:
      return renderMMDelete(m, title, card, inner);
    default:
      return renderMMSetProfile(m, title, card, inner);
  }
}

Body renderMMRoot(const Model& m, const std::string& title, int width, int inner) {
  if (!m.mmRoot) return mmWorkflowCard(m, title, width);
  const auto& r = *m.mmRoot;
  Lines b{"Model root:"};
  add(b, value(r.Root, inner));
  b.push_back(r.Exists ? "  exists: yes"
                       : "  exists: no (it is created when a model is first downloaded)");
  b.push_back("");
  if (r.OK) {
    add(b, {"Disk (filesystem holding the model root):", "  free:  " + safeText(r.FreeHuman),
            "  used:  " + safeText(r.UsedHuman), "  total: " + safeText(r.TotalHuman)});
    // Shown only when the figures come from another path than the root, for example from a parent
    // folder because the root does not exist yet.
    if (!r.QueriedPath.empty() && r.QueriedPath != r.Root) {
      b.push_back("  (measured on the nearest existing path: " + safeText(r.QueriedPath) + ")");
    }
  } else {
    b.push_back("Disk free space could not be read:");
    add(b, prose(blank(r.Detail) ? "—" : r.Detail, inner, 2));
  }
  // Reads the flag stored on the model, while the auth card calls hfTokenInEnvironment() each time
  // it is drawn.
  add(b, {"", std::string("HF token in environment: ") + (m.mmHFToken ? "present" : "absent")});
  closing(b, "r refresh, esc back.");
  return mmCard(m, title, b, width, 0);
}

// Tells three outcomes apart: the check succeeded, it ran and was refused, or it could not run at
// all. Only the last one points at Docker, since in the second Docker did its part.
Body renderMMWhoami(const Model& m, const std::string& title, int width, int inner) {
  if (!m.mmWhoami) return mmWorkflowCard(m, title, width);
  const auto& r = *m.mmWhoami;
  Lines b;
  int tone = 1;
  if (r.Success) {
    b.push_back("Hugging Face auth check ran.");
    if (!blank(r.Image)) b.push_back("  downloader image: " + safeText(r.Image));
    b.push_back(std::string("  HF token in environment: ") +
                (hfTokenInEnvironment() ? "present" : "absent"));
    if (!blank(r.Output)) {
      add(b, {"", "whoami:"});
      add(b, mmLastLines(r.Output, 8));
    }
  } else if (installer::whoamiRanAndFailed(r)) {
    // The check ran: the Hub (or the tool) said no, not Docker.
    tone = 3;
    b.push_back("Hugging Face auth check failed.");
    if (!blank(r.Image)) b.push_back("  downloader image: " + safeText(r.Image));
    b.push_back(std::string("  HF token in environment: ") +
                (hfTokenInEnvironment() ? "present" : "absent"));
    b.push_back("");
    add(b, prose(r.Err, inner, 2));
  } else {
    tone = 3;
    b.push_back("Could not run the auth check.");
    if (!blank(r.Image)) b.push_back("  downloader image: " + safeText(r.Image));
    add(b, {"", "This usually means Docker is unavailable, no downloader image is",
            "installed, or its socket cannot be accessed."});
    if (!blank(r.Err)) {
      b.push_back("");
      add(b, prose(r.Err, inner, 2));
    }
  }
  closing(b, "esc back.");
  return mmCard(m, title, b, width, tone);
}

// Shared by the estimate and download modes; `note` is the line that differs. Phase 1 edits the
// revision with the repo id shown above it, and any other phase passed in edits the repo id.
Body renderMMRepoInput(const Model& m, const std::string& title, int width, int inner,
                       const std::string& note) {
  Lines b;
  int input = 0;
  if (m.mmPhase == 1) {
    add(b,
        {"Hugging Face model id:", "  " + safeText(m.mmRepoInput), "",
         "Revision (branch / tag / commit, blank = main):", "  " + safeText(m.mmRevInput) + "▌"});
    // Index of the row with the cursor block: id label 0, id 1, blank 2, revision label 3,
    // revision 4. Adding or removing a row above it means changing this number.
    input = 4;
  } else {
    add(b, {"Enter a Hugging Face model id (org/model):", "  " + safeText(m.mmRepoInput) + "▌"});
    input = 1;
  }
  add(b, {"", note});
  if (!m.mmErr.empty()) {
    b.push_back("");
    add(b, prose(m.mmErr, inner, 2));
  }
  closing(b, "Type a value, enter continues, esc back.");
  return inputCardBody(m, title, b, width, 0, input);
}

Body renderMMEstimate(const Model& m, const std::string& title, int width, int inner) {
  if (m.mmPhase == 0 || m.mmPhase == 1) {
    return renderMMRepoInput(m, title, width, inner,
                             "Estimate is read-only: it downloads nothing and writes nothing.");
  }
  // Phases 0 and 1 were handled above; of the rest, only phase 5 with a stored estimate has
  // something to show.
  if (m.mmPhase != 5 || !m.mmEstimate) return mmWorkflowCard(m, title, width);
  const auto& r = *m.mmEstimate;
  Lines b{"Estimate for " + safeText(r.Repo) + " @ " + safeText(r.Revision)};
  if (!r.FreeSpace.empty()) b.push_back("  model root free space: " + safeText(r.FreeSpace));
  if (!blank(r.HostPath)) b.push_back("  would download to: " + safeText(r.HostPath));
  int tone = 1;
  if (r.Success) {
    if (!blank(r.SizeOutput)) {
      add(b, {"", "Estimate:"});
      add(b, mmLastLines(r.SizeOutput, 10));
    }
  } else {
    tone = 3;
    add(b, {"", "The estimate did not complete."});
    // A failure keeps 6 lines of output instead of 10, with the error text following below.
    if (!blank(r.SizeOutput)) add(b, mmLastLines(r.SizeOutput, 6));
    if (!blank(r.Err)) {
      b.push_back("");
      add(b, prose(r.Err, inner, 2));
    }
    // The missing-image case is recognized by the start of the error text, so the error must begin
    // with that constant. It is tested before the access guess, and the card gives at most one of
    // the two hints.
    if (sys::TrimSpace(r.Err).starts_with(installer::kNoDownloaderImage)) {
      b.push_back("");
      add(b, prose(kNoImageHint, inner, 0));
    } else if (failureLooksLikeAccess(r.Err, r.SizeOutput)) {
      add(b, {"", kGatedHint});
    }
  }
  closing(b, "esc back.");
  return mmCard(m, title, b, width, tone);
}

Body renderMMDownload(const Model& m, const std::string& title, int width, int inner) {
  if (m.mmPhase == 0 || m.mmPhase == 1) {
    return renderMMRepoInput(m, title, width, inner,
                             "Nothing is downloaded until you confirm on the next screen.");
  }
  // The finished card also covers failures: renderMMDownloadDone passes them on to
  // renderMMRecovery. Phase 3 below is the confirmation.
  if (m.mmPhase == 5) return renderMMDownloadDone(m, title, width, inner);
  if (m.mmPhase != 3) return mmWorkflowCard(m, title, width);
  const std::string repo(sys::TrimSpace(m.mmRepoInput));
  const std::string revision = installer::normalizeRevision(m.mmRevInput);
  const auto slug = installer::ModelSlug(repo);
  // With root "/m" and slug "a" this is "/m/a". If no slug can be made from the repo id, it ends
  // at "/m/".
  const std::string destination = m.resolveModelRoot() + "/" + (slug.ok() ? slug.Value : "");
  Lines b{"Download this model?",
          "",
          "  repo:        " + safeText(repo),
          "  revision:    " + safeText(revision),
          "  destination: " + safeText(destination),
          ""};
  // The slug test comes first so that, without a slug, the model root itself is not examined as if
  // it were a model folder.
  if (slug.ok() && installer::LocalModelComplete(destination)) {
    // Said before the question: the folder is not empty and nothing is
    // missing from it.
    add(b, prose("This folder already holds a complete model. Downloading again updates it in "
                 "place; finished files are reused.",
                 inner, 0));
    b.push_back("");
  }
  add(b, {"This downloads the model (it can be large) into the model root and",
          "writes a model.json beside it. It updates no profile and starts nothing.", "",
          kMMWorkflowLine, "", "Download? (y/N) — default is No. y downloads, n/esc cancels."});
  // The last argument is the index of the question row, taken as the final line. Rows added after
  // the question would make it point at the wrong one.
  return heldCardBody(m, title, b, width, 2, static_cast<int>(b.size()) - 1);
}

Body renderMMDownloadDone(const Model& m, const std::string& title, int width, int inner) {
  if (!m.mmDownload) return mmWorkflowCard(m, title, width);
  const auto& r = *m.mmDownload;
  // The null check above has to come first, and past this point the result is a success.
  if (!r.Success) return renderMMRecovery(m, r, title, width, inner);
  Lines b{"Download complete.", "  repo:        " + safeText(r.Repo) + " @ " + safeText(r.Revision),
          "  destination: " + safeText(r.HostPath)};
  if (r.ModelJSONWritten) b.push_back("  model.json:  written");
  if (r.Verified) b.push_back("  verify:      " + safeText(r.Verify.Status));
  if (!blank(r.Output)) {
    add(b, {"", "Recent output:"});
    add(b, mmLastLines(r.Output, 8));
  }
  if (!r.LogPath.empty()) add(b, {"", "Download log: " + safeText(r.LogPath)});
  add(b, {"",
          "This updated no profile. Use Model Manager → Set profile to a local model to point a "
          "profile at it."});
  closing(b, "esc back.");
  return mmCard(m, title, b, width, 1);
}

Body renderMMRecovery(const Model& m, const installer::DownloadResult& r, const std::string& title,
                      int width, int inner) {
  Lines b;
  // A download refused for want of a downloader image never started: it
  // is not called failed, and nothing of it is offered but a new check.
  const installer::DownloaderImageGap gap = downloadNotStarted(r);
  // A download that never started gets its own headline before attempts are looked at. Otherwise a
  // count of 0 or less leaves the number out, and 3 reads "Download failed after 3 attempts."
  b.push_back(gap != installer::DownloaderImageGap::kNone ? notStartedHeadline(gap)
              : r.Attempts <= 0
                  ? std::string("Download failed.")
                  : "Download failed after " + std::to_string(r.Attempts) + " attempts.");
  b.push_back("  repo: " + safeText(r.Repo) + " @ " + safeText(r.Revision));
  if (!blank(r.Err)) {
    b.push_back("");
    add(b, prose(r.Err, inner, 2));
  }
  // The folder note, the key rows and the closing hints all read this one offer, so they agree on
  // what can be done.
  const mmRecoveryOffer offer = recoveryOffer(m, r);
  // A held folder gets a plain statement that it is unchanged, in place of the promise that resume
  // reuses its files.
  if (offer.held) {
    add(b, {"", "Nothing in that folder was changed."});
  } else if (!blank(r.HostPath)) {
    add(b, {"", "Existing local files are preserved here (resume reuses them):"});
    add(b, value(r.HostPath, inner));
  }
  if (!blank(r.Output)) {
    add(b, {"", "Recent output:"});
    add(b, mmLastLines(r.Output, 8));
  }
  // Only the actions that can act now are listed, and only the remedy
  // that fits the cause.
  add(b, {"", "Choose a recovery action:"});
  // The wording follows what blocks the download: Docker not yet asked comes before a missing
  // image, and the plain resume text is left for when neither applies.
  if (offer.retry) {
    b.push_back(
        offer.dockerUnasked
            ? std::string("  r  Check again (the download starts once Docker answers)")
        : offer.noImage
            ? std::string("  r  Retry the download (after installing a downloader image)")
            : std::string(
                  "  r  Retry resume (same repo and directory; finished files are reused)"));
  }
  if (offer.verify) b.push_back("  v  Verify local files");
  if (offer.log) b.push_back("  l  View log:  " + safeText(r.LogPath));
  if (offer.remove) b.push_back("  d  Delete exact model directory");
  b.push_back("  esc  Back");
  // What "v" answered stands under the keys, in view.
  int answer = -1;
  if (m.mmVerify) {
    // Taken before the rows are added, plus 1 for the blank row: with 12 rows so far, the blank is
    // row 12 and the result row 13. Without a verify result it stays -1, meaning no row.
    answer = static_cast<int>(b.size()) + 1;
    add(b, {"", "Verify result: " + safeText(m.mmVerify->Status)});
    for (const auto& d : m.mmVerify->Details) b.push_back("  " + safeText(d));
  }
  // At most one remedy is shown, the most specific first: the image gap, then a missing image,
  // then repo access.
  if (gap != installer::DownloaderImageGap::kNone) {
    b.push_back("");
    add(b, downloaderImageGapLines(gap, inner, 0));
  } else if (offer.noImage) {
    b.push_back("");
    add(b, prose(kNoImageHint, inner, 0));
  } else if (offer.access) {
    add(b, {"", kGatedHint});
  }
  add(b, {"", kMMWorkflowLine});
  return heldCardBody(m, title, b, width, 2, answer);
}

}  // namespace varnex::frontend
