#include "internal/sys/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "internal/sys/buffer.hpp"
#include "internal/sys/text.hpp"

extern char** environ;

namespace varnex::sys {
namespace {

// Once the program has ended, a helper it left behind may still hold the
// output pipes open; stop waiting for their end after this long.
constexpr auto kWaitDelay = std::chrono::seconds(5);

// The process groups of the programs RunProcess has started and not yet
// seen end, and whether the program is ending (EndAllProcesses): from then
// on nothing starts.
struct Children {
  std::mutex mu;
  std::set<pid_t> groups;
  bool ending = false;
};

// Never destroyed: a worker thread whose program is still being waited for
// when the process exits may look it up after the statics are gone.
Children& children() {
  static Children* c = new Children;
  return *c;
}

bool programEnding() {
  std::lock_guard lock(children().mu);
  return children().ending;
}

// Called once the leader has exited and before it is reaped, so a group in
// the list always has a pid that cannot have been given to another process.
void forgetChild(pid_t pid) {
  std::lock_guard lock(children().mu);
  children().groups.erase(pid);
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int f = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = f;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool MakePipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  read_end.reset(p[0]);
  write_end.reset(p[1]);
  return true;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

// The filter of what children inherit; set once, read at every start.
struct Withheld {
  std::mutex mu;
  std::shared_ptr<const InheritedEnvFilter> filter;
};

Withheld& withheld() {
  // Never destroyed: a child may be started while the program exits.
  static Withheld* w = new Withheld;
  return *w;
}

std::vector<char*> CStrings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Writes standard input from its own thread, so a program that reads slowly
// (or not at all) never stalls the reading of its output. SIGPIPE is blocked
// here and a pending one is consumed, so a program that exits early only
// makes the write fail.
void FeedStdin(int fd, const std::optional<std::string>& data, const StdinReader& reader) {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
  auto write_all = [fd](const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  };
  if (data) {
    write_all(data->data(), data->size());
  } else if (reader) {
    std::string buf(64 * 1024, '\0');
    while (true) {
      size_t n = reader(buf.data(), buf.size());
      if (n == 0 || !write_all(buf.data(), n)) break;
    }
    // Nothing of the stream stays behind in this buffer.
    std::fill(buf.begin(), buf.end(), '\0');
  }
  ::close(fd);
  timespec zero{};
  while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
  }
}

int PidFdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// What an ended context's deadline allowed, when the deadline is what ended
// it: a program kept from starting by a spent deadline was still waited for
// that long.
std::chrono::nanoseconds DeadlineSpanOf(const Context& ctx) {
  if (ctx.Err() != ContextEnd::kDeadline) return std::chrono::nanoseconds{0};
  const auto span = ctx.DeadlineSpan();
  if (!span || *span < Clock::duration::zero()) return std::chrono::nanoseconds{0};
  return std::chrono::duration_cast<std::chrono::nanoseconds>(*span);
}

}  // namespace

void WithholdFromChildren(InheritedEnvFilter withhold) {
  Withheld& w = withheld();
  std::lock_guard lock(w.mu);
  w.filter = withhold ? std::make_shared<const InheritedEnvFilter>(std::move(withhold)) : nullptr;
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::shared_ptr<const InheritedEnvFilter> filter;
  {
    Withheld& w = withheld();
    std::lock_guard lock(w.mu);
    filter = w.filter;
  }
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (filter && (*filter)(*e)) continue;
    env.emplace_back(*e);
  }
  for (const auto& kv : extra) {
    auto key = kv.substr(0, kv.find('=') + 1);
    std::erase_if(env, [&](const std::string& cur) { return cur.starts_with(key); });
    env.push_back(kv);
  }
  return env;
}

Result<std::string> LookPath(std::string_view name) {
  std::string n(name);
  if (n.find('/') != std::string::npos) {
    if (IsExecutableFile(n)) return n;
    return Error("exec: " + Quote(n) + ": executable file not found");
  }
  if (!n.empty()) {
    const char* path_env = std::getenv("PATH");
    for (const auto& dir : Split(path_env ? path_env : "", ":")) {
      // An empty or relative entry names the working directory (or a folder
      // under it), where anyone who can write there could plant a program.
      if (dir.empty() || dir.front() != '/') continue;
      std::string candidate = dir + "/" + n;
      if (IsExecutableFile(candidate)) return candidate;
    }
  }
  return Error("exec: " + Quote(n) + ": executable file not found in $PATH");
}

int EndAllProcesses() {
  std::lock_guard lock(children().mu);
  children().ending = true;
  int killed = 0;
  for (pid_t pid : children().groups) {
    if (::kill(-pid, SIGKILL) == 0) killed++;
    ::kill(pid, SIGKILL);
  }
  return killed;
}

ProcessOutcome RunProcess(const Context& ctx, const ProcessSpec& job) {
  ProcessOutcome out;
  // An item without a key would match every inherited variable and empty the
  // child's environment.
  for (const auto& kv : job.extra_env) {
    const size_t eq = kv.find('=');
    if (eq == std::string::npos || eq == 0) {
      out.start_error =
          "invalid environment item " + Quote(kv.substr(0, kv.find('='))) + ": want KEY=value";
      return out;
    }
  }
  // A NUL ends a string the kernel is handed: an argument holding one would
  // reach the program cut short, saying something else than it was built to.
  for (size_t i = 0; i < job.args.size(); ++i) {
    if (job.args[i].find('\0') != std::string::npos) {
      out.start_error = "argument " + std::to_string(i + 1) + " holds a NUL byte";
      return out;
    }
  }
  for (const auto& kv : job.extra_env) {
    if (kv.find('\0') != std::string::npos) {
      out.start_error =
          "invalid environment item " + Quote(kv.substr(0, kv.find('='))) + ": it holds a NUL byte";
      return out;
    }
  }
  if (job.program.find('\0') != std::string::npos) {
    out.start_error = "the program name holds a NUL byte";
    return out;
  }
  auto path = LookPath(job.program);
  if (!path.ok()) {
    out.not_found = job.program.find('/') == std::string::npos;
    out.start_error = path.error().message();
    return out;
  }
  if (programEnding()) {
    out.start_error = std::string(kProgramEnding);
    return out;
  }
  // A context that has already ended starts nothing: a cancelled step must
  // not get even the first moments of its command.
  if (ctx.Done()) {
    out.context_ended = true;
    out.deadline_span = DeadlineSpanOf(ctx);
    out.start_error = "context ended before the start";
    return out;
  }

  Fd out_r, out_w, err_r, err_w, in_r, in_w;
  if (!MakePipe(out_r, out_w) || (!job.merged && !MakePipe(err_r, err_w))) {
    out.start_error = Error::FromErrno(errno, "pipe").message();
    return out;
  }
  const bool feed = job.stdin_data.has_value() || static_cast<bool>(job.stdin_reader);
  if (feed) {
    if (!MakePipe(in_r, in_w)) {
      out.start_error = Error::FromErrno(errno, "pipe").message();
      return out;
    }
    // A stream keeps a larger pipe, so its producer works ahead while the
    // program reads; refused above the system's limit, which leaves the
    // default.
    if (job.stdin_reader) ::fcntl(in_w.get(), F_SETPIPE_SZ, 1 << 20);
  } else {
    in_r.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_r.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, job.merged ? out_w.get() : err_w.get(), 2);
  if (!job.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, job.dir.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Exec resets caught signals; only ignored ones survive it, so reset the
  // ones a terminal program may ignore.
  sigset_t none, reset;
  sigemptyset(&none);
  sigemptyset(&reset);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD,
                  SIGWINCH, SIGUSR1, SIGUSR2, SIGALRM}) {
    sigaddset(&reset, sig);
  }
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &reset);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_s;
  argv_s.push_back(job.program);
  argv_s.insert(argv_s.end(), job.args.begin(), job.args.end());
  auto argv = CStrings(argv_s);
  // Ours, less what no child is to inherit, and what the job hands in.
  std::vector<std::string> env_s = ChildEnvironment(job.extra_env);
  std::vector<char*> env_c = CStrings(env_s);
  char** envp = env_c.data();

  const auto start = Clock::now();
  pid_t pid = -1;
  int rc = 0;
  bool ending = false;
  {
    // Started and listed in one step: the end of the program either comes
    // before the start (nothing starts) or finds the group in the list.
    std::lock_guard lock(children().mu);
    ending = children().ending;
    if (!ending) {
      rc = posix_spawn(&pid, path->c_str(), &actions, &attr, argv.data(), envp);
      if (rc == 0) children().groups.insert(pid);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The environment copy may hold secrets handed to the program.
  for (auto& e : env_s) std::fill(e.begin(), e.end(), '\0');
  if (ending) {
    out.start_error = std::string(kProgramEnding);
    return out;
  }
  if (rc != 0) {
    out.duration = Clock::now() - start;
    out.start_error = Error::FromErrno(rc, "fork/exec " + *path).message();
    return out;
  }
  out.started = true;
  out_w.reset();
  err_w.reset();
  in_r.reset();

  std::thread writer;
  if (feed) {
    int fd = in_w.release();
    writer = std::thread(FeedStdin, fd, std::cref(job.stdin_data), std::cref(job.stdin_reader));
  }

  LimitedBuffer out_buf(job.stdout_cap);
  LimitedBuffer err_buf(job.stderr_cap);
  LineSplitter splitter;
  auto emit = [&](std::string_view line) {
    out_buf.Write(line);
    out_buf.Write("\n");
    if (job.on_line) job.on_line(line);
  };

  Fd pidfd(PidFdOpen(pid));
  bool reaped = false;
  bool killed = false;
  int status = 0;
  std::optional<Clock::time_point> reaped_at;
  const int cancel_fd = ctx.CancelFd();
  char buf[64 * 1024];

  auto kill_group = [&] {
    if (!killed && !reaped) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      killed = true;
    }
  };
  auto try_reap = [&](bool block) {
    while (!reaped) {
      // Looked at without reaping first: the group leaves the list of running
      // groups while its pid is still reserved.
      siginfo_t info{};
      int r =
          ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno == ECHILD) {
        // Reaped by someone else: the pid is no longer ours to signal, and
        // how the program ended is unknown (neither exited nor signalled).
        forgetChild(pid);
        status = -1;
        reaped = killed = true;
        reaped_at = Clock::now();
        out.duration = *reaped_at - start;
        return;
      }
      if (r < 0 || info.si_pid != pid) return;
      forgetChild(pid);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      reaped = true;
      reaped_at = Clock::now();
      out.duration = *reaped_at - start;
    }
  };

  while (true) {
    if (ctx.Done()) kill_group();
    if (reaped && !out_r && !err_r) break;
    if (reaped && reaped_at && Clock::now() - *reaped_at >= kWaitDelay) break;

    pollfd fds[4];
    int nfds = 0;
    int out_idx = -1, err_idx = -1, pid_idx = -1, cancel_idx = -1;
    if (out_r) {
      out_idx = nfds;
      fds[nfds++] = {out_r.get(), POLLIN, 0};
    }
    if (err_r) {
      err_idx = nfds;
      fds[nfds++] = {err_r.get(), POLLIN, 0};
    }
    if (!reaped && pidfd) {
      pid_idx = nfds;
      fds[nfds++] = {pidfd.get(), POLLIN, 0};
    }
    if (!killed && cancel_fd >= 0) {
      cancel_idx = nfds;
      fds[nfds++] = {cancel_fd, POLLIN, 0};
    }

    int timeout_ms = -1;
    auto cap_timeout = [&](Clock::duration d) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
      if (ms < 0) ms = 0;
      if (timeout_ms < 0 || ms < timeout_ms) timeout_ms = static_cast<int>(ms);
    };
    if (!killed) {
      if (auto left = ctx.Remaining()) cap_timeout(*left);
    }
    if (!reaped && !pidfd) cap_timeout(std::chrono::milliseconds(10));
    if (reaped) cap_timeout(kWaitDelay - (Clock::now() - *reaped_at));

    int n = ::poll(fds, static_cast<nfds_t>(nfds), timeout_ms);
    if (n < 0 && errno != EINTR) break;

    auto drain = [&](int idx, Fd& fd, bool is_err) {
      if (idx < 0 || fds[idx].revents == 0) return;
      ssize_t r = ::read(fd.get(), buf, sizeof buf);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) return;
      if (r <= 0) {
        fd.reset();
        return;
      }
      std::string_view chunk(buf, static_cast<size_t>(r));
      if (job.merged) {
        splitter.Feed(chunk, emit);
      } else if (is_err) {
        err_buf.Write(chunk);
      } else {
        out_buf.Write(chunk);
      }
    };
    if (n > 0) {
      drain(out_idx, out_r, false);
      drain(err_idx, err_r, true);
    }
    if (!reaped && (pid_idx < 0 || (n > 0 && fds[pid_idx].revents != 0))) try_reap(false);
    if (cancel_idx >= 0 && n > 0 && fds[cancel_idx].revents != 0) kill_group();
  }
  if (!reaped) {
    kill_group();
    try_reap(true);
  }
  if (job.merged) splitter.Finish(emit);
  if (writer.joinable()) writer.join();

  out.context_ended = ctx.Done();
  if (out.context_ended) out.deadline_span = DeadlineSpanOf(ctx);
  if (WIFEXITED(status)) {
    out.exited = true;
    out.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signaled = true;
    // EndAllProcesses marks the end before it kills: a group it killed is
    // reaped with the mark already set.
    out.ended_by_program = programEnding();
  }
  out.out = out_buf.Take();
  out.err = err_buf.Take();
  return out;
}

}  // namespace varnex::sys
