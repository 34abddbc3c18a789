#pragma once

// A headless driver for tests: runs a Model without a terminal. Messages go
// to Update one at a time, commands run synchronously on the caller's thread,
// and the frame is read back as plain text or as a grid of cells.

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "uikit/style/style.hpp"
#include "uikit/term/cmd.hpp"
#include "uikit/term/decoder.hpp"
#include "uikit/term/frame.hpp"
#include "uikit/term/program.hpp"

namespace uikit::term {

/// One cell of a drawn line.
struct Cell {
  std::string
      ch;  ///< the character (with its combining marks); "" for the right half of a wide one
  style::Color fg;
  style::Color bg;
  bool bold = false;
  bool operator==(const Cell&) const = default;
};

/// Styled text as cells, one row per line: SGR 0, 1, 22, 38;2;r;g;b, 39,
/// 48;2;r;g;b and 49 are followed; other sequences are skipped. Rows are as
/// long as their lines.
std::vector<std::vector<Cell>> ParseCells(std::string_view content);

/// Runs a model for a test.
///
/// Send and Input deliver messages; each command that Update returns is run
/// at once on this thread: a run command's message is queued behind the
/// others, a batch runs its commands in order, a tick waits for Advance, an
/// exec is answered by the exec handler (every hand-off succeeds unless one
/// is set) and a quit stops the driver: later messages are ignored.
class Driver {
 public:
  explicit Driver(Model& model) : model_(model) {}

  /// Runs Init and its command.
  void Init();
  /// A WindowSizeMsg.
  void Resize(int width, int height);
  /// One message (and everything its commands produce).
  void Send(const Msg& msg);
  /// Terminal input bytes through the decoder; a trailing lone ESC counts as
  /// the esc key, since nothing else is coming.
  void Input(std::string_view bytes);

  /// Moves the driver's clock on by `d`, firing the timers that come due, in
  /// order.
  void Advance(Clock::duration d);
  /// Timers started and not yet fired.
  size_t pending_timers() const { return timers_.size(); }

  /// Answers exec hand-offs: gets the argument list, returns the error text
  /// ("" for success).
  void OnExec(std::function<std::string(const std::vector<std::string>&)> handler) {
    exec_handler_ = std::move(handler);
  }
  /// Every exec hand-off so far, in order.
  const std::vector<std::vector<std::string>>& execs() const { return execs_; }

  bool quit() const { return quit_; }

  /// View of the model now.
  Frame frame() const { return model_.View(); }
  /// The frame's content without its styling.
  std::string Text() const;
  /// The frame's content as cells.
  std::vector<std::vector<Cell>> Cells() const { return ParseCells(frame().content); }

 private:
  void Run(const Cmd& cmd);
  void Drain();

  struct PendingTimer {
    Clock::time_point at;
    Cmd cmd;
  };

  Model& model_;
  InputDecoder decoder_;
  std::deque<Msg> queue_;
  std::vector<PendingTimer> timers_;
  Clock::time_point now_{};
  std::function<std::string(const std::vector<std::string>&)> exec_handler_;
  std::vector<std::vector<std::string>> execs_;
  bool quit_ = false;
};

}  // namespace uikit::term
