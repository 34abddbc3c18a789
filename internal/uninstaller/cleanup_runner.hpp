#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/runners/runner.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"

namespace varnex::uninstaller {

using installer::CmdResult;

/// The one guarded runner through which the runtime on the host is changed:
/// it removes a model-server container, closes the server window or the
/// "vllm" session, and removes images under the system's own local tags.
class CleanupRunner {
 public:
  virtual ~CleanupRunner() = default;
  /// The path of docker, tmux or sg on PATH, or why there is none.
  virtual sys::Result<std::string> Look(std::string_view name) const = 0;
  /// Runs one allowed mutation; a refusal runs nothing (ExitCode -1).
  virtual CmdResult Run(const sys::Context& ctx, const std::string& name,
                        const std::vector<std::string>& args) const = 0;
};

/// The programs `ExecCleanupRunner::Look` resolves.
inline constexpr std::array<std::string_view, 3> cleanupLookupAllowlist = {"docker", "tmux", "sg"};

/// The cleanup runner: admits only "tmux kill-session -t =vllm" (the session
/// of exactly that name), "tmux kill-window -t =vllm:=<window>"
/// (safeVllmWindowTarget), "docker rm -f <safe container name>" and "docker
/// rmi <removable image>", and those two docker forms through the docker
/// group as `installer::dockerVia` writes them ("sg docker -c" and the
/// command line shell-quoted, for a user whose Docker answers only there);
/// runs them without a shell and keeps 64 KiB of each output stream.
/// Stateless: the caller chooses the route.
class ExecCleanupRunner final : public CleanupRunner {
 public:
  /// Names other than docker, tmux and sg fail with "command %q is not on
  /// the cleanup look-up allowlist" without searching PATH.
  sys::Result<std::string> Look(std::string_view name) const override;
  /// Refusals: ExitCode -1, Duration 0, the refusal text in Err, nothing run.
  CmdResult Run(const sys::Context& ctx, const std::string& name,
                const std::vector<std::string>& args) const override;
};

/// Runs the docker mutation `args` through `runner` the way the operation
/// reaches Docker: directly, or through the docker group when `via_group`
/// (`installer::dockerVia`).
CmdResult RunDockerVia(const sys::Context& ctx, const CleanupRunner& runner, bool via_group,
                       const std::vector<std::string>& args);

/// Nothing when the command is one of the cleanup forms, else the refusal.
sys::Result<void> allowCleanupCommand(const std::string& name,
                                      const std::vector<std::string>& args);

/// True for "=vllm:=" followed by a window name of ASCII letters, digits, "-"
/// and "_" that neither begins with "-" nor is made of digits only: the
/// window of exactly that name in the session named exactly "vllm", never a
/// session or window whose name merely begins with it, an offset or an index.
bool safeVllmWindowTarget(std::string_view target);

/// True for a locally built eager image: "local/llm-scaler-vllm:" followed by
/// more than 8 characters ending in "eager-v3", the whole reference made of
/// ASCII letters, digits and "-./:_". Not trimmed.
bool SafeEagerImageRef(std::string_view ref);

/// The image references the cleanup may remove: an eager image or a known
/// tuned image tag.
bool SafeRemovableImageRef(std::string_view ref);

/// What Docker's answer to "docker rm -f <name>" says became of the container.
enum class ContainerRemoval {
  kRemoved,  ///< the command succeeded and Docker said nothing of a missing container
  kAbsent,   ///< Docker has no such container: nothing was there to remove
  kFailed,   ///< any other failure: the container may still be there
};

/// Reads a "docker rm -f" result. Docker's "No such container" on either
/// stream makes the container absent whatever the exit status (current
/// engines print it and still exit 0); any other failure, a refusal or a
/// timeout included, is a failed removal; only then is a success a removal.
ContainerRemoval containerRemovalOf(const CmdResult& rm);

/// Why a removal failed, in Docker's words where it gave any: the result's
/// error text, then the first line Docker printed on standard error when the
/// error text does not already hold it (cut at 400 bytes).
std::string containerRemovalError(const CmdResult& rm);

}  // namespace varnex::uninstaller
