// The staged tuned archive against a real Docker engine (set up by
// scripts/test-realdocker): another process puts a different, loadable image
// archive where the staged one's name leads, and the engine must only ever
// receive the bytes whose digest matched the manifest. Skipped without that
// engine.

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "internal/installer/images/tuned.hpp"
#include "internal/installer/images/tuned_install.hpp"
#include "internal/installer/images/tuned_manifest.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/testkit/realdocker.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace tuned_swap_realdocker_test {

const std::string kTag(r2TunedImages[0].Tag);
// The image an attacker would rather have loaded.
const std::string kDecoyTag = "varnex-decoy/swapped:1";

class RealArchiveSwap : public testkit::RealDockerTest {
 protected:
  void SetUp() override {
    testkit::RealDockerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Forget();
    archive_ = SavedArchive(kTag, "tuned.tar.gz");
    decoy_ = SavedArchive(kDecoyTag, "decoy.tar.gz");
    ASSERT_FALSE(Present(kTag));
    ASSERT_FALSE(Present(kDecoyTag));
  }
  void TearDown() override { Forget(); }

  void Forget() {
    (void)testkit::RunCmd({"docker", "rmi", kTag});
    (void)testkit::RunCmd({"docker", "rmi", kDecoyTag});
  }
  bool Present(const std::string& ref) {
    return testkit::RunCmd({"docker", "image", "inspect", ref}).status == 0;
  }
  // The stand-in saved under `tag` and gzipped, the tag removed again so that
  // only a load of this archive brings it back.
  std::string SavedArchive(const std::string& tag, const std::string& name) {
    EXPECT_EQ(testkit::RunCmd({"docker", "tag", docker_.Image, tag}).status, 0);
    const std::string path = work_.Path(name);
    auto saved =
        testkit::RunCmd({"sh", "-c", "docker save \"$0\" | gzip -1 > \"$1\"", tag, path});
    EXPECT_EQ(saved.status, 0) << saved.out;
    EXPECT_EQ(testkit::RunCmd({"docker", "rmi", tag}).status, 0);
    return sys::ReadFile(path).value_or("");
  }

  R2Manifest Manifest(const std::string& url) const {
    auto digest = VerifyFileSHA256(work_.Path("tuned.tar.gz"), "");
    EXPECT_TRUE(digest.ok());
    sys::Json m = {{"schema", 1},
                   {"name", "stand-in"},
                   {"archive",
                    {{"url", url},
                     {"sha256", digest.ok() ? digest->SHA256 : ""},
                     {"size_bytes", archive_.size()},
                     {"compression", "gzip"}}},
                   {"docker", {{"expected_local_tag", kTag}}}};
    auto parsed = ParseR2Manifest(sys::DumpJson(m));
    EXPECT_TRUE(parsed.ok());
    return parsed.value_or(R2Manifest{});
  }

  testkit::TempDir work_;
  std::string archive_, decoy_;
};

struct Served {
  testkit::TestCA ca;
  testkit::HttpServer srv{ca};
  std::shared_ptr<sys::HttpClient> client = NewR2HTTPClient();

  explicit Served(const std::string& body) {
    srv.Reply("GET", "/r2/tuned.tar.gz", {200, body, "application/gzip"});
    srv.Start();
    client->set_ca_file(ca.ca_file());
  }
  std::string url() const { return srv.url() + "/r2/tuned.tar.gz"; }
};

TEST_F(RealArchiveSwap, TheEngineLoadsTheVerifiedBytesWhateverTheNameLeadsTo) {
  struct Case {
    const char* shows;
    bool as_link;
  } cases[] = {
      {"a loadable archive renamed over the name once the digest matched", false},
      {"the name turned into a link to a loadable archive once the digest matched", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    testkit::TempHome home;
    const std::string stage = home.dir().Mkdir("stage");
    const std::string decoy = home.dir().Write("elsewhere/decoy.tar.gz", decoy_);
    Served served(archive_);

    R2InstallOptions opts;
    opts.Staging = {{stage}, [](const std::string& dir) { return stagingProbeWith(dir, nullptr); }};
    bool swapped = false;
    opts.BeforeLoad = [&](const std::string& archive) {
      const std::string tmp = stage + "/.swap";
      if (c.as_link) {
        ASSERT_EQ(::symlink(decoy.c_str(), tmp.c_str()), 0);
      } else {
        home.dir().Write("stage/.swap", decoy_);
      }
      ASSERT_EQ(::rename(tmp.c_str(), archive.c_str()), 0);
      swapped = true;
    };
    ExecImageRunner runner;
    R2InstallResult r = RunR2InstallWith(opts, sys::Context::Background(), served.client.get(),
                                         &runner, &runner, nullptr, ResolveForHome(home.path()),
                                         Manifest(served.url()), "20260301-102030", nullptr);
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(r.Success) << r.Err << "\n" << r.Output;
    EXPECT_TRUE(r.Verified);
    EXPECT_TRUE(Present(kTag));
    EXPECT_FALSE(Present(kDecoyTag)) << "the swapped-in archive reached the engine";
    Forget();
  }
}

TEST_F(RealArchiveSwap, AnArchiveSwappedInBeforeTheDigestNeverReachesTheEngine) {
  // Another image's archive, made exactly the expected size, sits under the
  // archive's name and this manifest's record before the install starts:
  // the download takes it as complete, so only the digest stands between it
  // and the engine.
  testkit::TempHome home;
  const std::string stage = home.dir().Mkdir("stage");
  std::string decoy = decoy_;
  decoy.resize(archive_.size(), '\0');
  home.dir().Write("stage/tuned.tar.gz", decoy);
  Served served(archive_);
  const R2Manifest m = Manifest(served.url());
  home.dir().Write("stage/tuned.tar.gz.sha256", m.Archive.SHA256 + "  tuned.tar.gz\n");

  R2InstallOptions opts;
  opts.Staging = {{stage}, [](const std::string& dir) { return stagingProbeWith(dir, nullptr); }};
  ExecImageRunner runner;
  R2InstallResult r = RunR2InstallWith(opts, sys::Context::Background(), served.client.get(),
                                       &runner, &runner, nullptr, ResolveForHome(home.path()),
                                       m, "20260301-102030", nullptr);
  EXPECT_FALSE(r.Success);
  EXPECT_FALSE(r.Verified);
  EXPECT_FALSE(r.Loaded);
  EXPECT_EQ(r.Err, "downloaded archive checksum does not match the manifest; removed " +
                       stage + "/tuned.tar.gz");
  EXPECT_FALSE(sys::PathExists(stage + "/tuned.tar.gz"));
  EXPECT_FALSE(Present(kTag));
  EXPECT_FALSE(Present(kDecoyTag)) << "the unverified archive reached the engine";
}

}  // namespace tuned_swap_realdocker_test
}  // namespace
}  // namespace varnex::installer
