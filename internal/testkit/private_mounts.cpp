/*
 * Runs a function in a forked child whose mounts are cut off from the host, and brings its text
 * result back through a pipe. The child sets up the namespace, then the tmpfs mounts, then calls
 * the body; the first step that fails turns into a "SKIP:" text and the body is not run. The
 * parent reads until the pipe closes, and only then collects the child's exit status.
 */
#include "internal/testkit/private_mounts.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varnex::testkit {

std::string InPrivateMounts(const std::vector<std::string>& mounts,
                            const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t pid = ::fork();
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    // unshare changes only the calling process, which is why this happens after the fork. A new
    // namespace can still share mount events with the host, so the tree is made private before a
    // tmpfs is mounted.
    if (::unshare(CLONE_NEWNS) != 0) {
      out = std::string("SKIP: unshare -m is not permitted here: ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      out = std::string("SKIP: cannot make the mounts private: ") + std::strerror(errno);
    } else {
      for (const auto& m : mounts) {
        if (::mount("tmpfs", m.c_str(), "tmpfs", 0, "size=16m") != 0) {
          out = "SKIP: cannot mount a tmpfs on " + m + ": " + std::strerror(errno);
          break;
        }
      }
      // `out` is still empty only if each mount succeeded, so the body cannot touch the host's own
      // folders.
      if (out.empty()) out = body();
    }
    size_t off = 0;
    // A pipe may take fewer bytes than offered, so the rest is sent from `off`.
    while (off < out.size()) {
      ssize_t n = ::write(fds[1], out.data() + off, out.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // Reading to the end comes before waitpid: a result larger than the pipe's buffer would leave
  // the child blocked in write and the parent waiting for it.
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A signal or a nonzero status is noted after whatever text did arrive.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "\nchild did not exit cleanly";
  return out;
}

}  // namespace varnex::testkit
