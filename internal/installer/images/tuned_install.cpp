#include "internal/installer/images/tuned_install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>

#include "internal/installer/images/image_cache.hpp"
#include "internal/installer/images/inflate.hpp"
#include "internal/installer/images/oplog.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/installer/images/tuned.hpp"
#include "internal/installer/launch/token_mask.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/sha256.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

constexpr std::chrono::seconds kPresenceLimit{12};
constexpr std::string_view kOversize = "server sent more than the manifest's size";

// Watches one download attempt: when fewer bytes than the limit allow arrived
// over the last window, it ends the attempt's context and says so.
class StallWatch {
 public:
  StallWatch(sys::Context attempt, const StallLimit& limit)
      : ctx_(std::move(attempt)),
        clock_(limit.Clock),
        window_(limit.Window),
        need_(static_cast<double>(limit.MinBytesPerSecond) *
              std::chrono::duration<double>(limit.Window).count()),
        thread_([this] { Run(); }) {}
  ~StallWatch() {
    stop_.Cancel();
    thread_.join();
  }
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  const sys::Context& ctx() const { return ctx_; }
  void Arrived(size_t n) { received_.fetch_add(static_cast<int64_t>(n)); }
  bool Stalled() const { return stalled_.load(); }

 private:
  void Run() {
    using namespace std::chrono_literals;
    const sys::Clock::duration tick = std::clamp<sys::Clock::duration>(window_ / 8, 10ms, 1000ms);
    // (time, bytes so far); the newest sample at least a window old is the
    // base the window's bytes are counted from.
    std::deque<std::pair<sys::Clock::time_point, int64_t>> samples{{Now(), 0}};
    while (!Wait(tick)) {
      if (ctx_.Done()) return;
      const auto now = Now();
      const int64_t got = received_.load();
      samples.emplace_back(now, got);
      while (samples.size() > 1 && samples[1].first <= now - window_) samples.pop_front();
      if (samples.front().first <= now - window_ &&
          static_cast<double>(got - samples.front().second) < need_) {
        stalled_ = true;
        ctx_.Cancel();
        return;
      }
    }
  }

  sys::Clock::time_point Now() const { return clock_ ? clock_->Now() : sys::Clock::now(); }
  bool Wait(sys::Clock::duration tick) const {
    return clock_ ? clock_->Wait(stop_, tick) : stop_.WaitFor(tick);
  }

  sys::Context ctx_;
  sys::Context stop_ = sys::Context::Background().WithCancel();
  std::shared_ptr<StallClock> clock_;
  sys::Clock::duration window_;
  double need_;
  std::atomic<int64_t> received_{0};
  std::atomic<bool> stalled_{false};
  std::thread thread_;
};

// How one attempt ended: its result, and whether no further attempt may help.
struct Attempt {
  sys::Result<void> result = sys::Ok();
  bool final = false;
};

std::string ContextErrText(const sys::Context& ctx) {
  return ctx.Err() == sys::ContextEnd::kDeadline ? "context deadline exceeded" : "context canceled";
}

// Closes a descriptor when it goes.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes all of p[0, n) at `offset`, whatever the descriptor's own offset.
bool WriteAllAt(int fd, const char* p, size_t n, int64_t offset) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    offset += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string LoadLogHeader(const R2Manifest& m) {
  return "=== Cloudflare R2 image load ===\n"
         "  expected tag : " +
         std::string(sys::TrimSpace(m.Docker.ExpectedLocalTag)) + "\n" +
         "  archive url  : " + MaskTokens(m.Archive.URL) + "\n" +
         "  sha256       : " + m.Archive.SHA256 + "\n\n";
}

}  // namespace

std::vector<std::string> StagingCandidates(const Paths& paths) {
  return {std::string(kTransferStagingDir), R2CacheDir(paths)};
}

std::string R2CacheDir(const Paths& paths) { return sys::JoinPath(paths.CacheDir(), "r2-images"); }

std::string R2ArchiveFileName(const R2Manifest& m) {
  std::string_view url = sys::TrimRight(sys::TrimSpace(m.Archive.URL), "/");
  std::string_view last =
      url.substr(url.rfind('/') == std::string_view::npos ? 0 : url.rfind('/') + 1);
  last = sys::TrimSpace(last);
  // "." and ".." would name the folder or its parent, and a leading "." a
  // hidden file the probe's own files resemble.
  if (last.empty() || last.starts_with(".") ||
      last.find_first_of("/\\") != std::string_view::npos ||
      last.find('.') == std::string_view::npos) {
    return std::string(kDefaultArchiveName);
  }
  return std::string(last);
}

std::string R2LoadLogPath(const Paths& paths, std::string_view stamp) {
  std::string s(sys::TrimSpace(stamp).empty() ? "ts" : std::string(stamp));
  return sys::JoinPath(paths.LogsArchiveDir(), "r2-image-load-" + s + ".log");
}

std::string R2ArchiveRecordPath(const std::string& archive) { return archive + ".sha256"; }

namespace {

// What stands at the name of a staged archive's record.
struct ArchiveRecord {
  bool present = false;               ///< anything at all, a link or a folder included
  std::optional<std::string> digest;  ///< when it is a record of ours in its form
};

// The record's one line exactly as its writer makes it, in the form
// sha256sum reads: the digest, two blanks, the archive's own file name, a
// line feed.
std::optional<std::string> recordDigest(std::string_view text, std::string_view name) {
  if (!text.ends_with('\n')) return std::nullopt;
  text.remove_suffix(1);
  if (text.size() != 64 + 2 + name.size() || text.find('\n') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string digest(text.substr(0, 64));
  const std::string_view sep = text.substr(64, 2);
  if (!IsSHA256Hex(digest) || sep != "  " || text.substr(66) != name) {
    return std::nullopt;
  }
  return digest;
}

// Reads the record beside `archive`. Only a small regular file of our own,
// not reached through a link, in the record's form names a digest; anything
// else at its name is present without one, and counts as another manifest's.
ArchiveRecord readArchiveRecord(const std::string& archive) {
  const std::string record = R2ArchiveRecordPath(archive);
  ArchiveRecord out;
  FdCloser f;
  f.fd = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (f.fd < 0) {
    out.present = errno != ENOENT;
    return out;
  }
  out.present = true;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return out;
  const std::string name = sys::BaseName(archive);
  // One byte more than a record can hold, so a longer file is seen as such.
  std::string buf(64 + 2 + name.size() + 2, '\0');
  ssize_t n;
  do {
    n = ::pread(f.fd, buf.data(), buf.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0 || static_cast<size_t>(n) == buf.size()) return out;
  out.digest = recordDigest(std::string_view(buf.data(), size_t(n)), name);
  return out;
}

// Replaces the record beside the staged archive with `digest`, in the form
// sha256sum reads ("<digest>  <name>"). Whatever stood at its name goes
// first (a link as itself); the new record is created exclusively, so it is
// never written through something planted in the folder.
sys::Result<void> writeArchiveRecord(const std::string& archive, const std::string& digest) {
  const std::string record = R2ArchiveRecordPath(archive);
  if (::unlink(record.c_str()) != 0 && errno != ENOENT) {
    return sys::Error::FromErrno(errno, "remove " + record);
  }
  return sys::CreateExclusive(record, digest + "  " + sys::BaseName(archive) + "\n", 0644);
}

}  // namespace

sys::Result<void> ClaimStagedArchive(StagedArchive& file, const R2Manifest& m) {
  const std::string want = sys::ToLower(sys::TrimSpace(m.Archive.SHA256));
  const ArchiveRecord had = readArchiveRecord(file.path());
  if (had.digest == want) return sys::Ok();
  auto size = file.Size();
  if (!size.ok()) return size.error();
  bool keep = false;
  // A record that is a link, cannot be read or is not in its form says
  // nothing of this manifest: the file beside it is another's, as with a
  // record of another digest.
  if (!had.present && *size > 0) {
    // Staged without a record (by an earlier version, or put there by
    // hand): a complete file is this manifest's when its digest says so; a
    // part cannot tell and is continued, the digest judging it at the end.
    if (*size < m.Archive.SizeBytes) {
      keep = true;
    } else if (*size == m.Archive.SizeBytes) {
      if (auto read = file.DigestPrefix(*size); !read.ok()) return read.error();
      keep = file.WrittenSHA256() == want;
    }
  }
  if (!keep && *size > 0) {
    // Emptied before the record changes: a run killed in between finds an
    // empty file under the old record, never old bytes under the new one.
    if (::ftruncate(file.fd(), 0) != 0) {
      return sys::Error::FromErrno(errno, "truncate " + file.path());
    }
    file.RestartDigest();
  }
  return writeArchiveRecord(file.path(), want);
}

sys::Result<std::string> SelectStagingDirWith(const std::vector<std::string>& candidates,
                                              const StagingProbe& probe) {
  const StagingProbe& test = probe ? probe : StagingProbe(defaultStagingProbe);
  for (const auto& dir : candidates) {
    if (sys::TrimSpace(dir).empty()) continue;
    if (test(dir)) return dir;
  }
  return sys::Error("no writable staging directory with enough free space is available");
}

sys::Result<std::string> SelectStagingDir(const Paths& paths) {
  return SelectStagingDirWith(StagingCandidates(paths), defaultStagingProbe);
}

std::optional<int64_t> freeBytes(const std::string& dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

std::vector<std::string> MissingFolders(const std::string& dir) {
  std::vector<std::string> missing;
  std::string at = sys::CleanPath(dir);
  while (!at.empty()) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0 || errno != ENOENT) break;
    missing.insert(missing.begin(), at);
    const std::string up = sys::DirName(at);
    if (up == at) break;
    at = up;
  }
  return missing;
}

bool stagingProbeWith(const std::string& dir, const FreeBytesFunc& free) {
  const std::vector<std::string> missing = MissingFolders(dir);
  // A refused folder leaves nothing behind: what was made for it goes again,
  // the deepest first (a folder someone filled meanwhile stays).
  const auto refuse = [&missing] {
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) ::rmdir(it->c_str());
    return false;
  };
  if (!sys::MkdirAll(dir, 0755).ok()) return refuse();
  std::string probe = sys::JoinPath(dir, ".r2-writable-XXXXXX");
  int fd = ::mkstemp(probe.data());
  if (fd < 0) return refuse();
  ::close(fd);
  ::unlink(probe.c_str());
  if (free) {
    if (auto n = free(dir); n && *n < kStagingMinFree) return refuse();
  }
  return true;
}

bool defaultStagingProbe(const std::string& dir) { return stagingProbeWith(dir, freeBytes); }

bool stagingPreviewWith(const std::string& dir, const FreeBytesFunc& free) {
  const std::vector<std::string> missing = MissingFolders(dir);
  const std::string there = missing.empty() ? sys::CleanPath(dir) : sys::DirName(missing.front());
  if (!sys::IsDir(there) || ::access(there.c_str(), W_OK | X_OK) != 0) return false;
  if (free) {
    if (auto n = free(there); n && *n < kStagingMinFree) return false;
  }
  return true;
}

bool defaultStagingPreview(const std::string& dir) { return stagingPreviewWith(dir, freeBytes); }

sys::Result<StagingPreview> PreviewStagingDirWith(const std::vector<std::string>& candidates,
                                                  const StagingProbe& preview) {
  const StagingProbe& test = preview ? preview : StagingProbe(defaultStagingPreview);
  for (const auto& dir : candidates) {
    if (sys::TrimSpace(dir).empty()) continue;
    if (test(dir)) return StagingPreview{dir, MissingFolders(dir)};
  }
  return sys::Error("no writable staging directory with enough free space is available");
}

sys::Result<void> CheckStagingDirSafe(const std::string& dir) {
  // The folder itself, links followed, as the archive will be created in it.
  FdCloser d;
  d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d.fd < 0) {
    return sys::Error(fmt::format("refusing staging folder {}: {}", sys::Quote(dir),
                                  sys::Error::FromErrno(errno, "open").message()));
  }
  struct stat st {};
  if (::fstat(d.fd, &st) != 0) {
    return sys::Error(fmt::format("refusing staging folder {}: {}", sys::Quote(dir),
                                  sys::Error::FromErrno(errno, "stat").message()));
  }
  if (st.st_uid != ::geteuid()) {
    return sys::Error(fmt::format(
        "refusing staging folder {}: it belongs to another user (uid {}), who could change the "
        "archive after it is verified",
        sys::Quote(dir), st.st_uid));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return sys::Error(fmt::format(
        "refusing staging folder {}: group or others may write to it (mode {:04o}) and it has no "
        "sticky bit, so the archive could be replaced after it is verified",
        sys::Quote(dir), st.st_mode & 07777));
  }
  return sys::Ok();
}

// A running SHA-256 and how many bytes went into it.
struct StagedArchive::Sha256 {
  sys::Sha256 md;
  int64_t count = 0;

  void Restart() {
    count = 0;
    md.Restart();
  }
  void Add(const void* p, size_t n) {
    md.Add(p, n);
    count += static_cast<int64_t>(n);
  }
  // The digest so far; the running one goes on untouched.
  std::optional<std::string> Hex() const { return md.Hex(); }
};

StagedArchive::StagedArchive(int fd, std::string path)
    : fd_(fd), path_(std::move(path)), digest_(std::make_unique<Sha256>()) {}

void StagedArchive::RestartDigest() { digest_->Restart(); }

sys::Result<void> StagedArchive::DigestPrefix(int64_t n) {
  digest_->Restart();
  std::unique_ptr<char[]> buf(new char[kArchiveChunk]);
  while (digest_->count < n) {
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(n - digest_->count, int64_t(kArchiveChunk)));
    ssize_t got = ::pread(fd_, buf.get(), want, static_cast<off_t>(digest_->count));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return sys::Error::FromErrno(errno, "read " + path_);
    if (got == 0) break;
    digest_->Add(buf.get(), static_cast<size_t>(got));
  }
  return sys::Ok();
}

void StagedArchive::DigestWritten(std::string_view bytes) {
  digest_->Add(bytes.data(), bytes.size());
}

int64_t StagedArchive::Digested() const { return digest_->count; }

std::optional<std::string> StagedArchive::WrittenSHA256() const {
  auto size = Size();
  if (!size.ok() || *size != digest_->count) return std::nullopt;
  return digest_->Hex();
}

sys::Result<StagedArchive> StagedArchive::Open(const std::string& path) {
  // O_NOFOLLOW: a link planted in the staging folder never redirects the
  // archive; O_NONBLOCK only until the file is known to be a regular one, so
  // a planted FIFO cannot hold the open.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return sys::Error::FromErrno(errno, "open " + path);
  StagedArchive file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return sys::Error::FromErrno(errno, "stat " + path);
  if (!S_ISREG(st.st_mode)) {
    return sys::Error(
        fmt::format("refusing staged archive {}: it is not a regular file", sys::Quote(path)));
  }
  if (st.st_uid != ::geteuid()) {
    return sys::Error(fmt::format("refusing staged archive {}: it belongs to another user (uid {})",
                                  sys::Quote(path), st.st_uid));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
      ::fchmod(fd, st.st_mode & 07777 & ~mode_t(S_IWGRP | S_IWOTH)) != 0) {
    return sys::Error::FromErrno(errno, "chmod " + path);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return sys::Error::FromErrno(errno, "fcntl " + path);
  }
  return file;
}

StagedArchive::StagedArchive(StagedArchive&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      digest_(std::exchange(other.digest_, std::make_unique<Sha256>())) {}

StagedArchive& StagedArchive::operator=(StagedArchive&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    digest_ = std::exchange(other.digest_, std::make_unique<Sha256>());
  }
  return *this;
}

StagedArchive::~StagedArchive() {
  if (fd_ >= 0) ::close(fd_);
}

sys::Result<int64_t> StagedArchive::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return sys::Error::FromErrno(errno, "stat " + path_);
  return static_cast<int64_t>(st.st_size);
}

sys::Result<void> StagedArchive::RemoveName() const {
  struct stat mine {
  }, named{};
  if (::fstat(fd_, &mine) != 0) return sys::Error::FromErrno(errno, "stat " + path_);
  if (::lstat(path_.c_str(), &named) != 0) {
    if (errno == ENOENT) return sys::Ok();
    return sys::Error::FromErrno(errno, "stat " + path_);
  }
  if (named.st_dev != mine.st_dev || named.st_ino != mine.st_ino) return sys::Ok();
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return sys::Error::FromErrno(errno, "remove " + path_);
  }
  return sys::Ok();
}

namespace {

Attempt attemptDownload(const sys::Context& ctx, sys::HTTPDoer* http, std::string_view url,
                        StagedArchive& dest, int64_t size, const ProgressFunc& progress,
                        const StallLimit& stall) {
  auto have = dest.Size();
  if (!have.ok()) return {have.error()};
  int64_t count = *have;
  if (size > 0) {
    if (count == size) {
      if (progress) progress(count, size);
      return {};
    }
    if (count > size) {
      if (::ftruncate(dest.fd(), 0) != 0) {
        return {sys::Error::FromErrno(errno, "truncate " + dest.path())};
      }
      count = 0;
    }
  }
  // The digest follows the file: what an earlier run left is read once
  // (continued from where an earlier attempt of this run stopped).
  if (count == 0) {
    dest.RestartDigest();
  } else if (dest.Digested() != count) {
    if (auto read = dest.DigestPrefix(count); !read.ok()) return {read.error()};
  }

  sys::HttpRequest req;
  req.url = std::string(sys::TrimSpace(url));
  if (count > 0) req.headers.emplace_back("Range", fmt::format("bytes={}-", count));

  bool writing = false;
  std::optional<sys::Error> file_err;
  std::string buf;
  buf.reserve(kArchiveChunk);

  // What the status says: 200 starts the file over, 206 continues it.
  auto open_for = [&](int code) {
    if (code == 200) {
      if (::ftruncate(dest.fd(), 0) != 0) {
        file_err = sys::Error::FromErrno(errno, "truncate " + dest.path());
        return false;
      }
      count = 0;
      dest.RestartDigest();
    } else if (code != 206) {
      return false;
    }
    writing = true;
    return true;
  };
  auto flush = [&] {
    if (buf.empty() || !writing || file_err) return !file_err;
    if (!WriteAllAt(dest.fd(), buf.data(), buf.size(), count)) {
      file_err = sys::Error::FromErrno(errno, "write " + dest.path());
      return false;
    }
    dest.DigestWritten(buf);
    count += static_cast<int64_t>(buf.size());
    buf.clear();
    if (progress) progress(count, size);
    return true;
  };

  StallWatch watch(ctx.WithCancel(), stall);
  bool oversize = false;
  sys::HttpOptions opts;
  opts.on_head = [&](int code, const sys::HeaderList&) { return open_for(code); };
  opts.sink = [&](std::string_view chunk) {
    watch.Arrived(chunk.size());
    // The manifest's size bounds the file: a server that sends more would
    // otherwise fill the disk.
    if (size > 0 && count + int64_t(buf.size()) + int64_t(chunk.size()) > size) {
      oversize = true;
      return false;
    }
    while (!chunk.empty()) {
      size_t take = std::min(chunk.size(), kArchiveChunk - buf.size());
      buf.append(chunk.substr(0, take));
      chunk.remove_prefix(take);
      if (buf.size() == kArchiveChunk && !flush()) return false;
    }
    return true;
  };

  std::shared_ptr<sys::HttpClient> fallback;
  if (http == nullptr) {
    fallback = NewR2HTTPClient();
    http = fallback.get();
  }
  auto resp = http->Do(watch.ctx(), req, opts);
  if (oversize) {
    // Nothing of it is kept: the file is emptied and its name removed.
    buf.clear();
    dest.RestartDigest();
    if (::ftruncate(dest.fd(), 0) != 0) {
      return {sys::Error::FromErrno(errno, "truncate " + dest.path()), true};
    }
    if (auto removed = dest.RemoveName(); !removed.ok()) return {removed.error(), true};
    return {sys::Error(std::string(kOversize)), true};
  }
  // What arrived stays on disk for the next attempt to continue from.
  flush();
  if (watch.Stalled()) return {sys::Error("download stalled")};
  if (!resp.ok()) return {resp.error()};
  if (resp->status != 200 && resp->status != 206) {
    return {sys::Error(fmt::format("download returned HTTP {}", resp->status))};
  }
  if (file_err) return {*file_err};
  if (!resp->body_error.empty()) return {sys::Error(resp->body_error)};
  return {};
}

}  // namespace

sys::Result<void> downloadArchiveOnce(const sys::Context& ctx, sys::HTTPDoer* http,
                                      std::string_view url, const std::string& dest, int64_t size,
                                      const ProgressFunc& progress, const StallLimit& stall) {
  auto file = StagedArchive::Open(dest);
  if (!file.ok()) return file.error();
  return downloadArchiveOnce(ctx, http, url, *file, size, progress, stall);
}

sys::Result<void> downloadArchiveOnce(const sys::Context& ctx, sys::HTTPDoer* http,
                                      std::string_view url, StagedArchive& dest, int64_t size,
                                      const ProgressFunc& progress, const StallLimit& stall) {
  return attemptDownload(ctx, http, url, dest, size, progress, stall).result;
}

sys::Result<void> DownloadR2Archive(const sys::Context& ctx, sys::HTTPDoer* http,
                                    const std::string& dest, const ProgressFunc& progress,
                                    const R2Manifest& m, const StallLimit& stall) {
  if (auto ok = ValidateR2Manifest(m); !ok.ok()) return ok.error();
  auto file = StagedArchive::Open(dest);
  if (!file.ok()) return file.error();
  return DownloadR2Archive(ctx, http, *file, progress, m, stall);
}

sys::Result<void> DownloadR2Archive(const sys::Context& ctx, sys::HTTPDoer* http,
                                    StagedArchive& dest, const ProgressFunc& progress,
                                    const R2Manifest& m, const StallLimit& stall) {
  if (auto ok = ValidateR2Manifest(m); !ok.ok()) return ok.error();
  std::optional<sys::Error> last;
  for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
    sys::Context attempt_ctx = ctx.WithTimeout(kDownloadAttemptLimit);
    Attempt a = attemptDownload(attempt_ctx, http, m.Archive.URL, dest, m.Archive.SizeBytes,
                                progress, stall);
    attempt_ctx.Cancel();
    if (a.result.ok()) return sys::Ok();
    if (ctx.Done()) return sys::Error(ContextErrText(ctx));
    if (a.final) return a.result.error();
    last = a.result.error();
  }
  return sys::Error(
      fmt::format("download failed after {} attempts: {}", kDownloadAttempts, last->message()),
      *last);
}

namespace {

// The SHA-256 of the file behind `fd`, read with pread from offset 0; `name`
// names it in errors.
sys::Result<FileDigest> DigestFrom(int fd, const std::string& name, std::string_view expected) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  sys::Sha256 md;
  if (!md.ok()) return sys::Error("cannot start a SHA-256 digest: " + md.error());
  std::unique_ptr<char[]> buf(new char[kArchiveChunk]);
  off_t off = 0;
  while (true) {
    ssize_t n = ::pread(fd, buf.get(), kArchiveChunk, off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys::Error::FromErrno(errno, "read " + name);
    }
    if (n == 0) break;
    md.Add(buf.get(), static_cast<size_t>(n));
    off += n;
  }
  auto hex = md.Hex();
  if (!hex) return sys::Error("SHA-256 digest of " + name + " failed: " + md.error());
  FileDigest out;
  out.SHA256 = *hex;
  out.Equal = sys::EqualFold(out.SHA256, sys::TrimSpace(expected));
  return out;
}

}  // namespace

sys::Result<FileDigest> VerifyFileSHA256(const std::string& path, std::string_view expected) {
  FdCloser f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return sys::Error::FromErrno(errno, "open " + path);
  return DigestFrom(f.fd, path, expected);
}

sys::Result<FileDigest> VerifyFileSHA256(const StagedArchive& file, std::string_view expected) {
  if (auto written = file.WrittenSHA256()) {
    FileDigest out;
    out.SHA256 = *written;
    out.Equal = sys::EqualFold(out.SHA256, sys::TrimSpace(expected));
    return out;
  }
  return DigestFrom(file.fd(), file.path(), expected);
}

R2InstallResult RunR2Install(const sys::Context& ctx, sys::HTTPDoer* http,
                             const ImageLoadRunner* loader, const ImageRunner* images,
                             const ProgressFunc& progress, const Paths& paths, const R2Manifest& m,
                             std::string_view stamp, const sys::LineFunc& onLine) {
  R2InstallOptions opts;
  opts.Staging = {StagingCandidates(paths), defaultStagingProbe};
  if (auto base = TunedImageBaseURL(TunedImageURLSetting()); base.ok()) {
    opts.ManifestURL = R2ManifestURLForImage(m.Docker.ExpectedLocalTag, *base).first;
  }
  return RunR2InstallWith(opts, ctx, http, loader, images, progress, paths, m, stamp, onLine);
}

R2InstallResult RunR2InstallWith(const R2InstallOptions& opts, const sys::Context& ctx,
                                 sys::HTTPDoer* http, const ImageLoadRunner* loader,
                                 const ImageRunner* images, const ProgressFunc& progress,
                                 const Paths& paths, const R2Manifest& m, std::string_view stamp,
                                 const sys::LineFunc& onLine) {
  R2InstallResult res;
  res.Manifest = m;
  res.LogPath = R2LoadLogPath(paths, stamp);
  if (auto ok = ValidateR2Manifest(m); !ok.ok()) {
    res.Err = ok.error().message();
    return res;
  }
  // One install at a time: two would write the same staged archive and
  // load over each other.
  const std::string tag(sys::TrimSpace(m.Docker.ExpectedLocalTag));
  auto lock = LockOperation(paths.StateRoot, kTunedImageLock, "tuned image install of " + tag,
                            opts.LockWait, LockRoot::kMake);
  if (!lock.ok()) {
    res.Err = lock.error().message();
    return res;
  }
  // What each candidate lacks before the probe makes it: the result names
  // the folders this install made.
  std::vector<std::vector<std::string>> missing;
  for (const auto& c : opts.Staging.Candidates) missing.push_back(MissingFolders(c));
  auto dir = SelectStagingDirWith(opts.Staging.Candidates, opts.Staging.Probe);
  if (!dir.ok()) {
    res.Err = dir.error().message();
    return res;
  }
  for (size_t i = 0; i < opts.Staging.Candidates.size(); ++i) {
    if (opts.Staging.Candidates[i] != *dir) continue;
    for (const auto& f : missing[i]) {
      if (sys::IsDir(f)) res.Created.push_back(f);
    }
    break;
  }
  res.StagingDir = *dir;
  res.ArchivePath = sys::JoinPath(*dir, R2ArchiveFileName(m));
  if (auto safe = CheckStagingDirSafe(*dir); !safe.ok()) {
    res.Err = safe.error().message();
    return res;
  }

  // One descriptor from here on: downloaded into, hashed, fed to the load.
  auto archive = StagedArchive::Open(res.ArchivePath);
  if (!archive.ok()) {
    res.Err = "download failed: " + archive.error().message();
    return res;
  }
  if (auto claimed = ClaimStagedArchive(*archive, m); !claimed.ok()) {
    res.Err = "download failed: " + claimed.error().message();
    return res;
  }
  if (auto dl = DownloadR2Archive(ctx, http, *archive, progress, m, opts.Stall); !dl.ok()) {
    res.Err = "download failed: " + dl.error().message();
    return res;
  }
  res.Downloaded = true;

  auto digest = VerifyFileSHA256(*archive, m.Archive.SHA256);
  if (!digest.ok()) {
    res.Err = "could not read archive for checksum: " + digest.error().message();
    return res;
  }
  res.SHA256 = digest->SHA256;
  if (!digest->Equal) {
    // A complete file of the wrong content would otherwise be skipped as
    // complete by every later download and fail here again.
    res.Err = "downloaded archive checksum does not match the manifest; ";
    if (auto removed = archive->RemoveName(); removed.ok()) {
      res.Err += "removed " + res.ArchivePath;
    } else {
      res.Err += "could not " + removed.error().message();
    }
    return res;
  }
  res.Verified = true;
  if (opts.BeforeLoad) opts.BeforeLoad(res.ArchivePath);

  OperationLog log = OperationLog::Open(res.LogPath, LoadLogHeader(m));
  LineEmitter emitter(log.IsOpen() ? &log : nullptr, onLine);
  sys::CmdResult load = LoadImageArchive(ctx, loader, *archive, emitter.Func());
  const recentLines recent = emitter.Recent();
  res.Output = recent.joined();
  log.ErrorTrailer("load error", load.Err);
  log.Close();
  if (!load.Success) {
    res.Err = "docker load failed: " + streamErr(recent, "docker load failed", load);
    return res;
  }
  res.Loaded = true;

  sys::Context presence_ctx = ctx.WithTimeout(kPresenceLimit);
  const ImagePresence presence =
      images != nullptr ? CheckImagePresence(presence_ctx, images, tag) : ImagePresence{false, ""};
  presence_ctx.Cancel();
  if (!presence.Present && !presence.Err.empty()) {
    // Docker did not say the tag is missing: nothing is known of it, and no
    // cache entry is written for an image that was not seen.
    res.Err = "image loaded but Docker could not be asked whether " + tag +
              " is present: " + presence.Err;
    return res;
  }
  if (!presence.Present) {
    res.Err = "image loaded but the expected tag is not present: " + tag;
    return res;
  }
  res.Present = true;

  ImageMeta meta;
  meta.ImageRef = tag;
  meta.InspectedAt = stampOrUnknown(stamp);
  meta.R2ManifestURL = opts.ManifestURL;
  meta.R2ArchiveURL = m.Archive.URL;
  meta.R2ArchiveSHA256 = std::string(sys::TrimSpace(m.Archive.SHA256));
  if (auto written = WriteImageCache(paths, meta); written.ok()) res.CachePath = *written;
  res.Success = true;
  return res;
}

}  // namespace varnex::installer
