#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/models/folder_owner.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/installer/state/verify.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"

namespace varnex::installer {

/// One model known to run on the supported hosts, joined with the built-in
/// recipe that runs it. All fields are text.
struct KnownModel {
  std::string ID;            ///< the row's id
  std::string Label;         ///< display name
  std::string RecipeID;      ///< the built-in recipe that runs it
  std::string RepoID;        ///< the recipe's MODEL_SOURCE
  std::string Revision;      ///< the recipe's revision, trimmed; "main" when empty
  std::string Slug;          ///< ModelSlug(RepoID)
  std::string Image;         ///< the recipe's IMAGE
  std::string Quantization;  ///< the recipe's QUANTIZATION
  std::string DType;         ///< the recipe's DTYPE
  std::string TPSize;        ///< the recipe's TP_SIZE
  std::string HardwareNote;  ///< the hardware it needs
  std::string RuntimeNote;   ///< the runtime and image family

  bool operator==(const KnownModel&) const = default;
};

/// The known-working models in their fixed order, built afresh on each call.
/// A row whose recipe cannot be loaded or whose model source has no slug is
/// left out silently.
std::vector<KnownModel> KnownWorkingModels();

/// Why a model source has no slug or no directory.
struct ModelSlugError {
  std::string Source;  ///< the text as the caller passed it
  std::string Reason;  ///< "empty model source", "path traversal not allowed", ...

  /// "invalid model source %q: <reason>".
  std::string message() const;
  /// The same text as a plain error.
  sys::Error AsError() const;

  bool operator==(const ModelSlugError&) const = default;
};

/// A slug or directory, or the ModelSlugError that stops it.
struct ModelSlugResult {
  std::string Value;                  ///< the slug or directory; "" on error
  std::optional<ModelSlugError> Err;  ///< nullopt on success

  bool ok() const { return !Err.has_value(); }
};

/// The directory name of a model under the model root: the source trimmed,
/// one trailing "/" dropped, each "/" as "__" and every other character
/// outside ASCII letters, digits, ".", "_" and "-" as one "_". Refuses an
/// empty source ("empty model source") and any ".." ("path traversal not
/// allowed").
ModelSlugResult ModelSlug(std::string_view source);

/// The repository id a slug was made from: every "__" as "/", accepted only
/// when the id is a safe reference whose slug is exactly the trimmed slug.
/// nullopt when there is none.
std::optional<std::string> InferRepoFromSlug(std::string_view slug);

/// The model's directory: the cleaned model root joined with the slug. A
/// slug error comes back unchanged; a directory whose parent is not the root
/// fails with the reason "resolved path escapes the model root".
ModelSlugResult LocalModelPath(std::string_view model_root, std::string_view source);

/// Whether a model is present locally.
struct ModelCheck {
  std::string Source;    ///< the repository id as passed
  std::string Revision;  ///< trimmed, "main" when empty
  std::string Slug;
  std::string LocalPath;  ///< its directory under the model root
  bool Exists = false;    ///< that directory exists and is a directory
  /// the slug or path error's text, or why the folder is not this model's
  /// (FolderHoldFor: it holds another repository, or its owner is unknown);
  /// else ""
  std::string Err;
  std::string HeldBy;        ///< that other repository, when it is the cause of Err
  std::string OwnerUnknown;  ///< why its records cannot be read, when that is the cause of Err

  /// The folder is another's, known or not: nothing goes into it.
  bool Held() const { return !HeldBy.empty() || !OwnerUnknown.empty(); }
  bool operator==(const ModelCheck&) const = default;
};

/// Fills a ModelCheck; never fails (errors go to Err). A folder that holds
/// another repository, or whose "model.json" or owner record cannot be read
/// as naming one, is no copy of this one: Err says whose it is, or why
/// nobody knows (FolderHoldFor).
ModelCheck GatherModelCheck(std::string_view model_root, std::string_view source,
                            std::string_view revision);

/// A repository id or revision fit to reach a container's command: trimmed it
/// is non-empty, holds no ".." and only ASCII letters, digits, "-", ".", "/"
/// and "_".
bool safeModelRef(std::string_view ref);

/// The grade of a model directory: "PASS", "WARN" or "FAIL".
using VerifyStatus = std::string;
inline constexpr std::string_view kVerifyPass = "PASS";
inline constexpr std::string_view kVerifyWarn = "WARN";
inline constexpr std::string_view kVerifyFail = "FAIL";

/// The verification of one model directory.
struct VerifyResult {
  std::string Dir;                   ///< the directory as passed
  VerifyStatus Status;               ///< PASS, WARN or FAIL
  std::vector<std::string> Details;  ///< one line per finding, in check order

  bool operator==(const VerifyResult&) const = default;
};

/// Read-only check of a downloaded model's files: "config.json", a tokenizer
/// file, the weights and, for safetensors shards, their index. Every check
/// runs once the directory exists, so Details shows all findings.
VerifyResult VerifyLocalModel(const std::string& dir);

/// "model.json" exists in the directory and the verification is not FAIL.
bool LocalModelComplete(const std::string& dir);

/// What keeps a model directory from being complete, as one phrase naming
/// the missing parts ("tokenizer missing", "model.json, config.json
/// missing", "2 of 4 index shards missing"), from its verification and
/// whether it has "model.json"; "" when nothing is missing.
std::string IncompleteReason(const VerifyResult& verify, bool hasModelJSON);

/// One directory of the model root.
struct LocalModel {
  std::string Slug;                   ///< the directory's name
  std::string HostPath;               ///< the model root joined with the name
  std::string ContainerPath;          ///< "/models/" followed by the name
  std::string RepoID;                 ///< "repo_id" of "model.json"
  std::string Revision;               ///< "revision" of "model.json"
  std::string Status;                 ///< "status" of "model.json"
  bool HasModelJSON = false;          ///< "model.json" was read and parsed
  bool Complete = false;              ///< LocalModelComplete
  std::string Missing;                ///< IncompleteReason; "" when Complete
  bool NeedsOwnershipRepair = false;  ///< LocalModelNeedsOwnershipRepair
  int64_t SizeBytes = 0;              ///< every non-directory entry below it
  std::string SizeHuman;              ///< humanKiB(SizeBytes / 1024)
  /// ProtectedFolderReason for the user's home, or the mount point it is or
  /// holds (`sys::MountRefusalIn`): such a folder is listed as what it is
  /// and never read, measured, verified, deleted or downloaded into; "" for
  /// any other folder.
  std::string Protected;
  /// Not IsModelFolder: the folder holds something, but no model files.
  /// It is listed "not a model" and refused by the deletion; it may still
  /// be verified, or resumed into by an update.
  bool NotModel = false;

  bool operator==(const LocalModel&) const = default;
};

/// Every directory (not a link to one) of the cleaned model root, sorted by
/// Slug; empty when the root cannot be read. Walks every file and verifies
/// every directory but the protected ones (LocalModel::Protected): the slow
/// call of the model checks. `engines` are protected like the system paths;
/// the mount table is read from `proc_root`.
std::vector<LocalModel> ScanLocalModels(const std::string& model_root,
                                        const EngineRoots& engines = {},
                                        const std::string& proc_root = "/proc");

/// True when the directory holds, at its top, varnex's "model.json" or a
/// file a model download leaves (`IsModelMarkName`: the model's
/// configuration, a tokenizer file, a weight shard or its index), or the
/// download cache (".cache/huggingface/download", real folders, no links):
/// the marks of a model folder. A folder with nothing in it counts too: it
/// is what a download that failed before its first file leaves, and there
/// is nothing in it to lose. Any other folder under the model root is not a
/// model and not ours to delete.
bool IsModelFolder(const std::string& dir);

/// Why a folder without model marks is not deleted, as a deletion's
/// refusal and the model list say it.
inline constexpr std::string_view kNoModelFiles =
    "it holds no model files (no model.json, config.json, tokenizer, weights or download cache)";

/// The model root's file system.
struct ModelRootDisk {
  std::string Root;         ///< the cleaned model root
  bool Exists = false;      ///< the root is a directory
  std::string QueriedPath;  ///< what was measured: the root, else its parent
  uint64_t FreeBytes = 0;   ///< available to unprivileged users
  uint64_t TotalBytes = 0;
  uint64_t UsedBytes = 0;  ///< total less free blocks; 0 when free exceeds total
  std::string FreeHuman, TotalHuman, UsedHuman;  ///< humanKiB of bytes >> 10
  bool OK = false;                               ///< the file system was measured
  std::string Detail;                            ///< why not

  bool operator==(const ModelRootDisk&) const = default;
};

/// Measures the first existing of the root and its parent.
ModelRootDisk ModelRootDiskUsage(const std::string& model_root);

/// The wizard's facts about the model root.
struct ModelInfo {
  std::string ModelRoot;        ///< ResolveForHome(home).ModelRoot
  bool Existed = false;         ///< it was there before the call
  bool Created = false;         ///< this call created it
  std::string CreateErr;        ///< why it could not be created
  DiskReport Disk;              ///< diskFor with the label "model root"
  bool HFTokenPresent = false;  ///< HF_TOKEN, trimmed, is set; the value is never kept

  bool operator==(const ModelInfo&) const = default;
};

/// Looks up an environment variable; "" when unset.
using GetenvFunc = std::function<std::string(const std::string& name)>;

/// Resolves the model root for `home`, creates it (mode 0755) when missing,
/// measures its free space through `runner` (null runs nothing) and tells
/// whether a Hugging Face token is set. An empty `getenv` reads the process
/// environment.
ModelInfo GatherModelInfo(const sys::Context& ctx, const Runner* runner, const std::string& home,
                          const GetenvFunc& getenv = nullptr);

/// Why the folder `dir` is never deleted, or handed to a container, as a
/// model, judged as written and after resolving its links (and those of each
/// path it is compared with): it is, lies under or holds a system path
/// (`systemPaths` and `kContainerdRoot`) or one of the folders the container
/// engines really use (`engines`: "it holds Docker's data root /mnt/docker",
/// "it is containerd's root (/srv/ctr)"), is or holds the home directory
/// `home`, or is, lies inside or holds the state root under `home`. A phrase
/// such as "it holds the system path /var/lib/docker"; "" for any other
/// folder. A blank or relative `home` leaves the home and state root out.
std::string ProtectedFolderReason(const std::string& dir, std::string_view home,
                                  const EngineRoots& engines = {});

/// Checks a model directory before it is deleted and returns the unresolved
/// cleaned directory. Refuses a blank name, a name with "/", "\" or "..", the
/// root itself (the name "." among others), a path outside the root, a
/// missing directory, a
/// directory whose resolved target is not inside the resolved root, one that
/// resolves to a system path ("refusing to delete a system path: <dir>"), one
/// that ProtectedFolderReason protects for the user's home directory and
/// `engines`, one that is or holds a mount point of the mount table under
/// `proc_root`, and one that is not a model folder (IsModelFolder), each as
/// "refusing to delete <dir>: <reason>".
sys::Result<std::string> validateModelDir(const std::string& model_root, const std::string& name,
                                          const EngineRoots& engines = {},
                                          const std::string& proc_root = "/proc");

/// True when the directory exists and the current user cannot create a file
/// in it.
bool LocalModelNeedsOwnershipRepair(const std::string& dir);

/// Creates, closes and removes a ".varnex-writable-" file in `dir`; the first
/// failure is returned, and the file is removed even when closing fails.
sys::Result<void> verifyWritableDir(const std::string& dir);

/// What "model.json" says of a model; nullopt when it is missing, unreadable
/// or not a JSON object.
struct ModelJSON {
  std::string RepoID;
  std::string Revision;
  std::string Status;
};
std::optional<ModelJSON> readModelJSON(const std::string& dir);

/// The total size of every non-directory entry below `dir`, links not
/// followed (a link counts with its own size); unreadable entries are skipped.
int64_t dirSizeBytes(const std::string& dir);

/// The shards named by "model.safetensors.index.json": how many distinct ones
/// it names and which of them are missing or empty (sorted), or the text of
/// the read or parse error.
struct ShardIndexCheck {
  size_t Referenced = 0;
  std::vector<std::string> Missing;
  std::string Err;
};
ShardIndexCheck checkShardIndex(const std::string& dir);

/// True when any of the names exists in `dir` (links followed).
bool anyExists(const std::string& dir, const std::vector<std::string>& names);

/// How many entries of `dir` match the shell pattern (0 on any error).
int globCount(const std::string& dir, const std::string& pattern);

}  // namespace varnex::installer
