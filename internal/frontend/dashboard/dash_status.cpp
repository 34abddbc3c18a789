#include "internal/frontend/dashboard/dash_status.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"
#include "internal/installer/launch/profile_read.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/probe/launch_snapshot.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/layout.hpp"

namespace varnex::frontend {

namespace {

using Env = std::map<std::string, std::string>;

std::string trimmed(std::string_view s) { return std::string(sys::TrimSpace(s)); }

bool blank(std::string_view s) { return sys::TrimSpace(s).empty(); }

// A state file is read only when it is a regular file of a modest size: the
// snapshot runs on the interface loop for every frame, and a pipe or a
// device named by the marker would stall it. The file is opened without
// blocking and checked on the opened descriptor, so nothing can be swapped
// in between. With `within`, the opened file must also lie in that profile
// folder, links followed, or nothing is read.
std::optional<std::string> readSmall(const std::string& path, const std::string& within = "") {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  const bool inside = within.empty() || installer::CheckOpenedProfile(fd, path, within).ok();
  if (inside && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kDashReadLimit) {
    // The size it had when it was opened is read: a file that grows in the
    // meantime shows the rest on the next frame.
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    bool ok = true;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    text.resize(got);
    if (ok) out = std::move(text);
  }
  ::close(fd);
  return out;
}

// A KEY=value state file by the launch-env rule that profiles, the hardware
// snapshot and the last launch share; none when it cannot be read whole.
// `controls` says whether a value holding a control character makes the file
// unreadable, as it does a profile for every other reader.
std::optional<Env> loadEnv(const std::string& path, const std::string& within = "",
                           probe::EnvControls controls = probe::EnvControls::kKeep) {
  auto text = readSmall(path, within);
  if (!text) return std::nullopt;
  std::istringstream in(std::move(*text));
  auto env = probe::ParseLaunchEnv(in, controls);
  if (!env.ok()) return std::nullopt;
  return std::move(*env);
}

std::string valueOf(const Env& env, const char* key) {
  auto it = env.find(key);
  return it == env.end() ? std::string() : it->second;
}

// The last element of a model reference: org/name gives name.
std::string lastElement(const std::string& ref) {
  const size_t slash = ref.find_last_of('/');
  return slash == std::string::npos ? ref : ref.substr(slash + 1);
}

void sanitize(dashStatus& st) {
  for (std::string* s :
       {&st.stateRoot, &st.modelRoot, &st.profileName, &st.model, &st.image, &st.container,
        &st.port, &st.lastProfileName, &st.lastPreviewNote, &st.gpuCount, &st.vramMiB}) {
    *s = safeText(*s);
  }
}

}  // namespace

int dashStatus::homeState() const {
  if (profileName.empty()) return kHomeNeedsSetup;
  if (!model.empty() || !image.empty()) return kHomeReady;
  return kHomeAttention;
}

std::array<std::string, 2> dashStatus::homeCopy() const {
  switch (homeState()) {
    case kHomeNeedsSetup:
      return {"Setup chooses/downloads a model and creates a launch profile.",
              "Start with setup or choose a known-working model."};
    case kHomeReady:
      return {"A model is selected. Start the local API when you are ready.",
              "Use Status or Health Check when you want a live check."};
    case kHomeRunning:
      return {"Your local OpenAI-compatible API is available on " + api() + ".",
              "Use terminal, logs, and checks to inspect the running server."};
    default:
      return {"Varnex found configuration or runtime state that needs review.",
              "Check status, logs, setup, or change the selected model."};
  }
}

std::string dashStatus::api() const { return "127.0.0.1:" + orElse(port, "8000"); }

std::string dashStatus::homeBadge() const {
  switch (homeState()) {
    case kHomeNeedsSetup:
      return "NEEDS SETUP";
    case kHomeReady:
      return "READY";
    case kHomeRunning:
      return "RUNNING";
    default:
      return "ATTENTION";
  }
}

std::string dashStatus::homeTitle() const {
  switch (homeState()) {
    case kHomeNeedsSetup:
      return "Start here";
    case kHomeReady:
      return "Ready to run";
    case kHomeRunning:
      return "Server running";
    default:
      return "Needs attention";
  }
}

std::string dashStatus::gpuSummary() const {
  if (!blank(gpuCount)) return gpuCount;
  return hardwareCaptured ? "exists" : "not captured yet";
}

std::string dashStatus::vramSummary() const {
  if (!blank(vramMiB)) return vramMiB + " MiB";
  return hardwareCaptured ? "unknown" : "not captured yet";
}

dashStatus gatherDashStatus(const Model& m) {
  dashStatus st;
  const std::string home = m.resolveHome();
  // Without a home directory the roots would be relative to wherever the
  // program was started; nothing is read then.
  if (home.empty()) {
    if (m.cfg.Port > 0) st.port = std::to_string(m.cfg.Port);
    return st;
  }
  const installer::Paths roots = installer::ResolveWith(home, "", "");
  st.stateRoot = compactHome(roots.StateRoot, home);
  st.modelRoot = compactHome(roots.ModelRoot, home);

  st.logExists = fileExists(roots.CurrentLog());
  st.hardwareCaptured = fileExists(roots.HardwareEnv());
  st.manifestPresent = fileExists(roots.InstallManifest());

  if (st.hardwareCaptured) {
    if (auto hw = loadEnv(roots.HardwareEnv())) {
      st.gpuCount = firstEnv(*hw, {"XPU_DEVICE_COUNT", "XPU_COUNT", "GPU_COUNT", "B70_COUNT"});
      st.vramMiB = firstEnv(
          *hw, {"VRAM_MIB", "VRAM_PER_CARD_MIB", "GPU_VRAM_MIB", "REQUIRES_VRAM_MIB_PER_CARD"});
    }
  }

  // The last launch counts as found when it was read and parsed whole, and
  // is no dry-run preview (whose record is read the same careful way).
  std::optional<Env> last;
  if (auto bytes = readSmall(roots.LastLaunchEnv())) {
    const probe::LaunchSnapshot snap = probe::ParseLaunchSnapshot(
        roots.LastLaunchEnv(), *bytes, readSmall(probe::PreviewRecordPath(roots.LastLaunchEnv())));
    st.lastPreviewNote = snap.PreviewNote();
    if (snap.Exists && !snap.Preview) last = snap.Values;
  }
  st.lastLaunchFound = last.has_value();
  if (last) st.lastProfileName = valueOf(*last, "PROFILE_NAME");

  std::string marker;
  if (auto text = readSmall(roots.CurrentProfile())) marker = trimmed(*text);
  if (!marker.empty()) {
    st.profileName = profileDisplayName(marker);
    // The active profile is read only from the profile folder, as every
    // reader of it does.
    if (auto env = loadEnv(marker, roots.ProfilesDir(), probe::EnvControls::kRefuse)) {
      if (auto name = trimmed(valueOf(*env, "PROFILE_NAME")); !name.empty()) st.profileName = name;
      st.model = trimmed(valueOf(*env, "MODEL_LOCAL_SLUG"));
      if (st.model.empty()) {
        if (auto ref = trimmed(valueOf(*env, "MODEL")); !ref.empty()) st.model = lastElement(ref);
      }
      st.image = trimmed(valueOf(*env, "IMAGE"));
      st.container = trimmed(valueOf(*env, "CONTAINER_NAME"));
      st.port = trimmed(valueOf(*env, "PORT"));
    }
  }

  if (last) {
    if (st.container.empty()) st.container = valueOf(*last, "CONTAINER_NAME");
    if (st.port.empty()) st.port = valueOf(*last, "PORT");
  }
  // With neither, the server is the one the checks ask: on the port the
  // program was given, not a fixed 8000.
  if (sys::TrimSpace(st.port).empty() && m.cfg.Port > 0) st.port = std::to_string(m.cfg.Port);
  sanitize(st);
  return st;
}

std::vector<KV> dashStatusKVs(const dashGroup& group, const dashStatus& st) {
  const std::string api = st.api();
  const std::string& title = group.title;
  if (title == "Home") {
    return {{"State", st.homeBadge()},
            {"Model root", orElse(st.modelRoot, "unset")},
            {"API", api},
            {"Hardware", "open Hardware tab"}};
  }
  if (title == "Model") {
    // Exact names whole: the card wraps them.
    return {{"Active profile", orElse(st.profileName, "none")},
            {"Model", orElse(st.model, "unset")},
            {"Image", orElse(st.image, "unset")},
            {"Storage", orElse(st.modelRoot, "unset")}};
  }
  if (title == "Health") {
    return {{"Endpoint checks", "available"},
            {"Health Check", "tests the local endpoint"},
            {"List Models", "checks /v1/models"},
            {"Smoke Test", "available after launch"}};
  }
  if (title == "Server") {
    return {{"API", api}, {"Live state", "use Status"}, {"Terminal", "available after launch"}};
  }
  if (title == "System / Maintenance") {
    std::vector<KV> rows = {
        {"Setup", "available"}, {"Hardware", "open Hardware tab"}, {"Logs", "open Logs tab"}};
    if (st.logExists) rows.push_back({"Logs", "current log exists"});
    if (st.manifestPresent) rows.push_back({"Manifest", "present"});
    return rows;
  }
  return {};
}

std::string profileDisplayName(std::string_view path) {
  std::string name = sys::BaseName(path);
  // BaseName gives "." for an empty path; the marker names a file.
  if (path.empty()) name.clear();
  if (name.size() > 3 && name.ends_with(".env")) name.resize(name.size() - 4);
  return name;
}

std::string dashShortValue(std::string_view value, int width) {
  const std::string v = blank(value) ? std::string("unset") : std::string(value);
  return uikit::layout::Truncate(v, width);
}

std::string compactHome(const std::string& path, const std::string& home) {
  if (path.empty() || home.empty()) return path;
  if (path == home) return "~";
  if (path.size() > home.size() && path.starts_with(home) && path[home.size()] == '/') {
    return std::string("~").append(path, home.size());
  }
  return path;
}

std::string firstEnv(const std::map<std::string, std::string>& values,
                     const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    auto it = values.find(key);
    if (it == values.end()) continue;
    if (auto v = trimmed(it->second); !v.empty()) return v;
  }
  return "";
}

bool fileExists(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string orElse(std::string_view value, std::string_view fallback) {
  return std::string(blank(value) ? fallback : value);
}

}  // namespace varnex::frontend
