/*
 * Asks tmux for its sessions or for the windows of the vllm session through the runner it is
 * given, lets TmuxListing::Of sort the outcome, and picks names out of the lines.
 */
#include "internal/installer/runners/tmux_listing.hpp"

#include "internal/sys/text.hpp"

namespace varnex::installer {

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
    // Without a colon the whole line is compared. "vllm-dev: 1 windows" is cut to "vllm-dev" and
    // does not match.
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
