/*
 * Asks tmux through the given runner for its sessions and then for the windows of one session, and
 * reports failures as warnings in the returned state. A session listing that fails ends the work,
 * so windows are asked for only after a successful one. TmuxListing tells a tmux that has nothing
 * to list from one whose answer is unknown.
 */
#include "internal/probe/tmux.hpp"

#include "internal/sys/text.hpp"

namespace varnex::probe {

std::vector<std::string> nonEmptyLines(std::string_view text) {
  std::vector<std::string> lines;
  for (const auto& line : sys::Split(text, "\n")) {
    if (sys::TrimSpace(line).empty()) continue;
    lines.emplace_back(sys::TrimRight(line, "\r"));
  }
  return lines;
}

namespace {

// The runner found no tmux program: no tmux server of ours runs either.
bool tmuxMissing(const CommandResult& r) {
  return r.ExitCode < 0 && r.Err.ends_with(" not found on PATH");
}

}  // namespace

TmuxState GatherTmux(const sys::Context& ctx, const Runner& probe, const std::string& session) {
  TmuxState st;
  CommandResult ls = probe.Run(ctx, "tmux", {"ls"});
  st.Command = ls.Command;
  if (!ls.Err.empty()) {
    st.Err = ls.Err;
    if (const TmuxListing sessions = TmuxListing::Of(ls); sessions.Unseen() && !tmuxMissing(ls)) {
      // Not the absence of a server: tmux did not say what it has open.
      st.Unseen = true;
      st.Warnings.push_back("tmux did not answer: " + sessions.Said());
    } else {
      st.Warnings.push_back("tmux unavailable: " + ls.Err);
    }
    return st;
  }
  // Set before Success is checked: a run that failed without an error text still counts as tmux
  // having answered.
  st.Available = true;
  if (!ls.Success) {
    std::string why(sys::TrimSpace(ls.Stderr));
    st.Warnings.push_back(why.empty() ? "tmux: no tmux server running" : "tmux: " + why);
    return st;
  }
  st.Sessions = nonEmptyLines(ls.Stdout);
  // The "=" makes tmux match the whole name; without it "vllm" could also select a session such as
  // "vllm-2".
  CommandResult windows = probe.Run(
      ctx, "tmux", {"list-windows", "-t", "=" + session, "-F", std::string(tmuxListFormats[0])});
  if (windows.Success) {
    st.Windows = nonEmptyLines(windows.Stdout);
  } else if (!windows.Err.empty()) {
    if (const TmuxListing listed = TmuxListing::Of(windows); listed.Unseen()) {
      st.Unseen = true;
      st.Warnings.push_back("tmux list-windows: session " + session +
                            " could not be read: " + listed.Said());
    } else {
      st.Warnings.push_back("tmux list-windows: session " + session + " not found or unreadable");
    }
  }
  return st;
}

}  // namespace varnex::probe
