/*
 * Covers the probe screen from three sides: cards rendered from hand-built results, key handling
 * together with messages that arrive late or for the other check, and the command itself against a
 * local HTTP server. Only the last part sends requests; the others set model fields or call Update
 * directly.
 */
#include "internal/frontend/checks/probe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/frontend/checks/checks_test_support_test.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace {

using namespace std::chrono_literals;
using testing::CardBody;
using testing::CheckModel;

// Builds a model as it stands after a finished check: action and result set, with the running flag
// left as CheckModel gives it. The action matters because it selects the card's title.
Model withResult(const std::string& action, const probe::Result& r, int width = 120) {
  Model m = CheckModel(width);
  m.probeAction = action;
  m.probeResult = std::make_shared<const probe::Result>(r);
  return m;
}

TEST(ProbeScreen, Cards) {
  std::string twenty;
  // Twenty numbered rows, more than the card shows, so the last visible row reveals where the cut
  // falls.
  for (int i = 1; i <= 20; i++) twenty += "row " + std::to_string(i) + "\n";
  // Each row gives a result with the tone and exact body it must produce. The 1500us row expects
  // "2ms", so durations are rounded and not cut off. The 503 row has no error, only a note, and is
  // therefore a warning that still shows its body.
  const struct {
    std::string name;
    std::string action;
    probe::Result r;
    int tone;
    std::vector<std::string> want;
  } cases[] = {
      {"nothing listens",
       "health_check",
       {.Endpoint = "http://127.0.0.1:8000/health", .Duration = 3ms,
        .Err = "Get \"http://127.0.0.1:8000/health\": connection refused"},
       3,
       {"Endpoint: http://127.0.0.1:8000/health", "Status:   BAD", "Duration: 3ms", "", "Error:",
        "  Get \"http://127.0.0.1:8000/health\": connection refused"}},
      {"200 with an empty body",
       "health_check",
       {.Endpoint = "http://127.0.0.1:8000/health", .Success = true, .Status = 200,
        .Duration = 1500us},
       1,
       {"Endpoint: http://127.0.0.1:8000/health", "Status:   OK (HTTP 200)", "Duration: 2ms"}},
      {"503 with a note and a body",
       "health_check",
       {.Endpoint = "u", .Status = 503, .Duration = 1s, .Body = "busy\n",
        .Note = "unexpected HTTP status 503"},
       2,
       {"Endpoint: u", "Status:   WARN (HTTP 503)", "Duration: 1s", "",
        "Note: unexpected HTTP status 503", "", "Response:", "  busy"}},
      {"a model list",
       "list_v1_models",
       {.Endpoint = "u", .Success = true, .Status = 200, .Body = "{\"data\":[]}",
        .Model = "org/m"},
       1,
       {"Endpoint: u", "Status:   OK (HTTP 200)", "Duration: 0s", "", "Live model: org/m", "",
        "Response:", "  {\"data\":[]}"}},
      {"an empty model list",
       "list_v1_models",
       {.Endpoint = "u", .Success = true, .Status = 200, .Note = "no models listed"},
       2,
       {"Endpoint: u", "Status:   WARN (HTTP 200)", "Duration: 0s", "", "Note: no models listed"}},
      {"a body of blanks",
       "health_check",
       {.Endpoint = "u", .Success = true, .Status = 200, .Body = "  \n \n"},
       1,
       {"Endpoint: u", "Status:   OK (HTTP 200)", "Duration: 0s"}},
  };
  for (const auto& c : cases) {
    Model m = withResult(c.action, c.r);
    EXPECT_EQ(probeState(c.r), c.tone) << c.name;
    EXPECT_EQ(CardBody(renderProbe(m, m.width)), c.want) << c.name;
  }

  // Twenty body lines: twelve and the marker.
  Model m = withResult("health_check", {.Endpoint = "u", .Success = true, .Status = 200,
                                        .Body = twenty});
  auto body = CardBody(renderProbe(m, m.width));
  // The size is asserted first, as the next line indexes two from the end.
  ASSERT_GE(body.size(), 2u);
  EXPECT_EQ(body[body.size() - 2], "  row 12");
  EXPECT_EQ(body.back(), "  …(truncated)");
}

TEST(ProbeScreen, WaitingCardAndWidth) {
  Model m = CheckModel(200);
  // A port other than the 8000 used in the rows above shows that the waiting card takes its URL
  // from the config.
  m.cfg.Port = 9000;
  m.probeAction = "list_v1_models";
  m.probeRunning = true;
  auto lines = renderProbe(m, 200);
  EXPECT_EQ(testing::FirstWidth(lines), 100);
  EXPECT_TRUE(testing::Shows(lines, "List /v1/models"));
  EXPECT_EQ(CardBody(lines), (std::vector<std::string>{
                                 "Endpoint: http://127.0.0.1:9000/v1/models", "",
                                 "Probing… please wait."}));
  // Below the 100 column limit the card follows the terminal, here 30 columns.
  EXPECT_EQ(testing::FirstWidth(renderProbe(m, 30)), 30);
}

// Follows one model through opening, closing, switching and rerunning. The order matters: each
// step starts from the state the one before it left.
TEST(ProbeScreen, KeysAndLateResults) {
  Model m = CheckModel();
  EXPECT_TRUE(m.activateItem({.key = "10", .label = "Health check", .action = "health_check"}));
  EXPECT_EQ(m.probeAction, "health_check");
  EXPECT_TRUE(m.probeRunning);
  // "r" while the check runs starts nothing.
  EXPECT_FALSE(m.handleKey("r"));
  // Closed while running: the late result is dropped.
  m.handleKey("esc");
  EXPECT_EQ(m.probeAction, "");
  // Closing cleared the action, so "health_check" no longer matches and the message is ignored.
  m.Update(probeResultMsg{"health_check", {.Success = true}});
  EXPECT_EQ(m.probeResult, nullptr);

  // The other check opened right after: the health result is not its own.
  m.activateItem({.key = "11", .label = "List /v1/models", .action = "list_v1_models"});
  // Both checks use the same message type, so only the action inside tells them apart. Accepting
  // this one would show a health result under the model-list title and end the waiting state too
  // early.
  m.Update(probeResultMsg{"health_check", {.Success = true}});
  EXPECT_EQ(m.probeResult, nullptr);
  EXPECT_TRUE(m.probeRunning);
  m.Update(probeResultMsg{"list_v1_models", {.Success = true, .Model = "x"}});
  ASSERT_NE(m.probeResult, nullptr);
  EXPECT_EQ(m.probeResult->Model, "x");
  EXPECT_FALSE(m.probeRunning);
  // "r" once the result is in: running again, result cleared, a command.
  EXPECT_TRUE(m.handleKey("r"));
  // A rerun clears the old result at once, so the card goes back to waiting instead of showing
  // outdated data.
  EXPECT_TRUE(m.probeRunning);
  EXPECT_EQ(m.probeResult, nullptr);
  // Every other key does nothing; backspace closes.
  EXPECT_FALSE(m.handleKey("x"));
  EXPECT_EQ(m.probeAction, "list_v1_models");
  m.handleKey("backspace");
  EXPECT_EQ(m.probeAction, "");
  EXPECT_FALSE(m.probeRunning);
}

TEST(ProbeScreen, CommandAsksTheServer) {
  testkit::HttpServer server;
  server.Reply("GET", "/health", {.status = 200, .body = ""});
  server.Reply("GET", "/v1/models", {.status = 200, .body = R"({"data":[{"id":"org/m"}]})"});
  server.Start();
  // The first call fetches the command's function and the second runs it here, blocking until the
  // server has answered. The any_cast throws if the message has another type, which fails the
  // test.
  auto health = std::any_cast<probeResultMsg>(runProbeCmd("health_check", server.url()).run()());
  EXPECT_EQ(health.action, "health_check");
  EXPECT_TRUE(health.result.Success);
  auto models = std::any_cast<probeResultMsg>(runProbeCmd("list_v1_models", server.url()).run()());
  EXPECT_EQ(models.result.Model, "org/m");
  // An unknown action still gives a command, but its message is empty.
  EXPECT_FALSE(runProbeCmd("other", server.url()).run()().has_value());
}

}  // namespace
}  // namespace varnex::frontend
