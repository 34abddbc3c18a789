#pragma once

// The diagnostics screen: a wedged card or something ordinary? Load,
// health, port owners, suspicious processes, GPU discovery and tmux, section
// by section.

#include <memory>
#include <string>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

struct diagResultMsg {
  probe::Diagnostics result;
};

/// Gathers the diagnostics of `port` under 48 seconds.
uikit::term::Cmd runDiagCmd(const std::string& baseURL, int port,
                            std::shared_ptr<const probe::Runner> runner);

Lines diagListenerLines(const probe::PortResult& ports);
Lines diagProcLines(const probe::ProcScan& procs);
Lines diagGPULines(const probe::GPUDiscovery& gpu);
Lines diagTmuxLines(const probe::TmuxState& tmux);
Lines diagBody(const probe::Diagnostics& d);
int diagState(probe::DiagVerdict v);
Lines renderDiag(const Model& m, int width);

Screen diagScreen();

}  // namespace varnex::frontend
