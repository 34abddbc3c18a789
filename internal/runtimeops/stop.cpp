/*
 * Stops the selected container and closes its tmux window, under the state lock, and reports what
 * really happened. ExecuteStop plans first and returns early when the lock is taken, no target is
 * known, or Docker or tmux gave no answer. Otherwise the container goes first, because the outcome
 * of its removal decides whether the window may be closed. verifyStop then probes the port and the
 * server again, and executeStopNotes picks the closing sentence from the finished report.
 */
#include "internal/runtimeops/stop.hpp"

#include "internal/installer/launch/container.hpp"
#include "internal/installer/state/oplock.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {

namespace {

// After a removal Docker did not carry out: asks it, with what time is left,
// whether the container still runs, and says so. `why` is the removal's
// failure in Docker's words.
void judgeLeftContainer(const sys::Context& ctx, const StopOptions& opts, const StopPlan& plan,
                        const std::string& why, StopReport& r) {
  const std::string& name = plan.TargetContainer;
  // Unknown is treated like running further on: without proof that the server ended, its window
  // stays open.
  if (opts.Read == nullptr) {
    r.Left = std::string(kLeftUnknown);
    r.Notes.push_back("whether the container " + name + " still runs could not be asked");
    return;
  }
  // Asks by the same route as the removal, through the docker group or directly, so that both
  // speak to Docker with the same access.
  const ContainerProbe now = gatherContainerState(
      ctx, *opts.Read, name, plan.DockerViaGroup ? DockerRoute::kGroup : DockerRoute::kDirect);
  // Has to come before the Found check; otherwise silence from Docker would read as a container
  // that is gone.
  if (!now.DockerReachable) {
    r.Left = std::string(kLeftUnknown);
    r.Notes.push_back("Docker did not answer whether the container " + name + " still runs" +
                      (now.DockerErr.empty() ? std::string() : " (" + now.DockerErr + ")"));
    return;
  }
  // The removal still counts as failed in the report, but with no container left the window may be
  // closed.
  if (!now.Found) {
    r.Left = std::string(kLeftGone);
    r.Notes.push_back("the container " + name +
                      " is no longer listed by Docker, although its removal failed");
    return;
  }
  // Only a container that ended is stopped; a paused or restarting one still
  // holds its server.
  const std::string state = sys::ToLower(now.State);
  if (state == "exited" || state == "dead" || state == "created") {
    r.Left = std::string(kLeftStopped);
    r.Notes.push_back("the container " + name + " stopped but was not removed: " +
                      (why.empty() ? std::string("docker rm -f failed") : why));
    return;
  }
  // Any other state, an empty one included, counts as running. The mistake then is a window left
  // open, not a server cut off from it.
  r.Left = std::string(kLeftRunning);
  r.Notes.push_back("the container " + name + " is still " +
                    (now.State.empty() ? std::string("running") : now.State) +
                    ": its removal failed");
}

}  // namespace

StopReport ExecuteStop(const sys::Context& ctx, const StopOptions& opts) {
  // Taken before planning, so that the plan and the steps based on it fall under one hold and no
  // other holder of this lock can change the state in between.
  auto lock = installer::LockOperation(installer::Resolve(opts.Home).StateRoot,
                                       installer::kStateLock, "stop");
  // No plan exists yet, so this report has no container, port or log path; the lock's error text
  // is the reason shown.
  if (!lock.ok()) {
    StopReport busy;
    busy.StartedAt = busy.CompletedAt = opts.Now;
    busy.TmuxTarget = std::string(kTmuxTarget);
    busy.LogsPreserved = true;
    busy.Blocked = true;
    busy.Reason = lock.error().message();
    busy.ContainerResult = kStopResultSkipped;
    busy.TmuxResult = kStopResultSkipped;
    busy.Notes.push_back("nothing was stopped or changed. Logs are preserved.");
    return busy;
  }
  const StopPlan plan = PlanStop(ctx, opts);
  StopReport r;
  r.StartedAt = opts.Now;
  // Both times are the caller's Now, so their difference says nothing about how long the stop
  // took.
  r.CompletedAt = opts.Now;
  r.Container = plan.TargetContainer;
  r.TargetSource = plan.TargetSource;
  r.PlanState = plan.State;
  r.Port = plan.Port;
  r.LogPath = plan.LogPath;
  r.TmuxTarget = std::string(kTmuxTarget);
  r.LogsPreserved = true;
  // Set ahead of the early returns, so that a refused stop also says which side did not answer.
  r.DockerUnknown = dockerUnanswered(plan);
  r.TmuxUnknown = tmuxUnanswered(plan);

  if (!plan.TargetKnown) {
    r.Blocked = true;
    r.Reason = plan.State;
    r.ContainerResult = kStopResultSkipped;
    r.TmuxResult = kStopResultSkipped;
    r.Notes.push_back("no safe stop target; nothing was stopped. Logs are preserved.");
    return r;
  }
  if (runtimeUnanswered(plan)) {
    // Nothing that Docker or tmux would have to confirm is done: the
    // container can be neither found nor removed, and the window alone is
    // not the server (nor the container alone, with its window unseen).
    r.Blocked = true;
    r.Reason = plan.State;
    r.ContainerResult = kStopResultSkipped;
    r.TmuxResult = kStopResultSkipped;
    r.Notes = plan.Notes;
    // Names one side only: if neither answers, the text speaks of Docker.
    r.Notes.push_back("nothing was stopped or changed while " +
                      std::string(r.DockerUnknown ? "Docker" : "tmux") +
                      " does not answer. Logs are preserved.");
    return r;
  }

  // What the plan made of a dry-run preview's snapshot travels with the
  // report: it named no runtime, so none was stopped by it.
  if (!plan.SnapshotPreviewNote.empty()) {
    r.Notes.push_back(plan.SnapshotPreviewNote + ", so it named no runtime to stop");
  }
  // The checks run from harmless to decisive: nothing to remove, a name unfit for a command, no
  // runner, and only then the removal itself.
  if (!plan.ContainerTargetPresent) {
    r.ContainerResult = kStopResultNotFound;
  } else if (!installer::SafeContainerName(plan.TargetContainer)) {
    // The name is checked again right before the removal.
    r.ContainerResult = kStopResultSkipped;
    r.Notes.push_back("container name failed the safety check at execution; not removed");
  } else if (opts.Mut == nullptr) {
    // Failed and not skipped, because a container was there to be removed; the closing notes then
    // cannot say that the stop is complete.
    r.ContainerResult = kStopResultFailed;
    r.Notes.push_back("no mutation runner; the selected container was not removed");
  } else {
    // With -f Docker kills a running container before removing it, so no separate stop command is
    // needed.
    const sys::CmdResult rm = uninstaller::RunDockerVia(ctx, *opts.Mut, plan.DockerViaGroup,
                                                        {"rm", "-f", plan.TargetContainer});
    switch (uninstaller::containerRemovalOf(rm)) {
      case uninstaller::ContainerRemoval::kRemoved:
        r.ContainerResult = kStopResultStopped;
        // Set only when Docker confirms the removal; a container that was already gone leaves it
        // unset.
        r.Mutated = true;
        break;
      case uninstaller::ContainerRemoval::kAbsent:
        // Gone since the plan looked: this stop removed nothing.
        r.ContainerResult = kStopResultNotFound;
        r.Notes.push_back("the container " + plan.TargetContainer +
                          " was already gone: Docker has no such container");
        break;
      case uninstaller::ContainerRemoval::kFailed: {
        r.ContainerResult = kStopResultFailed;
        const std::string err = uninstaller::containerRemovalError(rm);
        if (!err.empty()) r.Notes.push_back("container removal failed: " + err);
        // Records in Left whether the container still runs, which the window step below depends
        // on.
        judgeLeftContainer(ctx, opts, plan, err, r);
        break;
      }
    }
  }

  // A server that may still run is never detached from its window.
  const bool server_may_run = r.Left == kLeftRunning || r.Left == kLeftUnknown;
  if (!plan.TmuxWindowFound) {
    r.TmuxResult = kStopResultNotFound;
  } else if (server_may_run && plan.WindowOwned) {
    // Applies only to the profile's own window; one that belongs to another profile is left alone
    // by the next branch, whatever became of the container.
    r.TmuxResult = kStopResultSkipped;
    r.Notes.push_back("the server window " + std::string(kTmuxTarget) +
                      " was left open: closing it while its container may still run would only "
                      "detach the server, which would go on serving unseen");
  } else if (!plan.WindowOwned) {
    // Another profile's server (or its leftover) is in the window.
    r.TmuxResult = kStopResultSkipped;
    r.Notes.push_back("the server window " + std::string(kTmuxTarget) +
                      " is not the active profile's; it was left as it was");
  } else if (opts.Mut == nullptr) {
    r.TmuxResult = kStopResultFailed;
    r.Notes.push_back("no mutation runner; the tmux server window was not killed");
  } else {
    // The command uses the exact form of the target, while the notes show the plain one.
    const sys::CmdResult kill =
        opts.Mut->Run(ctx, "tmux", {"kill-window", "-t", std::string(kExactTmuxTarget)});
    if (kill.Success) {
      r.TmuxResult = kStopResultStopped;
      r.Mutated = true;
    } else {
      r.TmuxResult = kStopResultFailed;
      // With no error text no note is added here; the failed result still leads to a failure or
      // still-occupied sentence at the end.
      if (auto err = sys::TrimSpace(kill.Err); !err.empty()) {
        r.Notes.push_back("tmux kill-window failed: " + std::string(err));
      }
    }
  }

  // Must run after both steps and before the closing notes, which depend on whether something
  // still serves.
  verifyStop(ctx, r, opts, plan);
  for (auto& note : executeStopNotes(r)) r.Notes.push_back(std::move(note));
  return r;
}

void verifyStop(const sys::Context& ctx, StopReport& report, const StopOptions& opts,
                const StopPlan& plan) {
  // Without a usable port number nothing is probed, and PortReprobed stays unset instead of
  // claiming a free port.
  if (plan.PortNum > 0) {
    const probe::PortResult probed =
        opts.Port ? opts.Port(plan.PortNum) : probe::Port(plan.PortNum);
    report.PortReprobed = true;
    report.PortStillBusy = probed.Found;
  }
  const std::string port(sys::TrimSpace(plan.Port));
  // Asks the server itself over loopback, and only if the caller supplied a health check and the
  // port text is not blank.
  if (opts.Health && !port.empty()) {
    const probe::Result health = opts.Health(ctx, "http://127.0.0.1:" + port);
    report.HealthReprobed = true;
    report.HealthStillServing = health.Success;
  }
  // Warns only after a real change. If the container was removed but the port is still taken, this
  // note comes first and the sentence from executeStopNotes follows.
  if (report.Mutated && report.StillServing()) {
    // "removed" only when Docker removed the container.
    const std::string done = report.ContainerResult == kStopResultStopped
                                 ? "the stop target was removed"
                                 : "the server window was closed";
    report.Notes.push_back("warning: " + done + ", but port " + report.Port +
                           " is still occupied — another runtime may still be serving on it.");
  }
}

// The order of the branches is the ranking: still serving outweighs a failed step, which outweighs
// a successful one. A removed container whose window could not be closed is thus reported as
// failed.
std::vector<std::string> executeStopNotes(const StopReport& report) {
  std::vector<std::string> notes;
  if (report.StillServing()) {
    std::string port(sys::TrimSpace(report.Port));
    if (port.empty()) port = "the profile port";
    notes.push_back("Stop did not free the runtime; port " + port + " is still occupied.");
  } else if (report.ContainerResult == kStopResultFailed ||
             report.TmuxResult == kStopResultFailed) {
    // A step that failed is never followed by "complete".
    notes.push_back(
        "Stop failed; a step could not be carried out, so the selected Varnex runtime may still "
        "be there.");
  } else if (report.ContainerResult == kStopResultStopped ||
             report.TmuxResult == kStopResultStopped) {
    // One stopped part is enough, for example a removed container that had no window.
    notes.push_back("Stop complete; only the selected Varnex runtime was stopped.");
  } else if (report.ContainerResult == kStopResultNotFound &&
             report.TmuxResult == kStopResultNotFound) {
    // Requires both to be missing. If the container was not found and the window was skipped as
    // another profile's, no sentence fits and only the log note is added.
    notes.push_back("No Varnex runtime was found to stop; nothing was stopped.");
  }
  notes.push_back("Logs are preserved: " + report.LogPath);
  return notes;
}

}  // namespace varnex::runtimeops
