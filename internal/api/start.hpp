#pragma once

// The verb "start": plans a start of the active profile and runs it when the
// plan allows; one envelope with apiStartData.

#include <string>
#include <vector>

#include "internal/api/deps.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/runtimeops/start_plan.hpp"
#include "internal/sys/json.hpp"

namespace varnex::api {

/// The data of "start" and the nested "start" of "restart".
struct apiStartData {
  bool startable = false;
  bool started = false;
  std::string state;  ///< a label (normalizeLabel)
  std::string container;
  std::string image;
  std::string model;
  int port = 0;  ///< the profile's or report's port, else the configured one
  std::string log_path;
  std::string reason;  ///< redacted
  std::vector<std::string> notes;

  bool operator==(const apiStartData&) const = default;
};
sys::Json ToJson(const apiStartData& d);

/// The data of a plan that is not startable: "started" false, state and
/// reason the plan's state label.
apiStartData startDataFromPlan(int port, const runtimeops::StartPlan& plan);
/// The data of a start report: "startable" unless the report was blocked,
/// `state_label` as the state, the report's reason or, when that is empty
/// and nothing started, its result label.
apiStartData startDataFromReport(const std::string& state_label, int port,
                                 const runtimeops::StartReport& report);

/// The handler of "start" (deadline 64 s for the plan and the execution).
int apiStart(const sys::Context& ctx, const std::string& home, const std::string& now, int port,
             const apiDeps& deps, const std::vector<std::string>& args);

/// The first of `texts` that is not empty, else "".
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);

}  // namespace varnex::api
