#pragma once

// Installing a tuned image from its manifest: a staging folder with room for
// the archive, a resumable download over HTTPS, the SHA-256 check, the
// archive decompressed on the fly into "docker load", the expected tag
// confirmed and the image cache entry written. The archive stays staged.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/images/inflate.hpp"
#include "internal/installer/images/tuned_manifest.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/state/oplock.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"
#include "internal/sys/http.hpp"
#include "internal/sys/process.hpp"

namespace varnex::installer {

/// Takes (bytes on disk, total bytes from the manifest) during a download.
using ProgressFunc = std::function<void(int64_t done, int64_t total)>;

/// What one archive install did; flags stay set as far as it got.
struct R2InstallResult {
  R2Manifest Manifest;      ///< the manifest the install worked from
  std::string StagingDir;   ///< the chosen staging folder
  std::string ArchivePath;  ///< the archive's path in it
  bool Downloaded = false;  ///< the archive is complete on disk
  std::string SHA256;       ///< the file's digest, 64 lower-case hex digits
  bool Verified = false;    ///< the digest equals the manifest's
  bool Loaded = false;      ///< docker load succeeded
  bool Present = false;     ///< the expected tag exists after the load
  bool Success = false;     ///< all of the above
  std::string Err;          ///< "" on success, else one failure text
  std::string Output;       ///< the last 12 lines of docker load, joined by "\n"
  std::string LogPath;      ///< the load log's path, set even when none was written
  std::string CachePath;    ///< the image cache file written; "" when the write failed
  /// The folders the install made for the staging folder, the top-most
  /// first (none when it was there).
  std::vector<std::string> Created;

  bool operator==(const R2InstallResult&) const = default;
};

/// Answers whether a folder may hold a staged archive.
using StagingProbe = std::function<bool(const std::string& dir)>;

/// Where an install may stage its archive: the candidates in order, and the
/// probe that accepts one (empty: defaultStagingProbe).
struct StagingChoice {
  std::vector<std::string> Candidates;
  StagingProbe Probe;
  /// Answers, changing nothing, whether a folder could hold the archive once
  /// made (empty: defaultStagingPreview); what a screen shows before its
  /// question.
  StagingProbe Preview;
};

/// Where an install would stage its archive, found without making
/// anything: the folder, and the folders of its path that do not exist yet
/// (the top-most first), which the install makes after the user's yes.
struct StagingPreview {
  std::string Dir;
  std::vector<std::string> ToCreate;

  bool operator==(const StagingPreview&) const = default;
};

/// The shared transfer folder that is tried first.
inline constexpr std::string_view kTransferStagingDir = "/mnt/docker/transfer/orlamine-artifacts";
/// The archive name used when the URL gives no usable one.
inline constexpr std::string_view kDefaultArchiveName = "orlamine-image.tar.gz";
/// The free space a staging folder needs (16 GiB).
inline constexpr int64_t kStagingMinFree = int64_t(16) << 30;
/// Attempts of one archive download.
inline constexpr int kDownloadAttempts = 5;
/// The longest one download attempt may take.
inline constexpr std::chrono::hours kDownloadAttemptLimit{2};
/// Bytes read from the network, and from the file for the digest, at a time.
inline constexpr size_t kArchiveChunk = 1 << 20;

/// The time a stall watch reads and waits on.
class StallClock {
 public:
  virtual ~StallClock() = default;
  virtual sys::Clock::time_point Now() = 0;
  /// Waits about `tick`; true when `stop` ended first.
  virtual bool Wait(const sys::Context& stop, sys::Clock::duration tick) = 0;
};

/// How slow one download attempt may be: it ends ("download stalled") when
/// fewer than `MinBytesPerSecond` arrived on average over the last `Window`
/// (waiting for the answer's head counts as nothing arriving). `Clock` is
/// the time it is measured in: the real one when unset; a test drives one
/// of its own, so that a busy machine's pause never passes for a stall.
struct StallLimit {
  int64_t MinBytesPerSecond = 1024;
  std::chrono::milliseconds Window = std::chrono::seconds(60);
  std::shared_ptr<StallClock> Clock;
};

/// kTransferStagingDir, then R2CacheDir(paths).
std::vector<std::string> StagingCandidates(const Paths& paths);

/// "cache/r2-images" under the state root.
std::string R2CacheDir(const Paths& paths);

/// The last element of the trimmed archive URL read as a slash-separated
/// path (trailing slashes dropped first; a query stays in the name),
/// trimmed; kDefaultArchiveName when that is empty, ".", "..", begins with
/// ".", holds "/" or "\", or holds no ".".
std::string R2ArchiveFileName(const R2Manifest& m);

/// "logs/archive/r2-image-load-<stamp>.log" under the state root; the stamp
/// is "ts" when blank after trimming.
std::string R2LoadLogPath(const Paths& paths, std::string_view stamp);

/// The first candidate that is not blank after trimming and that the probe
/// accepts, returned untrimmed; else "no writable staging directory with
/// enough free space is available".
sys::Result<std::string> SelectStagingDirWith(const std::vector<std::string>& candidates,
                                              const StagingProbe& probe);

/// SelectStagingDirWith(StagingCandidates(paths), defaultStagingProbe). The
/// probe may create the first candidate.
sys::Result<std::string> SelectStagingDir(const Paths& paths);

/// Free bytes of a file system, or nullopt when not known.
using FreeBytesFunc = std::function<std::optional<int64_t>(const std::string& dir)>;

/// The folders of `dir`'s path that do not exist, the top-most first; empty
/// when `dir` exists.
std::vector<std::string> MissingFolders(const std::string& dir);

/// The first candidate, not blank after trimming, that `preview` (empty:
/// defaultStagingPreview) accepts, with the folders its path still lacks;
/// nothing is made or written. Else the error of SelectStagingDirWith.
sys::Result<StagingPreview> PreviewStagingDirWith(const std::vector<std::string>& candidates,
                                                  const StagingProbe& preview);

/// Without making anything: the folder, or else the nearest folder above it
/// that exists, is a folder this user may write into, and its free space,
/// when `free` knows it, is at least kStagingMinFree.
bool stagingPreviewWith(const std::string& dir, const FreeBytesFunc& free);

/// stagingPreviewWith(dir, freeBytes).
bool defaultStagingPreview(const std::string& dir);

/// The folder is created (0755, with parents), a probe file
/// ".r2-writable-XXXXXX" can be created in it (then removed), and its free
/// space, when `free` knows it, is at least kStagingMinFree. A folder it
/// refuses is left as it found it: the folders it made for it are removed.
bool stagingProbeWith(const std::string& dir, const FreeBytesFunc& free);

/// stagingProbeWith(dir, freeBytes).
bool defaultStagingProbe(const std::string& dir);

/// The blocks available to unprivileged users times the block size.
std::optional<int64_t> freeBytes(const std::string& dir);

/// Nothing when the staging folder `dir` (links followed) may hold an archive
/// that nobody else can change: it belongs to the effective user, and
/// neither group nor others may write to it unless its sticky bit is set.
/// Else "refusing staging folder %q: ..." with the reason.
sys::Result<void> CheckStagingDirSafe(const std::string& dir);

/// The staged archive, opened once. The download writes through this
/// descriptor, the digest is taken from it and docker load reads it, so the
/// bytes verified are the bytes loaded whatever becomes of the file's name
/// in the meantime. Move-only; closes the descriptor when it goes.
class StagedArchive {
 public:
  /// Opens `path` for reading and writing, creating it (mode 0644 less the
  /// umask) when missing, without following a link. Refuses anything but a
  /// regular file, and a file of another user ("refusing staged archive %q:
  /// ..."); takes away group and other write permission from the file.
  static sys::Result<StagedArchive> Open(const std::string& path);

  StagedArchive(StagedArchive&& other) noexcept;
  StagedArchive& operator=(StagedArchive&& other) noexcept;
  StagedArchive(const StagedArchive&) = delete;
  StagedArchive& operator=(const StagedArchive&) = delete;
  ~StagedArchive();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  /// The file's current size.
  sys::Result<int64_t> Size() const;
  /// Removes the file's name when it still names this file (a name that
  /// now leads to another file is left alone).
  sys::Result<void> RemoveName() const;

  // The SHA-256 of the file's first bytes, kept while a download writes
  // them through this descriptor, so that a complete download is not read
  // again for its digest.
  /// Forgets the kept digest (the file was emptied).
  void RestartDigest();
  /// Takes the digest of the file's first `n` bytes, read through the
  /// descriptor (what an earlier run left, before a download continues it).
  sys::Result<void> DigestPrefix(int64_t n);
  /// Adds bytes just written after the digested ones.
  void DigestWritten(std::string_view bytes);
  /// How many of the file's first bytes the kept digest covers.
  int64_t Digested() const;
  /// The kept digest, 64 lower-case hex digits, when it covers the whole
  /// file as it is now; else nothing.
  std::optional<std::string> WrittenSHA256() const;

 private:
  struct Sha256;
  StagedArchive(int fd, std::string path);
  int fd_ = -1;
  std::string path_;
  std::unique_ptr<Sha256> digest_;
};

/// One download attempt: skips a complete file (size equal to `size` > 0),
/// empties a longer one, resumes a shorter one with "Range: bytes=N-"
/// (appending on 206, starting over on 200), reports progress after every
/// chunk written. Errors: "download returned HTTP %d", the transport error,
/// the file or read error, "download stalled" (see StallLimit), and, when
/// the server sends more than `size` (> 0) in all, "server sent more than
/// the manifest's size" with the file emptied and its name removed. Never
/// writes through a symbolic link.
sys::Result<void> downloadArchiveOnce(const sys::Context& ctx, sys::HTTPDoer* http,
                                      std::string_view url, StagedArchive& dest, int64_t size,
                                      const ProgressFunc& progress, const StallLimit& stall = {});
/// The same, on the file at `dest` opened as a StagedArchive.
sys::Result<void> downloadArchiveOnce(const sys::Context& ctx, sys::HTTPDoer* http,
                                      std::string_view url, const std::string& dest, int64_t size,
                                      const ProgressFunc& progress, const StallLimit& stall = {});

/// Validates the manifest, then up to five attempts of downloadArchiveOnce,
/// each under a 2-hour deadline. Stops at once with the caller's context
/// error ("context canceled") when that context has ended, and with "server
/// sent more than the manifest's size" (another attempt would only fetch
/// the same bytes again); after five failures "download failed after 5
/// attempts: %w".
sys::Result<void> DownloadR2Archive(const sys::Context& ctx, sys::HTTPDoer* http,
                                    StagedArchive& dest, const ProgressFunc& progress,
                                    const R2Manifest& m, const StallLimit& stall = {});
/// The same, on the file at `dest` opened as a StagedArchive.
sys::Result<void> DownloadR2Archive(const sys::Context& ctx, sys::HTTPDoer* http,
                                    const std::string& dest, const ProgressFunc& progress,
                                    const R2Manifest& m, const StallLimit& stall = {});

/// A file's SHA-256 and whether it equals an expected digest.
struct FileDigest {
  std::string SHA256;  ///< 64 lower-case hex digits
  bool Equal = false;  ///< equal to the trimmed expected text, case ignored
};

/// The SHA-256 of the whole file at `path` (open and read errors returned).
sys::Result<FileDigest> VerifyFileSHA256(const std::string& path, std::string_view expected);
/// The SHA-256 of everything the staged file holds: the digest kept while
/// it was downloaded when that covers the whole file, else read through the
/// descriptor from the first byte (its own offset neither used nor moved).
sys::Result<FileDigest> VerifyFileSHA256(const StagedArchive& file, std::string_view expected);

/// A gzip file read as its decompressed bytes, without anything written to
/// disk. Read returns 0 at the end or on failure; error() tells them apart.
class GzipFileReader {
 public:
  ~GzipFileReader();
  GzipFileReader(const GzipFileReader&) = delete;
  GzipFileReader& operator=(const GzipFileReader&) = delete;

  /// Opens the file and reads the gzip header: "could not open archive: %s"
  /// or "could not open gzip stream: %s". `engine`: whose inflate (see
  /// InflateEngine); the fastest there is unless a test names one.
  static sys::Result<std::unique_ptr<GzipFileReader>> Open(
      const std::string& path, InflateEngine engine = InflateEngine::kFastest);
  /// The same on an open descriptor, read from its first byte; the
  /// descriptor stays the caller's ("could not open gzip stream: %s").
  static sys::Result<std::unique_ptr<GzipFileReader>> Open(
      int fd, InflateEngine engine = InflateEngine::kFastest);

  /// Up to `cap` decompressed bytes; 0 at the end of the data or on failure.
  /// The last kArchiveChunk bytes come only once the whole stream has ended
  /// with every member's checks passed; a broken stream never gives them.
  size_t Read(char* buf, size_t cap);
  /// Why reading stopped early; "" while all is well.
  const std::string& error() const { return error_; }

 private:
  GzipFileReader() = default;
  // Inflates up to `cap` bytes into `out`: fewer at the end or on failure.
  size_t Inflate(unsigned char* out, size_t cap);
  struct State;
  std::unique_ptr<State> s_;
  std::string error_;
};

/// docker load of the archive, decompressed as it is fed on standard input.
/// Refusals in the result's shape ("docker load", ExitCode -1): "no docker
/// load runner available", "could not open archive: %s", "could not open
/// gzip stream: %s". A stream that breaks part way fails the load with
/// "could not decompress archive: %s" (whatever docker said of it); docker
/// never got the archive's last kArchiveChunk bytes then (GzipFileReader).
sys::CmdResult LoadImageArchive(const sys::Context& ctx, const ImageLoadRunner* loader,
                                const std::string& path, const sys::LineFunc& onLine);
/// The same, read from the staged archive's descriptor from its first byte.
sys::CmdResult LoadImageArchive(const sys::Context& ctx, const ImageLoadRunner* loader,
                                const StagedArchive& file, const sys::LineFunc& onLine);

/// The record kept beside a staged archive: its path and ".sha256". It names
/// the digest of the manifest the archive is being fetched for, in the form
/// sha256sum reads ("<digest>  <name>").
std::string R2ArchiveRecordPath(const std::string& archive);

/// Makes the staged archive this manifest's before anything is downloaded
/// into it. A record naming the manifest's digest keeps the file as it is
/// (a part is continued, a complete file is taken as it is). A record of
/// another manifest empties the file, so a part or a same-size archive of
/// another image is fetched afresh instead of failing its digest, and so
/// does a record that is a link, cannot be read, is not a regular file of our
/// own or is not in that form. Without a
/// record (staged by an earlier version, or copied there by hand) a file of
/// the manifest's size is kept only when its digest matches, a shorter one
/// is continued and the digest judges it at the end. The record is then
/// written for this manifest (the file emptied first, the record created
/// exclusively, never through a link). Errors: the file's or the record's.
sys::Result<void> ClaimStagedArchive(StagedArchive& file, const R2Manifest& m);

/// The full install under the caller's context. `http` null: a client
/// without a time limit; `loader`, `images`, the callbacks may be null. One
/// install at a time: a valid manifest's install takes the operation lock
/// kTunedImageLock under the state root ("tuned image install of <tag>"),
/// making the state root's lock folder when there is none yet, before it
/// chooses a folder; while another holds it past the wait, or when the lock
/// cannot be taken, the lock's error ("another varnex operation is in
/// progress (...)", "cannot take the varnex lock: ...") and nothing
/// downloaded or loaded. The chosen staging folder must pass CheckStagingDirSafe before anything is
/// downloaded; the archive is opened once (StagedArchive), claimed for the
/// manifest (ClaimStagedArchive) and that one descriptor is downloaded into,
/// hashed and fed to docker load. After the load the tag is looked for
/// (CheckImagePresence, 12 s): a Docker that could not be asked is "image
/// loaded but Docker could not be asked whether <tag> is present: " and its
/// words, never an absent tag, and no cache entry is written.
R2InstallResult RunR2Install(const sys::Context& ctx, sys::HTTPDoer* http,
                             const ImageLoadRunner* loader, const ImageRunner* images,
                             const ProgressFunc& progress, const Paths& paths, const R2Manifest& m,
                             std::string_view stamp, const sys::LineFunc& onLine);

/// What the public install works out for itself, given instead.
struct R2InstallOptions {
  /// The staging folders; RunR2Install passes StagingCandidates and
  /// defaultStagingProbe.
  StagingChoice Staging;
  /// The manifest URL recorded in the image cache entry; RunR2Install takes
  /// the expected tag's row under the VARNEX_TUNED_IMAGE_URL setting ("" when
  /// the setting is blank or refused).
  std::string ManifestURL;
  /// Called with the archive's path once its digest matched, right before
  /// docker load reads it (tests change the file there).
  std::function<void(const std::string& archive)> BeforeLoad;
  /// How slow a download attempt may be.
  StallLimit Stall;
  /// How long the install waits for another one to finish.
  std::chrono::milliseconds LockWait = kOperationLockWait;
};

/// RunR2Install with the staging folders and the recorded manifest URL given.
R2InstallResult RunR2InstallWith(const R2InstallOptions& opts, const sys::Context& ctx,
                                 sys::HTTPDoer* http, const ImageLoadRunner* loader,
                                 const ImageRunner* images, const ProgressFunc& progress,
                                 const Paths& paths, const R2Manifest& m, std::string_view stamp,
                                 const sys::LineFunc& onLine);

}  // namespace varnex::installer
