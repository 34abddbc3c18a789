#pragma once

// The verb "tuned-image": the update check of the tuned runtime image
// ("--check"), its installation ("--update", streamed) and the removal of
// superseded tuned images ("--remove-old --confirm").

#include <cstdint>
#include <string>
#include <vector>

#include "internal/api/deps.hpp"
#include "internal/sys/json.hpp"

namespace varnex::api {

/// The flags of "tuned-image".
struct tunedImageFlags {
  bool check = false;
  bool update = false;
  bool remove_old = false;
  bool confirm = false;
};
/// The usage message as the error.
sys::Result<tunedImageFlags> parseTunedImageFlags(const std::vector<std::string>& args);

/// The status word of a plan state: current, missing, mismatch,
/// present-but-unverified, else unavailable.
std::string tunedStatus(std::string_view state);

/// One older tuned image of a plan.
struct apiTunedOldImage {
  std::string ref;
  std::string image_id;  ///< always "": the check reports no image ids
  bool removable = false;
  bool blocked = false;  ///< a running container uses it
  std::string reason;    ///< redacted

  bool operator==(const apiTunedOldImage&) const = default;
};
std::vector<apiTunedOldImage> tunedOldImages(const std::vector<installer::TunedOldImage>& old);
sys::Json ToJson(const std::vector<apiTunedOldImage>& old);

/// The data of "--check".
struct apiTunedImageData {
  std::string status;
  std::string latest_ref;
  bool latest_present = false;
  std::string local_image_id;
  std::string manifest_sha256;  ///< only when the manifest was fetched
  std::string cached_sha256;
  bool cache_verified = false;
  bool update_recommended = false;
  std::vector<apiTunedOldImage> old_images;
  /// False when Docker could not list the old images: "old_images" is then
  /// null and a note says why.
  bool old_images_listed = true;
  std::vector<std::string> notes;

  bool operator==(const apiTunedImageData&) const = default;
};
sys::Json ToJson(const apiTunedImageData& d);
apiTunedImageData tunedImageData(const installer::TunedUpdatePlan& plan);

/// The note that says why the older tuned images could not be listed.
std::string oldImagesNote(std::string_view why);

/// Why "--remove-old" did not do what it was asked, "" when it did: the
/// older images could not be listed (oldImagesNote of `listErr`), or
/// "<n> of <chosen> older tuned images were not removed" when fewer than the
/// `chosen` images handed to the removal are gone.
std::string tunedRemoveOldError(std::string_view listErr, size_t chosen, size_t removed);

/// The note of a tag that is present without an archive hash to prove it.
inline constexpr const char* kUnverifiedNote =
    "latest tag is present, but hash proof is unavailable";

/// "downloaded <done> / <total> bytes", or without a known total
/// "downloaded <done> bytes".
std::string r2ProgressLine(int64_t done, int64_t total);

/// How long the update check's manifest fetch may take, in every mode.
inline constexpr std::chrono::seconds kPlanManifestLimit{30};

/// The handler of "tuned-image".
int apiTunedImage(const sys::Context& ctx, const std::string& home, const std::string& now,
                  int port, const apiDeps& deps, const std::vector<std::string>& args);
int apiTunedImageUpdate(const sys::Context& ctx, const std::string& home, const std::string& now,
                        int port, const apiDeps& deps, const std::vector<std::string>& args);
int apiTunedImageRemoveOld(const sys::Context& ctx, const std::string& home, const std::string& now,
                           int port, const apiDeps& deps, const std::vector<std::string>& args);

}  // namespace varnex::api
