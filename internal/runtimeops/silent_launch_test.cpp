// A launch watched while Docker is silent is not told as a start, and a
// Docker that did not answer in time is said to have been waited for as long
// as the deadline allowed, never "0s".

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/probe/runner.hpp"
#include "internal/runtimeops/debug_shell.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/launch_fakes_test.hpp"
#include "internal/runtimeops/launch_watch.hpp"
#include "internal/runtimeops/restart.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/runtimeops/start_plan.hpp"
#include "internal/runtimeops/start_runner.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"

namespace varnex::runtimeops {
namespace {
namespace silent_launch_test {

using namespace std::chrono_literals;
using namespace testfakes;

// The profile "test" is active on a host whose Docker and tmux answer the
// plan; once the window opens, the watch is answered as a case says.
struct WatchedHost {
  StateFixture fx;
  FakeReadRunner read;
  LookByLook looks{read};
  FakeStartRunner start;
  FakePorts ports;

  explicit WatchedHost(const LaunchWatchCase& c) {
    fx.ActivateProfile();
    HealthyHost(read);
    AnswerWatchAfterWindow(start, looks, c.ps, StillLoadingPane());
  }
  StartOptions Opts(std::chrono::milliseconds watch) const {
    return {.Home = fx.Home(),
            .Read = &read,
            .Port = ports.Func(),
            .Mut = &start,
            .Now = "2026-01-05T10:00:00Z",
            .Getenv = [](std::string_view) { return std::string(); },
            .LaunchWatch = watch};
  }
  std::string Log() const { return fx.Path("logs/current.log"); }
};

TEST(SilentLaunch, AStartIsReportedAsDockerAnsweredItsWatch) {
  for (const auto& c : LaunchWatchCases()) {
    SCOPED_TRACE(c.what);
    WatchedHost host(c);
    const StartReport r = ExecuteStart(sys::Context::Background(), host.Opts(c.Watch()));
    EXPECT_EQ(r.Launch, c.launch);
    EXPECT_EQ(r.Started, c.started);
    EXPECT_EQ(r.Result, c.started ? "started" : "failed");
    EXPECT_EQ(r.Reason, c.reason);
    EXPECT_EQ(r.Notes, c.NotesFor(host.Log()));
    // Sent either way: the window was opened and is left to run.
    EXPECT_TRUE(r.WindowCreated);
    EXPECT_TRUE(r.Mutated);
    EXPECT_FALSE(r.Blocked);
    EXPECT_EQ(sys::Join(host.start.calls, "\n").find("kill"), std::string::npos);
  }
}

TEST(SilentLaunch, TheWatchTellsWhetherDockerAnsweredAndItsLastWords) {
  struct Case {
    const char* what;
    std::deque<sys::CmdResult> ps;
    LaunchWatch want;
  };
  const Case cases[] = {
      {"silent on every look: its last words kept",
       {Fail(1, "docker exited with status 1", "permission denied\n"), DockerHung()},
       {"unseen", "", {}, false, "docker timed out after 15s"}},
      {"answered, then silent: still starting as far as anyone saw",
       {Ok(TestContainerRow("created")), DockerHung()},
       {"sent", "", {}, true, "docker timed out after 15s"}},
      {"answered every look", {Ok(TestContainerRow("created"))}, {"sent", "created", {}, true, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeReadRunner read;
    HealthyHost(read);
    LookByLook looks(read);
    looks.Seq(kPs4, c.ps);
    looks.Seq(kCapturePane, StillLoadingPane());
    // The watch ends once Docker has been looked at twice, however long
    // that takes.
    const sys::Context ctx = sys::Context::Background().WithCancel();
    int looked = 0;
    read.on_run = [answer = read.on_run, ctx, &looked](const std::string& text) {
      answer(text);
      if (text == kPs4 && ++looked == 2) ctx.Cancel();
    };
    const LaunchWatch got =
        WatchLaunch(ctx, read, "vllm-test", std::chrono::hours(1), 1ms, DockerRoute::kDirect);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(looked, 2);
  }
}

TEST(SilentLaunch, ALookThatHangsEndsWithTheWatchNotTheCallersDeadline) {
  // A daemon that stopped answering: docker never returns. The watch's own
  // limit ends the look, while the caller's deadline is an hour away.
  testkit::FakePath path;
  path.AddScript("docker", "exec sleep 600\n");
  path.AddScript("tmux", "exit 1\n");
  const installer::ExecRunner read;
  const sys::Context caller = sys::Context::Background().WithTimeout(1h);
  const LaunchWatch got = WatchLaunch(caller, read, "vllm-test", 200ms, 50ms, DockerRoute::kDirect);
  EXPECT_EQ(got.Outcome, "unseen");
  EXPECT_FALSE(got.DockerAnswered);
  EXPECT_FALSE(caller.Done());
  // The look was waited for as long as the watch allowed it, and says so.
  EXPECT_TRUE(got.DockerErr.starts_with("docker timed out after ")) << got.DockerErr;
  EXPECT_NE(got.DockerErr, "docker timed out after 0s");
}

TEST(SilentLaunch, ARestartsStartIsNotARestartWhenDockerWasSilent) {
  const LaunchWatchCase silent = LaunchWatchCases().front();
  ASSERT_EQ(silent.launch, "unseen");
  WatchedHost host(silent);
  FakeCleanupRunner clean;
  const RestartReport r =
      ExecuteRestart(sys::Context::Background(), RestartOptions{.Home = host.fx.Home(),
                                                                .Read = &host.read,
                                                                .Port = host.ports.Func(),
                                                                .StopMut = &clean,
                                                                .StartMut = &host.start,
                                                                .Now = "2026-01-05T10:00:00Z",
                                                                .LaunchWatch = silent.Watch()});
  EXPECT_EQ(r.Result, "start failed");
  EXPECT_FALSE(r.Restarted);
  EXPECT_EQ(r.Reason, silent.reason);
  EXPECT_EQ(r.Notes, silent.NotesFor(host.Log()));
  ASSERT_TRUE(r.Start.has_value());
  EXPECT_FALSE(r.Start->Started);
}

// The time a time-out names: every guarded runner kept from starting by a
// deadline that had passed says the deadline's whole span, not 0s.
TEST(DockerWaitNamed, EveryRunnerNamesTheDeadlineItWaitedFor) {
  testkit::FakePath path;
  for (const char* program : {"docker", "tmux"}) {
    path.Add(program, testkit::FakeProgram{.then = "exec sleep 600"});
  }
  const sys::Context ctx = sys::Context::Background().WithTimeout(150ms);

  // The first look hangs and spends the deadline; it names its own run or
  // the deadline, whichever is longer.
  const installer::ExecRunner read;
  const sys::CmdResult hung = read.Run(ctx, "docker", {"info"});
  const std::chrono::nanoseconds waited = std::max<std::chrono::nanoseconds>(hung.Duration, 150ms);
  EXPECT_EQ(hung.Err, "docker timed out after " + sys::FormatSpan(sys::RoundToMillis(waited)));
  ASSERT_TRUE(ctx.Done());

  const uninstaller::ExecCleanupRunner clean;
  const ExecStartRunner start;
  const ExecDebugShellRunner debug;
  const probe::ExecRunner probes;
  const installer::ExecImageRunner images;
  struct Case {
    const char* runner;
    std::function<sys::CmdResult()> run;
    std::string want;
  };
  const Case cases[] = {
      {"read-only",
       [&] {
         return read.Run(ctx, "docker",
                         {"ps", "-a", "--format", std::string(installer::kContainerListFormat)});
       },
       "docker timed out after 150ms"},
      {"cleanup",
       [&] {
         return clean.Run(ctx, "docker", {"rm", "-f", "vllm-test"});
       },
       "docker timed out after 150ms"},
      {"start",
       [&] {
         return start.Run(ctx, "tmux", {"new-session", "-d", "-s", "vllm", "-n", "shell"});
       },
       "tmux timed out after 150ms"},
      {"debug shell", [&] { return debug.Run(ctx, "tmux", {"-V"}); }, "tmux timed out after 150ms"},
      {"probe", [&] { return probes.Run(ctx, "tmux", {"ls"}); }, "tmux timed out after 150ms"},
      {"image", [&] { return images.Run(ctx, "docker", {"info"}); },
       "docker timed out after 150ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runner);
    const sys::CmdResult r = c.run();
    EXPECT_EQ(r.Err, c.want);
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_EQ(r.Duration, std::chrono::nanoseconds(0)) << "nothing started";
  }
  EXPECT_TRUE(path.Calls("tmux").empty());
}

TEST(DockerWaitNamed, TheStartPlanSaysHowLongDockerWasWaitedFor) {
  // Docker hangs: the host facts' "docker info" spends the whole deadline,
  // and the container probe after it is kept from starting. Its error still
  // names the deadline it waited for.
  testkit::FakePath path;
  path.AddScript("docker", "exec sleep 600\n");
  StateFixture fx;
  fx.ActivateProfile();
  const installer::ExecRunner read;
  FakePorts ports;
  const StartPlan plan =
      PlanStart(sys::Context::Background().WithTimeout(300ms),
                StartOptions{.Home = fx.Home(), .Read = &read, .Port = ports.Func()});
  EXPECT_EQ(plan.State, "docker unavailable");
  EXPECT_FALSE(plan.Startable);
  EXPECT_EQ(plan.DockerErr, "docker timed out after 300ms");
  EXPECT_EQ(plan.Notes, std::vector<std::string>{"Docker is not available (docker timed out after "
                                                 "300ms); the start was not attempted"});
}

}  // namespace silent_launch_test
}  // namespace
}  // namespace varnex::runtimeops
