#pragma once

// The input decoder: bytes from the terminal to key and mouse events. Pure:
// it reads no clock and no descriptor; the caller passes the time at which
// bytes arrived.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "uikit/term/cmd.hpp"
#include "uikit/term/msg.hpp"

namespace uikit::term {

/// One decoded input event.
using InputEvent =
    std::variant<KeyMsg, MouseClickMsg, MouseReleaseMsg, MouseMotionMsg, MouseWheelMsg>;

/// The event as a message for Update.
Msg ToMsg(const InputEvent& ev);

/// Turns terminal input into events:
/// - C0 controls: ctrl+letter, "tab", "enter" (CR or LF), "backspace" (DEL
///   or BS), "ctrl+@", "ctrl+\", "ctrl+]", "ctrl+^", "ctrl+_"; the blank is
///   "space"; every UTF-8 character is one key of its own.
/// - CSI and SS3 keys: arrows, home/end, insert/delete, page keys, F1-F12,
///   shift+tab, with xterm modifier parameters (shift, alt, ctrl).
/// - ESC before a key adds alt ("\x1bx" is alt+x). A lone ESC is "esc" once
///   no further byte arrived within the timeout, which tells it from the
///   start of a sequence; an unfinished "\x1b[" or "\x1bO" then reads as
///   alt+[ or alt+O, and any longer unfinished sequence is dropped.
/// - SGR mouse ("\x1b[<b;x;yM" or "m") and X10 mouse ("\x1b[M" and three
///   bytes), with 0-based cells.
/// - Bracketed paste: everything between "\x1b[200~" and "\x1b[201~" is
///   dropped. Focus reports, other unknown sequences and invalid UTF-8 bytes
///   are dropped too.
class InputDecoder {
 public:
  explicit InputDecoder(Clock::duration esc_timeout = std::chrono::milliseconds(50))
      : esc_timeout_(esc_timeout) {}

  /// Takes bytes that arrived at `now`; returns the events they complete.
  /// Bytes that may still begin a longer sequence are held back.
  std::vector<InputEvent> Feed(std::string_view bytes, Clock::time_point now);

  /// Releases what is held back once no byte arrived for the timeout: call
  /// it at or after Deadline(). Before that it returns nothing.
  std::vector<InputEvent> Flush(Clock::time_point now);

  /// When bytes are held back: the time at which Flush releases them.
  std::optional<Clock::time_point> Deadline() const;

  /// Releases whatever is held back right away (no more input is coming).
  std::vector<InputEvent> FlushNow();

  /// Forgets held-back bytes and an open paste.
  void Reset();

 private:
  std::vector<InputEvent> Decode(bool force);

  Clock::duration esc_timeout_;
  std::string buf_;
  Clock::time_point last_input_{};
  bool in_paste_ = false;
};

}  // namespace uikit::term
