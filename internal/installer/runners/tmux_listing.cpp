#include "internal/installer/runners/tmux_listing.hpp"

#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

std::string firstLine(const std::string& text) {
  for (const auto& line : sys::Split(text, "\n")) {
    if (std::string_view t = sys::TrimSpace(line); !t.empty()) return std::string(t);
  }
  return "";
}

// tmux's own words on a failed command: what it printed, else why the
// command itself failed (a time-out, a refusal).
std::string tmuxWords(const CmdResult& r) {
  if (auto said = firstLine(r.Stderr); !said.empty()) return said;
  if (auto said = firstLine(r.Stdout); !said.empty()) return said;
  if (!r.Err.empty()) return r.Err;
  return "tmux failed";
}

}  // namespace

bool TmuxSaysNothingThere(const CmdResult& r) {
  if (r.Success || r.ExitCode < 0) return false;
  const std::string said = tmuxWords(r);
  if (said.starts_with("no server running on ")) return true;
  if (said.starts_with("can't find session")) return true;
  // The socket is not there at all: no server was ever started on it.
  return said.starts_with("error connecting to ") && said.ends_with("(No such file or directory)");
}

TmuxListing TmuxListing::Of(const CmdResult& r) {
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

TmuxListing ListTmuxSessions(const sys::Context& ctx, const Runner& read) {
  return TmuxListing::Of(read.Run(ctx, "tmux", {"ls"}));
}

TmuxListing ListVllmWindows(const sys::Context& ctx, const Runner& read) {
  return TmuxListing::Of(read.Run(ctx, "tmux",
                                  {"list-windows", "-t", std::string(kExactVllmSession), "-F",
                                   std::string(kWindowListFormat)}));
}

bool ListsVllmSession(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    std::string_view t = sys::TrimSpace(line);
    if (t.substr(0, t.find(':')) == "vllm") return true;
  }
  return false;
}

std::string WindowNameOf(std::string_view line) {
  const size_t colon = line.find(':');
  return std::string(colon == std::string_view::npos ? line : line.substr(colon + 1));
}

bool IsVarnexWindow(std::string_view name) {
  for (std::string_view own : kVarnexWindows) {
    if (name == own) return true;
  }
  return false;
}

}  // namespace varnex::installer
