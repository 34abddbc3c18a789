#pragma once

// The message loop: one thread runs the model's Update and View; commands
// run on worker threads and come back as messages.

#include <chrono>

#include "internal/sys/error.hpp"
#include "uikit/term/cmd.hpp"
#include "uikit/term/frame.hpp"
#include "uikit/term/msg.hpp"

namespace uikit::term {

/// The application's state as the loop sees it. Only the loop's thread calls
/// these; commands must not touch the model.
class Model {
 public:
  virtual ~Model() = default;
  /// First call; its command starts with the program.
  virtual Cmd Init() = 0;
  /// One message in; the model changes itself and returns at most one command.
  virtual Cmd Update(const Msg& msg) = 0;
  /// The frame for the current state.
  virtual Frame View() const = 0;
};

struct Options {
  int input_fd = 0;   ///< the terminal to read keys from
  int output_fd = 1;  ///< where frames go
  /// How long a lone ESC waits for the rest of a sequence before it is the
  /// esc key.
  Clock::duration esc_timeout = std::chrono::milliseconds(50);
  /// When set, SIGTERM, SIGHUP and SIGINT end the loop as a quit does
  /// (a program the terminal is handed to is sent SIGTERM first) and the
  /// signal is stored here (0 when the loop ended otherwise), so the caller
  /// can finish what it started before the process ends as the signal asks.
  /// Unset, they restore the terminal and end the process at once.
  int* ending_signal = nullptr;
};

/// Runs `model` on the terminal until a quit command: takes the terminal
/// (Terminal), sends the window size, runs Init's command, and then loops:
/// each message goes to Update, its command is started, and once the waiting
/// messages are handled the frame of View is written (only the rows that
/// changed). Between messages the loop sleeps until input, a command's
/// result, a timer or a window-size change; there is no frame ticker.
///
/// Returns after a quit without waiting for running commands (their late
/// results are dropped), with the terminal restored. Errors: the terminal
/// cannot be taken or written. An exception from Update, View or a command
/// propagates out of Run after the terminal has been restored.
varnex::sys::Result<void> Run(Model& model, const Options& options = {});

}  // namespace uikit::term
