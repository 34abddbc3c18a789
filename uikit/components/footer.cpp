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

}  // namespace

std::string Keycap(std::string_view key, const theme::Theme& th) {
  return detail::solidPill(key, th.KeycapBg, th.KeycapText);
}

std::string Footer(const std::vector<Command>& cmds, int width, const theme::Theme& th) {
  std::string rule;
  for (int i = 0; i < width; ++i) rule += "─";
  rule = th.Fg(th.Border).Background(th.Background).Render(rule);

  // Labels are measured once; the caps-only row is built only when they do
  // not fit.
  std::vector<detail::cell> cells = footerCells(cmds, true, th);
  if (width < detail::cellsWidth(cells)) cells = footerCells(cmds, false, th);
  return rule + "\n" + detail::renderCells(width, th.StatusBarBg, cells);
}

}  // namespace uikit::components
