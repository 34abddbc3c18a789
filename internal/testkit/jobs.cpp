/*
 * Starts a child with fork and execve, collects its status within a time limit and parses the last
 * line it printed. A pid from SpawnJob goes to ReapJob once: after that it no longer names the
 * child.
 */
#include "internal/testkit/jobs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::testkit {

pid_t SpawnJob(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& out_file) {
  // Everything the child needs is made before the fork.
  std::vector<char*> args, envp;
  // The pointers borrow the strings of argv and env; execve needs each list to end in a null.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) ::_exit(126);
  ::dup2(fd, 1);
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) ::dup2(null, 0);
  // The program meets the signals as a shell's foreground job would.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(args[0], args.data(), envp.data());
  ::_exit(127);
}

int ReapJob(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  // waitpid gives 0 while the child still runs, which keeps the polling going.
  if (!Eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  // A child ended by SIGTERM (15) gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

sys::Json LastJsonLine(const std::string& printed) {
  // Trimming first keeps a final line feed from making the last line empty.
  const auto lines = sys::Split(std::string(sys::TrimSpace(printed)), "\n");
  auto j = sys::ParseJson(lines.empty() ? "" : lines.back());
  return j.ok() ? *j : sys::Json();
}

}  // namespace varnex::testkit
