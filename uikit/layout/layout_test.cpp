/*
 * Pins down the measuring, cutting, padding and column arithmetic with tables of literal inputs
 * and results. Width is checked on its own and then serves as the yardstick for the Truncate
 * results, so a fault in Width can show up in both tests.
 */
#include "uikit/layout/layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/sys/text.hpp"

namespace uikit::layout {
namespace {

TEST(LayoutWidth, Table) {
  struct Case {
    const char* name;
    std::string in;
    int want;
  };
  // The styled case has many bytes but only "ab" takes cells, and the two-line case gives the
  // longer line's 4, not the sum of 6.
  const Case cases[] = {
      {"empty", "", 0},
      {"ascii", "abc", 3},
      {"widest line counts", "ab\nabcd", 4},
      {"wide characters take two cells", "日本", 4},
      {"combining mark takes none", "e\u0301", 1},
      {"styling counts nothing", "\x1b[1;38;2;255;191;0mab\x1b[0m", 2},
      {"ellipsis is one cell", "…", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Width(c.in), c.want) << c.name;
}

TEST(Truncate, Table) {
  struct Case {
    const char* name;
    std::string in;
    int w;
    std::string want;
  };
  // One cell is held back for the ellipsis once a string is too wide. "日本語" at 4 has 3 cells for
  // text: the first character takes 2, the second would make 4, so the result is 3 cells wide. A
  // combining mark adds nothing to the sum and so stays with its letter. Literals are split after
  // some \x escapes because a following hex digit, such as the "a" of "abc", would be read as part
  // of the escape.
  const Case cases[] = {
      {"six letters to four cells", "abcdef", 4, "abc…"},
      {"exact fit unchanged", "abcd", 4, "abcd"},
      {"shorter unchanged", "ab", 4, "ab"},
      {"zero width is empty", "abcdef", 0, ""},
      {"negative width is empty", "abc", -3, ""},
      {"empty stays empty", "", 5, ""},
      {"one cell leaves only the ellipsis", "ab", 1, "…"},
      {"one cell keeps a one-cell string", "a", 1, "a"},
      {"wide character that does not fit is left out", "日本語", 4, "日…"},
      {"wide characters that fit", "日本語", 5, "日本…"},
      {"multi-byte letters count cells, not bytes", "héllo wörld", 6, "héllo…"},
      {"combining mark stays with its letter", "e\u0301e\u0301e\u0301", 2, "e\u0301…"},
      {"invalid byte kept as the replacement character",
       "ab\xff"
       "cd",
       4, "ab\uFFFD…"},
      {"styled text that fits is returned whole", "\x1b[1mabc\x1b[0m", 3, "\x1b[1mabc\x1b[0m"},
      // An ESC kept before the cut would read the ellipsis into an escape
      // of its own ("\x1b\xe2") and leave two stray bytes two cells wide.
      {"a lone ESC before the cut is dropped", "x\x1b日本", 2, "x…"},
      {"ESC and a letter are one escape of no width", "\x1b" "abc", 1, "\x1b" "a…"},
      {"ESC before a wide character loses the ESC", "\x1b日本", 2, "…"},
      {"a whole escape before the cut is kept", "\x1b[1m" "abcdef", 3, "\x1b[1m" "ab…"},
      // Found by fuzzing: Width reads line by line, so an OSC holding a line
      // break is no escape to it and the title after the break counts.
      {"an escape across a line break is not kept whole", "\x1b]\n0;title\a", 6, "]\n0;ti…"},
      {"a broken CSI loses its ESC", "ab\x1b[\xc3\xa9" "cdef", 4, "ab[…"},
  };
  for (const auto& c : cases) {
    // Truncate keeps one running sum across line breaks, while Width takes the widest line. In the
    // OSC case at 6, "]", "0", ";", "t" and "i" use up the 5 cells before the ellipsis, though the
    // widest resulting line measures 5.
    const std::string got = Truncate(c.in, c.w);
    EXPECT_EQ(got, c.want) << c.name;
    // A width of -3 gives "", which measures 0 and would fail the bound, so only positive widths
    // are compared.
    if (c.w > 0) {
      EXPECT_LE(Width(got), c.w) << c.name;
    }
    EXPECT_TRUE(varnex::sys::ValidUTF8(got)) << c.name;
  }
}

TEST(Pad, Table) {
  struct Case {
    const char* name;
    std::string in;
    int w;
    std::string right, left;
  };
  // Both directions give the same text once the input reaches the width, because both then return
  // Truncate's result. "日" at 4 gets two blanks, since it already fills two cells.
  const Case cases[] = {
      {"short word padded", "ab", 4, "ab  ", "  ab"},
      {"long word cut", "abcdef", 4, "abc…", "abc…"},
      {"exact width unchanged", "abcd", 4, "abcd", "abcd"},
      {"wide characters measured in cells", "日", 4, "日  ", "  日"},
      {"empty string becomes blanks", "", 3, "   ", "   "},
      {"zero width", "ab", 0, "", ""},
      {"styling is not measured", "\x1b[1ma\x1b[0m", 3, "\x1b[1ma\x1b[0m  ", "  \x1b[1ma\x1b[0m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PadRight(c.in, c.w), c.right) << c.name;
    EXPECT_EQ(PadLeft(c.in, c.w), c.left) << c.name;
  }
}

TEST(Row, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> blocks;
    std::string want;
  };
  // A block shorter than its neighbour is filled with blanks of its own width: below "xy", the
  // second line is "b", the gap and two blanks.
  const Case cases[] = {
      {"no blocks", {}, ""},
      {"single block unchanged", {"ab\nc"}, "ab\nc"},
      {"one gap column", {"ab", "cd"}, "ab cd"},
      {"short block gets blank lines of its width", {"a\nb\nc", "xy"}, "a xy\nb   \nc   "},
      {"lines padded to the block's widest", {"abc\nd", "x\ny"}, "abc x\nd   y"},
      {"three blocks", {"a", "b", "c"}, "a b c"},
  };
  for (const auto& c : cases) EXPECT_EQ(Row(c.blocks), c.want) << c.name;
}

TEST(Columns, Table) {
  struct Case {
    int total, n;
    std::vector<int> want;
  };
  // Gaps come off first: 200 cells in 4 columns leave 197, which is 49 each with one left over for
  // the first column. For 3 cells in 4 columns nothing is left, so the room is raised to 4 and the
  // columns with their gaps take 7 cells.
  const Case cases[] = {
      {10, 3, {3, 3, 2}},  // 8 cells and two gaps
      {200, 4, {50, 49, 49, 49}},
      {119, 1, {119}},
      {50, 0, {50}},         // no columns still gives one of the whole width
      {3, 4, {1, 1, 1, 1}},  // every column keeps a cell
      {9, 2, {4, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Columns(c.total, c.n), c.want) << "Columns(" << c.total << ", " << c.n << ")";
  }
}

TEST(Clamp, Table) {
  struct Case {
    int v, lo, hi, want;
  };
  // With the bounds crossed at 4 and 2, 1 is below 4 and gives 4, while 9 passes that test and is
  // then held to 2.
  const Case cases[] = {
      {-1, 0, 3, 0}, {5, 0, 3, 3}, {2, 0, 3, 2},
      {0, 0, 3, 0},  {3, 0, 3, 3}, {1, 4, 2, 4},  // crossed bounds: the lower one is tested first
      {9, 4, 2, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Clamp(c.v, c.lo, c.hi), c.want) << c.v << " in " << c.lo << ".." << c.hi;
  }
}

}  // namespace
}  // namespace uikit::layout
