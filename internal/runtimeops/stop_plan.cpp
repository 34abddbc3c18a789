#include "internal/runtimeops/stop_plan.hpp"

#include "internal/installer/launch/container.hpp"
#include "internal/installer/launch/launch.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/probe/launch_snapshot.hpp"
#include "internal/probe/probe_share.hpp"
#include "internal/runtimeops/active_profile.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {

std::string Trim(std::string_view s) { return std::string(sys::TrimSpace(s)); }

// The server window runs a server that is not the active profile's.
bool heldByOther(const StopPlan& plan) {
  return plan.TmuxWindowFound && !plan.WindowOwned && !plan.WindowLeftover;
}

std::string ModelPart(const std::string& model) {
  const std::string m = Trim(model);
  return m.empty() ? std::string() : " serving " + m;
}

std::vector<std::string> targetNotes(const StopPlan& plan);

// The one running container that the launch of the profile file `own_file`
// labelled as its own; null when none or more than one does (then no name
// of an earlier launch is taken for the profile's).
const dockerContainer* earlierLaunch(const std::vector<dockerContainer>& list,
                                     const std::string& own_file) {
  const dockerContainer* found = nullptr;
  for (const auto& c : list) {
    if (!c.Running || !c.launchedFrom(own_file)) continue;
    if (found != nullptr && found->Name != c.Name) return nullptr;
    found = &c;
  }
  return found;
}

}  // namespace

StopPlan PlanStop(const sys::Context& ctx, const StopOptions& opts) {
  StopPlan plan;
  const installer::Paths paths = installer::Resolve(opts.Home);
  plan.LogPath = paths.CurrentLog();

  const ActiveProfile active = ReadActiveProfile(paths);
  const bool target_known = FillPlanProfile(plan, active, "stopped");
  if (!target_known) return plan;

  if (int port = ParseProfilePort(plan.Port); port > 0) {
    plan.PortNum = port;
    const probe::PortResult probed = opts.Port ? opts.Port(port) : probe::Port(port);
    plan.PortChecked = true;
    plan.PortBusy = probed.Found;
    plan.PortListeners = static_cast<int>(probed.Listeners.size());
  }

  plan.TargetContainer = plan.Container;
  plan.TargetSource = kSourceExact;

  if (opts.Read != nullptr) {
    plan.DockerChecked = true;
    const probe::ProbeTime docker_time(ctx, std::chrono::milliseconds(0));
    const ContainerListing listing = gatherContainers(ctx, opts.Read);
    plan.DockerReachable = listing.DockerReachable();
    plan.DockerError = listing.DockerErr;
    if (!plan.DockerReachable)
      plan.DockerNotChecked = docker_time.notChecked("docker did not answer");
    plan.DockerViaGroup = listing.ViaGroup;
    const std::string own_file = installer::ProfilePathLabel(plan.ActiveProfilePath);
    if (const dockerContainer* own =
            listing.Containers ? findContainer(*listing.Containers, plan.Container) : nullptr) {
      // Another profile's launch made it under the name this profile asks
      // for: that profile's server, whatever the names say.
      plan.NameHeldBy =
          nameHeldIn(*listing.Containers, plan.Container, paths, plan.ActiveProfilePath);
      if (!plan.NameHeldBy) {
        plan.ContainerFound = true;
        plan.ContainerRunning = own->Running;
        plan.ContainerState = own->State;
      }
    }
    if (listing.Containers && plan.PortNum > 0) {
      for (const auto& c : *listing.Containers) {
        if (c.Running && c.publishesPort(plan.Port) && c.launchedFromOther(own_file)) {
          plan.PortHeldBy = otherServerOf(c, paths, plan.ActiveProfilePath);
          break;
        }
      }
    }
    // The profile's server may run under what its launch was called before
    // an edit: the launch's own label says whose it is, not its name.
    std::string own_name = plan.Container;
    bool own_running = plan.ContainerRunning;
    if (!plan.ContainerFound && listing.Containers) {
      if (const dockerContainer* earlier = earlierLaunch(*listing.Containers, own_file)) {
        plan.TargetContainer = earlier->Name;
        plan.TargetImage = earlier->Image;
        plan.TargetProfile = earlier->LabelProfileName;
        plan.TargetSource = kSourceEarlierLaunch;
        own_name = earlier->Name;
        own_running = true;
      }
    }
    plan.TmuxChecked = true;
    // A tmux asked after Docker spent the limit was not asked at all.
    const probe::ProbeTime tmux_time(ctx, std::chrono::milliseconds(0));
    const ServerWindow window = gatherServerWindow(ctx, *opts.Read);
    plan.TmuxAvailable = window.TmuxAvailable;
    plan.TmuxWindowFound = window.Found;
    plan.TmuxError = window.TmuxErr;
    if (window.Unseen()) plan.TmuxNotChecked = tmux_time.notChecked("tmux did not answer");
    if (plan.TmuxWindowFound) {
      plan.WindowLaunch = describeServerWindow(ctx, *opts.Read, paths.LastLaunchEnv());
      if (listing.Containers) takeLaunchLabels(plan.WindowLaunch, *listing.Containers);
      const WindowVerdict verdict =
          judgeServerWindow(ctx, *opts.Read, plan.WindowLaunch, own_name, own_running, own_file);
      plan.WindowOwned = verdict.Owned;
      plan.WindowLeftover = verdict.Leftover;
      if (!plan.WindowOwned) {
        plan.WindowWay = windowStopWay(plan.WindowLaunch, paths, plan.ActiveProfilePath);
      }
    }
    plan.ContainerTargetPresent = plan.ContainerFound || plan.TargetSource == kSourceEarlierLaunch;
    plan.Stoppable = plan.ContainerTargetPresent || (plan.TmuxWindowFound && plan.WindowOwned);
    if (runtimeUnanswered(plan)) {
      // The window is seen, but what runs behind it is not (or the other
      // way round): a stop that closed the window would detach a server that
      // goes on serving, and one that removed the container would leave its
      // window behind unseen.
      plan.Stoppable = false;
      plan.ContainerTargetPresent = false;
    } else if (!plan.Stoppable && !heldByOther(plan)) {
      // A window that holds another profile's server says whose the runtime
      // is: no substitute is looked for behind it.
      discoverStopTarget(plan, *listing.Containers, paths.LastLaunchEnv());
    }
    if (plan.ContainerTargetPresent && listing.Containers) {
      const dockerContainer* target = findContainer(*listing.Containers, plan.TargetContainer);
      plan.TargetHoldsPort = target != nullptr && target->Running && plan.PortNum > 0 &&
                             target->publishesPort(plan.Port);
    }
  }

  plan.State = classifyStop(plan);
  for (auto& note : stopNotes(plan)) plan.Notes.push_back(std::move(note));
  return plan;
}

void discoverStopTarget(StopPlan& plan, const std::vector<dockerContainer>& list,
                        const std::string& last_launch_env) {
  const probe::LaunchSnapshot snap = probe::ReadLaunchSnapshot(last_launch_env);
  // A preview's container was never started: no runtime is the last
  // launched one by it.
  plan.SnapshotPreviewNote = snap.PreviewNote();
  const std::string last_container = snap.Preview ? "" : Trim(snap.Get("CONTAINER_NAME"));
  const std::string last_model = snap.Preview ? "" : Trim(snap.Get("MODEL"));

  // Another profile's server is that profile's to stop, whatever port it
  // publishes or however recently it was launched.
  const std::string own_file = installer::ProfilePathLabel(plan.ActiveProfilePath);
  std::vector<const dockerContainer*> found;
  for (const auto& c : list) {
    if (!c.Running || !installer::SafeContainerName(c.Name) || !c.varnexManagedOrLikely()) continue;
    if (c.launchedFromOther(own_file)) continue;
    const bool is_last = !last_container.empty() && c.Name == last_container;
    if (!c.publishesPort(plan.Port) && !is_last) continue;
    bool taken = false;
    for (const auto* f : found) taken = taken || f->Name == c.Name;
    if (!taken) found.push_back(&c);
  }
  if (found.empty()) return;

  if (found.size() == 1) {
    const dockerContainer& c = *found.front();
    plan.TargetContainer = c.Name;
    plan.TargetImage = c.Image;
    plan.TargetProfile = c.LabelProfileName;
    plan.ContainerTargetPresent = true;
    plan.Stoppable = true;
    plan.TargetSource = c.publishesPort(plan.Port) ? kSourcePortOwner : kSourceLastLaunch;
    if (c.Name == last_container) plan.TargetModel = last_model;
    return;
  }

  plan.TargetSource = kSourceAmbiguous;
  plan.Stoppable = false;
  plan.ContainerTargetPresent = false;
  for (const auto* c : found) {
    plan.Candidates.push_back(StopCandidate{
        .Name = c->Name,
        .Image = c->Image,
        .Model = c->Name == last_container ? last_model : std::string(),
        .Ports = c->Ports,
    });
  }
}

bool dockerUnanswered(const StopPlan& plan) { return plan.DockerChecked && !plan.DockerReachable; }

bool tmuxUnanswered(const StopPlan& plan) { return plan.TmuxChecked && !plan.TmuxError.empty(); }

bool runtimeUnanswered(const StopPlan& plan) {
  return dockerUnanswered(plan) || tmuxUnanswered(plan);
}

StopState classifyStop(const StopPlan& plan) {
  if (runtimeUnanswered(plan)) return StopState(kStopUnknown);
  if (plan.Stoppable) {
    if (plan.TargetSource == kSourcePortOwner || plan.TargetSource == kSourceLastLaunch) {
      return StopState(kStopForeignRuntime);
    }
    return StopState(kStopRunning);
  }
  if (plan.TargetSource == kSourceAmbiguous) return StopState(kStopAmbiguousRuntime);
  if (heldByOther(plan) || plan.NameHeldBy || plan.PortHeldBy) return StopState(kStopHeldByOther);
  if (plan.DockerChecked && plan.DockerReachable) return StopState(kStopNotRunning);
  return StopState(kStopUnknown);
}

std::vector<std::string> stopNotes(const StopPlan& plan) {
  if (dockerUnanswered(plan)) {
    // Nothing Docker would have told is known: not whose the port is, nor
    // whether the window's server still runs.
    std::vector<std::string> notes = {
        "Docker did not answer" +
        (plan.DockerError.empty() ? std::string() : " (" + plan.DockerError + ")") +
        ", so whether the active profile's container " + plan.Container +
        " exists is unknown; nothing will be stopped until Docker answers"};
    if (plan.TmuxWindowFound) {
      notes.push_back("the server window " + std::string(kTmuxTarget) +
                      " is open but is left as it is: closing it while its container cannot be "
                      "removed would only detach a server that runs on");
    }
    return notes;
  }
  if (tmuxUnanswered(plan)) {
    // The container is seen, its window is not: removing the one and not
    // closing the other would leave a window nobody can tell apart from a
    // server.
    return {"tmux did not answer (" + plan.TmuxError + "), so whether the server window " +
            std::string(kTmuxTarget) +
            " is open is unknown; nothing will be stopped until tmux "
            "answers"};
  }
  std::vector<std::string> notes = targetNotes(plan);
  if (!plan.SnapshotPreviewNote.empty()) {
    notes.push_back(plan.SnapshotPreviewNote + ", so it names no runtime to stop");
  }
  if (plan.State == kStopHeldByOther) {
    if (heldByOther(plan)) {
      notes.push_back(heldWindowNote(plan.WindowLaunch, plan.Container, "stopped", plan.WindowWay));
    }
    if (plan.NameHeldBy) notes.push_back(nameHeldNote(*plan.NameHeldBy, plan.Container, "stopped"));
    if (plan.PortHeldBy && !(plan.NameHeldBy && *plan.NameHeldBy == *plan.PortHeldBy)) {
      notes.push_back(portHeldNote(*plan.PortHeldBy, plan.Port, "stopped"));
    }
  } else if (plan.TmuxWindowFound && plan.WindowLeftover) {
    for (auto& n :
         leftoverWindowNotes(plan.WindowLaunch, plan.Container,
                             plan.WindowOwned ? "Stop closes it"
                                              : "it is not the active profile's, so Stop leaves it "
                                                "and the next start closes it")) {
      notes.push_back(std::move(n));
    }
  }
  return notes;
}

namespace {

std::vector<std::string> targetNotes(const StopPlan& plan) {
  if (plan.TargetSource == kSourceEarlierLaunch) {
    return {"the active profile's server runs as container " + plan.TargetContainer +
            ", launched from this profile before it was edited (CONTAINER_NAME is now " +
            plan.Container + "); Stop will remove it."};
  }
  if (plan.TargetSource == kSourcePortOwner) {
    return {"the active profile's container " + plan.Container + " is absent, but port " +
            plan.Port + " is held by Varnex runtime " + plan.TargetContainer +
            ModelPart(plan.TargetModel) + "; Stop will remove that runtime."};
  }
  if (plan.TargetSource == kSourceLastLaunch) {
    return {"the active profile's container " + plan.Container +
            " is absent; the last launched Varnex runtime " + plan.TargetContainer +
            ModelPart(plan.TargetModel) + " is still running and will be stopped."};
  }
  if (plan.TargetSource == kSourceAmbiguous) {
    return {
        "more than one Varnex runtime is running; Stop will not pick one automatically. Resolve "
        "the ambiguity (stop one explicitly) and retry."};
  }
  if (plan.PortChecked && plan.PortBusy && !plan.ContainerFound && !heldByOther(plan) &&
      !plan.PortHeldBy && !plan.NameHeldBy) {
    return {"port " + plan.Port +
            " is busy but no Varnex runtime was found to own it; an unknown process owns it and "
            "will not be touched"};
  }
  return {};
}

}  // namespace

std::string blockAfterStop(const StopPlan& plan) {
  if (runtimeUnanswered(plan) || !plan.TargetKnown) return "";
  if (heldByOther(plan)) {
    return "the server window " + std::string(kTmuxTarget) + " runs another profile's server, " +
           windowServerName(plan.WindowLaunch);
  }
  if (plan.NameHeldBy) {
    return "the container name " + plan.Container + " is " + otherServerWords(*plan.NameHeldBy);
  }
  if (plan.PortHeldBy) {
    return "port " + plan.Port + " is held by " + otherServerWords(*plan.PortHeldBy);
  }
  if (plan.PortChecked && plan.PortBusy && !plan.TargetHoldsPort) {
    return "port " + plan.Port + " is held by " +
           (plan.TargetSource == kSourceAmbiguous
                ? std::string("one of several Varnex servers, which the stop does not choose "
                              "between")
                : std::string("a process that is not a Varnex server the stop removes"));
  }
  return "";
}

}  // namespace varnex::runtimeops
