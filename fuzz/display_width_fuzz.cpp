// The display-width helpers: measured, cut, padded, clipped and wrapped text
// is never wider than asked, and valid UTF-8 stays valid UTF-8.

#include "fuzz/fuzz.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/layout/lines.hpp"
#include "uikit/style/text.hpp"
#include "uikit/term/frame.hpp"

// The first byte of the input picks the width and the bytes after it are the text, so one input
// drives every helper with the same pair.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s = varnex::fuzz::Bytes(data, size);
  // The width runs from -4 to 95, so negative and zero widths are tried too: byte 203 gives 3 - 4
  // = -1.
  const int w = varnex::fuzz::TakeByte(s) % 100 - 4;
  const bool valid = varnex::sys::ValidUTF8(s);
  namespace layout = uikit::layout;
  // Holds for whatever comes out when the input was already invalid; only valid input binds the
  // helper to valid output.
  const auto validAsInput = [&](const std::string& out) {
    return !valid || varnex::sys::ValidUTF8(out);
  };

  const std::string cut = layout::Truncate(s, w);
  FUZZ_CHECK(layout::Width(cut) <= std::max(w, 0), "Truncate is wider than asked");
  FUZZ_CHECK(validAsInput(cut), "Truncate broke a character");
  // Stricter than the check above: once Truncate changes the text, the result must be valid even
  // if the input was not.
  if (cut != s) FUZZ_CHECK(varnex::sys::ValidUTF8(cut), "a cut text is not valid UTF-8");

  for (const std::string& padded : {layout::PadRight(s, w), layout::PadLeft(s, w)}) {
    FUZZ_CHECK(layout::Width(padded) <= std::max(w, 0), "padding is wider than asked");
    FUZZ_CHECK(validAsInput(padded), "padding broke a character");
  }

  // Starts at -1 so that a ClipLine that never sets the count fails the check.
  int cells = -1;
  const std::string clipped = uikit::term::ClipLine(s, std::max(w, 0), &cells);
  FUZZ_CHECK(cells >= 0 && cells <= std::max(w, 0), "ClipLine takes more cells than asked");
  FUZZ_CHECK(validAsInput(clipped), "ClipLine broke a character");

  const std::string plain = varnex::sys::SanitizeText(uikit::style::StripEscapes(s));
  FUZZ_CHECK(varnex::sys::ValidUTF8(plain), "sanitised text is not valid UTF-8");
  for (unsigned char c : plain) FUZZ_CHECK(c >= 0x20 && c != 0x7f, "a control byte survived");

  const int width = std::max(w, 0);
  const int indent = width / 5;
  // The floor of 8 lets a line outgrow a narrow width: width 5 gives indent 1 and limit 8, so 9
  // bytes pass.
  const int limit = std::max(width - indent, 8);
  for (const auto& line : layout::wrapValueLines(s, width, indent)) {
    FUZZ_CHECK(static_cast<int>(line.size()) <= indent + limit, "a value line is too long");
    FUZZ_CHECK(validAsInput(line), "a value line broke a character");
  }
  // Prose lines are held to no length here, only to whole characters.
  for (const auto& line : layout::wrapTextLines(s, width, indent)) {
    FUZZ_CHECK(validAsInput(line), "a prose line broke a character");
  }
  const std::string_view prefix = varnex::sys::CutUTF8(s, static_cast<size_t>(width));
  FUZZ_CHECK(prefix.size() <= static_cast<size_t>(width), "CutUTF8 is longer than asked");
  FUZZ_CHECK(validAsInput(std::string(prefix)), "CutUTF8 broke a character");
  return 0;
}
