#pragma once

// Whether the active profile can be started now, and what of the runtime is
// already there. Read-only: the probes come in as parameters.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/launch/launch.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/probe/health.hpp"
#include "internal/probe/port.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/runtimeops/server_window.hpp"
#include "internal/sys/context.hpp"

namespace varnex::runtimeops {

/// The readiness classification; one of the words below.
using RuntimeState = std::string;
inline constexpr std::string_view kReadyMissingActiveProfile = "missing active profile";
inline constexpr std::string_view kReadyMissingProfileFile = "missing profile file";
inline constexpr std::string_view kReadyProfileInvalid = "profile invalid";
inline constexpr std::string_view kReadyRunning = "running";
inline constexpr std::string_view kReadyForeignRuntime = "foreign runtime";
/// Another profile's server holds the server window, the profile's
/// container name or its port.
inline constexpr std::string_view kReadyHeldByOther = "held by another profile";
/// The profile's own container is paused: it serves nothing until resumed.
inline constexpr std::string_view kReadyPaused = "paused";
/// Docker did not answer, so the profile's container is not known.
inline constexpr std::string_view kReadyDockerUnavailable = "docker unavailable";
inline constexpr std::string_view kReadyUnknown = "unknown";
inline constexpr std::string_view kReadyPortBusy = "port busy";
inline constexpr std::string_view kReadyReady = "ready";

/// What the readiness check found. A plain snapshot; only State "ready"
/// lets a start go ahead.
struct Readiness {
  std::string MarkerPath;               ///< ".current_profile" in the state root
  std::string ActiveProfilePath;        ///< the marker's content, trimmed
  bool ProfileFound = false;            ///< the profile file exists
  std::string ProfileStatus;            ///< "no active profile set" ... "found"
  std::string ProfileName;              ///< PROFILE_NAME as loaded ("" when absent)
  std::string Model;                    ///< MODEL
  std::string Image;                    ///< IMAGE
  std::string Container;                ///< CONTAINER_NAME
  std::string Port;                     ///< PORT as written
  int PortNum = 0;                      ///< 0 unless PORT is a number from 1 to 65535
  std::string TPSize;                   ///< TP_SIZE
  std::string ZEAffinityMask;           ///< ZE_AFFINITY_MASK
  std::string LogPath;                  ///< "logs/current.log" under the state root
  std::string SnapshotEnvPath;          ///< "logs/last_launch.env"
  std::string SnapshotCommandPath;      ///< "logs/last_launch_command.txt"
  std::string SnapshotProfilePathPath;  ///< "logs/last_launch_profile_path.txt"
  bool SnapshotEnvExists = false;
  bool SnapshotCommandExists = false;
  bool SnapshotProfilePathExists = false;
  bool LaunchPreviewAvailable = false;  ///< all three snapshot files exist
  std::string SnapshotProfilePath;      ///< the profile path file's content, trimmed
  bool SnapshotProfileChecked = false;  ///< that file was read
  bool SnapshotProfileMatches = false;  ///< it names ActiveProfilePath exactly
  /// "last_launch.env" is a dry-run preview's (probe::LaunchSnapshot::
  /// Preview): nothing was launched from it; a note says so.
  bool SnapshotPreview = false;
  bool PortChecked = false;
  bool PortBusy = false;
  int PortListeners = 0;
  bool DockerChecked = false;    ///< the container query was attempted
  bool DockerReachable = false;  ///< Docker answered, directly or through the docker group
  std::string DockerError;       ///< why it did not, when it did not
  bool ContainerFound = false;
  bool ContainerRunning = false;
  std::string ContainerState;
  bool TmuxChecked = false;    ///< the tmux query was attempted
  bool TmuxAvailable = false;  ///< "tmux ls" succeeded
  bool TmuxSession = false;    ///< the session "vllm" is listed
  bool WindowFound = false;    ///< that session has the window "vllm-server"
  /// Why tmux did not answer its session or window listing (for another
  /// reason than no server or no session "vllm"): whether the window is
  /// open is unknown. "" when tmux answered.
  std::string TmuxError;
  /// With the window: what it shows and which launch it runs.
  ServerWindowLaunch WindowLaunch;
  bool WindowOwned = false;     ///< it runs the active profile's container
  bool WindowLeftover = false;  ///< its command ended and its container is not running
  /// With a window that is not the active profile's: the way that stops the
  /// server it runs (windowStopWay).
  std::string WindowWay;
  /// The container of the profile's CONTAINER_NAME is another profile's
  /// server (its launch labelled it): ContainerFound stays false.
  std::optional<OtherServer> NameHeldBy;
  /// Who publishes the port the server was asked on, from Docker's labelled
  /// listing; read when a server answers there or the port is busy, and
  /// kUnknown otherwise (or when Docker was not asked or did not answer).
  PortHolder PortOwner;
  int PortOwnerPort = 0;  ///< the port PortOwner was read for
  /// That holder is another profile's server.
  std::optional<OtherServer> PortHeldBy;
  std::string BaseURL;  ///< the server the HTTP checks asked; "" when they did not
  bool HealthChecked = false;
  bool HealthOK = false;
  bool ModelsChecked = false;
  std::string ServedModel;  ///< the first served model id, trimmed
  bool ServedModelMatches = false;
  /// Why a probe was not checked: it did not answer in the time it was given
  /// (probe::ProbeTime::notChecked), so what it would have told is unknown, never a
  /// failure. "" when it answered, in its own words a failure included.
  std::string PortNotChecked;
  std::string DockerNotChecked;
  std::string TmuxNotChecked;
  std::string HealthNotChecked;
  std::string ModelsNotChecked;
  RuntimeState State;
  /// With State "foreign runtime" or "port busy": the way to free the port
  /// that works, from a fresh stop plan (StopAdvice); "" when none was made
  /// (no runner, or another state).
  std::string PortAdvice;
  std::vector<std::string> Notes;  ///< in the order produced
};

/// Checks the active profile of `home`'s state root: the marker and the
/// profile, the last-launch snapshot files, the profile's port through
/// `port` (empty: probe::Port), the profile's container, the tmux session
/// "vllm" and its server window (whose it is, whether its server exited)
/// through `read` (null: none is asked), and the server at `baseURL` through
/// `health` and `models` (each skipped when empty; both skipped when
/// `baseURL` is empty). A window that holds another profile's server, and a
/// Docker that does not answer (or whose container listing failed), are
/// states of their own: neither lets a start go ahead; a tmux that does not
/// answer, and a port scan or health check not checked, make the state
/// "unknown", with a note. Never fails and changes nothing. Each of the
/// kReadinessProbes runs within its share of `ctx` (probe::probeShare of `probe_share`: zero, an
/// equal part of its deadline); one that does not answer in it is not
/// checked, and says why.
Readiness GatherReadiness(const sys::Context& ctx, const std::string& home,
                          const installer::Runner* read, const probe::PortFunc& port,
                          const probe::CheckFunc& health, const probe::CheckFunc& models,
                          const std::string& baseURL,
                          std::chrono::milliseconds probe_share = std::chrono::milliseconds(0));

/// The probes of a readiness check: the port, the container, tmux, health
/// and the model list.
inline constexpr int kReadinessProbes = 5;

/// Whether the served model is the profile's: the trimmed id equals, ignoring
/// ASCII case, one of SERVED_MODEL_NAME, MODEL and MODEL_SOURCE (each
/// trimmed, when non-empty) or the last path element of one. An empty id
/// never matches.
bool modelMatchesProfile(std::string_view served, const installer::ProfileEnv& profile);

/// Whether tmux answers and lists the session "vllm".
struct ReadinessTmux {
  bool Available = false;  ///< tmux is on the path and "tmux ls" succeeded
  bool Session = false;    ///< a line of "tmux ls" names the session "vllm"
  /// Why "tmux ls" was not seen (installer::TmuxListing); "" when tmux answered
  /// or said no server runs.
  std::string Err;

  bool operator==(const ReadinessTmux&) const = default;
};

/// Look of tmux, then "tmux ls" (installer::ListTmuxSessions): no tmux or no
/// server gives (false, false); any other failure of the listing is unseen
/// (Err).
ReadinessTmux gatherReadinessTmux(const sys::Context& ctx, const installer::Runner& read);

}  // namespace varnex::runtimeops
