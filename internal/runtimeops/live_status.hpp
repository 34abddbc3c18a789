#pragma once

// Everything the live-status screen shows about the model server, gathered
// in one read-only pass and summed up in one word.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/probe/health.hpp"
#include "internal/probe/launch_snapshot.hpp"
#include "internal/probe/pcie.hpp"
#include "internal/probe/port.hpp"
#include "internal/probe/runner.hpp"
#include "internal/runtimeops/port_holder.hpp"
#include "internal/runtimeops/server_window.hpp"
#include "internal/sys/context.hpp"

namespace varnex::runtimeops {

/// The live-status summary; one of the words below.
using LiveState = std::string;
inline constexpr std::string_view kLiveRunning = "running";
inline constexpr std::string_view kLiveBad = "bad";
inline constexpr std::string_view kLiveOffline = "offline / stopped";
inline constexpr std::string_view kLiveStarting = "starting / not ready";
/// The profile's server ended: its window shows the launch shell's closing
/// line and its container is not running.
inline constexpr std::string_view kLiveExited = "exited";
/// What was checked does not decide: a probe the other words rest on did not
/// answer in its time, or Docker or tmux did not answer at all.
inline constexpr std::string_view kLiveUnknown = "unknown";
/// A server answers on the port with a model, but it is not the active
/// profile's: its container and window are not there, and the server is
/// another profile's container, not Varnex's at all, or serves another model.
inline constexpr std::string_view kLiveForeign = "foreign runtime";
/// The profile's own container is paused: it holds its port and serves
/// nothing until it is resumed.
inline constexpr std::string_view kLivePaused = "paused";

/// The probes of a live-status pass, each given an equal part of its limit
/// unless a share is set: the host facts, the port, the container, tmux,
/// health, the model list, the image and the PCIe links.
inline constexpr int kLiveProbes = 8;

/// The inputs of GatherLiveStatus. Pointers are borrowed and may be null.
struct LiveStatusOptions {
  std::string Home;                         ///< the user's home directory
  const installer::Runner* Read = nullptr;  ///< the start plan's queries; null: none run
  /// Looks up the profile's image ("docker image inspect"); null: the image
  /// is not checked. The read-only runner refuses that form, so the image
  /// check has a runner of its own.
  const installer::ImageRunner* Image = nullptr;
  const probe::Runner* PCIe = nullptr;  ///< the PCIe link status; null: not gathered
  probe::PortFunc Port;                 ///< empty: probe::Port
  probe::CheckFunc Health;              ///< empty: probe::Health
  probe::CheckFunc Models;              ///< empty: probe::Models
  int DefaultPort = 0;  ///< the configured port, used when the profile gives none; <= 0: 8000
  /// The time each probe is given (probe/probe_share.hpp); zero: an equal part of
  /// the context's deadline for each of the kLiveProbes.
  std::chrono::milliseconds ProbeShare{0};
};

/// What the live-status pass found. A plain snapshot.
struct LiveStatus {
  std::string BaseURL;           ///< "http://127.0.0.1:" and Port
  int Port = 0;                  ///< the live port
  bool PortFromProfile = false;  ///< Port is the profile's PORT
  std::string MarkerPath;        ///< copied from the start plan, like the fields below
  std::string ActiveProfilePath;
  bool ProfileFound = false;
  std::string ProfileStatus;
  std::string ProfileName;
  std::string Container;
  std::string Image;
  std::string Model;
  std::string ProfilePort;  ///< the profile's PORT as loaded
  std::string TPSize;       ///< TP_SIZE of the profile
  std::string ZEAffinityMask;
  std::string TmuxTarget;  ///< always "vllm:vllm-server"
  bool DockerChecked = false;
  bool DockerReachable = false;
  /// Why Docker did not answer (its container listing failed or timed out
  /// included): the container is unknown, never "not found".
  std::string DockerErr;
  bool ContainerFound = false;
  bool ContainerRunning = false;
  std::string ContainerState;
  /// Copied from the start plan: the container of the profile's
  /// CONTAINER_NAME is another profile's server, not the profile's.
  std::optional<OtherServer> NameHeldBy;
  bool TmuxChecked = false;
  bool TmuxBinary = false;   ///< tmux is on the path
  bool WindowFound = false;  ///< the server window exists
  /// Why tmux did not answer its listings: the window is unknown, never
  /// "missing".
  std::string TmuxErr;
  /// With the window, copied from the start plan: what it shows and which
  /// launch it runs, whether it is another's than the profile's, whether its
  /// command has ended with its container not running.
  ServerWindowLaunch WindowLaunch;
  bool WindowOther = false;
  bool WindowLeftover = false;
  bool PortChecked = false;  ///< the profile's port was probed
  int PortListeners = 0;
  /// Why a probe was not checked: it did not answer in the time it was given
  /// (probe::ProbeTime::notChecked), so what it would have told is unknown. "" when
  /// it answered, in its own words a failure included. The first three are
  /// copied from the start plan.
  std::string PortNotChecked;
  std::string DockerNotChecked;
  std::string TmuxNotChecked;
  std::string HealthNotChecked;
  std::string ModelsNotChecked;
  std::string ImageNotChecked;
  std::string PCIeNotChecked;
  probe::Result Health;   ///< the health check at BaseURL
  probe::Result Models;   ///< the model-list check at BaseURL
  std::string LiveModel;  ///< the first served model id
  /// LiveModel is the active profile's model (modelMatchesProfile).
  bool LiveModelMatches = false;
  /// Who publishes the live port, read when a server answers there while
  /// the profile's own container and window are not seen serving; kUnknown
  /// when not read.
  PortHolder Holder;
  bool HolderRead = false;
  probe::LaunchSnapshot Launch;
  std::string LogPath;  ///< "logs/current.log" under the state root
  bool LogExists = false;
  std::string ImageRef;  ///< the profile's image, when it has one
  bool ImageChecked = false;
  bool ImagePresent = false;
  /// Why Docker could not tell whether the image is there (the look failed
  /// another way than "No such image"): then it is unknown, never missing.
  std::string ImageErr;
  probe::PCIeStatus PCIe;
  bool PCIeChecked = false;
  LiveState State;
};

/// Gathers the live status of the active profile: the start plan (no start
/// or cleanup runner), the profile's TP_SIZE and ZE_AFFINITY_MASK, both
/// HTTP checks at the live port (the profile's PORT, else DefaultPort, else
/// 8000), the log, the last-launch snapshot, the image (only with an image
/// runner, an image and a reachable Docker) and the PCIe links of the cards
/// under "/sys" (only with a PCIe runner). Each probe runs within its share
/// of `ctx` (ProbeShare); one that does not answer in it is not checked, and
/// says why. Never fails, produces no notes and changes nothing.
LiveStatus GatherLiveStatus(const sys::Context& ctx, const LiveStatusOptions& opts);

/// "logs/last_launch.env" under the state root.
std::string launchSnapshotPath(const installer::Paths& paths);

/// The summary of a gathered status, from what was checked only, first
/// matching rule winning: a healthy server with a model is "running" when it
/// is the profile's (its container runs or its live window is there, or the
/// port's holder is the profile's own container, or, Docker not asked at
/// all, the model is the profile's), else "foreign runtime", and "unknown"
/// when Docker was asked and whose it is could not be told;
/// healthy without a model list answer, "bad"; the profile's window left by
/// a server that ended, "exited"; the profile's container paused, "paused"; no health answer:
/// "offline / stopped" with nothing there, "bad" with only listeners, "starting / not ready" with
/// the profile's container or live window; otherwise "starting / not ready" when anything is there,
/// else "offline / stopped". A window that is not the profile's counts for nothing. What Docker,
/// tmux or the port scan did not tell is unknown, never absent; a probe not checked is no answer:
/// where the rule that applies needs what was not seen, "unknown".
LiveState classifyLive(const LiveStatus& status);

}  // namespace varnex::runtimeops
