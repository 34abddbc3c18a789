// The archive's digest is taken while the download writes it: a complete
// download is not read a second time, and what an earlier run left is read
// once before the download continues it.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "internal/installer/images/fake_http_test.hpp"
#include "internal/installer/images/tuned_fixture_test.hpp"
#include "internal/installer/images/tuned_install.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace tuned_speed_test {

using testing::FakeHTTP;
using testing::FakeReply;
using testing::RangeAware;
using testing::Gzip;
using testing::ManifestJSON;
using testing::Noise;
using testing::Sha256Hex;

const sys::Context kBg = sys::Context::Background();

TEST(ArchiveDigest, IsTakenWhileTheDownloadWritesAndAnEarlierPartIsReadOnce) {
  const std::string gz = Gzip(Noise(3 * kArchiveChunk + 12345, 41));
  const std::string other_start(1000, 'x');
  struct Case {
    const char* shows;
    std::string staged;  // what an earlier run left
    std::function<FakeReply(const std::string&, const sys::HttpRequest&, int)> serve;
    std::string want;  // the digest the install takes
  } cases[] = {
      {"a fresh download", "",
       [](const std::string& body, const sys::HttpRequest& req, int) {
         return RangeAware(body, req);
       },
       Sha256Hex(gz)},
      {"a part left by an earlier run, continued", gz.substr(0, kArchiveChunk + 7),
       [](const std::string& body, const sys::HttpRequest& req, int) {
         return RangeAware(body, req);
       },
       Sha256Hex(gz)},
      // The part is read from the file, not taken on trust: bytes that are
      // not the archive's give another digest.
      {"a part of other bytes, continued", other_start,
       [](const std::string& body, const sys::HttpRequest& req, int) {
         return RangeAware(body, req);
       },
       Sha256Hex(other_start + gz.substr(other_start.size()))},
      {"a part, and a host that starts over", gz.substr(0, 5000),
       [](const std::string& body, const sys::HttpRequest&, int) { return FakeReply{200, body}; },
       Sha256Hex(gz)},
      {"an attempt cut part way, the next one continues", "",
       [](const std::string& body, const sys::HttpRequest& req, int n) {
         FakeReply r = RangeAware(body, req);
         if (n == 0) {
           r.cut_error = "connection reset";
           r.cut_after = 2 * kArchiveChunk + 100;
         }
         return r;
       },
       Sha256Hex(gz)},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    const std::string path = dir.Path("tuned.tar.gz");
    if (!c.staged.empty()) dir.Write("tuned.tar.gz", c.staged);
    int requests = 0;
    FakeHTTP http([&](const sys::HttpRequest& req) { return c.serve(gz, req, requests++); });
    auto m = ParseR2Manifest(ManifestJSON({.url = "https://r2.example.test/images/tuned.tar.gz",
                                           .sha256 = Sha256Hex(gz),
                                           .size = int64_t(gz.size())}));
    ASSERT_TRUE(m.ok());
    auto archive = StagedArchive::Open(path);
    ASSERT_TRUE(archive.ok()) << archive.error().message();
    auto dl = DownloadR2Archive(kBg, &http, *archive, nullptr, *m);
    ASSERT_TRUE(dl.ok()) << c.shows << ": " << dl.error().message();
    EXPECT_EQ(archive->Digested(), int64_t(gz.size())) << c.shows;
    auto digest = VerifyFileSHA256(*archive, m->Archive.SHA256);
    ASSERT_TRUE(digest.ok()) << c.shows;
    EXPECT_EQ(digest->SHA256, c.want) << c.shows;
    EXPECT_EQ(digest->Equal, c.want == Sha256Hex(gz)) << c.shows;
    // The same answer as reading the whole file afresh.
    auto reread = VerifyFileSHA256(path, m->Archive.SHA256);
    ASSERT_TRUE(reread.ok()) << c.shows;
    EXPECT_EQ(reread->SHA256, c.want) << c.shows;
  }
}

TEST(ArchiveDigest, ACompleteDownloadIsNotReadAgain) {
  // Shown by changing the file behind the download's back (only its own
  // user could): the digest is still the one of the bytes written.
  testkit::TempDir dir;
  const std::string gz = Gzip(Noise(kArchiveChunk + 999, 42));
  FakeHTTP http([&](const sys::HttpRequest& req) { return RangeAware(gz, req); });
  auto m = ParseR2Manifest(ManifestJSON({.url = "https://r2.example.test/images/tuned.tar.gz",
                                         .sha256 = Sha256Hex(gz),
                                         .size = int64_t(gz.size())}));
  ASSERT_TRUE(m.ok());
  auto archive = StagedArchive::Open(dir.Path("tuned.tar.gz"));
  ASSERT_TRUE(archive.ok());
  ASSERT_TRUE(DownloadR2Archive(kBg, &http, *archive, nullptr, *m).ok());
  const int other = ::open(dir.Path("tuned.tar.gz").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::pwrite(other, "zzzz", 4, 10), 4);
  ::close(other);
  auto digest = VerifyFileSHA256(*archive, m->Archive.SHA256);
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(digest->SHA256, Sha256Hex(gz));
  // A file whose size no longer matches what was written is read afresh.
  ASSERT_EQ(::ftruncate(archive->fd(), int64_t(gz.size()) - 1), 0);
  digest = VerifyFileSHA256(*archive, m->Archive.SHA256);
  ASSERT_TRUE(digest.ok());
  EXPECT_FALSE(digest->Equal);
}

}  // namespace tuned_speed_test
}  // namespace
}  // namespace varnex::installer
