#include "internal/installer/runners/runner.hpp"

#include <gtest/gtest.h>

#include "internal/installer/runners/docker_route.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace runner_test {

using namespace std::chrono_literals;

// The header's constants are string_views, which do not convert implicitly to std::string; these
// copies let the formats stand directly in the argument vectors below.
const std::string F1(kContainerListFormat);
const std::string F2(kOwnedContainerListFormat);
const std::string F3(kImageListFormat);
const std::string F4(kVolumeListFormat);
const std::string F5(kWindowListFormat);
const std::string C(kSgDockerInfo);

// Every program the runner knows, as a logging fake, plus curl.
void AddFakes(testkit::FakePath& path) {
  // Each fake prints its own name, so the output shows which program answered. curl has a fake
  // although Run never admits it: its refusal must then come from the allowlist and not from a
  // missing program.
  for (const char* p : {"docker", "tmux", "sg", "getent", "id", "df", "xpu-smi", "curl"}) {
    path.Add(p, {.out = std::string(p) + " ran\n"});
  }
}

// The deadline starts when the context is made, so each call gets a fresh ten seconds and a long
// table of cases cannot use up one shared limit.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(10s); }

// Runs admitted argument lists end to end and checks both sides: the result handed to the caller
// and the call the fake received.
TEST(ReadOnlyRunner, EveryAllowedFormRuns) {
  testkit::FakePath path;
  AddFakes(path);
  struct Case {
    std::string program;
    std::vector<std::string> args;
  };
  // Free slots get values that stretch their character rule: "my_Session-2" mixes cases, a digit,
  // an underscore and a hyphen, and "rel/./path_1" adds dots and slashes. The last sg case carries
  // a docker form as one quoted shell line. That line is no fixed argument, so it is admitted only
  // because ReadOnlyRefusal unpacks it and checks the docker form inside before it applies the
  // character rule.
  const Case cases[] = {
      {"docker", {"info"}},
      {"docker", {"ps", "-a", "--format", F1}},
      {"docker", {"ps", "-a", "--format", F2}},
      {"docker", {"images", "--format", F3}},
      {"docker", {"volume", "ls", "--format", F4}},
      {"docker", {"container", "inspect", "--format", std::string(kServerInspectFormat), "vllm-a"}},
      {"tmux", {"ls"}},
      {"tmux", {"list-windows", "-t", "vllm", "-F", F5}},
      {"tmux", {"list-windows", "-t", "my_Session-2", "-F", F5}},
      {"tmux", {"capture-pane", "-p", "-J", "-t", "=vllm:=vllm-server"}},
      {"tmux",
       {"list-panes", "-t", "=vllm:=vllm-server", "-F", std::string(kPaneStartCommandFormat)}},
      {"sg", {"docker", "-c", C}},
      {"sg", {"docker", "-c", std::string(kSgContainerList)}},
      {"sg", dockerVia(true, {"container", "inspect", "--format", std::string(kServerInspectFormat),
                              "vllm-a"})
                 .args},
      {"getent", {"group", "render"}},
      {"getent", {"group", "docker_users-1"}},
      {"id", {"-nG"}},
      {"id", {"-u"}},
      {"df", {"-Pk", "/home/user/varnex-models"}},
      {"df", {"-Pk", "rel/./path_1"}},
      {"xpu-smi", {"discovery"}},
      {"xpu-smi", {"discovery", "-j"}},
  };
  ExecRunner runner;
  // Collects the command texts in the order they ran, for comparison with the whole journal after
  // the loop.
  std::vector<std::string> want_journal;
  for (const auto& c : cases) {
    const std::string display = sys::CommandText(c.program, c.args);
    SCOPED_TRACE(display);
    CmdResult r = runner.Run(Ctx(), c.program, c.args);
    EXPECT_TRUE(r.Success) << r.Err;
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Command, display);
    EXPECT_EQ(r.Stdout, c.program + " ran\n");
    // A refusal reports a duration of zero, so a positive one is further proof that a process was
    // started and timed.
    EXPECT_GT(r.Duration.count(), 0);
    auto calls = path.Calls(c.program);
    // Calling back() on an empty vector is undefined, so the test has to stop here if the fake was
    // never called.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().argv, c.args);  // exactly these arguments, no shell in between
    want_journal.push_back(display);
  }
  // Comparing the whole journal catches extra calls as well as missing ones. An sg case adds just
  // its own entry, because the fake sg prints its line and does not go on to start docker.
  EXPECT_EQ(path.Journal(), want_journal);
}

// Each refusal must give its exact text, and the text shows which check refused. The character
// rule comes first, then the search for the program, then the match against its forms.
TEST(ReadOnlyRunner, RefusalsRunNothing) {
  testkit::FakePath path;
  AddFakes(path);
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string err;
  };
  // A refusal names the verb and the argument refused, then what is admitted.
  const std::string docker_text =
      " (read-only: info, ps -a --format, images --format, volume ls --format, "
      "container inspect --format <fixed> <vllm- container>)";
  // The inspect format on its own, so that cases can pair it with a wrong container name or a
  // wrong verb.
  const std::string I(kServerInspectFormat);
  const std::string tmux_text =
      " (read-only: ls, list-windows -t <session> -F <fixed>, capture-pane -p -J -t "
      "=vllm:=vllm-server, list-panes -t =vllm:=vllm-server -F <fixed>)";
  // Arguments are counted from 1 with the verb included: "ps -a" lacks argument 3, the --format.
  // When several forms share a beginning, the text follows the one that matches furthest, so
  // "discovery -j -d 0" is faulted at argument 3 and not at "-j". "vllm:0" and "/mnt/a:b" pass the
  // general character rule, which admits a colon, and fail only at the narrower rule of their
  // slot. "=vllm:=debug" fails earlier, because "=" is let through only inside a fixed argument.
  const Case cases[] = {
      {"docker", {"ps", "-a"}, "docker ps: argument 3 is missing" + docker_text},
      {"docker", {}, "docker without arguments is not allowed" + docker_text},
      {"docker", {"info", "-f"}, "docker info: argument 2 \"-f\" is one too many" + docker_text},
      {"docker",
       {"ps", "-a", "--format", F3},
       "docker ps: argument 4 \"{{.Repository}}:{{.Tag}}|{{.ID}}|{{.Size}}\" is not allowed there" +
           docker_text},
      {"docker",
       {"images", "--format", F1},
       "docker images: argument 3 \"{{.ID}}|{{.Names}}|{{.Image}}|{{.State}}\" is not allowed "
       "there" +
           docker_text},
      {"docker",
       {"volume", "ls", "--format", F3},
       "docker volume: argument 4 \"{{.Repository}}:{{.Tag}}|{{.ID}}|{{.Size}}\" is not allowed "
       "there" +
           docker_text},
      {"docker",
       {"rm", "-f", "vllm-a"},
       "docker rm: argument 1 \"rm\" is not allowed there" + docker_text},
      // A server's labels and mounts: only of a vllm- container, only this way.
      {"docker",
       {"container", "inspect", "--format", I, "postgres"},
       "docker container: argument 5 \"postgres\" is not allowed there" + docker_text},
      {"docker",
       {"container", "inspect", "--format", F1, "vllm-a"},
       "docker container: argument 4 \"{{.ID}}|{{.Names}}|{{.Image}}|{{.State}}\" is not allowed "
       "there" +
           docker_text},
      {"docker",
       {"container", "inspect", "vllm-a"},
       "docker container: argument 3 \"vllm-a\" is not allowed there" + docker_text},
      {"docker",
       {"inspect", "--format", I, "vllm-a"},
       "docker inspect: argument 1 \"inspect\" is not allowed there" + docker_text},
      {"docker",
       {"ps", "--format", F1, "-a"},
       "docker ps: argument 2 \"--format\" is not allowed there" + docker_text},
      {"tmux", {"ls", "-a"}, "tmux ls: argument 2 \"-a\" is one too many" + tmux_text},
      {"tmux",
       {"list-windows", "-t", "vllm.1", "-F", F5},
       "tmux list-windows: argument 3 \"vllm.1\" is not allowed there" + tmux_text},
      {"tmux",
       {"list-windows", "-t", "vllm:0", "-F", F5},
       "tmux list-windows: argument 3 \"vllm:0\" is not allowed there" + tmux_text},
      {"tmux",
       {"list-windows", "-F", F5, "-t", "vllm"},
       "tmux list-windows: argument 2 \"-F\" is not allowed there" + tmux_text},
      {"tmux",
       {"list-windows", "-t", "vllm", "-F", F1},
       "tmux list-windows: argument 5 \"{{.ID}}|{{.Names}}|{{.Image}}|{{.State}}\" is not allowed "
       "there" +
           tmux_text},
      {"tmux",
       {"kill-server"},
       "tmux kill-server: argument 1 \"kill-server\" is not allowed there" + tmux_text},
      // Only the server window's text, and only as text.
      {"tmux",
       {"capture-pane", "-p", "-J", "-t", "vllm:vllm-server"},
       "tmux capture-pane: argument 5 \"vllm:vllm-server\" is not allowed there" + tmux_text},
      {"tmux",
       {"capture-pane", "-p", "-J", "-t", "=vllm:=debug"},
       "argument \"=vllm:=debug\" contains disallowed characters"},
      {"tmux",
       {"capture-pane", "-p", "-e", "-J", "-t", "=vllm:=vllm-server"},
       "tmux capture-pane: argument 3 \"-e\" is not allowed there" + tmux_text},
      // Only the two fixed lines, never another shell line through the group.
      {"tmux",
       {"list-panes", "-t", "=vllm:=debug", "-F", std::string(kPaneStartCommandFormat)},
       "argument \"=vllm:=debug\" contains disallowed characters"},
      {"tmux",
       {"list-panes", "-t", "=vllm:=vllm-server", "-F", F5},
       "tmux list-panes: argument 5 \"#{window_index}:#{window_name}\" is not allowed there" +
           tmux_text},
      {"sg",
       {"docker", "-c", "docker ps -a --format '{{.Names}}'; rm -rf /"},
       "argument \"docker ps -a --format '{{.Names}}'; rm -rf /\" contains disallowed characters"},
      {"sg",
       {"docker", "-c", "docker"},
       "sg docker: argument 3 \"docker\" is not allowed there (read-only: docker -c 'docker info', "
       "docker -c 'docker ps -a --format <fixed>', docker -c <a read-only docker form, each word "
       "single-quoted>)"},
      {"sg",
       {"video", "-c", C},
       "sg video: argument 1 \"video\" is not allowed there (read-only: docker -c 'docker info', "
       "docker -c 'docker ps -a --format <fixed>', docker -c <a read-only docker form, each word "
       "single-quoted>)"},
      {"getent",
       {"passwd", "root"},
       "getent passwd: argument 1 \"passwd\" is not allowed there (read-only: group <name>)"},
      {"getent",
       {"group", "a.b"},
       "getent group: argument 2 \"a.b\" is not allowed there (read-only: group <name>)"},
      {"getent", {"group"}, "getent group: argument 2 is missing (read-only: group <name>)"},
      {"id", {}, "id without arguments is not allowed (read-only: -nG, -u)"},
      {"id", {"-u", "root"}, "id -u: argument 2 \"root\" is one too many (read-only: -nG, -u)"},
      {"id", {"-un"}, "id -un: argument 1 \"-un\" is not allowed there (read-only: -nG, -u)"},
      {"df",
       {"-Pk", "/mnt/a:b"},
       "df -Pk: argument 2 \"/mnt/a:b\" is not allowed there (read-only: -Pk <path>)"},
      {"df", {"-h", "/"}, "df -h: argument 1 \"-h\" is not allowed there (read-only: -Pk <path>)"},
      {"df",
       {"-Pk", "/", "/home"},
       "df -Pk: argument 3 \"/home\" is one too many (read-only: -Pk <path>)"},
      {"xpu-smi",
       {"discovery", "-j", "-d", "0"},
       "xpu-smi discovery: argument 3 \"-d\" is one too many (read-only: discovery [-j])"},
      {"xpu-smi",
       {"stats"},
       "xpu-smi stats: argument 1 \"stats\" is not allowed there (read-only: discovery [-j])"},
      {"xpu-smi",
       {"-j", "discovery"},
       "xpu-smi -j: argument 1 \"-j\" is not allowed there (read-only: discovery [-j])"},
      {"curl",
       {"https://example.invalid/"},
       "command \"curl\" is not on the installer read-only allowlist"},
      {"rm", {"-rf", "/tmp/x"}, "command \"rm\" is not on the installer read-only allowlist"},
      {"/usr/bin/docker",
       {"info"},
       "command \"/usr/bin/docker\" is not on the installer read-only allowlist"},
      {"Docker", {"info"}, "command \"Docker\" is not on the installer read-only allowlist"},
      {"", {}, "command \"\" is not on the installer read-only allowlist"},
      // A fixed argument passes the character rule anywhere but is admitted
      // only where its form expects it.
      {"df",
       {"-Pk", C},
       "df -Pk: argument 2 \"docker info\" is not allowed there (read-only: -Pk <path>)"},
      {"getent",
       {"group", F5},
       "getent group: argument 2 \"#{window_index}:#{window_name}\" is not allowed there "
       "(read-only: group <name>)"},
      {"sg",
       {"docker", "-c", "docker ps"},
       "argument \"docker ps\" contains disallowed characters"},
      {"tmux",
       {"list-windows", "-t", "vllm", "-F", "#{window_name}"},
       "argument \"#{window_name}\" contains disallowed characters"},
      {"tmux",
       {"list-windows", "-t", "vllm", "-F", "  win #I: #W"},
       "argument \"  win #I: #W\" contains disallowed characters"},
      {"df", {"-Pk", "/mnt/my disk"}, "argument \"/mnt/my disk\" contains disallowed characters"},
      {"getent", {"group", ""}, "argument \"\" contains disallowed characters"},
      {"nc", {"-l", "a b"}, "argument \"a b\" contains disallowed characters"},
  };
  ExecRunner runner;
  for (const auto& c : cases) {
    const std::string display = sys::CommandText(c.program, c.args);
    SCOPED_TRACE(display);
    testkit::ExpectRefused(runner.Run(Ctx(), c.program, c.args), display, c.err);
  }
  // Checked once after all cases: fakes exist for most of the refused programs, so an empty
  // journal means that the refusal stopped them and not a failed search.
  EXPECT_EQ(path.Journal(), std::vector<std::string>{});
}

// Pins the order of the checks: an argument with a disallowed character gets the same text
// whatever the program or position.
TEST(ReadOnlyRunner, HostileCharactersRefusedBeforeTheForm) {
  testkit::FakePath path;
  AddFakes(path);
  // The entry with a zero byte is built with an explicit length of 5, since the constructor
  // without one would stop at the zero and leave the harmless "vl". The "caf" entry ends in the
  // two UTF-8 bytes of an accented letter, which shows that letters beyond ASCII are refused as
  // well.
  const std::string hostile[] = {
      "vllm x",      "vllm;id", "$(id)", "`id`", "vllm\nid", std::string("vl\0lm", 5),
      "caf\xc3\xa9", "a|b",     "a&b",   "a>b",  "~",        "*",
      "'x'",         "\"x\"",   "a\tb",  "a\\b", "a=b",      "a,b",
      "a@b"};
  ExecRunner runner;
  for (const auto& bad : hostile) {
    // The same hostile argument in the free slot of each form with one.
    const std::vector<std::pair<std::string, std::vector<std::string>>> tries = {
        {"getent", {"group", bad}},
        {"df", {"-Pk", bad}},
        {"tmux", {"list-windows", "-t", bad, "-F", F5}},
        {"docker", {"info", bad}},
        {"unknown-tool", {bad}},
    };
    // Two of the tries have no free slot to fill: "docker info" takes no further argument, and
    // unknown-tool is not in the table. Both would be refused anyway, but with another text, so
    // the expected text below holds only while the character check runs first.
    for (const auto& [program, args] : tries) {
      // The command text is quoted because some of these arguments hold a newline, a tab or a zero
      // byte, which would garble the trace.
      SCOPED_TRACE(sys::Quote(sys::CommandText(program, args)));
      CmdResult r = runner.Run(Ctx(), program, args);
      EXPECT_EQ(r.Err, sys::DisallowedCharsText(bad));
      EXPECT_EQ(r.ExitCode, -1);
      EXPECT_EQ(r.Duration.count(), 0);
    }
  }
  EXPECT_EQ(path.Journal(), std::vector<std::string>{});
}

// Look has its own allowlist, apart from the one for Run: id may run but is not looked up, while
// curl is looked up but may not run.
TEST(ReadOnlyRunner, Look) {
  testkit::FakePath path;
  // id and sudo are put on PATH so that only the allowlist can explain their refusal. tmux is the
  // reverse: it is on the allowlist but has no fake here, so it gets past the list and fails in
  // the PATH search.
  path.Add("docker", {});
  path.Add("curl", {});
  path.Add("id", {});
  path.Add("sudo", {});
  struct Case {
    std::string name;
    std::string path_or_err;  // a path relative to the fake bin, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"docker", "docker", true},
      {"curl", "curl", true},
      {"id", "command \"id\" is not on the installer look-up allowlist", false},
      {"sudo", "command \"sudo\" is not on the installer look-up allowlist", false},
      {"/bin/sh", "command \"/bin/sh\" is not on the installer look-up allowlist", false},
      {"tmux", "exec: \"tmux\": executable file not found in $PATH", false},
  };
  ExecRunner runner;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = runner.Look(c.name);
    // Must stop the test on a mismatch, because the branches below read either the value or the
    // error, and only one of them is present.
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, path.bin() + "/" + c.path_or_err);
    } else {
      EXPECT_EQ(r.error().message(), c.path_or_err);
    }
  }
  // Looked up, never run.
  EXPECT_EQ(runner.Run(Ctx(), "curl", {}).Err,
            "command \"curl\" is not on the installer read-only allowlist");
  EXPECT_EQ(path.Journal(), std::vector<std::string>{});
}

// Covers admitted commands that go wrong after the allowlist check: a failing exit status, a
// time-out, too much output and a program that is not there.
TEST(ReadOnlyRunner, Failures) {
  testkit::FakePath path({"sh", "sleep", "head"});
  path.Add("docker", {.err = "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. "
                             "Is the docker daemon running?\n",
                      .exit_code = 1});
  // Five seconds is far beyond the 200 ms limit used below, so the run can end in time only
  // through the time-out.
  path.Add("tmux", {.then = "sleep 5"});
  // Writes 307200 bytes, which is 300 KiB and so 44 KiB above the cap of 256 KiB, and then exits
  // with a status of its own.
  path.Add("xpu-smi", {.then = "head -c 307200 /dev/zero; exit 4"});
  ExecRunner runner;

  CmdResult down = runner.Run(Ctx(), "docker", {"info"});
  EXPECT_FALSE(down.Success);
  EXPECT_EQ(down.ExitCode, 1);
  // Err holds only the runner's summary of the exit; what the tool itself printed stays in Stderr,
  // so a caller that wants the cause has to read both.
  EXPECT_EQ(down.Err, "docker exited with status 1");
  EXPECT_TRUE(down.Stderr.starts_with("Cannot connect to the Docker daemon")) << down.Stderr;

  // The time-out is the context's, counted from before the run began: the
  // run's own duration is some of the call, never more.
  const auto began = std::chrono::steady_clock::now();
  CmdResult slow = runner.Run(sys::Context::Background().WithTimeout(200ms), "tmux", {"ls"});
  const auto whole = std::chrono::steady_clock::now() - began;
  // A time-out shares the exit code -1 with a refusal and a missing program, so callers can tell
  // these apart only by the error text and the duration.
  EXPECT_EQ(slow.ExitCode, -1);
  EXPECT_TRUE(slow.Err.starts_with("tmux timed out after ")) << slow.Err;
  // The clock was started before the context was made, so the full 200 ms must lie within the
  // measured time.
  EXPECT_GE(whole, 200ms);
  EXPECT_GT(slow.Duration, 0ms);
  EXPECT_LE(slow.Duration, whole);

  CmdResult big = runner.Run(Ctx(), "xpu-smi", {"discovery", "-j"});
  // 262144 is 256 * 1024: of the 307200 bytes written the first 256 KiB are kept and the other
  // 45056 are dropped. Going over the cap is no error in itself, since the status 4 of the script
  // still comes through.
  EXPECT_EQ(big.Stdout.size(), 262144u);
  EXPECT_EQ(big.ExitCode, 4);
  EXPECT_EQ(big.Err, "xpu-smi exited with status 4");

  // The form is admitted but no getent was added to the fake PATH, so the failure comes from the
  // start of the program. The command text is filled in even so.
  CmdResult missing = runner.Run(Ctx(), "getent", {"group", "render"});
  EXPECT_EQ(missing.ExitCode, -1);
  EXPECT_EQ(missing.Err, "getent not found on PATH");
  EXPECT_EQ(missing.Command, "getent group render");
}

TEST(ReadOnlyRunner, TablesHoldTheFixedTexts) {
  // The format is spelled out again instead of being compared with its own constant, so that an
  // accidental change to a field, a label or their order fails here.
  EXPECT_EQ(F2,
            "{{.ID}}|{{.Names}}|{{.Image}}|{{.State}}|{{.Ports}}|{{.Label "
            "\"org.varnex.managed\"}}|{{.Label \"org.varnex.port\"}}|{{.Label "
            "\"org.varnex.profile_path\"}}|{{.Label \"org.varnex.profile_name\"}}");
  for (auto fixed : readOnlyFixedArgs) {
    // Every fixed argument would fail the character rule on its own; that
    // is why it is matched whole instead.
    EXPECT_FALSE(sys::FreeArgOK(fixed)) << fixed;
  }
}

}  // namespace runner_test
}  // namespace
}  // namespace varnex::installer
