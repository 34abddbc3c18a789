#pragma once

// Measuring, joining and cleaning styled text. Widths are terminal cells:
// escape sequences count nothing, wide (East Asian) characters two cells,
// combining marks and other zero-width characters none.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace uikit::style {

/// Cells taken by one character (utf8proc's width): 0, 1 or 2. Control
/// characters count 0.
int RuneWidth(char32_t r);

/// Display width of `s`: the width of its widest line (lines cut at "\n").
/// Invalid UTF-8 bytes count one cell each, as the replacement character
/// they are drawn as.
int Width(std::string_view s);

/// Length in bytes of the terminal escape sequence that starts at `s[i]`
/// (CSI, OSC, DCS and the other string sequences, or ESC, intermediates and
/// one final byte from "0" to "~"; a lone ESC before anything else is 1);
/// 0 when `s[i]` is not ESC. A sequence cut off by the end of `s` runs to the
/// end.
size_t EscapeLength(std::string_view s, size_t i);

/// `s` without its escape sequences (the plain text of styled text).
std::string StripEscapes(std::string_view s);

/// Blocks placed side by side, top-aligned: every line of a block is padded
/// with blanks to the block's widest line, and a block with fewer lines than
/// the tallest gets blank lines of its width at the bottom, so the result is
/// a rectangle. No blocks give ""; a single block comes back unchanged.
std::string JoinHorizontal(const std::vector<std::string>& blocks);

/// Text from outside made safe to draw: control characters (escape
/// sequences' ESC included) removed, invalid UTF-8 replaced, a tab turned
/// into one blank; line feeds kept only with `keep_newlines`.
std::string Sanitize(std::string_view s, bool keep_newlines = false);

}  // namespace uikit::style
