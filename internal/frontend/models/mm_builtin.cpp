/*
 * Runs mode 10 of the model manager as a phase machine kept in `Model`. `handleBuiltinKey` picks a
 * handler by `biPhase`; the handler changes the model or returns a command, and the hooks from
 * `builtinMessageHooks` bring the command's message back into the model. The usual path is list,
 * detail with its image check, download confirmation, stream, result, profile job and the offer to
 * activate; a failure to load a recipe or write a profile leads to `biPhaseRefused`. Jobs work on
 * captured copies, and their answers count only if the request tag or the stream still matches.
 * `builtinFooter` repeats the handlers' conditions, so the two must change together.
 */
#include "internal/frontend/models/mm_builtin.hpp"

#include <cstdlib>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/jobs/job_helpers.hpp"
#include "internal/frontend/jobs/request_tag.hpp"
#include "internal/frontend/jobs/running.hpp"
#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_known.hpp"
#include "internal/frontend/models/mm_local.hpp"
#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/model_repair.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/text.hpp"

namespace varnex::frontend {

namespace term = uikit::term;

namespace {

// The shared stream helpers work on these four fields. The start, the lines, the ticks and the
// final result must all be given the same set, or a message would be matched against another
// stream.
StreamFields<downloadEvent> builtinFields(Model& m) {
  return {m.biDownloadLines, m.biDownloadSpin, m.biDownloadElapsed, m.biDownloadCh};
}

bool closingKey(const std::string& key) { return key == "esc" || key == "backspace"; }

// Called from inside the download's work, so the variable is read when the download runs. The null
// test is needed because a std::string may not be built from a null pointer.
std::string hfTokenNow() {
  const char* v = std::getenv("HF_TOKEN");
  return v ? std::string(v) : std::string();
}

std::string recipeNotLoaded(const std::string& id) {
  return "The selected recipe could not be loaded: " + id;
}

// The model directory a download of `source` fills.
std::string downloadDir(const Model& m, const std::string& modelRoot, const std::string& source) {
  // The path found when the detail was opened is preferred. Without one, or with a blank one, a
  // fresh check of the model root supplies it; only the path is used, so no revision is given.
  if (m.biModelCheck && !sys::TrimSpace(m.biModelCheck->LocalPath).empty()) {
    return m.biModelCheck->LocalPath;
  }
  return installer::GatherModelCheck(modelRoot, source, "").LocalPath;
}

term::Cmd handleBuiltinListKey(Model& m, const std::string& key) {
  // Signed on purpose: for an empty list `n - 1` is -1 and "down" leaves the cursor at 0, where an
  // unsigned size would wrap round to a huge number.
  const int n = static_cast<int>(m.biList.size());
  if (key == "j" || key == "down") {
    if (m.biCursor < n - 1) m.biCursor++;
  } else if (key == "k" || key == "up") {
    if (m.biCursor > 0) m.biCursor--;
  } else if (key == "r") {
    // While this flag is set, `handleBuiltinKey` lets only the closing keys through. The list, its
    // rows and the cursor are dropped together because the new list may be shorter than the old
    // one.
    m.mmRunning = true;
    m.biList.clear();
    m.biRows.reset();
    m.biCursor = 0;
    return runBuiltinListCmd(m.instRunner);
  } else if (key == "enter") {
    return enterBuiltinDetail(m);
  } else if (closingKey(key)) {
    closeModelManager(m);
  }
  return {};
}

term::Cmd handleBuiltinDetailKey(Model& m, const std::string& key) {
  // Tested before the image gate, so the screen can be left while the image is missing. The checks
  // are forgotten because the next row may be another model.
  if (closingKey(key)) {
    m.biPhase = biPhaseList;
    m.biModelCheck.reset();
    m.biVerify.reset();
    m.biImageChecked = false;
    return {};
  }
  // Stops both "g" and "d": without its runtime image the model is neither downloaded nor given a
  // profile.
  if (biGenerateBlocked(m)) return {};
  // A ready copy offers only "g". A copy that is missing, or present but verified as FAIL, can be
  // downloaded with "d" unless the folder belongs to another repository.
  if (biModelReady(m)) {
    if (key == "g") return startBuiltinProfileGen(m);
  } else if (key == "d" && !biFolderHeld(m)) {
    m.biPhase = biPhaseDownloadConfirm;
  }
  return {};
}

term::Cmd handleBuiltinDownloadConfirmKey(Model& m, const std::string& key) {
  // Enter, as "n", takes the default: no download.
  const Answer a = answerOf(key);
  if (a == Answer::kYes) return startBuiltinDownload(m);
  // Goes back to the detail with its checks still in place, so no new image check is started.
  if (a == Answer::kNo || a == Answer::kBack) m.biPhase = biPhaseDetail;
  return {};
}

term::Cmd handleBuiltinModelDoneKey(Model& m, const std::string& key) {
  if (closingKey(key)) {
    closeModelManager(m);
    return {};
  }
  // A download that succeeded but did not verify as PASS or WARN falls through to the retry and
  // verify keys below.
  if (m.biDownload && m.biDownload->Success && biModelReady(m)) {
    if (key == "g") return startBuiltinProfileGen(m);
    return {};
  }
  // A folder that holds another repository is neither retried into nor
  // verified as this model.
  if (m.biDownload && m.biDownload->Held()) return {};
  if (key == "r") return startBuiltinDownload(m);
  // A download that never started left no files to verify.
  if (m.biDownload && downloadNotStarted(*m.biDownload) != installer::DownloaderImageGap::kNone) {
    return {};
  }
  if (key == "v" && m.biModelCheck && !sys::TrimSpace(m.biModelCheck->LocalPath).empty()) {
    // Runs within the key press and changes only `biVerify`; the phase stays. After a failed
    // download a PASS here does not enable "g", which also asks for the download's `Success`.
    m.biVerify = installer::VerifyLocalModel(m.biModelCheck->LocalPath);
  }
  return {};
}

term::Cmd handleBuiltinRefusedKey(Model& m, const std::string& key) {
  // The flag comes from the last profile result (`OverrideWouldForce`), so "o" works only where
  // the override would change the outcome.
  if (m.biOverridable && key == "o") {
    m.biPhase = biPhaseOverrideConfirm;
    return {};
  }
  if (resultKeyOf(key) == ResultKey::kBack) closeModelManager(m);
  return {};
}

term::Cmd handleBuiltinOverrideKey(Model& m, const std::string& key) {
  // Enter, as "n", takes the default: the unsafe choice is never taken.
  const Answer a = answerOf(key);
  // The one call that passes true for `override_`. It runs the whole profile job again, and that
  // job may still refuse.
  if (a == Answer::kYes) return startBuiltinProfileGen(m, true);
  if (a == Answer::kNo || a == Answer::kBack) m.biPhase = biPhaseRefused;
  return {};
}

term::Cmd handleBuiltinDoneKey(Model& m, const std::string& key) {
  // `biSetActive` also records that the question was answered. While it is unset, y/n are read;
  // once "y" has filled it the phase stays `biPhaseDone`, the card can show the outcome, and only
  // a back key does anything.
  if (!m.biSetActive) {
    const Answer a = answerOf(key);
    if (a == Answer::kYes) {
      if (m.biResult) {
        // Activation happens inside the key press, not as a job, so there is no command to return
        // and no message to wait for.
        m.biSetActive = activateGeneratedProfile(m.resolveHome(), m.biResult->ProfilePath,
                                                 m.instRunner.get(), kActivationBound);
      }
    } else if (a == Answer::kNo || a == Answer::kBack) {
      closeModelManager(m);
    }
    return {};
  }
  if (resultKeyOf(key) == ResultKey::kBack) closeModelManager(m);
  return {};
}

}  // namespace

// The pointer leads into `biList` and dies when the list is cleared or replaced. Callers use it
// within one key press and copy the ID into whatever outlives that.
const runtimeops::RecipeOption* biSelected(const Model& m) {
  if (m.biCursor < 0 || m.biCursor >= static_cast<int>(m.biList.size())) return nullptr;
  return &m.biList[m.biCursor];
}

// A copy that was never verified counts as not ready, just like one that failed.
bool biModelReady(const Model& m) {
  // A folder that holds another repository (the check's Err) is no copy of it.
  return m.biModelCheck && m.biModelCheck->Exists && m.biModelCheck->Err.empty() && m.biVerify &&
         (m.biVerify->Status == "PASS" || m.biVerify->Status == "WARN");
}

bool biFolderHeld(const Model& m) { return m.biModelCheck && !m.biModelCheck->Err.empty(); }

// Both flags are needed: leaving the detail clears only `biImageChecked`, so `biImagePresent` may
// still hold the answer for the model looked at before.
bool biGenerateBlocked(const Model& m) { return !(m.biImageChecked && m.biImagePresent); }

term::Cmd handleBuiltinKey(Model& m, const std::string& key) {
  // Swallowing the other keys keeps the phase still under a running job, whose hook drops the
  // answer if the phase has moved on. The streamed download does not set this flag and has its own
  // case below.
  if (m.mmRunning) {
    if (closingKey(key)) closeModelManager(m);
    return {};
  }
  switch (m.biPhase) {
    case biPhaseList:
      return handleBuiltinListKey(m, key);
    case biPhaseDetail:
      return handleBuiltinDetailKey(m, key);
    case biPhaseDownloadConfirm:
      return handleBuiltinDownloadConfirmKey(m, key);
    case biPhaseDownloading:
      if (closingKey(key)) closeModelManager(m);
      return {};
    case biPhaseModelDone:
      return handleBuiltinModelDoneKey(m, key);
    case biPhaseDone:
      return handleBuiltinDoneKey(m, key);
    case biPhaseRefused:
      return handleBuiltinRefusedKey(m, key);
    case biPhaseOverrideConfirm:
      return handleBuiltinOverrideKey(m, key);
    default:
      if (resultKeyOf(key) == ResultKey::kBack) closeModelManager(m);
      return {};
  }
}

term::Cmd enterBuiltinDetail(Model& m) {
  const runtimeops::RecipeOption* e = biSelected(m);
  if (!e) return {};
  auto recipe = installer::BuiltinRecipe(e->ID);
  if (!recipe.ok()) {
    // Leaves before any check is replaced and without starting a job, so `mmRunning` stays false
    // and the refusal can be closed with a back key.
    m.biErr = recipeNotLoaded(e->ID);
    m.biPhase = biPhaseRefused;
    return {};
  }
  m.biModelCheck =
      installer::GatherModelCheck(m.resolveModelRoot(), recipe->ModelSource, recipe->ModelRevision);
  m.biVerify.reset();
  // Only a folder that exists and is the model's own is verified. Otherwise `biVerify` stays unset
  // and `biModelReady` answers false.
  if (m.biModelCheck->Exists && m.biModelCheck->Err.empty() &&
      !sys::TrimSpace(m.biModelCheck->LocalPath).empty()) {
    m.biVerify = installer::VerifyLocalModel(m.biModelCheck->LocalPath);
  }
  // Clears what an earlier model left behind, so its download, profile or activation answer is not
  // shown under this one.
  m.biDownload.reset();
  m.biResult.reset();
  m.biSetActive.reset();
  m.biErr.clear();
  m.biImageChecked = false;
  m.biImagePresent = false;
  m.biImageRef.clear();
  m.biImageErr.clear();
  m.biPhase = biPhaseDetail;
  m.mmRunning = true;
  // The tag must be set before the command is built, since the command carries it back. The hook
  // accepts the answer only while `mmRunning`, the detail phase and this tag all hold.
  m.biJob = nextRequestTag();
  return runBuiltinImageCheckCmd(recipe->Image, m.instImageRunner, m.biJob);
}

term::Cmd startBuiltinDownload(Model& m) {
  const runtimeops::RecipeOption* e = biSelected(m);
  if (!e) {
    closeModelManager(m);
    return {};
  }
  auto recipe = installer::BuiltinRecipe(e->ID);
  if (!recipe.ok()) {
    m.biErr = recipeNotLoaded(e->ID);
    m.biPhase = biPhaseRefused;
    return {};
  }
  std::string revision(sys::TrimSpace(recipe->ModelRevision));
  // A blank revision means the branch "main": a recipe with "  " trims to "" and downloads "main".
  if (revision.empty()) revision = "main";
  // One clock reading serves both forms, so the log's name and the recorded time agree. The same
  // `stamp` goes to the downloader, which makes the log path shown here the one it writes.
  const auto now = std::chrono::system_clock::now();
  const std::string stamp = utcLogStamp(now);
  const std::string at = utcRFC3339(now);
  const std::string slug = m.biModelCheck ? m.biModelCheck->Slug : std::string();
  const std::string home = m.resolveHome();
  const installer::Paths paths = installer::ResolveForHome(home);
  m.biDownloadLogPath = installer::ModelDownloadLogPath(paths, slug, stamp);
  m.biDownload.reset();
  m.biPhase = biPhaseDownloading;
  // "r" and "y" both arrive here. The flag stays false because `biPhaseDownloading` handles its
  // own keys and its hooks do not ask for it.
  m.mmRunning = false;
  // Copies of the shared pointers go into the work below, so the runners stay alive even if the
  // screen closes during the download.
  auto images = m.instImageRunner;
  auto repair = m.instModelDeleteRunner;
  auto models = m.instModelRunner;
  const std::string image = recipe->Image;
  const std::string source = recipe->ModelSource;
  const std::string target = modelDirTarget(downloadDir(m, paths.ModelRoot, source));
  return startStream<biDownloadLineMsg, biDownloadDoneMsg, biDownloadTickMsg>(
      builtinFields(m), target, modelJobNote("the download of " + source),
      [home, images, repair, models, image, source, revision, stamp, at](const StreamEmit& emit) {
        const sys::Context ctx = sys::Context::Background().WithTimeout(kModelDownloadDeadline);
        const installer::Paths roots = installer::ResolveForHome(home);
        // Picked before any container starts. On failure the result has only the repository, the
        // revision and the error; `Attempts` keeps its default, and the screen reports a download
        // that was not started.
        auto picked = installer::PickDownloaderImage(ctx, images.get(), image, "");
        if (!picked.ok()) {
          installer::DownloadResult r;
          r.Repo = source;
          r.Revision = revision;
          r.Err = picked.error().message();
          return r;
        }
        installer::DownloadConfig cfg;
        cfg.Image = *picked;
        cfg.ModelRoot = roots.ModelRoot;
        cfg.HFCacheHost = hfCacheHostIfPresent(roots);
        cfg.HFToken = hfTokenNow();
        cfg.Repo = source;
        cfg.Revision = revision;
        cfg.RepairImage = *picked;
        cfg.RepairRunner = repair.get();
        // The sink holds `emit` by reference, so it may be used only until this call returns.
        return installer::DownloadModelStream(ctx, models.get(), roots, cfg, stamp, at,
                                              [&emit](std::string_view line) { emit(line); });
      },
      [source, revision](const std::string& refusal) {
        // A refused start is given the shape of an ordinary failed download, so the done phase
        // needs no separate path for it.
        installer::DownloadResult r;
        r.Repo = source;
        r.Revision = revision;
        r.Err = refusal;
        return r;
      });
}

term::Cmd startBuiltinProfileGen(Model& m, bool override_) {
  const runtimeops::RecipeOption* e = biSelected(m);
  if (!e) {
    closeModelManager(m);
    return {};
  }
  m.biPhase = biPhaseGenerating;
  m.mmRunning = true;
  // The previous outcome goes first: a leftover `biOverridable` would offer the override for a
  // refusal that does not allow it.
  m.biResult.reset();
  m.biErr.clear();
  m.biOverridable = false;
  m.biJob = nextRequestTag();
  return trackJob(
      {"the profile from " + e->ID, kProfilesPlace},
      runBuiltinProfileGenCmd(m.resolveHome(), e->ID, m.instImageRunner, m.instModelDeleteRunner,
                              "from_" + e->ID, m.biHW, utcRFC3339(std::chrono::system_clock::now()),
                              m.biJob, m.modelLockWait, override_));
}

term::Cmd runBuiltinImageCheckCmd(const std::string& image,
                                  std::shared_ptr<const installer::ImageRunner> runner,
                                  uint64_t job) {
  return term::Cmd([image, runner, job]() -> term::Msg {
    // The deadline is made inside the job, so its 12 seconds count from when the job runs, not
    // from when the command was built.
    const sys::Context ctx = sys::Context::Background().WithTimeout(kBuiltinShortDeadline);
    auto ref = installer::ResolveImageRef("", image);
    // A reference that does not resolve is reported as absent with no Docker error. The detail
    // then treats the image as checked and missing, and generation stays blocked.
    if (!ref.ok()) return biImageCheckMsg{job, std::string(sys::TrimSpace(image)), false};
    const installer::ImagePresence presence =
        installer::CheckImagePresence(ctx, runner.get(), *ref);
    return biImageCheckMsg{job, *ref, presence.Present, presence.Err};
  });
}

term::Cmd runBuiltinProfileGenCmd(const std::string& home, const std::string& recipeID,
                                  std::shared_ptr<const installer::ImageRunner> images,
                                  std::shared_ptr<const installer::ModelDeleteRunner> repair,
                                  const std::string& rawName, const installer::HWFacts& hw,
                                  const std::string& now, uint64_t job,
                                  std::chrono::milliseconds wait, bool override_) {
  return term::Cmd(
      [home, recipeID, images, repair, rawName, hw, now, job, wait, override_]() -> term::Msg {
        // Making the model folder writable may start the utility container: the
        // step gets the bound of the known models' profile step, not the short one.
        const sys::Context ctx = sys::Context::Background().WithTimeout(kKnownProfileDeadline);
        const installer::Paths roots = installer::ResolveForHome(home);
        // The folder is prepared only if the recipe loads and its source gives a slug. Otherwise
        // the step is skipped and profile creation still runs with the recipe's ID.
        if (auto recipe = installer::BuiltinRecipe(recipeID); recipe.ok()) {
          auto picked = installer::PickDownloaderImage(ctx, images.get(), recipe->Image, "");
          auto slug = installer::ModelSlug(recipe->ModelSource);
          if (slug.ok()) {
            // `picked` is handed on whether it holds an image or an error, so a failed pick does
            // not by itself end the job here.
            auto ready =
                ensureModelDirWritableLocked(ctx, roots, slug.Value, picked, repair.get(), wait);
            if (!ready.ok()) {
              runtimeops::RecipeProfileResult failed;
              failed.Err = ready.error().message();
              return biProfileMsg{job, failed};
            }
          }
        }
        // Borrowed by address in the options and itself holding a raw runner pointer, so it must
        // live until the profile is created; the captured shared pointer keeps the runner alive.
        installer::RunnerImageProber prober(ctx, images.get(), roots);
        runtimeops::RecipeProfileOptions o;
        o.Home = home;
        o.RecipeID = recipeID;
        o.RawName = rawName;
        o.HW = hw;
        o.Paths = roots;
        o.Prober = &prober;
        o.Now = now;
        o.Override = override_;
        return biProfileMsg{job, runtimeops::CreateRecipeProfileWith(o)};
      });
}

Hints builtinFooter(const Model& m, Hints tail) {
  Hints h;
  if (m.mmRunning) {
    h = {{"esc", "back"}};
  } else {
    switch (m.biPhase) {
      case biPhaseList:
        h = {{kMoveKeys, "move"}, {"enter", "details"}, {"r", "refresh"}, {"esc", "back"}};
        break;
      case biPhaseDetail:
        // Same tests in the same order as `handleBuiltinDetailKey`, so a hint is shown only for a
        // key that works.
        if (!biGenerateBlocked(m) && biModelReady(m)) {
          h = {{"g", "generate profile"}, {"esc", "back"}};
        } else if (!biGenerateBlocked(m) && !biFolderHeld(m)) {
          h = {{"d", "download model"}, {"esc", "back"}};
        } else {
          h = {{"esc", "back"}};
        }
        break;
      case biPhaseDownloadConfirm:
        h = {{"y", "download"}, {"n/enter", "cancel"}, {"esc", "back"}};
        break;
      case biPhaseModelDone:
        if (m.biDownload && m.biDownload->Success && biModelReady(m)) {
          h = {{"g", "generate profile"}, {"esc", "back"}};
        } else if (m.biDownload && m.biDownload->Held()) {
          h = {{"esc", "back"}};
        } else if (m.biDownload &&
                   downloadNotStarted(*m.biDownload) != installer::DownloaderImageGap::kNone) {
          h = {{"r", "check again"}, {"esc", "back"}};
        } else {
          h = {{"r", "retry resume"}, {"v", "verify"}, {"esc", "back"}};
        }
        break;
      case biPhaseRefused:
        if (m.biOverridable) {
          h = {{"o", "override (unsafe)"}, {"esc", "back"}};
        } else {
          h = {{"esc", "back"}};
        }
        break;
      case biPhaseOverrideConfirm:
        h = {{"y", "proceed (unsafe)"}, {"n/enter/esc", "cancel"}};
        break;
      case biPhaseDone:
        if (!m.biSetActive) {
          h = {{"y", "set active"}, {"n/enter", "keep current"}, {"esc", "back"}};
        } else {
          h = {{"esc", "back"}};
        }
        break;
      default:
        h = {{"esc", "back"}};
    }
  }
  // The phase's hints come first and the caller's `tail` last, whatever the phase.
  h.insert(h.end(), tail.begin(), tail.end());
  return h;
}

std::vector<MessageHook> builtinMessageHooks() {
  auto open = [](const Model& m) { return m.mmActive && m.mmMode == 10; };
  auto downloading = [open](const Model& m) { return open(m) && m.biPhase == biPhaseDownloading; };
  return {
      OnMessage<biImageCheckMsg>([open](Model& m, const biImageCheckMsg& msg) {
        // A tag of 0 means that no request is outstanding. The hook sets it to 0 on acceptance, so
        // a second message with the same tag is dropped too.
        if (!open(m) || !m.mmRunning || m.biPhase != biPhaseDetail || m.biJob == 0 ||
            msg.job != m.biJob) {
          return term::Cmd{};
        }
        m.biJob = 0;
        m.mmRunning = false;
        m.biImageChecked = true;
        m.biImagePresent = msg.present;
        m.biImageRef = msg.ref;
        m.biImageErr = msg.dockerErr;
        return term::Cmd{};
      }),
      OnMessage<biDownloadLineMsg>([downloading](Model& m, const biDownloadLineMsg& msg) {
        if (!downloading(m)) return term::Cmd{};
        return acceptStreamLine<biDownloadLineMsg, biDownloadDoneMsg>(builtinFields(m), msg.stream,
                                                                      msg.line);
      }),
      OnMessage<biDownloadTickMsg>([downloading](Model& m, const biDownloadTickMsg& msg) {
        if (!downloading(m)) return term::Cmd{};
        return acceptStreamTick<biDownloadTickMsg>(builtinFields(m), msg.stream);
      }),
      OnMessage<biDownloadDoneMsg>([open](Model& m, const biDownloadDoneMsg& msg) {
        // Asks for the open screen and the right stream, not for the phase: the stream's identity
        // already tells this download from an older one.
        if (!open(m) || !acceptStreamFinal(builtinFields(m), msg.stream)) return term::Cmd{};
        m.mmRunning = false;
        m.biDownload = msg.result;
        if (msg.result.Success) {
          m.biVerify = msg.result.Verify;
          // The folder is not looked at again after a download, so the check is brought up to date
          // by hand. `biModelReady` needs this together with the new `biVerify`.
          if (m.biModelCheck) m.biModelCheck->Exists = true;
        }
        m.biPhase = biPhaseModelDone;
        return term::Cmd{};
      }),
      OnMessage<biProfileMsg>([open](Model& m, const biProfileMsg& msg) {
        if (!open(m) || !m.mmRunning || m.biPhase != biPhaseGenerating || m.biJob == 0 ||
            msg.job != m.biJob) {
          return term::Cmd{};
        }
        m.biJob = 0;
        m.mmRunning = false;
        // `Wrote` alone decides between done and refused; the error text is only shown, not
        // tested.
        if (msg.result.Wrote) {
          m.biResult = msg.result;
          m.biPhase = biPhaseDone;
        } else {
          m.biErr = msg.result.Err;
          m.biOverridable = msg.result.OverrideWouldForce;
          m.biPhase = biPhaseRefused;
        }
        return term::Cmd{};
      }),
  };
}

}  // namespace varnex::frontend
