/*
 * Turns one reading of the running servers into limits on a cleanup plan. Both guards test for
 * what went unseen before they look at servers, because an empty server list proves nothing while
 * Docker is silent. One guard blocks the whole plan; the other can also unselect single model
 * rows, so plan.Items must be filled before it runs.
 */
#include "internal/uninstaller/serving_guard.hpp"

#include "internal/installer/runners/server_owner.hpp"

namespace varnex::uninstaller {
namespace {

std::string keptUnseen(const installer::ServingRuntime& rt) {
  return "kept while Docker does not answer (" + rt.Unseen + ")";
}

installer::Paths rootsOf(const CleanupPlan& plan) { return {plan.StateRoot, plan.ModelRoot}; }

// What stops the servers that run, for the profiles as they are now: Stop
// acts on the active profile alone.
std::string stopFirst(const CleanupPlan& plan, const installer::ServingRuntime& rt) {
  return installer::StopServersFirst(rootsOf(plan), rt);
}

std::string keptServing(const CleanupPlan& plan, const installer::ServingRuntime& rt) {
  return "kept while a Varnex server runs (" + rt.Names() + "); " + stopFirst(plan, rt);
}

// What went unseen, in the words every tier it blocks shares.
std::string dockerUnseen(const installer::ServingRuntime& rt) {
  return "Docker did not answer (" + rt.Unseen + ")";
}

std::string unseenReason(const installer::ServingRuntime& rt, const std::string& question) {
  // Opens with the same words the guards hand to blockPlan separately, so the two texts agree.
  return dockerUnseen(rt) + ", so " + question +
         " cannot be seen; nothing is removed until it answers";
}

}  // namespace

void guardRunningServer(const sys::Context& ctx, const CleanupOptions& opts, CleanupPlan& plan,
                        const std::string& what) {
  // Without a runner the plan gains a note but no block, so its selected rows stay selected.
  if (opts.Read == nullptr) {
    plan.Notes.emplace_back(kServersNotChecked);
    return;
  }
  const installer::ServingRuntime rt = installer::ReadServing(ctx, opts.Read, false);
  if (!rt.Unseen.empty()) {
    blockPlan(plan, unseenReason(rt, "whether a Varnex server runs"), keptUnseen(rt),
              std::string(kPreviewOnceDockerAnswers), dockerUnseen(rt));
  } else if (!rt.Servers.empty()) {
    const std::string way = stopFirst(plan, rt);
    blockPlan(plan,
              "a Varnex server runs (" + rt.Names() + "): " + what +
                  " would leave no way to stop it; " + way,
              keptServing(plan, rt), way);
  }
}

void guardServedModels(const sys::Context& ctx, const CleanupOptions& opts, CleanupPlan& plan) {
  if (opts.Read == nullptr) {
    plan.Notes.emplace_back(kServersNotChecked);
    return;
  }
  // Mounts are read here because they tie a server to a model folder.
  const installer::ServingRuntime rt = installer::ReadServing(ctx, opts.Read, true);
  if (!rt.Unseen.empty()) {
    blockPlan(plan, unseenReason(rt, "whether a Varnex server reads a model"), keptUnseen(rt),
              std::string(kPreviewOnceDockerAnswers), dockerUnseen(rt));
    return;
  }
  const installer::ModelRootUse use = installer::ModelRootInUse(rt, plan.ModelRoot);
  // One server with an unknown folder blocks every row, since any of them could be the model it
  // reads.
  if (!use.Unknown.empty()) {
    const std::string way = stopFirst(plan, rt);
    blockPlan(plan,
              use.Unknown + "; which model folder it reads cannot be told, so none is removed; " +
                  way,
              keptServing(plan, rt), way);
    return;
  }
  for (auto& item : plan.Items) {
    // Rows already unselected keep the reason they were given earlier.
    if (item.Operation != kOpModelRm || !item.Selected) continue;
    // Folders maps a row's Ref to the server reading it: with vllm-a on org__a, that row is kept
    // while org__b stays selected.
    auto it = use.Folders.find(item.Ref);
    if (it == use.Folders.end()) continue;
    item.Selected = false;
    item.Kept = true;
    item.Reason = "read by the running server " + it->second + "; " +
                  installer::StopServerFirst(rootsOf(plan), rt, it->second);
  }
}

}  // namespace varnex::uninstaller
