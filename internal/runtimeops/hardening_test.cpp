// The runtime operations beside a tmux session that only looks like ours
// ("vllm-dev" with its own "vllm-server" window), a debug work directory that
// tmux would read as a command, and a profile that is a symbolic link.
#include <gtest/gtest.h>
#include <unistd.h>

#include "internal/installer/runners/runner.hpp"
#include "internal/runtimeops/debug_shell.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/profile_edit.hpp"
#include "internal/runtimeops/start_plan.hpp"
#include "internal/runtimeops/start_runner.hpp"
#include "internal/runtimeops/stop.hpp"
#include "internal/runtimeops/window_view.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"

namespace varnex::runtimeops {
namespace {

using namespace std::chrono_literals;
using testfakes::StateFixture;

sys::Context Ctx() { return sys::Context::Background().WithTimeout(30s); }

const std::vector<std::string> kDevWindows = {"editor", "vllm-server"};

// A private tmux server holding only "vllm-dev", a docker that answers and
// lists nothing, and an active profile.
struct LookAlike {
  testkit::TmuxServer tmux;
  testkit::FakePath path{{"sh", "sleep", "cat", "true", "tmux"}};
  StateFixture fx;
  installer::ExecRunner read;
  uninstaller::ExecCleanupRunner cleanup;

  LookAlike() {
    path.Add("docker", {.then = "case \"$1\" in info) echo 'Server Version: 27.5.1' ;; esac"});
    fx.ActivateProfile({{"PORT", std::to_string(testkit::FreePort())}});
    EXPECT_TRUE(tmux.Run({"new-session", "-d", "-s", "vllm-dev", "-n", "editor"}));
    EXPECT_TRUE(tmux.Run({"new-window", "-d", "-t", "vllm-dev:", "-n", "vllm-server"}));
  }
  StopOptions StopOpts() const {
    return StopOptions{.Home = fx.Home(), .Read = &read, .Mut = &cleanup};
  }
};

TEST(LookAlikeSession, StopSeesNothingAndKillsNothing) {
  LookAlike h;
  StopPlan plan = PlanStop(Ctx(), h.StopOpts());
  EXPECT_TRUE(plan.TmuxAvailable);
  EXPECT_FALSE(plan.TmuxWindowFound);
  EXPECT_EQ(plan.State, "not running");
  EXPECT_FALSE(plan.Stoppable);

  StopReport stopped = ExecuteStop(Ctx(), h.StopOpts());
  EXPECT_EQ(stopped.TmuxResult, "not found");
  EXPECT_FALSE(stopped.Mutated);
  ASSERT_FALSE(stopped.Notes.empty());
  EXPECT_NE(stopped.Notes[0], "Stop complete; only the selected Varnex runtime was stopped.");
  EXPECT_EQ(h.tmux.Windows("vllm-dev"), kDevWindows);
}

TEST(LookAlikeSession, StartAndViewProbesSeeNoSession) {
  LookAlike h;
  StartTmux start = gatherStartTmux(Ctx(), h.read);
  EXPECT_TRUE(start.Server);
  EXPECT_FALSE(start.Session);
  EXPECT_FALSE(start.Window);
  ViewPlan view = PlanView(Ctx(), &h.read);
  EXPECT_FALSE(view.SessionFound);
  EXPECT_FALSE(view.WindowFound);
  EXPECT_FALSE(view.TargetPresent);
  ServerWindow server = gatherServerWindow(Ctx(), h.read);
  EXPECT_TRUE(server.TmuxAvailable);
  EXPECT_FALSE(server.Found);

  // With a session "vllm" but no server window in it, still no window.
  ASSERT_TRUE(h.tmux.Run({"new-session", "-d", "-s", "vllm", "-n", "shell"}));
  start = gatherStartTmux(Ctx(), h.read);
  EXPECT_TRUE(start.Session);
  EXPECT_FALSE(start.Window);
  EXPECT_FALSE(gatherServerWindow(Ctx(), h.read).Found);

  // Its own server window is found.
  ASSERT_TRUE(h.tmux.Run({"new-window", "-d", "-t", "=vllm:", "-n", "vllm-server"}));
  start = gatherStartTmux(Ctx(), h.read);
  EXPECT_TRUE(start.Window);
  EXPECT_TRUE(gatherServerWindow(Ctx(), h.read).Found);
  EXPECT_TRUE(PlanView(Ctx(), &h.read).TargetPresent);
}

TEST(LookAlikeSession, StartOpensItsWindowInTheExactSession) {
  LookAlike h;
  ASSERT_TRUE(h.tmux.Run({"new-session", "-d", "-s", "vllm", "-n", "shell"}));
  ExecStartRunner start;
  CmdResult r = start.Run(
      Ctx(), "tmux",
      {"new-window", "-t", std::string(kNewWindowTarget), "-n", "vllm-server", "sleep 30"});
  EXPECT_TRUE(r.Success) << r.Err << r.Stderr;
  EXPECT_EQ(h.tmux.Windows("vllm"), (std::vector<std::string>{"shell", "vllm-server"}));
  EXPECT_EQ(h.tmux.Windows("vllm-dev"), kDevWindows);
}

TEST(LookAlikeSession, DebugShellCreatesTheSessionVllm) {
  LookAlike h;
  ExecDebugShellRunner runner;
  DebugShellPlan plan = PlanDebugShell(Ctx(), h.fx.Home(), &runner);
  EXPECT_TRUE(plan.TmuxAvailable);
  EXPECT_FALSE(plan.SessionFound);
  EXPECT_FALSE(plan.WindowFound);
  EXPECT_EQ(plan.Target, "vllm:debug");

  DebugShellPrep prep = PrepareDebugShell(Ctx(), h.fx.Home(), &runner);
  ASSERT_TRUE(prep.OK) << prep.Err;
  EXPECT_TRUE(prep.SessionCreated);
  EXPECT_TRUE(prep.WindowCreated);
  EXPECT_EQ(h.tmux.Windows("vllm"), (std::vector<std::string>{"shell", "debug"}));
  EXPECT_EQ(h.tmux.Windows("vllm-dev"), kDevWindows);

  // The hand-off names the window exactly; tmux finds it.
  const auto argv = DebugShellHandoffArgv(false);
  EXPECT_EQ(argv, (std::vector<std::string>{"tmux", "attach-session", "-t", "=vllm:=debug"}));
  EXPECT_EQ(h.tmux.Run({"display-message", "-p", "-t", argv[3], "#{session_name}:#{window_name}"}),
            "vllm:debug\n");
}

// tmux expands "#(...)" in a -c directory: a work directory holding "#" is
// refused before tmux runs, on a logging fake and on a real server.
TEST(DebugShellWorkdir, HashIsRefusedBeforeTmuxRuns) {
  testkit::TempDir dir;
  const std::string marker = dir.Path("ran");
  const std::string hostile = dir.path() + "/#(touch " + marker + ")";
  const std::vector<std::vector<std::string>> forms = {
      {"new-session", "-d", "-s", "vllm", "-n", "shell", "-c", hostile},
      {"new-window", "-d", "-t", "=vllm:", "-n", "debug", "-c", hostile},
      {"new-window", "-d", "-t", "=vllm:", "-n", "debug", "-c", "/tmp/#{pane_pid}"},
  };
  ExecDebugShellRunner runner;
  {
    testkit::FakePath path;
    path.Add("tmux", {});
    for (const auto& args : forms) {
      // The work directory is the argument refused.
      testkit::ExpectRefused(runner.Run(Ctx(), "tmux", args), sys::CommandText("tmux", args),
                             "tmux " + args.front() + ": argument 8 " + sys::ShownArg(args.back()) +
                                 " is not allowed there (debug shell: only the fixed =vllm:=debug "
                                 "checks/creates/handoff)");
    }
    EXPECT_TRUE(path.Journal().empty()) << sys::FormatList(path.Journal());
  }
  {
    LookAlike h;
    ASSERT_TRUE(h.tmux.Run({"new-session", "-d", "-s", "vllm", "-n", "shell"}));
    for (const auto& args : forms) EXPECT_FALSE(runner.Run(Ctx(), "tmux", args).Success);
    // The preparation refuses a home whose path holds "#" the same way.
    const std::string home = dir.Mkdir("#(touch " + marker + ")");
    DebugShellPrep prep = PrepareDebugShell(Ctx(), home, &runner);
    EXPECT_FALSE(prep.OK);
    EXPECT_EQ(prep.Err, "working directory is not a usable absolute path: " + home);
    EXPECT_EQ(h.tmux.Windows("vllm"), std::vector<std::string>{"shell"});
    EXPECT_EQ(h.tmux.Windows("vllm-dev"), kDevWindows);
  }
  usleep(200 * 1000);  // what tmux would have run in the background
  EXPECT_FALSE(sys::PathExists(marker));
}

TEST(ProfileEditHardening, ALinkedProfileStaysALink) {
  StateFixture fx;
  const std::string real = fx.WriteProfile({}, "real.env");
  ASSERT_TRUE(sys::WriteFileAtomic(real, *sys::ReadFile(real), 0600).ok());
  // The file the link leads to lies in the profile folder, as every profile
  // read must.
  const std::string target = fx.Path("profiles/kept/kept.env");
  ASSERT_TRUE(sys::MkdirAll(sys::DirName(target), 0755).ok());
  ASSERT_EQ(::rename(real.c_str(), target.c_str()), 0);
  const std::string link = fx.Path("profiles/generated/linked.env");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

  EditResult r = ApplyProfileEdit(fx.Home(), link, "PORT", "8123");
  ASSERT_TRUE(r.Wrote) << r.Err;
  EXPECT_TRUE(sys::IsSymlink(link));
  EXPECT_NE(sys::ReadFile(target).value_or("").find("8123"), std::string::npos);
  EXPECT_EQ(sys::FileMode(target), 0600);

  // A link that leads out of the profile folder is neither read nor written.
  testkit::TempDir elsewhere;
  const std::string outside = elsewhere.Write("out.env", *sys::ReadFile(target));
  const std::string out_link = fx.Path("profiles/generated/out.env");
  ASSERT_EQ(::symlink(outside.c_str(), out_link.c_str()), 0);
  EditResult out = ApplyProfileEdit(fx.Home(), out_link, "PORT", "8125");
  EXPECT_FALSE(out.Wrote);
  EXPECT_TRUE(
      out.Err.starts_with("The profile could not be read: refusing to read a profile "
                          "outside the profile root"))
      << out.Err;
  EXPECT_EQ(elsewhere.Read("out.env"), *sys::ReadFile(target));

  // A link to a folder is refused and nothing is written.
  const std::string to_dir = fx.Path("profiles/generated/dir.env");
  ASSERT_EQ(::symlink(elsewhere.Mkdir("folder").c_str(), to_dir.c_str()), 0);
  EditResult refused = ApplyProfileEdit(fx.Home(), to_dir, "PORT", "8124");
  EXPECT_FALSE(refused.Wrote);
  EXPECT_TRUE(sys::IsSymlink(to_dir));
  EXPECT_EQ(sys::ListDir(elsewhere.Path("folder"))->size(), 0u);
}

// The refusal names the container that is taken, whatever order the compiler
// evaluates the refusal's arguments in.
TEST(ProfileEditHardening, DuplicateContainerRefusalNamesIt) {
  StateFixture fx;
  const std::string mine = fx.WriteProfile({{"CONTAINER_NAME", "vllm-mine"}}, "mine.env");
  fx.WriteProfile({{"CONTAINER_NAME", "vllm-taken"}}, "other.env");
  EditResult r = ApplyProfileEdit(fx.Home(), mine, "CONTAINER_NAME", "vllm-taken");
  EXPECT_FALSE(r.Wrote);
  EXPECT_NE(r.Err.find("already uses the container name vllm-taken."), std::string::npos) << r.Err;
  EXPECT_EQ(r.NewValue, "vllm-taken");
}

}  // namespace
}  // namespace varnex::runtimeops
