#pragma once

// The image metadata probe and the per-image cache file under
// "cache/images" that later readers take the image's facts from.

#include <string>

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

  bool operator==(const ImageMeta&) const = default;
};

}  // namespace varnex::installer
