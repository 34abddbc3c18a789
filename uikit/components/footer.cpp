#include "uikit/components/footer.hpp"

#include "uikit/components/cells.hpp"

namespace uikit::components {
namespace {

// The row's cells: each key cap, then " " and its label when it has one.
std::vector<detail::cell> footerCells(const std::vector<Command>& cmds, const theme::Theme& th) {
  std::vector<detail::cell> cells;
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (i > 0) cells.push_back(detail::sc("  ", th.TextStyle()));
    cells.push_back(detail::pc(Keycap(cmds[i].Key, th)));
    if (!cmds[i].Label.empty()) {
      cells.push_back(detail::sc(" " + cmds[i].Label, th.TextStyle()));
    }
  }
  return cells;
}

// The rank of a hint when room runs out: the label of a lower rank is left
// out first. The keys any list answers go first, then the screen's own keys
// from the right, then the scroll keys (named only while the window can
// move, and "↓ N more" alone does not say how), then the first hint (a text
// input's "type", a screen's main key), and "?" last: help lists every key.
int importance(const Command& c, bool first) {
  if (c.Key == "?") return 6;
  if (first) return 5;
  if (c.Key == "q") return 0;
  if (c.Key == "click") return 1;
  if (c.Key.rfind("↑/↓", 0) == 0 || c.Key == "←/→") return 2;
  if (c.Key.rfind("pg", 0) == 0 || c.Key.rfind("Pg", 0) == 0) return 4;
  return 3;
}

// The hint whose label goes next: the lowest rank among those still
// labelled, the rightmost of it; `cmds.size()` when no label is left.
size_t nextLabelToDrop(const std::vector<Command>& cmds) {
  size_t pick = cmds.size();
  int rank = 1 << 30;
  for (size_t i = 0; i < cmds.size(); i++) {
    if (cmds[i].Label.empty()) continue;
    const int r = importance(cmds[i], i == 0);
    if (r <= rank) {
      rank = r;
      pick = i;
    }
  }
  return pick;
}

}  // namespace

std::string Keycap(std::string_view key, const theme::Theme& th) {
  return detail::solidPill(key, th.KeycapBg, th.KeycapText);
}

std::string Footer(const std::vector<Command>& cmds, int width, const theme::Theme& th) {
  std::string rule;
  for (int i = 0; i < width; ++i) rule += "─";
  rule = th.Fg(th.Border).Background(th.Background).Render(rule);

  // Labels are measured once; while the row does not fit, labels are left
  // out one by one, least needed first. Every key stays: the row ends as
  // key caps alone when no label is left.
  std::vector<detail::cell> cells = footerCells(cmds, th);
  if (width < detail::cellsWidth(cells)) {
    std::vector<Command> shown = cmds;
    for (size_t drop = nextLabelToDrop(shown); drop < shown.size(); drop = nextLabelToDrop(shown)) {
      shown[drop].Label.clear();
      cells = footerCells(shown, th);
      if (detail::cellsWidth(cells) <= width) break;
    }
  }
  return rule + "\n" + detail::renderCells(width, th.StatusBarBg, cells);
}

}  // namespace uikit::components
