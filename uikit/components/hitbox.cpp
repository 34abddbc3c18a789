/*
 * Lays labels out left to right as separate cell rectangles, and maps a point back to a label by
 * scanning them in order.
 */
#include "uikit/components/hitbox.hpp"

#include "uikit/layout/layout.hpp"

namespace uikit::components {

std::vector<HitBox> Hitboxes(const std::vector<std::string>& labels) {
  std::vector<HitBox> boxes;
  boxes.reserve(labels.size());
  int x = 0;
  for (const std::string& label : labels) {
    const int w = layout::Width(label);
    boxes.push_back(HitBox{label, x, 0, w + 4, 3});
    // "Home" measures 4, so its box covers cells 0 to 7 and the next starts at 9.
    x += w + 5;
  }
  return boxes;
}

std::string HitTest(const std::vector<HitBox>& boxes, int x, int y) {
  for (const HitBox& b : boxes) {
    if (b.X <= x && x < b.X + b.W && b.Y <= y && y < b.Y + b.H) return b.Label;
  }
  return "";
}

}  // namespace uikit::components
