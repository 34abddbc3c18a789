#pragma once

// The health and model-list screen: one check of the server on the
// configured port, keyed by the action that opened it.

#include <string>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

struct probeResultMsg {
  std::string action;  ///< the action the command was started for
  probe::Result result;
};

/// Checks "/health" (health_check) or "/v1/models" (list_v1_models) of
/// `baseURL` under 8 seconds; any other action gives no message.
uikit::term::Cmd runProbeCmd(const std::string& action, const std::string& baseURL);

/// The URL the waiting card names.
std::string probeEndpoint(const Model& m);
/// OK, WARN or BAD as tones 1, 2, 3.
int probeState(const probe::Result& r);
Lines renderProbe(const Model& m, int width);

Screen probeScreen();

}  // namespace varnex::frontend
