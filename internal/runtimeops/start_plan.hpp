#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/launch/launch.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/probe/port.hpp"
#include "internal/runtimeops/active_profile.hpp"
#include "internal/runtimeops/client_env.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/runtimeops/launch_watch.hpp"
#include "internal/runtimeops/server_window.hpp"
#include "internal/runtimeops/start_runner.hpp"
#include "internal/sys/context.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"

namespace varnex::runtimeops {

/// The start state of a plan; one of the words below.
using StartState = std::string;
inline constexpr std::string_view kStartMissingActiveProfile = kPlanMissingActiveProfile;
inline constexpr std::string_view kStartMissingProfileFile = kPlanMissingProfileFile;
inline constexpr std::string_view kStartProfileInvalid = kPlanProfileInvalid;
inline constexpr std::string_view kStartUnsafeContainerName = kPlanUnsafeContainerName;
/// The state root fails installer::CheckRootPath, so it cannot be mounted at /work.
inline constexpr std::string_view kStartUnsafeStateRoot = "unsafe state root";
inline constexpr std::string_view kStartDockerUnavailable = "docker unavailable";
inline constexpr std::string_view kStartTmuxUnavailable = "tmux unavailable";
inline constexpr std::string_view kStartUnknown = "unknown";
inline constexpr std::string_view kStartAlreadyRunning = "already running";
/// Another profile's server (or one whose launch cannot be read) holds what
/// the start needs: the server window, the profile's container name or its
/// port. Nothing of it is the active profile's to replace.
inline constexpr std::string_view kStartHeldByOther = "held by another profile";
/// The profile's own container is paused: it holds its name and port and
/// serves nothing until it is resumed.
inline constexpr std::string_view kStartPaused = "paused";
inline constexpr std::string_view kStartPortBusy = "port busy";
inline constexpr std::string_view kStartStaleStoppedContainer = "stale stopped container";
/// The server window's command has ended and its container is not running:
/// the start closes that window, then opens its own.
inline constexpr std::string_view kStartLeftoverWindow = "leftover server window";
inline constexpr std::string_view kStartReady = "ready";

/// The options of PlanStart and ExecuteStart (also handed on by the restart
/// and the live status). Pointers are borrowed and may be null.
struct StartOptions {
  std::string Home;                                   ///< the roots come from ResolveForHome of it
  const installer::Runner* Read = nullptr;            ///< read-only runner; null: no command runs
  probe::PortFunc Port;                               ///< empty: probe::Port
  const StartRunner* Mut = nullptr;                   ///< the execution's tmux runner
  const uninstaller::CleanupRunner* Clean = nullptr;  ///< the execution's stale-container removal
  std::string Now;                                    ///< time stamp copied into the report
  /// Where the execution reads the Docker client settings it hands the server
  /// window; empty: the process environment.
  EnvLookup Getenv;
  /// How long the execution watches its launch through Read (WatchLaunch);
  /// zero: not at all, the start is reported as sent.
  std::chrono::milliseconds LaunchWatch = kLaunchWatchLimit;
  /// The time each probe of the plan (the host facts, the port, the
  /// container, tmux) is given, so one that hangs leaves the others theirs
  /// (probe/probe_share.hpp); zero: every one runs under the caller's context
  /// alone, as a start that acts on the plan needs.
  std::chrono::milliseconds ProbeShare{0};
};

/// What a start would run and whether it may. A plain snapshot.
struct StartPlan {
  std::string MarkerPath;
  std::string ActiveProfilePath;
  bool ProfileFound = false;
  std::string ProfileStatus;
  std::string ProfileName;
  std::string Container;
  std::string Image;
  std::string Model;
  std::string Port;  ///< PORT as written
  int PortNum = 0;   ///< 0 unless PORT is a number from 1 to 65535
  bool ContainerSafe = false;
  bool LocalModel = false;
  bool ModelMounted = false;
  std::string LogPath;
  std::string TmuxTarget;  ///< always "vllm:vllm-server"
  /// The launch line as shown and recorded (tokens as "[redacted]",
  /// installer::ShownLaunchWord); the line that runs is built from Preview.
  std::string Command;
  /// The argument vectors as shown (tokens as "[redacted]").
  std::vector<std::string> DockerArgs;
  std::vector<std::string> VLLMArgs;
  bool DockerChecked = false;
  bool DockerPresent = false;
  bool DockerReachable = false;
  /// Why Docker did not answer, in its own words when it gave any; "" when
  /// it answered or was not asked.
  std::string DockerErr;
  bool ContainerFound = false;
  bool ContainerRunning = false;
  std::string ContainerState;
  bool TmuxChecked = false;
  bool TmuxBinary = false;
  bool TmuxServer = false;
  bool SessionFound = false;
  bool WindowFound = false;
  /// Why tmux did not answer its session or window listing (for another
  /// reason than no server or no session): whether the server window is
  /// open is unknown, and nothing is started. "" when tmux answered.
  std::string TmuxErr;
  /// With the window: what it shows and which launch it runs.
  ServerWindowLaunch WindowLaunch;
  bool WindowOwned = false;     ///< it runs the active profile's container
  bool WindowLeftover = false;  ///< its command ended and its container is not running
  /// With a window that is not the active profile's: the way that stops the
  /// server it runs (windowStopWay).
  std::string WindowWay;
  /// The container of the profile's CONTAINER_NAME is another profile's
  /// server (its launch labelled it with that profile's file): ContainerFound
  /// stays false, and nothing is started or removed under that name.
  std::optional<OtherServer> NameHeldBy;
  /// Who publishes the profile's port, from Docker's labelled listing; read
  /// when the port is busy (kUnknown otherwise, or when Docker was not asked).
  PortHolder PortOwner;
  /// That holder is another profile's server (PortHolder::OtherProfile).
  std::optional<OtherServer> PortHeldBy;
  bool PortChecked = false;
  bool PortBusy = false;
  int PortListeners = 0;
  /// Why a probe was not checked: it did not answer in the time it was given
  /// (probe::ProbeTime::notChecked), so what it would have told is unknown, not
  /// absent. "" when it answered (in its own words, a failure included).
  std::string PortNotChecked;
  std::string DockerNotChecked;
  std::string TmuxNotChecked;
  StartState State;
  bool TargetKnown = false;  ///< the profile is valid and its container name safe
  bool Startable = false;
  /// The full launch, real values included: only the execution runs it.
  installer::LaunchPreview Preview;
  std::vector<std::string> Notes;
};

/// Plans a start of the active profile: reads the marker and the profile,
/// applies the container naming policy, gathers the host facts, builds the
/// launch, probes the port, the profile's container and tmux, and decides
/// the start state. A word of the launch that holds a token, a profile value
/// or the profile file's name (installer::CheckLaunchWords), makes the state
/// "profile invalid", its reason a note, whatever the host says. A port scan
/// that did not finish makes the state "unknown", a tmux that did not answer
/// in its time "tmux unavailable". Never fails and changes nothing; no
/// deadline of its own (every command runs under `ctx`, each probe within
/// its share when the options give one).
StartPlan PlanStart(const sys::Context& ctx, const StartOptions& opts);

/// The notes of the plan's state (none for most states).
std::vector<std::string> startNotes(const StartPlan& plan);

/// What tmux has of the start's layout.
struct StartTmux {
  bool Binary = false;   ///< tmux is on the runner's path
  bool Server = false;   ///< "tmux ls" succeeded
  bool Session = false;  ///< the session "vllm" is listed
  bool Window = false;   ///< that session has the window "vllm-server"
  /// Why a listing was not seen (installer::TmuxListing): the answers after it
  /// are unknown, not false. "" when tmux answered or said nothing is there.
  std::string Err;

  bool operator==(const StartTmux&) const = default;
};

/// Look of tmux, "tmux ls", and, with the session, its window listing
/// (installer::ListTmuxSessions, ListVllmWindows): no server leaves the
/// later answers false, as does a session that is gone by the window
/// listing; any other failure is unseen (Err).
StartTmux gatherStartTmux(const sys::Context& ctx, const installer::Runner& read);

}  // namespace varnex::runtimeops
