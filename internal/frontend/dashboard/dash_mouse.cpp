// The mouse over the home view: clickable rectangles computed for every
// event from the same layout the frame draws (read again for the event's
// step), so what the user clicks is what is on the screen.

#include <algorithm>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"
#include "uikit/components/hitbox.hpp"
#include "uikit/layout/layout.hpp"

namespace varnex::frontend {

namespace layout = uikit::layout;
namespace term = uikit::term;

namespace {

constexpr int kBodyRow = 3;  // the frame's header takes rows 0-2
constexpr int kQuickActionsMax = 5;
constexpr const char* kBack = "Back";
// Body lines before the first row: a sub-menu's header and a blank line; a
// group menu's header, blank line, purpose and blank line.
constexpr int kMenuHeadLines = 4;
constexpr int kGroupHeadLines = 6;

// The laid-out dashboard and its visible window: body lines top … bottom-1.
// The rows of the "more" lines are no part of a card: `from` and `bottom`
// leave them out.
struct visibleLayout {
  // Shared with the model's memo, so the placements stay valid while this struct is in use, even
  // if the memo moves on to a newer layout.
  std::shared_ptr<const dashLayout> layout;
  int top = 0;
  int from = 0;
  int bottom = 0;
};

visibleLayout visible(const Model& m) {
  visibleLayout v;
  v.layout = dashLayoutNow(m);
  const dashGeometry view = dashViewOf(m, *v.layout);
  v.top = view.known ? layout::Clamp(m.dashScroll, 0, view.maxScroll) : 0;
  v.from = view.known ? view.shownFrom(v.top) : 0;
  v.bottom = view.known ? view.shownTo(v.top) : v.layout->count;
  return v;
}

// Turns the placements into boxes in screen coordinates, cut to the visible window. Lines are
// compared as body lines and converted to rows only when a box is stored.
std::vector<hitbox> boxesOf(const visibleLayout& v) {
  std::vector<hitbox> out;
  const int top = v.top, bottom = v.bottom;
  const auto shown = [&](int line) { return line >= v.from && line < bottom; };
  for (const auto& p : v.layout->placements) {
    const int start = std::max(p.y, v.from);
    const int end = std::min(p.y + p.h, bottom);
    if (start >= end) continue;
    // A placement with a negative group gets no box of its own, but its actions below are still
    // clickable.
    if (p.group >= 0) {
      out.push_back(hitbox{.kind = hitCard,
                           .group = p.group,
                           .x = p.x,
                           .y = start - top + kBodyRow,
                           .w = p.w,
                           .h = end - start});
    }
    // Two columns on each side of the card are not part of its inner width: a card 44 wide has 40,
    // starting at x + 2.
    const int inner = std::max(1, p.w - 4);
    if (p.quick) {
      const int n = std::min(static_cast<int>(p.actions.size()), kQuickActionsMax);
      for (int j = 0; j < n; j++) {
        const int line = p.y + 2 + 2 * j;
        if (!shown(line)) continue;
        out.push_back(hitbox{.kind = hitAction,
                             .group = p.group,
                             .key = p.actions[j].key,
                             .action = p.actions[j].action,
                             .x = p.x + 2,
                             .y = line - top + kBodyRow,
                             .w = inner,
                             .h = shown(line + 1) ? 2 : 1});
      }
      continue;
    }
    for (const pillPlace& pill : dashActionPillPlacements(p.actions, inner)) {
      // Pill positions are relative to the card's action area. Each pill is checked by itself,
      // since pills wrap and one line of them may be in view while the next is not.
      const int line = p.y + p.actionBodyLine + pill.line + 2;
      if (!shown(line)) continue;
      out.push_back(hitbox{.kind = hitAction,
                           .group = p.group,
                           .key = pill.key,
                           .action = pill.action,
                           .x = p.x + 2 + pill.col,
                           .y = line - top + kBodyRow,
                           .w = pill.width,
                           .h = 1});
    }
  }
  return out;
}

// Actions are tried before cards. A card's box is listed ahead of the actions lying inside it, so
// a single pass would return the card and no action could be clicked.
std::optional<hitbox> hitIn(const std::vector<hitbox>& boxes, int px, int py) {
  for (const hitbox& b : boxes) {
    if (b.kind == hitAction && b.contains(px, py)) return b;
  }
  for (const hitbox& b : boxes) {
    if (b.kind == hitCard && b.contains(px, py)) return b;
  }
  return std::nullopt;
}

std::optional<hitbox> tabIn(const visibleLayout& v, int px, int py) {
  const int line = py + v.top - kBodyRow;
  if (line < v.from || line >= v.bottom) return std::nullopt;
  const auto& order = dashTabOrder();
  for (const auto& r : uikit::components::Hitboxes(order)) {
    if (!(r.X <= px && px < r.X + r.W && r.Y <= line && line < r.Y + r.H)) continue;
    if (std::find(order.begin(), order.end(), r.Label) == order.end()) return std::nullopt;
    return hitbox{
        .kind = hitTab, .tab = r.Label, .x = r.X, .y = r.Y - v.top + kBodyRow, .w = r.W, .h = r.H};
  }
  return std::nullopt;
}

// The first match in list order wins, so a Back box, which the callers' lists hold first, goes
// before any row it might overlap.
template <class Pred>
std::optional<hitbox> firstContaining(const std::vector<hitbox>& boxes, int px, int py, Pred ok) {
  for (const hitbox& b : boxes) {
    if (b.contains(px, py) && ok(b)) return b;
  }
  return std::nullopt;
}

}  // namespace

// The right and bottom edges are excluded: x = 10 with w = 5 covers columns 10 to 14. Boxes that
// touch share no cell, and an empty box contains nothing.
bool hitbox::contains(int px, int py) const {
  return x <= px && px < x + w && y <= py && py < y + h;
}

std::vector<pillPlace> dashActionPillPlacements(const std::vector<dashAction>& actions, int width) {
  const int limit = std::max(1, width);
  std::vector<pillPlace> out;
  int line = 0, col = 0;
  for (const dashAction& a : actions) {
    const int w = layout::Width(dashActionLabel(a));
    // The first pill of a line is placed without a width test, so a label too long for the card
    // gets a line to itself instead of wrapping forever.
    if (col > 0) {
      if (col + w + 3 > limit) {
        line++;
        col = 0;
      } else {
        col++;
      }
    }
    out.push_back(pillPlace{a.key, a.action, line, col, w + 2});
    col += w + 2;
  }
  return out;
}

// Empty below 90 columns, where dashColumns gives 0 and the numbered menu takes the place of the
// cards.
std::vector<hitbox> dashHitboxes(const Model& m) {
  if (dashColumns(m.width) == 0) return {};
  return boxesOf(visible(m));
}

std::optional<hitbox> dashHitAt(const Model& m, int px, int py) {
  return hitIn(dashHitboxes(m), px, py);
}

std::optional<hitbox> dashTabHitAt(const Model& m, int px, int py) {
  if (dashColumns(m.width) == 0) return std::nullopt;
  return tabIn(visible(m), px, py);
}

// A box of three rows against the right edge. "Back" is 4 wide, so the box is 8 wide: at 80
// columns it covers 72 to 79. Below 10 columns there is none.
std::optional<hitbox> backBoxHitbox(const Model& m, hitKind kind, int row) {
  const int b = layout::Width(kBack);
  if (m.width < b + 6) return std::nullopt;
  return hitbox{.kind = kind, .x = m.width - b - 4, .y = row, .w = b + 4, .h = 3};
}

std::optional<hitbox> groupBackHitbox(const Model& m) {
  auto b = backBoxHitbox(m, hitGroupBack, kBodyRow);
  if (b) b->group = m.groupIdx;
  return b;
}

std::optional<hitbox> menuBackHitbox(const Model& m) {
  return backBoxHitbox(m, hitMenuBack, kBodyRow);
}

std::vector<hitbox> menuHitboxes(const Model& m) {
  if (m.nav.size() <= 1) return {};
  std::vector<hitbox> out;
  // The rows are where the frame draws them: after the sub-menu's header
  // (three lines and a blank line), in the window of a tall menu.
  const BodyWindow win = m.menuWindow();
  if (win.rowOf(0) == kBodyRow) {
    if (auto back = menuBackHitbox(m)) out.push_back(*back);
  }
  const int n = static_cast<int>(m.currentMenu().items.size());
  for (int j = 0; j < n; j++) {
    const int y = win.rowOf(kMenuHeadLines + j);
    if (y < 0) continue;
    out.push_back(hitbox{.kind = hitMenuRow, .row = j, .x = 0, .y = y, .w = m.width, .h = 1});
  }
  return out;
}

BodyShape groupShape(const Model& m) {
  const int n = static_cast<int>(groupItems(m, m.groupIdx).size());
  return {.total = kGroupHeadLines + n,
          .head = kGroupHeadLines,
          .focus = kGroupHeadLines + m.groupCursor,
          .scroll = m.bodyScroll};
}

BodyWindow groupWindow(const Model& m) { return m.bodyWindow(groupShape(m)); }

std::vector<hitbox> groupHitboxes(const Model& m) {
  std::vector<hitbox> out;
  const BodyWindow win = groupWindow(m);
  if (win.rowOf(0) == kBodyRow) {
    if (auto back = groupBackHitbox(m)) out.push_back(*back);
  }
  // Header, blank line, purpose, blank line, then the rows in the window.
  const int n = static_cast<int>(groupItems(m, m.groupIdx).size());
  for (int j = 0; j < n; j++) {
    const int y = win.rowOf(kGroupHeadLines + j);
    if (y < 0) continue;
    out.push_back(hitbox{
        .kind = hitGroupRow, .group = m.groupIdx, .row = j, .x = 0, .y = y, .w = m.width, .h = 1});
  }
  return out;
}

// At most one of hovered tab and hovered group is set at a time. Away from the dashboard, or over
// empty space, both are cleared so that no highlight stays behind.
void handleMouseMotion(Model& m, int px, int py) {
  if (!m.atTopMenu() || m.groupActive || dashColumns(m.width) == 0) {
    m.clearDashHover();
    return;
  }
  // One layout serves both the tab and the card test.
  const visibleLayout v = visible(m);
  if (auto tab = tabIn(v, px, py)) {
    m.dashHoverGroup = -1;
    m.dashHoverTab = tab->tab;
    return;
  }
  if (auto hit = hitIn(boxesOf(v), px, py)) {
    // An action's box carries the group of its card, so pointing at a pill highlights the whole
    // card.
    m.dashHoverGroup = hit->group;
    m.dashHoverTab.clear();
    return;
  }
  m.clearDashHover();
}

// Handles a left click on one of three screens: the dashboard, an open group menu or a sub-menu.
// The command comes from activating an item; every other outcome, a miss included, returns an
// empty one.
term::Cmd handleMouseClick(Model& m, int px, int py, term::MouseButton button) {
  if (button != term::MouseButton::kLeft || m.help || !m.noScreenFlowActive()) return {};
  // Done before the layout is fetched, because the hover is one of the inputs the layout is made
  // from.
  m.clearDashHover();
  if (m.atTopMenu() && !m.groupActive) {
    // The rows of the numbered top menu take no clicks.
    if (dashColumns(m.width) == 0) return {};
    const visibleLayout v = visible(m);
    if (auto tab = tabIn(v, px, py)) {
      setDashTab(m, tab->tab);
      return {};
    }
    auto hit = hitIn(boxesOf(v), px, py);
    if (!hit) return {};
    // A click on a card outside its actions opens its group menu with the cursor on the first row.
    if (hit->kind == hitCard) {
      m.groupActive = true;
      m.groupIdx = hit->group;
      m.groupCursor = 0;
      return {};
    }
    // The box holds only a key and an action; the menu item is looked up now and may not be found,
    // in which case the click does nothing.
    auto it = dashActionItem(m, dashAction{.key = hit->key, .action = hit->action});
    if (!it) return {};
    return m.activateItem(*it);
  }
  if (m.atTopMenu() && m.groupActive) {
    const auto items = groupItems(m, m.groupIdx);
    const int n = static_cast<int>(items.size());
    // The row test keeps the index into `items` below in range.
    auto hit = firstContaining(groupHitboxes(m), px, py, [&](const hitbox& b) {
      return b.kind == hitGroupBack || (b.kind == hitGroupRow && b.row >= 0 && b.row < n);
    });
    if (!hit) return {};
    if (hit->kind == hitGroupBack) {
      returnToDashboard(m);
      return {};
    }
    return m.activateItem(items[hit->row]);
  }
  if (m.nav.size() > 1) {
    // A copy: activation may change the menu stack the item came from.
    const auto items = m.currentMenu().items;
    const int n = static_cast<int>(items.size());
    auto hit = firstContaining(menuHitboxes(m), px, py, [&](const hitbox& b) {
      return b.kind == hitMenuBack || (b.kind == hitMenuRow && b.row >= 0 && b.row < n);
    });
    if (!hit) return {};
    if (hit->kind == hitMenuBack) {
      m.pop();
      return {};
    }
    return m.activateItem(items[hit->row]);
  }
  return {};
}

// Binds the dashboard's functions to the hooks of Home. The lambdas capture nothing: all state is
// in the model passed to each call.
Home dashboardHome() {
  Home h;
  h.maxScroll = [](const Model& m) { return dashView(m).maxScroll; };
  h.dashboard = [](const Model& m, int width) { return renderDashboard(m, width); };
  h.groupMenu = [](const Model& m, int width) { return renderGroupMenu(m, width); };
  h.dashboardKeys = [](Model& m, const std::string& key) { return handleDashboardKey(m, key); };
  h.groupKeys = [](Model& m, const std::string& key) { return handleGroupKey(m, key); };
  h.click = [](Model& m, const term::MouseClickMsg& c) {
    return handleMouseClick(m, c.x, c.y, c.button);
  };
  h.motion = [](Model& m, const term::MouseMotionMsg& mm) { handleMouseMotion(m, mm.x, mm.y); };
  h.groupShape = [](const Model& m) { return groupShape(m); };
  h.keyTable = [](const Model& m) {
    return m.groupActive ? groupKeyTable(m) : dashboardKeyTable(m);
  };
  h.viewName = homeViewName;
  // A new size keeps the focused card in view, as a key that moves the
  // focus does.
  h.resized = [](Model& m) {
    // Only the dashboard has a focused card to keep in view; group menus and sub-menus are left
    // alone.
    if (m.atTopMenu() && !m.groupActive && m.dashboardActive()) {
      dashEnsureFocusVisible(m, dashView(m));
    }
  };
  return h;
}

}  // namespace varnex::frontend
