/*
 * Serialises operations on the same state by holding an exclusive flock on a named file under
 * `.locks`. LockOperation first looks in the thread's own hold counts, then makes the folders,
 * opens the file and polls for the lock until the deadline. The hold it returns carries either the
 * descriptor or a nested mark, plus the path that keys the count. Closing the descriptor drops the
 * flock, so an outer hold must outlive its nested ones, and each must end on the thread that took
 * it.
 */
#include "internal/installer/state/oplock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

// The lock files this thread holds, with how many holds each.
thread_local std::map<std::string, int> held_here;

sys::Error CannotLock(std::string_view why) {
  return sys::Error("cannot take the varnex lock: " + std::string(why));
}

// Reads at most 255 bytes, so a longer name is cut; an empty file or a failed read gives "", which
// the caller shows as "unknown".
std::string HolderText(int fd) {
  char buf[256];
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return "";
  return std::string(sys::TrimSpace(sys::SanitizeText(std::string_view(buf, static_cast<size_t>(n)))));
}

}  // namespace

std::string ModelLockName(std::string_view slug) { return "model-" + std::string(slug); }

OperationLock::~OperationLock() { release(); }

OperationLock::OperationLock(OperationLock&& other) noexcept
    : fd_(other.fd_), nested_(other.nested_), path_(std::move(other.path_)) {
  // With its path cleared, the source's destructor returns at once; otherwise the count would drop
  // twice and the descriptor be closed twice.
  other.fd_ = -1;
  other.nested_ = false;
  other.path_.clear();
}

OperationLock& OperationLock::operator=(OperationLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    nested_ = other.nested_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
    other.nested_ = false;
    other.path_.clear();
  }
  return *this;
}

void OperationLock::release() {
  if (path_.empty()) return;
  auto it = held_here.find(path_);
  // A restart with its stop nested inside counts 2: the inner release leaves 1 and has no
  // descriptor to close, so the file stays locked until the outer one erases the entry.
  if (it != held_here.end() && --it->second <= 0) held_here.erase(it);
  if (fd_ >= 0) {
    // Emptied first, so a waiter never reads the name of a finished holder;
    // a failure only leaves that name for the next waiter to show.
    [[maybe_unused]] const int emptied = ::ftruncate(fd_, 0);
    ::close(fd_);
  }
  fd_ = -1;
  nested_ = false;
  path_.clear();
}

sys::Result<OperationLock> LockOperation(const std::string& state_root, std::string_view name,
                                         std::string_view what, std::chrono::milliseconds wait,
                                         LockRoot root) {
  OperationLock lock;
  if (sys::TrimSpace(state_root).empty()) {
    if (root == LockRoot::kMake) return CannotLock("no state root");
    return lock;
  }
  const std::string dir = sys::JoinPath(state_root, ".locks");
  const std::string path = sys::JoinPath(dir, std::string(name) + ".lock");
  // Checked before any file is opened: flock treats a second open of the file as a rival, so the
  // thread would wait on itself.
  if (auto it = held_here.find(path); it != held_here.end()) {
    ++it->second;
    lock.nested_ = true;
    lock.path_ = path;
    return lock;
  }
  if (!sys::PathExists(state_root)) {
    if (root == LockRoot::kExisting) return lock;
    if (auto made = sys::MkdirAll(state_root, 0755); !made.ok()) {
      return CannotLock(made.error().message());
    }
  }
  if (auto made = sys::MkdirAll(dir, 0700); !made.ok()) return CannotLock(made.error().message());
  // The lock folder is opened without following a link, and the lock file
  // in it through that descriptor: a link at ".locks" would put the lock
  // wherever it leads, where another writer never looks.
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) {
    // Saved because the link check may change errno. That check goes first, as opening a link with
    // these flags can also give ENOTDIR.
    const int err = errno;
    if (sys::IsSymlink(dir)) return CannotLock(dir + " is a symbolic link");
    if (err == ENOTDIR) return CannotLock(dir + " is not a folder");
    return CannotLock(sys::Error::FromErrno(err, dir).message());
  }
  const std::string file = std::string(name) + ".lock";
  const int fd =
      ::openat(dir_fd, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  const int open_err = errno;
  ::close(dir_fd);
  if (fd < 0) {
    if (open_err == ELOOP) return CannotLock(path + " is a symbolic link");
    return CannotLock(sys::Error::FromErrno(open_err, path).message());
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return CannotLock(path + " is not a regular file");
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const int err = errno;
      ::close(fd);
      return CannotLock(sys::Error::FromErrno(err, path).message());
    }
    // Tested after a failed try, so a wait of 0 still tries once.
    if (std::chrono::steady_clock::now() >= deadline) {
      std::string holder = HolderText(fd);
      ::close(fd);
      if (holder.empty()) holder = "unknown";
      return sys::Error("another varnex operation is in progress (" + holder + ")");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The holder's name, for whoever waits; without it a waiter says "unknown".
  const std::string text(what);
  // Cut to nothing first: "stop" written over "restart" would otherwise read "stopart".
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t wrote = ::pwrite(fd, text.data(), text.size(), 0);
  }
  lock.fd_ = fd;
  lock.path_ = path;
  held_here[path] = 1;
  return lock;
}

}  // namespace varnex::installer
