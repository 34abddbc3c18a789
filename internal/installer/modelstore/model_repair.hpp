#pragma once

#include <string>
#include <vector>

#include "internal/installer/modelstore/model_delete.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"

namespace varnex::installer {

/// Makes sure the model root exists and the invoking user can write in it:
/// created with its parents (0755), write-tested, and when that fails handed
/// back to the user by the repair container (the root directory itself only,
/// never the tree below it, and never the home directory or one of its
/// ancestors), then tested again. Errors begin "could not create model
/// folder: " or "could not prepare model folder: ". `utility_image` is the
/// image PickDownloaderImage chose, or why it chose none: when the repair is
/// needed, a Docker that could not be asked about the images is the reason
/// given, never a missing image.
sys::Result<void> EnsureModelWorkspaceWritable(const sys::Context& ctx, const Paths& paths,
                                               const sys::Result<std::string>& utility_image,
                                               const ModelDeleteRunner* runner);

/// The same for one model's directory (validateManagedModelDir first, its
/// error unchanged): created, write-tested, its whole tree repaired on a
/// failed test, tested again.
sys::Result<void> EnsureManagedModelDirWritable(const sys::Context& ctx, const Paths& paths,
                                                const std::string& slug,
                                                const sys::Result<std::string>& utility_image,
                                                const ModelDeleteRunner* runner);

/// The two operations above with the write probe of `fs`.
sys::Result<void> ensureModelWorkspaceWritable(const sys::Context& ctx, const Paths& paths,
                                               const sys::Result<std::string>& utility_image,
                                               const ModelDeleteRunner* runner,
                                               const ModelStoreFS& fs);
sys::Result<void> ensureManagedModelDirWritable(const sys::Context& ctx, const Paths& paths,
                                                const std::string& slug,
                                                const sys::Result<std::string>& utility_image,
                                                const ModelDeleteRunner* runner,
                                                const ModelStoreFS& fs);

/// A model's directory under the cleaned root (unresolved), which may not
/// exist yet: "no model selected", "refusing unsafe model name: %q",
/// "refusing path outside the model root: %s", "could not stat model
/// directory: %w", and for a link "could not resolve model directory: %w",
/// "could not resolve model root: %w", "refusing symlink target outside the
/// model root: %s".
sys::Result<std::string> validateManagedModelDir(const std::string& model_root,
                                                 const std::string& slug);

/// Runs the repair container for `target` ("." for the root itself, else a
/// model's slug) after CheckRootPath; "ownership repair container failed: %s"
/// when it fails. The root "." is refused when it is the home directory or
/// one of its ancestors.
sys::Result<void> dockerRepairModelWorkspace(const sys::Context& ctx, const std::string& model_root,
                                             const std::string& target, const std::string& image,
                                             const ModelDeleteRunner* runner);

/// The arguments of the repair container.
std::vector<std::string> modelWorkspaceRepairRunArgs(const std::string& model_root,
                                                     const std::string& target,
                                                     const std::string& uid, const std::string& gid,
                                                     const std::string& image);

/// The repair container's form, as its guard admits it.
const std::vector<sys::ArgSlot>& modelWorkspaceRepairForm();

/// docker run --rm -v <root>:/models -e REPAIR_TARGET=<. or slug>
/// -e REPAIR_UID=<n> -e REPAIR_GID=<n> --entrypoint bash <img> -lc <script>;
/// else the model-cleanup refusal.
sys::Result<void> AllowModelWorkspaceRepairCommand(const std::string& name,
                                                   const std::vector<std::string>& args);

}  // namespace varnex::installer
