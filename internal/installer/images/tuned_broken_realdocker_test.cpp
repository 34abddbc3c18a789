// Against a real Docker engine (set up by scripts/test-realdocker): an
// archive whose gzip stream is broken, though its digest is the one its
// manifest names, ends in a failed install that says why, with no image made
// of it, since the archive's end reaches docker load only once the whole
// stream has passed its checks; the intact archive of the same image loads.
// Skipped without that engine.

#include <gtest/gtest.h>

#include <string>

#include "internal/installer/images/acquire.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/installer/images/tuned_engine_test.hpp"
#include "internal/installer/images/tuned_fixture_test.hpp"
#include "internal/testkit/realdocker.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using tunedengine::kManifestPath;
using tunedengine::kTag;

class RealBrokenTunedArchive : public tunedengine::RealTunedEngine {
 protected:
  // Every image id the engine holds, dangling ones included.
  std::string ImageIDs() {
    return testkit::RunCmd({"sh", "-c", "docker images -aq --no-trunc | sort"}).out;
  }
};

TEST_F(RealBrokenTunedArchive, ABrokenStreamWithTheManifestsDigestLoadsNothing) {
  testkit::TempDir work;
  // An image of a few MiB that do not compress, so the archive is longer
  // than the part held back until the stream has been checked.
  ASSERT_FALSE(Present(kTag)) << "the tuned tag is left over from an earlier run";
  const std::string rootfs = work.Mkdir("rootfs");
  auto made = testkit::RunCmd(
      {"sh", "-c",
       "head -c 6291456 /dev/urandom > \"$0/noise\" && tar -C \"$0\" -cf - . | "
       "docker import - \"$1\" >/dev/null && docker save \"$1\" | gzip -1 > \"$2\"",
       rootfs, kTag, work.Path("image.tar.gz")});
  ASSERT_EQ(made.status, 0) << made.out;
  ASSERT_EQ(testkit::RunCmd({"docker", "rmi", kTag}).status, 0);
  auto read = sys::ReadFile(work.Path("image.tar.gz"));
  ASSERT_TRUE(read.ok());
  const std::string gz = *read;
  ASSERT_GT(gz.size(), size_t(4) << 20);
  auto flipped = [&](size_t at) {
    std::string b = gz;
    b[at] = static_cast<char>(b[at] ^ 0x5a);
    return b;
  };

  const std::string because = "docker load failed: could not decompress archive: ";
  struct Case {
    const char* shows;
    std::string archive;
    std::string err;  // "" when it loads; else how the failure begins
  } cases[] = {
      {"cut short", gz.substr(0, gz.size() - 300000), because + "unexpected EOF"},
      {"a byte changed in the middle", flipped(gz.size() / 2), because + "gzip: "},
      {"a wrong checksum in the trailer", flipped(gz.size() - 6), because + "gzip: incorrect data"},
      {"intact", gz, ""},
  };
  for (const auto& c : cases) {
    testkit::TempHome home;
    const std::string stage = home.dir().Mkdir("stage");
    const std::string name = home.dir().Write("archive.tar.gz", c.archive);
    auto digest = VerifyFileSHA256(name, "");
    ASSERT_TRUE(digest.ok());
    testkit::TestCA ca;
    testkit::HttpServer srv(ca);
    srv.Route("GET", kManifestPath, [&](const testkit::HttpServer::Request&) {
      return testkit::HttpServer::Response{
          200, testing::ManifestJSON({.url = srv.url() + "/r2/tuned.tar.gz",
                                      .sha256 = digest->SHA256,
                                      .size = int64_t(c.archive.size()),
                                      .tag = kTag})};
    });
    srv.Reply("GET", "/r2/tuned.tar.gz", {200, c.archive, "application/gzip"});
    srv.Start();
    auto client = NewR2HTTPClient();
    client->set_ca_file(ca.ca_file());

    const std::string before = ImageIDs();
    ExecImageRunner images;
    AcquireDeps deps = EngineDeps(images, client.get(), home.path(), srv.url(), stage);
    AcquireResult r = EnsureImageAvailable(sys::Context::Background(), deps, kTag,
                                           "20260301-102030", nullptr, nullptr);
    ASSERT_TRUE(r.R2.has_value()) << c.shows << ": " << r.Err;
    EXPECT_TRUE(r.R2->Verified) << c.shows << ": the digest is the manifest's";
    if (c.err.empty()) {
      EXPECT_TRUE(r.Success) << c.shows << ": " << r.Err << "\n" << r.Output;
      EXPECT_TRUE(Present(kTag)) << c.shows;
      (void)testkit::RunCmd({"docker", "rmi", kTag});
      continue;
    }
    EXPECT_FALSE(r.Success) << c.shows;
    EXPECT_FALSE(r.R2->Loaded) << c.shows;
    EXPECT_EQ(r.Err.rfind(c.err, 0), 0u) << c.shows << ": " << r.Err;
    EXPECT_FALSE(Present(kTag)) << c.shows;
    EXPECT_EQ(ImageIDs(), before) << c.shows << ": the engine made an image of the broken stream";
  }
}

}  // namespace
}  // namespace varnex::installer
