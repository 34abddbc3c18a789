#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"
#include "internal/sys/runner.hpp"

namespace varnex::runtimeops {

using CmdResult = sys::CmdResult;

/// The guarded runner of the start's tmux commands: it creates the session
/// "vllm" and opens the server window. Implementations keep no state.
class StartRunner {
 public:
  virtual ~StartRunner() = default;
  /// The path of tmux on PATH, or why there is none.
  virtual sys::Result<std::string> Look(std::string_view name) const = 0;
  /// Runs one allowed start command; a refusal runs nothing (ExitCode -1).
  virtual CmdResult Run(const sys::Context& ctx, const std::string& name,
                        const std::vector<std::string>& args) const = 0;
};

/// The programs `ExecStartRunner::Look` resolves.
inline constexpr std::array<std::string_view, 1> startLookupAllowlist = {"tmux"};

/// The tmux target of the new server window: the session named exactly "vllm"
/// ("=", never a session whose name merely begins with it) with a colon, so
/// tmux never reads it as the name of a window.
inline constexpr std::string_view kNewWindowTarget = "=vllm:";

/// The start runner: admits only "tmux new-session -d -s vllm -n shell" and
/// "tmux new-window -t =vllm: -n vllm-server [-e NAME=VALUE]... <cmd>" (any
/// non-empty command line; NAME one of the Docker client settings, each at
/// most once), runs them without a shell and keeps 64 KiB of each output
/// stream. Stateless.
class ExecStartRunner final : public StartRunner {
 public:
  /// Names other than tmux fail with "command %q is not on the start look-up
  /// allowlist" without searching PATH.
  sys::Result<std::string> Look(std::string_view name) const override;
  /// Refusals: ExitCode -1, Duration 0, the refusal text in Err, nothing run.
  CmdResult Run(const sys::Context& ctx, const std::string& name,
                const std::vector<std::string>& args) const override;
};

/// Nothing when the command is one of the two start forms, else the refusal:
/// "command %q is not on the start mutation allowlist" for another program,
/// for other arguments the one-line sys::RefusedFormText ("tmux new-window:
/// argument 5 \"vllm-dev\" is not allowed there (start: ...)"), which never
/// repeats the launch line.
sys::Result<void> allowStartCommand(const std::string& name, const std::vector<std::string>& args);

}  // namespace varnex::runtimeops
