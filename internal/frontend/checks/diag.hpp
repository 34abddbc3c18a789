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

/// The rows of the listeners, matched processes, cards and tmux sessions
/// and windows: the first few and a "…(N more; a shows all)" line, or every
/// row when `all`.
Lines diagListenerLines(const probe::PortResult& ports, bool all = false);
Lines diagProcLines(const probe::ProcScan& procs, bool all = false);
Lines diagGPULines(const probe::GPUDiscovery& gpu, bool all = false);
Lines diagTmuxLines(const probe::TmuxState& tmux, bool all = false);
Lines diagBody(const probe::Diagnostics& d, bool all = false);
int diagState(probe::DiagVerdict v);
Lines renderDiag(const Model& m, int width);

Screen diagScreen();

}  // namespace varnex::frontend
