// The tuned image install through the API while another install holds the
// machine: refused with the holder's name, nothing downloaded or loaded.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "internal/api/fakes_test.hpp"
#include "internal/api/tuned_image.hpp"
#include "internal/installer/images/fake_http_test.hpp"
#include "internal/installer/images/fake_image_runner_test.hpp"
#include "internal/installer/images/tuned_fixture_test.hpp"
#include "internal/installer/state/oplock.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::api {
namespace {

using installer::testing::FakeHTTP;
using installer::testing::FakeReply;
using installer::testing::kTunedTag;
using testfakes::Harness;

// A docker load that notes that it ran and drains its input.
struct NotedLoad final : public installer::ImageLoadRunner {
  // Mutable because LoadStream is const; the test reads it once the update has returned.
  mutable bool ran = false;
  installer::CmdResult LoadStream(const sys::Context&, const sys::StdinReader& in,
                                  const sys::LineFunc&, const std::string&,
                                  const std::vector<std::string>&) const override {
    ran = true;
    char buf[4096];
    // Reads until the reader gives zero or less, so a load that did start would consume its whole
    // input and report success.
    while (in(buf, sizeof buf) > 0) {
    }
    installer::CmdResult r;
    r.Success = true;
    return r;
  }
};

// Runs the real handler and the real acquisition against fake HTTP, image and load runners while a
// second thread holds the install lock. The fakes would let an install go through, so the held
// lock is what has to stop it.
TEST(ApiTunedImageOneInstall, UpdateWhileAnotherInstallRunsIsRefusedAndChangesNothing) {
  testkit::TempDir home;
  // The holder locks in this folder, so it must be the one the update derives from the same home;
  // otherwise the two would never meet.
  const std::string state = home.Mkdir("varnex");
  const std::string stage = home.Mkdir("stage");
  const std::string gz = installer::testing::Gzip(installer::testing::Noise(4096, 5));
  const std::string manifest_url = "https://r2.example.test/images/manifest.json";

  Harness h(home.path());
  // Any URL but the manifest's gets the archive, whose hash and size match the manifest, so a
  // download that slipped past the lock would show as a second request.
  auto http = std::make_shared<FakeHTTP>([&](const sys::HttpRequest& req) {
    if (req.url == manifest_url) {
      return FakeReply{200, installer::testing::ManifestJSON(
                                {.url = "https://r2.example.test/images/tuned.tar.gz",
                                 .sha256 = installer::testing::Sha256Hex(gz),
                                 .size = int64_t(gz.size())})};
    }
    return FakeReply{200, gz};
  });
  auto images = std::make_shared<installer::testing::FakeImageRunner>();
  auto loader = std::make_shared<NotedLoad>();
  h.deps.httpDoer = http;
  h.deps.imageRunner = images;
  h.deps.imageLoadRunner = loader;
  // This plan makes no request of its own and does not set ManifestFetched, so the handler hands
  // over no known manifest and the acquisition fetches it itself. That is the one request counted
  // below.
  h.deps.gatherTunedPlan = [&](const sys::Context&, const std::string&, const installer::Runner*,
                               const installer::ImageRunner*, sys::HTTPDoer*) {
    installer::TunedUpdatePlan p;
    p.LatestTag = kTunedTag;
    p.ManifestURL = manifest_url;
    p.State = "missing";
    return p;
  };
  // Leaves the error string untouched, so the empty list reads as no older images and not as a
  // failed listing.
  h.deps.findOldTunedImages = [](const sys::Context&, const installer::Runner*, std::string_view,
                                 bool, std::string*) { return std::vector<installer::TunedOldImage>{}; };
  // The real acquisition, with a staging folder of the test's and no wait.
  h.deps.ensureImage = [&](const sys::Context& ctx, const installer::AcquireDeps& d,
                           const std::string& ref, const std::string& stamp,
                           const sys::LineFunc& on_line, const installer::ProgressFunc& progress) {
    installer::AcquireDeps mine = d;
    // The holder lets go only after the update returns, so waiting for the lock would merely delay
    // the refusal.
    mine.LockWait = std::chrono::milliseconds(0);
    mine.Staging = installer::StagingChoice{{stage}, [](const std::string& dir) {
                                              return installer::stagingProbeWith(
                                                  dir, [](const std::string&) {
                                                    return std::optional<int64_t>();
                                                  });
                                            }};
    return installer::EnsureImageAvailable(ctx, mine, ref, stamp, on_line, progress);
  };

  // Another install (another process in life; a thread here) holds the lock.
  std::promise<void> taken;
  // The two promises fix the order: the lock is taken before the update starts and kept until it
  // has returned.
  std::promise<void> release;
  std::thread holder([&] {
    auto lock = installer::LockOperation(state, installer::kTunedImageLock,
                                         "tuned image install of tuned:1",
                                         std::chrono::milliseconds(0));
    // EXPECT and not ASSERT: a failed lock must still reach set_value, or the main thread would
    // wait on it forever.
    EXPECT_TRUE(lock.ok());
    taken.set_value();
    // The limit lets the holder finish even if the update hangs.
    release.get_future().wait_for(std::chrono::seconds(30));
  });
  taken.get_future().wait();
  const int code = h.Run({"tuned-image", "--update"});
  release.set_value();
  holder.join();

  EXPECT_EQ(code, 1);
  const sys::Json j = h.Only();
  // The text in parentheses is what the holder passed to LockOperation.
  const std::string want = "another varnex operation is in progress (tuned image install of tuned:1)";
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["error"], want);
  // On failure the handler fills both the envelope's error and this reason from the acquisition's
  // error.
  EXPECT_EQ(j["data"]["reason"], want);
  EXPECT_EQ(j["data"]["updated"], false);
  EXPECT_EQ(j["data"]["verified"], false);
  // ASSERT because the next check indexes the first request.
  ASSERT_EQ(http->requests.size(), 1u) << "only the manifest was fetched";
  EXPECT_EQ(http->requests[0].url, manifest_url);
  // The placeholder entry makes an unreadable folder fail the comparison instead of passing as
  // empty.
  EXPECT_EQ(sys::ListDir(stage).value_or(std::vector<std::string>{"<unreadable>"}),
            std::vector<std::string>{})
      << "nothing staged";
  EXPECT_FALSE(loader->ran) << "docker load never ran";
}

}  // namespace
}  // namespace varnex::api
