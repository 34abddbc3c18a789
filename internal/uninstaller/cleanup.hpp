#pragma once

// What every cleanup tier shares: the tier table, the options, the plan and
// report records and the one executor that carries out a plan. A tier's
// execution plans afresh and runs that plan; it acts only on the items the
// user confirmed.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/modelstore/model_delete.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/installer/state/manifest.hpp"
#include "internal/installer/state/oplock.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"

namespace varnex::uninstaller {

using installer::Kind;
using installer::Tier;

/// What the executor does with a plan item; one of the words below.
using Operation = std::string;
inline constexpr std::string_view kOpStop = "stop";          ///< docker rm -f <Ref>
inline constexpr std::string_view kOpClose = "close";        ///< tmux kill-session/kill-window
inline constexpr std::string_view kOpRemove = "remove";      ///< guarded delete of Path
inline constexpr std::string_view kOpBackup = "backup";      ///< copy of Path; it stays
inline constexpr std::string_view kOpModelRm = "model-rm";   ///< the model directory Ref
inline constexpr std::string_view kOpRootRm = "root-rm";     ///< the model root, when empty
inline constexpr std::string_view kOpImageRm = "image-rm";   ///< docker rmi <Ref>
inline constexpr std::string_view kOpPreserve = "preserve";  ///< nothing; reported protected

/// The result of one executed item; one of the words below.
using Outcome = std::string;
inline constexpr std::string_view kOutcomeRemoved = "removed";
inline constexpr std::string_view kOutcomeBackedUp = "backed-up";
inline constexpr std::string_view kOutcomeSkipped = "skipped";
inline constexpr std::string_view kOutcomeFailed = "failed";
inline constexpr std::string_view kOutcomeBlocked = "blocked";
inline constexpr std::string_view kOutcomeProtected = "protected";

/// The kind of a plan item that stands for one window of the session "vllm"
/// (`Ref` "vllm:<window>"). Plans only: no manifest records a window.
inline constexpr std::string_view kKindTmuxWindow = "tmux-window";

/// The reason of a selected item that the user did not confirm.
inline constexpr std::string_view kNotConfirmedReason = "not in the confirmed plan";
/// Why a folder under the model root is listed but kept: it has no model marks.
inline constexpr std::string_view kNotModelFolderReason = "not a model folder";

/// One row of the tier table.
struct TierTemplate {
  std::string_view Action;  ///< the tier screen's action id
  installer::Tier Tier = 0;
  std::string_view Gate;  ///< the word typed to confirm; "" for the read-only tier
};

/// The six tiers in order: runtime, app state, profiles, model data, Docker,
/// system.
inline constexpr std::array<TierTemplate, 6> tierTable = {{
    {"uninst_tier_runtime", installer::kTierRuntime, "RUNTIME"},
    {"uninst_tier_appstate", installer::kTierAppState, "APPSTATE"},
    {"uninst_tier_profiles", installer::kTierProfiles, "PROFILES"},
    {"uninst_tier_modeldata", installer::kTierModelData, "MODELDATA"},
    {"uninst_tier_docker", installer::kTierDocker, "DOCKER"},
    {"uninst_tier_system", installer::kTierSystem, ""},
}};

/// "Runtime cleanup", "App-state cleanup", "Profile cleanup", "Model/data
/// cleanup", "Docker cleanup", "System cleanup"; "Unknown tier" otherwise.
std::string TierLabel(Tier tier);

/// What identifies a plan item between the plan the user saw and the plan an
/// execution makes afresh.
struct ItemIdentity {
  installer::Kind Kind;
  uninstaller::Operation Operation;
  std::string Path;
  std::string Ref;

  bool operator==(const ItemIdentity&) const = default;
};

/// The options of every plan and execution. Runners are borrowed and may be
/// null.
struct CleanupOptions {
  std::string Home;       ///< the base of the default roots
  std::string StateRoot;  ///< override; blank for "~/varnex"
  std::string ModelRoot;  ///< override; blank for "~/varnex-models"
  /// The stamp of this run ("20260105-100000" in UTC): names the backup
  /// directory and is the report's start and completion time.
  std::string Now;
  const installer::Runner* Read = nullptr;  ///< tmux and docker listings; null: none run
  const CleanupRunner* Mut = nullptr;       ///< the one mutation runner; null: none run
  /// The utility container that removes what a permission error left of a
  /// model or an empty model root; null: none runs.
  const installer::ModelDeleteRunner* ModelDelete = nullptr;
  std::string Image;  ///< utility image of the model deletion; may be blank
  /// The folders Docker and containerd really keep their data in
  /// (`installer::EngineDataRoots`): the model-data tier never removes, nor
  /// lets a model folder lie under or hold, one of them. Left empty with a
  /// `Read` runner, the tier's execution learns them through it and the
  /// configurations below.
  installer::EngineRoots Engines;
  /// containerd's configuration, read when the engines are learned; blank for
  /// "/etc/containerd/config.toml".
  std::string ContainerdConfig;
  /// Docker's daemon configuration, whose "data-root" counts when Docker does
  /// not answer; blank for "/etc/docker/daemon.json".
  std::string DockerConfig;
  /// How long a model's removal waits for another operation holding that
  /// model folder's lock (a download) before it fails, changing nothing.
  std::chrono::milliseconds LockWait = installer::kOperationLockWait;
  /// The identities of the selected items of the plan the user confirmed. An
  /// execution acts on a selected item only when it is listed here; every
  /// other selected item is skipped as "not in the confirmed plan".
  std::vector<ItemIdentity> Confirmed;
};

/// One planned step.
struct PlanItem {
  installer::Kind Kind;
  std::string Label;  ///< what the screens show ("container vllm-a", "logs/")
  std::string Path;   ///< file-system target; "" for containers, sessions, images
  std::string Ref;    ///< container, image, session or model slug; "" for files
  uninstaller::Operation Operation;
  bool Backup = false;     ///< "remove" only: copy before deleting
  bool Selected = false;   ///< the executor acts on it
  bool Protected = false;  ///< never touched; counted as protected
  std::string Reason;

  ItemIdentity Identity() const { return {Kind, Operation, Path, Ref}; }
  bool operator==(const PlanItem&) const = default;
};

/// What a tier would do; returned by every plan operation.
struct CleanupPlan {
  std::string Action;  ///< the tier's action id
  installer::Tier Tier = 0;
  std::string Gate;             ///< the tier's gate word
  std::string StateRoot;        ///< resolved
  std::string ModelRoot;        ///< resolved
  std::string BackupDir;        ///< tiers 2 and 3; "" otherwise
  std::vector<PlanItem> Items;  ///< in execution order
  std::vector<std::string> Notes;
  /// Why the tier may not act at all (its items are listed, none selected);
  /// "" when it may.
  std::string BlockReason;
  /// Docker answered the plan only through "sg docker -c": the execution's
  /// docker commands go that way too.
  bool DockerViaGroup = false;

  bool HasWork() const;                          ///< some item is selected
  std::vector<PlanItem> Selected() const;        ///< selected items, in order
  std::vector<PlanItem> ProtectedItems() const;  ///< protected items, in order
  std::vector<PlanItem> SkippedItems() const;    ///< neither selected nor protected
  bool operator==(const CleanupPlan&) const = default;
};

/// The identities of `items`, in order: what a tier screen passes as
/// `CleanupOptions::Confirmed` for the plan it showed (`plan.Selected()`).
std::vector<ItemIdentity> Identities(const std::vector<PlanItem>& items);

/// One executed step; also the row of the tuned-image removal report.
struct ReportItem {
  installer::Kind Kind;
  std::string Label;
  std::string Ref;  ///< the item's Path when set, else its Ref
  uninstaller::Operation Operation;
  Outcome Result;
  bool Protected = false;
  std::string Reason;

  bool operator==(const ReportItem&) const = default;
};

/// What an execution did.
struct CleanupReport {
  std::string Action;
  installer::Tier Tier = 0;
  std::string StartedAt;    ///< CleanupOptions::Now
  std::string CompletedAt;  ///< CleanupOptions::Now
  std::string StateRoot;
  std::string ModelRoot;
  std::string BackupPath;         ///< the backup directory when a copy created it, else ""
  std::vector<ReportItem> Items;  ///< one per plan item, in plan order
  int Removed = 0;
  int BackedUp = 0;
  int Skipped = 0;
  int Failed = 0;
  int Protected = 0;  ///< rows whose item is protected, whatever their result
  int Blocked = 0;
  bool SafetyViolation = false;  ///< some row is "blocked"
  std::vector<std::string> Notes;

  bool operator==(const CleanupReport&) const = default;
};

/// True when `path` lies strictly below `root`, both cleaned lexically
/// (nothing resolved); blank arguments, the root itself and every path under
/// a root of "/" are outside.
bool WithinStateRoot(std::string_view root, std::string_view path);

/// True when `path`, cleaned, is a direct child of the cleaned `dir`.
bool WithinGeneratedProfiles(std::string_view dir, std::string_view path);

/// The manifest at `path` when it reads, decodes and validates; else nullopt.
std::optional<installer::Manifest> readManifest(const std::string& path);

/// The plan's skeleton for `tier` (action, tier, gate) over the roots of
/// `opts`.
CleanupPlan newPlan(Tier tier, const CleanupOptions& opts);

/// Runs every item of `plan` in order and counts the rows; a failed item
/// never stops the run. The context only bounds runner calls.
CleanupReport executePlan(const sys::Context& ctx, const CleanupOptions& opts,
                          const CleanupPlan& plan);

/// Runs one item (see executePlan); `sink` is the run's backup directory.
class backupSink;
ReportItem executeItem(const sys::Context& ctx, backupSink& sink, const CleanupOptions& opts,
                       const CleanupPlan& plan, const PlanItem& item);

/// Sets the six counters and SafetyViolation from the rows.
void recount(CleanupReport& report);

/// The headline, the backup note and the re-run note of a counted report;
/// a run of a blocked plan (`blockReason`) that did nothing says why.
std::vector<std::string> executionNotes(const CleanupReport& report,
                                        const std::string& blockReason = "");

/// Why the model root may not be touched: `installer::CheckRootPath` fails
/// (links followed), or `installer::ModelRootPlacementRefusal` names the state
/// root or the home directory; "" when it may.
std::string modelRootRefusal(const std::string& model_root, const std::string& home,
                             const std::string& state_root = "");

}  // namespace varnex::uninstaller
