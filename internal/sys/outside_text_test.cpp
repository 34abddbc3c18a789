// Text from outside as a terminal would show it: what hides between its
// characters is gone before anything looks for a secret in it.

#include <gtest/gtest.h>

#include <string>

#include "internal/sys/text.hpp"

namespace varnex::sys {
namespace {

// Runs CleanOutsideText over a table of inputs and compares each result with the text a terminal
// would be left showing. The rows cover escapes, invisible characters, controls and backspaces
// that overwrite within one line.
TEST(CleanOutsideText, WhatATerminalWouldShow) {
  struct Case {
    const char* what;
    std::string in, want;
  };
  // In "abcd\b\b\bXY" three backspaces step back to just after "a", X and Y replace "b" and "c",
  // and "d" stays: "aXYd". The row with a NUL passes its length, 10 bytes, because the string
  // would otherwise end at that NUL.
  const Case cases[] = {
      {"plain text stays", "Fetching 4 files: caf\xc3\xa9", "Fetching 4 files: caf\xc3\xa9"},
      {"tab, line feed and carriage return stay", "a\tb\r\nc\rd", "a\tb\r\nc\rd"},
      {"colour and cursor escapes go", "\x1b[1;31mERR\x1b[0m\x1b[2K: x", "ERR: x"},
      {"a title ended by BEL goes",
       "a\x1b]0;title\x07"
       "b",
       "ab"},
      {"format characters go", "a\u200bb\u00adc\ufeffd\u202ee\U000E0041f", "abcdef"},
      {"bold by overstrikes", "b\bbo\bol\bld\bd", "bold"},
      {"underlined by overstrikes, either order", "_\bu_\bn\b_", "un"},
      {"a character written over", "abX\bc", "abc"},
      {"backspaces then a longer text", "abcd\b\b\bXY", "aXYd"},
      {"a backspace at a line's start moves nowhere", "\bab\n\bcd", "ab\ncd"},
      {"a backspace never crosses a line break", "ab\n\b\bc", "ab\nc"},
      {"a carriage return ends the line backspaces act on", "ab\r\bc", "ab\rc"},
      {"a backspace over a character beyond ASCII", "\xc3\xa9\bx", "x"},
      {"other C0 controls, DEL and C1 go",
       std::string("a\0b\ac\x7f"
                   "d\xc2\x85"
                   "e",
                   10),
       "abcde"},
      {"invalid bytes stay", "a\xff\bb\xfe", "ab\xfe"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanOutsideText(c.in), c.want) << c.what;
}

}  // namespace
}  // namespace varnex::sys
