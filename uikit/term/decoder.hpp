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
/// - ESC before a key adds alt ("\x1bx" is alt+x); two ESC bytes are two
///   "esc" keys. A lone ESC is "esc" once no further byte arrived within the
///   timeout, which tells it from the start of a sequence; an unfinished
///   "\x1b[" or "\x1bO" then reads as alt+[ or alt+O, and any longer
///   unfinished sequence is dropped.
/// - Control strings (OSC "\x1b]", DCS "\x1bP", SOS "\x1bX", PM "\x1b^",
///   APC "\x1b_"), ended by BEL or ST ("\x1b\\"), are read as one unit and
///   dropped: terminal replies such as "\x1b]11;rgb:0505/0505/0505\x1b\\"
///   become no key. ESC followed by anything but "\\", CAN and SUB end the
///   string early; a string left unfinished at the timeout is dropped, while
///   an empty one ("\x1bP" alone) reads as its alt key.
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

  /// Forgets held-back bytes, an open paste and an open sequence.
  void Reset();

  /// The number of bytes held back for the next read (a few at most: the
  /// body of a long sequence is consumed as it arrives).
  size_t HeldBytes() const { return buf_.size(); }

 private:
  /// What the bytes at the start of `buf_` continue.
  enum class Mode {
    kGround,  ///< nothing: the next byte starts a key or a sequence
    kCsi,     ///< a CSI after its "\x1b[": parameters, intermediates, final
    kString,  ///< a control string after its introducer, up to BEL or ST
  };

  std::vector<InputEvent> Decode(bool force);
  /// Consumes CSI bytes from buf_[i]; returns the index after them.
  size_t ContinueCsi(size_t i, std::vector<InputEvent>& out);
  /// Consumes control-string bytes from buf_[i]; returns the index after
  /// them (a trailing ESC stays, it may begin the terminator).
  size_t ContinueString(size_t i);
  /// Settles an open sequence when no more bytes are coming.
  void SettleOpen(std::vector<InputEvent>& out);

  Clock::duration esc_timeout_;
  std::string buf_;
  Clock::time_point last_input_{};
  bool in_paste_ = false;
  Mode mode_ = Mode::kGround;
  std::string csi_params_;     // the open CSI's parameter bytes (capped)
  bool csi_unusable_ = false;  // intermediates or too many parameters: no key
  char string_kind_ = 0;       // the open control string's introducer
  size_t string_len_ = 0;      // bytes of it read so far
};

}  // namespace uikit::term
