#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/runtimeops/stop_plan.hpp"
#include "internal/sys/context.hpp"

namespace varnex::runtimeops {

/// The outcome of one stop step; one of the words below.
using StopResult = std::string;
inline constexpr std::string_view kStopResultSkipped = "skipped";
inline constexpr std::string_view kStopResultStopped = "stopped";
inline constexpr std::string_view kStopResultFailed = "failed";
inline constexpr std::string_view kStopResultNotFound = "not found";

/// What Docker said of the target container after its removal failed; one
/// of the words below, "" when no removal failed.
using ContainerLeft = std::string;
inline constexpr std::string_view kLeftRunning = "running";  ///< it runs on (or is paused)
inline constexpr std::string_view kLeftStopped = "stopped";  ///< it stopped but was not removed
inline constexpr std::string_view kLeftGone = "gone";        ///< Docker no longer lists it
inline constexpr std::string_view kLeftUnknown = "unknown";  ///< Docker did not answer

/// What a stop did.
struct StopReport {
  std::string StartedAt;    ///< the options' Now
  std::string CompletedAt;  ///< the options' Now as well (no clock is read)
  std::string Container;    ///< the plan's TargetContainer
  StopResult ContainerResult;
  /// After a failed removal: whether the container still runs. The window
  /// is closed only when it does not ("stopped" or "gone"): closing the
  /// window of a server that runs on would only detach it.
  ContainerLeft Left;
  std::string Port;        ///< the profile's PORT as loaded
  std::string TmuxTarget;  ///< "vllm:vllm-server"
  StopResult TmuxResult;
  StopTargetSource TargetSource;
  /// The fresh plan's state word: what the stop found ("not running" only
  /// when nothing of the runtime was there).
  StopState PlanState;
  std::string LogPath;
  bool LogsPreserved = false;  ///< always set: a stop never touches logs
  bool PortReprobed = false;
  bool PortStillBusy = false;
  bool HealthReprobed = false;
  bool HealthStillServing = false;
  bool Mutated = false;  ///< a step changed the host
  /// Docker did not answer the plan (its container listing failed or timed
  /// out included): the stop refused, nothing was touched.
  bool DockerUnknown = false;
  /// tmux did not answer the plan's session or window listing: the stop
  /// refused, nothing was touched.
  bool TmuxUnknown = false;
  bool Blocked = false;  ///< refused: the fresh plan had no safe target
  std::string Reason;    ///< on refusal, the plan's state word
  std::vector<std::string> Notes;

  /// The port is still held or the server still answers.
  bool StillServing() const { return PortStillBusy || HealthStillServing; }
  /// Something was removed and nothing serves any more.
  bool FreedRuntime() const { return Mutated && !StillServing(); }
};

/// Stops the runtime of the active profile: plans again, refuses a plan
/// without a safe target (TargetKnown unset) and one whose Docker or tmux did
/// not answer (Reason "unknown", the plan's notes), removes exactly the target
/// container ("docker rm -f", the way the plan reached Docker: directly or
/// through the docker group; Docker's "No such container" is "not found",
/// any other failure "failed") and, when it is the active profile's, the
/// server window ("tmux kill-window -t vllm:vllm-server") through opts.Mut,
/// then probes the port and, when opts.Health is given, the server once
/// more. A removal that failed is followed by asking Docker, within what is
/// left of `ctx`, whether the container still runs (`Left`); while it runs,
/// or Docker does not say, the window is left open ("skipped"). Never
/// removes the session, an image, a log or a snapshot. Never fails.
StopReport ExecuteStop(const sys::Context& ctx, const StopOptions& opts);

/// The re-probes after the steps, written into the report, with the warning
/// when something was removed (the container, or else the window closed) but
/// the port is still occupied.
void verifyStop(const sys::Context& ctx, StopReport& report, const StopOptions& opts,
                const StopPlan& plan);

/// The closing notes of a finished stop: the port still held, else a step
/// that failed, else what was stopped or that nothing was found; the last
/// always names the log.
std::vector<std::string> executeStopNotes(const StopReport& report);

}  // namespace varnex::runtimeops
