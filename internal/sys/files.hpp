#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sys/error.hpp"

namespace varnex::sys {

/// The whole file; at most `max_bytes` of it when given.
Result<std::string> ReadFile(const std::string& path,
                             size_t max_bytes = static_cast<size_t>(-1));

/// Replaces `path` atomically: writes a temporary file in the same folder,
/// sets `mode` exactly, flushes it to disk, renames it over `path` and flushes
/// the folder. A failure leaves the old file untouched and no temporary behind.
/// A symbolic link stays a link: the regular file it resolves to is replaced
/// the same way, in that file's own folder. A link that leads to no file, or
/// to something other than a regular file, is refused ("refusing to replace
/// <path>: ...") and nothing is written. After the rename, temporary files of
/// the same file left by writers that died are removed.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

/// WriteFileAtomic that keeps the permission bits of the file already at
/// `path` (of the file a link leads to); a new file gets `new_mode` less the
/// process's umask.
Result<void> ReplaceFileKeepingMode(const std::string& path, std::string_view data,
                                    mode_t new_mode = 0644);

/// Creates `path` only when nothing exists there (the umask applies to
/// `mode`): `data` is written and flushed under a temporary name in the same
/// folder, then moved into place by a rename that never replaces (a hard
/// link where the file system has no such rename), so the final name never
/// holds a half-written file. An existing path fails with errno EEXIST and is left as
/// it was; a failure leaves nothing behind.
Result<void> CreateExclusive(const std::string& path, std::string_view data, mode_t mode);

/// The steps of a write by WriteFileAtomic or CreateExclusive, in order.
enum class WriteStep {
  kTempCreated,  ///< the temporary file exists, empty
  kTempWritten,  ///< it holds the data, not yet flushed
  kTempSynced,   ///< flushed, with its final mode
  kInPlace,      ///< moved into place; the folder not yet flushed, no sweep yet
};
/// Called at each step of a write with the final path (after links).
using WriteStepHook = void (*)(WriteStep step, const std::string& path);
/// For tests only: every later write of this process calls `hook` at each of
/// its steps (nullptr, the default: none), so a test can stop its writer at a
/// chosen step instead of after a delay.
void SetWriteStepHook(WriteStepHook hook);

/// Removes, anywhere below `root` (links not followed), the temporary files
/// that interrupted replacements and creations left (".<name>.tmp-" and ten
/// letters or digits) once they are at least `min_age` old and no live
/// writer holds them. The atomic writes above remove those of their own file
/// after each write, whatever their age.
void SweepStaleTemporaries(const std::string& root, std::chrono::seconds min_age);

/// The permission bits of `path` (links followed); nullopt when it cannot be read.
std::optional<mode_t> FileMode(const std::string& path);

bool PathExists(const std::string& path);  ///< anything at the path (a dangling link counts)
bool IsDir(const std::string& path);       ///< a directory (links followed)
bool IsRegularFile(const std::string& path);  ///< a regular file (links followed)
bool IsSymlink(const std::string& path);

/// The absolute path with every symbolic link along it followed: the longest
/// part of the cleaned path that exists is resolved by the kernel and the
/// missing rest is joined to it unchanged. A relative path is returned
/// cleaned, as it is. Never fails.
std::string ResolveLinks(const std::string& path);

/// The absolute path of the file `fd` is open on, as the kernel names it
/// (links followed when it was opened): what was opened, wherever its name
/// leads by now. An error when the kernel does not say (no /proc).
Result<std::string> DescriptorPath(int fd);

/// Creates the directory and its missing parents with `mode` (umask applies).
Result<void> MkdirAll(const std::string& path, mode_t mode = 0755);

/// Names in a directory, sorted, without "." and "..".
Result<std::vector<std::string>> ListDir(const std::string& path);

/// Removes a file or an empty directory.
Result<void> RemovePath(const std::string& path);

/// The process's file-creation mask, read without changing it (022 when it
/// cannot be learned).
mode_t CurrentUmask();

/// A file opened for reading, seen as a std::istream over its descriptor. A
/// read that fails ends the stream as if the file ended there; the failure is
/// kept in read_error(), so a parser that reads to the end can tell a short
/// file from a broken one.
class InputFile {
 public:
  /// Opens `path` for reading; the error is "open <path>: <reason>".
  static Result<std::unique_ptr<InputFile>> Open(const std::string& path);
  /// Open, except that opening a pipe does not wait for a writer (reading
  /// one then waits as usual), so a name can be opened before it is judged.
  static Result<std::unique_ptr<InputFile>> OpenWithoutWaiting(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::istream& stream();
  /// The descriptor the stream reads, owned by this file.
  int fd() const;
  /// "read <path>: <reason>" when a read failed, else nullopt.
  const std::optional<Error>& read_error() const;

 private:
  struct Impl;
  explicit InputFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnex::sys
