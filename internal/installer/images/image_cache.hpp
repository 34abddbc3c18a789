#pragma once

// The image metadata probe and the per-image cache file under
// "cache/images" that later readers take the image's facts from.

#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"

namespace varnex::installer {

/// One image's description, in the order of the cache file's lines. A field
/// that was not determined is empty.
struct ImageMeta {
  std::string ImageRef;          ///< the reference the entry is for
  std::string ImageID;           ///< Docker's image id, as printed
  std::string Created;           ///< Docker's creation time, as printed
  std::string Size;              ///< Docker's size in bytes, as printed
  std::string VLLMVersion;       ///< the vllm package's version, or "no_version"
  std::string VLLMFile;          ///< the vllm package's file inside the image
  std::string Entrypoint;        ///< the entrypoint as JSON, as printed
  std::string SupportsFP8;       ///< "1", "0" or "unknown"
  std::string SupportsSymInt4;   ///< "1", "0" or "unknown"
  std::string QuantizationList;  ///< method names separated by single blanks
  std::string InspectedAt;       ///< the caller's file-name stamp, or "unknown"
  std::string R2ManifestURL;     ///< tuned images from R2: the manifest URL of the tag
  std::string R2ArchiveURL;      ///< ...: the archive URL from the manifest
  std::string R2ArchiveSHA256;   ///< ...: the archive digest from the manifest
  /// Why a query of `InspectImage` failed, one text per failed query (not a
  /// line of the cache file).
  std::vector<std::string> Failures;

  /// Every query of the inspection failed: nothing was read of the image,
  /// which says nothing of it. Such an inspection is never written to the
  /// cache, where it would blank out what an earlier one read.
  bool ReadNothing() const;

  bool operator==(const ImageMeta&) const = default;
};

/// The keys of the cache file's 14 lines, in order.
inline constexpr std::string_view kImageCacheKeys[] = {
    "IMAGE_REF",         "IMAGE_ID",          "CREATED",      "SIZE",
    "VLLM_VERSION",      "VLLM_FILE",         "ENTRYPOINT",   "SUPPORTS_FP8",
    "SUPPORTS_SYM_INT4", "QUANTIZATION_LIST", "INSPECTED_AT", "R2_MANIFEST_URL",
    "R2_ARCHIVE_URL",    "R2_ARCHIVE_SHA256",
};

/// The queries of one inspection (metadata, entrypoint, two probes).
inline constexpr int kImageInspectQueries = 4;

/// Describes the image `ref` through `runner` under the caller's context:
/// id, creation time and size, entrypoint, then the in-image vLLM version and
/// quantisation probes (throw-away "--rm" containers). Every step runs; a
/// failed one leaves its fields empty and adds its reason to `Failures`
/// (`kImageInspectQueries` of them when none answered). `InspectedAt` is `stamp` as
/// given. Without a runner only the reference, the stamp and "unknown" in
/// both support fields are set. Never fails as a whole.
ImageMeta InspectImage(const sys::Context& ctx, const ImageRunner* runner, const std::string& ref,
                       const std::string& stamp);

/// The cache file's content: one line per field, KEY='value' with every
/// single quote written as '\'' and every run of control characters as
/// '$'...'' (\n, \t, \r, \xHH), every key present: each value is one shell
/// word on its own line, and imageCacheValue gives it back exactly.
std::string RenderImageCache(const ImageMeta& meta);

/// "cache/images/<SafeImageName(ref)>.env" under the state root.
std::string ImageCacheFilePath(const Paths& paths, std::string_view ref);

/// Writes the cache file of `meta.ImageRef` (folder 0755 created when
/// missing; the file replaced atomically with mode 0644) and returns its path.
sys::Result<std::string> WriteImageCache(const Paths& paths, const ImageMeta& meta);

/// The value of `key` in a cache file's content: the first trimmed line that
/// begins with the key and "=", the rest trimmed. A value made only of the
/// pieces RenderImageCache writes ('...', \' and $'...') is read as a shell
/// reads it, exactly; any other (hand-edited) value loses one pair of
/// matching outer quotes (single or double) and is trimmed again. "" when
/// the key is missing.
std::string imageCacheValue(std::string_view content, std::string_view key);

/// imageCacheValue of the cache file of `ref`; "" when the file is missing.
std::string readImageCacheValue(const Paths& paths, std::string_view ref, std::string_view key);

/// QUANTIZATION_LIST of `ref` ("" when unknown): what profile generation's
/// CachedQuantList reads.
std::string ReadImageCacheQuantList(const Paths& paths, std::string_view ref);

/// R2_ARCHIVE_SHA256 of `ref` ("" when unknown): the archive a tuned image was
/// installed from.
std::string ReadImageCacheR2ArchiveSHA(const Paths& paths, std::string_view ref);

}  // namespace varnex::installer
