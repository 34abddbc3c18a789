#pragma once

// A host whose Docker, tmux, port and server the tests script, and the
// readings the runtime screens make of it: the start's and the stop plan's
// options, the Start screen's readiness and the Status pass, each over the
// same fakes.

#include <string>

#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/live_status.hpp"
#include "internal/runtimeops/readiness.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/runtimeops/stop.hpp"
#include "internal/sys/context.hpp"

namespace varnex::runtimeops::testfakes {

/// The options of a start over fakes: its launch goes to `start` and a stale
/// container's removal to `clean`, at a fixed time, with `getenv` as the
/// environment (none by default: never this host's) and no watch of the
/// launch (the watch has tests of its own).
inline StartOptions FakeStartOptions(
    const std::string& home, const installer::Runner* read, probe::PortFunc port,
    const StartRunner* start, const uninstaller::CleanupRunner* clean,
    EnvLookup getenv = [](std::string_view) { return std::string(); }) {
  return StartOptions{.Home = home,
                      .Read = read,
                      .Port = std::move(port),
                      .Mut = start,
                      .Clean = clean,
                      .Now = "2026-01-05T10:00:00Z",
                      .Getenv = std::move(getenv),
                      .LaunchWatch = std::chrono::milliseconds(0)};
}

struct ProbedHost {
  StateFixture fx;
  FakeReadRunner read;
  FakeCleanupRunner clean;
  FakeStartRunner start;
  FakePorts ports;
  FakeCheck health;
  FakeCheck models;

  /// A server listens on the port, answers its health check and lists
  /// `model`.
  void Serving(const std::string& model) {
    ports.listeners = 1;
    health.result = Answered(200);
    models.result = Answered(200, model);
  }
  /// The start's options over these fakes (FakeStartOptions).
  StartOptions StartOpts() const {
    return FakeStartOptions(fx.Home(), &read, ports.Func(), &start, &clean);
  }
  StopOptions Stop() const {
    return StopOptions{.Home = fx.Home(), .Read = &read, .Port = ports.Func(), .Mut = &clean};
  }
  Readiness Ready() const {
    return GatherReadiness(sys::Context::Background(), fx.Home(), &read, ports.Func(),
                           health.Func(), models.Func(), "http://127.0.0.1:8000");
  }
  LiveStatus Status() const {
    LiveStatusOptions o;
    o.Home = fx.Home();
    o.Read = &read;
    o.Port = ports.Func();
    o.Health = health.Func();
    o.Models = models.Func();
    return GatherLiveStatus(sys::Context::Background(), o);
  }
};

}  // namespace varnex::runtimeops::testfakes
