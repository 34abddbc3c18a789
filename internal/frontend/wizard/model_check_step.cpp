/*
 * Runs the wizard's model step: it locates the recipe's model on disk, verifies a copy that is
 * there or estimates and downloads one that is not, and then hands over to the profile step. The
 * phase in wizardModelCheckPhase steers it. A key in a resting phase sets a busy phase and returns
 * a command; the command works on copied values and answers with a message; the hook takes that
 * message only in the phase waiting for it, stores the result in the Model and sets the next
 * phase. The cards are drawn from the same phase and results. Key handler and cards share the
 * predicates for placeholder, offline recipe and confirmed image, so a change to one of these
 * rules has to keep both in step.
 */
#include "internal/frontend/wizard/model_check_step.hpp"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "internal/frontend/jobs/job_helpers.hpp"
#include "internal/frontend/wizard/card_text.hpp"
#include "internal/frontend/wizard/steps.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/installer/images/imageref.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/installer/models/profilegen.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/sys/context.hpp"

namespace varnex::frontend {

namespace term = uikit::term;
namespace card = wizardcard;

namespace {

// Each limit covers the whole job, the picking of the downloader image included: 300 s is five
// minutes for an estimate, 21600 s is six hours for a download.
constexpr int kEstimateSeconds = 300;
constexpr int kDownloadSeconds = 21600;

const char* const kCheckTitle = "Install / repair stack — model check";
const char* const kEstimateTitle = "Install / repair stack — model estimate";
const char* const kDownloadTitle = "Install / repair stack — model download";

// Ties the stream helpers to the wizard's download fields. Starting, lines, ticks and the final
// result all go through this one set, so they agree on which stream is the current one.
StreamFields<downloadEvent> downloadFields(Model& m) {
  return {m.wizardDownloadLines, m.wizardDownloadSpin, m.wizardDownloadElapsed, m.wizardDownloadCh};
}

// The token as the environment holds it now; "" when unset.
std::string hfTokenNow() {
  // getenv gives null for an unset variable, and a std::string must not be built from null. The
  // jobs call this when they run, so the token is not kept in the Model.
  const char* v = std::getenv("HF_TOKEN");
  return v ? std::string(v) : std::string();
}

// The download's time stamp: local time with its zone offset.
std::string localRFC3339(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  ::localtime_r(&secs, &local);
  // The text is 24 characters: 19 for date and time and 5 for an offset such as +0200. %z writes
  // the offset without the colon that RFC 3339 asks for, so one is put in at index 22, before the
  // last two digits.
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string s = buf;
  // "+0200" → "+02:00".
  if (s.size() >= 5) s.insert(s.size() - 2, ":");
  return s;
}

const char* const kOfflineNoRemote =
    "This recipe runs offline: it cannot use the remote model reference.";

// "Press s to skip …", or why there is no skip.
std::string skipLine(const Model& m) {
  return wizardRemoteModelUsable(m)
             ? "Press s to skip local model download."
             : "No skip: this recipe runs offline and needs the local model.";
}

// What the model check says of a recipe whose model is a placeholder: it is
// never downloaded, and how the model is set instead.
Lines placeholderLines(const Model& m, int w) {
  const auto& c = m.wizardModelCheck;
  // The check's own source comes first; the recipe's is used while there is no check or its source
  // is empty.
  const std::string source = c && !c->Source.empty() ? c->Source : selectedRecipe(m).ModelSource;
  Lines body = {"The recipe's model is a placeholder, not a model:"};
  card::value(body, source, w);
  body.push_back("");
  // Has to follow the rule in skipModelDownload, which does nothing for an offline recipe:
  // offering "s" there would name a dead key.
  if (wizardRemoteModelUsable(m)) {
    card::prose(body,
                "It is never downloaded. Set the model first: press s to skip the download; then, "
                "on the profile this wizard makes, set MODEL with Edit profiles → MODEL or Model "
                "Manager → Quick set MODEL.",
                w, 0);
    body.insert(body.end(), {"", "Press s to skip local model download.", "Press esc to abort."});
  } else {
    card::prose(body,
                "It is never downloaded, and this recipe runs offline, so it cannot use a remote "
                "model reference either: choose another recipe.",
                w, 0);
    body.insert(body.end(), {"", "Press esc to abort."});
  }
  return body;
}

// Lets the cards read the check's fields without testing for one: without a check they get a
// shared empty object. The reference points into the Model, so it must not be kept across a change
// of wizardModelCheck.
const installer::ModelCheck& heldCheck(const Model& m) {
  static const installer::ModelCheck kNone;
  return m.wizardModelCheck ? *m.wizardModelCheck : kNone;
}

// A folder that can be read and holds no entry; anything unreadable counts
// as holding something.
bool emptyFolder(const std::string& path) {
  // The error_code form reports an unreadable or missing path instead of throwing out of the
  // command.
  std::error_code ec;
  const bool empty = std::filesystem::is_empty(path, ec);
  return !ec && empty;
}

// What profile generation will say of the recipe's image, told before any
// download is offered. Empty when the image is there.
Lines recipeImageLines(const Model& m, int w) {
  Lines body;
  // At most one of the two fields is filled, as checkRecipeImage returns either an absent image or
  // an error. With both empty the card gets no note.
  if (!m.wizardRecipeImageAbsent.empty()) {
    body.insert(body.end(), {"", "Recipe image not installed:"});
    card::value(body, m.wizardRecipeImageAbsent, w);
    card::prose(body, "Profile generation will refuse this recipe until the image is installed.", w,
                0);
    for (auto& l : imageRemedyLines(m.wizardRecipeImageAbsent, w, 2)) body.push_back(l);
  } else if (!m.wizardRecipeImageErr.empty()) {
    body.insert(body.end(),
                {"", "Docker could not be asked whether the recipe image is installed:"});
    card::prose(body, m.wizardRecipeImageErr, w, 2);
    card::prose(
        body, "Profile generation will refuse this recipe unless Docker confirms the image.", w, 0);
  }
  return body;
}

// The card's body with the image lines before what it offers (its first
// "Press …" or recovery line), and its tone raised to warn when they say
// something.
std::pair<Lines, int> withRecipeImage(const Model& m, Lines body, int tone, int w) {
  // Works on the finished body, so the cards themselves need no knowledge of the image note.
  Lines note = recipeImageLines(m, w);
  if (note.empty()) return {std::move(body), tone};
  // The place is found by the text of the line. "Press Enter to download." matches, an indented "
  // Press r …" does not. A card whose offer is worded differently gets the note at its end.
  auto at = std::find_if(body.begin(), body.end(), [](const std::string& l) {
    return l.starts_with("Press ") || l == "Choose a recovery action:";
  });
  // Steps back over the blank line before the offer. The note begins with a blank line of its own,
  // so the one stepped over then parts the note from the offer. The test for begin comes first
  // because the line before it is read.
  if (at != body.begin() && at != body.end() && (at - 1)->empty()) --at;
  body.insert(at, note.begin(), note.end());
  // Keeps the stronger of the two tones: a clean download's 1 becomes 2, and a 2 stays 2.
  return {std::move(body), std::max(tone, 2)};
}

// Says why the model has no usable folder. A folder known to hold another repository comes first,
// then one whose owner cannot be read; any other error is told as a source that gave no local
// path.
Lines errorCard(const Model& m, int w) {
  const auto& c = heldCheck(m);
  Lines body = {"Model check:", "", "Recipe model:"};
  card::value(body, c.Source, w);
  body.insert(body.end(),
              {"", !c.HeldBy.empty() ? "Its folder holds another repository; nothing goes into it:"
                   : !c.OwnerUnknown.empty()
                       ? "Its folder's owner cannot be read; nothing goes into it:"
                       : "The model source could not be resolved to a safe local path:"});
  card::prose(body, c.Err, w, 2);
  body.insert(body.end(), {"", "Press esc to return to the installer menu."});
  return body;
}

// Returns the body together with its tone, so the caller can still raise the tone when it adds the
// image note.
std::pair<Lines, int> renderWizardVerify(const Model& m, int w) {
  Lines body = {"Model check:", "", "Local model:"};
  card::value(body, heldCheck(m).LocalPath, w);
  body.push_back("");
  if (!m.wizardVerify) {
    body.push_back("Verification: (no result)");
    return {body, 0};
  }
  const auto& v = *m.wizardVerify;
  body.push_back("Verification:");
  body.push_back("  " + safeText(v.Status));
  body.insert(body.end(), {"", "Details:"});
  if (v.Details.empty()) body.push_back("  —");
  for (const auto& d : v.Details) card::prose(body, d, w, 2);
  body.push_back("");
  // A failed verification is treated as an unfinished download: Enter leads back through the
  // estimate into the same folder. Any other status lets the user go on to the profile.
  if (v.Status == installer::kVerifyFail) {
    body.push_back("Partial local model detected.");
    body.push_back(
        "Existing local files are preserved and finished files are reused when possible.");
    body.push_back("");
    body.push_back("Press Enter to resume download into this directory, or esc to abort.");
  } else {
    body.push_back(
        "Press Enter to continue to profile generation, or esc to return to the installer menu.");
  }
  // Only a pass gets the plain tone. A status that is neither pass nor fail may continue, but is
  // shown as a warning.
  return {body, v.Status == installer::kVerifyPass ? 0 : 2};
}

// Shows what the estimate found and then one of two endings: the download offer when an image was
// confirmed, or the reason why there is none, with "r" to ask again.
std::pair<Lines, int> renderWizardEstimate(const Model& m, int w) {
  const auto& c = heldCheck(m);
  Lines body = {"Model estimate:", "", "Model:"};
  card::value(body, c.Source, w);
  body.insert(body.end(), {"", "Revision:"});
  card::value(body, c.Revision, w);
  body.insert(body.end(), {"", "Downloader image:"});
  card::value(body, m.wizardEstimate ? m.wizardEstimate->Image : std::string(), w);
  body.insert(body.end(), {"", "Free space:"});
  // The estimate's own figure wins; without one the line is worked out from the model information,
  // which may say "unavailable".
  const std::string free = m.wizardEstimate && !m.wizardEstimate->FreeSpace.empty()
                               ? m.wizardEstimate->FreeSpace
                               : modelFreeSpaceLine(m);
  card::value(body, free, w);
  body.insert(body.end(), {"", "Estimate:"});
  int tone = 0;
  // An error goes before any output. With neither, the card says that there is no estimate; the
  // download can still be offered, since that hangs on the image and not on the size.
  if (m.wizardEstimate && !m.wizardEstimate->Err.empty()) {
    card::prose(body, m.wizardEstimate->Err, w, 2);
    tone = 2;
  } else if (m.wizardEstimate && !sys::TrimSpace(m.wizardEstimate->SizeOutput).empty()) {
    // Newlines at the end are taken off first, as splitting "a\n" would give "a" and an empty
    // piece that shows as a blank line.
    std::string out = m.wizardEstimate->SizeOutput;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    for (const auto& piece : sys::Split(out, "\n")) card::prose(body, piece, w, 2);
  } else {
    body.push_back("  (size estimate unavailable)");
  }
  // The same test decides in the key handler whether Enter starts the download, so the offer and
  // the key agree.
  if (wizardDownloadOffered(m)) {
    body.insert(body.end(), {"", "Press Enter to download.", skipLine(m), "Press esc to abort."});
    return {body, tone};
  }
  // No image Docker confirmed: a download could only fail, so none is
  // offered; the picker's words stand above under "Estimate:".
  body.push_back("");
  // The kind of gap is read back from the picker's error text, which runWizardEstimateCmd put into
  // Err. An error it cannot place gives no lines, and the general sentence is used instead.
  const auto gap = installer::DownloaderImageGapOf(m.wizardEstimate ? m.wizardEstimate->Err : "");
  const Lines why = downloaderImageGapLines(gap, w, 0);
  if (why.empty()) {
    card::prose(body, "No downloader image was confirmed, so no download can start.", w, 0);
  } else {
    body.insert(body.end(), why.begin(), why.end());
  }
  body.insert(body.end(),
              {"", "Press r to check again.", skipLine(m), "Press esc to abort."});
  return {body, 2};
}

// Draws three outcomes: a finished download, one that never started because no image was
// confirmed, and one that failed. They differ in the keys they offer.
std::pair<Lines, int> renderWizardDownloadResult(const Model& m, int w) {
  if (!m.wizardDownloadResult) return {{"Model download produced no result."}, 2};
  const auto& r = *m.wizardDownloadResult;
  Lines body;
  if (r.Success) {
    body.push_back("Model downloaded:");
    card::value(body, r.HostPath, w);
    body.insert(body.end(), {"", "model.json:", r.ModelJSONWritten ? "  written" : "  NOT written",
                             "", "Verification:", "  " + safeText(r.Verify.Status)});
    if (!r.Verify.Details.empty()) {
      body.insert(body.end(), {"", "Details:"});
      for (const auto& d : r.Verify.Details) card::prose(body, d, w, 2);
    }
    body.push_back("");
    card::prose(body,
                "Press enter to continue to profile generation, or esc to return to the installer "
                "menu.",
                w, 0);
    // Success means the files came down, not that all is well. A model.json that was not written,
    // or a verification that did not pass, turns the success tone 1 into the warning tone 2.
    const bool clean = r.ModelJSONWritten && r.Verify.Status == installer::kVerifyPass;
    return {body, clean ? 1 : 2};
  }
  // Has to come before the general failure card, which shows a log and offers resume and verify; a
  // download that never started has none of these.
  if (const auto gap = downloadNotStarted(r); gap != installer::DownloaderImageGap::kNone) {
    // Nothing ran and nothing was made: no files to resume or verify.
    body.push_back(notStartedHeadline(gap));
    card::value(body, heldCheck(m).Source, w);
    body.insert(body.end(), {"", "Error:"});
    card::value(body, r.Err, w);
    body.push_back("");
    for (auto& l : downloaderImageGapLines(gap, w, 0)) body.push_back(l);
    body.insert(body.end(), {"", "Choose a recovery action:",
                             "  Press r to check again; the download starts once Docker confirms "
                             "a downloader image."});
    if (wizardRemoteModelUsable(m)) {
      body.push_back("  Press Enter to continue using the remote model reference.");
    } else {
      card::prose(body, kOfflineNoRemote, w, 2);
    }
    body.push_back("  Press esc to abort.");
    return {body, 2};
  }
  body.push_back("Model download failed:");
  card::value(body, heldCheck(m).Source, w);
  // Without a counted attempt the line is left out, so the card does not say "after 0 attempts".
  if (r.Attempts > 0) {
    body.push_back("Download failed after " + std::to_string(r.Attempts) + " attempts.");
  }
  body.insert(body.end(), {"", "Error:"});
  card::value(body, r.Err, w);
  body.insert(body.end(), {"", "Log:"});
  card::value(body, r.LogPath, w);
  // A folder held by another repository gets neither the resume text nor the "r" and "v" lines;
  // the key handler ignores both keys in the same case.
  const bool held = r.Held();
  if (held) {
    body.insert(body.end(), {"", "Nothing in that folder was changed."});
  } else if (!sys::TrimSpace(r.HostPath).empty()) {
    body.insert(body.end(), {"", "Existing local files are preserved here (resume reuses them):"});
    for (auto& l : uikit::layout::wrapValueLines(safeText(r.HostPath), w, 2)) body.push_back(l);
  }
  if (!sys::TrimSpace(r.Output).empty()) {
    body.insert(body.end(), {"", "Recent output:"});
    std::string out = r.Output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    for (const auto& l : sys::Split(out, "\n")) card::cut(body, "  " + safeText(l), w);
  }
  body.insert(body.end(), {"", "Choose a recovery action:"});
  // A folder of another repository is neither retried into nor verified.
  if (!held) {
    body.insert(body.end(),
                {"  Press r to retry resume into this directory (finished files are reused).",
                 "  Press v to verify local files.", "  Log path shown above."});
  }
  if (wizardRemoteModelUsable(m)) {
    body.push_back("  Press Enter to continue using the remote model reference.");
  } else {
    card::prose(body, kOfflineNoRemote, w, 2);
  }
  body.push_back("  Press esc to abort.");
  // Filled by the "v" key, which verifies without leaving this phase. startModelDownload clears
  // it, so a result shown here is not from before the latest attempt.
  if (m.wizardVerify) {
    body.push_back("");
    body.push_back("Verify result: " + safeText(m.wizardVerify->Status));
    for (const auto& d : m.wizardVerify->Details) card::prose(body, d, w, 2);
  }
  return {body, 2};
}

}  // namespace

bool wizardRemoteModelUsable(const Model& m) {
  return !installer::recipeForcesOffline(selectedRecipe(m));
}

bool wizardModelPlaceholder(const Model& m) {
  // A blank source is no placeholder here: the check refuses it with its
  // own error card.
  const std::string source = wizardModelCheckRepoRev(m).first;
  return !sys::TrimSpace(source).empty() && installer::isPlaceholderModelSource(source);
}

// wizardDownloadImage is set from the estimate's answer and stays empty when no image could be
// picked, so an image made up of blanks or nothing means no offer.
bool wizardDownloadOffered(const Model& m) {
  return !wizardModelPlaceholder(m) && !sys::TrimSpace(m.wizardDownloadImage).empty();
}

// False without a result: a download that has not reported yet does not count as one that never
// started.
bool wizardDownloadNotStarted(const Model& m) {
  return m.wizardDownloadResult &&
         downloadNotStarted(*m.wizardDownloadResult) != installer::DownloaderImageGap::kNone;
}

// Without a plan or a matching ID the result is an empty recipe. Callers need no null test, but
// have to expect empty strings. The recipe is a copy, so it stays valid when the plan changes.
installer::Recipe selectedRecipe(const Model& m) {
  if (!m.wizardPlan) return {};
  for (const auto& c : m.wizardPlan->Choices) {
    if (c.Recipe.ID == m.wizardSelectedID) return c.Recipe;
  }
  return {};
}

// Source and revision are taken from the same place as a pair. A check with an empty source hands
// both over to the recipe, so one model's name is not joined with another's revision.
std::pair<std::string, std::string> wizardModelCheckRepoRev(const Model& m) {
  if (m.wizardModelCheck && !m.wizardModelCheck->Source.empty()) {
    return {m.wizardModelCheck->Source, m.wizardModelCheck->Revision};
  }
  const auto r = selectedRecipe(m);
  return {r.ModelSource, r.ModelRevision};
}

std::string modelFreeSpaceLine(const Model& m) {
  if (m.wizardModelInfo && !m.wizardModelInfo->Disk.AvailHuman.empty()) {
    return m.wizardModelInfo->Disk.AvailHuman + " available";
  }
  return "unavailable";
}

// Gives one of three answers: both fields empty when there is nothing to report, the image's name
// when Docker says it is absent, or an error when Docker could not tell. A missing img:1 gives
// {"img:1", ""}; a Docker that times out gives {"", its error}.
wizardRecipeImage checkRecipeImage(const sys::Context& ctx, const installer::ImageRunner* images,
                                   const installer::Recipe& recipe) {
  // The same choice profile generation makes: the eager image when the
  // recipe prefers it and it is built, else the recipe's image as written.
  if (recipe.PreferEagerImage && !sys::TrimSpace(recipe.EagerImage).empty() &&
      installer::CheckImagePresence(ctx, images, recipe.EagerImage).Present) {
    return {};
  }
  // A recipe without an image has nothing to look for, which is not the same as an image that is
  // missing.
  if (sys::TrimSpace(recipe.Image).empty()) return {};
  const installer::ImagePresence p = installer::CheckImagePresence(ctx, images, recipe.Image);
  if (p.Present) return {};
  // Absent is a clear answer from Docker; whatever is left is a failed question, and must not be
  // told to the user as a missing image.
  if (p.Absent()) return {recipe.Image, ""};
  return {"", p.Err};
}

term::Cmd runWizardModelCheckCmd(const std::string& modelRoot, const std::string& source,
                                 const std::string& revision,
                                 std::shared_ptr<const installer::ImageRunner> images,
                                 const installer::Recipe& recipe) {
  // Everything is captured by value, and the runner by shared pointer, so the command does not
  // depend on the Model staying as it is.
  return term::Cmd([modelRoot, source, revision, images, recipe]() -> term::Msg {
    wizardModelCheckMsg msg{installer::GatherModelCheck(modelRoot, source, revision)};
    // Existence is asked first, so a folder that is not there is reported as missing and not as
    // empty.
    msg.emptyDir = msg.check.Exists && emptyFolder(msg.check.LocalPath);
    if (images) {
      // One limit for both image looks together. Without it a Docker that hangs would hold the
      // screen in the locating phase, where no key acts, not even esc.
      auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(12));
      msg.image = checkRecipeImage(ctx, images.get(), recipe);
    }
    return msg;
  });
}

term::Cmd runWizardVerifyCmd(const std::string& localPath) {
  return term::Cmd([localPath]() -> term::Msg {
    return wizardVerifyMsg{installer::VerifyLocalModel(localPath)};
  });
}

// Starts the step over. The old check is dropped before the new one is asked for; otherwise
// heldCheck and wizardModelCheckRepoRev would go on giving the earlier recipe's source.
term::Cmd enterModelCheck(Model& m) {
  m.wizardScreen = wizardScreenModelCheck;
  m.wizardModelCheckPhase = wizardCheckLocating;
  m.wizardModelCheck.reset();
  m.wizardModelDirEmpty = false;
  m.wizardRecipeImageAbsent.clear();
  m.wizardRecipeImageErr.clear();
  m.wizardVerify.reset();
  const auto recipe = selectedRecipe(m);
  const auto roots = installer::ResolveForHome(m.resolveHome());
  // The request number put on the command is what the hook compares, so the answer to an earlier
  // visit of this screen is not taken for this one.
  return tagWizardRequest<wizardModelCheckMsg>(
      m, runWizardModelCheckCmd(roots.ModelRoot, recipe.ModelSource, recipe.ModelRevision,
                                m.instImageRunner, recipe));
}

// Picks the downloader image and then measures the model, both within one deadline. A failed pick
// is also answered with an estimate, one that carries an error.
term::Cmd runWizardEstimateCmd(const std::string& home,
                               std::shared_ptr<const installer::ImageRunner> images,
                               const std::string& imageRef, const std::string& repo,
                               const std::string& revision, const std::string& freeSpace,
                               std::shared_ptr<const installer::ModelRunner> models) {
  return term::Cmd([=]() -> term::Msg {
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(kEstimateSeconds));
    const auto roots = installer::ResolveForHome(home);
    auto image = installer::PickDownloaderImage(ctx, images.get(), imageRef, "");
    if (!image.ok()) {
      // Image is left unset here. The hook copies it to wizardDownloadImage, and with that
      // wizardDownloadOffered turns false and the card offers "r" instead of the download.
      installer::EstimateResult r;
      r.Repo = repo;
      r.Revision = revision;
      r.FreeSpace = freeSpace;
      r.Err = image.error().message();
      return wizardEstimateMsg{r};
    }
    installer::DownloadConfig cfg;
    cfg.Image = *image;
    cfg.ModelRoot = roots.ModelRoot;
    cfg.HFCacheHost = hfCacheHostIfPresent(roots);
    cfg.HFToken = hfTokenNow();
    cfg.Repo = repo;
    cfg.Revision = revision;
    return wizardEstimateMsg{installer::EstimateModel(ctx, models.get(), cfg, freeSpace, {})};
  });
}

term::Cmd startModelEstimate(Model& m) {
  // Besides the first estimate this serves the resume after a failed verification and the "r" that
  // asks again. wizardDownloadImage keeps its old value until the answer overwrites it, which does
  // no harm because no key acts while estimating.
  m.wizardModelCheckPhase = wizardCheckEstimating;
  m.wizardEstimate.reset();
  m.wizardDownloadResult.reset();
  m.wizardDownloadLines.clear();
  const auto [repo, revision] = wizardModelCheckRepoRev(m);
  return tagWizardRequest<wizardEstimateMsg>(
      m, runWizardEstimateCmd(m.resolveHome(), m.instImageRunner, m.wizardImageRef, repo, revision,
                              modelFreeSpaceLine(m), m.instModelRunner));
}

// Starts the download, from the estimate's Enter or from "r" after a failure. All the job needs is
// copied out of the Model first, because the job goes on while the Model keeps changing.
term::Cmd startModelDownload(Model& m) {
  std::string image = m.wizardDownloadImage;
  // The estimate's image is the fallback. The name may still be empty here; the job asks the
  // picker again and reports an error if nothing is confirmed.
  if (image.empty() && m.wizardEstimate) image = m.wizardEstimate->Image;
  // Plain names, not a structured binding: the lambdas below copy them, and
  // clang before 16 cannot capture a binding.
  const auto repoRev = wizardModelCheckRepoRev(m);
  const std::string repo = repoRev.first;
  const std::string revision = repoRev.second;
  m.wizardModelCheckPhase = wizardCheckDownloading;
  m.wizardDownloadResult.reset();
  m.wizardVerify.reset();
  // The clock is read once, so the log's file name and the recorded download time mean the same
  // moment.
  const auto now = std::chrono::system_clock::now();
  const std::string stamp = fileNameStamp(now);
  const std::string downloadedAt = localRFC3339(now);
  const std::string home = m.resolveHome();
  const std::string slug = m.wizardModelCheck ? m.wizardModelCheck->Slug : std::string();
  // Worked out before the job starts, so the downloading card can show the path from its first
  // drawing; the job is given the same stamp.
  m.wizardDownloadLogPath =
      installer::ModelDownloadLogPath(installer::ResolveWith(home, "", ""), slug, stamp);
  const std::string localPath = heldCheck(m).LocalPath;
  // The job holds its own shares of the three runners. The calls inside it take plain pointers,
  // which stay valid because these copies live as long as the job.
  auto images = m.instImageRunner;
  auto models = m.instModelRunner;
  auto repair = m.instModelDeleteRunner;
  const std::string logPath = m.wizardDownloadLogPath;
  // startStream empties the lines, spinner and counter and makes the channel.
  return startStream<wizardDownloadLineMsg, wizardDownloadMsg, wizardDownloadTickMsg>(
      downloadFields(m), localPath.empty() ? std::string() : modelDirTarget(localPath),
      modelJobNote("the download of " + repo),
      [=](const StreamEmit& emit) {
        // The limit runs from here over the picking of the image and the whole download, not over
        // each attempt.
        auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(kDownloadSeconds));
        const auto roots = installer::ResolveForHome(home);
        // The estimate's image is asked for again: Docker may have gone away
        // since, and a download starts only with an image it confirms now.
        auto picked = installer::PickDownloaderImage(ctx, images.get(), image, "");
        if (!picked.ok()) {
          // Carries the question and the error and nothing about files: no downloader ran, so
          // there is no folder or log to show. The result card sorts this case out through
          // downloadNotStarted.
          installer::DownloadResult r;
          r.Repo = repo;
          r.Revision = revision;
          r.Err = picked.error().message();
          return r;
        }
        installer::DownloadConfig cfg;
        cfg.Image = *picked;
        cfg.ModelRoot = roots.ModelRoot;
        cfg.HFCacheHost = hfCacheHostIfPresent(roots);
        cfg.HFToken = hfTokenNow();
        cfg.Repo = repo;
        cfg.Revision = revision;
        // A repair uses the image confirmed just above, so it needs no second pick.
        cfg.RepairImage = *picked;
        cfg.RepairRunner = repair.get();
        return installer::DownloadModelStream(ctx, models.get(), roots, cfg, stamp, downloadedAt,
                                              [&emit](std::string_view line) { emit(line); });
      },
      [=](const std::string& refusal) {
        // The answer when the job is refused before it starts. It carries the folder and the log
        // path as well, so the ordinary failure card has something to put on those lines.
        installer::DownloadResult r;
        r.Image = image;
        r.Repo = repo;
        r.Revision = revision;
        r.Slug = slug;
        r.HostPath = localPath;
        r.LogPath = logPath;
        r.Err = refusal;
        return r;
      });
}

term::Cmd skipModelDownload(Model& m) {
  // An offline recipe cannot use the remote model: the profile step would
  // only refuse, so there is no skip for it.
  if (!wizardRemoteModelUsable(m)) return {};
  // Set before the profile step is entered, so that step already finds the remote reference
  // allowed. A finished download sets the same flag when its result asks for the fallback.
  m.wizardAllowHF = true;
  return enterProfileName(m);
}

// Without a verification the answer is false, so "not failed" does not mean "passed"; a status
// between the two is not a failure either.
bool wizardVerifyFailed(const Model& m) {
  return m.wizardVerify && m.wizardVerify->Status == installer::kVerifyFail;
}

// A key that acts returns from its case; one that does not breaks out and reaches the test for esc
// and backspace at the end. The busy phases return from the default case before that test, so a
// running job cannot be closed away with esc.
term::Cmd handleWizardModelCheckKey(Model& m, const std::string& key) {
  const bool back = key == "esc" || key == "backspace";
  const bool go = key == "c" || key == "enter";
  switch (m.wizardModelCheckPhase) {
    case wizardCheckNotFound:
      // A placeholder is never estimated or downloaded: only the skip acts.
      if (go) return wizardModelPlaceholder(m) ? term::Cmd{} : startModelEstimate(m);
      if (key == "s") return skipModelDownload(m);
      break;
    case wizardCheckFound:
      if (go) {
        // The phase changes before the command is handed back: the verify hook drops an answer
        // that finds any phase other than verifying.
        m.wizardModelCheckPhase = wizardCheckVerifying;
        m.wizardVerify.reset();
        return tagWizardRequest<wizardVerifyMsg>(m, runWizardVerifyCmd(heldCheck(m).LocalPath));
      }
      break;
    case wizardCheckVerified:
      if (wizardVerifyFailed(m)) {
        // Resuming goes through the estimate again, which confirms an image before anything is
        // downloaded. "c" does nothing here, although it goes on after a verification that did not
        // fail.
        if (key == "r" || key == "enter") return startModelEstimate(m);
      } else if (go) {
        return enterProfileName(m);
      }
      break;
    case wizardCheckEstimated:
      // Without an image Docker confirmed the download could only fail:
      // "r" asks again instead.
      if (go) return wizardDownloadOffered(m) ? startModelDownload(m) : term::Cmd{};
      // Asking again is open only while no image is confirmed; once the download is offered "r"
      // does nothing. A placeholder is left out because no image would make it downloadable.
      if (key == "r" && !wizardDownloadOffered(m) && !wizardModelPlaceholder(m)) {
        return startModelEstimate(m);
      }
      if (key == "s") return skipModelDownload(m);
      break;
    case wizardCheckDownloaded:
      if (go) return enterProfileName(m);
      break;
    case wizardCheckDownloadFailed:
      // Resume and verify are both blocked for a folder that belongs to another repository; Enter
      // and esc still work below.
      if (m.wizardDownloadResult && m.wizardDownloadResult->Held() && (key == "r" || key == "v")) {
        return {};
      }
      // A download that never started left no files to verify.
      if (key == "v" && wizardDownloadNotStarted(m)) return {};
      // The retry goes straight to the download without a new estimate, also after one that never
      // started, since the job confirms its image itself.
      if (key == "r") return startModelDownload(m);
      if (key == "v") {
        // A quick local read: done here, the phase and the result stay.
        if (m.wizardModelCheck)
          m.wizardVerify = installer::VerifyLocalModel(m.wizardModelCheck->LocalPath);
        return {};
      }
      // After a failure Enter means going on with the remote model. For an offline recipe
      // skipModelDownload returns without a command and the card stays.
      if (go) return skipModelDownload(m);
      break;
    default:
      // Locating, verifying, estimating, downloading: nothing acts.
      return {};
  }
  // Reached from the resting phases only, so closing leaves no job of this screen behind.
  if (back) closeWizard(m);
  return {};
}

// Joined into one string, as splitCard takes text, while the other cards are built from lines. The
// spinner and the seconds come from the tick messages, so they move even when the downloader
// prints nothing.
std::string downloadingBody(const Model& m, int width) {
  const int w = card::innerWidth(width);
  const auto& c = heldCheck(m);
  Lines body = {"Downloading model:"};
  card::value(body, c.Source, w);
  body.insert(body.end(), {"", "Destination:"});
  card::value(body, c.LocalPath, w);
  body.insert(body.end(), {"", "Log:"});
  card::value(body, m.wizardDownloadLogPath, w);
  body.push_back("");
  body.push_back(spinnerFrame(m.wizardDownloadSpin) + " downloading… " +
                 std::to_string(m.wizardDownloadElapsed) +
                 "s elapsed (streaming live output below)");
  body.push_back("");
  if (m.wizardDownloadLines.empty()) card::cut(body, "  (waiting for downloader output…)", w);
  for (const auto& l : m.wizardDownloadLines) card::cut(body, "  " + safeText(l), w);
  return sys::Join(body, "\n");
}

Lines renderWizardModelCheck(const Model& m, int width) {
  const int w = card::innerWidth(width);
  const int phase = m.wizardModelCheckPhase;
  // A check that is not there counts as still being located; this also guards the dereference
  // right after it.
  if (phase == wizardCheckLocating || !m.wizardModelCheck) {
    return wizardCard(m, width, kCheckTitle, {"Locating the recipe model under the model root…"},
                      0);
  }
  const auto& c = *m.wizardModelCheck;
  // Goes before the switch: the hook sets found or not found even for a check that carries an
  // error, and those cards would offer a verification or a download.
  if (!c.Err.empty()) return wizardCard(m, width, kCheckTitle, errorCard(m, w), 2);
  switch (phase) {
    case wizardCheckNotFound: {
      if (wizardModelPlaceholder(m)) {
        // What profile generation will say of the image is said here too.
        auto [shown, tone] = withRecipeImage(m, placeholderLines(m, w), 2, w);
        return wizardCard(m, width, kCheckTitle, shown, tone);
      }
      Lines body = {"Model not found locally.", "", "Model:"};
      card::value(body, c.Source, w);
      // An existing but empty folder was sent to this phase by the hook; saying so explains why a
      // folder the user can see counts as not found.
      if (m.wizardModelDirEmpty) {
        body.push_back("");
        card::prose(body,
                    "Its folder is there but empty (an earlier download left it); the "
                    "download fills it:",
                    w, 0);
        card::value(body, c.LocalPath, w);
      }
      Lines image = recipeImageLines(m, w);
      body.insert(body.end(), image.begin(), image.end());
      body.insert(body.end(),
                  {"", "Next step:", "  estimate the download size and prepare the model download.",
                   "", "Press Enter to continue.", skipLine(m), "Press esc to abort."});
      // The image note alone raises the tone: a missing model is a normal start, a missing image
      // will stop profile generation later.
      return wizardCard(m, width, kCheckTitle, body, image.empty() ? 0 : 2);
    }
    case wizardCheckFound: {
      Lines body = {"Local model found:", ""};
      card::value(body, c.LocalPath, w);
      Lines image = recipeImageLines(m, w);
      body.insert(body.end(), image.begin(), image.end());
      body.insert(body.end(), {"", "Press Enter to verify the local model and continue.",
                               "Press esc to abort."});
      return wizardCard(m, width, kCheckTitle, body, image.empty() ? 0 : 2);
    }
    case wizardCheckVerifying: {
      Lines body = {"Model check:", "", "Verifying local model…"};
      card::value(body, c.LocalPath, w);
      return wizardCard(m, width, kCheckTitle, body, 0);
    }
    case wizardCheckVerified: {
      auto [body, tone] = renderWizardVerify(m, w);
      auto [shown, shownTone] = withRecipeImage(m, std::move(body), tone, w);
      return wizardCard(m, width, kCheckTitle, shown, shownTone);
    }
    case wizardCheckEstimating: {
      Lines body = {"Model estimate:", "", "Model:"};
      card::value(body, c.Source, w);
      body.insert(body.end(),
                  {"", "Picking downloader image and estimating model size… please wait."});
      return wizardCard(m, width, kEstimateTitle, body, 0);
    }
    case wizardCheckEstimated: {
      auto [body, tone] = renderWizardEstimate(m, w);
      auto [shown, shownTone] = withRecipeImage(m, std::move(body), tone, w);
      return wizardCard(m, width, kEstimateTitle, shown, shownTone);
    }
    case wizardCheckDownloading:
      // A terminal narrower than kWizardCardWidth uses its full width; a wider one is held to that
      // constant.
      return m.splitCard(kDownloadTitle, wizardStepPrefix(m) + downloadingBody(m, width),
                         std::min(width, kWizardCardWidth), 0);
    // Left for downloaded and download failed, which share one body function; the result's Success
    // tells them apart there.
    default: {
      auto [body, tone] = renderWizardDownloadResult(m, w);
      auto [shown, shownTone] = withRecipeImage(m, std::move(body), tone, w);
      return wizardCard(m, width, kDownloadTitle, shown, shownTone);
    }
  }
}

// Each hook first checks that the wizard still waits for its message. One that comes too late
// returns an empty command and changes nothing.
std::vector<MessageHook> wizardModelCheckMessages() {
  // The download's messages are matched by this phase and by their stream, where the single
  // answers use the request number.
  const auto downloading = [](const Model& m) {
    return wizardAt(m, wizardScreenModelCheck, wizardCheckDownloading);
  };
  return {
      OnMessage<wizardModelCheckMsg>([](Model& m, const wizardModelCheckMsg& msg) {
        // Both tests are needed. After the wizard was closed and opened again it may be locating
        // once more, and the phase alone would then accept the earlier visit's answer.
        if (!wizardAt(m, wizardScreenModelCheck, wizardCheckLocating) ||
            !wizardRequestCurrent(m, msg.request)) {
          return term::Cmd{};
        }
        // Stored before the phase is chosen, because wizardModelPlaceholder reads the source from
        // the check now held. A folder with files gives found; an empty one gives not found, with
        // wizardModelDirEmpty explaining it on the card.
        m.wizardModelCheck = msg.check;
        m.wizardModelDirEmpty = msg.emptyDir;
        m.wizardRecipeImageAbsent = msg.image.absent;
        m.wizardRecipeImageErr = msg.image.err;
        // An empty folder (what a failed download leaves) is no local copy,
        // and a folder named for a placeholder holds no model of the recipe.
        m.wizardModelCheckPhase = msg.check.Exists && !msg.emptyDir && !wizardModelPlaceholder(m)
                                      ? wizardCheckFound
                                      : wizardCheckNotFound;
        return term::Cmd{};
      }),
      OnMessage<wizardVerifyMsg>([](Model& m, const wizardVerifyMsg& msg) {
        if (!wizardAt(m, wizardScreenModelCheck, wizardCheckVerifying) ||
            !wizardRequestCurrent(m, msg.request)) {
          return term::Cmd{};
        }
        m.wizardVerify = msg.result;
        m.wizardModelCheckPhase = wizardCheckVerified;
        return term::Cmd{};
      }),
      OnMessage<wizardEstimateMsg>([](Model& m, const wizardEstimateMsg& msg) {
        if (!wizardAt(m, wizardScreenModelCheck, wizardCheckEstimating) ||
            !wizardRequestCurrent(m, msg.request)) {
          return term::Cmd{};
        }
        m.wizardEstimate = msg.result;
        // Kept apart from the estimate because the download offer and the download itself read it
        // from here. An empty name replaces an earlier image, so an old confirmation does not
        // outlast a failed one.
        m.wizardDownloadImage = msg.result.Image;
        m.wizardModelCheckPhase = wizardCheckEstimated;
        return term::Cmd{};
      }),
      OnMessage<wizardDownloadLineMsg>([downloading](Model& m, const wizardDownloadLineMsg& msg) {
        // A line that arrives after the phase has ended is dropped, so it cannot appear under a
        // finished result.
        if (!downloading(m)) return term::Cmd{};
        return acceptStreamLine<wizardDownloadLineMsg, wizardDownloadMsg>(downloadFields(m),
                                                                          msg.stream, msg.line);
      }),
      OnMessage<wizardDownloadMsg>([downloading](Model& m, const wizardDownloadMsg& msg) {
        // The stream is compared too: the final message of an earlier download must not end the
        // one now running.
        if (!downloading(m) || !acceptStreamFinal(downloadFields(m), msg.stream))
          return term::Cmd{};
        m.wizardDownloadResult = msg.result;
        if (msg.result.Success) {
          m.wizardModelCheckPhase = wizardCheckDownloaded;
          // The flag is only ever raised here. A result that asks for no fallback leaves the
          // current value as it is.
          if (msg.result.AllowHFFallback) m.wizardAllowHF = true;
        } else {
          // Takes in the refused job and the download that never started as well; the key handler
          // and the card tell these cases apart by the result.
          m.wizardModelCheckPhase = wizardCheckDownloadFailed;
        }
        return term::Cmd{};
      }),
      OnMessage<wizardDownloadTickMsg>([downloading](Model& m, const wizardDownloadTickMsg& msg) {
        // Returning an empty command asks for no further tick, so the ticking ends by itself once
        // the download is over.
        if (!downloading(m)) return term::Cmd{};
        return acceptStreamTick<wizardDownloadTickMsg>(downloadFields(m), msg.stream);
      }),
  };
}

}  // namespace varnex::frontend
