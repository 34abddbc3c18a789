// A downloader check whose Python route prints its failure and exits 0 has
// failed: the token check's "whoami failed" line and the size estimate's
// "estimate failed" line are its verdict, whatever the container's status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/installer/modelstore/hf_auth.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
namespace printed_failure_test {

using testing::FakeModelRunner;
using testing::FakeRun;
using testing::RanOK;
using testing::TestCtx;

// Scripted output lines and exit statuses go through FakeModelRunner into HFAuthWhoAmI and
// EstimateModel, and the tests check which of the two decides the result. Each case builds its own
// temporary root and a runner holding one run, so no case sees another's output. Config supplies
// the shared settings, including the token that the redaction test prints on purpose.
const std::string kToken = "hf_PrintedFailureToken9876";

// Repo stays unset because the token check needs none; the estimate test fills it in.
DownloadConfig Config(const std::string& root) {
  DownloadConfig cfg;
  cfg.Image = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
  cfg.ModelRoot = root;
  cfg.HFToken = kToken;
  return cfg;
}

// Sets the status alone, so any reason in the result has to come from the printed lines.
CmdResult Exited(int code) {
  CmdResult r;
  r.ExitCode = code;
  return r;
}

TEST(WhoamiVerdict, TheOutputDecidesAsWellAsTheStatus) {
  const std::string invalid = "anonymous / whoami failed: Invalid user token.";
  struct Case {
    const char* why;
    std::vector<std::string> lines;
    CmdResult result;
    bool ok;
    std::string err;
    // False for success too, and for a bare non-zero exit: "Invalid user token." with status 1
    // fails but is not counted as the check's own answer, while the "whoami failed" line is, even
    // with status 2.
    bool said_no;  ///< the check ran and its own answer is the failure
  };
  // The failure line is found between other lines and trimmed before it becomes Err. With status
  // 0, output that is empty or only blanks is a failure as well, never an unnamed account.
  const Case cases[] = {
      {"an account named", {"user: alice", "orgs: acme"}, RanOK(), true, "", false},
      {"the Python route's failure with status 0", {invalid}, RanOK(), false, invalid, true},
      {"noise around the failure line",
       {"Fetching token...", "  " + invalid + "  ", "Traceback follows"},
       RanOK(),
       false,
       invalid,
       true},
      {"a tool that exits non-zero",
       {"Invalid user token."},
       Exited(1),
       false,
       "Invalid user token.",
       false},
      {"a failure line and a non-zero status", {invalid}, Exited(2), false, invalid, true},
      {"nothing printed, status 0", {}, RanOK(), false, "whoami printed nothing", true},
      {"only blanks printed, status 0", {"   "}, RanOK(), false, "whoami printed nothing", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::TempDir t;
    FakeModelRunner runner;
    // One entry is one container run; the null last member means nothing extra happens during it.
    runner.runs = {FakeRun{c.lines, c.result, nullptr}};
    const HFAuthResult r = HFAuthWhoAmI(TestCtx(), &runner, Config(t.path()));
    EXPECT_EQ(r.Success, c.ok);
    EXPECT_EQ(r.Err, c.err);
    EXPECT_EQ(r.Err.empty(), r.Success) << "a failure always says why";
    // The check that ran and said no is told from one that could not run.
    EXPECT_EQ(whoamiRanAndFailed(r), c.said_no);
  }
}

TEST(WhoamiVerdict, TheFailureLineKeepsNoPieceOfTheToken) {
  testkit::TempDir t;
  FakeModelRunner runner;
  // The token printed here is the one set in the configuration, which is how it can be recognised
  // and replaced by "[redacted]".
  runner.runs = {FakeRun{{"anonymous / whoami failed: bad token " + kToken}, RanOK(), nullptr}};
  const HFAuthResult r = HFAuthWhoAmI(TestCtx(), &runner, Config(t.path()));
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Err, "anonymous / whoami failed: bad token [redacted]");
  // Output is checked separately because it holds the printed text, not just the line chosen for
  // Err.
  EXPECT_FALSE(sys::Contains(r.Output, kToken));
}

TEST(EstimateVerdict, TheScriptsOwnFailureLineFailsTheEstimate) {
  const std::string failed =
      "estimate failed: HfHubHTTPError('401 Client Error: Unauthorized for url')";
  // Printed after the failure line; it must stay in SizeOutput but not become part of Err.
  const std::string guidance =
      "GUIDANCE: gated/private repo? accept the license on the model page and/or set HF_TOKEN.";
  struct Case {
    const char* why;
    std::vector<std::string> lines;
    bool ok;
    std::string err;
  };
  // An unknown size counts as success, so callers cannot take Success to mean that a number is
  // available.
  const Case cases[] = {
      {"a size", {"files: 3  files_without_size: 0", "estimated_size: 3.00 GiB"}, true, ""},
      {"no metadata is still an answer",
       {"files: 2  files_without_size: 2", "estimated_size: unknown (no metadata)"},
       true,
       ""},
      {"the exception caught, status 0", {failed, guidance}, false, failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::TempDir t;
    FakeModelRunner runner;
    runner.runs = {FakeRun{c.lines, RanOK(), nullptr}};
    DownloadConfig cfg = Config(t.path());
    cfg.Repo = "acme/gated-model";
    const EstimateResult r = EstimateModel(TestCtx(), &runner, cfg, "free", nullptr);
    EXPECT_EQ(r.Success, c.ok);
    EXPECT_EQ(r.Err, c.err);
    // What the container printed is kept either way.
    EXPECT_EQ(r.SizeOutput, sys::Join(c.lines, "\n"));
  }
}

}  // namespace printed_failure_test
}  // namespace
}  // namespace varnex::installer
