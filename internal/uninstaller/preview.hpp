#pragma once

// The uninstaller's read-only overview: what the system put on the host, how
// sure it is that each thing is its own, which tier each belongs to, what a
// default cleanup would take and what runs now. It changes nothing.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/runners/call_limit.hpp"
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
  /// The folders Docker and containerd keep their data in, as the model-data
  /// tier's screen learns them (CleanupOptions::Engines), so the preview
  /// plans that tier as its screen does.
  installer::EngineRoots Engines;
  /// How long each read-only command may take (its own share of the
  /// caller's limit); each command is asked once per preview.
  std::chrono::milliseconds ReadLimit = installer::kReadCallLimit;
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

/// One tier as its own screen would plan it now: the items of the tier's
/// plan (the same plan operation its screen runs) that it would act on, and
/// their counts.
struct TierSummary {
  installer::Tier Tier = 0;
  std::string Label;  ///< TierLabel
  /// The selected items of the tier's plan, in its order.
  std::vector<PlanItem> Planned;
  int Total = 0;                ///< Planned's size
  int DefaultSelected = 0;      ///< tiers 1 and 2: Total
  int OptIn = 0;                ///< tiers 3 to 6: Total
  int Protected = 0;            ///< the plan's protected items
  int Blocked = 0;              ///< a blocked tier: the items its plan lists but may not touch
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
  /// tmux's own words when "tmux ls", or the window listing of "vllm", failed
  /// for a reason other than "no server running" or "can't find session":
  /// what it would have listed is unseen, not absent. "" otherwise.
  std::string TmuxUnseen;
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
  /// Preview: the rows of the tiers it shows, in the default scope (tiers 1
  /// and 2) and outside it; the inventory items shown as protected (and not
  /// blocked) and as blocked. PreviewInventory: the inventory's own counts.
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
/// note or a warning; the manifest is never written. Each tier's row is its
/// own plan (PlanRuntime … PlanSystem over the same roots and runner): what
/// it would act on, item for item; a tier whose plan is blocked is a blocked
/// row with the plan's reason, and its unprotected inventory items are
/// blocked with that reason too. A block by what went unseen (Docker or tmux
/// did not answer) is named short on the rows and said once, with Docker's
/// or tmux's words and every tier it blocks, in the reason, and the status
/// is then at least WARN. NextAction is the manifest's advice, then each
/// block's way out with the tiers it frees (not after a manifest that
/// failed its validation). Each command is asked once, within ReadLimit.
UninstallPreview Preview(const sys::Context& ctx, const PreviewOptions& opts);

/// The preview of the install manifest alone: roots, status, reason, the
/// inventory and its counts, notes, and tier rows counted from the
/// inventory. Runs nothing and plans no tier.
UninstallPreview PreviewInventory(const PreviewOptions& opts);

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
