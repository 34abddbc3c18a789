#pragma once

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

}  // namespace varnex::installer
