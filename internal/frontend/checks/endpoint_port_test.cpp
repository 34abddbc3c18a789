// The endpoint checks probe the server that runs: the active profile's port
// while a profile is active, the program's port otherwise; and each card
// names what it probed.

#include <gtest/gtest.h>

#include "internal/frontend/checks/check_common.hpp"
#include "internal/frontend/checks/checks_test_support_test.hpp"
#include "internal/frontend/checks/probe.hpp"
#include "internal/frontend/core/endpoint.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace endpoint_port_test {

using runtimeops::testfakes::StateFixture;

// One row of the endpoint table: `state` prepares the fixture's home, `program_port` goes into the
// config, and the last two fields are the lookup's expected answer. With a profile on 8003 and a
// program port of 8001, the row wants 8003 and true, because the profile wins.
struct Case {
  const char* what;
  std::function<void(const StateFixture&)> state;
  int program_port;
  int want_port;
  bool from_profile;
};

// The fallback rows mostly use 8001 instead of 8000, so an answer that ignored the config and
// returned a constant would fail. A PORT of "80a" and a marker pointing at a missing file both
// count as having no profile, which is why `from_profile` is false there.
const Case kCases[] = {
    {"no active profile", [](const StateFixture&) {}, 8000, 8000, false},
    {"no active profile, --port 8001", [](const StateFixture&) {}, 8001, 8001, false},
    {"a profile on 8003", [](const StateFixture& fx) { fx.ActivateProfile({{"PORT", "8003"}}); },
     8000, 8003, true},
    {"a profile on 8003, --port 8001",
     [](const StateFixture& fx) { fx.ActivateProfile({{"PORT", "8003"}}); }, 8001, 8003, true},
    {"a profile whose PORT is no port",
     [](const StateFixture& fx) { fx.ActivateProfile({{"PORT", "80a"}}); }, 8001, 8001, false},
    {"the marker names a removed profile",
     [](const StateFixture& fx) { fx.SetMarker(fx.Path("profiles/generated/gone.env") + "\n"); },
     8001, 8001, false},
};

// Every screen that asks the server, by the action that opens it.
const char* const kActions[] = {"health_check",          "list_v1_models",
                                "run_smoke_prompt",      "verify_launched_model",
                                "diagnostics_wedge_stale_process", "status_live_model",
                                "start_load_model"};

// Each state is checked twice: directly through serverEndpoint, then through the endpoint each
// action stores on the model. A screen that skipped the shared lookup would pass the first check
// and fail the second. Six states times seven actions give 42 activations.
TEST(EndpointPort, ByActiveProfileAndProgramPort) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // A fresh fixture per row keeps one row's profile or marker out of the next.
    StateFixture fx;
    c.state(fx);
    const config::Config cfg{.Port = c.program_port};
    EXPECT_EQ(serverEndpoint(fx.Home(), cfg),
              (ServerEndpoint{.Port = c.want_port, .FromProfile = c.from_profile}));
    for (const char* action : kActions) {
      SCOPED_TRACE(action);
      // A new model per action, so an endpoint stored by the previous action cannot satisfy the
      // checks below.
      Model m = testing::CheckModel(120);
      m.cfg = cfg;
      m.homeDir = fx.Home();
      // Config and home must be set before this call, since activation does the lookup. The
      // returned command is only tested for presence and not run, so no server is needed.
      ASSERT_TRUE(static_cast<bool>(m.activateItem({.key = "x", .label = action, .action = action})));
      EXPECT_EQ(m.checkEndpoint.Port, c.want_port);
      EXPECT_EQ(m.checkEndpoint.FromProfile, c.from_profile);
    }
  }
}

TEST(EndpointPort, TheWaitingCardsNameThePortAndWhereItCameFrom) {
  StateFixture fx;
  fx.ActivateProfile({{"PORT", "8003"}});
  const struct {
    const char* action;
    std::string line;
  } cards[] = {
      {"health_check", "Endpoint: http://127.0.0.1:8003/health  (from active profile)"},
      {"list_v1_models", "Endpoint: http://127.0.0.1:8003/v1/models  (from active profile)"},
      {"run_smoke_prompt", "Endpoint: http://127.0.0.1:8003  (from active profile)"},
      {"verify_launched_model", "Endpoint: http://127.0.0.1:8003/v1/models  (from active profile)"},
      {"diagnostics_wedge_stale_process", "Port: 8003  (from active profile)"},
      {"status_live_model", "Endpoint: http://127.0.0.1:8003  (from active profile)"},
  };
  // The commands are not run, so each card is still waiting when it is rendered and must take its
  // port from the stored endpoint, not from a result.
  for (const auto& c : cards) {
    SCOPED_TRACE(c.action);
    Model m = testing::CheckModel(120);
    m.homeDir = fx.Home();
    ASSERT_TRUE(static_cast<bool>(m.activateItem({.key = "x", .label = c.action, .action = c.action})));
    const Lines drawn = sys::Split(m.render(), "\n");
    EXPECT_TRUE(testing::Shows(drawn, c.line)) << m.render();
  }
}

TEST(EndpointPort, HealthReachesTheProfilesServerNotTheProgramPort) {
  // The profile's server answers on its own port; the program's port is
  // another one where nothing listens.
  testkit::HttpServer server;
  server.Reply("GET", "/health", {.status = 200, .body = ""});
  server.Start();
  StateFixture fx;
  // The port is read after Start() and written into the profile, so the profile points at the live
  // test server.
  fx.ActivateProfile({{"PORT", std::to_string(server.port())}});
  Model m = testing::CheckModel(120);
  m.homeDir = fx.Home();
  // Port 1 is used unless the server itself got it, then 2; the two ports therefore differ in
  // either case.
  m.cfg.Port = server.port() == 1 ? 2 : 1;
  auto cmd = m.activateItem({.key = "10", .label = "Health check", .action = "health_check"});
  ASSERT_EQ(cmd.kind(), uikit::term::Cmd::Kind::kRun);
  // Running the command here and handing its message to Update stands in for the event loop.
  m.Update(cmd.run()());
  ASSERT_NE(m.probeResult, nullptr);
  EXPECT_TRUE(m.probeResult->Success) << m.probeResult->Err;
  EXPECT_EQ(m.probeResult->Endpoint, server.url() + "/health");
  const Lines drawn = sys::Split(m.render(), "\n");
  EXPECT_TRUE(testing::Shows(drawn, "Status:   OK (HTTP 200)")) << m.render();
  EXPECT_TRUE(testing::Shows(drawn, server.url() + "/health  (from active profile)"));
}

}  // namespace endpoint_port_test
}  // namespace varnex::frontend
