#include "internal/uninstaller/cleanup.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "internal/installer/models/models.hpp"
#include "internal/installer/runners/tmux_listing.hpp"
#include "internal/installer/state/oplock.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/mounts.hpp"
#include "internal/sys/text.hpp"
#include "internal/uninstaller/backup.hpp"

namespace varnex::uninstaller {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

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

ReportItem& set(ReportItem& row, std::string_view result, std::string reason) {
  row.Result = std::string(result);
  row.Reason = std::move(reason);
  return row;
}

bool confirmed(const CleanupOptions& opts, const PlanItem& item) {
  const ItemIdentity id = item.Identity();
  return std::find(opts.Confirmed.begin(), opts.Confirmed.end(), id) != opts.Confirmed.end();
}

// A tmux close through the cleanup runner; false when there is none or the
// command did not succeed.
bool mutate(const sys::Context& ctx, const CleanupOptions& opts, const std::string& program,
            const std::vector<std::string>& args) {
  if (opts.Mut == nullptr) return false;
  return opts.Mut->Run(ctx, program, args).Success;
}

// The windows of "vllm" as tmux lists them right before a close: a window
// opened since the plan is seen and kept. Without a read runner (a plan
// made without one lists no session) nothing is re-read.
struct windowsNow {
  bool Asked = false;
  installer::TmuxListing Listing;
  std::vector<std::string> Names;
};

windowsNow readWindows(const sys::Context& ctx, const CleanupOptions& opts) {
  windowsNow now;
  if (opts.Read == nullptr) return now;
  now.Asked = true;
  now.Listing = installer::ListVllmWindows(ctx, *opts.Read);
  if (const auto* lines = now.Listing.Lines()) {
    for (const auto& line : *lines) now.Names.push_back(installer::WindowNameOf(line));
  }
  return now;
}

std::string notClosed(const installer::TmuxListing& listing) {
  return "not closed: tmux did not answer (" + listing.Said() + ")";
}

// The session, closed whole only while every window in it is varnex's.
ReportItem closeSession(const sys::Context& ctx, const CleanupOptions& opts, ReportItem row) {
  const windowsNow now = readWindows(ctx, opts);
  if (now.Asked) {
    if (now.Listing.Absent()) return set(row, kOutcomeSkipped, "already absent");
    if (now.Listing.Unseen()) return set(row, kOutcomeFailed, notClosed(now.Listing));
    std::vector<std::string> others;
    for (const auto& name : now.Names) {
      if (!installer::IsVarnexWindow(name)) others.push_back(name);
    }
    if (!others.empty()) {
      return set(row, kOutcomeSkipped,
                 "kept: windows Varnex did not open appeared since the plan (" +
                     sys::Join(others, ", ") + "); nothing closed");
    }
  }
  // "=vllm" names the session "vllm" exactly; a bare "vllm" would also
  // reach a session whose name merely begins with it.
  if (!mutate(ctx, opts, "tmux", {"kill-session", "-t", "=vllm"})) {
    return set(row, kOutcomeFailed, "close failed");
  }
  return set(row, kOutcomeRemoved, "session closed");
}

// One window of the session, by its exact name.
ReportItem closeWindow(const sys::Context& ctx, const CleanupOptions& opts, const PlanItem& item,
                       ReportItem row) {
  constexpr std::string_view kPrefix = "vllm:";
  if (!item.Ref.starts_with(kPrefix)) return set(row, kOutcomeFailed, "close failed");
  const std::string name = item.Ref.substr(kPrefix.size());
  const windowsNow now = readWindows(ctx, opts);
  if (now.Asked) {
    if (now.Listing.Unseen()) return set(row, kOutcomeFailed, notClosed(now.Listing));
    if (std::find(now.Names.begin(), now.Names.end(), name) == now.Names.end()) {
      return set(row, kOutcomeSkipped, "already absent");
    }
  }
  if (!mutate(ctx, opts, "tmux", {"kill-window", "-t", "=vllm:=" + name})) {
    return set(row, kOutcomeFailed, "close failed");
  }
  return set(row, kOutcomeRemoved, "window closed");
}

ReportItem removeItem(backupSink& sink, const CleanupOptions& opts, const CleanupPlan& plan,
                      const PlanItem& item, ReportItem row) {
  if (!item.Selected) {
    return set(row, kOutcomeSkipped, item.Reason.empty() ? "absent" : item.Reason);
  }
  if (!WithinStateRoot(plan.StateRoot, item.Path)) {
    return set(row, kOutcomeBlocked, "target outside state root; refused");
  }
  if (item.Kind == installer::kKindProfile) {
    const auto roots = installer::ResolveWith(opts.Home, opts.StateRoot, opts.ModelRoot);
    if (!WithinGeneratedProfiles(roots.GeneratedProfilesDir(), item.Path)) {
      return set(row, kOutcomeBlocked, "outside generated profile root; refused");
    }
  }
  if (auto link = linkOnTheWay(plan.StateRoot, item.Path); !link.empty()) {
    return set(row, kOutcomeBlocked, link + "; refused");
  }
  if (!exists(item.Path)) return set(row, kOutcomeSkipped, "already absent");
  // A mount inside the target (or on it) is another file system: neither
  // copied into the backups nor emptied.
  if (auto mounted = sys::MountRefusal(item.Path); !mounted.empty()) {
    return set(row, kOutcomeBlocked, mounted + "; refused");
  }
  if (item.Path == sys::JoinPath(plan.StateRoot, "cache") && !dirEmpty(item.Path)) {
    return set(row, kOutcomeSkipped, "not empty; preserved");
  }
  bool backed_up = false;
  if (item.Backup) {
    if (auto r = sink.copy(plan.StateRoot, item.Path); !r.ok()) {
      return set(row, kOutcomeFailed, "backup failed; not removed: " + r.error().message());
    }
    backed_up = true;
  }
  if (auto r = removeBelow(plan.StateRoot, item.Path); !r.ok()) {
    return set(row, kOutcomeFailed, "remove failed: " + r.error().message());
  }
  return set(row, kOutcomeRemoved, backed_up ? "backed up, then removed" : "removed");
}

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
  return set(row, kOutcomeBackedUp, "preserved; copied to backup");
}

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
  if (!lock.ok()) return set(row, kOutcomeFailed, "remove refused: " + lock.error().message());
  auto [recovered, result] = installer::DeleteLocalModelRecover(
      ctx, plan.ModelRoot, item.Ref, opts.Image, opts.ModelDelete, opts.Engines);
  if (!result.ok()) return set(row, kOutcomeFailed, "remove refused: " + result.error().message());
  return set(row, kOutcomeRemoved,
             recovered ? "model directory removed (permission repaired via utility container)"
                       : "model directory removed");
}

ReportItem modelRootItem(const sys::Context& ctx, const CleanupOptions& opts,
                         const CleanupPlan& plan, const PlanItem& item, ReportItem row) {
  if (!item.Selected) return set(row, kOutcomeSkipped, item.Reason);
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

std::vector<PlanItem> CleanupPlan::SkippedItems() const {
  std::vector<PlanItem> out;
  for (const auto& i : Items) {
    if (!i.Selected && !i.Protected) out.push_back(i);
  }
  return out;
}

std::vector<ItemIdentity> Identities(const std::vector<PlanItem>& items) {
  std::vector<ItemIdentity> out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back(i.Identity());
  return out;
}

bool WithinStateRoot(std::string_view root, std::string_view path) {
  if (sys::TrimSpace(root).empty() || sys::TrimSpace(path).empty()) return false;
  const std::string r = sys::CleanPath(root);
  const std::string p = sys::CleanPath(path);
  if (p == r) return false;
  return p.starts_with(r + "/");
}

bool WithinGeneratedProfiles(std::string_view dir, std::string_view path) {
  if (sys::TrimSpace(dir).empty() || sys::TrimSpace(path).empty()) return false;
  const std::string d = sys::CleanPath(dir);
  const std::string p = sys::CleanPath(path);
  if (p == d) return false;
  return sys::DirName(p) == d;
}

std::optional<installer::Manifest> readManifest(const std::string& path) {
  auto data = sys::ReadFile(path);
  if (!data.ok()) return std::nullopt;
  auto m = installer::Unmarshal(*data);
  if (!m.ok() || !m->Validate().ok()) return std::nullopt;
  return std::move(m).value();
}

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

std::string modelRootRefusal(const std::string& model_root, const std::string& home,
                             const std::string& state_root) {
  if (auto r = installer::CheckRootPath(model_root); !r.ok()) return r.error().message();
  return installer::ModelRootPlacementRefusal(model_root, state_root, home);
}

ReportItem executeItem(const sys::Context& ctx, backupSink& sink, const CleanupOptions& opts,
                       const CleanupPlan& plan, const PlanItem& item) {
  ReportItem row = rowOf(item);
  const std::string_view op = item.Operation;
  if (op == kOpPreserve) return set(row, kOutcomeProtected, item.Reason);
  if (item.Selected && !confirmed(opts, item)) {
    return set(row, kOutcomeSkipped, std::string(kNotConfirmedReason));
  }
  if (op == kOpStop) {
    if (!item.Selected) return set(row, kOutcomeSkipped, item.Reason);
    if (opts.Mut == nullptr) return set(row, kOutcomeFailed, "removal failed");
    const CmdResult rm = RunDockerVia(ctx, *opts.Mut, plan.DockerViaGroup, {"rm", "-f", item.Ref});
    switch (containerRemovalOf(rm)) {
      case ContainerRemoval::kAbsent:
        // Gone before we came: nothing was removed by this run.
        return set(row, kOutcomeSkipped, "absent");
      case ContainerRemoval::kFailed:
        return set(row, kOutcomeFailed, "removal failed");
      case ContainerRemoval::kRemoved:
        break;
    }
    return set(row, kOutcomeRemoved, "container removed");
  }
  if (op == kOpClose) {
    if (!item.Selected) return set(row, kOutcomeSkipped, item.Reason);
    if (item.Kind == kKindTmuxWindow) return closeWindow(ctx, opts, item, std::move(row));
    return closeSession(ctx, opts, std::move(row));
  }
  if (op == kOpImageRm) {
    if (!item.Selected) return set(row, kOutcomeSkipped, item.Reason);
    if (opts.Mut == nullptr ||
        !RunDockerVia(ctx, *opts.Mut, plan.DockerViaGroup, {"rmi", item.Ref}).Success) {
      return set(row, kOutcomeFailed, "removal failed");
    }
    return set(row, kOutcomeRemoved, "image removed");
  }
  if (op == kOpModelRm) return modelItem(ctx, opts, plan, item, std::move(row));
  if (op == kOpRootRm) return modelRootItem(ctx, opts, plan, item, std::move(row));
  if (op == kOpBackup) return backupItem(sink, plan, item, std::move(row));
  if (op == kOpRemove) return removeItem(sink, opts, plan, item, std::move(row));
  return set(row, kOutcomeSkipped, item.Reason);
}

void recount(CleanupReport& report) {
  report.Removed = report.BackedUp = report.Skipped = report.Failed = 0;
  report.Protected = report.Blocked = 0;
  report.SafetyViolation = false;
  for (const auto& row : report.Items) {
    if (row.Result == kOutcomeRemoved) {
      ++report.Removed;
    } else if (row.Result == kOutcomeBackedUp) {
      ++report.BackedUp;
    } else if (row.Result == kOutcomeSkipped) {
      ++report.Skipped;
    } else if (row.Result == kOutcomeFailed) {
      ++report.Failed;
    } else if (row.Result == kOutcomeBlocked) {
      ++report.Blocked;
      report.SafetyViolation = true;
    }
    if (row.Protected) ++report.Protected;
  }
}

std::vector<std::string> executionNotes(const CleanupReport& report,
                                        const std::string& blockReason) {
  std::vector<std::string> notes;
  if (report.SafetyViolation) {
    notes.emplace_back("A safety violation was blocked; see the report.");
  } else if (report.Failed > 0) {
    notes.emplace_back("Some items failed; nothing failed was reported removed.");
  } else if (report.Removed > 0 || report.BackedUp > 0) {
    notes.emplace_back("Cleanup completed.");
  } else if (!blockReason.empty()) {
    notes.push_back("Nothing was removed: this tier is blocked (" + blockReason + ").");
  } else {
    notes.emplace_back("Nothing to clean; everything was already done.");
  }
  if (!report.BackupPath.empty()) notes.push_back("Backups written under " + report.BackupPath);
  notes.emplace_back("Re-running is safe; finished work is reported as skipped.");
  return notes;
}

CleanupReport executePlan(const sys::Context& ctx, const CleanupOptions& opts,
                          const CleanupPlan& plan) {
  CleanupReport report;
  report.Action = plan.Action;
  report.Tier = plan.Tier;
  report.StartedAt = opts.Now;
  report.StateRoot = plan.StateRoot;
  report.ModelRoot = plan.ModelRoot;
  // One writer at a time: while another operation changes the state or the
  // runtime, nothing of this plan runs.
  auto lock = installer::LockOperation(plan.StateRoot, installer::kStateLock,
                                       "cleanup " + TierLabel(plan.Tier), opts.LockWait);
  if (!lock.ok()) {
    for (const auto& item : plan.Items) {
      ReportItem row = rowOf(item);
      report.Items.push_back(set(row, kOutcomeSkipped, lock.error().message()));
    }
    report.CompletedAt = opts.Now;
    recount(report);
    report.Notes = {lock.error().message(), "Nothing was changed."};
    return report;
  }
  backupSink sink(plan.BackupDir);
  for (const auto& item : plan.Items) {
    report.Items.push_back(executeItem(ctx, sink, opts, plan, item));
  }
  report.BackupPath = sink.written();
  report.CompletedAt = opts.Now;
  recount(report);
  report.Notes = executionNotes(report, plan.BlockReason);
  return report;
}

}  // namespace varnex::uninstaller
