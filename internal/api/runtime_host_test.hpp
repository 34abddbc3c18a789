#pragma once

// A host for the runtime verbs' tests: the active profile in a state
// fixture, fake read, cleanup and start runners, and a server whose port and
// health answer while `serving` is true, with the verbs wired to the real
// runtime operations (a restart's start is not watched).

#include <chrono>
#include <memory>
#include <string>

#include "internal/api/fakes_test.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/restart.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/runtimeops/start_plan.hpp"
#include "internal/runtimeops/stop.hpp"
#include "internal/runtimeops/stop_plan.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"

namespace varnex::api::testfakes {

struct RuntimeHost {
  runtimeops::testfakes::StateFixture fx;
  std::shared_ptr<runtimeops::testfakes::FakeReadRunner> read =
      std::make_shared<runtimeops::testfakes::FakeReadRunner>();
  std::shared_ptr<runtimeops::testfakes::FakeCleanupRunner> clean =
      std::make_shared<runtimeops::testfakes::FakeCleanupRunner>();
  std::shared_ptr<runtimeops::testfakes::FakeStartRunner> start =
      std::make_shared<runtimeops::testfakes::FakeStartRunner>();
  /// The server holds its port and answers its health check.
  std::shared_ptr<bool> serving = std::make_shared<bool>(true);

  RuntimeHost() {
    fx.ActivateProfile();
    runtimeops::testfakes::HealthyHost(*read);
  }

  void Into(Harness& h) const {
    h.deps.readRunner = read;
    h.deps.cleanupRunner = clean;
    h.deps.startRunner = start;
    h.deps.portProbe = [held = serving](int port) {
      probe::PortResult r;
      r.Port = port;
      r.Found = *held;
      if (*held) r.Listeners.push_back(probe::Listener{});
      return r;
    };
    h.deps.healthProbe = [held = serving](const sys::Context&, const std::string&) {
      probe::Result r;
      r.Success = *held;
      return r;
    };
    h.deps.planStart = runtimeops::PlanStart;
    h.deps.executeStart = runtimeops::ExecuteStart;
    h.deps.planStop = runtimeops::PlanStop;
    h.deps.executeStop = runtimeops::ExecuteStop;
    h.deps.executeRestart = [](const sys::Context& ctx, const runtimeops::RestartOptions& o) {
      runtimeops::RestartOptions mine = o;
      mine.LaunchWatch = std::chrono::milliseconds(0);
      return runtimeops::ExecuteRestart(ctx, mine);
    };
  }
};

/// Whether one of the answer's notes holds `part`.
inline bool NoteSays(const sys::Json& notes, const std::string& part) {
  for (const auto& n : notes) {
    if (n.is_string() && sys::Contains(n.get<std::string>(), part)) return true;
  }
  return false;
}

}  // namespace varnex::api::testfakes
