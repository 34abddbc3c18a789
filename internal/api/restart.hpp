#pragma once

// The verb "restart": the restart operation (a guarded stop, then a guarded
// start) in one go; one envelope with apiRestartData.

#include <optional>
#include <string>
#include <vector>

#include "internal/api/deps.hpp"
#include "internal/api/start.hpp"
#include "internal/api/stop.hpp"
#include "internal/runtimeops/restart.hpp"
#include "internal/sys/json.hpp"

namespace varnex::api {

/// The data of "restart".
struct apiRestartData {
  bool stopped = false;
  bool started = false;
  bool start_reached = false;
  std::string state;   ///< the result label: refused, stop-failed, restarted, ...
  std::string reason;  ///< redacted
  std::vector<std::string> notes;
  apiStopData stop;
  std::optional<apiStartData> start;  ///< null when the start was never attempted

  bool operator==(const apiRestartData&) const = default;
};
sys::Json ToJson(const apiRestartData& d);

/// The data of a restart report.
apiRestartData restartDataFromReport(int port, const runtimeops::RestartReport& report);

/// The handler of "restart" (deadline 120 s).
int apiRestart(const sys::Context& ctx, const std::string& home, const std::string& now, int port,
               const apiDeps& deps, const std::vector<std::string>& args);

}  // namespace varnex::api
