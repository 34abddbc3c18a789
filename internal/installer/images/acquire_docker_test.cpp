// An acquisition asks Docker before it fetches anything: only Docker's own
// "No such image" sends it on to a pull or an archive download. A Docker
// that cannot be asked ends it with Docker's error, with nothing pulled,
// downloaded or loaded.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/installer/images/acquire.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
namespace acquire_docker_test {

const std::string kDown =
    "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon "
    "running?";
const std::string kEngineFailure = "Error response from daemon: fake engine failure";
const std::string kRegistryRef = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
const std::string kTuned = testkit::kTunedImageTag;
const std::string kLocal = "local/llm-scaler-vllm:0.14.0-b8.3.1-eager-v3";

enum class Engine {
  kDown,          // the daemon cannot be reached
  kInspectFails,  // "image inspect" fails another way than "No such image"
  kNoSuchImage,   // the engine answers, and has no such image
};

// A host with the stateful fake engine on PATH and the loopback download
// host of the tuned image.
struct Host {
  testkit::TempDir home;
  testkit::FakePath path;
  testkit::FakeDocker docker{path, home.Path("docker-state")};
  testkit::TunedImageServer r2;
  ExecImageRunner runner;
  AcquireDeps deps;

  explicit Host(Engine engine) {
    deps.Images = &runner;
    deps.Loader = &runner;
    deps.Paths = {.StateRoot = home.Path("varnex"), .ModelRoot = home.Path("varnex-models")};
    deps.TunedImageURL = r2.url();
    deps.Staging = StagingChoice{{home.Path("stage")},
                                 [](const std::string& dir) { return sys::MkdirAll(dir).ok(); }};
    if (engine == Engine::kDown) docker.Down();
    if (engine == Engine::kInspectFails) docker.Fail("image");
  }
  bool Ran(const std::string& verb) const { return !docker.Calls(verb).empty(); }
  // Requests other than the manifest's: the archive.
  bool Downloaded() const {
    for (const auto& r : r2.requests()) {
      if (r.path != testkit::kTunedManifestPath) return true;
    }
    return false;
  }
};

TEST(AcquireAsksDockerFirst, OnlyNoSuchImageLeadsToAPullOrADownload) {
  struct Case {
    const char* shows;
    Engine engine;
    std::string ref;
    std::optional<ImagePresence> known;  // what the caller found moments before
    std::string err;                     // "" for a success
    bool pulled, downloaded, loaded, asked;
  } cases[] = {
      {"daemon down, registry reference", Engine::kDown, kRegistryRef, std::nullopt,
       DockerUnaskedErr(kRegistryRef, kDown), false, false, false, true},
      {"daemon down, tuned image", Engine::kDown, kTuned, std::nullopt,
       DockerUnaskedErr(kTuned, kDown), false, false, false, true},
      // Docker's error, not the refusal of a tag it might well hold.
      {"daemon down, local-only tag", Engine::kDown, kLocal, std::nullopt,
       DockerUnaskedErr(kLocal, kDown), false, false, false, true},
      {"inspect fails another way, tuned image", Engine::kInspectFails, kTuned, std::nullopt,
       DockerUnaskedErr(kTuned, kEngineFailure), false, false, false, true},
      {"inspect fails another way, registry reference", Engine::kInspectFails, kRegistryRef,
       std::nullopt, DockerUnaskedErr(kRegistryRef, kEngineFailure), false, false, false, true},
      // The caller's own look already met the dead daemon: not asked again.
      {"the caller found Docker down", Engine::kNoSuchImage, kTuned, ImagePresence{false, kDown},
       DockerUnaskedErr(kTuned, kDown), false, false, false, false},
      {"no such image, registry reference", Engine::kNoSuchImage, kRegistryRef, std::nullopt, "",
       true, false, false, true},
      {"no such image, tuned image", Engine::kNoSuchImage, kTuned, std::nullopt, "", false, true,
       true, true},
      {"no such image, local-only tag", Engine::kNoSuchImage, kLocal, std::nullopt,
       LocalImageNotPullableMsg(kLocal), false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    Host h(c.engine);
    h.deps.KnownPresence = c.known;
    const AcquireResult r = EnsureImageAvailable(sys::Context::Background(), h.deps, c.ref,
                                                 "20261216-101500", nullptr, nullptr);
    EXPECT_EQ(r.Err, c.err);
    EXPECT_EQ(r.Success, c.err.empty());
    EXPECT_FALSE(r.AlreadyPresent);
    EXPECT_EQ(h.Ran("pull"), c.pulled);
    EXPECT_EQ(h.Downloaded(), c.downloaded);
    EXPECT_EQ(h.Ran("load"), c.loaded);
    EXPECT_EQ(h.Ran("image"), c.asked);
    if (!c.err.empty() && c.err != LocalImageNotPullableMsg(kLocal)) {
      // Stopped before any route: no manifest asked for, no log named.
      EXPECT_TRUE(h.r2.requests().empty());
      EXPECT_EQ(r.LogPath, "");
      EXPECT_FALSE(r.Pull.has_value());
      EXPECT_FALSE(r.R2.has_value());
    }
  }
}

}  // namespace acquire_docker_test
}  // namespace
}  // namespace varnex::installer
