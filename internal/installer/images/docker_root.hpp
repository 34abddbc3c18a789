#pragma once

// Where Docker keeps its data, what it already holds, and what moving its
// data root elsewhere would take. Everything here only reads: Docker's
// configuration is never changed, the relocation is spelled out as commands
// for the user to run by hand.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/runners/runner.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"

namespace varnex::installer {

/// containerd's configuration file, read for its top-level "root".
inline constexpr std::string_view kContainerdConfigPath = "/etc/containerd/config.toml";
/// Docker's daemon configuration, whose "data-root" the relocation steps set.
inline constexpr std::string_view kDockerDaemonConfigPath = "/etc/docker/daemon.json";
/// containerd's root when its configuration does not name one.
inline constexpr std::string_view kDefaultContainerdRoot = "/var/lib/containerd";
/// Docker's own default data root.
inline constexpr std::string_view kDefaultDockerRoot = "/var/lib/docker";
/// The mark of the containerd image store in "docker info".
inline constexpr std::string_view kContainerdSnapshotter = "io.containerd.snapshotter.v1";
/// Docker's daemon configuration, where its data-root is set.
inline constexpr std::string_view kDockerDaemonJSON = "/etc/docker/daemon.json";

/// Where the image data lives, as graded by the storage detection.
enum DockerStorageStatus : int {
  kDockerStorageUnknown = 0,      ///< Docker unreachable or no root reported
  kDockerStorageDedicated = 1,    ///< the image data lives on a file system other than "/"
  kDockerStorageDefaultDisk = 2,  ///< the image data lives on the file system of "/"
  kDockerStorageUnconfirmed = 3,  ///< containerd image store, its root not confirmed
};

/// Docker's and containerd's storage roots.
struct DockerStorage {
  bool Available = false;                 ///< Docker answered and reported a data root
  std::string Root;                       ///< "Docker Root Dir" as docker info reports it
  bool Default = false;                   ///< the cleaned root is exactly "/var/lib/docker"
  bool UsesContainerdImageStore = false;  ///< docker info mentions the containerd snapshotter
  std::string ContainerdRoot;             ///< from containerd's configuration, else its default
  std::string ContainerdConfigPath;       ///< the file read; set only with the containerd store
  bool ContainerdRootConfirmed = false;   ///< the root was found in that file
  std::string EffectiveImageStoreRoot;    ///< ContainerdRoot with the containerd store, else Root
  DockerStorageStatus Status = kDockerStorageUnknown;
  std::string Detail;  ///< a sentence for the screen; set for status 0 and 3

  /// `onOSDefaultDisk` of the effective image store root.
  bool EffectiveOnDefaultDisk() const;
  bool operator==(const DockerStorage&) const = default;
};

/// What Docker already holds.
struct DockerPayload {
  bool Available = false;  ///< all three listings succeeded
  int Containers = 0;      ///< every container, running or not
  int Images = 0;          ///< images other than dangling ones
  int Volumes = 0;
  std::string Detail;  ///< why a listing failed

  /// Available and all three counts zero.
  bool Empty() const;
  bool operator==(const DockerPayload&) const = default;
};

/// What a relocation of Docker's data root would take.
enum DockerSetupDecision : int {
  kDockerSetupSkipped = 0,      ///< Docker's storage or contents could not be read
  kDockerSetupNoChange = 1,     ///< no change needed
  kDockerSetupRelocatable = 2,  ///< Docker holds nothing yet
  kDockerSetupBlocked = 3,      ///< Docker already holds containers, images or volumes
};

/// The judged relocation, with the commands for the user to run by hand.
struct DockerSetupPlan {
  std::string DesiredRoot;  ///< the validated path
  std::string CurrentRoot;  ///< Docker's reported root
  DockerStorage Storage;
  DockerPayload Payload;  ///< filled only when it was needed
  DockerSetupDecision Decision = kDockerSetupSkipped;
  /// Five lines for decisions 2 and 3 (for 3 the migration of Docker's
  /// data), else none; none either when the desired root lies inside the
  /// current one, which could not hold a copy of it.
  std::vector<std::string> Steps;
  std::string Detail;              ///< one explanation

  bool operator==(const DockerSetupPlan&) const = default;
};

/// Checks a typed Docker data root and returns it cleaned and absolute.
/// Refuses an empty text, NUL or line breaks (after "~" expansion, so a home
/// holding one is caught), a relative path, the filesystem root or a system
/// path (naming the entry), each as written or as its links resolve, and an
/// existing non-directory; a missing or unreadable path is accepted.
sys::Result<std::string> ValidateDockerRoot(const std::string& input, const std::string& home);

/// The storage roots, containerd's configuration read from
/// "/etc/containerd/config.toml".
DockerStorage DetectDockerStorage(const sys::Context& ctx, const Runner& runner);

/// Whether a path lies on the operating system's disk (`onOSDefaultDisk` in
/// the program; tests hand in their own).
using OSDiskTest = std::function<bool(std::string_view path)>;

/// The storage roots, containerd's configuration read from `config_path`,
/// each root judged by `on_os_disk` (empty: `onOSDefaultDisk`).
DockerStorage detectDockerStorage(const sys::Context& ctx, const Runner& runner,
                                  const std::string& config_path,
                                  const OSDiskTest& on_os_disk = {});

/// Counts Docker's containers, images and volumes; the first listing that
/// fails ends the count with Available false, zero counts and its Detail.
DockerPayload DetectDockerPayload(const sys::Context& ctx, const Runner& runner);

/// Validates `input`, reads Docker's storage and, when needed, its contents,
/// and decides. The error (with an empty plan) only for an invalid input.
sys::Result<DockerSetupPlan> PlanDockerSetup(const sys::Context& ctx, const Runner& runner,
                                             const std::string& input, const std::string& home);

/// PlanDockerSetup with containerd's configuration read from `config_path`
/// and the roots judged by `on_os_disk` (empty: `onOSDefaultDisk`).
sys::Result<DockerSetupPlan> planDockerSetup(const sys::Context& ctx, const Runner& runner,
                                             const std::string& input, const std::string& home,
                                             const std::string& config_path,
                                             const OSDiskTest& on_os_disk = {});

/// Standard output of "docker info", else of "sg docker -c 'docker info'"
/// when sg is on the path; nullopt when neither ran successfully.
std::optional<std::string> dockerInfoOutput(const sys::Context& ctx, const Runner& runner);

/// The trimmed rest of the first line that, trimmed, begins with
/// "Docker Root Dir:"; "" when none does.
std::string parseDockerRootDir(std::string_view info);

/// containerd's top-level "root" (quotes stripped) before the first table
/// header; "" when there is none.
std::string parseContainerdRoot(std::string_view config);

/// The root of containerd's configuration file and whether it was found
/// there; the default root, unconfirmed, when the file cannot be read.
std::pair<std::string, bool> readContainerdRoot(const std::string& config_path);

/// How long EngineDataRoots waits for docker info.
inline constexpr std::chrono::seconds kEngineRootsWait{12};

/// The "data-root" a daemon.json text names (a JSON object's text member);
/// "" when the text is no JSON object or names none.
std::string parseDockerDataRoot(std::string_view daemon_json);

/// The folders Docker and containerd really use on this host, for the
/// deletion guards: Docker's root as docker info reports it (directly or
/// through the docker group, within kEngineRootsWait), else, when Docker does
/// not answer (or there is no runner to ask), the "data-root" its daemon
/// configuration `docker_config` names (kDockerDaemonConfigPath when blank;
/// none when it names none: the default is a system path already); and
/// containerd's top-level root from `containerd_config`
/// (kContainerdConfigPath when blank; none when the file names none).
EngineRoots EngineDataRoots(
    const sys::Context& ctx, const Runner* runner,
    const std::string& containerd_config = std::string(kContainerdConfigPath),
    const std::string& docker_config = std::string(kDockerDaemonConfigPath));

/// True when the absolute `path` lies on the same file system (device) as
/// `os_root`, whatever the path reads like: "/srv/docker" on the root file
/// system is on the OS disk, "/var/lib/docker" mounted from another drive is
/// not. Links are followed; a path that cannot be examined (missing, or
/// behind a folder this user may not enter) is judged by its nearest parent
/// that can. False for "" and for a relative path. When `os_root` itself
/// cannot be examined, the path's text decides: "/var/lib/docker",
/// "/var/lib/containerd" and what lies under them.
bool onOSDefaultDisk(std::string_view path, const std::string& os_root = "/");

/// Non-blank lines (after trimming).
int countLines(std::string_view out);
/// Non-blank lines of the image listing, dangling "<none>:<none>" ones left out.
int countImageLines(std::string_view out);

/// The five commands that move Docker's data root to `root`, for the user to
/// run by hand. `root` is written as one shell word in the mkdir line and
/// JSON-escaped in the daemon.json line; an ordinary path reads as typed.
std::vector<std::string> dockerSetupSteps(const std::string& root);

/// The five commands that move a Docker that already holds data from its
/// root `current` to `root`, for the user to run by hand: stop Docker and
/// its socket unit, copy `current`'s contents into `root` (made first)
/// keeping owners, modes, links, hard links and extended attributes, set
/// "data-root" in /etc/docker/daemon.json, start Docker, check the root it
/// reports. Each command but the last ends in "&&", so pasted as one block
/// a step runs only after the one before it succeeded; each path is one
/// shell word, and every comment stands after the command it explains.
std::vector<std::string> dockerMigrationSteps(const std::string& current, const std::string& root);

/// The script of the migration's data-root step, run as root with
/// `sh -c SCRIPT sh VALUE FILE`: FILE (its folder made when missing) is
/// copied to FILE.varnex.bak when it exists, then gets "data-root" set to
/// VALUE with its other keys kept (a missing, empty or blank file, or one
/// holding only "{}", becomes {"data-root": VALUE}). VALUE is
/// `dataRootEditValue` of the root.
extern const std::string_view kDataRootEditScript;

/// The root as the data-root step hands it to kDataRootEditScript: a JSON
/// string with "\", "&" and "|" escaped for sed's replacement text.
std::string dataRootEditValue(const std::string& root);

}  // namespace varnex::installer
