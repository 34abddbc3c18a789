// The built program at 80x24 on a fake engine: a server that is not
// Varnex's on the active profile's port gets advice that works (not Stop,
// which will not touch it); and a profile whose CONTAINER_NAME was changed
// while its server ran is restarted by "api restart": the server of the old
// name is removed and the new one runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/runtimeops/fake_docker_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace runtime_fit_e2e_test {

using testkit::VarnexPane;

constexpr const char* kImage = "intel/llm-scaler-vllm:0.14.0-b8.3.1";

std::string ProfileText(int port, const std::string& container) {
  return "PROFILE_NAME=\"test\"\nMODEL=\"Qwen/Qwen3-8B\"\nIMAGE=\"" + std::string(kImage) +
         "\"\nCONTAINER_NAME=\"" + container + "\"\nPORT=\"" + std::to_string(port) +
         "\"\nTP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\nMAX_MODEL_LEN=\"8192\"\n"
         "MAX_BATCHED_TOKENS=\"8192\"\nGPU_MEMORY_UTILIZATION=\"0.9\"\n";
}

std::string WriteProfile(const testkit::TempDir& home, int port, const std::string& container) {
  return home.Write("varnex/profiles/generated/test.env", ProfileText(port, container));
}

TEST(FitEndToEnd, AForeignServerOnThePortIsNotSentToStop) {
  // Another runtime's server, serving another model on the profile's port.
  testkit::HttpServer foreign;
  foreign.Reply("GET", "/health", {.status = 200, .body = ""});
  foreign.Reply("GET", "/v1/models",
                {.status = 200, .body = R"({"object":"list","data":[{"id":"someone/else"}]})"});
  foreign.Start();
  const int port = foreign.port();

  testkit::ProgramTmux tmux;
  VarnexPane pane(VarnexPane::Options{
      .width = 80, .height = 24, .args = {"--port", std::to_string(port)}, .env = {tmux.Env()}});
  for (const char* tool : {"tmux", "tee", "rm"}) pane.path().LinkSystem(tool);
  pane.path().Add("docker", {.then = runtimeops::testfakes::FakeModelServerDocker(
                                 pane.path().log_dir(), kImage, port)});
  const std::string profile = WriteProfile(pane.home(), port, "vllm-test");
  pane.home().Write("varnex/.current_profile", profile + "\n");
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("Main Menu")) << pane.Screen();
  pane.Keys({"5"});
  // The checked card offers its re-check; at 24 rows it is cut.
  ASSERT_TRUE(pane.WaitFor("r  re-check")) << pane.Screen();
  // The advice stands at the card's end: the whole card is read by scrolling.
  std::string card = pane.Screen();
  for (int i = 0; i < 8; ++i) {
    pane.Keys({"NPage"});  // PgDn in tmux's key names
    card += pane.Screen();
  }
  const std::string flat =
      sys::Join(sys::Fields(runtimeops::testfakes::ReplaceAll(card, "│", " ")), " ");
  EXPECT_TRUE(sys::Contains(flat, "not a Varnex server")) << card;
  EXPECT_TRUE(sys::Contains(flat, "another port")) << card;
  EXPECT_FALSE(sys::Contains(flat, "will stop it")) << card;

  // Stop agrees: it leaves the server alone and says why.
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor("Main Menu")) << pane.Screen();
  pane.Keys({"6"});
  ASSERT_TRUE(pane.WaitFor("Stop / unload model ")) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("enter  re-check")) << pane.Screen();
  for (const auto& call : pane.path().Calls("docker")) {
    EXPECT_FALSE(!call.argv.empty() && call.argv[0] == "rm") << sys::Join(call.argv, " ");
  }
}

TEST(FitEndToEnd, ApiRestartAfterARenameReplacesTheOldServer) {
  const int port = testkit::FreePort();
  testkit::ProgramTmux tmux;
  testkit::TempDir home;
  testkit::FakePath bin({"sh", "sleep", "cat", "true", "tee", "rm", "tmux"});
  bin.Add("docker",
          {.then = runtimeops::testfakes::FakeModelServerDocker(bin.log_dir(), kImage, port)});
  const std::string profile = WriteProfile(home, port, "vllm-test");
  home.Write("varnex/.current_profile", profile + "\n");
  const std::vector<std::string> env = {"PATH=" + bin.bin(), tmux.Env()};
  const std::string container = bin.log_dir() + "/container";

  const testkit::Outcome started =
      testkit::RunVarnex({"api", "start", "--port", std::to_string(port)}, home.path(), env);
  ASSERT_EQ(started.status, 0) << started.out << started.err;
  ASSERT_TRUE(
      testkit::Eventually([&] { return sys::ReadFile(container).value_or("") == "vllm-test\n"; }));

  // Edit profiles → CONTAINER_NAME while the server runs.
  WriteProfile(home, port, "vllm-renamed");

  const testkit::Outcome restarted =
      testkit::RunVarnex({"api", "restart", "--port", std::to_string(port)}, home.path(), env);
  auto answer = sys::ParseJson(std::string(sys::TrimSpace(restarted.out)));
  ASSERT_TRUE(answer.ok()) << restarted.out << restarted.err;
  EXPECT_EQ((*answer)["ok"], true) << *answer;
  EXPECT_EQ((*answer)["data"]["stopped"], true) << *answer;
  EXPECT_EQ((*answer)["data"]["started"], true) << *answer;
  for (const auto& n : (*answer)["data"]["notes"]) {
    EXPECT_FALSE(sys::Contains(n.get<std::string>(), "another profile")) << n;
  }
  // No container of the old name is left; the new one runs.
  std::vector<std::string> removed;
  for (const auto& call : bin.Calls("docker")) {
    if (!call.argv.empty() && call.argv[0] == "rm") removed.push_back(sys::Join(call.argv, " "));
  }
  EXPECT_EQ(removed, std::vector<std::string>{"rm -f vllm-test"});
  EXPECT_TRUE(testkit::Eventually([&] {
    return sys::ReadFile(container).value_or("") == "vllm-renamed\n";
  })) << sys::ReadFile(container).value_or("<none>");
  std::remove(container.c_str());
}

}  // namespace runtime_fit_e2e_test
}  // namespace
}  // namespace varnex
