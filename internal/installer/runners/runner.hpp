#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"
#include "internal/sys/runner.hpp"

namespace varnex::installer {

using CmdResult = sys::CmdResult;

/// The installer's read-only command runner: every read-only host query goes
/// through it. Implementations keep no state.
class Runner {
 public:
  virtual ~Runner() = default;
  /// The path of an allowed tool on PATH, or why there is none.
  virtual sys::Result<std::string> Look(std::string_view name) const = 0;
  /// Runs one allowed read-only command; a refusal runs nothing (ExitCode -1).
  virtual CmdResult Run(const sys::Context& ctx, const std::string& name,
                        const std::vector<std::string>& args) const = 0;
};

/// The programs `ExecRunner::Look` resolves. id runs but is not looked up;
/// curl is looked up but never runs.
inline constexpr std::array<std::string_view, 7> lookupAllowlist = {
    "docker", "xpu-smi", "tmux", "curl", "sg", "getent", "df"};

/// docker ps -a --format: every container with id, name, image and state.
inline constexpr std::string_view kContainerListFormat = "{{.ID}}|{{.Names}}|{{.Image}}|{{.State}}";
/// docker ps -a --format: containers with their ports and ownership labels,
/// and the labels of the launch that say which profile started the server
/// (its file's name and its PROFILE_NAME).
inline constexpr std::string_view kOwnedContainerListFormat =
    "{{.ID}}|{{.Names}}|{{.Image}}|{{.State}}|{{.Ports}}|{{.Label "
    "\"org.varnex.managed\"}}|{{.Label "
    "\"org.varnex.port\"}}|{{.Label \"org.varnex.profile_path\"}}|{{.Label "
    "\"org.varnex.profile_name\"}}";
/// docker images --format: installed images.
inline constexpr std::string_view kImageListFormat = "{{.Repository}}:{{.Tag}}|{{.ID}}|{{.Size}}";
/// docker volume ls --format: volumes.
inline constexpr std::string_view kVolumeListFormat = "{{.Driver}}|{{.Name}}";
/// tmux list-windows -F: index and name of each window.
inline constexpr std::string_view kWindowListFormat = "#{window_index}:#{window_name}";
/// sg docker -c: Docker reachability through the docker group (one argument).
inline constexpr std::string_view kSgDockerInfo = "docker info";
/// sg docker -c: the four-field container listing through the docker group,
/// one shell line with its format single-quoted.
inline constexpr std::string_view kSgContainerList =
    "docker ps -a --format '{{.ID}}|{{.Names}}|{{.Image}}|{{.State}}'";
/// tmux list-panes -F: the command the server window was opened with.
inline constexpr std::string_view kPaneStartCommandFormat = "#{pane_start_command}";
/// docker container inspect --format: the labels and the mounts of one
/// container, as one JSON object (what a running server reads).
inline constexpr std::string_view kServerInspectFormat =
    R"({"labels":{{json .Config.Labels}},"mounts":{{json .Mounts}}})";

/// The session "vllm" as tmux targets it by exact name ("=": never a
/// session whose name merely begins with "vllm").
inline constexpr std::string_view kExactVllmSession = "=vllm";
/// The server window "vllm-server" of that session, both names exact.
inline constexpr std::string_view kExactServerWindow = "=vllm:=vllm-server";

/// The fixed arguments of the read-only forms: exempt from the character
/// rule and matched whole, byte for byte.
inline constexpr std::array<std::string_view, 11> readOnlyFixedArgs = {
    kContainerListFormat,    kOwnedContainerListFormat, kImageListFormat,
    kVolumeListFormat,       kWindowListFormat,         kSgDockerInfo,
    kSgContainerList,        kExactVllmSession,         kExactServerWindow,
    kPaneStartCommandFormat, kServerInspectFormat};

/// The read-only runner: admits only the fixed read-only forms of docker
/// (among them "container inspect --format <kServerInspectFormat> <name>"
/// of a name that passes the safe container-name rule),
/// tmux, sg, getent, id, df and xpu-smi, runs them without a shell and keeps
/// 256 KiB of each output stream. Stateless; copies are interchangeable.
class ExecRunner final : public Runner {
 public:
  /// Names off `lookupAllowlist` fail with "command %q is not on the
  /// installer look-up allowlist" without searching PATH.
  sys::Result<std::string> Look(std::string_view name) const override;
  /// Refusals: ExitCode -1, Duration 0, the refusal text in Err, nothing run.
  CmdResult Run(const sys::Context& ctx, const std::string& name,
                const std::vector<std::string>& args) const override;
};

}  // namespace varnex::installer
