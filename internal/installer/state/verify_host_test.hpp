#pragma once

// A host for the tests of the host verification: both roots, render and card
// nodes of its own device folder, every tool, a reachable daemon with the
// user in the docker group, xpu-smi listing two cards and plenty of space.
// Tests take pieces away.

#include <string>
#include <string_view>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/state/manifest.hpp"
#include "internal/installer/state/verify.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer::testing {

struct VerifyHost {
  testkit::TempDir home;
  std::string dev_dri;
  FakeRunner runner;

  VerifyHost() {
    home.Mkdir("varnex");
    home.Mkdir("varnex-models");
    dev_dri = home.Mkdir("dri");
    home.Write("dri/renderD129", "");
    home.Write("dri/renderD128", "");
    home.Write("dri/card0", "");
    home.Write("dri/card1", "");
    home.Mkdir("dri/by-path");
    for (const auto& t : verifiedTools) {
      runner.tools[std::string(t.Name)] = "/usr/bin/" + std::string(t.Name);
    }
    runner.results["docker info"] = OkResult("Server Version: 28.2\n");
    runner.results["getent group docker"] = OkResult("docker:x:999:ana\n");
    runner.results["id -nG"] = OkResult("ana adm docker\n");
    runner.results["xpu-smi discovery"] = OkResult(
        sys::ReadFile(testkit::TestdataPath("hostfacts/xpu-smi/discovery-dual.txt")).value());
    SetFree(StateRoot(), "500000000");
    SetFree(ModelRoot(), "500000000");
  }

  std::string StateRoot() const { return home.Path("varnex"); }
  std::string ModelRoot() const { return home.Path("varnex-models"); }
  void SetFree(const std::string& path, const std::string& kib) {
    runner.results["df -Pk " + path] = OkResult(DFOutput(kib));
  }
  /// A valid manifest whose records all exist.
  void Install() {
    Manifest m = NewManifest("", "2025-01-02T03:04:05Z", StateRoot(), ModelRoot());
    m.Artifacts = {Artifact{.Kind = "dir", .Path = StateRoot(), .Tier = 2, .CreatedByUs = true},
                   Artifact{.Kind = "dir", .Path = ModelRoot(), .Tier = 4, .CreatedByUs = true}};
    home.Write("varnex/install-manifest.json", m.Marshal().value());
  }
  VerifyOptions Options() const {
    // Docker's facts from this host alone: no environment, no socket.
    return VerifyOptions{.Home = home.path(),
                         .DevDri = dev_dri,
                         .Runner = &runner,
                         .Getenv = [](std::string_view) { return std::string(); },
                         .DockerSocket = home.Path("no-docker.sock")};
  }
  Report Run() const { return Verify(sys::Context::Background(), Options()); }
};

}  // namespace varnex::installer::testing
