#include "uikit/components/footer.hpp"

#include "uikit/components/cells.hpp"

namespace uikit::components {
namespace {

std::vector<detail::cell> footerCells(const std::vector<Command>& cmds, bool withLabels,
                                      const theme::Theme& th) {
  std::vector<detail::cell> cells;
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (i > 0) cells.push_back(detail::sc("  ", th.TextStyle()));
    cells.push_back(detail::pc(Keycap(cmds[i].Key, th)));
    if (withLabels && !cmds[i].Label.empty()) {
      cells.push_back(detail::sc(" " + cmds[i].Label, th.TextStyle()));
    }
  }
  return cells;
}

// The rank of a hint when room runs out: lower ranks are left out first.
// The keys any list answers go first, then the screen's own keys from the
// right, then the scroll keys (named only while the window can move, and
// "↓ N more" alone does not say how), then the first hint (a text input's
// "type", a screen's main key), and "?" last: help lists every key.
int importance(const Command& c, bool first) {
  if (c.Key == "?") return 6;
  if (first) return 5;
  if (c.Key == "q") return 0;
  if (c.Key == "click") return 1;
  if (c.Key == "↑/↓" || c.Key == "←/→") return 2;
  if (c.Key.rfind("pg", 0) == 0 || c.Key.rfind("Pg", 0) == 0) return 4;
  return 3;
}

// The hint to leave out next: the lowest rank, the rightmost of it.
// `hints.size()` when only one is left.
size_t leastImportant(const std::vector<Command>& hints, const Command* first) {
  if (hints.size() <= 1) return hints.size();
  size_t pick = hints.size();
  int rank = 1 << 30;
  for (size_t i = 0; i < hints.size(); i++) {
    const int r = importance(hints[i], first != nullptr && &hints[i] == first);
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

  // Labels are measured once; hints are left out, least important first,
  // only while they do not fit, and the caps-only row is the last resort.
  std::vector<detail::cell> cells = footerCells(cmds, true, th);
  if (width < detail::cellsWidth(cells)) {
    std::vector<Command> kept = cmds;
    // The first hint keeps its place at the front while it stays.
    bool firstKept = !kept.empty();
    const auto next = [&] { return leastImportant(kept, firstKept ? &kept.front() : nullptr); };
    for (size_t drop = next(); drop < kept.size(); drop = next()) {
      if (drop == 0) firstKept = false;
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(drop));
      cells = footerCells(kept, true, th);
      if (detail::cellsWidth(cells) <= width) break;
    }
    if (width < detail::cellsWidth(cells)) cells = footerCells(cmds, false, th);
  }
  return rule + "\n" + detail::renderCells(width, th.StatusBarBg, cells);
}

}  // namespace uikit::components
