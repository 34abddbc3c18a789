/*
 * Drives RunProcess with real children, mostly small shell scripts, and checks the outcome it
 * returns: the captured output, the exit status, and whether the run was started, cut short or
 * refused. Sh wraps a script in a spec, which a test then adjusts with input, caps, a directory or
 * a line callback before the run. Where a child or its helper would sleep for 30 seconds, the
 * elapsed time is bounded far below that, so a pass means RunProcess did not wait for it.
 * ProcessGone and some scripts read /proc, which ties the tests to Linux.
 */
#include "internal/sys/process.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::sys {
namespace {

using namespace std::chrono_literals;

ProcessSpec Sh(const std::string& script) {
  ProcessSpec s;
  s.program = "sh";
  s.args = {"-c", script};
  return s;
}

// A missing stat file means the process was reaped; state Z means it is dead and waits for its
// parent to collect it, which counts as gone too. The state letter is found from the last ')',
// since the command name in brackets may itself hold brackets or blanks: in "12 (a) b) Z 1" the
// letter sits two bytes after the second ')'.
bool ProcessGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(RunProcess, CapturesStdoutAndStderrApart) {
  auto o = RunProcess(Context::Background(), Sh("echo out; echo err >&2; exit 4"));
  EXPECT_TRUE(o.started);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.exit_status, 4);
  EXPECT_EQ(o.out, "out\n");
  EXPECT_EQ(o.err, "err\n");
  EXPECT_GT(o.duration.count(), 0);
}

TEST(RunProcess, CapKeepsHeadAndTrueStatus) {
  // 307200 bytes exceed the default cap of 262144. The script reaches "exit 7" only if the surplus
  // is still read and dropped; with an undrained pipe, head would block.
  auto job = Sh("head -c 307200 /dev/zero; exit 7");
  auto o = RunProcess(Context::Background(), job);
  EXPECT_EQ(o.out.size(), 262144u);
  EXPECT_EQ(o.exit_status, 7);
}

TEST(RunProcess, StdinBytesReachTheChild) {
  auto job = Sh("cat");
  // The explicit length of 21 keeps the NUL and the five bytes after it; built from the literal
  // alone, the string would end after "secret".
  job.stdin_data = std::string("line one\nsecret\0bytes", 21);
  auto o = RunProcess(Context::Background(), job);
  EXPECT_EQ(o.out, *job.stdin_data);
}

TEST(RunProcess, StdinFromAStream) {
  auto job = Sh("wc -c");
  int chunks = 0;
  job.stdin_reader = [&chunks](char* buf, size_t cap) -> size_t {
    // Returning 0 ends the input. A hundred chunks of 1000 bytes come before it, hence the 100000
    // that wc counts; a buffer smaller than 1000 bytes would lower that sum.
    if (chunks++ == 100) return 0;
    size_t n = std::min<size_t>(cap, 1000);
    std::fill(buf, buf + n, 'x');
    return n;
  };
  auto o = RunProcess(Context::Background(), job);
  EXPECT_EQ(std::string(TrimSpace(o.out)), "100000");
}

TEST(RunProcess, AStreamGetsAPipeOfAMebibyte) {
  // Its producer may work that far ahead of the program (the default is 64
  // KiB), up to the system's limit for a pipe. F_GETPIPE_SZ is 1032.
  auto job = Sh("python3 -c 'import fcntl; print(fcntl.fcntl(0, 1032))'");
  job.stdin_reader = [](char*, size_t) -> size_t { return 0; };
  auto o = RunProcess(Context::Background().WithTimeout(120s), job);
  auto limit = ReadFile("/proc/sys/fs/pipe-max-size");
  ASSERT_TRUE(limit.ok());
  // The expected size is the smaller of 1048576 and the system's limit, so the test also holds
  // where that limit was lowered.
  EXPECT_EQ(std::string(TrimSpace(o.out)),
            std::to_string(std::min<long>(1 << 20, std::stol(std::string(TrimSpace(*limit))))))
      << o.err;
}

TEST(RunProcess, ChildThatIgnoresStdinDoesNotStallTheWriter) {
  auto job = Sh("exit 0");
  // Four mebibytes do not fit in a pipe of one, so the input cannot all be handed over before the
  // child exits without reading it. That context_ended stays false shows the run ended by itself,
  // not through the 10 second limit.
  job.stdin_data = std::string(4 << 20, 'x');
  auto o = RunProcess(Context::Background().WithTimeout(10s), job);
  EXPECT_TRUE(o.exited);
  EXPECT_FALSE(o.context_ended);
}

TEST(RunProcess, EmptyStdinByDefault) {
  // cat returns only at end of input, so "done" shows that a spec without input gives the child an
  // empty stdin instead of one that stays open.
  auto o = RunProcess(Context::Background().WithTimeout(10s), Sh("cat; echo done"));
  EXPECT_EQ(o.out, "done\n");
}

TEST(RunProcess, WorkingDirectoryAndExtraEnv) {
  testkit::TempDir dir;
  auto job = Sh("pwd; echo \"$VARNEX_X\"");
  job.dir = dir.path();
  job.extra_env = {"VARNEX_X=given"};
  auto o = RunProcess(Context::Background(), job);
  EXPECT_EQ(o.out, dir.path() + "\ngiven\n");
}

// The greedy sed pattern drops the stat line up to its last ") ", which leaves the state as $1,
// the parent as $2, the group as $3 and the session as $4. The exec on /dev/tty runs in a subshell
// because a failed redirection there may end the shell that tries it.
TEST(RunProcess, OwnSessionWithoutControllingTerminal) {
  // In its own session the child leads it: its session id is its own pid,
  // and it has no controlling terminal to open.
  auto o = RunProcess(Context::Background(),
                      Sh("set -- $(cat /proc/$$/stat | sed 's/.*) //'); "
                         "[ \"$4\" = \"$$\" ] && echo leader; "
                         "(exec 3</dev/tty) 2>/dev/null || echo no-tty"));
  EXPECT_EQ(o.out, "leader\nno-tty\n");
}

TEST(RunProcess, DeadlineKillsTheWholeGroup) {
  testkit::TempDir dir;
  std::string pidfile = dir.Path("grandchild.pid");
  auto ctx = Context::Background().WithTimeout(200ms);
  // The shell records the pid of its background sleep and waits. Killing the shell alone would
  // leave that sleep running, which is what the pid file lets the test detect.
  auto o = RunProcess(ctx, Sh("sleep 30 & echo $! > " + pidfile + "; wait"));
  EXPECT_TRUE(o.context_ended);
  EXPECT_TRUE(o.signaled);
  EXPECT_LT(o.duration, 5s);
  auto pid_text = ReadFile(pidfile);
  ASSERT_TRUE(pid_text.ok());
  pid_t grandchild = std::stoi(std::string(TrimSpace(*pid_text)));
  // The grandchild is not the test's own child, so it cannot be waited for; its end is polled.
  EXPECT_TRUE(testkit::Eventually([&] { return ProcessGone(grandchild); }, 5s));
}

TEST(RunProcess, EndedContextStartsNothing) {
  testkit::FakePath path;
  path.Add("marker", {});
  auto cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  auto passed = Context::Background().WithTimeout(0ns);
  passed.Wait();
  // A cancelled context and one whose deadline has passed must behave alike: nothing starts, and
  // the outcome names the context as the reason.
  for (const auto& ctx : {cancelled, passed}) {
    ProcessSpec job;
    job.program = "marker";
    job.args = {"run"};
    auto o = RunProcess(ctx, job);
    EXPECT_FALSE(o.started);
    EXPECT_TRUE(o.context_ended);
    EXPECT_FALSE(o.not_found);
    EXPECT_EQ(o.duration, 0ns);

    // A program that is not there is still reported as such.
    job.program = "varnex-missing-tool";
    o = RunProcess(ctx, job);
    EXPECT_TRUE(o.not_found);
    EXPECT_FALSE(o.context_ended);
  }
  EXPECT_TRUE(path.Calls("marker").empty());
}

// The thread cancels its own copy of the context, and the run on the original must end: copies
// share one cancellation state.
TEST(RunProcess, CancelKillsPromptly) {
  auto ctx = Context::Background().WithCancel();
  std::thread t([ctx] {
    std::this_thread::sleep_for(50ms);
    ctx.Cancel();
  });
  auto start = Clock::now();
  auto o = RunProcess(ctx, Sh("sleep 30"));
  t.join();
  EXPECT_TRUE(o.context_ended);
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(RunProcess, MergedLinesSplitAtCRAndLFInOrder) {
  // "two" ends at the CR, and the empty piece between CR and LF is dropped, as is the blank line
  // after "three". "last" has no line end and is still delivered when the output closes. The
  // capture is rebuilt from the lines with an LF after each.
  auto job = Sh("printf 'one\\rtwo\\r\\nthree\\n\\n'; printf 'err\\n' >&2; printf 'last'");
  job.merged = true;
  std::vector<std::string> lines;
  job.on_line = [&](std::string_view l) { lines.emplace_back(l); };
  auto o = RunProcess(Context::Background(), job);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "err", "last"}));
  EXPECT_EQ(o.out, "one\ntwo\nthree\nerr\nlast\n");
  EXPECT_EQ(o.err, "");
}

TEST(RunProcess, MergedCaptureCapsWhileEveryLineArrives) {
  // Each line is 100 digits and an LF, so 6000 of them make 606000 bytes, more than the cap of
  // 524288. The callback must go on after the capture is full.
  auto job = Sh("i=0; while [ $i -lt 6000 ]; do printf '%0100d\\n' $i; i=$((i+1)); done");
  job.merged = true;
  job.stdout_cap = 512 * 1024;
  size_t count = 0;
  job.on_line = [&](std::string_view) { ++count; };
  auto o = RunProcess(Context::Background(), job);
  EXPECT_EQ(count, 6000u);
  EXPECT_EQ(o.out.size(), 524288u);
}

TEST(RunProcess, OverlongLineStopsLinesButTheProgramFinishes) {
  // The 1100000 byte line is not delivered, nor is "after", which follows it. The output must
  // still be drained, or the script would block and run into the 30 second limit.
  auto job = Sh("echo first; head -c 1100000 /dev/zero | tr '\\0' x; echo; echo after");
  job.merged = true;
  std::vector<std::string> lines;
  job.on_line = [&](std::string_view l) { lines.emplace_back(l.substr(0, 10)); };
  auto o = RunProcess(Context::Background().WithTimeout(30s), job);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(lines, (std::vector<std::string>{"first"}));
}

TEST(RunProcess, NotFoundAndLookPath) {
  testkit::FakePath path;
  auto o = RunProcess(Context::Background(), ProcessSpec{.program = "no-such-program-x"});
  EXPECT_TRUE(o.not_found);
  EXPECT_FALSE(o.started);
  EXPECT_EQ(LookPath("no-such-program-x").error().message(),
            "exec: \"no-such-program-x\": executable file not found in $PATH");
  // With FakePath in place, the search finds sh in the directory it provides.
  EXPECT_EQ(*LookPath("sh"), path.bin() + "/sh");
}

TEST(RunProcess, StartFailureOfAPath) {
  testkit::TempDir dir;
  // The file exists but mode 0644 has no execute bit, so this is a start error and not a missing
  // program.
  dir.Write("not-exec", "#!/bin/sh\n", 0644);
  auto o = RunProcess(Context::Background(), ProcessSpec{.program = dir.Path("not-exec")});
  EXPECT_FALSE(o.started);
  EXPECT_FALSE(o.not_found);
  EXPECT_FALSE(o.start_error.empty());
}

TEST(RunProcess, ANulByteIsRefusedBeforeAnythingStarts) {
  using namespace std::string_literals;
  testkit::TempDir dir;
  const std::string mark = dir.Path("ran");
  // The kernel would cut each string at its NUL: the program would run with
  // other words than it was given.
  struct Case {
    // The s suffix on the literals keeps the bytes after each NUL. Arguments are counted from 1,
    // so "-c" is argument 1 and the script argument 2. Cut at its NUL, any of these jobs would
    // still create the mark file, which is why its absence is checked.
    ProcessSpec job;
    std::string err;
  } cases[] = {
      {{.program = "sh", .args = {"-c", "touch " + mark + "\0; rm -rf x"s}},
       "argument 2 holds a NUL byte"},
      {{.program = "sh", .args = {"-c", "touch " + mark}, .extra_env = {"A=b\0c"s}},
       "invalid environment item \"A\": it holds a NUL byte"},
      {{.program = "sh\0x"s, .args = {"-c", "touch " + mark}}, "the program name holds a NUL byte"},
  };
  for (const auto& c : cases) {
    const ProcessOutcome o = RunProcess(Context::Background(), c.job);
    EXPECT_FALSE(o.started) << c.err;
    EXPECT_EQ(o.start_error, c.err);
    EXPECT_FALSE(dir.Exists("ran")) << c.err;
  }
}

TEST(RunProcess, ExitedDaemonHoldingPipesDoesNotHangForever) {
  // The child leaves a helper behind that keeps standard output open.
  auto start = Clock::now();
  // The orphaned sleep holds the write end of the pipe for 30 seconds, so waiting for end of file
  // would take that long. The run must return soon after the shell itself exits, with what was
  // printed so far.
  auto o = RunProcess(Context::Background(), Sh("(sleep 30 &) ; echo parent"));
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.out, "parent\n");
  EXPECT_LT(Clock::now() - start, 15s);
}

}  // namespace
}  // namespace varnex::sys
