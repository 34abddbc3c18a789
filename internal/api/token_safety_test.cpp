// Every line the API writes hides the tokens the run can know: the
// environment's, the active profile's and the one the last launch handed
// its server, whatever form a text holds them in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/api/fakes_test.hpp"
#include "internal/api/output.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::api {
namespace {

using testfakes::Harness;

// The forms a text from outside may hold token `t` in.
std::vector<std::string> FormsOf(const std::string& t) {
  return {
      "HF_TOKEN=" + t,                                      // KEY=value
      "401 for token " + t,                                 // bare
      "token='" + t + "'",                                  // quoted
      "token " + t.substr(0, 12) + "\n" + t.substr(12),     // split across a line
  };
}

void ExpectNoFragment(const std::string& written, const std::vector<std::string>& tokens) {
  for (const auto& t : tokens) {
    EXPECT_EQ(written.find(t.substr(0, 12)), std::string::npos) << written;
    EXPECT_EQ(written.find(t.substr(12)), std::string::npos) << written;
  }
}

TEST(ApiTokens, AStartsLinesHideEveryTokenTheRunCanKnow) {
  const std::string in_env = "hf_OlderNameInTheEnvironment01234567";
  const std::string in_profile = "hf_InTheActiveProfile0123456789abcdef";
  const std::string in_last_launch = "hf_HandedToTheRunningServer012345678";
  testkit::TempDir home;
  const std::string profile = home.Write(
      "varnex/profiles/generated/p.env",
      "MODEL=\"m\"\nEXTRA_DOCKER_ENVS=\"HF_TOKEN=" + in_profile + "\"\n");
  home.Write("varnex/.current_profile", profile + "\n");
  home.Write("varnex/.hf_token.env", "HF_TOKEN=" + in_last_launch + "\n");
  const std::vector<std::string> tokens = {in_env, in_profile, in_last_launch};

  Harness h(home.path());
  h.env["HUGGING_FACE_HUB_TOKEN"] = in_env;
  // A failed start whose texts carry every form of every token, as a
  // server window printing them would.
  runtimeops::StartReport report;
  report.Result = "failed";
  for (const auto& t : tokens) {
    for (const auto& form : FormsOf(t)) {
      report.Notes.push_back("  " + form);
      report.WindowTail.push_back(form);
    }
  }
  report.Reason = "the server exited right after its start: 401 for token " + in_profile;
  h.deps.planStart = [](const sys::Context&, const runtimeops::StartOptions&) {
    runtimeops::StartPlan plan;
    plan.Startable = true;
    plan.State = "ready";
    return plan;
  };
  h.deps.executeStart = [&](const sys::Context&, const runtimeops::StartOptions&) {
    return report;
  };
  EXPECT_EQ(h.Run({"start"}), 1);
  const std::string written = h.out->Text() + h.err->Text();
  ExpectNoFragment(written, tokens);
  const sys::Json j = h.Only();
  EXPECT_EQ(j["error"], "the server exited right after its start: 401 for token [redacted]");
  EXPECT_EQ(j["data"]["notes"][1], "  401 for token [redacted]");
}

TEST(ApiTokens, ATokenSplitOverTwoProgressLinesIsHiddenInBoth) {
  const std::string token = "hf_SplitOverTwoLines0123456789abcdefg";
  Harness h;
  h.env["HF_TOKEN"] = token;
  ASSERT_TRUE(emitProgress(h.deps, "Fetching with " + token.substr(0, 12)).ok());
  ASSERT_TRUE(emitProgress(h.deps, token.substr(12) + " done").ok());
  ASSERT_TRUE(emitStatus(h.deps, "download", "HUGGING_FACE_HUB_TOKEN=\"" + token + "\"").ok());
  ExpectNoFragment(h.out->Text(), {token});
  const auto lines = h.out->Json();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["line"], "Fetching with [redacted]");
  EXPECT_EQ(lines[1]["line"], "[redacted] done");
  EXPECT_EQ(lines[2]["message"], "HUGGING_FACE_HUB_TOKEN=[redacted]");
}

}  // namespace
}  // namespace varnex::api
