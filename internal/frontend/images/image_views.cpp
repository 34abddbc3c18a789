/*
 * Turns the Image Manager state held in Model into text cards. imageManagerCard takes the title
 * from the mode, then either wraps the running body or hands over to the view for that mode; each
 * view reads the Model without changing it and returns an imgCard of title, body lines, tone and,
 * for some phases, the index of an input or question row. renderImageManager and imageManagerBody
 * both start from that card and differ in how they lay it out. The views that wrap text rely on
 * the inner width worked out in imageManagerCard. The row layout of the installed list lives in
 * imgListRows, which imgListRow reuses for a single entry.
 */
#include "internal/frontend/images/image_views.hpp"

#include <algorithm>
#include <array>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/images/image_manager.hpp"
#include "internal/frontend/jobs/job_helpers.hpp"
#include "internal/frontend/jobs/running.hpp"
#include "internal/frontend/jobs/stream.hpp"
#include "internal/installer/images/byte_sizes.hpp"
#include "internal/installer/images/tuned.hpp"
#include "internal/sys/text.hpp"
#include "uikit/components/card.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace layout = uikit::layout;

namespace {

// Shown as the tag of a running manifest fetch or install that holds no tag
// at all (its screen was reopened before the result came).
constexpr std::string_view kFallbackTunedTag =
    "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix";

// A std::string copy, so the reminder can stand directly in the brace lists that build Lines and
// be passed to wrapped as it is.
const std::string kReminder(kImageReminder);

// The two arguments must be different vectors: insert may not take its range from the container it
// is growing.
void append(Lines& body, const Lines& more) { body.insert(body.end(), more.begin(), more.end()); }

// A text from outside, or "—" when it is blank.
std::string dash(std::string_view s) { return layout::orDash(safeText(s)); }

// Maps the textual answer of a support check to a word. Only "1" and "0", after trimming, count as
// answers; an empty or any other text becomes "unknown" rather than "no", so a check that gave
// nothing is not read as a refusal.
std::string supportText(std::string_view v) {
  const auto t = sys::TrimSpace(v);
  if (t == "1") return "yes";
  if (t == "0") return "no";
  return "unknown";
}

std::string yesNo(bool v) { return v ? "yes" : "no"; }

// Lets through just the two known words. Any other status, an empty one included, is shown as
// "unknown", which is also why the result needs no safeText.
std::string statusText(std::string_view s) {
  if (s == "missing" || s == "present") return std::string(s);
  return "unknown";
}

// A size of zero or below is treated as not stated and shown as a dash instead of a zero size.
std::string archiveSizeText(int64_t size) {
  return size > 0 ? installer::FormatBytesHuman(size) : "—";
}

// The blank line, reminder, blank line and key line most bodies end with.
Lines closing(const std::string& keys) { return {"", kReminder, "", keys}; }

Lines wrapped(std::string_view text, int w, int indent) {
  return layout::wrapTextLines(safeText(text), w, indent);
}

// The last 8 lines of a result's output, each after two blanks.
Lines recentOutput(std::string_view output) {
  // Splits first and cleans each kept line afterwards, so the newlines still separate lines when
  // the last 8 are picked.
  Lines out;
  for (const auto& l : layout::lastLines(sys::Split(output, "\n"), 8))
    out.push_back("  " + safeText(l));
  return out;
}

// The card for a state that has no result to show: the reminder alone, in the neutral tone 0. The
// views return it before dereferencing an optional result, so a mode opened without data still
// draws.
imgCard fallback(const std::string& title) { return {title, {kReminder}, 0}; }

// Every mode other than imgModeVerifySymInt4 reads as fp8, so this is meaningful only for the two
// verify modes, which is where it is called.
std::string methodOf(int mode) { return mode == imgModeVerifySymInt4 ? "sym_int4" : "fp8"; }

// Picks the tag by how much is known: the tag the manifest expects, then the one kept in imgR2Tag,
// then the fixed fallback. A tag of blanks alone counts as absent and falls through to the next
// source, so the running body never shows an empty line in its place.
std::string runningTunedTag(const Model& m) {
  if (m.imgR2Manifest && !sys::TrimSpace(m.imgR2Manifest->Docker.ExpectedLocalTag).empty()) {
    return safeText(m.imgR2Manifest->Docker.ExpectedLocalTag);
  }
  if (!sys::TrimSpace(m.imgR2Tag).empty()) return safeText(m.imgR2Tag);
  return std::string(kFallbackTunedTag);
}

// The order of the checks matters: no result gives the fallback, a Docker error is reported before
// the image list is looked at, and only then does an empty list mean that nothing is installed.
// Otherwise a Docker failure would read as an empty machine.
imgCard listView(const Model& m, const std::string& title, int w) {
  if (!m.imgListResult) return fallback(title);
  const auto& r = *m.imgListResult;
  if (!r.DockerErr.empty()) {
    Lines b{"Docker is unavailable or its socket cannot be accessed.", ""};
    append(b, wrapped(r.DockerErr, w, 2));
    append(b, closing("r retry, esc back."));
    return {title, b, 3};
  }
  // The key line is cut to the inner width instead of wrapped, so it stays a single row at the
  // bottom of the card.
  const std::string keys = layout::Truncate("r refresh, esc back.", w);
  if (r.Images.empty()) {
    Lines b = wrapped("No Intel vLLM / recipe images are installed locally.", w, 0);
    b.push_back("");
    append(b, wrapped("Use Pull exact pinned tag to install one.", w, 0));
    b.push_back("");
    append(b, wrapped(kReminder, w, 0));
    append(b, {"", keys});
    return {title, b, 2};
  }
  Lines b = wrapped("Installed Intel vLLM / recipe images:", w, 0);
  b.push_back("");
  std::vector<imgListEntry> shown;
  // Unless allRows is set, at most kImageListRows entries are drawn. With 30 images and a limit of
  // 20, for instance, 20 rows appear and the closing line speaks of the remaining 10.
  const size_t count = m.allRows ? r.Images.size() : std::min(r.Images.size(), kImageListRows);
  for (size_t i = 0; i < count; i++) {
    const auto& img = r.Images[i];
    // The fields are cleaned before imgListRows sees them, because it measures column widths and
    // must measure the text that is really printed.
    shown.push_back(
        {safeText(img.Ref), safeText(img.ID), safeText(img.Size), safeText(img.Created)});
  }
  append(b, imgListRows(shown, w));
  if (r.Images.size() > count) append(b, {"", moreRowsLine(r.Images.size() - count)});
  b.push_back("");
  append(b, wrapped(kReminder, w, 0));
  append(b, {"", keys});
  return {title, b, 0};
}

// Follows the same order as the installed list: missing result, error, empty answer, rows. Nothing
// here offers a tag for selection; the card only lists.
imgCard tagsView(const Model& m, const std::string& title, int w) {
  if (!m.imgTagResult) return fallback(title);
  const auto& r = *m.imgTagResult;
  const std::string repo = safeText(r.Repo);
  if (!r.Err.empty()) {
    Lines b{"Could not discover remote tags for " + repo + ".", ""};
    append(b, wrapped(r.Err, w, 2));
    append(b, closing("r retry, esc back."));
    return {title, b, 3};
  }
  if (r.Tags.empty()) {
    return {title,
            {"No tags were returned for " + repo + ".", "", kReminder, "", "r refresh, esc back."},
            2};
  }
  Lines b{"Remote tags for " + repo + ":", ""};
  // The limit counts entries of r.Tags, so a latest row uses up one of the places like any other
  // tag.
  const size_t count = m.allRows ? r.Tags.size() : std::min(r.Tags.size(), kImageListRows);
  for (size_t i = 0; i < count; i++) {
    const auto& t = r.Tags[i];
    // A floating tag gets a fixed row without its update time, which shows it exists while making
    // plain that it cannot be pinned.
    if (t.IsLatest) {
      b.push_back("  latest   [floating — refused for pinning, skipped]");
      continue;
    }
    std::string row = "  " + safeText(t.Name);
    if (!t.LastUpdated.empty()) row += "   updated " + safeText(t.LastUpdated);
    b.push_back(row);
  }
  if (r.Tags.size() > count) append(b, {"", moreRowsLine(r.Tags.size() - count)});
  append(b, {"", "Discovery is read-only: no tag is selected, pulled, or written."});
  append(b, closing("r refresh, esc back."));
  return {title, b, 0};
}

// Builds the closing card of a pull. The tone starts at 1 for success and moves to 3 on failure;
// output, log path and cache path are added in either case when they hold something, so a failed
// pull still points to its log.
imgCard pullDone(const Model& m, const std::string& title, int w) {
  if (!m.imgPullResult) return fallback(title);
  const auto& r = *m.imgPullResult;
  Lines b;
  int tone = 1;
  if (r.Success) {
    b = {"Pull complete — the image is present.", "  ref: " + safeText(r.Ref)};
  } else {
    tone = 3;
    b = {"Pull did not complete.", "  ref: " + safeText(r.Ref)};
    if (!r.Err.empty()) {
      b.push_back("");
      append(b, wrapped(r.Err, w, 2));
    }
  }
  if (!sys::TrimSpace(r.Output).empty()) {
    append(b, {"", "Recent output:"});
    append(b, recentOutput(r.Output));
  }
  // The log line brings its own blank line before it, while the cache line below does not, so the
  // two paths stand together as one block when both are set.
  if (!r.LogPath.empty()) append(b, {"", "Pull log: " + safeText(r.LogPath)});
  if (!r.CachePath.empty()) b.push_back("Image cache: " + safeText(r.CachePath));
  append(b, closing("r pull another, esc back."));
  return {title, b, tone};
}

imgCard pullView(const Model& m, const std::string& title, int w) {
  // The last number, 8, is the index of the question row: counting from 0 the body is prompt,
  // blank, command, blank, explanation, blank, reminder, blank, question. Adding or removing a
  // line above the question means changing it too. The -1 says this card has no input row.
  if (m.imgPullPhase == imgPullConfirmPhase) {
    return {title,
            {"Pull this exact pinned image?", "", "  docker pull " + safeText(m.imgPullRef), "",
             "This downloads the image (it can be large) and runs no other command.", "", kReminder,
             "", "Pull? (y/N) — default is No. y pulls, n/esc cancels."},
            2,
            -1,
            8};
  }
  if (m.imgPullPhase == imgPullDonePhase) return pullDone(m, title, w);
  // The rule about latest is said once: by the refusal when it is the one
  // shown, else by the input's own line; the closing lines carry no
  // reminder here.
  const bool latestRefused = sys::Contains(m.imgPullErr, "latest is refused");
  Lines b{
      "Enter an exact pinned tag or a full image reference:", "  " + safeText(m.imgPullInput) + "▌",
      "", "A bare tag is resolved against intel/llm-scaler-vllm.",
      latestRefused ? "The reference must be an exact version tag."
                    : "latest is refused; the reference must be an exact version tag."};
  // The refusal is shown below the typed text, which stays in place so that it can be corrected.
  if (!m.imgPullErr.empty()) {
    b.push_back("");
    append(b, wrapped(m.imgPullErr, w, 2));
  }
  append(b, {"", "Type a tag, enter continues, esc back."});
  // Input index 1 is the second body line, the one holding the typed text and its cursor block.
  // Lines put before it would have to move this index.
  return {title, b, 0, 1};
}

imgCard refInput(const Model& m, const std::string& title, int w, const std::string& note) {
  const bool latestRefused = sys::Contains(m.imgRefErr, "latest is refused");
  Lines b{"Enter an installed image reference (exact tag or full ref):",
          "  " + safeText(m.imgRefInput) + "▌",
          "",
          "A bare tag is resolved against intel/llm-scaler-vllm.",
          latestRefused ? "Unsafe references are refused."
                        : "latest is refused; unsafe references are refused.",
          ""};
  append(b, wrapped(note, w, 0));
  if (!m.imgRefErr.empty()) {
    b.push_back("");
    append(b, wrapped(m.imgRefErr, w, 2));
  }
  append(b, {"", "Type a ref, enter checks, esc back."});
  return {title, b, 0, 1};
}

// Tone 2, not 3: Docker answered and the image simply is not there, which is a finding and not a
// failure.
imgCard missingView(const Model& m, const std::string& title) {
  Lines b{"That image is not installed locally:", "  " + dash(m.imgRefRef), "",
          "No image was pulled. Use Pull exact pinned tag to install it first."};
  append(b, closing("r try another, esc back."));
  return {title, b, 2};
}

// Docker could not be asked: whether the image is installed is not known,
// so nothing is said about it beyond Docker's own error.
imgCard dockerErrView(const Model& m, const std::string& title, int w) {
  Lines b{"Docker could not be asked about that image:", "  " + dash(m.imgRefRef), "", "Error:"};
  append(b, wrapped(m.imgDockerErr, w, 2));
  append(b, {""});
  append(b, wrapped("Whether it is installed is not known. Nothing was pulled or changed.", w, 0));
  append(b, closing("r try another, esc back."));
  return {title, b, 3};
}

// Before the done phase this is the reference input. Afterwards the checks run from least known to
// most: Docker did not answer, the image is missing, there is no result, nothing could be read,
// and last the full or partial table.
imgCard inspectView(const Model& m, const std::string& title, int w) {
  if (m.imgRefPhase != imgRefDonePhase) {
    return refInput(m, title, w,
                    "Inspects only installed images. A missing image is not pulled. Inspecting "
                    "starts a short-lived container of the image (docker run --rm) to read its "
                    "vLLM version and quantization methods.");
  }
  // Asked before imgMissing, because without an answer from Docker the card must not claim that
  // the image is absent.
  if (!m.imgDockerErr.empty()) return dockerErrView(m, title, w);
  if (m.imgMissing) return missingView(m, title);
  if (!m.imgInspect) return fallback(title);
  const auto& i = *m.imgInspect;
  if (i.ReadNothing()) {
    // Nothing answered: a failure, with what each query said.
    Lines b{"The image could not be inspected.", "  ref: " + dash(i.ImageRef), "", "Errors:"};
    for (const auto& f : i.Failures) append(b, wrapped(f, w, 2));
    append(b, {"", "No image cache entry was written."});
    append(b, closing("r inspect another, esc back."));
    return {title, b, 3};
  }
  Lines b{"Inspected installed image:",
          "",
          "  ref:         " + dash(i.ImageRef),
          "  image id:    " + dash(i.ImageID),
          "  created:     " + dash(i.Created),
          "  size:        " + dash(i.Size),
          "  entrypoint:  " + dash(i.Entrypoint),
          "  vLLM:        " + dash(i.VLLMVersion),
          "  quant list:  " + dash(i.QuantizationList),
          "  fp8:         " + supportText(i.SupportsFP8),
          "  sym_int4:    " + supportText(i.SupportsSymInt4)};
  if (!i.Failures.empty()) {
    // Some queries answered: what they read stands, the rest is named.
    append(b, {"", "Not read:"});
    for (const auto& f : i.Failures) append(b, wrapped(f, w, 2));
  }
  if (!m.imgInspectCache.empty()) append(b, {"", "Image cache: " + safeText(m.imgInspectCache)});
  append(b, closing("r inspect another, esc back."));
  // Complete reads get the success tone 1; a table with gaps gets 2, since the values shown hold
  // but some queries failed.
  return {title, b, i.Failures.empty() ? 1 : 2};
}

// Serves both the fp8 and the sym_int4 mode; methodOf turns the mode into the name printed. The
// early exits are in the same order as in inspectView, with the Docker error ahead of the missing
// image.
imgCard verifyView(const Model& m, const std::string& title, int w) {
  if (m.imgRefPhase != imgRefDonePhase) {
    return refInput(m, title, w,
                    "Checks only installed images. A missing image is not pulled. Without a "
                    "cached answer, checking starts a short-lived container of the image "
                    "(docker run --rm).");
  }
  if (!m.imgDockerErr.empty()) return dockerErrView(m, title, w);
  if (m.imgMissing) return missingView(m, title);
  Lines b{"Quantization support check:",     "", "  image: " + dash(m.imgRefRef),
          "  quant: " + methodOf(m.imgMode), "", "  result: " + supportText(m.imgVerify)};
  append(b, closing("r check another, esc back."));
  // "1" gives the success tone, "0" the error tone, and anything else the cautionary 2, so an
  // undecided check looks neither like support nor like a lack of it.
  const int tone = m.imgVerify == "1" ? 1 : m.imgVerify == "0" ? 3 : 2;
  return {title, b, tone};
}

// Draws one block per recipe, with any Docker errors gathered above the blocks. There is no
// separate case for a missing result: no rows at all is reported as no recipes found.
imgCard recipeView(const Model& m, const std::string& title, int w) {
  if (m.imgRecipeRows.empty()) {
    return {title, {"No recipes were found.", "", kReminder, "", "r refresh, esc back."}, 2};
  }
  Lines b{"Recipe image status:", ""};
  // Docker's error, once (it is the same for every row when Docker is down).
  std::vector<std::string> errs;
  // Collects each different error once, in order of first appearance: five rows with the same
  // message give one entry. It goes over all rows, not just those drawn, so an error on a row
  // hidden by the limit is still told.
  for (const auto& r : m.imgRecipeRows) {
    if (!r.Err.empty() && std::find(errs.begin(), errs.end(), r.Err) == errs.end()) {
      errs.push_back(r.Err);
    }
  }
  if (!errs.empty()) {
    append(b, wrapped("Docker did not answer, so whether these images are installed is unknown:", w,
                      0));
    for (const auto& e : errs) append(b, wrapped(e, w, 2));
    b.push_back("");
  }
  const size_t count =
      m.allRows ? m.imgRecipeRows.size() : std::min(m.imgRecipeRows.size(), kImageListRows);
  for (size_t i = 0; i < count; i++) {
    const auto& r = m.imgRecipeRows[i];
    b.push_back(std::string(r.Recommended ? "★ " : "  ") + safeText(r.RecipeID) + "   [" +
                statusText(r.Status) + "]");
    b.push_back("    image: " + dash(r.Image));
    // The eager image is optional and its line is dropped when blank, unlike the other fields,
    // which show a dash.
    if (!sys::TrimSpace(r.EagerImage).empty()) b.push_back("    eager: " + safeText(r.EagerImage));
    b.push_back("    quant: " + dash(r.Quant) + "   dtype: " + dash(r.DType));
  }
  if (m.imgRecipeRows.size() > count) append(b, {"", moreRowsLine(m.imgRecipeRows.size() - count)});
  append(b, {"", "★ marks the recipe recommended for the detected hardware.",
             "Read-only: no image is pulled, built, or removed."});
  append(b, closing("r refresh, esc back."));
  // A single row with an error is enough for tone 2, because part of the status list is then
  // unknown.
  return {title, b, errs.empty() ? 0 : 2};
}

// Builds the closing card of a tuned image install. Success shows the tag and a shortened
// checksum; failure shows the three step flags instead, so that "downloaded: yes, checksum
// verified: no, loaded: no" tells at which step it stopped.
imgCard r2Done(const Model& m, const std::string& title, int w) {
  if (!m.imgR2Result) return fallback(title);
  const auto& r = *m.imgR2Result;
  const std::string tag = safeText(r.Manifest.Docker.ExpectedLocalTag);
  Lines b;
  int tone = 1;
  if (r.Success) {
    b = {"Install complete — the tuned image is present.", "  tag: " + tag,
         "  sha256 verified: " + layout::checksumPrefix(safeText(r.SHA256))};
  } else {
    tone = 3;
    b = {"Install did not complete.", "  tag: " + tag,
         "  downloaded: " + yesNo(r.Downloaded) + "   checksum verified: " + yesNo(r.Verified) +
             "   loaded: " + yesNo(r.Loaded)};
    if (!r.Err.empty()) {
      b.push_back("");
      append(b, wrapped(r.Err, w, 2));
    }
  }
  if (!sys::TrimSpace(r.Output).empty()) {
    append(b, {"", "Recent output:"});
    append(b, recentOutput(r.Output));
  }
  if (!r.ArchivePath.empty()) append(b, {"", "Archive: " + safeText(r.ArchivePath)});
  // Listed on success and failure alike, so that whoever reads the card knows which paths the
  // install made on disk.
  if (!r.Created.empty()) {
    b.push_back("Created for the archive:");
    for (const auto& f : r.Created) append(b, wrapped(f, w, 2));
  }
  if (!r.LogPath.empty()) b.push_back("Load log: " + safeText(r.LogPath));
  append(b, closing("r re-fetch, esc back."));
  return {title, b, tone};
}

// One case per phase of the install: choose, confirm, done, failed. Phases without a case, such as
// installing, are drawn by imgRunningBody while imgRunning is set and show the fallback card
// otherwise.
imgCard r2View(const Model& m, const std::string& title, int w) {
  switch (m.imgR2Phase) {
    case imgR2Choose: {
      const auto choices = r2InstallChoices();
      // The host check comes before the list of choices. When it reports a problem the same images
      // are still named, but without a selection mark, and esc is the only key offered.
      if (const std::string problem = tunedHostProblem(); !problem.empty()) {
        // Said before any key: no choice is offered that cannot be fetched.
        Lines b = tunedHostProblemLines(safeText(problem), w);
        b.insert(b.end(), {"", "The tuned runtime image it would install:"});
        for (const auto& c : choices) {
          b.push_back("  " + c.label);
          b.push_back("      tag: " + c.tag);
        }
        append(b, closing("esc back."));
        return {title, b, 2};
      }
      Lines b{"Choose the tuned runtime image to install from Cloudflare R2:", ""};
      for (size_t i = 0; i < choices.size(); i++) {
        // The mark goes to the row whose index equals imgR2SelIdx; the other rows get two blanks,
        // so the labels stay aligned.
        b.push_back((static_cast<int>(i) == m.imgR2SelIdx ? "> " : "  ") + choices[i].label);
        b.push_back("      tag: " + choices[i].tag);
      }
      append(b,
             {"",
              "Each image is fetched from its own manifest, its SHA256 verified, then docker load.",
              "", kReminder, "",
              // The arrows choose only among two or more images.
              choices.size() > 1 ? "↑/↓ choose, enter fetches the manifest, esc cancels."
                                 : "enter fetches the manifest, esc cancels."});
      return {title, b, 0};
    }
    case imgR2Confirm: {
      if (!m.imgR2Manifest) return fallback(title);
      const auto& mf = *m.imgR2Manifest;
      Lines b{"Tuned runtime image published on Cloudflare R2:",
              "",
              "  image version: " + dash(mf.Version),
              "  archive size:  " + archiveSizeText(mf.Archive.SizeBytes),
              "  expected tag:  " + dash(mf.Docker.ExpectedLocalTag),
              "  sha256:        " + layout::checksumPrefix(safeText(mf.Archive.SHA256)),
              "  staging path:  " + dash(m.imgR2Staging)};
      // Nothing is made before the yes: a staging folder still missing is
      // named here and made by the install.
      if (!m.imgR2StagingToCreate.empty()) {
        b.push_back("  not there yet; y creates:");
        for (const auto& f : m.imgR2StagingToCreate) append(b, wrapped(f, w, 4));
      }
      append(b,
             {"", "Starting downloads the archive, verifies its SHA256, then runs docker load.",
              "The image is never loaded unless the checksum matches the manifest.", "", kReminder,
              "", "Download & load? (y/N) — default is No. y starts, n/esc cancels."});
      // The question is the last line, and its index is computed from the size because the folder
      // list above adds a varying number of lines. The question must therefore stay last in the
      // body.
      return {title, b, 2, -1, static_cast<int>(b.size()) - 1};
    }
    case imgR2Done:
      return r2Done(m, title, w);
    case imgR2Failed: {
      Lines b{"Could not fetch or validate the Cloudflare manifest.", ""};
      // A blank error becomes a dash, so the card never shows an empty gap where the reason
      // belongs.
      append(b, wrapped(dash(m.imgR2Err), w, 2));
      append(b, closing("r retry, esc back."));
      return {title, b, 3};
    }
    default:
      return fallback(title);
  }
}

}  // namespace

// The table is indexed by the mode itself, so its order has to follow the mode constants, with
// imgModeR2 as the last entry. A new mode needs a name at the matching place. Values outside that
// range fall back to the name of the list mode instead of reading past the table.
std::string imgModeTitle(int mode) {
  static const char* const kNames[] = {
      "List installed images",     "Discover remote Intel tags",
      "Pull exact pinned tag",     "Inspect installed image",
      "Verify image supports fp8", "Verify image supports sym_int4",
      "Recipe image status",       "Cloudflare R2 tuned image install",
  };
  if (mode < 0 || mode > imgModeR2) mode = imgModeList;
  return std::string("Image Manager — ") + kNames[mode];
}

// The body while a job is under way, returned as one string joined by newlines. It ends with the
// reminder and no key line.
std::string imgRunningBody(const Model& m) {
  // A pull keeps its reference in imgPullRef, while inspect and verify use imgRefRef; the
  // remaining modes do not print it.
  const std::string ref = safeText(m.imgMode == imgModePull ? m.imgPullRef : m.imgRefRef);
  Lines b;
  switch (m.imgMode) {
    case imgModeList:
      b = {"Listing installed images…"};
      break;
    case imgModeTags:
      b = {"Querying remote tags…"};
      break;
    case imgModePull:
      b = {"Pulling " + ref + " …", "  docker pull " + ref, "",
           spinnerFrame(m.imgPullSpin) + " pulling… " + std::to_string(m.imgPullElapsed) +
               "s elapsed (live output below)"};
      // Until the first line of output arrives this placeholder fills the live area; after that
      // the collected lines take its place.
      if (m.imgPullLines.empty()) b.push_back("  waiting for docker output…");
      for (const auto& l : m.imgPullLines) b.push_back("  " + safeText(l));
      append(b, {"", jobGoesOnLine(imageJobNote("the pull of " + ref))});
      break;
    case imgModeInspect:
      b = {"Inspecting " + ref + " …"};
      break;
    case imgModeVerifyFP8:
    case imgModeVerifySymInt4:
      b = {"Checking " + methodOf(m.imgMode) + " support for " + ref + " …"};
      break;
    case imgModeRecipes:
      b = {"Gathering recipe image status…"};
      break;
    default:
      // The R2 mode has no case of its own and lands here. It runs two different jobs, told apart
      // by the phase: the long install, with the note that the job goes on, and otherwise the
      // short manifest fetch.
      if (m.imgR2Phase == imgR2Installing) {
        b = {"Downloading, verifying, and loading the tuned image…",
             "",
             "  " + runningTunedTag(m),
             "",
             "This downloads a multi-gigabyte archive, verifies its SHA256, then runs docker load.",
             "",
             jobGoesOnLine(imageJobNote("the install of " + runningTunedTag(m)))};
      } else {
        b = {"Fetching the Cloudflare manifest…", "", "  " + runningTunedTag(m)};
      }
  }
  append(b, {"", kReminder});
  return sys::Join(b, "\n");
}

// Chooses the card for the current state. The inner width is taken from the capped card width, the
// same cap that renderImageManager and imageManagerBody apply when drawing, so the wrapped lines
// fit the card they end up in.
imgCard imageManagerCard(const Model& m, int width) {
  const std::string title = imgModeTitle(m.imgMode);
  const int w = uikit::components::cardInnerWidth(std::min(width, kImageCardWidth));
  // Tested before the mode, so a running job hides whatever result or input the Model still holds
  // from earlier.
  if (m.imgRunning) return {title, sys::Split(imgRunningBody(m), "\n"), 0};
  switch (m.imgMode) {
    case imgModeList:
      return listView(m, title, w);
    case imgModeTags:
      return tagsView(m, title, w);
    case imgModePull:
      return pullView(m, title, w);
    case imgModeInspect:
      return inspectView(m, title, w);
    case imgModeVerifyFP8:
    case imgModeVerifySymInt4:
      return verifyView(m, title, w);
    case imgModeRecipes:
      return recipeView(m, title, w);
    default:
      return r2View(m, title, w);
  }
}

// Draws the card as lines from title, body and tone alone; the input and question indexes are not
// used here.
Lines renderImageManager(const Model& m, int width) {
  const imgCard c = imageManagerCard(m, width);
  return m.splitCard(c.title, sys::Join(c.body, "\n"), std::min(width, kImageCardWidth), c.tone);
}

Body imageManagerBody(const Model& m, int width) {
  const imgCard c = imageManagerCard(m, width);
  const int cardWidth = std::min(width, kImageCardWidth);
  // A question row is passed on only when the card has no input row. Every other card goes to
  // inputCardBody, including those with neither, whose input index is then negative.
  if (c.input < 0 && c.held >= 0)
    return heldCardBody(m, c.title, c.body, cardWidth, c.tone, c.held);
  return inputCardBody(m, c.title, c.body, cardWidth, c.tone, c.input);
}

// Gives the short form of an id: "sha256:0123456789abcdef" becomes "0123456789ab". Blanks are
// trimmed first, since the prefix is recognised only at the very start, and an id of 12 bytes or
// fewer is kept whole.
std::string shortImageID(std::string_view id) {
  std::string_view s = sys::TrimSpace(id);
  if (s.starts_with("sha256:")) s.remove_prefix(std::string_view("sha256:").size());
  // Ids are hex; a longer text is cut at a character boundary all the same.
  if (s.size() > 12) s = sys::CutUTF8(s, 12);
  return std::string(s);
}

// Lays out references with their id, size and created columns. It tries all filled columns first
// and drops the rightmost one until the reference has at least 10 columns of room; if even one
// detail column leaves too little, the references stand alone. A row may take several lines when
// its reference is too wide, so the result can be longer than the input.
Lines imgListRows(const std::vector<imgListEntry>& rows, int width) {
  if (width < 1) return Lines(rows.size(), "");
  // At width 1 or 2 the indent leaves no room for text, so each row becomes blanks of exactly that
  // width.
  if (width - 2 < 1) return Lines(rows.size(), std::string(static_cast<size_t>(width), ' '));
  // The detail cells of every row, and the columns that hold something in
  // some row, each as wide as its widest cell.
  std::vector<std::array<std::string, 3>> cells;
  cells.reserve(rows.size());
  std::array<int, 3> colWidth = {0, 0, 0};
  for (const auto& r : rows) {
    std::array<std::string, 3> c = {shortImageID(r.id), std::string(sys::TrimSpace(r.size)),
                                    std::string(sys::TrimSpace(r.created))};
    for (size_t i = 0; i < c.size(); i++) colWidth[i] = std::max(colWidth[i], layout::Width(c[i]));
    cells.push_back(std::move(c));
  }
  // Columns empty in every row are left out entirely, so they cost neither width nor a gap. If all
  // three are empty, cols is empty, the loop below does not run and only references are printed.
  std::vector<size_t> cols;
  for (size_t i = 0; i < colWidth.size(); i++) {
    if (colWidth[i] > 0) cols.push_back(i);
  }
  const auto refOf = [](const imgListEntry& r) {
    const std::string ref(sys::TrimSpace(r.ref));
    return ref.empty() ? std::string("—") : ref;
  };
  // The reference is typed back exactly (Inspect, Verify): one wider than
  // its column is never cut but stands whole on lines of its own, broken
  // only where the row ends, and its details follow under their columns.
  const auto wholeRef = [width](const std::string& ref) {
    return layout::fitLine("  " + ref, width);
  };
  Lines out;
  out.reserve(rows.size());
  // keep is unsigned, but the loop stops at 0 before keep - 1 could wrap around.
  for (size_t keep = cols.size(); keep >= 1; keep--) {
    int detailWidth = 2 * static_cast<int>(keep - 1);
    for (size_t k = 0; k < keep; k++) detailWidth += colWidth[cols[k]];
    // Takes off the indent of 2, the gap of 3 and the details. With columns 12, 6 and 10 wide, the
    // details need 28 plus 4 for gaps, 32 in all: width 60 leaves room 23 and all three stay,
    // while width 40 leaves 3, so created is dropped and room becomes 40 - 5 - 20 = 15.
    const int room = width - 2 - 3 - detailWidth;
    if (room < 10) continue;
    for (size_t i = 0; i < rows.size(); i++) {
      std::string details;
      for (size_t k = 0; k < keep; k++) {
        if (k > 0) details += "  ";
        details += layout::PadRight(cells[i][cols[k]], colWidth[cols[k]]);
      }
      // Cells are padded so that columns line up, but padding after the last one would only leave
      // blanks at the end of the row.
      details = std::string(sys::TrimRight(details, " "));
      const std::string ref = refOf(rows[i]);
      if (layout::Width(ref) <= room) {
        out.push_back("  " + layout::PadRight(ref, room) + "   " + details);
        continue;
      }
      for (auto& l : wholeRef(ref)) out.push_back(std::move(l));
      // The indent of 2 + room + 3 is where details start on an ordinary row, so they stay in
      // their columns below a long reference.
      out.push_back(std::string(static_cast<size_t>(2 + room + 3), ' ') + details);
    }
    return out;
  }
  // Reached when no set of detail columns leaves 10 columns for the reference: the details go, and
  // the reference is still printed whole.
  for (const auto& r : rows) {
    for (auto& l : wholeRef(refOf(r))) out.push_back(std::move(l));
  }
  return out;
}

// Formats one entry by the same rules, with column widths taken from that entry alone. The result
// may contain newlines when the reference is too wide for its column.
std::string imgListRow(std::string_view ref, std::string_view id, std::string_view size,
                       std::string_view created, int width) {
  return sys::Join(
      imgListRows({{std::string(ref), std::string(id), std::string(size), std::string(created)}},
                  width),
      "\n");
}

}  // namespace varnex::frontend
