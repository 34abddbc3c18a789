#pragma once

#include <string>

#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/model_runner.hpp"
#include "internal/sys/context.hpp"

namespace varnex::installer {

/// The answer of the Hugging Face token check.
struct HFAuthResult {
  std::string Image;     ///< the configured image, unchanged
  std::string Output;    ///< the last 12 output lines
  bool Success = false;  ///< the container exited with status 0
  std::string Err;       ///< empty on success

  bool operator==(const HFAuthResult&) const = default;
};

/// Asks the Hugging Face tools in a downloader container which account the
/// token belongs to. Of `cfg` only Image, ModelRoot, HFCacheHost and HFToken
/// are used; the token reaches the container by environment only and is
/// never in Output or Err.
HFAuthResult HFAuthWhoAmI(const sys::Context& ctx, const ModelRunner* runner,
                          const DownloadConfig& cfg);

}  // namespace varnex::installer
