// What the start and stop screens say when Docker does not answer, when the
// server window holds another profile's server, and when the window is left
// by a server that exited: never "ready" or "nothing found" on facts that
// were not there, never a key that must fail.

#include <gtest/gtest.h>

#include "internal/frontend/runtime/ready.hpp"
#include "internal/frontend/runtime/screens_fakes_test.hpp"
#include "internal/frontend/runtime/stop.hpp"
#include "internal/runtimeops/readiness.hpp"
#include "internal/runtimeops/start_plan.hpp"
#include "internal/runtimeops/stop.hpp"
#include "internal/runtimeops/stop_plan.hpp"

namespace varnex::frontend {
namespace window_and_docker_test {

using namespace runtimeops::testfakes;
using testing::Mentions;
using testing::RuntimeModel;

// Serves as the lookup key for a scripted answer, so it has to match the text of the command
// exactly as it is run. The = before vllm and vllm-server makes tmux match those names exactly,
// not by prefix.
const std::string kCapture = "tmux capture-pane -p -J -t =vllm:=vllm-server";
const std::string kExitLine = "[server process exited — press Enter to close]";

// The host as the read runner shows it, by what goes wrong.
void DockerDown(FakeReadRunner& r) {
  // Only "docker info" is made to fail; the container listings keep whatever HealthyHost scripted.
  // The second text is Docker's own error, and the screens must quote its "Cannot connect to the
  // Docker daemon".
  r.results[kDockerInfo] =
      Fail(1, "docker exited with status 1",
           "Cannot connect to the Docker daemon at unix:///x.sock. Is the docker daemon "
           "running?\n");
  r.missing.insert("sg");
}
void AnotherProfilesServer(FakeReadRunner& r) {
  r.results[kListWindows] = Ok("0:shell\n1:vllm-server\n");
  // Carries the container name and the profile label that the expected text "container vllm-a
  // (profile a)" repeats, while the active profile's container is vllm-test.
  r.results[kPaneCommand] = Ok("\"cd '/h' && docker run --name vllm-a --label "
                               "org.varnex.profile_name=a img\"\n");
  // Both container listings must tell of the same container: this one has four fields, the next
  // also gives the published port 8000. Change them together, or the host contradicts itself.
  r.results[kPs4] = Ok("4ebb|vllm-a|" + kImage + "|running\n");
  r.results[kPs7] = Ok(PsRow("vllm-a", kImage, "running", Published(8000), "true", "8000"));
}
// The window is still listed and its pane was started for vllm-test, the active profile's own
// container; the captured text ends in the exit line. So the window is the profile's to close, and
// a start may go ahead.
void ExitedInItsWindow(FakeReadRunner& r) {
  r.results[kListWindows] = Ok("0:shell\n1:vllm-server\n");
  r.results[kPaneCommand] = Ok("\"cd '/h' && docker run --name vllm-test img\"\n");
  r.results[kCapture] = Ok("ERROR: no XPU device found\n\n" + kExitLine + "\n");
}

// One scripted host seen through several looks: each method below gathers its facts anew from the
// same read runner, so the screens can be compared on equal facts.
struct Screens {
  RuntimeModel t;
  explicit Screens(const std::function<void(FakeReadRunner&)>& host) {
    t.fx.ActivateProfile();
    HealthyHost(t.read->script);
    // Runs after HealthyHost so that its answers replace the healthy ones for the same commands;
    // the other way round, the fault could be overwritten.
    host(t.read->script);
  }
  runtimeops::Readiness Ready() const {
    FakeCheck down;
    return runtimeops::GatherReadiness(sys::Context::Background(), t.fx.Home(), t.read.get(),
                                       t.ports.Func(), down.Func(), down.Func(),
                                       "http://127.0.0.1:8000");
  }
  runtimeops::StopPlan StopPlan() const {
    return runtimeops::PlanStop(sys::Context::Background(),
                                {.Home = t.fx.Home(), .Read = t.read.get(), .Port = t.ports.Func()});
  }
  runtimeops::StartPlan StartPlan() const {
    return runtimeops::PlanStart(sys::Context::Background(),
                                 {.Home = t.fx.Home(), .Read = t.read.get(), .Port = t.ports.Func()});
  }
};

TEST(WindowAndDocker, WhatTheReadinessAndStopScreensSay) {
  const struct {
    const char* what;
    std::function<void(FakeReadRunner&)> host;
    std::vector<std::string> ready_says, ready_never;
    std::vector<std::string> stop_says, stop_never;
    // Decides three checks at once: the card's tone (1 when true, 2 when false), the footer's hint
    // and what the Enter key yields.
    bool enter_starts;
  } cases[] = {
      {"Docker does not answer",
       DockerDown,
       {"  docker unavailable", "Docker did not answer; nothing can be started until it does.",
        "Cannot connect to the Docker daemon"},
       {"  ready", "Press Enter to start vLLM."},
       {"Docker did not answer; nothing will be stopped.", "Cannot connect to the Docker daemon"},
       {"No Varnex runtime found to stop."},
       false},
      {"another profile's server holds the window",
       AnotherProfilesServer,
       {"  held by another profile", "container vllm-a (profile a)",
        "Another profile's server holds the server window; nothing can be started."},
       {"  ready", "Press Enter to start vLLM."},
       {"The server window runs another profile's server; it is not the active profile's to",
        "container vllm-a (profile a)"},
       {"No Varnex runtime found to stop.", "Press Enter to stop."},
       false},
      {"the profile's server exited in its window",
       ExitedInItsWindow,
       {"  ready", "  server window: left over — its server exited",
        "  ERROR: no XPU device found", "Press Enter to start vLLM."},
       {},
       {"  tmux: vllm:vllm-server window left over — its server exited", "Press Enter to stop.",
        "  ERROR: no XPU device found"},
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Screens s(c.host);
    const runtimeops::Readiness r = s.Ready();
    const Lines ready = readyBody(r, 106);
    for (const auto& say : c.ready_says) EXPECT_TRUE(Mentions(ready, say)) << say << "\n" << sys::Join(ready, "\n");
    for (const auto& never : c.ready_never) EXPECT_FALSE(Mentions(ready, never)) << never;
    EXPECT_EQ(readyState(r), c.enter_starts ? 1 : 2) << "the card's tone";

    // The screen offers Enter only where it starts something.
    s.t.m.readyActive = true;
    // The result goes in as a message, so the footer and the key below are tested on the state
    // that the model's own handler made of it.
    s.t.m.Update(readyResultMsg{r});
    EXPECT_EQ(testing::HintText(readyFooter(s.t.m)).find("enter→start") != std::string::npos,
              c.enter_starts);
    // Checked apart from the hint, since a key no longer offered could still act. It is pressed
    // after the footer is read, because a key press may change the model.
    EXPECT_EQ(static_cast<bool>(s.t.Press("enter")), c.enter_starts);

    const Lines stop = stopPlanBody(s.StopPlan(), 106);
    for (const auto& say : c.stop_says) EXPECT_TRUE(Mentions(stop, say)) << say << "\n" << sys::Join(stop, "\n");
    for (const auto& never : c.stop_never) EXPECT_FALSE(Mentions(stop, never)) << never;
  }
}

TEST(WindowAndDocker, TheConfirmationShowsTheLeftoverItCloses) {
  Screens s(ExitedInItsWindow);
  const runtimeops::StartPlan p = s.StartPlan();
  // Stops the test here on any other state, since the lines expected below belong to a leftover
  // window only.
  ASSERT_EQ(p.State, "leftover server window");
  const Lines body = startConfirmBody(p, 106);
  // The lines are given as one list, from the blank line to the server's last words, so the
  // heading, the warning and the error are checked together. The captured "ERROR: no XPU device
  // found" carries the prefix "  | " here, unlike on the readiness screen.
  EXPECT_TRUE(testing::HasRun(body, {"", "Leftover server window:",
                                     "  the server in vllm:vllm-server exited; the window will be "
                                     "closed before starting",
                                     "  | ERROR: no XPU device found"}))
      << sys::Join(body, "\n");
  EXPECT_TRUE(Mentions(body, "Press Enter to start."));
}

TEST(WindowAndDocker, AStopThatCouldNotLookSaysSo) {
  Screens s(DockerDown);
  const runtimeops::StopReport r = runtimeops::ExecuteStop(
      sys::Context::Background(),
      {.Home = s.t.fx.Home(), .Read = s.t.read.get(), .Port = s.t.ports.Func(),
       .Mut = s.t.cleanup.get()});
  const Lines body = stopResultBody(r, 106);
  EXPECT_TRUE(Mentions(body, "Docker did not answer, so no runtime could be looked for."))
      << sys::Join(body, "\n");
  // The result says "was found" where the plan's body says "found"; with the plan's wording this
  // check would pass whatever the screen showed.
  EXPECT_FALSE(Mentions(body, "No Varnex runtime was found to stop."));
  // The cleanup runner is the one handed over as Mut, so an empty call log shows that the stop
  // changed nothing through it.
  EXPECT_TRUE(s.t.cleanup->log.calls.empty());
}

}  // namespace window_and_docker_test
}  // namespace varnex::frontend
