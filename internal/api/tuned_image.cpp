#include "internal/api/tuned_image.hpp"

#include <future>
#include <tuple>
#include <utility>

#include "internal/api/api.hpp"
#include "internal/api/output.hpp"
#include "internal/api/start.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/text.hpp"

namespace varnex::api {

sys::Result<tunedImageFlags> parseTunedImageFlags(const std::vector<std::string>& args) {
  tunedImageFlags f;
  for (const auto& a : args) {
    if (a == "--check") {
      f.check = true;
    } else if (a == "--update") {
      f.update = true;
    } else if (a == "--remove-old") {
      f.remove_old = true;
    } else if (a == "--confirm") {
      f.confirm = true;
    } else {
      return sys::Error("tuned-image does not accept flag " + a);
    }
  }
  if (int(f.check) + int(f.update) + int(f.remove_old) != 1) {
    return sys::Error("tuned-image requires exactly one of --check, --update, or --remove-old");
  }
  if (f.confirm && !f.remove_old) return sys::Error("--confirm is valid only with --remove-old");
  if (f.remove_old && !f.confirm) return sys::Error("tuned-image --remove-old requires --confirm");
  return f;
}

std::string tunedStatus(std::string_view state) {
  if (state == "current" || state == "missing" || state == "mismatch") return std::string(state);
  if (state == "present-unverified") return "present-but-unverified";
  return "unavailable";
}

std::vector<apiTunedOldImage> tunedOldImages(const std::vector<installer::TunedOldImage>& old) {
  std::vector<apiTunedOldImage> out;
  for (const auto& o : old)
    out.push_back({o.Ref, "", o.Removable, o.Blocked, redactSecrets(o.Reason)});
  return out;
}

sys::Json ToJson(const std::vector<apiTunedOldImage>& old) {
  sys::Json list = sys::Json::array();
  for (const auto& o : old) {
    sys::Json j;
    j["ref"] = o.ref;
    j["image_id"] = o.image_id;
    j["removable"] = o.removable;
    j["blocked"] = o.blocked;
    j["reason"] = o.reason;
    list.push_back(std::move(j));
  }
  return list;
}

sys::Json ToJson(const apiTunedImageData& d) {
  sys::Json j;
  j["status"] = d.status;
  j["latest_ref"] = d.latest_ref;
  j["latest_present"] = d.latest_present;
  j["local_image_id"] = d.local_image_id;
  j["manifest_sha256"] = d.manifest_sha256;
  j["cached_sha256"] = d.cached_sha256;
  j["cache_verified"] = d.cache_verified;
  j["update_recommended"] = d.update_recommended;
  j["old_images"] = d.old_images_listed ? ToJson(d.old_images) : sys::Json(nullptr);
  j["notes"] = jsonList(d.notes);
  return j;
}

apiTunedImageData tunedImageData(const installer::TunedUpdatePlan& plan) {
  apiTunedImageData d;
  d.status = tunedStatus(plan.State);
  d.latest_ref = plan.LatestTag;
  d.latest_present = plan.LatestPresent;
  d.local_image_id = plan.LocalImageID;
  if (plan.ManifestFetched) d.manifest_sha256 = plan.Manifest.Archive.SHA256;
  d.cached_sha256 = plan.CachedSHA256;
  d.cache_verified = plan.State == "current";
  // Recommended only where an update can be told to be due: not when the
  // download host or Docker could not be asked.
  d.update_recommended =
      d.status == "missing" || d.status == "mismatch" || d.status == "present-but-unverified";
  d.old_images = tunedOldImages(plan.OldImages);
  d.old_images_listed = plan.OldImagesErr.empty();
  if (!plan.Err.empty()) d.notes.push_back(redactSecrets(plan.Err));
  if (!plan.DockerErr.empty()) {
    d.notes.push_back(
        redactSecrets("docker could not be asked about " + plan.LatestTag + ": " + plan.DockerErr));
  }
  if (!d.old_images_listed) d.notes.push_back(redactSecrets(oldImagesNote(plan.OldImagesErr)));
  if (d.status == "present-but-unverified") d.notes.push_back(kUnverifiedNote);
  return d;
}

std::string oldImagesNote(std::string_view why) {
  return "the older tuned images could not be listed: " + std::string(why);
}

std::string r2ProgressLine(int64_t done, int64_t total) {
  if (total > 0) {
    return "downloaded " + std::to_string(done) + " / " + std::to_string(total) + " bytes";
  }
  return "downloaded " + std::to_string(done) + " bytes";
}

namespace {

/// The HTTP client with every request bounded: the check's manifest fetch
/// must not hang the verb.
class TimeLimitedDoer final : public sys::HTTPDoer {
 public:
  TimeLimitedDoer(std::shared_ptr<sys::HTTPDoer> inner, sys::Clock::duration limit)
      : inner_(std::move(inner)), limit_(limit) {}
  sys::Result<sys::HttpResponse> Do(const sys::Context& ctx, const sys::HttpRequest& req,
                                    const sys::HttpOptions& opts) override {
    return inner_->Do(ctx.WithTimeout(limit_), req, opts);
  }

 private:
  std::shared_ptr<sys::HTTPDoer> inner_;
  sys::Clock::duration limit_;
};

/// The update check, its manifest fetch bounded by kPlanManifestLimit (the
/// acquisition of "--update" has limits of its own and gets the plain client).
/// `read`: the runner that looks for old images; null: they are not looked for.
installer::TunedUpdatePlan plan(const sys::Context& ctx, const std::string& home,
                                const apiDeps& deps, const installer::Runner* read) {
  TimeLimitedDoer bounded(deps.httpDoer, kPlanManifestLimit);
  return deps.gatherTunedPlan(ctx, home, read, deps.imageRunner.get(), &bounded);
}

installer::TunedUpdatePlan plan(const sys::Context& ctx, const std::string& home,
                                const apiDeps& deps) {
  return plan(ctx, home, deps, deps.readRunner.get());
}

}  // namespace

int apiTunedImage(const sys::Context& ctx, const std::string& home, const std::string& now,
                  int port, const apiDeps& deps, const std::vector<std::string>& args) {
  auto flags = parseTunedImageFlags(args);
  if (!flags.ok()) return apiUsage(deps, flags.error().message());
  if (flags->update) return apiTunedImageUpdate(ctx, home, now, port, deps, args);
  if (flags->remove_old) return apiTunedImageRemoveOld(ctx, home, now, port, deps, args);
  const installer::TunedUpdatePlan p = plan(ctx, home, deps);
  return writeEnvelope(deps, "tuned-image", true, "", ToJson(tunedImageData(p)));
}

int apiTunedImageUpdate(const sys::Context& ctx, const std::string& home, const std::string& now,
                        int /*port*/, const apiDeps& deps,
                        const std::vector<std::string>& /*args*/) {
  // The old images are looked for beside the install, not before it: the
  // answer is needed only at the end, and the install never touches them.
  const installer::TunedUpdatePlan first = plan(ctx, home, deps, nullptr);
  const std::string latest(sys::TrimSpace(first.LatestTag));
  if (latest.empty()) {
    const std::string err = firstNonEmpty({first.Err, "no latest tuned image is configured"});
    sys::Json data;
    data["updated"] = false;
    data["latest_ref"] = "";
    data["verified"] = false;
    data["status"] = tunedStatus(first.State);
    data["log_path"] = "";
    data["old_images"] = nullptr;
    data["reason"] = redactSecrets(err);
    data["notes"] = sys::Json::array();
    return emitResult(deps, "tuned-image", false, err, data);
  }
  const bool answered = deps.imageRunner && deps.imageRunner->DockerAnsweredDirectly();
  std::future<std::pair<std::vector<installer::TunedOldImage>, std::string>> old_images =
      std::async(std::launch::async, [&ctx, &deps, latest, answered] {
        std::string why;
        auto found = deps.findOldTunedImages(ctx, deps.readRunner.get(), latest, answered, &why);
        return std::make_pair(std::move(found), std::move(why));
      });
  installer::AcquireDeps acquire;
  acquire.Images = deps.imageRunner.get();
  acquire.Loader = deps.imageLoadRunner.get();
  acquire.HTTP = deps.httpDoer.get();
  acquire.Paths = installer::ResolveWith(home, "", "");
  acquire.ManifestURL = first.ManifestURL;
  // The check has just asked Docker about this very tag; when Docker could
  // not answer, the acquisition stops on that before anything is fetched.
  acquire.KnownPresence = installer::ImagePresence{first.LatestPresent, first.DockerErr};
  // ... and has just fetched its manifest from the same URL.
  if (first.ManifestFetched) acquire.KnownManifest = first.Manifest;
  const installer::AcquireResult r = deps.ensureImage(
      ctx, acquire, latest, stampFromNow(now),
      [&deps](std::string_view line) { (void)emitPhaseProgress(deps, "update", line); },
      [&deps](int64_t done, int64_t total) {
        (void)emitPhaseProgress(deps, "update", r2ProgressLine(done, total));
      });
  // The answer from the loaded tag itself; the rest of the plan is as found.
  // A success has just seen the tag present (the install's own check after
  // its load, or the check's look before it), so Docker is not asked again.
  installer::TunedUpdatePlan after = installer::RecheckLatestTunedImage(
      ctx, home, deps.imageRunner.get(), first, /*confirmedPresent=*/r.Success);
  std::tie(after.OldImages, after.OldImagesErr) = old_images.get();
  sys::Json data;
  data["updated"] = r.Success && !r.AlreadyPresent;
  data["latest_ref"] = after.LatestTag.empty() ? latest : after.LatestTag;
  data["verified"] = r.Success;
  data["status"] = tunedStatus(after.State);
  data["log_path"] = r.LogPath;
  data["old_images"] =
      after.OldImagesErr.empty() ? ToJson(tunedOldImages(after.OldImages)) : sys::Json(nullptr);
  data["reason"] = redactSecrets(r.Err);
  data["notes"] = sys::Json::array();
  if (!after.OldImagesErr.empty()) {
    data["notes"].push_back(redactSecrets(oldImagesNote(after.OldImagesErr)));
  }
  if (r.Success) return emitResult(deps, "tuned-image", true, "", data);
  const std::string err = firstNonEmpty({r.Err, "tuned image update failed"});
  data["reason"] = redactSecrets(err);
  return emitResult(deps, "tuned-image", false, err, data);
}

int apiTunedImageRemoveOld(const sys::Context& ctx, const std::string& home,
                           const std::string& /*now*/, int /*port*/, const apiDeps& deps,
                           const std::vector<std::string>& /*args*/) {
  const installer::TunedUpdatePlan p = plan(ctx, home, deps);
  sys::Json removed = sys::Json::array();
  sys::Json skipped = sys::Json::array();
  auto skip = [&](const std::string& ref, bool blocked, const std::string& reason) {
    sys::Json j;
    j["ref"] = ref;
    j["blocked"] = blocked;
    j["reason"] = redactSecrets(reason);
    skipped.push_back(std::move(j));
  };
  std::vector<std::string> refs;
  for (const auto& o : p.OldImages) {
    if (!o.Removable || o.Blocked) {
      skip(o.Ref, o.Blocked, o.Reason);
    } else {
      refs.push_back(o.Ref);
    }
  }
  const uninstaller::TunedImageRemovalReport report =
      deps.removeTunedImages(ctx, deps.cleanupRunner.get(), p.LatestTag, refs, p.OldImagesViaGroup);
  std::vector<std::string> removed_refs;
  for (const auto& item : report.Items) {
    if (item.Result == "removed") {
      sys::Json j;
      j["ref"] = item.Ref;
      j["ok"] = true;
      j["error"] = "";
      removed.push_back(std::move(j));
      removed_refs.push_back(item.Ref);
    } else {
      skip(item.Ref, item.Protected, item.Reason);
    }
  }
  auto hasSkippedRef = [&](const std::string& ref) {
    for (const auto& s : skipped) {
      if (s["ref"] == ref) return true;
    }
    return false;
  };
  for (const auto& ref : refs) {
    bool done = false;
    for (const auto& r : removed_refs) done = done || r == ref;
    if (!done && !hasSkippedRef(ref)) skip(ref, true, "not removed");
  }
  sys::Json data;
  data["removed"] = removed.empty() ? sys::Json(nullptr) : removed;
  data["skipped"] = skipped.empty() ? sys::Json(nullptr) : skipped;
  data["notes"] = sys::Json::array();
  // Nothing listed is not nothing to remove.
  if (!p.OldImagesErr.empty()) {
    data["notes"].push_back(redactSecrets(oldImagesNote(p.OldImagesErr)));
  }
  // The verb did what it was asked only when every image it chose to remove
  // is gone and it could see which ones there are; one used by a running
  // container was never chosen.
  const std::string err = tunedRemoveOldError(p.OldImagesErr, refs.size(), removed_refs.size());
  return writeEnvelope(deps, "tuned-image", err.empty(), redactSecrets(err), data);
}

std::string tunedRemoveOldError(std::string_view listErr, size_t chosen, size_t removed) {
  if (!listErr.empty()) return oldImagesNote(listErr);
  if (removed >= chosen) return "";
  return std::to_string(chosen - removed) + " of " + std::to_string(chosen) +
         " older tuned images were not removed";
}

}  // namespace varnex::api
