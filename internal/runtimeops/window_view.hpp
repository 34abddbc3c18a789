#pragma once

#include <string>
#include <vector>

#include "internal/installer/runners/runner.hpp"
#include "internal/sys/context.hpp"

namespace varnex::runtimeops {

/// Whether the live server window can be handed to the terminal.
struct ViewPlan {
  std::string TmuxTarget;          ///< always "vllm:vllm-server"
  bool TmuxChecked = false;        ///< a runner was given and asked
  bool TmuxBinary = false;         ///< tmux resolves on PATH
  bool TmuxServer = false;         ///< a tmux server answers
  bool SessionFound = false;       ///< the session "vllm" exists
  bool WindowFound = false;        ///< it has the window "vllm-server"
  bool TargetPresent = false;      ///< SessionFound and WindowFound
  std::vector<std::string> Notes;  ///< at most one note

  bool operator==(const ViewPlan&) const = default;
};

/// Asks, read-only and through `read` (may be null: nothing is asked), the
/// tmux facts of the start plan: tmux on PATH, a server, the session "vllm"
/// and its window "vllm-server". Never fails.
ViewPlan PlanView(const sys::Context& ctx, const installer::Runner* read);

}  // namespace varnex::runtimeops
