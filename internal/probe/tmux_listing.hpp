#pragma once

// What a tmux listing ("tmux ls", or the windows of the session named
// exactly "vllm") told: its lines, that there is nothing to list (no tmux
// server runs, or it has no such session), or nothing at all. A listing
// that failed for any other reason (a socket this user may not reach, a
// server that died mid-answer, a time-out, a refusal) is unseen: it is never
// read as an empty one, so nothing is closed or counted absent on it.

#include <string>
#include <vector>

#include "internal/sys/runner.hpp"

namespace varnex::probe {

class TmuxListing {
 public:
  enum class State {
    kAnswered,  ///< tmux listed; the lines are what it printed
    kAbsent,    ///< no server runs, or the session does not exist
    kUnseen,    ///< tmux did not answer; nothing is known
  };

  /// Reads the result of a listing command (see the file's comment).
  static TmuxListing Of(const sys::CmdResult& r);

  State state() const { return state_; }
  bool Answered() const { return state_ == State::kAnswered; }
  bool Absent() const { return state_ == State::kAbsent; }
  bool Unseen() const { return state_ == State::kUnseen; }
  /// The trimmed non-blank lines of an answered listing; null for any other,
  /// so a listing that failed is never read as one without lines.
  const std::vector<std::string>* Lines() const {
    return state_ == State::kAnswered ? &lines_ : nullptr;
  }
  /// Why there is nothing to list, or why the listing is unseen, in tmux's
  /// own words (its first line on standard error, else the command's
  /// failure); "" for an answered listing.
  const std::string& Said() const { return said_; }

 private:
  State state_ = State::kUnseen;
  std::vector<std::string> lines_;
  std::string said_;
};

/// True when a failed tmux command said there is nothing to list: no server
/// running ("no server running on …", or "error connecting to … (No such file
/// or directory)" when its socket does not exist) or "can't find session".
/// A command that did not run to its end (refused, timed out, killed) never
/// says so.
bool TmuxSaysNothingThere(const sys::CmdResult& r);

}  // namespace varnex::probe
