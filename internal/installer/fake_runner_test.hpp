#pragma once

// A scripted read-only runner for the installer's tests: tools found on the
// path, canned results keyed by the command text, and a record of every
// look-up and run in order; and the answers of a command that hung until its
// deadline or was made to fail.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/installer/runners/runner.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer::testing {

/// What df -Pk prints for a file system with `avail` KiB free.
inline std::string DFOutput(const std::string& avail) {
  return "Filesystem     1024-blocks     Used Available Capacity Mounted on\n"
         "/dev/vda         264212084 17641216  " +
         avail + "      18% /\n";
}

inline CmdResult OkResult(std::string out) {
  CmdResult r;
  r.Success = true;
  r.ExitCode = 0;
  r.Stdout = std::move(out);
  return r;
}

inline CmdResult FailResult(int code, std::string err_text = "") {
  CmdResult r;
  r.ExitCode = code;
  r.Err = err_text.empty() ? "exited with status " + std::to_string(code) : std::move(err_text);
  return r;
}

// A failed command whose standard error reads `said`, as the tool's own words.
inline CmdResult FailSaying(int code, std::string err_text, std::string said) {
  CmdResult r = FailResult(code, std::move(err_text));
  r.Stderr = std::move(said);
  return r;
}

/// A command that never answered: its context ended first (as a hung
/// command's deadline ends it), in the runner's words with the time the
/// context allowed.
inline CmdResult TimedOutAfterDeadline(const sys::Context& ctx, const std::string& program,
                                       const std::string& text) {
  CmdResult r;
  r.Command = text;
  r.ExitCode = -1;
  const auto span = ctx.DeadlineSpan();
  r.Err = program + " timed out after " +
          (span ? sys::FormatSpan(sys::RoundToMillis(*span)) : std::string("0s"));
  return r;
}

/// A command made to fail as its program fails: tmux as a server it may not
/// reach, docker as a daemon that refuses.
inline CmdResult InjectedFailure(const std::string& program, const std::string& text) {
  CmdResult r;
  r.Command = text;
  r.ExitCode = 1;
  r.Err = program + " exited with status 1";
  r.Stderr = program == "tmux" ? "error connecting to /tmp/tmux-0/default (Permission denied)\n"
                               : "Error response from daemon: injected failure\n";
  return r;
}

class FakeRunner : public Runner {
 public:
  std::map<std::string, std::string> tools;  ///< name -> path for Look
  std::map<std::string, CmdResult> results;  ///< command text -> result
  /// Command texts that never answer: the context a run of one was given
  /// ends (as its deadline would have) and the run times out.
  std::set<std::string> hang;
  mutable std::vector<std::string> calls;  ///< "look <name>" or the command text

  sys::Result<std::string> Look(std::string_view name) const override {
    calls.push_back("look " + std::string(name));
    auto it = tools.find(std::string(name));
    if (it == tools.end()) return sys::Error(std::string(name) + " not found on PATH");
    return it->second;
  }

  CmdResult Run(const sys::Context& ctx, const std::string& name,
                const std::vector<std::string>& args) const override {
    std::string text = sys::CommandText(name, args);
    calls.push_back(text);
    CmdResult r;
    if (hang.count(text) > 0) {
      ctx.Cancel();
      const auto span = ctx.DeadlineSpan();
      r = FailResult(-1, name + " timed out after " +
                             (span ? sys::FormatSpan(sys::RoundToMillis(*span)) : "0s"));
    } else if (ctx.Done()) {
      // A real runner gives up on an ended context before running anything.
      r = FailResult(-1, name + " timed out after 0s");
    } else if (auto it = results.find(text); it != results.end()) {
      r = it->second;
    } else {
      r = FailResult(-1, "not scripted: " + text);
    }
    r.Command = text;
    return r;
  }
};

}  // namespace varnex::installer::testing
