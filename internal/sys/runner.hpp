#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sys/context.hpp"
#include "internal/sys/process.hpp"

namespace varnex::sys {

/// The result of one external command, shared by every guarded runner.
struct CmdResult {
  std::string Command;   ///< program and arguments joined by blanks, nothing quoted
  bool Success = false;  ///< ran and exited with status 0
  int ExitCode = -1;     ///< 0 on success, the exit status, or -1 (refused, not found,
                         ///< not started, context ended, ended by a signal)
  std::chrono::nanoseconds Duration{0};  ///< 0 when refused
  std::string Stdout;                    ///< capped; a streamed command's merged lines
  std::string Stderr;                    ///< capped
  std::string Err;                       ///< empty on success, else the refusal or failure text
  /// The program was ended by this one as it quit (sys::EndAllProcesses):
  /// it did not fail, and no retry should follow.
  bool EndedByProgram = false;

  bool operator==(const CmdResult&) const = default;
};

/// Per-stream capture caps of the runners.
inline constexpr size_t kReadOnlyCap = 256 * 1024;  ///< read-only and probe runners
inline constexpr size_t kImageCap = 512 * 1024;     ///< image commands and streamed lines
inline constexpr size_t kMutationCap = 64 * 1024;   ///< cleanup, start, debug shell, PCIe fix

/// A refused command: nothing ran, ExitCode -1, Duration 0.
CmdResult Refused(std::string command, std::string reason);

/// The character rule for free arguments: non-empty, only ASCII letters,
/// digits and "-./:_" (plus "@" when `allow_at`).
bool FreeArgOK(std::string_view arg, bool allow_at = false);

/// The refusal text of the character rule, the argument shown by ShownArg.
std::string DisallowedCharsText(std::string_view arg);

/// How many bytes of an argument a refusal shows: an image reference or a
/// path whole, a script or a launch line never.
inline constexpr size_t kShownArgMax = 96;

/// An argument as a refusal names it: Quote of its first kShownArgMax bytes
/// (never half a character), then "…" and its whole size in bytes when it is
/// longer, so a script or command line the program built is never repeated.
std::string ShownArg(std::string_view arg);

/// One position of an allowed argument form: a fixed word matched whole, or,
/// when `free` is set, a free argument that `free` must accept.
struct ArgSlot {
  std::string_view word;
  bool (*free)(std::string_view) = nullptr;
};

/// A free slot tested by `test`.
constexpr ArgSlot FreeSlot(bool (*test)(std::string_view)) { return ArgSlot{{}, test}; }

/// True when `args` has exactly one argument per slot and each one matches
/// its slot.
bool MatchesForm(const std::vector<ArgSlot>& form, const std::vector<std::string>& args);

/// The refusal, on one line, of `program` with `args` that no form of
/// `forms` admits: the program, its verb (the first argument) and the first
/// argument that fits no form at its place, judged against the form that
/// fits the longest run of leading arguments, then `allowed` in brackets:
/// "<program> <verb>: argument <n> <shown> is not allowed there (<allowed>)",
/// "<program> <verb>: argument <n> is missing (<allowed>)",
/// "<program> <verb>: argument <n> <shown> is one too many (<allowed>)",
/// "<program> without arguments is not allowed (<allowed>)". Arguments are
/// shown by ShownArg (the verb bare when it is a plain word); the whole list
/// never is.
std::string RefusedFormText(std::string_view program, const std::vector<std::string>& args,
                            const std::vector<std::vector<ArgSlot>>& forms,
                            std::string_view allowed);

/// What a program killed by EndAllProcesses is said to have met, after its
/// name: it did not fail, the program that ran it is quitting.
inline constexpr std::string_view kEndedByProgramWords =
    "was ended because the program is quitting";

/// How a guarded run is carried out once its form is admitted.
struct RunOptions {
  size_t cap = kReadOnlyCap;  ///< per stream (captured) or for the merged lines (streamed)
  std::string dir;            ///< working directory; empty inherits ours
  std::vector<std::string> extra_env;
  std::optional<std::string> stdin_data;
  StdinReader stdin_reader;
};

/// Runs an admitted command with its output captured and classifies the
/// outcome, first match winning: exit 0; "%s not found on PATH"; "%s timed out
/// after %s" once the caller's context has ended; "%s " kEndedByProgramWords
/// (EndedByProgram) when EndAllProcesses killed it; "%s exited with status %d"
/// (-1 after a signal); else the start error. `display` becomes `Command`.
/// The time-out names the time waited, rounded to the millisecond: the
/// program's own run, or, when the context's deadline ended it and allowed
/// longer (a program started late, or kept from starting by a deadline that
/// had passed), that deadline's whole span. A cancel names the run alone.
CmdResult RunCaptured(const Context& ctx, std::string display, const std::string& program,
                      const std::vector<std::string>& args, const RunOptions& opts = {});

/// Runs an admitted command with standard output and error merged, handing
/// each non-empty line to `on_line` (may be empty) while it runs and
/// returning after the last line. A start failure returns at once with
/// Duration 0; otherwise: success; timed out; exited with status; error.
CmdResult RunStreamed(const Context& ctx, std::string display, const std::string& program,
                      const std::vector<std::string>& args, const LineFunc& on_line,
                      const RunOptions& opts = {});

/// Why a failed command failed, in the fewest true words: after an exit
/// status, the first line the program printed on standard error (its own
/// complaint), else the runner's text; after anything else (a time-out, a
/// signal, a refusal, a program not found) the runner's text, which names
/// the time waited, followed by ": " and that line when there is one. ""
/// for a success.
std::string FailureWords(const CmdResult& r);

/// The captured-run classification of a finished process (exposed for runners
/// that start programs in their own way).
CmdResult ClassifyCaptured(std::string display, const std::string& program,
                           ProcessOutcome&& outcome);

}  // namespace varnex::sys
