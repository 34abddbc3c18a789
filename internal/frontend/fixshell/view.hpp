#pragma once

// The live server window screen: a read-only check that the tmux window
// "vllm-server" of the session "vllm" exists, then, on Enter, the terminal
// handed to tmux on that window until the user detaches.

#include <cstdint>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

/// The result of a plan; one for an earlier request is dropped.
struct viewPlanMsg {
  uint64_t request = 0;
  runtimeops::ViewPlan plan;
};

struct attachFinishedMsg {
  std::string err;  ///< "" when tmux exited without error
};

/// The server window's tmux target as the card shows it.
inline constexpr const char* kViewTarget = "vllm:vllm-server";

/// Checks the server window under 32 seconds through the read-only runner.
uikit::term::Cmd runViewPlanCmd(uint64_t request, std::shared_ptr<const installer::Runner> read);
/// Hands the terminal to `argv`; its end arrives as attachFinishedMsg.
uikit::term::Cmd execAttachCmd(std::vector<std::string> argv);
/// The attach command line: inside tmux the client is switched to the
/// window (attaching from inside tmux fails), outside tmux it attaches. The
/// target names the session and the window exactly ("=vllm:=vllm-server"):
/// tmux would otherwise take a session "vllm-dev" or a window
/// "vllm-server-old" for them by prefix.
std::vector<std::string> viewAttachArgv(bool insideTmux);

void closeView(Model& m);
uikit::term::Cmd handleViewKey(Model& m, const std::string& key);
Lines viewMissingBody(int w, const runtimeops::ViewPlan& plan);
Lines viewAttachErrorBody(const std::string& err, int w);
Lines renderView(const Model& m, int width);
Hints viewFooter(const Model& m);

Screen viewScreen();

}  // namespace varnex::frontend
