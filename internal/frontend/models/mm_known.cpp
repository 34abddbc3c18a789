/*
 * Drives mode 4 of the model manager as a phase machine on the shared Model: 2 is the list, 3 the
 * question, 6 the streaming download, 4 the profile job, 5 the outcome. Key handlers change the
 * phase and may return a command; the command works on values captured when it was built and
 * answers with a message. The hooks at the end match that message with the current stream or job
 * tag before they store its result. From phase 3 a complete model goes straight to 4, another one
 * through 6 first. Phase 5 leads to recovery, back to the list, or to the activation question.
 */
#include "internal/frontend/models/mm_known.hpp"

#include <cstdlib>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/jobs/job_helpers.hpp"
#include "internal/frontend/jobs/request_tag.hpp"
#include "internal/frontend/jobs/running.hpp"
#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_local.hpp"
#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/model_repair.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/runtimeops/profile_select.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::frontend {

namespace term = uikit::term;

namespace {

// Ties the stream helpers to this mode's members in one place, so that starting a stream and
// accepting its lines, ticks and final result work on the same four fields.
StreamFields<downloadEvent> knownFields(Model& m) {
  return {m.mmKnownLines, m.mmKnownSpin, m.mmKnownElapsed, m.mmKnownCh};
}

bool closingKey(const std::string& key) { return key == "esc" || key == "backspace"; }

// Called inside the download job, so the variable is read when the job runs and not when the key
// is pressed. Unset and empty both give an empty string.
std::string hfTokenNow() {
  const char* v = std::getenv("HF_TOKEN");
  return v ? std::string(v) : std::string();
}

// Passes every command through and remembers the failure text of the first
// one that ended because its context did.
class deadlineWatch final : public installer::Runner {
 public:
  // Keeps a reference only: the wrapped runner has to outlive the watch.
  explicit deadlineWatch(const installer::Runner& inner) : inner_(inner) {}

  sys::Result<std::string> Look(std::string_view name) const override { return inner_.Look(name); }
  installer::CmdResult Run(const sys::Context& ctx, const std::string& name,
                           const std::vector<std::string>& args) const override {
    installer::CmdResult r = inner_.Run(ctx, name, args);
    // A command that fails while the context still has time is an ordinary failure and leaves no
    // trace here.
    if (!r.Success && ctx.Done() && timedOut_.empty()) {
      // The stored text is never empty, because a blank error is replaced by the command's name
      // and a phrase. Callers can therefore take an empty timedOut() to mean that no command ran
      // out of time.
      timedOut_ = r.Err.empty() ? name + " did not answer in time" : r.Err;
    }
    return r;
  }
  const std::string& timedOut() const { return timedOut_; }

 private:
  const installer::Runner& inner_;
  // Mutable because Run is const in the Runner interface but has to record the text.
  mutable std::string timedOut_;
};

// Compares without surrounding whitespace, so a marker that ends in a newline still matches its
// path. An unreadable or blank marker names nothing, even when `profilePath` is blank too.
bool markerNames(const installer::Paths& paths, const std::string& profilePath) {
  auto text = sys::ReadFile(paths.CurrentProfile());
  if (!text.ok()) return false;
  return sys::TrimSpace(*text) == sys::TrimSpace(profilePath) && !sys::TrimSpace(*text).empty();
}

void reloadKnown(Model& m) {
  loadKnownList(m);
  const int n = static_cast<int>(m.mmKnown.size());
  // The order of the two clamps matters. With 3 models a cursor of 4 becomes 2; with an empty list
  // it first becomes -1, and the next line brings it back to 0.
  if (m.mmCursor > n - 1) m.mmCursor = n - 1;
  if (m.mmCursor < 0) m.mmCursor = 0;
}

// The download finished well enough to make the profile: it succeeded and
// its files did not verify as FAIL.
bool downloadUsable(const installer::DownloadResult& r) {
  // Verify is consulted only when Verified is set, so a successful download that was not verified
  // passes.
  return r.Success && !(r.Verified && r.Verify.Status == "FAIL");
}

// Sets the running flag, the phase and a fresh tag, which are what the profile hook tests before
// it accepts a result. The tag has to be assigned before the command is built, since the command
// takes its copy from the Model; a result of an earlier request then no longer matches.
term::Cmd profileGenFor(Model& m, const installer::KnownModel& k) {
  m.mmRunning = true;
  m.mmPhase = 4;
  m.mmKnownJob = nextRequestTag();
  return trackJob({"the profile from " + k.RecipeID, kProfilesPlace},
                  runKnownProfileGenCmd(
                      m.resolveHome(), m.instImageRunner, k, m.instModelDeleteRunner, m.instRunner,
                      utcRFC3339(std::chrono::system_clock::now()), m.mmKnownJob, m.modelLockWait));
}

}  // namespace

KnownLocalStatus knownModelLocalStatus(const std::string& modelRoot,
                                       const installer::KnownModel& k) {
  KnownLocalStatus s;
  // Both paths get a value before the check, so each early return below still hands the caller
  // something to show. The check's own path and slug replace them when they are not blank.
  s.hostPath = sys::CleanPath(modelRoot + "/" + k.Slug);
  s.containerPath = "/models/" + k.Slug;
  const installer::ModelCheck check = installer::GatherModelCheck(modelRoot, k.RepoID, k.Revision);
  if (!sys::TrimSpace(check.LocalPath).empty()) s.hostPath = check.LocalPath;
  if (!sys::TrimSpace(check.Slug).empty()) s.containerPath = "/models/" + check.Slug;
  // Tested before Exists, so that a check that failed is not reported as a model that merely needs
  // downloading. `exists` and `ready` both stay false.
  if (!check.Err.empty()) {
    s.status = "missing (" + check.Err + ")";
    return s;
  }
  if (!check.Exists) {
    s.status = "needs download";
    return s;
  }
  s.exists = true;
  // The cheaper answer comes first in the flow: the verification below runs only for a directory
  // that is there but not complete.
  if (installer::LocalModelComplete(s.hostPath)) {
    s.status = "model is ready";
    s.ready = true;
    return s;
  }
  // The status names what is missing, not only the grade.
  const installer::VerifyResult verify = installer::VerifyLocalModel(s.hostPath);
  const bool hasFile = sys::PathExists(sys::JoinPath(s.hostPath, "model.json"));
  const std::string missing = installer::IncompleteReason(verify, hasFile);
  // Without a named reason the grade stands in, so a status of FAIL reads "incomplete (FAIL)".
  s.status = "incomplete (" + (missing.empty() ? verify.Status : missing) + ")";
  return s;
}

// Leaves the cursor alone; reloadKnown adds the clamping for the "r" key.
void loadKnownList(Model& m) {
  m.mmKnown = installer::KnownWorkingModels();
  ResetRowIndex(m.mmKnownRows);
}

// Returns a command only when a key starts a job or a check; an empty one means that at most the
// Model changed.
term::Cmd handleKnownKey(Model& m, const std::string& key) {
  // While the download streams or the profile is made, only closing acts.
  if (m.mmPhase == 6 || m.mmRunning) {
    // Phase 6 is tested by itself because startKnownDownload leaves mmRunning false; that flag
    // marks the profile job.
    if (closingKey(key)) closeModelManager(m);
    return {};
  }
  switch (m.mmPhase) {
    case 2: {
      const int n = static_cast<int>(m.mmKnown.size());
      if (key == "j" || key == "down") {
        // Stops at the last row. With an empty list the bound is -1, so a cursor of 0 does not
        // move.
        if (m.mmCursor < n - 1) m.mmCursor++;
      } else if (key == "k" || key == "up") {
        if (m.mmCursor > 0) m.mmCursor--;
      } else if (key == "r") {
        reloadKnown(m);
      } else if (key == "enter") {
        if (const installer::KnownModel* k = mmKnownSelected(m)) {
          m.mmPhase = 3;
          // The question says what will block the profile before anything
          // is downloaded.
          m.mmKnownBlock.reset();
          // The old finding is dropped and a new tag taken before the check starts, so a late
          // answer about a model chosen earlier is ignored. Until the answer arrives mmKnownBlock
          // is empty and "y" is accepted.
          m.mmKnownBlockJob = nextRequestTag();
          return runKnownBlockersCmd(*k, m.instRunner, m.instImageRunner, m.mmKnownBlockJob);
        }
      } else if (closingKey(key)) {
        closeModelManager(m);
      }
      return {};
    }
    case 3: {
      const Answer a = answerOf(key);
      // What the check found makes every answer but a new check fail.
      if (m.mmKnownBlock && m.mmKnownBlock->refusesAll()) {
        // In this state "y" does nothing. "r" clears the finding, which lifts the refusal until
        // the new check answers.
        if (key == "r") {
          const installer::KnownModel* k = mmKnownSelected(m);
          if (!k) return {};
          m.mmKnownBlock.reset();
          m.mmKnownBlockJob = nextRequestTag();
          return runKnownBlockersCmd(*k, m.instRunner, m.instImageRunner, m.mmKnownBlockJob);
        }
        if (a == Answer::kNo || a == Answer::kBack) closeModelManager(m);
        return {};
      }
      if (a == Answer::kYes) {
        const installer::KnownModel* k = mmKnownSelected(m);
        if (!k) {
          closeModelManager(m);
          return {};
        }
        // The directory is looked at again when the question is answered, so files completed since
        // the list was drawn skip the download.
        if (knownModelLocalStatus(m.resolveModelRoot(), *k).ready) return startKnownProfileGen(m);
        return startKnownDownload(m);
      }
      if (a == Answer::kNo || a == Answer::kBack) closeModelManager(m);
      return {};
    }
    case 5: {
      // Phase 5 covers four situations, decided in this order: a download to recover, a profile
      // that was not written, an activation already settled, and the open activation question.
      if (knownDownloadNeedsRecovery(m)) return handleKnownRecoveryKey(m, key);
      const bool written = m.mmKnownProf && m.mmKnownProf->Wrote;
      if (!written) {
        const ResultKey k = resultKeyOf(key);
        if (k == ResultKey::kAgain) {
          // The earlier outcome stays in the Model here; starting the next download or profile
          // clears it.
          loadKnownList(m);
          m.mmPhase = 2;
        } else if (k == ResultKey::kBack) {
          closeModelManager(m);
        }
        return {};
      }
      // A failed activation is stored in mmKnownSet as well, so after one "y" or one "n" the
      // question does not come back and only the back keys act.
      if (m.mmKnownSet || m.mmKnownKeep) {
        if (resultKeyOf(key) == ResultKey::kBack) closeModelManager(m);
        return {};
      }
      switch (answerOf(key)) {
        case Answer::kYes:
          // Runs directly in the key handler and not as a command, so the screen waits here for
          // the result; kActivationBound is what limits that wait on Docker.
          m.mmKnownSet = activateGeneratedProfile(m.resolveHome(), m.mmKnownProf->ProfilePath,
                                                  m.instRunner.get(), kActivationBound);
          break;
        case Answer::kNo:
          m.mmKnownKeep = true;
          break;
        case Answer::kBack:
          closeModelManager(m);
          break;
        case Answer::kNone:
          break;
      }
      return {};
    }
    default:
      if (closingKey(key)) closeModelManager(m);
      return {};
  }
}

// For a held result "r" falls through the tests below and does nothing. Without a stored result it
// starts the download.
term::Cmd handleKnownRecoveryKey(Model& m, const std::string& key) {
  // A folder of another repository is never retried into.
  if (key == "r" && !(m.mmDownload && m.mmDownload->Held())) return startKnownDownload(m);
  // A result without a folder (no downloader image) has nothing to verify
  // or delete; the keys act only on what the card offers.
  if (key == "v" || key == "d" || key == "l") return handleRecoveryFolderKey(m, key);
  if (closingKey(key)) closeModelManager(m);
  return {};
}

term::Cmd startKnownDownload(Model& m) {
  const installer::KnownModel* sel = mmKnownSelected(m);
  if (!sel) return {};
  // Copied because the job runs on after this call, while the list it was chosen from can be
  // reloaded.
  const installer::KnownModel k = *sel;
  const std::string home = m.resolveHome();
  const installer::Paths paths = installer::ResolveForHome(home);
  const auto now = std::chrono::system_clock::now();
  // Time is read once. The same stamp goes into the log path kept in the Model and into the job,
  // so both refer to one log name.
  const std::string stamp = utcLogStamp(now);
  const std::string at = utcRFC3339(now);
  m.mmKnownDownloadLogPath = installer::ModelDownloadLogPath(paths, k.Slug, stamp);
  // mmKnownBlock is not among the cleared fields: the profile hook still reads its override reason
  // after the download.
  m.mmDownload.reset();
  m.mmVerify.reset();
  m.mmKnownProf.reset();
  m.mmKnownSet.reset();
  m.mmKnownKeep = false;
  m.mmErr.clear();
  m.mmRunning = false;
  m.mmPhase = 6;
  auto images = m.instImageRunner;
  auto deleter = m.instModelDeleteRunner;
  auto models = m.instModelRunner;
  const std::string target = modelDirTarget(paths.ModelRoot + "/" + k.Slug);
  return startStream<mmKnownDownloadLineMsg, mmKnownDownloadDoneMsg, mmKnownDownloadTickMsg>(
      knownFields(m), target, modelJobNote("the download of " + k.RepoID),
      [home, k, images, deleter, models, stamp, at](const StreamEmit& emit) {
        // One deadline covers both the choice of the image and the download itself.
        const sys::Context ctx = sys::Context::Background().WithTimeout(kModelDownloadDeadline);
        const installer::Paths roots = installer::ResolveForHome(home);
        auto image = installer::PickDownloaderImage(ctx, images.get(), k.Image, "");
        if (!image.ok()) {
          // Carries only the repository, the revision and the error, so a missing image ends like
          // a failed download but without a folder to act on.
          installer::DownloadResult r;
          r.Repo = k.RepoID;
          r.Revision = k.Revision;
          r.Err = image.error().message();
          return r;
        }
        installer::DownloadConfig cfg;
        cfg.Image = *image;
        cfg.ModelRoot = roots.ModelRoot;
        cfg.HFCacheHost = hfCacheHostIfPresent(roots);
        cfg.HFToken = hfTokenNow();
        cfg.Repo = k.RepoID;
        cfg.Revision = k.Revision;
        cfg.RepairImage = *image;
        // The configuration takes a plain pointer; the shared pointers captured by this job keep
        // the runners alive until the download returns.
        cfg.RepairRunner = deleter.get();
        return installer::DownloadModelStream(ctx, models.get(), roots, cfg, stamp, at,
                                              [&emit](std::string_view line) { emit(line); });
      },
      [k](const std::string& refusal) {
        // Gives a refused start the same shape as a failed download, so the screen needs no
        // separate path for it.
        installer::DownloadResult r;
        r.Repo = k.RepoID;
        r.Revision = k.Revision;
        r.Err = refusal;
        return r;
      });
}

// The entry for a model that is already complete. After a download the hook calls profileGenFor
// directly, because startKnownDownload has already cleared these fields.
term::Cmd startKnownProfileGen(Model& m) {
  const installer::KnownModel* k = mmKnownSelected(m);
  if (!k) return {};
  m.mmKnownProf.reset();
  m.mmKnownSet.reset();
  m.mmKnownKeep = false;
  m.mmErr.clear();
  return profileGenFor(m, *k);
}

term::Cmd runKnownProfileGenCmd(const std::string& home,
                                std::shared_ptr<const installer::ImageRunner> images,
                                const installer::KnownModel& k,
                                std::shared_ptr<const installer::ModelDeleteRunner> deleter,
                                std::shared_ptr<const installer::Runner> read,
                                const std::string& now, uint64_t job,
                                std::chrono::milliseconds lockWait) {
  return term::Cmd([home, images, k, deleter, read, now, job, lockWait]() -> term::Msg {
    const sys::Context ctx = sys::Context::Background().WithTimeout(kKnownProfileDeadline);
    const installer::Paths roots = installer::ResolveForHome(home);
    // Without an image the repair cannot run, and says why there is none; a
    // directory that is already writable needs none.
    auto picked = installer::PickDownloaderImage(ctx, images.get(), k.Image, "");
    auto ready = ensureModelDirWritableLocked(ctx, roots, k.Slug, picked, deleter.get(), lockWait);
    if (!ready.ok()) {
      // The failure travels in the same message with the same tag. Without it the hook would not
      // end the running state, and the screen would stay in phase 4.
      runtimeops::RecipeProfileResult failed;
      failed.Err = ready.error().message();
      return mmKnownProfileMsg{job, failed};
    }
    installer::HWOptions hw;
    hw.Runner = read.get();
    const installer::HWFacts facts = installer::GatherHWFacts(ctx, hw);
    // The prober is handed the context and the image runner of this job and is used before the job
    // returns, so pointing to the local object below is enough.
    installer::RunnerImageProber prober(ctx, images.get(), roots);
    runtimeops::RecipeProfileOptions o;
    o.Home = home;
    o.RecipeID = k.RecipeID;
    o.RawName = "from_" + k.RecipeID;
    o.HW = facts;
    o.Paths = roots;
    // With these three switches off, an unsuitable host or a missing image ends in a refusal,
    // which the profile hook turns into the error text.
    o.Override = false;
    o.AllowHFFallback = false;
    o.AllowMissingImage = false;
    o.Prober = &prober;
    o.Now = now;
    return mmKnownProfileMsg{job, runtimeops::CreateRecipeProfileWith(o)};
  });
}

term::Cmd runKnownBlockersCmd(const installer::KnownModel& k,
                              std::shared_ptr<const installer::Runner> read,
                              std::shared_ptr<const installer::ImageRunner> images, uint64_t job) {
  return term::Cmd([k, read, images, job]() -> term::Msg {
    const sys::Context ctx = sys::Context::Background().WithTimeout(kKnownBlockersDeadline);
    mmKnownBlockMsg msg;
    msg.job = job;
    auto recipe = installer::BuiltinRecipe(k.RecipeID);
    // The tag is already set, so an unknown recipe still answers the pending check, with no
    // blockers found.
    if (!recipe.ok()) return msg;
    installer::HWOptions hw;
    hw.Runner = read.get();
    const installer::RecipeGrade grade =
        installer::RecipeStatus(*recipe, installer::GatherHWFacts(ctx, hw));
    if (grade.Kind == installer::kRecipeOverrideRequired) {
      // The fallback keeps the reason from being empty, because an empty reason is read elsewhere
      // as "no override needed".
      msg.blockers.overrideReason = grade.Reason.empty() ? "unsafe here" : grade.Reason;
    }
    auto ref = installer::ResolveImageRef("", recipe->Image);
    // When the reference does not resolve, the recipe's own text is kept for display and Docker is
    // not asked about it.
    msg.blockers.image = ref.ok() ? *ref : std::string(sys::TrimSpace(recipe->Image));
    if (ref.ok()) {
      const installer::ImagePresence presence =
          installer::CheckImagePresence(ctx, images.get(), *ref);
      // Tells three cases apart: present sets neither field, absent without an error sets
      // imageMissing, and an error goes to imageUnasked and claims nothing about the image.
      msg.blockers.imageMissing = !presence.Present && presence.Err.empty();
      msg.blockers.imageUnasked = presence.Present ? std::string() : presence.Err;
    }
    // The download's image, asked now so that the question offers no
    // download that could only be refused; a Docker that did not answer
    // above is not asked again.
    if (msg.blockers.imageUnasked.empty()) {
      auto picked = installer::PickDownloaderImage(ctx, images.get(), k.Image, "");
      if (!picked.ok()) {
        const std::string err = picked.error().message();
        // The error text is sorted into a kind: an unanswered Docker keeps its message, a lacking
        // image sets a flag, and kNone leaves the blockers as they are.
        switch (installer::DownloaderImageGapOf(err)) {
          case installer::DownloaderImageGap::kDockerUnasked:
            msg.blockers.downloaderUnasked = err;
            break;
          case installer::DownloaderImageGap::kNoImage:
            msg.blockers.noDownloader = true;
            break;
          case installer::DownloaderImageGap::kNone:
            break;
        }
      }
    }
    return msg;
  });
}

runtimeops::ApplyResult activateGeneratedProfile(const std::string& home,
                                                 const std::string& profilePath,
                                                 const installer::Runner* read,
                                                 std::chrono::milliseconds bound) {
  // The probe and the activation share this one context. With a bound of 15 s, a probe that takes
  // 10 s leaves 5 s for the rest.
  const sys::Context ctx = sys::Context::Background().WithTimeout(bound);
  const installer::Paths paths = installer::Resolve(home);
  // The probe is skipped when there is no runner or when the marker already names this profile.
  if (read != nullptr && !markerNames(paths, profilePath)) {
    // Ask Docker first: when it does not answer in time, the port question
    // stays open and the marker is left as it is.
    deadlineWatch watch(*read);
    (void)runtimeops::gatherContainers(ctx, &watch);
    // Only a time-out stops here. The container list itself is discarded, and a probe that failed
    // for another reason still goes on to the guarded selection.
    if (!watch.timedOut().empty()) {
      runtimeops::ApplyResult r;
      r.ProfilePath = profilePath;
      r.MarkerPath = paths.CurrentProfile();
      r.Err = watch.timedOut();
      return r;
    }
  }
  // Gets the caller's runner and not the watch, so this step asks its own questions within the
  // time that is left.
  return runtimeops::ApplySelectProfileGuarded(ctx, home, profilePath, read);
}

std::vector<MessageHook> knownMessageHooks() {
  // Lines and ticks count only in phase 6 of an open mode 4; the final message is judged by
  // acceptStreamFinal instead of the phase.
  auto streaming = [](const Model& m) { return m.mmActive && m.mmMode == 4 && m.mmPhase == 6; };
  return {
      OnMessage<mmKnownBlockMsg>([](Model& m, const mmKnownBlockMsg& msg) {
        // Zero means that no answer is awaited, so a message with the default tag must not match a
        // cleared one. The phase is not tested: an answer that arrives after "y" is still stored,
        // and the profile hook can use it.
        if (!m.mmActive || m.mmMode != 4 || msg.job == 0 || msg.job != m.mmKnownBlockJob) {
          return term::Cmd{};
        }
        m.mmKnownBlockJob = 0;
        m.mmKnownBlock = msg.blockers;
        return term::Cmd{};
      }),
      OnMessage<mmKnownDownloadLineMsg>([streaming](Model& m, const mmKnownDownloadLineMsg& msg) {
        if (!streaming(m)) return term::Cmd{};
        return acceptStreamLine<mmKnownDownloadLineMsg, mmKnownDownloadDoneMsg>(
            knownFields(m), msg.stream, msg.line);
      }),
      OnMessage<mmKnownDownloadTickMsg>([streaming](Model& m, const mmKnownDownloadTickMsg& msg) {
        if (!streaming(m)) return term::Cmd{};
        return acceptStreamTick<mmKnownDownloadTickMsg>(knownFields(m), msg.stream);
      }),
      OnMessage<mmKnownDownloadDoneMsg>([](Model& m, const mmKnownDownloadDoneMsg& msg) {
        // Only the current stream's result counts: a download of a closed or
        // reopened screen never starts a profile for the row now highlighted.
        if (!m.mmActive || m.mmMode != 4 || !acceptStreamFinal(knownFields(m), msg.stream)) {
          return term::Cmd{};
        }
        m.mmDownload = msg.result;
        // Stays empty for an unverified download, since startKnownDownload reset it.
        if (msg.result.Verified) m.mmVerify = msg.result.Verify;
        const installer::KnownModel* k = mmKnownSelected(m);
        // profileGenFor sets phase 4 itself, so phase 5 is entered here only when no profile job
        // follows.
        if (downloadUsable(msg.result) && k) return profileGenFor(m, *k);
        m.mmPhase = 5;
        return term::Cmd{};
      }),
      OnMessage<mmKnownProfileMsg>([](Model& m, const mmKnownProfileMsg& msg) {
        if (!m.mmActive || m.mmMode != 4 || !m.mmRunning || m.mmPhase != 4 || m.mmKnownJob == 0 ||
            msg.job != m.mmKnownJob) {
          return term::Cmd{};
        }
        // Cleared on acceptance, so a second message with the same tag is dropped.
        m.mmKnownJob = 0;
        m.mmRunning = false;
        m.mmPhase = 5;
        // Leaves either a written profile or an error text, not both. The phase 5 keys rely on
        // this to choose between the activation question and "again".
        if (msg.result.Wrote) {
          m.mmKnownProf = msg.result;
          m.mmErr.clear();
        } else {
          m.mmKnownProf.reset();
          m.mmErr = msg.result.Err.empty() ? "the profile was not written" : msg.result.Err;
          // This screen forces nothing; the tested-model installer asks
          // about the override for the same recipe, once its image is there
          // (the refusal names a missing image first).
          if (msg.result.OverrideWouldForce) {
            m.mmErr += std::string(" ") + kOverrideElsewhere;
          } else if (m.mmKnownBlock && !m.mmKnownBlock->overrideReason.empty()) {
            // Reached when the refusal itself offered no override but the earlier check found a
            // reason for one, for example a missing image on a host the recipe also grades as
            // needing an override.
            m.mmErr += std::string(" ") + kOverrideAfterImage;
          }
        }
        return term::Cmd{};
      }),
  };
}

}  // namespace varnex::frontend
