/*
 * Takes one image reference through a reference check, a presence look and then at most one route.
 * A stage that fails puts its message in the result's Err and returns at once, so no later stage
 * runs after a failure. The tuned route fills the caller's result through a reference parameter,
 * while the registry route copies fields out of the pull's own result. A presence or manifest
 * answer handed in by the caller replaces only the question it answers; the stages around it still
 * run.
 */
#include "internal/installer/images/acquire.hpp"

#include "internal/installer/images/tuned_manifest.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {

AcquireResult EnsureImageAvailable(const sys::Context& ctx, const AcquireDeps& deps,
                                   std::string_view ref, std::string_view stamp,
                                   const sys::LineFunc& onLine, const ProgressFunc& progress) {
  AcquireResult res;
  res.Ref = std::string(ref);
  // Set ahead of the check, so a refused reference still reports its class: "
  // intel/llm-scaler-vllm:latest " comes back refused with kAcquireFromRegistry.
  res.Source = ClassifyImageAcquisition(ref);
  const std::string trimmed(sys::TrimSpace(ref));
  if (auto ok = CheckImageRef(trimmed); !ok.ok()) {
    res.Err = ok.error().message();
    return res;
  }
  // With no image runner even a KnownPresence is passed over, and the chosen route has to report
  // the missing runner.
  if (deps.Images != nullptr) {
    const ImagePresence presence =
        deps.KnownPresence ? *deps.KnownPresence : AcquirePresence(ctx, deps.Images, res.Ref);
    if (presence.Present) {
      res.AlreadyPresent = true;
      res.Success = true;
      return res;
    }
    // Only Docker's own "No such image" sends the acquisition on: a Docker
    // that could not be asked would fail the pull or the load just as well,
    // after the whole archive was downloaded.
    if (!presence.Err.empty()) {
      res.Err = DockerUnaskedErr(res.Ref, presence.Err);
      return res;
    }
  }
  switch (res.Source) {
    case kAcquireTunedR2:
      ensureViaR2(ctx, deps, stamp, onLine, progress, res);
      return res;
    case kAcquireLocalOnly:
      res.Err = LocalImageNotPullableMsg(trimmed);
      return res;
    case kAcquireFromRegistry:
      break;
  }
  PullResult pull =
      PullImageStream(ctx, deps.Images, deps.Paths, onLine, res.Ref, std::string(stamp));
  res.Output = pull.Output;
  res.LogPath = pull.LogPath;
  res.CachePath = pull.CachePath;
  res.Success = pull.Success;
  if (!pull.Success) res.Err = pull.Err;
  // Moved last, since the lines above still read from it.
  res.Pull = std::move(pull);
  return res;
}

ImagePresence AcquirePresence(const sys::Context& ctx, const ImageRunner* images,
                              const std::string& ref) {
  // The limit sits on a derived context, so it bounds this look alone and a later pull still runs
  // under the caller's own time.
  sys::Context presence = ctx.WithTimeout(kAcquirePresenceLimit);
  ImagePresence answer = CheckImagePresence(presence, images, ref);
  presence.Cancel();
  return answer;
}

std::string DockerUnaskedErr(std::string_view ref, std::string_view dockerErr) {
  return "docker could not be asked whether " + std::string(sys::TrimSpace(ref)) +
         " is installed, so nothing was pulled or downloaded: " + std::string(dockerErr);
}

void ensureViaR2(const sys::Context& ctx, const AcquireDeps& deps, std::string_view stamp,
                 const sys::LineFunc& onLine, const ProgressFunc& progress, AcquireResult& res) {
  // The download host is needed for the row's manifest URL, and recorded
  // in the image cache entry.
  const std::string setting = deps.TunedImageURL ? *deps.TunedImageURL : TunedImageURLSetting();
  // A bad host setting is fatal only when the URL has to be built from it; with a ManifestURL
  // given, the error is left unread.
  auto base = TunedImageBaseURL(setting);
  std::string url(sys::TrimSpace(deps.ManifestURL));
  if (url.empty()) {
    if (!base.ok()) {
      res.Err = std::string(kManifestFetchPrefix) + base.error().message();
      return;
    }
    url = R2ManifestURLForImage(res.Ref, *base).first;
  }
  auto manifest = [&]() -> sys::Result<R2Manifest> {
    if (deps.KnownManifest) return *deps.KnownManifest;
    sys::Context fetch_ctx = ctx.WithTimeout(kAcquireManifestLimit);
    auto fetched = FetchR2Manifest(fetch_ctx, deps.HTTP, url);
    fetch_ctx.Cancel();
    return fetched;
  }();
  if (!manifest.ok()) {
    res.Err = std::string(kManifestFetchPrefix) + manifest.error().message();
    return;
  }

  R2InstallOptions opts;
  opts.Staging = deps.Staging ? *deps.Staging
                              : StagingChoice{StagingCandidates(deps.Paths), defaultStagingProbe};
  opts.LockWait = deps.LockWait;
  // Built from the tag the manifest names, not from the URL fetched above, so a given mirror URL
  // is not what the install is told; without a usable host the field stays unset.
  if (base.ok()) {
    opts.ManifestURL = R2ManifestURLForImage(manifest->Docker.ExpectedLocalTag, *base).first;
  }
  R2InstallResult r2 = RunR2InstallWith(opts, ctx, deps.HTTP, deps.Loader, deps.Images, progress,
                                        deps.Paths, *manifest, stamp, onLine);
  res.Output = r2.Output;
  res.LogPath = r2.LogPath;
  res.Success = r2.Success;
  if (!r2.Success) res.Err = r2.Err;
  res.R2 = std::move(r2);
}

}  // namespace varnex::installer
