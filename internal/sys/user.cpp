/*
 * Resolves one home path from the environment or the password database, and reports an Error
 * rather than an empty path.
 */
#include "internal/sys/user.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace varnex::sys {

Result<std::string> UserHomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no figure to give, hence the fallback size.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
  if (rc != 0) return Error::FromErrno(rc, "user home directory");
  // A user without an entry still gives rc 0; only a null found tells.
  if (!found || !pw.pw_dir || !*pw.pw_dir) {
    return Error("user home directory: $HOME is not set and the user has no home entry");
  }
  // pw_dir points into buf, so the text is copied out before buf goes.
  return std::string(pw.pw_dir);
}

}  // namespace varnex::sys
