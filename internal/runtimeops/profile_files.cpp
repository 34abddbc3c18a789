/*
 * Reads the active-profile marker and formats the local time. readMarker and markerNames both go
 * through readMarkerSeen but drop its Err, so to them a marker that failed to read looks like a
 * missing one.
 */
#include "internal/runtimeops/profile_files.hpp"

#include <cerrno>
#include <ctime>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {

// A marker holds one path; anything longer than this is not one.
constexpr size_t kMaxMarkerBytes = 64 * 1024;

}  // namespace

std::optional<std::string> readMarker(const installer::Paths& paths) {
  return readMarkerSeen(paths).Path;
}

MarkerRead readMarkerSeen(const installer::Paths& paths) {
  MarkerRead out;
  auto text = sys::ReadFile(paths.CurrentProfile(), kMaxMarkerBytes);
  // ENOTDIR means a parent in the path is no folder, so as with ENOENT there is no marker: Path
  // stays unset and Err empty.
  if (text.ok()) {
    out.Path = std::string(sys::TrimSpace(*text));
  } else if (!text.error().HasErrno(ENOENT) && !text.error().HasErrno(ENOTDIR)) {
    out.Err = text.error().message();
  }
  return out;
}

bool markerNames(const installer::Paths& paths, const std::string& path) {
  auto marker = readMarker(paths);
  return marker && !marker->empty() && sys::CleanPath(*marker) == sys::CleanPath(path);
}

TakenNames scanGeneratedProfiles(const installer::Paths& paths) {
  return installer::ScanTakenNames(paths);
}

std::string nowRFC3339() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = local.tm_gmtoff;
  if (offset == 0) return std::string(stamp) + "Z";
  // The sign is split off first, since / and % on a negative offset would give negative fields:
  // -12600 s becomes 210 minutes, then "-03:30".
  const int minutes = static_cast<int>((offset < 0 ? -offset : offset) / 60);
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', (minutes / 60) % 100,
                minutes % 60);
  return std::string(stamp) + zone;
}

}  // namespace varnex::runtimeops
