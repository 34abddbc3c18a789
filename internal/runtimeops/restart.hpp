#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/runtimeops/start.hpp"
#include "internal/runtimeops/stop.hpp"

namespace varnex::runtimeops {

/// The outcome of a restart; one of the words below.
using RestartResult = std::string;
inline constexpr std::string_view kRestartRefused = "refused";
inline constexpr std::string_view kRestartStopFailed = "stop failed";
inline constexpr std::string_view kRestartRestarted = "restarted";
inline constexpr std::string_view kRestartStartRefused = "start refused";
inline constexpr std::string_view kRestartStartFailed = "start failed";

/// The input of ExecuteRestart. Pointers are borrowed and may be null.
struct RestartOptions {
  std::string Home;
  const installer::Runner* Read = nullptr;
  probe::PortFunc Port;                                 ///< empty: probe::Port
  const uninstaller::CleanupRunner* StopMut = nullptr;  ///< the stop's runner
  const StartRunner* StartMut = nullptr;                ///< the start's runner
  std::string Now;
  EnvLookup Getenv;  ///< the start's Docker client settings; empty: the process environment
  /// How long the start watches its launch; zero: not at all.
  std::chrono::milliseconds LaunchWatch = kLaunchWatchLimit;
};

/// What a restart did.
struct RestartReport {
  std::string StartedAt;
  std::string CompletedAt;
  StopReport Stop;
  std::optional<StartReport> Start;  ///< nullopt when the start step did not run
  std::string Container;             ///< the start's container, else the stop's
  std::string TmuxTarget;            ///< "vllm:vllm-server"
  std::string LogPath;               ///< the start's log path, else the stop's
  RestartResult Result;
  bool StartReached = false;
  bool Restarted = false;
  bool Blocked = false;  ///< the stop step refused, or the profile before it
  std::string Reason;
  std::vector<std::string> Notes;
};

/// A guarded stop (no health re-probe) followed, unless the stop refused or
/// a step of it failed, by a guarded start without a cleanup runner: a stale
/// stopped container met by the start is left alone and the start fails.
/// An active profile whose launch arguments would hold a token, its file's
/// name included (installer::CheckLaunchWords), is refused before the stop, nothing
/// changed. Never fails; no deadline of its own.
RestartReport ExecuteRestart(const sys::Context& ctx, const RestartOptions& opts);

/// The stop step of `r` stopped the container or the server window; false
/// when it found nothing running (or did not run).
bool restartStoppedSomething(const RestartReport& r);

/// What a stop that removed nothing found, for the restart's note: "nothing
/// was running to stop" only when its plan found nothing running ("not
/// running"); otherwise that it stopped nothing, and the plan's state word.
std::string nothingStoppedNote(const StopReport& stop);

}  // namespace varnex::runtimeops
