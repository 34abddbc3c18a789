/*
 * Tests the read-only probe runner by what reaches the programs and by the exact text of each
 * refusal. testkit::FakePath supplies stub programs and a journal of their calls, which lets a
 * test tell a command that never started from one that started and failed. The selector rule and
 * the tables are also tested directly, and misbehaving stubs exercise the exit status, the time
 * limit and the output cap.
 */
#include "internal/probe/runner.hpp"

#include <gtest/gtest.h>

#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::probe {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace runner_test {

using namespace std::chrono_literals;

// Each call makes a new context, so the ten seconds apply to one command and not to a whole test.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(10s); }

// Spelled out instead of taken from tmuxListFormats, so an edit to that table shows up as failing
// tests. The two leading blanks are part of the value.
const std::string kWin = "  win #I: #W";

TEST(ProbeRunner, EveryAllowedFormRuns) {
  testkit::FakePath path;
  // Each stub prints its own name, so Stdout later proves which program ran.
  path.Add("tmux", {.out = "tmux ran\n"});
  path.Add("xpu-smi", {.out = "xpu-smi ran\n"});
  struct Case {
    std::string program;
    std::vector<std::string> args;
  };
  // Covers both orders of -t and -F, the "=" prefix for an exact session name, and upper-case hex
  // in an address. Unlike the tmux flags, -d and -j may be repeated for discovery.
  const Case cases[] = {
      {"tmux", {"ls"}},
      {"tmux", {"list-windows", "-t", "vllm", "-F", kWin}},
      {"tmux", {"list-windows", "-F", kWin, "-t", "vllm"}},
      {"tmux", {"list-windows", "-t", "vllm_2-b", "-F", kWin}},
      {"tmux", {"list-windows", "-t", "=vllm", "-F", kWin}},
      {"xpu-smi", {"discovery"}},
      {"xpu-smi", {"discovery", "-j"}},
      {"xpu-smi", {"discovery", "-d", "0", "-j", "-d", "0000:03:00.0", "-j"}},
      {"xpu-smi", {"stats", "-d", "0"}},
      {"xpu-smi", {"stats", "-d", "12", "-j"}},
      {"xpu-smi", {"stats", "-j", "-d", "0000:03:00.0"}},
      {"xpu-smi", {"stats", "-d", "0000:AF:00.0"}},
      {"xpu-smi", {"config", "-d", "1"}},
      {"xpu-smi", {"config", "-d", "0000:03:00.0"}},
  };
  ExecRunner runner;
  std::vector<std::string> want;
  for (const auto& c : cases) {
    // Run builds its text with the same function, so comparing against it proves that the text is
    // passed on, not how it is quoted.
    const std::string display = sys::CommandText(c.program, c.args);
    SCOPED_TRACE(display);
    CommandResult r = runner.Run(Ctx(), c.program, c.args);
    EXPECT_TRUE(r.Success) << r.Err;
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Command, display);
    EXPECT_EQ(r.Stdout, c.program + " ran\n");
    // Stops before back() is called on an empty list, which would be undefined behaviour.
    ASSERT_FALSE(path.Calls(c.program).empty());
    // The arguments must arrive unsplit: kWin contains blanks and a "#", which a shell in between
    // would have treated as separators and a comment.
    EXPECT_EQ(path.Calls(c.program).back().argv, c.args);
    want.push_back(display);
  }
  // One entry per case in the same order: nothing ran twice, and no extra command was started
  // along the way.
  EXPECT_EQ(path.Journal(), want);
}

TEST(ProbeRunner, RefusalsRunNothing) {
  testkit::FakePath path;
  // docker and sudo get stubs too, so a wrongly admitted call to them would appear in the journal
  // instead of failing as a program that was not found.
  for (const char* p : {"tmux", "xpu-smi", "docker", "sudo"}) path.Add(p, {});
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string err;
  };
  const std::string stats_text =
      "xpu-smi stats requires -d <device> (bare stats prints help, not stats)";
  const std::string config_text =
      "xpu-smi config is read-only here: only `config -d <device>` (no setter flags)";
  // Where a case breaks two rules, its text pins the order of the checks: "vllm.1" with an
  // unlisted format is reported for the session, and a lone "-a" as an unknown flag, not as one
  // lacking a value.
  const Case cases[] = {
      {"tmux", {}, "tmux requires a read-only subcommand"},
      {"tmux", {"ls", "-F", "#{session_name}"}, "tmux ls takes no arguments"},
      {"tmux", {"ls", "vllm"}, "tmux ls takes no arguments"},
      {"tmux",
       {"kill-server"},
       "tmux subcommand \"kill-server\" is not allowed (read-only: ls, list-windows)"},
      {"tmux",
       {"-L", "x", "ls"},
       "tmux subcommand \"-L\" is not allowed (read-only: ls, list-windows)"},
      {"tmux", {"list-windows", "-t"}, "tmux list-windows -t requires a session name"},
      {"tmux", {"list-windows", "-t", "vllm", "-F"}, "tmux list-windows -F requires a format"},
      {"tmux",
       {"list-windows", "-a"},
       "tmux list-windows flag \"-a\" is not allowed (read-only: -t, -F)"},
      {"tmux",
       {"list-windows", "-t", "vllm", "-F", kWin, "-a", "x"},
       "tmux list-windows flag \"-a\" is not allowed (read-only: -t, -F)"},
      {"tmux",
       {"list-windows", "-t", "vllm"},
       "tmux list-windows requires -t <session> and -F <format>"},
      {"tmux",
       {"list-windows", "-F", kWin},
       "tmux list-windows requires -t <session> and -F <format>"},
      {"tmux", {"list-windows"}, "tmux list-windows requires -t <session> and -F <format>"},
      {"tmux",
       {"list-windows", "-t", "vllm:0", "-F", kWin},
       "tmux session \"vllm:0\" is not a plain identifier"},
      {"tmux",
       {"list-windows", "-t", "", "-F", kWin},
       "tmux session \"\" is not a plain identifier"},
      {"tmux",
       {"list-windows", "-t", "vllm.1", "-F", "#{window_name}"},
       "tmux session \"vllm.1\" is not a plain identifier"},
      {"tmux",
       {"list-windows", "-t", "vllm", "-F", "#{window_name}"},
       "tmux -F format \"#{window_name}\" is not on the read-only allowlist"},
      {"tmux",
       {"list-windows", "-t", "vllm", "-F", "win #I: #W"},
       "tmux -F format \"win #I: #W\" is not on the read-only allowlist"},
      {"tmux",
       {"list-windows", "-t", "vllm", "-F", kWin, "-F", "#{pane_pid}"},
       "tmux list-windows -F may be given only once"},
      {"xpu-smi", {}, "xpu-smi requires a read-only subcommand"},
      {"xpu-smi",
       {"updatefw"},
       "xpu-smi subcommand \"updatefw\" is not allowed (read-only: stats, discovery, config)"},
      {"xpu-smi",
       {"-j", "discovery"},
       "xpu-smi subcommand \"-j\" is not allowed (read-only: stats, discovery, config)"},
      {"xpu-smi", {"stats"}, stats_text},
      {"xpu-smi", {"stats", "-j"}, stats_text},
      {"xpu-smi",
       {"stats", "-d", "card0"},
       "xpu-smi device selector \"card0\" is not a numeric id or PCI BDF"},
      {"xpu-smi",
       {"stats", "-d", "-1"},
       "xpu-smi device selector \"-1\" is not a numeric id or PCI BDF"},
      {"xpu-smi",
       {"stats", "-d", "0000.03.00"},
       "xpu-smi device selector \"0000.03.00\" is not a numeric id or PCI BDF"},
      {"xpu-smi",
       {"stats", "-d", "0", "-e"},
       "xpu-smi flag \"-e\" is not allowed (read-only: -d, -j)"},
      {"xpu-smi", {"stats", "-j", "-d"}, "xpu-smi -d requires a device selector"},
      {"xpu-smi", {"config"}, config_text},
      {"xpu-smi", {"config", "-d"}, config_text},
      {"xpu-smi", {"config", "-d", "0", "--pciedowngrade", "0"}, config_text},
      {"xpu-smi", {"config", "-d", "0", "-j"}, config_text},
      {"xpu-smi", {"config", "-d", "card0"}, config_text},
      {"xpu-smi", {"config", "-j", "-d", "0"}, config_text},
      {"xpu-smi", {"discovery", "-d"}, "xpu-smi -d requires a device selector"},
      {"xpu-smi",
       {"discovery", "--json"},
       "xpu-smi flag \"--json\" is not allowed (read-only: -d, -j)"},
      {"xpu-smi",
       {"discovery", "-d", "0 1"},
       "xpu-smi device selector \"0 1\" is not a numeric id or PCI BDF"},
      {"docker", {"info"}, "command \"docker\" is not on the read-only allowlist (xpu-smi, tmux)"},
      {"sudo",
       {"-n", "xpu-smi", "discovery"},
       "command \"sudo\" is not on the read-only allowlist (xpu-smi, tmux)"},
      {"/usr/bin/tmux",
       {"ls"},
       "command \"/usr/bin/tmux\" is not on the read-only allowlist (xpu-smi, tmux)"},
  };
  ExecRunner runner;
  for (const auto& c : cases) {
    const std::string display = sys::CommandText(c.program, c.args);
    SCOPED_TRACE(sys::Quote(display));
    // The rule is asked directly first and then through Run, which shows that Run passes the
    // refusal text on unchanged.
    auto allowed = allowProbeCommand(c.program, c.args);
    // An accepted command has no error to read, so the test ends here, skipping the remaining
    // cases.
    ASSERT_FALSE(allowed.ok());
    EXPECT_EQ(allowed.error().message(), c.err);
    testkit::ExpectRefused(runner.Run(Ctx(), c.program, c.args), display, c.err);
  }
  // Checked once after the loop, which covers both the direct checks and the calls through Run.
  EXPECT_EQ(path.Journal(), std::vector<std::string>{});
}

TEST(ProbeRunner, HostileCharactersRefused) {
  testkit::FakePath path;
  path.Add("tmux", {});
  path.Add("xpu-smi", {});
  const std::vector<std::string>& hostile = testkit::HostileArgs();
  ExecRunner runner;
  for (const auto& bad : hostile) {
    // Each attempt is an admitted form with the bad text appended to one argument, so nothing but
    // that suffix can cause the refusal. Session, format, subcommand and selector each get a turn.
    const std::vector<std::pair<std::string, std::vector<std::string>>> tries = {
        {"tmux", {"list-windows", "-t", "vllm" + bad, "-F", kWin}},
        {"tmux", {"list-windows", "-t", "vllm", "-F", kWin + bad}},
        {"tmux", {"ls" + bad}},
        {"xpu-smi", {"stats", "-d", "0" + bad}},
        {"xpu-smi", {"discovery" + bad}},
        {"xpu-smi", {"config", "-d", "0000:03:00.0" + bad}},
    };
    for (const auto& [program, args] : tries) {
      SCOPED_TRACE(sys::Quote(sys::CommandText(program, args)));
      CommandResult r = runner.Run(Ctx(), program, args);
      // The message is not compared, because the rule that catches the text depends on its
      // position: after "ls" it makes an unknown subcommand, after "0" a bad selector. A timeout
      // also gives -1, so the zero duration and the empty journal are what mark a refusal.
      EXPECT_EQ(r.ExitCode, -1);
      EXPECT_EQ(r.Duration.count(), 0);
      EXPECT_FALSE(r.Err.empty());
    }
  }
  EXPECT_EQ(path.Journal(), std::vector<std::string>{});
}

TEST(ProbeRunner, DeviceSelector) {
  struct Case {
    std::string s;
    bool ok;
  };
  // "1.0" has admitted characters but no colon, while "0000:0g:00.0" has colons but a letter that
  // is not hex. The trailing blank shows that nothing is trimmed, and ":" that characters are
  // checked, not the layout of an address.
  const Case cases[] = {
      {"0", true},
      {"12", true},
      {"0000:03:00.0", true},
      {"0000:af:00.0", true},
      {"03:00.0", true},
      {":", true},
      {"", false},
      {"card0", false},
      {"0x1", false},
      {"1.0", false},
      {"-1", false},
      {"0000:03:00.0 ", false},
      {"0000:0g:00.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isDeviceSelector(c.s), c.ok) << sys::Quote(c.s);
}

// Repeats the tables by value, so admitting another format or subcommand also requires an edit
// here.
TEST(ProbeRunner, Tables) {
  EXPECT_EQ(tmuxListFormats.size(), 1u);
  EXPECT_EQ(tmuxListFormats[0], "  win #I: #W");
  EXPECT_EQ(b70DeviceIDs.size(), 1u);
  EXPECT_EQ(b70DeviceIDs[0], "e223");
  // Order counts in this comparison. AllowXpuSmi spells the three names out in its refusal text,
  // so a change to the table has to be made there as well.
  EXPECT_EQ(std::vector<std::string_view>(xpuSubcommands.begin(), xpuSubcommands.end()),
            (std::vector<std::string_view>{"stats", "discovery", "config"}));
}

TEST(ProbeRunner, Failures) {
  // The xpu-smi stub's script calls head and sleep, so these have to be reachable through the fake
  // path.
  testkit::FakePath path({"sh", "sleep", "head"});
  path.Add("tmux", {.err = "no server running on /tmp/tmux-0/default\n", .exit_code = 1});
  // Writes 300,000 bytes to stderr, above the 262,144 (256 * 1024) kept, then outlasts the 300 ms
  // limit below. One run thus tests the cap and the timeout together.
  path.Add("xpu-smi", {.then = "head -c 300000 /dev/zero >&2; sleep 5"});
  ExecRunner runner;
  CommandResult ls = runner.Run(Ctx(), "tmux", {"ls"});
  // A command that ran and failed keeps its own exit code, and its stderr stays separate from the
  // summary in Err.
  EXPECT_EQ(ls.ExitCode, 1);
  EXPECT_EQ(ls.Err, "tmux exited with status 1");
  EXPECT_EQ(ls.Stderr, "no server running on /tmp/tmux-0/default\n");
  CommandResult slow =
      runner.Run(sys::Context::Background().WithTimeout(300ms), "xpu-smi", {"discovery", "-j"});
  EXPECT_EQ(slow.ExitCode, -1);
  // Compares the prefix alone, because the rest of the message is not fixed here.
  EXPECT_TRUE(slow.Err.starts_with("xpu-smi timed out after ")) << slow.Err;
  EXPECT_EQ(slow.Stderr.size(), 262144u);  // what was captured before the kill
}

}  // namespace runner_test
}  // namespace
}  // namespace varnex::probe
