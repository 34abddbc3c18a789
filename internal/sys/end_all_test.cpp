// The end of the program ends what it started: EndAllProcesses kills the
// process group of every program still running (a helper it left in its
// group too) and refuses every later start. Run in a child process, since
// the end cannot be undone.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "internal/sys/context.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/runner.hpp"

namespace varnex::sys {
namespace {

std::string tempDir() {
  char tmpl[] = "/tmp/varnex-endall-XXXXXX";
  const char* d = ::mkdtemp(tmpl);
  return d ? std::string(d) : std::string();
}

// The pid written to `path`, waiting for the writer as long as it takes.
pid_t readPid(const std::string& path) {
  for (;;) {
    std::ifstream in(path);
    long pid = 0;
    if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
    ::usleep(10 * 1000);
  }
}

bool alive(pid_t pid) {
  // A zombie no longer runs: ask /proc for its state.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// What the child checks, one bit each: 0 all held.
int endAllInChild(const std::string& dir) {
  const std::string pidFile = dir + "/helper.pid";
  int failed = 0;
  // A program that ended normally has left the list: only the held one is
  // killed below.
  ProcessSpec done;
  done.program = "/bin/sh";
  done.args = {"-c", "exit 0"};
  if (const ProcessOutcome o = RunProcess(Context::Background(), done); !o.exited) failed |= 32;
  ProcessOutcome held;
  // A program that leaves a helper in its group and waits on it: the pull
  // of a docker client that holds until it is released.
  std::thread job([&] {
    ProcessSpec job;
    job.program = "/bin/sh";
    job.args = {"-c", "sleep 600 & echo $! > " + pidFile + "; wait"};
    held = RunProcess(Context::Background(), job);
  });
  const pid_t helper = readPid(pidFile);
  if (!alive(helper)) failed |= 1;
  if (EndAllProcesses() != 1) failed |= 2;
  job.join();
  if (!held.signaled) failed |= 4;
  // What the runners report of it: ended by the program, not a failure of
  // its own with a status of -1.
  if (!held.ended_by_program) failed |= 64;
  const CmdResult said = ClassifyCaptured("docker pull x", "docker", ProcessOutcome(held));
  if (!said.EndedByProgram || said.Err != "docker was ended because the program is quitting") {
    failed |= 64;
  }
  // The helper was in the killed group; it is reaped by init once gone.
  for (int i = 0; alive(helper) && i < 6000; i++) ::usleep(10 * 1000);
  if (alive(helper)) failed |= 8;
  ProcessSpec later;
  later.program = "/bin/true";
  const ProcessOutcome after = RunProcess(Context::Background(), later);
  if (after.started || after.start_error != kProgramEnding) failed |= 16;
  if (!RunCaptured(Context::Background(), "true", "/bin/true", {}).EndedByProgram) failed |= 16;
  return failed;
}

TEST(EndAllProcesses, KillsEveryRunningGroupAndStartsNothingAfter) {
  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(endAllInChild(dir));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "bits: 1 helper never ran, 2 not exactly the one running group killed (an ended "
         "program still listed?), 4 the program was not killed, 8 the helper outlived the end, "
         "16 a later start was not refused, 32 the program that ends normally did not run, 64 "
         "the killed program not reported as ended by the program";
  (void)std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace varnex::sys
