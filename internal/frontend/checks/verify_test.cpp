/*
 * Checks the verification screen in three separate stages: the text and state made from a given
 * result, the card shown while the check runs, and the command that produces a result. The first
 * two work on hand-made values and start no command. The last one runs the real command against a
 * temporary home.
 */
#include "internal/frontend/checks/verify.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frontend/checks/checks_test_support_test.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace {

// Compares whole bodies, so an extra blank row or a changed label padding fails as well. Verdicts
// are given as plain numbers, which ties the test to their values: 1 match, 2 mismatch, 3 no
// launch, 5 error.
TEST(VerifyScreen, Bodies) {
  const std::string note = "No launch recorded yet (logs/last_launch.env missing). Start/load a model first.";
  const struct {
    std::string name;
    probe::VerifyResult r;
    int tone;
    std::vector<std::string> want;
  } cases[] = {
      {"never started",
       {.SnapshotPath = "/h/varnex/logs/last_launch.env", .Verdict = 3, .Note = note},
       2,
       {"Snapshot path : /h/varnex/logs/last_launch.env", "Snapshot      : not found",
        "Verdict       : WARN — no launch recorded yet", "", "Expected model: (none)",
        "Live model    : (none)", "", "Note: " + note}},
      {"served name matches",
       {.SnapshotPath = "p", .SnapshotFound = true, .Expected = "/models/org__m",
        .ServedName = "org/m", .LiveModel = "org/m", .Profile = "p", .Port = "8000",
        .Verdict = 1},
       1,
       {"Snapshot path : p", "Verdict       : OK — live model matches the intended launch", "",
        "Expected model: /models/org__m", "Served name   : org/m", "Live model    : org/m", "",
        "Launch context:", "  Profile : p", "  Port    : 8000"}},
      {"all eight values",
       {.SnapshotPath = "p", .SnapshotFound = true, .Expected = "a", .LiveModel = "b",
        .Profile = "p", .Container = "vllm-p", .Image = "i:1", .Port = "8000", .TPSize = "2",
        .Quantization = "fp8", .DType = "bfloat16", .EnforceEager = "1", .Verdict = 2,
        .Note = "differs"},
       2,
       {"Snapshot path : p", "Verdict       : MISMATCH — live model differs from the intended launch",
        "", "Expected model: a", "Live model    : b", "", "Launch context:",
        "  Profile       : p", "  Container     : vllm-p", "  Image         : i:1",
        "  Port          : 8000", "  TP size       : 2", "  Quantization  : fp8",
        "  Dtype         : bfloat16", "  Enforce eager : 1", "", "Note: differs"}},
      {"server down",
       {.SnapshotPath = "p", .SnapshotFound = true, .Expected = "a", .Verdict = 5,
        .Note = "connection refused"},
       3,
       {"Snapshot path : p", "Verdict       : BAD — verification failed", "", "Expected model: a",
        "Live model    : (none)", "", "Note: connection refused"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verifyState(c.r.Verdict), c.tone) << c.name;
    // `served_by` is left at its default, so no case expects a "Served by" row.
    EXPECT_EQ(verifyBody(c.r), c.want) << c.name;
  }
  // The two numbers that no case above uses: 4 still counts as a warning, and 0 falls through to
  // the neutral state.
  EXPECT_EQ(verifyState(4), 2);
  EXPECT_EQ(verifyState(0), 0);
}

TEST(VerifyScreen, WaitingCardNamesTheConfiguredPort) {
  Model m = testing::CheckModel(200);
  m.cfg.Port = 9000;
  // Sets the flags by hand instead of opening the screen, so the card is drawn as if a check were
  // under way and no server is needed.
  m.verifyActive = m.verifyRunning = true;
  auto lines = renderVerify(m, 200);
  // The card stops at 110 columns although 200 are offered.
  EXPECT_EQ(testing::FirstWidth(lines), 110);
  EXPECT_EQ(testing::CardBody(lines),
            (std::vector<std::string>{"Endpoint: http://127.0.0.1:9000/v1/models",
                                      "Snapshot: logs/last_launch.env", "",
                                      "Reading the launch snapshot and the live model… please wait."}));
}

TEST(VerifyScreen, CommandReadsTheSnapshotOfTheGivenHome) {
  testkit::TempDir home;
  // Calls the command's function right here, without an interface loop. No port is passed, so the
  // step that names the server is skipped. The cast throws, and so fails the test, if the message
  // has another type.
  auto msg = std::any_cast<verifyResultMsg>(runVerifyCmd(home.path(), "http://127.0.0.1:9").run()());
  EXPECT_EQ(msg.result.SnapshotPath, home.path() + "/varnex/logs/last_launch.env");
  // The new home holds no snapshot, and that must decide the verdict: it is "no launch", not the
  // error of a failed check.
  EXPECT_EQ(msg.result.Verdict, probe::kVerifyNoLaunch);
}

}  // namespace
}  // namespace varnex::frontend
