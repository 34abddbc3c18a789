// Start-up and memory of the whole program, measured from outside.
//
// Start-up: `varnex --version` and `varnex api known-models --list` run as
// whole processes side by side with a bare C++ program that prints one line
// (compiled here with the project's compiler and its default options). The
// runs are interleaved in pairs, the order alternating, and each pair gives
// one ratio; the median ratio is the result, the quartiles and extremes its
// spread.
//
// Memory: the interface in a detached tmux session of 200x50 with a private
// HOME, left on the dashboard until it is idle; its resident size is read
// from /proc/<pid>/status (and, with --smaps, per mapping from
// /proc/<pid>/smaps).
//
// --check exits 1 when a goal is missed: --version within 2x, known-models
// within 3x, the idle interface within 6 MiB resident.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/sys/context.hpp"
#include "internal/sys/process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace sys = varnex::sys;

constexpr double kVersionGoal = 2.0;
constexpr double kKnownModelsGoal = 3.0;
constexpr long kIdleRssGoalKiB = 6 * 1024;

struct Options {
  std::string varnex = VARNEX_BINARY;
  std::string cxx = VARNEX_CXX;
  int pairs = 301;
  bool check = false;
  bool smaps = false;
};

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "startup_bench: %s\n", why.c_str());
  std::exit(2);
}

int64_t NowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// One whole run of a program, output to /dev/null, in nanoseconds from the
// spawn to the reaped exit. A run that fails ends the benchmark: a program
// that errors out early would look fast.
int64_t TimeRun(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int64_t start = NowNs();
  const int rc = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) Die("cannot start " + argv[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) Die("waitpid failed");
  }
  const int64_t took = NowNs() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    Die(line + " did not exit with status 0");
  }
  return took;
}

struct Spread {
  double median = 0, q1 = 0, q3 = 0, min = 0, max = 0;
};

double Quantile(const std::vector<double>& sorted, double q) {
  const double pos = q * static_cast<double>(sorted.size() - 1);
  const size_t lo = static_cast<size_t>(pos);
  const size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - static_cast<double>(lo));
}

Spread SpreadOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {Quantile(v, 0.5), Quantile(v, 0.25), Quantile(v, 0.75), v.front(), v.back()};
}

struct PairResult {
  Spread ratio;
  double bare_us = 0;
  double varnex_us = 0;
};

PairResult ComparePairs(const std::vector<std::string>& bare, const std::vector<std::string>& prog,
                        const std::vector<std::string>& env, int pairs) {
  // Warm the page cache and the loader's caches first.
  for (int i = 0; i < 20; ++i) {
    TimeRun(bare, env);
    TimeRun(prog, env);
  }
  std::vector<double> ratios, tb, tv;
  for (int i = 0; i < pairs; ++i) {
    int64_t b = 0, v = 0;
    if (i % 2 == 0) {
      b = TimeRun(bare, env);
      v = TimeRun(prog, env);
    } else {
      v = TimeRun(prog, env);
      b = TimeRun(bare, env);
    }
    ratios.push_back(static_cast<double>(v) / static_cast<double>(b));
    tb.push_back(static_cast<double>(b) / 1000.0);
    tv.push_back(static_cast<double>(v) / 1000.0);
  }
  return {SpreadOf(ratios), SpreadOf(tb).median, SpreadOf(tv).median};
}

sys::ProcessOutcome Run(const std::string& program, const std::vector<std::string>& args) {
  sys::ProcessSpec process;
  process.program = program;
  process.args = args;
  return sys::RunProcess(sys::Context::Background().WithTimeout(std::chrono::seconds(120)),
                         process);
}

std::string CompileBare(const std::string& cxx, const fs::path& dir) {
  const fs::path src = dir / "bare.cpp";
  std::ofstream(src) << "#include <iostream>\n"
                        "int main() { std::cout << \"bare 1.0.0\\n\"; }\n";
  const std::string bin = (dir / "bare").string();
  auto o = Run(cxx, {"-O2", "-o", bin, src.string()});
  if (!o.exited || o.exit_status != 0) Die("cannot compile the bare program: " + o.err);
  return bin;
}

// One field of /proc/<pid>/status in KiB; -1 when missing.
long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

char ProcState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Resident memory per mapping, the way smaps names it ("[heap]", a file
// path, "[anon]" for nameless mappings), largest first.
void PrintSmaps(pid_t pid) {
  struct Sum {
    long rss = 0, private_dirty = 0, private_clean = 0, shared_clean = 0, anon = 0;
  };
  std::map<std::string, Sum> by_name;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string line, current;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first.empty()) continue;
    if (first.back() != ':') {
      // A mapping's head: range, permissions, offset, device, inode, name.
      std::string perms, offset, dev, inode, name;
      words >> perms >> offset >> dev >> inode;
      std::getline(words, name);
      name.erase(0, name.find_first_not_of(' '));
      current = (name.empty() ? "[anon]" : name) + " " + perms;
      continue;
    }
    long kib = 0;
    words >> kib;
    Sum& s = by_name[current];
    if (first == "Rss:") s.rss += kib;
    if (first == "Private_Dirty:") s.private_dirty += kib;
    if (first == "Private_Clean:") s.private_clean += kib;
    if (first == "Shared_Clean:") s.shared_clean += kib;
    if (first == "Anonymous:") s.anon += kib;
  }
  std::vector<std::pair<std::string, Sum>> rows(by_name.begin(), by_name.end());
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.second.rss > b.second.rss; });
  std::printf("  %8s %8s %8s %8s %8s  %s\n", "rss", "priv_dirt", "priv_cln", "shr_cln", "anon",
              "mapping");
  for (const auto& [name, s] : rows) {
    if (s.rss == 0) continue;
    std::printf("  %8ld %8ld %8ld %8ld %8ld  %s\n", s.rss, s.private_dirty, s.private_clean,
                s.shared_clean, s.anon, name.c_str());
  }
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string all((std::istreambuf_iterator<char>(rollup)), std::istreambuf_iterator<char>());
  std::printf("smaps_rollup:\n%s", all.c_str());
}

struct IdleResult {
  long rss_kib = -1, anon_kib = -1, file_kib = -1;
};

// The interface at 200x50 in a detached tmux session of a private server,
// left alone on the dashboard until its resident size stops changing.
IdleResult MeasureIdle(const Options& o, const fs::path& home, bool smaps) {
  const std::string tmux = "tmux";
  const std::string socket = "varnex-startup-bench-" + std::to_string(::getpid());
  const std::vector<std::string> base = {"-L", socket, "-f", "/dev/null"};
  auto tmux_args = [&](std::vector<std::string> more) {
    std::vector<std::string> a = base;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  auto started = Run(tmux, tmux_args({"new-session", "-d", "-s", "bench", "-x", "200", "-y", "50",
                                      "env", "-i", "HOME=" + home.string(), "PATH=/usr/bin:/bin",
                                      "TERM=xterm-256color", "LANG=C.UTF-8", o.varnex}));
  if (!started.exited || started.exit_status != 0) Die("tmux new-session failed: " + started.err);
  struct Cleanup {
    std::function<void()> fn;
    ~Cleanup() { fn(); }
  } cleanup{[&] { Run(tmux, tmux_args({"kill-server"})); }};

  auto pid_out = Run(tmux, tmux_args({"list-panes", "-t", "bench", "-F", "#{pane_pid}"}));
  const pid_t pid = static_cast<pid_t>(std::atol(pid_out.out.c_str()));
  if (pid <= 0) Die("no pane pid from tmux");

  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool drawn = false;
  while (std::chrono::steady_clock::now() < limit) {
    auto screen = Run(tmux, tmux_args({"capture-pane", "-p", "-t", "bench"}));
    if (screen.out.find("Varnex // B70 vLLM Operator") != std::string::npos) {
      drawn = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!drawn) Die("the interface did not draw its dashboard");

  // Idle: asleep, with the same resident size over five readings.
  long last = -1;
  int same = 0;
  while (std::chrono::steady_clock::now() < limit && same < 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long now = StatusKiB(pid, "VmRSS");
    same = (now == last && ProcState(pid) == 'S') ? same + 1 : 0;
    last = now;
  }
  IdleResult r{StatusKiB(pid, "VmRSS"), StatusKiB(pid, "RssAnon"), StatusKiB(pid, "RssFile")};
  if (smaps) PrintSmaps(pid);
  return r;
}

Options ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--check") {
      o.check = true;
    } else if (a == "--smaps") {
      o.smaps = true;
    } else if (a == "--pairs" && i + 1 < argc) {
      o.pairs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--varnex" && i + 1 < argc) {
      o.varnex = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: startup_bench [--check] [--smaps] [--pairs N] [--varnex PATH]\n");
      std::exit(2);
    }
  }
  return o;
}

void PrintPairs(const char* what, const PairResult& r, double goal) {
  std::printf(
      "%-28s median %.2fx (q1 %.2f, q3 %.2f, min %.2f, max %.2f; goal %.1fx)  "
      "bare %.0f us, varnex %.0f us\n",
      what, r.ratio.median, r.ratio.q1, r.ratio.q3, r.ratio.min, r.ratio.max, goal, r.bare_us,
      r.varnex_us);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = ParseArgs(argc, argv);
  char tmpl[] = "/tmp/varnex-startup-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) Die("mkdtemp failed");
  const fs::path dir = tmpl;
  const fs::path home = dir / "home";
  fs::create_directories(home);

  const std::string bare = CompileBare(o.cxx, dir);
  const std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin",
                                        "LANG=C.UTF-8"};
  const PairResult version = ComparePairs({bare}, {o.varnex, "--version"}, env, o.pairs);
  PrintPairs("varnex --version", version, kVersionGoal);
  const PairResult known =
      ComparePairs({bare}, {o.varnex, "api", "known-models", "--list"}, env, o.pairs);
  PrintPairs("varnex api known-models --list", known, kKnownModelsGoal);

  const IdleResult idle = MeasureIdle(o, home, o.smaps);
  std::printf("idle interface 200x50        VmRSS %ld KiB (anon %ld, file %ld; goal %ld KiB)\n",
              idle.rss_kib, idle.anon_kib, idle.file_kib, kIdleRssGoalKiB);
  fs::remove_all(dir);

  if (!o.check) return 0;
  bool ok = true;
  if (version.ratio.median > kVersionGoal) {
    std::printf("missed: --version %.2fx over %.1fx\n", version.ratio.median, kVersionGoal);
    ok = false;
  }
  if (known.ratio.median > kKnownModelsGoal) {
    std::printf("missed: known-models %.2fx over %.1fx\n", known.ratio.median, kKnownModelsGoal);
    ok = false;
  }
  if (idle.rss_kib < 0 || idle.rss_kib > kIdleRssGoalKiB) {
    std::printf("missed: idle resident %ld KiB over %ld KiB\n", idle.rss_kib, kIdleRssGoalKiB);
    ok = false;
  }
  return ok ? 0 : 1;
}
