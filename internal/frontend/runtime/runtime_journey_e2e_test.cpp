// A start whose server ends at once, in the built program: the real tmux on a
// socket folder of its own, and a fake docker whose "run" fails the way the
// engine does when it cannot start the container. The interface and the
// scripting API must both say that the start failed, and why.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace runtime_journey_e2e_test {

using testkit::VarnexPane;

constexpr const char* kImage = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
constexpr const char* kEngineError =
    "docker: Error response from daemon: failed to create task for container: error gathering "
    "device information while adding custom device \"/dev/dri\": no such file or directory.";

// An engine that answers and lists nothing, and whose "run" prints what
// dockerd says when the device cannot be handed over, then exits 125.
std::string FailingRunDocker() {
  return std::string(R"SH(case "$1" in
  info) echo 'Server Version: 27.5.1' ;;
  ps) ;;
  run) echo "Unable to start the container." ; echo ')SH") +
         kEngineError + R"SH(' >&2; exit 125 ;;
  *) exit 2 ;;
esac
)SH";
}

std::string ProfileText(int port) {
  return "PROFILE_NAME=\"test\"\nMODEL=\"Qwen/Qwen3-8B\"\nIMAGE=\"" + std::string(kImage) +
         "\"\nCONTAINER_NAME=\"vllm-test\"\nPORT=\"" + std::to_string(port) +
         "\"\nTP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\nMAX_MODEL_LEN=\"8192\"\n"
         "MAX_BATCHED_TOKENS=\"8192\"\nGPU_MEMORY_UTILIZATION=\"0.9\"\n";
}

void ActivateProfile(const testkit::TempDir& home, int port) {
  const std::string profile = home.Write("varnex/profiles/generated/test.env", ProfileText(port));
  home.Write("varnex/.current_profile", profile + "\n");
}

TEST(JourneyFailedStart, TheInterfaceSaysWhyTheServerDidNotStart) {
  const int port = testkit::FreePort();
  testkit::ProgramTmux tmux;
  VarnexPane pane(VarnexPane::Options{.width = 80,
                                      .height = 70,
                                      .args = {"--port", std::to_string(port)},
                                      .env = {tmux.Env()}});
  for (const char* tool : {"tmux", "tee", "rm"}) pane.path().LinkSystem(tool);
  pane.path().Add("docker", {.then = FailingRunDocker()});
  ActivateProfile(pane.home(), port);
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen();
  pane.Keys({"5"});
  ASSERT_TRUE(pane.WaitFor("Press Enter to start vLLM.")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Press Enter to start.")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Start failed.")) << pane.Screen();
  const std::string screen = pane.Screen();
  EXPECT_EQ(screen.find("Start command sent."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Last lines of the server window"), std::string::npos) << screen;
  EXPECT_NE(screen.find("custom device"), std::string::npos) << screen;
  EXPECT_NE(screen.find("nothing is serving"), std::string::npos) << screen;
}

TEST(JourneyFailedStart, ApiStartExitsOneWithTheWindowsLastLine) {
  const int port = testkit::FreePort();
  testkit::ProgramTmux tmux;
  testkit::TempDir home;
  testkit::FakePath bin({"sh", "sleep", "cat", "true", "tee", "rm", "tmux"});
  bin.Add("docker", {.then = FailingRunDocker()});
  ActivateProfile(home, port);
  const testkit::Outcome o =
      testkit::RunVarnex({"api", "start", "--port", std::to_string(port)}, home.path(),
                         {"PATH=" + bin.bin(), tmux.Env()});
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  auto env = sys::ParseJson(std::string(sys::TrimSpace(o.out)));
  ASSERT_TRUE(env.ok()) << o.out;
  EXPECT_EQ((*env)["ok"], false);
  EXPECT_EQ((*env)["command"], "start");
  const std::string error = (*env)["error"].get<std::string>();
  EXPECT_EQ(error, std::string("the server exited right after its start: ") + kEngineError);
  EXPECT_EQ((*env)["data"]["started"], false);
  EXPECT_EQ((*env)["data"]["reason"], error);
  EXPECT_EQ((*env)["data"]["state"], "ready");
  // The window is still there for the user to read, waiting for Enter.
  EXPECT_EQ(tmux.Windows(), (std::vector<std::string>{"shell", "vllm-server"}));
}

}  // namespace runtime_journey_e2e_test
}  // namespace
}  // namespace varnex
