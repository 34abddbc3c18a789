/*
 * Runs the model manager screen of the terminal program. Opening an action clears all state of the
 * previous opening, sets the action's mode and either fills the result at once, waits for text or
 * a row, or returns a background command. Keys move the mode and phase forward, and the footer
 * reads the same pair to name the keys that act. Jobs copy what they need from the Model, run
 * under one deadline each and answer with a message; the handlers registered with the screen store
 * it and switch to the result phase. Deletion adds two guards, a claim on the folder inside this
 * program and a lock under the state root.
 */
#include "internal/frontend/models/mm.hpp"

#include <chrono>
#include <cstdlib>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/jobs/job_helpers.hpp"
#include "internal/frontend/jobs/running.hpp"
#include "internal/frontend/jobs/stream.hpp"
#include "internal/frontend/models/mm_builtin.hpp"
#include "internal/frontend/models/mm_known.hpp"
#include "internal/frontend/models/mm_local.hpp"
#include "internal/frontend/models/mm_views.hpp"
#include "internal/installer/hostfacts/hwfacts.hpp"
#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/installer/images/docker_root.hpp"
#include "internal/installer/models/repo_id.hpp"
#include "internal/installer/modelstore/hf_auth.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/model_repair.hpp"
#include "internal/installer/runners/serving.hpp"
#include "internal/installer/state/oplock.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/runtimeops/profile_duplicate.hpp"
#include "internal/runtimeops/recipe_profiles.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/mounts.hpp"
#include "internal/sys/text.hpp"

namespace varnex::frontend {

namespace {

// One budget for a whole job: choosing the downloader image and the container call that follows
// share the same context, so a slow image lookup leaves less time for the check itself.
constexpr auto kCheckDeadline = std::chrono::seconds(300);
constexpr auto kDeleteDeadline = std::chrono::seconds(1800);
constexpr auto kListDeadline = std::chrono::seconds(1800);

// For screens without text input. While text is typed, backspace has to edit the field, so
// handleMMInputKey tests "esc" alone.
bool closesScreen(const std::string& key) { return key == "esc" || key == "backspace"; }

// getenv gives null for an unset variable, and building a std::string from null is undefined,
// hence the test. The value is returned untrimmed; hfTokenInEnvironment trims only to decide
// whether it is blank.
std::string hfToken() {
  const char* v = std::getenv("HF_TOKEN");
  return v ? std::string(v) : std::string();
}

}  // namespace

// The position of an id is its mode number, which the switch in openModelManager, the footer and
// the message handlers use as a literal. Inserting or moving an id shifts each mode after it, so a
// new action belongs at the end. The list is built once and the reference stays valid for the life
// of the program.
const std::vector<std::string>& modelManagerActions() {
  static const std::vector<std::string> ids = {
      "mm_show_model_root_free_space", "mm_hf_auth_check_whoami",
      "mm_download_dry_run_estimate",  "mm_download_model",
      "mm_known_working_downloads",    "mm_list_local_models",
      "mm_verify_local_model",         "mm_update_existing_model",
      "mm_delete_local_model",         "mm_set_profile_to_local_model",
      "mm_install_builtin_model",
  };
  return ids;
}

// A linear search that returns the index: "mm_delete_local_model" is the ninth entry and gives 8.
// Since an unknown id gives the same 0 as the first entry, a caller that must tell them apart asks
// isModelManagerAction.
int mmModeForAction(const std::string& action) {
  const auto& ids = modelManagerActions();
  for (size_t i = 0; i < ids.size(); i++) {
    if (ids[i] == action) return static_cast<int>(i);
  }
  return 0;
}

bool isModelManagerAction(const std::string& action) {
  for (const auto& id : modelManagerActions()) {
    if (id == action) return true;
  }
  return false;
}

bool hfTokenInEnvironment() { return !sys::TrimSpace(hfToken()).empty(); }

// Reads the profile through the plan for duplicating it, which carries the image. An empty answer
// means no preference, and PickDownloaderImage then chooses without one.
std::string preferredDownloaderImage(const std::string& home) {
  const auto plan = runtimeops::PlanDuplicateProfile(home);
  return plan.Loaded ? plan.Image : std::string();
}

// The pointer leads into mmScan, so it is good only until the next scan or close. The size is cast
// to int to keep the comparison signed; with an empty list, cursor 0 already fails 0 >= 0 and
// gives null.
const installer::LocalModel* mmSelected(const Model& m) {
  if (m.mmCursor < 0 || m.mmCursor >= static_cast<int>(m.mmScan.size())) return nullptr;
  return &m.mmScan[m.mmCursor];
}

// Leaves mmCursor where it was, so a caller that needs a valid row sets the cursor itself; with a
// shorter list the old index may lie past the end, which mmSelected answers with null.
void scanLocalModelList(Model& m) {
  m.mmScan = installer::ScanLocalModels(m.resolveModelRoot());
  ResetRowIndex(m.mmScanRows);
}

const installer::KnownModel* mmKnownSelected(const Model& m) {
  if (m.mmCursor < 0 || m.mmCursor >= static_cast<int>(m.mmKnown.size())) return nullptr;
  return &m.mmKnown[m.mmCursor];
}

bool knownDownloadNeedsRecovery(const Model& m) {
  if (!m.mmDownload) return false;
  if (!m.mmDownload->Success) return true;
  // Verify counts only when a verification ran: a successful download that was not verified needs
  // no recovery.
  return m.mmDownload->Verified && m.mmDownload->Verify.Status == installer::kVerifyFail;
}

// A guess from the wording, used to choose the advice shown. The text is lowered first, so each
// word in the list must be lower case to match. The stem "authenticat" covers both
// "authentication" and "authenticated".
bool failureLooksLikeAccess(const std::string& err, const std::string& output) {
  // The newline keeps the two texts apart: an error ending in "40" and an output starting with "1"
  // do not join into a false "401".
  const std::string text = sys::ToLower(err + "\n" + output);
  for (std::string_view word : {"401", "403", "gated", "unauthorized", "forbidden", "authenticat",
                                "repository not found", "repositorynotfound", "hf_token"}) {
    if (sys::Contains(text, word)) return true;
  }
  return false;
}

mmRecoveryOffer recoveryOffer(const Model& m, const installer::DownloadResult& r) {
  mmRecoveryOffer o;
  // Settled first because it switches off verify, remove and retry below. The log stays on offer,
  // since reading it does not touch the folder.
  o.held = r.Held();
  const std::string host(sys::TrimSpace(r.HostPath));
  // A system folder in the model's place is never offered for either.
  o.verify = !o.held && !host.empty() && sys::IsDir(host) && !sys::IsSymlink(host) &&
             installer::ProtectedFolderReason(host, m.resolveHome()).empty();
  // The typed deletion takes a model folder of the model root by its name,
  // never one with another file system mounted in it.
  if (!o.held && !r.Slug.empty()) {
    // Built from the model root and the slug rather than from HostPath, because runMMDeleteCmd is
    // also given the root and the slug. The offer is thus checked on the folder that would be
    // deleted.
    const std::string dir = sys::JoinPath(m.resolveModelRoot(), r.Slug);
    o.remove = sys::IsDir(dir) && !sys::IsSymlink(dir) &&
               installer::ProtectedFolderReason(dir, m.resolveHome()).empty() &&
               installer::IsModelFolder(dir) && sys::MountRefusal(dir).empty();
  }
  // Looked up on disk at each call, so a log removed after the failure is no longer offered.
  o.log = !r.LogPath.empty() && sys::IsRegularFile(r.LogPath);
  // The gap is a single value, so at most one of the two flags below is set. Either one rules out
  // the access reading: the failure then concerns the downloader image, and a word such as
  // "unauthorized" in its text says nothing about the repository.
  const installer::DownloaderImageGap gap = installer::DownloaderImageGapOf(r.Err);
  o.noImage = gap == installer::DownloaderImageGap::kNoImage;
  o.dockerUnasked = gap == installer::DownloaderImageGap::kDockerUnasked;
  o.access = !o.noImage && !o.dockerUnasked && failureLooksLikeAccess(r.Err, r.Output);
  // A name refused as a model folder is refused again: nothing to retry. A
  // result that names no model (a job refused before it began) keeps r.
  o.retry = !o.held && (sys::TrimSpace(r.Repo).empty() || installer::ValidateRepoID(r.Repo).ok());
  return o;
}

// Works out the offer anew at each call, so the keys follow the disk: once the folder is gone, "v"
// and "d" disappear from the footer. A held folder with a log gives just "l" and "esc".
Hints recoveryHints(const Model& m, const installer::DownloadResult& r) {
  const mmRecoveryOffer o = recoveryOffer(m, r);
  Hints h;
  if (o.retry) {
    // The image states come first because they change what the key means to the user: with no
    // image or no answer from Docker there is no partial download to resume.
    h.push_back({"r", o.dockerUnasked ? "check again" : o.noImage ? "retry" : "retry resume"});
  }
  if (o.verify) h.push_back({"v", "verify"});
  if (o.log) h.push_back({"l", "view log"});
  if (o.remove) h.push_back({"d", "delete dir"});
  h.push_back({"esc", "back"});
  return h;
}

// Also the first step of openModelManager, so it is the single place that gives a new opening a
// clean start. A field added to the Model for this screen must be reset here as well, or its value
// from one mode shows up in the next.
void closeModelManager(Model& m) {
  // The streams' tasks run on; nobody reads their channels any more.
  abandonStream(m.mmKnownCh);
  abandonStream(m.biDownloadCh);
  // The message handlers below test this flag first, so clearing it is what makes them drop the
  // answer of a job that is still running.
  m.mmActive = false;
  m.mmMode = 0;
  m.mmRunning = false;
  m.mmPhase = 0;
  m.mmScan.clear();
  m.mmScanRows.reset();
  m.mmCursor = 0;
  m.mmRepoInput.clear();
  m.mmRevInput.clear();
  m.mmSlugInput.clear();
  m.mmDeleteUsers.clear();
  m.mmDeleteUsersRows.reset();
  m.mmErr.clear();
  m.mmRoot.reset();
  m.mmHFToken = false;
  m.mmWhoami.reset();
  m.mmEstimate.reset();
  m.mmDownload.reset();
  m.mmVerify.reset();
  m.mmKnown.clear();
  m.mmKnownRows.reset();
  m.mmKnownProf.reset();
  m.mmKnownSet.reset();
  m.mmKnownKeep = false;
  m.mmKnownBlock.reset();
  m.mmKnownBlockJob = 0;
  m.mmDeleteErr.clear();
  m.mmDeleteDone = false;
  m.mmKnownLines.clear();
  m.mmKnownSpin = 0;
  m.mmKnownElapsed = 0;
  m.mmKnownDownloadLogPath.clear();
  m.mmDeleteRecovered = false;
  m.mmResume = false;
  m.mmResumeRepo.clear();
  m.mmDup.reset();
  m.mmEdit.reset();
  m.mmSetActive.reset();
  m.biPhase = 0;
  m.biHW = installer::HWFacts{};
  m.biList.clear();
  m.biRows.reset();
  m.biCursor = 0;
  m.biImageChecked = false;
  m.biImagePresent = false;
  m.biImageRef.clear();
  m.biImageErr.clear();
  m.biModelCheck.reset();
  m.biVerify.reset();
  m.biDownload.reset();
  m.biResult.reset();
  m.biSetActive.reset();
  m.biErr.clear();
  m.biOverridable = false;
  m.biDownloadLines.clear();
  m.biDownloadSpin = 0;
  m.biDownloadElapsed = 0;
  m.biDownloadLogPath.clear();
}

// The modes that need no job or input finish here and go straight to phase 5. Those that start a
// job set mmRunning before the command is returned, so that keys pressed before it begins are
// already held back.
uikit::term::Cmd openModelManager(Model& m, const std::string& action) {
  closeModelManager(m);
  m.mmActive = true;
  m.mmMode = mmModeForAction(action);
  switch (m.mmMode) {
    case 0:
      // Measured directly in the key handler, not in a background command, so the result is there
      // for the first drawing.
      m.mmRoot = installer::ModelRootDiskUsage(m.resolveModelRoot());
      m.mmHFToken = hfTokenInEnvironment();
      m.mmPhase = 5;
      return {};
    case 1: {
      m.mmRunning = true;
      m.mmPhase = 4;
      const std::string home = m.resolveHome();
      return runMMWhoamiCmd(home, m.instImageRunner, preferredDownloaderImage(home),
                            m.instModelRunner);
    }
    case 2:
    case 3:
      // Fills in the revision ahead of time, so pressing enter at the second question accepts
      // "main".
      m.mmRevInput = "main";
      m.mmPhase = 0;
      return {};
    case 4:
      loadKnownList(m);
      m.mmCursor = 0;
      m.mmPhase = 2;
      return {};
    case 5:
      scanLocalModelList(m);
      m.mmPhase = 5;
      return {};
    case 10:
      // This mode keeps its own phase in biPhase; mmPhase stays at the 0 set by the reset, and
      // mmRunning alone tells that the list is still being gathered.
      m.biPhase = 0;
      m.mmRunning = true;
      return runBuiltinListCmd(m.instRunner);
    // These modes act on a model already on disk, so they begin with a scan and the choice of a
    // row.
    default:  // 6 to 9
      scanLocalModelList(m);
      m.mmCursor = 0;
      m.mmPhase = 2;
      return {};
  }
}

// Mode 8 is the exception in phase 3: where other modes ask a yes or no question, a deletion asks
// for the model name to be typed, so its keys must go to the text field.
bool mmInputActive(const Model& m) {
  if (!m.mmActive || m.mmRunning) return false;
  if ((m.mmMode == 2 || m.mmMode == 3) && (m.mmPhase == 0 || m.mmPhase == 1)) return true;
  return m.mmMode == 8 && m.mmPhase == 3;
}

// One handler serves three fields. The mode and phase pick both the text and the error that
// belongs to it, which is why the choice here has to agree with the states mmInputActive accepts.
uikit::term::Cmd handleMMInputKey(Model& m, const std::string& key) {
  const bool deleting = m.mmMode == 8;
  std::string& field = deleting ? m.mmSlugInput : (m.mmPhase == 1 ? m.mmRevInput : m.mmRepoInput);
  std::string& err = deleting ? m.mmDeleteErr : m.mmErr;
  if (key == "esc") {
    // Clears the strings that field and err refer to, so nothing may use them as typed text after
    // this call.
    closeModelManager(m);
    return {};
  }
  if (key == "enter") return deleting ? submitMMDelete(m) : submitMMInput(m);
  // "space" is a key name, not a character: it adds nothing.
  if (editTextRunes(field, key, kMMInputRunes) == TextEdit::kEdited) err.clear();
  return {};
}

// Called twice on the way through: phase 0 checks the id and moves to the revision, phase 1 uses
// both. A refused id stays in the field with its message, ready to be corrected.
uikit::term::Cmd submitMMInput(Model& m) {
  if (m.mmPhase == 0) {
    if (sys::TrimSpace(m.mmRepoInput).empty()) {
      m.mmErr = "Enter a Hugging Face model id (org/model).";
      return {};
    }
    // An id the hub would refuse (and so one that gives no folder of the
    // model root, "../../etc") is refused here, where it is typed, not after
    // the confirmation.
    if (const auto id = installer::ValidateRepoID(m.mmRepoInput); !id.ok()) {
      m.mmErr = "This model id cannot be downloaded: " + id.error().message() +
                ". Enter a Hugging Face model id (org/model).";
      return {};
    }
    // A recipe's placeholder (REPLACE_ME/…) names no model: never fetched.
    if (installer::isPlaceholderModelSource(m.mmRepoInput)) {
      m.mmErr = "This model id cannot be downloaded: " +
                installer::PlaceholderModelRefusal(m.mmRepoInput) +
                ". Enter a Hugging Face model id (org/model).";
      return {};
    }
    m.mmErr.clear();
    m.mmPhase = 1;
    return {};
  }
  // Trimmed again for the job, because the field keeps the text as it was typed.
  const std::string repo(sys::TrimSpace(m.mmRepoInput));
  const std::string revision = installer::normalizeRevision(m.mmRevInput);
  // An estimate starts its job without a question; a manual download goes on to phase 3 and waits
  // for a confirmation.
  if (m.mmMode == 2) {
    m.mmRunning = true;
    m.mmPhase = 4;
    const std::string home = m.resolveHome();
    return runMMEstimateCmd(home, m.instImageRunner, preferredDownloaderImage(home), repo, revision,
                            modelRootFreeSpace(m), m.instModelRunner);
  }
  // Puts the normalized revision back in the field, so the confirmation and what follows work from
  // that value and not from the raw text.
  m.mmRevInput = revision;
  m.mmPhase = 3;
  return {};
}

// Checks the selection, then the typed name, and only then starts the job. The free disk, lock and
// usage checks are left to the job, since they can block or wait.
uikit::term::Cmd submitMMDelete(Model& m) {
  const auto* model = mmSelected(m);
  if (!model) {
    m.mmDeleteErr = "No model selected.";
    return {};
  }
  // Blanks around the typed name are forgiven, but the comparison is otherwise exact: for a slug
  // "abc", " abc " passes and "ABC" does not.
  if (std::string(sys::TrimSpace(m.mmSlugInput)) != model->Slug) {
    m.mmDeleteErr = "Type the model name exactly to confirm deletion.";
    return {};
  }
  m.mmDeleteErr.clear();
  m.mmDeleteDone = false;
  m.mmDeleteRecovered = false;
  m.mmRunning = true;
  m.mmPhase = 4;
  const std::string home = m.resolveHome();
  // A folder a download still fills is not deleted under it.
  return trackJob(
      modelJobNote("the deletion of " + model->Slug),
      claimTargetFor(
          mmModelDirTarget(home, model->Slug),
          runMMDeleteCmd(home, m.instImageRunner, preferredDownloaderImage(home), model->Slug,
                         m.instModelDeleteRunner, m.instRunner, m.instHostRoots.ContainerdConfig,
                         m.modelLockWait, m.instHostRoots.DockerConfig),
          [](const std::string& refusal) -> uikit::term::Msg {
            // A refusal travels as an ordinary deletion answer. The handler in mmScreen then
            // clears mmRunning and shows the reason as the error, where a silent refusal would
            // leave the screen waiting.
            mmDeleteDoneMsg msg;
            msg.err = refusal;
            return msg;
          }));
}

// Modes 10 and 4 are passed on before the mmRunning test because their own handlers decide which
// keys act during a job. For the other modes the phase picks the handler.
uikit::term::Cmd handleModelManagerKey(Model& m, const std::string& key) {
  if (m.mmMode == 10) return handleBuiltinKey(m, key);
  if (m.mmMode == 4) return handleKnownKey(m, key);
  // While a job runs, leaving is the one thing a key can do. The job itself continues, and its
  // claim on a folder lasts until it has answered.
  if (m.mmRunning) {
    if (closesScreen(key)) closeModelManager(m);
    return {};
  }
  switch (m.mmPhase) {
    case 2:
      return handleMMSelectKey(m, key);
    case 3:
      return handleMMConfirmKey(m, key);
    case 5:
      return handleMMDoneKey(m, key);
    default:
      if (closesScreen(key)) closeModelManager(m);
      return {};
  }
}

std::string modelRootFreeSpace(const Model& m) {
  const auto disk = installer::ModelRootDiskUsage(m.resolveModelRoot());
  return disk.OK ? disk.FreeHuman + " available" : std::string();
}

// The tests follow the order of handleModelManagerKey: the two modes with their own handlers, then
// a running job, then the phase. A change to what a key does in some state needs the matching
// change here, or the footer promises a key that does nothing.
Hints modelManagerFooter(const Model& m) {
  const Hints back = {{"esc", "back"}};
  const Hints move = {{kMoveKeys, "move"}, {"enter", "choose"}, {"r", "refresh"}, {"esc", "back"}};
  if (m.mmMode == 10) return builtinFooter(m, withPair({}));
  if (m.mmMode == 4) {
    if (m.mmRunning) return withPair(back);
    switch (m.mmPhase) {
      case 2:
        return withPair(move);
      case 3:
        // When the block refuses every way on, there is no "continue" to offer, only a new check
        // or a way out.
        if (m.mmKnownBlock && m.mmKnownBlock->refusesAll()) {
          return withPair({{"r", "check again"}, {"n/enter", "cancel"}, {"esc", "back"}});
        }
        return questionHints("continue", "cancel", "back");
      case 5:
        if (knownDownloadNeedsRecovery(m)) return withPair(recoveryHints(m, *m.mmDownload));
        // The question stands only between writing the profile and answering: a stored result of
        // making it active or the choice to keep it as saved ends it.
        if (m.mmKnownProf && m.mmKnownProf->Wrote && !m.mmKnownSet && !m.mmKnownKeep) {
          return questionHints("make active", "leave saved", "back");
        }
        // Without a profile "r" goes back to the list of models.
        if (!m.mmKnownProf || !m.mmKnownProf->Wrote) return resultHints("list again");
        return resultHints();
      default:
        return withPair(back);
    }
  }
  // A running job skips this whole block and falls to the last line, which offers only the way
  // back.
  if (!m.mmRunning) {
    if (m.mmPhase == 0 || m.mmPhase == 1) {
      return inputHints("value", "continue", "back");
    }
    // With no local model to choose, only a new scan and going back act.
    if (m.mmPhase == 2 && m.mmScan.empty()) return withPair({{"r", "refresh"}, {"esc", "back"}});
    // One model: the arrows have nowhere to move.
    if (m.mmPhase == 2 && m.mmScan.size() == 1) {
      return withPair({{"enter", "choose"}, {"r", "refresh"}, {"esc", "back"}});
    }
    if (m.mmPhase == 2) return withPair(move);
    // Has to come before the general phase 3 line, because the deletion confirms by typed text and
    // not by a yes or no key.
    if (m.mmPhase == 3 && m.mmMode == 8) {
      return inputHints("model name", "delete", "back");
    }
    if (m.mmPhase == 3) return questionHints("confirm", "cancel", "back");
    if (m.mmMode == 0 || m.mmMode == 5) return resultHints("refresh");
    // Tested before the question about the active profile, so a failed download or update shows
    // its recovery keys instead.
    if ((m.mmMode == 3 || m.mmMode == 7) && m.mmDownload && !m.mmDownload->Success) {
      return withPair(recoveryHints(m, *m.mmDownload));
    }
    if (m.mmPhase == 5 && mmAsksSetActive(m)) {
      return questionHints("set active", "back");
    }
  }
  return withPair(back);
}

// The command copies its strings and shares ownership of the runners, so it does not depend on the
// Model or the screen still being there when it runs.
uikit::term::Cmd runMMWhoamiCmd(const std::string& home,
                                std::shared_ptr<const installer::ImageRunner> images,
                                const std::string& preferred,
                                std::shared_ptr<const installer::ModelRunner> models) {
  return uikit::term::Cmd([home, images, preferred, models]() -> uikit::term::Msg {
    const sys::Context ctx = sys::Context::Background().WithTimeout(kCheckDeadline);
    const auto paths = installer::ResolveForHome(home);
    mmWhoamiDoneMsg msg;
    auto image = installer::PickDownloaderImage(ctx, images.get(), preferred, "");
    if (!image.ok()) {
      // A missing image is reported inside the normal result, so the screen gets its answer and
      // leaves the running state either way.
      msg.result.Err = image.error().message();
    } else {
      installer::DownloadConfig cfg;
      cfg.Image = *image;
      cfg.ModelRoot = paths.ModelRoot;
      cfg.HFCacheHost = hfCacheHostIfPresent(paths);
      // Read when the job runs, in the same process environment that hfTokenInEnvironment looks
      // at.
      cfg.HFToken = hfToken();
      msg.result = installer::HFAuthWhoAmI(ctx, models.get(), cfg);
    }
    ctx.Cancel();
    return msg;
  });
}

// The free space arrives as finished text, measured when the user pressed enter; the job passes it
// through to the result and does not measure again.
uikit::term::Cmd runMMEstimateCmd(const std::string& home,
                                  std::shared_ptr<const installer::ImageRunner> images,
                                  const std::string& preferred, const std::string& repo,
                                  const std::string& revision, const std::string& freeSpace,
                                  std::shared_ptr<const installer::ModelRunner> models) {
  return uikit::term::Cmd(
      [home, images, preferred, repo, revision, freeSpace, models]() -> uikit::term::Msg {
        const sys::Context ctx = sys::Context::Background().WithTimeout(kCheckDeadline);
        const auto paths = installer::ResolveForHome(home);
        mmEstimateDoneMsg msg;
        auto image = installer::PickDownloaderImage(ctx, images.get(), preferred, "");
        if (!image.ok()) {
          // EstimateModel does not run on this path, so the request is copied into the result by
          // hand; otherwise the result would carry the error without the model it was about.
          msg.result.Repo = repo;
          msg.result.Revision = revision;
          msg.result.FreeSpace = freeSpace;
          msg.result.Err = image.error().message();
        } else {
          installer::DownloadConfig cfg;
          cfg.Image = *image;
          cfg.ModelRoot = paths.ModelRoot;
          cfg.HFCacheHost = hfCacheHostIfPresent(paths);
          cfg.HFToken = hfToken();
          cfg.Repo = repo;
          cfg.Revision = revision;
          msg.result = installer::EstimateModel(ctx, models.get(), cfg, freeSpace, nullptr);
        }
        ctx.Cancel();
        return msg;
      });
}

// The guards run from the root folder inwards: first the model root as a whole, then the lock of
// this model, then whether a server uses it. Each refusal returns before anything is deleted, with
// its reason in msg.err. A new early return should cancel ctx as the others do.
uikit::term::Cmd runMMDeleteCmd(const std::string& home,
                                std::shared_ptr<const installer::ImageRunner> images,
                                const std::string& preferred, const std::string& slug,
                                std::shared_ptr<const installer::ModelDeleteRunner> deleter,
                                std::shared_ptr<const installer::Runner> read,
                                const std::string& containerdConfig,
                                std::chrono::milliseconds lockWait,
                                const std::string& dockerConfig) {
  return uikit::term::Cmd([home, images, preferred, slug, deleter, read, containerdConfig, lockWait,
                           dockerConfig]() -> uikit::term::Msg {
    const sys::Context ctx = sys::Context::Background().WithTimeout(kDeleteDeadline);
    const auto paths = installer::ResolveForHome(home);
    mmDeleteDoneMsg msg;
    // A model root that is the state root, or holds it or the home folder,
    // is never deleted under.
    if (auto root_ok = installer::CheckModelRoot(paths.ModelRoot, paths.StateRoot, home);
        !root_ok.ok()) {
      msg.err = root_ok.error().message();
      ctx.Cancel();
      return msg;
    }
    // A folder a download still fills (in this program or another) is not
    // deleted under it: the deletion waits for the folder's lock as a
    // second download would, and changes nothing when it stays held.
    auto lock = installer::LockOperation(paths.StateRoot, installer::ModelLockName(slug),
                                         "delete of " + slug, lockWait);
    // The lock variable is not used again but must stay in this scope: it holds the folder through
    // the usage check and the deletion, until the command returns.
    if (!lock.ok()) {
      msg.err = lock.error().message();
      ctx.Cancel();
      return msg;
    }
    // The model a running server reads is not deleted under it.
    if (auto held = installer::ModelInUseRefusal(ctx, read.get(), paths, slug);
        !held.empty()) {
      msg.err = held;
      ctx.Cancel();
      return msg;
    }
    const installer::EngineRoots engines =
        installer::EngineDataRoots(ctx, read.get(), containerdConfig, dockerConfig);
    // Without an image only a deletion that needs the utility container fails.
    auto image = installer::PickDownloaderImage(ctx, images.get(), preferred, "");
    // An empty name tells the deletion that there is no utility container to fall back on.
    const std::string utility = image.ok() ? *image : std::string();
    auto [recovered, res] = installer::DeleteLocalModelRecover(ctx, paths.ModelRoot, slug, utility,
                                                               deleter.get(), engines);
    // Copied whether or not the deletion succeeded; the message handler shows it only together
    // with an empty error.
    msg.recovered = recovered;
    if (!res.ok()) msg.err = res.error().message();
    ctx.Cancel();
    return msg;
  });
}

// Uses the same lock name as runMMDeleteCmd, so a repair and a deletion of one model cannot
// overlap. The image is handed on as a result, unchecked, which leaves it to the repair to decide
// whether a missing image matters.
sys::Result<void> ensureModelDirWritableLocked(const sys::Context& ctx,
                                               const installer::Paths& roots,
                                               const std::string& slug,
                                               const sys::Result<std::string>& image,
                                               const installer::ModelDeleteRunner* runner,
                                               std::chrono::milliseconds lockWait) {
  // The repair hands the folder's tree to the user; a download that still
  // writes into it (this program's or another's) goes first.
  auto lock = installer::LockOperation(roots.StateRoot, installer::ModelLockName(slug),
                                       "ownership repair of " + slug, lockWait);
  if (!lock.ok()) return lock.error();
  // The lock is a local, so it is released only after this call has finished and its result is
  // made.
  return installer::EnsureManagedModelDirWritable(ctx, roots, slug, image, runner);
}

std::string mmModelDirTarget(const std::string& home, const std::string& slug) {
  // Without this test a blank slug would give the model root followed by "/", and a job on no
  // model would claim the folder that holds them all.
  if (sys::TrimSpace(slug).empty()) return "";
  return modelDirTarget(installer::ResolveForHome(home).ModelRoot + "/" + slug);
}

uikit::term::Cmd claimTargetFor(const std::string& target, uikit::term::Cmd job,
                                std::function<uikit::term::Msg(const std::string&)> refused) {
  // Comes before the claim, so an empty command does not occupy the target.
  if (!job) return {};
  // One slot shared by every copy of the command: emptied when the job has
  // answered, or with the last copy when the command never runs.
  auto claim = std::make_shared<std::shared_ptr<JobClaim>>(claimJobTarget(target));
  // The text is made now, while the other job still holds the target; by the time the command
  // runs, that job may have ended and could no longer be named.
  const std::string refusal = *claim ? std::string() : busyTargetMessage(target);
  return uikit::term::Cmd(
      [claim, refusal, job = std::move(job), refused = std::move(refused)]() -> uikit::term::Msg {
        if (!*claim) return refused(refusal);
        // Runs the inner job to its end inside this command, so the claim on the next line is
        // given up after the work and not merely after its start.
        uikit::term::Msg msg = job.run()();
        claim->reset();
        return msg;
      });
}

// The options are derived from the host facts, so the facts are gathered first and both travel in
// one message. The captured shared pointer keeps alive the runner that opts.Runner points to.
uikit::term::Cmd runBuiltinListCmd(std::shared_ptr<const installer::Runner> runner) {
  return uikit::term::Cmd([runner]() -> uikit::term::Msg {
    const sys::Context ctx = sys::Context::Background().WithTimeout(kListDeadline);
    installer::HWOptions opts;
    opts.Runner = runner.get();
    biListMsg msg;
    msg.hw = installer::GatherHWFacts(ctx, opts);
    msg.list = runtimeops::ListBuiltinModelOptions(msg.hw);
    ctx.Cancel();
    return msg;
  });
}

// Joins the functions above into one screen description. The parts that depend on the mode, such
// as selection, select and the message handlers, must agree on which cursor and which list a mode
// uses.
Screen mmScreen() {
  Screen s;
  s.name = "mm";
  s.keys = handleModelManagerKey;
  s.render = renderModelManager;
  s.body = modelManagerBody;
  s.view = [](const Model& m) {
    // Names the state as text, for example "8/3/0" for a deletion waiting for its typed name. The
    // slashes keep numbers apart: without them, mode 1 in phase 0 and mode 10 would begin alike.
    return std::to_string(m.mmMode) + "/" + std::to_string(m.mmPhase) + "/" +
           std::to_string(m.biPhase);
  };
  // The lists of the screen: the known models, the built-in models and the
  // local models of the choosers; the frame asks only while one is drawn.
  s.selection = [](const Model& m) {
    // Mode 4 shares mmCursor with the local models but counts its own list; mode 10 has a separate
    // cursor.
    if (m.mmMode == 4) return Selection{static_cast<int>(m.mmKnown.size()), m.mmCursor};
    if (m.mmMode == 10) return Selection{static_cast<int>(m.biList.size()), m.biCursor};
    return Selection{static_cast<int>(m.mmScan.size()), m.mmCursor};
  };
  // Must write the same cursor that the selection above reads for the mode. The row is stored as
  // given, and mmSelected and mmKnownSelected check the range when it is used.
  s.select = [](Model& m, int row) {
    if (m.mmMode == 10) {
      m.biCursor = row;
    } else {
      m.mmCursor = row;
    }
    // An answer stands under the local model it was asked on; another row
    // has none.
    if (m.mmMode != 4 && m.mmMode != 10) m.mmErr.clear();
  };
  s.footer = modelManagerFooter;
  s.inputs.push_back(TextInput{"mm_input", mmInputActive, handleMMInputKey});
  s.actions = modelManagerActions();
  s.activate = openModelManager;
  // Each result is stored only while the screen is open in the job's mode.
  s.messages.push_back(OnMessage<mmWhoamiDoneMsg>([](Model& m, const mmWhoamiDoneMsg& msg) {
    // A dropped answer changes nothing at all. If it cleared mmRunning, a late token check could
    // end the waiting state of an estimate opened since.
    if (!m.mmActive || m.mmMode != 1) return uikit::term::Cmd{};
    m.mmWhoami = msg.result;
    m.mmRunning = false;
    m.mmPhase = 5;
    return uikit::term::Cmd{};
  }));
  s.messages.push_back(OnMessage<mmEstimateDoneMsg>([](Model& m, const mmEstimateDoneMsg& msg) {
    if (!m.mmActive || m.mmMode != 2) return uikit::term::Cmd{};
    m.mmEstimate = msg.result;
    m.mmRunning = false;
    m.mmPhase = 5;
    return uikit::term::Cmd{};
  }));
  s.messages.push_back(OnMessage<mmDeleteDoneMsg>([](Model& m, const mmDeleteDoneMsg& msg) {
    if (!m.mmActive || m.mmMode != 8) return uikit::term::Cmd{};
    m.mmRunning = false;
    m.mmPhase = 5;
    m.mmDeleteErr = msg.err;
    // Success is read from the empty error alone, so each failing path of the job, a refused claim
    // included, has to give a text.
    m.mmDeleteDone = msg.err.empty();
    m.mmDeleteRecovered = msg.err.empty() && msg.recovered;
    return uikit::term::Cmd{};
  }));
  s.messages.push_back(OnMessage<mmDownloadDoneMsg>([](Model& m, const mmDownloadDoneMsg& msg) {
    // The manual download and the update share this message; a known-working download in mode 4 is
    // not stored here.
    if (!m.mmActive || (m.mmMode != 3 && m.mmMode != 7)) return uikit::term::Cmd{};
    m.mmDownload = msg.result;
    m.mmRunning = false;
    m.mmPhase = 5;
    return uikit::term::Cmd{};
  }));
  s.messages.push_back(OnMessage<biListMsg>([](Model& m, const biListMsg& msg) {
    if (!m.mmActive || m.mmMode != 10) return uikit::term::Cmd{};
    m.biHW = msg.hw;
    m.biList = msg.list;
    // The row measurements belong to the old list and the cursor may lie past the end of the new
    // one, so both start over with it.
    ResetRowIndex(m.biRows);
    m.biCursor = 0;
    m.mmRunning = false;
    m.biPhase = 0;
    return uikit::term::Cmd{};
  }));
  // Modes 4 and 10 bring handlers for their own messages, which are registered here so that the
  // screen has one complete set.
  for (auto& hook : knownMessageHooks()) s.messages.push_back(std::move(hook));
  for (auto& hook : builtinMessageHooks()) s.messages.push_back(std::move(hook));
  return s;
}

}  // namespace varnex::frontend
