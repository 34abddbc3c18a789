#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/runners/tmux_listing.hpp"
#include "internal/runtimeops/client_env.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"
#include "internal/sys/runner.hpp"

namespace varnex::runtimeops {

/// The read-only preview of the debug shell.
struct DebugShellPlan {
  std::string Target;              ///< always "vllm:debug"
  std::string Session;             ///< always "vllm"
  std::string Window;              ///< always "debug"
  std::string Workdir;             ///< where the shell starts (ResolveDebugShellWorkdir)
  bool TmuxChecked = false;        ///< a runner was given and asked
  bool TmuxAvailable = false;      ///< "tmux -V" succeeded
  bool SessionFound = false;       ///< the session "vllm" exists
  bool WindowFound = false;        ///< it has the window "debug"
  std::vector<std::string> Notes;  ///< at most one note

  bool operator==(const DebugShellPlan&) const = default;
};

/// What a preparation of the debug shell did.
struct DebugShellPrep {
  std::string Workdir;
  bool SessionCreated = false;  ///< this call created the session "vllm"
  bool WindowCreated = false;   ///< this call created the window "debug"
  bool OK = false;              ///< the window "debug" exists now
  std::string Err;              ///< "" when OK

  bool operator==(const DebugShellPrep&) const = default;
};

/// The guarded runner of the debug shell's tmux commands (no Look).
class DebugShellRunner {
 public:
  virtual ~DebugShellRunner() = default;
  /// Runs one allowed tmux form; a refusal runs nothing (ExitCode -1).
  virtual sys::CmdResult Run(const sys::Context& ctx, const std::string& name,
                             const std::vector<std::string>& args) const = 0;
};

/// The debug-shell runner: admits exactly the seven tmux forms of the debug
/// shell (see allowDebugShellCommand), runs them without a shell and keeps
/// 64 KiB of each output stream. Stateless.
class ExecDebugShellRunner final : public DebugShellRunner {
 public:
  /// Refusals: ExitCode -1, Duration 0, the refusal text in Err, nothing run.
  sys::CmdResult Run(const sys::Context& ctx, const std::string& name,
                     const std::vector<std::string>& args) const override;
};

/// The session the debug shell lives in, named exactly ("=vllm"): a plain
/// "vllm" would reach a session "vllm-dev" when none is called "vllm".
inline constexpr std::string_view kDebugSessionTarget = "=vllm";
/// The tmux target the debug window is created in: that session with a colon
/// (its next free index), so tmux never reads it as a window name and
/// matches "vllm-server" by prefix.
inline constexpr std::string_view kDebugWindowParent = "=vllm:";
/// The debug window's target for the hand-off, both names exact.
inline constexpr std::string_view kDebugTarget = "=vllm:=debug";
/// The debug window's target as shown to the user.
inline constexpr std::string_view kDebugShownTarget = "vllm:debug";

/// Nothing when the command is one of: tmux -V; has-session -t =vllm;
/// list-windows -t =vllm -F "#{window_name}"; new-session -d -s vllm -n shell
/// -c D; new-window -d -t =vllm: -n debug [-e NAME=VALUE]... -c D;
/// switch-client -t =vllm:=debug; attach-session -t =vllm:=debug (D: any
/// validDebugWorkdir; NAME: a Docker client setting, each at most once).
/// Else the refusal.
sys::Result<void> allowDebugShellCommand(const std::string& name,
                                         const std::vector<std::string>& args);

/// The state root (default roots for `home`) when it is an existing
/// directory, else `home` unchanged.
std::string ResolveDebugShellWorkdir(const std::string& home);

/// Previews the debug shell read-only through `runner` (may be null: nothing
/// is asked). Never fails.
DebugShellPlan PlanDebugShell(const sys::Context& ctx, const std::string& home,
                              const DebugShellRunner* runner);

/// Creates, detached, the session "vllm" (with its window "shell") and the
/// window "debug" when they are missing, both starting in the work
/// directory; a new debug window gets the Docker client settings of
/// `getenv` (empty: the process environment), so docker in it reaches the
/// engine varnex uses. An existing debug window is kept as it is. Never
/// fails: every outcome is in the record.
DebugShellPrep PrepareDebugShell(const sys::Context& ctx, const std::string& home,
                                 const DebugShellRunner* runner, const EnvLookup& getenv = nullptr);

/// The hand-off command, program first: inside tmux "tmux switch-client -t
/// =vllm:=debug", otherwise "tmux attach-session -t =vllm:=debug".
std::vector<std::string> DebugShellHandoffArgv(bool insideTmux);

/// "tmux list-windows -t =vllm -F #{window_name}" succeeds and lists "debug"
/// (a line equal to it once trimmed).
bool debugWindowExists(const sys::Context& ctx, const DebugShellRunner& runner);

/// That listing as tmux answered it (installer::TmuxListing): the plan notes,
/// and the preparation refuses, when tmux did not answer it (or "has-session")
/// for another reason than no server or no session, instead of making a
/// second session or window.
installer::TmuxListing debugWindowListing(const sys::Context& ctx, const DebugShellRunner& runner);

/// Not empty, absolute, and without a NUL character or a "#" (tmux reads
/// "#(...)" in a -c directory as a command to run).
bool validDebugWorkdir(std::string_view dir);

/// Not empty and a directory (links followed).
bool isExistingDir(const std::string& path);

}  // namespace varnex::runtimeops
