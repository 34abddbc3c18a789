#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/installer/modelstore/model_runner.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"
#include "internal/sys/runner.hpp"

namespace varnex::installer {

/// Runs the model store's utility containers: the removal of one model, the
/// removal of an empty model root and the ownership repair. Implementations
/// keep no state.
class ModelDeleteRunner {
 public:
  virtual ~ModelDeleteRunner() = default;
  /// The path of docker or sg on PATH, or why there is none.
  virtual sys::Result<std::string> Look(std::string_view name) const = 0;
  /// Runs one admitted utility command, output merged and kept in `Stdout`.
  /// A refusal runs nothing (ExitCode -1).
  virtual CmdResult Run(const sys::Context& ctx, const std::string& name,
                        const std::vector<std::string>& args) const = 0;
};

/// The utility runner: admits the three utility forms (AllowModelDeleteCommand,
/// AllowEmptyRootDeleteCommand, AllowModelWorkspaceRepairCommand) and runs
/// them like ExecModelRunner (direct docker test, sg route), without a line
/// callback or extra environment. Stateless.
class ExecModelDeleteRunner final : public ModelDeleteRunner {
 public:
  /// Names other than docker and sg fail with "command %q is not on the
  /// model look-up allowlist" without searching PATH.
  sys::Result<std::string> Look(std::string_view name) const override;
  /// Refusals: ExitCode -1, Err the model-cleanup refusal.
  CmdResult Run(const sys::Context& ctx, const std::string& name,
                const std::vector<std::string>& args) const override;
};

/// Not blank, not ".", no "/" and no "..", only ASCII letters, digits and "-._": a
/// name fit to be handed to a utility container.
bool safeModelSlug(std::string_view text);

/// The model-cleanup refusal of a command none of `forms` admits, on one
/// line (sys::RefusedFormText): "docker run: argument 4 \"x:/models\" is not
/// allowed there (model cleanup: per-model delete, empty model-root removal,
/// or ownership repair only)"; another program than docker is named as it
/// is, with its first argument.
sys::Error ModelCleanupRefusal(const std::string& name, const std::vector<std::string>& args,
                               const std::vector<std::vector<sys::ArgSlot>>& forms);

/// docker run --rm -v <root>:/models -e DEL_SLUG=<slug> --entrypoint bash
/// <img> -lc <script>; else the model-cleanup refusal.
sys::Result<void> AllowModelDeleteCommand(const std::string& name,
                                          const std::vector<std::string>& args);
/// docker run --rm -v <parent>:/parent -e DEL_ROOT=<name> --entrypoint bash
/// <img> -lc <script>; else the model-cleanup refusal.
sys::Result<void> AllowEmptyRootDeleteCommand(const std::string& name,
                                              const std::vector<std::string>& args);
/// Any of the three utility forms; else the model-cleanup refusal.
sys::Result<void> allowModelDeleteOrEmptyRoot(const std::string& name,
                                              const std::vector<std::string>& args);

/// The arguments of the per-model removal container. Its script refuses a
/// folder that is, lies under or holds one of protectedBelowRoot's paths
/// (`engines` among them), a folder that is or holds a mount point, and one
/// that is not a model folder.
std::vector<std::string> modelDeleteRunArgs(const std::string& model_root, const std::string& slug,
                                            const std::string& image,
                                            const EngineRoots& engines = {});
/// What lies below the model root (as written and as its links resolve) and
/// must stay whole, relative to the root's resolved path: the system paths,
/// containerd's root, the folders the engines really use (`engines`), the
/// user's home directory and the state root. Empty for a root that holds
/// none of them, the usual case.
std::vector<std::string> protectedBelowRoot(const std::string& model_root,
                                            const EngineRoots& engines = {});
/// The arguments of the empty model-root removal container.
std::vector<std::string> emptyRootDeleteRunArgs(const std::string& parent, const std::string& name,
                                                const std::string& image);

/// The first non-empty of the result's Err, its combined output trimmed, and
/// "container reported no output".
std::string modelDeleteErr(const CmdResult& result);

/// The steps the model store takes directly on the disk. The real ones are
/// RealModelStoreFS(); tests put failing ones in place to reach the
/// container routes where the process may do anything (as root).
struct ModelStoreFS {
  /// Removes a path and everything below it, never following a link; the
  /// first error (with its errno) after trying everything.
  std::function<sys::Result<void>(const std::string& path)> RemoveTree;
  /// Removes an empty directory.
  std::function<sys::Result<void>(const std::string& path)> RemoveDir;
  /// verifyWritableDir.
  std::function<sys::Result<void>(const std::string& dir)> WriteProbe;
};
ModelStoreFS RealModelStoreFS();

/// Removes a path and everything below it without following any symbolic
/// link (a link is removed, not its target), and never leaving the path's
/// own file system: a directory where another mount begins (the path itself
/// included) is neither entered nor removed, and is an error ("remove <dir>:
/// another file system is mounted there; not entered"). Tries every entry
/// and returns the first error. A missing path is no error.
sys::Result<void> removeTree(const std::string& path);

/// removeTree for a model folder: the entries that mark it as one (the
/// download cache and the files of `IsModelMarkName`) go last, only once
/// everything else went, so a removal that stops half-way (a permission
/// error) leaves a folder that is still a model folder, which the utility
/// container, or a later deletion, may then remove.
sys::Result<void> removeModelTree(const std::string& dir);

/// True when an error is a permission error (EACCES or EPERM).
bool isPermissionError(const sys::Error& err);

/// How the error of a deletion that removed part of the folder begins.
inline constexpr std::string_view kPartlyDeleted = "partly deleted: ";
/// True when a deletion's error says the folder was partly deleted.
bool IsPartlyDeleted(std::string_view message);

/// Deletes one model's directory: CheckRootPath on the root (links followed),
/// the root's placement against the user's home and its state root
/// (ModelRootPlacementRefusal), validateModelDir (with `engines`, the folders
/// Docker and containerd really use: `EngineDataRoots`), then a plain
/// removal that stays on the folder's file system (removeModelTree). Only on
/// a permission error does the utility container remove what is left
/// (recovered true). Errors: "permission denied removing %q and
/// utility-container recovery failed: %v" around the container route's
/// error; others unchanged. A deletion that fails after something of the
/// folder went says what is left instead: "partly deleted: N entries of %q
/// remain, the first <path in the folder>" ("1 entry of %q remains, <path>";
/// "the empty folder %q remains"), then "; " and the removal's first error,
/// and after a permission error "; utility-container recovery failed: " with
/// the container route's error and "; the container said: " with the last
/// line its script wrote, when it wrote one. The error it stands for stays
/// its cause.
std::pair<bool, sys::Result<void>> DeleteLocalModelRecover(const sys::Context& ctx,
                                                           const std::string& model_root,
                                                           const std::string& slug,
                                                           const std::string& utility_image,
                                                           const ModelDeleteRunner* runner,
                                                           const EngineRoots& engines = {});

/// Removes an empty model root: CheckRootPath, the placement check of
/// DeleteLocalModelRecover, validateEmptyModelRoot, then
/// rmdir; only on a permission error through the utility container
/// (recovered true). Errors: "permission denied removing empty model root %q
/// and utility-container recovery failed: %v"; others unchanged.
std::pair<bool, sys::Result<void>> RemoveEmptyModelRootRecover(const sys::Context& ctx,
                                                               const std::string& model_root,
                                                               const std::string& utility_image,
                                                               const ModelDeleteRunner* runner);

/// The two operations above with the disk steps given.
std::pair<bool, sys::Result<void>> deleteLocalModelRecover(
    const sys::Context& ctx, const std::string& model_root, const std::string& slug,
    const std::string& utility_image, const ModelDeleteRunner* runner, const ModelStoreFS& fs,
    const EngineRoots& engines = {});
std::pair<bool, sys::Result<void>> removeEmptyModelRootRecover(const sys::Context& ctx,
                                                               const std::string& model_root,
                                                               const std::string& utility_image,
                                                               const ModelDeleteRunner* runner,
                                                               const ModelStoreFS& fs);

/// The cleaned root when it is an empty directory (not a link); else "could
/// not stat model root: %w", "refusing to remove a symlinked model root: %s",
/// dirIsEmpty's error, "refusing to remove a non-empty model root: %s" or
/// "model root is not a directory: %s".
sys::Result<std::string> validateEmptyModelRoot(const std::string& model_root);

/// Whether a directory has no entry, reading at most one name.
sys::Result<bool> dirIsEmpty(const std::string& dir);

}  // namespace varnex::installer
