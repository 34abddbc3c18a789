#pragma once

// The file operations of the cleanup executor: copies into the run's backup
// directory and deletions below the state root. None of them follows a
// symbolic link below the state root: a link is copied as nothing and
// removed as a link.

#include <sys/types.h>

#include <string>

#include "internal/sys/error.hpp"

namespace varnex::uninstaller {

/// The backup directory of a run: "uninstall-" and the trimmed stamp
/// ("unknown" when blank) in "backups" under the state root.
std::string BackupDirFor(const std::string& state_root, const std::string& now);

/// Copies the bytes of `src` (links followed) to `dst`: parents made 0755,
/// `dst` created with `mode` (less the umask) or truncated keeping its own
/// mode; a link at `dst` is refused. A partial `dst` stays on error.
sys::Result<void> copyFile(const std::string& src, const std::string& dst, mode_t mode);

/// Copies the directory `src` (a link there is followed) into `dst`:
/// directories made 0755, regular files with their own permission bits,
/// names in lexical order; links, devices, sockets and pipes inside are
/// skipped. The first error ends the copy.
sys::Result<void> copyTree(const std::string& src, const std::string& dst);

/// True when the directory holds no entry; a directory that cannot be opened
/// or read counts as not empty.
bool dirEmpty(const std::string& dir);

/// The backup directory of one execution and whether a copy created it.
class backupSink {
 public:
  explicit backupSink(std::string dir) : dir_(std::move(dir)) {}

  /// Copies `target` into the backup directory under its path relative to
  /// the state root. Refused: a target not strictly below the state root, a
  /// target holding the backup directory, and a backup directory that is not
  /// a child of the state root's "backups" or that resolves outside the state
  /// root, and a target that is neither a regular file, a directory nor a
  /// symbolic link. A link is copied as a link (the same target text); what
  /// it leads to is never read. Once the directory exists it counts as written, even when the copy
  /// then fails.
  sys::Result<void> copy(const std::string& state_root, const std::string& target);

  /// The backup directory once a copy created it, else "".
  const std::string& written() const { return written_; }

 private:
  std::string dir_;
  std::string written_;
};

/// Why `path` (lexically below `root`) cannot be touched without following
/// a link: the first directory between the root and the path's last element
/// that is a symbolic link, as "path below the state root runs through the
/// symbolic link <dir>"; "" when there is none. The root itself may be a link.
std::string linkOnTheWay(const std::string& root, const std::string& path);

/// Deletes `path` (strictly below `root`) and everything under it, opening
/// each directory from the root down without following links: a link on the
/// way fails, a link at the path or inside it is removed as a link. A
/// directory where another mount begins (a folder on the way and the path
/// itself included), judged by what was opened, is neither entered nor
/// removed: "remove <dir>: another file system is mounted there; not
/// entered". Nothing at the path is success.
sys::Result<void> removeBelow(const std::string& root, const std::string& path);

}  // namespace varnex::uninstaller
