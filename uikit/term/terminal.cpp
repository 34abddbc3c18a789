#include "uikit/term/terminal.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>

#include "internal/sys/process.hpp"

namespace uikit::term {
namespace {

using varnex::sys::Error;
using varnex::sys::Result;

// What is switched on, so a restore (also from a signal handler) undoes
// exactly that.
enum ModeBit : unsigned {
  kRaw = 1u << 0,
  kCursorHidden = 1u << 1,
  kPaste = 1u << 2,
  kNoWrap = 1u << 3,
  kAltScreen = 1u << 4,
  kMouse = 1u << 5,
  kBackground = 1u << 6,
};

// The state a signal handler needs. A handler cannot reach an object, so the
// one open terminal publishes it here; only lock-free atomics and a termios
// copy written before the handlers go in.
struct Published {
  std::atomic<bool> open{false};
  std::atomic<int> in_fd{-1};
  std::atomic<int> out_fd{-1};
  std::atomic<int> sig_w{-1};
  std::atomic<unsigned> bits{0};
  // While a loop takes the ending signals itself: the first one that came,
  // and the program the terminal is handed to, if any.
  std::atomic<bool> graceful{false};
  std::atomic<int> ended_by{0};
  std::atomic<pid_t> handoff{0};
  struct termios saved {};
};
Published g;

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT};
struct sigaction g_old_fatal[std::size(kFatalSignals)];
struct sigaction g_old_winch;

// write() until done; only async-signal-safe calls.
bool WriteAllRaw(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd pfd = {fd, POLLOUT, 0};
        ::poll(&pfd, 1, 100);
        continue;
      }
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void Put(int fd, const char* s) { WriteAllRaw(fd, s, strlen(s)); }

// Undoes the modes in `bits`, the raw mode last. Async-signal-safe.
void Leave(int in_fd, int out_fd, unsigned bits) {
  if (bits & ~kRaw) Put(out_fd, "\x1b[0m");
  if (bits & kMouse) Put(out_fd, "\x1b[?1003l\x1b[?1006l");
  if (bits & kBackground) Put(out_fd, "\x1b]111\x07");
  if (bits & kAltScreen) Put(out_fd, "\x1b[?1049l");
  if (bits & kPaste) Put(out_fd, "\x1b[?2004l");
  if (bits & kNoWrap) Put(out_fd, "\x1b[?7h");
  if (bits & kCursorHidden) Put(out_fd, "\x1b[?25h");
  if (bits & kRaw) ::tcsetattr(in_fd, TCSANOW, &g.saved);
}

void OnFatalSignal(int sig) {
  const int saved_errno = errno;
  // SIGTERM, SIGHUP and SIGINT end a loop that takes them (see Run): the
  // loop is woken, a program the terminal was handed to is ended, and the
  // loop leaves as after a quit. SA_RESETHAND has put the default action
  // back, so a second one ends the process at once.
  if (g.graceful.load() && (sig == SIGTERM || sig == SIGHUP || sig == SIGINT)) {
    int none = 0;
    g.ended_by.compare_exchange_strong(none, sig);
    if (const pid_t child = g.handoff.load(); child > 0) ::kill(child, SIGTERM);
    if (const int fd = g.sig_w.load(); fd >= 0) {
      const char c = 'e';
      [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
    }
    errno = saved_errno;
    return;
  }
  const unsigned bits = g.bits.exchange(0);
  if (bits != 0) Leave(g.in_fd.load(), g.out_fd.load(), bits);
  // SA_RESETHAND put the default action back; the signal raised again is
  // delivered once this handler returns and ends the process as usual.
  ::raise(sig);
  errno = saved_errno;
}

void OnWinch(int) {
  const int saved_errno = errno;
  const int fd = g.sig_w.load();
  if (fd >= 0) {
    const char c = 'w';
    [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
  }
  errno = saved_errno;
}

struct termios RawFrom(const struct termios& t) {
  struct termios raw = t;
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

std::string Hex2(uint8_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[v >> 4], kDigits[v & 0xf]};
}

std::string SignalText(int sig) {
  const char* d = sigdescr_np(sig);
  std::string text = d ? d : "signal " + std::to_string(sig);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

Result<std::unique_ptr<Terminal>> Terminal::Open(int in_fd, int out_fd) {
  if (!::isatty(in_fd)) return Error("terminal: input is not a terminal");
  bool expected = false;
  if (!g.open.compare_exchange_strong(expected, true)) {
    return Error("terminal: already in use by this process");
  }
  std::unique_ptr<Terminal> t(new Terminal(in_fd, out_fd));
  struct termios saved {};
  if (::tcgetattr(in_fd, &saved) != 0) {
    g.open = false;
    return Error::FromErrno(errno, "terminal: read settings");
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    g.open = false;
    return Error::FromErrno(errno, "terminal: pipe");
  }
  t->sig_r_ = fds[0];
  t->sig_w_ = fds[1];
  g.saved = saved;
  g.in_fd = in_fd;
  g.out_fd = out_fd;
  g.sig_w = fds[1];
  g.bits = 0;
  g.graceful = false;
  g.ended_by = 0;

  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnFatalSignal;
  sa.sa_flags = SA_RESETHAND;
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    ::sigaction(kFatalSignals[i], &sa, &g_old_fatal[i]);
  }
  struct sigaction winch {};
  sigemptyset(&winch.sa_mask);
  winch.sa_handler = OnWinch;
  winch.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &winch, &g_old_winch);

  // From here on the destructor undoes whatever was switched on.
  t->released_ = true;
  if (auto r = t->Resume(); !r.ok()) return r.error();
  return t;
}

Terminal::~Terminal() {
  g.graceful = false;
  Release();
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    ::sigaction(kFatalSignals[i], &g_old_fatal[i], nullptr);
  }
  ::sigaction(SIGWINCH, &g_old_winch, nullptr);
  g.sig_w = -1;
  g.in_fd = -1;
  g.out_fd = -1;
  ::close(sig_r_);
  ::close(sig_w_);
  g.open = false;
}

bool Terminal::TakeResize() {
  bool any = false;
  char buf[64];
  while (true) {
    ssize_t n = ::read(sig_r_, buf, sizeof buf);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return any;
  }
}

void Terminal::TakeEndingSignals(bool on) { g.graceful = on; }

int Terminal::EndingSignal() const { return g.ended_by.load(); }

TermSize Terminal::Size() const {
  struct winsize ws {};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) != 0 && ::ioctl(in_fd_, TIOCGWINSZ, &ws) != 0) return {};
  return {ws.ws_col, ws.ws_row};
}

Result<void> Terminal::Write(std::string_view bytes) {
  if (bytes.empty()) return varnex::sys::Ok();
  if (!WriteAllRaw(out_fd_, bytes.data(), bytes.size())) {
    return Error::FromErrno(errno, "terminal: write");
  }
  return varnex::sys::Ok();
}

Result<bool> Terminal::ApplyModes(const Frame& frame) {
  std::string out;
  bool switched = false;
  if (frame.alt_screen != modes_.alt_screen) {
    if (frame.alt_screen) {
      g.bits.fetch_or(kAltScreen);
      out += "\x1b[?1049h";
    } else {
      out += "\x1b[0m\x1b[?1049l";
    }
    switched = true;
  }
  if (frame.mouse != modes_.mouse) {
    if (frame.mouse == MouseMode::kAllMotion) {
      g.bits.fetch_or(kMouse);
      out += "\x1b[?1003h\x1b[?1006h";
    } else {
      out += "\x1b[?1003l\x1b[?1006l";
    }
  }
  if (frame.background != modes_.background) {
    const auto& c = frame.background;
    if (c.set) {
      g.bits.fetch_or(kBackground);
      out += "\x1b]11;rgb:" + Hex2(c.r) + "/" + Hex2(c.g) + "/" + Hex2(c.b) + "\x07";
    } else {
      out += "\x1b]111\x07";
    }
  }
  if (auto r = Write(out); !r.ok()) return r.error();
  if (!frame.alt_screen) g.bits.fetch_and(~static_cast<unsigned>(kAltScreen));
  if (frame.mouse == MouseMode::kNone) g.bits.fetch_and(~static_cast<unsigned>(kMouse));
  if (!frame.background.set) g.bits.fetch_and(~static_cast<unsigned>(kBackground));
  modes_.alt_screen = frame.alt_screen;
  modes_.mouse = frame.mouse;
  modes_.background = frame.background;
  return switched;
}

void Terminal::Release() {
  if (released_) return;
  released_ = true;
  const unsigned bits = g.bits.exchange(0);
  Leave(in_fd_, out_fd_, bits);
  modes_ = Frame{};
}

Result<void> Terminal::Resume() {
  if (!released_) return varnex::sys::Ok();
  const struct termios raw = RawFrom(g.saved);
  if (::tcsetattr(in_fd_, TCSANOW, &raw) != 0) {
    return Error::FromErrno(errno, "terminal: raw mode");
  }
  released_ = false;
  g.bits.fetch_or(kRaw | kCursorHidden | kPaste | kNoWrap);
  return Write("\x1b[?25l\x1b[?2004h\x1b[?7l");
}

std::string RunForeground(const std::vector<std::string>& argv, int in_fd, int out_fd) {
  if (argv.empty()) return "exec: no command";
  auto path = varnex::sys::LookPath(argv[0]);
  if (!path.ok()) return path.error().message();
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  const std::string& prog = path.value();
  // Our environment, less what no child is to inherit (made before the
  // fork: the child only execs).
  std::vector<std::string> env = varnex::sys::ChildEnvironment();
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  int errpipe[2];
  if (::pipe2(errpipe, O_CLOEXEC) != 0)
    return Error::FromErrno(errno, "fork/exec " + prog).message();

  // Like a shell with a foreground job: ctrl+c and ctrl+\ in the child's
  // terminal are for the child, not for us.
  struct sigaction ign {
  }, old_int{}, old_quit{};
  sigemptyset(&ign.sa_mask);
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ign, &old_int);
  ::sigaction(SIGQUIT, &ign, &old_quit);
  auto restore_signals = [&] {
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
  };

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Child: only async-signal-safe calls until exec.
    struct sigaction dfl {};
    sigemptyset(&dfl.sa_mask);
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGABRT, SIGWINCH, SIGPIPE, SIGCHLD}) {
      ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (in_fd != 0) ::dup2(in_fd, 0);
    if (out_fd != 1) ::dup2(out_fd, 1);
    ::execve(prog.c_str(), cargv.data(), cenv.data());
    const int e = errno;
    [[maybe_unused]] ssize_t n = ::write(errpipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(errpipe[1]);
  if (pid < 0) {
    const int e = errno;
    ::close(errpipe[0]);
    restore_signals();
    return Error::FromErrno(e, "fork/exec " + prog).message();
  }
  // An ending signal taken by the loop ends the program too (see
  // OnFatalSignal); one that came before it was published is passed on now.
  g.handoff = pid;
  if (g.ended_by.load() != 0) ::kill(pid, SIGTERM);
  int exec_errno = 0;
  ssize_t n;
  do {
    n = ::read(errpipe[0], &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  ::close(errpipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  g.handoff = 0;
  restore_signals();
  if (n == static_cast<ssize_t>(sizeof exec_errno)) {
    return Error::FromErrno(exec_errno, "fork/exec " + prog).message();
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return "";
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + SignalText(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "exit status " + std::to_string(status);
}

}  // namespace uikit::term
