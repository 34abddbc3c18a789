#pragma once

#include <sys/types.h>

#include <cstddef>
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
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

/// Creates `path` only when nothing exists there (O_EXCL; the umask applies to
/// `mode`), writes `data` and flushes it. A write failure removes the new file.
/// An existing path fails with errno EEXIST.
Result<void> CreateExclusive(const std::string& path, std::string_view data, mode_t mode);

/// The permission bits of `path` (links followed); nullopt when it cannot be read.
std::optional<mode_t> FileMode(const std::string& path);

bool PathExists(const std::string& path);  ///< anything at the path (a dangling link counts)
bool IsDir(const std::string& path);       ///< a directory (links followed)
bool IsRegularFile(const std::string& path);  ///< a regular file (links followed)
bool IsSymlink(const std::string& path);

/// Creates the directory and its missing parents with `mode` (umask applies).
Result<void> MkdirAll(const std::string& path, mode_t mode = 0755);

/// Names in a directory, sorted, without "." and "..".
Result<std::vector<std::string>> ListDir(const std::string& path);

/// Removes a file or an empty directory.
Result<void> RemovePath(const std::string& path);

}  // namespace varnex::sys
