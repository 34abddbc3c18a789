/*
 * Builds the cleanup plans for generated profiles, model data, Docker artifacts and the host
 * layer, and executes the confirmed part of the first three. The planners for profiles, models and
 * Docker read the disk or Docker into rows, set the fixed notes, and only then let a running
 * server or a silent Docker block the result. The closing note depends on whether the plan is
 * blocked or has no selected work. Execution makes the plan afresh from the host's present state,
 * so what was confirmed earlier can be held against what is there now. PlanTier picks the planner
 * for a tier number.
 */
#include "internal/uninstaller/tiers_more.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "internal/installer/images/docker_root.hpp"
#include "internal/installer/images/tuned.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/runners/docker_route.hpp"
#include "internal/installer/state/manifest.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/uninstaller/backup.hpp"
#include "internal/uninstaller/preview.hpp"
#include "internal/uninstaller/serving_guard.hpp"
#include "internal/uninstaller/tiers_runtime.hpp"

namespace varnex::uninstaller {
namespace {

// The trailing colon is part of the match, so a repository whose name merely begins the same way,
// or one with a registry host in front, is not taken for the upstream image.
constexpr std::string_view kUpstreamPrefix = "intel/llm-scaler-vllm:";

// Uses stat, which follows links: a link whose target is gone counts as absent, and so does a path
// that cannot be reached for lack of permission. An empty path is answered without a system call.
bool statable(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// Mind the two adjacent bools, selected first and then protected; swapping them still compiles.
// Backup is not set here, so a caller whose row must be copied before removal sets it on the
// returned item.
PlanItem row(std::string_view kind, std::string label, std::string path, std::string ref,
             std::string_view op, bool selected, bool is_protected, std::string reason) {
  PlanItem item;
  item.Kind = std::string(kind);
  item.Label = std::move(label);
  item.Path = std::move(path);
  item.Ref = std::move(ref);
  item.Operation = std::string(op);
  item.Selected = selected;
  item.Protected = is_protected;
  item.Reason = std::move(reason);
  return item;
}

// A row that is shown but can't be chosen: unselected, protected and without a Ref. An empty path
// is fine for things that have no single place on disk.
PlanItem preserved(std::string_view kind, std::string label, std::string path, std::string reason) {
  return row(kind, std::move(label), std::move(path), "", kOpPreserve, false, true,
             std::move(reason));
}

struct systemRow {
  std::string_view Kind;
  std::string_view Label;
  std::string_view Reason;
};

// Fixed text that is not probed: the rows appear whether or not the host has the component. The
// order here is the order on the screen.
constexpr systemRow systemPreservedItems[] = {
    {installer::kKindPackage, "Docker engine", "host enablement; never removed"},
    {installer::kKindGroup, "docker group / user membership", "host enablement; never changed"},
    {installer::kKindPackage, "Intel GPU driver / runtime stack", "host enablement; never removed"},
    {installer::kKindPackage, "apt/dpkg system packages", "host enablement; never removed"},
    {installer::kKindSystemdUnit, "systemd units", "host enablement; never touched"},
    {installer::kKindPackage, "firmware, kernel, Mesa, Level Zero, oneAPI",
     "host enablement; never removed"},
};

}  // namespace

std::vector<std::string> listGeneratedProfiles(const std::string& dir) {
  std::vector<std::string> out;
  auto names = sys::ListDir(dir);
  if (!names.ok()) return out;
  for (const auto& name : *names) {
    // The suffix test also accepts a file named just ".env", which is then listed like any other
    // profile.
    if (!name.ends_with(".env")) continue;
    struct stat st {};
    const std::string path = sys::JoinPath(dir, name);
    // lstat looks at the entry itself, so a link to a regular file is left out. An entry that
    // vanishes after the listing fails the call and is dropped without an error.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(name);
  }
  return out;
}

std::vector<std::string> parseImageRefs(const std::string& out) {
  std::vector<std::string> refs;
  for (const auto& raw : sys::Split(out, "\n")) {
    std::string_view line = sys::TrimSpace(raw);
    if (line.empty()) continue;
    // Without a "|" find returns npos and substr keeps the whole line, so "b:2" gives "b:2". A
    // line such as "|id|2MB" is cut at position 0 and leaves an empty ref, which the next test
    // drops.
    std::string ref(sys::TrimSpace(line.substr(0, line.find('|'))));
    if (ref.empty() || ref == "<none>:<none>") continue;
    refs.push_back(std::move(ref));
  }
  return refs;
}

bool isUpstreamImageRef(std::string_view ref) {
  return ref.starts_with(kUpstreamPrefix) && ref.size() > kUpstreamPrefix.size();
}

// Three outcomes must stay apart: no runner or no Docker gives empty lists and an empty Unseen, a
// failed listing gives empty lists with a reason in Unseen, and a listing that worked gives the
// sorted refs. PlanDocker relies on Unseen to avoid calling an unknown state clean.
removableImages discoverRemovableImages(const sys::Context& ctx, const installer::Runner* read,
                                        const installer::DockerAccess* docker) {
  removableImages found;
  // Must come before the probe, which dereferences the runner.
  if (read == nullptr) return found;
  const installer::DockerAccess access =
      docker != nullptr ? *docker : installer::ProbeDockerAccess(ctx, *read);
  if (!access.Present) return found;
  const installer::DockerListing images = installer::ListDocker(
      ctx, *read, access, {"images", "--format", std::string(installer::kImageListFormat)});
  if (!images.Seen()) {
    found.Unseen = images.Err();
    return found;
  }
  // The rows are joined back into one text so that parseImageRefs applies the same trimming and
  // dropping here as it does when called alone.
  for (auto& ref : parseImageRefs(sys::Join(images.Rows(), "\n"))) {
    // The removal policy is asked first and the upstream prefix second. A ref that matches
    // neither, such as "postgres:16", lands in no list and gets no row at all.
    if (SafeRemovableImageRef(ref)) {
      found.Removable.push_back(std::move(ref));
    } else if (isUpstreamImageRef(ref)) {
      found.Upstream.push_back(std::move(ref));
    }
  }
  return found;
}

CleanupPlan PlanProfiles(const sys::Context& ctx, const CleanupOptions& options) {
  // From here on the reads use the options taken from limited, not the caller's.
  const LimitedReads limited(options);
  const CleanupOptions& opts = limited.options();
  CleanupPlan plan = newPlan(installer::kTierProfiles, opts);
  const auto roots = installer::ResolveWith(opts.Home, opts.StateRoot, opts.ModelRoot);
  // This tier backs up what it removes, so it names a backup folder under the state root from
  // opts.Now. The model-data plan leaves the folder empty.
  plan.BackupDir = BackupDirFor(plan.StateRoot, opts.Now);
  const std::string generated = roots.GeneratedProfilesDir();
  for (const auto& name : listGeneratedProfiles(generated)) {
    PlanItem item =
        row(installer::kKindProfile, "profiles/generated/" + name, sys::JoinPath(generated, name),
            "", kOpRemove, true, false, "generated profile");
    item.Backup = true;
    plan.Items.push_back(std::move(item));
  }
  const std::string marker = roots.CurrentProfile();
  // The marker gets a row even when it is missing, but then it is neither selected nor backed up,
  // so an absent marker alone does not count as work.
  const bool present = statable(marker);
  PlanItem m = row(installer::kKindFile, ".current_profile", marker, "", kOpRemove, present, false,
                   present ? "active-profile marker" : "absent");
  m.Backup = present;
  plan.Items.push_back(std::move(m));
  plan.Items.push_back(preserved(installer::kKindDir, "profiles/ (curated)", roots.ProfilesDir(),
                                 "curated profiles outside generated/; preserved"));
  plan.Items.push_back(preserved(installer::kKindDir, "recipes/", roots.RecipesDir(), "preserved"));
  plan.Items.push_back(
      preserved(installer::kKindModel, "Model data", "", "never removed by profile cleanup"));

  // This assignment replaces the whole list, so it has to stay ahead of the guard and the branches
  // below, which append to it. Moved after them, it would wipe out their notes.
  plan.Notes = {"Preview first; nothing is deleted until you confirm.",
                "Backups are written before any delete.",
                "Only generated profiles and the active marker are removed.",
                "Curated profiles outside generated/ are preserved.",
                "Host Intel and Docker enablement is preserved."};
  // A stop reaches the server through the active profile and its marker.
  guardRunningServer(ctx, opts, plan, "removing the active profile and its marker");
  // The block is tested before HasWork because a blocked plan may have nothing selected either,
  // and would otherwise be reported as having no profiles to clean.
  if (!plan.BlockReason.empty()) {
    plan.Notes.push_back("Blocked: " + plan.BlockReason + ".");
  } else if (!plan.HasWork()) {
    plan.Notes.emplace_back("Nothing to clean — no generated profiles found.");
  }
  return plan;
}

std::string modelDataBlockReason(const CleanupOptions& opts) {
  // The manifest's part alone: the preview itself plans this tier.
  const UninstallPreview preview = PreviewInventory(
      {.Home = opts.Home, .StateRoot = opts.StateRoot, .ModelRoot = opts.ModelRoot});
  // The blocked item is looked at first because its reason is the more specific one; the tier's
  // note is used only when no model-data item is blocked. The first match in preview order wins.
  for (const auto& item : preview.Items) {
    if (item.Tier == installer::kTierModelData && item.Blocked) return item.BlockReason;
  }
  for (const auto& tier : preview.Tiers) {
    if (tier.Tier == installer::kTierModelData && !tier.Eligible) return tier.Note;
  }
  return "";
}

// Works through gates in a fixed order: a refused root is never scanned, then the preview's block
// is applied, then the running servers are checked. A later gate runs only if the earlier ones
// left the plan open, so the first reason found is the one shown.
CleanupPlan PlanModelData(const sys::Context& ctx, const CleanupOptions& options) {
  const LimitedReads limited(options);
  const CleanupOptions& opts = limited.options();
  CleanupPlan plan = newPlan(installer::kTierModelData, opts);
  const std::string refusal = modelRootRefusal(plan.ModelRoot, opts.Home, plan.StateRoot);
  if (refusal.empty()) {
    for (const auto& model : installer::ScanLocalModels(plan.ModelRoot, opts.Engines)) {
      // A system folder (a root of /var holds lib) is named and never chosen.
      const bool is_model = model.Protected.empty() && !model.NotModel;
      // A protected folder's reason takes precedence over the not-a-model reason, so a system
      // folder that also fails the model test is still named as what it is.
      const std::string reason = !model.Protected.empty() ? "never removed: " + model.Protected
                                 : !is_model              ? std::string(kNotModelFolderReason)
                                                          : "local model directory";
      // The protected flag is false on every one of these rows, even for a system folder; what
      // keeps an unfit folder from removal is that is_model leaves it unselected.
      plan.Items.push_back(row(installer::kKindModel, "model " + model.Slug, model.HostPath,
                               model.Slug, kOpModelRm, is_model, false, reason));
    }
    // Placed after the models because the root can only be empty once they are gone. It is
    // selected even when the scan found nothing, so an existing root without models still counts
    // as work.
    if (!sys::TrimSpace(plan.ModelRoot).empty() && statable(plan.ModelRoot)) {
      plan.Items.push_back(row(installer::kKindDir, "model root", plan.ModelRoot, "", kOpRootRm,
                               true, false, "removed only if empty after model cleanup"));
    }
  }
  plan.Items.push_back(preserved(installer::kKindDir, "HF cache", "", "never removed"));
  plan.Items.push_back(
      preserved(installer::kKindDir, "profiles/", "", "never removed by model cleanup"));

  plan.Notes = {"Preview first; nothing is deleted until you confirm.",
                "Model data is large; it is not backed up.",
                "Only direct children of the model root are removed.",
                "The model root is removed only if empty afterwards.",
                "Host Intel and Docker enablement is preserved."};
  if (!refusal.empty()) {
    plan.Notes.push_back("Model root refused: " + refusal + "; model data is not touched.");
  }
  // The uninstall preview and this tier agree: what the preview blocks is
  // not planned here either, and keeps the preview's reason.
  const std::string unproven = modelDataBlockReason(opts);
  // The models are there; the tier may not remove them, which is not the
  // same as having nothing to clean.
  if (!unproven.empty() && plan.HasWork()) {
    // The same text serves as the plan's block reason and as the reason on its rows. The
    // comparison with unproven further down depends on the block reason being exactly this text.
    blockPlan(plan, unproven, unproven,
              "record the install manifest: " + std::string(installer::kRecordManifestRoad));
  }
  // The model a running server reads stays under it.
  if (plan.BlockReason.empty() && refusal.empty()) guardServedModels(ctx, opts, plan);
  if (!plan.BlockReason.empty()) {
    plan.Notes.push_back("Blocked: " + plan.BlockReason + "; model data is not touched.");
    // Equality with unproven tells the preview's block from one set by the server guard. The hint
    // to record a manifest is added only when the file is really absent, since an existing
    // manifest means the block has another cause.
    if (plan.BlockReason == unproven &&
        !sys::PathExists(installer::Paths{plan.StateRoot, plan.ModelRoot}.InstallManifest())) {
      plan.Notes.push_back("Record the install manifest to lift this block: " +
                           std::string(installer::kRecordManifestRoad) + ".");
    }
  } else if (!plan.HasWork() && plan.KeptItems().empty()) {
    // Reached only when no folder was kept either: folders that were found but not chosen are not
    // the same as finding none.
    plan.Notes.emplace_back("Nothing to clean — no local models found.");
  }
  return plan;
}

// Containers are discovered first, and the access they learned is passed on to the image listing,
// so Docker is probed once for both. Container rows also come before image rows, because docker
// rmi without force refuses an image that a container, even a stopped one, still uses.
CleanupPlan PlanDocker(const sys::Context& ctx, const CleanupOptions& options) {
  const LimitedReads limited(options);
  const CleanupOptions& opts = limited.options();
  CleanupPlan plan = newPlan(installer::kTierDocker, opts);
  const runtimeNames containers = discoverContainers(ctx, opts.Read);
  for (const auto& name : containers.Owned) {
    plan.Items.push_back(row(installer::kKindDockerContainer, "container " + name, "", name,
                             kOpStop, true, false, "exact vllm- container (Varnex-owned)"));
  }
  for (const auto& name : containers.Foreign) {
    plan.Items.push_back(row(installer::kKindDockerContainer, "container " + name, "", name,
                             kOpPreserve, false, true, "foreign container; never touched"));
  }
  const removableImages images = discoverRemovableImages(ctx, opts.Read, &containers.Docker);
  plan.DockerViaGroup = containers.Docker.ViaGroup;
  // An image listing that failed leaves Docker as silent as a container
  // listing that did: what was not listed is not "nothing to clean".
  installer::DockerAccess seen = containers.Docker;
  // Reachable is cleared only if it was set, so a Docker that never answered keeps its original
  // error instead of having it replaced by the image listing's.
  if (!images.Unseen.empty() && seen.Reachable) {
    seen.Reachable = false;
    seen.Err = images.Unseen;
  }
  for (const auto& ref : images.Removable) {
    plan.Items.push_back(row(installer::kKindDockerImage, "image " + ref, "", ref, kOpImageRm, true,
                             false,
                             installer::IsKnownTunedImageTag(ref)
                                 ? "known tuned runtime image (Varnex-managed local tag)"
                                 : "local eager image (Varnex-built)"));
  }
  for (const auto& ref : images.Upstream) {
    plan.Items.push_back(row(installer::kKindDockerImage, "image " + ref, "", ref, kOpPreserve,
                             false, true, "shared upstream image; preserved"));
  }

  plan.Notes = {"Preview first; nothing is removed until you confirm.",
                "Only exact vllm- containers, local eager images and known tuned runtime images.",
                "Shared upstream images are preserved.",
                "No prune, system, volume, or network cleanup is run.",
                "Host Intel and Docker enablement is preserved."};
  if (opts.Read == nullptr) {
    plan.Notes.emplace_back("No Docker runner; container/image discovery skipped.");
  }
  // Tests the adjusted copy, not containers.Docker, so a failure of the image listing alone is
  // enough to block the tier.
  if (dockerSilent(seen)) {
    // Nothing was listed because nothing could be: not the same as none.
    // Whatever one listing gave is kept in view, what none gave stands as
    // a kept row, and nothing is selected.
    if (!containers.Listed) {
      // Each placeholder stands for one listing that failed. If containers were listed and images
      // were not, the real container rows stay and only the image placeholder is added.
      plan.Items.push_back(unlistedRow(installer::kKindDockerContainer, "containers (not listed)",
                                       kOpStop, keptWhileSilent(seen)));
    }
    if (!images.Unseen.empty()) {
      plan.Items.push_back(unlistedRow(installer::kKindDockerImage, "images (not listed)",
                                       kOpImageRm, keptWhileSilent(seen)));
    }
    // Called once all rows are in, so that container rows selected above are held back along with
    // the placeholders.
    blockPlan(plan, silentDockerBlockReason(installer::kTierDocker, seen), keptWhileSilent(seen),
              std::string(kPreviewOnceDockerAnswers), silentDockerUnseen(seen));
    plan.Notes.push_back("Blocked: " + plan.BlockReason + ".");
  } else if (!plan.HasWork()) {
    plan.Notes.emplace_back("Nothing to clean — no Varnex Docker artifacts found.");
  }
  return plan;
}

// Takes no context and asks the host nothing. No row is ever selected, so HasWork is false and
// there is nothing to confirm.
CleanupPlan PlanSystem(const CleanupOptions& opts) {
  CleanupPlan plan = newPlan(installer::kTierSystem, opts);
  for (const auto& r : systemPreservedItems) {
    plan.Items.push_back(preserved(r.Kind, std::string(r.Label), "", std::string(r.Reason)));
  }
  plan.Notes = {"Read-only notice — this screen removes nothing.",
                "Varnex never removes the host enablement layer.",
                "Host Intel and Docker enablement is preserved.",
                "Docker, the Intel GPU stack, and packages stay installed.",
                "Other GPU/container workloads keep working.",
                "To remove host components, use your OS package tools."};
  return plan;
}

CleanupPlan PlanTier(const sys::Context& ctx, Tier tier, const CleanupOptions& opts) {
  switch (tier) {
    case installer::kTierRuntime:
      return PlanRuntime(ctx, opts);
    case installer::kTierAppState:
      return PlanAppState(ctx, opts);
    case installer::kTierProfiles:
      return PlanProfiles(ctx, opts);
    case installer::kTierModelData:
      return PlanModelData(ctx, opts);
    case installer::kTierDocker:
      return PlanDocker(ctx, opts);
    // Catches the system tier and any number not listed above. An unknown tier therefore ends in a
    // plan that removes nothing.
    default:
      return PlanSystem(opts);
  }
}

CleanupReport ExecuteProfiles(const sys::Context& ctx, const CleanupOptions& opts) {
  // The planner itself is passed, not a finished plan, so that planning happens at execution time
  // and an item that appeared after the confirmation is noticed.
  return executeFresh(ctx, opts, PlanProfiles);
}

// Does not use executeFresh like its two neighbours, because the engine data roots must be learned
// first and the plan and its execution must share them.
CleanupReport ExecuteModelData(const sys::Context& ctx, const CleanupOptions& options) {
  // Every fact is read before anything is changed, each question once.
  const LimitedReads limited(options);
  // A copy, since Engines may be filled in below while the caller's options stay unchanged.
  CleanupOptions learned = limited.options();
  // Asked only of a caller that lets the tier read the host.
  if (learned.Engines == installer::EngineRoots{} && learned.Read != nullptr) {
    // Asked only while Engines still equals its default value; roots the caller already supplied
    // are used as they are. The model scan receives them through the plan below.
    learned.Engines = installer::EngineDataRoots(ctx, learned.Read, learned.ContainerdConfig,
                                                 learned.DockerConfig);
  }
  return executePlan(ctx, learned, PlanModelData(ctx, learned));
}

CleanupReport ExecuteDocker(const sys::Context& ctx, const CleanupOptions& opts) {
  return executeFresh(ctx, opts, PlanDocker);
}

}  // namespace varnex::uninstaller
