/*
 * Checks GatherTmux twice over: against a real tmux, for the command forms and wordings that tmux
 * itself decides, and against ScriptedRunner, for failures that are hard to provoke. The scripted
 * cases compare the whole returned state and the commands that were asked, so they also show when
 * the window listing is left out. The last test covers nonEmptyLines alone.
 */
#include "internal/probe/tmux.hpp"

#include <gtest/gtest.h>

#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::probe {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace tmux_test {

using namespace std::chrono_literals;

sys::Context Ctx() { return sys::Context::Background().WithTimeout(10s); }

// A runner that answers from a script and records what it was asked.
class ScriptedRunner : public Runner {
 public:
  std::vector<CommandResult> answers;
  // Mutable because Run is const in the interface but has to record each call.
  mutable std::vector<std::vector<std::string>> asked;
  CommandResult Run(const sys::Context&, const std::string& name,
                    const std::vector<std::string>& args) const override {
    std::vector<std::string> argv = {name};
    argv.insert(argv.end(), args.begin(), args.end());
    asked.push_back(argv);
    // The call just recorded picks its answer, so the first Run gets answers[0]. A call beyond the
    // script makes at() throw instead of returning a made-up result.
    CommandResult r = answers.at(asked.size() - 1);
    // The command text is built from the real arguments, which lets the cases expect "tmux ls"
    // without scripting it.
    r.Command = sys::CommandText(name, args);
    return r;
  }
};

CommandResult Ok(std::string out) {
  CommandResult r;
  r.Success = true;
  r.ExitCode = 0;
  r.Stdout = std::move(out);
  return r;
}

// Ended without an exit status of its own: refused, or killed at its time.
CommandResult Refused(std::string err) {
  CommandResult r;
  r.Err = std::move(err);
  r.ExitCode = -1;
  return r;
}

// Exit code 1 means that tmux ran to its end, so its words are examined for "nothing there"; with
// the -1 of Refused they are not considered at all.
CommandResult Failed(std::string err, std::string stderr_text = "") {
  CommandResult r;
  r.Err = std::move(err);
  r.ExitCode = 1;
  r.Stderr = std::move(stderr_text);
  return r;
}

TEST(GatherTmux, RealTmuxListsSessionAndWindows) {
  testkit::TempHome home;  // no personal tmux configuration
  testkit::TmuxServer tmux;
  ASSERT_TRUE(tmux.Run({"new-session", "-d", "-s", "vllm", "-n", "shell"}));
  // The colon after the name targets the session and leaves the index to tmux, which takes the
  // next free one.
  ASSERT_TRUE(tmux.Run({"new-window", "-t", "vllm:", "-n", "vllm-server"}));
  // Created last but expected first below, so the listing does not follow the order of creation.
  ASSERT_TRUE(tmux.Run({"new-session", "-d", "-s", "other"}));
  TmuxState st = GatherTmux(Ctx(), ExecRunner{}, "vllm");
  EXPECT_TRUE(st.Available);
  EXPECT_EQ(st.Command, "tmux ls");
  EXPECT_EQ(st.Err, "");
  EXPECT_EQ(st.Warnings, std::vector<std::string>{});
  ASSERT_EQ(st.Sessions.size(), 2u);
  // Only the beginning is compared, because the rest of a line from "tmux ls" holds details such
  // as the creation time.
  EXPECT_TRUE(st.Sessions[0].starts_with("other: 1 windows")) << st.Sessions[0];
  EXPECT_TRUE(st.Sessions[1].starts_with("vllm: 2 windows")) << st.Sessions[1];
  // The indexes 0 and 1 hold for tmux's default settings; a personal base-index would shift them,
  // hence the temporary home.
  EXPECT_EQ(st.Windows, (std::vector<std::string>{"  win 0: shell", "  win 1: vllm-server"}));
}

TEST(GatherTmux, RealTmuxWithoutServerOrSession) {
  testkit::TempHome home;
  testkit::TmuxServer tmux;
  // No session has been created yet, so "tmux ls" fails with a message that there is no server.
  // That is an answer, and the warning therefore says "unavailable" and not "did not answer".
  TmuxState none = GatherTmux(Ctx(), ExecRunner{}, "vllm");
  EXPECT_FALSE(none.Available);
  EXPECT_EQ(none.Err, "tmux exited with status 1");
  EXPECT_EQ(none.Warnings, std::vector<std::string>{"tmux unavailable: tmux exited with status 1"});
  EXPECT_TRUE(none.Sessions.empty());

  // Creating a session also starts the server, so now the first listing succeeds and only the one
  // for "vllm" fails.
  ASSERT_TRUE(tmux.Run({"new-session", "-d", "-s", "other"}));
  TmuxState other = GatherTmux(Ctx(), ExecRunner{}, "vllm");
  EXPECT_TRUE(other.Available);
  EXPECT_EQ(other.Sessions.size(), 1u);
  EXPECT_TRUE(other.Windows.empty());
  EXPECT_EQ(other.Warnings,
            std::vector<std::string>{"tmux list-windows: session vllm not found or unreadable"});
}

TEST(GatherTmux, TmuxNotInstalled) {
  testkit::FakePath path;
  TmuxState st = GatherTmux(Ctx(), ExecRunner{}, "vllm");
  EXPECT_FALSE(st.Available);
  EXPECT_EQ(st.Err, "tmux not found on PATH");
  // A program that could not be run would otherwise be classed as unseen; the "not found on PATH"
  // ending moves it to the "unavailable" wording.
  EXPECT_EQ(st.Warnings, std::vector<std::string>{"tmux unavailable: tmux not found on PATH"});
}

TEST(GatherTmux, ScriptedAnswers) {
  struct Case {
    const char* name;
    std::vector<CommandResult> answers;
    TmuxState want;
    // The number of commands expected: 1 where the failure of "tmux ls" must end the work, 2 where
    // the windows are asked for as well.
    size_t runs;
  };
  // The wanted states are filled by position: Available, Command, Sessions, Windows, Warnings,
  // Err, Unseen, where a left-out last value means false. The socket case shows how fine the line
  // is: "error connecting to" counts as no server only with "(No such file or directory)" at its
  // end, so "(Permission denied)" gives Unseen. In the last case Available and Unseen are both
  // true, since the sessions were listed but the windows were not.
  const Case cases[] = {
      {"lines with CR LF and blank lines",
       {Ok("vllm: 2 windows (created x)\r\n\n  \n"),
        Ok("  win 0: shell\r\n\n  win 1: vllm-server\n")},
       {true,
        "tmux ls",
        {"vllm: 2 windows (created x)"},
        {"  win 0: shell", "  win 1: vllm-server"},
        {},
        ""},
       2},
      {"windows asked even with no session line",
       {Ok(""), Ok("  win 0: shell\n")},
       {true, "tmux ls", {}, {"  win 0: shell"}, {}, ""},
       2},
      // A listing that failed for another reason than tmux saying nothing is
      // there was not seen: nothing is counted absent on it.
      {"ls refused",
       {Refused("tmux form refused")},
       {false,
        "tmux ls",
        {},
        {},
        {"tmux did not answer: tmux form refused"},
        "tmux form refused",
        true},
       1},
      {"ls timed out",
       {Refused("tmux timed out after 5s")},
       {false,
        "tmux ls",
        {},
        {},
        {"tmux did not answer: tmux timed out after 5s"},
        "tmux timed out after 5s",
        true},
       1},
      {"ls denied its socket",
       {Failed("tmux exited with status 1",
               "error connecting to /tmp/tmux-0/default (Permission denied)\n")},
       {false,
        "tmux ls",
        {},
        {},
        {"tmux did not answer: error connecting to /tmp/tmux-0/default (Permission denied)"},
        "tmux exited with status 1",
        true},
       1},
      {"no server",
       {Failed("tmux exited with status 1", "no server running on /tmp/tmux-0/default\n")},
       {false,
        "tmux ls",
        {},
        {},
        {"tmux unavailable: tmux exited with status 1"},
        "tmux exited with status 1"},
       1},
      {"ls failed without error text, with stderr",
       {Failed("", "  server exited unexpectedly \n")},
       {true, "tmux ls", {}, {}, {"tmux: server exited unexpectedly"}, ""},
       1},
      {"ls failed without error text or stderr",
       {Failed("")},
       {true, "tmux ls", {}, {}, {"tmux: no tmux server running"}, ""},
       1},
      {"list-windows found no session",
       {Ok("other: 1 windows\n"),
        Failed("tmux exited with status 1", "can't find session: vllm\n")},
       {true,
        "tmux ls",
        {"other: 1 windows"},
        {},
        {"tmux list-windows: session vllm not found or unreadable"},
        ""},
       2},
      {"list-windows failed otherwise",
       {Ok("vllm: 1 windows\n"), Failed("tmux exited with status 1")},
       {true,
        "tmux ls",
        {"vllm: 1 windows"},
        {},
        {"tmux list-windows: session vllm could not be read: tmux exited with status 1"},
        "",
        true},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner runner;
    runner.answers = c.answers;
    TmuxState st = GatherTmux(Ctx(), runner, "vllm");
    EXPECT_EQ(st, c.want);
    // Ends the test on a wrong count, because the lines below index the recorded commands.
    ASSERT_EQ(runner.asked.size(), c.runs);
    EXPECT_EQ(runner.asked[0], (std::vector<std::string>{"tmux", "ls"}));
    if (c.runs == 2) {
      // Spells out the exact-name target and the window format, so a change to either shows up
      // here.
      EXPECT_EQ(runner.asked[1], (std::vector<std::string>{"tmux", "list-windows", "-t", "=vllm",
                                                           "-F", "  win #I: #W"}));
    }
  }
}

TEST(GatherTmux, NonEmptyLines) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  // Blank lines vanish even when they hold tabs or a carriage return. On the others only trailing
  // carriage returns go, so "a \r\n" gives "a " with its blank, and the indentation of a window
  // line survives.
  const Case cases[] = {
      {"", {}},
      {"\n\n", {}},
      {" \t\n\r\n", {}},
      {"a\nb", {"a", "b"}},
      {"  win 0: x\r\r\n", {"  win 0: x"}},
      {"a \r\n", {"a "}},
  };
  for (const auto& c : cases) EXPECT_EQ(nonEmptyLines(c.text), c.want) << c.text;
}

}  // namespace tmux_test
}  // namespace
}  // namespace varnex::probe
