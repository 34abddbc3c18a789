#include "uikit/style/text.hpp"

#include <gtest/gtest.h>

#include "uikit/style/style.hpp"

namespace uikit::style {
namespace {

TEST(Width, Table) {
  struct Case {
    std::string in;
    int want;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"…", 1},
      {"─", 1},
      {"│", 1},
      {"╭", 1},
      {"╮", 1},
      {"╰", 1},
      {"╯", 1},
      {"├", 1},
      {"┤", 1},
      {"─│╭╮╰╯├┤", 8},
      {"●", 1},
      {"▸", 1},
      {"▌", 1},
      {"▏", 1},
      {"▕", 1},
      {"♦", 1},
      {"›", 1},
      {"→", 1},
      {"↑", 1},
      {"↓", 1},
      {"←", 1},
      {"—", 1},
      {"–", 1},
      {"·", 1},
      {"漢", 2},
      {"漢字", 4},
      {"ｶ", 1},
      {"가", 2},         // CJK wide, half-width katakana narrow
      {"e\xcc\x81", 1},  // e + combining acute
      {"\xcc\x81", 0},   // combining mark alone
      {"a\xe2\x80\x8b"
       "b",
       2},                                              // zero-width space
      {"\x1b[1;38;2;255;191;0mab\x1b[0m", 2},           // SGR
      {"\x1b]11;rgb:00/00/00\x07x", 1},                 // OSC with BEL
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", 4},  // OSC with ST
      {"\x1b(Bz", 1},                                   // charset selection
      {"a\tb\x01", 2},                                  // controls take no cell
      {"ab\ncdef\ng", 4},                               // widest line
      {"\xff"
       "a",
       2},  // invalid byte as replacement
      // A lone ESC before the ellipsis takes no cell; the ellipsis one.
      {"\x1b\xe2\x80\xa6", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Width(c.in), c.want) << c.in;
}

TEST(RuneWidth, Classes) {
  EXPECT_EQ(RuneWidth(U'a'), 1);
  EXPECT_EQ(RuneWidth(U'\x1b'), 0);
  EXPECT_EQ(RuneWidth(U'\x85'), 0);
  EXPECT_EQ(RuneWidth(U'\u0301'), 0);
  EXPECT_EQ(RuneWidth(U'\u4e2d'), 2);
  EXPECT_EQ(RuneWidth(U'\U0001F600'), 2);
}

TEST(EscapeLength, Table) {
  struct Case {
    std::string s;
    size_t i, want;
  };
  const Case cases[] = {
      {"abc", 0, 0},
      {"\x1b[0m", 0, 4},
      {"a\x1b[38;2;1;2;3mb", 1, 13},
      {"\x1b[?1049h", 0, 8},
      {"\x1b[", 0, 2},  // cut off: runs to the end
      {"\x1b[12", 0, 4},
      {"\x1b[1\x01x", 0, 3},  // a stray control ends it early
      {"\x1b]11;#000\x07z", 0, 10},
      {"\x1b]0;t\x1b\\z", 0, 7},
      {"\x1b]0;never ended", 0, 15},
      {"\x1b(B", 0, 3},
      {"\x1b"
       "7",
       0, 2},
      {"\x1b", 0, 1},
      // ESC before a character that is no final byte is ESC alone: the
      // character (here the ellipsis) is not split.
      {"\x1b\xe2\x80\xa6", 0, 1},
      {"\x1b(\xc3\xa9", 0, 2},
      {"\x1b\n", 0, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeLength(c.s, c.i), c.want) << c.s;
}

TEST(StripEscapes, KeepsText) {
  const Style st = Style().Bold().Foreground(Hex("#ffbf00"));
  EXPECT_EQ(StripEscapes(st.Render("a\nb") + "\x1b]11;rgb:0/0/0\x07" + "c"), "a\nbc");
  EXPECT_EQ(StripEscapes("plain"), "plain");
}

TEST(JoinHorizontal, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> blocks;
    std::string want;
  };
  const Case cases[] = {
      {"no blocks", {}, ""},
      {"one block unchanged", {"ab\nc"}, "ab\nc"},
      {"side by side", {"a", "b"}, "ab"},
      {"top-aligned, short block filled below", {"a\nb\nc", "xy"}, "axy\nb  \nc  "},
      {"lines padded to their block's width", {"abc\nd", " ", "1\n22"}, "abc 1 \nd   22"},
      {"wide characters measured in cells", {"漢\nx", "|"}, "漢|\nx  "},
      {"empty block is zero wide", {"", "x\ny"}, "x\ny"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinHorizontal(c.blocks), c.want) << c.name;
}

TEST(JoinHorizontal, StyledBlocksPadByCells) {
  const std::string a = Style().Foreground(Hex("#ff0000")).Render("ab\nc");
  const std::string out = JoinHorizontal({a, "|"});
  EXPECT_EQ(StripEscapes(out), "ab|\nc  ");
  EXPECT_EQ(Width(out), 3);
}

TEST(Sanitize, RemovesControls) {
  struct Case {
    std::string in;
    bool keep_newlines;
    std::string want;
  };
  const Case cases[] = {
      {"plain", false, "plain"},
      {"\x1b[2Jred\x1b[0m", false, "[2Jred[0m"},  // no escape reaches the screen
      {"a\tb", false, "a b"},
      {"line1\nline2\r", false, "line1line2"},
      {"line1\nline2\r", true, "line1\nline2"},
      {"bell\a\x7f\xc2\x9b", false, "bell"},  // BEL, DEL and C1 CSI
      {"bad\xff", false, "bad\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sanitize(c.in, c.keep_newlines), c.want) << c.in;
}

}  // namespace
}  // namespace uikit::style
