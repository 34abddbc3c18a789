#include "internal/runtimeops/active_profile.hpp"

#include <sys/stat.h>

#include "internal/config/config.hpp"
#include "internal/installer/launch/profile_read.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {

// A marker holds one path; anything longer than this is not one.
constexpr size_t kMaxMarkerBytes = 64 * 1024;

// The path can be queried, links followed: a dangling link counts as missing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string ActiveProfile::Get(std::string_view key) const {
  auto it = Env.find(std::string(key));
  return it == Env.end() ? std::string() : it->second;
}

ActiveProfile ReadActiveProfile(const installer::Paths& paths, bool keep_text) {
  ActiveProfile out;
  out.MarkerPath = paths.CurrentProfile();
  auto marker = sys::ReadFile(out.MarkerPath, kMaxMarkerBytes);
  if (!marker.ok()) return out;
  out.Path = std::string(sys::TrimSpace(*marker));
  if (out.Path.empty()) return out;
  if (!Exists(out.Path)) {
    out.Outcome = ProfileRead::kMissingFile;
    return out;
  }
  out.Found = true;
  // Only a file of the profile folder is read, judged on the descriptor its
  // bytes come from: a marker or a profile that leads out of the folder,
  // however it got there, gives nothing.
  installer::ProfileInRoot read =
      installer::LoadProfileInRoot(out.Path, paths.ProfilesDir(), keep_text);
  if (!read.Env) {
    out.Outcome = ProfileRead::kUnparsable;
    out.Outside = read.Outside;
    out.ReadErr = std::move(read.ReadErr);
    out.Err = std::move(read.Err);
    return out;
  }
  out.Env = std::move(*read.Env);
  out.Text = std::move(read.Text);
  if (auto valid = installer::ValidateLaunchProfile(out.Env); !valid.ok()) {
    out.Outcome = ProfileRead::kInvalid;
    out.Err = valid.error().message();
    return out;
  }
  out.Outcome = ProfileRead::kValid;
  return out;
}

int ParseProfilePort(std::string_view port) {
  auto n = config::ParsePort(port);
  return n.ok() ? *n : 0;
}

}  // namespace varnex::runtimeops
