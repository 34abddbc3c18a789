#pragma once

// Tier 1, runtime cleanup: the model-server containers that are ours, the
// tmux session "vllm" and the log pointers. Tier 2, app-state cleanup: the
// state files under the state root, each backed up first, with the
// configuration and the manifest only copied.

#include <string>
#include <vector>

#include "internal/installer/runners/docker_route.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/sys/context.hpp"
#include "internal/uninstaller/cleanup.hpp"

namespace varnex::uninstaller {

/// What tier 1 found running.
struct runtimeNames {
  bool Session = false;  ///< a tmux session named exactly "vllm"
  /// The names of its windows, in index order, when tmux listed them.
  std::vector<std::string> Windows;
  /// tmux's own words when "tmux ls", or the window listing of a session it
  /// listed, failed for a reason other than "no server running" or "can't
  /// find session": the session is then neither closed nor taken for absent.
  /// "" when tmux answered, or is not on the host.
  std::string TmuxUnseen;
  std::vector<std::string> Owned;    ///< containers passing the name rule, in listing order
  std::vector<std::string> Foreign;  ///< every other container
  /// Docker listed its containers: a name in neither list does not exist.
  /// False when Docker could not be asked, so nothing is known of it.
  bool Listed = false;
  /// How Docker answered (installer::ProbeDockerAccess): the route every
  /// docker command of the tier takes, or why it did not answer. A container
  /// listing that failed or timed out after "docker info" answered counts as
  /// no answer: Reachable false, and the listing's failure as Err. All false
  /// when no runner was given.
  installer::DockerAccess Docker;
};

/// Reads tmux ("tmux ls", then the windows of "vllm" when it is listed) and
/// Docker (`discoverContainers`) through `read`, each only after its Look
/// succeeded. No runner, no tmux, no tmux server or no session: nothing
/// found; a tmux listing that failed otherwise is unseen (TmuxUnseen).
runtimeNames discoverRuntimeNames(const sys::Context& ctx, const installer::Runner* read);

/// The containers alone: how Docker answers ("docker info" directly, else
/// through the docker group), then "docker ps -a" with the four-field format
/// the same way (installer::ListDocker); a listing that fails or times out
/// leaves Docker silent (`dockerSilent`) with the listing's failure as its
/// words. Session stays false.
runtimeNames discoverContainers(const sys::Context& ctx, const installer::Runner* read);

/// Docker is on the path but answered neither directly nor through the
/// docker group, or did not answer a listing: nothing of the runtime can be
/// seen, so a tier plans no change at all. A host without docker is not
/// silent: no container runs.
bool dockerSilent(const installer::DockerAccess& docker);

/// Why `tier` plans no change while Docker is silent (`dockerSilent`): the
/// runtime tier and the Docker tier cannot see what they would stop or
/// remove. The one wording of that block, for the tiers' plans and the
/// uninstall preview alike. "" for any other tier, and while Docker answers
/// or is not on the host.
std::string silentDockerBlockReason(installer::Tier tier, const installer::DockerAccess& docker);

/// The reason of an item a tier keeps while Docker is silent: "kept while
/// Docker does not answer" and Docker's words in brackets.
std::string keptWhileSilent(const installer::DockerAccess& docker);

/// What went unseen while Docker is silent, in the words every tier it
/// blocks shares (CleanupPlan::BlockUnseen): "Docker did not answer" and
/// Docker's words in brackets.
std::string silentDockerUnseen(const installer::DockerAccess& docker);

/// The kept row that stands for what a listing that went unseen would have
/// shown ("containers (not listed)"): no path or reference, never selected.
PlanItem unlistedRow(std::string_view kind, std::string label, std::string_view op,
                     std::string reason);

/// The second "|"-separated field of each non-blank line, trimmed, when the
/// line has one and it is not blank.
std::vector<std::string> parseContainerNames(const std::string& out);

/// True when some trimmed line of "tmux ls" output, cut before its first
/// ":", equals "vllm".
bool hasVllmSession(const std::string& out);

/// The read-only plan of tier 1: recorded and discovered containers, the
/// session with its windows, the log pointers and three protected rows. The
/// session is closed whole only while every window of it is varnex's own
/// (installer::IsVarnexWindow); while it holds another, varnex's windows are
/// closed one by one and the session and the other windows are kept. The
/// session, its windows and the log pointers serve the containers
/// (PlanItem::ServesRuntime). While Docker is silent (`dockerSilent`) or tmux
/// does not answer, the plan is blocked: its rows are listed, kept, none
/// selected, and `BlockReason` names the program and its words. Each read
/// takes at most CleanupOptions::ReadLimit.
CleanupPlan PlanRuntime(const sys::Context& ctx, const CleanupOptions& opts);

/// The read-only plan of tier 2: the state files, and whether a Varnex
/// server runs (guardRunningServer): while one does, or Docker does not say,
/// the tier is blocked, since a stop reaches the server through the log and
/// the active-profile marker it would remove.
CleanupPlan PlanAppState(const sys::Context& ctx, const CleanupOptions& opts);

/// Plans tier 1 afresh and executes the confirmed part of it.
CleanupReport ExecuteRuntime(const sys::Context& ctx, const CleanupOptions& opts);

/// Plans tier 2 afresh and executes the confirmed part of it.
CleanupReport ExecuteAppState(const sys::Context& ctx, const CleanupOptions& opts);

}  // namespace varnex::uninstaller
