// The text-edit helpers of the typed inputs: backspace takes exactly one
// character (as runeCount counts them) and leaves a prefix, a typed
// character goes in only below the limit, ctrl+u empties.

#include <string>

#include "fuzz/fuzz.hpp"
#include "internal/frontend/core/screen_helpers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnex;
  std::string_view in = fuzz::Bytes(data, size);
  const size_t limit = fuzz::TakeByte(in) % 16;
  // The input, then keys separated by NUL bytes ("\x01" stands for backspace,
  // "\x02" for ctrl+u).
  const size_t cut = in.find('\0');
  std::string input(in.substr(0, cut));
  std::string_view keys = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);
  while (!keys.empty()) {
    const size_t end = keys.find('\0');
    std::string key(keys.substr(0, end));
    keys = end == std::string_view::npos ? std::string_view() : keys.substr(end + 1);
    if (key == "\x01") key = "backspace";
    if (key == "\x02") key = "ctrl+u";

    const std::string before = input;
    const size_t runes = frontend::runeCount(before);
    const frontend::TextEdit edit = frontend::editTextRunes(input, key, limit);
    if (key == "backspace") {
      FUZZ_CHECK(edit == frontend::TextEdit::kEdited, "backspace is not an edit");
      FUZZ_CHECK(before.starts_with(input), "backspace changed more than the end");
      FUZZ_CHECK(frontend::runeCount(input) + (before.empty() ? 0 : 1) == runes,
                 "backspace did not take exactly one character");
    } else if (key == "ctrl+u") {
      FUZZ_CHECK(input.empty(), "ctrl+u left text");
    } else if (edit == frontend::TextEdit::kEdited) {
      FUZZ_CHECK(runes < limit, "a character typed at the limit");
      FUZZ_CHECK(input == before + key, "a typed character not appended as it is");
    } else {
      FUZZ_CHECK(input == before, "a refused key changed the input");
    }
    // The byte-limited form follows the same backspace rule.
    std::string bytes = before;
    if (key == "backspace" && frontend::editTextInput(bytes, key, 64)) {
      FUZZ_CHECK(bytes == input, "the two backspaces differ");
    }
  }
  return 0;
}
