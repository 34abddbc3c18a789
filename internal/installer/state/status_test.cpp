/*
 * Checks the text, rank and comparison of statuses through tables of cases. Values that are no
 * enumerator are fed in on purpose, since the default branches must take them.
 */
#include "internal/installer/state/status.hpp"

#include <gtest/gtest.h>

namespace varnex::installer {
namespace {

TEST(StatusTest, TextOfEveryValue) {
  struct Case {
    int value;
    std::string_view want;
  } cases[] = {
      {0, "\u2014"}, {1, "OK"}, {2, "WARN"}, {3, "BAD"}, {4, "\u2014"}, {-1, "\u2014"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusText(static_cast<Status>(c.value)), c.want) << c.value;
  }
}

TEST(StatusTest, WorstKeepsTheHigherRankAndTiesKeepTheFirst) {
  // Status has int as its fixed underlying type, so casting 9 is well defined. It ranks 0, level
  // with kStatusUnknown, which lets the two tie cases show that the first argument is returned.
  const Status other = static_cast<Status>(9);
  struct Case {
    Status a, b, want;
    const char* why;
  } cases[] = {
      {kStatusOK, kStatusWarn, kStatusWarn, "warn beats ok"},
      {kStatusWarn, kStatusOK, kStatusWarn, "ok never lowers warn"},
      {kStatusWarn, kStatusBad, kStatusBad, "bad beats warn"},
      {kStatusBad, kStatusWarn, kStatusBad, "warn never lowers bad"},
      {kStatusUnknown, kStatusOK, kStatusOK, "ok beats undetermined"},
      {kStatusOK, kStatusUnknown, kStatusOK, "undetermined never replaces"},
      {kStatusUnknown, other, kStatusUnknown, "a tie of rank 0 keeps a"},
      {other, kStatusUnknown, other, "a tie of rank 0 keeps a, even an odd value"},
      {other, kStatusOK, kStatusOK, "odd values rank below ok"},
      {kStatusBad, kStatusBad, kStatusBad, "equal"},
  };
  // The message names the failing row, as the values alone would not.
  for (const auto& c : cases) {
    EXPECT_EQ(worst(c.a, c.b), c.want) << c.why;
  }
  EXPECT_EQ(rank(other), 0);
  EXPECT_EQ(rank(kStatusBad), 3);
}

}  // namespace
}  // namespace varnex::installer
