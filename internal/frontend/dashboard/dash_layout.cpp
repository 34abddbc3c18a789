// The geometry of the dashboard: the list of lines it is drawn as, the card
// placements that drawing, keyboard focus and mouse share, and the viewport
// with its scroll limit.

#include <algorithm>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"
#include "uikit/layout/layout.hpp"

namespace varnex::frontend {

int dashHeightClass(int height) {
  if (height <= 0 || height >= 50) return 2;
  if (height >= 30) return 1;
  return 0;
}

int dashBodyBudget(const Model& m) {
  if (m.height <= 0) return 0;
  // The header's three rows, one filler line and the footer of the
  // dashboard's longest hint list (the Home card's five numbered buttons
  // and the scroll keys): as many key rows as the width needs.
  static const Hints longest = withPair({{"←/→", "tabs"},
                                         {"↑/↓", "move"},
                                         {"enter", "open"},
                                         {"click", "open"},
                                         {"1–5", "open"},
                                         {"pg/wheel", "scroll"}});
  return m.height - 4 - m.footerHeight(longest);
}

dashLayout dashboardLayout(const Model& m, const dashStatus& st, int width) {
  dashLayout out;
  out.lines = renderDashTabs(m, width);
  const Lines strip = renderDashStatusStrip(m, st, width);
  out.lines.insert(out.lines.end(), strip.begin(), strip.end());
  out.lines.push_back("");
  // The page starts under the tab bar, the status strip (taller where a
  // long name goes on over more lines) and one empty line.
  const int headerLines = static_cast<int>(out.lines.size());

  const int hc = dashHeightClass(m.height);
  const std::string tab = activeDashTab(m);
  dashPage page;
  if (tab == "Model") {
    page = renderModelDashboard(m, st, width, hc);
  } else if (tab == "Server") {
    page = renderServerDashboard(m, st, width, hc);
  } else if (tab == "Setup") {
    page = renderSetupDashboard(m, st, width, hc);
  } else if (tab == "Hardware") {
    page = renderHardwareDashboard(m, st, width, hc);
  } else if (tab == "Logs") {
    page = renderLogsDashboard(m, st, width, hc);
  } else if (tab == "Help") {
    page.lines = renderHelpDashboard(m, st, width);
  } else {
    page = renderHomeDashboard(m, st, width, hc);
  }
  out.lines.insert(out.lines.end(), std::make_move_iterator(page.lines.begin()),
                   std::make_move_iterator(page.lines.end()));
  for (auto& p : page.placements) {
    p.y += headerLines;
    out.placements.push_back(std::move(p));
  }
  out.count = static_cast<int>(out.lines.size());
  return out;
}

dashGeometry dashViewOf(const Model& m, const dashLayout& layout) {
  dashGeometry v;
  v.columns = dashColumns(m.width);
  if (v.columns == 0) return {};
  const int budget = dashBodyBudget(m);
  v.known = budget > 0;
  v.total = layout.count;
  v.viewport = v.known ? budget : v.total;
  v.maxScroll = std::max(0, v.total - v.viewport);
  return v;
}

dashGeometry dashView(const Model& m) {
  if (dashColumns(m.width) == 0) return {};
  return dashViewOf(m, *dashLayoutNow(m));
}

void dashEnsureFocusVisible(Model& m, const dashGeometry& view) {
  if (!view.known || view.columns == 0) return;
  const std::shared_ptr<const dashLayout> layout = dashLayoutNow(m);
  // The lines first … last-1 are brought into view, clear of the "more"
  // lines.
  const auto show = [&](int first, int last) {
    if (view.shownFrom(m.dashScroll) > first) m.dashScroll = std::max(0, first - 1);
    if (view.shownTo(m.dashScroll) < last) {
      m.dashScroll = std::min(view.maxScroll, last - view.viewport + (view.marks() ? 1 : 0));
    }
  };
  const int pageFocus = dashPageFocus(m);
  for (const auto& p : layout->placements) {
    if (pageFocus >= 0) {
      // A tab page: the focused button's line, where the mouse finds it.
      if (p.group != -1 || p.quick) continue;
      const auto pills = dashActionPillPlacements(p.actions, std::max(1, p.w - 4));
      if (pageFocus < static_cast<int>(pills.size())) {
        const int line = p.y + p.actionBodyLine + pills[pageFocus].line + 2;
        show(line, line + 1);
      }
      break;
    }
    if (p.group != m.dashFocus) continue;
    show(p.y, p.y + p.h);
    break;
  }
  m.dashScroll = uikit::layout::Clamp(m.dashScroll, 0, view.maxScroll);
}

int dashActiveGroup(const Model& m) {
  const int g = m.dashHoverGroup >= 0 ? m.dashHoverGroup : m.dashFocus;
  return uikit::layout::Clamp(g, 0, kDashGroupCount - 1);
}

Theme dashCardTheme(const Model& m, bool focused) {
  Theme th = m.theme;
  if (focused) {
    th.Surface = m.theme.SurfaceGlass;
    th.Border = m.theme.BorderBright;
  } else {
    th.Surface = m.theme.SurfaceRaised;
    th.Border = m.theme.BorderMuted;
  }
  return th;
}

}  // namespace varnex::frontend
