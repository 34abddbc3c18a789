// The dashboard's body through its scrolled viewport, the menu of an open
// dashboard group, and the keys of both.

#include <algorithm>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"
#include "uikit/layout/layout.hpp"

namespace varnex::frontend {

namespace layout = uikit::layout;
namespace term = uikit::term;

Lines renderDashboard(const Model& m, int width) {
  if (dashColumns(width) == 0) return m.renderMenu(width);
  // Laid out at the model's width, as the scroll limit and the mouse see
  // it; another width is laid out for this call alone.
  const std::shared_ptr<const dashLayout> lay =
      width == m.width
          ? dashLayoutNow(m)
          : std::make_shared<const dashLayout>(dashboardLayout(m, dashStatusNow(m), width));
  const dashGeometry view = dashViewOf(m, *lay);
  if (!view.known) return lay->lines;
  const int first = layout::Clamp(m.dashScroll, 0, view.maxScroll);
  const int last = std::min(first + view.viewport, lay->count);
  if (first >= last) return {};
  Lines out(lay->lines.begin() + first, lay->lines.begin() + last);
  // What is cut is said where it is cut, as every windowed body says it.
  const auto mark = [&](const std::string& text) {
    return m.theme.MutedStyle().Render(layout::Truncate("  " + text, width));
  };
  if (view.shownFrom(first) > first) {
    out.front() = mark("↑ " + std::to_string(view.shownFrom(first)) + " more");
  }
  if (view.shownTo(first) < last) {
    out.back() = mark("↓ " + std::to_string(lay->count - view.shownTo(first)) + " more");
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

namespace {

term::Cmd none(Model&, const std::string&) { return {}; }

}  // namespace

KeyTable dashboardKeyTable(const Model& m) {
  const std::string tab = activeDashTab(m);
  const bool home = tab == "Home";
  // The focus is a group card on the Home tab and a button of the page on
  // the other tabs.
  const std::vector<dashAction> buttons = home ? std::vector<dashAction>{} : dashPageActions(tab);
  KeyTable t;
  t.push_back({.hint = "←/→",
               .word = "tabs",
               .help = "switch dashboard tabs",
               .keys = {"left", "right"},
               .act = [](Model& m, const std::string& key) {
                 moveDashTab(m, key == "left" ? -1 : 1);
                 return term::Cmd{};
               }});
  if (home || !buttons.empty()) {
    const int count = home ? kDashGroupCount : static_cast<int>(buttons.size());
    t.push_back({.hint = "↑/↓",
                 .word = "move",
                 .help = home ? "move selection between the cards"
                              : "move selection between the page's buttons",
                 .keys = {"up", "down"},
                 .act = [count](Model& m, const std::string& key) {
                   // One step walks the cards (or the buttons) in reading
                   // order, so every one is reached whatever the number of
                   // columns; left and right belong to the tabs.
                   const int next = m.dashFocus + (key == "up" ? -1 : 1);
                   if (next >= 0 && next < count) m.dashFocus = next;
                   dashEnsureFocusVisible(m, dashView(m));
                   return term::Cmd{};
                 }});
    t.push_back({.hint = "enter",
                 .word = "open",
                 .help = home ? "open the selected card's actions" : "activate the selected button",
                 .keys = {"enter"},
                 .act = [home, buttons](Model& m, const std::string&) -> term::Cmd {
                   if (!home) {
                     const auto it = dashActionItem(m, buttons[m.dashFocus]);
                     if (!it) return {};
                     return m.activateItem(*it);
                   }
                   m.groupActive = true;
                   m.groupIdx = m.dashFocus;
                   m.groupCursor = 0;
                   return {};
                 }});
    t.push_back({.hint = "click",
                 .word = "open",
                 .help = "left-click a tab, a card or a button",
                 .act = none});
  } else {
    // A page with nothing to focus still answers a click on a tab; the
    // footer names no click there, as nothing on the page opens.
    t.push_back({.hint = "click",
                 .word = "open",
                 .help = "left-click a tab to open it",
                 .act = none,
                 .footer = false});
  }
  if (home) {
    // The Home card's buttons open by the number drawn on them.
    const std::vector<dashAction> numbered = dashHomeButtons(dashStatusNow(m));
    std::vector<std::string> digits;
    for (const dashAction& a : numbered) digits.push_back(a.typed);
    if (!digits.empty()) {
      t.push_back({.hint = numberKeys(static_cast<int>(digits.size())),
                   .word = "open",
                   .help = "open the Home card's button drawn with that number",
                   .keys = digits,
                   .act = [numbered](Model& m, const std::string& key) -> term::Cmd {
                     for (const dashAction& a : numbered) {
                       if (a.typed != key) continue;
                       const auto it = dashActionItem(m, a);
                       if (!it) return {};
                       return m.activateItem(*it);
                     }
                     return {};
                   }});
    }
  }
  if (dashView(m).maxScroll > 0) {
    t.push_back({.hint = "pg/wheel",
                 .word = "scroll",
                 .help = "scroll the dashboard; the mouse wheel scrolls it too",
                 .keys = {"pgup", "pgdown", "home", "end"},
                 .act =
                     [](Model& m, const std::string& key) {
                       const dashGeometry view = dashView(m);
                       // A page goes on from the line the "more" line stood
                       // on: nothing is skipped under the "more" lines.
                       const int s = m.dashScroll;
                       if (key == "pgup") {
                         m.dashScroll = std::min(s - 1, view.shownFrom(s) - view.viewport + 1);
                       }
                       if (key == "pgdown") m.dashScroll = std::max(s + 1, view.shownTo(s) - 1);
                       if (key == "home") m.dashScroll = 0;
                       if (key == "end") m.dashScroll = view.maxScroll;
                       m.dashScroll = layout::Clamp(m.dashScroll, 0, view.maxScroll);
                       return term::Cmd{};
                     },
                 .cap = "PgUp/PgDn Home/End, wheel"});
  }
  return t;
}

term::Cmd handleDashboardKey(Model& m, const std::string& key) {
  m.clearDashHover();
  const std::string tab = activeDashTab(m);
  const int focusCount =
      tab == "Home" ? kDashGroupCount : static_cast<int>(dashPageActions(tab).size());
  m.dashFocus = layout::Clamp(m.dashFocus, 0, std::max(0, focusCount - 1));
  const KeyTable table = dashboardKeyTable(m);
  const KeyRow* row = keyRowFor(table, key);
  return row ? row->act(m, key) : term::Cmd{};
}

KeyTable groupKeyTable(const Model& m) {
  const int count = static_cast<int>(groupItems(m, m.groupIdx).size());
  return {
      {.hint = "↑/↓",
       .word = "move",
       .help = "move selection",
       .keys = {"up", "down"},
       .act =
           [count](Model& m, const std::string& key) {
             if (key == "up" && m.groupCursor > 0) m.groupCursor--;
             if (key == "down" && m.groupCursor < count - 1) m.groupCursor++;
             return term::Cmd{};
           }},
      {.hint = "enter",
       .word = "open",
       .help = "activate selected item",
       .keys = {"enter"},
       .act = [](Model& m, const std::string&) -> term::Cmd {
         const auto items = groupItems(m, m.groupIdx);
         if (m.groupCursor < 0 || m.groupCursor >= static_cast<int>(items.size())) return {};
         return m.activateItem(items[m.groupCursor]);
       }},
      {.hint = "click",
       .word = "open",
       .help = "left-click a row, or the Back box to go back",
       .act = none},
      {.hint = "esc",
       .word = "back",
       .help = "back to the dashboard",
       .keys = {"esc", "backspace"},
       .act =
           [](Model& m, const std::string&) {
             returnToDashboard(m);
             return term::Cmd{};
           },
       .cap = "esc/backspace"},
  };
}

term::Cmd handleGroupKey(Model& m, const std::string& key) {
  m.clearDashHover();
  // The rows of a group carry no numbers, so no digit opens one: the top
  // menu's numbers would open items the group does not show.
  const KeyTable table = groupKeyTable(m);
  const KeyRow* row = keyRowFor(table, key);
  return row ? row->act(m, key) : term::Cmd{};
}

std::string homeViewName(const Model& m) {
  if (m.groupActive && m.groupIdx >= 0 && m.groupIdx < kDashGroupCount) {
    auto top = m.menus.find(kTopMenu);
    const std::string topTitle = top == m.menus.end() ? "" : top->second.title;
    return topTitle + kPathSeparator + dashGroups()[m.groupIdx].title;
  }
  return "Dashboard, " + activeDashTab(m) + " tab";
}

}  // namespace varnex::frontend
