// The scripting API's answers while Docker does not answer: stop and restart
// change nothing and say so with Docker's words, start names Docker's error,
// and the tuned-image verb never calls an unlisted set of old images empty.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "internal/api/fakes_test.hpp"
#include "internal/api/runtime_host_test.hpp"
#include "internal/api/tuned_image.hpp"
#include "internal/installer/images/fake_image_runner_test.hpp"
#include "internal/installer/images/tuned_manifest.hpp"
#include "internal/installer/images/tuned_update.hpp"
#include "internal/installer/runners/docker_route.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/restart.hpp"
#include "internal/runtimeops/start_plan.hpp"
#include "internal/runtimeops/stop.hpp"
#include "internal/runtimeops/stop_plan.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::api {
namespace {
namespace silent_docker_test {

using namespace runtimeops::testfakes;
using testfakes::Harness;

// A host whose Docker does not answer while its server serves on, with the
// runtime verbs wired to the real operations on fake runners.
struct SilentHost : testfakes::RuntimeHost {
  explicit SilentHost(bool window) {
    DaemonDown(*read);
    if (window) ServerWindowRuns(*read, "vllm-test");
  }
};

using testfakes::NoteSays;

TEST(SilentDockerApi, StopAndRestartChangeNothingAndSaySo) {
  for (const bool window : {true, false}) {
    SCOPED_TRACE(window ? "the server window is open" : "no server window");
    SilentHost host(window);

    Harness stop(host.fx.Home());
    host.Into(stop);
    EXPECT_EQ(stop.Run({"stop", "--home", host.fx.Home()}), 0);
    const sys::Json s = stop.Only();
    EXPECT_EQ(s["ok"], true) << s;
    EXPECT_EQ(s["data"]["stopped"], false) << s;
    EXPECT_EQ(s["data"]["state"], "unknown") << s;
    EXPECT_EQ(s["data"]["reason"], "unknown") << s;
    EXPECT_EQ(s["data"]["freed_runtime"], false) << s;
    EXPECT_TRUE(NoteSays(s["data"]["notes"], "Docker did not answer (" + kNoDaemon + ")")) << s;
    EXPECT_EQ(NoteSays(s["data"]["notes"], "is open but is left as it is"), window) << s;

    Harness restart(host.fx.Home());
    host.Into(restart);
    EXPECT_EQ(restart.Run({"restart", "--home", host.fx.Home()}), 1);
    const sys::Json r = restart.Only();
    EXPECT_EQ(r["ok"], false) << r;
    EXPECT_EQ(r["error"], "unknown") << r;
    EXPECT_EQ(r["data"]["state"], "refused") << r;
    EXPECT_EQ(r["data"]["stopped"], false) << r;
    EXPECT_EQ(r["data"]["started"], false) << r;
    EXPECT_EQ(r["data"]["start_reached"], false) << r;
    EXPECT_EQ(r["data"]["start"], nullptr) << r;
    EXPECT_EQ(r["data"]["stop"]["state"], "unknown") << r;
    EXPECT_EQ(r["data"]["stop"]["stopped"], false) << r;
    EXPECT_TRUE(NoteSays(r["data"]["notes"], "Docker did not answer (" + kNoDaemon + ")")) << r;
    EXPECT_TRUE(NoteSays(r["data"]["notes"], "no restart was performed; nothing was changed."))
        << r;

    EXPECT_TRUE(host.clean->calls.empty()) << sys::Join(host.clean->calls, "\n");
    EXPECT_TRUE(host.start->calls.empty()) << sys::Join(host.start->calls, "\n");
  }
}

TEST(SilentDockerApi, StartNamesDockersError) {
  SilentHost host(false);
  Harness h(host.fx.Home());
  host.Into(h);
  EXPECT_EQ(h.Run({"start", "--home", host.fx.Home()}), 0);
  const sys::Json j = h.Only();
  EXPECT_EQ(j["ok"], true) << j;
  EXPECT_EQ(j["data"]["startable"], false) << j;
  EXPECT_EQ(j["data"]["state"], "docker-unavailable") << j;
  EXPECT_EQ(j["data"]["notes"], sys::Json::array({"Docker is not available (" + kNoDaemon +
                                                  "); the start was not attempted"}))
      << j;
  EXPECT_TRUE(host.start->calls.empty());
}

// The update check on a host whose download host is not set (nothing is
// fetched) and whose Docker does not answer.
installer::TunedUpdatePlan SilentPlan(const sys::Context& ctx, const std::string& home,
                                      const installer::Runner* read,
                                      const installer::ImageRunner* images, sys::HTTPDoer* http) {
  return installer::GatherTunedUpdatePlan(ctx, home, read, images, http, std::string());
}

TEST(SilentDockerApi, TheOldTunedImagesAreNeverCalledNoneUnlisted) {
  const std::string note = "the older tuned images could not be listed: " + kNoDaemon;
  auto read = std::make_shared<FakeReadRunner>();
  DaemonDown(*read);
  // Docker is asked through fakes only: the host's own client never runs.
  auto images = std::make_shared<installer::testing::FakeImageRunner>();
  images->unreachable = kNoDaemon;
  const apiDeps program = defaultAPIDeps();
  testkit::TempDir home;

  {
    SCOPED_TRACE("--check");
    Harness h(home.path());
    h.deps.readRunner = read;
    h.deps.imageRunner = images;
    h.deps.gatherTunedPlan = SilentPlan;
    EXPECT_EQ(h.Run({"tuned-image", "--check"}), 0);
    const sys::Json j = h.Only();
    EXPECT_EQ(j["data"]["old_images"], nullptr) << j;
    EXPECT_TRUE(NoteSays(j["data"]["notes"], note)) << j;
  }
  {
    SCOPED_TRACE("--update");
    Harness h(home.path());
    h.deps.readRunner = read;
    h.deps.imageRunner = images;
    h.deps.gatherTunedPlan = SilentPlan;
    h.deps.findOldTunedImages = program.findOldTunedImages;
    h.deps.ensureImage = [](const sys::Context&, const installer::AcquireDeps&, const std::string&,
                            const std::string&, const sys::LineFunc&,
                            const installer::ProgressFunc&) {
      installer::AcquireResult r;
      r.Err = "docker could not be asked";
      return r;
    };
    EXPECT_EQ(h.Run({"tuned-image", "--update"}), 1);
    const sys::Json j = h.out->Json().back();
    EXPECT_EQ(j["data"]["old_images"], nullptr) << j;
    EXPECT_EQ(j["data"]["notes"], sys::Json::array({note})) << j;
  }
  {
    SCOPED_TRACE("--remove-old");
    Harness h(home.path());
    h.deps.readRunner = read;
    h.deps.imageRunner = images;
    h.deps.gatherTunedPlan = SilentPlan;
    h.deps.removeTunedImages = [](const sys::Context&, const uninstaller::CleanupRunner*,
                                  const std::string&, const std::vector<std::string>& refs, bool) {
      EXPECT_TRUE(refs.empty());
      return uninstaller::TunedImageRemovalReport{};
    };
    // Nothing listed is not nothing to remove: the verb did not do its work.
    EXPECT_EQ(h.Run({"tuned-image", "--remove-old", "--confirm"}), 1);
    const sys::Json j = h.Only();
    EXPECT_EQ(j["ok"], false) << j;
    EXPECT_EQ(j["error"], note) << j;
    EXPECT_EQ(j["data"]["removed"], nullptr) << j;
    EXPECT_EQ(j["data"]["notes"], sys::Json::array({note})) << j;
  }
  {
    SCOPED_TRACE("listed, but none older: still []");
    installer::TunedUpdatePlan p;
    p.State = "current";
    const sys::Json j = ToJson(tunedImageData(p));
    EXPECT_EQ(j["old_images"], sys::Json::array()) << j;
    EXPECT_EQ(j["notes"], sys::Json::array()) << j;
  }
}

// "tuned-image --remove-old" removes the older tuned images the way Docker
// answered their listing: directly, or through the docker group for a user
// whose session lacks the group; where it answered neither way nothing is
// listed, so nothing is removed and the answer says why.
TEST(SilentDockerApi, TheOldTunedImagesAreRemovedTheWayTheyWereListed) {
  const std::string denied =
      "permission denied while trying to connect to the Docker daemon socket at "
      "unix:///var/run/docker.sock: Get \"http://%2Fvar%2Frun%2Fdocker.sock/v1.50/info\": dial "
      "unix /var/run/docker.sock: connect: permission denied";
  const std::string latest = installer::R2TunedImageTags().at(0);
  std::string old;
  for (const auto& tag : installer::AllowedTunedImageTags()) {
    if (tag != latest) old = tag;
  }
  ASSERT_FALSE(old.empty());
  const std::vector<std::string> images = {"images", "--format",
                                           std::string(installer::kImageListFormat)};
  const std::vector<std::string> ps = {"ps", "-a", "--format",
                                       std::string(installer::kContainerListFormat)};
  auto text = [](bool via_group, const std::vector<std::string>& args) {
    const installer::DockerRoute r = installer::dockerVia(via_group, args);
    return sys::CommandText(r.program, r.args);
  };
  auto refused = [&] {
    sys::CmdResult r = Fail(1, "exited with status 1");
    r.Stderr = denied + "\n";
    return r;
  };

  enum class Route { kDirect, kGroupOnly, kNeither };
  struct Case {
    const char* what;
    Route route;
    std::vector<std::string> removal;  ///< what the cleanup runner ran
    sys::Json removed;
    sys::Json notes;
  };
  const Case cases[] = {
      {"Docker answers directly",
       Route::kDirect,
       {"docker rmi " + old},
       sys::Json::array({{{"ref", old}, {"ok", true}, {"error", ""}}}),
       sys::Json::array()},
      {"Docker answers only through the group",
       Route::kGroupOnly,
       {text(true, {"rmi", old})},
       sys::Json::array({{{"ref", old}, {"ok", true}, {"error", ""}}}),
       sys::Json::array()},
      {"Docker answers neither way",
       Route::kNeither,
       {},
       nullptr,
       sys::Json::array({"the older tuned images could not be listed: " + denied})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool group = c.route == Route::kGroupOnly;
    auto read = std::make_shared<FakeReadRunner>();
    read->results["id -u"] = Ok("1000\n");
    read->results["docker info"] = refused();
    read->results["sg docker -c docker info"] = Fail(1, "exited with status 1");
    if (c.route != Route::kNeither) {
      read->results[group ? "sg docker -c docker info" : "docker info"] =
          Ok("Server Version: 28\n");
      read->results[text(group, images)] = Ok(old + "|sha256:ab|20.1GB\n");
      read->results[text(group, ps)] = Ok("");
    }
    // Directly, Docker refuses this user's removals as it refuses its info.
    auto clean = std::make_shared<FakeCleanupRunner>();
    if (c.route != Route::kDirect) clean->results["docker rmi " + old] = refused();
    auto imageRunner = std::make_shared<installer::testing::FakeImageRunner>();

    testkit::TempDir home;
    Harness h(home.path());
    h.deps.readRunner = read;
    h.deps.cleanupRunner = clean;
    h.deps.imageRunner = imageRunner;
    h.deps.gatherTunedPlan = SilentPlan;
    h.deps.removeTunedImages = defaultAPIDeps().removeTunedImages;
    // Ok only where the older image could be listed and is gone.
    const bool listed = c.route != Route::kNeither;
    EXPECT_EQ(h.Run({"tuned-image", "--remove-old", "--confirm"}), listed ? 0 : 1);
    const sys::Json j = h.Only();
    EXPECT_EQ(j["ok"], listed) << j;
    EXPECT_EQ(j["data"]["removed"], c.removed) << j;
    EXPECT_EQ(j["data"]["skipped"], nullptr) << j;
    EXPECT_EQ(j["data"]["notes"], c.notes) << j;
    EXPECT_EQ(clean->calls, c.removal);
    // One way per operation: the group is never tried where Docker answered
    // directly, and a direct listing is never tried once the group answered.
    const bool sg_listed = std::count(read->calls.begin(), read->calls.end(), text(true, images));
    const bool direct_listed =
        std::count(read->calls.begin(), read->calls.end(), text(false, images));
    EXPECT_EQ(sg_listed, group) << sys::Join(read->calls, "\n");
    EXPECT_EQ(direct_listed, c.route == Route::kDirect) << sys::Join(read->calls, "\n");
  }
}

}  // namespace silent_docker_test
}  // namespace
}  // namespace varnex::api
