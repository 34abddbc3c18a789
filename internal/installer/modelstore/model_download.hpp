#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/images/oplog.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/modelstore/model_delete.hpp"
#include "internal/installer/modelstore/model_runner.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/state/oplock.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"
#include "internal/sys/process.hpp"

namespace varnex::installer {

/// The image tried last by PickDownloaderImage.
inline constexpr std::string_view kDefaultDownloaderImage = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
/// How PickDownloaderImage's refusal begins when no candidate is installed.
inline constexpr std::string_view kNoDownloaderImage = "no downloader image is installed";
/// How PickDownloaderImage's refusal begins when Docker could not be asked.
inline constexpr std::string_view kDownloaderImageUnasked =
    "docker could not be asked whether the downloader image";

/// Why no downloader container could start: no image Docker confirmed.
enum class DownloaderImageGap {
  kNone,           ///< the error is something else
  kDockerUnasked,  ///< Docker did not answer (its words follow in the error)
  kNoImage,        ///< Docker answered: none of the candidates is installed
};
/// Which gap PickDownloaderImage's error `err` names, read from how it begins.
DownloaderImageGap DownloaderImageGapOf(std::string_view err);

/// What a downloader job needs, filled by the caller.
struct DownloadConfig {
  std::string Image;        ///< the downloader image
  std::string ModelRoot;    ///< host path mounted at "/models"
  std::string HFCacheHost;  ///< host path of the Hugging Face cache, or ""
  std::string HFToken;      ///< the token, or "": reaches the container only by environment
  std::string Repo;         ///< the model's repository id
  std::string Revision;     ///< blank means "main"
  std::string RepairImage;  ///< the ownership-repair image; blank means Image
  const ModelDeleteRunner* RepairRunner = nullptr;  ///< runs the repair container; may be null
  /// How long a download waits for another one into the same folder.
  std::chrono::milliseconds LockWait = kOperationLockWait;
};

/// The outcome of a size estimate.
struct EstimateResult {
  std::string Image, Repo, Revision, Slug;
  std::string HostPath;       ///< the model root joined with the slug
  std::string ContainerPath;  ///< "/models/" and the slug
  std::string FreeSpace;      ///< the caller's text, unchanged
  std::string SizeOutput;     ///< the last 12 output lines
  bool Success = false;       ///< the container ran; the lines tell the outcome
  std::string Err;

  bool operator==(const EstimateResult&) const = default;
};

/// The outcome of a download.
struct DownloadResult {
  std::string Image, Repo, Revision, Slug, HostPath, ContainerPath;
  std::string LogPath;  ///< named even when the log could not be made
  std::string Output;   ///< the last 12 lines of output and notes
  bool Success = false;
  int Attempts = 0;  ///< 0 to 5
  std::string Err;
  std::string DownloadedAt;  ///< the caller's text, or "unknown"
  std::string ModelJSONPath;
  bool ModelJSONWritten = false;
  VerifyResult Verify;
  bool Verified = false;
  bool AllowHFFallback = false;  ///< the verification said FAIL
  std::string Container;         ///< the downloader container's name (DownloaderContainerName)
  /// The context ended while a container was writing (a signal, a cancel, the
  /// deadline): its container was stopped by name before the folder's lock
  /// was let go, and Err says so.
  bool Interrupted = false;
  /// The repository the model folder already holds when the download was
  /// refused for that (another repository with the same slug); nothing in
  /// the folder was changed and no container ran.
  std::string HeldBy;
  /// Why the folder's "model.json" or owner record cannot be read, when the
  /// download was refused for that (the folder's owner is unknown); nothing
  /// in the folder was changed and no container ran.
  std::string OwnerUnknown;
  /// The owner record was written into the folder before its first
  /// container (WriteOwnerRecord).
  bool OwnerRecorded = false;

  /// Refused for a folder that is another's, known or not.
  bool Held() const { return !HeldBy.empty() || !OwnerUnknown.empty(); }
  bool operator==(const DownloadResult&) const = default;
};

/// The first image present on the host of `preferred`, `fallback` and
/// kDefaultDownloaderImage (each trimmed; empty or unsafe ones skipped; none
/// without a runner or a docker program), each asked by CheckImagePresence and the next one only
/// after Docker said it has no such image; else "no downloader image is
/// installed (recipe image, DEFAULT_DOWNLOADER_IMAGE, or
/// intel/llm-scaler-vllm:0.14.0-b8.3.1)". A Docker that could not be asked
/// ends the look with DownloaderImageUnaskedErr: nothing is known of the
/// images, which is not the same as none being installed.
/// "docker could not be asked whether the downloader image <ref> is
/// installed: <Docker's words>".
std::string DownloaderImageUnaskedErr(std::string_view ref, std::string_view dockerErr);

sys::Result<std::string> PickDownloaderImage(const sys::Context& ctx, const ImageRunner* runner,
                                             const std::string& preferred,
                                             const std::string& fallback);

/// A downloader container's arguments and the environment its docker
/// client gets on top of ours.
struct DownloaderArgs {
  std::vector<std::string> Args;
  std::vector<std::string> Env;  ///< {"HF_TOKEN=<token>"} when there is a token, else empty
};

/// The downloader container for `script`: named `name` when not blank, the
/// invoking user, HOME=/tmp, the root at /models, the cache at /hf-cache when
/// hfCacheUsable, "-e HF_TOKEN" (name only) when the token is not blank.
DownloaderArgs downloaderRunArgs(const std::string& image, const std::string& model_root,
                                 const std::string& hf_cache, const std::string& token,
                                 const std::string& script, const std::string& name = "");

/// The state docker lists for the container `name` ("running", "exited",
/// ...); "" when there is none; an error when docker could not be asked.
sys::Result<std::string> downloaderState(const sys::Context& ctx, const ModelRunner* runner,
                                         const std::string& name);
/// Removes the container `name` ("docker rm -f") under a context of its own
/// (the caller's may have ended); a container already gone is no error.
sys::Result<void> stopDownloader(const ModelRunner* runner, const std::string& name);

/// "<real uid>:<real gid>" of this process: the value of docker's --user.
std::string dockerUserArg();

/// Why no downloader container may run: no runner, no image (a caller that
/// starts a job without the one PickDownloaderImage confirmed: "no
/// downloader image was picked; a downloader starts only from an image Docker
/// confirmed"), an image reference unfit for an argument, or a model root
/// unfit to mount; "" when one may.
std::string downloaderRefusal(const ModelRunner* runner, const std::string& model_root,
                              const std::string& image);

/// The outcome of one downloader container.
struct DownloaderRun {
  bool Success = false;  ///< the container exited with status 0
  std::string Output;    ///< the last 12 output lines
  std::string Err;       ///< empty on success
};

/// Runs `script` in one downloader container of `cfg` (its Image, ModelRoot,
/// HFCacheHost and HFToken), refused as downloaderRefusal says. Each line,
/// the token redacted, goes to `onLine` (may be empty); `failure` is the
/// error of a run that says nothing better. The token is never in Output or
/// Err.
DownloaderRun runDownloaderScript(const sys::Context& ctx, const ModelRunner* runner,
                                  const DownloadConfig& cfg, const std::string& script,
                                  const sys::LineFunc& onLine, std::string_view failure);

/// The first line of `output` that holds `said`, trimmed; "" when none does.
std::string printedFailureLine(std::string_view output, std::string_view said);

/// Our Python routes print their failure after `said` and still exit 0: a
/// run that succeeded while its output holds such a line has failed, with
/// that line as its Err.
void failOnPrintedFailure(DownloaderRun& run, std::string_view said);

/// The trimmed path is absolute, an existing directory, and writable by us.
bool hfCacheUsable(const std::string& path);
/// The trimmed path is absolute and an existing directory we cannot write.
bool hfCacheStaleUnwritable(const std::string& path);

/// Trimmed; "main" when blank.
std::string normalizeRevision(std::string_view revision);

/// Runs the size estimate in a downloader container. `onLine` may be empty.
EstimateResult EstimateModel(const sys::Context& ctx, const ModelRunner* runner,
                             const DownloadConfig& cfg, const std::string& free_space,
                             const sys::LineFunc& onLine);

/// Downloads a model: refused before anything is made or runs when the
/// repository id breaks ValidateRepoID (its error; the trimmed id is the one
/// used and recorded from then on), when it is a recipe's placeholder
/// (isPlaceholderModelSource: PlaceholderModelRefusal), when
/// downloaderRefusal refuses (no image among them), or when the runner's
/// guard would refuse the container's command (its one-line refusal); then
/// when its folder is not
/// the model's (FolderHoldFor: it holds another repository, HeldBy set, Err
/// "refusing to download <repo>: the model folder <dir> holds <other>, not
/// <repo>"; or a "model.json" or owner record there cannot be read,
/// OwnerUnknown set, Err "refusing to download <repo>: the model folder
/// <dir> is held by an unknown owner: its model.json <why>"), then workspace
/// checks and repair, then the same refusal when the folder came to be held
/// during those waits, then the owner record (WriteOwnerRecord; a failure to
/// write it ends the download before any container), then up to five
/// containers in a row (stopping when the context ends), "model.json" and the
/// verification on success (the owner record then removed; a folder whose
/// records came to name another repository while the containers ran keeps
/// them and the download fails: "the download of <repo> ended, but
/// meanwhile the model folder <dir> holds <other>, not <repo>: its
/// model.json was not written"), everything
/// logged under "logs/archive". The
/// model folder's lock ("model-<slug>.lock", the state root's lock folder
/// made when there is none yet) is taken before anything is written; its
/// error is the result's and nothing is changed. Each container is named
/// for the folder (DownloaderContainerName): while one of an earlier
/// download (a process killed without a word) still runs, the download waits
/// for it, saying so once; one that has stopped is removed. When the context
/// ends while a container runs (a signal, InterruptDownloads, the deadline)
/// that container is stopped by name before the lock goes, and the result is
/// Interrupted: a cancel's error is "download interrupted; its container
/// <name> was stopped" (or why it could not be), a deadline's the runner's
/// time-out followed by the same words about the container.
DownloadResult DownloadModelStream(const sys::Context& ctx, const ModelRunner* runner,
                                   const Paths& paths, const DownloadConfig& cfg,
                                   const std::string& log_stamp, const std::string& downloaded_at,
                                   const sys::LineFunc& onLine);
DownloadResult DownloadModel(const sys::Context& ctx, const ModelRunner* runner, const Paths& paths,
                             const DownloadConfig& cfg, const std::string& log_stamp,
                             const std::string& downloaded_at);
/// DownloadModelStream with the workspace checks' disk steps given.
DownloadResult downloadModelStream(const sys::Context& ctx, const ModelRunner* runner,
                                   const Paths& paths, const DownloadConfig& cfg,
                                   const std::string& log_stamp, const std::string& downloaded_at,
                                   const sys::LineFunc& onLine, const ModelStoreFS& fs);

/// "logs/archive/model-download-<slug>-<stamp>.log"; the stamp "ts" when blank.
std::string ModelDownloadLogPath(const Paths& paths, const std::string& slug,
                                 const std::string& stamp);

/// Writes "model.json" into `host_dir` (created 0755) atomically (0644):
/// two-space indentation, "<", ">", "&", U+2028 and U+2029 as \u escapes, a
/// final line break. Returns its path.
sys::Result<std::string> WriteModelJSON(const std::string& host_dir,
                                        const std::string& container_dir, const std::string& repo,
                                        const std::string& revision, const std::string& image,
                                        const std::string& status,
                                        const std::string& downloaded_at);

/// Writes the owner record (kOwnerRecordName) into `host_dir`, atomically
/// (0644): the text of "model.json" for the repository, revision and image
/// with "status" kOwnerRecordStatus and no "downloaded_at" yet, so the folder
/// names its owner from before its first byte; "model.json", written when
/// the download finishes, completes it, and the record is removed then.
sys::Result<void> WriteOwnerRecord(const std::string& host_dir, const std::string& container_dir,
                                   const std::string& repo, const std::string& revision,
                                   const std::string& image);

/// The text of "model.json" for those values.
std::string modelJSONText(const std::string& repo, const std::string& revision,
                          const std::string& host_dir, const std::string& container_dir,
                          const std::string& downloaded_at, const std::string& image,
                          const std::string& status);

/// The failure reason of a downloader job: Err (followed by `printed`, the
/// last meaningful line the container printed, see withPrintedLine),
/// combined output trimmed, the most recent line, `fallback`.
std::string modelCmdErr(const CmdResult& result, const recentLines& lines,
                        std::string_view fallback, std::string_view printed = {});
/// modelCmdErr with "transient error", first line only, at most 120 bytes
/// (then "…" added, never inside a character); a no-network hint at its end
/// is kept after the cut.
std::string shortReason(const CmdResult& result, const recentLines& lines,
                        std::string_view printed = {});

}  // namespace varnex::installer
