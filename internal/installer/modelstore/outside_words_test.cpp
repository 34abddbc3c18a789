// What the downloader container and Docker print is outside text: a word
// shaped like a token and the job's own token, whole or split over two
// lines, reach neither the job's lines, nor its log, nor its error.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/installer/launch/token_mask.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace outside_words_test {

// The job's own token, and a word shaped like one that nobody knows.
const std::string kToken = "hf_OutsideWordsJobTokenQaZwSxEdCrFvTgBy12";
const std::string kShaped = "hf_OutsideWordsNobodyKnowsPoIuYtReWqLkJh34";

TEST(OutsideWords, TheDownloadersLinesLogAndErrorShowNoToken) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;  ///< what the downloader prints
    CmdResult result;                ///< how its run ends
  };
  const Case cases[] = {
      {"a word shaped like a token", {"auth with " + kShaped + " failed"}, testing::RanOK()},
      {"the job's token split over two lines",
       {"token: " + kToken.substr(0, 30), kToken.substr(30) + " rejected"},
       testing::RanOK()},
      {"the job's token split near its end",
       {"token: " + kToken.substr(0, kToken.size() - 3), kToken.substr(kToken.size() - 3)},
       testing::RanOK()},
      {"Docker's error with a word shaped like one",
       {},
       testing::RanFailed(125, "docker: Cannot connect: " + kShaped + "\n")},
      {"the downloader's last words before it failed",
       {"401 Client Error for " + kToken.substr(0, 20), kToken.substr(20)},
       testing::RanFailed(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir t;
    Paths paths{t.Path("varnex"), t.Mkdir("models")};
    DownloadConfig cfg;
    cfg.Image = "img:1";
    cfg.ModelRoot = paths.ModelRoot;
    cfg.Repo = "org/model";
    cfg.HFToken = kToken;
    testing::FakeModelRunner runner;
    runner.runs = {testing::FakeRun{c.lines, c.result, nullptr}};
    testing::Lines seen;
    const DownloadResult r =
        DownloadModelStream(testing::TestCtx(), &runner, paths, cfg, "s", "t", seen.fn());
    const std::string log = sys::ReadFile(r.LogPath).value_or("");
    ASSERT_FALSE(log.empty());
    const std::vector<std::string> secrets = {kToken, kShaped};
    for (const std::string& shown : {sys::Join(seen.got, "\n"), log, r.Err, r.Output}) {
      EXPECT_FALSE(ShowsToken(shown, secrets)) << shown;
      EXPECT_EQ(shown.find(kToken.substr(30)), std::string::npos) << shown;
      EXPECT_EQ(shown.find(kShaped), std::string::npos) << shown;
    }
    // A token's end alone on its line, too short to be a piece of it, is
    // hidden with the line before it.
    for (const auto& line : seen.got) {
      if (c.lines.size() == 2) EXPECT_FALSE(line.starts_with(c.lines[1].substr(0, 3))) << line;
    }
    if (!c.lines.empty()) EXPECT_NE(log.find("[redacted]"), std::string::npos) << log;
  }
}

}  // namespace outside_words_test
}  // namespace
}  // namespace varnex::installer
