#pragma once

// Making one exact image reference present by the one route that suits it:
// left alone when present, a tuned image installed from its archive, a
// local-only tag refused, anything else pulled from its registry.

#include <optional>
#include <string>
#include <string_view>

#include "internal/installer/images/imageref.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/installer/images/tuned_install.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/http.hpp"
#include "internal/sys/process.hpp"

namespace varnex::installer {

/// What an acquisition is handed. Runners and client are not owned.
struct AcquireDeps {
  const ImageRunner* Images = nullptr;      ///< presence checks, pulls, metadata probe
  const ImageLoadRunner* Loader = nullptr;  ///< docker load of a tuned archive
  sys::HTTPDoer* HTTP = nullptr;  ///< manifest and archive requests; null: no time limit
  installer::Paths Paths;         ///< logs, cache files, the second staging folder
  /// The tuned image's manifest URL; blank: its row's URL under the download host.
  std::string ManifestURL;
  /// The download host setting's value; nullopt: VARNEX_TUNED_IMAGE_URL of
  /// the process environment.
  std::optional<std::string> TunedImageURL;
  /// Where the archive may be staged; nullopt: StagingCandidates(Paths) and
  /// defaultStagingProbe.
  std::optional<StagingChoice> Staging;
  /// How long a tuned install waits for another one to finish.
  std::chrono::milliseconds LockWait = kOperationLockWait;
  /// What Docker said of the reference, as the caller found it moments
  /// before in the same run (the update check's own look at the tag), its
  /// `Err` set when Docker could not answer; the presence check then takes
  /// that answer instead of asking Docker again. nullopt: asked here.
  std::optional<ImagePresence> KnownPresence;
  /// The tuned image's manifest as the caller fetched it moments before in
  /// the same run from ManifestURL (the update check's own fetch); the tuned
  /// route then installs from it instead of fetching it again. nullopt:
  /// fetched here.
  std::optional<R2Manifest> KnownManifest;
};

/// What an acquisition did.
struct AcquireResult {
  std::string Ref;  ///< the reference unchanged
  ImageAcquisitionSource Source = kAcquireFromRegistry;
  bool AlreadyPresent = false;  ///< present before anything was done
  bool Success = false;         ///< present now
  std::string Err;              ///< "" on success, else the refusal or failure
  std::string Output;           ///< the route's last 12 output lines
  std::string LogPath;          ///< the pull log or the load log
  std::string CachePath;        ///< the image cache file written after a pull
  std::optional<PullResult> Pull;     ///< set on the registry route
  std::optional<R2InstallResult> R2;  ///< set on the tuned route once the manifest came
};

/// How long the presence check and the manifest fetch may take.
inline constexpr std::chrono::seconds kAcquirePresenceLimit{12};
inline constexpr std::chrono::seconds kAcquireManifestLimit{30};

/// The prefix of every manifest failure on the tuned route.
inline constexpr std::string_view kManifestFetchPrefix =
    "could not fetch the tuned-image manifest from Cloudflare R2: ";

/// Makes `ref` present. A trimmed reference ending in ":latest" is refused
/// before anything runs; a present one (asked, or deps.KnownPresence) is
/// left alone; one Docker could not be asked about ends there with
/// DockerUnaskedErr, nothing pulled or downloaded; otherwise (Docker said it
/// has no such image, or there is no image runner) the route of
/// ClassifyImageAcquisition runs under the caller's context. `stamp` names
/// the logs; `onLine` and `progress` may be empty.
AcquireResult EnsureImageAvailable(const sys::Context& ctx, const AcquireDeps& deps,
                                   std::string_view ref, std::string_view stamp,
                                   const sys::LineFunc& onLine, const ProgressFunc& progress);

/// The look every acquisition takes before it fetches anything, the image
/// manager's pull and archive install included: CheckImagePresence of `ref`
/// under kAcquirePresenceLimit derived from `ctx`. A result with `Err` set
/// means Docker could not be asked, and the acquisition stops with
/// DockerUnaskedErr.
ImagePresence AcquirePresence(const sys::Context& ctx, const ImageRunner* images,
                              const std::string& ref);

/// The failure of an acquisition stopped because Docker could not be asked
/// about `ref`: "docker could not be asked whether <ref> is installed, so
/// nothing was pulled or downloaded: <dockerErr>" (the reference trimmed).
std::string DockerUnaskedErr(std::string_view ref, std::string_view dockerErr);

/// The tuned route: the manifest (30 s; deps.KnownManifest when given), then
/// the archive install.
void ensureViaR2(const sys::Context& ctx, const AcquireDeps& deps, std::string_view stamp,
                 const sys::LineFunc& onLine, const ProgressFunc& progress, AcquireResult& res);

}  // namespace varnex::installer
