#include "internal/runtimeops/live_status.hpp"

#include <fmt/format.h>

#include <optional>

#include "internal/installer/images/pull.hpp"
#include "internal/installer/launch/launch.hpp"
#include "internal/probe/probe_share.hpp"
#include "internal/runtimeops/active_profile.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/runtimeops/readiness.hpp"
#include "internal/runtimeops/start_plan.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {

constexpr int kFallbackPort = 8000;

std::string Field(const installer::ProfileEnv& env, const char* key) {
  auto it = env.find(key);
  return it == env.end() ? std::string() : it->second;
}

void CopyPlan(const StartPlan& plan, LiveStatus& s) {
  s.MarkerPath = plan.MarkerPath;
  s.ActiveProfilePath = plan.ActiveProfilePath;
  s.ProfileFound = plan.ProfileFound;
  s.ProfileStatus = plan.ProfileStatus;
  s.ProfileName = plan.ProfileName;
  s.Container = plan.Container;
  s.Image = plan.Image;
  s.Model = plan.Model;
  s.ProfilePort = plan.Port;
  s.DockerChecked = plan.DockerChecked;
  s.DockerReachable = plan.DockerReachable;
  s.DockerErr = plan.DockerErr;
  s.ContainerFound = plan.ContainerFound;
  s.ContainerRunning = plan.ContainerRunning;
  s.ContainerState = plan.ContainerState;
  s.NameHeldBy = plan.NameHeldBy;
  s.TmuxChecked = plan.TmuxChecked;
  s.TmuxBinary = plan.TmuxBinary;
  s.WindowFound = plan.WindowFound;
  s.TmuxErr = plan.TmuxErr;
  s.WindowLaunch = plan.WindowLaunch;
  s.WindowOther = plan.WindowFound && !plan.WindowOwned;
  s.WindowLeftover = plan.WindowLeftover;
  s.PortChecked = plan.PortChecked;
  s.PortListeners = plan.PortListeners;
  s.PortNotChecked = plan.PortNotChecked;
  s.DockerNotChecked = plan.DockerNotChecked;
  s.TmuxNotChecked = plan.TmuxNotChecked;
}

// An HTTP check within its own time; one that got no response before that
// time ended was not checked.
probe::Result CheckWithin(const sys::Context& ctx, std::chrono::milliseconds share,
                          const probe::CheckFunc& check, const probe::CheckFunc& fallback,
                          const std::string& base, std::string_view path,
                          std::string* not_checked) {
  const probe::ProbeTime time(ctx, share);
  probe::Result r = check ? check(time.ctx(), base) : fallback(time.ctx(), base);
  if (r.Status == 0 && !r.Success) {
    *not_checked = time.notChecked(base + std::string(path) + " did not answer");
  }
  return r;
}

}  // namespace

std::string launchSnapshotPath(const installer::Paths& paths) { return paths.LastLaunchEnv(); }

LiveStatus GatherLiveStatus(const sys::Context& ctx, const LiveStatusOptions& opts) {
  LiveStatus s;
  const std::chrono::milliseconds share = probe::probeShare(ctx, kLiveProbes, opts.ProbeShare);
  StartOptions plan_opts;
  plan_opts.Home = opts.Home;
  plan_opts.Read = opts.Read;
  plan_opts.Port = opts.Port;
  plan_opts.ProbeShare = share;
  const StartPlan plan = PlanStart(ctx, plan_opts);
  CopyPlan(plan, s);
  s.TmuxTarget = std::string(kTmuxTarget);

  // The screen shows the profile's GPU layout even when the profile would
  // not start; an unreadable profile simply shows none.
  const installer::Paths paths = installer::Resolve(opts.Home);
  if (plan.ProfileFound) {
    const ActiveProfile active = ReadActiveProfile(paths);
    if (active.Outcome == ProfileRead::kInvalid || active.Outcome == ProfileRead::kValid) {
      s.TPSize = Field(active.Env, "TP_SIZE");
      s.ZEAffinityMask = Field(active.Env, "ZE_AFFINITY_MASK");
    }
  }
  installer::ProfileEnv profile_env;
  if (plan.ProfileFound) profile_env = ReadActiveProfile(paths).Env;

  if (plan.PortNum > 0) {
    s.Port = plan.PortNum;
    s.PortFromProfile = true;
  } else {
    s.Port = opts.DefaultPort > 0 ? opts.DefaultPort : kFallbackPort;
  }
  s.BaseURL = fmt::format("http://127.0.0.1:{}", s.Port);

  s.Health = CheckWithin(ctx, share, opts.Health, probe::Health, s.BaseURL, "/health",
                         &s.HealthNotChecked);
  s.Models = CheckWithin(ctx, share, opts.Models, probe::Models, s.BaseURL, "/v1/models",
                         &s.ModelsNotChecked);
  s.LiveModel = s.Models.Model;
  s.LiveModelMatches = modelMatchesProfile(s.LiveModel, profile_env);
  const bool own_serving =
      s.ContainerRunning || (s.WindowFound && !s.WindowOther && !s.WindowLeftover);
  if (s.Health.Success && !own_serving && opts.Read != nullptr && plan.DockerReachable) {
    // A server answers, and nothing of the profile's is seen serving: whose
    // it is decides the word.
    const probe::ProbeTime time(ctx, share);
    s.Holder = ReadPortHolder(time.ctx(), opts.Read, s.Port, plan.Container,
                              installer::ProfilePathLabel(plan.ActiveProfilePath), true);
    s.HolderRead = true;
  }

  s.LogPath = paths.CurrentLog();
  s.LogExists = sys::PathExists(s.LogPath);
  s.Launch = probe::ReadLaunchSnapshot(launchSnapshotPath(paths));

  s.ImageRef = plan.Image;
  if (opts.Image != nullptr && !plan.Image.empty() && plan.DockerReachable) {
    s.ImageChecked = true;
    // Only Docker's "No such image" says the image is missing; any other
    // failure of the look leaves it unknown.
    const probe::ProbeTime time(ctx, share);
    const installer::ImagePresence image =
        installer::CheckImagePresence(time.ctx(), opts.Image, plan.Image);
    s.ImagePresent = image.Present;
    s.ImageErr = image.Err;
    if (!image.Err.empty()) s.ImageNotChecked = time.notChecked("docker did not answer");
  }

  if (opts.PCIe != nullptr) {
    s.PCIeChecked = true;
    const probe::ProbeTime time(ctx, share);
    s.PCIe = probe::GatherPCIe(time.ctx(), *opts.PCIe);
    if (!s.PCIe.Success) s.PCIeNotChecked = time.notChecked("xpu-smi did not answer");
  }

  s.State = classifyLive(s);
  return s;
}

LiveState classifyLive(const LiveStatus& s) {
  // What Docker and tmux did not answer is not known to be absent: a probe
  // that was not asked (no profile, no runner) tells nothing is there.
  const bool docker_unseen = s.DockerChecked && !s.DockerReachable;
  const bool tmux_unseen =
      s.TmuxChecked && s.TmuxBinary && (!s.TmuxErr.empty() || !s.TmuxNotChecked.empty());
  const bool own_window = s.WindowFound && !s.WindowOther && !tmux_unseen;
  const bool live_window = own_window && !s.WindowLeftover;
  std::optional<bool> present;  // the profile's container runs or its window serves
  if (s.ContainerRunning || live_window) {
    present = true;
  } else if (!docker_unseen && !tmux_unseen) {
    present = false;
  }
  std::optional<int> listeners;
  if (s.PortNotChecked.empty()) listeners = s.PortListeners;
  std::optional<bool> anything;
  if (present == true || (listeners && *listeners > 0)) {
    anything = true;
  } else if (present == false && listeners) {
    anything = false;
  }
  const bool health_seen = s.HealthNotChecked.empty();
  const bool models_seen = s.ModelsNotChecked.empty();

  if (s.Health.Success) {
    if (!models_seen) return LiveState(kLiveUnknown);
    if (s.Models.Success && !s.LiveModel.empty()) {
      if (present == true || s.ActiveProfilePath.empty()) return LiveState(kLiveRunning);
      // Nothing of the profile's is seen serving: the server is the
      // profile's only when the port's holder is its own container, or,
      // with the holder not known, when it serves the profile's model.
      const bool holder_known = s.HolderRead && s.Holder.Holder != PortHolder::Kind::kUnknown;
      if (holder_known) {
        return LiveState(s.Holder.Holder == PortHolder::Kind::kActive ? kLiveRunning
                                                                      : kLiveForeign);
      }
      // Whose it is cannot be told while Docker does not say: the model it
      // serves is no answer to that. Without Docker asked at all, it is all
      // there is.
      if (s.DockerChecked) return LiveState(kLiveUnknown);
      return LiveState(s.LiveModelMatches ? kLiveRunning : kLiveForeign);
    }
    if (!s.Models.Success) return LiveState(kLiveBad);
  }
  if (own_window && s.WindowLeftover && !s.Health.Success) return LiveState(kLiveExited);
  if (s.ContainerFound && !s.Health.Success &&
      sys::EqualFold(sys::TrimSpace(s.ContainerState), "paused")) {
    return LiveState(kLivePaused);
  }
  if (!health_seen || !s.Health.Err.empty()) {
    if (anything == false) return LiveState(kLiveOffline);
    if (!health_seen) return LiveState(kLiveUnknown);
    if (present == true) return LiveState(kLiveStarting);
    if (present == false && listeners) return LiveState(kLiveBad);
    return LiveState(kLiveUnknown);
  }
  if (!anything) return LiveState(kLiveUnknown);
  return LiveState(*anything ? kLiveStarting : kLiveOffline);
}

}  // namespace varnex::runtimeops
