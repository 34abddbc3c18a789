/*
 * Checks the exact bytes that ClipLine and FrameWriter produce. The table tests run small inputs
 * through one call, or through a before and after pair, and the remaining tests drive a single
 * writer through several frames, where each expectation depends on the calls before it.
 */
#include "uikit/term/frame.hpp"

#include <gtest/gtest.h>

#include "uikit/style/style.hpp"
#include "uikit/style/text.hpp"

namespace uikit::term {
namespace {

// The sequences are spelled out here, so a change of the bytes in style::kReset shows up as a
// failure.
const std::string kGold = "\x1b[38;2;255;191;0m";
const std::string kReset = "\x1b[0m";

TEST(ClipLine, Table) {
  struct Case {
    const char* name;
    std::string line;
    int width;
    std::string want;
    int cells;
  };
  const Case cases[] = {
      {"fits", "abc", 5, "abc", 3},
      {"exact", "abcde", 5, "abcde", 5},
      {"cut", "abcdef", 4, "abcd", 4},
      {"zero width", "abc", 0, "", 0},
      {"styled cut keeps escapes and resets", kGold + "abcdef" + kReset, 3, kGold + "abc" + kReset,
       3},
      {"styled fit gets a closing reset", kGold + "ab", 5, kGold + "ab" + kReset, 2},
      {"wide character not split", "a漢字", 4, "a漢", 3},
      {"wide character fits exactly", "a漢字", 5, "a漢字", 5},
      {"box drawing one cell each", "╭──╮", 3, "╭──", 3},
      {"combining mark stays with its letter", "ae\xcc\x81x", 2, "ae\xcc\x81", 2},
      {"controls dropped", "a\tb\rc\x07", 10, "abc", 3},
      {"C1 control dropped",
       "a\xc2\x9b"
       "b",
       10, "ab", 2},
  };
  for (const auto& c : cases) {
    // Starts at a value no case expects, so a ClipLine that leaves the count unwritten fails.
    int cells = -1;
    EXPECT_EQ(ClipLine(c.line, c.width, &cells), c.want) << c.name;
    EXPECT_EQ(cells, c.cells) << c.name;
  }
}

TEST(FrameWriter, FirstFrameClearsAndDrawsEveryNonEmptyRow) {
  FrameWriter w(10, 4);
  // Row 2 is empty and the screen was just cleared, so the output jumps from row 1 to row 3.
  EXPECT_EQ(w.Next("ab\n\ncd"), "\x1b[0m\x1b[H\x1b[2J\x1b[1;1Hab\x1b[3;1Hcd");
}

TEST(FrameWriter, Diffs) {
  struct Case {
    const char* name;
    std::string before, after, want;
  };
  const Case cases[] = {
      {"unchanged frame writes nothing", "a\nb\nc", "a\nb\nc", ""},
      {"one changed row only", "a\nb\nc", "a\nB\nc", "\x1b[2;1HB\x1b[K"},
      {"row that went away is erased", "a\nb\nc", "a", "\x1b[2;1H\x1b[K\x1b[3;1H\x1b[K"},
      {"new row appears", "a", "a\nb", "\x1b[2;1Hb\x1b[K"},
      {"full-width row is not erased after", "a", "abcdefghij", "\x1b[1;1Habcdefghij"},
      {"row wider than the terminal is cut", "a", "abcdefghijXYZ", "\x1b[1;1Habcdefghij"},
      {"styled row ends with a reset before the erase", "a", kGold + "a" + kReset + "b",
       "\x1b[1;1H" + kGold + "a" + kReset + "b" + kReset + "\x1b[K"},
  };
  for (const auto& c : cases) {
    FrameWriter w(10, 5);
    // The first frame sets the state to compare with; its full redraw is not checked here.
    w.Next(c.before);
    EXPECT_EQ(w.Next(c.after), c.want) << c.name;
  }
}

TEST(FrameWriter, TallFrameKeepsBottomRows) {
  FrameWriter w(10, 3);
  // Five rows on a height of 3 drop the first two, so "3" lands on screen row 1.
  EXPECT_EQ(w.Next("1\n2\n3\n4\n5"), "\x1b[0m\x1b[H\x1b[2J\x1b[1;1H3\x1b[2;1H4\x1b[3;1H5");
  // The same bottom rows with another top: nothing to write.
  EXPECT_EQ(w.Next("x\ny\n3\n4\n5"), "");
  // Text row 5 is screen row 3, and "6" is narrower than 10 cells, so an erase follows.
  EXPECT_EQ(w.Next("1\n2\n3\n4\n6"), "\x1b[3;1H6\x1b[K");
}

TEST(FrameWriter, ResizeAndInvalidateRedrawInFull) {
  FrameWriter w(10, 3);
  w.Next("a\nb");
  w.Resize(2, 2);
  EXPECT_EQ(w.Next("abc\nb"), "\x1b[0m\x1b[H\x1b[2J\x1b[1;1Hab\x1b[2;1Hb");
  w.Invalidate();
  EXPECT_EQ(w.Next("abc\nb"), "\x1b[0m\x1b[H\x1b[2J\x1b[1;1Hab\x1b[2;1Hb");
}

TEST(FrameWriter, NoSizeWritesNothing) {
  FrameWriter w(0, 0);
  EXPECT_EQ(w.Next("abc"), "");
  w.Resize(5, 1);
  // The same text was already passed at size 0, yet it must be drawn now because Resize discards
  // the remembered frame.
  EXPECT_EQ(w.Next("abc"), "\x1b[0m\x1b[H\x1b[2J\x1b[1;1Habc");
}

TEST(FrameWriter, OneLineChangeInAFullStyledFrame) {
  const style::Style st =
      style::Style().Bold().Foreground(style::Hex("#ffbf00")).Background(style::Hex("#0a0904"));
  std::string frame;
  for (int r = 0; r < 50; ++r) {
    if (r > 0) frame += "\n";
    // Row 7 is all 'h', and so is row 33 (33 % 26 = 7); the search below finds the earlier one.
    frame += st.Render(std::string(200, static_cast<char>('a' + r % 26)));
  }
  FrameWriter w(200, 50);
  w.Next(frame);
  std::string changed = frame;
  const size_t row7 = changed.find(std::string(200, 'h'));
  // Three characters replace three, so the row stays 200 cells wide and needs no closing erase.
  changed.replace(row7, 3, "XYZ");
  const std::string out = w.Next(changed);
  EXPECT_EQ(out.rfind("\x1b[8;1H", 0), 0u);          // row 8 first ...
  // The first cursor move takes 6 characters, so searching from index 6 looks past it.
  EXPECT_EQ(out.find(";1H", 6), std::string::npos);  // ... and no other row
  EXPECT_EQ(style::StripEscapes(out), "XYZ" + std::string(197, 'h'));
}

}  // namespace
}  // namespace uikit::term
