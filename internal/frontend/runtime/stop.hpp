#pragma once

// The stop screen ("Stop / unload model"): the stop plan of the active
// profile, then, on Enter, the stop of exactly the one runtime it names.
// Nothing on the host changes before Enter on a stoppable plan; while the
// stop runs the screen takes no key.

#include <string>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/runtime/commands.hpp"

namespace varnex::frontend {

/// The facts of the profile's own container, the server window and the
/// port, one line per check that ran (also drawn by the restart screen).
Lines stopPlanDetailLines(const runtimeops::StopPlan& p);
/// The body of a stop plan at body width `bw`, by its state.
Lines stopPlanBody(const runtimeops::StopPlan& p, int bw);
/// The body of a stop report.
Lines stopResultBody(const runtimeops::StopReport& r, int bw);
/// " serving " and the target's model when known, else "".
std::string modelPhrase(const runtimeops::StopPlan& p);

/// Tones (1 ok, 2 warn) of a plan and a report.
int stopPlanState(const runtimeops::StopPlan& p);
int stopReportState(const runtimeops::StopReport& r);

Lines renderStop(const Model& m, int width);

/// Clears every field of the screen: it closes.
void closeStop(Model& m);
/// Ignores every key while the stop runs; with a report only esc and
/// backspace act (they close); otherwise esc and backspace close, also while
/// a plan runs, and Enter on a loaded plan with a known target stops it when
/// it is stoppable and plans again when it is not.
uikit::term::Cmd handleStopKey(Model& m, const std::string& key);
Hints stopFooter(const Model& m);

/// The screen "stop", serving stop_unload_model.
Screen stopScreen();

}  // namespace varnex::frontend
