/*
 * Exercises HttpClient::Do against testkit servers, and SecureOrLoopbackURL against a table of
 * URLs. The checks follow the split in what Do returns: once a response head has arrived the
 * result is ok, whatever the status, and a body that was cut or stopped shows in `truncated` or
 * `body_error`. Without a head the result is an error. Where HttpServer is used, its replies are
 * registered before Start and its URL is read after. The timing tests use upper bounds far above
 * the limit under test, so a slow machine does not fail them.
 */
#include "internal/sys/http.hpp"

#include <gtest/gtest.h>

#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::sys {
namespace {

using namespace std::chrono_literals;

TEST(HttpClient, GetStatusHeadersAndBody) {
  testkit::HttpServer srv;
  srv.Reply("GET", "/health", {200, "ok", "text/plain", {{"X-Test", "yes"}}});
  srv.Reply("GET", "/down", {503, "busy", "text/plain", {}});
  srv.Start();
  HttpClient client(8000ms);
  auto r = client.Do(Context::Background(), {.url = srv.url() + "/health"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok");
  // Asked for in lower case although the server sends "X-Test", so an exact comparison of names
  // would fail here.
  EXPECT_EQ(r->Header("x-test"), "yes");
  EXPECT_GT(r->head_duration.count(), 0);
  // A 503 is still an ok result with its body kept; callers have to look at the status themselves.
  auto down = client.Do(Context::Background(), {.url = srv.url() + "/down"});
  ASSERT_TRUE(down.ok());
  EXPECT_EQ(down->status, 503);
  EXPECT_EQ(down->body, "busy");
}

TEST(HttpClient, PostSendsBodyAndHeaders) {
  testkit::HttpServer srv;
  // Echoes the body and the content type joined by "|", so one comparison at the end shows that
  // both reached the server.
  srv.Route("POST", "/v1/chat/completions", [](const testkit::HttpServer::Request& req) {
    return testkit::HttpServer::Response{200, req.body + "|" + req.headers.at("Content-Type")};
  });
  srv.Start();
  HttpClient client;
  auto r = client.Do(Context::Background(),
                     {.method = "POST",
                      .url = srv.url() + "/v1/chat/completions",
                      .headers = {{"Content-Type", "application/json"}},
                      .body = "{\"a\":1}"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body, "{\"a\":1}|application/json");
}

TEST(HttpClient, BodyCutAtCapIsNotAnError) {
  testkit::HttpServer srv;
  srv.Reply("GET", "/big", {200, std::string(200000, 'x')});
  srv.Start();
  HttpClient client;
  // Of the 200000 bytes offered, the first 65536 are kept. The cut is told by `truncated` alone,
  // and `body_error` stays empty, which lets a caller tell a reached cap from a failed read.
  auto r = client.Do(Context::Background(), {.url = srv.url() + "/big"}, {.max_body = 65536});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body.size(), 65536u);
  EXPECT_TRUE(r->truncated);
  EXPECT_EQ(r->body_error, "");
}

TEST(HttpClient, SinkReceivesARangedBody) {
  testkit::HttpServer srv;
  // The reply is registered whole and the server applies the range: offset 10 skips "0123456789"
  // and leaves the six bytes "abcdef".
  srv.Reply("GET", "/archive", {206, "0123456789abcdef", "application/octet-stream"});
  srv.Start();
  HttpClient client;
  std::string got;
  auto r = client.Do(Context::Background(),
                     {.url = srv.url() + "/archive", .headers = {{"Range", "bytes=10-"}}},
                     {.sink = [&](std::string_view c) {
                       // Appends rather than assigns, because a body may arrive in several chunks.
                       got += c;
                       return true;
                     }});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(got, "abcdef");
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(srv.requests().at(0).headers.at("Range"), "bytes=10-");
}

TEST(HttpClient, SinkCanStopTheTransfer) {
  testkit::HttpServer srv;
  srv.Reply("GET", "/archive", {200, std::string(1 << 20, 'z'), "application/octet-stream"});
  srv.Start();
  HttpClient client;
  // The sink refuses its first chunk. The head is already in by then, so the result stays ok and
  // the stop is seen only in `body_error`.
  auto r = client.Do(Context::Background(), {.url = srv.url() + "/archive"},
                     {.sink = [](std::string_view) { return false; }});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body_error, "body write aborted");
}

TEST(HttpClient, HeadCallbackSeesTheFinalHeadBeforeTheBody) {
  testkit::HttpServer srv;
  srv.Reply("GET", "/archive", {200, "payload", "application/octet-stream"});
  srv.Reply("GET", "/empty", {200, "", "text/plain"});
  // The refused reply has a large body, so a head refusal that came too late would show up as a
  // "body" event.
  srv.Reply("GET", "/gone", {410, std::string(1 << 20, 'g'), "text/plain"});
  srv.Start();
  HttpClient client;
  std::vector<std::string> events;
  // Both callbacks write to the same list, so the order of its entries is the order of the calls.
  HttpOptions opts{.sink = [&](std::string_view c) {
                     events.push_back("body " + std::string(c));
                     return true;
                   },
                   .on_head = [&](int status, const HeaderList& h) {
                     std::string type;
                     for (const auto& [k, v] : h) {
                       if (EqualFold(k, "Content-Type")) type = v;
                     }
                     events.push_back("head " + std::to_string(status) + " " + type);
                     // Accepts only 200, which lets the same options serve the two accepted
                     // replies and the refused 410.
                     return status == 200;
                   }};
  auto r = client.Do(Context::Background(), {.url = srv.url() + "/archive"}, opts);
  ASSERT_TRUE(r.ok());
  // Expects the seven bytes in a single chunk; a longer payload could be split into several "body"
  // events.
  EXPECT_EQ(events, (std::vector<std::string>{"head 200 application/octet-stream", "body payload"}));
  // Without a body the head is still told, once, before Do returns.
  events.clear();
  r = client.Do(Context::Background(), {.url = srv.url() + "/empty"}, opts);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(events, (std::vector<std::string>{"head 200 text/plain"}));
  // Refusing the head stops the transfer before any body byte.
  events.clear();
  r = client.Do(Context::Background(), {.url = srv.url() + "/gone"}, opts);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 410);
  EXPECT_EQ(r->body_error, "body write aborted");
  EXPECT_EQ(events, (std::vector<std::string>{"head 410 text/plain"}));
}

TEST(HttpClient, RefusedConnectionIsAnError) {
  HttpClient client(8000ms);
  // The test needs this port to have no listener when the request is sent.
  int port = testkit::FreePort();
  auto r = client.Do(Context::Background(),
                     {.url = "http://127.0.0.1:" + std::to_string(port) + "/health"});
  ASSERT_FALSE(r.ok());
  // The port differs from run to run, so only the text before it is compared.
  EXPECT_TRUE(r.error().message().starts_with("Get \"http://127.0.0.1:")) << r.error().message();
}

TEST(HttpClient, SilentServerEndsAtCallerDeadline) {
  testkit::SilentServer srv;
  HttpClient client(8000ms);
  auto start = Clock::now();
  // The context's 300 ms run out long before the client's 8 s. The 3 s bound shows which limit
  // ended the request, and the end of the message names the context as the reason.
  auto r = client.Do(Context::Background().WithTimeout(300ms), {.url = srv.url() + "/health"});
  ASSERT_FALSE(r.ok());
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_TRUE(r.error().message().ends_with("context deadline exceeded")) << r.error().message();
}

TEST(HttpClient, SilentServerEndsAtClientTimeout) {
  testkit::SilentServer srv;
  // The context is given no timeout here, so the client's own 300 ms must end the request.
  HttpClient client(300ms);
  auto start = Clock::now();
  auto r = client.Do(Context::Background(), {.url = srv.url() + "/health"});
  ASSERT_FALSE(r.ok());
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST(HttpClient, CancelEndsAHangingRequestPromptly) {
  testkit::HttpServer srv;
  srv.Hang("GET", "/v1/models");
  srv.Start();
  auto ctx = Context::Background().WithCancel();
  // The thread cancels its own copy of the context, so the test also relies on copies sharing
  // their cancelled state. The 100 ms delay gives the request time to be under way first.
  std::thread t([ctx] {
    std::this_thread::sleep_for(100ms);
    ctx.Cancel();
  });
  HttpClient client;
  auto start = Clock::now();
  auto r = client.Do(ctx, {.url = srv.url() + "/v1/models"});
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable terminates the process.
  t.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().ends_with("context canceled"));
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(SecureOrLoopbackURL, Table) {
  struct Case {
    std::string url;
    bool ok;
  };
  // The host has to be compared whole and without user info: a name that merely begins with a
  // loopback address is refused, and so is a loopback address standing before "@", while a user
  // name before a real loopback host is accepted. An https URL without a host is refused too.
  const Case cases[] = {
      {"https://hub.docker.com", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://localhost:9000", true},
      {"http://[::1]:9000/", true},
      {"http://127.1.2.3", true},
      {"http://example.com", false},
      {"http://127.0.0.1.evil.com/", false},
      {"http://user@127.0.0.1:1/", true},
      {"http://127.0.0.1@evil.com/", false},
      {"ftp://127.0.0.1", false},
      {"https://", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SecureOrLoopbackURL(c.url), c.ok) << c.url;
}

}  // namespace
}  // namespace varnex::sys
