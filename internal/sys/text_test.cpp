/*
 * Checks the text helpers with fixed examples, mostly as tables: a loop feeds each row's input to
 * the function and compares the result with the row's expected text. Two tests use an outside
 * judge instead, a real shell for ShellQuote and utf8proc for DecodeRune. The tests share no state
 * and need no order. Several inputs hold NUL or invalid bytes, so the way a string is built can
 * matter as much as its content.
 */
#include "internal/sys/text.hpp"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdio>

namespace varnex::sys {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Expected texts are escaped twice, once for C++ and once by Quote. The NUL row passes its length,
// 5, because a string built from the bare literal would end at "nul".
TEST(Quote, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x1b[31m", "\"\\x1b[31m\""},
      {"\x7f", "\"\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", "\"bad\\xff\""},
      {"\xc2\xa0", "\"\\u00a0\""},          // no-break space is not printable
      {"\xc2\x85", "\"\\u0085\""},          // C1 control
      {"a b", "\"a b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

// The surrogate and 0x110000 are casts because no character literal can name them.
TEST(IsPrint, Table) {
  struct Case {
    char32_t r;
    bool printable;
  };
  const Case cases[] = {
      {U' ', true},           {U'~', true},          {U'a', true},
      {U'\u00e9', true},      {U'\u20ac', true},     {U'\u65e5', true},
      {U'\u0301', true},      // a combining mark
      {U'\U0001F600', true},  // an emoji, a symbol
      {U'\0', false},         {U'\t', false},        {U'\x1f', false},
      {U'\x7f', false},       {U'\u0085', false},    // C1 control
      {U'\u00a0', false},     // no-break space: a space but not the ASCII blank
      {U'\u2028', false},     // line separator
      {U'\u200b', false},     // zero width space: a format character
      {U'\ufeff', false},     {U'\ue000', false},    // private use
      {U'\u0378', false},     // unassigned
      {char32_t(0xD800), false},  // a surrogate
      {char32_t(0x110000), false},
  };
  for (const auto& c : cases) {
    // The cast makes the message show the code point as a hexadecimal number.
    EXPECT_EQ(IsPrint(c.r), c.printable) << std::hex << static_cast<uint32_t>(c.r);
  }
}

// Only the delimiter in use is escaped: here the single quote is and the double quote is not, the
// reverse of Quote.
TEST(QuoteRune, SingleQuotes) {
  EXPECT_EQ(QuoteRune('x'), "'x'");
  EXPECT_EQ(QuoteRune('\''), "'\\''");
  EXPECT_EQ(QuoteRune('"'), "'\"'");
  EXPECT_EQ(QuoteRune('\n'), "'\\n'");
}

TEST(FormatList, Brackets) {
  EXPECT_EQ(FormatList({"info", "-j"}), "[info -j]");
  EXPECT_EQ(FormatList({}), "[]");
  // One empty item reads the same as no items, so the text cannot be turned back into a list.
  EXPECT_EQ(FormatList({""}), "[]");
}

TEST(CommandText, NoTrailingBlank) {
  EXPECT_EQ(CommandText("docker", {}), "docker");
  EXPECT_EQ(CommandText("docker", {"ps", "-a"}), "docker ps -a");
}

// In "it's" the quoted part closes after it, \' adds a bare quote, and a new quoted part opens for
// s. A lone quote therefore has an empty quoted part on both sides.
TEST(ShellQuote, Table) {
  struct Case {
    std::string word, want;
  };
  const Case cases[] = {
      {"", "''"},
      {"docker", "'docker'"},
      {"it's", R"('it'\''s')"},
      {"'", R"(''\''')"},
      {"a b$(id)`x`\\", "'a b$(id)`x`\\'"},
      {"line\nbreak", "'line\nbreak'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellQuote(c.word), c.want) << Quote(c.word);
}

// The words cover what a shell would otherwise expand, split or drop: variables, backquotes,
// globs, blanks and a final line feed. printf '%s' adds nothing of its own, so the output can be
// compared byte for byte.
TEST(ShellQuote, ShellReadsTheWordBack) {
  const std::string words[] = {"",      "plain", "it's", "''", "a b\tc", "$HOME `id` \\ \"q\"",
                               "*?[x]", "\n"};
  for (const auto& word : words) {
    // The shell's own reading is the contract, so a real one reads it.
    const std::string line = "printf '%s' " + ShellQuote(word);
    FILE* f = ::popen(line.c_str(), "r");
    // Stops the test here, since reading from a null stream would crash.
    ASSERT_NE(f, nullptr);
    std::string got;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) got.append(buf, n);
    // Comes after the read loop has reached the end of the output; closing earlier could cut
    // printf off and change its status.
    EXPECT_EQ(::pclose(f), 0);
    EXPECT_EQ(got, word) << line;
  }
}

// Once a larger unit appears, the smaller ones stay even at zero: 120 s is 2m0s. 3661 s and 10 ms
// split into 3600 s, 60 s and 1.01 s, giving 1h1m1.01s.
TEST(FormatSpan, Table) {
  struct Case {
    nanoseconds d;
    std::string want;
  };
  const Case cases[] = {
      {nanoseconds(0), "0s"},
      {milliseconds(250), "250ms"},
      {milliseconds(1500), "1.5s"},
      {milliseconds(12001), "12.001s"},
      {milliseconds(64500), "1m4.5s"},
      {seconds(120), "2m0s"},
      {seconds(3600), "1h0m0s"},
      {seconds(3661) + milliseconds(10), "1h1m1.01s"},
      {nanoseconds(1500), "1.5\xc2\xb5s"},
      {nanoseconds(7), "7ns"},
      {milliseconds(-250), "-250ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSpan(c.d), c.want);
}

// The first two inputs lie one nanosecond apart, on either side of the tie at 12000.5 ms. The
// negative tie, -1.5 ms, goes to -2, not -1.
TEST(RoundToMillis, HalvesAwayFromZero) {
  EXPECT_EQ(RoundToMillis(nanoseconds(12000499999)), milliseconds(12000));
  EXPECT_EQ(RoundToMillis(nanoseconds(12000500000)), milliseconds(12001));
  EXPECT_EQ(RoundToMillis(nanoseconds(-1500000)), milliseconds(-2));
  EXPECT_EQ(RoundToMillis(nanoseconds(499999)), milliseconds(0));
  EXPECT_EQ(FormatSpan(RoundToMillis(nanoseconds(200400000))), "200ms");
}

// A ".." above the root vanishes, but one that leads out of a relative path stays: in "a/../.."
// the first cancels a and the second remains. "~" is an ordinary name and is not expanded.
TEST(CleanPath, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", "."},          {"/", "/"},           {"a/b/", "a/b"},      {"//a//b", "/a/b"},
      {"/a/./b", "/a/b"}, {"/a/b/..", "/a"},    {"/a/../..", "/"},    {"a/../..", ".."},
      {"../a/..", ".."},  {"./", "."},          {"/../x", "/x"},      {"a/b/../../c", "c"},
      {"~/varnex", "~/varnex"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(Paths, JoinDirBase) {
  EXPECT_EQ(JoinPath("/home/u", "varnex"), "/home/u/varnex");
  // The empty element is skipped, then ".." takes b away: /a/b/../c becomes /a/c.
  EXPECT_EQ(JoinPath({"/a", "", "b/", "../c"}), "/a/c");
  EXPECT_EQ(DirName("/a/b/c.env"), "/a/b");
  EXPECT_EQ(DirName("c.env"), ".");
  EXPECT_EQ(BaseName("/a/b/c.env"), "c.env");
  EXPECT_EQ(BaseName("/a/b/"), "b");
  EXPECT_TRUE(IsAbsPath("/x"));
  EXPECT_FALSE(IsAbsPath("x/y"));
}

TEST(Utf8, CutNeverSplitsACharacter) {
  // The literal is split because c and d are hex digits and would be read as part of the \xa9
  // escape.
  const std::string s = "ab\xc3\xa9" "cd";  // "abécd"
  // The é fills bytes 2 and 3, so a limit of 3 would halve it and the cut moves back to 2.
  EXPECT_EQ(CutUTF8(s, 3), "ab");
  EXPECT_EQ(CutUTF8(s, 4), "ab\xc3\xa9");
  EXPECT_EQ(CutUTF8(s, 100), s);
  const std::string euro = "\xe2\x82\xac\xe2\x82\xac";
  EXPECT_EQ(CutUTF8(euro, 5), "\xe2\x82\xac");
  // When even the first character does not fit, the result is empty, so a loop that cuts pieces
  // off must not count on progress.
  EXPECT_EQ(CutUTF8(euro, 2), "");
}

// The decoder against utf8proc's own validation, over every string of one to
// three bytes and the four-byte forms around every lead byte's limits.
TEST(Utf8, DecodeRuneAgreesWithUtf8proc) {
  // Puts utf8proc's answer into DecodeRune's terms: an error becomes U+FFFD with length 1,
  // whatever the number of bytes looked at.
  auto reference = [](std::string_view s, size_t* len) -> char32_t {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                              static_cast<utf8proc_ssize_t>(s.size()), &cp);
    if (n <= 0 || cp < 0) {
      *len = 1;
      return 0xFFFD;
    }
    *len = static_cast<size_t>(n);
    return static_cast<char32_t>(cp);
  };
  int mismatches = 0;
  auto check = [&](const std::string& s) {
    size_t got_len = 0, want_len = 0;
    const char32_t got = DecodeRune(s, 0, &got_len);
    const char32_t want = reference(s, &want_len);
    // Every mismatch is counted, but only the first ten are printed, so a broken decoder does not
    // flood the log.
    if ((got != want || got_len != want_len) && ++mismatches <= 10) {
      ADD_FAILURE() << Quote(s) << ": got U+" << std::hex << static_cast<uint32_t>(got) << "/"
                    << got_len << ", want U+" << static_cast<uint32_t>(want) << "/" << want_len;
    }
  };
  std::string s;
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      check({static_cast<char>(a), static_cast<char>(b)});
      // A lead byte below 0xE0 starts at most a two-byte character, so further bytes cannot change
      // the answer at offset 0. The 0xF0 test below does the same for three bytes.
      if (a < 0xE0) continue;
      for (int c = 0; c < 256; ++c) {
        s = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        check(s);
        if (a < 0xF0) continue;
        // 0x80 and 0xBF are the ends of the continuation range, 0x8F and 0x90 lie inside it, and
        // 0x41 and 0xC0 fall outside. Trying all 256 values here would multiply the longest part
        // of the run.
        for (int d : {0x41, 0x80, 0x8F, 0x90, 0xBF, 0xC0}) {
          check(s + static_cast<char>(d));
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  size_t len = 0;
  // The length counts from the offset, so it is 2 and not 3.
  EXPECT_EQ(DecodeRune("x\xc3\xa9", 1, &len), U'\u00e9');  // from an offset
  EXPECT_EQ(len, 2u);
}

TEST(Utf8, SanitizeRemovesControls) {
  // Only the control characters go; the rest of the escape sequence stays as plain text, unlike
  // with StripTerminalEscapes.
  EXPECT_EQ(SanitizeText("a\x1b[31mred\x07\r"), "a[31mred");
  EXPECT_EQ(SanitizeText("x\ty\nz"), "x yz");
  EXPECT_EQ(SanitizeText("x\ny", true), "x\ny");
  EXPECT_EQ(SanitizeText("bad\xff!"), "bad\xef\xbf\xbd!");
  // C2 9B is one character, the C1 control U+009B, so both bytes disappear together.
  EXPECT_EQ(SanitizeText("c1\xc2\x9b[2J"), "c1[2J");
  EXPECT_TRUE(ValidUTF8("caf\xc3\xa9"));
  EXPECT_FALSE(ValidUTF8("\xc3"));
  EXPECT_EQ(ToValidUTF8("a\xc3"), "a\xef\xbf\xbd");
}

TEST(Strings, Helpers) {
  EXPECT_EQ(TrimSpace("  a b \t\n"), "a b");
  EXPECT_EQ(Split("a||b", "|"), (std::vector<std::string>{"a", "", "b"}));
  // Split keeps empty fields, so even an empty text yields one; Fields drops them.
  EXPECT_EQ(Split("", "|"), (std::vector<std::string>{""}));
  EXPECT_EQ(Fields("  a  b\tc "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(EqualFold("TRUE", "true"));
  EXPECT_TRUE(AllOf("abc-1.2", "-."));
  EXPECT_FALSE(AllOf("a b", "-."));
  // The explicit length keeps the NUL inside the text, which shows that the check does not stop
  // there.
  EXPECT_FALSE(AllOf(std::string("a\0b", 3), "-."));
}

}  // namespace
}  // namespace varnex::sys

namespace varnex::sys {
namespace {

TEST(IsUnicodeSpace, Table) {
  for (char32_t r : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', char32_t(0x85), char32_t(0xA0),
                     char32_t(0x1680), char32_t(0x2000), char32_t(0x200A), char32_t(0x2028),
                     char32_t(0x2029), char32_t(0x202F), char32_t(0x205F), char32_t(0x3000)}) {
    EXPECT_TRUE(IsUnicodeSpace(r)) << static_cast<uint32_t>(r);
  }
  // U+200B directly follows the U+2000-U+200A spaces but is a format character, not white space.
  for (char32_t r : {U'a', U'_', char32_t(0), char32_t(0x1F), char32_t(0x200B), char32_t(0x200D),
                     char32_t(0xFEFF), char32_t(0xFFFD)}) {
    EXPECT_FALSE(IsUnicodeSpace(r)) << static_cast<uint32_t>(r);
  }
}

TEST(StripTerminalEscapes, SequencesGoTextStays) {
  struct Case {
    const char* what;
    std::string in, want;
  };
  // Some literals are split after an escape because the next character, such as the a of "after"
  // or the 7, is a hex digit and would be read into it.
  const Case cases[] = {
      {"plain text", "docker: Error", "docker: Error"},
      {"colours", "\x1b[1;31mERROR\x1b[0m: no", "ERROR: no"},
      {"cursor movement and erase", "\x1b[2K\x1b[1Gpulling", "pulling"},
      {"private modes", "\x1b[?25lhidden\x1b[?25h", "hidden"},
      {"a title ended by BEL", "\x1b]0;vllm\x07" "after", "after"},
      {"a hyperlink ended by ST", "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"a charset designation", "\x1b(Bplain", "plain"},
      {"a two-byte sequence", "\x1b" "7saved\x1b" "8", "saved"},
      {"a sequence cut off at the end", "text\x1b[31", "text"},
      {"a lone escape at the end", "text\x1b", "text"},
      {"UTF-8 stays", "caf\xc3\xa9 \xe2\x80\x94 ok", "caf\xc3\xa9 \xe2\x80\x94 ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripTerminalEscapes(c.in), c.want) << c.what;
}

// In "done\r   \r" only blanks follow either return, so neither starts a new text and "done" is
// still what shows; the blanks and returns after it are dropped.
TEST(ShownPart, WhatACarriageReturnLeft) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"10%\r50%\r100%", "100%"},
      {"done 100%\r", "done 100%"},
      {"done\r   \r", "done"},
      {"\r\r", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownPart(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace varnex::sys
