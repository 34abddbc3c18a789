/*
 * Turns keys into steps on local models and manual downloads, with the Model holding the state
 * between keys: mmMode says which task runs, mmPhase how far it is. A choice in phase 2 leads to a
 * confirmation (3), straight to a result (5), or stays on the list with mmErr set. A yes either
 * writes a profile copy at once or starts a download (4), which works on its own copies of its
 * inputs and answers with mmDownloadDoneMsg. From a failed download the user can retry, verify,
 * open the log or go on to the deletion.
 */
#include "internal/frontend/models/mm_local.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "internal/frontend/checks/tail.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/jobs/job_helpers.hpp"
#include "internal/frontend/jobs/running.hpp"
#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_local_views.hpp"
#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/installer/launch/profile_names.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/models/repo_id.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/runtimeops/profile_duplicate.hpp"
#include "internal/runtimeops/profile_edit.hpp"
#include "internal/runtimeops/profile_select.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/text.hpp"

namespace varnex::frontend {

namespace {

// One deadline spans the whole job: the context is made before the downloader image is picked, so
// time spent there comes out of the same six hours.
constexpr auto kDownloadDeadline = std::chrono::hours(6);

constexpr const char* kNoRepoForUpdate =
    "This local model has no model.json and its repo id cannot be inferred from the directory "
    "name. Open Download model and enter the repo id to resume download into this directory.";
constexpr const char* kNoActiveProfile = "No usable active profile. Select or create one first.";

bool closesScreen(const std::string& key) { return key == "esc" || key == "backspace"; }

std::string trimmed(const std::string& s) { return std::string(sys::TrimSpace(s)); }

// The longer of the two formats used here gives 20 characters, as in 2026-12-14T19:30:05Z, and
// fits the 32 with its terminator. A result too long for the buffer would not be cut short:
// strftime returns 0 and the string comes out empty.
std::string formatUTC(std::chrono::system_clock::time_point t, const char* format) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// Starts the manual download of `repo` at `revision` (modes 3 and 7).
uikit::term::Cmd startDownload(Model& m, const std::string& repo, const std::string& revision) {
  m.mmRunning = true;
  m.mmPhase = 4;
  const auto now = std::chrono::system_clock::now();
  const std::string home = m.resolveHome();
  // One download per model directory: the folder the repository's slug names.
  const auto slug = installer::ModelSlug(repo);
  // The callback turns a refusal into the same message a finished download sends, with Err set.
  // The repository and revision go along because handleMMRecoveryKey takes both from the download
  // result when it retries. A repository without a valid slug passes an empty folder name.
  return trackJob(
      modelJobNote("the download of " + repo),
      claimTargetFor(mmModelDirTarget(home, slug.ok() ? slug.Value : std::string()),
                     runMMDownloadCmd(home, m.instImageRunner, preferredDownloaderImage(home), repo,
                                      revision, m.instModelDeleteRunner, m.instModelRunner,
                                      utcLogStamp(now), utcRFC3339(now), m.modelLockWait),
                     [repo, revision](const std::string& refusal) -> uikit::term::Msg {
                       mmDownloadDoneMsg msg;
                       msg.result.Repo = repo;
                       msg.result.Revision = revision;
                       msg.result.Err = refusal;
                       return msg;
                     }));
}

// The clamps must run in this order: for an empty scan the first sets the cursor to -1 and the
// second lifts it to 0. With 3 models left, a cursor of 4 becomes 2. Cursor 0 therefore does not
// prove that a model is there.
void rescan(Model& m) {
  scanLocalModelList(m);
  const int n = static_cast<int>(m.mmScan.size());
  if (m.mmCursor >= n) m.mmCursor = n - 1;
  if (m.mmCursor < 0) m.mmCursor = 0;
}

}  // namespace

std::string utcLogStamp(std::chrono::system_clock::time_point t) {
  return formatUTC(t, "%Y%m%d-%H%M%S");
}

std::string utcRFC3339(std::chrono::system_clock::time_point t) {
  return formatUTC(t, "%Y-%m-%dT%H:%M:%SZ");
}

uikit::term::Cmd handleMMSelectKey(Model& m, const std::string& key) {
  const int n = static_cast<int>(m.mmScan.size());
  // The arrows move over two models or more; with fewer they do nothing,
  // as the footer then names none.
  if ((key == "j" || key == "down") && n > 1) {
    // The cursor stops at both ends rather than wrapping, and moving drops mmErr, which spoke of
    // the model chosen before.
    if (m.mmCursor < n - 1) m.mmCursor++;
    m.mmErr.clear();
  } else if ((key == "k" || key == "up") && n > 1) {
    if (m.mmCursor > 0) m.mmCursor--;
    m.mmErr.clear();
  } else if (key == "r") {
    m.mmErr.clear();
    rescan(m);
  } else if (key == "enter") {
    chooseMMModel(m);
  } else if (closesScreen(key)) {
    closeModelManager(m);
  }
  return {};
}

void chooseMMModel(Model& m) {
  const auto* model = mmSelected(m);
  if (!model) return;
  // Protected is tested before the mode, so it holds for verifying, updating, deleting and setting
  // a profile alike. This refusal leaves mmPhase alone and the user stays on the list, whereas the
  // update refusals further down move to phase 5.
  if (!model->Protected.empty()) {
    m.mmErr = model->Slug + " is not a model: " + model->Protected +
              ". It is never verified, updated, deleted or used for a profile.";
    return;
  }
  m.mmErr.clear();
  switch (m.mmMode) {
    case 6:
      m.mmVerify = installer::VerifyLocalModel(model->HostPath);
      m.mmPhase = 5;
      return;
    case 7: {
      // The recorded id comes first; the folder name is tried only when the record is blank, and
      // may yield nothing. The checks that follow judge a recorded and an inferred id alike.
      std::string repo = trimmed(model->RepoID);
      if (repo.empty()) {
        if (auto inferred = installer::InferRepoFromSlug(model->Slug)) repo = *inferred;
      }
      if (repo.empty()) {
        m.mmErr = kNoRepoForUpdate;
        m.mmPhase = 5;
        return;
      }
      // Its model.json may name an id the hub would refuse (written by hand,
      // or before ids were judged): refused here as the download would.
      if (const auto id = installer::ValidateRepoID(repo); !id.ok()) {
        m.mmErr = "This local model cannot be updated: " + id.error().message() + ".";
        m.mmPhase = 5;
        return;
      }
      // A folder whose record names a recipe's placeholder holds no model
      // to fetch again.
      if (installer::isPlaceholderModelSource(repo)) {
        m.mmErr = "Its model.json names " + sys::Quote(repo) +
                  ", a recipe's placeholder, not a model: it is never downloaded.";
        m.mmPhase = 5;
        return;
      }
      // The resolved id is kept because an inferred one is not in the scanned model: reading
      // model->RepoID again after the "y" would give a blank.
      m.mmResumeRepo = repo;
      m.mmResume = !model->Complete;
      m.mmPhase = 3;
      return;
    }
    case 8:
      // Only a model folder is offered for deletion: a model root of /var
      // lists log, and log is nobody's model.
      if (model->NotModel) {
        m.mmErr = model->Slug + " is not a model: " + std::string(installer::kNoModelFiles) +
                  ". It is never deleted.";
        return;
      }
      openMMDeleteConfirm(m);
      return;
    case 9:
      prepareMMSetProfile(m);
      return;
    default:
      return;
  }
}

namespace {

// Why the chosen model cannot go into a copy of the active profile, judged
// as the copy's MODEL is judged when it is written; "" when it can.
std::string setProfileRefusal(const Model& m, const runtimeops::DuplicatePlan& plan) {
  // An empty answer also covers having no chosen model, so it does not prove there is one;
  // chooseMMModel and applyMMSetProfile look for the model first. The check below uses the active
  // profile's path because the copy does not exist yet.
  const auto* model = mmSelected(m);
  if (!model) return "";
  return runtimeops::CheckFieldEdit(m.resolveHome(), plan.ActivePath, "MODEL",
                                    model->ContainerPath)
      .Err;
}

}  // namespace

void prepareMMSetProfile(Model& m) {
  const auto plan = runtimeops::PlanDuplicateProfile(m.resolveHome());
  if (plan.Loaded) {
    // A model the profile cannot take is said before the question.
    m.mmErr = setProfileRefusal(m, plan);
    m.mmPhase = m.mmErr.empty() ? 3 : 5;
    return;
  }
  m.mmErr = plan.RefusalMsg.empty() ? kNoActiveProfile : plan.RefusalMsg;
  m.mmPhase = 5;
}

uikit::term::Cmd handleMMConfirmKey(Model& m, const std::string& key) {
  const Answer a = answerOf(key);
  if (a == Answer::kNo || a == Answer::kBack) {
    closeModelManager(m);
    return {};
  }
  if (a != Answer::kYes) return {};
  switch (m.mmMode) {
    case 3:
      return startDownload(m, trimmed(m.mmRepoInput), installer::normalizeRevision(m.mmRevInput));
    case 7: {
      const auto* model = mmSelected(m);
      if (!model) {
        closeModelManager(m);
        return {};
      }
      // mmResumeRepo holds the id chooseMMModel settled on, inferred ones included, and the record
      // is only a fallback. With neither there is nothing to fetch and the manager closes.
      std::string repo = trimmed(m.mmResumeRepo);
      if (repo.empty()) repo = trimmed(model->RepoID);
      if (repo.empty()) {
        closeModelManager(m);
        return {};
      }
      // An update asks for the revision the model itself carries, not the one typed for mode 3.
      return startDownload(m, repo, installer::normalizeRevision(model->Revision));
    }
    case 9:
      applyMMSetProfile(m);
      return {};
    default:
      return {};
  }
}

void applyMMSetProfile(Model& m) {
  const auto* model = mmSelected(m);
  if (!model) {
    closeModelManager(m);
    return;
  }
  const std::string home = m.resolveHome();
  // The plan is made afresh rather than carried over from prepareMMSetProfile: the active profile
  // may have changed while the question stood, so both refusals are tested again before anything
  // is written.
  const auto plan = runtimeops::PlanDuplicateProfile(home);
  if (!plan.Loaded) {
    m.mmErr = plan.RefusalMsg.empty() ? kNoActiveProfile : plan.RefusalMsg;
    m.mmPhase = 5;
    return;
  }
  // Nothing is copied for a model the copy could not take.
  if (std::string refusal = setProfileRefusal(m, plan); !refusal.empty()) {
    m.mmErr = std::move(refusal);
    m.mmPhase = 5;
    return;
  }
  m.mmDup = runtimeops::DuplicateProfile(home, installer::DerivedProfileName(plan.ProfileName, "_local"));
  // MODEL is set at the path the duplication reports, and only when that file was written. The two
  // results are kept apart so that mmAsksSetActive can demand both: a copy whose edit failed may
  // not name the chosen model and is not offered for activation.
  if (m.mmDup->Wrote) {
    m.mmEdit =
        runtimeops::ApplyProfileEdit(home, m.mmDup->ProfilePath, "MODEL", model->ContainerPath);
  }
  m.mmPhase = 5;
}

// Turns false once mmSetActive holds a result, a failed one included, so the question is put once
// and the next key is read as a result key.
bool mmAsksSetActive(const Model& m) {
  return m.mmMode == 9 && m.mmDup && m.mmDup->Wrote && m.mmEdit && m.mmEdit->Wrote &&
         !m.mmSetActive;
}

uikit::term::Cmd handleMMDoneKey(Model& m, const std::string& key) {
  if ((m.mmMode == 3 || m.mmMode == 7) && m.mmDownload && !m.mmDownload->Success) {
    return handleMMRecoveryKey(m, key);
  }
  if (mmAsksSetActive(m)) {
    const Answer a = answerOf(key);
    if (a == Answer::kYes) {
      // No runner: no docker command, so no port conflict is looked for.
      m.mmSetActive = runtimeops::ApplySelectProfileGuarded(
          sys::Context::Background(), m.resolveHome(), m.mmDup->ProfilePath, nullptr);
    } else if (a == Answer::kNo || a == Answer::kBack) {
      // Declining only closes the manager: the copy with its MODEL stays saved and the active
      // profile is left as it was.
      closeModelManager(m);
    }
    return {};
  }
  switch (resultKeyOf(key)) {
    case ResultKey::kAgain:
      if (m.mmMode == 0) {
        m.mmRoot = installer::ModelRootDiskUsage(m.resolveModelRoot());
        m.mmHFToken = hfTokenInEnvironment();
      } else if (m.mmMode == 5) {
        scanLocalModelList(m);
      }
      break;
    case ResultKey::kBack:
      closeModelManager(m);
      break;
    case ResultKey::kNone:
      break;
  }
  return {};
}

uikit::term::Cmd handleMMRecoveryKey(Model& m, const std::string& key) {
  if (!m.mmDownload) return {};
  // A folder of another repository is never retried into.
  if (key == "r" && !m.mmDownload->Held()) {
    const std::string repo = trimmed(m.mmDownload->Repo);
    if (repo.empty() || !recoveryOffer(m, *m.mmDownload).retry) return {};
    // An earlier verdict would no longer describe the folder once the new run writes to it.
    m.mmVerify.reset();
    return startDownload(m, repo, installer::normalizeRevision(m.mmDownload->Revision));
  }
  if (key == "v" || key == "d" || key == "l") return handleRecoveryFolderKey(m, key);
  if (closesScreen(key)) closeModelManager(m);
  return {};
}

uikit::term::Cmd handleRecoveryFolderKey(Model& m, const std::string& key) {
  if (!m.mmDownload) return {};
  // Only what the card offers acts: a folder to verify or delete, a log to
  // read.
  const mmRecoveryOffer offer = recoveryOffer(m, *m.mmDownload);
  if (key == "v" && offer.verify) {
    m.mmVerify = installer::VerifyLocalModel(m.mmDownload->HostPath);
  } else if (key == "d" && offer.remove) {
    // Copied first: openDeleteForSlug takes the slug by reference and resets mmDownload, the owner
    // of this string.
    const std::string slug = m.mmDownload->Slug;
    openDeleteForSlug(m, slug);
  } else if (key == "l" && offer.log) {
    openTailFor(m, m.mmDownload->LogPath);
  }
  return {};
}

void openDeleteForSlug(Model& m, const std::string& slug) {
  m.mmMode = 8;
  scanLocalModelList(m);
  // -1 stands for "not found" through the checks below. An empty slug skips the search, an
  // unmatched one leaves -1, and a protected folder or one without model files is put back to it,
  // so `found` covers these cases at once.
  m.mmCursor = -1;
  if (!slug.empty()) {
    for (size_t i = 0; i < m.mmScan.size(); i++) {
      if (m.mmScan[i].Slug == slug) {
        m.mmCursor = static_cast<int>(i);
        break;
      }
    }
  }
  // The folder went away meanwhile, or is a system folder: the choice of
  // the local models, with a cursor, rather than a confirmation of nothing.
  if (m.mmCursor >= 0) {
    const installer::LocalModel& chosen = m.mmScan[static_cast<size_t>(m.mmCursor)];
    const std::string why = !chosen.Protected.empty() ? chosen.Protected
                            : chosen.NotModel         ? std::string(installer::kNoModelFiles)
                                                      : std::string();
    if (!why.empty()) {
      m.mmErr = slug + " is not a model: " + why + ". It is never deleted.";
      m.mmCursor = -1;
    }
  }
  // `found` has to be taken before the cursor moves to 0. Testing the cursor afterwards would take
  // the fallback for a match and open the deletion of the first listed model instead of the one
  // asked for.
  const bool found = m.mmCursor >= 0;
  if (!found) m.mmCursor = 0;
  m.mmSlugInput.clear();
  m.mmDeleteErr.clear();
  m.mmDeleteDone = false;
  m.mmDeleteRecovered = false;
  m.mmDownload.reset();
  m.mmVerify.reset();
  m.mmResume = false;
  m.mmResumeRepo.clear();
  m.mmPhase = 2;
  // Has to come last: it raises the phase from 2 to 3 and reads the selected model, so the cursor
  // must be settled by then.
  if (found) openMMDeleteConfirm(m);
}

void openMMDeleteConfirm(Model& m) {
  m.mmSlugInput.clear();
  m.mmDeleteErr.clear();
  m.mmPhase = 3;
  // The profiles are read once here: a key typed into the confirmation
  // reads nothing.
  const auto* model = mmSelected(m);
  // Profiles are looked up by container path, the value applyMMSetProfile writes as MODEL, not by
  // slug or host path.
  m.mmDeleteUsers = model ? profilesReferencing(m.resolveHome(), model->ContainerPath)
                          : std::vector<std::string>{};
  ResetRowIndex(m.mmDeleteUsersRows);
}

uikit::term::Cmd runMMDownloadCmd(const std::string& home,
                                  std::shared_ptr<const installer::ImageRunner> images,
                                  const std::string& preferred, const std::string& repo,
                                  const std::string& revision,
                                  std::shared_ptr<const installer::ModelDeleteRunner> deleter,
                                  std::shared_ptr<const installer::ModelRunner> models,
                                  const std::string& logStamp, const std::string& downloadedAt,
                                  std::chrono::milliseconds lockWait) {
  // The command can run after this function has returned, so its inputs are captured by value; a
  // reference to `repo` or `home` could dangle. The copied shared pointers keep the runners alive
  // while the raw pointers from get() are in use.
  return uikit::term::Cmd([home, images, preferred, repo, revision, deleter, models, logStamp,
                           downloadedAt, lockWait]() -> uikit::term::Msg {
    const sys::Context ctx = sys::Context::Background().WithTimeout(kDownloadDeadline);
    const auto paths = installer::ResolveForHome(home);
    mmDownloadDoneMsg msg;
    auto image = installer::PickDownloaderImage(ctx, images.get(), preferred, "");
    // Without a downloader image DownloadModel is not called, so the repository and revision are
    // filled in by hand for the failure to carry them.
    if (!image.ok()) {
      msg.result.Repo = repo;
      msg.result.Revision = revision;
      msg.result.Err = image.error().message();
    } else {
      installer::DownloadConfig cfg;
      cfg.Image = *image;
      cfg.ModelRoot = paths.ModelRoot;
      cfg.HFCacheHost = hfCacheHostIfPresent(paths);
      // getenv returns null for an unset variable, and building a string from null is undefined,
      // hence the test. The variable is read when the job runs, not when the key is pressed.
      const char* token = std::getenv("HF_TOKEN");
      cfg.HFToken = token ? token : "";
      cfg.Repo = repo;
      cfg.Revision = revision;
      cfg.RepairImage = *image;
      cfg.RepairRunner = deleter.get();
      cfg.LockWait = lockWait;
      msg.result = installer::DownloadModel(ctx, models.get(), paths, cfg, logStamp, downloadedAt);
    }
    ctx.Cancel();
    return msg;
  });
}

}  // namespace varnex::frontend
