#include "internal/installer/images/tuned_install.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fmt/format.h>

#include "internal/installer/images/image_cache.hpp"
#include "internal/installer/images/oplog.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/installer/images/tuned.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

constexpr std::chrono::seconds kPresenceLimit{12};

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

bool WriteAll(int fd, const char* p, size_t n) {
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
}

std::string Hex(const unsigned char* d, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[d[i] >> 4];
    out[2 * i + 1] = kDigits[d[i] & 0xf];
  }
  return out;
}

std::string LoadLogHeader(const R2Manifest& m) {
  return "=== Cloudflare R2 image load ===\n"
         "  expected tag : " + std::string(sys::TrimSpace(m.Docker.ExpectedLocalTag)) + "\n" +
         "  archive url  : " + m.Archive.URL + "\n" +
         "  sha256       : " + m.Archive.SHA256 + "\n\n";
}

sys::CmdResult LoadRefusal(std::string err) {
  sys::CmdResult r;
  r.Command = "docker load";
  r.ExitCode = -1;
  r.Err = std::move(err);
  return r;
}

}  // namespace

std::vector<std::string> StagingCandidates(const Paths& paths) {
  return {std::string(kTransferStagingDir), R2CacheDir(paths)};
}

std::string R2CacheDir(const Paths& paths) { return sys::JoinPath(paths.CacheDir(), "r2-images"); }

std::string R2ArchiveFileName(const R2Manifest& m) {
  std::string_view url = sys::TrimRight(sys::TrimSpace(m.Archive.URL), "/");
  std::string_view last = url.substr(url.rfind('/') == std::string_view::npos ? 0 : url.rfind('/') + 1);
  last = sys::TrimSpace(last);
  // "." and ".." would name the folder or its parent, and a leading "." a
  // hidden file the probe's own files resemble.
  if (last.empty() || last.starts_with(".") || last.find_first_of("/\\") != std::string_view::npos ||
      last.find('.') == std::string_view::npos) {
    return std::string(kDefaultArchiveName);
  }
  return std::string(last);
}

std::string R2LoadLogPath(const Paths& paths, std::string_view stamp) {
  std::string s(sys::TrimSpace(stamp).empty() ? "ts" : std::string(stamp));
  return sys::JoinPath(paths.LogsArchiveDir(), "r2-image-load-" + s + ".log");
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

bool stagingProbeWith(const std::string& dir, const FreeBytesFunc& free) {
  if (!sys::MkdirAll(dir, 0755).ok()) return false;
  std::string probe = sys::JoinPath(dir, ".r2-writable-XXXXXX");
  int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  if (free) {
    if (auto n = free(dir); n && *n < kStagingMinFree) return false;
  }
  return true;
}

bool defaultStagingProbe(const std::string& dir) { return stagingProbeWith(dir, freeBytes); }

sys::Result<void> downloadArchiveOnce(const sys::Context& ctx, sys::HTTPDoer* http,
                                      std::string_view url, const std::string& dest, int64_t size,
                                      const ProgressFunc& progress) {
  int64_t count = 0;
  struct stat st {};
  if (::lstat(dest.c_str(), &st) == 0) {
    count = static_cast<int64_t>(st.st_size);
  } else if (errno != ENOENT) {
    return sys::Error::FromErrno(errno, "stat " + dest);
  }
  if (size > 0) {
    if (count == size) {
      if (progress) progress(count, size);
      return sys::Ok();
    }
    if (count > size) {
      if (::unlink(dest.c_str()) != 0) return sys::Error::FromErrno(errno, "remove " + dest);
      count = 0;
    }
  }

  sys::HttpRequest req;
  req.url = std::string(sys::TrimSpace(url));
  if (count > 0) req.headers.emplace_back("Range", fmt::format("bytes={}-", count));

  FdCloser file;
  int status = 0;
  std::optional<sys::Error> file_err;
  std::string buf;
  buf.reserve(kArchiveChunk);

  // Opens the destination as the status says: 200 starts over, 206 appends.
  // O_NOFOLLOW: a link planted in the staging folder never redirects the
  // archive elsewhere.
  auto open_for = [&](int code) {
    status = code;
    if (code == 200) {
      file.fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
      count = 0;
    } else if (code == 206) {
      file.fd = ::open(dest.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    } else {
      return false;
    }
    if (file.fd < 0) {
      file_err = sys::Error::FromErrno(errno, "open " + dest);
      return false;
    }
    return true;
  };
  auto flush = [&] {
    if (buf.empty() || file.fd < 0 || file_err) return !file_err;
    if (!WriteAll(file.fd, buf.data(), buf.size())) {
      file_err = sys::Error::FromErrno(errno, "write " + dest);
      return false;
    }
    count += static_cast<int64_t>(buf.size());
    buf.clear();
    if (progress) progress(count, size);
    return true;
  };

  sys::HttpOptions opts;
  opts.on_head = [&](int code, const sys::HeaderList&) { return open_for(code); };
  opts.sink = [&](std::string_view chunk) {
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
  auto resp = http->Do(ctx, req, opts);
  // What arrived stays on disk for the next attempt to continue from.
  flush();
  if (!resp.ok()) return resp.error();
  if (resp->status != 200 && resp->status != 206) {
    return sys::Error(fmt::format("download returned HTTP {}", resp->status));
  }
  if (file_err) return *file_err;
  if (!resp->body_error.empty()) return sys::Error(resp->body_error);
  return sys::Ok();
}

sys::Result<void> DownloadR2Archive(const sys::Context& ctx, sys::HTTPDoer* http,
                                    const std::string& dest, const ProgressFunc& progress,
                                    const R2Manifest& m) {
  if (auto ok = ValidateR2Manifest(m); !ok.ok()) return ok.error();
  std::optional<sys::Error> last;
  for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
    sys::Context attempt_ctx = ctx.WithTimeout(kDownloadAttemptLimit);
    auto r = downloadArchiveOnce(attempt_ctx, http, m.Archive.URL, dest, m.Archive.SizeBytes,
                                 progress);
    attempt_ctx.Cancel();
    if (r.ok()) return sys::Ok();
    if (ctx.Done()) return sys::Error(ContextErrText(ctx));
    last = r.error();
  }
  return sys::Error(
      fmt::format("download failed after {} attempts: {}", kDownloadAttempts, last->message()),
      *last);
}

sys::Result<FileDigest> VerifyFileSHA256(const std::string& path, std::string_view expected) {
  FdCloser f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return sys::Error::FromErrno(errno, "open " + path);
  ::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    return sys::Error("cannot start a SHA-256 digest");
  }
  std::unique_ptr<char[]> buf(new char[kArchiveChunk]);
  while (true) {
    ssize_t n = ::read(f.fd, buf.get(), kArchiveChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys::Error::FromErrno(errno, "read " + path);
    }
    if (n == 0) break;
    EVP_DigestUpdate(md.get(), buf.get(), static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  FileDigest out;
  out.SHA256 = Hex(digest, len);
  out.Equal = sys::EqualFold(out.SHA256, sys::TrimSpace(expected));
  return out;
}

struct GzipFileReader::State {
  FdCloser file;
  z_stream z{};
  bool z_open = false;
  bool done = false;
  std::unique_ptr<unsigned char[]> in{new unsigned char[kArchiveChunk]};

  ~State() {
    if (z_open) inflateEnd(&z);
  }
  // More compressed input; false at the end of the file or on an error.
  bool Fill(std::string& err) {
    while (true) {
      ssize_t n = ::read(file.fd, in.get(), kArchiveChunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = sys::Error::FromErrno(errno, "read").message();
        return false;
      }
      z.next_in = in.get();
      z.avail_in = static_cast<uInt>(n);
      return n > 0;
    }
  }
};

GzipFileReader::~GzipFileReader() = default;

sys::Result<std::unique_ptr<GzipFileReader>> GzipFileReader::Open(const std::string& path) {
  std::unique_ptr<GzipFileReader> r(new GzipFileReader());
  r->s_ = std::make_unique<State>();
  State& s = *r->s_;
  s.file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (s.file.fd < 0) {
    return sys::Error("could not open archive: " + sys::Error::FromErrno(errno, "open " + path).message());
  }
  ::posix_fadvise(s.file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // The header first, as a gzip reader reads it before any data is asked for.
  std::string err;
  if (!s.Fill(err)) {
    return sys::Error("could not open gzip stream: " + (err.empty() ? std::string("EOF") : err));
  }
  if (s.z.avail_in < 10) {
    return sys::Error("could not open gzip stream: unexpected EOF");
  }
  if (s.in[0] != 0x1f || s.in[1] != 0x8b || s.in[2] != 8) {
    return sys::Error("could not open gzip stream: gzip: invalid header");
  }
  // 15 + 16: a gzip wrapper only; members that follow one another are read
  // as one stream.
  if (inflateInit2(&s.z, 15 + 16) != Z_OK) {
    return sys::Error("could not open gzip stream: cannot start the decompressor");
  }
  s.z_open = true;
  return r;
}

size_t GzipFileReader::Read(char* buf, size_t cap) {
  State& s = *s_;
  if (s.done || !error_.empty() || cap == 0) return 0;
  s.z.next_out = reinterpret_cast<unsigned char*>(buf);
  s.z.avail_out = static_cast<uInt>(std::min<size_t>(cap, UINT32_MAX));
  while (s.z.avail_out > 0) {
    if (s.z.avail_in == 0) {
      std::string err;
      if (!s.Fill(err)) {
        // The file ended inside a member.
        error_ = err.empty() ? "unexpected EOF" : err;
        break;
      }
    }
    int rc = inflate(&s.z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      // Another member may follow; only the end of the file ends the data.
      if (s.z.avail_in == 0) {
        std::string err;
        if (!s.Fill(err)) {
          if (!err.empty()) error_ = err;
          s.done = true;
          break;
        }
      }
      inflateReset(&s.z);
      continue;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      error_ = std::string("gzip: ") + (s.z.msg ? s.z.msg : "invalid data");
      break;
    }
  }
  return cap - s.z.avail_out;
}

sys::CmdResult LoadImageArchive(const sys::Context& ctx, const ImageLoadRunner* loader,
                                const std::string& path, const sys::LineFunc& onLine) {
  if (loader == nullptr) return LoadRefusal("no docker load runner available");
  auto reader = GzipFileReader::Open(path);
  if (!reader.ok()) return LoadRefusal(reader.error().message());
  GzipFileReader* gz = reader->get();
  sys::StdinReader feed = [gz](char* buf, size_t cap) { return gz->Read(buf, cap); };
  sys::CmdResult r = loader->LoadStream(ctx, feed, onLine, "docker", {"load"});
  if (!gz->error().empty()) {
    // docker saw a cut stream; whatever it made of it is not the archive.
    r.Success = false;
    if (r.Err.empty()) r.Err = "could not decompress archive: " + gz->error();
  }
  return r;
}

R2InstallResult RunR2Install(const sys::Context& ctx, sys::HTTPDoer* http,
                             const ImageLoadRunner* loader, const ImageRunner* images,
                             const ProgressFunc& progress, const Paths& paths,
                             const R2Manifest& m, std::string_view stamp,
                             const sys::LineFunc& onLine) {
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
  auto dir = SelectStagingDirWith(opts.Staging.Candidates, opts.Staging.Probe);
  if (!dir.ok()) {
    res.Err = dir.error().message();
    return res;
  }
  res.StagingDir = *dir;
  res.ArchivePath = sys::JoinPath(*dir, R2ArchiveFileName(m));

  if (auto dl = DownloadR2Archive(ctx, http, res.ArchivePath, progress, m); !dl.ok()) {
    res.Err = "download failed: " + dl.error().message();
    return res;
  }
  res.Downloaded = true;

  auto digest = VerifyFileSHA256(res.ArchivePath, m.Archive.SHA256);
  if (!digest.ok()) {
    res.Err = "could not read archive for checksum: " + digest.error().message();
    return res;
  }
  res.SHA256 = digest->SHA256;
  if (!digest->Equal) {
    // A complete file of the wrong content would otherwise be skipped as
    // complete by every later download and fail here again.
    res.Err = "downloaded archive checksum does not match the manifest; ";
    if (::unlink(res.ArchivePath.c_str()) == 0 || errno == ENOENT) {
      res.Err += "removed " + res.ArchivePath;
    } else {
      res.Err += sys::Error::FromErrno(errno, "could not remove " + res.ArchivePath).message();
    }
    return res;
  }
  res.Verified = true;

  OperationLog log = OperationLog::Open(res.LogPath, LoadLogHeader(m));
  LineEmitter emitter(log.IsOpen() ? &log : nullptr, onLine);
  sys::CmdResult load = LoadImageArchive(ctx, loader, res.ArchivePath, emitter.Func());
  const recentLines recent = emitter.Recent();
  res.Output = recent.joined();
  log.ErrorTrailer("load error", load.Err);
  log.Close();
  if (!load.Success) {
    res.Err = "docker load failed: " + streamErr(recent, "docker load failed", load);
    return res;
  }
  res.Loaded = true;

  const std::string tag(sys::TrimSpace(m.Docker.ExpectedLocalTag));
  sys::Context presence = ctx.WithTimeout(kPresenceLimit);
  const bool present = ImageExists(presence, images, tag);
  presence.Cancel();
  if (!present) {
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
