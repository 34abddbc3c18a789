#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/sys/error.hpp"

namespace varnex::installer {

/// Directories of the host that no root of ours may be or lie under, in the
/// order they are tried: shared by every root check (`CheckRootPath`,
/// `ValidateModelRoot`, `ValidateDockerRoot`).
inline constexpr std::array<std::string_view, 12> systemPaths = {
    "/bin",   "/sbin", "/boot", "/dev", "/etc", "/lib",
    "/lib64", "/proc", "/run",  "/sys", "/usr", "/var/lib/docker"};

/// Containerd's default root, where Docker keeps its images when it uses
/// containerd's store. Besides `systemPaths`, what no deletion of a model
/// folder may remove or hold.
inline constexpr std::string_view kContainerdRoot = "/var/lib/containerd";

/// The folders the host's container engines really keep their data in, as
/// they report them (Docker's may be relocated, to /mnt/docker say, and
/// containerd's configured elsewhere): what a deletion never removes, lies
/// under or holds, like the system paths. "" for one that could not be
/// learned.
struct EngineRoots {
  std::string Docker;      ///< "Docker Root Dir" as docker info reports it
  std::string Containerd;  ///< the top-level "root" of containerd's configuration

  bool operator==(const EngineRoots&) const = default;
};

/// The first entry of `systemPaths` that the cleaned absolute path equals or
/// lies under (the entry followed by "/"), or "" when none.
std::string_view systemPathOf(std::string_view cleaned);

/// The two roots everything lives under. Resolution neither cleans them nor
/// makes them absolute; the record holds no invariant.
struct Paths {
  std::string StateRoot;  ///< configuration, profiles, logs, caches ("~/varnex")
  std::string ModelRoot;  ///< one directory per model ("~/varnex-models")

  /// Fixed names under the state root, joined and cleaned.
  std::string ProfilesDir() const;           ///< "profiles"
  std::string GeneratedProfilesDir() const;  ///< "profiles/generated"
  std::string RecipesDir() const;            ///< "recipes"
  std::string CacheDir() const;              ///< "cache"
  std::string ImageCacheDir() const;         ///< "cache/images"
  std::string LogsDir() const;               ///< "logs"
  std::string CurrentLog() const;            ///< "logs/current.log"
  std::string LogsArchiveDir() const;        ///< "logs/archive"
  std::string LastLaunchEnv() const;         ///< "logs/last_launch.env"
  std::string BackupsDir() const;            ///< "backups"
  std::string ConfigEnv() const;             ///< "config.env"
  std::string HardwareEnv() const;           ///< "hardware.env"
  std::string InstallManifest() const;       ///< "install-manifest.json"
  std::string CurrentProfile() const;        ///< ".current_profile"
  std::string EagerContextDir() const;       ///< "eager"
  std::string EagerDockerfile() const;       ///< "eager/Dockerfile"

  bool operator==(const Paths&) const = default;
};

/// The roots for `home`: an override holding anything but white space is
/// taken unchanged, else "~/varnex" and "~/varnex-models"; then "~" expanded.
/// Never fails.
Paths ResolveWith(const std::string& home, const std::string& state_override,
                  const std::string& model_override);

/// Both roots at their defaults.
Paths Resolve(const std::string& home);

/// The default state root and the model root of "config.env"
/// (`MODEL_ROOT_HOST`) when set, else the default. Every operation that needs
/// the model root resolves with this.
Paths ResolveForHome(const std::string& home);

/// "~" gives `home`; "~/rest" gives home joined with rest (cleaned); anything
/// else is returned unchanged.
std::string expandTilde(const std::string& path, const std::string& home);

/// The expanded `MODEL_ROOT_HOST` of the default state root's "config.env",
/// or "" when the file or the key is missing or the value is empty.
std::string ConfigModelRoot(const std::string& home);

/// The first line of `key` in the file at `path`, trimmed and expanded; ""
/// when the file cannot be read, the key is missing or its first value is
/// empty. Quotes are not removed.
std::string configValue(const std::string& path, std::string_view key, const std::string& home);

/// Checks a typed model storage root and returns it cleaned and absolute.
/// Refuses an empty text, control characters, a relative path, the
/// filesystem root, a ":" (it would break the container mount), a system
/// path (as written or as its links resolve), the state root, a folder inside
/// it or holding it, the home directory or a folder holding it, and an
/// existing non-directory.
sys::Result<std::string> ValidateModelRoot(const std::string& input, const std::string& home);

/// Records `root` as `MODEL_ROOT_HOST` in "config.env" of the default state
/// root; true when the file changed. A missing file is created with the
/// default text (and the state root with it); an existing one is replaced
/// atomically, keeping its mode. Writes nothing when the configured root
/// already cleans to the same path.
sys::Result<bool> PersistModelRoot(const std::string& home, const std::string& root);

/// `content` with the first `key=` line replaced by key=value (or the line
/// appended); false when the line already read exactly so.
std::pair<std::string, bool> setConfigLine(const std::string& content, std::string_view key,
                                           std::string_view value);

/// The text of a new "config.env": two comment lines and six keys.
std::string defaultConfigEnv(const std::string& state_root, const std::string& model_root);

/// Checks a state or model root before it is mounted into a container,
/// handed to an ownership change or deleted under: it must be absolute,
/// neither the filesystem root nor a system path, judged both after cleaning
/// and after following its links, and free of ":". The error names the root
/// and the reason.
sys::Result<void> CheckRootPath(std::string_view root);

/// Why a model root may not be used for storage, mounting or deletion, or ""
/// when it may: it is or holds the home directory, or it is, lies inside or
/// holds the state root. Each path is compared as written and as its links
/// resolve. A blank or relative state root or home is not compared.
std::string ModelRootPlacementRefusal(std::string_view model_root, std::string_view state_root,
                                      std::string_view home);

/// Whether the cleaned path `inner` equals the cleaned path `outer` or lies
/// below it.
bool PathAtOrBelow(std::string_view inner, std::string_view outer);

/// A path as the guards compare it: cleaned, and then also what its links
/// resolve to when that differs.
std::vector<std::string> PathForms(std::string_view path);

/// CheckRootPath, then ModelRootPlacementRefusal as an error.
sys::Result<void> CheckModelRoot(std::string_view model_root, std::string_view state_root,
                                 std::string_view home);

}  // namespace varnex::installer
