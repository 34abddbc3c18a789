#pragma once

// Colours and text styles: the styled-text layer the drawing kit is built on.
// Output is always 24-bit colour SGR; there is no downgrade to fewer colours.

#include <cstdint>
#include <string>
#include <string_view>

namespace uikit::style {

/// A 24-bit colour, or no colour at all (`set` false: the terminal's default).
struct Color {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  bool set = false;

  /// "#rrggbb" in lower case; "" for no colour.
  std::string ToHex() const;
  bool operator==(const Color&) const = default;
};

/// A colour from "#rrggbb" (hex digits of either case). Anything else (no
/// hash sign, another length, a non-hex digit) gives no colour.
Color Hex(std::string_view s);

/// A text style: foreground, background, bold and blank padding on the left
/// and right. A value type; every setter returns a changed copy.
class Style {
 public:
  Style Foreground(Color c) const;
  Style Background(Color c) const;
  Style Bold(bool on = true) const;
  Style PaddingLeft(int n) const;   ///< negative counts as 0
  Style PaddingRight(int n) const;  ///< negative counts as 0
  /// Left and right padding at once.
  Style Padding(int left, int right) const { return PaddingLeft(left).PaddingRight(right); }

  Color fg() const { return fg_; }
  Color bg() const { return bg_; }
  bool bold() const { return bold_; }
  int padding_left() const { return pad_left_; }
  int padding_right() const { return pad_right_; }

  /// The opening SGR sequence of this style ("" when it sets no attribute).
  std::string Sgr() const;

  /// `text` drawn in this style, line by line (lines are cut at "\n" and
  /// joined again with "\n"): each line is the padding, the line and the
  /// padding, opened with the style's SGR and closed with a reset. A reset
  /// inside the line (from text styled before) is followed by this style's
  /// SGR again, so the outer style continues after an inner span. A style
  /// without attributes adds only the padding; an empty line without padding
  /// stays empty. Lines are not padded to a common width.
  std::string Render(std::string_view text) const;

  bool operator==(const Style&) const = default;

 private:
  Color fg_;
  Color bg_;
  bool bold_ = false;
  int pad_left_ = 0;
  int pad_right_ = 0;
};

/// The SGR reset every rendered span ends with.
inline constexpr std::string_view kReset = "\x1b[0m";

}  // namespace uikit::style
