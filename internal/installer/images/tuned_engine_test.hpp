// What the tests of the tuned image against a real engine share: the tag
// their manifest names, a fixture that removes it after each test, and the
// acquisition's dependencies on that engine.
#pragma once

#include <string>

#include "internal/installer/images/acquire.hpp"
#include "internal/installer/images/tuned_install.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/http.hpp"
#include "internal/testkit/realdocker.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer::tunedengine {

inline const std::string kTag =
    "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-mmtools-gemma31fp8ct-gdnfix";
inline const std::string kManifestPath = "/images/manifest-gemma4-mmtools-gemma31fp8ct.json";

class RealTunedEngine : public testkit::RealDockerTest {
 protected:
  void TearDown() override { (void)testkit::RunCmd({"docker", "rmi", kTag}); }

  bool Present(const std::string& ref) {
    return testkit::RunCmd({"docker", "image", "inspect", ref}).status == 0;
  }

  // The acquisition on this engine for `home`, from the download host at
  // `url`, staging in `stage`. The archives here are small: the folder must
  // be writable, whatever the disk's free space (the default probe asks for
  // room for a full-size image).
  static AcquireDeps EngineDeps(ExecImageRunner& images, sys::HttpClient* http,
                                const std::string& home, const std::string& url,
                                const std::string& stage) {
    AcquireDeps deps;
    deps.Images = &images;
    deps.Loader = &images;
    deps.HTTP = http;
    deps.Paths = ResolveForHome(home);
    deps.TunedImageURL = url;
    deps.Staging = StagingChoice{
        {stage}, [](const std::string& dir) { return stagingProbeWith(dir, nullptr); }};
    return deps;
  }
};

}  // namespace varnex::installer::tunedengine
