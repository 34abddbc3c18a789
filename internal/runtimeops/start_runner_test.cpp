/*
 * Pins which tmux command lines the start runner lets through, the exact words of its refusals and
 * how it reports the outcome of a run. The tests put fake programs on PATH that record their
 * calls, so the allowlist, the look-up and the process launch are exercised together. Accepted
 * commands are proved by the recorded arguments, refused ones by a journal that stays empty. The
 * last test covers what can happen after a command was admitted: too much output, a failing tmux,
 * a missing one and a timeout.
 */
#include "internal/runtimeops/start_runner.hpp"

#include <gtest/gtest.h>

#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::runtimeops {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace start_runner_test {

using namespace std::chrono_literals;

// The ten seconds bound a run that hangs, so it ends as a failed check and does not block the
// suite.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(10s); }

// What a refusal says is admitted, after the verb and the argument refused.
const std::string kFormText =
    " (start: new-session -d -s vllm -n shell, new-window -t =vllm: -n vllm-server "
    "[-e NAME=VALUE]... <cmd>)";

// Each form is put to the rule alone and then through Run, which has to come to the same decision
// before it launches anything.
TEST(StartRunner, AllowedFormsRun) {
  testkit::FakePath path;
  path.Add("tmux", {.out = "ok\n"});
  // Quotes, "&&" and a pipe are included on purpose: the line must reach tmux as one unsplit
  // argument, since the runner itself uses no shell.
  const std::string line = "cd '/home/u/varnex' && docker run --name vllm-a x 2>&1 | tee -a 'l'";
  // The row with a single blank marks the limit of the check on the command line: it need only be
  // non-empty.
  const std::vector<std::vector<std::string>> cases = {
      {"new-session", "-d", "-s", "vllm", "-n", "shell"},
      {"new-window", "-t", "=vllm:", "-n", "vllm-server", line},
      {"new-window", "-t", "=vllm:", "-n", "vllm-server", " "},
      // The Docker client settings varnex runs with, each at most once.
      {"new-window", "-t", "=vllm:", "-n", "vllm-server", "-e", "DOCKER_HOST=unix:///run/e.sock",
       line},
      {"new-window", "-t", "=vllm:", "-n", "vllm-server", "-e", "DOCKER_HOST=tcp://h:2376", "-e",
       "DOCKER_CONTEXT=lab", "-e", "DOCKER_CONFIG=/home/u/.docker", "-e",
       "DOCKER_CERT_PATH=/home/u/certs", "-e", "DOCKER_TLS_VERIFY=1", line},
  };
  ExecStartRunner runner;
  for (const auto& args : cases) {
    SCOPED_TRACE(sys::CommandText("tmux", args));
    EXPECT_TRUE(allowStartCommand("tmux", args).ok());
    CmdResult r = runner.Run(Ctx(), "tmux", args);
    EXPECT_TRUE(r.Success) << r.Err;
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Stdout, "ok\n");
    EXPECT_EQ(r.Command, sys::CommandText("tmux", args));
    // Guards the call to back() on the next line, which is undefined for an empty list.
    ASSERT_FALSE(path.Calls("tmux").empty());
    EXPECT_EQ(path.Calls("tmux").back().argv, args);
  }
  // One recorded call per case shows that asking allowStartCommand on its own launches nothing.
  EXPECT_EQ(path.Calls("tmux").size(), cases.size());
}

// Compares complete messages, because they must name the argument that broke the form. The program
// name is compared as a whole, so "/usr/bin/tmux" is refused although its last part is "tmux".
TEST(StartRunner, RefusalsRunNothing) {
  testkit::FakePath path(std::vector<std::string>{});
  // The refused programs are really on PATH, so a command that slipped through would be recorded
  // in the journal and not merely fail as not found.
  for (const char* p : {"tmux", "docker", "sh"}) path.Add(p, {});
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string err;
  };
  // Positions count from 1 after the program name. Valid "-e" pairs are removed before matching,
  // so "-e DOCKER_HOST=a" with nothing after it reads as "argument 6 is missing". If a pair is not
  // admitted or repeats a name, the arguments are matched unchanged: "-e" then fills the free
  // command slot 6 and the value is reported as argument 7, "one too many". With DOCKER_HOST given
  // twice this names the first value, not the second.
  const Case cases[] = {
      {"tmux",
       {"kill-session", "-t", "vllm"},
       "tmux kill-session: argument 1 \"kill-session\" is not allowed there" + kFormText},
      {"tmux",
       {"new-window", "-t", "vllm:", "-n", "vllm-server", "sleep 1"},
       "tmux new-window: argument 3 \"vllm:\" is not allowed there" + kFormText},
      {"tmux",
       {"new-window", "-t", "=vllm:", "-n", "vllm-server", ""},
       "tmux new-window: argument 6 \"\" is not allowed there" + kFormText},
      {"tmux",
       {"new-window", "-t", "=vllm:", "-n", "vllm-server"},
       "tmux new-window: argument 6 is missing" + kFormText},
      // A bare session name would be read as a window name first.
      {"tmux",
       {"new-window", "-t", "vllm", "-n", "vllm-server", "sleep 1"},
       "tmux new-window: argument 3 \"vllm\" is not allowed there" + kFormText},
      {"tmux",
       {"new-window", "-t", "=vllm:", "-n", "debug", "sh"},
       "tmux new-window: argument 5 \"debug\" is not allowed there" + kFormText},
      {"tmux",
       {"new-window", "-t", "=vllm:", "-n", "vllm-server", "x", "y"},
       "tmux new-window: argument 7 \"y\" is one too many" + kFormText},
      {"tmux",
       {"new-window", "-d", "-t", "=vllm:", "-n", "vllm-server", "x"},
       "tmux new-window: argument 2 \"-d\" is not allowed there" + kFormText},
      {"tmux",
       {"new-session", "-d", "-s", "vllm"},
       "tmux new-session: argument 5 is missing" + kFormText},
      {"tmux",
       {"new-session", "-d", "-s", "other", "-n", "shell"},
       "tmux new-session: argument 4 \"other\" is not allowed there" + kFormText},
      {"tmux", {}, "tmux without arguments is not allowed" + kFormText},
      // Only the Docker client settings pass, never the token or anything else.
      {"tmux",
       {"new-window", "-t", "=vllm:", "-n", "vllm-server", "-e", "HF_TOKEN=hf_x", "sh"},
       "tmux new-window: argument 7 \"HF_TOKEN=hf_x\" is one too many" + kFormText},
      {"tmux",
       {"new-window", "-t", "=vllm:", "-n", "vllm-server", "-e", "PATH=/tmp", "sh"},
       "tmux new-window: argument 7 \"PATH=/tmp\" is one too many" + kFormText},
      {"tmux",
       {"new-window", "-t", "=vllm:", "-n", "vllm-server", "-e", "DOCKER_HOSTX=a", "sh"},
       "tmux new-window: argument 7 \"DOCKER_HOSTX=a\" is one too many" + kFormText},
      {"tmux",
       {"new-window", "-t", "=vllm:", "-n", "vllm-server", "-e", "DOCKER_HOST=", "sh"},
       "tmux new-window: argument 7 \"DOCKER_HOST=\" is one too many" + kFormText},
      {"tmux",
       {"new-window", "-t", "=vllm:", "-n", "vllm-server", "-e", "DOCKER_HOST=a", "-e",
        "DOCKER_HOST=b", "sh"},
       "tmux new-window: argument 7 \"DOCKER_HOST=a\" is one too many" + kFormText},
      {"tmux",
       {"new-window", "-t", "=vllm:", "-n", "vllm-server", "-e", "DOCKER_HOST=a"},
       "tmux new-window: argument 6 is missing" + kFormText},
      {"tmux",
       {"new-window", "-t", "=vllm:", "-n", "vllm-server", "sh", "-e", "DOCKER_HOST=a"},
       "tmux new-window: argument 7 \"-e\" is one too many" + kFormText},
      {"tmux",
       {"new-session", "-d", "-s", "vllm", "-n", "shell", "-e", "DOCKER_HOST=a"},
       "tmux new-session: argument 7 \"-e\" is one too many" + kFormText},
      {"docker",
       {"run", "--name", "vllm-a"},
       "command \"docker\" is not on the start mutation allowlist"},
      {"/usr/bin/tmux",
       {"new-session", "-d", "-s", "vllm", "-n", "shell"},
       "command \"/usr/bin/tmux\" is not on the start mutation allowlist"},
      {"sh", {"-c", "tmux new-session"}, "command \"sh\" is not on the start mutation allowlist"},
  };
  ExecStartRunner runner;
  for (const auto& c : cases) {
    const std::string display = sys::CommandText(c.program, c.args);
    SCOPED_TRACE(display);
    auto allowed = allowStartCommand(c.program, c.args);
    // The message may be read only once the result is known to be an error.
    ASSERT_FALSE(allowed.ok());
    EXPECT_EQ(allowed.error().message(), c.err);
    testkit::ExpectRefused(runner.Run(Ctx(), c.program, c.args), display, c.err);
  }
  // One look after the loop covers all the rows, as a single launch would leave an entry.
  EXPECT_EQ(path.Journal(), std::vector<std::string>{});
}

TEST(StartRunner, Look) {
  testkit::FakePath path;
  path.Add("tmux", {});
  // With docker on the fake PATH, its refusal below can come only from the allowlist and not from
  // a failed search.
  path.Add("docker", {});
  ExecStartRunner runner;
  auto tmux = runner.Look("tmux");
  ASSERT_TRUE(tmux.ok());
  EXPECT_EQ(*tmux, path.bin() + "/tmux");
  // The list is matched by exact name, so a full path to tmux and the empty name are refused as
  // well.
  for (const char* name : {"docker", "sh", "/usr/bin/tmux", ""}) {
    auto r = runner.Look(name);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "command " + sys::Quote(name) + " is not on the start look-up allowlist");
  }
  // Now the name is allowed but the search finds nothing, which is the other way Look can fail.
  testkit::FakePath empty(std::vector<std::string>{});
  EXPECT_FALSE(runner.Look("tmux").ok());
}

// Each block sets up its own fake PATH, so the tmux of one does not serve the next. ExitCode is
// tmux's own status when it ran to its end, and -1 when there is none to report.
TEST(StartRunner, OutcomesAndCap) {
  const std::vector<std::string> session = {"new-session", "-d", "-s", "vllm", "-n", "shell"};
  ExecStartRunner runner;
  {
    testkit::FakePath path({"sh", "head"});
    // Both amounts exceed the 65536 bytes kept, and each stream has its own limit: 100000 and
    // 70000 bytes leave two full buffers. Cutting the output does not turn the run into a failure.
    path.Add("tmux", {.then = "head -c 100000 /dev/zero; head -c 70000 /dev/zero >&2"});
    CmdResult big = runner.Run(Ctx(), "tmux", session);
    EXPECT_TRUE(big.Success) << big.Err;
    EXPECT_EQ(big.Stdout.size(), 65536u);
    EXPECT_EQ(big.Stderr.size(), 65536u);
  }
  {
    testkit::FakePath path;
    path.Add("tmux", {.err = "duplicate session: vllm\n", .exit_code = 1});
    CmdResult dup = runner.Run(Ctx(), "tmux", session);
    EXPECT_FALSE(dup.Success);
    EXPECT_EQ(dup.ExitCode, 1);
    // Err holds the runner's own sentence, while tmux's explanation stays in Stderr, so a caller
    // who wants the reason must read both.
    EXPECT_EQ(dup.Err, "tmux exited with status 1");
    EXPECT_EQ(dup.Stderr, "duplicate session: vllm\n");
  }
  {
    testkit::FakePath path(std::vector<std::string>{});
    CmdResult missing = runner.Run(Ctx(), "tmux", session);
    // The same -1 as a refusal, but the allowlist was passed; the text in Err is what tells the
    // two apart.
    EXPECT_EQ(missing.ExitCode, -1);
    EXPECT_EQ(missing.Err, "tmux not found on PATH");
  }
  {
    testkit::FakePath path;
    path.Add("tmux", {.then = "sleep 30"});
    // The 200 ms deadline expires long before the 30 second sleep. Only the start of the message
    // is compared, leaving the reported duration open.
    CmdResult slow = runner.Run(sys::Context::Background().WithTimeout(200ms), "tmux", session);
    EXPECT_EQ(slow.ExitCode, -1);
    EXPECT_TRUE(slow.Err.starts_with("tmux timed out after ")) << slow.Err;
  }
}

}  // namespace start_runner_test
}  // namespace
}  // namespace varnex::runtimeops
