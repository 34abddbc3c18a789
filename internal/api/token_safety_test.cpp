// Every line the API writes hides the tokens the run can know: the
// environment's, the active profile's and the one the last launch handed
// its server, whatever form a text holds them in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/api/fakes_test.hpp"
#include "internal/api/output.hpp"
#include "internal/installer/launch/token_forms_test.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::api {
namespace {

using installer::testing::JsonInside;
using installer::testing::PercentEncoded;
using installer::testing::PrintedForms;
using installer::testing::PrintedTokens;
using installer::testing::ShownOf;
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

TEST(ApiTokens, AStartRefusedForATokenInTheProfileShowsItInNoField) {
  const std::string known = "hf_KnownToTheRunAsHfTokenQpWoEiRuTyAlSk7";
  const std::string shaped = "hf_ShapedLikeATokenOnlyZmXnCbVqAwSeDrFt8";
  Harness h;
  h.env["HF_TOKEN"] = known;
  h.deps.planStart = [&](const sys::Context&, const runtimeops::StartOptions&) {
    runtimeops::StartPlan plan;
    plan.State = "profile invalid";
    plan.Model = known;
    plan.Image = "intel/llm-scaler-vllm:" + shaped;
    plan.Container = "vllm-a";
    plan.Notes = {"profile field \"MODEL\" holds a Hugging Face token"};
    return plan;
  };
  (void)h.Run({"start"});
  const std::string written = h.out->Text() + h.err->Text();
  ExpectNoFragment(written, {known, shaped});
  const sys::Json j = h.Only();
  EXPECT_EQ(j["data"]["model"], "[redacted]");
  EXPECT_EQ(j["data"]["image"], "intel/llm-scaler-vllm:[redacted]");
  EXPECT_EQ(j["data"]["container"], "vllm-a");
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

// Every string of `j` that is no field of the program's own.
void OutsideStrings(const sys::Json& j, bool own, std::vector<std::string>& out) {
  if (j.is_string() && !own) out.push_back(j.get<std::string>());
  if (j.is_object()) {
    for (const auto& [key, item] : j.items()) OutsideStrings(item, programField(key), out);
  }
  if (j.is_array()) {
    for (const auto& item : j) OutsideStrings(item, own, out);
  }
}

TEST(ApiTokens, OnlyWhatCameFromOutsideIsMasked) {
  const std::string special = "hf_Qu\"ot\\e%d$ sp/ace9";
  const std::string split = "hf_IndentedContinuation0123456789";
  const std::string head = split.substr(0, 12);
  const std::string rest = split.substr(12);
  struct Case {
    const char* what;
    std::string token;
    std::vector<std::string> lines;  ///< the download's progress lines
    std::string err;                 ///< its failure text
    std::vector<std::string> forms;  ///< none of these in a text from outside
  };
  const Case cases[] = {
      {"a token equal to the command's word", "download",
       {"hf download org/m", "Fetching with download"},
       "docker exited with status 1: 401 for token download", {"download"}},
      {"a token equal to a key", "revision", {"unknown revision revision"},
       "bad revision: revision", {"revision"}},
      {"a token JSON-escaped", special,
       {"{\"token\": \"" + JsonInside(special) + "\"}", "sent \"" + JsonInside(special) + "\""},
       "401: {\"detail\":\"bad token " + JsonInside(special) + "\"}",
       {special, JsonInside(special), PercentEncoded(special, true)}},
      {"a token percent-encoded", special,
       {"GET https://hub.example/api?t=" + PercentEncoded(special, true),
        "GET https://hub.example/api?t=" + PercentEncoded(special, false)},
       "401 for url https://hub.example/api?t=" + PercentEncoded(special, false),
       {special, PercentEncoded(special, true), PercentEncoded(special, false)}},
      {"a token split, its continuation indented", split,
       {"Error: invalid token " + head, "    " + rest + " (expired)"},
       "docker exited with status 1: invalid token " + head + "\n    " + rest, {head, rest}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.env["HF_TOKEN"] = c.token;
    h.deps.pickImage = [](const sys::Context&, const installer::ImageRunner*, const std::string&,
                          const std::string&) -> sys::Result<std::string> {
      return std::string("img:1");
    };
    installer::DownloadResult r;
    r.Repo = "org/m";
    r.Revision = "main";
    r.Slug = "org__m";
    r.Image = "img:1";
    r.HostPath = "/home/u/varnex-models/org__m";
    r.ContainerPath = "/models/org__m";
    r.LogPath = "/home/u/varnex/logs/archive/model-download-org__m-20260102-030405Z.log";
    r.Attempts = 5;
    r.Err = c.err;
    h.deps.downloadModel = [&](const sys::Context&, const installer::ModelRunner*,
                               const installer::Paths&, const installer::DownloadConfig&,
                               const std::string&, const std::string&,
                               const sys::LineFunc& on_line) {
      for (const auto& line : c.lines) on_line(line);
      return r;
    };
    EXPECT_EQ(h.Run({"download-model", "--repo", "org/m"}), 1);
    const std::vector<sys::Json> lines = h.out->Json();
    ASSERT_EQ(lines.size(), c.lines.size() + 1);
    for (size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(lines[i].size(), 2u) << lines[i];
      EXPECT_EQ(lines[i]["event"], "progress");
      EXPECT_TRUE(lines[i].contains("line")) << lines[i];
    }
    // The program's words as it wrote them.
    const sys::Json& result = lines.back();
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["command"], "download-model");
    std::vector<std::string> keys;
    for (const auto& [key, value] : result["data"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "repo", "revision", "slug", "host_path",
                                              "container_path", "image", "log_path", "attempts",
                                              "verified", "verify_status", "reason", "notes"}));
    // Paths, the id and the revision are masked as the screens mask them: a
    // path holds what the user named, and may hold the token.
    EXPECT_EQ(result["data"]["log_path"], maskOutside(h.deps, r.LogPath));
    EXPECT_EQ(result["data"]["host_path"], maskOutside(h.deps, r.HostPath));
    EXPECT_EQ(result["data"]["container_path"], maskOutside(h.deps, r.ContainerPath));
    EXPECT_EQ(result["data"]["slug"], "org__m");
    EXPECT_EQ(result["data"]["repo"], "org/m");
    EXPECT_EQ(result["data"]["revision"], "main");
    // What came from outside, in no form.
    std::vector<std::string> outside;
    for (const auto& line : lines) OutsideStrings(line, false, outside);
    for (const auto& text : outside) {
      for (const auto& form : c.forms) {
        EXPECT_EQ(text.find(form), std::string::npos) << "\"" << form << "\" in " << text;
      }
    }
    EXPECT_TRUE(sys::Contains(result["error"].get<std::string>(), "[redacted]")) << result;
    EXPECT_EQ(result["error"], result["data"]["reason"]);
  }
}

TEST(ApiTokens, EveryPrintedFormOfATokenLeavesNothingInTheLinesOrTheLog) {
  // The real download job over a downloader container that prints the
  // token in one of its forms and fails: the progress lines, the result's
  // error and reason and the download log show no piece of it.
  for (const auto& t : PrintedTokens()) {
    for (const auto& f : PrintedForms(t)) {
      SCOPED_TRACE(t + ": " + f.what);
      testkit::TempDir home;
      Harness h(home.path());
      h.env["HF_TOKEN"] = t;
      h.deps.pickImage = [](const sys::Context&, const installer::ImageRunner*, const std::string&,
                            const std::string&) -> sys::Result<std::string> {
        return std::string("intel/llm-scaler-vllm:0.14.0-b8.3.1");
      };
      h.deps.downloadModel = installer::DownloadModelStream;
      auto runner = std::make_shared<installer::testing::FakeModelRunner>();
      runner->runs = {
          installer::testing::FakeRun{f.lines, installer::testing::RanFailed(1), nullptr}};
      h.deps.modelRunner = runner;
      EXPECT_EQ(h.Run({"download-model", "--repo", "org/m"}), 1);

      const std::vector<sys::Json> lines = h.out->Json();
      ASSERT_GT(lines.size(), f.lines.size());
      std::vector<std::string> outside;
      for (const auto& line : lines) OutsideStrings(line, false, outside);
      outside.push_back(h.out->Text());
      for (const auto& text : outside) EXPECT_EQ(ShownOf(text, t), "") << text;
      EXPECT_TRUE(sys::Contains(h.out->Text(), "[redacted]")) << h.out->Text();
      const sys::Json& result = lines.back();
      EXPECT_TRUE(result["error"].get<std::string>().starts_with("docker exited with status 1"))
          << result;
      const std::string log_path = result["data"]["log_path"].get<std::string>();
      const std::string log = sys::ReadFile(log_path).value_or("");
      EXPECT_TRUE(log.starts_with("=== Model download ===\n")) << log_path;
      EXPECT_EQ(ShownOf(log, t), "") << log;
    }
  }
}

TEST(ApiTokens, AUsageErrorKeepsTheProgramsWords) {
  Harness h;
  h.env["HF_TOKEN"] = "download";
  EXPECT_EQ(h.Run({"download-model", "--revision", "x"}), 2);
  EXPECT_EQ(h.err->Text(), std::string("varnex api: --repo is required\n") + kUsageLine + "\n");
  EXPECT_EQ(h.out->Text(), "");
}

}  // namespace
}  // namespace varnex::api
