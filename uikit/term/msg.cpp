/*
 * Builds the text names of keys and mouse buttons, such as "ctrl+up". Both String methods put the
 * output of Prefixes before a name taken from a switch, but each first handles a case where the
 * modifiers are left out: typed text for keys, no button for the mouse.
 */
#include "uikit/term/msg.hpp"

#include "internal/sys/text.hpp"

namespace uikit::term {
namespace {

const char* KeyName(KeyType t) {
  switch (t) {
    case KeyType::kRune:
      return "";
    case KeyType::kEnter:
      return "enter";
    case KeyType::kTab:
      return "tab";
    case KeyType::kBackspace:
      return "backspace";
    case KeyType::kEscape:
      return "esc";
    case KeyType::kSpace:
      return "space";
    case KeyType::kUp:
      return "up";
    case KeyType::kDown:
      return "down";
    case KeyType::kLeft:
      return "left";
    case KeyType::kRight:
      return "right";
    case KeyType::kHome:
      return "home";
    case KeyType::kEnd:
      return "end";
    case KeyType::kPgUp:
      return "pgup";
    case KeyType::kPgDown:
      return "pgdown";
    case KeyType::kInsert:
      return "insert";
    case KeyType::kDelete:
      return "delete";
    case KeyType::kF1:
      return "f1";
    case KeyType::kF2:
      return "f2";
    case KeyType::kF3:
      return "f3";
    case KeyType::kF4:
      return "f4";
    case KeyType::kF5:
      return "f5";
    case KeyType::kF6:
      return "f6";
    case KeyType::kF7:
      return "f7";
    case KeyType::kF8:
      return "f8";
    case KeyType::kF9:
      return "f9";
    case KeyType::kF10:
      return "f10";
    case KeyType::kF11:
      return "f11";
    case KeyType::kF12:
      return "f12";
  }
  // Reached only by a value outside the enumerators. With no default label, compilers can warn
  // when a new key type lacks a name.
  return "";
}

const char* ButtonName(MouseButton b) {
  switch (b) {
    case MouseButton::kNone:
      return "";
    case MouseButton::kLeft:
      return "left";
    case MouseButton::kMiddle:
      return "middle";
    case MouseButton::kRight:
      return "right";
    case MouseButton::kWheelUp:
      return "wheelup";
    case MouseButton::kWheelDown:
      return "wheeldown";
    case MouseButton::kWheelLeft:
      return "wheelleft";
    case MouseButton::kWheelRight:
      return "wheelright";
    case MouseButton::kBackward:
      return "backward";
    case MouseButton::kForward:
      return "forward";
    case MouseButton::kButton10:
      return "button10";
    case MouseButton::kButton11:
      return "button11";
  }
  return "";
}

// The order is fixed, so one combination has one spelling: ctrl and shift give "ctrl+shift+",
// whichever was pressed first.
std::string Prefixes(bool ctrl, bool alt, bool shift) {
  std::string out;
  if (ctrl) out += "ctrl+";
  if (alt) out += "alt+";
  if (shift) out += "shift+";
  return out;
}

}  // namespace

std::string KeyMsg::String() const {
  // Typed text wins over the modifier flags: text "A" with shift set gives "A", not "shift+A". A
  // single blank goes on to the name, so the space bar reads "space".
  if (!text.empty() && text != " ") return text;
  std::string out = Prefixes(ctrl, alt, shift);
  if (type == KeyType::kRune) {
    varnex::sys::AppendRune(out, rune);
  } else {
    out += KeyName(type);
  }
  return out;
}

std::string Mouse::String() const {
  // Returns before the prefixes are built, so motion with ctrl held and no button gives "" and not
  // a bare "ctrl+".
  if (button == MouseButton::kNone) return "";
  return Prefixes(ctrl, alt, shift) + ButtonName(button);
}

}  // namespace uikit::term
