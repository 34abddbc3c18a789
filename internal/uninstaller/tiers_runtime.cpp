/*
 * Builds the cleanup plans for two tiers, the running server and its stored state, and starts
 * their execution. The runtime plan merges container names from the install manifest with what
 * Docker and tmux list now, turns them into rows, and is blocked when either tool is present but
 * gives no answer, since silence is not proof that nothing runs. The app-state plan checks a fixed
 * set of paths under the state root and then passes through the running-server guard. Both
 * planners fill one CleanupPlan in order: rows, then notes, then a closing line that depends on
 * whether the plan is blocked or has work.
 */
#include "internal/uninstaller/tiers_runtime.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "internal/installer/launch/container.hpp"
#include "internal/installer/runners/docker_route.hpp"
#include "internal/installer/runners/tmux_listing.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/text.hpp"
#include "internal/uninstaller/backup.hpp"
#include "internal/uninstaller/serving_guard.hpp"

namespace varnex::uninstaller {
namespace {

// The plans ask whether a path's status can be read, links followed.
bool statable(const std::string& path) {
  struct stat st {};
  // The empty path is refused before stat is called. A symlink whose target is gone yields false
  // too, so the planners word it as "absent".
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// Exact match by linear scan. PlanRuntime relies on it to keep a container that both the manifest
// and Docker name from getting two rows.
bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Selected and Protected are separate inputs because a row can be neither: an absent container is
// listed with both false, while a foreign one is protected.
PlanItem containerRow(const std::string& name, std::string_view op, bool selected,
                      bool is_protected, std::string reason) {
  PlanItem item;
  item.Kind = std::string(installer::kKindDockerContainer);
  item.Label = "container " + name;
  item.Ref = name;
  item.Operation = std::string(op);
  item.Selected = selected;
  item.Protected = is_protected;
  item.Reason = std::move(reason);
  return item;
}

// Path may be empty when the row stands for a whole class of things, such as "Docker images", and
// not for one location. Selected is left at its default.
PlanItem preserveRow(std::string_view kind, std::string label, std::string path,
                     std::string reason) {
  PlanItem item;
  item.Kind = std::string(kind);
  item.Label = std::move(label);
  item.Path = std::move(path);
  item.Operation = std::string(kOpPreserve);
  item.Protected = true;
  item.Reason = std::move(reason);
  return item;
}

// The containers and the session that the install manifest recorded.
struct manifestRecord {
  // Names as the manifest has them, with duplicates and whitespace-only entries still in;
  // PlanRuntime filters them.
  std::vector<std::string> Containers;
  // Affects only the wording of the reason in planSession. A recorded session that tmux does not
  // list gets no row.
  bool Session = false;
};

manifestRecord manifestRuntime(const std::string& state_root) {
  manifestRecord rec;
  auto m = readManifest(sys::JoinPath(state_root, "install-manifest.json"));
  // Without a readable manifest the record stays empty and planning goes on with live discovery
  // alone.
  if (!m) return rec;
  for (const auto& a : m->Artifacts) {
    if (a.Kind == installer::kKindDockerContainer) {
      // Name wins and Ref is the fallback: Name "" with Ref "a" records "a". An artifact with both
      // empty is dropped.
      const std::string& name = a.Name.empty() ? a.Ref : a.Name;
      if (!name.empty()) rec.Containers.push_back(name);
    } else if (a.Kind == installer::kKindTmuxSession && (a.Ref == "vllm" || a.Name == "vllm")) {
      rec.Session = true;
    }
  }
  return rec;
}

// "tmux ls", then the windows of "vllm" when it is listed. A session that
// the window listing no longer finds has closed since.
runtimeNames discoverSession(const sys::Context& ctx, const installer::Runner& read) {
  runtimeNames found;
  const installer::TmuxListing ls = installer::ListTmuxSessions(ctx, read);
  if (ls.Unseen()) {
    // The text doubles as the flag: planSession and PlanRuntime test TmuxUnseen for emptiness to
    // learn whether tmux answered.
    found.TmuxUnseen = ls.Said();
    return found;
  }
  if (ls.Lines() == nullptr || !installer::ListsVllmSession(*ls.Lines())) return found;
  const installer::TmuxListing windows = installer::ListVllmWindows(ctx, read);
  if (windows.Absent()) return found;
  // Set before the second Unseen check, so Session and TmuxUnseen can both be set: the session was
  // listed but its windows were not. Readers must therefore test TmuxUnseen first, as planSession
  // does.
  found.Session = true;
  if (windows.Unseen()) {
    found.TmuxUnseen = windows.Said();
    return found;
  }
  // Lines() is dereferenced without a null check here, which rests on the Absent and Unseen
  // returns above having run first.
  for (const auto& line : *windows.Lines()) found.Windows.push_back(installer::WindowNameOf(line));
  return found;
}

// ServesRuntime is set on the session, window and log pointer rows, but not on those from
// containerRow.
PlanItem sessionRow(std::string_view op, bool selected, bool is_protected, std::string reason) {
  PlanItem s;
  s.ServesRuntime = true;
  s.Kind = std::string(installer::kKindTmuxSession);
  s.Label = "tmux session: vllm";
  s.Ref = "vllm";
  s.Operation = std::string(op);
  s.Selected = selected;
  s.Protected = is_protected;
  s.Reason = std::move(reason);
  return s;
}

PlanItem windowRow(const std::string& name, std::string_view op, bool selected, bool is_protected,
                   std::string reason) {
  PlanItem w;
  w.ServesRuntime = true;
  w.Kind = std::string(kKindTmuxWindow);
  w.Label = "tmux window: vllm:" + name;
  // Ref uses tmux's session:window target form, so a window named "a" becomes "vllm:a".
  w.Ref = "vllm:" + name;
  w.Operation = std::string(op);
  w.Selected = selected;
  w.Protected = is_protected;
  w.Reason = std::move(reason);
  return w;
}

// The session "vllm" and every window of it. Closing the session closes
// every window in it, so it is closed whole only while all of them are
// varnex's; a window the user opened there keeps the session, and only
// varnex's windows are closed. Returns the plan's note on the session, if
// any.
std::string planSession(CleanupPlan& plan, const runtimeNames& found, bool recorded) {
  if (!found.TmuxUnseen.empty()) {
    // Whether it is there is not known: listed, and kept with the tier.
    PlanItem s = sessionRow(kOpClose, false, false,
                            "unseen: tmux did not answer (" + found.TmuxUnseen + "); not closed");
    s.Kept = true;
    plan.Items.push_back(std::move(s));
    // No note is needed here, because PlanRuntime blocks the plan on the same TmuxUnseen text and
    // adds its own "Blocked" note.
    return "";
  }
  if (!found.Session) return "";
  std::vector<std::string> own, others;
  for (const auto& name : found.Windows) {
    (installer::IsVarnexWindow(name) ? own : others).push_back(name);
  }
  const std::string owner =
      recorded ? "manifest-recorded Varnex session" : "Varnex session (policy-owned)";
  // Also true when no windows were returned at all; the session is then closed whole and the
  // reason leaves out the window list. With own windows a and b the reason ends in "; windows: a,
  // b".
  if (others.empty()) {
    plan.Items.push_back(sessionRow(
        kOpClose, true, false, own.empty() ? owner : owner + "; windows: " + sys::Join(own, ", ")));
    return "";
  }
  // Mixed case: windows a (own) and b (other) give a close row for a, a preserve row for the
  // session, then a preserve row for b.
  for (const auto& name : own) {
    plan.Items.push_back(windowRow(name, kOpClose, true, false, "Varnex window"));
  }
  plan.Items.push_back(
      sessionRow(kOpPreserve, false, true,
                 "kept: it holds windows Varnex did not open (" + sys::Join(others, ", ") + ")"));
  for (const auto& name : others) {
    plan.Items.push_back(windowRow(name, kOpPreserve, false, true, "not opened by Varnex; kept"));
  }
  return "The session \"vllm\" holds windows Varnex did not open (" + sys::Join(others, ", ") +
         "): only Varnex's windows are closed; the session and those windows stay.";
}

// The members are views, so they must point at text that lives as long as the program, as the
// literals and constants in the table below do. Rel is joined to the state root; Label is display
// text, with a trailing slash for folders.
struct candidate {
  std::string_view Label;
  std::string_view Kind;
  std::string_view Rel;
  std::string_view Reason;
};

// Removed with backup, in this order: "cache/" after "cache/images/" so the
// cache folder goes only when nothing else is left in it.
constexpr candidate appStateCandidates[] = {
    {"hardware.env", installer::kKindFile, "hardware.env", "detected-hardware snapshot"},
    {".current_profile", installer::kKindFile, ".current_profile", "active-profile marker"},
    {"cache/images/", installer::kKindDir, "cache/images", "image-metadata cache"},
    {"logs/", installer::kKindDir, "logs", "log directory"},
    {"cache/", installer::kKindDir, "cache", "removed only if empty after images removal"},
};

// Why tier 1 plans no change while tmux does not answer: the server's window
// may be open, and a user's window beside it; closing or removing what
// reaches the server would be a guess.
std::string tmuxUnseenBlockReason(const std::string& said) {
  return "tmux did not answer (" + said +
         "), so the session \"vllm\" and its windows cannot be seen; nothing is stopped, closed "
         "or removed until it answers";
}

}  // namespace

// Expects one container per line with fields split by "|", the name second: "1 | web | up" yields
// "web". Blank lines, lines without a "|" and empty names are skipped, so malformed output
// shortens the result instead of failing. The field order has to match kContainerListFormat.
std::vector<std::string> parseContainerNames(const std::string& out) {
  std::vector<std::string> names;
  for (const auto& raw : sys::Split(out, "\n")) {
    std::string_view line = sys::TrimSpace(raw);
    if (line.empty()) continue;
    auto fields = sys::Split(line, "|");
    if (fields.size() < 2) continue;
    std::string name(sys::TrimSpace(fields[1]));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

bool hasVllmSession(const std::string& out) {
  return installer::ListsVllmSession(sys::Split(out, "\n"));
}

// Docker that is not present is not silent. A machine without Docker can thus still be cleaned,
// while one whose Docker fails to answer blocks.
bool dockerSilent(const installer::DockerAccess& docker) {
  return docker.Present && !docker.Reachable;
}

// Stands for things that could not be enumerated, so it carries no Ref or Path to act on. Kept,
// not Protected, marks it.
PlanItem unlistedRow(std::string_view kind, std::string label, std::string_view op,
                     std::string reason) {
  PlanItem item;
  item.Kind = std::string(kind);
  item.Label = std::move(label);
  item.Operation = std::string(op);
  item.Kept = true;
  item.Reason = std::move(reason);
  return item;
}

std::string keptWhileSilent(const installer::DockerAccess& docker) {
  return "kept while Docker does not answer" +
         (docker.Err.empty() ? std::string() : " (" + docker.Err + ")");
}

// Has no closing punctuation because silentDockerBlockReason continues the sentence; an Err of
// "timeout" gives "Docker did not answer (timeout)".
std::string silentDockerUnseen(const installer::DockerAccess& docker) {
  return "Docker did not answer" + (docker.Err.empty() ? std::string() : " (" + docker.Err + ")");
}

// An empty result means no block. Tiers other than runtime and Docker get it even while Docker is
// silent.
std::string silentDockerBlockReason(installer::Tier tier, const installer::DockerAccess& docker) {
  if (!dockerSilent(docker)) return "";
  const std::string unanswered = silentDockerUnseen(docker);
  if (tier == installer::kTierRuntime) {
    return unanswered +
           ", so no container of the runtime can be seen; nothing is stopped, closed or removed "
           "until it answers";
  }
  if (tier == installer::kTierDocker) {
    return unanswered +
           ", so no container or image can be seen; nothing is removed until it answers";
  }
  return "";
}

runtimeNames discoverContainers(const sys::Context& ctx, const installer::Runner* read) {
  runtimeNames found;
  if (read == nullptr) return found;
  found.Docker = installer::ProbeDockerAccess(ctx, *read);
  // The probe result is already stored in found, so the caller can still tell a silent Docker from
  // one that is not present.
  if (!found.Docker.Reachable) return found;
  const installer::DockerListing ps =
      installer::ListDocker(ctx, *read, found.Docker,
                            {"ps", "-a", "--format", std::string(installer::kContainerListFormat)});
  if (!ps.Seen()) {
    // A listing that failed is not an empty one: Docker is as silent as if
    // "docker info" had not answered, and the tiers block on it.
    found.Docker.Reachable = false;
    found.Docker.Err = ps.Err();
    return found;
  }
  // Separates a list that was read and is empty from one that was not read. PlanRuntime calls a
  // recorded container absent only when this is set.
  found.Listed = true;
  // Ownership is decided by name alone: whatever SafeContainerName accepts is Owned, the rest
  // Foreign. The rows are joined again so that the one parser handles them.
  for (auto& name : parseContainerNames(sys::Join(ps.Rows(), "\n"))) {
    (installer::SafeContainerName(name) ? found.Owned : found.Foreign).push_back(std::move(name));
  }
  return found;
}

runtimeNames discoverRuntimeNames(const sys::Context& ctx, const installer::Runner* read) {
  if (read == nullptr) return {};
  runtimeNames tmux;
  // A machine without tmux skips the session lookup and leaves TmuxUnseen empty, so it reads as
  // "no session" and does not block.
  if (read->Look("tmux").ok()) tmux = discoverSession(ctx, *read);
  runtimeNames found = discoverContainers(ctx, read);
  // The Docker result is the base and the tmux fields are moved over one by one. A new tmux field
  // in runtimeNames has to be carried over here too, or it is lost.
  found.Session = tmux.Session;
  found.Windows = std::move(tmux.Windows);
  found.TmuxUnseen = std::move(tmux.TmuxUnseen);
  return found;
}

CleanupPlan PlanRuntime(const sys::Context& ctx, const CleanupOptions& options) {
  const LimitedReads limited(options);
  // Discovery below must go through opts, as handed out by limited, and not through the caller's
  // options.
  const CleanupOptions& opts = limited.options();
  CleanupPlan plan = newPlan(installer::kTierRuntime, opts);
  const auto roots = installer::ResolveWith(opts.Home, opts.StateRoot, opts.ModelRoot);
  const manifestRecord rec = manifestRuntime(plan.StateRoot);
  const runtimeNames found = discoverRuntimeNames(ctx, opts.Read);

  // Names that already have a row. The manifest is walked first, so its reason wins: recorded {a,
  // a} and Docker's owned {a, b} give one row for a from the manifest and one for b from Docker.
  std::vector<std::string> listed;
  for (const auto& name : rec.Containers) {
    if (sys::TrimSpace(name).empty() || contains(listed, name)) continue;
    listed.push_back(name);
    // The naming policy applies to recorded names as well: being in the manifest is not enough to
    // get a container selected for stopping.
    if (installer::SafeContainerName(name)) {
      // A recorded container Docker no longer lists is gone: nothing to
      // stop, and nothing a run could claim to have removed.
      const bool absent =
          found.Listed && !contains(found.Owned, name) && !contains(found.Foreign, name);
      plan.Items.push_back(
          absent ? containerRow(name, kOpStop, false, false, "absent")
                 : containerRow(name, kOpStop, true, false, "manifest-recorded Varnex container"));
    } else {
      plan.Items.push_back(containerRow(name, kOpStop, false, false,
                                        "name outside Varnex naming policy; not auto-removable"));
    }
  }
  for (const auto& name : found.Owned) {
    if (contains(listed, name)) continue;
    listed.push_back(name);
    plan.Items.push_back(
        containerRow(name, kOpStop, true, false, "name matches Varnex/vLLM naming policy"));
  }
  for (const auto& name : found.Foreign) {
    plan.Items.push_back(
        containerRow(name, kOpPreserve, false, true, "foreign container; never touched"));
  }
  if (dockerSilent(found.Docker)) {
    // What Docker would have listed is there to be kept, not absent.
    plan.Items.push_back(unlistedRow(installer::kKindDockerContainer, "containers (not listed)",
                                     kOpStop, keptWhileSilent(found.Docker)));
  }
  // The note is held back until the end because plan.Notes is assigned as a whole further down,
  // which would discard anything pushed now.
  const std::string session_note = planSession(plan, found, rec.Session);
  const std::pair<std::string_view, std::string> pointers[] = {
      {"logs/current.log", sys::JoinPath(roots.LogsDir(), "current.log")},
      {"logs/last_launch.env", sys::JoinPath(roots.LogsDir(), "last_launch.env")},
      {"logs/last_launch_command.txt", sys::JoinPath(roots.LogsDir(), "last_launch_command.txt")},
  };
  for (const auto& [label, path] : pointers) {
    PlanItem p;
    p.Kind = std::string(installer::kKindFile);
    p.Label = std::string(label);
    p.Path = path;
    p.Operation = std::string(kOpRemove);
    // Missing files still get a row, unselected and marked "absent", so the preview shows that
    // they were looked for.
    p.Selected = statable(path);
    p.Reason = p.Selected ? "transient runtime log pointer" : "absent";
    // The server window writes the log; stop reads the launch record.
    p.ServesRuntime = true;
    plan.Items.push_back(std::move(p));
  }
  plan.DockerViaGroup = found.Docker.ViaGroup;
  // What was not seen is not "nothing there": a server may run in a
  // container or a window nobody can list, so nothing is planned at all.
  if (dockerSilent(found.Docker)) {
    // Called once the container, session and pointer rows are in the plan; the preserve rows are
    // added after it. The tmux check below is independent, so both blocks are applied when neither
    // tool answers, Docker's first.
    blockPlan(plan, silentDockerBlockReason(installer::kTierRuntime, found.Docker),
              keptWhileSilent(found.Docker), std::string(kPreviewOnceDockerAnswers),
              silentDockerUnseen(found.Docker));
  }
  if (!found.TmuxUnseen.empty()) {
    blockPlan(plan, tmuxUnseenBlockReason(found.TmuxUnseen),
              "kept while tmux does not answer (" + found.TmuxUnseen + ")",
              std::string(kPreviewOnceTmuxAnswers), "tmux did not answer (" + found.TmuxUnseen + ")");
  }
  plan.Items.push_back(preserveRow(installer::kKindDockerImage, "Docker images", "",
                                   "never removed by runtime cleanup"));
  plan.Items.push_back(preserveRow(installer::kKindModel, "Model data", "", "never removed"));
  plan.Items.push_back(preserveRow(installer::kKindDir, "HF cache", "", "never removed"));

  plan.Notes = {"Preview first; nothing is stopped until you confirm.",
                "Only Varnex-owned containers / the 'vllm' session are touched.",
                "Foreign port owners and arbitrary processes are never touched.",
                "Docker images, model data, and HF cache are not touched."};
  if (opts.Read == nullptr) {
    plan.Notes.emplace_back("No runtime runner; container/session discovery skipped.");
  }
  if (!session_note.empty()) plan.Notes.push_back(session_note);
  // The block is tested first so that a plan stopped by a silent tool does not claim that nothing
  // was found.
  if (!plan.BlockReason.empty()) {
    plan.Notes.push_back("Blocked: " + plan.BlockReason + ".");
  } else if (!plan.HasWork()) {
    plan.Notes.emplace_back("Nothing to clean — no Varnex runtime artifacts found.");
  }
  return plan;
}

CleanupPlan PlanAppState(const sys::Context& ctx, const CleanupOptions& options) {
  const LimitedReads limited(options);
  const CleanupOptions& opts = limited.options();
  CleanupPlan plan = newPlan(installer::kTierAppState, opts);
  const auto roots = installer::ResolveWith(opts.Home, opts.StateRoot, opts.ModelRoot);
  // The folder is derived from opts.Now, not from a clock read here, so the caller decides the
  // time it reflects.
  plan.BackupDir = BackupDirFor(plan.StateRoot, opts.Now);
  for (const auto& c : appStateCandidates) {
    PlanItem item;
    item.Kind = std::string(c.Kind);
    item.Label = std::string(c.Label);
    item.Path = sys::JoinPath(plan.StateRoot, c.Rel);
    item.Operation = std::string(kOpRemove);
    const bool present = statable(item.Path);
    // One check drives Backup, Selected and Reason together, so a present candidate is not
    // selected for removal without a backup. For "cache/" the selection means only that the folder
    // exists; its reason states the further condition.
    item.Backup = present;
    item.Selected = present;
    item.Reason = present ? std::string(c.Reason) : "absent";
    plan.Items.push_back(std::move(item));
  }
  for (std::string_view name : installer::kKeptStateFiles) {
    PlanItem item;
    item.Kind = std::string(installer::kKindFile);
    item.Label = std::string(name);
    item.Path = sys::JoinPath(plan.StateRoot, name);
    item.Operation = std::string(kOpBackup);
    // Protected and Selected can both be true here, unlike in the other protected rows: Selected
    // asks for the copy, Protected keeps the original in place.
    item.Protected = true;
    item.Selected = statable(item.Path);
    item.Reason =
        item.Selected ? "preserved; copied to backup, not deleted" : "absent; nothing to back up";
    plan.Items.push_back(std::move(item));
  }
  const std::string kept = "preserved; not deleted in this slice";
  plan.Items.push_back(preserveRow(installer::kKindDir, "profiles/", roots.ProfilesDir(), kept));
  plan.Items.push_back(
      preserveRow(installer::kKindDir, "profiles/generated/", roots.GeneratedProfilesDir(), kept));
  plan.Items.push_back(preserveRow(installer::kKindDir, "recipes/", roots.RecipesDir(), kept));
  plan.Items.push_back(preserveRow(installer::kKindModel, "model root", plan.ModelRoot, kept));
  plan.Items.push_back(preserveRow(installer::kKindDir, "hf-cache",
                                   sys::JoinPath(plan.StateRoot, "hf-cache"), kept));

  plan.Notes = {"Preview first; nothing is deleted until you confirm.",
                "Backups are written before any delete.",
                "config.env and the manifest are backed up but preserved.",
                "Models, HF cache, Docker images, and system packages are not touched."};
  // The log the server window writes and the marker a stop starts from.
  guardRunningServer(ctx, opts, plan, "removing its log and the active-profile marker");
  // Read only after guardRunningServer, which is given the plan along with the reason text. As in
  // PlanRuntime, a block takes precedence over "Nothing to clean".
  if (!plan.BlockReason.empty()) {
    plan.Notes.push_back("Blocked: " + plan.BlockReason + ".");
  } else if (!plan.HasWork()) {
    plan.Notes.emplace_back("Nothing to clean — no removable app-state found.");
  }
  return plan;
}

// Passes the planner itself and takes no plan, so a preview built earlier is not what gets
// executed. PlanRuntime must therefore keep the signature executeFresh expects.
CleanupReport ExecuteRuntime(const sys::Context& ctx, const CleanupOptions& opts) {
  return executeFresh(ctx, opts, PlanRuntime);
}

CleanupReport ExecuteAppState(const sys::Context& ctx, const CleanupOptions& opts) {
  return executeFresh(ctx, opts, PlanAppState);
}

}  // namespace varnex::uninstaller
