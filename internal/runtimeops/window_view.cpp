/*
 * Condenses the start's tmux facts into a view plan whose single note names the first thing
 * missing.
 */
#include "internal/runtimeops/window_view.hpp"

#include "internal/runtimeops/containers.hpp"
#include "internal/runtimeops/start_plan.hpp"

namespace varnex::runtimeops {

ViewPlan PlanView(const sys::Context& ctx, const installer::Runner* read) {
  ViewPlan plan;
  plan.TmuxTarget = std::string(kTmuxTarget);
  // With no runner the plan returns early, so TmuxChecked stays false and its other false flags
  // mean "not asked" rather than "absent".
  if (read == nullptr) {
    plan.Notes.push_back("tmux state could not be determined");
    return plan;
  }
  plan.TmuxChecked = true;
  const StartTmux tmux = gatherStartTmux(ctx, *read);
  plan.TmuxBinary = tmux.Binary;
  plan.TmuxServer = tmux.Server;
  plan.SessionFound = tmux.Session;
  plan.WindowFound = tmux.Window;
  plan.TargetPresent = plan.SessionFound && plan.WindowFound;
  // Tested from the outermost fact inwards, so a host without tmux gets one note, not three.
  if (!plan.TmuxBinary) {
    plan.Notes.push_back("tmux is not available; no live server terminal can be attached");
  } else if (!plan.TmuxServer) {
    plan.Notes.push_back("no tmux server is running; start vLLM first");
  } else if (!plan.TargetPresent) {
    plan.Notes.push_back("the vllm:vllm-server window was not found; start vLLM first");
  }
  return plan;
}

}  // namespace varnex::runtimeops
