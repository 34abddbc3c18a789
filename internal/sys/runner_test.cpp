/*
 * Checks how the runners turn process outcomes into results and texts, and how refusals are
 * worded. Part of the tests run real programs, often with FakePath deciding which ones can be
 * found; others feed ClassifyCaptured a hand-made outcome or call the pure text functions with
 * tables of cases. Exact texts are compared where the input fixes them, and prefixes or bounds
 * where a measured time enters. DigitsOnly and AnyText serve as the slot tests of the sample
 * forms.
 */
#include "internal/sys/runner.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::sys {
namespace {

using namespace std::chrono_literals;

TEST(RunCaptured, FailureTextsInOrder) {
  // The listed tools are the ones the cases run; the missing one must not turn up in the search.
  testkit::FakePath path({"sh", "sleep", "head"});
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    Clock::duration limit;
    int exit_code;
    std::string err_prefix;
  };
  const Case cases[] = {
      {"success", "sh", {"-c", "exit 0"}, 10s, 0, ""},
      {"non-zero exit", "sh", {"-c", "exit 3"}, 10s, 3, "sh exited with status 3"},
      {"not found", "vllm-missing-tool", {}, 10s, -1, "vllm-missing-tool not found on PATH"},
      {"deadline", "sleep", {"5"}, 200ms, -1, "sleep timed out after "},
      {"signal", "sh", {"-c", "kill -9 $$"}, 10s, -1, "sh exited with status -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RunCaptured(Context::Background().WithTimeout(c.limit),
                         CommandText(c.program, c.args), c.program, c.args);
    EXPECT_EQ(r.ExitCode, c.exit_code);
    // The exit code alone would do for these cases; the prefix ties success to having no error
    // text as well.
    EXPECT_EQ(r.Success, c.exit_code == 0 && c.err_prefix.empty());
    // A prefix is enough for the deadline case, whose measured time varies. The empty prefix of
    // the success case matches any text, so the next check is what proves Err empty there.
    EXPECT_TRUE(r.Err.starts_with(c.err_prefix)) << r.Err;
    EXPECT_EQ(r.Err.empty(), c.err_prefix.empty());
  }
}

TEST(RunCaptured, TimedOutTextIsMillisecondsSpan) {
  // The span is the run's own duration, rounded to the millisecond. The
  // limit counts from the child's own start, which it tells by making a
  // file: a context made earlier could end before a loaded machine starts
  // the child at all.
  testkit::TempDir dir;
  const std::string started = dir.Path("started");
  // This context can be cancelled but has no deadline, so the text names the run's own duration
  // and no longer deadline span.
  const Context ctx = Context::Background().WithCancel();
  std::thread limit([&] {
    // The 200ms begin once the child has made its file. If the file does not appear within 60
    // seconds the context is cancelled all the same, so the thread ends and can be joined.
    if (testkit::Eventually([&] { return PathExists(started); }, 60s)) ctx.WaitFor(200ms);
    ctx.Cancel();
  });
  const auto before = std::chrono::steady_clock::now();
  // The path is passed as $0, which spares quoting it inside the script. exec replaces the shell
  // by sleep, so one process is left to end.
  auto r = RunCaptured(ctx, "sh started", "sh", {"-c", ": > \"$0\"; exec sleep 30", started});
  const auto elapsed = std::chrono::steady_clock::now() - before;
  // The join has to come before the ASSERT, which returns from the test on failure; destroying a
  // thread that is still joinable would terminate the program.
  limit.join();
  ASSERT_TRUE(PathExists(started));
  EXPECT_EQ(r.Err, "sh timed out after " + FormatSpan(RoundToMillis(r.Duration)));
  // The child made its file after it started, and the wait of 200ms came after that, so the run
  // lasted at least as long. The clock readings around the call give the upper bound.
  EXPECT_GE(r.Duration, 200ms);
  EXPECT_LE(r.Duration, elapsed);
  EXPECT_EQ(r.ExitCode, -1);
  EXPECT_EQ(r.Command, "sh started");

  struct Case {
    std::chrono::nanoseconds took;
    std::string want;
  };
  // Rounding is to the nearest millisecond, with a half going up: 200.4ms gives 200ms and 200.5ms
  // gives 201ms. The last case drops one nanosecond and shows minutes split off: 64.5s reads as
  // 1m4.5s.
  const Case cases[] = {
      {200ms + 400us, "sleep timed out after 200ms"},
      {200ms + 500us, "sleep timed out after 201ms"},
      {12001ms + 300us, "sleep timed out after 12.001s"},
      {64500ms + 1ns, "sleep timed out after 1m4.5s"},
  };
  for (const auto& c : cases) {
    // A filled-in outcome makes the duration exact, which no real run could. deadline_span keeps
    // its default, so the duration is the span that gets named.
    ProcessOutcome o;
    o.started = true;
    o.signaled = true;
    o.context_ended = true;
    o.duration = c.took;
    auto got = ClassifyCaptured("sleep 5", "sleep", std::move(o));
    EXPECT_EQ(got.Err, c.want);
    EXPECT_EQ(got.ExitCode, -1);
    EXPECT_EQ(got.Duration, c.took);
  }
}

TEST(RunCaptured, ThreeHundredKiBWriterKeepsCapAndStatus) {
  // 300 KiB are written against the default cap of 256 KiB per stream; the exit status after the
  // cut must still be the script's own.
  auto r = RunCaptured(Context::Background(), "sh", "sh",
                       {"-c", "head -c 307200 /dev/zero; exit 2"});
  EXPECT_EQ(r.Stdout.size(), 262144u);
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Err, "sh exited with status 2");
}

TEST(RunCaptured, ContextEndedWinsOverExitStatus) {
  // Once the caller's context has ended, the result reads as timed out
  // whatever status the program itself reached.
  auto ctx = Context::Background().WithCancel();
  // Cancelling before the call makes the result certain: the script's status 3 must not show up in
  // ExitCode.
  ctx.Cancel();
  auto r = RunCaptured(ctx, "sh -c exit 3", "sh", {"-c", "exit 3"});
  EXPECT_EQ(r.ExitCode, -1);
  EXPECT_TRUE(r.Err.starts_with("sh timed out after ")) << r.Err;
}

TEST(RunStreamed, EndedContextReadsAsTimedOutAndStartsNothing) {
  testkit::FakePath path;
  path.Add("marker", {});
  auto ctx = Context::Background().WithCancel();
  ctx.Cancel();
  int lines = 0;
  auto streamed = RunStreamed(ctx, "marker run", "marker", {"run"},
                              [&](std::string_view) { ++lines; });
  auto captured = RunCaptured(ctx, "marker run", "marker", {"run"});
  // Both runners must give the same result here. RunStreamed takes its early return only for a
  // start failure without an ended context, so this case passes through ClassifyCaptured in both.
  // Without a run or a deadline the time named is 0s.
  for (const auto& r : {streamed, captured}) {
    EXPECT_EQ(r.Err, "marker timed out after 0s");
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Duration, 0ns);
    EXPECT_EQ(r.Command, "marker run");
  }
  EXPECT_EQ(lines, 0);
  EXPECT_TRUE(path.Calls("marker").empty());
}

TEST(RunStreamed, LinesAndClassification) {
  std::vector<std::string> lines;
  // The CR ends "a", and "b" is delivered although no line end follows it. The merged text in
  // Stdout has an LF after each, whatever separator the program used.
  auto r = RunStreamed(Context::Background(), "sh", "sh", {"-c", "printf 'a\\rb'; exit 5"},
                       [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.Stdout, "a\nb\n");
  EXPECT_EQ(r.ExitCode, 5);
  EXPECT_EQ(r.Err, "sh exited with status 5");
}

TEST(RunStreamed, OnlyEmptyLinesGiveNothing) {
  int calls = 0;
  // The output is made of line ends alone, so each piece between them is empty and reaches neither
  // the callback nor Stdout.
  auto r = RunStreamed(Context::Background(), "sh", "sh", {"-c", "printf '\\n\\r\\n\\n'"},
                       [&](std::string_view) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(r.Stdout, "");
  EXPECT_TRUE(r.Success);
}

TEST(RunStreamed, StartFailureHasZeroDuration) {
  testkit::FakePath path;
  // docker is not in the fake path, so the run fails at the search. A null callback is allowed,
  // and the command text is kept as given.
  auto r = RunStreamed(Context::Background(), "docker pull x", "docker", {"pull", "x"}, nullptr);
  EXPECT_EQ(r.Err, "docker not found on PATH");
  EXPECT_EQ(r.Duration.count(), 0);
  EXPECT_EQ(r.Command, "docker pull x");
}

TEST(Refused, NothingRan) {
  auto r = Refused("docker ps -a", "no");
  EXPECT_EQ(r.ExitCode, -1);
  EXPECT_EQ(r.Duration.count(), 0);
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Err, "no");
}

TEST(FreeArg, CharacterRule) {
  struct Case {
    std::string arg;
    bool ok, ok_at;
  };
  // The NUL case needs its explicit length, or it would be the acceptable "a". In "caf\xc3\xa9"
  // the two bytes of the last letter lie outside ASCII and are refused. "@" is the one character
  // whose answer depends on the flag.
  const Case cases[] = {
      {"intel/llm-scaler-vllm:0.14.0-b8.3.1", true, true},
      {"", false, false},
      {"a b", false, false},
      {"a;b", false, false},
      {"$(id)", false, false},
      {"`id`", false, false},
      {"a\nb", false, false},
      {std::string("a\0b", 3), false, false},
      {"caf\xc3\xa9", false, false},
      {"repo@sha256:abc", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FreeArgOK(c.arg), c.ok) << c.arg;
    EXPECT_EQ(FreeArgOK(c.arg, true), c.ok_at) << c.arg;
  }
  EXPECT_EQ(DisallowedCharsText(""), "argument \"\" contains disallowed characters");
}

// Empty text is refused explicitly, because a search for a non-digit finds nothing in it and would
// let it pass.
bool DigitsOnly(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

TEST(MatchesForm, WordsAndFreeSlots) {
  const std::vector<ArgSlot> form = {{"kill-window"}, {"-t"}, FreeSlot(DigitsOnly)};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool ok;
  };
  const Case cases[] = {
      {"exact", {"kill-window", "-t", "42"}, true},
      {"free slot fails its test", {"kill-window", "-t", "4a"}, false},
      {"word differs", {"kill-windows", "-t", "42"}, false},
      {"word differs in case", {"kill-window", "-T", "42"}, false},
      {"one argument short", {"kill-window", "-t"}, false},
      {"one argument more", {"kill-window", "-t", "42", "x"}, false},
      {"nothing", {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesForm(form, c.args), c.ok) << c.name;
  }
  // With no slots and no arguments the lengths agree and nothing is left to compare, so the empty
  // form admits the empty list.
  EXPECT_TRUE(MatchesForm({}, {}));
}

bool AnyText(std::string_view) { return true; }

// A refused command is named on one line by its verb and the argument that
// broke the form; a script or launch line the program built never appears
// whole, however long it is.
TEST(RefusedFormText, OneLineNamingTheVerbAndTheRefusedArgument) {
  // The two forms differ from their first word on, so the verb decides which one fits further. An
  // empty argument in the fifth place leaves a fit of 4 with "run" and 0 with "rm", and the text
  // names argument 5. For "exec" both fits are 0 and argument 1 is named.
  const std::vector<std::vector<ArgSlot>> forms = {
      {{"run"},
       {"--rm"},
       {"--entrypoint"},
       {"bash"},
       FreeSlot(DigitsOnly),
       {"-lc"},
       FreeSlot(AnyText)},
      {{"rm"}, {"-f"}, FreeSlot(DigitsOnly)},
  };
  std::string script = "set -e\n";
  for (int i = 0; i < 40; i++) script += "echo this is line " + std::to_string(i) + " of it\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {"an empty image before a long script",
       {"run", "--rm", "--entrypoint", "bash", "", "-lc", script},
       "docker run: argument 5 \"\" is not allowed there (test: forms)"},
      {"a word the form does not have",
       {"run", "--rm", "--entrypoint", "sh", "1", "-lc", script},
       "docker run: argument 4 \"sh\" is not allowed there (test: forms)"},
      {"an argument missing", {"rm", "-f"}, "docker rm: argument 3 is missing (test: forms)"},
      {"one argument too many",
       {"rm", "-f", "12", script},
       "docker rm: argument 4 " + ShownArg(script) + " is one too many (test: forms)"},
      {"a verb no form has",
       {"exec", "x"},
       "docker exec: argument 1 \"exec\" is not allowed there "
       "(test: forms)"},
      {"a verb that is no plain word",
       {"a b"},
       "docker \"a b\": argument 1 \"a b\" is not allowed "
       "there (test: forms)"},
      {"no arguments", {}, "docker without arguments is not allowed (test: forms)"},
  };
  for (const auto& c : cases) {
    const std::string text = RefusedFormText("docker", c.args, forms, "test: forms");
    EXPECT_EQ(text, c.want) << c.name;
    EXPECT_EQ(text.find('\n'), std::string::npos) << c.name;
    EXPECT_EQ(text.find("line 3 "), std::string::npos) << c.name;
  }
}

TEST(ShownArg, CutsALongArgumentAtACharacterAndNamesItsSize) {
  EXPECT_EQ(ShownArg("plain"), "\"plain\"");
  EXPECT_EQ(ShownArg("a\nb"), "\"a\\nb\"");
  // One byte short of the cut, then a two-byte character across it.
  const size_t before = kShownArgMax - 1;
  // The two-byte character would end at byte 97, past the limit of 96, so it is dropped whole and
  // 95 bytes are shown. The size named is that of the whole argument: 95 + 2 + 20 = 117.
  const std::string arg = std::string(before, 'x') + "\xc3\xa9" + std::string(20, 'y');
  const std::string size = "… (" + std::to_string(arg.size()) + " bytes)";
  EXPECT_EQ(ShownArg(arg), "\"" + std::string(before, 'x') + "\"" + size);
  EXPECT_EQ(DisallowedCharsText(arg), "argument \"" + std::string(before, 'x') + "\"" + size +
                                          " contains disallowed characters");
  // Exactly 96 bytes still count as short: the argument is shown whole, without a size.
  EXPECT_EQ(ShownArg(std::string(kShownArgMax, 'x')), "\"" + std::string(kShownArgMax, 'x') + "\"");
}

}  // namespace
}  // namespace varnex::sys
