/*
 * Runs the text helpers on fixed inputs and compares whole strings, with no model or probe
 * involved. The expected texts are the wording users see, so a change of wording in the helpers
 * has to be made here too.
 */
#include "internal/frontend/checks/check_common.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace varnex::frontend {
namespace {

using namespace std::chrono_literals;

TEST(CheckText, Durations) {
  const struct {
    std::chrono::nanoseconds d;
    std::string want;
  } cases[] = {
      {0ns, "0s"},           {250ms, "250ms"},      {1500ms, "1.5s"},
      {62250ms, "1m2.25s"},  {3600s, "1h0m0s"},     {1499us, "1ms"},
      {1500us, "2ms"},       {12001ms, "12.001s"},
  };
  // The nanosecond count in the message tells which row failed. The rows 1499us and 1500us pin the
  // rounding: the first falls to 1ms, the second rises to 2ms.
  for (const auto& c : cases) EXPECT_EQ(durationText(c.d), c.want) << c.d.count();
}

TEST(CheckText, BodyLinesIndentAndCap) {
  std::string twenty;
  for (int i = 1; i <= 20; i++) twenty += "line " + std::to_string(i) + "\n";
  Lines got = probeBodyLines(twenty);
  // Twenty lines against the cap of 12 leave 12 rows and the truncation mark.
  ASSERT_EQ(got.size(), 13u);
  EXPECT_EQ(got.front(), "  line 1");
  EXPECT_EQ(got[11], "  line 12");
  EXPECT_EQ(got.back(), "  …(truncated)");

  EXPECT_EQ(probeBodyLines("a\nb\n\n\n"), (Lines{"  a", "  b"}));
  EXPECT_EQ(bodyLines("1\n2\n3\n4", 4), (Lines{"  1", "  2", "  3", "  4"}));
  EXPECT_EQ(bodyLines("1\n2\n3\n4\n5", 4), (Lines{"  1", "  2", "  3", "  4", "  …(truncated)"}));
  // Output from outside is drawn as plain text.
  EXPECT_EQ(bodyLines("\x1b[31mred\x1b[0m\tx", 4), (Lines{"  red x"}));
}

TEST(CheckText, PCIeLinkAndVerdict) {
  EXPECT_EQ(pcieLinkText("32.0 GT/s PCIe", "16"), "32.0 GT/s PCIe x16");
  EXPECT_EQ(pcieLinkText("16.0 GT/s PCIe", "x8"), "16.0 GT/s PCIe x8");
  EXPECT_EQ(pcieLinkText("unknown", "unknown"), "unknown (not readable)");
  EXPECT_EQ(pcieLinkText("2.5 GT/s", ""), "2.5 GT/s, width unknown");
  EXPECT_EQ(pcieLinkText("unknown", "16"), "speed unknown, x16");
  // The plain numbers must stay equal to the probe's verdict constants; 0 and 9 both take the
  // default branch.
  EXPECT_EQ(pcieVerdictLabel(1), "OK (Gen5)");
  EXPECT_EQ(pcieVerdictLabel(2), "WARN — Gen4 (Apply PCIe downgrade fix may restore Gen5)");
  EXPECT_EQ(pcieVerdictLabel(3), "WARN — below Gen4");
  EXPECT_EQ(pcieVerdictLabel(0), "UNKNOWN (root port unresolved)");
  EXPECT_EQ(pcieVerdictLabel(9), "UNKNOWN (root port unresolved)");
  EXPECT_FALSE(isAllASCIIDigits(""));
  EXPECT_FALSE(isAllASCIIDigits("１６"));
}

}  // namespace
}  // namespace varnex::frontend
