// What a download host cannot make the tuned-image install do: take an
// archive of no stated size, hide a huge manifest behind a parse error, pass
// an address without a host, or slip a header by one inflate that the other
// refuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/installer/images/fake_http_test.hpp"
#include "internal/installer/images/inflate.hpp"
#include "internal/installer/images/tuned_fixture_test.hpp"
#include "internal/installer/images/tuned_install.hpp"
#include "internal/installer/images/tuned_manifest.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace tuned_refusals_test {
namespace {

using testing::FakeHTTP;
using testing::FakeReply;
using testing::Gzip;
using testing::ManifestJSON;
using testing::Noise;
using testing::Sha256Hex;

const sys::Context kBg = sys::Context::Background();
const std::string kManifestURL = "https://r2.example.test/images/manifest.json";

// The manifest of `gz` with its "size_bytes" set to `size`, or left out.
std::string ManifestOf(const std::string& gz, std::optional<int64_t> size) {
  // A missing size is passed to the fixture as 0 and its key erased afterwards, so "no size at
  // all" stays a different document from an explicit "size 0".
  auto j = sys::ParseJson(ManifestJSON({.sha256 = Sha256Hex(gz), .size = size.value_or(0)}));
  if (!size) (*j)["archive"].erase("size_bytes");
  return sys::DumpJson(*j);
}

// The size is checked at two doors, the fetch and the install itself, and both must give the same
// message for each of the three cases.
TEST(TunedDownloadRefusals, AnArchiveOfNoStatedSizeIsNeverAskedFor) {
  const std::string gz = Gzip(Noise(50000, 11));
  const struct {
    std::string why;
    std::optional<int64_t> size;
  } cases[] = {
      {"size 0", 0},
      {"a negative size", -1},
      {"no size at all", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string manifest = ManifestOf(gz, c.size);
    // Any address other than the manifest's gets the archive with a 200, so a stray archive
    // request would succeed and show up in the request count.
    FakeHTTP http([&](const sys::HttpRequest& req) {
      if (req.url == kManifestURL) return FakeReply{200, manifest};
      return FakeReply{200, gz};
    });
    auto fetched = FetchR2Manifest(kBg, &http, kManifestURL);
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error().message(), "archive size_bytes must be a positive number of bytes");

    // Handed the manifest anyway, the install refuses it before any request.
    testkit::TempDir tmp;
    const std::string stage = tmp.Mkdir("stage");
    // Parsing alone accepts the bad size, which is how the test gets hold of a manifest that the
    // fetch has just refused.
    auto parsed = ParseR2Manifest(manifest);
    ASSERT_TRUE(parsed.ok());
    R2InstallOptions opts;
    opts.Staging = {{stage}, [](const std::string& dir) {
                      return stagingProbeWith(dir, [](const std::string&) {
                        return std::optional<int64_t>();
                      });
                    }};
    // The same fake has already recorded the manifest request, so the install is measured against
    // this count and not against zero.
    const size_t asked = http.requests.size();
    Paths paths{tmp.Path("varnex"), tmp.Path("models")};
    // No runners are passed, so the refusal has to come before the install needs one.
    R2InstallResult r = RunR2InstallWith(opts, kBg, &http, nullptr, nullptr, nullptr, paths,
                                         *parsed, "20260102-030405", nullptr);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Err, "archive size_bytes must be a positive number of bytes");
    EXPECT_EQ(http.requests.size(), asked) << "the archive was asked for";
    // The "?" fallback keeps a folder that cannot be listed from passing for an empty one.
    EXPECT_EQ(sys::ListDir(stage).value_or(std::vector<std::string>{"?"}),
              std::vector<std::string>{});
  }
}

TEST(TunedDownloadRefusals, AManifestPastTheCapIsTooLargeNotMalformed) {
  // Dropping the opening brace of this document lets a 70000-character name be spliced in as its
  // first key. The result is still valid JSON; only a cut inside the name makes it look malformed,
  // and that cut must be reported as a size problem.
  const std::string whole = ManifestJSON({});
  // A document that does not end within the bytes read.
  const std::string huge =
      R"({"name":")" + std::string(70000, 'x') + R"(",)" + whole.substr(1);
  FakeHTTP http([&](const sys::HttpRequest&) { return FakeReply{200, huge}; });
  auto m = FetchR2Manifest(kBg, &http, kManifestURL);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().message(), "manifest too large");
  // A whole document within the cap, padded past it, is still read.
  FakeHTTP padded([&](const sys::HttpRequest&) {
    // Trailing blanks mean nothing in JSON, so a cut among them loses nothing: passing the cap is
    // not an error by itself if the document ended before it.
    return FakeReply{200, whole + std::string(100000, ' ')};
  });
  EXPECT_TRUE(FetchR2Manifest(kBg, &padded, kManifestURL).ok());
  // Broken within the cap stays a parse error.
  FakeHTTP broken([](const sys::HttpRequest&) { return FakeReply{200, "{\"archive\": "}; });
  auto b = FetchR2Manifest(kBg, &broken, kManifestURL);
  ASSERT_FALSE(b.ok());
  // Only the prefix is compared, since the rest is the parser's own wording.
  EXPECT_TRUE(b.error().message().starts_with("could not parse manifest JSON: "))
      << b.error().message();
}

TEST(TunedDownloadRefusals, AnAddressWithoutAHostIsRefusedForThat) {
  const struct {
    std::string address;
    std::string setting_err, manifest_err, archive_err;
  } cases[] = {
      {"https://:443/x", "tuned-image address \"https://:443/x\" refused: it names no host",
       "manifest URL names no host", "archive URL names no host"},
      {"https:///x", "tuned-image address \"https:///x\" refused: it names no host",
       "manifest URL names no host", "archive URL names no host"},
      {"http://user@:80/x", "tuned-image address \"http://user@:80/x\" refused: it names no host",
       "manifest URL names no host", "archive URL names no host"},
      // A host that is there keeps the scheme's refusal.
      {"http://r2.example.test/x",
       "tuned-image address \"http://r2.example.test/x\" refused: it must be https (plain http "
       "only for a loopback host)",
       "manifest URL must be https", "archive URL must be https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto base = TunedImageBaseURL(c.address);
    ASSERT_FALSE(base.ok());
    EXPECT_EQ(base.error().message(), c.setting_err);
    FakeHTTP http;
    auto m = FetchR2Manifest(kBg, &http, c.address);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().message(), c.manifest_err);
    EXPECT_TRUE(http.requests.empty()) << "nothing is sent";
    // Parsing takes the address as it stands; the refusal comes from the validation step below.
    auto parsed = ParseR2Manifest(ManifestJSON({.url = c.address}));
    ASSERT_TRUE(parsed.ok());
    auto v = ValidateR2Manifest(*parsed);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().message(), c.archive_err);
  }
}

// Everything a reader gives of `gz`, and its error.
std::pair<std::string, std::string> Inflate(const std::string& gz, InflateEngine engine) {
  std::string err;
  auto inf = Inflater::New(engine, &err);
  if (!inf) return {"", err};
  std::string out;
  // One byte at a time, so the flag byte comes in a call of its own.
  size_t at = 0;
  // One input byte cannot overfill this buffer, as deflate expands by at most about 1032 to 1.
  unsigned char buf[4096];
  while (true) {
    if (inf->InputLeft() == 0) {
      // Input that ends in the middle of a member also leaves here without an error, so a caller
      // expecting success must compare the output too.
      if (at == gz.size()) break;
      inf->Input(reinterpret_cast<const unsigned char*>(gz.data()) + at, 1);
      ++at;
    }
    size_t made = 0;
    const Inflater::Step step = inf->Run(buf, sizeof buf, &made);
    // Output is kept before the step is looked at, so bytes made by a failing or final step are
    // not lost.
    out.append(reinterpret_cast<char*>(buf), made);
    if (step == Inflater::Step::kError) return {out, inf->error()};
    // A member's end finishes the run only when no input remains; otherwise the reader is set up
    // for the next member, whose header is then checked in its turn.
    if (step == Inflater::Step::kMemberEnd) {
      if (inf->InputLeft() == 0 && at == gz.size()) break;
      inf->NextMember();
    }
  }
  return {out, ""};
}

TEST(TunedDownloadRefusals, BothInflatesRefuseReservedHeaderFlags) {
  const std::string first = Gzip(Noise(3000, 2));
  const std::string second = Gzip(Noise(2000, 3));
  // Byte 3 of a gzip member is its flag byte, and bits 5 to 7 (0x20, 0x40, 0x80) are reserved. The
  // string is taken by value, so the unflagged members stay usable in the other cases.
  auto flagged = [](std::string gz, unsigned char bit) {
    gz[3] = static_cast<char>(static_cast<unsigned char>(gz[3]) | bit);
    return gz;
  };
  // The flag in the second member shows that headers after the first are checked too; the last
  // case shows that two plain members are read as one stream.
  const struct {
    std::string why;
    std::string gz;
    std::string err;
  } cases[] = {
      {"bit 5 in the first member", flagged(first, 0x20) + second,
       "gzip: unknown header flags set"},
      {"bit 6 in the first member", flagged(first, 0x40), "gzip: unknown header flags set"},
      {"bit 7 in the second member", first + flagged(second, 0x80),
       "gzip: unknown header flags set"},
      {"no reserved bit", first + second, ""},
  };
  for (InflateEngine engine : {InflateEngine::kZlib, InflateEngine::kIsal}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.why + (engine == InflateEngine::kZlib ? " (zlib)" : " (igzip)"));
      const auto [out, err] = Inflate(c.gz, engine);
      EXPECT_EQ(err, c.err);
      // Output is compared only on success; a refusal in the second member may come after the
      // first one's 3000 bytes were handed out.
      if (c.err.empty()) {
        EXPECT_EQ(out, Noise(3000, 2) + Noise(2000, 3));
      }
    }
  }
  // The file reader the install loads through says the same.
  testkit::TempDir tmp;
  const std::string path = tmp.Write("a.tar.gz", flagged(first, 0x20));
  for (InflateEngine engine : {InflateEngine::kZlib, InflateEngine::kIsal}) {
    auto r = GzipFileReader::Open(path, engine);
    // Opening succeeds even with the bad header; the refusal appears only through reading.
    ASSERT_TRUE(r.ok());
    char buf[4096];
    // The data is thrown away: the loop's end does not tell the end of the file from a failure, so
    // error() is asked afterwards.
    while ((*r)->Read(buf, sizeof buf) > 0) {
    }
    EXPECT_EQ((*r)->error(), "gzip: unknown header flags set");
  }
}

}  // namespace
}  // namespace tuned_refusals_test
}  // namespace varnex::installer
