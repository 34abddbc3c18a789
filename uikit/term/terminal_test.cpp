/*
 * Runs a demo program on a pseudo-terminal and checks, from the other end, how it treats its
 * terminal. A test types by writing bytes to the master side, then judges the result from the
 * demo's log file, the bytes it printed and the terminal settings read through the master. A
 * thread collects the output as it comes, sharing it with the test under a mutex. Because the demo
 * runs on its own, tests wait for a log line or a piece of output before the next step. The
 * remaining tests call Terminal::Open and RunForeground directly in the test process.
 */
#include "uikit/term/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "internal/sys/process.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace uikit::term {
namespace {

using varnex::testkit::Eventually;
using varnex::testkit::TempDir;

// Goes field by field, as the struct may hold padding that a plain memcmp would also compare. The
// control characters are included because raw mode changes VMIN and VTIME among them.
bool SameTermios(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// The demo program on the slave side of a fresh pty, which is its
// controlling terminal; everything it writes is collected.
class PtyDemo {
 public:
  explicit PtyDemo(std::vector<std::string> exec_argv = {}, int cols = 80, int rows = 24) {
    log_ = dir_.Path("log");
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      // Leaves pid_ and master_ at -1 and reader_ unstarted, which the destructor checks for one
      // by one.
      return;
    }
    ::tcgetattr(master_, &saved_);
    // Built before the fork, so the child has only system calls left to make. argv points into
    // these strings, so args must not change once argv is filled.
    std::vector<std::string> args = {TERM_DEMO, log_};
    args.insert(args.end(), exec_argv.begin(), exec_argv.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // saved_ was read above, before the child exists, so it cannot already show the demo's raw
    // mode.
    pid_ = ::fork();
    // The order matters: setsid makes the child a session leader without a controlling terminal,
    // and only such a process can take the slave with TIOCSCTTY.
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      ::dup2(slave, 2);
      ::close(master_);
      // A slave numbered 0 to 2 is itself one of the standard descriptors and must stay open.
      if (slave > 2) ::close(slave);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(slave);
    // Started last, when every member it touches is constructed. Reading all the time also keeps
    // the pty's buffer from filling up, which would block the demo in its writes.
    reader_ = std::thread([this] {
      char buf[4096];
      while (!stop_) {
        // A bounded wait, so that the destructor can stop the thread
        // before it closes the master.
        struct pollfd pfd {
          master_, POLLIN, 0
        };
        const int ready = ::poll(&pfd, 1, 50);
        // 0 is the 50 ms timeout, after which stop_ is looked at again. A hang-up counts as ready
        // and goes on to the read, which then fails and ends the thread.
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
          std::lock_guard<std::mutex> lock(mu_);
          out_.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          // Set after the last append, so Output() called after a successful WaitEof() is
          // complete.
          eof_ = true;  // EIO once the child and its children are gone
          return;
        }
      }
    });
  }

  ~PtyDemo() {
    // Once Wait() has reaped the child its pid may belong to another process, so it must not be
    // signalled.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    // The reader stops before the descriptor it reads is closed.
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) ::close(master_);
  }

  // The assertion makes this a void function; when it fails it returns from here only, and the
  // calling test goes on.
  void Write(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  std::vector<std::string> Log() const {
    auto lines = varnex::sys::Split(dir_.Exists("log") ? dir_.Read("log") : "", "\n");
    // The newline that ends the last entry leaves an empty piece after the split: "a\nb\n" gives
    // "a", "b" and "", and the last is dropped.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

  // Matches whole lines anywhere in the log, so a line written before the latest action counts as
  // well.
  bool LogHas(const std::string& line) const {
    for (const auto& l : Log()) {
      if (l == line) return true;
    }
    return false;
  }

  // Waits until the log holds `line`.
  ::testing::AssertionResult WaitLog(const std::string& line) const {
    if (Eventually([&] { return LogHas(line); })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "log never got " << varnex::sys::Quote(line)
                                         << "; it has " << varnex::sys::FormatList(Log());
  }

  // Waits for the child to end; its wait status.
  std::optional<int> Wait() {
    int status = 0;
    bool done = Eventually([&] {
      // Returns 0 while the child still runs. After a success the child is reaped and a further
      // call could not get its pid again, so Wait() is good for one success per object.
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      return r == pid_;
    });
    if (!done) return std::nullopt;
    exited_ = true;
    return status;
  }

  // On the master, tcgetattr reports the settings of the slave side, so this also works after the
  // demo has ended.
  struct termios Termios() const {
    struct termios t {};
    ::tcgetattr(master_, &t);
    return t;
  }
  // Canonical mode stands for the whole set here: RawFrom clears ICANON together with the other
  // flags.
  bool Raw() const { return (Termios().c_lflag & ICANON) == 0; }

  // Changing the size through the master makes the kernel send SIGWINCH to the terminal's
  // foreground process group, which is the demo's.
  void Resize(int cols, int rows) {
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &ws);
  }

  // Waits until everything the child wrote has been collected.
  bool WaitEof() const {
    return Eventually([&] { return eof_.load(); });
  }

  std::string Output() const {
    std::lock_guard<std::mutex> lock(mu_);
    return out_;
  }

  const struct termios& saved() const { return saved_; }
  pid_t pid() const { return pid_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string log_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  struct termios saved_ {};
  // The members below are destroyed before this one, so the thread has to be joined in the
  // destructor's body.
  std::thread reader_;
  std::atomic<bool> eof_{false};
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::string out_;
};

size_t Count(const std::string& s, const std::string& sub) {
  size_t n = 0;
  // Moves on by one character after each hit, so overlapping matches count: "aa" is found twice in
  // "aaa".
  for (size_t at = s.find(sub); at != std::string::npos; at = s.find(sub, at + 1)) ++n;
  return n;
}

// Every mode the runtime switches on was switched off again after it was
// last switched on.
void ExpectModesLeft(const std::string& out) {
  // Each pair is what enters the mode and what leaves it. For the cursor and line wrap the
  // entering sequence ends in "l", since the mode consists of turning a terminal feature off.
  const std::pair<const char*, const char*> modes[] = {
      {"\x1b[?1049h", "\x1b[?1049l"},                // alternate screen
      {"\x1b[?1003h", "\x1b[?1003l"},                // all-motion mouse
      {"\x1b[?1006h", "\x1b[?1006l"},                // SGR mouse encoding
      {"\x1b[?2004h", "\x1b[?2004l"},                // bracketed paste
      {"\x1b[?25l", "\x1b[?25h"},                    // hidden cursor
      {"\x1b[?7l", "\x1b[?7h"},                      // no line wrap
      {"\x1b]11;rgb:05/05/05\x07", "\x1b]111\x07"},  // background colour
  };
  for (const auto& [on, off] : modes) {
    // Takes the last occurrence because a hand-off enters the modes more than once.
    const size_t last_on = out.rfind(on);
    ASSERT_NE(last_on, std::string::npos) << varnex::sys::Quote(on) << " never sent";
    const size_t last_off = out.rfind(off);
    // npos is the largest size_t and would pass the comparison by itself, so it is ruled out
    // first.
    EXPECT_TRUE(last_off != std::string::npos && last_off > last_on)
        << varnex::sys::Quote(off) << " not sent after " << varnex::sys::Quote(on);
  }
}

TEST(Pty, KeysAndMouseReachTheModel) {
  PtyDemo demo;
  ASSERT_TRUE(demo.WaitLog("size 80x24"));
  demo.Write(
      "\x1b[A\x1b[5~\x1b[H \x15\x7f\xc3\xa9\x1b[<0;10;5M\x1b[<35;3;3M\x1b[<65;1;1M"
      "\x1b[200~pasted q text\x1b[201~\x1b");
  // The lone ESC becomes the esc key once nothing follows it.
  ASSERT_TRUE(demo.WaitLog("key esc"));
  // Sent only now, since a "q" right behind the ESC could be read as part of one key sequence.
  demo.Write("q");
  auto status = demo.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  // Mouse reports count cells from 1 and the log from 0, so 10;5 becomes 9,4. Button 35 is 32 for
  // motion plus 3 for no button; 65 is 64 for the wheel plus 1 for down. The pasted text leaves no
  // entry, and its "q" does not quit.
  EXPECT_EQ(demo.Log(), (std::vector<std::string>{
                            "size 80x24", "key up", "key pgup", "key home", "key space",
                            "key ctrl+u", "key backspace", "key é", "click left 9,4",
                            "motion none 2,2", "wheel wheeldown 0,0", "key esc", "key q", "quit"}));
}

TEST(Pty, FramesReachTheScreen) {
  PtyDemo demo;
  ASSERT_TRUE(demo.WaitLog("size 80x24"));
  demo.Write("z");
  ASSERT_TRUE(Eventually([&] { return demo.Output().find("last: z") != std::string::npos; }));
  const std::string out = demo.Output();
  EXPECT_NE(out.find("keys: 1"), std::string::npos);
  // Bold and the 24-bit foreground 255,191,0 must stand directly before the text.
  EXPECT_NE(out.find("\x1b[1;38;2;255;191;0mlast: z"), std::string::npos);
}

TEST(Pty, TerminalRestored) {
  struct Case {
    const char* name;
    std::function<void(PtyDemo&)> act;
    std::string last_log;
    int exit_code;  // -1: ended by `signal`
    int signal;
  };
  // In the signal cases the process ends inside the handler, so the size line stays the last one
  // logged.
  const Case cases[] = {
      {"quit", [](PtyDemo& d) { d.Write("q"); }, "quit", 0, 0},
      {"exception in update", [](PtyDemo& d) { d.Write("t"); }, "exception update boom", 3, 0},
      {"exception in a command", [](PtyDemo& d) { d.Write("w"); }, "exception worker boom", 3, 0},
      {"SIGTERM", [](PtyDemo& d) { ::kill(d.pid(), SIGTERM); }, "size 80x24", -1, SIGTERM},
      {"SIGHUP", [](PtyDemo& d) { ::kill(d.pid(), SIGHUP); }, "size 80x24", -1, SIGHUP},
      {"SIGINT from outside", [](PtyDemo& d) { ::kill(d.pid(), SIGINT); }, "size 80x24", -1,
       SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtyDemo demo;
    ASSERT_TRUE(demo.WaitLog("size 80x24"));
    // Without this, a demo that never changed the settings would pass the comparison below.
    ASSERT_TRUE(demo.Raw());
    // ApplyModes puts the alternate screen, mouse and background sequences into one write, so
    // seeing the first tells that the frame's modes are in force before the case acts.
    ASSERT_TRUE(Eventually([&] { return demo.Output().find("\x1b[?1049h") != std::string::npos; }));
    c.act(demo);
    auto status = demo.Wait();
    ASSERT_TRUE(status.has_value());
    if (c.exit_code >= 0) {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.exit_code) << *status;
    } else {
      // The handler restores the terminal and raises the signal again under its default action, so
      // the status shows a death by signal and not an exit code.
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << *status;
    }
    EXPECT_EQ(demo.Log().back(), c.last_log);
    EXPECT_TRUE(SameTermios(demo.Termios(), demo.saved()));
    // The child can be reaped while its last bytes are still on their way to the reader.
    ASSERT_TRUE(demo.WaitEof());
    ExpectModesLeft(demo.Output());
  }
}

TEST(Pty, QuitDoesNotWaitForRunningCommands) {
  PtyDemo demo;
  ASSERT_TRUE(demo.WaitLog("size 80x24"));
  demo.Write("s");  // a command that sleeps for a minute
  // Makes sure the key was handled, and the quit does not overtake it.
  ASSERT_TRUE(demo.WaitLog("key s"));
  demo.Write("q");
  auto status = demo.Wait();  // well before the minute is up
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_FALSE(demo.LogHas("done"));
}

TEST(Pty, ExecHandOff) {
  struct Case {
    std::string script;
    std::string want;
  };
  const Case cases[] = {
      {"stty -a > \"$0\"; exit 3", "exec err=[exit status 3]"},
      {"stty -a > \"$0\"; exit 0", "exec err=[]"},
      {"kill -9 $$", "exec err=[signal: killed]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    TempDir scratch;
    const std::string stty = scratch.Path("stty");
    // The word after the script becomes the shell's $0, which is how the script learns where to
    // write its stty output.
    PtyDemo demo({"sh", "-c", c.script, stty});
    ASSERT_TRUE(demo.WaitLog("size 80x24"));
    // Waits for the first frame, so that its switch to the alternate screen is the first of the
    // two counted below.
    ASSERT_TRUE(Eventually([&] { return demo.Output().find("keys: 0") != std::string::npos; }));
    demo.Write("x");
    ASSERT_TRUE(demo.WaitLog(c.want));
    // The killed script writes no such file.
    if (c.script.starts_with("stty")) {
      // The program saw the terminal as we found it: canonical, echoing.
      const std::string seen = scratch.Read("stty");
      // The leading space keeps "-icanon" from matching; around "echo" the spaces also keep out
      // "-echo" and "echoe".
      EXPECT_NE(seen.find(" icanon"), std::string::npos) << seen;
      EXPECT_NE(seen.find(" echo "), std::string::npos) << seen;
    }
    // Raw mode and the screen modes are back, and the frame is redrawn.
    EXPECT_TRUE(demo.Raw());
    // Once at the start and once after the hand-off. ApplyModes writes only changes, so the second
    // depends on Release having reset the modes it remembers.
    ASSERT_TRUE(Eventually([&] { return Count(demo.Output(), "\x1b[?1049h") == 2; }));
    const std::string out = demo.Output();
    // The first leave marks the hand-off; whatever is found from here on was sent after it.
    const size_t left = out.find("\x1b[?1049l");
    ASSERT_NE(left, std::string::npos);
    EXPECT_NE(out.find("\x1b[?1003h", left), std::string::npos);
    EXPECT_NE(out.find("\x1b[?2004h", left), std::string::npos);
    EXPECT_NE(out.find("\x1b[?25l", left), std::string::npos);
    // The "x" itself was counted, so the model kept its state across the hand-off.
    EXPECT_TRUE(
        Eventually([&] { return demo.Output().find("keys: 1", left) != std::string::npos; }));
    demo.Write("q");
    ASSERT_TRUE(demo.Wait().has_value());
    EXPECT_TRUE(SameTermios(demo.Termios(), demo.saved()));
  }
}

TEST(Pty, WindowSizeAtStartAndOnChange) {
  PtyDemo demo({}, 100, 30);
  ASSERT_TRUE(demo.WaitLog("size 100x30"));
  demo.Resize(120, 40);
  ASSERT_TRUE(demo.WaitLog("size 120x40"));
  demo.Write("q");
  ASSERT_TRUE(demo.Wait().has_value());
}

TEST(Pty, TimersAndCommandsComeBackAsMessages) {
  PtyDemo demo;
  ASSERT_TRUE(demo.WaitLog("size 80x24"));
  demo.Write("k");
  ASSERT_TRUE(demo.WaitLog("tick"));
  demo.Write("c");
  ASSERT_TRUE(demo.WaitLog("done"));
  demo.Write("q");
  ASSERT_TRUE(demo.Wait().has_value());
}

TEST(Terminal, RefusesWhatIsNotATerminal) {
  // Open tests the descriptor before it claims the process's single terminal or installs handlers,
  // so a refusal leaves nothing to undo.
  auto t = Terminal::Open(::open("/dev/null", O_RDONLY | O_CLOEXEC), 1);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "terminal: input is not a terminal");
}

TEST(RunForeground, Outcomes) {
  varnex::testkit::FakePath path;
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  struct Case {
    std::vector<std::string> argv;
    std::string want;
  };
  // The signal name is the system's description with its first letter in lower case. The last two
  // cases return before any fork: one fails the look-up, the other has no argv[0] to look up.
  const Case cases[] = {
      {{"sh", "-c", "exit 0"}, ""},
      {{"sh", "-c", "exit 3"}, "exit status 3"},
      {{"sh", "-c", "kill -TERM $$"}, "signal: terminated"},
      {{"no-such-program"}, "exec: \"no-such-program\": executable file not found in $PATH"},
      {{}, "exec: no command"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunForeground(c.argv, null_in, null_out), c.want) << varnex::sys::FormatList(c.argv);
  }
  ::close(null_in);
  ::close(null_out);
}

TEST(RunForeground, ChildGetsTheTerminalFdsAsStdio) {
  TempDir dir;
  const std::string in = dir.Write("in", "hello\n");
  // Close-on-exec does not hide these from the child: the copies dup2 makes on 0 and 1 do not
  // carry the flag.
  const int in_fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  const int out_fd = ::open(dir.Path("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  EXPECT_EQ(RunForeground({"sh", "-c", "read x; echo got $x"}, in_fd, out_fd), "");
  ::close(in_fd);
  ::close(out_fd);
  EXPECT_EQ(dir.Read("out"), "got hello\n");
}

TEST(RunForeground, ChildInheritsNothingThatIsWithheld) {
  TempDir dir;
  varnex::testkit::ScopedEnv secret("VARNEX_TERM_SECRET", "withheld");
  varnex::testkit::ScopedEnv kept("VARNEX_TERM_KEPT", "kept");
  // Entries have the form NAME=value, and the "=" in the prefix keeps longer names with the same
  // start from matching.
  varnex::sys::WithholdFromChildren(
      [](std::string_view entry) { return entry.starts_with("VARNEX_TERM_SECRET="); });
  const int in_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out_fd = ::open(dir.Path("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  EXPECT_EQ(RunForeground({"sh", "-c", "echo \"[$VARNEX_TERM_SECRET][$VARNEX_TERM_KEPT]\""}, in_fd,
                          out_fd),
            "");
  // The filter is process-wide and would otherwise outlast this test.
  varnex::sys::WithholdFromChildren(nullptr);
  ::close(in_fd);
  ::close(out_fd);
  // An unset variable expands to nothing, hence the empty brackets; the second value shows that
  // the rest of the environment still gets through.
  EXPECT_EQ(dir.Read("out"), "[][kept]\n");
}

}  // namespace
}  // namespace uikit::term
