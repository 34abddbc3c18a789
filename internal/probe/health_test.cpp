/*
 * Runs Health and Models over real local connections and checks how the outcome is spread over the
 * fields of Result. A stub server is given its replies before Start, and its url() is then the
 * base URL under test. Err with Status 0 means that no response arrived, while Note remarks on an
 * answer that did. The cases also cover unused ports, servers that stay silent, and bodies that
 * are malformed or too long.
 */
#include "internal/probe/health.hpp"

#include <gtest/gtest.h>

#include "internal/testkit/testkit.hpp"

namespace varnex::probe {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace health_test {

using namespace std::chrono_literals;
using Response = testkit::HttpServer::Response;

// Longer than the checks' own 8 s limit, so this deadline is not the one that ends a slow check.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(10s); }

TEST(Health, Answers) {
  testkit::HttpServer srv;
  srv.Reply("GET", "/health", {.status = 200, .body = ""});
  srv.Start();
  // All trailing slashes are dropped before the path is added, so the three bases must give the
  // same endpoint.
  for (const std::string& base : {srv.url(), srv.url() + "/", srv.url() + "///"}) {
    SCOPED_TRACE(base);
    Result r = Health(Ctx(), base);
    EXPECT_EQ(r.Name, "Health check");
    EXPECT_EQ(r.Endpoint, srv.url() + "/health");
    EXPECT_TRUE(r.Success);
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Note, "");
    EXPECT_GT(r.Duration.count(), 0);
  }
}

TEST(Health, Unavailable) {
  testkit::HttpServer srv;
  // An answer with another status is no transport failure: the body is kept, the remark goes to
  // Note and Err stays empty.
  srv.Reply("GET", "/health", {.status = 503, .body = "loading", .content_type = "text/plain"});
  srv.Start();
  Result r = Health(Ctx(), srv.url());
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Status, 503);
  EXPECT_EQ(r.Note, "unexpected HTTP status 503");
  EXPECT_EQ(r.Body, "loading");
  EXPECT_EQ(r.Err, "");
}

TEST(Health, NothingListening) {
  const int port = testkit::FreePort();
  Result r = Health(Ctx(), "http://127.0.0.1:" + std::to_string(port));
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Body, "");
  EXPECT_EQ(r.Note, "");
  EXPECT_NE(r.Err, "");
  // The error text has to name the requested path, so a reader can tell which check failed.
  EXPECT_NE(r.Err.find("/health"), std::string::npos) << r.Err;
}

TEST(Health, ServerNeverAnswersCallerDeadline) {
  // Two kinds of silence: a bare socket that sends nothing, and a working HTTP server whose one
  // route never replies.
  testkit::SilentServer silent;
  testkit::HttpServer hang;
  hang.Hang("GET", "/v1/models");
  hang.Start();
  struct Case {
    const char* name;
    std::string base;
    bool models;
  };
  const Case cases[] = {
      {"silent socket, health", silent.url(), false},
      {"hanging route, models", hang.url(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = sys::Clock::now();
    // Made inside the loop because the deadline runs from creation; a shared context would already
    // have expired for the second case.
    auto ctx = sys::Context::Background().WithTimeout(300ms);
    Result r = c.models ? Models(ctx, c.base) : Health(ctx, c.base);
    const auto took = sys::Clock::now() - start;
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Status, 0);
    EXPECT_NE(r.Err, "");
    EXPECT_EQ(r.Note, "");
    // On failure the duration is measured up to the error, not left at 0. The 50 ms below the
    // deadline allow for time spent before the request is sent.
    EXPECT_GE(r.Duration, 250ms);
    EXPECT_LT(took, 5s);  // the caller's deadline, long before the 8 s client limit
  }
}

TEST(Models, Bodies) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool success;
    std::string model, note;
  };
  // The full text is valid JSON of at least 71,680 bytes, so only the cut at 65,536 bytes can make
  // it unreadable.
  const std::string big_list = [] {
    std::string s = R"({"object":"list","data":[)";
    while (s.size() < 70 * 1024) s += R"({"id":"model-with-a-rather-long-name","object":"model"},)";
    return s + R"({"id":"last"}]})";
  }();
  // Success follows the status alone, so a 200 with a broken body is still a success with a Note.
  // Only the first element supplies Model: when it has no id, "b" is not taken instead, and no
  // Note is set because the list is not empty. With 503 the body is not parsed at all, so its "a"
  // never reaches Model.
  const Case cases[] = {
      {"one model", 200, R"({"object":"list","data":[{"id":"Qwen/Qwen3-8B","object":"model"}]})",
       true, "Qwen/Qwen3-8B", ""},
      {"first of two", 200, R"({"data":[{"id":"a"},{"id":"b"}]})", true, "a", ""},
      {"member names in any case", 200, R"({"DATA":[{"Id":"a"}]})", true, "a", ""},
      {"empty list", 200, R"({"object":"list","data":[]})", true, "", "no models listed"},
      {"null list", 200, R"({"data":null})", true, "", "no models listed"},
      {"no list", 200, R"({"object":"list"})", true, "", "no models listed"},
      {"null body", 200, "null", true, "", "no models listed"},
      {"first without id", 200, R"({"data":[{"object":"model"},{"id":"b"}]})", true, "", ""},
      {"not JSON", 200, "<html>", true, "", "response body is not valid JSON"},
      {"empty body", 200, "", true, "", "response body is not valid JSON"},
      {"data not a list", 200, R"({"data":{"id":"a"}})", true, "",
       "response body is not valid JSON"},
      {"id not text", 200, R"({"data":[{"id":7}]})", true, "", "response body is not valid JSON"},
      {"element not an object", 200, R"({"data":["a"]})", true, "",
       "response body is not valid JSON"},
      {"top level a list", 200, R"([{"id":"a"}])", true, "", "response body is not valid JSON"},
      {"trailing garbage", 200, R"({"data":[{"id":"a"}]} x)", true, "",
       "response body is not valid JSON"},
      {"over 64 KiB, cut", 200, big_list, true, "", "response body is not valid JSON"},
      {"503", 503, R"({"data":[{"id":"a"}]})", false, "", "unexpected HTTP status 503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::HttpServer srv;
    srv.Reply("GET", "/v1/models", {.status = c.status, .body = c.body});
    srv.Start();
    Result r = Models(Ctx(), srv.url() + "/");
    EXPECT_EQ(r.Name, "List /v1/models");
    EXPECT_EQ(r.Endpoint, srv.url() + "/v1/models");
    EXPECT_EQ(r.Success, c.success);
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.Model, c.model);
    EXPECT_EQ(r.Note, c.note);
    EXPECT_EQ(r.Err, "");
    // Shorter bodies must come back whole; the big list must come back as exactly its first 65,536
    // bytes.
    EXPECT_EQ(r.Body, c.body.substr(0, 65536));
  }
}

}  // namespace health_test
}  // namespace
}  // namespace varnex::probe
