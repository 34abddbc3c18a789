// The cleanup runner's tmux forms against tmux's own target syntax: offsets,
// indexes and name prefixes must never reach another window or session.
#include <gtest/gtest.h>

#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"

namespace varnex::uninstaller {
namespace {

using namespace std::chrono_literals;

sys::Context Ctx() { return sys::Context::Background().WithTimeout(10s); }

// What a refusal says is admitted, after the verb and the argument refused.
const std::string kTmuxText = " (mutation: kill-session -t =vllm, kill-window -t =vllm:=<window>)";

// Targets that tmux would resolve to some window other than the one named.
const std::vector<std::string> kWindowTargets = {
    "vllm:vllm-server",   // a session "vllm-dev" answers for "vllm"
    "=vllm:vllm-server",  // a window "vllm-server-old" answers for "vllm-server"
    "vllm:=vllm-server",
    "=vllm:=-",   // the last window
    "=vllm:=-2",  // two windows back
    "=vllm:=+1",  // the next window
    "=vllm:=0",   // index 0, whatever its name
    "=vllm:=12",         "=vllm:-", "=vllm:0", "=vllm:!", "=vllm:=", "=vllm:@1",
};

TEST(KillWindowHardening, RefusedOnALoggingFake) {
  testkit::FakePath path;
  path.Add("tmux", {});
  ExecCleanupRunner runner;
  for (const auto& target : kWindowTargets) {
    const std::vector<std::string> args = {"kill-window", "-t", target};
    testkit::ExpectRefused(runner.Run(Ctx(), "tmux", args), sys::CommandText("tmux", args),
                           "tmux " + args.front() + ": argument 3 " + sys::ShownArg(args.back()) +
                               " is not allowed there" + kTmuxText);
  }
  for (const std::string session : {"vllm", "vllm-dev", "=vllm-dev", "=vllm:"}) {
    const std::vector<std::string> args = {"kill-session", "-t", session};
    testkit::ExpectRefused(runner.Run(Ctx(), "tmux", args), sys::CommandText("tmux", args),
                           "tmux " + args.front() + ": argument 3 " + sys::ShownArg(args.back()) +
                               " is not allowed there" + kTmuxText);
  }
  EXPECT_TRUE(path.Journal().empty()) << sys::FormatList(path.Journal());
}

// On a real server: "vllm-dev" with "editor" and "vllm-server", and "vllm"
// with "shell", "vllm-server-old" and "other".
TEST(KillWindowHardening, RealTmuxKeepsEveryOtherWindow) {
  testkit::TmuxServer tmux;
  testkit::FakePath path({"tmux"});
  ASSERT_TRUE(tmux.Run({"new-session", "-d", "-s", "vllm-dev", "-n", "editor"}));
  ASSERT_TRUE(tmux.Run({"new-window", "-d", "-t", "vllm-dev:", "-n", "vllm-server"}));
  ExecCleanupRunner runner;

  // No session "vllm": the exact forms reach nothing.
  EXPECT_FALSE(runner.Run(Ctx(), "tmux", {"kill-window", "-t", "=vllm:=vllm-server"}).Success);
  EXPECT_FALSE(runner.Run(Ctx(), "tmux", {"kill-session", "-t", "=vllm"}).Success);
  const std::vector<std::string> dev = {"editor", "vllm-server"};
  EXPECT_EQ(tmux.Windows("vllm-dev"), dev);

  ASSERT_TRUE(tmux.Run({"new-session", "-d", "-s", "vllm", "-n", "shell"}));
  ASSERT_TRUE(tmux.Run({"new-window", "-d", "-t", "=vllm:", "-n", "vllm-server-old"}));
  ASSERT_TRUE(tmux.Run({"new-window", "-d", "-t", "=vllm:", "-n", "other"}));
  const std::vector<std::string> ours = {"shell", "vllm-server-old", "other"};
  for (const auto& target : kWindowTargets) {
    EXPECT_FALSE(runner.Run(Ctx(), "tmux", {"kill-window", "-t", target}).Success) << target;
  }
  // The exact name of a window that is not there kills nothing either.
  EXPECT_FALSE(runner.Run(Ctx(), "tmux", {"kill-window", "-t", "=vllm:=vllm-server"}).Success);
  EXPECT_EQ(tmux.Windows("vllm"), ours);
  EXPECT_EQ(tmux.Windows("vllm-dev"), dev);

  // The window of exactly that name goes, and only it.
  CmdResult killed = runner.Run(Ctx(), "tmux", {"kill-window", "-t", "=vllm:=other"});
  EXPECT_TRUE(killed.Success) << killed.Err << killed.Stderr;
  EXPECT_EQ(tmux.Windows("vllm"), (std::vector<std::string>{"shell", "vllm-server-old"}));
  EXPECT_EQ(tmux.Windows("vllm-dev"), dev);

  EXPECT_TRUE(runner.Run(Ctx(), "tmux", {"kill-session", "-t", "=vllm"}).Success);
  EXPECT_TRUE(tmux.Windows("vllm").empty());
  EXPECT_EQ(tmux.Windows("vllm-dev"), dev);
}

}  // namespace
}  // namespace varnex::uninstaller
