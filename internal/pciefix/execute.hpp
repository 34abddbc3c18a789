#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/pciefix/plan.hpp"
#include "internal/pciefix/runner.hpp"
#include "internal/sys/context.hpp"

namespace varnex::pciefix {

/// The outcome of one card's command: "applied" or "failed".
using Outcome = std::string;
inline constexpr std::string_view kApplied = "applied";
inline constexpr std::string_view kFailed = "failed";

/// One card of the report.
struct DeviceResult {
  std::string ID;
  std::string Command;  ///< CommandString(ID), as shown to the user
  pciefix::Outcome Outcome;
  std::string Detail;  ///< failureDetail of a failed command; "" when applied

  bool operator==(const DeviceResult&) const = default;
};

/// What an execution of the fix did. Exactly one of four paths: blocked,
/// sudo failed, all applied, or applied with failures.
struct Report {
  std::string StartedAt;              ///< the caller's stamp
  std::string CompletedAt;            ///< the same stamp
  std::vector<DeviceResult> Devices;  ///< one per command run, in run order
  int Applied = 0;
  int Failed = 0;
  bool Mutated = false;     ///< at least one command succeeded
  bool Blocked = false;     ///< refused before anything ran
  bool SudoFailed = false;  ///< authentication failed; nothing ran
  std::string Reason;       ///< why blocked or sudo failed; "" when commands ran
  /// Sudo failed after it ran to its end (it refused the password or the
  /// user); false when it never answered (timed out, not found, killed),
  /// which says nothing of the password.
  bool SudoAnswered = false;
  /// Why sudo failed in the fewest true words (sys::FailureWords): its own
  /// complaint, or the runner's text naming the time waited; "" otherwise.
  std::string SudoDetail;
  std::vector<std::string> Notes;  ///< one closing sentence

  /// Neither blocked nor sudo failed, no failure, at least one applied.
  bool AllApplied() const;

  bool operator==(const Report&) const = default;
};

/// Runs the fix for the selected cards the plan allows, in the order given,
/// after one authentication with `password` (handed only to
/// Runner::Authenticate). Checks the given plan instead of planning again;
/// `runner` may be null (blocked). Never fails: every outcome is in the report.
Report ExecuteFix(const sys::Context& ctx, const Plan& plan,
                  const std::vector<std::string>& selected, std::string_view password,
                  const Runner* runner, const std::string& startedAt);

/// The trimmed error text and the trimmed standard error, joined by ": "
/// when both are present; "command failed" when neither is.
std::string failureDetail(const CmdResult& r);

}  // namespace varnex::pciefix
