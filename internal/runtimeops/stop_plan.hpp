#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/runners/runner.hpp"
#include "internal/probe/health.hpp"
#include "internal/probe/port.hpp"
#include "internal/runtimeops/active_profile.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/runtimeops/server_window.hpp"
#include "internal/sys/context.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"

namespace varnex::runtimeops {

/// The classification of a stop plan; one of the words below.
using StopState = std::string;
inline constexpr std::string_view kStopMissingActiveProfile = kPlanMissingActiveProfile;
inline constexpr std::string_view kStopMissingProfileFile = kPlanMissingProfileFile;
inline constexpr std::string_view kStopProfileInvalid = kPlanProfileInvalid;
inline constexpr std::string_view kStopUnsafeContainerName = kPlanUnsafeContainerName;
inline constexpr std::string_view kStopRunning = "running";
inline constexpr std::string_view kStopForeignRuntime = "foreign runtime";
inline constexpr std::string_view kStopAmbiguousRuntime = "ambiguous runtime";
/// Another profile's server holds what the active profile needs: the server
/// window, the profile's container name or its port. It is not the active
/// profile's to stop, and nothing else is either.
inline constexpr std::string_view kStopHeldByOther = "held by another profile";
inline constexpr std::string_view kStopNotRunning = "not running";
inline constexpr std::string_view kStopUnknown = "unknown";

/// How the stop target was chosen; one of the words below.
using StopTargetSource = std::string;
inline constexpr std::string_view kSourceExact = "exact";           ///< the profile's own container
inline constexpr std::string_view kSourcePortOwner = "port-owner";  ///< ours, publishing the port
inline constexpr std::string_view kSourceLastLaunch = "last-launch";  ///< ours, the last launched
inline constexpr std::string_view kSourceAmbiguous = "ambiguous";     ///< more than one of ours
/// The active profile's own server under the name of an earlier launch: the
/// container its launch labelled with the profile's file
/// (dockerContainer::launchedFrom), as after an edit of CONTAINER_NAME.
inline constexpr std::string_view kSourceEarlierLaunch = "earlier launch";

/// The input of PlanStop and ExecuteStop. Pointers are borrowed and may be
/// null.
struct StopOptions {
  std::string Home;                                 ///< the state root is resolved from it
  const installer::Runner* Read = nullptr;          ///< docker and tmux queries; null: none run
  probe::PortFunc Port;                             ///< empty: probe::Port
  const uninstaller::CleanupRunner* Mut = nullptr;  ///< used only by ExecuteStop
  probe::CheckFunc Health;                          ///< ExecuteStop's re-probe; empty: none
  std::string Now;  ///< copied into the report; not read by the plan
};

/// One of several competing runtimes.
struct StopCandidate {
  std::string Name;
  std::string Image;
  std::string Model;  ///< the last launch's model when this is the last launched container
  std::string Ports;  ///< the ports column as listed

  bool operator==(const StopCandidate&) const = default;
};

/// What a stop would touch, and why. A plain snapshot; nothing is held.
struct StopPlan {
  std::string MarkerPath;
  std::string ActiveProfilePath;
  bool ProfileFound = false;
  std::string ProfileStatus;
  std::string ProfileName;
  std::string Container;  ///< the profile's CONTAINER_NAME
  std::string Port;       ///< the profile's PORT as loaded
  int PortNum = 0;        ///< 0 unless PORT is a number from 1 to 65535
  bool ContainerSafe = false;
  std::string TargetContainer;  ///< removed when ContainerTargetPresent
  StopTargetSource TargetSource;
  std::string TargetModel;  ///< a discovered target's model, when it is the last launched
  std::string TargetImage;  ///< a discovered target's image
  /// A discovered target's label org.varnex.profile_name ("" without one).
  std::string TargetProfile;
  bool ContainerTargetPresent = false;
  std::vector<StopCandidate> Candidates;  ///< when the target is ambiguous
  /// The discovery read a dry-run preview's snapshot, which names no
  /// launched runtime: its LaunchSnapshot::PreviewNote; "" otherwise.
  std::string SnapshotPreviewNote;
  std::string LogPath;
  bool DockerChecked = false;
  bool DockerReachable = false;
  std::string DockerError;  ///< why Docker did not answer, when it did not
  /// Docker answered only through "sg docker -c": the execution removes the
  /// target that way too.
  bool DockerViaGroup = false;
  bool ContainerFound = false;
  bool ContainerRunning = false;
  std::string ContainerState;
  bool TmuxChecked = false;
  bool TmuxAvailable = false;
  bool TmuxWindowFound = false;
  /// Why tmux did not answer its session or window listing (for another
  /// reason than no server or no session "vllm"): whether the window is open
  /// is unknown, and nothing is stoppable. "" when tmux answered.
  std::string TmuxError;
  /// With the window: what it shows and which launch it runs.
  ServerWindowLaunch WindowLaunch;
  /// The window runs the active profile's container; only then is it a stop
  /// target.
  bool WindowOwned = false;
  bool WindowLeftover = false;  ///< its command ended and its container is not running
  /// With a window that is not the active profile's: the way that stops the
  /// server it runs (windowStopWay).
  std::string WindowWay;
  /// The container of the profile's CONTAINER_NAME is another profile's
  /// server: the launch of that profile's file labelled it. It is not the
  /// profile's container (ContainerFound stays false) and is never removed.
  std::optional<OtherServer> NameHeldBy;
  /// The running container that publishes the profile's port is another
  /// profile's server (its launch labelled it): never a stop target.
  std::optional<OtherServer> PortHeldBy;
  /// The stop target is a running container that publishes the profile's
  /// port: removing it frees the port.
  bool TargetHoldsPort = false;
  bool PortChecked = false;
  bool PortBusy = false;
  int PortListeners = 0;
  /// Why Docker's or tmux's probe was not checked: it did not answer in the
  /// time left to it, or none was left (probe::ProbeTime::notChecked). "" when it
  /// answered, in its own words a failure included.
  std::string DockerNotChecked;
  std::string TmuxNotChecked;
  StopState State;
  bool TargetKnown = false;  ///< profile found, valid, container name safe
  /// A target container exists, or the server window and it is the active
  /// profile's; never while Docker does not answer.
  bool Stoppable = false;
  std::vector<std::string> Notes;

  bool operator==(const StopPlan&) const = default;
};

/// Plans a stop of the active profile's runtime: the profile's container and
/// the server window when that runs the profile's container; when no
/// container has the profile's name, the one running container the launch
/// of the profile's file labelled as its own (its name, port or image may
/// since have been edited) in its place; or else, when
/// the window does not hold another profile's server, exactly one other
/// runtime of ours that publishes the profile's port or is the last launched
/// container. While Docker does not answer (a container listing that failed
/// or timed out included) nothing is stoppable, the window included (state
/// "unknown", Docker's words in a note); nor while tmux does not answer
/// (state "unknown", tmux's words in a note). Never fails and
/// changes nothing; only read-only commands run, under `ctx`.
StopPlan PlanStop(const sys::Context& ctx, const StopOptions& opts);

/// Completes the plan's target fields from the listing when neither the
/// profile's container nor the server window was found: one running
/// candidate of ours becomes the target, several make the plan ambiguous.
/// `last_launch_env` is the last-launch snapshot to read; a dry-run
/// preview's names no last launched container (SnapshotPreviewNote).
void discoverStopTarget(StopPlan& plan, const std::vector<dockerContainer>& list,
                        const std::string& last_launch_env);

/// Docker was asked and did not answer, or its container listing failed or
/// timed out. Then nothing of the runtime is a stop target: the container
/// can be neither found nor removed, and closing the server window alone
/// would only detach a server that runs on.
bool dockerUnanswered(const StopPlan& plan);

/// tmux was asked and did not answer its session or window listing (for
/// another reason than no server or no session): the server window can be
/// neither found nor told absent, so nothing is a stop target either.
bool tmuxUnanswered(const StopPlan& plan);

/// Docker or tmux did not answer (`dockerUnanswered`, `tmuxUnanswered`):
/// the stop changes nothing.
bool runtimeUnanswered(const StopPlan& plan);

/// The state word of a plan whose target fields are complete: "unknown"
/// first of all when Docker or tmux did not answer.
StopState classifyStop(const StopPlan& plan);

/// The one explanatory note of a plan (or none), by its target source.
std::vector<std::string> stopNotes(const StopPlan& plan);

/// What would still refuse a start of the active profile once this plan's
/// stop has run, as far as the plan saw: another profile's server holding
/// the server window, the profile's container name or its port, or a port
/// held by something the stop does not remove. "" when nothing it saw
/// would; also while Docker or tmux did not answer (nothing is stopped then).
std::string blockAfterStop(const StopPlan& plan);

}  // namespace varnex::runtimeops
