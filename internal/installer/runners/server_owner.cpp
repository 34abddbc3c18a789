#include "internal/installer/runners/server_owner.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "internal/installer/launch/launch.hpp"
#include "internal/installer/launch/profile_read.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

// A marker holds one path; anything longer is not one.
constexpr size_t kMaxMarkerBytes = 64 * 1024;

constexpr std::string_view kSelectPlace = "Select active model profile to load";

// What every way out of a block begins with; kStopServerFirst is that and
// the active profile's way.
constexpr std::string_view kFirst = "stop the server first: ";
static_assert(kStopServerFirst.starts_with(kFirst));

// The active profile's path as the marker names it; "" when none is set or
// the marker cannot be read.
std::string activePath(const Paths& paths) {
  auto text = sys::ReadFile(paths.CurrentProfile(), kMaxMarkerBytes);
  return text.ok() ? std::string(sys::TrimSpace(*text)) : std::string();
}

// The generated profile whose launch label is `label`: its path, or nullopt.
std::optional<std::string> generatedFileLabelled(const Paths& paths, std::string_view label) {
  const std::string dir = paths.GeneratedProfilesDir();
  auto names = sys::ListDir(dir);
  if (!names.ok()) return std::nullopt;
  std::vector<std::string> sorted = *names;
  std::sort(sorted.begin(), sorted.end());
  for (const auto& name : sorted) {
    if (!name.ends_with(".env") || ProfilePathLabel(name) != label) continue;
    const std::string path = sys::JoinPath(dir, name);
    if (sys::IsDir(path)) continue;
    return path;
  }
  return std::nullopt;
}

// The one generated profile whose CONTAINER_NAME is `name`: its path, or
// nullopt when none or several are.
std::optional<std::string> generatedFileNaming(const Paths& paths, std::string_view name) {
  const std::string dir = paths.GeneratedProfilesDir();
  auto names = sys::ListDir(dir);
  if (name.empty() || !names.ok()) return std::nullopt;
  std::optional<std::string> found;
  for (const auto& file : *names) {
    if (!file.ends_with(".env")) continue;
    const std::string path = sys::JoinPath(dir, file);
    const ProfileInRoot read = LoadProfileInRoot(path, paths.ProfilesDir());
    if (!read.Env) continue;
    auto it = read.Env->find("CONTAINER_NAME");
    if (it == read.Env->end() || sys::TrimSpace(it->second) != name) continue;
    if (found) return std::nullopt;
    found = path;
  }
  return found;
}

// Why the profile at `path` cannot be selected; "" when it can (it loads
// from the profile folder and holds every launch key).
std::string unselectable(const Paths& paths, const std::string& path) {
  const ProfileInRoot read = LoadProfileInRoot(path, paths.ProfilesDir());
  if (!read.Env) return "it cannot be read";
  if (!ValidateLaunchProfile(*read.Env).ok()) return "it lacks a required launch key";
  return "";
}

ServerOwner cleanupOnly(std::string file, std::string why) {
  return {StopRoute::kCleanupOnly, std::move(file), std::move(why)};
}

std::string wayFirst(const std::string& way) { return std::string(kFirst) + way; }

}  // namespace

ServerOwner OwnerOfServer(const Paths& paths, std::string_view name,
                          std::string_view profile_file) {
  return OwnerOfServer(paths, activePath(paths), name, profile_file);
}

ServerOwner OwnerOfServer(const Paths& paths, std::string_view active_path, std::string_view name,
                          std::string_view profile_file) {
  const std::string active(sys::TrimSpace(active_path));
  const std::string active_label = active.empty() ? std::string() : ProfilePathLabel(active);
  std::string label(sys::TrimSpace(profile_file));
  if (label == ".") label.clear();  // a launch made from no file names none
  if (label.empty()) {
    // An earlier launch without the label: its name is all that tells whose
    // it is.
    if (!active.empty()) {
      const ProfileInRoot read = LoadProfileInRoot(active, paths.ProfilesDir());
      if (read.Env) {
        auto it = read.Env->find("CONTAINER_NAME");
        if (it != read.Env->end() && !name.empty() && sys::TrimSpace(it->second) == name) {
          return {StopRoute::kStop, active_label, ""};
        }
      }
    }
    if (const auto file = generatedFileNaming(paths, name); file && unselectable(paths, *file).empty()) {
      return {StopRoute::kSelectFirst, ProfilePathLabel(*file), ""};
    }
    return cleanupOnly("", active.empty() ? "no profile is active, so Stop / unload model does "
                                            "not reach it"
                                          : "it is not the active profile's server, and its "
                                            "launch names no profile file");
  }
  if (!active_label.empty() && label == active_label) return {StopRoute::kStop, label, ""};
  const auto file = generatedFileLabelled(paths, label);
  if (!file) {
    return cleanupOnly(label, "its profile file " + label +
                                  " is gone, so Stop / unload model cannot reach it");
  }
  if (auto why = unselectable(paths, *file); !why.empty()) {
    return cleanupOnly(label, "its profile " + label + " cannot be selected: " + why);
  }
  return {StopRoute::kSelectFirst, label, ""};
}

std::string StopWay(const ServerOwner& owner) {
  switch (owner.Route) {
    case StopRoute::kStop:
      return std::string(kStopServerFirst.substr(kFirst.size()));
    case StopRoute::kSelectFirst:
      return "select its profile " + owner.ProfileFile + " (" + std::string(kSelectPlace) +
             "), then Stop / unload model; or Runtime cleanup";
    case StopRoute::kCleanupOnly:
      break;
  }
  return "Runtime cleanup (" + owner.Why + ")";
}

std::string StopClause(const ServerOwner& owner) {
  const std::string way = StopWay(owner);
  return owner.Route == StopRoute::kSelectFirst ? way : "use " + way;
}

std::string StopServersFirst(const Paths& paths, const ServingRuntime& rt) {
  if (rt.Servers.empty()) return std::string(kStopServerFirst);
  std::vector<std::pair<std::string, std::string>> ways;
  for (const auto& s : rt.Servers) {
    ways.emplace_back(s.Name, StopWay(OwnerOfServer(paths, s.Name, s.ProfileFile)));
  }
  const bool shared = std::all_of(ways.begin(), ways.end(),
                                  [&](const auto& w) { return w.second == ways.front().second; });
  if (shared) return wayFirst(ways.front().second);
  std::vector<std::string> each;
  for (const auto& [server, way] : ways) each.push_back(server + ": " + way);
  return "stop the servers first: " + sys::Join(each, "; ");
}

std::string StopServerFirst(const Paths& paths, const ServingRuntime& rt, std::string_view name) {
  for (const auto& s : rt.Servers) {
    if (s.Name == name) return wayFirst(StopWay(OwnerOfServer(paths, s.Name, s.ProfileFile)));
  }
  return std::string(kStopServerFirst);
}

}  // namespace varnex::installer
