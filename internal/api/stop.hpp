#pragma once

// The verb "stop": plans a stop of the active profile's runtime and runs it
// only when the plan names one target without doubt; one envelope with
// apiStopData.

#include <string>
#include <vector>

#include "internal/api/deps.hpp"
#include "internal/runtimeops/stop.hpp"
#include "internal/runtimeops/stop_plan.hpp"
#include "internal/sys/json.hpp"

namespace varnex::api {

/// The data of "stop" and the nested "stop" of "restart".
struct apiStopData {
  bool stopped = false;
  std::string state;   ///< the plan's state label, or the report's target source label
  std::string target;  ///< the container
  bool freed_runtime = false;
  bool still_serving = false;
  std::string reason;  ///< redacted
  std::vector<std::string> notes;

  bool operator==(const apiStopData&) const = default;
};
sys::Json ToJson(const apiStopData& d);

/// The data of a plan that is not executed.
apiStopData stopDataFromPlan(const runtimeops::StopPlan& plan);
/// The data of a stop report.
apiStopData stopDataFromReport(const runtimeops::StopReport& report);
/// The plan's state label, else its target source label, else
/// "no-unambiguous-runtime".
std::string stopPlanReason(const runtimeops::StopPlan& plan);
/// Stoppable, and neither the state nor the target source is ambiguous or
/// unknown.
bool stopPlanUnambiguous(const runtimeops::StopPlan& plan);

/// The handler of "stop" (deadline 56 s for the plan and the execution).
int apiStop(const sys::Context& ctx, const std::string& home, const std::string& now, int port,
            const apiDeps& deps, const std::vector<std::string>& args);

}  // namespace varnex::api
