#include "internal/runtimeops/readiness.hpp"

#include "internal/installer/launch/launch.hpp"
#include "internal/installer/runners/tmux_listing.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/probe/launch_snapshot.hpp"
#include "internal/probe/probe_share.hpp"
#include "internal/runtimeops/active_profile.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/runtimeops/port_holder.hpp"
#include "internal/runtimeops/stop_plan.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {

// The profile path file holds one path; anything longer is not one.
constexpr size_t kMaxSnapshotPathBytes = 64 * 1024;

std::string Field(const installer::ProfileEnv& env, const char* key) {
  auto it = env.find(key);
  return it == env.end() ? std::string() : it->second;
}

bool TmuxUnseen(const Readiness& r) { return !r.TmuxError.empty() || !r.TmuxNotChecked.empty(); }

// The profile's own container is there, paused.
bool OwnPaused(const Readiness& r) {
  return r.ContainerFound && sys::EqualFold(sys::TrimSpace(r.ContainerState), "paused");
}

// The open server window runs another profile's server.
bool WindowOther(const Readiness& r) {
  return r.WindowFound && !r.WindowLeftover && !r.WindowOwned && !TmuxUnseen(r);
}

// The first matching row wins; the profile is known to be valid. Only what
// was checked decides: a probe not checked is neither there nor absent.
// Whose a server answering on the port is comes from what its launch
// labelled its container with, never from the model it serves, except
// when Docker was not asked at all.
RuntimeState Classify(const Readiness& r, bool port_unknown) {
  if (r.NameHeldBy) return RuntimeState(kReadyHeldByOther);
  if (r.ContainerRunning) return RuntimeState(kReadyRunning);
  if (OwnPaused(r)) return RuntimeState(kReadyPaused);
  const PortHolder::Kind holder = r.PortOwner.Holder;
  if (r.HealthOK) {
    if (holder == PortHolder::Kind::kActive) return RuntimeState(kReadyRunning);
    if (holder != PortHolder::Kind::kUnknown) {
      return RuntimeState(WindowOther(r) || r.PortHeldBy ? kReadyHeldByOther
                                                         : kReadyForeignRuntime);
    }
    // Whose it is was not told: the profile's own open window serving is
    // its server; otherwise, with Docker asked, it cannot be told.
    if (r.WindowFound && r.WindowOwned && !r.WindowLeftover && !TmuxUnseen(r)) {
      return RuntimeState(kReadyRunning);
    }
    if (r.DockerChecked) return RuntimeState(kReadyDockerUnavailable);
    if (r.ModelsChecked && !r.ServedModel.empty() && !r.ServedModelMatches) {
      return RuntimeState(kReadyForeignRuntime);
    }
    return RuntimeState(kReadyRunning);
  }
  if (r.WindowFound && !r.WindowLeftover && !TmuxUnseen(r)) {
    // An open window is a server starting or serving: the profile's, or
    // another's that holds the window a start would need.
    return RuntimeState(r.WindowOwned ? kReadyRunning : kReadyHeldByOther);
  }
  if (r.DockerChecked && !r.DockerReachable) return RuntimeState(kReadyDockerUnavailable);
  if (TmuxUnseen(r)) return RuntimeState(kReadyUnknown);
  if (!r.HealthNotChecked.empty()) return RuntimeState(kReadyUnknown);
  if (port_unknown || !r.PortNotChecked.empty()) return RuntimeState(kReadyUnknown);
  if (r.PortBusy) {
    if (holder == PortHolder::Kind::kActive) return RuntimeState(kReadyRunning);
    if (r.PortHeldBy) return RuntimeState(kReadyHeldByOther);
    return RuntimeState(kReadyPortBusy);
  }
  return RuntimeState(kReadyReady);
}

// The port in a base URL "http://127.0.0.1:N"; 0 when it holds none.
int PortOfURL(const std::string& base) {
  const size_t colon = base.rfind(':');
  if (colon == std::string::npos) return 0;
  return ParseProfilePort(std::string_view(base).substr(colon + 1));
}

// Why the state is "unknown", when a probe that was not seen made it so.
std::string UnknownNote(const Readiness& r) {
  const std::string window = std::string(kTmuxTarget);
  if (!r.TmuxNotChecked.empty()) {
    return "tmux was not checked (" + r.TmuxNotChecked + "), so whether the server window " +
           window + " is open is unknown; nothing can be started until tmux answers";
  }
  if (!r.TmuxError.empty()) {
    return "tmux did not answer (" + r.TmuxError + "), so whether the server window " + window +
           " is open is unknown; nothing can be started until tmux answers";
  }
  if (!r.HealthNotChecked.empty()) {
    return "the server at " + r.BaseURL + " was not checked (" + r.HealthNotChecked +
           "), so whether a server answers there is unknown; nothing can be started until it "
           "answers";
  }
  if (!r.PortNotChecked.empty()) {
    return "port " + r.Port + " was not checked (" + r.PortNotChecked +
           "), so whether it is free is unknown; nothing can be started until it is";
  }
  return "";
}

}  // namespace

bool modelMatchesProfile(std::string_view served, const installer::ProfileEnv& profile) {
  const std::string_view want = sys::TrimSpace(served);
  if (want.empty()) return false;
  for (const char* key : {"SERVED_MODEL_NAME", "MODEL", "MODEL_SOURCE"}) {
    const std::string value = Field(profile, key);
    const std::string_view v = sys::TrimSpace(value);
    if (v.empty()) continue;
    if (sys::EqualFold(want, v) || sys::EqualFold(want, sys::BaseName(v))) return true;
  }
  return false;
}

ReadinessTmux gatherReadinessTmux(const sys::Context& ctx, const installer::Runner& read) {
  ReadinessTmux out;
  if (!read.Look("tmux").ok()) return out;
  const installer::TmuxListing sessions = installer::ListTmuxSessions(ctx, read);
  if (sessions.Unseen()) {
    out.Err = sessions.Said();
    return out;
  }
  if (!sessions.Answered()) return out;
  out.Available = true;
  out.Session = sessionListed(sys::Join(*sessions.Lines(), "\n"), kSession);
  return out;
}

Readiness GatherReadiness(const sys::Context& ctx, const std::string& home,
                          const installer::Runner* read, const probe::PortFunc& port,
                          const probe::CheckFunc& health, const probe::CheckFunc& models,
                          const std::string& baseURL, std::chrono::milliseconds probe_share) {
  Readiness r;
  const std::chrono::milliseconds share = probe::probeShare(ctx, kReadinessProbes, probe_share);
  const installer::Paths paths = installer::Resolve(home);
  r.MarkerPath = paths.CurrentProfile();
  r.LogPath = paths.CurrentLog();
  r.SnapshotEnvPath = paths.LastLaunchEnv();
  r.SnapshotCommandPath = sys::JoinPath(paths.LogsDir(), "last_launch_command.txt");
  r.SnapshotProfilePathPath = sys::JoinPath(paths.LogsDir(), "last_launch_profile_path.txt");
  r.SnapshotEnvExists = sys::PathExists(r.SnapshotEnvPath);
  r.SnapshotCommandExists = sys::PathExists(r.SnapshotCommandPath);
  r.SnapshotProfilePathExists = sys::PathExists(r.SnapshotProfilePathPath);
  r.LaunchPreviewAvailable =
      r.SnapshotEnvExists && r.SnapshotCommandExists && r.SnapshotProfilePathExists;

  const ActiveProfile active = ReadActiveProfile(paths);
  if (active.Path.empty()) {
    r.ProfileStatus = kProfileNoActive;
    r.State = kReadyMissingActiveProfile;
    return r;
  }
  r.ActiveProfilePath = active.Path;

  // A snapshot of another profile is worth a word, but it does not stop a
  // start: the next start writes a new one.
  if (r.SnapshotProfilePathExists) {
    auto snap = sys::ReadFile(r.SnapshotProfilePathPath, kMaxSnapshotPathBytes);
    if (snap.ok()) {
      r.SnapshotProfilePath = std::string(sys::TrimSpace(*snap));
      r.SnapshotProfileChecked = true;
      r.SnapshotProfileMatches = r.SnapshotProfilePath == r.ActiveProfilePath;
      if (!r.SnapshotProfileMatches) {
        r.Notes.push_back(
            "the active profile differs from the most recent launch preview snapshot");
      }
    }
  }
  if (r.SnapshotEnvExists) {
    const probe::LaunchSnapshot snap = probe::ReadLaunchSnapshot(r.SnapshotEnvPath);
    r.SnapshotPreview = snap.Preview;
    if (snap.Preview) r.Notes.push_back(snap.PreviewNote());
  }

  if (active.Outcome == ProfileRead::kMissingFile) {
    r.ProfileStatus = kProfileMissingFile;
    r.State = kReadyMissingProfileFile;
    return r;
  }
  r.ProfileFound = active.Found;
  if (active.Outcome == ProfileRead::kUnparsable) {
    r.ProfileStatus = kProfileUnparsable;
    r.State = kReadyProfileInvalid;
    r.Notes.push_back("profile could not be parsed: " + active.Err);
    return r;
  }
  r.ProfileName = active.Get("PROFILE_NAME");
  r.Model = active.Get("MODEL");
  r.Image = active.Get("IMAGE");
  r.Container = active.Get("CONTAINER_NAME");
  r.Port = active.Get("PORT");
  r.TPSize = active.Get("TP_SIZE");
  r.ZEAffinityMask = active.Get("ZE_AFFINITY_MASK");
  if (active.Outcome == ProfileRead::kInvalid) {
    r.ProfileStatus = kProfileInvalid;
    r.State = kReadyProfileInvalid;
    r.Notes.push_back(active.Err);
    return r;
  }
  r.ProfileStatus = kProfileFound;

  bool port_unknown = false;
  if (int num = ParseProfilePort(r.Port); num > 0) {
    r.PortNum = num;
    const probe::ProbeTime time(ctx, share);
    if (const auto probed = probe::portWithin(time, port, num)) {
      r.PortChecked = true;
      r.PortBusy = probed->Found;
      r.PortListeners = static_cast<int>(probed->Listeners.size());
    } else {
      r.PortNotChecked = time.notChecked("the port scan did not finish");
    }
  } else {
    port_unknown = true;
    r.Notes.push_back("profile PORT is not a valid number; port state is unknown");
  }

  const std::string own_file = installer::ProfilePathLabel(r.ActiveProfilePath);
  // The labelled listing: whose the container of this name, the window's
  // server and the port are, as their launches labelled them. It is read
  // the way the container was, once one of them is there to tell apart; a
  // listing that is not seen leaves Docker unanswered.
  std::optional<std::vector<dockerContainer>> labelled;
  DockerRoute route = DockerRoute::kAuto;
  auto read_labels = [&](const sys::Context& c) {
    const ContainerListing listing = gatherContainersVia(c, *read, route);
    if (listing.DockerReachable()) {
      labelled = *listing.Containers;
    } else {
      r.DockerReachable = false;
      r.DockerError = listing.DockerErr;
    }
  };
  if (read != nullptr) {
    r.DockerChecked = true;
    const probe::ProbeTime docker_time(ctx, share);
    const ContainerProbe container = gatherContainerState(docker_time.ctx(), *read, r.Container);
    r.DockerReachable = container.DockerReachable;
    r.DockerError = container.DockerErr;
    route = container.ViaGroup ? DockerRoute::kGroup : DockerRoute::kDirect;
    if (r.DockerReachable && (container.Found || (r.PortChecked && r.PortBusy))) {
      read_labels(docker_time.ctx());
    }
    if (!r.DockerReachable) r.DockerNotChecked = docker_time.notChecked("docker did not answer");
    r.ContainerFound = container.Found;
    r.ContainerRunning = container.Running;
    r.ContainerState = container.State;
    if (labelled && r.ContainerFound) {
      r.NameHeldBy = nameHeldIn(*labelled, r.Container, paths, r.ActiveProfilePath);
    }
    if (r.NameHeldBy) {
      // Another profile's launch made it: that profile's server, under the
      // name this profile asks for.
      r.ContainerFound = false;
      r.ContainerRunning = false;
      r.ContainerState.clear();
    }
    r.TmuxChecked = true;
    const probe::ProbeTime tmux_time(ctx, share);
    const ReadinessTmux tmux = gatherReadinessTmux(tmux_time.ctx(), *read);
    r.TmuxAvailable = tmux.Available;
    r.TmuxSession = tmux.Session;
    r.TmuxError = tmux.Err;
    if (r.TmuxSession) {
      const ServerWindow window = gatherServerWindow(tmux_time.ctx(), *read);
      r.WindowFound = window.Found;
      r.TmuxError = window.TmuxErr;
    }
    if (r.WindowFound) {
      r.WindowLaunch = describeServerWindow(tmux_time.ctx(), *read, paths.LastLaunchEnv());
      if (labelled) takeLaunchLabels(r.WindowLaunch, *labelled);
      const WindowVerdict verdict = judgeServerWindow(tmux_time.ctx(), *read, r.WindowLaunch,
                                                      r.Container, r.ContainerRunning, own_file);
      r.WindowOwned = verdict.Owned;
      r.WindowLeftover = verdict.Leftover;
      if (!r.WindowOwned) r.WindowWay = windowStopWay(r.WindowLaunch, paths, r.ActiveProfilePath);
    }
    // With a share of its own, what the window runs is read within tmux's
    // time too: a description cut short leaves the window's server unknown.
    if (!r.TmuxError.empty() || (r.WindowFound && tmux_time.shared())) {
      r.TmuxNotChecked = tmux_time.notChecked("tmux did not answer");
    }
  }

  if ((health || models) && !baseURL.empty()) r.BaseURL = baseURL;
  if (health && !baseURL.empty()) {
    r.HealthChecked = true;
    const probe::ProbeTime time(ctx, share);
    const probe::Result answer = health(time.ctx(), baseURL);
    r.HealthOK = answer.Success;
    if (answer.Status == 0 && !answer.Success) {
      r.HealthNotChecked = time.notChecked(baseURL + "/health did not answer");
    }
  }
  if (models && !baseURL.empty()) {
    r.ModelsChecked = true;
    const probe::ProbeTime time(ctx, share);
    const probe::Result answer = models(time.ctx(), baseURL);
    if (answer.Status == 0 && !answer.Success) {
      r.ModelsNotChecked = time.notChecked(baseURL + "/v1/models did not answer");
    }
    r.ServedModel = std::string(sys::TrimSpace(answer.Model));
    r.ServedModelMatches = modelMatchesProfile(r.ServedModel, active.Env);
  }

  if (r.HealthOK && r.DockerReachable && !labelled) {
    // A server answers: whose it is, is asked of Docker now.
    const probe::ProbeTime time(ctx, share);
    read_labels(time.ctx());
    if (!r.DockerReachable) r.DockerNotChecked = time.notChecked("docker did not answer");
  }
  // The port whose holder is read: the one the server answered on, else the
  // profile's busy port.
  int holder_port = 0;
  if (labelled && (r.HealthOK || (r.PortChecked && r.PortBusy))) {
    holder_port = r.HealthOK && !r.BaseURL.empty() ? PortOfURL(r.BaseURL) : r.PortNum;
    if (holder_port > 0) {
      r.PortOwnerPort = holder_port;
      PortHolding port =
          portHoldingIn(*labelled, holder_port, r.Container, paths, r.ActiveProfilePath);
      r.PortOwner = std::move(port.Owner);
      r.PortHeldBy = std::move(port.HeldBy);
    }
  }
  r.State = Classify(r, port_unknown);
  if (r.HealthOK && !r.ServedModel.empty() && !r.ServedModelMatches &&
      r.PortOwner.Holder != PortHolder::Kind::kActive) {
    r.Notes.push_back("a server is responding on the port, but it is serving " + r.ServedModel +
                      ", not the active profile's model — a different runtime owns the port");
  }
  if ((r.State == kReadyForeignRuntime || r.State == kReadyPortBusy) && read != nullptr) {
    // The advice is what Stop would do now: its own plan, made afresh.
    r.PortAdvice = StopAdvice(PlanStop(ctx, StopOptions{.Home = home, .Read = read, .Port = port}));
  }
  if (r.State == kReadyRunning && r.WindowOwned) {
    if (std::string earlier = earlierLaunchNote(r.WindowLaunch, r.Container); !earlier.empty()) {
      r.Notes.push_back(std::move(earlier));
    }
  }
  if (r.State == kReadyHeldByOther) {
    if (r.NameHeldBy) {
      r.Notes.push_back(nameHeldNote(*r.NameHeldBy, r.Container, "started"));
    } else if (WindowOther(r)) {
      r.Notes.push_back(heldWindowNote(r.WindowLaunch, r.Container, "started", r.WindowWay));
    } else if (r.PortHeldBy) {
      r.Notes.push_back(portHeldNote(*r.PortHeldBy, std::to_string(r.PortOwnerPort), "started"));
    }
  } else if (r.State == kReadyPaused) {
    r.Notes.push_back(pausedNote(r.Container, "started"));
  } else if (r.State == kReadyUnknown && !UnknownNote(r).empty()) {
    r.Notes.push_back(UnknownNote(r));
  } else if (r.State == kReadyDockerUnavailable) {
    const std::string why = !r.DockerNotChecked.empty() ? r.DockerNotChecked : r.DockerError;
    r.Notes.push_back(std::string(r.DockerNotChecked.empty() ? "Docker did not answer"
                                                             : "Docker was not checked") +
                      (why.empty() ? std::string() : " (" + why + ")") +
                      ", so whether the container " + r.Container +
                      " exists or runs is unknown; nothing can be started until Docker answers");
  }
  if (r.WindowLeftover) {
    for (auto& n : leftoverWindowNotes(r.WindowLaunch, r.Container,
                                       "a start closes it before it opens its own")) {
      r.Notes.push_back(std::move(n));
    }
  }
  return r;
}

}  // namespace varnex::runtimeops
