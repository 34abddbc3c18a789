// "Stop the server first" names what stops that server now: Stop / unload
// model only for the active profile's server, selecting its profile first
// for another profile's, and Runtime cleanup alone for one whose profile is
// gone, cannot be selected or is not known. The model manager's deletion
// says it so.

#include "internal/installer/runners/server_owner.hpp"

#include <gtest/gtest.h>

#include <string>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/runners/serving.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
namespace server_owner_test {

using namespace std::chrono_literals;
using testing::FakeRunner;
using testing::OkResult;

// Every key a launch needs, for a profile the selection accepts.
std::string ValidProfile(const std::string& container) {
  return "PROFILE_NAME=\"p\"\nMODEL=\"org/model\"\nIMAGE=\"intel/llm-scaler-vllm:1\"\n"
         "CONTAINER_NAME=\"" +
         container +
         "\"\nPORT=\"8000\"\nTP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\n"
         "MAX_MODEL_LEN=\"8192\"\nMAX_BATCHED_TOKENS=\"8192\"\nGPU_MEMORY_UTILIZATION=\"0.9\"\n";
}

// A home whose profile a.env (container vllm-a) is active, with b.env
// (vllm-b) beside it and a broken c.env.
struct Home {
  testkit::TempDir dir;
  Paths paths{dir.Path("varnex"), dir.Path("varnex-models")};
  Home() {
    const std::string a =
        dir.Write("varnex/profiles/generated/a.env", ValidProfile("vllm-a"));
    dir.Write("varnex/profiles/generated/b.env", ValidProfile("vllm-b"));
    dir.Write("varnex/profiles/generated/c.env", "CONTAINER_NAME=\"vllm-c\"\n");
    dir.Write("varnex/.current_profile", a + "\n");
    dir.Mkdir("varnex-models/org__model");
  }
};

TEST(ServerOwner, TheWayOutIsTheOneThatStopsThatServer) {
  const std::string select_b =
      "stop the server first: select its profile b.env (Select active model profile to load), "
      "then Stop / unload model; or Runtime cleanup";
  const struct {
    const char* why;
    std::string name;
    std::string label;  ///< org.varnex.profile_path
    bool active;        ///< a marker names a.env
    StopRoute route;
    std::string way;
  } cases[] = {
      {"the active profile's, by its launch label", "vllm-a-old", "a.env", true, StopRoute::kStop,
       std::string(kStopServerFirst)},
      {"the active profile's, launched before the label", "vllm-a", "", true, StopRoute::kStop,
       std::string(kStopServerFirst)},
      {"another profile's, by its launch label", "vllm-b", "b.env", true, StopRoute::kSelectFirst,
       select_b},
      {"another profile's, launched before the label", "vllm-b", "", true,
       StopRoute::kSelectFirst, select_b},
      {"a profile that was deleted", "vllm-d", "d.env", true, StopRoute::kCleanupOnly,
       "stop the server first: Runtime cleanup (its profile file d.env is gone, so Stop / unload "
       "model cannot reach it)"},
      {"a profile that cannot be selected", "vllm-c", "c.env", true, StopRoute::kCleanupOnly,
       "stop the server first: Runtime cleanup (its profile c.env cannot be selected: it lacks a "
       "required launch key)"},
      {"no label, no profile of its name", "vllm-x", "", true, StopRoute::kCleanupOnly,
       "stop the server first: Runtime cleanup (it is not the active profile's server, and its "
       "launch names no profile file)"},
      {"no profile active", "vllm-x", ".", false, StopRoute::kCleanupOnly,
       "stop the server first: Runtime cleanup (no profile is active, so Stop / unload model does "
       "not reach it)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Home h;
    if (!c.active) {
      ASSERT_TRUE(sys::RemovePath(h.paths.CurrentProfile()).ok());
    }
    EXPECT_EQ(OwnerOfServer(h.paths, c.name, c.label).Route, c.route);
    ServingRuntime rt;
    rt.Asked = true;
    rt.Servers = {{.Name = c.name, .ProfileFile = c.label}};
    EXPECT_EQ(StopServerFirst(h.paths, rt, c.name), c.way);
    EXPECT_EQ(StopServersFirst(h.paths, rt), c.way);
  }
}

TEST(ServerOwner, SeveralServersEachGetTheirOwnWay) {
  Home h;
  ServingRuntime rt;
  rt.Asked = true;
  rt.Servers = {{.Name = "vllm-a", .ProfileFile = "a.env"},
                {.Name = "vllm-d", .ProfileFile = "d.env"}};
  EXPECT_EQ(StopServersFirst(h.paths, rt),
            "stop the servers first: vllm-a: Stop / unload model, or Runtime cleanup; vllm-d: "
            "Runtime cleanup (its profile file d.env is gone, so Stop / unload model cannot "
            "reach it)");
}

// The model manager's deletion while profile a is active and b's server
// reads the model: Stop / unload model would act on a, so the refusal names
// the selection of b first.
TEST(ServerOwner, TheModelDeletionNamesWhatStopsItsServer) {
  const std::string ps = "docker ps -a --format " + std::string(kOwnedContainerListFormat);
  const std::string inspect = "docker container inspect --format " +
                              std::string(kServerInspectFormat) + " ";
  const struct {
    const char* why;
    std::string row;  ///< the server's listing row
    std::string refusal;
  } cases[] = {
      {"a's own server", "1|vllm-a|intel/llm-scaler-vllm:1|running||true|8000|a.env|a",
       "org__model is read by the running server vllm-a; stop the server first: Stop / unload "
       "model, or Runtime cleanup"},
      {"b's server while a is active",
       "1|vllm-b|intel/llm-scaler-vllm:1|running||true|8001|b.env|b",
       "org__model is read by the running server vllm-b; stop the server first: select its "
       "profile b.env (Select active model profile to load), then Stop / unload model; or "
       "Runtime cleanup"},
      {"the server of a profile that was deleted",
       "1|vllm-d|intel/llm-scaler-vllm:1|running||true|8002|d.env|d",
       "org__model is read by the running server vllm-d; stop the server first: Runtime cleanup "
       "(its profile file d.env is gone, so Stop / unload model cannot reach it)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Home h;
    const std::string name = sys::Split(c.row, "|")[1];
    FakeRunner read;
    read.tools = {{"docker", "/usr/bin/docker"}};
    read.results["docker info"] = OkResult("Server Version: 28\n");
    read.results[ps] = OkResult(c.row + "\n");
    read.results[inspect + name] = OkResult(
        R"({"labels":{"org.varnex.model":"/models/org__model"},"mounts":[{"Source":")" +
        h.paths.ModelRoot + R"(","Destination":"/models"}]})");
    EXPECT_EQ(ModelInUseRefusal(sys::Context::Background().WithTimeout(30s), &read, h.paths,
                                "org__model"),
              c.refusal);
  }
}

}  // namespace server_owner_test
}  // namespace
}  // namespace varnex::installer
