#pragma once

// The debug shell screen: a read-only check of tmux, then a plain host shell
// in the tmux window "debug" of the session "vllm". Enter prepares the
// session and window when they are missing and hands the terminal to tmux;
// the interface comes back when tmux returns.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

/// Results carry the request they answer; a result for an earlier request
/// (the screen closed or reopened meanwhile, or "r" pressed) is dropped.
struct debugPlanMsg {
  uint64_t request = 0;
  runtimeops::DebugShellPlan plan;
};

struct debugPrepMsg {
  uint64_t request = 0;
  runtimeops::DebugShellPrep prep;
  std::vector<std::string> argv;  ///< the hand-off command line
};

struct debugHandoffFinishedMsg {
  std::string err;  ///< "" when tmux exited without error
};

/// TMUX is set to something other than blanks: the interface itself runs
/// inside tmux.
bool insideTmux();

/// Plans the debug shell under 32 seconds.
uikit::term::Cmd runDebugPlanCmd(uint64_t request, std::string home,
                                 std::shared_ptr<const runtimeops::DebugShellRunner> runner);
/// Prepares the session and window under 32 seconds, with the hand-off
/// command line for where the interface runs (`inside`: within tmux, the
/// client is switched).
uikit::term::Cmd runDebugPrepCmd(uint64_t request, std::string home,
                                 std::shared_ptr<const runtimeops::DebugShellRunner> runner,
                                 bool inside);

/// How to come back to Varnex from the debug shell: outside tmux, tmux's
/// detach (Ctrl+b, then d); inside, a detach would leave the user's whole
/// tmux client, so tmux's switch back to the last session (Ctrl+b, then L).
Lines debugReturnNote(bool inside);
/// Hands the terminal to `argv`; its end arrives as debugHandoffFinishedMsg.
uikit::term::Cmd execDebugHandoffCmd(std::vector<std::string> argv);

void closeDebug(Model& m);
uikit::term::Cmd handleDebugKey(Model& m, const std::string& key);
Lines renderDebug(const Model& m, int width);
Hints debugFooter(const Model& m);

Screen debugScreen();

}  // namespace varnex::frontend
