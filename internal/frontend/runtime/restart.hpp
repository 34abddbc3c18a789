#pragma once

// The restart screen ("Restart current model"): the stop plan of the active
// profile as the preview, a yes/no question whose default is no, and on "y"
// a guarded stop followed by a guarded start. Nothing on the host changes
// before "y"; while the restart runs the screen takes no key.

#include <string>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/runtime/commands.hpp"

namespace varnex::frontend {

/// The preview of a restart at body width `bw`, by the plan's state.
Lines restartPlanBody(const runtimeops::StopPlan& p, int bw);
/// The body of a restart report: the outcome, both steps and the paths.
Lines restartResultBody(const runtimeops::RestartReport& r, int bw);

/// Tones (1 ok, 2 warn) of the preview and the report.
int restartPlanState(const runtimeops::StopPlan& p);
int restartReportState(const runtimeops::RestartReport& r);

Lines renderRestart(const Model& m, int width);

/// Clears every field of the screen: it closes.
void closeRestart(Model& m);
/// Nothing while the restart runs; esc and backspace close otherwise;
/// on a loaded plan with a known target whose Docker answered "y" restarts
/// and "n" or Enter close without restarting; every other key leaves the
/// question open.
uikit::term::Cmd handleRestartKey(Model& m, const std::string& key);
Hints restartFooter(const Model& m);

/// The screen "restart", serving restart_current_model.
Screen restartScreen();

}  // namespace varnex::frontend
