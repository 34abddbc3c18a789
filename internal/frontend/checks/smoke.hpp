#pragma once

// The smoke-test screen: one chat request to the live model, asking for a
// fixed reply.

#include <string>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

struct smokeResultMsg {
  probe::SmokeResult result;
};

/// Runs the smoke test of `baseURL` under 16 seconds.
uikit::term::Cmd runSmokeCmd(const std::string& baseURL);

int smokeState(const probe::SmokeResult& r);
std::string smokeOutcome(const probe::SmokeResult& r);
Lines renderSmoke(const Model& m, int width);

Screen smokeScreen();

}  // namespace varnex::frontend
