// What the runtime screens offer and say, against what their plans found:
// the Restart question says before "y" that the start would be refused (and
// offers no "y" that would do nothing but be refused); the Start screen says
// whose server holds what it needs, and that a container is paused; Verify
// launched model after a dry-run preview names the server that answers and
// never asks for a start while one serves.

#include <gtest/gtest.h>

#include "internal/frontend/checks/verify.hpp"
#include "internal/frontend/runtime/ready.hpp"
#include "internal/frontend/runtime/restart.hpp"
#include "internal/frontend/runtime/screens_fakes_test.hpp"
#include "internal/runtimeops/readiness.hpp"
#include "internal/runtimeops/stop_plan.hpp"
#include "internal/sys/sha256.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace {
namespace routes_screens_test {

using namespace runtimeops::testfakes;
using testing::HintText;
using testing::Mentions;
using testing::RuntimeModel;

constexpr int kBW = 106;

// A model on a host where a process that is no Varnex server holds the
// active profile's port 8000; `own_leftover`: the profile's own container is
// there, exited.
struct ForeignPort : RuntimeModel {
  explicit ForeignPort(bool own_leftover) {
    HealthyHost(read->script);
    fx.ActivateProfile();
    ports.listeners = 1;
    if (own_leftover) {
      read->script.results[kPs7] = Ok(PsRow("vllm-test", kImage, "exited", "", "true", "8000"));
    }
    m.restartActive = true;
    m.restartPlan = std::make_shared<const runtimeops::StopPlan>(runtimeops::PlanStop(
        sys::Context::Background(),
        runtimeops::StopOptions{.Home = fx.Home(), .Read = read.get(), .Port = ports.Func()}));
  }
  Lines Body() const { return restartPlanBody(*m.restartPlan, kBW); }
};

std::string Joined(const Lines& lines) { return sys::Join(lines, "\n"); }

TEST(RoutesScreens, TheRestartSaysBeforeYThatItsStartWouldBeRefused) {
  // The stop would remove the profile's leftover and the start be refused:
  // said before "y", which stays offered, in the warn tone.
  ForeignPort leftover(true);
  ASSERT_TRUE(leftover.m.restartPlan->Stoppable);
  const Lines body = leftover.Body();
  const std::string text = Joined(body);
  const size_t warned =
      text.find("The start after the stop would be refused: port 8000 is held by");
  const size_t asked = text.find("Press y to restart now.");
  ASSERT_NE(warned, std::string::npos) << text;
  ASSERT_NE(asked, std::string::npos) << text;
  EXPECT_LT(warned, asked);
  EXPECT_TRUE(Mentions(body, "leaves no server running")) << text;
  EXPECT_EQ(restartPlanState(*leftover.m.restartPlan), 2);
  EXPECT_TRUE(sys::Contains(HintText(restartFooter(leftover.m)), "y→restart"));

  // Nothing of the profile's to stop and the start refused: no "y" at all.
  ForeignPort bare(false);
  ASSERT_FALSE(bare.m.restartPlan->Stoppable);
  const Lines none = bare.Body();
  EXPECT_TRUE(Mentions(none, "Nothing will be restarted")) << Joined(none);
  EXPECT_FALSE(Mentions(none, "Press y")) << Joined(none);
  EXPECT_EQ(restartPlanState(*bare.m.restartPlan), 2);
  EXPECT_FALSE(sys::Contains(HintText(restartFooter(bare.m)), "y→"))
      << HintText(restartFooter(bare.m));
  const auto cmd = handleRestartKey(bare.m, "y");
  EXPECT_FALSE(cmd);
  EXPECT_FALSE(bare.m.restartExecuting);
  EXPECT_TRUE(bare.cleanup->log.calls.empty());
  EXPECT_TRUE(bare.start->log.calls.empty());
}

// What another profile's server holds is named on the Start screen, whose
// verdict is not "running" for a server that answers with the profile's
// model; a paused container is paused.
TEST(RoutesScreens, TheStartScreenSaysWhoseServerHoldsWhatItNeeds) {
  struct Case {
    const char* what;
    std::function<void(RuntimeModel&)> host;
    std::string state;
    std::vector<std::string> said;
    std::vector<std::string> unsaid;
  };
  const std::string b_row =
      "4ebb95809a97|vllm-b|" + kImage + "|running|" + Published(8000) + "|true|8000|b.env|b\n";
  const Case cases[] = {
      {"another profile's container on the port, same model",
       [&](RuntimeModel& t) {
         t.read->script.results[kPs7] = Ok(b_row);
         t.ports.listeners = 1;
         t.health.result = Answered(200);
       },
       "held by another profile",
       {"Another profile's server holds port 8000; nothing can be started.",
        "served by: Varnex container vllm-b (profile b)",
        "serving: Qwen/Qwen3-8B (the active profile's model, but not its server)"},
       {"already appears to be running", "(matches active profile)"}},
      {"another profile's server under this profile's container name",
       [&](RuntimeModel& t) {
         t.fx.ActivateProfile({{"CONTAINER_NAME", "vllm-b"}});
         t.read->script.results[kPs7] = Ok(b_row);
         t.read->script.results[kPs4] = Ok("4ebb|vllm-b|x|running\n");
         t.ports.listeners = 1;
         t.health.result = Answered(200);
       },
       "held by another profile",
       {"Another profile's server holds this profile's container name vllm-b;",
        "container: profile b's server (container vllm-b), not this profile's",
        "Edit profiles → CONTAINER_NAME"},
       {"already appears to be running", "container: running"}},
      {"the profile's own container, paused",
       [&](RuntimeModel& t) {
         t.read->script.results[kPs4] = Ok("4ebb|vllm-test|x|paused\n");
         t.ports.listeners = 1;
       },
       "paused",
       {"The active profile's container is paused;", "container: present (paused)",
        "docker unpause vllm-test"},
       {"already appears to be running", "Press Enter to start"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RuntimeModel t;
    HealthyHost(t.read->script);
    t.fx.ActivateProfile();
    c.host(t);
    runtimeops::testfakes::FakeCheck models;
    if (t.health.result.Success) models.result = Answered(200, "Qwen/Qwen3-8B");
    const runtimeops::Readiness r = runtimeops::GatherReadiness(
        sys::Context::Background(), t.fx.Home(), t.read.get(), t.ports.Func(), t.health.Func(),
        models.Func(), "http://127.0.0.1:8000");
    EXPECT_EQ(r.State, c.state) << sys::Join(r.Notes, "\n");
    const Lines body = readyBody(r, kBW);
    for (const auto& s : c.said) EXPECT_TRUE(Mentions(body, s)) << s << "\n" << Joined(body);
    for (const auto& s : c.unsaid) EXPECT_FALSE(Mentions(body, s)) << s << "\n" << Joined(body);
    EXPECT_EQ(readyState(r), 2);
    EXPECT_FALSE(sys::Contains(HintText(readyFooter([&] {
                                 Model m = t.m;
                                 m.readyActive = true;
                                 m.readyResult = std::make_shared<const runtimeops::Readiness>(r);
                                 return m;
                               }())),
                               "enter→"));
  }
}

// Verify launched model after a dry-run preview while a server answers:
// the live model and whose server it is are shown, and no start is asked for.
TEST(RoutesScreens, VerifyAfterAPreviewNamesTheServerThatAnswers) {
  testkit::HttpServer server;
  server.Reply("GET", "/v1/models", {.body = R"({"data":[{"id":"Qwen/Qwen3-8B"}]})"});
  server.Start();
  RuntimeModel t;
  HealthyHost(t.read->script);
  t.fx.ActivateProfile();
  // The preview's snapshot, with the record that marks exactly its bytes.
  const std::string snapshot = "PROFILE_NAME=\"test\"\nMODEL=\"Qwen/Qwen3-8B\"\n";
  t.fx.Write("logs/last_launch.env", snapshot);
  sys::Sha256 digest;
  digest.Add(snapshot);
  t.fx.Write("logs/last_launch_preview.json",
             R"({"snapshot_sha256":")" + digest.Hex().value_or("") + R"(","profile_path":")" +
                 t.fx.Path("profiles/generated/test.env") + R"("})");
  // The server that answers is a container of no Varnex launch.
  const std::string port = std::to_string(server.port());
  t.read->script.results[kPs7] =
      Ok("9f00|web|other/server:1|running|0.0.0.0:" + port + "->" + port + "/tcp||\n");

  auto msg = std::any_cast<verifyResultMsg>(
      runVerifyCmd(t.fx.Home(), server.url(), t.read, server.port()).run()());
  EXPECT_TRUE(msg.result.SnapshotPreview);
  const Lines body = verifyBody(msg.result, msg.servedBy);
  EXPECT_TRUE(Mentions(body, "Live model    : Qwen/Qwen3-8B")) << Joined(body);
  EXPECT_TRUE(Mentions(body, "Served by     : a server that is not Varnex's")) << Joined(body);
  EXPECT_FALSE(Mentions(body, "Start/load a model first")) << Joined(body);
  EXPECT_FALSE(Mentions(body, "Live model    : (none)")) << Joined(body);
}

}  // namespace routes_screens_test
}  // namespace
}  // namespace varnex::frontend
