// The model manager never deletes the model a running server reads, nor
// one it cannot tell whether a server reads: it says why and the way out.

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>

#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_test_support.hpp"
#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/runners/serving.hpp"
#include "internal/installer/state/oplock.hpp"
#include "internal/sys/files.hpp"

namespace varnex::frontend {
namespace {
namespace mm_serving_test {

using testing::MMHome;

// Runs the deletion job against a scripted Docker in three states: a running server that reads the
// model, the same server stopped, and a listing that fails. An unknown state has to block the
// deletion just as a running server does.
TEST(ModelManagerServing, TheModelARunningServerReadsIsNotDeleted) {
  using installer::testing::OkResult;
  // The fake runner looks its answers up by the whole command line, so these strings must match
  // what the job runs, built from the same format constants.
  const std::string ps =
      "docker ps -a --format " + std::string(installer::kOwnedContainerListFormat);
  const std::string inspect = "docker container inspect --format " +
                              std::string(installer::kServerInspectFormat) + " vllm-a";
  const struct {
    const char* why;
    installer::CmdResult listing;
    std::string err;  ///< "" when the model goes
  } cases[] = {
      {"A serves it",
       OkResult("c0|vllm-a|intel/llm-scaler-vllm:0.14.0-b8.3.1|running||true|8000\n"),
       "org__model is read by the running server vllm-a; stop the server first: Stop / unload "
       "model, or Runtime cleanup"},
      {"A has stopped",
       OkResult("c0|vllm-a|intel/llm-scaler-vllm:0.14.0-b8.3.1|exited||true|8000\n"), ""},
      {"Docker cannot list its containers",
       installer::testing::FailSaying(1, "docker exited with status 1", "listing failed\n"),
       "Docker did not answer (the container listing failed: listing failed), so whether a "
       "running server reads org__model cannot be seen; nothing was deleted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case gets a new home, because the case of the stopped server really deletes the model.
    MMHome h;
    h.writeModel("org__model", "org/model");
    // vllm-a is the active profile's server.
    h.s.SetMarker(h.s.WriteProfile({{"CONTAINER_NAME", "vllm-a"}}, "a.env") + "\n");
    auto read = std::make_shared<installer::testing::FakeRunner>();
    read->tools = {{"docker", "/usr/bin/docker"}};
    read->results["docker info"] = OkResult("Server Version: 28\n");
    read->results[ps] = c.listing;
    // The label gives the model's path in the container and the mount maps /models to the model
    // root, so /models/org__model leads to org__model under that root on the host.
    read->results[inspect] =
        OkResult(R"({"labels":{"org.varnex.model":"/models/org__model"},"mounts":[{"Source":")" +
                 h.root() + R"(","Destination":"/models"}]})");
    const auto msg =
        runMMDeleteCmd(h.path(), nullptr, "", "org__model", nullptr, read, h.noContainerdConfig(),
                       installer::kOperationLockWait, h.noDockerConfig())
            .run()();
    const auto* d = std::any_cast<mmDeleteDoneMsg>(&msg);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->err, c.err);
    // The folder must survive exactly when an error is expected; a refusal that still removed
    // files would fail here.
    EXPECT_EQ(sys::IsDir(h.model("org__model")), !c.err.empty());
  }
}

}  // namespace mm_serving_test
}  // namespace
}  // namespace varnex::frontend
