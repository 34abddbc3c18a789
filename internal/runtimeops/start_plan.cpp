#include "internal/runtimeops/start_plan.hpp"

#include "internal/installer/hostfacts/hwfacts.hpp"
#include "internal/installer/launch/container.hpp"
#include "internal/installer/launch/launch.hpp"
#include "internal/installer/runners/tmux_listing.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/probe/probe_share.hpp"
#include "internal/runtimeops/active_profile.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {

// The profile's own container is there, paused.
bool ownPaused(const StartPlan& p) {
  return p.ContainerFound && sys::EqualFold(sys::TrimSpace(p.ContainerState), "paused");
}

// The state once the profile is known to be valid and its container safe;
// the first matching row wins.
StartState DecideState(const StartPlan& p, bool state_root_usable) {
  if (!state_root_usable) return StartState(kStartUnsafeStateRoot);
  if (p.DockerChecked && !(p.DockerPresent && p.DockerReachable)) {
    return StartState(kStartDockerUnavailable);
  }
  if (p.TmuxChecked && (!p.TmuxBinary || !p.TmuxErr.empty() || !p.TmuxNotChecked.empty())) {
    return StartState(kStartTmuxUnavailable);
  }
  if (!p.DockerChecked || !p.TmuxChecked) return StartState(kStartUnknown);
  // Another profile's server under this profile's name: a start would meet
  // its name taken, and a stale-container removal would end that server.
  if (p.NameHeldBy) return StartState(kStartHeldByOther);
  if (p.ContainerRunning) return StartState(kStartAlreadyRunning);
  if (ownPaused(p)) return StartState(kStartPaused);
  if (p.WindowFound && !p.WindowLeftover) {
    return StartState(p.WindowOwned ? kStartAlreadyRunning : kStartHeldByOther);
  }
  // A scan that did not finish leaves the port's holder unknown.
  if (!p.PortNotChecked.empty()) return StartState(kStartUnknown);
  if (p.PortChecked && p.PortBusy) {
    // Whose the port is decides: the profile's own server under an earlier
    // name, another profile's, or something else.
    if (p.PortOwner.Holder == PortHolder::Kind::kActive) return StartState(kStartAlreadyRunning);
    if (p.PortHeldBy) return StartState(kStartHeldByOther);
    return StartState(kStartPortBusy);
  }
  if (p.ContainerFound) return StartState(kStartStaleStoppedContainer);
  if (p.WindowLeftover) return StartState(kStartLeftoverWindow);
  return StartState(kStartReady);
}

}  // namespace

StartTmux gatherStartTmux(const sys::Context& ctx, const installer::Runner& read) {
  StartTmux out;
  if (!read.Look("tmux").ok()) return out;
  out.Binary = true;
  const installer::TmuxListing sessions = installer::ListTmuxSessions(ctx, read);
  if (sessions.Unseen()) {
    out.Err = sessions.Said();
    return out;
  }
  if (!sessions.Answered()) return out;
  out.Server = true;
  out.Session = sessionListed(sys::Join(*sessions.Lines(), "\n"), kSession);
  if (!out.Session) return out;
  const installer::TmuxListing windows = installer::ListVllmWindows(ctx, read);
  if (windows.Unseen()) {
    out.Err = windows.Said();
    return out;
  }
  if (!windows.Answered()) return out;  // the session is gone: no window
  for (const auto& line : *windows.Lines()) {
    if (windowLineNames(line, kServerWindow)) {
      out.Window = true;
      break;
    }
  }
  return out;
}

StartPlan PlanStart(const sys::Context& ctx, const StartOptions& opts) {
  StartPlan plan;
  const installer::Paths paths = installer::ResolveForHome(opts.Home);
  plan.LogPath = paths.CurrentLog();
  plan.TmuxTarget = std::string(kTmuxTarget);

  const ActiveProfile active = ReadActiveProfile(paths);
  const bool target_known = FillPlanProfile(plan, active, "started");
  plan.Image = active.Get("IMAGE");
  plan.Model = active.Get("MODEL");
  if (!target_known) return plan;

  const std::chrono::milliseconds share = opts.ProbeShare;
  installer::HWOptions hw_opts;
  hw_opts.Runner = opts.Read;
  const installer::HWFacts facts =
      installer::GatherHWFacts(probe::ProbeTime(ctx, share).ctx(), hw_opts);
  plan.DockerPresent = facts.DockerPresent;
  plan.DockerReachable = facts.DockerReachable;
  const bool docker_direct = facts.DockerReachable && !facts.DockerReachableViaSG;

  plan.Preview = installer::BuildLaunchPreview(active.Env, plan.ActiveProfilePath, paths.StateRoot,
                                               paths.ModelRoot, facts.RenderGID, facts.VideoGID,
                                               docker_direct);
  plan.Command = plan.Preview.Command;
  plan.DockerArgs = installer::ShownLaunchWords(plan.Preview.DockerArgs);
  plan.VLLMArgs = installer::ShownLaunchWords(plan.Preview.VLLMArgs);
  // The environment reaches docker through a file; a token in an argument
  // (a profile value, the profile's file name in its label) would be on a
  // command line every user of the host reads.
  const auto args_clean = installer::CheckLaunchWords(plan.Preview);
  plan.LocalModel = plan.Preview.LocalModel;
  plan.ModelMounted = plan.Preview.ModelMounted;

  if (int port = ParseProfilePort(plan.Port); port > 0) {
    plan.PortNum = port;
    const probe::ProbeTime time(ctx, share);
    if (const auto probed = probe::portWithin(time, opts.Port, port)) {
      plan.PortChecked = true;
      plan.PortBusy = probed->Found;
      plan.PortListeners = static_cast<int>(probed->Listeners.size());
    } else {
      plan.PortNotChecked = time.notChecked("the port scan did not finish");
    }
  }

  const std::string own_file = installer::ProfilePathLabel(plan.ActiveProfilePath);
  if (opts.Read != nullptr) {
    plan.DockerChecked = true;
    // Docker is asked once: the container is read the way the host facts
    // found it answering, which is the way the launch line takes.
    const DockerRoute route = !facts.DockerReachable ? DockerRoute::kAuto
                              : docker_direct        ? DockerRoute::kDirect
                                                     : DockerRoute::kGroup;
    const probe::ProbeTime docker_time(ctx, share);
    const ContainerProbe container =
        gatherContainerState(docker_time.ctx(), *opts.Read, plan.Container, route);
    // Only a listing Docker answered says whether the container is there:
    // after a failed one its owner of the port is not "unknown", it is unseen.
    plan.DockerReachable = container.DockerReachable;
    if (!plan.DockerReachable) {
      plan.DockerErr = container.DockerErr;
      plan.DockerNotChecked = docker_time.notChecked("docker did not answer");
    }
    plan.ContainerFound = container.Found;
    plan.ContainerRunning = container.Running;
    plan.ContainerState = container.State;
    // Whose the container of this name and the busy port are is what the
    // launch labelled them with, read the way the container was; a
    // listing that is not seen leaves Docker unanswered.
    std::optional<std::vector<dockerContainer>> labelled;
    if (plan.DockerReachable && (plan.ContainerFound || (plan.PortChecked && plan.PortBusy))) {
      const ContainerListing listing =
          gatherContainersVia(docker_time.ctx(), *opts.Read,
                              container.ViaGroup ? DockerRoute::kGroup : DockerRoute::kDirect);
      if (!listing.DockerReachable()) {
        plan.DockerReachable = false;
        plan.DockerErr = listing.DockerErr;
        plan.DockerNotChecked = docker_time.notChecked("docker did not answer");
      } else {
        labelled = *listing.Containers;
      }
    }
    if (labelled) {
      if (plan.ContainerFound) {
        plan.NameHeldBy = nameHeldIn(*labelled, plan.Container, paths, plan.ActiveProfilePath);
      }
      if (plan.NameHeldBy) {
        plan.ContainerFound = false;
        plan.ContainerRunning = false;
        plan.ContainerState.clear();
      }
      if (plan.PortChecked && plan.PortBusy) {
        PortHolding port =
            portHoldingIn(*labelled, plan.PortNum, plan.Container, paths, plan.ActiveProfilePath);
        plan.PortOwner = std::move(port.Owner);
        plan.PortHeldBy = std::move(port.HeldBy);
      }
    }
    plan.TmuxChecked = true;
    const probe::ProbeTime tmux_time(ctx, share);
    const StartTmux tmux = gatherStartTmux(tmux_time.ctx(), *opts.Read);
    plan.TmuxBinary = tmux.Binary;
    plan.TmuxServer = tmux.Server;
    plan.SessionFound = tmux.Session;
    plan.WindowFound = tmux.Window;
    plan.TmuxErr = tmux.Err;
    if (plan.WindowFound) {
      plan.WindowLaunch = describeServerWindow(tmux_time.ctx(), *opts.Read, paths.LastLaunchEnv());
      if (labelled) takeLaunchLabels(plan.WindowLaunch, *labelled);
      const WindowVerdict verdict =
          judgeServerWindow(tmux_time.ctx(), *opts.Read, plan.WindowLaunch, plan.Container,
                            plan.ContainerRunning, own_file);
      plan.WindowOwned = verdict.Owned;
      plan.WindowLeftover = verdict.Leftover;
      if (!plan.WindowOwned) {
        plan.WindowWay = windowStopWay(plan.WindowLaunch, paths, plan.ActiveProfilePath);
      }
    }
    // With a share of its own, what the window runs is read within tmux's
    // time too: a description cut short leaves the window's server unknown.
    if (!plan.TmuxErr.empty() || (plan.WindowFound && tmux_time.shared())) {
      plan.TmuxNotChecked = tmux_time.notChecked("tmux did not answer");
    }
  }

  // The state root is mounted into the container at /work: a root that would
  // change what that mount means is never started from.
  const bool state_root_usable = installer::CheckRootPath(paths.StateRoot).ok();
  plan.State = DecideState(plan, state_root_usable);
  if (!args_clean.ok()) {
    plan.State = kStartProfileInvalid;
    plan.Notes.push_back(args_clean.error().message());
  }
  plan.Startable = plan.State == kStartReady || plan.State == kStartStaleStoppedContainer ||
                   plan.State == kStartLeftoverWindow;
  for (auto& note : startNotes(plan)) plan.Notes.push_back(std::move(note));
  return plan;
}

std::vector<std::string> startNotes(const StartPlan& plan) {
  std::vector<std::string> notes;
  if (plan.State == kStartPortBusy && plan.PortOwner.Holder == PortHolder::Kind::kVarnex) {
    notes.push_back("port " + plan.Port + " is held by Varnex container " +
                    plan.PortOwner.Container +
                    ", not the active profile's; it will not be displaced, so nothing will be "
                    "started");
  } else if (plan.State == kStartPortBusy) {
    notes.push_back("port " + plan.Port +
                    " is busy but the expected container was not found; an unknown process owns "
                    "it and will not be displaced");
  } else if (plan.State == kStartAlreadyRunning && !plan.ContainerRunning && !plan.WindowFound &&
             plan.PortOwner.Holder == PortHolder::Kind::kActive) {
    notes.push_back("the active profile's server already runs as container " +
                    plan.PortOwner.Container + " on port " + plan.Port +
                    ", launched from this profile before it was edited; nothing will be started. "
                    "Restart current model stops it and starts the profile as it is now.");
  } else if (plan.State == kStartAlreadyRunning) {
    notes.push_back(
        "the active profile already appears to be running; the expected container is "
        "running or the tmux server window already exists, so nothing will be started");
    if (plan.WindowOwned) {
      if (std::string earlier = earlierLaunchNote(plan.WindowLaunch, plan.Container);
          !earlier.empty()) {
        notes.push_back(std::move(earlier));
      }
    }
  } else if (plan.State == kStartHeldByOther) {
    if (plan.NameHeldBy) {
      notes.push_back(nameHeldNote(*plan.NameHeldBy, plan.Container, "started"));
    } else if (plan.WindowFound && !plan.WindowOwned && !plan.WindowLeftover) {
      notes.push_back(heldWindowNote(plan.WindowLaunch, plan.Container, "started", plan.WindowWay));
    } else if (plan.PortHeldBy) {
      notes.push_back(portHeldNote(*plan.PortHeldBy, plan.Port, "started"));
    }
  } else if (plan.State == kStartPaused) {
    notes.push_back(pausedNote(plan.Container, "started"));
  } else if (plan.State == kStartTmuxUnavailable &&
             (!plan.TmuxErr.empty() || !plan.TmuxNotChecked.empty())) {
    notes.push_back("tmux did not answer (" +
                    (plan.TmuxErr.empty() ? plan.TmuxNotChecked : plan.TmuxErr) +
                    "), so whether the server window " + plan.TmuxTarget +
                    " is open is unknown; nothing will be started");
  } else if (plan.State == kStartUnknown && !plan.PortNotChecked.empty()) {
    notes.push_back("port " + plan.Port + " was not checked (" + plan.PortNotChecked +
                    "), so whether it is free is unknown; nothing will be started");
  } else if (plan.State == kStartTmuxUnavailable) {
    notes.push_back("tmux is not available; the server is never run directly in the foreground");
  } else if (plan.State == kStartDockerUnavailable) {
    notes.push_back("Docker is not available" +
                    (plan.DockerErr.empty() ? std::string() : " (" + plan.DockerErr + ")") +
                    "; the start was not attempted");
  } else if (plan.State == kStartStaleStoppedContainer) {
    notes.push_back("a stale stopped container was found; the exact container " + plan.Container +
                    " exists with state " + std::string(sys::TrimSpace(plan.ContainerState)) +
                    " and will be removed before starting");
  } else if (plan.State == kStartUnsafeStateRoot) {
    const std::string root = sys::DirName(plan.MarkerPath);
    auto usable = installer::CheckRootPath(root);
    notes.push_back("the state root cannot be mounted at /work (" +
                    (usable.ok() ? root : usable.error().message()) + "); nothing will be started");
  }
  if (plan.WindowLeftover) {
    for (auto& n : leftoverWindowNotes(plan.WindowLaunch, plan.Container,
                                       plan.Startable ? "it will be closed before starting" : "")) {
      notes.push_back(std::move(n));
    }
  }
  return notes;
}

}  // namespace varnex::runtimeops
