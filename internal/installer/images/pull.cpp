#include "internal/installer/images/pull.hpp"

#include <fmt/format.h>

#include "internal/sys/text.hpp"

namespace varnex::installer {

sys::Result<std::string> ResolveImageRef(std::string_view repository, std::string_view input) {
  std::string_view typed = sys::TrimSpace(input);
  if (typed.empty()) return sys::Error("image reference is empty");
  std::string ref;
  if (typed.find(':') == std::string_view::npos) {
    // Only the colon decides: "a/b" is a bare tag too.
    std::string_view repo =
        sys::TrimSpace(repository).empty() ? kDefaultImageRepository : repository;
    ref = fmt::format("{}:{}", repo, typed);
  } else {
    ref = std::string(typed);
  }
  if (ref.ends_with(":latest")) return sys::Error(std::string(kLatestRefusal));
  if (!imageRefSafe(ref)) return sys::Error("image reference contains disallowed characters");
  return ref;
}

bool imageRefSafe(std::string_view ref) { return !ref.empty() && sys::AllOf(ref, "-./:_@"); }

std::string SafeImageName(std::string_view ref) {
  std::string out(ref);
  for (char& c : out) {
    if (c == '/' || c == ':') c = '_';
  }
  return out;
}

std::string ImagePullLogPath(const Paths& paths, std::string_view ref, std::string_view stamp) {
  std::string_view name_stamp = sys::TrimSpace(stamp).empty() ? "ts" : stamp;
  return sys::JoinPath(paths.LogsArchiveDir(),
                       fmt::format("image-pull-{}-{}.log", SafeImageName(ref), name_stamp));
}

bool ImageExists(const sys::Context& ctx, const ImageRunner* runner, const std::string& ref) {
  if (runner == nullptr) return false;
  return runner->Run(ctx, "docker", {"image", "inspect", ref}).Success;
}

std::string stampOrUnknown(std::string_view stamp) {
  return sys::TrimSpace(stamp).empty() ? "unknown" : std::string(stamp);
}

std::string fmtElapsed(std::chrono::nanoseconds elapsed) {
  long long s = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  if (s < 0) s = 0;
  return fmt::format("{}m{}s", s / 60, s % 60);
}

}  // namespace varnex::installer
