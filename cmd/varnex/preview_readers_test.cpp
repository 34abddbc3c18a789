// The install wizard's dry-run preview replaces the last-launch snapshot with
// that of a profile nothing was started from. Every reader of the snapshot
// says so, and none takes it for a launch: no mismatch of the server that
// runs, and the preview's container is never named as the launched one nor
// acted on.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/api/fakes_test.hpp"
#include "internal/api/runtime_host_test.hpp"
#include "internal/frontend/checks/status.hpp"
#include "internal/frontend/checks/verify.hpp"
#include "internal/frontend/core/model.hpp"
#include "internal/frontend/dashboard/dash_status.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"
#include "internal/frontend/runtime/ready.hpp"
#include "internal/installer/launch/snapshots.hpp"
#include "internal/probe/verify.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/live_status.hpp"
#include "internal/runtimeops/readiness.hpp"
#include "internal/runtimeops/restart.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/runtimeops/start_plan.hpp"
#include "internal/runtimeops/stop.hpp"
#include "internal/runtimeops/stop_plan.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {
namespace preview_readers_test {

using runtimeops::testfakes::Answered;
using runtimeops::testfakes::FakeCheck;
using runtimeops::testfakes::FakeCleanupRunner;
using runtimeops::testfakes::FakePorts;
using runtimeops::testfakes::FakeReadRunner;
using runtimeops::testfakes::Ok;

// Matched as a substring, so a reader may put its own words around the sentence but may not reword
// it.
const std::string kSaid =
    "the last snapshot is a preview of profile test-2; nothing was launched from it";
// Serves both as the previewed profile's container name and as the text that must not appear in a
// reader's output. The two checks do not collide: the expected sentence holds "test-2" but not
// "vllm-test-2".
const std::string kPreviewContainer = "vllm-test-2";

// The state root after the wizard's dry run: the profile "test" is active and
// was launched; the wizard then generated "test-2" (its own container, model
// and port), previewed it, and the user skipped setting it active.
struct Host {
  // The profile "test" active, Docker and tmux answering, nothing serving.
  api::testfakes::RuntimeHost rt;
  // These references point into rt, which must stay declared above them because members are
  // initialised in declaration order. A change made through them is seen by whatever rt hands to
  // the code under test.
  runtimeops::testfakes::StateFixture& fx = rt.fx;
  std::shared_ptr<FakeReadRunner>& read = rt.read;
  std::shared_ptr<FakeCleanupRunner>& clean = rt.clean;
  FakePorts ports;

  // The order matters: the snapshot of "test" is written first and the preview of "test-2" second,
  // so the preview is what the readers find in its place.
  Host() {
    *rt.serving = false;
    const installer::Paths paths = installer::Resolve(fx.Home());
    const std::string test = fx.Path("profiles/generated/test.env");
    auto env = installer::LoadProfileEnv(test);
    EXPECT_TRUE(installer::WriteLaunchSnapshots(
                    paths.StateRoot, paths.ModelRoot,
                    installer::BuildLaunchPreview(*env, test, paths.StateRoot, paths.ModelRoot,
                                                  "993", "44", true))
                    .ok());
    // Container, model and port all differ from those of "test", so a value wrongly taken from the
    // preview is visible in the output: 8001 instead of 8000, or vllm-test-2 instead of vllm-test.
    const std::string test2 = fx.WriteProfile({{"PROFILE_NAME", "test-2"},
                                               {"CONTAINER_NAME", kPreviewContainer},
                                               {"MODEL", "org/Other-7B"},
                                               {"PORT", "8001"}},
                                              "test-2.env");
    // Must stay the last write of the constructor; writing the snapshot of "test" after it would
    // leave a real launch on disk and the readers would have no preview to report.
    const installer::GeneratedPreview g = installer::GenerateLaunchPreview(
        test2, paths.StateRoot, paths.ModelRoot, "993", "44", true);
    EXPECT_FALSE(g.Err.has_value());
  }

  // The profile's server runs: its container, its window (whose launch tmux
  // does not tell, so the snapshot is asked), its port, its model.
  void Serving() {
    // The listener, the serving flag and the answers below have to agree, since they describe one
    // running server from several sides.
    ports.listeners = 1;
    *rt.serving = true;
    read->results[runtimeops::testfakes::kPs7] =
        Ok(runtimeops::testfakes::PsRow("vllm-test", runtimeops::testfakes::kImage, "running",
                                        runtimeops::testfakes::Published(8000), "true", "8000"));
    // The same container as in the listing above, in a second row format with four fields: id,
    // name, image and state.
    read->results[runtimeops::testfakes::kPs4] =
        Ok("4ebb|vllm-test|" + runtimeops::testfakes::kImage + "|running\n");
    read->results[runtimeops::testfakes::kListWindows] = Ok("0:shell\n1:vllm-server\n");
  }

  // The active profile's server is gone; the previewed profile's container
  // runs on its own port, started by hand.
  void OnlyThePreviewedContainerRuns() {
    // The serving flag is left as the constructor set it, false, so the active profile's server
    // stays down while a container with the previewed name is up. Code that trusted the snapshot
    // would find a running target here.
    read->results[runtimeops::testfakes::kPs7] =
        Ok(runtimeops::testfakes::PsRow(kPreviewContainer, runtimeops::testfakes::kImage, "running",
                                        runtimeops::testfakes::Published(8001), "true", "8001"));
    read->results[runtimeops::testfakes::kPs4] =
        Ok("4ebb|" + kPreviewContainer + "|" + runtimeops::testfakes::kImage + "|running\n");
  }

  // Passes raw pointers to fakes that the host owns, so the host must outlive the options. Calls
  // made through Mut go to clean, whose recorded calls the test searches at the end.
  runtimeops::StopOptions StopOpts() const {
    return {.Home = fx.Home(), .Read = read.get(), .Port = ports.Func(), .Mut = clean.get()};
  }
};

// Each call starts a new eight-second limit, so a plan and the stop that follows it do not share
// one.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(std::chrono::seconds(8)); }

std::string Text(const std::vector<std::string>& lines) { return sys::Join(lines, "\n"); }

// The id is inserted without escaping, so it must not hold quotes or backslashes.
std::string ModelList(const std::string& id) {
  return R"({"object":"list","data":[{"id":")" + id + R"(","object":"model"}]})";
}

// The fake server reports Qwen/Qwen3-8B while the snapshot on disk names org/Other-7B. A reader
// comparing the two as if the snapshot were a launch would print a mismatch, which the test looks
// for in the returned text.
std::string Status(Host& host) {
  host.Serving();
  runtimeops::LiveStatusOptions o;
  o.Home = host.fx.Home();
  o.Read = host.read.get();
  o.Port = host.ports.Func();
  o.Health = FakeCheck{.result = Answered(200)}.Func();
  o.Models = FakeCheck{.result = Answered(200, "Qwen/Qwen3-8B")}.Func();
  const runtimeops::LiveStatus s = runtimeops::GatherLiveStatus(Ctx(), o);
  EXPECT_EQ(s.State, runtimeops::kLiveRunning);
  EXPECT_FALSE(s.WindowOther) << "the window was taken for the preview's container";
  return Text(frontend::statusBody(s));
}

// Uses the same running server as Status, but also checks the flag that marks the snapshot as a
// preview, so the state stays running and the preview is reported beside it.
std::string Readiness(Host& host) {
  host.Serving();
  const runtimeops::Readiness r = runtimeops::GatherReadiness(
      Ctx(), host.fx.Home(), host.read.get(), host.ports.Func(),
      FakeCheck{.result = Answered(200)}.Func(),
      FakeCheck{.result = Answered(200, "Qwen/Qwen3-8B")}.Func(), "http://127.0.0.1:8000");
  EXPECT_EQ(r.State, runtimeops::kReadyRunning);
  EXPECT_TRUE(r.SnapshotPreview);
  return Text(frontend::readyBody(r, 200));
}

std::string Dashboard(Host& host) {
  // Without an active profile the dashboard would take the server's
  // container and port from the last launch.
  host.fx.SetMarker("");
  frontend::Model m = frontend::NewWithConfig(config::Config{});
  m.homeDir = host.fx.Home();
  const frontend::dashStatus st = frontend::gatherDashStatus(m);
  // The snapshot file exists at this point; a preview must still not count as a last launch.
  EXPECT_FALSE(st.lastLaunchFound);
  std::vector<std::string> lines;
  for (const auto& kv : frontend::dashStatusKVs(frontend::dashGroup{.title = "Home"}, st)) {
    lines.push_back(kv.Key + "  " + kv.Value);
  }
  // Both pages are rendered from the same gathered status and added to the Home lines, so the
  // searches for the sentence and for the container name cover all three.
  for (auto* page : {frontend::renderServerDashboard, frontend::renderLogsDashboard}) {
    for (const auto& l : page(m, st, 200, 2).lines) lines.push_back(l);
  }
  const std::string text = Text(lines);
  // The preview's port is 8001, so an address ending in 8000 cannot have come from the snapshot.
  EXPECT_TRUE(sys::Contains(text, "127.0.0.1:8000")) << "the preview's port taken for the API";
  return text;
}

// Asks a real local HTTP server for its model list instead of a fake check. The served model
// differs from the previewed one, so the verdict must be that there was no launch to compare with,
// not a mismatch.
std::string Verify(Host& host) {
  host.Serving();
  testkit::HttpServer server;
  server.Reply("GET", "/v1/models", {.body = ModelList("Qwen/Qwen3-8B")});
  server.Start();
  const installer::Paths paths = installer::Resolve(host.fx.Home());
  const probe::VerifyResult r =
      probe::VerifyLaunchedModel(Ctx(), paths.LastLaunchEnv(), server.url());
  EXPECT_EQ(r.Verdict, probe::kVerifyNoLaunch);
  return Text(frontend::verifyBody(r));
}

// Plans first and then executes with the same fakes. The target container is part of the returned
// text, so a plan that picked the preview's container would fail the caller's search even if its
// notes were right.
std::string Stop(Host& host) {
  host.OnlyThePreviewedContainerRuns();
  const runtimeops::StopPlan plan = runtimeops::PlanStop(Ctx(), host.StopOpts());
  EXPECT_FALSE(plan.Stoppable);
  EXPECT_EQ(plan.State, runtimeops::kStopNotRunning);
  // What the stop screen and a stop's report show of it.
  const runtimeops::StopReport report = runtimeops::ExecuteStop(Ctx(), host.StopOpts());
  return plan.State + "\n" + plan.TargetContainer + "\n" + Text(plan.Notes) + "\n" +
         Text(report.Notes);
}

// The stop half finds nothing of the active profile to stop, yet the restart must still go
// through. Stop and start get separate runners, and the container reported at the end is included
// so that the caller can see it is not the preview's.
std::string Restart(Host& host) {
  host.OnlyThePreviewedContainerRuns();
  // The getenv stub answers every name with an empty string, which keeps the test machine's
  // environment out of the result; the zero watch time sets no wait for the launch.
  const runtimeops::RestartReport r =
      runtimeops::ExecuteRestart(Ctx(), {.Home = host.fx.Home(),
                                         .Read = host.read.get(),
                                         .Port = host.ports.Func(),
                                         .StopMut = host.clean.get(),
                                         .StartMut = host.rt.start.get(),
                                         .Getenv = [](std::string_view) { return std::string(); },
                                         .LaunchWatch = std::chrono::milliseconds(0)});
  EXPECT_TRUE(r.Restarted);
  return Text(r.Stop.Notes) + "\n" + Text(r.Notes) + "\n" + r.Container;
}

// Into has to run before Run, so that the verb meets this host's fakes. The whole JSON answer is
// returned as text, so the container name is caught in whichever field it might appear.
std::string Api(Host& host, const char* verb) {
  host.OnlyThePreviewedContainerRuns();
  api::testfakes::Harness h(host.fx.Home());
  host.rt.Into(h);
  h.Run({verb, "--home", host.fx.Home()});
  return sys::DumpJson(h.Only());
}

TEST(PreviewSnapshot, EveryReaderSaysItIsAPreviewAndTakesNothingFromItForALaunch) {
  struct Case {
    const char* reader;
    std::function<std::string(Host&)> said;
  };
  const Case cases[] = {
      {"Status", Status},
      {"readiness", Readiness},
      {"dashboard", Dashboard},
      {"Verify launched model", Verify},
      {"stop", Stop},
      {"restart", Restart},
      {"api stop", [](Host& h) { return Api(h, "stop"); }},
      {"api restart", [](Host& h) { return Api(h, "restart"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    // A new host for each reader, because the readers alter it: the dashboard clears the active
    // marker, others switch on a running server, and stop and restart may add recorded calls.
    Host host;
    const std::string said = c.said(host);
    EXPECT_TRUE(sys::Contains(said, kSaid)) << said;
    // This and the next search cover the wording of a mismatch; either text would mean the reader
    // compared the running server with a profile that was never launched.
    EXPECT_FALSE(sys::Contains(said, "MISMATCH")) << said;
    EXPECT_FALSE(sys::Contains(said, "NOT serving")) << said;
    EXPECT_FALSE(sys::Contains(said, kPreviewContainer)) << said;
    // The printed text alone would not show a container that was acted on silently, so the
    // recorded calls are searched too. For readers that only look, the list may be empty and the
    // loop checks nothing.
    for (const auto& call : host.clean->calls) {
      EXPECT_FALSE(sys::Contains(call, kPreviewContainer)) << call;
    }
  }
}

}  // namespace preview_readers_test
}  // namespace
}  // namespace varnex
