#include "internal/sys/mounts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::sys {
namespace {

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// The kernel writes a blank, a tab, a line feed and a backslash in a mount
// point as a backslash and three octal digits.
std::string Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
        IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The same path's forms the comparison accepts: cleaned, and with its links
// resolved when that differs.
std::vector<std::string> Forms(const std::string& dir) {
  std::vector<std::string> forms = {CleanPath(dir)};
  const std::string real = ResolveLinks(dir);
  if (real != forms.front()) forms.push_back(real);
  return forms;
}

std::atomic<DirOpenHook> g_dir_open_hook{nullptr};

// Where an open descriptor lies: its device, and its mount's id and whether
// it is that mount's root where the kernel tells them.
struct Placement {
  dev_t dev = 0;
  bool has_id = false;
  uint64_t mount_id = 0;
  bool has_root = false;
  bool mount_root = false;
};

bool PlacementOf(int fd, Placement& out) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MNT_ID, &st) != 0) {
    return false;
  }
  out.dev = makedev(st.stx_dev_major, st.stx_dev_minor);
  out.has_id = (st.stx_mask & STATX_MNT_ID) != 0;
  out.mount_id = st.stx_mnt_id;
  out.has_root = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
  out.mount_root = out.has_root && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return true;
}

// True when the directory open at `child`, entered from `parent`, lies on
// the parent's mount.
bool OnSameMount(int parent, int child) {
  Placement p, c;
  if (!PlacementOf(parent, p) || !PlacementOf(child, c)) return false;
  if (p.dev != c.dev) return false;
  if (p.has_id && c.has_id) return p.mount_id == c.mount_id;
  // Kernels that do not name the mount still mark its root.
  return !c.mount_root;
}

}  // namespace

std::vector<std::string> parseMountInfo(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the
    // fifth field is the mount point in this namespace.
    const std::vector<std::string> fields = Split(line, " ");
    if (fields.size() < 5 || fields[4].empty()) continue;
    const std::string& point = fields[4];
    out.push_back(Unescape(point));
  }
  return out;
}

Result<std::vector<std::string>> MountPoints(const std::string& proc_root) {
  const std::string path = JoinPath({proc_root, "self", "mountinfo"});
  auto text = ReadFile(path);
  if (!text.ok()) return text.error();
  return parseMountInfo(*text);
}

std::string MountRefusalIn(const std::string& dir, const std::vector<std::string>& mounts) {
  const std::vector<std::string> forms = Forms(dir);
  for (const auto& form : forms) {
    for (const auto& m : mounts) {
      if (m == form) return "it is a mount point";
    }
  }
  for (const auto& m : mounts) {
    for (const auto& form : forms) {
      const std::string prefix = form == "/" ? "/" : form + "/";
      if (m.size() > prefix.size() && m.starts_with(prefix)) {
        return "it holds the mount point " + m;
      }
    }
  }
  return "";
}

std::string MountRefusal(const std::string& dir, const std::string& proc_root) {
  auto mounts = MountPoints(proc_root);
  if (!mounts.ok()) return "the mount table cannot be read: " + mounts.error().message();
  return MountRefusalIn(dir, *mounts);
}

bool MountBoundaryAt(int dirfd, const std::string& name) {
  struct stat parent {};
  if (::fstat(dirfd, &parent) != 0) return true;
  struct statx entry {};
  if (::statx(dirfd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO,
              &entry) != 0) {
    return true;
  }
  if (makedev(entry.stx_dev_major, entry.stx_dev_minor) != parent.st_dev) return true;
  // A bind mount of the same file system keeps the device; the kernel still
  // knows where a mount begins.
  return (entry.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (entry.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

bool MountBoundary(const std::string& path) {
  const std::string clean = CleanPath(path);
  if (clean == "/") return true;
  const int dir = ::open(DirName(clean).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return true;
  const bool boundary = MountBoundaryAt(dir, BaseName(clean));
  ::close(dir);
  return boundary;
}

void SetDirOpenHook(DirOpenHook hook) { g_dir_open_hook.store(hook, std::memory_order_relaxed); }

SameMountDir OpenDirOnSameMount(int dirfd, const std::string& name) {
  SameMountDir out;
  if (MountBoundaryAt(dirfd, name)) {
    // An entry that is gone is no mount; the walker passes over it.
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      out.error = ENOENT;
    } else {
      out.other_mount = true;
    }
    return out;
  }
  if (DirOpenHook hook = g_dir_open_hook.load(std::memory_order_relaxed)) hook(dirfd, name);
  const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    out.error = errno;
    return out;
  }
  // A mount made on the entry since the test above is what was opened now.
  if (!OnSameMount(dirfd, fd)) {
    ::close(fd);
    out.other_mount = true;
    return out;
  }
  out.fd = fd;
  return out;
}

}  // namespace varnex::sys
