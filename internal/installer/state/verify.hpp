#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/runners/docker_route.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/installer/state/manifest.hpp"
#include "internal/installer/state/status.hpp"
#include "internal/sys/context.hpp"

namespace varnex::installer {

/// Free space under one root.
struct DiskReport {
  std::string Label;        ///< what the root is, e.g. "state root"
  std::string Root;         ///< the root asked about
  std::string QueriedPath;  ///< the path df measured; "" when none existed
  int64_t AvailKiB = 0;     ///< free KiB; 0 when unknown
  std::string AvailHuman;   ///< humanKiB of AvailKiB; "" when unknown
  installer::Status Status = kStatusUnknown;
  std::string Detail;

  bool operator==(const DiskReport&) const = default;
};

/// One expected state path.
struct PathCheck {
  std::string Label;
  std::string Path;
  bool Exists = false;  ///< something is at the path, of whatever kind
  bool IsDir = false;   ///< the path is expected to be a directory (not tested)

  bool operator==(const PathCheck&) const = default;
};

/// The install manifest as the verification sees it.
struct ManifestReport {
  std::string Path;
  bool Present = false;
  bool Valid = false;
  installer::Status Status = kStatusUnknown;
  std::string Detail;
  int ArtifactCount = 0;
  ProvenanceSummary Provenance;
  std::vector<ArtifactCheck> Reconciled;
  int MissingCount = 0;  ///< checkable artifacts with nothing at their path

  bool operator==(const ManifestReport&) const = default;
};

/// One tool looked up on the search path.
struct ToolCheck {
  std::string Name;
  bool Found = false;
  std::string Path;  ///< where it was found
  bool Required = false;
  installer::Status Status = kStatusUnknown;  ///< OK when found, else WARN

  bool operator==(const ToolCheck&) const = default;
};

/// What would let this user reach Docker, from the facts of a DockerReport.
enum class DockerFix {
  kNone,             ///< nothing to do, or nothing this user can do (root refused)
  kJoinGroup,        ///< the docker group opens the socket and the user is not in it
  kRelogin,          ///< the user is in the group; this login has not picked it up
  kSocket,           ///< the socket refuses the user whatever the group: named with its owner
  kStartDaemon,      ///< the system engine did not answer
  kStartHostEngine,  ///< the engine DOCKER_HOST names did not answer
};

/// Access to Docker.
struct DockerReport {
  bool Available = false;    ///< docker is on the search path
  bool DaemonOK = false;     ///< "docker info" succeeded
  bool GroupExists = false;  ///< a "docker" group exists
  bool UserInGroup = false;  ///< the current user's groups include it
  installer::Status Status = kStatusUnknown;
  std::string Detail;
  /// "docker info" failed but "sg docker -c 'docker info'" succeeded: the
  /// daemon answers this user through the docker group.
  bool DaemonViaGroup = false;
  /// What Docker said when its daemon answered neither way ("" otherwise).
  std::string Answer;
  /// The user is root ("id -u" printed 0; asked only where it matters): the
  /// docker group is never its fix.
  bool Root = false;
  /// The daemon refused this user's connection to its socket and the user is
  /// not root (the group is the fix only where the socket lets it be: Fix).
  bool NeedsGroup = false;
  /// The docker group lists this user (USER), or "sg docker" reached the
  /// daemon, which it does only for the group's members. With UserInGroup
  /// false, the group was granted after this login began.
  bool UserListed = false;
  /// DOCKER_HOST as the environment sets it, trimmed; read only when the
  /// daemon answered neither way, "" otherwise or when unset.
  std::string DockerHost;
  /// The socket that refused this user, read only then: its path, its
  /// group (name, else number) and its mode ("0660"); Socket "" when it was
  /// not read (DOCKER_HOST names no socket, or nothing is there).
  std::string Socket;
  std::string SocketGroup;
  std::string SocketMode;
  /// The socket read does not let the docker group in: another group owns
  /// it, or its mode gives the group no read and write.
  bool SocketShut = false;
  DockerFix Fix = DockerFix::kNone;

  bool operator==(const DockerReport&) const = default;
};

/// Docker as the host verification reports it, from the access probe's
/// answer `access` (ProbeDockerAccess), asking through `runner`: the docker
/// group ("getent group docker"), this login's groups ("id -nG") when it
/// exists, "id -u" when the daemon answers a user outside the group; and
/// only when Docker answered neither way, `getenv`'s DOCKER_HOST, and when
/// its socket refused a user who is not root, that socket (DOCKER_HOST's
/// unix socket, else `socket`, blank for "/var/run/docker.sock") and the
/// name of its group ("getent group <id>" unless it is the docker group).
/// An empty `getenv` reads the process environment. Status, Detail and Fix
/// follow from the facts.
DockerReport InspectDocker(const sys::Context& ctx, const Runner& runner,
                           const DockerAccess& access,
                           const std::function<std::string(std::string_view)>& getenv,
                           const std::string& socket);

/// The sentence for the user that names `d.Fix`; "" for none.
std::string DockerFixNote(const DockerReport& d);

/// GPU device nodes and xpu-smi.
struct GPUReport {
  std::string DevDriPath;
  bool DevDriExists = false;
  std::vector<std::string> RenderNodes;  ///< entry names, sorted
  std::vector<std::string> CardNodes;    ///< entry names, sorted
  bool XPUSmiAvailable = false;
  bool XPUSmiOK = false;  ///< "xpu-smi discovery" succeeded
  int DeviceCount = 0;
  installer::Status Status = kStatusUnknown;
  std::string Detail;

  bool operator==(const GPUReport&) const = default;
};

/// Free space below this many KiB (20 GiB) is WARN.
inline constexpr int64_t kMinFreeKiB = 20971520;

/// True when `path` is not empty and names a directory (links followed).
bool isDir(const std::string& path);

/// The first non-empty path at which something exists; "" when none.
std::string firstExisting(const std::vector<std::string>& paths);

/// Devices in the output of "xpu-smi discovery": the occurrences of the
/// quoted key "device_id" when there is any, else the table rows whose
/// second "|" field is a run of ASCII digits.
int countDevices(std::string_view text);

/// The free KiB of the first data line of "df -Pk" output: the third
/// all-digit field of a line with at least four fields. A first line holding
/// "Available" is the header. nullopt when no line yields a value.
std::optional<int64_t> parseDFAvail(std::string_view text);

/// A KiB count as text: "1023 KiB" below 1024, else one decimal in MiB, GiB,
/// TiB or PiB ("1.5 MiB"); beyond 1024 PiB it stays in PiB.
std::string humanKiB(int64_t kib);

/// The free space of `root`, measured by df at the first existing of the
/// root, its parent and `home`. OK from 20 GiB free; WARN when lower or when
/// it cannot be measured. A null runner runs nothing.
DiskReport diskFor(const sys::Context& ctx, const Runner* runner, const std::string& label,
                   const std::string& root, const std::string& home);

/// Whether this host is ready and what is missing.
struct Report {
  std::string Home;
  std::string StateRoot;
  std::string ModelRoot;
  bool StateRootExists = false;
  bool ModelRootExists = false;
  std::vector<PathCheck> StatePaths;  ///< the ten expected state paths
  installer::Status StateStatus = kStatusUnknown;
  ManifestReport Manifest;
  std::vector<ToolCheck> Tools;  ///< the seven tools, in table order
  installer::Status ToolStatus = kStatusUnknown;
  DockerReport Docker;
  GPUReport GPU;
  std::vector<DiskReport> Disks;  ///< the state root, then the model root
  bool Installed = false;         ///< the manifest file is present
  installer::Status Overall = kStatusUnknown;
  std::vector<std::string> Notes;  ///< sentences for the user, in a fixed order
};

/// The ten state paths the verification expects, as (label, path under the
/// state root, is a directory).
struct ExpectedStatePath {
  std::string_view Label;
  std::string_view Rel;
  bool IsDir;
};
inline constexpr std::array<ExpectedStatePath, 10> expectedStatePaths = {{
    {"config.env", "config.env", false},
    {"hardware.env", "hardware.env", false},
    {".current_profile", ".current_profile", false},
    {"install-manifest.json", "install-manifest.json", false},
    {"profiles/", "profiles", true},
    {"profiles/generated/", "profiles/generated", true},
    {"recipes/", "recipes", true},
    {"cache/images/", "cache/images", true},
    {"logs/", "logs", true},
    {"backups/", "backups", true},
}};

/// The tools looked up on the search path, in order, and whether each is
/// required.
struct VerifiedTool {
  std::string_view Name;
  bool Required;
};
inline constexpr std::array<VerifiedTool, 7> verifiedTools = {{
    {"docker", true},
    {"xpu-smi", false},
    {"tmux", false},
    {"curl", false},
    {"sg", false},
    {"getent", false},
    {"df", true},
}};

/// Checks the roots and state paths, the install manifest, the tools, Docker,
/// the GPU nodes and xpu-smi and the free space of both roots, and ends with
/// notes and an overall status. Reads Home, StateRoot, ModelRoot, DevDri and
/// Runner. Never fails and changes nothing; every command runs under `ctx`
/// through opts.Runner (none runs without one), Docker's questions, xpu-smi's
/// discovery and each root's free space each under a share of its time of
/// their own (probe::probeShare over kVerifyProbes, probe::ProbeTime), so one
/// that hangs leaves the others their time.
Report Verify(const sys::Context& ctx, VerifyOptions opts);

/// The probes of a verification that wait on another program: Docker,
/// xpu-smi's discovery, and the free space of each root.
inline constexpr int kVerifyProbes = 4;

}  // namespace varnex::installer
