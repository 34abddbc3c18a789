#pragma once

// Read-only runners for operations that read many facts before they act:
// each command gets its own share of the operation's time, so one command
// that hangs ends on its own limit, is named with the time it was given, and
// the next command is still asked; and within one operation each command is
// asked once, so every part of it acts on the same answer.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/runners/runner.hpp"

namespace varnex::installer {

/// How long one read-only command of a cleanup tier, the uninstall preview
/// or the model deletion may take: a share of the whole limit, so a tmux
/// that hangs leaves time to ask Docker.
inline constexpr std::chrono::milliseconds kReadCallLimit = std::chrono::seconds(20);

/// Runs every command of `inner` in a time of its own, `limit` or what is
/// left of the caller's deadline when that is less (probe::ProbeTime, the
/// one rule of a probe's share; zero or less: the caller's context alone).
/// Borrows `inner`.
class CallLimitRunner final : public Runner {
 public:
  CallLimitRunner(const Runner& inner, std::chrono::milliseconds limit)
      : inner_(inner), limit_(limit) {}
  sys::Result<std::string> Look(std::string_view name) const override { return inner_.Look(name); }
  CmdResult Run(const sys::Context& ctx, const std::string& name,
                const std::vector<std::string>& args) const override;

 private:
  const Runner& inner_;
  std::chrono::milliseconds limit_;
};

/// A CallLimitRunner that asks each command once: a later run of the same
/// program and arguments gets the first answer, failures and time-outs
/// included. Holds the answers of one operation; borrows `inner`.
class AskOnceRunner final : public Runner {
 public:
  AskOnceRunner(const Runner& inner, std::chrono::milliseconds limit) : inner_(inner, limit) {}
  sys::Result<std::string> Look(std::string_view name) const override { return inner_.Look(name); }
  CmdResult Run(const sys::Context& ctx, const std::string& name,
                const std::vector<std::string>& args) const override;

 private:
  CallLimitRunner inner_;
  mutable std::mutex mu_;
  mutable std::map<std::string, CmdResult> answers_;
};

}  // namespace varnex::installer
