#pragma once

#include <string>
#include <string_view>

#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/model_runner.hpp"
#include "internal/sys/context.hpp"

namespace varnex::installer {

/// The answer of the Hugging Face token check.
struct HFAuthResult {
  std::string Image;   ///< the configured image, unchanged
  std::string Output;  ///< the last 12 output lines
  /// The container exited with status 0 and its output names the account:
  /// output holding a "whoami failed" line, or none at all, is a failed
  /// check whatever the status.
  bool Success = false;
  std::string Err;  ///< empty on success; the failure line when the output holds one

  bool operator==(const HFAuthResult&) const = default;
};

/// What a failed check says when nothing more is known.
inline constexpr std::string_view kWhoamiFailed = "whoami failed";
/// A check that exited 0 and printed nothing.
inline constexpr std::string_view kWhoamiSilent = "whoami printed nothing";

/// The check ran and its tool said it failed (or said nothing), as opposed
/// to a check that could not run.
bool whoamiRanAndFailed(const HFAuthResult& r);

/// Asks the Hugging Face tools in a downloader container which account the
/// token belongs to. Of `cfg` only Image, ModelRoot, HFCacheHost and HFToken
/// are used; the token reaches the container by environment only and is
/// never in Output or Err.
HFAuthResult HFAuthWhoAmI(const sys::Context& ctx, const ModelRunner* runner,
                          const DownloadConfig& cfg);

}  // namespace varnex::installer
