// The program from outside, where its surroundings are not what the
// interface needs, and what a start costs in loaded libraries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"

extern char** environ;

namespace varnex {
namespace {

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Standard input a terminal, standard output and error pipes.
TEST(NoTerminal, OutputThatIsNotATerminalIsAOneLineError) {
  testkit::TempDir home;
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  int out[2], err[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, slave, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  const std::string bin = testkit::VarnexBinary();
  const std::string home_env = "HOME=" + home.path();
  std::vector<char*> argv = {const_cast<char*>(bin.c_str()), nullptr};
  std::vector<char*> envp = {const_cast<char*>(home_env.c_str()), const_cast<char*>("PATH="),
                             const_cast<char*>("TERM=xterm-256color"), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  const std::string got_out = ReadAll(out[0]);
  const std::string got_err = ReadAll(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(got_out, "");
  EXPECT_EQ(got_err, "varnex: terminal: output is not a terminal\n");

  // The terminal was left as it was: no raw mode.
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  for (int fd : {out[0], err[0], master, slave}) ::close(fd);
}

// The HTTP library and the libraries it pulls in are loaded when the first
// request is made, libcrypto when the first digest is made and zlib when the
// first archive is inflated, not at start: a run that makes no request,
// hashes nothing and inflates nothing loads none of them.
TEST(StartUp, NoHTTPOrCryptoLibraryWithoutUse) {
  testkit::TempDir home;
  const std::vector<std::vector<std::string>> runs = {
      {"--version"}, {"--help"}, {"api"}, {"api", "select-profile", "--list"},
      {"api", "known-models", "--list"}};
  for (const auto& args : runs) {
    testkit::Outcome o = testkit::RunVarnex(args, home.path(), {"LD_DEBUG=files"});
    EXPECT_NE(o.err.find("file=libc.so.6"), std::string::npos) << "LD_DEBUG had no effect";
    for (const char* lib : {"libcurl", "libssl", "libcrypto", "libnghttp2", "libldap", "libssh2",
                            "libz.", "libisal"}) {
      EXPECT_EQ(o.err.find(std::string("file=") + lib), std::string::npos)
          << sys::FormatList(args) << " loaded " << lib;
    }
  }
}

}  // namespace
}  // namespace varnex
