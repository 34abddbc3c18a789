#include "internal/probe/tmux_listing.hpp"

#include "internal/sys/text.hpp"

namespace varnex::probe {
namespace {

std::string firstLine(const std::string& text) {
  for (const auto& line : sys::Split(text, "\n")) {
    if (std::string_view t = sys::TrimSpace(line); !t.empty()) return std::string(t);
  }
  return "";
}

// tmux's own words on a failed command: what it printed, else why the
// command itself failed (a time-out, a refusal).
std::string tmuxWords(const sys::CmdResult& r) {
  if (auto said = firstLine(r.Stderr); !said.empty()) return said;
  if (auto said = firstLine(r.Stdout); !said.empty()) return said;
  if (!r.Err.empty()) return r.Err;
  return "tmux failed";
}

}  // namespace

bool TmuxSaysNothingThere(const sys::CmdResult& r) {
  if (r.Success || r.ExitCode < 0) return false;
  const std::string said = tmuxWords(r);
  if (said.starts_with("no server running on ")) return true;
  if (said.starts_with("can't find session")) return true;
  // The socket is not there at all: no server was ever started on it.
  return said.starts_with("error connecting to ") && said.ends_with("(No such file or directory)");
}

TmuxListing TmuxListing::Of(const sys::CmdResult& r) {
  TmuxListing l;
  if (r.Success) {
    l.state_ = State::kAnswered;
    for (const auto& raw : sys::Split(r.Stdout, "\n")) {
      if (std::string_view t = sys::TrimSpace(raw); !t.empty()) l.lines_.emplace_back(t);
    }
    return l;
  }
  l.state_ = TmuxSaysNothingThere(r) ? State::kAbsent : State::kUnseen;
  l.said_ = tmuxWords(r);
  return l;
}

}  // namespace varnex::probe
