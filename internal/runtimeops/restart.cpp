/*
 * Restarts the model server by running the stop and then the start under one operation lock,
 * folding both outcomes into a single report. Control passes through gates in order: the lock, the
 * launch words built from the active profile, the stop's refusal, the stop's failure, and last the
 * start's own result. Each gate returns early with its own Result, so the start is reached only
 * after a stop that neither refused nor failed. The two helpers read the stop's outcome, so that
 * the closing notes say whether the host was changed.
 */
#include "internal/runtimeops/restart.hpp"

#include "internal/installer/launch/token_mask.hpp"
#include "internal/installer/state/oplock.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/runtimeops/containers.hpp"

namespace varnex::runtimeops {

// One stopped part is enough: a container removed without a window, or the reverse, still counts
// as a change to the host.
bool restartStoppedSomething(const RestartReport& r) {
  return r.Stop.ContainerResult == kStopResultStopped || r.Stop.TmuxResult == kStopResultStopped;
}

// For a PlanState of "held by another profile" this gives "the stop stopped nothing (held by
// another profile: see the stop's notes)".
std::string nothingStoppedNote(const StopReport& stop) {
  if (stop.PlanState == kStopNotRunning) return "nothing was running to stop";
  return "the stop stopped nothing (" + stop.PlanState + ": see the stop's notes)";
}

RestartReport ExecuteRestart(const sys::Context& ctx, const RestartOptions& opts) {
  RestartReport r;
  // Held across the stop and the start, which take it again on this thread.
  auto lock = installer::LockOperation(installer::Resolve(opts.Home).StateRoot,
                                       installer::kStateLock, "restart");
  if (!lock.ok()) {
    // This return and the profile refusal below come before the shared assignments that follow the
    // stop, so each fills in the times and the tmux target itself.
    r.StartedAt = r.CompletedAt = opts.Now;
    r.TmuxTarget = std::string(kTmuxTarget);
    r.Blocked = true;
    r.Reason = lock.error().message();
    r.Result = kRestartRefused;
    r.Notes.push_back("no restart was performed; nothing was changed.");
    return r;
  }
  // A start its own plan would refuse for the profile alone is refused
  // before the stop, so the server is not stopped for nothing.
  installer::RememberEnvTokens(opts.Getenv);
  const installer::Paths paths = installer::ResolveForHome(opts.Home);
  const ActiveProfile active = ReadActiveProfile(paths);
  // The words the launch would be made of; the host's group ids and the
  // way to Docker add none that could hold a token.
  const installer::LaunchPreview words = installer::BuildLaunchPreview(
      active.Env, active.Path, paths.StateRoot, paths.ModelRoot, "", "", true);
  // Reason gets the fixed word and the check's message goes into Notes. Stop keeps its default
  // value and Start stays empty, as neither step has run.
  if (auto clean = installer::CheckLaunchWords(words); !clean.ok()) {
    r.StartedAt = r.CompletedAt = opts.Now;
    r.TmuxTarget = std::string(kTmuxTarget);
    r.Blocked = true;
    r.Reason = std::string(kStartProfileInvalid);
    r.Result = kRestartRefused;
    r.Notes = {clean.error().message(), "no restart was performed; nothing was changed."};
    return r;
  }
  r.Stop = ExecuteStop(ctx, StopOptions{.Home = opts.Home,
                                        .Read = opts.Read,
                                        .Port = opts.Port,
                                        .Mut = opts.StopMut,
                                        .Health = nullptr,
                                        .Now = opts.Now});
  // Both times are the caller's Now, so their difference does not measure how long the restart
  // took.
  r.StartedAt = opts.Now;
  r.CompletedAt = opts.Now;
  r.Container = r.Stop.Container;
  r.LogPath = r.Stop.LogPath;
  r.TmuxTarget = std::string(kTmuxTarget);

  if (r.Stop.Blocked) {
    r.Blocked = true;
    r.Reason = r.Stop.Reason;
    r.Result = kRestartRefused;
    r.Notes = r.Stop.Notes;
    r.Notes.push_back("no restart was performed; nothing was changed.");
    return r;
  }
  // Either part failing ends the restart, even if the other was stopped; r.Stop still holds both
  // results. Blocked stays false, since this is a failure and not a refusal.
  if (r.Stop.ContainerResult == kStopResultFailed || r.Stop.TmuxResult == kStopResultFailed) {
    r.Reason = kRestartStopFailed;
    r.Result = kRestartStopFailed;
    r.Notes = r.Stop.Notes;
    r.Notes.push_back(
        "the stop step failed, so the start was not attempted; the runtime was not left "
        "half-restarted.");
    return r;
  }

  // The reference is to the report stored inside r.Start, so r.Start must not be reset or replaced
  // while `start` is in use below.
  const StartReport& start =
      r.Start.emplace(ExecuteStart(ctx, StartOptions{.Home = opts.Home,
                                                     .Read = opts.Read,
                                                     .Port = opts.Port,
                                                     .Mut = opts.StartMut,
                                                     .Clean = nullptr,
                                                     .Now = opts.Now,
                                                     .Getenv = opts.Getenv,
                                                     .LaunchWatch = opts.LaunchWatch}));
  r.StartReached = true;
  // The stop's values, set above, survive when the start reports none.
  if (!start.Container.empty()) r.Container = start.Container;
  if (!start.LogPath.empty()) r.LogPath = start.LogPath;
  if (start.Started) {
    r.Restarted = true;
    r.Result = kRestartRestarted;
    r.Notes = {"Restart complete; the model was started in tmux vllm:vllm-server."};
    return r;
  }
  // Blocked on the restart itself stays false here, because the stop step has already run; callers
  // tell this case by Result.
  if (start.Blocked) {
    r.Reason = start.Reason;
    r.Result = kRestartStartRefused;
    r.Notes = start.Notes;
    if (restartStoppedSomething(r)) {
      // The stop changed the host: the start's own "nothing was changed"
      // would say otherwise.
      std::erase(r.Notes, std::string(kStartNothingChanged));
      // Added after the erase, so the notes keep the start's reasons and end with the state the
      // host was left in.
      r.Notes.push_back(
          "the stop completed but the guarded start refused; the server was stopped and not "
          "started again.");
    } else {
      // After a stop whose plan was "not running", this reads "nothing was running to stop, and
      // the guarded start refused; nothing was started."
      r.Notes.push_back(nothingStoppedNote(r.Stop) +
                        ", and the guarded start refused; nothing was started.");
    }
    return r;
  }
  // Reached when the start neither started nor was blocked. An empty reason falls back to the
  // result word, so Reason is never blank here.
  r.Reason = start.Reason.empty() ? std::string(kRestartStartFailed) : start.Reason;
  r.Result = kRestartStartFailed;
  r.Notes = start.Notes;
  if (restartStoppedSomething(r))
    r.Notes.push_back("the server was stopped and not started again.");
  return r;
}

}  // namespace varnex::runtimeops
