// A download's log under logs/archive keeps what the container printed, but
// never a token: not the one handed to the job, not one the environment
// holds, whatever form the container printed it in. The log is the user's
// alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/installer/launch/token_mask.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using testing::FakeModelRunner;
using testing::FakeRun;
using testing::ModeOf;
using testing::RanFailed;
using testing::TestCtx;

TEST(DownloadLog, NoFormOfAKnownTokenReachesIt) {
  const std::string handed = "hf_HandedToTheDownload0123456789abcd";
  const std::string from_env = "hf_OlderNameFromTheEnv0123456789abcd";
  RememberEnvTokens([&](std::string_view name) {
    return name == "HUGGING_FACE_HUB_TOKEN" ? from_env : std::string();
  });
  testkit::TempDir t;
  const Paths paths{t.Path("state"), t.Path("models")};
  const std::string log = t.Path("state/logs/archive/model-download-org__model-20261214-180000.log");
  // An earlier log of the same name that anyone could read.
  t.Write("state/logs/archive/model-download-org__model-20261214-180000.log", "old\n");
  ASSERT_EQ(::chmod(log.c_str(), 0644), 0);

  DownloadConfig cfg;
  cfg.Image = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
  cfg.ModelRoot = t.Path("models");
  cfg.Repo = "org/model";
  cfg.HFToken = handed;
  FakeModelRunner runner;
  std::vector<std::string> printed;
  for (const std::string& tok : {handed, from_env}) {
    for (const auto& line : std::vector<std::string>{
             "HUGGING_FACE_HUB_TOKEN=" + tok,              // KEY=value
             "whoami: " + tok,                              // bare
             "token='" + tok + "'",                         // quoted
             "split " + tok.substr(0, 12), tok.substr(12),  // split across a line
         }) {
      printed.push_back(line);
    }
  }
  printed.push_back("401 Client Error for token " + from_env);
  runner.runs = {FakeRun{printed, RanFailed(1), nullptr}};
  const DownloadResult r = DownloadModelStream(TestCtx(), &runner, paths, cfg, "20261214-180000",
                                               "2026-12-14T18:00:00Z", nullptr);
  ASSERT_FALSE(r.Success);
  ASSERT_EQ(r.LogPath, log);

  auto text = sys::ReadFile(log);
  ASSERT_TRUE(text.ok());
  for (const std::string& tok : {handed, from_env}) {
    EXPECT_EQ(text->find(tok.substr(0, 12)), std::string::npos) << *text;
    EXPECT_EQ(text->find(tok.substr(12)), std::string::npos) << *text;
  }
  // What the container said is there, the tokens as the marker.
  EXPECT_NE(text->find("whoami: [redacted]\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("split [redacted]\n[redacted]\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\n401 Client Error for token [redacted]\n"), std::string::npos) << *text;
  EXPECT_EQ(ModeOf(log), 0600);
}

TEST(DownloadLog, AReplacementNeverSpellsTheTokenAgain) {
  // "[redacted]" ends in "ed]": with this token, one pass over
  // "ed]1234512345" would leave "[redacted]12345", the token again. Lines,
  // the failure text, the output and the log trailer all take the mask that
  // repeats until none is left.
  const std::string token = "ed]12345";
  testkit::TempDir t;
  const Paths paths{t.Path("state"), t.Path("models")};
  DownloadConfig cfg;
  cfg.Image = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
  cfg.ModelRoot = t.Path("models");
  cfg.Repo = "org/model";
  cfg.HFToken = token;
  FakeModelRunner runner;
  runner.runs = {FakeRun{{"got ed]1234512345", "ed]12345ed]12345"},
                         RanFailed(1, "denied for ed]1234512345\n"), nullptr}};
  std::vector<std::string> seen;
  const DownloadResult r =
      DownloadModelStream(TestCtx(), &runner, paths, cfg, "20261214-180000", "t",
                          [&](std::string_view line) { seen.emplace_back(line); });
  ASSERT_FALSE(r.Success);
  auto log = sys::ReadFile(r.LogPath);
  ASSERT_TRUE(log.ok());
  ASSERT_FALSE(seen.empty());
  for (const std::string& text : {r.Err, r.Output, *log}) {
    EXPECT_EQ(text.find(token), std::string::npos) << text;
  }
  for (const auto& line : seen) EXPECT_EQ(line.find(token), std::string::npos) << line;
  EXPECT_NE(log->find("\n[download error] "), std::string::npos) << *log;
}

TEST(DownloadLog, TheProgramsOwnWordsStayAsTheyAre) {
  // A token that happens to spell a word of the log's header or a path the
  // program chose masks what the container printed, not those.
  struct Case {
    const char* what;
    std::string token;
    bool succeeds;
  };
  const Case cases[] = {
      {"a token equal to the header's word", "download", false},
      {"a token equal to the model's folder", "org__model", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir t;
    const Paths paths{t.Path("state"), t.Path("models")};
    DownloadConfig cfg;
    cfg.Image = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
    cfg.ModelRoot = t.Path("models");
    cfg.Repo = "org/model";
    cfg.HFToken = c.token;
    FakeModelRunner runner;
    runner.runs = {FakeRun{{"printed " + c.token}, c.succeeds ? testing::RanOK() : RanFailed(1),
                           nullptr}};
    const DownloadResult r = DownloadModelStream(TestCtx(), &runner, paths, cfg,
                                                 "20261214-180000", "t", nullptr);
    ASSERT_EQ(r.Success, c.succeeds) << r.Err;
    auto log = sys::ReadFile(r.LogPath);
    ASSERT_TRUE(log.ok());
    const std::string dir = t.Path("models/org__model");
    EXPECT_TRUE(log->starts_with("=== Model download ===\n  repo        : org/model\n"
                                 "  revision    : main\n  destination : " + dir + "\n\n"))
        << *log;
    EXPECT_NE(log->find("\nprinted [redacted]\n"), std::string::npos) << *log;
    if (c.succeeds) {
      EXPECT_NE(log->find("\nmodel.json: " + dir + "/model.json\nverify: "), std::string::npos)
          << *log;
    } else {
      EXPECT_NE(log->find("\n[download error] docker exited with status 1\n"), std::string::npos)
          << *log;
    }
  }
}

}  // namespace
}  // namespace varnex::installer
