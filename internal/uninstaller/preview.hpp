#pragma once

// The uninstaller's read-only overview: what the system put on the host, how
// sure it is that each thing is its own, which tier each belongs to, what a
// default cleanup would take and what runs now. It changes nothing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/runners/docker_route.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/installer/state/manifest.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/installer/state/status.hpp"
#include "internal/sys/context.hpp"
#include "internal/uninstaller/cleanup.hpp"

namespace varnex::uninstaller {

/// Where an inventory item comes from; one of the words below.
using Source = std::string;
inline constexpr std::string_view kSourceManifest = "manifest";
inline constexpr std::string_view kSourceReconstructed = "reconstructed";
inline constexpr std::string_view kSourceBlocked = "blocked";  ///< reconstructed, destructive tier
inline constexpr std::string_view kSourceRuntime = "runtime-discovered";

/// The options of Preview. The runner is borrowed and may be null.
struct PreviewOptions {
  std::string Home;
  std::string StateRoot;  ///< override; blank for the default
  std::string ModelRoot;  ///< override; blank for the default
  const installer::Runner* Read = nullptr;
};

/// One thing the system may have put on the host.
struct InventoryItem {
  std::string ID;  ///< "mf_<index>", the known-state id, or "rt_tmux_vllm"
  std::string Label;
  installer::Kind Kind;
  std::string Ref;  ///< the path or reference it stands for
  installer::Tier Tier = 0;
  uninstaller::Source Source;
  bool Proven = false;      ///< manifest items: schema version 1
  bool Preexisted = false;  ///< manifest items: as recorded
  bool Checkable = false;   ///< has a path whose existence can be tested
  bool Present = false;     ///< that path's status can be read
  int64_t Size = 0;         ///< bytes of a present regular file, else 0
  bool DefaultSelected = false;
  bool OptInRequired = false;
  bool Destructive = false;  ///< tier above 3
  bool Protected = false;
  bool Blocked = false;
  std::string BlockReason;
  std::string Notes;

  bool operator==(const InventoryItem&) const = default;
};

/// The counts of one tier: its inventory items, except that the profile
/// tier counts what its own screen would remove (all opt-in).
struct TierSummary {
  installer::Tier Tier = 0;
  std::string Label;  ///< TierLabel
  int Total = 0;
  int DefaultSelected = 0;
  int OptIn = 0;
  int Protected = 0;
  int Blocked = 0;
  bool InDefaultScope = false;  ///< tiers 1 and 2
  bool Eligible = false;        ///< its screen may plan removals: tiers 1, 2, 3 and 5, and 4
                                ///< with a valid manifest; never 6 (read-only)
  std::string Note;

  bool operator==(const TierSummary&) const = default;
};

/// What runs now.
struct RuntimeInventory {
  bool TmuxAvailable = false;
  bool TmuxSession = false;              ///< a session named "vllm"
  std::vector<std::string> TmuxWindows;  ///< "<index>:<name>"
  bool DockerReachable = false;
  std::vector<std::string> Containers;  ///< "<name> (<image>) [<state>]"
  std::vector<std::string> Images;      ///< "<repository:tag> <size>"
  std::vector<std::string> Warnings;
  /// How Docker answered (installer::ProbeDockerAccess), as the runtime and
  /// Docker tiers ask it; all false when there is no runner.
  installer::DockerAccess Docker;

  bool operator==(const RuntimeInventory&) const = default;
};

/// The preview.
struct UninstallPreview {
  installer::Status Status = installer::kStatusUnknown;
  std::string Reason;
  std::string StateRoot;
  std::string ModelRoot;
  std::string ManifestPath;
  bool ManifestPresent = false;
  bool ManifestValid = false;
  bool ManifestProven = false;
  std::vector<InventoryItem> Items;
  std::vector<TierSummary> Tiers;  ///< tiers 1 to 6, in order
  int DefaultSelected = 0;
  int OptIn = 0;
  int Protected = 0;
  int Blocked = 0;
  int MissingCount = 0;  ///< valid manifest: checkable items that are absent
  RuntimeInventory Runtime;
  std::vector<std::string> Notes;
  std::string NextAction;  ///< may be ""

  bool operator==(const UninstallPreview&) const = default;
};

/// Builds the preview. Never fails: every problem is a status, a reason, a
/// note or a warning; the manifest is never written. While Docker is on the
/// host but does not answer, the runtime and Docker tiers' rows and their
/// unprotected items are blocked with the reason those tiers' own plans give
/// (silentDockerBlockReason).
UninstallPreview Preview(const sys::Context& ctx, const PreviewOptions& opts);

/// tmux and Docker as they run now, through `read` (may be null).
RuntimeInventory DiscoverRuntime(const sys::Context& ctx, const installer::Runner* read);

/// The known state paths as inventory, the tier-4 row only when asked.
std::vector<InventoryItem> reconstructInventory(const installer::Paths& roots,
                                                bool with_destructive);

/// One item per artifact of a valid manifest, classified.
std::vector<InventoryItem> manifestInventory(const installer::Manifest& m,
                                             const installer::Paths& roots);

/// 0 for a blank path, one whose status cannot be read and a directory;
/// else the file's size. Directories are never walked.
int64_t cheapSize(const std::string& path);

}  // namespace varnex::uninstaller
