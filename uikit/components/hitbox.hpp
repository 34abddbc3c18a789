#pragma once

// Clickable rectangles of a row of tab chips.

#include <string>
#include <string_view>
#include <vector>

namespace uikit::components {

/// A rectangle in cells, `X` and `Y` counted from the top-left cell of the
/// row of tabs it belongs to.
struct HitBox {
  std::string Label;
  int X = 0;
  int Y = 0;
  int W = 0;
  int H = 0;

  bool operator==(const HitBox&) const = default;
};

/// One box per label, in order: at a running offset from 0, row 0, the
/// label's width + 4 wide and 3 high; each box moves the offset by the
/// label's width + 5 (the chip and one cell of gap).
std::vector<HitBox> Hitboxes(const std::vector<std::string>& labels);

/// The `Label` of the first box with X <= x < X+W and Y <= y < Y+H; "" when
/// no box holds the point.
std::string HitTest(const std::vector<HitBox>& boxes, int x, int y);

}  // namespace uikit::components
