/*
 * Takes one known model from whatever state it has on disk to a generated profile, and activates
 * that profile when asked. The order is fixed: local check, download if incomplete, write access
 * to the model directory, hardware facts, profile, activation. One data record is filled along the
 * way and sent with the result on success and failure alike, so a failed run still shows how far
 * it got. A failing step returns at once, and nothing here rolls back the steps before it.
 */
#include "internal/api/known_models_prepare.hpp"

#include <chrono>

#include "internal/api/download_model.hpp"
#include "internal/api/known_models.hpp"
#include "internal/api/output.hpp"
#include "internal/api/start.hpp"
#include "internal/installer/images/image_cache.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/model_repair.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/runtimeops/profile_files.hpp"
#include "internal/sys/signals.hpp"
#include "internal/sys/text.hpp"

namespace varnex::api {

// Every key is written each time; a step that was not reached shows its default, such as false or
// an empty string.
sys::Json ToJson(const apiKnownPrepareData& d) {
  sys::Json j;
  j["id"] = d.id;
  j["label"] = d.label;
  j["repo"] = d.repo;
  j["revision"] = d.revision;
  j["slug"] = d.slug;
  j["host_path"] = d.host_path;
  j["container_path"] = d.container_path;
  j["downloaded"] = d.downloaded;
  j["resumed"] = d.resumed;
  j["verified"] = d.verified;
  j["verify_status"] = d.verify_status;
  j["profile_created"] = d.profile_created;
  j["profile_path"] = d.profile_path;
  j["active_requested"] = d.active_requested;
  j["active_applied"] = d.active_applied;
  j["active_profile"] = d.active_profile;
  j["reason"] = d.reason;
  j["notes"] = jsonList(d.notes);
  return j;
}

int apiKnownModelPrepare(const sys::Context& ctx, const std::string& home, const std::string& now,
                         int /*port*/, bool make_active, const apiDeps& deps,
                         const installer::KnownModel& km) {
  using namespace std::chrono_literals;
  const installer::Paths roots = installer::ResolveForHome(home);
  apiKnownPrepareData d;
  d.id = km.ID;
  d.label = km.Label;
  d.repo = km.RepoID;
  d.revision = km.Revision;
  d.slug = km.Slug;
  d.host_path = sys::JoinPath(roots.ModelRoot, km.Slug);
  d.container_path = "/models/" + km.Slug;
  d.active_requested = make_active;
  // Captures d by reference, so the result carries whatever was filled in up to the call. It does
  // not leave the function itself: callers must return its value, which is the verb's exit code.
  auto fail = [&](const std::string& text) {
    d.reason = redactSecrets(text);
    return emitResult(deps, "known-models", false, text, ToJson(d));
  };

  (void)emitStatus(deps, "checking", kCheckingMessage);
  const knownModelLocal local = knownModelStatus(roots.ModelRoot, deps.verifyModel, km);
  d.host_path = local.host_path;
  d.container_path = local.container_path;
  // A complete copy needs no downloader image at this point, and downloaded stays false although
  // the model is ready.
  if (local.complete) {
    d.verified = true;
    d.verify_status = local.verification ? local.verification->Status : "";
  } else {
    // Says only that a directory was found before the download, not that the downloader reported
    // picking up old data.
    d.resumed = local.exists;
    // The image look-up and the download share six hours; a kill ends the
    // download (its container stopped), not the process.
    const sys::Context download = ctx.WithTimeout(std::chrono::hours(6));
    // Lives until the end of this block, because Signal() is still read after the download
    // returns; the later steps run without it.
    const sys::SignalCanceller signals(download);
    auto image = deps.pickImage(download, deps.imageRunner.get(), km.Image, "");
    if (!image.ok()) return fail(image.error().message());
    installer::DownloadConfig cfg;
    cfg.Image = *image;
    cfg.ModelRoot = roots.ModelRoot;
    cfg.HFToken = deps.getenv("HF_TOKEN");
    cfg.Repo = km.RepoID;
    cfg.Revision = km.Revision;
    cfg.RepairImage = *image;
    cfg.RepairRunner = deps.modelDeleteRunner.get();
    // A progress line that cannot be written is ignored here, so a lost reader does not by itself
    // fail the download.
    const installer::DownloadResult r = deps.downloadModel(
        download, deps.modelRunner.get(), roots, cfg, stampFromNow(now), now,
        [&deps](std::string_view line) { (void)emitPhaseProgress(deps, "download", line); });
    // Copied before success is tested, so a failed download still reports its verification, paths
    // and notes. Empty paths keep the values from the local check.
    d.downloaded = r.Success;
    d.verified = r.Verified;
    if (r.Verified) d.verify_status = r.Verify.Status;
    if (!r.HostPath.empty()) d.host_path = r.HostPath;
    if (!r.ContainerPath.empty()) d.container_path = r.ContainerPath;
    for (auto& n : cleanNotes(r.Verify.Details)) d.notes.push_back(std::move(n));
    if (!r.Success) {
      // The first non-empty text wins: an interruption is named ahead of the download's own error,
      // and the fixed text covers a failure that gave none.
      return fail(
          firstNonEmpty({interruptedText(r, signals.Signal()), r.Err, "model download failed"}));
    }
    // A kill that came as the download ended still ends the verb here.
    if (signals.Signal() != 0) {
      return fail(std::string("interrupted by ") + sys::SignalName(signals.Signal()));
    }
  }

  (void)emitStatus(deps, "profile", kProfileMessage);
  {
    const sys::Context repair = ctx.WithTimeout(30min);
    // Looked up again because a complete model skipped the first look-up. The result is passed on
    // unchecked, so a failed look-up does not end the verb on this line.
    auto image = deps.pickImage(repair, deps.imageRunner.get(), km.Image, "");
    auto writable = installer::EnsureManagedModelDirWritable(repair, roots, km.Slug, image,
                                                             deps.modelDeleteRunner.get());
    if (!writable.ok()) return fail(writable.error().message());
  }
  // Each time limit is taken from ctx, not from the step before, so a long download does not eat
  // into this one.
  const installer::HWFacts hw = deps.gatherHW(ctx.WithTimeout(12s), deps.readRunner.get());
  const installer::RunnerImageProber prober(ctx, deps.imageRunner.get(), roots);
  runtimeops::RecipeProfileOptions opts;
  opts.Home = home;
  opts.RecipeID = km.RecipeID;
  opts.RawName = "from_" + km.RecipeID;
  opts.HW = hw;
  opts.Paths = roots;
  // Borrowed pointer: prober has to outlive the createRecipeProfile call.
  opts.Prober = &prober;
  opts.Now = now;
  // This verb has no override of its own; name the screen that has one.
  opts.OverrideWay = kOverrideInVarnex;
  const runtimeops::RecipeProfileResult created = deps.createRecipeProfile(opts);
  // A result that wrote a file but also carries an error counts as failed, and profile_created
  // then stays false.
  if (!created.Wrote || !created.Err.empty()) {
    return fail(firstNonEmpty({created.Err, "profile generation failed"}));
  }
  d.profile_created = true;
  d.profile_path = created.ProfilePath;

  if (make_active) {
    (void)emitStatus(deps, "active", kActiveMessage);
    // The activation's container query must not hang the verb.
    const runtimeops::ApplyResult a =
        deps.applyProfile(ctx.WithTimeout(56s), home, created.ProfilePath, deps.readRunner.get());
    // Running the verb again on the active profile counts as applied: Wrote false with
    // AlreadyActive true gives true.
    d.active_applied = a.Wrote || a.AlreadyActive;
    // A refused activation changed nothing: the profile the marker still
    // names is the active one, never the refused path.
    d.active_profile = d.active_applied
                           ? a.ProfilePath
                           : runtimeops::readMarker(installer::Resolve(home)).value_or("");
    // Conflict texts are added before the error is tested, so a failed result carries them too.
    // With no Err they remain notes and the verb still succeeds.
    if (!a.Conflict.empty()) d.notes.push_back(redactSecrets(a.Conflict));
    if (!a.ConflictUnchecked.empty()) d.notes.push_back(redactSecrets(a.ConflictUnchecked));
    if (!a.Err.empty()) return fail(a.Err);
  }
  return emitResult(deps, "known-models", true, "", ToJson(d));
}

}  // namespace varnex::api
