#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/probe/runner.hpp"
#include "internal/probe/tmux_listing.hpp"
#include "internal/sys/context.hpp"

namespace varnex::probe {

/// What tmux has open.
struct TmuxState {
  bool Available = false;             ///< tmux answered
  std::string Command;                ///< the command text of the "tmux ls" run
  std::vector<std::string> Sessions;  ///< the non-empty lines of "tmux ls"
  std::vector<std::string> Windows;   ///< "  win <index>: <name>" lines of the session
  std::vector<std::string> Warnings;
  std::string Err;  ///< the runner's error text of a failed "tmux ls"; "" otherwise
  /// A listing failed for another reason than tmux saying there is nothing
  /// to list (`TmuxListing`) or no tmux program: what tmux has open is not
  /// known, and nothing may be counted absent on it.
  bool Unseen = false;

  bool operator==(const TmuxState&) const = default;
};

/// The tmux sessions and the windows of the session named exactly `session`
/// ("list-windows -t =<session>"), asked through the probe runner; the
/// context bounds both commands. Never fails.
TmuxState GatherTmux(const sys::Context& ctx, const Runner& probe, const std::string& session);

/// The lines of `text` that are not blank, each without its trailing
/// carriage returns (leading blanks stay).
std::vector<std::string> nonEmptyLines(std::string_view text);

}  // namespace varnex::probe
