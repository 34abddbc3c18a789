#pragma once

// The commands of the runtime screens (readiness and start, stop, restart)
// and the messages they return. Each command captures copies of the home
// directory, the runners and probes and, for an execution, the key press's
// time; it runs one operation on a fresh background context under its own
// deadline and returns one message. Nothing here reads the model.

#include <chrono>
#include <memory>
#include <string>

#include "internal/installer/runners/runner.hpp"
#include "internal/probe/health.hpp"
#include "internal/probe/port.hpp"
#include "internal/runtimeops/readiness.hpp"
#include "internal/runtimeops/restart.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/runtimeops/start_plan.hpp"
#include "internal/runtimeops/start_runner.hpp"
#include "internal/runtimeops/stop.hpp"
#include "internal/runtimeops/stop_plan.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"
#include "uikit/term/cmd.hpp"

namespace varnex::frontend {

struct readyResultMsg {
  runtimeops::Readiness result;
};
struct startPlanMsg {
  runtimeops::StartPlan plan;
};
struct startReportMsg {
  runtimeops::StartReport report;
};
struct stopPlanMsg {
  runtimeops::StopPlan plan;
};
struct stopReportMsg {
  runtimeops::StopReport report;
};
struct restartPlanMsg {
  runtimeops::StopPlan plan;
};
struct restartReportMsg {
  runtimeops::RestartReport report;
};

/// The deadlines of the commands below.
inline constexpr std::chrono::seconds kReadyTimeout{48};
inline constexpr std::chrono::seconds kStartTimeout{64};
inline constexpr std::chrono::seconds kStopTimeout{56};
inline constexpr std::chrono::seconds kRestartTimeout{120};

using ReadRunner = std::shared_ptr<const installer::Runner>;
using StartRunnerRef = std::shared_ptr<const runtimeops::StartRunner>;
using CleanupRunnerRef = std::shared_ptr<const uninstaller::CleanupRunner>;

/// The current time in UTC as RFC 3339 text to the second ("…T…Z"): the
/// time an execution is handed when its key is pressed.
std::string nowRFC3339();

/// The readiness of the active profile (48 s): `GatherReadiness` with the
/// read runner, the default port probe, the probes `Health` and `Models` and
/// `baseURL`; returns `readyResultMsg`.
uikit::term::Cmd runReadyCmd(std::string home, ReadRunner read, std::string baseURL);

/// The start plan (64 s): `PlanStart` with only `Home` and `Read` set;
/// returns `startPlanMsg`.
uikit::term::Cmd runStartPlanCmd(std::string home, ReadRunner read);

/// The start (64 s): `ExecuteStart` with `Home`, `Read`, `Mut` (the start
/// runner), `Clean` (the cleanup runner) and `Now`, the default port probe;
/// returns `startReportMsg`.
uikit::term::Cmd runStartExecCmd(std::string home, ReadRunner read, StartRunnerRef start,
                                 CleanupRunnerRef clean, std::string now);

/// The stop plan (56 s): `PlanStop` with only `Home` and `Read` set;
/// returns `stopPlanMsg`.
uikit::term::Cmd runStopPlanCmd(std::string home, ReadRunner read);

/// The stop (56 s): `ExecuteStop` with `Home`, `Read`, `Port` (the port
/// probe), `Mut` (the cleanup runner), `Health` (the health probe) and
/// `Now`; returns `stopReportMsg`.
uikit::term::Cmd runStopExecCmd(std::string home, ReadRunner read, CleanupRunnerRef clean,
                                probe::PortFunc port, probe::CheckFunc health, std::string now);

/// The restart's preview (56 s): the same stop plan as `runStopPlanCmd`,
/// returned as `restartPlanMsg`.
uikit::term::Cmd runRestartPlanCmd(std::string home, ReadRunner read);

/// The restart (120 s): `ExecuteRestart` with `Home`, `Read`, `StopMut` (the
/// cleanup runner), `StartMut` (the start runner) and `Now`, the default port
/// probe; returns `restartReportMsg`.
uikit::term::Cmd runRestartExecCmd(std::string home, ReadRunner read, CleanupRunnerRef clean,
                                   StartRunnerRef start, std::string now);

}  // namespace varnex::frontend
