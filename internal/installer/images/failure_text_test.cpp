// What a container job's failure keeps of the lines the container printed:
// the line a reader needs, in any script, with nothing invisible left in it
// and never longer than a bound.

#include <gtest/gtest.h>

#include <string>

#include "internal/installer/images/oplog.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

TEST(ContainerOutputLine, WhatAReaderIsShown) {
  struct Case {
    const char* what;
    std::string line;
    std::string meaningful;  ///< "" for a line that says nothing
  };
  const Case cases[] = {
      {"direction overrides and isolates go",
       "Error: file \u202Egnp.exe\u202C \u2066a\u2069\u2067b\u2068\u202A\u202B\u202D",
       "Error: file gnp.exe ab"},
      {"zero-width spaces, joiners and marks go", "Err\u200Bor\u200C\u200D\u200E\u200F: x",
       "Error: x"},
      {"a line of nothing but invisible controls says nothing", "\u200B\u202E\u2066 \u200F", ""},
      {"a Cyrillic message", "Ошибка: нет места на диске", "Ошибка: нет места на диске"},
      {"a CJK message", "错误：磁盘空间不足", "错误：磁盘空间不足"},
      {"Greek digits and letters without ASCII", "  Σφάλμα ٣  ", "Σφάλμα ٣"},
      {"a bar of block characters says nothing", "████████▌      ", ""},
      {"box drawing says nothing", "━━━━━━━━━━ ─── •", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(meaningfulLine(c.line), c.meaningful);
  }
}

TEST(ContainerOutputLine, EveryInvisibleFormatCharacterGoes) {
  // Format characters (Unicode category Cf) show nothing yet change what is
  // read or how it is laid out; visible neighbours of theirs stay.
  struct Case {
    const char* what;
    std::string line;
    std::string clean;
  };
  const Case cases[] = {
      {"a byte order mark first", "\uFEFFError: no space left", "Error: no space left"},
      {"a byte order mark inside a word", "Err\uFEFFor: x", "Error: x"},
      {"word joiner and invisible operators", "a\u2060b\u2061c\u2062d\u2063e\u2064f", "abcdef"},
      {"the soft hyphen", "down\u00ADload failed", "download failed"},
      {"the Arabic letter mark and the Mongolian vowel separator", "x\u061Cy\u180Ez", "xyz"},
      {"interlinear annotation marks", "\uFFF9base\uFFFAruby\uFFFB", "baseruby"},
      {"tag characters beyond the first plane", "flag\U000E0067\U000E0062\U000E007F!",
       "flag!"},
      {"a shorthand format control", "a\U0001BCA0b", "ab"},
      {"what shows stays: no-break space, a variation selector, accents",
       "caf\u00E9\u00A0\u2764\uFE0F", "caf\u00E9\u00A0\u2764\uFE0F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sys::StripInvisibleControls(c.line), c.clean);
    EXPECT_EQ(cleanOutputLine(c.line), c.clean);
  }
  EXPECT_EQ(meaningfulLine("\uFEFF\u2060\u00AD \U000E0001"), "") << "nothing visible says nothing";
}

TEST(ContainerOutputLine, ResolverWordingsGetTheNoNetworkHint) {
  const std::string words[] = {
      "wget: bad address 'huggingface.co'",
      "socket.gaierror: [Errno -2] Name or service not known",
      "OSError: [Errno -3] Temporary failure in name resolution",
      "curl: (6) Could not resolve host: huggingface.co",
      "OSError: [Errno 101] Network is unreachable",
  };
  sys::CmdResult exited;
  exited.ExitCode = 1;
  exited.Err = "docker exited with status 1";
  for (const auto& line : words) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(showsNoNetwork(line));
    EXPECT_EQ(withPrintedLine(exited.Err, exited, meaningfulLine(line)),
              exited.Err + ": " + line + " " + std::string(kNoNetworkHint));
  }
}

TEST(ContainerOutputLine, AFailureTextIsBounded) {
  // 3,001 bytes, mostly three-byte characters: the cut at 400 bytes falls
  // inside one and keeps none of it.
  std::string line = "xx";
  for (int i = 0; i < 999; ++i) line += "€";
  line += "ab";
  ASSERT_EQ(line.size(), 3001u);
  sys::CmdResult exited;
  exited.ExitCode = 125;
  exited.Err = "docker exited with status 125";
  std::string want_line = "xx";
  for (int i = 0; i < 132; ++i) want_line += "€";
  want_line += "…";
  EXPECT_EQ(boundedLine(line), want_line);
  EXPECT_EQ(withPrintedLine(exited.Err, exited, line), exited.Err + ": " + want_line);
}

}  // namespace
}  // namespace varnex::installer
