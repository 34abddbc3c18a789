#pragma once

// The smoke-test screen: one chat request to the live model, asking for a
// fixed reply.

#include <string>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

struct smokeResultMsg {
  probe::SmokeResult result;
  std::string servedBy;  ///< runtimeops::ServedBy of the port; "" when no server answered
};

/// Runs the smoke test of `endpoint` under 16 seconds and, when a server
/// answered, says whose it is (runtimeops::ServedBy through `read`).
uikit::term::Cmd runSmokeCmd(const ServerEndpoint& endpoint, const std::string& home,
                             std::shared_ptr<const installer::Runner> read);

int smokeState(const probe::SmokeResult& r);
std::string smokeOutcome(const probe::SmokeResult& r);
Lines renderSmoke(const Model& m, int width);

Screen smokeScreen();

}  // namespace varnex::frontend
