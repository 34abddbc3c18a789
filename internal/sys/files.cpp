#include "internal/sys/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>
#include <streambuf>

#include "internal/sys/text.hpp"

namespace varnex::sys {
namespace {

std::atomic<WriteStepHook> g_write_step_hook{nullptr};

void Reached(WriteStep step, const std::string& path) {
  if (WriteStepHook hook = g_write_step_hook.load(std::memory_order_relaxed)) hook(step, path);
}

Result<void> WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, "write " + path);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

std::string RandomSuffix() {
  static thread_local std::mt19937_64 rng(std::random_device{}());
  constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (int i = 0; i < 10; ++i) s += kChars[rng() % (sizeof kChars - 1)];
  return s;
}

constexpr std::string_view kTempMark = ".tmp-";
constexpr size_t kSuffixLength = 10;

// The name of a temporary file for `base`: "." base ".tmp-" and ten
// lower-case letters or digits.
std::string TempNameFor(const std::string& base) {
  return "." + base + std::string(kTempMark) + RandomSuffix();
}

// True when `name` has the shape of a temporary file of some file (`base`
// non-empty: of that file).
bool IsTempName(std::string_view name, std::string_view base = {}) {
  if (name.size() < 1 + kTempMark.size() + kSuffixLength + 1 || name.front() != '.') return false;
  std::string_view suffix = name.substr(name.size() - kSuffixLength);
  for (char c : suffix) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  std::string_view head = name.substr(0, name.size() - kSuffixLength);
  if (!head.ends_with(kTempMark)) return false;
  std::string_view of = head.substr(1, head.size() - 1 - kTempMark.size());
  if (of.empty()) return false;
  return base.empty() || of == base;
}

// Creates a temporary file beside `path`, held under an exclusive lock for
// as long as it is open: a sweep never removes the file of a live writer.
// A failure is reported as `failure` followed by the temporary file's path,
// or by `shown` when that is given.
Result<std::pair<int, std::string>> CreateTemp(const std::string& dir, const std::string& base,
                                               mode_t mode, const std::string& failure,
                                               const std::string& shown = "") {
  for (int attempt = 0;; ++attempt) {
    std::string tmp = JoinPath(dir, TempNameFor(base));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 8) continue;
      return Error::FromErrno(errno, failure + (shown.empty() ? tmp : shown));
    }
    ::flock(fd, LOCK_EX | LOCK_NB);
    return std::pair<int, std::string>{fd, std::move(tmp)};
  }
}

// Removes the entry `name` of the folder open at `dirfd` when it is a
// regular file that no live writer holds (its lock can be taken) and, when
// `min_age` is positive, was last changed at least that long ago.
void RemoveIfStale(int dirfd, const std::string& name, std::chrono::seconds min_age) {
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (stale && min_age.count() > 0) {
    const auto age = std::chrono::system_clock::now() -
                     std::chrono::system_clock::from_time_t(st.st_mtime);
    stale = age >= min_age;
  }
  if (stale && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(dirfd, name.c_str(), 0);
  ::close(fd);
}

void SweepTempsOf(const std::string& dir, const std::string& base) {
  int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return;
  auto names = ListDir(dir);
  if (names.ok()) {
    for (const auto& name : *names) {
      if (IsTempName(name, base)) RemoveIfStale(dirfd, name, std::chrono::seconds(0));
    }
  }
  ::close(dirfd);
}

void SweepTree(int dirfd, std::chrono::seconds min_age, int depth) {
  if (depth > 32) return;
  int fd = ::dup(dirfd);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<std::pair<std::string, unsigned char>> entries;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") entries.emplace_back(std::string(name), e->d_type);
  }
  ::closedir(d);
  for (const auto& [name, type] : entries) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      int sub = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        SweepTree(sub, min_age, depth + 1);
        ::close(sub);
      }
    } else if (S_ISREG(st.st_mode) && IsTempName(name)) {
      RemoveIfStale(dirfd, name, min_age);
    }
  }
}

void SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The file a replacement of `path` writes: `path` itself, or, when it is a
// symbolic link, the regular file the link resolves to, so the link stays a
// link. A link that resolves to nothing or to something other than a
// regular file is refused.
Result<std::string> ReplaceTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) {
    return Error(
        "refusing to replace " + path + ": it is a symbolic link that does not lead to a file",
        Error::FromErrno(errno, "resolve " + path));
  }
  const std::string target = resolved.get();
  if (::stat(target.c_str(), &st) != 0) return Error::FromErrno(errno, "stat " + target);
  if (!S_ISREG(st.st_mode)) {
    return Error("refusing to replace " + path + ": it is a symbolic link to " + target +
                 ", which is not a regular file");
  }
  return target;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path, size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "open " + path);
  std::string out;
  char buf[64 * 1024];
  while (out.size() < max_bytes) {
    size_t want = std::min(sizeof buf, max_bytes - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Error::FromErrno(err, "read " + path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void> WriteFileAtomic(const std::string& link_or_path, std::string_view data, mode_t mode) {
  auto target = ReplaceTarget(link_or_path);
  if (!target.ok()) return target.error();
  const std::string& path = *target;
  const std::string dir = DirName(path);
  auto made = CreateTemp(dir, BaseName(path), 0600, "create ");
  if (!made.ok()) return made.error();
  const int fd = made->first;
  const std::string& tmp = made->second;
  auto fail = [&](Error e) -> Result<void> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return e;
  };
  Reached(WriteStep::kTempCreated, path);
  if (auto w = WriteAll(fd, data, tmp); !w.ok()) return fail(w.error());
  Reached(WriteStep::kTempWritten, path);
  if (::fchmod(fd, mode) != 0) return fail(Error::FromErrno(errno, "chmod " + tmp));
  if (::fsync(fd) != 0) return fail(Error::FromErrno(errno, "sync " + tmp));
  Reached(WriteStep::kTempSynced, path);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Error::FromErrno(err, "close " + tmp);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Error::FromErrno(err, "rename " + tmp + " " + path);
  }
  Reached(WriteStep::kInPlace, path);
  SyncDir(dir);
  // Copies left by writers that were killed half-way (one could hold a
  // secret) go with the next write of the same file.
  SweepTempsOf(dir, BaseName(path));
  return Ok();
}

Result<void> ReplaceFileKeepingMode(const std::string& path, std::string_view data,
                                    mode_t new_mode) {
  const mode_t mode = FileMode(path).value_or(new_mode & ~CurrentUmask());
  return WriteFileAtomic(path, data, mode);
}

Result<void> CreateExclusive(const std::string& path, std::string_view data, mode_t mode) {
  // Written whole under a temporary name, then linked into place: the final
  // name never shows a half-written file, and an existing one is never
  // touched.
  const std::string dir = DirName(path);
  const std::string base = BaseName(path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    SweepTempsOf(dir, base);
    return Error::FromErrno(EEXIST, "open " + path);
  }
  auto made = CreateTemp(dir, base, mode, "open ", path);
  if (!made.ok()) return made.error();
  const int fd = made->first;
  const std::string& tmp = made->second;
  Reached(WriteStep::kTempCreated, path);
  auto w = WriteAll(fd, data, path);
  if (w.ok()) Reached(WriteStep::kTempWritten, path);
  if (w.ok() && ::fsync(fd) != 0) w = Error::FromErrno(errno, "sync " + path);
  if (w.ok()) {
    Reached(WriteStep::kTempSynced, path);
    // A rename that never replaces moves the whole file into place in one
    // step; where the file system lacks it, a hard link does the same.
    int err = 0;
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
      err = errno;
      if ((err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) &&
          ::link(tmp.c_str(), path.c_str()) == 0) {
        err = 0;
      }
    }
    if (err != 0) w = Error::FromErrno(err, "open " + path);
    if (err == 0) Reached(WriteStep::kInPlace, path);
  }
  ::unlink(tmp.c_str());
  ::close(fd);
  if (!w.ok()) return w;
  SyncDir(dir);
  SweepTempsOf(dir, base);
  return Ok();
}

void SetWriteStepHook(WriteStepHook hook) { g_write_step_hook.store(hook); }

void SweepStaleTemporaries(const std::string& root, std::chrono::seconds min_age) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  SweepTree(fd, min_age, 0);
  ::close(fd);
}

std::optional<mode_t> FileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode & 07777;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsSymlink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string ResolveLinks(const std::string& path) {
  const std::string clean = CleanPath(path);
  if (!IsAbsPath(clean)) return clean;
  std::string head = clean;
  std::string tail;
  for (;;) {
    if (char* real = ::realpath(head.c_str(), nullptr); real != nullptr) {
      std::string out(real);
      std::free(real);
      return tail.empty() ? out : JoinPath(out, tail);
    }
    if (head == "/") return clean;
    const std::string base = BaseName(head);
    tail = tail.empty() ? base : JoinPath(base, tail);
    head = DirName(head);
  }
}

Result<std::string> DescriptorPath(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n < 0) return Error::FromErrno(errno, "readlink " + link);
  if (static_cast<size_t>(n) >= buf.size()) return Error("readlink " + link + ": name too long");
  buf.resize(static_cast<size_t>(n));
  // Pipes and sockets without a name read as "pipe:[…]", never as a path.
  if (!buf.starts_with('/')) return Error("readlink " + link + ": not a path: " + Quote(buf));
  return buf;
}

Result<void> MkdirAll(const std::string& path, mode_t mode) {
  if (IsDir(path)) return Ok();
  std::string clean = CleanPath(path);
  std::string parent = DirName(clean);
  if (parent != clean && parent != "." && parent != "/") {
    if (auto r = MkdirAll(parent, mode); !r.ok()) return r;
  }
  if (::mkdir(clean.c_str(), mode) != 0) {
    int err = errno;
    if (err == EEXIST && IsDir(clean)) return Ok();
    return Error::FromErrno(err, "mkdir " + clean);
  }
  return Ok();
}

Result<std::vector<std::string>> ListDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return Error::FromErrno(errno, "open " + path);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

Result<void> RemovePath(const std::string& path) {
  if (::remove(path.c_str()) != 0) return Error::FromErrno(errno, "remove " + path);
  return Ok();
}

mode_t CurrentUmask() {
  // Reading the mask through umask(2) would change it for a moment under
  // every other thread; the kernel reports it in the status file instead.
  auto status = ReadFile("/proc/self/status", 64 * 1024);
  if (status.ok()) {
    for (const auto& line : Split(*status, "\n")) {
      if (!line.starts_with("Umask:")) continue;
      std::string v(TrimSpace(std::string_view(line).substr(6)));
      if (v.empty() || v.find_first_not_of("01234567") != std::string::npos) break;
      return static_cast<mode_t>(std::stoul(v, nullptr, 8) & 0777);
    }
  }
  return 022;
}

namespace {

// A read-only stream buffer over a descriptor that remembers why a read
// failed instead of throwing.
class FdBuf : public std::streambuf {
 public:
  FdBuf(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FdBuf() override { ::close(fd_); }
  int fd() const { return fd_; }
  const std::optional<Error>& error() const { return error_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (error_) return traits_type::eof();
    for (;;) {
      ssize_t n = ::read(fd_, buf_, sizeof buf_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = Error::FromErrno(errno, "read " + path_);
        return traits_type::eof();
      }
      if (n == 0) return traits_type::eof();
      setg(buf_, buf_, buf_ + n);
      return traits_type::to_int_type(*gptr());
    }
  }

 private:
  int fd_;
  std::string path_;
  std::optional<Error> error_;
  char buf_[64 * 1024];
};

}  // namespace

struct InputFile::Impl {
  Impl(int fd, const std::string& path) : buf(fd, path), in(&buf) {}
  FdBuf buf;
  std::istream in;
};

InputFile::InputFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InputFile::~InputFile() = default;

Result<std::unique_ptr<InputFile>> InputFile::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "open " + path);
  return std::unique_ptr<InputFile>(new InputFile(std::make_unique<Impl>(fd, path)));
}

Result<std::unique_ptr<InputFile>> InputFile::OpenWithoutWaiting(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "open " + path);
  // Only the open was not to wait; reads block as they would otherwise.
  if (int flags = ::fcntl(fd, F_GETFL);
      flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    const int err = errno;
    ::close(fd);
    return Error::FromErrno(err, "open " + path);
  }
  return std::unique_ptr<InputFile>(new InputFile(std::make_unique<Impl>(fd, path)));
}

std::istream& InputFile::stream() { return impl_->in; }
int InputFile::fd() const { return impl_->buf.fd(); }
const std::optional<Error>& InputFile::read_error() const { return impl_->buf.error(); }

}  // namespace varnex::sys
