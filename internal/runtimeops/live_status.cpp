#include "internal/runtimeops/live_status.hpp"

#include <fmt/format.h>

#include "internal/installer/images/pull.hpp"
#include "internal/installer/launch/launch.hpp"
#include "internal/runtimeops/active_profile.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/runtimeops/start_plan.hpp"
#include "internal/sys/files.hpp"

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
  s.TmuxChecked = plan.TmuxChecked;
  s.TmuxBinary = plan.TmuxBinary;
  s.WindowFound = plan.WindowFound;
  s.TmuxErr = plan.TmuxErr;
  s.WindowLaunch = plan.WindowLaunch;
  s.WindowOther = plan.WindowFound && !plan.WindowOwned;
  s.WindowLeftover = plan.WindowLeftover;
  s.PortChecked = plan.PortChecked;
  s.PortListeners = plan.PortListeners;
}

}  // namespace

std::string launchSnapshotPath(const installer::Paths& paths) { return paths.LastLaunchEnv(); }

LiveStatus GatherLiveStatus(const sys::Context& ctx, const LiveStatusOptions& opts) {
  LiveStatus s;
  StartOptions plan_opts;
  plan_opts.Home = opts.Home;
  plan_opts.Read = opts.Read;
  plan_opts.Port = opts.Port;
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

  if (plan.PortNum > 0) {
    s.Port = plan.PortNum;
    s.PortFromProfile = true;
  } else {
    s.Port = opts.DefaultPort > 0 ? opts.DefaultPort : kFallbackPort;
  }
  s.BaseURL = fmt::format("http://127.0.0.1:{}", s.Port);

  s.Health = opts.Health ? opts.Health(ctx, s.BaseURL) : probe::Health(ctx, s.BaseURL);
  s.Models = opts.Models ? opts.Models(ctx, s.BaseURL) : probe::Models(ctx, s.BaseURL);
  s.LiveModel = s.Models.Model;

  s.LogPath = paths.CurrentLog();
  s.LogExists = sys::PathExists(s.LogPath);
  s.Launch = probe::ReadLaunchSnapshot(launchSnapshotPath(paths));

  s.ImageRef = plan.Image;
  if (opts.Image != nullptr && !plan.Image.empty() && plan.DockerReachable) {
    s.ImageChecked = true;
    // Only Docker's "No such image" says the image is missing; any other
    // failure of the look leaves it unknown.
    const installer::ImagePresence image =
        installer::CheckImagePresence(ctx, opts.Image, plan.Image);
    s.ImagePresent = image.Present;
    s.ImageErr = image.Err;
  }

  if (opts.PCIe != nullptr) {
    s.PCIeChecked = true;
    s.PCIe = probe::GatherPCIe(ctx, *opts.PCIe);
  }

  s.State = classifyLive(s);
  return s;
}

LiveState classifyLive(const LiveStatus& s) {
  const bool own_window = s.WindowFound && !s.WindowOther;
  const bool present = s.ContainerRunning || (own_window && !s.WindowLeftover);
  const bool anything = present || s.PortListeners > 0;
  if (s.Health.Success && s.Models.Success && !s.LiveModel.empty()) {
    return LiveState(kLiveRunning);
  }
  if (s.Health.Success && !s.Models.Success) return LiveState(kLiveBad);
  if (own_window && s.WindowLeftover && !s.Health.Success) return LiveState(kLiveExited);
  if (!s.Health.Err.empty()) {
    if (!anything) return LiveState(kLiveOffline);
    if (!present) return LiveState(kLiveBad);
    return LiveState(kLiveStarting);
  }
  return LiveState(anything ? kLiveStarting : kLiveOffline);
}

}  // namespace varnex::runtimeops
