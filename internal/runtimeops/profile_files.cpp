#include "internal/runtimeops/profile_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "internal/installer/launch/launch.hpp"
#include "internal/installer/launch/profile_read.hpp"
#include "internal/installer/models/profilegen.hpp"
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

sys::Result<std::vector<std::string>> profileFileNames(const std::string& dir) {
  auto names = sys::ListDir(dir);
  if (!names.ok()) return names.error();
  std::vector<std::string> out;
  for (auto& name : *names) {
    if (!name.ends_with(".env")) continue;
    struct stat st {};
    // The entry's own type: a link to a folder is not a folder here.
    if (::lstat(sys::JoinPath(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    out.push_back(std::move(name));
  }
  return out;
}

TakenNames scanGeneratedProfiles(const installer::Paths& paths) {
  TakenNames taken;
  const std::string dir = paths.GeneratedProfilesDir();
  auto names = profileFileNames(dir);
  if (!names.ok()) return taken;
  for (const auto& name : *names) {
    taken.Files.insert(sys::ToLower(name));
    // A link that leads out of the profile folder takes its name, but what
    // it leads to is not read.
    installer::ProfileInRoot read =
        installer::LoadProfileInRoot(sys::JoinPath(dir, name), paths.ProfilesDir());
    if (!read.Env) continue;
    const installer::ProfileEnv* env = &*read.Env;
    auto it = env->find("CONTAINER_NAME");
    if (it == env->end()) continue;
    std::string container(sys::TrimSpace(it->second));
    if (!container.empty()) taken.Containers.insert(std::move(container));
  }
  return taken;
}

TypedProfileName CheckTypedProfileName(std::string_view raw) {
  TypedProfileName out;
  const std::string_view typed = sys::TrimSpace(raw);
  out.Name = installer::SanitizeProfileToken(typed);
  out.Changed = out.Name != typed;
  if (out.Name.empty()) {
    out.Refusal = std::string(kUnusableProfileName);
  } else if (out.Name.front() == '.') {
    out.Refusal = "A profile name must not begin with \".\": " + out.Name +
                  " would be a hidden file. Choose a different name.";
  }
  return out;
}

std::string CleanedNameNote(const TypedProfileName& typed, std::string_view saved) {
  if (!typed.Changed || typed.Name.empty()) return "";
  return "(saved as " + std::string(saved) + ": only letters, digits, '.', '_' and '-' are kept)";
}

std::string nowRFC3339() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = local.tm_gmtoff;
  if (offset == 0) return std::string(stamp) + "Z";
  const int minutes = static_cast<int>((offset < 0 ? -offset : offset) / 60);
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', (minutes / 60) % 100,
                minutes % 60);
  return std::string(stamp) + zone;
}

}  // namespace varnex::runtimeops
