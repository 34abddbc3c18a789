/*
 * Compares box placement with literal rectangles, then hands boxes built by Hitboxes to HitTest
 * and probes their edges, the gap and an overlap.
 */
#include "uikit/components/hitbox.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace uikit::components {
namespace {

TEST(Hitboxes, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> labels;
    std::vector<HitBox> want;
  };
  // Widths are cells, not bytes: "日本" measures 4, so its box is 8 wide. It starts at 18 because
  // "Runtime" starts at 6 and moves the offset by 7 + 5.
  const Case cases[] = {
      {"two tabs", {"Home", "Logs"}, {{"Home", 0, 0, 8, 3}, {"Logs", 9, 0, 8, 3}}},
      {"widths follow the labels",
       {"A", "Runtime", "日本"},
       {{"A", 0, 0, 5, 3}, {"Runtime", 6, 0, 11, 3}, {"日本", 18, 0, 8, 3}}},
      {"no labels", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Hitboxes(c.labels), c.want) << c.name;
}

TEST(HitTest, Table) {
  // These boxes cover x 0 to 7 and 9 to 16, both on y 0 to 2, so x 8, x 17 and y 3 each fall just
  // outside.
  const std::vector<HitBox> tabs = Hitboxes({"Home", "Logs"});
  // Boxes that overlap: the first one in order wins.
  const std::vector<HitBox> overlapping = {{"first", 0, 0, 4, 1}, {"second", 2, 0, 4, 1}};
  struct Case {
    const char* name;
    const std::vector<HitBox>* boxes;
    int x, y;
    std::string want;
  };
  const Case cases[] = {
      {"top-left cell of the first box", &tabs, 0, 0, "Home"},
      {"last cell of the first box", &tabs, 7, 2, "Home"},
      {"the gap between boxes", &tabs, 8, 0, ""},
      {"bottom row of the second box", &tabs, 9, 2, "Logs"},
      {"below the boxes", &tabs, 9, 3, ""},
      {"right of the last box", &tabs, 17, 0, ""},
      {"left of the first box", &tabs, -1, 0, ""},
      {"above the boxes", &tabs, 0, -1, ""},
      {"first box in order wins", &overlapping, 3, 0, "first"},
      {"second where only it holds the point", &overlapping, 4, 0, "second"},
  };
  for (const auto& c : cases) EXPECT_EQ(HitTest(*c.boxes, c.x, c.y), c.want) << c.name;
  EXPECT_EQ(HitTest({}, 0, 0), "");
}

}  // namespace
}  // namespace uikit::components
