#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/installer/state/manifest.hpp"
#include "internal/installer/state/paths.hpp"

namespace varnex::installer {

/// What the bootstrap did with one item; "" in the plan listing.
using BootstrapAction = std::string;
inline constexpr std::string_view kBootstrapCreated = "created";
inline constexpr std::string_view kBootstrapExisted = "existed";
inline constexpr std::string_view kBootstrapSkipped = "skipped";
inline constexpr std::string_view kBootstrapFailed = "failed";

/// One entry of the fixed item table.
struct bootstrapItem {
  std::string label;
  std::string path;
  Tier tier = 0;
  bool isConfig = false;  ///< "config.env" rather than a directory

  bool operator==(const bootstrapItem&) const = default;
};

/// The ten items for the resolved roots, in order: the two roots, the state
/// folders and "config.env".
std::vector<bootstrapItem> bootstrapItems(const Paths& roots);

/// The outcome of one item.
struct ItemResult {
  std::string Label;
  std::string Path;
  BootstrapAction Action;
  std::string Err;  ///< "" unless the action is "failed"

  bool operator==(const ItemResult&) const = default;
};

struct BootstrapResult {
  std::string StateRoot;
  std::string ModelRoot;
  std::string ManifestPath;
  std::vector<ItemResult> Results;  ///< in item order
  bool ManifestWritten = false;
  bool Blocked = false;  ///< an unusable manifest; nothing was touched
  std::string BlockReason;
  bool Failed = false;  ///< some item or the manifest write failed
  std::vector<std::string> Notes;

  int CreatedCount() const;
  int ExistedCount() const;
  int SkippedCount() const;
  int FailedCount() const;
};

/// Lays out the local state: creates the missing roots and state folders,
/// writes a default "config.env" when nothing is at its path, and records
/// every item in the install manifest. Never overwrites or deletes anything
/// but the manifest, which is replaced atomically keeping its mode. An
/// unusable manifest blocks the run and is left as it is. `version` and
/// `installed_at` are recorded only in a new manifest ("dev" for an empty
/// version). Runs no command.
BootstrapResult Bootstrap(const std::string& home, const std::string& state_override,
                          const std::string& model_override, const std::string& version,
                          const std::string& installed_at);

/// The ten items with Label and Path, Action and Err empty. Touches nothing.
std::vector<ItemResult> BootstrapPlanPaths(const std::string& home,
                                           const std::string& state_override,
                                           const std::string& model_override);

/// Performs one item. The artifact is zero when the item failed. A folder or
/// config.env that exists is recorded as preexisting, unless `made_by_us`
/// says varnex made it (then as created by varnex; the action stays
/// "existed" or "skipped").
std::pair<ItemResult, Artifact> bootstrapOne(const bootstrapItem& item,
                                             const std::string& state_root,
                                             const std::string& model_root,
                                             bool made_by_us = false);

/// The note in the state root of the folders and files varnex made while no
/// install manifest could record them (the install wizard makes the state
/// and model roots, some state folders and config.env before any
/// bootstrap): one absolute path a line. The bootstrap records a noted path
/// as created by varnex.
inline constexpr std::string_view kMadeByVarnexNote = ".made_by_varnex";

/// Adds `path` (cleaned) to the note of the existing `state_root`, replacing
/// the note atomically; a path already noted changes nothing.
sys::Result<void> NoteMadeByVarnex(const std::string& state_root, const std::string& path);

/// The noted paths, cleaned, in the note's order; none when the note is
/// missing or unreadable.
std::vector<std::string> MadeByVarnex(const std::string& state_root);

/// The manifest to write: the valid existing one (its blank roots filled in)
/// or a fresh one, with each new artifact appended unless a record of the
/// same identity is already there. Existing records are never changed.
Manifest mergeBootstrapManifest(ManifestLoadState state, const std::string& state_root,
                                const std::string& model_root,
                                const std::vector<Artifact>& artifacts, const Manifest& existing,
                                const std::string& version, const std::string& installed_at);

}  // namespace varnex::installer
