/*
 * Runs the process scan over temporary trees laid out like /proc and checks which pids land in
 * which list, what a match records and which warnings come out. Stat writes the input lines, while
 * Pids and Names reduce a scan to lists that compare in one step. One test scans the live host,
 * and the last two call the parsers and word matchers directly.
 */
#include "internal/probe/procs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/testkit/testkit.hpp"

namespace varnex::probe {
namespace {

// The name goes in unescaped, so Stat(100, "python3 (x)", "D") starts with "100 (python3 (x)) D"
// and the parser has to cope with the inner parentheses.
std::string Stat(int pid, const std::string& comm, const std::string& state) {
  return std::to_string(pid) + " (" + comm + ") " + state + " 1 1 1 0 -1 4194560 0 0 0 0\n";
}

// Vector equality respects order and duplicates, so a pid listed twice or out of scan order fails
// the comparison.
struct Names {
  std::vector<int> matches, dstate, zombies, mpforks;
  bool operator==(const Names&) const = default;
};

std::vector<int> Pids(const std::vector<SuspProc>& v) {
  std::vector<int> out;
  for (const auto& p : v) out.push_back(p.PID);
  return out;
}

TEST(ScanProcesses, FixtureTree) {
  testkit::TempDir proc;
  // A closing parenthesis inside the name; uninterruptible sleep.
  proc.Write("100/stat", Stat(100, "python3 (x)", "D"));
  // The length is passed because a plain literal would end at its first NUL: 7 + 1 + 8 + 1 = 17
  // bytes, both terminators included.
  proc.Write("100/cmdline", std::string("python3\0serve.py\0", 17));
  // No word in the name, a fork worker in the command line.
  proc.Write("200/stat", Stat(200, "worker", "S"));
  proc.Write(
      "200/cmdline",
      std::string("/usr/bin/py\0-c\0from multiprocessing.spawn import x\0--multiprocessing-fork\0",
                  74));
  // A kernel thread in D without any word: in no list.
  proc.Write("300/stat", Stat(300, "kworker/u8:2", "D"));
  // A zombie runtime process, name in upper case.
  proc.Write("40/stat", Stat(40, "VLLM", "Z"));
  // stat unreadable garbage: status fills both.
  proc.Write("50/stat", "garbage without parentheses");
  // This pid has no cmdline file, so its Cmdline is expected empty, without a warning.
  proc.Write("50/status", "Name:\tray::IDLE\nUmask:\t0022\nState:\tS (sleeping)\n");
  // stat gives the name but no state: status gives the state only.
  proc.Write("60/stat", "60 (torchrun)");
  // The different name would surface in the result if status overrode what stat already gave.
  proc.Write("60/status", "Name:\tsomething-else\nState:\tR (running)\n");
  // Nothing readable: not found, skipped silently.
  proc.Mkdir("70");
  // Truncated and empty files.
  proc.Write("80/stat", "80 (ccl_worker");
  proc.Write("80/status", "");
  proc.Write("90/stat", "");
  proc.Write("90/status", "State:");
  // Not processes.
  proc.Write("self/stat", Stat(1, "vllm", "R"));
  // "vllm" would match here, so it is the directory names, which are not numbers, that keep these
  // two out.
  proc.Write("net/stat", Stat(1, "vllm", "R"));

  ProcScan scan = scanProcesses(proc.path());
  EXPECT_FALSE(scan.ReadFailed);
  EXPECT_EQ(scan.Warnings, std::vector<std::string>{});
  // Name order: "100" < "200" < "300" < "40" < "50" < "60" < ...
  Names got{Pids(scan.Matches), Pids(scan.DState), Pids(scan.Zombies), Pids(scan.MPForks)};
  // The lists overlap: 100 is a match in D, 40 a match and a zombie, 200 a match and a fork
  // worker.
  EXPECT_EQ(got, (Names{{100, 200, 40, 50, 60}, {100}, {40}, {200}}));
  // A wrong count must stop the test, since the indexes below would read past the end.
  ASSERT_EQ(scan.Matches.size(), 5u);
  // Name and command line both hold "python"; the reason cites the name.
  EXPECT_EQ(scan.Matches[0],
            (SuspProc{100, "python3 (x)", "D", "python3 serve.py", true, false, false,
                      "name holds \"python\""}));
  EXPECT_EQ(scan.Matches[1].Cmdline,
            "/usr/bin/py -c from multiprocessing.spawn import x --multiprocessing-fork");
  EXPECT_TRUE(scan.Matches[1].MPFork);
  EXPECT_EQ(scan.Matches[3],
            (SuspProc{50, "ray::IDLE", "S", "", false, false, false, "name holds \"ray\""}));
  EXPECT_EQ(scan.Matches[4].Comm, "torchrun");
  EXPECT_EQ(scan.Matches[4].State, "R");
}

TEST(ScanProcesses, UnlistableRoot) {
  ProcScan scan = scanProcesses("/nonexistent/varnex-proc");
  EXPECT_TRUE(scan.ReadFailed);
  EXPECT_TRUE(scan.Matches.empty());
  EXPECT_EQ(scan.Warnings,
            std::vector<std::string>{"cannot read /nonexistent/varnex-proc: open "
                                     "/nonexistent/varnex-proc: no such file or directory"});
}

TEST(ScanProcesses, DeniedProcessesCountedOnce) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every process file";
  testkit::TempDir proc;
  proc.Write("1/stat", Stat(1, "vllm", "S"), 0);
  proc.Write("2/stat", Stat(2, "python3", "S"), 0);
  // Pid 2 has two denied files but adds one to the count: three unreadable files, two processes.
  proc.Write("2/status", "Name:\tpython3\n", 0);
  proc.Write("3/stat", Stat(3, "vllm", "S"));
  ProcScan scan = scanProcesses(proc.path());
  EXPECT_EQ(Pids(scan.Matches), std::vector<int>{3});
  EXPECT_EQ(scan.Warnings,
            std::vector<std::string>{"could not inspect 2 process(es) (permission denied); some "
                                     "may be unresolved — run with more privileges to see them"});
}

TEST(ScanProcesses, RealHostDoesNotFail) {
  // What runs on the host varies, so nothing is claimed beyond the tree being listable.
  ProcScan scan = ScanProcesses();
  EXPECT_FALSE(scan.ReadFailed);
}

TEST(ScanProcesses, StatAndStatusParsing) {
  struct Case {
    std::string stat, comm, state;
  };
  // The name spans the first "(" to the last ")", so "1 (a) b) S" gives "a) b". In "1 )vllm( R"
  // the ")" comes before the "(", and both parts stay empty.
  const Case cases[] = {
      {"1 (python3 (x)) D 0", "python3 (x)", "D"},
      {"1 (a) b) S", "a) b", "S"},
      {"1 () R", "", "R"},
      {"1 (vllm)", "vllm", ""},
      {"1 )vllm( R", "", ""},
      {"no parens", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseStatState(c.stat), std::make_pair(c.comm, c.state)) << c.stat;
  }
  EXPECT_EQ(parseStatusState("Name:\t python3 \nState:\tD (disk sleep)\n"),
            std::make_pair(std::string("python3"), std::string("D")));
  EXPECT_EQ(parseStatusState("State:\n"), std::make_pair(std::string(), std::string()));
}

TEST(ScanProcesses, WordMatching) {
  struct Case {
    std::string comm, cmdline;
    bool relevant;
  };
  const Case cases[] = {
      {"vllm", "", true},           {"Python3", "", true}, {"", "/opt/ray/bin/raylet", true},
      {"bash", "torchrun x", true}, {"oneCCL", "", true},  {"mp-fork", "", true},
      {"bash", "bash -l", false},   {"", "", false},       {"systemd", "/sbin/init", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isRelevantProcess(c.comm, c.cmdline), c.relevant) << c.comm << " " << c.cmdline;
  }
  // A tmux server whose session is named after the server, and a compiler
  // or build tool working on sources whose paths name it, match no word.
  const Case tools[] = {
      {"tmux: server", "tmux new-session -d -s vllm", false},
      {"tmux", "/usr/bin/tmux -L vllm attach", false},
      {"cc1plus", "/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus -quiet vllm_probe.cpp", false},
      {"x86_64-linux-gnu-g++-12", "g++ -c ray.cpp", false},
      {"ninja", "ninja -C /work/vllm/build", false},
      {"python3", "python3 -m vllm.entrypoints.openai.api_server", true},
  };
  // The false cases do hold "vllm" or "ray" in their command lines, so the process name has to
  // exempt them, even with a target prefix and version suffix as in "x86_64-linux-gnu-g++-12".
  for (const auto& c : tools) {
    EXPECT_EQ(isRelevantProcess(c.comm, c.cmdline), c.relevant) << c.comm << " " << c.cmdline;
  }
  // The reason names the word and where it was found.
  EXPECT_EQ(relevantReason("bash", "torchrun x"), "command line holds \"torch\"");
  EXPECT_EQ(relevantReason("python3", "python3 -m vllm"), "name holds \"python\"");
  EXPECT_EQ(relevantReason("py", "py --multiprocessing-fork vllm"),
            "command line holds \"multiprocessing-fork\"");
  EXPECT_FALSE(containsAnyFold("", relevantProcKeywords));
  EXPECT_TRUE(containsAnyFold("X-MULTIPROCESSING-FORK", mpForkKeywords));
}

}  // namespace
}  // namespace varnex::probe
