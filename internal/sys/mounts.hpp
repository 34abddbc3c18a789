#pragma once

// The mounts of this process's mount namespace, and the tests a tree walker
// makes so that a removal never reaches into another file system: before it
// starts (no mount point at or below the tree) and at every directory it
// enters (nothing mounted there, before the open and on what was opened).

#include <string>
#include <string_view>
#include <vector>

#include "internal/sys/error.hpp"

namespace varnex::sys {

/// The mount points of the calling process's mount namespace, in the order
/// "<proc_root>/self/mountinfo" lists them.
Result<std::vector<std::string>> MountPoints(const std::string& proc_root = "/proc");

/// The mount points of a mountinfo text: the fifth field of each line, with
/// the kernel's octal escapes ("\040" for a blank, "\012" for a line feed,
/// "\134" for a backslash) decoded. Lines with fewer fields are skipped.
std::vector<std::string> parseMountInfo(std::string_view text);

/// Why the tree at `dir` may not be removed for the mounts in it: "it is a
/// mount point" when `dir`, its links resolved, is one of `mounts`, "it holds
/// the mount point <m>" for the first of them that lies below it; "" when
/// none does.
std::string MountRefusalIn(const std::string& dir, const std::vector<std::string>& mounts);

/// MountRefusalIn against the mounts of "<proc_root>/self/mountinfo". A mount
/// table that cannot be read refuses too: "the mount table cannot be read:
/// <why>".
std::string MountRefusal(const std::string& dir, const std::string& proc_root = "/proc");

/// True when the entry `name` of the open directory `dirfd` is where another
/// mount begins: it lies on another device than the directory, or the kernel
/// marks it as the root of a mount (a bind mount of the same file system
/// included). A link is not followed. An entry that cannot be examined
/// counts as one, so a walker does not enter it.
bool MountBoundaryAt(int dirfd, const std::string& name);

/// MountBoundaryAt for a path, judged against the folder that holds it (a
/// link at the path itself is not followed).
bool MountBoundary(const std::string& path);

/// A directory opened by OpenDirOnSameMount.
struct SameMountDir {
  int fd = -1;               ///< the open directory, for the caller to close; -1 otherwise
  bool other_mount = false;  ///< another mount begins at the entry: left unopened
  int error = 0;             ///< the errno of an open that failed
};

/// Opens the directory `name` of the open directory `dirfd` (a link is not
/// followed) only where it lies on `dirfd`'s own mount: the entry is tested
/// before the open (MountBoundaryAt) and the opened descriptor after it, its
/// device and mount id against `dirfd`'s, so a mount made on the entry in
/// between is never entered. A missing entry is the error ENOENT; one that
/// cannot be examined otherwise, or a descriptor that cannot, counts as
/// another mount.
SameMountDir OpenDirOnSameMount(int dirfd, const std::string& name);

/// Called by OpenDirOnSameMount between its test of the entry and the open.
using DirOpenHook = void (*)(int dirfd, const std::string& name);
/// For tests only: every later OpenDirOnSameMount of this process calls
/// `hook` between its test and its open (nullptr, the default: none), so a
/// test can make a mount in that moment instead of racing a walker.
void SetDirOpenHook(DirOpenHook hook);

}  // namespace varnex::sys
