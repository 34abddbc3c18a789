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
#include "internal/installer/runners/call_limit.hpp"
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
/// Not acted on, though the tier would have: something it depends on failed
/// or went unseen, a running server needs it, or the plan changed since the
/// preview. The reason says which.
inline constexpr std::string_view kOutcomeKept = "kept";

/// The kind of a plan item that stands for one window of the session "vllm"
/// (`Ref` "vllm:<window>"). Plans only: no manifest records a window.
inline constexpr std::string_view kKindTmuxWindow = "tmux-window";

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
  /// The identities of the selected items of the plan the user confirmed.
  /// An execution acts only while every item its fresh plan selects is
  /// listed here; one that is not (the host changed since the preview)
  /// keeps the whole run from acting.
  std::vector<ItemIdentity> Confirmed;
  /// How long each read-only command (a tmux or Docker listing) may take:
  /// its own share of the caller's whole limit, so one that hangs is named
  /// with its own time and the others are still asked.
  std::chrono::milliseconds ReadLimit = installer::kReadCallLimit;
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
  /// The tier would act on it but may not now (the tier is blocked, or a
  /// running server reads it); never selected, and Reason says why. An
  /// execution reports it "kept".
  bool Kept = false;
  /// How the user and a stop reach a running server (the session "vllm",
  /// one of its windows, a log pointer): an execution keeps it while a
  /// container of the same plan was not removed.
  bool ServesRuntime = false;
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
  /// The way out of that block, for the user ("preview again once tmux
  /// answers", "stop the server first: …"; the ways of several blocks
  /// joined by "; "); "" when there is none to give.
  std::string BlockWay;
  /// What went unseen that blocks the tier, each in the words every tier it
  /// blocks shares ("Docker did not answer (…)", "tmux did not answer
  /// (…)"); empty when the tier is blocked only by what was seen (a server
  /// that runs, no manifest proof), or not at all.
  std::vector<std::string> BlockUnseen;
  /// Docker answered the plan only through "sg docker -c": the execution's
  /// docker commands go that way too.
  bool DockerViaGroup = false;

  bool HasWork() const;                          ///< some item is selected
  std::vector<PlanItem> Selected() const;        ///< selected items, in order
  std::vector<PlanItem> ProtectedItems() const;  ///< protected items, in order
  std::vector<PlanItem> KeptItems() const;       ///< kept items, in order
  /// Neither selected, protected nor kept (absent, foreign, not a model).
  std::vector<PlanItem> SkippedItems() const;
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
  /// A copy went into the backup directory ("backed-up", or "removed" after
  /// its backup).
  bool BackedUp = false;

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
  int BackedUp = 0;  ///< rows whose target was copied, removed after or not
  int Kept = 0;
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

/// A tier's execution: plans afresh with `plan_fn` over `opts`, its reads
/// asked once each within ReadLimit (LimitedReads), so every fact is read
/// before anything is changed, and runs that plan (executePlan).
CleanupReport executeFresh(const sys::Context& ctx, const CleanupOptions& opts,
                           CleanupPlan (*plan_fn)(const sys::Context&, const CleanupOptions&));

/// Runs one item (see executePlan); `sink` is the run's backup directory.
class backupSink;
ReportItem executeItem(const sys::Context& ctx, backupSink& sink, const CleanupOptions& opts,
                       const CleanupPlan& plan, const PlanItem& item);

/// What a run came to, first that applies from the last.
enum class RunState {
  kDone,     ///< something was done and nothing kept, failed or refused
  kNothing,  ///< nothing to do: nothing done, kept, failed or refused
  kPartly,   ///< something done, something kept
  kBlocked,  ///< nothing done, something kept
  kFailed,   ///< some row failed
  kUnsafe,   ///< some row was refused as a safety violation ("blocked")
};

/// What a run came to, read from its rows alone.
struct RunSummary {
  RunState State = RunState::kNothing;
  int Done = 0;  ///< rows "removed" or "backed-up"
  int Removed = 0;
  int BackedUp = 0;  ///< rows whose target was copied
  int Kept = 0;
  int Skipped = 0;
  int Failed = 0;
  int Protected = 0;  ///< rows of protected items, whatever their result
  int Blocked = 0;
  /// The first kept row's reason (kPartly, kBlocked); "" otherwise.
  std::string Why;

  bool operator==(const RunSummary&) const = default;
};

/// The one reading of a run's rows that every verdict, headline and count
/// of a cleanup report comes from.
RunSummary SummarizeRun(const std::vector<ReportItem>& rows);

/// Sets the counters and SafetyViolation from the rows (SummarizeRun).
void recount(CleanupReport& report);

/// The headline (SummarizeRun's state in words), the backup note and the
/// re-run note of a counted report.
std::vector<std::string> executionNotes(const CleanupReport& report);

/// Keeps `plan` from acting: every selected item becomes kept with
/// `item_reason`, `reason` is the plan's BlockReason and `way` its BlockWay
/// (each joined after one already there by "; ", a way only when it is
/// another), and `unseen`, when not blank, is added to its BlockUnseen: the
/// block is something that went unseen, in those shared words.
void blockPlan(CleanupPlan& plan, const std::string& reason, const std::string& item_reason,
               const std::string& way = "", const std::string& unseen = "");

/// `opts` with its read runner asking each command once, each within
/// ReadLimit (installer::AskOnceRunner): one plan or execution acts on one
/// answer to each question. The options stay valid while this lives.
class LimitedReads {
 public:
  explicit LimitedReads(const CleanupOptions& opts);
  LimitedReads(const LimitedReads&) = delete;
  LimitedReads& operator=(const LimitedReads&) = delete;
  const CleanupOptions& options() const { return opts_; }

 private:
  std::optional<installer::AskOnceRunner> read_;
  CleanupOptions opts_;
};

/// Why the model root may not be touched: `installer::CheckRootPath` fails
/// (links followed), or `installer::ModelRootPlacementRefusal` names the state
/// root or the home directory; "" when it may.
std::string modelRootRefusal(const std::string& model_root, const std::string& home,
                             const std::string& state_root = "");

}  // namespace varnex::uninstaller
