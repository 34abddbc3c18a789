#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"
#include "internal/sys/runner.hpp"

namespace varnex::probe {

/// The result of one probe command: the same record as every guarded runner's.
using CommandResult = sys::CmdResult;

/// The probes' read-only runner: only read-only forms of xpu-smi and tmux.
class Runner {
 public:
  virtual ~Runner() = default;
  /// Runs one allowed command; a refusal runs nothing (ExitCode -1).
  virtual CommandResult Run(const sys::Context& ctx, const std::string& name,
                            const std::vector<std::string>& args) const = 0;
};

/// The xpu-smi subcommands admitted at all.
inline constexpr std::array<std::string_view, 3> xpuSubcommands = {"stats", "discovery", "config"};
/// The window formats admitted for tmux list-windows (two leading blanks).
inline constexpr std::array<std::string_view, 1> tmuxListFormats = {"  win #I: #W"};
/// PCI device ids counted as an Arc Pro B70 card.
inline constexpr std::array<std::string_view, 1> b70DeviceIDs = {"e223"};

/// The probe runner: "tmux ls", "tmux list-windows -t [=]<session> -F
/// <format>" (each flag once),
/// "xpu-smi discovery|stats" with "-j" and "-d <device>" flags, and "xpu-smi
/// config -d <device>"; run without a shell, 256 KiB kept per stream.
/// Stateless; copies are interchangeable.
class ExecRunner final : public Runner {
 public:
  /// Refusals: ExitCode -1, Duration 0, the refusal text in Err, nothing run.
  CommandResult Run(const sys::Context& ctx, const std::string& name,
                    const std::vector<std::string>& args) const override;
};

/// Nothing when the command is an admitted probe form, else the refusal.
sys::Result<void> allowProbeCommand(const std::string& name, const std::vector<std::string>& args);

/// An xpu-smi device selector: a decimal device id, or a PCI address (at least
/// one colon, only hex digits, colons and dots).
bool isDeviceSelector(std::string_view s);

}  // namespace varnex::probe
