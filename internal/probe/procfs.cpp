/*
 * Checks and reads small pieces of /proc: numeric names, permission errors and link targets.
 */
#include "internal/probe/procfs.hpp"

#include <unistd.h>

#include <cerrno>

namespace varnex::probe {

bool IsDecimal(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool IsPermissionDenied(const sys::Error& e) { return e.HasErrno(EACCES) || e.HasErrno(EPERM); }

std::optional<std::string> ReadLink(const std::string& path) {
  std::string buf(256, '\0');
  while (true) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink does not report a cut, so a count that fills the buffer, 256 of 256, may be a
    // partial target; a shorter one is whole.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);  // the target may have been cut: read it again
  }
}

}  // namespace varnex::probe
