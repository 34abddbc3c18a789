#pragma once

// Tier 3, profile cleanup: the generated launch profiles and the
// active-profile marker, each backed up first. Tier 4, model data: the
// downloaded models and then the model root when it is empty, without
// backup. Tier 5, Docker: our containers and the images we built or
// installed; shared upstream images stay. Tier 6, system: a read-only notice
// of what is never removed.

#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/runners/docker_route.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/sys/context.hpp"
#include "internal/uninstaller/cleanup.hpp"

namespace varnex::uninstaller {

/// Names of the regular files (no links, folders or other kinds) ending in
/// ".env" directly in `dir`, in name order; none when it cannot be read.
std::vector<std::string> listGeneratedProfiles(const std::string& dir);

/// The image references of a "docker images" listing with the
/// "{{.Repository}}:{{.Tag}}|{{.ID}}|{{.Size}}" format, in order: each
/// non-blank line cut at its first "|" and trimmed; blanks and
/// "<none>:<none>" dropped.
std::vector<std::string> parseImageRefs(const std::string& out);

/// "intel/llm-scaler-vllm:" followed by at least one character.
bool isUpstreamImageRef(std::string_view ref);

/// The images Docker lists, split by the safe removal policy.
struct removableImages {
  std::vector<std::string> Removable;  ///< local eager images and known tuned tags
  std::vector<std::string> Upstream;   ///< shared upstream images
  /// Why Docker gave no image listing (it did not answer, or the listing
  /// failed or timed out): the lists are then unknown, not empty. "" when
  /// it listed, or no runner or docker was there to ask.
  std::string Unseen;
};

/// Reads "docker images" through `read` the way Docker answers: `docker`
/// when the caller already asked, else installer::ProbeDockerAccess, then
/// installer::ListDocker. Empty lists without a runner or docker; a Docker
/// that does not answer or a listing that fails leaves them empty with
/// `Unseen` saying why.
removableImages discoverRemovableImages(const sys::Context& ctx, const installer::Runner* read,
                                        const installer::DockerAccess* docker = nullptr);

/// The profile tier: the generated profiles and the active-profile marker,
/// each backed up; blocked while a Varnex server runs or Docker does not say
/// (guardRunningServer), since a stop reaches the server through them.
CleanupPlan PlanProfiles(const sys::Context& ctx, const CleanupOptions& opts);
/// Why the uninstall preview blocks the model-data tier for these roots (the
/// blocked item's reason, else the tier's note), or "" when it does not.
std::string modelDataBlockReason(const CleanupOptions& opts);

/// The model-data tier: each folder under the model root that is a model
/// folder (`installer::IsModelFolder`) is selected for removal; other folders
/// are listed unselected with "not a model folder". While the preview blocks
/// the tier, nothing is selected and the rows are kept with the preview's
/// reason. A folder a running Varnex server reads is kept with that server's
/// name; while Docker does not answer, or which folder a server reads cannot
/// be told, the whole tier is kept (guardServedModels).
CleanupPlan PlanModelData(const sys::Context& ctx, const CleanupOptions& opts);
CleanupPlan PlanDocker(const sys::Context& ctx, const CleanupOptions& opts);
/// Six fixed protected rows and six notes; there is no execution.
CleanupPlan PlanSystem(const CleanupOptions& opts);

/// The plan of `tier` as its screen makes it (PlanRuntime, PlanAppState,
/// PlanProfiles, PlanModelData, PlanDocker, PlanSystem; any other number the
/// system tier's), over `opts`; the context bounds the runtime and Docker
/// tiers' listings. The uninstall preview's tier rows are these plans.
CleanupPlan PlanTier(const sys::Context& ctx, Tier tier, const CleanupOptions& opts);

/// Each plans its tier afresh and executes the confirmed part of it.
CleanupReport ExecuteProfiles(const sys::Context& ctx, const CleanupOptions& opts);
CleanupReport ExecuteModelData(const sys::Context& ctx, const CleanupOptions& opts);
CleanupReport ExecuteDocker(const sys::Context& ctx, const CleanupOptions& opts);

}  // namespace varnex::uninstaller
