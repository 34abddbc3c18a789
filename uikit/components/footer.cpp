#include "uikit/components/footer.hpp"

#include <algorithm>

#include "uikit/components/cells.hpp"
#include "uikit/layout/layout.hpp"

namespace uikit::components {
namespace {

using Rows = std::vector<std::vector<Command>>;

// A row's cells: each key cap, then " " and its word when it has one.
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

// The cells one hint takes: its cap (the key and a blank on each side),
// and a blank and its word.
int hintWidth(const Command& c) {
  const int cap = layout::Width(c.Key) + 2;
  return c.Label.empty() ? cap : cap + 1 + layout::Width(c.Label);
}

// The hints packed in order into rows `width` wide: a row takes hints while
// they fit, two blanks between them; a hint wider than a row stands alone
// with its word cut to fit.
Rows pack(const std::vector<Command>& cmds, int width) {
  Rows rows;
  int used = 0;
  for (Command c : cmds) {
    const int w = hintWidth(c);
    if (!rows.empty() && !rows.back().empty() && used + 2 + w <= width) {
      rows.back().push_back(std::move(c));
      used += 2 + w;
      continue;
    }
    if (w > width && !c.Label.empty()) {
      const int room = width - (layout::Width(c.Key) + 2) - 1;
      c.Label = layout::Truncate(c.Label, std::max(1, room));
    }
    rows.push_back({std::move(c)});
    used = w;
  }
  if (rows.empty()) rows.emplace_back();
  return rows;
}

}  // namespace

std::string Keycap(std::string_view key, const theme::Theme& th) {
  return detail::solidPill(key, th.KeycapBg, th.KeycapText);
}

Rows FooterRows(const std::vector<Command>& cmds, int width, const ShortWords& shorter) {
  Rows own = pack(cmds, width);
  if (own.size() <= 1 || !shorter) return own;
  std::vector<Command> brief = cmds;
  for (auto& c : brief) {
    if (const std::string s = shorter(c.Label); !s.empty()) c.Label = s;
  }
  Rows shortened = pack(brief, width);
  return shortened.size() < own.size() ? shortened : own;
}

int FooterHeight(const std::vector<Command>& cmds, int width, const ShortWords& shorter) {
  return 1 + static_cast<int>(FooterRows(cmds, width, shorter).size());
}

std::string Footer(const std::vector<Command>& cmds, int width, const theme::Theme& th,
                   const ShortWords& shorter) {
  std::string rule;
  for (int i = 0; i < width; ++i) rule += "─";
  std::string out = th.Fg(th.Border).Background(th.Background).Render(rule);
  for (const auto& row : FooterRows(cmds, width, shorter)) {
    out += "\n" + detail::renderCells(width, th.StatusBarBg, footerCells(row, th));
  }
  return out;
}

}  // namespace uikit::components
