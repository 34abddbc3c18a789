/*
 * Runs Smoke against a local HTTP server with scripted replies, and previewReasoning on plain
 * strings. Smoke asks for the model list first and then sends one chat request to the model it
 * found, so the tests script both replies before starting the server. The expectations keep the
 * kinds of failure apart: Offline together with Err when no server is reached, Err alone for a bad
 * model-list status or a chat cut short, and Note for an answer that came but cannot be used.
 */
#include "internal/probe/smoke.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/sys/json.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::probe {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace smoke_test {

using namespace std::chrono_literals;
using Response = testkit::HttpServer::Response;

// Called anew for each Smoke run, so a slow case does not eat into the 16 seconds of the next one.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(16s); }

const std::string kModelList = R"({"object":"list","data":[{"id":"qwen3-8b","object":"model"}]})";

// A chat completion whose first choice carries `message` and `finish`.
std::string Completion(const sys::Json& message, const std::string& finish = "stop") {
  // The message goes in unchanged, so a case can leave out the role, set content to null or give
  // it the wrong type.
  sys::Json doc = {
      {"id", "chatcmpl-1"},
      {"choices",
       sys::Json::array({{{"index", 0}, {"message", message}, {"finish_reason", finish}}})}};
  return sys::DumpJson(doc);
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Smoke, ChatAnswers) {
  const std::string long_reasoning = Repeat("ab ", 60);  // collapses to 179 characters
  // The preview stops after 120 characters, and forty times "ab " is exactly 120, so the blank
  // after the last "ab" stays in front of the ellipsis.
  const std::string cut = Repeat("ab ", 40).substr(0, 120) + "…";
  struct Case {
    std::string name;
    Response chat;
    std::string reply;
    bool answered, matched;
    std::string note;
  };
  // An answer counts once its trimmed content is not blank; matching the wanted text is a
  // separate, case-sensitive question that tolerates surrounding quotes and a closing full stop.
  // Without an answer the note depends on the finish reason and on the reasoning: "length" gives
  // the token budget note with or without reasoning, while "stop" with reasoning gives the other
  // one. For example, content " " with reasoning_content "first\n\tthought" is unanswered, and its
  // note ends in "(reasoning: first thought)".
  const std::vector<Case> cases = {
      {"expected text with a full stop",
       {.body = Completion({{"role", "assistant"}, {"content", "Varnex smoke test OK."}})},
       "Varnex smoke test OK.",
       true,
       true,
       ""},
      {"quoted and padded answer is trimmed",
       {.body = Completion({{"content", "  \"Varnex smoke test OK\"\n"}})},
       "\"Varnex smoke test OK\"",
       true,
       true,
       ""},
      {"lower case is no match",
       {.body = Completion({{"content", "varnex smoke test ok"}})},
       "varnex smoke test ok",
       true,
       false,
       ""},
      {"other words",
       {.body = Completion({{"content", "Hello there"}})},
       "Hello there",
       true,
       false,
       ""},
      {"all tokens spent reasoning",
       {.body = Completion({{"content", ""}, {"reasoning_content", long_reasoning}}, "length")},
       "",
       false,
       false,
       "model response ended before final answer; increase token budget or check reasoning "
       "output (reasoning: " +
           cut + ")"},
      {"length without reasoning",
       {.body = Completion({{"content", nullptr}}, "length")},
       "",
       false,
       false,
       "model response ended before final answer; increase token budget or check reasoning "
       "output"},
      {"reasoning_content wins over reasoning",
       {.body = Completion({{"content", " "},
                            {"reasoning", "second"},
                            {"reasoning_content", "first\n\tthought"}})},
       "",
       false,
       false,
       "assistant returned reasoning but no final answer (reasoning: first thought)"},
      {"blank reasoning_content falls back to reasoning",
       {.body = Completion({{"reasoning", "  only this  "}, {"reasoning_content", " \n "}})},
       "",
       false,
       false,
       "assistant returned reasoning but no final answer (reasoning: only this)"},
      {"empty answer",
       {.body = Completion({{"content", ""}})},
       "",
       false,
       false,
       "assistant response was empty"},
      {"no message at all",
       {.body = R"({"choices":[{"index":0,"finish_reason":"stop"}]})"},
       "",
       false,
       false,
       "assistant response was empty"},
      {"empty choices",
       {.body = R"({"choices":[]})"},
       "",
       false,
       false,
       "response contained no choices"},
      {"no choices key",
       {.body = R"({"object":"chat.completion"})"},
       "",
       false,
       false,
       "response contained no choices"},
      {"non-JSON body",
       {.status = 200, .body = "<html>oops</html>", .content_type = "text/html"},
       "",
       false,
       false,
       "response body is not valid JSON"},
      {"choices of the wrong type",
       {.body = R"({"choices":"none"})"},
       "",
       false,
       false,
       "response body is not valid JSON"},
      {"content of the wrong type",
       {.body = Completion({{"content", 42}})},
       "",
       false,
       false,
       "response body is not valid JSON"},
      {"server error",
       {.status = 500, .body = R"({"error":"boom"})"},
       "",
       false,
       false,
       "unexpected HTTP status 500"},
  };
  // A new server for each case keeps the scripted replies and recorded requests of one case out of
  // the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::HttpServer srv;
    srv.Reply("GET", "/v1/models", {.body = kModelList});
    srv.Reply("POST", "/v1/chat/completions", c.chat);
    srv.Start();
    // The added slash must be dropped from the base address: Endpoint is expected without it, and
    // the request addresses would otherwise contain "//v1".
    SmokeResult r = Smoke(Ctx(), srv.url() + "/");
    EXPECT_EQ(r.Endpoint, srv.url());
    EXPECT_EQ(r.ModelsURL, srv.url() + "/v1/models");
    EXPECT_EQ(r.ChatURL, srv.url() + "/v1/chat/completions");
    EXPECT_EQ(r.Model, "qwen3-8b");
    // This is the status of the chat reply, not of the model list, so the "server error" case
    // expects 500 here although the list was served.
    EXPECT_EQ(r.Status, c.chat.status);
    EXPECT_GT(r.Duration.count(), 0);
    // Err stays empty even for status 500 or a body that is not JSON, because the chat exchange
    // itself was completed; what is wrong with the answer is told in Note.
    EXPECT_EQ(r.Err, "");
    EXPECT_FALSE(r.Offline);
    EXPECT_EQ(r.Reply, c.reply);
    EXPECT_EQ(r.Answered, c.answered);
    EXPECT_EQ(r.Matched, c.matched);
    EXPECT_EQ(r.Note, c.note);
  }
}

TEST(Smoke, ChatRequestOnTheWire) {
  testkit::HttpServer srv;
  srv.Reply("GET", "/v1/models", {.body = kModelList});
  srv.Reply("POST", "/v1/chat/completions",
            {.body = Completion({{"content", "Varnex smoke test OK"}})});
  srv.Start();
  SmokeResult r = Smoke(Ctx(), srv.url());
  ASSERT_TRUE(r.Matched);
  auto reqs = srv.requests();
  // An assertion that ends the test, since the lines below index both requests and would read past
  // the end of a shorter list.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/v1/models");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].path, "/v1/chat/completions");
  EXPECT_EQ(reqs[1].headers["Content-Type"], "application/json");
  // Compared as text, not as parsed JSON, so the order of the keys, the absence of spaces and the
  // spelling 0.0 are all part of the expectation. The adjacent literals join into one string,
  // which is why the system prompt can break off in the middle of a sentence.
  EXPECT_EQ(reqs[1].body,
            R"({"model":"qwen3-8b","messages":[{"role":"system","content":"You are a smoke test )"
            R"(responder."},{"role":"user","content":"Reply with exactly: Varnex smoke test OK"}],)"
            R"("max_tokens":512,"temperature":0.0})");
}

TEST(Smoke, ModelListProblemsSendNoChat) {
  struct Case {
    std::string name;
    Response models;
    std::string err, note;
  };
  // A status other than 200 is an error and goes to Err. A 200 reply that yields no model, be it
  // an empty list or a body that is not JSON, leaves Err empty and is told in Note.
  const std::vector<Case> cases = {
      {"status other than 200",
       {.status = 503, .body = "loading"},
       "GET /v1/models unexpected HTTP status 503",
       ""},
      {"empty model list", {.body = R"({"object":"list","data":[]})"}, "", "no live model found"},
      {"model list not JSON", {.body = "not json"}, "", "no live model found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::HttpServer srv;
    srv.Reply("GET", "/v1/models", c.models);
    // A good chat reply is scripted all the same, so a chat sent by mistake would succeed and show
    // up in the model, the status and the number of requests.
    srv.Reply("POST", "/v1/chat/completions",
              {.body = Completion({{"content", "Varnex smoke test OK"}})});
    srv.Start();
    SmokeResult r = Smoke(Ctx(), srv.url());
    EXPECT_FALSE(r.Offline);
    EXPECT_EQ(r.Err, c.err);
    EXPECT_EQ(r.Note, c.note);
    EXPECT_EQ(r.Model, "");
    EXPECT_EQ(r.Status, 0);
    // Duration measures the chat alone: the model list was fetched here, yet it stays zero.
    EXPECT_EQ(r.Duration.count(), 0);
    EXPECT_EQ(srv.requests().size(), 1u);
  }
}

TEST(Smoke, ServerDown) {
  // The test starts no server on this port, so already the model-list request finds nobody to talk
  // to.
  const std::string base = "http://127.0.0.1:" + std::to_string(testkit::FreePort());
  SmokeResult r = Smoke(Ctx(), base);
  EXPECT_TRUE(r.Offline);
  // Only the presence of an error is checked, as its wording is not what this test is about.
  EXPECT_NE(r.Err, "");
  EXPECT_EQ(r.Model, "");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Duration.count(), 0);
  EXPECT_FALSE(r.Answered);
  EXPECT_EQ(r.Note, "");
}

TEST(Smoke, DeadlineDuringChat) {
  testkit::HttpServer srv;
  srv.Reply("GET", "/v1/models", {.body = kModelList});
  srv.Hang("POST", "/v1/chat/completions");
  srv.Start();
  // The context ends once the chat request has reached the server, however
  // long the model list took on a busy machine.
  sys::Context ctx = sys::Context::Background().WithTimeout(16s).WithCancel();
  // Smoke blocks the main thread, so a second one watches the recorded requests and cancels the
  // context when the POST appears. It captures the server and the context by reference and must be
  // joined before they go out of scope.
  std::thread ender([&] {
    const bool chatting = testkit::Eventually(
        [&] {
          for (const auto& req : srv.requests()) {
            if (req.method == "POST") return true;
          }
          return false;
        },
        16s);
    // An expectation rather than an assertion: an assertion would return from the lambda before
    // Cancel and leave Smoke waiting for the context's own time limit.
    EXPECT_TRUE(chatting) << "the chat request never came";
    ctx.Cancel();
  });
  const auto began = std::chrono::steady_clock::now();
  SmokeResult r = Smoke(ctx, srv.url());
  // Taken before the join, so it spans the Smoke call and not the end of the helper thread.
  const auto whole = std::chrono::steady_clock::now() - began;
  ender.join();
  // The server had already answered the model list, so a chat that breaks off does not make it
  // offline.
  EXPECT_FALSE(r.Offline);
  EXPECT_EQ(r.Model, "qwen3-8b");
  EXPECT_NE(r.Err, "");
  EXPECT_EQ(r.Status, 0);
  // The time spent waiting is reported even though no answer came: some of
  // the call, never more than all of it (how much went to the model list
  // first depends on the machine's load).
  EXPECT_GT(r.Duration, 0ms);
  EXPECT_LE(r.Duration, whole);
  EXPECT_EQ(r.Note, "");
}

TEST(PreviewReasoning, CollapsesAndCuts) {
  const std::string exactly120 = Repeat("abcdefghij", 12);
  struct Case {
    std::string name, in, want;
  };
  // White space is collapsed and trimmed first, then characters are counted, and only a text
  // longer than 120 gets the ellipsis. Sixty times "x " plus three blanks is 123 characters but
  // shrinks to 119 and stays whole. 119 times "x" followed by "   yz" shrinks to 122 and is cut
  // after the blank at place 120, which is kept. "é" takes two bytes in UTF-8, so a limit counted
  // in bytes would cut the 121 of them after 60.
  const std::vector<Case> cases = {
      {"white space runs collapse", "  a\t\tb \n\r c  ", "a b c"},
      {"unicode blanks count as white space", "a\u00a0\u2003b\u3000c", "a b c"},
      {"exactly 120 characters", exactly120, exactly120},
      {"121 characters", exactly120 + "k", exactly120 + "…"},
      {"counted in characters, not bytes", Repeat("é", 121), Repeat("é", 120) + "…"},
      {"collapsing first, then counting", Repeat("x ", 60) + "   ", Repeat("x ", 59) + "x"},
      {"the 120th character may be a blank", Repeat("x", 119) + "   yz", Repeat("x", 119) + " …"},
      {"empty", " \n ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(previewReasoning(c.in), c.want);
  }
}

}  // namespace smoke_test
}  // namespace
}  // namespace varnex::probe
