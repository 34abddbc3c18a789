#include "internal/uninstaller/backup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/sys/mounts.hpp"
#include "internal/sys/text.hpp"

namespace varnex::uninstaller {
namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The path of `path` relative to `root`, both cleaned; nullopt unless the
// path lies strictly below the root.
std::optional<std::string> relBelow(const std::string& root, const std::string& path) {
  const std::string r = sys::CleanPath(root);
  const std::string p = sys::CleanPath(path);
  if (p == r) return std::nullopt;
  const std::string prefix = r == "/" ? r : r + "/";
  if (!p.starts_with(prefix)) return std::nullopt;
  return p.substr(prefix.size());
}

// The resolved form of a path that exists, "" when it cannot be resolved.
std::string realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

bool resolvesWithin(const std::string& root, const std::string& path) {
  const std::string r = realPath(root);
  const std::string p = realPath(path);
  if (r.empty() || p.empty()) return false;
  return p == r || p.starts_with(r == "/" ? r : r + "/");
}

// Every name in the open directory `fd` but "." and "..", in no order. The
// descriptor stays open.
sys::Result<std::vector<std::string>> namesAt(int fd, const std::string& display) {
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return sys::Error::FromErrno(errno, "open " + display);
  DIR* d = ::fdopendir(dup);
  if (d == nullptr) {
    int err = errno;
    ::close(dup);
    return sys::Error::FromErrno(err, "open " + display);
  }
  ::rewinddir(d);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return sys::Error::FromErrno(err, "read " + display);
      return names;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
}

// Removes the entry `name` of the open directory `dirfd` without following a
// link: a directory with everything below it, anything else unlinked.
sys::Result<void> removeAt(int dirfd, const std::string& name, const std::string& display) {
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return sys::Ok();
    return sys::Error::FromErrno(errno, "remove " + display);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return sys::Error::FromErrno(errno, "remove " + display);
    }
    return sys::Ok();
  }
  // Another file system mounted there is not ours to empty, also when it
  // was mounted while we looked.
  const sys::SameMountDir sub = sys::OpenDirOnSameMount(dirfd, name);
  if (sub.other_mount) {
    return sys::Error("remove " + display + ": another file system is mounted there; not entered");
  }
  if (sub.fd < 0) return sys::Error::FromErrno(sub.error, "open " + display);
  Fd fd(sub.fd);
  auto names = namesAt(fd.get(), display);
  if (!names.ok()) return names.error();
  for (const auto& child : *names) {
    if (auto r = removeAt(fd.get(), child, display + "/" + child); !r.ok()) return r;
  }
  if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return sys::Error::FromErrno(errno, "remove " + display);
  }
  return sys::Ok();
}

sys::Result<void> writeAll(int fd, const char* data, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return sys::Error::FromErrno(errno, "write " + path);
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return sys::Ok();
}

// Copies everything from `in` to `out`: in the kernel where the file systems
// allow it, else through a buffer.
sys::Result<void> copyBytes(int in, int out, const std::string& src, const std::string& dst) {
  bool kernel = true;
  for (;;) {
    if (kernel) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return sys::Ok();
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EPERM) {
        // Nothing was copied by the failed call; go on with plain reads from
        // where the file offsets stand.
        kernel = false;
        continue;
      }
      return sys::Error::FromErrno(errno, "copy " + src + " to " + dst);
    }
    static constexpr size_t kChunk = 1 << 20;
    std::unique_ptr<char[]> buf(new char[kChunk]);
    for (;;) {
      ssize_t n = ::read(in, buf.get(), kChunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return sys::Error::FromErrno(errno, "read " + src);
      }
      if (n == 0) return sys::Ok();
      if (auto w = writeAll(out, buf.get(), static_cast<size_t>(n), dst); !w.ok()) return w;
    }
  }
}

}  // namespace

std::string BackupDirFor(const std::string& state_root, const std::string& now) {
  std::string stamp(sys::TrimSpace(now));
  if (stamp.empty()) stamp = "unknown";
  return sys::JoinPath({state_root, "backups", "uninstall-" + stamp});
}

sys::Result<void> copyFile(const std::string& src, const std::string& dst, mode_t mode) {
  if (auto r = sys::MkdirAll(sys::DirName(dst), 0755); !r.ok()) return r;
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return sys::Error::FromErrno(errno, "open " + src);
  Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode & 07777));
  if (out.get() < 0) return sys::Error::FromErrno(errno, "open " + dst);
  if (auto r = copyBytes(in.get(), out.get(), src, dst); !r.ok()) return r;
  if (::close(out.release()) != 0) return sys::Error::FromErrno(errno, "close " + dst);
  return sys::Ok();
}

// A symbolic link is copied as a link with the same target text; what it
// leads to is never read.
sys::Result<void> copyLink(const std::string& src, const std::string& dst) {
  if (auto r = sys::MkdirAll(sys::DirName(dst), 0755); !r.ok()) return r;
  std::string target(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink(src.c_str(), target.data(), target.size());
    if (n < 0) return sys::Error::FromErrno(errno, "read link " + src);
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  if (::symlink(target.c_str(), dst.c_str()) != 0) {
    return sys::Error::FromErrno(errno, "link " + dst);
  }
  return sys::Ok();
}

sys::Result<void> copyTree(const std::string& src, const std::string& dst) {
  if (auto r = sys::MkdirAll(dst, 0755); !r.ok()) return r;
  auto names = sys::ListDir(src);
  if (!names.ok()) return names.error();
  for (const auto& name : *names) {
    const std::string from = sys::JoinPath(src, name);
    const std::string to = sys::JoinPath(dst, name);
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return sys::Error::FromErrno(errno, "lstat " + from);
    if (S_ISDIR(st.st_mode)) {
      if (auto r = copyTree(from, to); !r.ok()) return r;
    } else if (S_ISREG(st.st_mode)) {
      if (auto r = copyFile(from, to, st.st_mode); !r.ok()) return r;
    }
  }
  return sys::Ok();
}

bool dirEmpty(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool empty = true;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) empty = false;
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    empty = false;
    break;
  }
  ::closedir(d);
  return empty;
}

sys::Result<void> backupSink::copy(const std::string& state_root, const std::string& target) {
  auto rel = relBelow(state_root, target);
  if (!rel) {
    return sys::Error("target " + target + " is not below the state root " + state_root);
  }
  const std::string backups = sys::JoinPath(state_root, "backups");
  if (sys::DirName(sys::CleanPath(dir_)) != sys::CleanPath(backups) || !relBelow(backups, dir_)) {
    return sys::Error("backup directory " + dir_ + " is not a folder of " + backups);
  }
  if (relBelow(target, dir_) || sys::CleanPath(target) == sys::CleanPath(dir_)) {
    return sys::Error("target " + target + " holds the backup directory " + dir_);
  }
  if (auto r = sys::MkdirAll(dir_, 0755); !r.ok()) return r;
  // A "backups" that leads elsewhere would put the copies outside the state
  // root.
  if (!resolvesWithin(state_root, dir_)) {
    return sys::Error("backup directory " + dir_ + " resolves outside the state root");
  }
  written_ = dir_;
  const std::string dst = sys::JoinPath(dir_, *rel);
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return sys::Error::FromErrno(errno, "stat " + target);
  // A link is kept as a link: a state file that leads outside the state root
  // must not bring what it points to into the backups.
  if (S_ISLNK(st.st_mode)) return copyLink(target, dst);
  if (S_ISDIR(st.st_mode)) return copyTree(target, dst);
  // Reading a named pipe or a device could block the run for good.
  if (!S_ISREG(st.st_mode)) {
    return sys::Error("target " + target + " is neither a regular file nor a directory");
  }
  return copyFile(target, dst, st.st_mode);
}

std::string linkOnTheWay(const std::string& root, const std::string& path) {
  auto rel = relBelow(root, path);
  if (!rel) return "";
  std::vector<std::string> parts = sys::Split(*rel, "/");
  std::string cur = sys::CleanPath(root);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    cur = sys::JoinPath(cur, parts[i]);
    if (sys::IsSymlink(cur)) {
      return "path below the state root runs through the symbolic link " + cur;
    }
  }
  return "";
}

sys::Result<void> removeBelow(const std::string& root, const std::string& path) {
  auto rel = relBelow(root, path);
  if (!rel) return sys::Error("remove " + path + ": not below " + root);
  std::vector<std::string> parts = sys::Split(*rel, "/");
  std::string display = sys::CleanPath(root);
  Fd dir(::open(display.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno == ENOENT) return sys::Ok();
    return sys::Error::FromErrno(errno, "open " + display);
  }
  // Each folder on the way is judged by what was opened: a link is not
  // followed, and one where another file system begins (also one mounted
  // since it was last looked at) is not entered.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    display = sys::JoinPath(display, parts[i]);
    const sys::SameMountDir next = sys::OpenDirOnSameMount(dir.get(), parts[i]);
    if (next.other_mount) {
      return sys::Error("remove " + display +
                        ": another file system is mounted there; not entered");
    }
    if (next.fd < 0) {
      if (next.error == ENOENT) return sys::Ok();
      return sys::Error::FromErrno(next.error, "open " + display);
    }
    dir = Fd(next.fd);
  }
  return removeAt(dir.get(), parts.back(), sys::CleanPath(path));
}

}  // namespace varnex::uninstaller
