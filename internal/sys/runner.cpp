/*
 * Turns the run of an external program into a CmdResult with a readable error text, and words the
 * refusal of a command that fits no admitted form. RunCaptured and RunStreamed both build their
 * job with SpecFor, pass it to RunProcess and let ClassifyCaptured judge the outcome, except that
 * a streamed run which failed to start is answered directly. Neither runner checks its arguments,
 * so a caller has to apply MatchesForm or FreeArgOK first and answer a misfit with Refused.
 */
#include "internal/sys/runner.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "internal/sys/text.hpp"

namespace varnex::sys {
namespace {

std::string TimedOutText(const std::string& program, std::chrono::nanoseconds d) {
  return fmt::format("{} timed out after {}", program, FormatSpan(RoundToMillis(d)));
}

}  // namespace

CmdResult Refused(std::string command, std::string reason) {
  CmdResult r;
  r.Command = std::move(command);
  r.Err = std::move(reason);
  return r;
}

bool FreeArgOK(std::string_view arg, bool allow_at) {
  return !arg.empty() && AllOf(arg, allow_at ? "-./:_@" : "-./:_");
}

std::string DisallowedCharsText(std::string_view arg) {
  return fmt::format("argument {} contains disallowed characters", ShownArg(arg));
}

std::string ShownArg(std::string_view arg) {
  if (arg.size() <= kShownArgMax) return Quote(arg);
  return Quote(CutUTF8(arg, kShownArgMax)) + fmt::format("… ({} bytes)", arg.size());
}

bool MatchesForm(const std::vector<ArgSlot>& form, const std::vector<std::string>& args) {
  if (form.size() != args.size()) return false;
  for (size_t i = 0; i < form.size(); ++i) {
    const ArgSlot& slot = form[i];
    // A slot with a test ignores its word; without one the argument must equal the word exactly,
    // case included.
    if (slot.free ? !slot.free(args[i]) : args[i] != slot.word) return false;
  }
  return true;
}

std::string RefusedFormText(std::string_view program, const std::vector<std::string>& args,
                            const std::vector<std::vector<ArgSlot>>& forms,
                            std::string_view allowed) {
  const std::string tail = allowed.empty() ? std::string() : fmt::format(" ({})", allowed);
  if (args.empty()) return fmt::format("{} without arguments is not allowed{}", program, tail);
  // The form the arguments follow furthest tells what went wrong.
  bool judged = false;
  size_t best_fit = 0;
  size_t best_size = 0;
  for (const auto& form : forms) {
    size_t fit = 0;
    while (fit < form.size() && fit < args.size()) {
      const ArgSlot& slot = form[fit];
      if (slot.free ? !slot.free(args[fit]) : args[fit] != slot.word) break;
      ++fit;
    }
    // The first form is taken even when nothing fits, so that best_size is set. After that only a
    // longer fit replaces it, and on a tie the earlier form stays.
    if (!judged || fit > best_fit) {
      judged = true;
      best_fit = fit;
      best_size = form.size();
    }
  }
  // A plain, short verb is shown bare; one with blanks, control characters or too many bytes goes
  // through ShownArg, which keeps the text on one line.
  const std::string verb =
      FreeArgOK(args[0]) && args[0].size() <= kShownArgMax ? args[0] : ShownArg(args[0]);
  const std::string head = fmt::format("{} {}: argument {}", program, verb, best_fit + 1);
  // With the form {rm, -f, digits}: "rm -f x" stops at fit 2 inside both lists, so argument 3 is
  // not allowed; "rm -f 1 y" fits all 3 slots and argument 4 is one too many; "rm -f" runs out of
  // arguments and argument 3 is missing.
  if (best_fit < args.size() && best_fit < best_size) {
    return fmt::format("{} {} is not allowed there{}", head, ShownArg(args[best_fit]), tail);
  }
  if (best_fit < args.size()) {
    return fmt::format("{} {} is one too many{}", head, ShownArg(args[best_fit]), tail);
  }
  return fmt::format("{} is missing{}", head, tail);
}

std::string FailureWords(const CmdResult& r) {
  if (r.Success) return "";
  std::string said;
  for (const auto& line : Split(r.Stderr, "\n")) {
    if (std::string_view t = TrimSpace(line); !t.empty()) {
      said = std::string(t);
      break;
    }
  }
  // Only a real exit status lets the program's own line stand alone. After a time-out or a signal
  // ExitCode is -1, and that line merely follows the runner's text.
  if (r.ExitCode > 0 && !said.empty()) return said;
  std::string why = r.Err.empty() ? r.Command + " failed" : r.Err;
  return said.empty() ? why : why + ": " + said;
}

// The order of the branches is the rule. An exit with 0 counts as success even if the context
// ended meanwhile, while a non-zero exit under an ended context reads as timed out and leaves
// ExitCode at -1.
CmdResult ClassifyCaptured(std::string display, const std::string& program, ProcessOutcome&& o) {
  CmdResult r;
  r.Command = std::move(display);
  r.Duration = o.duration;
  r.Stdout = std::move(o.out);
  r.Stderr = std::move(o.err);
  if (o.exited && o.exit_status == 0) {
    r.Success = true;
    r.ExitCode = 0;
  } else if (o.not_found) {
    r.Err = fmt::format("{} not found on PATH", program);
  } else if (o.context_ended) {
    // The wait named is the longer of the program's own run and what its
    // deadline allowed: a program started late under a spent deadline, or
    // not at all, was still waited for as long as that deadline.
    r.Err = TimedOutText(program, std::max(o.duration, o.deadline_span));
  } else if (o.ended_by_program) {
    r.EndedByProgram = true;
    r.Err = fmt::format("{} {}", program, kEndedByProgramWords);
  } else if (o.exited || o.signaled) {
    // A signal has no exit status, so -1 stands in for it and also appears in the text.
    r.ExitCode = o.exited ? o.exit_status : -1;
    r.Err = fmt::format("{} exited with status {}", program, r.ExitCode);
  } else {
    r.Err = o.start_error;
    // A run kept from starting because this program is quitting carries that reason as its start
    // error; the flag tells callers that it is no failure of the command.
    r.EndedByProgram = o.start_error == kProgramEnding;
  }
  return r;
}

namespace {

ProcessSpec SpecFor(const std::string& program, const std::vector<std::string>& args,
                    const RunOptions& opts) {
  ProcessSpec job;
  job.program = program;
  job.args = args;
  job.dir = opts.dir;
  job.extra_env = opts.extra_env;
  job.stdin_data = opts.stdin_data;
  job.stdin_reader = opts.stdin_reader;
  // One cap serves both streams separately.
  job.stdout_cap = opts.cap;
  job.stderr_cap = opts.cap;
  return job;
}

}  // namespace

CmdResult RunCaptured(const Context& ctx, std::string display, const std::string& program,
                      const std::vector<std::string>& args, const RunOptions& opts) {
  return ClassifyCaptured(std::move(display), program,
                          RunProcess(ctx, SpecFor(program, args, opts)));
}

CmdResult RunStreamed(const Context& ctx, std::string display, const std::string& program,
                      const std::vector<std::string>& args, const LineFunc& on_line,
                      const RunOptions& opts) {
  ProcessSpec job = SpecFor(program, args, opts);
  job.merged = true;
  job.on_line = on_line;
  ProcessOutcome o = RunProcess(ctx, job);
  // An ended context is left to ClassifyCaptured, so that it reads as timed out here as well.
  if (!o.started && !o.context_ended) {
    // A streamed run that never started reports no duration and no output.
    CmdResult r;
    r.Command = std::move(display);
    r.Err = o.not_found ? fmt::format("{} not found on PATH", program) : o.start_error;
    r.EndedByProgram = !o.not_found && o.start_error == kProgramEnding;
    return r;
  }
  // Once started, or kept from starting by an ended context, the captured
  // order (success, context ended, exit status, start error) is the
  // streamed order too.
  return ClassifyCaptured(std::move(display), program, std::move(o));
}

}  // namespace varnex::sys
