// The dashboard's body through its scrolled viewport, the menu of an open
// dashboard group, and the keys of both.

#include <algorithm>

#include "internal/frontend/dashboard/dashboard.hpp"
#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "uikit/layout/layout.hpp"

namespace varnex::frontend {

namespace layout = uikit::layout;
namespace term = uikit::term;

Lines renderDashboard(const Model& m, int width) {
  if (dashColumns(width) == 0) return m.renderMenu(width);
  dashLayout lay = dashboardLayout(m, gatherDashStatus(m), width);
  const dashGeometry view = dashViewOf(m, lay);
  if (!view.known) return std::move(lay.lines);
  const int first = layout::Clamp(m.dashScroll, 0, view.maxScroll);
  const int last = std::min(first + view.viewport, lay.count);
  if (first >= last) return {};
  Lines out(std::make_move_iterator(lay.lines.begin() + first),
            std::make_move_iterator(lay.lines.begin() + last));
  // What is cut is said where it is cut, as every windowed body says it.
  const auto mark = [&](const std::string& text) {
    return m.theme.MutedStyle().Render(layout::Truncate("  " + text, width));
  };
  if (view.shownFrom(first) > first) {
    out.front() = mark("↑ " + std::to_string(view.shownFrom(first)) + " more");
  }
  if (view.shownTo(first) < last) {
    out.back() = mark("↓ " + std::to_string(lay.count - view.shownTo(first)) + " more");
  }
  const int cap = std::max(0, dashBodyBudget(m));
  if (static_cast<int>(out.size()) > cap) out.resize(cap);
  return out;
}

Lines renderGroupHeader(const Model& m, int width) {
  const auto groups = dashGroups();
  auto top = m.menus.find(kTopMenu);
  const std::string topTitle = top == m.menus.end() ? "" : top->second.title;
  return m.renderMenuHeaderWithBack(topTitle + kPathSeparator + groups[m.groupIdx].title, width);
}

std::string renderGroupRow(const Model& m, bool selected, const item& it, int width) {
  if (selected) {
    return m.theme.Fg(m.theme.Gold).Bold().Render(layout::Truncate("▸ " + it.label, width));
  }
  return m.theme.TextStyle().Render(layout::Truncate("  " + it.label, width));
}

Lines renderGroupMenu(const Model& m, int width) {
  if (m.groupIdx < 0 || m.groupIdx >= kDashGroupCount) return m.renderMenu(width);
  const auto groups = dashGroups();
  // The header is always three lines, so the rows begin on the seventh body
  // line; the mouse relies on it.
  Lines out = renderGroupHeader(m, width);
  out.push_back("");
  out.push_back(
      m.theme.MutedStyle().Render(layout::Truncate("  " + groups[m.groupIdx].purpose, width)));
  out.push_back("");
  const auto items = groupItems(m, m.groupIdx);
  for (size_t i = 0; i < items.size(); i++) {
    out.push_back(renderGroupRow(m, static_cast<int>(i) == m.groupCursor, items[i], width));
  }
  return out;
}

void returnToDashboard(Model& m) {
  m.groupActive = false;
  m.dashFocus = m.groupIdx;
  dashEnsureFocusVisible(m, dashView(m));
}

term::Cmd handleDashboardKey(Model& m, const std::string& key) {
  m.clearDashHover();
  const std::string tab = activeDashTab(m);
  const bool home = tab == "Home";
  // The focus is a group card on the Home tab and a button of the page on
  // the other tabs.
  const std::vector<dashAction> buttons = home ? std::vector<dashAction>{} : dashPageActions(tab);
  const int focusCount = home ? kDashGroupCount : static_cast<int>(buttons.size());
  m.dashFocus = layout::Clamp(m.dashFocus, 0, std::max(0, focusCount - 1));
  if (key == "left" || key == "right") {
    moveDashTab(m, key == "left" ? -1 : 1);
    return {};
  }
  if (key == "up" || key == "down") {
    if (focusCount == 0) return {};
    // One step walks the cards (or the buttons) in reading order, so every
    // one is reached whatever the number of columns; left and right belong
    // to the tabs.
    const int next = m.dashFocus + (key == "up" ? -1 : 1);
    if (next >= 0 && next < focusCount) m.dashFocus = next;
    dashEnsureFocusVisible(m, dashView(m));
    return {};
  }
  if (key == "enter") {
    if (!home) {
      if (buttons.empty()) return {};
      const auto it = dashActionItem(m, buttons[m.dashFocus]);
      if (!it) return {};
      return m.activateItem(*it);
    }
    m.groupActive = true;
    m.groupIdx = m.dashFocus;
    m.groupCursor = 0;
    return {};
  }
  if (key == "pgup" || key == "pgdown" || key == "home" || key == "end") {
    const dashGeometry view = dashView(m);
    // A page goes on from the line the "more" line stood on: nothing is
    // skipped under the "more" lines.
    const int s = m.dashScroll;
    if (key == "pgup") m.dashScroll = std::min(s - 1, view.shownFrom(s) - view.viewport + 1);
    if (key == "pgdown") m.dashScroll = std::max(s + 1, view.shownTo(s) - 1);
    if (key == "home") m.dashScroll = 0;
    if (key == "end") m.dashScroll = view.maxScroll;
    m.dashScroll = layout::Clamp(m.dashScroll, 0, view.maxScroll);
    return {};
  }
  // No digit opens a top-menu item here: the dashboard draws no numbered
  // rows (the numbered menu below 90 columns does), so a number would open
  // something not shown beside it.
  return {};
}

Hints dashboardHints(const Model& m) {
  const std::string tab = activeDashTab(m);
  Hints h = {{"←/→", "tabs"}};
  if (tab == "Home" || !dashPageActions(tab).empty()) {
    h.insert(h.end(), {{"↑/↓", "move"}, {"enter", "open"}, {"click", "open"}});
  }
  if (dashView(m).maxScroll > 0) h.push_back({"pg/wheel", "scroll"});
  return withPair(std::move(h));
}

term::Cmd handleGroupKey(Model& m, const std::string& key) {
  m.clearDashHover();
  const auto items = groupItems(m, m.groupIdx);
  const int count = static_cast<int>(items.size());
  if (key == "up") {
    if (m.groupCursor > 0) m.groupCursor--;
    return {};
  }
  if (key == "down") {
    if (m.groupCursor < count - 1) m.groupCursor++;
    return {};
  }
  if (key == "enter") {
    if (m.groupCursor < 0 || m.groupCursor >= count) return {};
    return m.activateItem(items[m.groupCursor]);
  }
  if (key == "esc" || key == "backspace") {
    returnToDashboard(m);
    return {};
  }
  // The rows of a group carry no numbers, so no digit opens one: the top
  // menu's numbers would open items the group does not show.
  return {};
}

}  // namespace varnex::frontend
