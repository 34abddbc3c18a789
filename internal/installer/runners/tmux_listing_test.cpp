// What a tmux listing told: its lines, nothing to list (no server, no such
// session), or nothing known. tmux's own answers come from a real server on
// a private socket where one can be made, the rest from scripted results.

#include "internal/installer/runners/tmux_listing.hpp"

#include <gtest/gtest.h>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace tmux_listing_test {

using namespace std::chrono_literals;
using State = TmuxListing::State;
using testing::FailResult;
using testing::FailSaying;
using testing::OkResult;

// Every call builds a new context, so the ten seconds apply to one listing and not to the whole
// test.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(10s); }


// Feeds finished command results straight into TmuxListing::Of, so each kind of failure can be
// checked without a tmux server. "Absent" needs a plain statement from tmux that nothing is there;
// a failure that leaves the question open is "unseen".
TEST(TmuxListing, AFailureIsNothingThereOnlyWhenTmuxSaysSo) {
  const struct {
    const char* why;
    CmdResult result;
    State want;
    std::string said;
  } cases[] = {
      {"answered", OkResult("0:shell\r\n\n  1:vllm-server  \n"), State::kAnswered, ""},
      {"answered with nothing", OkResult(""), State::kAnswered, ""},
      {"no socket at all",
       FailSaying(1, "tmux exited with status 1",
            "error connecting to /tmp/tmux-1000/default (No such file or directory)\n"),
       State::kAbsent, "error connecting to /tmp/tmux-1000/default (No such file or directory)"},
      {"a socket nobody serves",
       FailSaying(1, "tmux exited with status 1", "no server running on /tmp/tmux-1000/default\n"),
       State::kAbsent, "no server running on /tmp/tmux-1000/default"},
      {"no such session", FailSaying(1, "tmux exited with status 1", "can't find session: vllm\n"),
       State::kAbsent, "can't find session: vllm"},
      {"a socket this user may not reach",
       FailSaying(1, "tmux exited with status 1",
            "error connecting to /tmp/tmux-1000/default (Permission denied)\n"),
       State::kUnseen, "error connecting to /tmp/tmux-1000/default (Permission denied)"},
      {"a server that died mid-answer",
       FailSaying(1, "tmux exited with status 1", "server exited unexpectedly\n"), State::kUnseen,
       "server exited unexpectedly"},
      {"a failure that printed nothing", FailResult(1, "tmux exited with status 1"), State::kUnseen,
       "tmux exited with status 1"},
      {"timed out, whatever it printed before",
       FailSaying(-1, "tmux timed out after 48s", "no server running on /tmp/tmux-1000/default\n"),
       State::kUnseen, "no server running on /tmp/tmux-1000/default"},
      {"refused", FailResult(-1, "tmux form [ls -a] is not allowed"), State::kUnseen,
       "tmux form [ls -a] is not allowed"},
  };
  // Two rules show in the table. Said() gives the printed text without its line end and falls back
  // to the error message when nothing was printed. The exit code counts as well as the text: "no
  // server running" with status 1 is absent, but the same words after a timeout, with -1, stay
  // unseen.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const TmuxListing l = TmuxListing::Of(c.result);
    EXPECT_EQ(l.state(), c.want);
    EXPECT_EQ(l.Said(), c.said);
    // Lines only from a listing that answered: a failed one is never empty.
    EXPECT_EQ(l.Lines() != nullptr, c.want == State::kAnswered);
  }
  // Takes the first table entry by position, so that entry has to stay first. Its text
  // "0:shell\r\n\n  1:vllm-server  \n" becomes two lines: the carriage return, the blank line and
  // the padding are gone.
  const TmuxListing answered = TmuxListing::Of(cases[0].result);
  ASSERT_NE(answered.Lines(), nullptr);
  EXPECT_EQ(*answered.Lines(), (std::vector<std::string>{"0:shell", "1:vllm-server"}));
}

// The steps build on one server and their order matters: first no server, then only "vllm-dev",
// then "vllm" beside it.
TEST(TmuxListing, RealTmuxAnswersAbsentAndListed) {
  testkit::TempHome home;
  testkit::TmuxServer tmux;
  const ExecRunner read;
  // No server yet: nothing there.
  const TmuxListing none = ListTmuxSessions(Ctx(), read);
  EXPECT_TRUE(none.Absent()) << none.Said();

  // This session comes first because tmux also accepts the start of a session name as a target.
  // Without the "=" in front of the target, asking for "vllm" would find "vllm-dev".
  ASSERT_TRUE(tmux.Run({"new-session", "-d", "-s", "vllm-dev"}));
  const TmuxListing sessions = ListTmuxSessions(Ctx(), read);
  ASSERT_TRUE(sessions.Answered()) << sessions.Said();
  EXPECT_FALSE(ListsVllmSession(*sessions.Lines()));
  // "vllm-dev" is not "vllm": no such session.
  const TmuxListing other = ListVllmWindows(Ctx(), read);
  EXPECT_TRUE(other.Absent()) << other.Said();

  // The first window is named here, since tmux would otherwise name it after the command it runs.
  ASSERT_TRUE(tmux.Run({"new-session", "-d", "-s", "vllm", "-n", "shell"}));
  ASSERT_TRUE(tmux.Run({"new-window", "-d", "-t", "=vllm:", "-n", "my work"}));
  EXPECT_TRUE(ListsVllmSession(*ListTmuxSessions(Ctx(), read).Lines()));
  const TmuxListing windows = ListVllmWindows(Ctx(), read);
  ASSERT_TRUE(windows.Answered()) << windows.Said();
  // Only the names are compared, as the first window index depends on tmux's settings.
  std::vector<std::string> names;
  for (const auto& line : *windows.Lines()) names.push_back(WindowNameOf(line));
  EXPECT_EQ(names, (std::vector<std::string>{"shell", "my work"}));
}

// The near misses cover a longer name, another case, an empty name and a trailing space: the match
// is exact and trims nothing.
TEST(TmuxListing, VarnexWindowsAreTheLayoutsOwn) {
  for (const char* own : {"shell", "vllm-server", "debug"}) EXPECT_TRUE(IsVarnexWindow(own)) << own;
  for (const char* other : {"mywork", "vllm-server-old", "Shell", "", "debug "}) {
    EXPECT_FALSE(IsVarnexWindow(other)) << other;
  }
  // Only the first colon separates the index, so a window name may hold colons itself.
  EXPECT_EQ(WindowNameOf("3:a:b"), "a:b");
  EXPECT_EQ(WindowNameOf("plain"), "plain");
}

}  // namespace tmux_listing_test
}  // namespace
}  // namespace varnex::installer
