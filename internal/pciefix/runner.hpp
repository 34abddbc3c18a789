#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"
#include "internal/sys/runner.hpp"

namespace varnex::pciefix {

/// The result of one fix command: the same record as every guarded runner's.
using CmdResult = sys::CmdResult;

/// The runner of the PCIe downgrade fix, the only one that uses sudo.
/// Implementations keep no state between calls (sudo caches the credentials).
class Runner {
 public:
  virtual ~Runner() = default;
  /// Validates the user's sudo credentials with "sudo -S -p '' -v", the
  /// password and a line feed on standard input only. The password is never
  /// part of the result.
  virtual CmdResult Authenticate(const sys::Context& ctx, std::string_view password) const = 0;
  /// Runs one allowed command; a refusal runs nothing (ExitCode -1).
  virtual CmdResult Run(const sys::Context& ctx, const std::string& name,
                        const std::vector<std::string>& args) const = 0;
};

/// The fix runner: admits only "sudo -n xpu-smi config -d <id>
/// --pciedowngrade 0" with a decimal id, runs without a shell and keeps 64 KiB
/// of each output stream. Stateless.
class ExecRunner final : public Runner {
 public:
  /// Command text `sudo -S -p "" -v`; the password goes to sudo's standard
  /// input from one buffer that is wiped once sudo has ended.
  CmdResult Authenticate(const sys::Context& ctx, std::string_view password) const override;
  /// Refusals: ExitCode -1, Duration 0, the refusal text in Err, nothing run.
  CmdResult Run(const sys::Context& ctx, const std::string& name,
                const std::vector<std::string>& args) const override;
};

/// The command text of the authentication.
inline constexpr std::string_view kAuthCommandText = "sudo -S -p \"\" -v";

/// Nothing when the command is the one downgrade form, else the refusal:
/// "command %q is not on the pcie-fix mutation allowlist (...)" for another
/// program, "sudo form %v is not allowed (...)" for other arguments.
sys::Result<void> allowCommand(const std::string& name, const std::vector<std::string>& args);

/// A non-empty run of the digits 0 to 9.
bool isNumericID(std::string_view id);

/// The downgrade command of a card as shown to the user: "sudo", "xpu-smi",
/// "config", "-d", the id, "--pciedowngrade", "0".
std::vector<std::string> DowngradeArgv(const std::string& id);

/// The arguments really passed to sudo: DowngradeArgv with "-n" in front of
/// "xpu-smi" (never prompt; rely on the cached credentials) and without "sudo".
std::vector<std::string> execArgv(const std::string& id);

/// DowngradeArgv joined by blanks.
std::string CommandString(const std::string& id);

/// Overwrites every byte `s` holds (its whole capacity) with zeros, in a way
/// the compiler may not drop, and empties it. For buffers that held a secret.
void WipeSecret(std::string& s);

}  // namespace varnex::pciefix
