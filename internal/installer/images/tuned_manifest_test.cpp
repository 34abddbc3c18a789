/*
 * Checks the manifest code from the bottom up: decoding, address and digest checks, validation,
 * the host setting, the tag tables and at last the fetch. Most tests walk a table of cases and
 * compare exact error texts, so a reworded message or a changed order of checks fails here.
 * Fetches run first against FakeHTTP, which records each request and its body limit, then against
 * a TLS server with a test CA, where certificates, redirects and the 64 KiB cap act on real
 * transfers.
 */
#include "internal/installer/images/tuned_manifest.hpp"

#include <gtest/gtest.h>

#include <map>

#include "internal/installer/images/fake_http_test.hpp"
#include "internal/installer/images/tuned_fixture_test.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace tuned_manifest_test {

using testing::FakeHTTP;
using testing::FakeReply;
using testing::kManifestPath;
using testing::kSomeDigest;
using testing::kTunedTag;
using testing::ManifestJSON;
using testing::ManifestFields;

const sys::Context kBg = sys::Context::Background();

// The digest "AB", "GZIP" and " t " come back untouched, because decoding neither trims, folds
// case nor validates. The size 9000000000 is above 4294967295, so a 32-bit field would not hold
// it. Unknown keys stand at the top level and inside both nested objects.
TEST(ParseR2Manifest, DecodesEveryFieldAndIgnoresUnknownKeys) {
  auto m = ParseR2Manifest(R"({"schema":2,"project":"p","kind":"k","name":"n","version":"v",
    "archive":{"url":"https://h/a.tar.gz","sha256":"AB","size_bytes":9000000000,
               "compression":"GZIP","mirror":"x"},
    "docker":{"expected_local_tag":" t ","platform":"amd64"},"signed_by":{"who":1}})");
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->Schema, 2);
  EXPECT_EQ(m->Project, "p");
  EXPECT_EQ(m->Kind, "k");
  EXPECT_EQ(m->Name, "n");
  EXPECT_EQ(m->Version, "v");
  EXPECT_EQ(m->Archive, (R2Archive{"https://h/a.tar.gz", "AB", 9000000000, "GZIP"}));
  EXPECT_EQ(m->Docker.ExpectedLocalTag, " t ");
}

TEST(ParseR2Manifest, MissingOrNullKeysLeaveFieldsEmptyWrongTypesFail) {
  auto empty = ParseR2Manifest(R"({"archive":null})");
  ASSERT_TRUE(empty.ok());
  // A null archive is skipped like a missing one, so the result equals a manifest built with its
  // defaults.
  EXPECT_EQ(*empty, R2Manifest{});

  // The rows cover a wrong type in a string field, an integer field and an object field, then a
  // document that is no object, and last text that is not complete JSON, the empty text included.
  const char* bad[] = {
      R"({"archive":{"size_bytes":"12"}})",  // a number as text
      R"({"archive":{"size_bytes":1.5}})",   // not an integer
      R"({"archive":"https://h/a.tar.gz"})",  // not an object
      R"({"docker":{"expected_local_tag":7}})",
      R"(["not","an","object"])",
      R"({"archive":{"url":"https://h/a.tar.gz")",  // cut short
      "",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(ParseR2Manifest(text).ok()) << text;
  }
}

// The refused hosts include one that only begins like a loopback address, "127.0.0.1.evil.test",
// so the host must be judged whole. An empty port, as in "r2.example.test:", does no harm since
// only the host has to be there. The line break inside one address is not removed by trimming and
// makes it no URL at all.
TEST(IsHTTPSURL, HttpsWithAHostOrPlainHttpToLoopback) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://r2.example.test/images/m.json", true},
      {"  HTTPS://r2.example.test/m.json\n", true},
      {"https://user@r2.example.test:8443/m.json?x=1", true},
      {"http://127.0.0.1:8080/m.json", true},
      {"http://localhost/m.json", true},
      {"http://[::1]:9/m.json", true},
      {"http://r2.example.test/m.json", false},
      {"http://127.0.0.1.evil.test/m.json", false},
      {"https:///m.json", false},
      {"https://", false},
      {"https://user@/m.json", false},
      // A port or user without a host names no host.
      {"https://:", false},
      {"https://:443/x", false},
      {"https://user@:443/a", false},
      {"http://:8080/m.json", false},
      {"https://[]:443/m.json", false},
      {"https://[::1/m.json", false},
      {"https://[2001:db8::1]:8443/m.json", true},
      {"https://r2.example.test:/m.json", true},
      {"ftp://r2.example.test/m.json", false},
      {"r2.example.test/m.json", false},
      {"https://r2.example .test/m.json", false},
      {"https://r2.example.test/m.json\r\nX-Evil: 1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsHTTPSURL(c.url), c.ok) << c.url;
  }
}

TEST(IsSHA256Hex, LowerCaseHexOfSixtyFourDigits) {
  EXPECT_TRUE(IsSHA256Hex(kSomeDigest));
  EXPECT_TRUE(IsSHA256Hex(" " + kSomeDigest + "\n"));
  std::string upper = kSomeDigest;
  // The length stays 64, so only the upper-case letter can cause the refusal.
  upper[0] = 'F';
  EXPECT_FALSE(IsSHA256Hex(upper));
  EXPECT_FALSE(IsSHA256Hex(kSomeDigest.substr(1)));
  EXPECT_FALSE(IsSHA256Hex(kSomeDigest + "0"));
  // Dropping one digit and adding "g" keeps 64 characters, so this one reaches the character check
  // that the two lengths before it, 63 and 65, never get to.
  EXPECT_FALSE(IsSHA256Hex(kSomeDigest.substr(1) + "g"));
}

TEST(ValidateR2Manifest, FirstFailingCheckWins) {
  // Needs a digest with at least one letter in it; a digest of decimal digits alone would come out
  // unchanged and pass.
  std::string upper = kSomeDigest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    const char* shows;
    // The defaults make a valid manifest, as the first case shows, so a row names only what it
    // changes. One row empties both the URL and the digest to pin which is reported. An empty URL
    // is reported as "must be https" because SplitURL finds no address in it that could lack a
    // host.
    ManifestFields fields;
    std::string err;  // "" means valid
  } cases[] = {
      {"a complete manifest", {}, ""},
      {"digest with blanks around", {.sha256 = "  " + kSomeDigest + " "}, ""},
      {"compression in capitals", {.compression = "GZIP"}, ""},
      {"tag with blanks around", {.tag = "\t" + kTunedTag + " "}, ""},
      {"a loopback http archive", {.url = "http://127.0.0.1:9/a.tar.gz"}, ""},
      {"a size of zero", {.size = 0}, "archive size_bytes must be a positive number of bytes"},
      {"digest in upper case", {.sha256 = upper},
       "archive sha256 must be a 64-character lowercase hex digest"},
      {"short digest", {.sha256 = "abc"},
       "archive sha256 must be a 64-character lowercase hex digest"},
      {"plain http archive", {.url = "http://r2.example.test/a.tar.gz"},
       "archive URL must be https"},
      {"https without host", {.url = "https:///a.tar.gz"}, "archive URL names no host"},
      {"url checked before digest", {.url = "", .sha256 = ""}, "archive URL must be https"},
      {"zstd", {.compression = "zstd"}, "archive compression must be gzip"},
      {"no tag", {.tag = "  "}, "image reference is empty"},
      {"latest", {.tag = "local/llm-scaler-vllm:latest"},
       "refused: ':latest' must not be pinned \u2014 use an exact version tag"},
      {"shell characters", {.tag = kTunedTag + ";id"},
       "image reference contains disallowed characters"},
      {"a registry image", {.tag = "intel/llm-scaler-vllm:0.14.0-b8.3.1"},
       "manifest expected_local_tag is not the known tuned image tag"},
      {"an older tuned tag", {.tag = "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix"},
       "manifest expected_local_tag is not the known tuned image tag"},
  };
  for (const auto& c : cases) {
    auto m = ParseR2Manifest(ManifestJSON(c.fields));
    // Every case must decode: what is wrong in these rows is a value, not a JSON type, and so is
    // left for validation to find.
    ASSERT_TRUE(m.ok()) << c.shows;
    auto v = ValidateR2Manifest(*m);
    EXPECT_EQ(v.ok() ? "" : v.error().message(), c.err) << c.shows;
  }
  // Without a "docker" object the tag is empty.
  auto no_docker = ParseR2Manifest(R"({"archive":{"url":"https://h/a.tar.gz","sha256":")" +
                                   kSomeDigest + R"(","compression":"gzip"}})");
  ASSERT_TRUE(no_docker.ok());
  // The size is missing here too, but the tag is checked before it, so the tag's error is the one
  // returned.
  EXPECT_EQ(ValidateR2Manifest(*no_docker).error().message(), "image reference is empty");
}

TEST(TunedImageBaseURL, BlankAndInsecureHostsRefused) {
  struct Case {
    std::string setting;
    std::string want;  // the base, or the error text
    bool ok;
  } cases[] = {
      {"https://r2.example.test", "https://r2.example.test", true},
      {" https://r2.example.test/dl// \n", "https://r2.example.test/dl", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", true},
      {"", "the tuned-image download host is not configured (set VARNEX_TUNED_IMAGE_URL)", false},
      {"  \t", "the tuned-image download host is not configured (set VARNEX_TUNED_IMAGE_URL)",
       false},
      {"http://r2.example.test",
       "tuned-image address \"http://r2.example.test\" refused: it must be https (plain http only "
       "for a loopback host)",
       false},
      {"r2.example.test",
       "tuned-image address \"r2.example.test\" refused: it must be https (plain http only for a "
       "loopback host)",
       false},
  };
  for (const auto& c : cases) {
    auto r = TunedImageBaseURL(c.setting);
    // Stops the test on a mismatch, because the next line reads either the value or the error
    // depending on this outcome.
    ASSERT_EQ(r.ok(), c.ok) << c.setting;
    EXPECT_EQ(r.ok() ? *r : r.error().message(), c.want) << c.setting;
  }
}

TEST(TunedImageURLSetting, ReadThroughTheLookupOrTheEnvironment) {
  // The std::less<> comparator lets find take the string_view key without building a string.
  std::map<std::string, std::string, std::less<>> env{{"VARNEX_TUNED_IMAGE_URL", "https://a.test"}};
  EXPECT_EQ(TunedImageURLSetting([&](std::string_view k) {
              auto it = env.find(k);
              return it == env.end() ? std::string() : it->second;
            }),
            "https://a.test");
  {
    // Scoped to this block so that the value is gone before the unset case below.
    testkit::ScopedEnv set("VARNEX_TUNED_IMAGE_URL", "https://b.test");
    EXPECT_EQ(TunedImageURLSetting(), "https://b.test");
  }
  // Without this, a value set in the shell that runs the tests would reach the last check.
  testkit::ScopedEnv unset("VARNEX_TUNED_IMAGE_URL", std::nullopt);
  EXPECT_EQ(TunedImageURLSetting(), "");
}

TEST(R2ManifestURLForImage, RowOfTheTrimmedTagUnderTheHost) {
  const std::string want = "https://r2.example.test" + kManifestPath;
  EXPECT_EQ(R2ManifestURLForImage(" " + kTunedTag + "\n", "https://r2.example.test"),
            std::make_pair(want, true));
  // A known tag without a host still answers true, which lets a caller tell a missing setting from
  // an unknown image.
  EXPECT_EQ(R2ManifestURLForImage(kTunedTag, ""), std::make_pair(std::string(), true));
  // A tuned tag without a row in r2TunedImages gets no URL even though a host is given.
  EXPECT_EQ(R2ManifestURLForImage("local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix",
                                  "https://r2.example.test"),
            std::make_pair(std::string(), false));
  EXPECT_EQ(R2ManifestURLForImage("intel/llm-scaler-vllm:0.14.0-b8.3.1", "https://r2.example.test"),
            std::make_pair(std::string(), false));
}

TEST(R2TunedImageTags, RowOrder) {
  // Pins one row in r2TunedImages and, below, three in knownTunedImages with the same tag last; a
  // new row in either table means changing this test.
  EXPECT_EQ(R2TunedImageTags(), std::vector<std::string>{kTunedTag});
  auto all = AllowedTunedImageTags();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all.back(), kTunedTag);
}

TEST(FetchR2Manifest, OneGetReadAtMostSixtyFourKiB) {
  FakeHTTP http([](const sys::HttpRequest&) { return FakeReply{200, ManifestJSON({})}; });
  // The blanks around the URL must not reach the request, which is compared with the trimmed
  // address below.
  auto m = FetchR2Manifest(kBg, &http, " https://r2.example.test/m.json ");
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->Docker.ExpectedLocalTag, kTunedTag);
  ASSERT_EQ(http.requests.size(), 1u);
  EXPECT_EQ(http.requests[0].method, "GET");
  EXPECT_EQ(http.requests[0].url, "https://r2.example.test/m.json");
  EXPECT_TRUE(http.requests[0].headers.empty());
  // 64 * 1024 = 65536, the limit FetchR2Manifest sets in the request's options.
  EXPECT_EQ(http.max_bodies[0], 65536u);
}

// The rows follow the order of the checks in FetchR2Manifest. The request count shows where each
// one stops: 0 for an address refused before anything is sent, 1 for whatever fails later. In the
// "body cut" row the ten bytes received are no JSON either, yet the connection's error is what
// must be reported.
TEST(FetchR2Manifest, FailuresInOrder) {
  struct Case {
    const char* shows;
    std::string url;
    FakeReply reply;
    std::string err;
    size_t requests;
  } cases[] = {
      {"plain http to a remote host sends nothing", "http://r2.example.test/m.json", {},
       "manifest URL must be https", 0},
      {"no host", "https:///m.json", {}, "manifest URL names no host", 0},
      {"transport", "https://h/m.json", {.transport_error = "Get \"https://h/m.json\": refused"},
       "manifest unreachable: Get \"https://h/m.json\": refused", 1},
      {"404", "https://h/m.json", {404, "no such key"}, "manifest fetch returned HTTP 404", 1},
      {"body cut", "https://h/m.json",
       {.body = ManifestJSON({}), .cut_error = "connection reset", .cut_after = 10},
       "could not read manifest: connection reset", 1},
      {"validation", "https://h/m.json", {200, ManifestJSON({.compression = "xz"})},
       "archive compression must be gzip", 1},
  };
  for (auto& c : cases) {
    FakeHTTP http([&](const sys::HttpRequest&) { return c.reply; });
    auto m = FetchR2Manifest(kBg, &http, c.url);
    ASSERT_FALSE(m.ok()) << c.shows;
    EXPECT_EQ(m.error().message(), c.err) << c.shows;
    EXPECT_EQ(http.requests.size(), c.requests) << c.shows;
  }
  // A gateway's page can come with status 200, so it gets past the status check and fails only in
  // decoding. Just the prefix is compared, since the rest is the JSON parser's own wording.
  FakeHTTP html([](const sys::HttpRequest&) { return FakeReply{200, "<html>gateway</html>"}; });
  auto m = FetchR2Manifest(kBg, &html, "https://h/m.json");
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(m.error().message().starts_with("could not parse manifest JSON: "))
      << m.error().message();
}

// ---- real transfers through the loopback HTTPS server ----

class ManifestOverTLS : public ::testing::Test {
 protected:
  // Declared before the server, which is built from it; members are created in this order and
  // destroyed in reverse.
  testkit::TestCA ca;
  testkit::HttpServer srv{ca};
  std::shared_ptr<sys::HttpClient> client = NewR2HTTPClient();

  // Makes the client accept the test CA, without which the handshake with `srv` fails, as
  // ServerOfAnotherCARefused shows.
  void SetUp() override { client->set_ca_file(ca.ca_file()); }
};

TEST_F(ManifestOverTLS, FetchedWithTheGivenCAAndCutAtSixtyFourKiB) {
  // Three replies, one for each way of meeting the cap: well under it, whole but padded past it,
  // and cut in the middle. In the last, 70000 characters of "name" alone exceed 65536, so the cut
  // falls inside that string; substr(1) drops the manifest's own "{" to join it to the longer
  // object.
  srv.Reply("GET", kManifestPath, {200, ManifestJSON({})});
  // Valid JSON, then padding past the cap: the cap keeps the document whole.
  srv.Reply("GET", "/padded.json", {200, ManifestJSON({}) + std::string(100000, ' ')});
  // A document that does not end within the cap.
  srv.Reply("GET", "/huge.json",
            {200, R"({"name":")" + std::string(70000, 'x') + R"(",)" + ManifestJSON({}).substr(1)});
  srv.Start();
  auto base = TunedImageBaseURL(srv.url());
  ASSERT_TRUE(base.ok());
  // Goes the whole way from the setting to the URL to the fetch, as the functions are meant to be
  // chained.
  auto m = FetchR2Manifest(kBg, client.get(), R2ManifestURLForImage(kTunedTag, *base).first);
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->Archive.SizeBytes, 1234);
  // The 65536 bytes kept hold the full document and some of the blanks, so it decodes although the
  // body was cut.
  EXPECT_TRUE(FetchR2Manifest(kBg, client.get(), srv.url() + "/padded.json").ok());
  auto huge = FetchR2Manifest(kBg, client.get(), srv.url() + "/huge.json");
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message(), "manifest too large");
}

TEST_F(ManifestOverTLS, ServerOfAnotherCARefused) {
  srv.Reply("GET", kManifestPath, {200, ManifestJSON({})});
  srv.Start();
  testkit::TestCA other;
  auto stranger = NewR2HTTPClient();
  stranger->set_ca_file(other.ca_file());
  auto m = FetchR2Manifest(kBg, stranger.get(), srv.url() + kManifestPath);
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(m.error().message().starts_with("manifest unreachable: ")) << m.error().message();
  // The system's authorities do not know the test CA either.
  auto system = FetchR2Manifest(kBg, NewR2HTTPClient().get(), srv.url() + kManifestPath);
  ASSERT_FALSE(system.ok());
  // Both clients gave up during the TLS handshake, before any request was sent.
  EXPECT_TRUE(srv.requests().empty());
}

// Plain http to a loopback host is fine as a starting address, but a redirect from https down to
// it is refused all the same.
TEST_F(ManifestOverTLS, RedirectToPlainHttpNeverReachesIt) {
  testkit::HttpServer plain;
  plain.Reply("GET", "/m.json", {200, ManifestJSON({})});
  plain.Start();
  srv.Reply("GET", kManifestPath, {302, "", "text/plain", {{"Location", plain.url() + "/m.json"}}});
  // A handler and not a fixed reply, so srv.url() is read when the request arrives and not before
  // the server has started.
  srv.Route("GET", "/moved.json", [&](const testkit::HttpServer::Request&) {
    return testkit::HttpServer::Response{
        301, "", "text/plain", {{"Location", srv.url() + kManifestPath + "x"}}};
  });
  srv.Reply("GET", kManifestPath + "x", {200, ManifestJSON({})});
  srv.Start();
  auto m = FetchR2Manifest(kBg, client.get(), srv.url() + kManifestPath);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().message(), "manifest unreachable: Get \"" + srv.url() + kManifestPath +
                                     "\": redirect to \"" + plain.url() +
                                     "/m.json\" refused: only https is followed");
  // The error text alone would not prove it; the empty list shows that the plain server was never
  // asked.
  EXPECT_TRUE(plain.requests().empty());
  // A redirect that stays on https is followed.
  auto moved = FetchR2Manifest(kBg, client.get(), srv.url() + "/moved.json");
  EXPECT_TRUE(moved.ok()) << moved.error().message();
}

}  // namespace tuned_manifest_test
}  // namespace
}  // namespace varnex::installer
