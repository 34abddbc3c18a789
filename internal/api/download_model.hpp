#pragma once

// The verb "download-model": one Hugging Face repository downloaded into the
// model root through the downloader container, its output streamed as
// progress events and ended by one result event.

#include <string>
#include <vector>

#include "internal/api/deps.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/sys/json.hpp"

namespace varnex::api {

/// The flags of "download-model".
struct downloadFlags {
  std::string repo;               ///< trimmed; passed installer::ValidateRepoID
  std::string revision = "main";  ///< "main" also for a blank value
  std::string image;              ///< preferred downloader image
  std::string hf_cache;           ///< the Hugging Face cache folder, "" for none
};
/// The usage message as the error; a "--repo" that breaks
/// installer::ValidateRepoID is one, with the rule's words.
sys::Result<downloadFlags> parseDownloadFlags(const std::vector<std::string>& args);

/// The "--hf-cache" value as the download gets it: "" stays "" (a blank one
/// too); a relative one is joined to `cwd`; the result must pass
/// installer::CheckRootPath ("invalid --hf-cache %q: <why>").
sys::Result<std::string> resolveHFCache(const std::string& value, const std::string& cwd);

/// The data of "download-model".
struct apiDownloadData {
  bool success = false;
  std::string repo, revision, slug, host_path, container_path, image, log_path;
  int attempts = 0;
  bool verified = false;
  std::string verify_status;
  std::string reason;  ///< redacted
  std::vector<std::string> notes;

  bool operator==(const apiDownloadData&) const = default;
};
sys::Json ToJson(const apiDownloadData& d);
apiDownloadData downloadDataFromResult(const installer::DownloadResult& r);

/// The note added when the downloaded files fail the local verification.
inline constexpr const char* kHFFallbackNote =
    "local verification failed after download; Hugging Face fallback may be required";

/// The error of a download that `sig` (SIGTERM, SIGINT, SIGHUP) cut short:
/// the result's "download interrupted; ..." as "download interrupted by
/// SIGTERM; ..."; "" when the download was not interrupted or no signal came.
std::string interruptedText(const installer::DownloadResult& r, int sig);

/// The handler of "download-model" (deadline 6 hours). SIGTERM, SIGINT and
/// SIGHUP while it runs end the download instead of the process: the
/// container it started is stopped by name before the folder's lock goes, and
/// the final result line says the download was interrupted.
int apiDownloadModel(const sys::Context& ctx, const std::string& home, const std::string& now,
                     int port, const apiDeps& deps, const std::vector<std::string>& args);

}  // namespace varnex::api
