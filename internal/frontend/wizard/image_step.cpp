/*
 * Settles whether the Docker image of the chosen recipe is there: it resolves the reference, asks
 * Docker, and for an absent image offers a registry pull, an install from Cloudflare R2 or no
 * install at all, depending on the kind of reference. enterImageCheck starts this, and from then
 * on wizardImagePhase decides which keys work and which card is drawn. An accepted offer runs as a
 * streamed job whose lines, ticks and result return through the hooks at the end, which ignore
 * messages that come outside their phase. A missing image does not block the wizard: the user can
 * still go on to the eager build step without it.
 */
#include "internal/frontend/wizard/image_step.hpp"

#include <algorithm>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/jobs/job_helpers.hpp"
#include "internal/frontend/wizard/steps.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/installer/images/acquire.hpp"
#include "internal/installer/images/imageref.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace term = uikit::term;
namespace layout = uikit::layout;

namespace {

// For display only: a blank reference becomes a dash, and any other has already been through
// safeText. Code that needs the real reference reads wizardImageRef instead.
std::string imageOrDash(const Model& m) {
  if (sys::TrimSpace(m.wizardImageRef).empty()) return "—";
  return safeText(m.wizardImageRef);
}

// Takes the raw value and cleans it itself, so text that already went through safeText, such as
// that of imageOrDash, need not come this way.
void appendWrapped(Lines& body, const std::string& value, int w) {
  for (auto& l : layout::wrapValueLines(safeText(value), w, 2)) body.push_back(std::move(l));
}

// The folders an archive install made for its staging folder, after the
// user's yes: named, as everything it made is.
void appendCreated(Lines& body, const installer::AcquireResult& r, int w) {
  // R2 is tested first because Created is reached through it. Without it, or with an empty list,
  // not even the heading is added.
  if (!r.R2 || r.R2->Created.empty()) return;
  body.insert(body.end(), {"", "Created for the archive:"});
  for (const auto& f : r.R2->Created) appendWrapped(body, f, w);
}

// Leaves four columns for the card around the text and never goes below 8: a width of 100 gives
// 96, and a width of 11 gives 8 instead of 7.
int bodyWidth(int width) { return std::max(width - 4, 8); }

// imageRemedyLines is given the width itself, so its lines are added without a further wrap.
void appendRemedy(Lines& body, const std::string& image, int w) {
  for (auto& l : imageRemedyLines(image, w, 2)) body.push_back(std::move(l));
}

// Shown in the installed, continuing and acquired phases, which share one branch of
// handleWizardImageKey: enter opens the eager step and esc closes the wizard. The other cards have
// their own wording because esc goes back to the recipes there.
const char* kPressContinue =
    "Press enter to continue to the eager image build, or esc to return to the installer menu.";

// The stream helpers work on these members only. They are separate from those of the eager build,
// so the output of one job never lands on the other's card.
StreamFields<pullEvent> pullFields(Model& m) {
  return {m.wizardPullLines, m.wizardPullSpin, m.wizardPullElapsed, m.wizardPullCh};
}

}  // namespace

// Finds the recipe by ID in the plan and resolves its image. Failure is reported through err: no
// plan, an image that does not resolve, or an unknown ID. When only the image fails to resolve,
// recipe is still filled in, so the caller can show the image as the recipe wrote it.
SelectedRecipeRef selectedRecipeRef(const Model& m, const std::string& recipeID) {
  SelectedRecipeRef out;
  if (!m.wizardPlan) {
    out.err = "no plan";
    return out;
  }
  for (const auto& c : m.wizardPlan->Choices) {
    if (c.Recipe.ID != recipeID) continue;
    out.recipe = c.Recipe;
    auto ref = installer::ResolveImageRef("", c.Recipe.Image);
    if (ref.ok()) {
      out.ref = *ref;
    } else {
      out.err = ref.error().message();
    }
    return out;
  }
  out.err = "unknown recipe " + recipeID;
  return out;
}

// The command outlives this call, so it holds its own copy of the reference and a share in the
// runner. Present and Err travel separately because the hook has to tell an image that is not
// installed from a Docker that could not be asked. The reference goes along so that a late answer
// can be recognised.
term::Cmd runWizardImageCheckCmd(const std::string& ref,
                                 std::shared_ptr<const installer::ImageRunner> runner) {
  return term::Cmd([ref, runner]() -> term::Msg {
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(12));
    const installer::ImagePresence presence = installer::CheckImagePresence(ctx, runner.get(), ref);
    return wizardImageCheckMsg{ref, presence.Present, presence.Err};
  });
}

// Entry to the step, and also the way to ask again from the unknown card. The old acquire result
// is dropped first; otherwise wizardImageRefLogPath would prefer the log of the earlier image over
// that of the new one.
term::Cmd enterImageCheck(Model& m, const std::string& recipeID) {
  m.wizardSelectedID = recipeID;
  m.wizardScreen = wizardScreenImage;
  m.wizardAcquireResult.reset();
  const auto sel = selectedRecipeRef(m, recipeID);
  // A recipe without a usable reference goes straight to the acquired phase with a failed result.
  // The ordinary failure card then shows the reason, and Docker is not asked about a reference
  // that could not be resolved.
  if (!sel.err.empty()) {
    m.wizardImageRef = sel.recipe.Image;
    m.wizardImageSource = installer::ClassifyImageAcquisition(sel.recipe.Image);
    m.wizardImagePhase = wizardImageAcquired;
    installer::AcquireResult failed;
    failed.Ref = sel.recipe.Image;
    failed.Err = sel.err;
    m.wizardAcquireResult = failed;
    return {};
  }
  m.wizardImageRef = sel.ref;
  // The source depends on the reference alone, so it can be set before Docker answers.
  m.wizardImageSource = installer::ClassifyImageAcquisition(sel.ref);
  m.wizardImagePhase = wizardImageChecking;
  // A message from an earlier check must not remain, since the unknown card prints this field.
  m.wizardImageErr.clear();
  return runWizardImageCheckCmd(sel.ref, m.instImageRunner);
}

// Going back has two meanings. Once the image question is settled, esc closes the wizard; while an
// image is missing, local-only or unknown, it returns to the recipe list so that another recipe
// can be chosen. Keys are ignored during a check or an install, so a second install cannot be
// started over a running one.
term::Cmd handleWizardImageKey(Model& m, const std::string& key) {
  const bool go = key == "c" || key == "enter";
  const bool back = key == "esc" || key == "backspace";
  switch (m.wizardImagePhase) {
    case wizardImageInstalled:
    case wizardImageContinuing:
    case wizardImageAcquired:
      if (go) return enterEagerCheck(m);
      if (back) closeWizard(m);
      return {};
    case wizardImageMissing:
    case wizardImageR2Offer:
      // No install is offered, nor started, that has no host to come from.
      if ((key == "y" || key == "enter") && wizardImageAcquireOffered(m)) {
        return startWizardImageAcquire(m);
      }
      // Does not leave the step yet: the continuing card first tells the user how to get the
      // image, and enter on that card moves on.
      if (key == "n") m.wizardImagePhase = wizardImageContinuing;
      if (back) m.wizardScreen = wizardScreenRecipes;
      return {};
    case wizardImageLocalOnly:
      if (go) return enterEagerCheck(m);
      if (back) m.wizardScreen = wizardScreenRecipes;
      return {};
    case wizardImageUnknown:
      // Nothing is offered to fetch an image Docker could not be asked about.
      if (key == "r") {
        // Copied because enterImageCheck takes the ID by reference and writes to wizardSelectedID.
        // With the copy, its argument is not the same string as the field it assigns.
        const std::string id = m.wizardSelectedID;
        return enterImageCheck(m, id);
      }
      if (go) return enterEagerCheck(m);
      if (back) m.wizardScreen = wizardScreenRecipes;
      return {};
    default:
      // Checking and acquiring take no key.
      return {};
  }
}

// Recipe and image are cleaned once here, since most cards join them straight into a line. The
// acquired phase has no case of its own and ends in the default branch, which draws the result.
Lines renderWizardImage(const Model& m, int width) {
  const std::string recipe = safeText(m.wizardSelectedID);
  const std::string image = imageOrDash(m);
  switch (m.wizardImagePhase) {
    case wizardImageChecking:
      return wizardCard(m, width, "Install / repair stack — image check",
                        {"Recipe selected: " + recipe, "Image: " + image, "",
                         "Checking whether the recipe image is already installed…"},
                        0);
    case wizardImageInstalled:
      return wizardCard(m, width, "Install / repair stack — image installed",
                        {"Recipe selected: " + recipe, "Image: " + image + "  [INSTALLED]", "",
                         "The recipe image is already installed — continuing without a pull.", "",
                         kPressContinue},
                        1);
    case wizardImageMissing:
      return wizardCard(m, width, "Install / repair stack — image missing",
                        {"Recipe selected: " + recipe, "Recipe image not installed:", "  " + image,
                         "", "Pull it now (exact pinned tag)?", "",
                         "Press y to pull, n to continue without it, or esc to go back."},
                        2);
    case wizardImageContinuing: {
      Lines body = {"Recipe selected: " + recipe, "Image: " + image, "",
                    "Continuing WITHOUT the image installed. Acquire it before launch:"};
      appendRemedy(body, image, bodyWidth(width));
      body.insert(body.end(), {"", kPressContinue});
      return wizardCard(m, width, "Install / repair stack — continuing without image", body, 2);
    }
    case wizardImageAcquiring:
      return renderWizardPulling(m, width);
    case wizardImageUnknown: {
      Lines body = {"Recipe selected: " + recipe, "Image: " + image, "",
                    "Docker could not be asked whether the recipe image is installed:"};
      // An error is prose, so it is wrapped as text; appendWrapped uses the value wrapping meant
      // for references and paths.
      for (auto& l : layout::wrapTextLines(safeText(m.wizardImageErr), bodyWidth(width), 2)) {
        body.push_back(std::move(l));
      }
      body.insert(body.end(),
                  {"", "Nothing is pulled or loaded until Docker answers.", "",
                   "Press r to check again, enter to continue without it, or esc to go back."});
      return wizardCard(m, width, "Install / repair stack — image status unknown", body, 2);
    }
    case wizardImageR2Offer: {
      // The host is looked at each time the card is drawn, and wizardImageAcquireOffered asks the
      // same question when a key arrives. The two have to agree: when there is a problem this card
      // leaves out y, because the key handler would not act on it.
      if (const std::string problem = tunedHostProblem(); !problem.empty()) {
        Lines body = {"Recipe selected: " + recipe,
                      "Tuned runtime image not installed:",
                      "  " + image,
                      "",
                      "This is a local-only tag and is NOT registry-pullable; it is installed",
                      "from Cloudflare R2.",
                      ""};
        for (auto& l : tunedHostProblemLines(safeText(problem), bodyWidth(width))) {
          body.push_back(std::move(l));
        }
        body.insert(body.end(), {"", "Press n to continue without it, or esc to go back."});
        return wizardCard(m, width, "Install / repair stack — tuned image not installed", body, 2);
      }
      return wizardCard(
          m, width, "Install / repair stack — install tuned image from Cloudflare R2",
          {"Recipe selected: " + recipe, "Tuned runtime image not installed:", "  " + image, "",
           "This is a local-only tag and is NOT registry-pullable. Install it from",
           "Cloudflare R2 now (download → SHA256 verify → docker load)?", "",
           "Press y to install from Cloudflare R2, n to continue without it, or esc to go back."},
          2);
    }
    case wizardImageLocalOnly:
      return wizardCard(
          m, width, "Install / repair stack — local image not pullable",
          {"Recipe selected: " + recipe, "Recipe image not installed:", "  " + image, "",
           safeText(installer::LocalImageNotPullableMsg(sys::TrimSpace(m.wizardImageRef))), "",
           "It is not registry-pullable and Varnex has no install source for it.",
           "Press esc to choose another recipe, or enter to continue without it."},
          2);
    default:
      return renderWizardAcquireResult(m, width);
  }
}

// A registry image that is missing can be offered without further conditions, a tuned one only
// while tunedHostProblem is empty. In every other phase the answer is false, so it also tells a
// caller whether an offer is open at all.
bool wizardImageAcquireOffered(const Model& m) {
  if (m.wizardImagePhase == wizardImageMissing) return true;
  return m.wizardImagePhase == wizardImageR2Offer && tunedHostProblem().empty();
}

// The phase changes before the stream starts, because the pull hooks ignore messages outside the
// acquiring phase. The job captures copies of the three smart pointers: AcquireDeps receives only
// raw pointers, and the captures are what keep the objects alive while the job runs.
term::Cmd startWizardImageAcquire(Model& m) {
  m.wizardImagePhase = wizardImageAcquiring;
  const std::string home = m.resolveHome();
  const std::string stamp = fileNameStamp(std::chrono::system_clock::now());
  const std::string ref = m.wizardImageRef;
  auto images = m.instImageRunner;
  auto loader = m.instImageLoadRunner;
  auto http = m.r2Fetcher;
  return startStream<wizardPullLineMsg, wizardPullMsg, wizardPullTickMsg>(
      pullFields(m), "image " + ref, imageJobNote("the install of " + ref),
      [home, stamp, ref, images, loader, http](const StreamEmit& emit) {
        installer::AcquireDeps deps;
        deps.Images = images.get();
        deps.Loader = loader.get();
        deps.HTTP = http.get();
        deps.Paths = installer::ResolveWith(home, "", "");
        // There is no deadline here, unlike the 12 seconds of the check, so a large download on a
        // slow line is not cut off by this context. Progress becomes text through r2ProgressLine
        // and takes the same path as other output. The callback holds emit by reference, so it
        // must not be used after this call returns.
        return installer::EnsureImageAvailable(
            sys::Context::Background(), deps, ref, stamp, emit,
            [&emit](int64_t done, int64_t total) { emit(r2ProgressLine(done, total)); });
      },
      [ref](const std::string& refusal) {
        // A job that is refused ends as a result with Err set, and so reaches the same failure
        // card as an install that ran and failed.
        installer::AcquireResult r;
        r.Ref = ref;
        r.Err = refusal;
        return r;
      });
}

// A path reported by a finished install comes first. During an install there is none, since
// enterImageCheck cleared the result, and the path is worked out from the home folder and the
// reference. An empty reference has no log and gives an empty string.
std::string wizardImageRefLogPath(const Model& m) {
  if (m.wizardImageRef.empty()) return "";
  if (m.wizardAcquireResult && !m.wizardAcquireResult->LogPath.empty()) {
    return m.wizardAcquireResult->LogPath;
  }
  return installer::ImagePullLogPath(installer::ResolveWith(m.resolveHome(), "", ""),
                                     m.wizardImageRef, "");
}

// Joined into one string for splitCard. The source changes only the wording; both kinds of install
// share the same output lines, spinner and elapsed seconds. The reference and log path are wrapped
// to stay readable in full, while each output line is cut to one row.
std::string pullingBody(const Model& m, int width) {
  const int w = bodyWidth(width);
  const bool tuned = m.wizardImageSource == installer::kAcquireTunedR2;
  Lines body = {tuned ? "Installing tuned image from Cloudflare R2:" : "Pulling exact pinned tag:"};
  appendWrapped(body, m.wizardImageRef, w);
  body.insert(body.end(), {"", "Log:"});
  appendWrapped(body, wizardImageRefLogPath(m), w);
  body.push_back("");
  body.push_back(spinnerFrame(m.wizardPullSpin) + (tuned ? " installing… " : " pulling… ") +
                 std::to_string(m.wizardPullElapsed) + "s elapsed (streaming live output below)");
  body.push_back("");
  if (m.wizardPullLines.empty())
    body.push_back(layout::Truncate("  (waiting for docker output…)", w));
  for (const auto& l : m.wizardPullLines) body.push_back(layout::Truncate("  " + safeText(l), w));
  return sys::Join(body, "\n");
}

// The step prefix is added by hand because this card goes through splitCard, as the one for a
// running eager build does.
Lines renderWizardPulling(const Model& m, int width) {
  const bool tuned = m.wizardImageSource == installer::kAcquireTunedR2;
  return m.splitCard(std::string("Install / repair stack — ") +
                         (tuned ? "installing tuned image from Cloudflare R2" : "pulling image"),
                     wizardStepPrefix(m) + pullingBody(m, width), std::min(width, kWizardCardWidth),
                     0);
}

// Also draws failures where no install ever ran: a recipe whose image did not resolve and a job
// that was refused both store a result with Err set. When no result is stored, an empty one is
// drawn.
Lines renderWizardAcquireResult(const Model& m, int width) {
  const int w = bodyWidth(width);
  const bool tuned = m.wizardImageSource == installer::kAcquireTunedR2;
  installer::AcquireResult r;
  if (m.wizardAcquireResult) r = *m.wizardAcquireResult;
  // The dash is meant for the remedy lines at the end; the headline above the error uses
  // wizardImageRef itself.
  const std::string image = sys::TrimSpace(m.wizardImageRef).empty() ? "—" : m.wizardImageRef;
  Lines body;
  if (r.Success) {
    // Docker had the image before anything ran: nothing was pulled,
    // downloaded or verified, and the card says only what happened.
    if (r.AlreadyPresent) {
      body.push_back(tuned ? "Tuned image already present; nothing was downloaded or verified:"
                           : "Image already present; nothing was pulled:");
    } else {
      body.push_back(tuned ? "Tuned image installed from Cloudflare R2:" : "Image pulled:");
    }
    appendWrapped(body, m.wizardImageRef, w);
    if (!tuned) {
      body.insert(body.end(), {"", "Image cache:"});
      appendWrapped(body, r.CachePath, w);
    }
    body.insert(body.end(), {"", "Log:"});
    appendWrapped(body, r.LogPath, w);
    appendCreated(body, r, w);
    body.push_back("");
    for (auto& l : layout::wrapTextLines(kPressContinue, w, 0)) body.push_back(std::move(l));
    // AlreadyPresent is tested before tuned, so a tuned image that Docker already had is titled as
    // present and not as installed.
    return wizardCard(m, width,
                      r.AlreadyPresent ? "Install / repair stack — image already present"
                      : tuned          ? "Install / repair stack — tuned image installed"
                                       : "Install / repair stack — image pulled",
                      body, 1);
  }
  body.push_back(tuned ? "Cloudflare R2 install failed:" : "Image pull failed:");
  appendWrapped(body, m.wizardImageRef, w);
  body.insert(body.end(), {"", "Error:"});
  for (auto& l : layout::wrapTextLines(safeText(r.Err), w, 2)) body.push_back(std::move(l));
  const auto recent = layout::recentResultLines(r.Output);
  if (!recent.empty()) {
    body.insert(body.end(), {"", "Recent output:"});
    for (const auto& l : recent) body.push_back(layout::Truncate("  " + safeText(l), w));
  }
  body.insert(body.end(), {"", "Log:"});
  appendWrapped(body, r.LogPath, w);
  // Listed after a failure as well, because an install can have made folders before it stopped,
  // and the user should learn which ones.
  appendCreated(body, r, w);
  body.insert(body.end(), {"", "Acquire it before launch:"});
  // Enter continues even after a failure, so the card says how to get the image before launch.
  appendRemedy(body, image, w);
  body.push_back("");
  for (auto& l : layout::wrapTextLines(kPressContinue, w, 0)) body.push_back(std::move(l));
  return wizardCard(m, width,
                    tuned ? "Install / repair stack — tuned image install failed"
                          : "Install / repair stack — image pull failed",
                    body, 2);
}

// These hooks are where results of the check and the install enter the Model. The three for the
// install share one phase test and leave the stream number to the accept helpers.
std::vector<MessageHook> wizardImageMessages() {
  const auto acquiring = [](const Model& m) {
    return wizardAt(m, wizardScreenImage, wizardImageAcquiring);
  };
  return {
      OnMessage<wizardPullLineMsg>([acquiring](Model& m, const wizardPullLineMsg& msg) {
        if (!acquiring(m)) return term::Cmd{};
        return acceptStreamLine<wizardPullLineMsg, wizardPullMsg>(pullFields(m), msg.stream,
                                                                  msg.line);
      }),
      OnMessage<wizardPullMsg>([acquiring](Model& m, const wizardPullMsg& msg) {
        // The phase test comes first and stops the expression, so acceptStreamFinal does not touch
        // the stream fields outside the acquiring phase. Storing the result along with the new
        // phase gives the result card its data from the first drawing.
        if (!acquiring(m) || !acceptStreamFinal(pullFields(m), msg.stream)) return term::Cmd{};
        m.wizardAcquireResult = msg.result;
        m.wizardImagePhase = wizardImageAcquired;
        return term::Cmd{};
      }),
      OnMessage<wizardPullTickMsg>([acquiring](Model& m, const wizardPullTickMsg& msg) {
        if (!acquiring(m)) return term::Cmd{};
        return acceptStreamTick<wizardPullTickMsg>(pullFields(m), msg.stream);
      }),
      OnMessage<wizardImageCheckMsg>([](Model& m, const wizardImageCheckMsg& msg) {
        // An answer counts only while the check is still open and only for the reference it was
        // asked about. With x:1 asked and x:2 selected since, the message is dropped and the newer
        // check decides.
        if (!wizardAt(m, wizardScreenImage, wizardImageChecking) || msg.ref != m.wizardImageRef) {
          return term::Cmd{};
        }
        if (msg.exists) {
          m.wizardImagePhase = wizardImageInstalled;
          return term::Cmd{};
        }
        // This has to come before the classification below. A Docker that gave no answer would
        // otherwise look like a missing image, and the user would be offered a pull that may not
        // be needed.
        if (!msg.dockerErr.empty()) {
          m.wizardImageErr = msg.dockerErr;
          m.wizardImagePhase = wizardImageUnknown;
          return term::Cmd{};
        }
        // From here on the image is known to be absent, and its source picks the card: a tuned
        // image gets the R2 offer, a local-only one gets no offer, and the rest are offered as a
        // pull.
        m.wizardImageSource = installer::ClassifyImageAcquisition(m.wizardImageRef);
        if (m.wizardImageSource == installer::kAcquireTunedR2) {
          m.wizardImagePhase = wizardImageR2Offer;
        } else if (m.wizardImageSource == installer::kAcquireLocalOnly) {
          m.wizardImagePhase = wizardImageLocalOnly;
        } else {
          m.wizardImagePhase = wizardImageMissing;
        }
        return term::Cmd{};
      })};
}

}  // namespace varnex::frontend
