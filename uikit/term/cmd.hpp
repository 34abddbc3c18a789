#pragma once

// Commands: what Update asks the runtime to do next. A command is a value;
// the runtime (or the headless driver) interprets it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uikit/term/msg.hpp"

namespace uikit::term {

using Clock = std::chrono::steady_clock;

/// One command, or none (the default). Copies share the same immutable body.
///
/// - run: a function run on a worker thread; the message it returns (when not
///   empty) is delivered to Update. It must capture copies, never references
///   into the model. An exception it throws ends the program's loop and is
///   rethrown from Run, after the terminal has been restored.
/// - batch: several commands started together.
/// - tick: a one-shot timer; when it fires, its function turns the firing
///   time into the message delivered.
/// - quit: ends the loop; commands still running are not waited for.
/// - exec: hands the terminal to an external program and delivers the message
///   its completion function makes of the outcome.
class Cmd {
 public:
  enum class Kind { kNone, kRun, kBatch, kTick, kQuit, kExec };

  Cmd() = default;
  /// A run command; an empty function gives no command.
  Cmd(std::function<Msg()> fn);  // NOLINT(runtime/explicit): commands are written as lambdas

  Kind kind() const;
  explicit operator bool() const { return kind() != Kind::kNone; }

  /// kRun: the function.
  const std::function<Msg()>& run() const;
  /// kBatch: the commands, none of them empty.
  const std::vector<Cmd>& batch() const;
  /// kTick: the delay and the message for a firing time.
  Clock::duration tick_after() const;
  Msg TickMessage(Clock::time_point fired) const;
  /// kExec: the program and its arguments, and the message for the outcome
  /// ("" after exit status 0, else the error text).
  const std::vector<std::string>& exec_argv() const;
  Msg ExecMessage(const std::string& err) const;

  struct Body;

 private:
  explicit Cmd(std::shared_ptr<const Body> body) : body_(std::move(body)) {}
  friend Cmd Batch(std::vector<Cmd> cmds);
  friend Cmd Tick(Clock::duration after, std::function<Msg(Clock::time_point)> fn);
  friend Cmd Quit();
  friend Cmd Exec(std::vector<std::string> argv, std::function<Msg(std::string err)> done);

  std::shared_ptr<const Body> body_;
};

/// The non-empty commands of `cmds` started together; no command when none is
/// left, the command itself when one is.
Cmd Batch(std::vector<Cmd> cmds);

/// A one-shot timer: after `after`, `fn(firing time)` is delivered. Timers
/// are kept by the loop, which sleeps until the earliest one; nothing ticks
/// on its own.
Cmd Tick(Clock::duration after, std::function<Msg(Clock::time_point)> fn);

/// Ends the program's loop.
Cmd Quit();

/// Runs `argv[0]` (looked up on PATH) with the other words as its arguments
/// and the terminal handed over: the runtime leaves raw mode and its screen
/// modes, runs the program in the foreground on the same terminal with our
/// environment, waits for it, restores everything, redraws, and delivers
/// `done(err)`: "" when the program exited with status 0, else the error
/// text ("exit status 3", "signal: killed", or why it could not start).
Cmd Exec(std::vector<std::string> argv, std::function<Msg(std::string err)> done);

}  // namespace uikit::term
