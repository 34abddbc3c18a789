#pragma once

// The tuned-image update check: is the latest tuned image installed, and is
// it the one the download service offers now? Also which older tuned images
// are still installed, and whether a running container uses them. Read-only.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/installer/images/tuned_manifest.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/http.hpp"

namespace varnex::installer {

/// The answer of the update check (one of the kTuned... values; "" when no
/// tuned image is configured).
using TunedUpdateState = std::string;
inline constexpr std::string_view kTunedUnavailable = "unavailable";
inline constexpr std::string_view kTunedMissing = "missing";
inline constexpr std::string_view kTunedPresentUnverified = "present-unverified";
inline constexpr std::string_view kTunedCurrent = "current";
inline constexpr std::string_view kTunedMismatch = "mismatch";
/// Docker could not say whether the latest tag is installed (DockerErr).
inline constexpr std::string_view kTunedUnknown = "unknown";

/// An older tuned image that is still installed.
struct TunedOldImage {
  std::string Ref;         ///< the tag
  bool Removable = false;  ///< no running container uses it
  bool Blocked = false;    ///< a running container uses it
  std::string Reason;      ///< "older Varnex-tuned image", or why it is kept

  bool operator==(const TunedOldImage&) const = default;
};

/// What the update check found.
struct TunedUpdatePlan {
  std::string LatestTag;         ///< row 0's tag, or the fetched manifest's expected tag (trimmed)
  std::string ManifestURL;       ///< row 0's manifest URL ("" when the host is not usable)
  R2Manifest Manifest;           ///< empty when not fetched
  bool ManifestFetched = false;  ///< fetched and valid
  bool LatestPresent = false;    ///< Docker knows LatestTag
  std::string LocalImageID;      ///< its image id, when Docker printed one
  std::string CachePath;         ///< the image cache file of LatestTag, existing or not
  std::string CachedSHA256;      ///< R2_ARCHIVE_SHA256 of that file, or ""
  TunedUpdateState State;        ///< "" when no tuned image is configured
  std::string Status;            ///< the sentence of the state (may be empty)
  std::string Err;               ///< the manifest or host error
  std::string DockerErr;  ///< why Docker could not say whether LatestTag is there; "" when it did
  std::vector<TunedOldImage> OldImages;
  /// Why the older tuned images could not be listed (OldImages then says
  /// nothing); "" when Docker listed its images and containers.
  std::string OldImagesErr;
  /// Docker answered the listing only through the docker group: the older
  /// images are removed that way too.
  bool OldImagesViaGroup = false;

  /// Sets State and Status from the other fields.
  void classify();

  bool operator==(const TunedUpdatePlan&) const = default;
};

/// Answers the check under the caller's context: the manifest fetch, Docker's
/// answer on the tag and the older images' listings each under a share of the
/// time of their own (probe::probeShare, ProbeTime), so one that hangs leaves the others their
/// time. `tunedImageURL` is the download host setting's value; nullopt
/// reads VARNEX_TUNED_IMAGE_URL from the process environment. A blank or
/// refused host sets Err and sends nothing. Never fails as a whole.
TunedUpdatePlan GatherTunedUpdatePlan(
    const sys::Context& ctx, const std::string& home, const Runner* runner,
    const ImageRunner* images, sys::HTTPDoer* http,
    const std::optional<std::string>& tunedImageURL = std::nullopt);

/// The plan once an install from it has run: the latest tag looked up
/// again and its image cache entry read again, the manifest and the older
/// images kept as they were found (an install changes neither), the state
/// worked out anew. Fetches nothing and lists no images. `confirmedPresent`:
/// the caller has just seen the tag present itself in this run (the install
/// checked it after its load), so Docker is not asked again and the image id
/// stays as the plan had it.
TunedUpdatePlan RecheckLatestTunedImage(const sys::Context& ctx, const std::string& home,
                                        const ImageRunner* images, TunedUpdatePlan plan,
                                        bool confirmedPresent = false);

/// Whether Docker knows `tag`, and its image id when the metadata form
/// printed one. Absent without a runner or with a blank tag. The plain
/// inspect that follows a failed metadata form is skipped when docker said
/// it has no such image: it would only say so again. When Docker could not
/// answer at all (not "No such image"), `dockerErr` (when given) gets why;
/// it is cleared otherwise.
std::pair<bool, std::string> inspectImagePresence(const sys::Context& ctx,
                                                  const ImageRunner* images, std::string_view tag,
                                                  std::string* dockerErr = nullptr);

/// The installed tags of knownTunedImages other than `latest` (compared
/// trimmed), each removable or blocked by a running container. Empty when
/// there is no runner (nothing asked), and also when docker cannot be found,
/// does not answer, or fails its image or container listing: then
/// `listErr` (when given) gets why, in Docker's words where it gave any, and
/// no image is offered, since which ones a running container uses is not
/// known. `listErr` is cleared otherwise. `dockerAnswered`: "docker info"
/// has already succeeded directly in this run (the image runner asked it),
/// so it is not asked again and the listing runs directly; a docker that
/// stopped since fails the listing. Otherwise Docker is asked the way every
/// operation asks it (ProbeDockerAccess: directly, else through the docker
/// group), and both listings take the way it answered; `viaGroup` (when
/// given) is set when that was the docker group, so that a removal of what
/// was listed goes the same way.
std::vector<TunedOldImage> discoverOldTunedImages(const sys::Context& ctx, const Runner* runner,
                                                  std::string_view latest,
                                                  bool dockerAnswered = false,
                                                  std::string* listErr = nullptr,
                                                  bool* viaGroup = nullptr);

/// The references of "docker images" rows ("<repo>:<tag>|id|size"), without
/// empty ones and "<none>:<none>".
std::vector<std::string> parseDockerImageRefs(std::string_view out);

/// One row of "docker ps -a --format {{.ID}}|{{.Names}}|{{.Image}}|{{.State}}".
struct dockerPSRow {
  std::string id, name, image, state;

  bool operator==(const dockerPSRow&) const = default;
};

/// Rows of at least four "|"-separated parts (more are ignored), trimmed.
std::vector<dockerPSRow> parseDockerPSRows(std::string_view out);

}  // namespace varnex::installer
