/*
 * Scripts what docker and tmux answer from one look to the next, then checks what a launch watch
 * makes of it. The first tests call WatchLaunch and windowTail directly; the later ones run a
 * whole start or restart and check the report built from the watch. Those later tests swap in the
 * scripted answers only when the server window opens, so the checks before it still see a healthy
 * host. Expected texts are written out in full, so a change of wording in the code fails here.
 */
#include "internal/runtimeops/launch_watch.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/launch_fakes_test.hpp"
#include "internal/runtimeops/restart.hpp"
#include "internal/runtimeops/start.hpp"

namespace varnex::runtimeops {
namespace {

using namespace std::chrono_literals;
using namespace testfakes;

// Must equal the command CapturePane runs, its arguments joined by spaces, since the fake runner
// finds its answers by this text.
const std::string kCapture = "tmux capture-pane -p -J -t =vllm:=vllm-server";
// Spelled out instead of taken from kServerExitedLine, so changing that constant alone breaks
// these tests.
const std::string kExitLine = "[server process exited — press Enter to close]";

// One listed container, its state in the last field. The name must be the one Watch passes to
// WatchLaunch; a case with no such container answers with an empty listing instead.
std::string Ps(const std::string& state) {
  return "4ebb95809a97|vllm-test|" + kImage + "|" + state + "\n";
}

// A read runner whose answers to one command change from look to look.
struct Watched {
  FakeReadRunner read;
  // Built from read, so read has to stay declared above it: members are initialised in declaration
  // order.
  LookByLook looks{read};

  Watched() { HealthyHost(read); }
  // The cases count on the last answer being repeated once the others are used up: many give a
  // single pane text for several looks.
  void Seq(const std::string& cmd, std::deque<sys::CmdResult> answers) {
    looks.Seq(cmd, std::move(answers));
  }
  LaunchWatch Watch(std::chrono::milliseconds limit = 2s) {
    return WatchLaunch(sys::Context::Background(), read, "vllm-test", limit, 1ms);
  }
};

TEST(WatchLaunch, Outcomes) {
  struct Case {
    const char* what;
    std::deque<sys::CmdResult> ps;
    std::deque<sys::CmdResult> pane;  ///< empty: capture-pane fails
    std::string windows;              ///< the window listing when the pane cannot be read
    // Compared as a whole. The cases leave DockerErr empty, so each one also asserts that no
    // docker error was reported.
    LaunchWatch want;
  };
  const std::string pane_ended = "docker: Error response from daemon: No such image: local/x.\n\n" +
                                 kExitLine + "\n";
  // The first case takes three looks: absent, running, then running again from the repeated last
  // answer. Only the third finds running_before set, so a single running look is not enough. In
  // the third case the second look finds the container exited and the window closed, which gives
  // "exited".
  const Case cases[] = {
      {"running on two looks in a row",
       {Ok(""), Ok(Ps("running"))},
       {Ok("INFO starting\n")},
       "",
       {"launched", "running", {}, true}},
      {"the command ended before docker made the container",
       {Ok("")},
       {Ok("pulling\n"), Ok(pane_ended)},
       "",
       {"exited", "", {"docker: Error response from daemon: No such image: local/x."}, true}},
      {"running for a moment, then exited: not launched",
       {Ok(Ps("running")), Ok(Ps("exited"))},
       {Ok("INFO up\n"), Ok("INFO up\nERROR: engine core failed\n" + kExitLine + "\n")},
       "",
       {"exited", "exited", {"INFO up", "ERROR: engine core failed"}, true}},
      // The state is read before the window: a server that ends between
      // the two reads is listed running on the look that sees the window
      // end, and stopped when asked again.
      {"listed running as the window ended, stopped when asked again: not launched",
       {Ok(Ps("running")), Ok(Ps("exited"))},
       {Ok("ERROR: no device\n" + kExitLine + "\n")},
       "",
       {"exited", "exited", {"ERROR: no device"}, true}},
      {"the window ended and the container runs on: launched",
       {Ok(Ps("running"))},
       {Ok("detached\n" + kExitLine + "\n")},
       "",
       {"launched", "running", {}, true}},
      {"the window closed while tmux answers", {Ok("")}, {}, "0:shell\n", {"exited", "", {}, true}},
      {"neither before the limit: sent",
       {Ok(Ps("created"))},
       {Ok("pulling the image\n")},
       "",
       {"sent", "created", {}, true}},
      {"tmux does not answer: the window's fate is unknown, so sent",
       {Ok("")},
       {},
       "",
       {"sent", "", {}, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Watched w;
    w.Seq(kPs4, c.ps);
    if (c.pane.empty()) {
      // Without an answer capture-pane fails, which sends the watch to the window listing.
      w.read.results.erase(kCapture);
      if (c.windows.empty()) {
        // With tmux not answering either, a missing window proves nothing, so the watch goes on to
        // its limit.
        w.read.results.erase(kTmuxLs);
      } else {
        // A listing that works but lacks the server window means the window is gone, which counts
        // as ended.
        w.read.results[kListWindows] = Ok(c.windows);
      }
    } else {
      w.Seq(kCapture, c.pane);
    }
    // A "sent" case always uses up its whole limit, so it gets a short one. The others stop by
    // themselves, and 5s only leaves room for a slow machine.
    EXPECT_EQ(w.Watch(c.want.Outcome == "sent" ? 50ms : 5s), c.want);
  }
}

TEST(WatchLaunch, EndsWithTheContext) {
  Watched w;
  w.Seq(kPs4, {Ok("")});
  w.Seq(kCapture, {Ok("loading\n")});
  sys::Context ctx = sys::Context::Background().WithCancel();
  // Cancelled before the watch begins. The loop waits only after looking, so one look is still
  // taken, docker answers it, and the outcome is "sent" rather than "unseen".
  ctx.Cancel();
  const auto started = std::chrono::steady_clock::now();
  LaunchWatch got = WatchLaunch(ctx, w.read, "vllm-test", 60s, 1s);
  EXPECT_EQ(got.Outcome, "sent");
  // Far below the 60s limit, so it passes only if the cancelled context ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(WindowTail, WhatTheUserSawLast) {
  struct Case {
    const char* what;
    std::string pane;
    std::vector<std::string> want;
  };
  std::string many;
  for (int i = 1; i <= 11; ++i) many += "line " + std::to_string(i) + "\n";
  // Leading blanks survive and trailing ones go, so "  b  " becomes "  b". The literal is split
  // after \x07 because the d of "done" would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"only the lines above the closing line, blanks skipped",
       "a\n\n  b  \n" + kExitLine + "\n\n",
       {"a", "  b"}},
      {"at most eight, the last ones", many + kExitLine, {"line 4", "line 5", "line 6", "line 7",
                                                          "line 8", "line 9", "line 10",
                                                          "line 11"}},
      {"colours and title strings stripped",
       "\x1b[31mERROR\x1b[0m: bad\n\x1b]0;title\x07" "done\n" + kExitLine,
       {"ERROR: bad", "done"}},
      {"a progress line rewritten in place shows its last state",
       "Downloading  10%\rDownloading 100%\r\nfailed\n" + kExitLine,
       {"Downloading 100%", "failed"}},
      {"the token never", "HF_TOKEN=hf_abcdef is invalid\n" + kExitLine,
       {"HF_TOKEN=[redacted] is invalid"}},
      {"no closing line: the whole pane", "x\ny\n", {"x", "y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(windowTail(c.pane), c.want);
  }
}

// A start whose window opens on a host that then shows what the case says.
struct WatchedStart {
  StateFixture fx;
  Watched host;
  FakeStartRunner start;
  FakePorts ports;
  // Handed over when the window opens, so set both before calling Run.
  std::deque<sys::CmdResult> ps_after, pane_after;

  WatchedStart() {
    fx.ActivateProfile();
    // The callback keeps this pointer, so the object must stay where it was built.
    start.on_run = [this](const std::string& cmd) {
      // Switching any earlier would let the start's own checks read, and use up, answers meant for
      // the watch.
      if (cmd.starts_with("tmux new-window")) {
        host.Seq(kPs4, ps_after);
        host.Seq(kCapture, pane_after);
      }
    };
  }
  // A watch of zero means the launch is not watched at all.
  StartReport Run(std::chrono::milliseconds watch = 5s) {
    return ExecuteStart(sys::Context::Background(),
                        StartOptions{.Home = fx.Home(),
                                     .Read = &host.read,
                                     .Port = ports.Func(),
                                     .Mut = &start,
                                     .Now = "2026-01-05T10:00:00Z",
                                     .Getenv = [](std::string_view) { return std::string(); },
                                     .LaunchWatch = watch});
  }
};

const std::string kSentNote =
    "Start command sent to tmux vllm:vllm-server; only the active profile's runtime was started.";

TEST(ExecuteStart, ReportsWhatTheLaunchWatchSaw) {
  struct Case {
    const char* what;
    std::deque<sys::CmdResult> ps, pane;
    std::chrono::milliseconds watch;
    std::string result, launch, reason;
    bool started;
    std::vector<std::string> notes;  ///< "{log}" for the log path
  };
  // In the failed case the reason is the last meaningful line of the window plus the hint that the
  // image is not installed. The last case shows the closing line, yet is still "sent" because
  // nothing watches.
  const Case cases[] = {
      {"the container runs",
       {Ok(Ps("running"))},
       {Ok("INFO starting\n")},
       5s,
       "started",
       "launched",
       "",
       true,
       {kSentNote, "The container vllm-test is running."}},
      {"the command ends at once",
       {Ok("")},
       {Ok("Unable to find image 'local/x:1' locally\ndocker: Error response from daemon: pull "
           "access denied for local/x.\n\n" + kExitLine + "\n")}, 5s,
       "failed",
       "exited",
       "the server exited right after its start: docker: Error response from daemon: pull access "
       "denied for local/x. (the image is not installed on this host)",
       false,
       {"The server's command ended before its container vllm-test was running; nothing is "
        "serving.",
        "Last lines of the server window vllm:vllm-server:",
        "  Unable to find image 'local/x:1' locally",
        "  docker: Error response from daemon: pull access denied for local/x.",
        "The log keeps the whole output: {log}"}},
      {"still starting when the watch ends",
       {Ok(Ps("created"))},
       {Ok("pulling\n")},
       50ms,
       "started",
       "sent",
       "",
       true,
       {kSentNote,
        "The container vllm-test was not running yet after 50ms; it may still be starting (an "
        "image pull or a model load takes a while). Its output goes to {log}."}},
      {"no watch at all: sent, as before",
       {Ok("")},
       {Ok(kExitLine + "\n")},
       0ms,
       "started",
       "sent",
       "",
       true,
       {kSentNote}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WatchedStart w;
    w.ps_after = c.ps;
    w.pane_after = c.pane;
    StartReport r = w.Run(c.watch);
    const std::string log = w.fx.Path("logs/current.log");
    std::vector<std::string> notes;
    // Each note is copied because the log path depends on the fixture's home and is filled in
    // here.
    for (auto n : c.notes) {
      if (auto at = n.find("{log}"); at != std::string::npos) n.replace(at, 5, log);
      notes.push_back(n);
    }
    EXPECT_EQ(r.Result, c.result);
    EXPECT_EQ(r.Launch, c.launch);
    EXPECT_EQ(r.Reason, c.reason);
    EXPECT_EQ(r.Started, c.started);
    // True for the failed case too: the window was opened and the host changed before the server
    // exited.
    EXPECT_TRUE(r.WindowCreated);
    EXPECT_TRUE(r.Mutated);
    EXPECT_FALSE(r.Blocked);
    EXPECT_EQ(r.Notes, notes);
  }
}

TEST(ExecuteRestart, AServerThatExitsAtOnceIsAFailedStart) {
  WatchedStart w;
  w.ps_after = {Ok("")};
  w.pane_after = {Ok("ERROR: CUDA out of memory\n" + kExitLine + "\n")};
  FakeCleanupRunner clean;
  // The stop and the start have separate runners. The hook sits on the start's, so the scripted
  // answers begin with the new window, not during the stop.
  RestartReport r = ExecuteRestart(sys::Context::Background(),
                                   RestartOptions{.Home = w.fx.Home(),
                                                  .Read = &w.host.read,
                                                  .Port = w.ports.Func(),
                                                  .StopMut = &clean,
                                                  .StartMut = &w.start,
                                                  .Now = "2026-01-05T10:00:00Z",
                                                  .LaunchWatch = 5s});
  EXPECT_EQ(r.Result, "start failed");
  EXPECT_FALSE(r.Restarted);
  EXPECT_EQ(r.Reason, "the server exited right after its start: ERROR: CUDA out of memory");
  // ASSERT rather than EXPECT, since the next line dereferences the optional.
  ASSERT_TRUE(r.Start.has_value());
  EXPECT_EQ(r.Start->WindowTail, std::vector<std::string>{"ERROR: CUDA out of memory"});
}

}  // namespace
}  // namespace varnex::runtimeops
