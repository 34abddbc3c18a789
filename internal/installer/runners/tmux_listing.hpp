#pragma once

// Reading tmux's listings through the read-only runner. What a listing
// told (its lines, nothing to list, or unseen) is a probe::TmuxListing, the
// one reader every operation and the tmux probe share.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/runners/runner.hpp"
#include "internal/probe/tmux_listing.hpp"
#include "internal/sys/context.hpp"

namespace varnex::installer {

using probe::TmuxListing;
using probe::TmuxSaysNothingThere;

/// "tmux ls" through `read` (the caller has found tmux on the path).
TmuxListing ListTmuxSessions(const sys::Context& ctx, const Runner& read);

/// The windows of the session named exactly "vllm" ("list-windows -t =vllm
/// -F #{window_index}:#{window_name}") through `read`; each line
/// "<index>:<name>".
TmuxListing ListVllmWindows(const sys::Context& ctx, const Runner& read);

/// True when some line of a session listing, cut before its first ":", is
/// exactly "vllm".
bool ListsVllmSession(const std::vector<std::string>& lines);

/// The window name of a line "<index>:<name>": what follows the first ":"
/// (the whole line without one).
std::string WindowNameOf(std::string_view line);

/// The windows varnex itself opens in the session "vllm": "shell", which a
/// start or the debug shell creates the session with, the server window
/// "vllm-server" and the debug shell's "debug". Any other window is the
/// user's own.
inline constexpr std::array<std::string_view, 3> kVarnexWindows = {"shell", "vllm-server", "debug"};

/// True for a name of kVarnexWindows, exactly.
bool IsVarnexWindow(std::string_view name);

}  // namespace varnex::installer
