/*
 * Carries out a cleanup plan item by item and turns the outcomes into a report. executeFresh wraps
 * the read runner, lets the tier's function build a plan, and hands both to executePlan, which
 * compares the selected items with the confirmed ones, takes the state lock and passes items to
 * executeItem. That function picks a helper by the item's operation word, and each path ends in
 * one row with a result and a reason. The removal helpers test the target again just before
 * acting, since the disk may differ from what the plan saw. One backupSink is shared by the whole
 * run, and SummarizeRun derives the counts and the verdict from the finished rows.
 */
#include "internal/uninstaller/cleanup.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "internal/installer/models/models.hpp"
#include "internal/installer/state/oplock.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/mounts.hpp"
#include "internal/sys/text.hpp"
#include "internal/uninstaller/backup.hpp"

namespace varnex::uninstaller {
namespace {

// Uses lstat, so a symbolic link counts as present even when its target is gone, and can still be
// removed as a link. Any lstat error, not just a missing entry, reads as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

// Copies the descriptive fields and leaves Result blank, so every path has to go through set
// before the row is reported. The plan's Reason is carried over but set replaces it.
ReportItem rowOf(const PlanItem& item) {
  ReportItem row;
  row.Kind = item.Kind;
  row.Label = item.Label;
  row.Ref = item.Path.empty() ? item.Ref : item.Path;
  row.Operation = item.Operation;
  row.Protected = item.Protected;
  row.Reason = item.Reason;
  return row;
}

// Result and Reason are written together so that a row cannot keep the plan's reason beside an
// execution result. Returning the row lets callers finish with a single return statement.
ReportItem& set(ReportItem& row, std::string_view result, std::string reason) {
  row.Result = std::string(result);
  row.Reason = std::move(reason);
  return row;
}

// Why "docker rm -f" failed, never blank.
std::string removalWords(const CmdResult& rm) {
  std::string said = containerRemovalError(rm);
  return said.empty() ? sys::FailureWords(rm) : said;
}

// What a run without the mutation runner says of an item it could not act on.
constexpr std::string_view kNoMutationRunner = "no mutation runner";

// Why a change through the cleanup runner failed: "" when it succeeded,
// else the program's own words or the runner's (a time-out names the
// program and the time waited).
std::string mutate(const sys::Context& ctx, const CleanupOptions& opts, const std::string& program,
                   const std::vector<std::string>& args) {
  // A missing runner yields words rather than "", because callers take "" as success and would
  // otherwise report a change that was never made.
  if (opts.Mut == nullptr) return std::string(kNoMutationRunner);
  const CmdResult r = opts.Mut->Run(ctx, program, args);
  return r.Success ? "" : sys::FailureWords(r);
}

// The session, closed whole: the plan selects it only while every window
// it listed in it was varnex's, and that listing is the execution's own,
// made before anything was changed.
ReportItem closeSession(const sys::Context& ctx, const CleanupOptions& opts, ReportItem row) {
  // "=vllm" names the session "vllm" exactly; a bare "vllm" would also
  // reach a session whose name merely begins with it.
  if (auto failed = mutate(ctx, opts, "tmux", {"kill-session", "-t", "=vllm"}); !failed.empty()) {
    return set(row, kOutcomeFailed, "close failed: " + failed);
  }
  return set(row, kOutcomeRemoved, "session closed");
}

// One window of the session, by its exact name.
ReportItem closeWindow(const sys::Context& ctx, const CleanupOptions& opts, const PlanItem& item,
                       ReportItem row) {
  // The reference has to carry the session prefix, otherwise the name cut from it would be wrong.
  // For "vllm:logs" the name is "logs" and the tmux target becomes "=vllm:=logs"; the second "="
  // asks for an exact window name, as the first does for the session.
  constexpr std::string_view kPrefix = "vllm:";
  if (!item.Ref.starts_with(kPrefix)) {
    return set(row, kOutcomeFailed, "close failed: " + item.Ref + " is not a window of vllm");
  }
  const std::string name = item.Ref.substr(kPrefix.size());
  if (auto failed = mutate(ctx, opts, "tmux", {"kill-window", "-t", "=vllm:=" + name});
      !failed.empty()) {
    return set(row, kOutcomeFailed, "close failed: " + failed);
  }
  return set(row, kOutcomeRemoved, "window closed");
}

// The guards run before anything is written: selection, lexical position, links on the way,
// presence, mounts, then the special case of the cache folder. Only a target that passes them all
// is copied and deleted, so a "blocked" or "skipped" row means this function left the target as it
// was.
ReportItem removeItem(backupSink& sink, const CleanupOptions& opts, const CleanupPlan& plan,
                      const PlanItem& item, ReportItem row) {
  if (!item.Selected) {
    return set(row, kOutcomeSkipped, item.Reason.empty() ? "absent" : item.Reason);
  }
  // This test looks at the path text alone. It stops targets outside the root and the root itself,
  // while links are left to linkOnTheWay below.
  if (!WithinStateRoot(plan.StateRoot, item.Path)) {
    return set(row, kOutcomeBlocked, "target outside state root; refused");
  }
  // Profiles get a narrower limit than the state root: the item must sit directly in the generated
  // profiles folder. That folder is worked out from the options, not from the item, so a wrong
  // path in the plan cannot widen it.
  if (item.Kind == installer::kKindProfile) {
    const auto roots = installer::ResolveWith(opts.Home, opts.StateRoot, opts.ModelRoot);
    if (!WithinGeneratedProfiles(roots.GeneratedProfilesDir(), item.Path)) {
      return set(row, kOutcomeBlocked, "outside generated profile root; refused");
    }
  }
  // A path can lie below the root as text and still lead elsewhere through a linked parent folder.
  // This comes before the presence test because lstat follows links in every element but the last.
  if (auto link = linkOnTheWay(plan.StateRoot, item.Path); !link.empty()) {
    return set(row, kOutcomeBlocked, link + "; refused");
  }
  if (!exists(item.Path)) return set(row, kOutcomeSkipped, "already absent");
  // A mount inside the target (or on it) is another file system: neither
  // copied into the backups nor emptied.
  if (auto mounted = sys::MountRefusal(item.Path); !mounted.empty()) {
    return set(row, kOutcomeBlocked, mounted + "; refused");
  }
  // The cache folder goes only when empty, as removeBelow would otherwise delete its contents too.
  // A folder that cannot be read counts as not empty and so stays.
  if (item.Path == sys::JoinPath(plan.StateRoot, "cache") && !dirEmpty(item.Path)) {
    return set(row, kOutcomeSkipped, "not empty; preserved");
  }
  bool backed_up = false;
  if (item.Backup) {
    // A failed copy ends the item here, before the deletion, so the original is still in place
    // when its backup is missing or partial.
    if (auto r = sink.copy(plan.StateRoot, item.Path); !r.ok()) {
      return set(row, kOutcomeFailed, "backup failed; not removed: " + r.error().message());
    }
    backed_up = true;
  }
  // Set before the deletion so that a row whose removal fails still says a copy exists;
  // SummarizeRun then counts it under both Failed and BackedUp.
  row.BackedUp = backed_up;
  if (auto r = removeBelow(plan.StateRoot, item.Path); !r.ok()) {
    return set(row, kOutcomeFailed, "remove failed: " + r.error().message());
  }
  return set(row, kOutcomeRemoved, backed_up ? "backed up, then removed" : "removed");
}

// Copies the target and leaves it where it is, with the same root and link guards as a removal.
// Presence is tested first, so a missing target is "skipped" even if its path would have been
// refused.
ReportItem backupItem(backupSink& sink, const CleanupPlan& plan, const PlanItem& item,
                      ReportItem row) {
  if (!item.Selected || item.Path.empty() || !exists(item.Path)) {
    return set(row, kOutcomeSkipped, "absent; nothing to back up");
  }
  if (!WithinStateRoot(plan.StateRoot, item.Path)) {
    return set(row, kOutcomeBlocked, "target outside state root; refused");
  }
  if (auto link = linkOnTheWay(plan.StateRoot, item.Path); !link.empty()) {
    return set(row, kOutcomeBlocked, link + "; refused");
  }
  if (auto r = sink.copy(plan.StateRoot, item.Path); !r.ok()) {
    return set(row, kOutcomeFailed, "backup failed: " + r.error().message());
  }
  row.BackedUp = true;
  return set(row, kOutcomeBackedUp, "preserved; copied to backup");
}

// Order matters here: the model root is judged first, then the folder's marks, then the lock is
// taken, and the deletion comes last. A refused root gives "blocked", which marks the run as a
// safety violation, while a busy lock or a failed deletion gives "failed".
ReportItem modelItem(const sys::Context& ctx, const CleanupOptions& opts, const CleanupPlan& plan,
                     const PlanItem& item, ReportItem row) {
  if (!item.Selected) return set(row, kOutcomeSkipped, item.Reason);
  if (auto refusal = modelRootRefusal(plan.ModelRoot, opts.Home, plan.StateRoot); !refusal.empty()) {
    return set(row, kOutcomeBlocked, "model root refused: " + refusal);
  }
  // Only model folders go; a folder that lost its model marks since the plan
  // (or never had any) stays.
  if (const std::string dir = sys::JoinPath(plan.ModelRoot, item.Ref);
      !sys::TrimSpace(item.Ref).empty() && sys::IsDir(dir) && !installer::IsModelFolder(dir)) {
    return set(row, kOutcomeSkipped, std::string(kNotModelFolderReason));
  }
  // A folder a download still fills is not removed under it: the removal
  // waits for the folder's lock, as a second download would.
  auto lock = installer::LockOperation(plan.StateRoot, installer::ModelLockName(item.Ref),
                                       "cleanup of model " + item.Ref, opts.LockWait);
  // The lock is a local of this function, so it is held until the deletion below has returned.
  // executePlan already holds the state lock at this point, which makes the order state lock
  // first, model lock second; code taking both the other way round could leave two operations
  // waiting for each other.
  if (!lock.ok()) return set(row, kOutcomeFailed, "remove refused: " + lock.error().message());
  // The first value tells whether the utility container had to step in, and is used only to word
  // the success row.
  auto [recovered, result] = installer::DeleteLocalModelRecover(
      ctx, plan.ModelRoot, item.Ref, opts.Image, opts.ModelDelete, opts.Engines);
  if (!result.ok()) return set(row, kOutcomeFailed, "remove refused: " + result.error().message());
  return set(row, kOutcomeRemoved,
             recovered ? "model directory removed (permission repaired via utility container)"
                       : "model directory removed");
}

// Removes the model root itself, and only when nothing is left in it. In a plan it has to come
// after the model folders, or the root is still filled and is preserved.
ReportItem modelRootItem(const sys::Context& ctx, const CleanupOptions& opts,
                         const CleanupPlan& plan, const PlanItem& item, ReportItem row) {
  if (!item.Selected) return set(row, kOutcomeSkipped, item.Reason);
  // The root is resolved again from the options and compared with the item in cleaned form, so
  // spelling differences such as a trailing slash do not matter but a different folder is refused.
  // From here on the resolved root is used, not the item's path.
  const std::string root =
      installer::ResolveWith(opts.Home, opts.StateRoot, opts.ModelRoot).ModelRoot;
  if (sys::CleanPath(item.Path) != sys::CleanPath(root)) {
    return set(row, kOutcomeBlocked, "not the model root; refused");
  }
  if (auto refusal = modelRootRefusal(root, opts.Home, plan.StateRoot); !refusal.empty()) {
    return set(row, kOutcomeBlocked, "model root refused: " + refusal);
  }
  if (sys::TrimSpace(root).empty() || !exists(root)) {
    return set(row, kOutcomeSkipped, "already absent");
  }
  // An unreadable root also lands here, since dirEmpty reports it as not empty; the row then says
  // "not empty; preserved" rather than "failed".
  if (!dirEmpty(root)) return set(row, kOutcomeSkipped, "not empty; preserved");
  auto [recovered, result] =
      installer::RemoveEmptyModelRootRecover(ctx, root, opts.Image, opts.ModelDelete);
  if (!result.ok()) return set(row, kOutcomeFailed, "remove failed: " + result.error().message());
  return set(row, kOutcomeRemoved,
             recovered ? "empty model root removed (permission repaired via utility container)"
                       : "empty model root removed");
}

}  // namespace

std::string TierLabel(Tier tier) {
  switch (tier) {
    case installer::kTierRuntime:
      return "Runtime cleanup";
    case installer::kTierAppState:
      return "App-state cleanup";
    case installer::kTierProfiles:
      return "Profile cleanup";
    case installer::kTierModelData:
      return "Model/data cleanup";
    case installer::kTierDocker:
      return "Docker cleanup";
    case installer::kTierSystem:
      return "System cleanup";
    default:
      return "Unknown tier";
  }
}

bool CleanupPlan::HasWork() const {
  return std::any_of(Items.begin(), Items.end(), [](const PlanItem& i) { return i.Selected; });
}

std::vector<PlanItem> CleanupPlan::Selected() const {
  std::vector<PlanItem> out;
  for (const auto& i : Items) {
    if (i.Selected) out.push_back(i);
  }
  return out;
}

std::vector<PlanItem> CleanupPlan::ProtectedItems() const {
  std::vector<PlanItem> out;
  for (const auto& i : Items) {
    if (i.Protected) out.push_back(i);
  }
  return out;
}

std::vector<PlanItem> CleanupPlan::KeptItems() const {
  std::vector<PlanItem> out;
  for (const auto& i : Items) {
    if (i.Kept) out.push_back(i);
  }
  return out;
}

// What remains after the three other groups. An item that is both protected and kept, for
// instance, shows up in both of those lists but not here.
std::vector<PlanItem> CleanupPlan::SkippedItems() const {
  std::vector<PlanItem> out;
  for (const auto& i : Items) {
    if (!i.Selected && !i.Protected && !i.Kept) out.push_back(i);
  }
  return out;
}

std::vector<ItemIdentity> Identities(const std::vector<PlanItem>& items) {
  std::vector<ItemIdentity> out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back(i.Identity());
  return out;
}

// The slash added to the root makes the comparison stop at a folder boundary: with root
// "/home/u/varnex", the path "/home/u/varnex/logs" is inside but "/home/u/varnex-models" is not.
// Cleaning first resolves "..", so "/home/u/varnex/../x" becomes "/home/u/x" and is outside. A
// root of "/" turns into the prefix "//", which no cleaned path has.
bool WithinStateRoot(std::string_view root, std::string_view path) {
  if (sys::TrimSpace(root).empty() || sys::TrimSpace(path).empty()) return false;
  const std::string r = sys::CleanPath(root);
  const std::string p = sys::CleanPath(path);
  if (p == r) return false;
  return p.starts_with(r + "/");
}

// Compares the parent folder instead of a prefix, so deeper paths fail: for "/g", the path
// "/g/a.yaml" has the parent "/g" and passes, while "/g/sub/a.yaml" has the parent "/g/sub" and
// does not.
bool WithinGeneratedProfiles(std::string_view dir, std::string_view path) {
  if (sys::TrimSpace(dir).empty() || sys::TrimSpace(path).empty()) return false;
  const std::string d = sys::CleanPath(dir);
  const std::string p = sys::CleanPath(path);
  if (p == d) return false;
  return sys::DirName(p) == d;
}

// Unreadable, undecodable and invalid manifests all give the same empty result, so a caller cannot
// tell a missing manifest from a broken one.
std::optional<installer::Manifest> readManifest(const std::string& path) {
  auto data = sys::ReadFile(path);
  if (!data.ok()) return std::nullopt;
  auto m = installer::Unmarshal(*data);
  if (!m.ok() || !m->Validate().ok()) return std::nullopt;
  return std::move(m).value();
}

// Leaves Items, BackupDir and the block fields empty for the caller to fill. A tier that is not in
// the table gets a blank action and gate but still receives its roots.
CleanupPlan newPlan(Tier tier, const CleanupOptions& opts) {
  const auto roots = installer::ResolveWith(opts.Home, opts.StateRoot, opts.ModelRoot);
  CleanupPlan plan;
  for (const auto& t : tierTable) {
    if (t.Tier != tier) continue;
    plan.Action = std::string(t.Action);
    plan.Gate = std::string(t.Gate);
  }
  plan.Tier = tier;
  plan.StateRoot = roots.StateRoot;
  plan.ModelRoot = roots.ModelRoot;
  return plan;
}

// The path check comes first and its error text becomes the refusal; placement against the state
// root and home is judged only for a path that passed. Callers must treat any non-empty text as a
// refusal.
std::string modelRootRefusal(const std::string& model_root, const std::string& home,
                             const std::string& state_root) {
  if (auto r = installer::CheckRootPath(model_root); !r.ok()) return r.error().message();
  return installer::ModelRootPlacementRefusal(model_root, state_root, home);
}

// Acts on one item without checking the user's confirmation or taking the state lock; executePlan
// does both beforehand. Preserve and kept items are answered before any operation is looked at, so
// neither can reach a helper that changes something.
ReportItem executeItem(const sys::Context& ctx, backupSink& sink, const CleanupOptions& opts,
                       const CleanupPlan& plan, const PlanItem& item) {
  ReportItem row = rowOf(item);
  const std::string_view op = item.Operation;
  if (op == kOpPreserve) return set(row, kOutcomeProtected, item.Reason);
  if (item.Kept) return set(row, kOutcomeKept, item.Reason);
  if (op == kOpStop) {
    if (!item.Selected) return set(row, kOutcomeSkipped, item.Reason);
    if (opts.Mut == nullptr) {
      return set(row, kOutcomeFailed, "removal failed: " + std::string(kNoMutationRunner));
    }
    // Goes through the group when the plan did, because Docker answered the plan only that way.
    // The result has three cases since "already gone" must not be counted as removed, nor as a
    // failure that would hold back the items serving this container.
    const CmdResult rm = RunDockerVia(ctx, *opts.Mut, plan.DockerViaGroup, {"rm", "-f", item.Ref});
    switch (containerRemovalOf(rm)) {
      case ContainerRemoval::kAbsent:
        // Gone before we came: nothing was removed by this run.
        return set(row, kOutcomeSkipped, "absent");
      case ContainerRemoval::kFailed:
        // Docker's own words, or the runner's: a hung removal names the
        // program and the time waited, as the stop does.
        return set(row, kOutcomeFailed, "removal failed: " + removalWords(rm));
      case ContainerRemoval::kRemoved:
        break;
    }
    return set(row, kOutcomeRemoved, "container removed");
  }
  if (op == kOpClose) {
    if (!item.Selected) return set(row, kOutcomeSkipped, item.Reason);
    // Only the window kind closes a single window; every other item with this operation closes the
    // whole session.
    if (item.Kind == kKindTmuxWindow) return closeWindow(ctx, opts, item, std::move(row));
    return closeSession(ctx, opts, std::move(row));
  }
  if (op == kOpImageRm) {
    if (!item.Selected) return set(row, kOutcomeSkipped, item.Reason);
    if (opts.Mut == nullptr) {
      return set(row, kOutcomeFailed, "removal failed: " + std::string(kNoMutationRunner));
    }
    // Runs without a force flag, so Docker itself refuses an image that a container still uses and
    // the row becomes "failed" with its words.
    if (const CmdResult rmi = RunDockerVia(ctx, *opts.Mut, plan.DockerViaGroup, {"rmi", item.Ref});
        !rmi.Success) {
      return set(row, kOutcomeFailed, "removal failed: " + sys::FailureWords(rmi));
    }
    return set(row, kOutcomeRemoved, "image removed");
  }
  if (op == kOpModelRm) return modelItem(ctx, opts, plan, item, std::move(row));
  if (op == kOpRootRm) return modelRootItem(ctx, opts, plan, item, std::move(row));
  if (op == kOpBackup) return backupItem(sink, plan, item, std::move(row));
  if (op == kOpRemove) return removeItem(sink, opts, plan, item, std::move(row));
  // An operation word not matched above changes nothing and is reported as skipped.
  return set(row, kOutcomeSkipped, item.Reason);
}

// Each row adds to at most one result counter, while BackedUp and Protected are counted on the
// side and may overlap with it. Rows "removed" with a copy, "backed-up" and "kept" give Removed 1,
// Done 2, BackedUp 2 and Kept 1, which makes the state kPartly.
RunSummary SummarizeRun(const std::vector<ReportItem>& rows) {
  RunSummary sum;
  for (const auto& row : rows) {
    if (row.Result == kOutcomeRemoved) {
      ++sum.Removed;
      ++sum.Done;
    } else if (row.Result == kOutcomeBackedUp) {
      ++sum.Done;
    } else if (row.Result == kOutcomeKept) {
      // The old count is compared before it is raised, so only the first kept row supplies Why.
      if (sum.Kept++ == 0) sum.Why = row.Reason;
    } else if (row.Result == kOutcomeSkipped) {
      ++sum.Skipped;
    } else if (row.Result == kOutcomeFailed) {
      ++sum.Failed;
    } else if (row.Result == kOutcomeBlocked) {
      ++sum.Blocked;
    }
    // One condition for both signs of a copy, so a "backed-up" row whose flag is also set counts
    // once.
    if (row.BackedUp || row.Result == kOutcomeBackedUp) ++sum.BackedUp;
    if (row.Protected) ++sum.Protected;
  }
  using State = RunState;
  // The worst outcome decides, whatever else was done: three removed rows with one failed and one
  // blocked give kUnsafe. Skipped and protected rows have no say, so a run made only of them ends
  // as kNothing.
  if (sum.Blocked > 0) {
    sum.State = State::kUnsafe;
  } else if (sum.Failed > 0) {
    sum.State = State::kFailed;
  } else if (sum.Kept > 0) {
    sum.State = sum.Done > 0 ? State::kPartly : State::kBlocked;
  } else {
    sum.State = sum.Done > 0 ? State::kDone : State::kNothing;
  }
  // A kept row may have filled Why even though a blocked or failed row decided the state; the text
  // is dropped so it is not shown beside a verdict it does not explain.
  if (sum.State != State::kPartly && sum.State != State::kBlocked) sum.Why.clear();
  return sum;
}

// Overwrites the counters instead of adding to them, so it may be called again after the rows
// change.
void recount(CleanupReport& report) {
  const RunSummary sum = SummarizeRun(report.Items);
  report.Removed = sum.Removed;
  report.BackedUp = sum.BackedUp;
  report.Kept = sum.Kept;
  report.Skipped = sum.Skipped;
  report.Failed = sum.Failed;
  report.Protected = sum.Protected;
  report.Blocked = sum.Blocked;
  report.SafetyViolation = sum.Blocked > 0;
}

// The headline is worked out from the rows, not from the report's counters, but the backup line
// reads BackupPath, which must therefore be set beforehand.
std::vector<std::string> executionNotes(const CleanupReport& report) {
  const RunSummary sum = SummarizeRun(report.Items);
  std::vector<std::string> notes;
  switch (sum.State) {
    case RunState::kUnsafe:
      notes.emplace_back("A safety violation was blocked; see the report.");
      break;
    case RunState::kFailed:
      notes.emplace_back("Some items failed; nothing failed was reported removed.");
      break;
    case RunState::kBlocked:
      notes.push_back("Nothing was done: " + sum.Why + ".");
      break;
    case RunState::kPartly:
      notes.push_back("Partly done: " + std::to_string(sum.Kept) + " item(s) kept (" + sum.Why +
                      ").");
      break;
    case RunState::kDone:
      notes.emplace_back("Cleanup completed.");
      break;
    case RunState::kNothing:
      notes.emplace_back("Nothing to clean; everything was already done.");
      break;
  }
  if (!report.BackupPath.empty()) notes.push_back("Backups written under " + report.BackupPath);
  notes.emplace_back("Re-running is safe; finished work is reported as skipped.");
  return notes;
}

// Can be called several times for several blocks. The first call turns the selected items into
// kept ones, so a later call finds none selected and their first reason stays, while the plan's
// own reasons add up.
void blockPlan(CleanupPlan& plan, const std::string& reason, const std::string& item_reason,
               const std::string& way, const std::string& unseen) {
  plan.BlockReason = plan.BlockReason.empty() ? reason : plan.BlockReason + "; " + reason;
  if (plan.BlockWay.empty()) {
    plan.BlockWay = way;
  } else if (!way.empty() && !sys::Contains(plan.BlockWay, way)) {
    plan.BlockWay += "; " + way;
  }
  if (!unseen.empty()) plan.BlockUnseen.push_back(unseen);
  for (auto& item : plan.Items) {
    if (!item.Selected) continue;
    item.Selected = false;
    item.Kept = true;
    item.Reason = item_reason;
  }
}

// Works on its own copy of the options and points the copy's Read at the member read_. That
// pointer into the object is why copying is disabled: a copy would still refer to the first
// object's runner. Without a read runner the options stay as given.
LimitedReads::LimitedReads(const CleanupOptions& opts) : opts_(opts) {
  if (opts.Read == nullptr) return;
  read_.emplace(*opts.Read, opts.ReadLimit);
  opts_.Read = &*read_;
}

namespace {

// The row of an item the run does not act on: the selected ones kept with
// `why`, the others as their plan says.
ReportItem notActed(const PlanItem& item, const std::string& why) {
  // Builds the row without touching the host. The order keeps preserve items "protected" and lets
  // items the plan had already kept show their own reason, so `why` reaches only those that would
  // have been acted on.
  ReportItem row = rowOf(item);
  if (item.Operation == kOpPreserve) return set(row, kOutcomeProtected, item.Reason);
  if (item.Selected) return set(row, kOutcomeKept, why);
  if (item.Kept) return set(row, kOutcomeKept, item.Reason);
  return set(row, kOutcomeSkipped, item.Reason.empty() ? "absent" : item.Reason);
}

// The labels of the items the fresh plan selects that the user did not
// confirm: what changed on the host since the preview.
std::vector<std::string> unconfirmed(const CleanupOptions& opts, const CleanupPlan& plan) {
  // Looks in one direction only: a confirmed item that the fresh plan no longer selects is no
  // obstacle. The comparison uses kind, operation, path and reference, so a changed label does not
  // matter, and an empty Confirmed list makes every selected item count as new.
  std::vector<std::string> out;
  for (const auto& item : plan.Items) {
    if (!item.Selected) continue;
    const ItemIdentity id = item.Identity();
    if (std::find(opts.Confirmed.begin(), opts.Confirmed.end(), id) == opts.Confirmed.end()) {
      out.push_back(item.Label);
    }
  }
  return out;
}

// Why a selected "stop" row leaves its server running: "" when its
// container is gone.
std::string stillServes(const PlanItem& item, const ReportItem& row) {
  if (item.Operation != kOpStop || !item.Selected) return "";
  // For a selected stop item "skipped" means the container was already absent, so its server is
  // gone just as after a removal. Other results leave it possibly running and produce the text
  // that holds back later items.
  if (row.Result == kOutcomeRemoved || row.Result == kOutcomeSkipped) return "";
  return "kept: container " + item.Ref + " was not removed (" + row.Reason +
         "), and Stop still reaches its server through this";
}

}  // namespace

CleanupReport executePlan(const sys::Context& ctx, const CleanupOptions& opts,
                          const CleanupPlan& plan) {
  CleanupReport report;
  report.Action = plan.Action;
  report.Tier = plan.Tier;
  report.StartedAt = opts.Now;
  report.StateRoot = plan.StateRoot;
  report.ModelRoot = plan.ModelRoot;
  // Shared ending for the early returns and the full run. The backup path is stored before the
  // notes are made because executionNotes reads it, and both stamps come from opts.Now, so they do
  // not measure how long the run took.
  auto finish = [&](std::string backup_path) {
    report.BackupPath = std::move(backup_path);
    report.CompletedAt = opts.Now;
    recount(report);
    report.Notes = executionNotes(report);
    return report;
  };
  // What the user confirmed is what may be done: anything the host gained
  // since the preview that this plan would act on stops the whole run.
  if (const auto added = unconfirmed(opts, plan); !added.empty()) {
    const std::string why = "the plan changed since the preview (new: " + sys::Join(added, ", ") +
                            "); preview again, then confirm";
    for (const auto& item : plan.Items) report.Items.push_back(notActed(item, why));
    return finish("");
  }
  // One writer at a time: while another operation changes the state or the
  // runtime, nothing of this plan runs.
  auto lock = installer::LockOperation(plan.StateRoot, installer::kStateLock,
                                       "cleanup " + TierLabel(plan.Tier), opts.LockWait);
  // A lock that cannot be had makes the selected items "kept", not "failed", so the run reads as
  // blocked with the lock's message as its reason. When it is taken, it stays held until this
  // function returns.
  if (!lock.ok()) {
    for (const auto& item : plan.Items) {
      report.Items.push_back(notActed(item, lock.error().message()));
    }
    return finish("");
  }
  backupSink sink(plan.BackupDir);
  // The first container whose removal did not happen: what reaches its
  // server (its session, its windows, the log pointers) stays.
  std::string held;
  // Plan order matters: a container's failure holds back only the items after it, so stop items
  // have to precede the session, windows and log pointers that serve them. Other items still run
  // after a failure.
  for (const auto& item : plan.Items) {
    if (!held.empty() && item.ServesRuntime && item.Selected) {
      report.Items.push_back(notActed(item, held));
      continue;
    }
    report.Items.push_back(executeItem(ctx, sink, opts, plan, item));
    // Once set, the text is not replaced, so with several failed containers the held rows all name
    // the first one.
    if (held.empty()) held = stillServes(item, report.Items.back());
  }
  return finish(sink.written());
}

CleanupReport executeFresh(const sys::Context& ctx, const CleanupOptions& options,
                           CleanupPlan (*plan_fn)(const sys::Context&, const CleanupOptions&)) {
  // Has to stay a named local for the whole call, since the options it hands out point to the
  // runner inside it. Planning and execution get the same options, and the plan is complete before
  // executePlan starts because it is passed as an argument.
  const LimitedReads limited(options);
  return executePlan(ctx, limited.options(), plan_fn(ctx, limited.options()));
}

}  // namespace varnex::uninstaller
