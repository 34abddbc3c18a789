/*
 * Tests the token check at two levels. The HFAuthWhoAmI tests script a fake runner, then look at
 * the answer and at the arguments and environment the runner received. The script test runs the
 * real shell text against fake tools on a temporary PATH, which shows which tool is picked and
 * what its output and status become.
 */
#include "internal/installer/modelstore/hf_auth.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "internal/installer/modelstore/model_scripts.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace hf_auth_test {

using testing::FakeModelRunner;
using testing::FakeRun;
using testing::RanFailed;
using testing::RanOK;
using testing::RunScript;
using testing::TestCtx;

const std::string kImg = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
const std::string kToken = "hf_SecretTokenValue123";

// Leaves Repo unset, because the check has to work from the image, the root and the token.
DownloadConfig WhoAmIConfig(const std::string& root, const std::string& token = "") {
  DownloadConfig cfg;
  cfg.Image = kImg;
  cfg.ModelRoot = root;
  cfg.HFToken = token;
  return cfg;
}

TEST(HFAuthWhoAmI, TokenByEnvironmentAndTheLastTwelveLines) {
  testkit::TempDir t;
  const std::string cache = t.Mkdir("hf-cache");
  FakeModelRunner runner;
  FakeRun run;
  for (int i = 1; i <= 13; ++i) run.lines.push_back("line " + std::to_string(i));
  run.lines.push_back("token: " + kToken);
  run.result = RanOK();
  runner.runs = {run};
  DownloadConfig cfg = WhoAmIConfig(t.path(), kToken);
  cfg.HFCacheHost = cache;
  // The expected arguments below are built without a repository, so the comparison fails if this
  // one leaks into the command.
  cfg.Repo = "ignored/repo";
  HFAuthResult r = HFAuthWhoAmI(TestCtx(), &runner, cfg);
  EXPECT_TRUE(r.Success);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Image, kImg);
  std::vector<std::string> last;
  for (int i = 3; i <= 13; ++i) last.push_back("line " + std::to_string(i));
  last.push_back("token: [redacted]");
  EXPECT_EQ(r.Output, sys::Join(last, "\n"));
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0].args,
            downloaderRunArgs(kImg, t.path(), cache, kToken, WhoAmIScript()).Args);
  EXPECT_EQ(runner.calls[0].env, std::vector<std::string>{"HF_TOKEN=" + kToken});
  // The value may travel in the environment only, since arguments can be seen in a process
  // listing.
  for (const auto& a : runner.calls[0].args) EXPECT_FALSE(sys::Contains(a, kToken));
}

TEST(HFAuthWhoAmI, BlankTokenStaleCacheAndFailures) {
  testkit::TempDir t;
  const std::string cache = t.Mkdir("hf-cache");
  // Root ignores permission bits, so the unwritable cache can only be set up, and its missing
  // mount only checked, as another user.
  if (!testing::IsRoot()) ::chmod(cache.c_str(), 0555);
  FakeModelRunner runner;
  runner.runs = {FakeRun{{"anonymous / whoami failed: 401"}, RanOK(), nullptr}};
  // A token of blanks counts as none: neither the environment nor the arguments may mention
  // HF_TOKEN.
  DownloadConfig cfg = WhoAmIConfig(t.path(), "   ");
  cfg.HFCacheHost = cache;
  HFAuthResult r = HFAuthWhoAmI(TestCtx(), &runner, cfg);
  // The Python route's failure line fails the check, though it exits 0.
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Err, "anonymous / whoami failed: 401");
  EXPECT_EQ(r.Output, "anonymous / whoami failed: 401") << "no note about the cache";
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_TRUE(runner.calls[0].env.empty());
  for (const auto& a : runner.calls[0].args) EXPECT_NE(a, "HF_TOKEN");
  if (!testing::IsRoot()) {
    for (const auto& a : runner.calls[0].args) EXPECT_FALSE(sys::Contains(a, "/hf-cache")) << a;
  }

  struct Case {
    std::string why;
    CmdResult result;
    std::vector<std::string> lines;
    std::string err;
  };
  // A bare exit status with no Err text makes the check fall back to the last output line, and to
  // the fixed text when there is no output.
  CmdResult silent;
  silent.ExitCode = 1;
  // With Err set, the runner's own text wins over the "partial" line, which stays in Output.
  CmdResult timed_out;
  timed_out.Err = "docker timed out after 5m0s";
  const Case cases[] = {
      {"the runner's text first", timed_out, {"partial"}, "docker timed out after 5m0s"},
      {"the last line", silent, {"Invalid user token."}, "Invalid user token."},
      {"nothing at all", silent, {}, "whoami failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeModelRunner failing;
    failing.runs = {FakeRun{c.lines, c.result, nullptr}};
    HFAuthResult f = HFAuthWhoAmI(TestCtx(), &failing, WhoAmIConfig(t.path()));
    EXPECT_FALSE(f.Success);
    EXPECT_EQ(f.Err, c.err);
    EXPECT_EQ(f.Output, sys::Join(c.lines, "\n"));
  }
  // A null runner gives an ordinary failed answer that still carries the image.
  HFAuthResult none = HFAuthWhoAmI(TestCtx(), nullptr, WhoAmIConfig(t.path()));
  EXPECT_EQ(none.Err, "no docker runner available");
  EXPECT_EQ(none.Image, kImg);
}

TEST(WhoAmIScript, ChoosesTheFirstToolFound) {
  struct Case {
    std::string why;
    std::vector<std::string> tools;
    std::string hub;  // the fake huggingface_hub package, "" for none
    int status;
    std::string out;
  };
  const std::string hub_ok = "def whoami():\n    return {'name': 'alice'}\n";
  const std::string hub_fails = "def whoami():\n    raise RuntimeError('Invalid user token')\n";
  const Case cases[] = {
      {"hf first, its error output merged",
       {"hf", "huggingface-cli"},
       "",
       0,
       "hf: [auth whoami]\nhf: note\n"},
      {"then huggingface-cli",
       {"huggingface-cli"},
       "",
       0,
       "huggingface-cli: [whoami]\n"
       "huggingface-cli: note\n"},
      {"then the Python library", {}, hub_ok, 0, "{'name': 'alice'}\n"},
      {"a failing library still exits 0",
       {},
       hub_fails,
       0,
       "anonymous / whoami failed: Invalid user token\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::FakePath path;
    testing::AddPython(path);
    for (const auto& tool : c.tools) {
      // Each fake tool prints its arguments to stdout and a note to stderr. Finding both in the
      // output, with stderr empty, shows that the script merges the two.
      path.Add(tool, {.then = "echo \"" + tool + ": [$*]\"\necho \"" + tool + ": note\" >&2"});
    }
    testkit::TempDir t;
    std::vector<std::string> env;
    // PYTHONPATH makes the fake package importable; without it only the command line tools are
    // offered.
    if (!c.hub.empty()) {
      t.Write("pylib/huggingface_hub/__init__.py", c.hub);
      env.push_back("PYTHONPATH=" + t.Path("pylib"));
    }
    sys::ProcessOutcome o = RunScript(WhoAmIScript(), env);
    EXPECT_EQ(o.exit_status, c.status) << o.err;
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
  }
  // A failing command line tool passes its status on, unlike the Python route, which prints its
  // failure line and exits 0.
  testkit::FakePath path;
  path.Add("hf", {.exit_code = 1});
  EXPECT_EQ(RunScript(WhoAmIScript(), {}).exit_status, 1) << "the tool's status is the script's";
}

}  // namespace hf_auth_test
}  // namespace
}  // namespace varnex::installer
