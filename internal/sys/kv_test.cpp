/*
 * Pins down how KEY=value text is read: which lines are skipped, what is trimmed at which level,
 * and that one overlong line fails the whole text.
 */
#include "internal/sys/kv.hpp"

#include <gtest/gtest.h>

namespace varnex::sys {
namespace {

TEST(ReadKVLines, SkipsBlankCommentsAndLeadingEquals) {
  auto read = ReadKVLines("  # comment\n\nA=1\n=nokey\nnoequals\n B = two = 2 \r\n");
  ASSERT_TRUE(read.ok());
  const auto& lines = *read;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].key, "A");
  EXPECT_EQ(lines[0].value, "1");
  // Only the line's outer blanks are gone; those beside the first "=" stay, and the second "="
  // belongs to the value.
  EXPECT_EQ(lines[1].key, "B ");
  EXPECT_EQ(lines[1].value, " two = 2");
}

TEST(EnvMap, TrimsUnquotesAndLaterWins) {
  auto m = EnvMap::Parse(
      "IMAGE=\"intel/x:1\"\nPORT= '8000' \nQ=\"\nMIXED=\"a'\nIMAGE=second\nEMPTY=\"\"\n");
  EXPECT_EQ(m.Get("IMAGE"), "second");
  EXPECT_EQ(m.Get("PORT"), "8000");
  EXPECT_EQ(m.Get("Q"), "\"");
  EXPECT_EQ(m.Get("MIXED"), "\"a'");
  EXPECT_EQ(m.Get("EMPTY"), "");
  EXPECT_TRUE(m.Has("EMPTY"));
  EXPECT_FALSE(m.Has("MISSING"));
  // Six lines give five entries, since the second IMAGE replaces the first one's value in place.
  ASSERT_EQ(m.entries().size(), 5u);
  EXPECT_EQ(m.entries()[0].first, "IMAGE");
}

TEST(ReadKVLines, OverlongLineIsTheError) {
  std::string text = "A=1\nB=" + std::string(1 << 20, 'x') + "\nC=3\n";
  auto lines = ReadKVLines(text);
  ASSERT_FALSE(lines.ok());
  EXPECT_EQ(lines.error().message(), "line too long (1 MiB or more)");
}

}  // namespace
}  // namespace varnex::sys
