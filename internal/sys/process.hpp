#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"

namespace varnex::sys {

/// Reads the next chunk of a standard-input stream into `buf` (at most `cap`
/// bytes); returns the byte count, 0 at the end of the stream.
using StdinReader = std::function<size_t(char* buf, size_t cap)>;
/// Receives one line of merged output (without its terminator).
using LineFunc = std::function<void(std::string_view line)>;

/// Says, for one "NAME=VALUE" entry of the program's own environment,
/// whether a child is not to inherit it.
using InheritedEnvFilter = std::function<bool(std::string_view entry)>;

/// Sets what no child inherits from the program's environment: every entry
/// `withhold` says so of is left out of the environment RunProcess and
/// ChildEnvironment hand a child (an entry a job hands in as `extra_env` still
/// reaches it). An empty function withholds nothing. Safe from any thread;
/// children started afterwards see the change.
void WithholdFromChildren(InheritedEnvFilter withhold);

/// The environment a child gets: the program's own, without what
/// WithholdFromChildren withholds, then each of `extra` ("KEY=value", which
/// replaces an inherited entry of its key).
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra = {});

/// One program to run, without a shell.
struct ProcessSpec {
  std::string program;  ///< a name looked up on PATH, or a path holding "/"
  std::vector<std::string> args;
  std::string dir;  ///< working directory; empty inherits ours
  /// "KEY=value" entries over the inherited environment (ChildEnvironment:
  /// ours without what WithholdFromChildren withholds); an entry without a
  /// key and "=" is refused before anything starts (`start_error`).
  std::vector<std::string> extra_env;
  std::optional<std::string> stdin_data;  ///< bytes for standard input, then end of input
  StdinReader stdin_reader;               ///< or a stream for standard input; neither: empty input
  size_t stdout_cap = 256 * 1024;
  size_t stderr_cap = 256 * 1024;
  /// Merged mode: standard output and error share one pipe; every non-empty
  /// line goes to `on_line` (when set) as it arrives, and the lines, each with
  /// a line feed, are captured into `out` up to `stdout_cap`.
  bool merged = false;
  LineFunc on_line;
};

/// What happened to one program. The fields are raw facts; `ClassifyRun`
/// turns them into a command result.
struct ProcessOutcome {
  bool not_found = false;  ///< the name was not found on PATH; nothing started
  bool started = false;
  std::string start_error;  ///< the platform's text when the start failed
  bool exited = false;      ///< ended by exit(); `exit_status` holds the code
  int exit_status = 0;
  bool signaled = false;  ///< ended by a signal (the kill on context end included)
  /// killed by EndAllProcesses: the program that started it is ending
  bool ended_by_program = false;
  /// the caller's context had ended by the time it was waited for, or
  /// before the start (then nothing started)
  bool context_ended = false;
  /// With `context_ended`, when the context ended by its deadline: how long
  /// that deadline allowed (Context::DeadlineSpan); 0 otherwise.
  std::chrono::nanoseconds deadline_span{0};
  std::chrono::nanoseconds duration{0};  ///< from just before the start until waited for
  std::string out;                       ///< captured standard output (or merged lines)
  std::string err;                       ///< captured standard error
};

/// Runs one program in its own session (no controlling terminal), standard
/// input from `job` or empty, output captured under the caps, and returns
/// after the program has been waited for and its output read. When `ctx` ends
/// while it runs, its whole process group is killed; when it has ended
/// before, nothing is started.
ProcessOutcome RunProcess(const Context& ctx, const ProcessSpec& job);

/// The start error of every program asked for once EndAllProcesses has run.
inline constexpr std::string_view kProgramEnding = "the program is ending; nothing was started";

/// Ends the program's children: every process group whose leader RunProcess
/// has started and not yet waited for is killed, and from now on RunProcess
/// starts nothing (`start_error` kProgramEnding), so nothing the program
/// started outlives it. A group leaves the list before its leader is reaped,
/// so a group id is signalled only while it is still reserved for that
/// leader, never after the id could name another process. Returns the
/// number of groups killed.
int EndAllProcesses();

/// The first executable file called `name` in an absolute folder of PATH (or
/// `name` itself when it holds a "/"). Empty and relative PATH entries are
/// skipped, so an unset or empty PATH finds nothing. The error reads
/// `exec: "name": executable file not found in $PATH`.
Result<std::string> LookPath(std::string_view name);

}  // namespace varnex::sys
