/*
 * Turns a home directory into the installer's state and model roots, keeps the chosen model root
 * in config.env, and decides which directories may serve as roots. Resolution runs in two passes:
 * the default state root locates config.env, and the model root found there then feeds a second
 * ResolveWith. The root checks clean a path, resolve its links, and compare both spellings with
 * the system paths, the home directory and the state root. Writing is separate from checking:
 * PersistModelRoot does not run the path checks, so a caller that wants them calls
 * ValidateModelRoot beforehand and passes on its cleaned result.
 */
#include "internal/installer/state/paths.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/sys/kv.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

constexpr std::string_view kModelRootKey = "MODEL_ROOT_HOST";

// Trimming serves the test alone; the caller keeps the original text, so " /x" counts as an
// override and stays " /x".
bool HasOverride(const std::string& s) { return !sys::TrimSpace(s).empty(); }

}  // namespace

// Matches whole path components: "/usr/share" falls under "/usr" because its character at index 4
// is "/", while "/usrdata" has "d" there. The argument must already be cleaned, as "/data/../etc"
// would match nothing. The returned view points into the literals of the table, so it outlives the
// argument.
std::string_view systemPathOf(std::string_view cleaned) {
  for (auto sys_path : systemPaths) {
    if (cleaned == sys_path) return sys_path;
    // The length test has to come first: it keeps the index used for the slash inside the view.
    if (cleaned.size() > sys_path.size() && cleaned.starts_with(sys_path) &&
        cleaned[sys_path.size()] == '/') {
      return sys_path;
    }
  }
  return {};
}

std::string Paths::ProfilesDir() const { return sys::JoinPath(StateRoot, "profiles"); }
std::string Paths::GeneratedProfilesDir() const {
  return sys::JoinPath({StateRoot, "profiles", "generated"});
}
std::string Paths::RecipesDir() const { return sys::JoinPath(StateRoot, "recipes"); }
std::string Paths::CacheDir() const { return sys::JoinPath(StateRoot, "cache"); }
std::string Paths::ImageCacheDir() const { return sys::JoinPath({StateRoot, "cache", "images"}); }
std::string Paths::LogsDir() const { return sys::JoinPath(StateRoot, "logs"); }
std::string Paths::CurrentLog() const { return sys::JoinPath({StateRoot, "logs", "current.log"}); }
std::string Paths::LogsArchiveDir() const { return sys::JoinPath({StateRoot, "logs", "archive"}); }
std::string Paths::LastLaunchEnv() const {
  return sys::JoinPath({StateRoot, "logs", "last_launch.env"});
}
std::string Paths::BackupsDir() const { return sys::JoinPath(StateRoot, "backups"); }
std::string Paths::ConfigEnv() const { return sys::JoinPath(StateRoot, "config.env"); }
std::string Paths::HardwareEnv() const { return sys::JoinPath(StateRoot, "hardware.env"); }
std::string Paths::InstallManifest() const {
  return sys::JoinPath(StateRoot, "install-manifest.json");
}
std::string Paths::CurrentProfile() const { return sys::JoinPath(StateRoot, ".current_profile"); }
std::string Paths::EagerContextDir() const { return sys::JoinPath(StateRoot, "eager"); }
std::string Paths::EagerDockerfile() const {
  return sys::JoinPath({StateRoot, "eager", "Dockerfile"});
}

// A lone "~" returns home exactly as given, whereas "~/" goes through the join and comes back
// cleaned: for home "/home/u/" the results are "/home/u/" and "/home/u". "~bob/x" is not looked up
// and stays as it is.
std::string expandTilde(const std::string& path, const std::string& home) {
  if (path == "~") return home;
  if (path.starts_with("~/")) return sys::JoinPath(home, std::string_view(path).substr(2));
  return path;
}

Paths ResolveWith(const std::string& home, const std::string& state_override,
                  const std::string& model_override) {
  // The defaults carry a tilde too, so they take the same expansion as an override. With an empty
  // home they become the relative paths "varnex" and "varnex-models".
  const std::string state = HasOverride(state_override) ? state_override : "~/varnex";
  const std::string model = HasOverride(model_override) ? model_override : "~/varnex-models";
  return Paths{expandTilde(state, home), expandTilde(model, home)};
}

Paths Resolve(const std::string& home) { return ResolveWith(home, "", ""); }

// A missing setting needs no special case: ConfigModelRoot then gives "", which ResolveWith treats
// as no override.
Paths ResolveForHome(const std::string& home) {
  return ResolveWith(home, "", ConfigModelRoot(home));
}

// An unreadable file, a missing key and an empty value all end in "", so a caller cannot tell them
// apart. PersistModelRoot therefore reads the file again itself to see the error.
std::string configValue(const std::string& path, std::string_view key, const std::string& home) {
  auto text = sys::ReadFile(path);
  if (!text.ok()) return "";
  // A file with a line of 1 MiB or more is unreadable: the default applies.
  auto lines = sys::ReadKVLines(*text);
  if (!lines.ok()) return "";
  for (const auto& kv : *lines) {
    if (sys::TrimSpace(kv.key) != key) continue;
    // The first line of the key decides, even when its value is empty.
    const std::string value(sys::TrimSpace(kv.value));
    if (value.empty()) return "";
    return expandTilde(value, home);
  }
  return "";
}

// Uses Resolve rather than ResolveForHome, which calls this function and would recurse without
// end.
std::string ConfigModelRoot(const std::string& home) {
  return configValue(Resolve(home).ConfigEnv(), kModelRootKey, home);
}

// The tests run from cheap text checks to those that consult the file system, and the first
// failure decides the message. The result is the cleaned path, not the link-resolved one, so a
// root reached through a link is kept under the name the user typed.
sys::Result<std::string> ValidateModelRoot(const std::string& input, const std::string& home) {
  const std::string trimmed(sys::TrimSpace(input));
  if (trimmed.empty()) return sys::Error("model storage root must not be empty");
  // The explicit length 3 matters: the literal begins with NUL, so a view built from the pointer
  // alone would be empty and match nothing.
  if (trimmed.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
    return sys::Error("model storage root must not contain control characters");
  }
  // Expansion precedes the absolute test, so "~/models" passes as "/home/u/models" while "~bob/m"
  // is still relative and is refused.
  const std::string expanded = expandTilde(trimmed, home);
  if (!sys::IsAbsPath(expanded)) {
    return sys::Error("model storage root must be an absolute path (or start with ~)");
  }
  // Cleaning turns "//", "/." and "/a/.." into "/" and "/data/../etc/x" into "/etc/x", which the
  // comparisons below rely on.
  const std::string cleaned = sys::CleanPath(expanded);
  if (cleaned == "/") return sys::Error("model storage root must not be the filesystem root /");
  // The root becomes the host side of a "-v host:container:ro" mount, where a
  // colon would split it.
  if (cleaned.find(':') != std::string::npos) {
    return sys::Error("model storage root must not contain \":\"");
  }
  // The model containers mount the root by its name; only these characters
  // pass through every mount and script unchanged.
  if (!sys::AllOf(cleaned, "-._/")) {
    return sys::Error(
        "model storage root may contain only ASCII letters, digits, \"-\", \".\", \"_\" and \"/\"");
  }
  const std::string resolved = sys::ResolveLinks(cleaned);
  if (resolved == "/") return sys::Error("model storage root must not be the filesystem root /");
  // The cleaned form is tried first, so when both forms hit a system path the error names the one
  // the user typed.
  for (const std::string& form : {cleaned, resolved}) {
    if (auto sys_path = systemPathOf(form); !sys_path.empty()) {
      return sys::Error("model storage root must not be a system path (" +
                        std::string(sys_path) + ")");
    }
  }
  if (auto why = ModelRootPlacementRefusal(cleaned, Resolve(home).StateRoot, home); !why.empty()) {
    return sys::Error("model storage root refused: " + why);
  }
  // stat follows links, so a link to a directory passes. A failing stat is no refusal either,
  // which lets the user name a folder that does not exist yet.
  struct stat st {};
  if (::stat(cleaned.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return sys::Error("model storage root exists and is not a directory");
  }
  return cleaned;
}

std::string defaultConfigEnv(const std::string& state_root, const std::string& model_root) {
  std::string out;
  out += "# Varnex config.env — local defaults (no secrets).\n";
  out += "# Created by the local state bootstrap; safe to edit.\n";
  out += "MODEL_ROOT_HOST=" + model_root + "\n";
  out += "MODEL_ROOT_CONTAINER=/models\n";
  out += "HF_HOME_HOST=" + state_root + "/hf-cache\n";
  out += "HF_HOME_CONTAINER=/work/hf-cache\n";
  out += "HF_TOKEN_MODE=env\n";
  out += "DEFAULT_PORT=8000\n";
  return out;
}

// Splits at line feeds, swaps one element and joins again, so the other lines keep their text and
// a final line feed survives.
std::pair<std::string, bool> setConfigLine(const std::string& content, std::string_view key,
                                           std::string_view value) {
  const std::string line = std::string(key) + "=" + std::string(value);
  std::vector<std::string> lines = sys::Split(content, "\n");
  for (auto& l : lines) {
    std::string_view t = sys::TrimSpace(l);
    if (t.empty() || t.front() == '#') continue;
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    if (sys::TrimSpace(t.substr(0, eq)) != key) continue;
    // Compares the raw line, not the trimmed one: "  MODEL_ROOT_HOST = /new" holds the same value
    // but is still rewritten in the plain form and reported as changed.
    if (l == line) return {content, false};
    l = line;
    return {sys::Join(lines, "\n"), true};
  }
  // Trailing line feeds collapse before appending, so "A=1\n\n\n" gains its new line directly
  // below A=1. Text made of line feeds alone becomes just the new line.
  std::string_view rest = sys::TrimRight(content, "\n");
  if (rest.empty()) return {line + "\n", true};
  return {std::string(rest) + "\n" + line + "\n", true};
}

sys::Result<bool> PersistModelRoot(const std::string& home, const std::string& root) {
  // A line break in the value would split the KEY=value line and corrupt the file.
  if (root.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
    return sys::Error("model storage root must not contain control characters");
  }
  const Paths defaults = Resolve(home);
  const std::string file = defaults.ConfigEnv();
  const std::string current = ConfigModelRoot(home);
  // Both sides are cleaned, so "/data//models/" equals a configured "/data/models" and the file is
  // left alone.
  if (!current.empty() && sys::CleanPath(current) == sys::CleanPath(root)) return false;

  auto content = sys::ReadFile(file);
  if (!content.ok()) {
    // Only a file that does not exist leads to creation. Other read errors are returned, so an
    // existing file that cannot be read is not overwritten with defaults.
    if (!content.error().HasErrno(ENOENT)) return content.error();
    if (auto made = sys::MkdirAll(defaults.StateRoot, 0755); !made.ok()) return made.error();
    // ResolveWith expands a tilde in root, so a new file holds the full path. The branch for an
    // existing file stores root as given and leaves expansion to configValue.
    const Paths roots = ResolveWith(home, "", root);
    if (auto w =
            sys::ReplaceFileKeepingMode(file, defaultConfigEnv(roots.StateRoot, roots.ModelRoot));
        !w.ok()) {
      return w.error();
    }
    return true;
  }
  auto [next, changed] = setConfigLine(*content, kModelRootKey, root);
  // Reached when root is "~/m" and the line already reads so: the earlier comparison saw the
  // expanded path and found a difference.
  if (!changed) return false;
  // Replaced whole through a temporary file, so a crash never leaves half a file.
  if (auto w = sys::ReplaceFileKeepingMode(file, next); !w.ok()) return w.error();
  return true;
}

// Takes the root literally, without trimming or tilde expansion, so "~/varnex" is refused as not
// absolute. Callers pass resolved paths.
sys::Result<void> CheckRootPath(std::string_view root) {
  if (!sys::IsAbsPath(root)) {
    return sys::Error("root " + sys::Quote(root) + " is not an absolute path");
  }
  const std::string cleaned = sys::CleanPath(root);
  if (cleaned == "/") return sys::Error("root " + sys::Quote(root) + " is the filesystem root /");
  // Searches the text as given, so "/x/a:b/.." is refused although it cleans to "/x".
  if (root.find(':') != std::string_view::npos) {
    return sys::Error("root " + sys::Quote(root) + " contains \":\"");
  }
  if (auto sys_path = systemPathOf(cleaned); !sys_path.empty()) {
    return sys::Error("root " + sys::Quote(root) + " is a system path (" + std::string(sys_path) +
                      ")");
  }
  // A link is judged by where it leads: what is mounted, chowned or deleted
  // is the target.
  const std::string resolved = sys::ResolveLinks(cleaned);
  if (resolved == "/") {
    return sys::Error("root " + sys::Quote(root) + " resolves to the filesystem root /");
  }
  if (auto sys_path = systemPathOf(resolved); !sys_path.empty()) {
    return sys::Error("root " + sys::Quote(root) + " resolves to a system path (" +
                      std::string(sys_path) + ")");
  }
  return sys::Ok();
}

// The root "/" needs its own case because it already ends in the separator: for "/a" the character
// after the prefix is "a", not "/". Otherwise "/a/b" lies below "/a" and "/ab" does not.
bool PathAtOrBelow(std::string_view inner, std::string_view outer) {
  if (inner == outer || outer == "/") return true;
  return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
}

// The cleaned form comes first and a second entry appears only when links change it, so each pair
// of paths costs the callers at most four comparisons.
std::vector<std::string> PathForms(std::string_view path) {
  std::vector<std::string> out = {sys::CleanPath(path)};
  std::string resolved = sys::ResolveLinks(out.front());
  if (resolved != out.front()) out.push_back(std::move(resolved));
  return out;
}

// An empty result also covers a blank or relative model root, which is not judged here; callers
// must have established an absolute path first.
std::string ModelRootPlacementRefusal(std::string_view model_root, std::string_view state_root,
                                      std::string_view home) {
  if (sys::TrimSpace(model_root).empty() || !sys::IsAbsPath(model_root)) return "";
  const auto roots = PathForms(model_root);
  const std::string quoted = sys::Quote(model_root);
  // Only one direction is refused, since a root below the home is the normal case: the default is
  // "~/varnex-models".
  if (!sys::TrimSpace(home).empty() && sys::IsAbsPath(home)) {
    for (const auto& h : PathForms(home)) {
      for (const auto& r : roots) {
        // Equality is tested before PathAtOrBelow, which also accepts equal paths and would give
        // the "holds" message instead.
        if (r == h) return "root " + quoted + " is the home directory";
        if (PathAtOrBelow(h, r)) return "root " + quoted + " holds the home directory " + h;
      }
    }
  }
  if (!sys::TrimSpace(state_root).empty() && sys::IsAbsPath(state_root)) {
    for (const auto& s : PathForms(state_root)) {
      for (const auto& r : roots) {
        if (r == s) return "root " + quoted + " is the state root";
        // Here both directions count: with state root "/home/u/varnex", the root
        // "/home/u/varnex/m" lies inside it and "/home/u" would hold it.
        if (PathAtOrBelow(r, s)) return "root " + quoted + " lies inside the state root " + s;
        if (PathAtOrBelow(s, r)) return "root " + quoted + " holds the state root " + s;
      }
    }
  }
  return "";
}

sys::Result<void> CheckModelRoot(std::string_view model_root, std::string_view state_root,
                                 std::string_view home) {
  // This must run first: it rejects relative roots, for which the placement check returns "".
  if (auto r = CheckRootPath(model_root); !r.ok()) return r;
  if (auto why = ModelRootPlacementRefusal(model_root, state_root, home); !why.empty()) {
    return sys::Error(why);
  }
  return sys::Ok();
}

}  // namespace varnex::installer
