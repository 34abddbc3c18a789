#include "internal/uninstaller/cleanup_runner.hpp"

#include <gtest/gtest.h>

#include "internal/installer/images/tuned.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::uninstaller {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace cleanup_runner_test {

using namespace std::chrono_literals;

// Called anew for each run, so the ten seconds limit one command and not a whole loop of them.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(10s); }

// The refusal texts below spell this tag out in full, so reordering knownTunedImages so that
// another tag sits at index 2 breaks those expectations.
const std::string kTunedCurrent(installer::knownTunedImages[2].Tag);
// What a refusal says is admitted, after the verb and the argument refused.
const std::string kTmuxText = " (mutation: kill-session -t =vllm, kill-window -t =vllm:=<window>)";
// Must equal the docker entry's `allowed` text in CleanupForms, set in parentheses after a space;
// the tmux text above follows its own entry in the same way. Change both places together.
const std::string kDockerText =
    " (mutation: rm -f <safe-container-name> or rmi <Varnex-owned-local-image> only)";

TEST(CleanupRunner, EveryAllowedFormRuns) {
  testkit::FakePath path;
  path.Add("docker", {.out = "removed\n"});
  path.Add("tmux", {.out = ""});
  // The rows reach each form in the table at least once. "xeager-v3" is the shortest eager tag
  // that passes: 9 characters, where more than 8 are required.
  std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"tmux", {"kill-session", "-t", "=vllm"}},
      {"tmux", {"kill-window", "-t", "=vllm:=vllm-server"}},
      {"tmux", {"kill-window", "-t", "=vllm:=debug_2"}},
      {"docker", {"rm", "-f", "vllm-a"}},
      {"docker", {"rm", "-f", "vllm-qwen3.6_27B-int4"}},
      {"docker", {"rmi", "local/llm-scaler-vllm:0.14.0-b8.3.1-eager-v3"}},
      {"docker", {"rmi", "local/llm-scaler-vllm:xeager-v3"}},
  };
  // Taking the tags from the table itself means that one added later is tested too, including
  // whether it passes the stricter argument check that rmi applies on top of the tag test.
  for (const auto& row : installer::knownTunedImages) {
    cases.push_back({"docker", {"rmi", std::string(row.Tag)}});
  }
  ExecCleanupRunner runner;
  std::vector<std::string> want;
  for (const auto& [program, args] : cases) {
    const std::string display = sys::CommandText(program, args);
    SCOPED_TRACE(display);
    // The rule is asked on its own before the runner, so a failure shows whether admission or
    // execution went wrong.
    EXPECT_TRUE(allowCleanupCommand(program, args).ok());
    CmdResult r = runner.Run(Ctx(), program, args);
    EXPECT_TRUE(r.Success) << r.Err;
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Command, display);
    // Stops the test here on an empty list, because back() on the next line needs at least one
    // call.
    ASSERT_FALSE(path.Calls(program).empty());
    // The recorded argv leaves out the program name. Equality shows that no word was split,
    // joined, added or dropped on the way to the process.
    EXPECT_EQ(path.Calls(program).back().argv, args);
    want.push_back(display);
  }
  // One journal covers both programs in call order, so this also rules out extra or reordered
  // commands that the checks inside the loop would miss.
  EXPECT_EQ(path.Journal(), want);
}

TEST(CleanupRunner, RefusalsRunNothing) {
  testkit::FakePath path(std::vector<std::string>{});  // only logging fakes, "sh" among them
  // The programs that must be refused exist as fakes too. If one were let through, it would leave
  // a journal entry instead of merely failing to be found.
  for (const char* p : {"docker", "tmux", "sudo", "rm", "sh"}) path.Add(p, {});
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string err;
  };
  // Exactly 8 characters follow the colon, one short of the minimum, so this has the right prefix
  // and suffix and is still refused.
  const std::string eager_short = "local/llm-scaler-vllm:eager-v3";
  // Arguments are counted from 1 after the program name, so in "kill-session -t vllm:x" the target
  // is argument 3. Where several words are wrong, the first is reported: "vllm:x" is named before
  // the surplus "-a". A program outside the table gets the allowlist message instead, with no
  // argument number.
  const Case cases[] = {
      {"tmux",
       {"kill-session", "-t", "vllm:x"},
       "tmux kill-session: argument 3 \"vllm:x\" is not allowed there" + kTmuxText},
      {"tmux",
       {"kill-session", "-t", "vllm"},
       "tmux kill-session: argument 3 \"vllm\" is not allowed there" + kTmuxText},
      {"tmux",
       {"kill-window", "-t", "vllm:vllm-server"},
       "tmux kill-window: argument 3 \"vllm:vllm-server\" is not allowed there" + kTmuxText},
      {"tmux",
       {"kill-session", "-t", "other"},
       "tmux kill-session: argument 3 \"other\" is not allowed there" + kTmuxText},
      {"tmux",
       {"kill-session", "-t", "=vllm-dev"},
       "tmux kill-session: argument 3 \"=vllm-dev\" is not allowed there" + kTmuxText},
      {"tmux", {"kill-session"}, "tmux kill-session: argument 2 is missing" + kTmuxText},
      {"tmux",
       {"kill-window", "-t", "vllm:"},
       "tmux kill-window: argument 3 \"vllm:\" is not allowed there" + kTmuxText},
      {"tmux",
       {"kill-window", "-t", "vllm:a.b"},
       "tmux kill-window: argument 3 \"vllm:a.b\" is not allowed there" + kTmuxText},
      {"tmux",
       {"kill-window", "-t", "vllm"},
       "tmux kill-window: argument 3 \"vllm\" is not allowed there" + kTmuxText},
      {"tmux",
       {"kill-window", "-t", "other:x"},
       "tmux kill-window: argument 3 \"other:x\" is not allowed there" + kTmuxText},
      {"tmux",
       {"kill-server"},
       "tmux kill-server: argument 1 \"kill-server\" is not allowed there" + kTmuxText},
      {"tmux", {}, "tmux without arguments is not allowed" + kTmuxText},
      {"tmux",
       {"kill-window", "-t", "vllm:x", "-a"},
       "tmux kill-window: argument 3 \"vllm:x\" is not allowed there" + kTmuxText},
      {"docker",
       {"rm", "-f", "vllm-"},
       "docker rm: argument 3 \"vllm-\" is not allowed there" + kDockerText},
      {"docker",
       {"rm", "-f", "vllm-a:b"},
       "docker rm: argument 3 \"vllm-a:b\" is not allowed there" + kDockerText},
      {"docker",
       {"rm", "-f", "my-vllm-a"},
       "docker rm: argument 3 \"my-vllm-a\" is not allowed there" + kDockerText},
      {"docker",
       {"rm", "vllm-a"},
       "docker rm: argument 2 \"vllm-a\" is not allowed there" + kDockerText},
      {"docker",
       {"rm", "-f", "vllm-a", "vllm-b"},
       "docker rm: argument 4 \"vllm-b\" is one too many" + kDockerText},
      {"docker",
       {"rmi", eager_short},
       "docker rmi: argument 2 \"local/llm-scaler-vllm:eager-v3\" is not allowed there" +
           kDockerText},
      {"docker",
       {"rmi", "intel/llm-scaler-vllm:0.14.0-b8.3.1"},
       "docker rmi: argument 2 \"intel/llm-scaler-vllm:0.14.0-b8.3.1\" is not allowed there" +
           kDockerText},
      {"docker",
       {"rmi", "intel/llm-scaler-vllm:0.14.0-b8.3.1-eager-v3"},
       "docker rmi: argument 2 \"intel/llm-scaler-vllm:0.14.0-b8.3.1-eager-v3\" is not allowed "
       "there" +
           kDockerText},
      {"docker",
       {"rmi", "local/llm-scaler-vllm:0.14.0-eager-v3-old"},
       "docker rmi: argument 2 \"local/llm-scaler-vllm:0.14.0-eager-v3-old\" is not allowed there" +
           kDockerText},
      {"docker",
       {"rmi", "LOCAL/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix"},
       "docker rmi: argument 2 \"LOCAL/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix\" is "
       "not allowed there" +
           kDockerText},
      {"docker",
       {"rmi", " " + kTunedCurrent},
       "docker rmi: argument 2 \" "
       "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-mmtools-gemma31fp8ct-gdnfix\" is not "
       "allowed there" +
           kDockerText},
      {"docker",
       {"rmi", kTunedCurrent + "\n"},
       "docker rmi: argument 2 "
       "\"local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-mmtools-gemma31fp8ct-gdnfix\\n\" is "
       "not allowed there" +
           kDockerText},
      {"docker",
       {"rmi", "-f", kTunedCurrent},
       "docker rmi: argument 2 \"-f\" is not allowed there" + kDockerText},
      {"docker", {"ps", "-a"}, "docker ps: argument 1 \"ps\" is not allowed there" + kDockerText},
      {"docker",
       {"system", "prune", "-af"},
       "docker system: argument 1 \"system\" is not allowed there" + kDockerText},
      {"/usr/bin/docker",
       {"rm", "-f", "vllm-a"},
       "command \"/usr/bin/docker\" is not on the cleanup mutation allowlist"},
      {"sudo",
       {"docker", "rm", "-f", "vllm-a"},
       "command \"sudo\" is not on the cleanup mutation allowlist"},
      {"rm", {"-rf", "/"}, "command \"rm\" is not on the cleanup mutation allowlist"},
      {"sh",
       {"-c", "docker rm -f vllm-a"},
       "command \"sh\" is not on the cleanup mutation allowlist"},
  };
  ExecCleanupRunner runner;
  for (const auto& c : cases) {
    const std::string display = sys::CommandText(c.program, c.args);
    // Quoted because one of the commands contains a newline, which would otherwise break up the
    // trace.
    SCOPED_TRACE(sys::Quote(display));
    auto allowed = allowCleanupCommand(c.program, c.args);
    // An assertion and not an expectation, since the next line reads the error, which exists only
    // on a refusal.
    ASSERT_FALSE(allowed.ok());
    EXPECT_EQ(allowed.error().message(), c.err);
    // The runner must hand on the same text the rule gave, along with the command as it would have
    // been shown.
    testkit::ExpectRefused(runner.Run(Ctx(), c.program, c.args), display, c.err);
  }
  // Checked once after the loop: a single entry from any case above makes the journal non-empty.
  EXPECT_EQ(path.Journal(), std::vector<std::string>{});
}

TEST(CleanupRunner, HostileCharactersRefused) {
  testkit::FakePath path;
  path.Add("docker", {});
  path.Add("tmux", {});
  const std::vector<std::string>& hostile = testkit::HostileArgs();
  ExecCleanupRunner runner;
  for (const auto& bad : hostile) {
    // The hostile text always lands in the last word, which lets the expected argument number be
    // args.size(): 3 for rm and the tmux forms, 2 for rmi. In the eager tag it sits in the middle,
    // so prefix and suffix still match and the character check has to refuse it.
    const std::vector<std::pair<std::string, std::vector<std::string>>> tries = {
        {"docker", {"rm", "-f", "vllm-a" + bad}},
        {"docker", {"rmi", "local/llm-scaler-vllm:0.14.0" + bad + "-eager-v3"}},
        {"docker", {"rmi", kTunedCurrent + bad}},
        {"tmux", {"kill-window", "-t", "=vllm:=x" + bad}},
        {"tmux", {"kill-session", "-t", "=vllm" + bad}},
    };
    for (const auto& [program, args] : tries) {
      SCOPED_TRACE(sys::Quote(sys::CommandText(program, args)));
      CmdResult r = runner.Run(Ctx(), program, args);
      // An exit code of -1 with a duration of zero is how a refusal differs from a command that
      // ran and failed.
      EXPECT_EQ(r.ExitCode, -1);
      EXPECT_EQ(r.Duration.count(), 0);
      // The hostile argument is the one named, on one line.
      EXPECT_TRUE(r.Err.starts_with(program + " " + args.front() + ": argument " +
                                    std::to_string(args.size()) + " " + sys::ShownArg(args.back()) +
                                    " is not allowed there ("))
          << r.Err;
    }
  }
  EXPECT_EQ(path.Journal(), std::vector<std::string>{});
}

TEST(CleanupRunner, Look) {
  testkit::FakePath path;
  path.Add("docker", {});
  // sudo is present but not on the look-up list, while tmux is on the list but absent. The two
  // failures therefore give different messages, which the checks below tell apart.
  path.Add("sudo", {});
  ExecCleanupRunner runner;
  auto docker = runner.Look("docker");
  // Must hold before the value is read on the next line.
  ASSERT_TRUE(docker.ok());
  EXPECT_EQ(*docker, path.bin() + "/docker");
  auto tmux = runner.Look("tmux");
  ASSERT_FALSE(tmux.ok());
  EXPECT_EQ(tmux.error().message(), "exec: \"tmux\": executable file not found in $PATH");
  // "/usr/bin/docker" is refused as well: the look-up list holds bare names and is compared
  // exactly.
  for (const char* name : {"sudo", "sh", "xpu-smi", "/usr/bin/docker"}) {
    auto r = runner.Look(name);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "command " + sys::Quote(name) + " is not on the cleanup look-up allowlist");
  }
}

TEST(CleanupRunner, OutputCapAndFailures) {
  // The docker fake below runs head from its script, so sh and head have to stay reachable on the
  // replaced PATH.
  testkit::FakePath path({"sh", "head"});
  // Each stream gets 100000 bytes, more than the 65536 kept, so both caps are reached in one run.
  path.Add("docker", {.then = "head -c 100000 /dev/zero; head -c 100000 /dev/zero >&2"});
  path.Add("tmux", {.err = "can't find window: nosuch\n", .exit_code = 1});
  ExecCleanupRunner runner;
  CmdResult big = runner.Run(Ctx(), "docker", {"rm", "-f", "vllm-a"});
  // Passing the cap only shortens the kept text; the command still runs to its end and counts as a
  // success.
  EXPECT_TRUE(big.Success) << big.Err;
  EXPECT_EQ(big.Stdout.size(), 65536u);
  EXPECT_EQ(big.Stderr.size(), 65536u);
  CmdResult gone = runner.Run(Ctx(), "tmux", {"kill-window", "-t", "=vllm:=nosuch"});
  EXPECT_EQ(gone.ExitCode, 1);
  // Err holds the runner's own summary, while the program's words stay in Stderr.
  // containerRemovalError joins the same two fields for a failed docker removal.
  EXPECT_EQ(gone.Err, "tmux exited with status 1");
  EXPECT_EQ(gone.Stderr, "can't find window: nosuch\n");
}

TEST(CleanupRunner, NameRules) {
  struct Case {
    std::string text;
    // The expected answers of safeVllmWindowTarget, SafeEagerImageRef and SafeRemovableImageRef,
    // in that order. A row with `eager` true needs `removable` true as well, since the last check
    // accepts whatever the second does.
    bool window, eager, removable;
  };
  // Most near misses break a single rule. "=vllm:=a:b" and "=vllm:=a.b" carry tmux separators,
  // "=VLLM:=a" differs only in case, and "x@sha-eager-v3" has the right ends but an "@" outside
  // the admitted characters. "=vllm:=2a" passes because one letter is enough to keep it from being
  // an index.
  const Case cases[] = {
      {"=vllm:=vllm-server", true, false, false},
      {"=vllm:=a", true, false, false},
      {"=vllm:=a-1_b", true, false, false},
      {"=vllm:=2a", true, false, false},
      {"vllm:vllm-server", false, false, false},
      {"=vllm:vllm-server", false, false, false},
      {"vllm:=vllm-server", false, false, false},
      {"=vllm:=", false, false, false},
      {"=vllm:=a.b", false, false, false},
      {"=vllm:=a:b", false, false, false},
      {"=VLLM:=a", false, false, false},
      {"local/llm-scaler-vllm:0.14.0-b8.3.1-eager-v3", false, true, true},
      {"local/llm-scaler-vllm:eager-v3", false, false, false},
      {"local/llm-scaler-vllm:0eager-v3", false, true, true},
      {"local/llm-scaler-vllm:a b-eager-v3", false, false, false},
      {"local/llm-scaler-vllm:x@sha-eager-v3", false, false, false},
      {" local/llm-scaler-vllm:0.14.0-eager-v3", false, false, false},
      {"local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix", false, false, true},
      // The tuned-tag test trims; the rmi form does not (see the refusals).
      {" local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix ", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // All three checks run on every text, so a window target taken for an image, or an image taken
    // for a window, fails here too.
    EXPECT_EQ(safeVllmWindowTarget(c.text), c.window);
    EXPECT_EQ(SafeEagerImageRef(c.text), c.eager);
    EXPECT_EQ(SafeRemovableImageRef(c.text), c.removable);
  }
}

}  // namespace cleanup_runner_test
}  // namespace
}  // namespace varnex::uninstaller
