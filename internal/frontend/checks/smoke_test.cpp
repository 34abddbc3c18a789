/*
 * Checks the smoke-test screen from two sides. A table of finished results is placed straight into
 * a model, and the drawn card is compared for tone, width and text. A second test drives one model
 * through start, result, rerun and close, then sends a result after closing; each step relies on
 * the state left by the one before.
 */
#include "internal/frontend/checks/smoke.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/frontend/checks/checks_test_support_test.hpp"

namespace varnex::frontend {
namespace {

using namespace std::chrono_literals;
using testing::CardBody;

TEST(SmokeScreen, Cards) {
  const struct {
    std::string name;
    probe::SmokeResult r;
    // The expected tone is 1 for a matched reply, 3 for a request that failed, and 2 for the cases
    // between, including an offline server.
    int tone;
    std::vector<std::string> want;
  } cases[] = {
      {"server offline",
       {.Endpoint = "http://127.0.0.1:8000", .Err = "connection refused", .Offline = true},
       2,
       {"Endpoint: http://127.0.0.1:8000", "", "Result: server offline — start the model first", "",
        "Error:", "  connection refused"}},
      {"a pass inside longer text",
       {.Endpoint = "e", .Model = "m", .Status = 200, .Duration = 1250ms,
        .Reply = "Sure! Varnex smoke test OK.", .Answered = true, .Matched = true},
       1,
       {"Endpoint: e", "Model:    m", "Status:   HTTP 200", "Elapsed:  1.25s", "",
        "Result: PASS — answered with the expected text", "", "Response:",
        "  Sure! Varnex smoke test OK."}},
      {"no match",
       {.Endpoint = "e", .Model = "m", .Status = 200, .Duration = 2ms, .Reply = "hello",
        .Answered = true},
       2,
       {"Endpoint: e", "Model:    m", "Status:   HTTP 200", "Elapsed:  2ms", "",
        "Result: answered, but did not match the expected text", "", "Response:", "  hello"}},
      {"reasoning only",
       {.Endpoint = "e", .Model = "m", .Status = 200, .Duration = 2ms,
        .Note = "empty content; reasoning: thinking…"},
       2,
       {"Endpoint: e", "Model:    m", "Status:   HTTP 200", "Elapsed:  2ms", "",
        "Result: no usable response — empty content; reasoning: thinking…"}},
      {"no model served",
       {.Endpoint = "e"},
       2,
       {"Endpoint: e", "", "Result: no live model found"}},
      {"chat request failed",
       {.Endpoint = "e", .Model = "m", .Status = 500, .Duration = 3ms, .Err = "HTTP 500"},
       3,
       {"Endpoint: e", "Model:    m", "Status:   HTTP 500", "Elapsed:  3ms", "",
        "Result: request failed", "", "Error:", "  HTTP 500"}},
  };
  for (const auto& c : cases) {
    Model m = testing::CheckModel(200);
    m.smokeActive = true;
    m.smokeResult = std::make_shared<const probe::SmokeResult>(c.r);
    EXPECT_EQ(smokeState(c.r), c.tone) << c.name;
    auto lines = renderSmoke(m, 200);
    // The card stops at 100 columns although 200 are offered.
    EXPECT_EQ(testing::FirstWidth(lines), 100) << c.name;
    EXPECT_EQ(CardBody(lines), c.want) << c.name;
  }
}

TEST(SmokeScreen, OpenRerunCloseAndLateResult) {
  Model m = testing::CheckModel();
  EXPECT_TRUE(m.activateItem({.key = "12", .label = "Run smoke prompt", .action = "run_smoke_prompt"}));
  EXPECT_TRUE(m.smokeActive && m.smokeRunning);
  EXPECT_TRUE(testing::Shows(renderSmoke(m, m.width), "please wait"));
  EXPECT_NE(m.render().find("Run smoke prompt"), std::string::npos);
  // The first run is still in progress, so r yields no command and no second request begins.
  EXPECT_FALSE(m.handleKey("r"));
  m.Update(smokeResultMsg{{.Matched = true}});
  EXPECT_FALSE(m.smokeRunning);
  ASSERT_NE(m.smokeResult, nullptr);
  EXPECT_EQ(m.footerCommands().front().Key, "r");
  EXPECT_TRUE(m.handleKey("r"));
  m.handleKey("esc");
  EXPECT_FALSE(m.smokeActive);
  // The rerun's result arrives after esc closed the screen and must be dropped. Since a result was
  // held before the rerun, the null below also shows that the old one was cleared.
  m.Update(smokeResultMsg{{.Matched = true}});
  EXPECT_EQ(m.smokeResult, nullptr);
}

}  // namespace
}  // namespace varnex::frontend
