// The scripting API's answers while Docker does not answer: stop and restart
// change nothing and say so with Docker's words, start names Docker's error,
// and the tuned-image verb never calls an unlisted set of old images empty.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/api/fakes_test.hpp"
#include "internal/api/runtime_host_test.hpp"
#include "internal/api/tuned_image.hpp"
#include "internal/installer/images/fake_image_runner_test.hpp"
#include "internal/installer/images/tuned_update.hpp"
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
    EXPECT_TRUE(NoteSays(r["data"]["notes"], "no restart was performed; nothing was changed.")) << r;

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
                                  const std::string&, const std::vector<std::string>& refs) {
      EXPECT_TRUE(refs.empty());
      return uninstaller::TunedImageRemovalReport{};
    };
    EXPECT_EQ(h.Run({"tuned-image", "--remove-old", "--confirm"}), 0);
    const sys::Json j = h.Only();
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

}  // namespace silent_docker_test
}  // namespace
}  // namespace varnex::api
