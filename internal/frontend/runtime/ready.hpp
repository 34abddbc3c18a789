#pragma once

// The readiness and start screen ("Start / load model"): a read-only check
// of the active profile, then, only from the state "ready", the start plan
// as a confirmation, and on a second Enter the start itself. Nothing on the
// host changes before that second Enter.

#include <optional>
#include <string>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/runtime/commands.hpp"

namespace varnex::frontend {

/// The body of a readiness result at body width `bw`.
Lines readyBody(const runtimeops::Readiness& r, int bw);
/// The runtime facts of a readiness result, one line per check that ran.
Lines readyRuntimeDetailLines(const runtimeops::Readiness& r);
/// What the user can do next, by the readiness state.
Lines readyActionLines(const runtimeops::Readiness& r);
/// The confirmation body of a start plan (startable or not).
Lines startConfirmBody(const runtimeops::StartPlan& p, int bw);
/// The body of a start report.
Lines startResultBody(const runtimeops::StartReport& r, int bw);

/// Tones (0 neutral, 1 ok, 2 warn) of a readiness result, a plan, a report.
int readyState(const runtimeops::Readiness& r);
int startPlanState(const runtimeops::StartPlan& p);
int startReportState(const runtimeops::StartReport& r);

/// The start flow's card; nothing while the readiness view is shown.
std::optional<Lines> renderStartFlow(const Model& m, int width);
/// The screen's card for a terminal `width` columns wide.
Lines renderReady(const Model& m, int width);

/// Clears every field of the screen: it closes.
void closeReady(Model& m);
/// The screen's keys ("r", "enter", "esc", "backspace"); see the footer for
/// which act in which view.
uikit::term::Cmd handleReadyKey(Model& m, const std::string& key);
/// The key hints of the current view.
Hints readyFooter(const Model& m);

/// The screen "ready", serving start_load_model.
Screen readyScreen();

}  // namespace varnex::frontend
