/*
 * Checks the colour parser and the text styler against tables of exact expected bytes. A hex
 * string becomes a Color, the Color goes into a Style built from chained setters, and Sgr or
 * Render turns that into terminal escape sequences. The width test also relies on Width and
 * StripEscapes, so a change in those can fail it too. EXPECT macros let the remaining rows of a
 * table run after one has failed.
 */
#include "uikit/style/style.hpp"

#include <gtest/gtest.h>

#include "uikit/style/text.hpp"

namespace uikit::style {
namespace {

TEST(Hex, Table) {
  struct Case {
    std::string in;
    Color want;
  };
  // Rejected input must equal a default Color, while each accepted string sets the fourth member
  // to true.
  const Case cases[] = {
      {"#ffbf00", {255, 191, 0, true}},
      {"#050505", {5, 5, 5, true}},
      {"#FFBF00", {255, 191, 0, true}},  // upper case digits
      {"#000000", {0, 0, 0, true}},      // black is a colour, not "none"
      {"ffbf00", {}},                    // no hash sign
      {"#fff", {}},                      // short form is not accepted
      {"#ffbf000", {}},                  // too long
      {"#ffbg00", {}},                   // not a hex digit
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(c.in), c.want) << c.in;
}

TEST(Color, ToHexRoundTrip) {
  // Upper case goes in and lower case comes out: the round trip keeps the colour, not the
  // spelling.
  EXPECT_EQ(Hex("#9A6B00").ToHex(), "#9a6b00");
  EXPECT_EQ(Color{}.ToHex(), "");
}

TEST(Style, Sgr) {
  const Color gold = Hex("#ffbf00");
  const Color surface = Hex("#0a0904");
  struct Case {
    const char* name;
    Style st;
    std::string want;
  };
  // Whole strings are compared, so the order is fixed too: bold, then foreground, then background,
  // all in one sequence. The numbers are decimal: #0a0904 gives 10;9;4.
  const Case cases[] = {
      {"plain", Style(), ""},
      {"padding alone sets no attribute", Style().Padding(1, 1), ""},
      {"fg", Style().Foreground(gold), "\x1b[38;2;255;191;0m"},
      {"bg", Style().Background(surface), "\x1b[48;2;10;9;4m"},
      {"bold fg bg", Style().Bold().Foreground(gold).Background(surface),
       "\x1b[1;38;2;255;191;0;48;2;10;9;4m"},
      {"bold off again", Style().Bold().Bold(false), ""},
      {"invalid colour draws nothing", Style().Foreground(Hex("gold")), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.st.Sgr(), c.want) << c.name;
}

TEST(Style, Render) {
  const Style gold = Style().Foreground(Hex("#ffbf00"));
  // Spelled out by hand instead of taken from Sgr, so that a mistake there cannot cancel itself
  // out.
  const std::string g = "\x1b[38;2;255;191;0m";
  const std::string r = "\x1b[0m";
  // A reset inside the text clears the background as well, so the expected output repeats this
  // sequence after the reset; otherwise the "y" of "x", key, "y" would lose its blue.
  const Style blue_bg = Style().Background(Hex("#0000ff"));
  const std::string b = "\x1b[48;2;0;0;255m";
  struct Case {
    const char* name;
    Style st;
    std::string in, want;
  };
  const Case cases[] = {
      {"plain style leaves text alone", Style(), "abc", "abc"},
      {"plain style still pads", Style().Padding(1, 2), "ab", " ab  "},
      {"one line", gold, "abc", g + "abc" + r},
      {"each line opened and closed", gold, "a\nbc", g + "a" + r + "\n" + g + "bc" + r},
      {"empty line stays empty", gold, "a\n\nb", g + "a" + r + "\n\n" + g + "b" + r},
      {"empty text", gold, "", ""},
      {"padding per line inside the span", blue_bg.Padding(1, 1), "a\nbc",
       b + " a " + r + "\n" + b + " bc " + r},
      {"padding draws an empty line", blue_bg.PaddingLeft(2), "", b + "  " + r},
      {"lines keep their own widths", gold, "abc\nd", g + "abc" + r + "\n" + g + "d" + r},
      {"outer style continues after an inner reset", blue_bg, "x" + g + "key" + r + "y",
       b + "x" + g + "key" + r + b + "y" + r},
      {"short reset form too", blue_bg, "x\x1b[1mk\x1b[my", b + "x\x1b[1mk\x1b[m" + b + "y" + r},
      {"other sequences pass unchanged", blue_bg, "x\x1b[1my", b + "x\x1b[1my" + r},
      {"negative padding is none", gold.PaddingLeft(-3), "a", g + "a" + r},
  };
  for (const auto& c : cases) EXPECT_EQ(c.st.Render(c.in), c.want) << c.name;
}

TEST(Style, RenderedWidthIsTextPlusPadding) {
  const Style st =
      Style().Bold().Foreground(Hex("#e8e0cf")).Background(Hex("#3a2d00")).Padding(1, 1);
  // Five letters plus one blank on each side make 7. The two box characters take three bytes each
  // but one cell, so the next line expects 2 + 2 = 4.
  EXPECT_EQ(Width(st.Render("enter")), 7);
  EXPECT_EQ(Width(st.Render("─│")), 4);
  EXPECT_EQ(StripEscapes(st.Render("a\nbcd")), " a \n bcd ");
}

TEST(Style, ValueSemantics) {
  const Style base = Style().Foreground(Hex("#ff5555"));
  const Style bold = base.Bold();
  EXPECT_FALSE(base.bold());  // setters return copies
  EXPECT_TRUE(bold.bold());
  EXPECT_EQ(bold.fg(), Hex("#ff5555"));
  // The two sides get different amounts so that swapping them would show.
  EXPECT_EQ(base.Padding(2, 3).padding_left(), 2);
  EXPECT_EQ(base.Padding(2, 3).padding_right(), 3);
}

}  // namespace
}  // namespace uikit::style
