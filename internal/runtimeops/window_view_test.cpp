/*
 * Drives PlanView with scripted command results, one row for each point at which the tmux lookup
 * can stop, and compares the flags and the exact notes. Each row alters its own fresh fake runner
 * before the call, so rows cannot affect one another. A separate test covers the call without a
 * runner.
 */
#include "internal/runtimeops/window_view.hpp"

#include <gtest/gtest.h>

#include "internal/runtimeops/fakes_test.hpp"

namespace varnex::runtimeops {
namespace {

using namespace testfakes;

TEST(PlanView, Notes) {
  struct Case {
    std::string name;
    std::function<void(FakeReadRunner&)> host;
    bool binary, server, session, window;
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases = {
      {"tmux missing",
       [](FakeReadRunner& r) { r.missing.insert("tmux"); },
       false,
       false,
       false,
       false,
       {"tmux is not available; no live server terminal can be attached"}},
      {"no server",
       [](FakeReadRunner& r) {
         r.results[kTmuxLs] =
             Fail(1, "tmux exited with status 1", "no server running on /tmp/tmux-1000/default\n");
       },
       true,
       false,
       false,
       false,
       {"no tmux server is running; start vLLM first"}},
      {"another session only",
       [](FakeReadRunner& r) { r.results[kTmuxLs] = Ok("work: 1 windows (created x)\n"); },
       true,
       true,
       false,
       false,
       {"the vllm:vllm-server window was not found; start vLLM first"}},
      {"session without the server window",
       [](FakeReadRunner& r) {
         r.results[kTmuxLs] = Ok("vllm: 2 windows (created x)\n");
         // The session exists but neither shell nor debug is the server window, so session is
         // true, window is false and the target counts as absent.
         r.results[kListWindows] = Ok("0:shell\n1:debug\n");
       },
       true,
       true,
       true,
       false,
       {"the vllm:vllm-server window was not found; start vLLM first"}},
      {"server window present",
       [](FakeReadRunner& r) {
         r.results[kTmuxLs] = Ok("vllm: 2 windows (created x)\n");
         // The spaces around the name must not prevent a match: this row expects the window to be
         // found.
         r.results[kListWindows] = Ok("0:shell\n1: vllm-server \n");
       },
       true,
       true,
       true,
       true,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReadRunner read;
    c.host(read);
    ViewPlan p = PlanView(sys::Context::Background(), &read);
    EXPECT_EQ(p.TmuxTarget, "vllm:vllm-server");
    // Holds even in the row without tmux, since it records that a runner was asked, not what it
    // answered.
    EXPECT_TRUE(p.TmuxChecked);
    EXPECT_EQ(p.TmuxBinary, c.binary);
    EXPECT_EQ(p.TmuxServer, c.server);
    EXPECT_EQ(p.SessionFound, c.session);
    EXPECT_EQ(p.WindowFound, c.window);
    EXPECT_EQ(p.TargetPresent, c.session && c.window);
    EXPECT_EQ(p.Notes, c.notes);
  }
}

TEST(PlanView, WithoutRunner) {
  ViewPlan p = PlanView(sys::Context::Background(), nullptr);
  // Compares the whole plan, so a flag set by mistake fails too. The values follow ViewPlan's
  // declaration order, the first false being TmuxChecked.
  EXPECT_EQ(p, (ViewPlan{"vllm:vllm-server",
                         false,
                         false,
                         false,
                         false,
                         false,
                         false,
                         {"tmux state could not be determined"}}));
}

}  // namespace
}  // namespace varnex::runtimeops
