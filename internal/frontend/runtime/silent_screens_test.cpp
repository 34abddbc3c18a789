// The Stop and Restart screens while Docker does not answer: they say so with
// Docker's words, offer no key that would stop or restart, and whatever is
// pressed nothing on the host changes, whether the server window is open or
// not.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "internal/frontend/runtime/restart.hpp"
#include "internal/frontend/runtime/screens_fakes_test.hpp"
#include "internal/frontend/runtime/stop.hpp"

namespace varnex::frontend {
namespace {
namespace silent_screens_test {

using namespace runtimeops::testfakes;
using testing::HasRun;
using testing::HintText;
using testing::Mentions;
using testing::RuntimeModel;

// Docker's words as far as a card's line keeps them whole.
const std::string kDockerSaid =
    "Cannot connect to the Docker daemon at unix:///run/no-daemon.sock.";

// A screen test's starting point: a recording model with an active profile on a healthy host whose
// Docker daemon is down. The constructor lays DaemonDown over HealthyHost, so a test that needs
// Docker to answer must script the docker results anew afterwards.
struct Screen {
  RuntimeModel t;
  explicit Screen(bool window) {
    t.fx.ActivateProfile();
    HealthyHost(t.read->script);
    DaemonDown(t.read->script);
    if (window) ServerWindowRuns(t.read->script, "vllm-test");
  }
  // Runs the action's command on this thread through Deliver, so the plan is in the model when
  // this returns. A fatal failure inside Deliver ends only Deliver, not the test; callers
  // therefore assert that the plan exists before they dereference it.
  void Open(const std::string& action) {
    t.Deliver(t.m.activateItem(item{.key = "6", .label = "x", .action = action}));
  }
};

TEST(SilentDockerScreens, StopAndRestartOfferNothingThatActs) {
  for (const bool window : {true, false}) {
    SCOPED_TRACE(window ? "the server window is open" : "no server window");

    Screen stop(window);
    stop.Open("stop_unload_model");
    ASSERT_TRUE(stop.t.m.stopPlan);
    const runtimeops::StopPlan& plan = *stop.t.m.stopPlan;
    EXPECT_EQ(plan.State, "unknown");
    EXPECT_FALSE(plan.Stoppable);
    const Lines body = stopPlanBody(plan, 106);
    // Each entry is a std::string because a braced list in a range-for needs one element type, and
    // kDockerSaid already is one. The two leading blanks belong to the match: they are the indent
    // of a value under its heading.
    for (const std::string& says :
         {std::string("  unknown"), std::string("  container: docker not reachable (read-only)"),
          std::string("Docker did not answer; nothing will be stopped."), kDockerSaid}) {
      EXPECT_TRUE(Mentions(body, says)) << says << "\n" << sys::Join(body, "\n");
    }
    // Compared with `window` rather than expected true: the remark about the open window must
    // appear in the first round and be absent in the second.
    EXPECT_EQ(Mentions(body, "is open but is left as it is"), window) << sys::Join(body, "\n");
    for (const char* never : {"Press Enter to stop.", "Stopping active profile runtime",
                              "No Varnex runtime found to stop.", "an unknown process owns it"}) {
      EXPECT_FALSE(Mentions(body, never)) << never;
    }
    EXPECT_EQ(stopPlanState(plan), 2);
    const std::string hints = HintText(stopFooter(stop.t.m));
    EXPECT_EQ(hints.find("enter→stop"), std::string::npos) << hints;
    // Enter only looks again: the plan comes back the same and nothing runs.
    auto again = stop.t.Press("enter");
    // Checked before the returned command is delivered: Enter gave back a command without entering
    // the executing stage, so what Deliver runs next is another look and not a stop.
    EXPECT_FALSE(stop.t.m.stopExecuting);
    stop.t.Deliver(again);
    ASSERT_TRUE(stop.t.m.stopPlan);
    EXPECT_EQ(stop.t.m.stopPlan->State, "unknown");
    EXPECT_FALSE(stop.t.m.stopReport);
    // The recording runner logs a call before its script answers it, so an empty log means nothing
    // was even attempted, not merely that nothing succeeded.
    EXPECT_TRUE(stop.t.cleanup->log.calls.empty()) << sys::Join(stop.t.cleanup->log.calls, "\n");

    // A fresh model, so the keys pressed on the stop screen leave no state behind in the restart
    // screen.
    Screen restart(window);
    restart.Open("restart_current_model");
    ASSERT_TRUE(restart.t.m.restartPlan);
    const Lines preview = restartPlanBody(*restart.t.m.restartPlan, 106);
    EXPECT_TRUE(
        Mentions(preview, "Docker did not answer; nothing will be restarted until it does."))
        << sys::Join(preview, "\n");
    EXPECT_TRUE(Mentions(preview, kDockerSaid));
    EXPECT_FALSE(Mentions(preview, "Press y to restart now."));
    EXPECT_EQ(restartPlanState(*restart.t.m.restartPlan), 2);
    EXPECT_EQ(HintText(restartFooter(restart.t.m)).find("y→"), std::string::npos);
    // None of the keys may return a command, not even "n", which does not leave the screen here
    // either: restartActive still holds after the loop.
    for (const char* key : {"y", "enter", "n"}) {
      EXPECT_FALSE(restart.t.Press(key)) << key;
      EXPECT_FALSE(restart.t.m.restartExecuting) << key;
    }
    EXPECT_TRUE(restart.t.m.restartActive);
    EXPECT_TRUE(restart.t.cleanup->log.calls.empty());
    // A restart has two runners that could change the host, one to clean up and one to start, so
    // both logs must be empty.
    EXPECT_TRUE(restart.t.start->log.calls.empty());
  }
}

TEST(SilentDockerScreens, AStopThatFoundDockerSilentAtItsExecutionSaysSo) {
  // The plan was made while Docker answered; by Enter it does not.
  Screen s(true);
  // Undoes the constructor's silence for the info question and the container listing, so that the
  // plan made by Open finds the container running and is stoppable.
  s.t.read->script.results[kDockerInfo] = Ok("Server Version: 27.5.1\n");
  s.t.read->script.results[kPs7] =
      Ok(PsRow("vllm-test", kImage, "running", Published(8000), "true", "8000"));
  s.Open("stop_unload_model");
  ASSERT_TRUE(s.t.m.stopPlan && s.t.m.stopPlan->Stoppable);
  // Must stand between Open and Deliver: earlier, the plan would not be stoppable and Enter would
  // only look again; later, the stop would already have run against a Docker that answers.
  DaemonDown(s.t.read->script);
  auto stop = s.t.Press("enter");
  ASSERT_TRUE(s.t.m.stopExecuting);
  s.t.Deliver(stop);
  ASSERT_TRUE(s.t.m.stopReport);
  const Lines body = stopResultBody(*s.t.m.stopReport, 106);
  EXPECT_TRUE(Mentions(body, "Nothing was stopped.")) << sys::Join(body, "\n");
  EXPECT_TRUE(Mentions(body, "The server window was left as it was."));
  EXPECT_TRUE(Mentions(body, kDockerSaid));
  EXPECT_FALSE(Mentions(body, "was removed"));
  EXPECT_FALSE(Mentions(body, "Stop complete"));
  EXPECT_EQ(stopReportState(*s.t.m.stopReport), 2);
  EXPECT_TRUE(s.t.cleanup->log.calls.empty()) << sys::Join(s.t.cleanup->log.calls, "\n");
}

TEST(SilentDockerScreens, AClosedWindowIsNotCalledARemovedContainer) {
  // Built by hand, without a model, to isolate the wording: Mutated is true only on account of the
  // window, as the container was "not found". The card must not take Mutated to mean that a
  // container was removed.
  runtimeops::StopReport r;
  r.Container = "vllm-test";
  r.Port = "8000";
  r.TmuxTarget = "vllm:vllm-server";
  r.ContainerResult = "not found";
  r.TmuxResult = "stopped";
  r.Mutated = true;
  r.PortStillBusy = true;
  const Lines body = stopResultBody(r, 106);
  EXPECT_TRUE(Mentions(body,
                       "The server window was closed, but a server is still serving on "
                       "port 8000."))
      << sys::Join(body, "\n");
  EXPECT_FALSE(Mentions(body, "The selected container was removed"));
}

// A removal Docker did not carry out: the card says the stop failed and,
// while the container may still run, that its window was left open; "tmux:"
// then reads "skipped", never "stopped".
TEST(SilentDockerScreens, AFailedRemovalLeavesTheWindowOfAServerThatMayRun) {
  // Both texts must match the runner's command text to the letter: `rm` is the key of the scripted
  // failure and triggers the hook, `kill` is counted in the log. In tmux the "=" asks for an exact
  // name, not a prefix.
  const std::string rm = "docker rm -f vllm-test";
  const std::string kill = "tmux kill-window -t =vllm:=vllm-server";
  struct Case {
    const char* what;
    std::string docker_said;
    std::function<void(FakeReadRunner&)> after;  ///< what Docker shows then
    std::string tmux;                            ///< the card's tmux result
    std::string says;
  };
  const Case cases[] = {
      {"the container still runs",
       "Error response from daemon: cannot remove container \"/vllm-test\": could not kill: "
       "permission denied",
       [](FakeReadRunner&) {}, "skipped",
       "Its server window was left open, so the server is not detached from it."},
      {"Docker is silent when asked again", kNoDaemon, [](FakeReadRunner& r) { DaemonDown(r); },
       "skipped", "Its server window was left open, so the server is not detached from it."},
      {"the container stopped but was not removed",
       "Error response from daemon: unable to remove filesystem: device or resource busy",
       [](FakeReadRunner& r) {
         // Only this case lets the listing turn from "running" to "exited" after the failed
         // removal. With no server left to detach from, the window may be closed, hence "stopped"
         // where the other two cases expect "skipped".
         r.results[kPs4] = Ok("4ebb95809a97|vllm-test|" + kImage + "|exited\n");
       },
       "stopped", "The selected container stopped but could not be removed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s(true);
    FakeReadRunner& read = s.t.read->script;
    read.results[kDockerInfo] = Ok("Server Version: 27.5.1\n");
    read.results[kPs7] = Ok(PsRow("vllm-test", kImage, "running", Published(8000), "true", "8000"));
    read.results[kPs4] = Ok("4ebb95809a97|vllm-test|" + kImage + "|running\n");
    s.t.cleanup->script.results[rm] = Fail(1, "docker exited with status 1", c.docker_said + "\n");
    // Docker's picture changes only once the removal is tried, so the plan is still made from a
    // running container. The captured references are good for the whole round, since the hook
    // lives in `s` and runs only within it.
    s.t.cleanup->script.on_run = [&read, &c, &rm](const std::string& cmd) {
      if (cmd == rm) c.after(read);
    };
    s.Open("stop_unload_model");
    ASSERT_TRUE(s.t.m.stopPlan && s.t.m.stopPlan->Stoppable);
    auto stop = s.t.Press("enter");
    s.t.Deliver(stop);
    ASSERT_TRUE(s.t.m.stopReport);
    const Lines body = stopResultBody(*s.t.m.stopReport, 106);
    EXPECT_TRUE(HasRun(body, {"Stop failed.", ""})) << sys::Join(body, "\n");
    EXPECT_TRUE(HasRun(body, {"tmux:", "  vllm:vllm-server", "  " + c.tmux}))
        << sys::Join(body, "\n");
    // The card breaks its prose where it likes: read it as one text.
    EXPECT_TRUE(sys::Contains(sys::Join(body, " "), c.says)) << sys::Join(body, "\n");
    EXPECT_FALSE(Mentions(body, "was removed"));
    EXPECT_FALSE(Mentions(body, "Stop complete"));
    EXPECT_EQ(stopReportState(*s.t.m.stopReport), 2);
    const auto& calls = s.t.cleanup->log.calls;
    // The log is not empty here, as the removal was attempted; what counts is the window's kill:
    // exactly one for the exited container, none while the server may still run.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), kill), c.tmux == "stopped" ? 1 : 0)
        << sys::Join(calls, "\n");
  }
}

}  // namespace silent_screens_test
}  // namespace
}  // namespace varnex::frontend
