// The tuned image's whole road against a real Docker engine (set up by
// scripts/test-realdocker): the stand-in image saved under the tuned tag and
// gzipped, served with its manifest by the loopback HTTPS server, the first
// part already staged; then the update check against the same server.
// Skipped without that engine.

#include <gtest/gtest.h>

#include "internal/installer/images/acquire.hpp"
#include "internal/installer/images/image_cache.hpp"
#include "internal/installer/images/tuned_update.hpp"
#include "internal/installer/runners/runner.hpp"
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

class RealTunedImage : public tunedengine::RealTunedEngine {};

TEST_F(RealTunedImage, ResumedArchiveLoadsAndTheUpdateCheckSaysCurrent) {
  testkit::TempDir work;
  testkit::TempHome home;
  // The archive: the stand-in under the tuned tag, saved and gzipped, then
  // the tag removed again so that only the archive can bring it back.
  ASSERT_FALSE(Present(kTag)) << "the tuned tag is left over from an earlier run";
  ASSERT_EQ(testkit::RunCmd({"docker", "tag", docker_.Image, kTag}).status, 0);
  const std::string archive = work.Path("tuned.tar.gz");
  auto saved = testkit::RunCmd(
      {"sh", "-c", "docker save \"$0\" | gzip -1 > \"$1\"", kTag, archive});
  ASSERT_EQ(saved.status, 0) << saved.out;
  ASSERT_EQ(testkit::RunCmd({"docker", "rmi", kTag}).status, 0);
  ASSERT_FALSE(Present(kTag));
  auto gz = sys::ReadFile(archive);
  ASSERT_TRUE(gz.ok());
  auto digest = VerifyFileSHA256(archive, "");
  ASSERT_TRUE(digest.ok());

  testkit::TestCA ca;
  testkit::HttpServer srv(ca);
  srv.Route("GET", kManifestPath, [&](const testkit::HttpServer::Request&) {
    return testkit::HttpServer::Response{
        200, testing::ManifestJSON({.url = srv.url() + "/r2/tuned.tar.gz",
                                    .sha256 = digest->SHA256,
                                    .size = int64_t(gz->size()),
                                    .tag = kTag})};
  });
  srv.Reply("GET", "/r2/tuned.tar.gz", {200, *gz, "application/gzip"});
  srv.Start();
  auto client = NewR2HTTPClient();
  client->set_ca_file(ca.ca_file());

  // A third of the archive is already staged.
  const std::string stage = work.Mkdir("stage");
  const size_t staged = gz->size() / 3;
  work.Write("stage/tuned.tar.gz", gz->substr(0, staged));

  ExecImageRunner images;
  AcquireDeps deps = EngineDeps(images, client.get(), home.path(), srv.url(), stage);
  std::vector<std::string> lines;
  AcquireResult r = EnsureImageAvailable(sys::Context::Background(), deps, kTag,
                                         "20260301-102030",
                                         [&](std::string_view l) { lines.emplace_back(l); }, nullptr);
  ASSERT_TRUE(r.Success) << r.Err << "\n" << r.Output;
  ASSERT_TRUE(r.R2.has_value());
  EXPECT_TRUE(r.R2->Verified);
  EXPECT_TRUE(r.R2->Loaded);
  EXPECT_TRUE(r.R2->Present);
  EXPECT_TRUE(Present(kTag));
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].headers["Range"], "bytes=" + std::to_string(staged) + "-");
  EXPECT_TRUE(sys::ReadFile(stage + "/tuned.tar.gz").value_or("") == *gz);
  // docker load's own line came through.
  bool loaded_line = false;
  for (const auto& l : lines) loaded_line = loaded_line || sys::Contains(l, "Loaded image");
  EXPECT_TRUE(loaded_line) << r.Output;
  // The cache entry with the three R2 fields.
  EXPECT_EQ(r.R2->CachePath, ImageCacheFilePath(deps.Paths, kTag));
  EXPECT_EQ(readImageCacheValue(deps.Paths, kTag, "R2_MANIFEST_URL"), srv.url() + kManifestPath);
  EXPECT_EQ(readImageCacheValue(deps.Paths, kTag, "R2_ARCHIVE_URL"), srv.url() + "/r2/tuned.tar.gz");
  EXPECT_EQ(ReadImageCacheR2ArchiveSHA(deps.Paths, kTag), digest->SHA256);

  ExecRunner read;
  TunedUpdatePlan plan = GatherTunedUpdatePlan(sys::Context::Background(), home.path(), &read,
                                               &images, client.get(), srv.url());
  EXPECT_EQ(plan.State, "current") << plan.Err;
  EXPECT_EQ(plan.Status, "Your tuned runtime image is current.");
  EXPECT_TRUE(plan.LatestPresent);
  EXPECT_NE(plan.LocalImageID, "");
  for (const auto& old : plan.OldImages) EXPECT_NE(old.Ref, kTag);
}

}  // namespace
}  // namespace varnex::installer
