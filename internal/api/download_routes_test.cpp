// No download that must fail is started by a verb: download-model and
// known-models --prepare start one only with a downloader image Docker
// confirmed and never for a recipe's placeholder, and a refused one makes
// nothing at all under the home: no model folder, owner record, lock or log.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/api/fakes_test.hpp"
#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::api {
namespace download_routes_test {
namespace {

using testfakes::Harness;

using Cause = runtimeops::testfakes::DownloadBlock;
constexpr auto Name = runtimeops::testfakes::DownloadBlockName;

// A home with nothing in it yet, and every back end of a download real but
// the runners: the image runner answers as Docker does for `cause`, the
// model runner fails the test if it is ever asked to run a container.
struct Home {
  testkit::TempDir t;
  std::shared_ptr<runtimeops::testfakes::FakeImageRunner> images =
      std::make_shared<runtimeops::testfakes::FakeImageRunner>();
  std::shared_ptr<installer::testing::FakeModelRunner> models =
      std::make_shared<installer::testing::FakeModelRunner>();
  std::shared_ptr<installer::testing::FakeDeleteRunner> repair =
      std::make_shared<installer::testing::FakeDeleteRunner>();

  explicit Home(Cause cause) {
    models->runs = {installer::testing::FakeRun{{}, installer::testing::RanOK(), nullptr}};
    runtimeops::testfakes::AnswerAsDockerFor(*images, cause);
  }

  void Wire(Harness& h) const {
    h.deps.imageRunner = images;
    h.deps.modelRunner = models;
    h.deps.modelDeleteRunner = repair;
    h.deps.pickImage = installer::PickDownloaderImage;
    h.deps.downloadModel = installer::DownloadModelStream;
    h.deps.verifyModel = installer::VerifyLocalModel;
  }
};

TEST(DownloadRoutesAPI, RefusedBeforeAnythingIsMade) {
  const installer::KnownModel km = installer::KnownWorkingModels().front();
  struct Route {
    const char* name;
    std::vector<std::string> args;
    bool placeholder;  ///< the route can be asked for a placeholder
  };
  const Route routes[] = {
      {"download-model", {"download-model", "--repo", "Qwen/Qwen3-8B"}, true},
      {"known-models --prepare", {"known-models", "--prepare", km.ID}, false},
  };
  for (const Route& route : routes) {
    for (Cause cause : {Cause::kDockerDown, Cause::kNoImage, Cause::kPlaceholder}) {
      SCOPED_TRACE(std::string(route.name) + " with " + Name(cause));
      if (cause == Cause::kPlaceholder && !route.placeholder) {
        // The known models are real ones: none of them is a placeholder
        // a preparation could be asked for.
        for (const auto& k : installer::KnownWorkingModels()) {
          EXPECT_FALSE(installer::isPlaceholderModelSource(k.RepoID)) << k.ID;
        }
        continue;
      }
      Home home(cause);
      Harness h(home.t.path());
      home.Wire(h);
      std::vector<std::string> args = route.args;
      if (cause == Cause::kPlaceholder)
        args = {"download-model", "--repo", "REPLACE_ME/your-model"};
      const auto before = installer::testing::FolderSnapshot(home.t.path());

      EXPECT_EQ(h.Run(args), 1);
      const std::vector<sys::Json> lines = h.out->Json();
      ASSERT_FALSE(lines.empty());
      const sys::Json& result = lines.back();
      EXPECT_EQ(result["ok"], false);
      const std::string error = result["error"].get<std::string>();
      switch (cause) {
        case Cause::kDockerDown:
          // Docker is named, in its own words.
          EXPECT_TRUE(error.starts_with(installer::kDownloaderImageUnasked)) << error;
          EXPECT_TRUE(sys::Contains(error, runtimeops::testfakes::kNoDaemon)) << error;
          break;
        case Cause::kNoImage:
          EXPECT_TRUE(error.starts_with(installer::kNoDownloaderImage)) << error;
          break;
        case Cause::kPlaceholder:
          EXPECT_EQ(error, installer::PlaceholderModelRefusal("REPLACE_ME/your-model"));
          break;
      }
      EXPECT_TRUE(home.models->calls.empty()) << "no container ran";
      EXPECT_TRUE(home.repair->calls.empty());
      // No model folder, owner record, lock, log or state folder.
      EXPECT_EQ(installer::testing::FolderSnapshot(home.t.path()), before);
    }
  }
}

}  // namespace
}  // namespace download_routes_test
}  // namespace varnex::api
