#pragma once

// The home dashboard: from 90 columns on, the home view at the top of the
// menu stack is a tabbed page of cards instead of the numbered menu. It is
// drawn as one list of lines (tab bar, status strip, the page of the open
// tab) of which a scrolled window is shown; cards and tabs answer keys and
// the mouse. Every dashboard action points into the menu tree (a top-menu
// key or an action id) and is resolved to a menu item when it is used.
//
// Everything here is recomputed from the `Model` and a fresh status
// snapshot (dash_status.hpp) at every call; the only stored geometry is
// `dashScroll`.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/frontend/core/menu.hpp"
#include "internal/frontend/core/screens.hpp"
#include "internal/frontend/dashboard/dash_status.hpp"
#include "uikit/term/cmd.hpp"
#include "uikit/term/msg.hpp"
#include "uikit/theme/theme.hpp"

namespace varnex::frontend {

class Model;

using uikit::theme::Theme;

// ---------------------------------------------------------------------------
// Tabs, groups and actions

/// The seven tabs in the order of the tab bar and of tab movement: "Home",
/// "Model", "Server", "Setup", "Hardware", "Logs", "Help".
const std::vector<std::string>& dashTabOrder();

/// One dashboard action: exactly one of `key` (a key of the top menu) and
/// `action` (an action id of any menu) is set. `shortLabel` is the label of
/// its chip and of its quick-actions row (`short` in the vocabulary; the
/// word is taken in C++).
struct dashAction {
  std::string key;
  std::string action;
  std::string shortLabel;
  /// The key typed to activate it where it is drawn as a numbered button
  /// ("1"), drawn before its label; "" for none.
  std::string typed;

  bool operator==(const dashAction&) const = default;
};

/// One group card: title, one-sentence purpose, its actions; `home` only on
/// the Home group.
struct dashGroup {
  std::string title;
  std::string purpose;
  std::vector<dashAction> actions;
  bool home = false;

  bool operator==(const dashGroup&) const = default;
};

/// The number of groups of `dashGroups`.
inline constexpr int kDashGroupCount = 5;

/// The five groups (Home, Model, Server, Health, System / Maintenance), a
/// fresh list on every call. The index is the group index of `dashFocus`,
/// `dashHoverGroup`, `groupIdx` and the card placements.
std::vector<dashGroup> dashGroups();

/// The actions of the Home card for the snapshot's home state.
std::vector<dashAction> dashHeroActions(const dashStatus& st);
/// The same as the Home card and the quick-actions card draw them: numbered
/// from "1" in order, each opened by its number.
std::vector<dashAction> dashHomeButtons(const dashStatus& st);
/// The label an action is drawn with: its number and a blank before its
/// short label when it has one.
std::string dashActionLabel(const dashAction& a);

/// The actions of a tab page ("Model", "Server", "Setup", "Hardware",
/// "Logs"); none for any other text.
std::vector<dashAction> dashPageActions(std::string_view tab);

/// The second line of a quick-actions row, keyed by the action's label;
/// "Open this Varnex action." for a label without one of its own.
std::string dashQuickDescription(std::string_view shortLabel);

/// A text card of the Help tab.
struct dashHelpCard {
  std::string title;
  std::vector<std::string> lines;
};

/// The four text cards of the Help tab, in page order: "Help / Operator
/// Guide", "New here? Start here", "Safety notes", "Choose your lane". A
/// line that names places names them after ": use " (or "Use "), apart by
/// commas, each as a menu or the dashboard draws it; `api` is the address
/// the dashboard shows ("127.0.0.1:<port>").
std::vector<dashHelpCard> dashHelpCards(const std::string& api);
/// The rows of "What these words mean"; `api` as above.
std::vector<KV> dashHelpWords(const std::string& api);
/// The rows of "Common goals".
std::vector<KV> dashHelpGoals();

/// `dashTab` when it names one of the seven tabs exactly, else "Home".
std::string activeDashTab(const Model& m);
/// Opens `tab`: closes the group menu, focus and scroll back to 0.
void setDashTab(Model& m, const std::string& tab);
/// Steps the open tab by `delta` in the tab order, stopping at the ends;
/// always closes the group menu, resets focus and scroll and clears the
/// hover (also when the tab stays).
void moveDashTab(Model& m, int delta);

/// The item of any menu whose action id is `id`.
std::optional<item> actionItem(const Model& m, std::string_view id);
/// The item of the top menu whose key is `key`.
std::optional<item> topItemByKey(const Model& m, std::string_view key);
/// The menu item an action points to: by its action id when set, else by its
/// top-menu key; none when nothing matches.
std::optional<item> dashActionItem(const Model& m, const dashAction& a);
/// The resolved items of group `index`, in order; unresolved actions are
/// skipped. Empty for an index outside the groups.
std::vector<item> groupItems(const Model& m, int index);

/// The kit's chip of the action's label in the model's theme (its focus
/// chip when `focused`).
std::string dashActionChip(const Model& m, const dashAction& a, bool focused = false);
/// One chip per action; the one at index `focus` (none for -1) is drawn
/// focused.
std::vector<std::string> dashActionChips(const Model& m, const std::vector<dashAction>& actions,
                                         int focus = -1);
/// The keyboard focus on the open tab page: `dashFocus` within the page's
/// buttons; -1 on the Home tab and on a tab without buttons (Help).
int dashPageFocus(const Model& m);

/// The chips packed greedily into lines at most `width` cells wide (1 when
/// `width` is 0 or less), one blank between chips. A chip is never cut: one
/// wider than the limit stands alone. No chips give no lines.
Lines packPills(const std::vector<std::string>& chips, int width);

// ---------------------------------------------------------------------------
// Tab bar and status strip

/// The tab bar: three rows of tab chips on the band colour, padded to
/// `width` (never cut), and a rule; four lines.
Lines renderDashTabs(const Model& m, int width);
/// The same four lines joined by "\n".
std::string renderDashTabsBlock(const Model& m, int width);
/// One framed tab chip, three lines `label` width + 4 cells wide; active
/// wins over hovered.
std::string dashTabChip(const Model& m, std::string_view label, bool active, bool hovered);
/// `n` blanks in TextMuted on `bg`; "" for `n` of 0 or less.
std::string tabBgPad(const Theme& th, uikit::theme::Color bg, int n);
/// `n` blanks in Text on `bg`; "" for `n` of 0 or less.
std::string dashBgPad(const Theme& th, uikit::theme::Color bg, int n);
/// The framed status strip: the product mark with the home badge, a rule,
/// the facts lines and the bottom edge; `width` cells wide, four lines when
/// the facts fit one.
Lines renderDashStatusStrip(const Model& m, const dashStatus& st, int width);
/// " word " in bold ("ATTENTION" for a blank word, cut to 18 cells): READY
/// on the good badge colours, every other word on Warn.
std::string dashHeaderBadge(const Model& m, std::string_view word);
/// The facts ("Varnex appliance · Model … · Profile … · API … · Root …")
/// in lines of at most `width` cells: one line with the root when it fits,
/// else one without it; else the parts over more lines, each name whole, a
/// part wider than a line alone broken between characters and going on two
/// cells in. No name is cut.
Lines dashPackApplianceFacts(int width, const dashStatus& st);

// ---------------------------------------------------------------------------
// Layout and viewport

/// 0 for 1-29 rows, 1 for 30-49, 2 for 50 and more and for an unknown (0 or
/// less) height.
int dashHeightClass(int height);
/// The viewport height: the terminal height less the header, one filler
/// line and the footer (6 from 90 columns on) when the height is known,
/// else 0 (the viewport is known only when this is above 0).
int dashBodyBudget(const Model& m);

/// One card of the laid-out dashboard.
struct dashPanelPlacement {
  int group = -1;  ///< group index, or -1 for the card of a tab page
  int x = 0;       ///< first column
  int y = 0;       ///< first line in the dashboard's line list
  int w = 0;
  int h = 0;
  /// Body line where the action chips begin (the body line count for a Home
  /// group card, 0 for the quick-actions card).
  int actionBodyLine = 0;
  std::vector<dashAction> actions;
  bool quick = false;  ///< the actions are two-line rows, not chips

  bool operator==(const dashPanelPlacement&) const = default;
};

/// The laid-out dashboard: its lines and card placements.
struct dashLayout {
  Lines lines;
  std::vector<dashPanelPlacement> placements;
  int count = 0;  ///< the number of lines
};

/// The dashboard's viewport geometry. All 0 (and not known) for tier 0.
struct dashGeometry {
  int columns = 0;    ///< width tier
  int total = 0;      ///< laid-out lines
  int viewport = 0;   ///< lines shown
  int maxScroll = 0;  ///< largest first line shown
  bool known = false;

  /// Lines cut above or below the viewport are told by an "↑ N more" /
  /// "↓ N more" line in the viewport's first or last row, once it has room
  /// for them beside a whole card (10 rows).
  bool marks() const { return known && viewport >= 10; }
  /// The first laid-out line drawn whole at scroll `s`, and the one after
  /// the last: the rows of the "more" lines left out.
  int shownFrom(int s) const { return s + (marks() && s > 0 ? 1 : 0); }
  int shownTo(int s) const {
    const int end = std::min(s + viewport, total);
    return end - (marks() && end < total ? 1 : 0);
  }

  bool operator==(const dashGeometry&) const = default;
};

/// The status snapshot of the step of the loop the model is in (read once
/// a step; at every call outside a step).
dashStatus dashStatusNow(const Model& m);
/// The dashboard laid out at the model's width from that snapshot, as
/// `dashboardLayout` lays it out; laid out again only when the snapshot or
/// a field of the model it reads changed.
std::shared_ptr<const dashLayout> dashLayoutNow(const Model& m);
/// The geometry of the dashboard as drawn now (`dashLayoutNow`).
dashGeometry dashView(const Model& m);
/// The geometry for a layout already made.
dashGeometry dashViewOf(const Model& m, const dashLayout& layout);
/// Tab bar, status strip, an empty line, then the page of the open tab; the
/// page's placements moved down by those 9 lines.
dashLayout dashboardLayout(const Model& m, const dashStatus& st, int width);
/// Scrolls so that the focus is in view, then clamps the scroll; only when
/// the view is known and wide enough. The focus is the first card of the
/// focused group on the Home tab, the focused button on a tab page.
void dashEnsureFocusVisible(Model& m, const dashGeometry& view);
/// The hovered group when there is one, else the focused one; within 0-4.
int dashActiveGroup(const Model& m);
/// The theme with the card colours of a focused or a resting card.
Theme dashCardTheme(const Model& m, bool focused);

// ---------------------------------------------------------------------------
// Pages

/// A page's lines and card placements (`y` from the page's first line).
struct dashPage {
  Lines lines;
  std::vector<dashPanelPlacement> placements;
};

dashPage renderHomeDashboard(const Model& m, const dashStatus& st, int width, int heightClass);

/// The Home card and, from width 120, the quick-actions card beside it.
struct dashHeroRow {
  std::string hero;
  std::string quick;  ///< "" below width 120
  int heroWidth = 0;
  int quickWidth = 0;  ///< 0 without a quick-actions card
  int firstChipLine = 0;
};
dashHeroRow renderHeroAndQuickActions(const Model& m, const dashStatus& st, int width,
                                      int heightClass);

/// The Home card's body and the index of its first chip line; empty lines
/// before the chips bring it to at least `minLines`.
std::pair<Lines, int> dashHeroBody(const Model& m, const dashStatus& st, int bodyWidth,
                                   int heightClass, int minLines);
/// Two lines per Home button (at most five): its number and label with ">"
/// at the right edge, and its description.
Lines dashQuickActionsBody(const Model& m, const dashStatus& st, int bodyWidth);
/// A Home group card's body: its first fact rows (2 at height class 0, 3
/// at class 1, 4 at class 2), a value wider than its column going on under
/// itself; at least 2 lines at class 0 and 4 otherwise.
Lines dashSecondaryBody(const Model& m, const dashStatus& st, const dashGroup& g, int bodyWidth,
                        int heightClass, const Theme& cardTheme);

/// A tab page: one card with purpose, fact table, optional note and chips;
/// the chip at `focus` (none for -1) has the keyboard focus. `factNote`,
/// when not empty, follows the fact table at every height, wrapped, never
/// cut: what a fact needs to be mended.
dashPage renderDashboardActionPage(const Model& m, int width, int heightClass,
                                   const std::string& title, const std::string& purpose,
                                   const std::vector<KV>& facts, const std::string& note,
                                   const std::vector<dashAction>& actions, int focus = -1,
                                   const std::string& factNote = "");
dashPage renderModelDashboard(const Model& m, const dashStatus& st, int width, int heightClass);
dashPage renderServerDashboard(const Model& m, const dashStatus& st, int width, int heightClass);
dashPage renderSetupDashboard(const Model& m, const dashStatus& st, int width, int heightClass);
dashPage renderHardwareDashboard(const Model& m, const dashStatus& st, int width, int heightClass);
dashPage renderLogsDashboard(const Model& m, const dashStatus& st, int width, int heightClass);

/// The Help tab's cards; no placements. The address they name is the
/// snapshot's (`st`; a fresh one without it).
Lines renderHelpDashboard(const Model& m, const dashStatus& st, int width);
Lines renderHelpDashboard(const Model& m, int width);
std::string renderHelpCardBlock(const Model& m, int width, const std::string& title,
                                const std::vector<std::string>& lines);
Lines renderHelpCard(const Model& m, int width, const std::string& title,
                     const std::vector<std::string>& lines);
Lines renderHelpKVCard(const Model& m, int width, const std::string& title,
                       const std::vector<KV>& rows);

/// Key/value rows: keys in TextMuted padded to the widest key (at most half
/// the width), two blanks, values in Value cut to the rest; all on the
/// theme's Surface. Rows joined by "\n"; "" for no rows.
std::string dashFactTable(const std::vector<KV>& rows, int width, const Theme& th);
/// The same table with each value wrapped under itself (`layout::fitLine`)
/// instead of cut: exact names (images, models, profiles, paths) and the
/// Help tab's sentences.
std::string dashWrappedFactTable(const std::vector<KV>& rows, int width, const Theme& th);

/// The two lines at the foot of the Home, Help and tab pages.
Lines renderBottomHelpStrip(const Model& m, int width);

/// One piece of a strip line: plain `text` drawn in `style`, `width` cells.
struct dashStripCell {
  std::string text;
  uikit::theme::Style style;
  int width = 0;
};
/// The cells, each cut and padded to its width, joined by two blanks, the
/// line cut and padded to `width` (at least 1), in Text on `bg`.
std::string dashSimpleStripLine(const Theme& th, int width, uikit::theme::Color bg,
                                const std::vector<dashStripCell>& cells);
/// `text` brought to exactly `width` display cells (blanks appended, or cut
/// with "…"); a negative width counts as 0.
std::string padCell(std::string_view text, int width);

// ---------------------------------------------------------------------------
// Frame, group menus and keys

/// The dashboard's visible lines: the laid-out lines from the scroll
/// position through the viewport (all of them when the viewport is not
/// known). The numbered menu below 90 columns.
Lines renderDashboard(const Model& m, int width);
/// The menu of the open group: header with Back box, purpose, one row per
/// item. The numbered menu for a group index outside the groups.
Lines renderGroupMenu(const Model& m, int width);
Lines renderGroupHeader(const Model& m, int width);
std::string renderGroupRow(const Model& m, bool selected, const item& it, int width);

/// The keys of the dashboard as they act now: tabs; the focus (over the
/// group cards on the Home tab, over the page's buttons on the other tabs)
/// and enter on it, and the click, where the tab has something to focus;
/// on the Home tab the numbers drawn on the Home card's buttons; the scroll
/// keys when the page is taller than its viewport. The dispatch, the footer
/// and the overlay read this one table. No digit opens a top-menu item: the
/// dashboard draws no numbered menu rows.
KeyTable dashboardKeyTable(const Model& m);
/// Clears the hover and brings the focus within the tab, then takes the key
/// by `dashboardKeyTable`.
uikit::term::Cmd handleDashboardKey(Model& m, const std::string& key);
/// The keys of an open group menu: the arrows, enter on the selected row,
/// the click, esc and backspace back to the dashboard. Its rows carry no
/// numbers, so no digit opens anything there.
KeyTable groupKeyTable(const Model& m);
uikit::term::Cmd handleGroupKey(Model& m, const std::string& key);
/// Closes the group menu, focusing the group that was open.
void returnToDashboard(Model& m);
/// The overlay's heading for the home view shown: "Dashboard, <tab> tab", or
/// the open group menu's path ("Main Menu › Model").
std::string homeViewName(const Model& m);

// ---------------------------------------------------------------------------
// Mouse

/// What a clickable rectangle stands for.
enum hitKind : int {
  hitCard = 0,       ///< a dashboard card
  hitAction = 1,     ///< an action pill or a quick-actions row
  hitTab = 2,        ///< a dashboard tab
  hitGroupRow = 3,   ///< a row of the open group's menu
  hitGroupBack = 4,  ///< the group menu's Back box
  hitMenuBack = 5,   ///< a sub-menu's Back box
  hitMenuRow = 6,    ///< a row of a sub-menu
};

/// One clickable rectangle in screen cells (the body starts on row 3).
struct hitbox {
  hitKind kind = hitCard;
  int group = 0;
  std::string tab;
  std::string key;
  std::string action;
  int row = 0;
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;

  /// x ≤ px < x + w and y ≤ py < y + h.
  bool contains(int px, int py) const;
  bool operator==(const hitbox&) const = default;
};

/// Where one action pill sits inside a card's action area.
struct pillPlace {
  std::string key;
  std::string action;
  int line = 0;   ///< line of the action area, from 0
  int col = 0;    ///< column from the card's inner left edge
  int width = 0;  ///< label width + 2

  bool operator==(const pillPlace&) const = default;
};

/// The pills of `actions` placed as `packPills` packs their chips.
std::vector<pillPlace> dashActionPillPlacements(const std::vector<dashAction>& actions, int width);
/// The card and action boxes of the dashboard body as drawn now.
std::vector<hitbox> dashHitboxes(const Model& m);
/// The first action box at the point, else the first card box.
std::optional<hitbox> dashHitAt(const Model& m, int px, int py);
/// The tab chip at the point; none below 90 columns.
std::optional<hitbox> dashTabHitAt(const Model& m, int px, int py);
/// The Back box at the right edge on body row `row`; none when the terminal
/// is too narrow for it.
std::optional<hitbox> backBoxHitbox(const Model& m, hitKind kind, int row);
std::optional<hitbox> groupBackHitbox(const Model& m);
std::optional<hitbox> menuBackHitbox(const Model& m);
/// A sub-menu's Back box and rows where the frame draws them (a tall menu is
/// windowed: rows out of the window have no box); none unless a sub-menu is
/// open.
std::vector<hitbox> menuHitboxes(const Model& m);
/// The group menu's body: its head lines stay, its cursor row is kept in
/// view; and the window the frame draws of it.
BodyShape groupShape(const Model& m);
BodyWindow groupWindow(const Model& m);
/// The open group menu's Back box and rows, likewise.
std::vector<hitbox> groupHitboxes(const Model& m);

/// Marks the tab or card under the pointer as hovered (only on the plain
/// dashboard; anywhere else the hover is cleared). Never a command.
void handleMouseMotion(Model& m, int px, int py);
/// A left click with no overlay and no screen open: a tab, a card, an action,
/// a group-menu or sub-menu row or Back box.
uikit::term::Cmd handleMouseClick(Model& m, int px, int py, uikit::term::MouseButton button);

/// The dashboard as the interface's home view.
Home dashboardHome();

}  // namespace varnex::frontend
