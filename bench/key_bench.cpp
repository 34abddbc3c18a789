// A key's answer, measured from outside: the program runs on a
// pseudo-terminal of the asked size with a home the dashboard reads as
// READY, and each key is timed from its bytes written to the first byte of
// the frame read back ("first byte") and to the frame's last byte ("whole
// frame"); the start is timed from the program's start to its first frame's
// first and last byte.
//
// Beside it runs a second program on a terminal of its own, the keys going
// to the two in turn (the order alternating from key to key): another build
// of the program (--vs PATH, the baseline), or else fixed work, this
// program started as a yardstick (--answer N) that answers every key with N
// bytes, as many as the program's frame, written at once. Each run starts
// both afresh; a run prints the medians of its keys and their ratio, and the
// last line the median of the runs' ratios. Nothing is judged: the numbers
// are read side by side, on the same processors (--pin 0,1 keeps this
// program and both children on those).
//
//   key_bench [--varnex PATH] [--vs PATH] [--size 200x50] [--key tab|focus|menu]
//             [--keys 40] [--runs 3] [--pin 0,1]
//
// "tab" is right and left in turn (Home and Model at 90 columns and more),
// "focus" and "menu" down and up in turn (the Home cards' focus; the
// numbered menu below 90 columns, its default there).

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/fixture_home.hpp"

extern char** environ;

namespace {

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "key_bench: %s\n", why.c_str());
  std::exit(2);
}

int64_t NowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The yardstick: a raw terminal that answers every read with `bytes` bytes
// in one write, and ends on "q".
int Answer(size_t bytes) {
  termios t{};
  if (::tcgetattr(0, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(0, TCSANOW, &t);
  }
  std::string frame;
  while (frame.size() < bytes) frame += "\x1b[38;2;232;224;207mxxxxxxxxxxxxxxxxxxxxxxxx\n";
  frame.resize(bytes);
  const auto put = [&] {
    for (size_t off = 0; off < frame.size();) {
      const ssize_t n = ::write(1, frame.data() + off, frame.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  };
  if (!put()) return 1;
  char buf[256];
  while (true) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    if (std::memchr(buf, 'q', static_cast<size_t>(n)) != nullptr) return 0;
    if (!put()) return 1;
  }
}

struct Options {
  std::string varnex = VARNEX_BINARY;
  std::string vs;
  int width = 200;
  int height = 50;
  std::string key;
  int keys = 40;
  int runs = 3;
  std::string pin;
  long answer = -1;
};

// One program on its own pseudo-terminal.
class Child {
 public:
  Child(const std::string& name, const std::vector<std::string>& argv,
        const std::vector<std::string>& env, int width, int height)
      : name_(name) {
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(width);
    ws.ws_row = static_cast<unsigned short>(height);
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) Die("openpty failed");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    started_ = NowNs();
    pid_ = ::fork();
    if (pid_ < 0) Die("fork failed");
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      ::dup2(slave, 2);
      if (slave > 2) ::close(slave);
      ::close(master_);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::close(slave);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Child() { End(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  const std::string& name() const { return name_; }

  // The first frame: from the start to its first byte and to the last byte
  // before the terminal stays quiet, in microseconds.
  std::pair<double, double> FirstFrame() {
    const Read r = ReadAnswer(0, 20000, 300);
    if (r.bytes == 0) Die(name_ + " drew nothing");
    return {(r.first - started_) / 1e3, (r.last - started_) / 1e3};
  }

  // One key: its bytes written, then the answer read. `expect` is the byte
  // count of this key's frame when known; otherwise the frame ends when the
  // terminal stays quiet for `quiet_ms`. Returns the answer.
  struct Timed {
    double first_us = 0;
    double whole_us = 0;
    size_t bytes = 0;
  };
  Timed Key(const std::string& key, size_t expect, int quiet_ms) {
    const int64_t sent = NowNs();
    if (::write(master_, key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
      Die("cannot write a key to " + name_);
    }
    const Read r = ReadAnswer(expect, 5000, quiet_ms);
    if (r.bytes == 0) Die(name_ + " did not answer a key");
    return {(r.first - sent) / 1e3, (r.last - sent) / 1e3, r.bytes};
  }

  void End() {
    if (pid_ <= 0) return;
    [[maybe_unused]] ssize_t w = ::write(master_, "q", 1);
    const int64_t limit = NowNs() + 5'000'000'000;
    char buf[65536];
    while (NowNs() < limit) {
      while (::read(master_, buf, sizeof buf) > 0) {
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      ::usleep(2000);
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    ::close(master_);
  }

 private:
  struct Read {
    int64_t first = 0;
    int64_t last = 0;
    size_t bytes = 0;
  };

  // Reads one answer: waits up to `wait_ms` for its first byte, then reads
  // until `expect` bytes came and no more are waiting, or, without `expect`,
  // until nothing came for `quiet_ms`.
  Read ReadAnswer(size_t expect, int wait_ms, int quiet_ms) {
    Read r;
    char buf[65536];
    int timeout = wait_ms;
    while (true) {
      struct pollfd p = {master_, POLLIN, 0};
      const int n = ::poll(&p, 1, timeout);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const int64_t at = NowNs();
      const ssize_t got = ::read(master_, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;
      if (r.bytes == 0) r.first = at;
      r.last = NowNs();
      r.bytes += static_cast<size_t>(got);
      if (expect > 0 && r.bytes >= expect) {
        timeout = 0;  // done unless more is already waiting
      } else {
        timeout = expect > 0 ? 5000 : quiet_ms;
      }
    }
    return r;
  }

  std::string name_;
  int master_ = -1;
  pid_t pid_ = -1;
  int64_t started_ = 0;
};

std::vector<std::string> KeysFor(const std::string& kind) {
  if (kind == "tab") return {"\x1b[C", "\x1b[D"};
  if (kind == "focus" || kind == "menu") return {"\x1b[B", "\x1b[A"};
  Die("unknown --key " + kind + " (tab, focus or menu)");
}

void Pin(const std::string& cpus) {
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  size_t at = 0;
  while (at <= cpus.size()) {
    const size_t comma = cpus.find(',', at);
    const std::string one = cpus.substr(at, comma == std::string::npos ? comma : comma - at);
    if (!one.empty()) CPU_SET(std::atoi(one.c_str()), &set);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (::sched_setaffinity(0, sizeof set, &set) != 0) Die("cannot pin to " + cpus);
}

Options ParseArgs(int argc, char** argv) {
  Options o;
  const auto usage = [] {
    std::fprintf(stderr,
                 "usage: key_bench [--varnex PATH] [--vs PATH] [--size WxH] "
                 "[--key tab|focus|menu] [--keys N] [--runs N] [--pin CPUS]\n");
    std::exit(2);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--varnex" && more) {
      o.varnex = argv[++i];
    } else if (a == "--vs" && more) {
      o.vs = argv[++i];
    } else if (a == "--size" && more) {
      if (std::sscanf(argv[++i], "%dx%d", &o.width, &o.height) != 2) usage();
    } else if (a == "--key" && more) {
      o.key = argv[++i];
    } else if (a == "--keys" && more) {
      o.keys = std::max(2, std::atoi(argv[++i]));
    } else if (a == "--runs" && more) {
      o.runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--pin" && more) {
      o.pin = argv[++i];
    } else if (a == "--answer" && more) {
      o.answer = std::atol(argv[++i]);
    } else {
      usage();
    }
  }
  if (o.key.empty()) o.key = o.width >= 90 ? "tab" : "menu";
  return o;
}

struct Side {
  std::vector<double> first, whole;
  size_t expect[2] = {0, 0};
};

// Four keys whose frames are only read, to learn each key's byte count.
void Learn(Child& c, const std::vector<std::string>& keys, Side& side) {
  size_t seen[4] = {};
  for (int i = 0; i < 4; i++) seen[i] = c.Key(keys[i % 2], 0, 150).bytes;
  for (int i = 0; i < 2; i++) side.expect[i] = seen[i] == seen[i + 2] ? seen[i] : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = ParseArgs(argc, argv);
  if (o.answer >= 0) return Answer(static_cast<size_t>(o.answer));
  ::signal(SIGPIPE, SIG_IGN);
  Pin(o.pin);
  const std::vector<std::string> keys = KeysFor(o.key);
  varnex::bench::FixtureHome home;
  const std::vector<std::string> env = {"HOME=" + home.path(), "PATH=/usr/bin:/bin",
                                        "TERM=xterm-256color", "LANG=C.UTF-8"};
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) Die("cannot read /proc/self/exe");
  self[n] = '\0';

  std::printf("%dx%d, key %s, %d keys a run, %d runs; A %s; B %s\n", o.width, o.height,
              o.key.c_str(), o.keys, o.runs, o.varnex.c_str(),
              o.vs.empty() ? "the yardstick (the same bytes, written at once)" : o.vs.c_str());
  std::vector<double> run_first, run_whole, run_start;
  for (int run = 0; run < o.runs; run++) {
    Side a, b;
    Child pa("A", {o.varnex}, env, o.width, o.height);
    const auto [a_start_first, a_start_whole] = pa.FirstFrame();
    Learn(pa, keys, a);
    std::vector<std::string> b_argv = {o.vs};
    if (o.vs.empty()) {
      const size_t bytes = (a.expect[0] + a.expect[1]) / 2;
      b_argv = {self, "--answer", std::to_string(bytes > 0 ? bytes : 4096)};
    }
    Child pb("B", b_argv, env, o.width, o.height);
    const auto [b_start_first, b_start_whole] = pb.FirstFrame();
    Learn(pb, keys, b);
    for (int k = 0; k < o.keys; k++) {
      const std::string& key = keys[k % 2];
      for (int side = 0; side < 2; side++) {
        const bool first_a = (k % 2 == 0) == (side == 0);
        Child& c = first_a ? pa : pb;
        Side& s = first_a ? a : b;
        const Child::Timed t = c.Key(key, s.expect[k % 2], 50);
        s.first.push_back(t.first_us);
        s.whole.push_back(t.whole_us);
      }
    }
    std::vector<double> pair_first, pair_whole;
    for (size_t i = 0; i < a.first.size(); i++) {
      pair_first.push_back(a.first[i] / b.first[i]);
      pair_whole.push_back(a.whole[i] / b.whole[i]);
    }
    const double fa = Median(a.first), fb = Median(b.first);
    const double wa = Median(a.whole), wb = Median(b.whole);
    std::printf(
        "run %d: first byte A %.0f us, B %.0f us, A/B %.3f (pairs %.3f); "
        "whole frame A %.0f us, B %.0f us, A/B %.3f (pairs %.3f); "
        "first frame A %.1f ms (first byte %.1f), B %.1f ms (first byte %.1f); "
        "frame bytes A %zu/%zu, B %zu/%zu\n",
        run + 1, fa, fb, fa / fb, Median(pair_first), wa, wb, wa / wb, Median(pair_whole),
        a_start_whole / 1e3, a_start_first / 1e3, b_start_whole / 1e3, b_start_first / 1e3,
        a.expect[0], a.expect[1], b.expect[0], b.expect[1]);
    std::fflush(stdout);
    run_first.push_back(fa / fb);
    run_whole.push_back(wa / wb);
    run_start.push_back(a_start_whole / b_start_whole);
  }
  std::printf(
      "median of %d runs: first byte A/B %.3f, whole frame A/B %.3f, first frame A/B %.3f\n",
      o.runs, Median(run_first), Median(run_whole), Median(run_start));
  return 0;
}
