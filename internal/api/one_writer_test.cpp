// On a host with no state root yet, a tuned-image install and a model
// download still let only one writer in: the first makes the lock before it
// writes anything, and the second meets it.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "internal/api/fakes_test.hpp"
#include "internal/installer/images/fake_http_test.hpp"
#include "internal/installer/images/fake_image_runner_test.hpp"
#include "internal/installer/images/tuned_fixture_test.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::api {
namespace one_writer_test {
namespace {

using installer::testing::FakeHTTP;
using installer::testing::FakeModelRunner;
using installer::testing::FakeReply;
using installer::testing::FakeRun;
using installer::testing::kTunedTag;
using testfakes::Harness;

// A docker load that drains its input.
struct DrainingLoad final : public installer::ImageLoadRunner {
  installer::CmdResult LoadStream(const sys::Context&, const sys::StdinReader& in,
                                  const sys::LineFunc&, const std::string&,
                                  const std::vector<std::string>&) const override {
    char buf[4096];
    while (in(buf, sizeof buf) > 0) {
    }
    installer::CmdResult r;
    r.Success = true;
    return r;
  }
};

// One `tuned-image --update` over `http`, staging into `stage`, waiting
// `wait` for another install.
struct TunedUpdate {
  Harness h;
  std::shared_ptr<FakeHTTP> http;

  TunedUpdate(const std::string& home, const std::string& stage, std::shared_ptr<FakeHTTP> client,
              std::chrono::milliseconds wait)
      : h(home), http(std::move(client)) {
    h.deps.httpDoer = http;
    h.deps.imageRunner = std::make_shared<installer::testing::FakeImageRunner>();
    h.deps.imageLoadRunner = std::make_shared<DrainingLoad>();
    h.deps.gatherTunedPlan = [](const sys::Context&, const std::string&, const installer::Runner*,
                                const installer::ImageRunner*, sys::HTTPDoer*) {
      installer::TunedUpdatePlan p;
      p.LatestTag = kTunedTag;
      p.ManifestURL = "https://r2.example.test/images/manifest.json";
      p.State = "missing";
      return p;
    };
    h.deps.findOldTunedImages = [](const sys::Context&, const installer::Runner*,
                                   std::string_view, bool, std::string*) {
      return std::vector<installer::TunedOldImage>{};
    };
    h.deps.ensureImage = [stage, wait](const sys::Context& ctx, const installer::AcquireDeps& d,
                                       const std::string& ref, const std::string& stamp,
                                       const sys::LineFunc& on_line,
                                       const installer::ProgressFunc& progress) {
      installer::AcquireDeps mine = d;
      mine.LockWait = wait;
      mine.Staging = installer::StagingChoice{{stage}, [](const std::string& dir) {
                                                return installer::stagingProbeWith(
                                                    dir, [](const std::string&) {
                                                      return std::optional<int64_t>();
                                                    });
                                              }};
      return installer::EnsureImageAvailable(ctx, mine, ref, stamp, on_line, progress);
    };
  }
};

TEST(OneWriterWithoutStateRoot, TwoTunedUpdatesLetOneInstallIn) {
  testkit::TempDir home;
  const std::string stage = home.Mkdir("stage");
  const std::string gz = installer::testing::Gzip(installer::testing::Noise(4096, 7));
  const std::string manifest = installer::testing::ManifestJSON(
      {.url = "https://r2.example.test/images/tuned.tar.gz",
       .sha256 = installer::testing::Sha256Hex(gz),
       .size = int64_t(gz.size())});
  std::promise<void> downloading;
  std::promise<void> go_on;
  std::shared_future<void> go = go_on.get_future().share();
  auto first_http = std::make_shared<FakeHTTP>([&](const sys::HttpRequest& req) {
    if (req.url.ends_with("manifest.json")) return FakeReply{200, manifest};
    // The first install is inside its download: it holds the machine here.
    downloading.set_value();
    go.wait_for(std::chrono::seconds(60));
    return FakeReply{200, gz};
  });
  auto second_http = std::make_shared<FakeHTTP>([&](const sys::HttpRequest& req) {
    if (req.url.ends_with("manifest.json")) return FakeReply{200, manifest};
    return FakeReply{200, gz};
  });
  TunedUpdate first(home.path(), stage, first_http, std::chrono::milliseconds(0));
  TunedUpdate second(home.path(), stage, second_http, std::chrono::milliseconds(0));

  std::thread runner([&] { first.h.Run({"tuned-image", "--update"}); });
  downloading.get_future().wait();
  const int code = second.h.Run({"tuned-image", "--update"});
  go_on.set_value();
  runner.join();

  EXPECT_EQ(code, 1);
  const sys::Json j = second.h.Only();
  EXPECT_EQ(j["error"],
            "another varnex operation is in progress (tuned image install of " +
                std::string(kTunedTag) + ")");
  ASSERT_EQ(second_http->requests.size(), 1u) << "the second fetched only the manifest";
  EXPECT_EQ(first_http->requests.size(), 2u) << "the first did not go on with its download";
  EXPECT_TRUE(sys::IsRegularFile(home.Path("varnex/.locks/tuned-image.lock")));
}

TEST(OneWriterWithoutStateRoot, TwoDownloadsOfOneModelLetOneContainerIn) {
  testkit::TempDir home;
  std::promise<void> writing;
  std::promise<void> go_on;
  std::shared_future<void> go = go_on.get_future().share();
  auto runner = std::make_shared<FakeModelRunner>();
  // The first container is writing into the model folder until let go.
  runner->runs = {FakeRun{{"Fetching 3 files"}, installer::testing::RanOK(), [&] {
                            writing.set_value();
                            go.wait_for(std::chrono::seconds(60));
                          }}};
  auto download = [&](std::chrono::milliseconds wait) {
    auto h = std::make_unique<Harness>(home.path());
    h->deps.pickImage = [](const sys::Context&, const installer::ImageRunner*,
                           const std::string&, const std::string&) -> sys::Result<std::string> {
      return std::string("intel/llm-scaler-vllm:0.14.0-b8.3.1");
    };
    h->deps.modelRunner = runner;
    h->deps.downloadModel = [wait](const sys::Context& ctx, const installer::ModelRunner* r,
                                   const installer::Paths& paths, installer::DownloadConfig cfg,
                                   const std::string& stamp, const std::string& at,
                                   const sys::LineFunc& on_line) {
      cfg.LockWait = wait;
      return installer::DownloadModelStream(ctx, r, paths, cfg, stamp, at, on_line);
    };
    return h;
  };
  auto first = download(std::chrono::milliseconds(0));
  auto second = download(std::chrono::milliseconds(0));

  std::thread t([&] { first->Run({"download-model", "--repo", "Org/M"}); });
  writing.get_future().wait();
  const int code = second->Run({"download-model", "--repo", "Org/M"});
  go_on.set_value();
  t.join();

  EXPECT_EQ(code, 1);
  const auto events = second->out->Json();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["error"], "another varnex operation is in progress (download of Org__M)");
  EXPECT_EQ(runner->calls.size(), 1u) << "one container wrote into the folder";
  EXPECT_TRUE(sys::IsRegularFile(home.Path("varnex/.locks/model-Org__M.lock")));
}

}  // namespace
}  // namespace one_writer_test
}  // namespace varnex::api
