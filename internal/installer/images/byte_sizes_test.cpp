/*
 * Checks the exact text of sizes and progress lines, one table of cases per function. The helpers
 * that choose the unit, round and trim are reached only through these two functions.
 */
#include "internal/installer/images/byte_sizes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace varnex::installer {
namespace {

// The halves are real ties, since 2.5 and 3.5 are exact in binary. 999999999 is below a gigabyte,
// so it is divided by 1000000, rounds to "1000.0" and loses its ".0".
TEST(FormatBytesHuman, DecimalUnitsChosenBeforeRounding) {
  struct Case {
    int64_t n;
    const char* want;
    const char* shows;
  } cases[] = {
      {0, "0 B", "zero"},
      {999, "999 B", "below a kilobyte stays in bytes"},
      {1000, "1 KB", "a kilobyte is 1000 bytes"},
      {1499, "1 KB", "kilobytes have no decimals"},
      {2500, "2 KB", "an exact half goes to the even neighbour (down)"},
      {3500, "4 KB", "an exact half goes to the even neighbour (up)"},
      {999999, "1000 KB", "the unit is chosen before rounding"},
      {1000000, "1 MB", "a whole megabyte drops its .0"},
      {1500000, "1.5 MB", "megabytes keep one decimal"},
      {999999999, "1000 MB", "rounding up does not change the unit"},
      {1000000000, "1.00 GB", "gigabytes keep both decimals, zeros too"},
      {12345678901, "12.35 GB", "gigabytes round to two decimals"},
      {5000000000000, "5000.00 GB", "there is no terabyte"},
      {-5, "0 B", "a negative count counts as zero"},
      {std::numeric_limits<int64_t>::min(), "0 B", "the most negative count too"},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ does not end the test, so the later rows still run, and the message names the rule
    // that broke.
    EXPECT_EQ(FormatBytesHuman(c.n), c.want) << c.shows;
  }
}

// In the last row 4500 / 1000 = 4.5 rounds to the even 4, while the percentage comes from the raw
// counts: 4500 / 3000 gives 150.0, not the 133.3 of the rounded sizes.
TEST(FormatDownloadProgress, BothSizesInTheTotalsUnit) {
  struct Case {
    int64_t done, total;
    const char* want;
    const char* shows;
  } cases[] = {
      {500, 0, "Downloaded 500 B", "unknown total"},
      {2500000, -1, "Downloaded 2.5 MB", "a negative total is unknown too"},
      {500000000, 2000000000, "Downloaded 0.50 GB / 2.00 GB \u00b7 25.0%",
       "the done count is shown in the total's unit"},
      {0, 5000000, "Downloaded 0 MB / 5 MB \u00b7 0.0%", "nothing yet"},
      {1, 3, "Downloaded 1 B / 3 B \u00b7 33.3%", "one decimal of percent"},
      {-7, 3, "Downloaded 0 B / 3 B \u00b7 0.0%", "a negative done counts as zero"},
      {4500, 3000, "Downloaded 4 KB / 3 KB \u00b7 150.0%", "more than the total is not capped"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDownloadProgress(c.done, c.total), c.want) << c.shows;
  }
}

}  // namespace
}  // namespace varnex::installer
