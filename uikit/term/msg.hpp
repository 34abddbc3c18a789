#pragma once

// The messages the terminal runtime delivers to a model: key presses, mouse
// clicks, releases, motion and wheel steps, and window sizes. Results of the
// application's own commands travel as messages of its own types.

#include <any>
#include <string>

namespace uikit::term {

/// One message for `Model::Update`: any copyable value. Update tells the
/// kinds apart with std::any_cast; an empty value is no message at all.
using Msg = std::any;

/// What kind of key was pressed.
enum class KeyType {
  kRune,  ///< a character (also for ctrl+letter: rune holds the letter)
  kEnter,
  kTab,
  kBackspace,
  kEscape,
  kSpace,
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPgUp,
  kPgDown,
  kInsert,
  kDelete,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
};

/// A key press.
struct KeyMsg {
  KeyType type = KeyType::kRune;
  char32_t rune = 0;  ///< kRune: the character ('c' for ctrl+c)
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  /// What the key typed: the character of an unmodified rune key, " " for
  /// the space bar; empty for named keys and for runes with ctrl or alt.
  std::string text;

  /// The key text: `text` when it is neither empty nor a single blank;
  /// otherwise the modifier prefixes ("ctrl+", "alt+", "shift+", in this
  /// order) and the key's name: "enter", "tab", "backspace", "esc",
  /// "space", "up", "down", "left", "right", "home", "end", "pgup",
  /// "pgdown", "insert", "delete", "f1"…"f12", or the character of a rune
  /// ("ctrl+c", "alt+x", "shift+tab", "ctrl+up").
  std::string String() const;

  bool operator==(const KeyMsg&) const = default;
};

/// The button of a mouse event.
enum class MouseButton {
  kNone,  ///< motion with no button held, or a release the terminal did not name
  kLeft,
  kMiddle,
  kRight,
  kWheelUp,
  kWheelDown,
  kWheelLeft,
  kWheelRight,
  kBackward,
  kForward,
  kButton10,
  kButton11,
};

/// A mouse event's position and button. `x` (column) and `y` (row) count
/// cells from 0 at the top-left of the terminal.
struct Mouse {
  int x = 0;
  int y = 0;
  MouseButton button = MouseButton::kNone;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;

  /// Modifier prefixes and the button's name ("left", "middle", "right",
  /// "wheelup", "wheeldown", "wheelleft", "wheelright", "backward",
  /// "forward", "button10", "button11"); "" for no button.
  std::string String() const;

  bool operator==(const Mouse&) const = default;
};

/// A mouse button was pressed.
struct MouseClickMsg : Mouse {};
/// A mouse button was released.
struct MouseReleaseMsg : Mouse {};
/// The pointer moved (with or without a button held: all motion is reported).
struct MouseMotionMsg : Mouse {};
/// One step of a wheel; `button` is one of the wheel buttons.
struct MouseWheelMsg : Mouse {};

/// The terminal's size in cells: sent once when the program starts and again
/// whenever it changes.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSizeMsg&) const = default;
};

}  // namespace uikit::term
