#include <algorithm>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/screen_helpers.hpp"

namespace varnex::frontend {

Hints Model::footerHintsFor(Hints h, bool scrolls, bool cutRows) const {
  if (h.empty()) return h;
  // A list cut after its first rows names the key that shows them all; an
  // open input would take it as a character.
  if (cutRows && !inputOpen()) {
    auto at = std::find_if(h.begin(), h.end(), [](const Command& c) { return c.Key == "esc"; });
    if (at == h.end()) {
      at = std::find_if(h.begin(), h.end(), [](const Command& c) { return c.Key == "?"; });
    }
    h.insert(at, {kAllRowsKey, "all rows"});
  }
  // The scroll keys are named while the frame's window can move, unless the
  // list names them already: before "?", or last in a text input's list
  // (the page keys and the wheel move the window over an open input's card
  // too).
  if (!scrolls) return h;
  for (const auto& c : h) {
    if (c.Key.rfind("pg", 0) == 0) return h;
  }
  auto at = std::find_if(h.begin(), h.end(), [](const Command& c) { return c.Key == "?"; });
  h.insert(at, {"pg/wheel", "scroll"});
  return h;
}

int Model::footerHeight(const Hints& hints) const {
  // Below 8 columns nothing is drawn; the rule and one row stand for it.
  if (width < 8) return 2;
  return uikit::components::FooterHeight(hints, width, footerShortWord);
}

std::string footerShortWord(const std::string& label) {
  // Words a footer short of room may draw instead: each still says what
  // its key does.
  static const std::pair<const char*, const char*> table[] = {
      {"set active", "activate"},
      {"make active", "activate"},
      {"keep current", "keep"},
      {"install preview", "preview"},
      {"continue anyway", "continue"},
      {"skip (no launch)", "skip"},
      {"skip download", "skip"},
      {"rerun preview", "rerun"},
      {"confirm cleanup", "confirm"},
      {"choose image", "choose"},
      {"pull another", "another"},
      {"check another", "another"},
      {"save & continue", "save"},
      {"generate profile", "generate"},
      {"retry resume", "retry"},
      {"attach again", "attach"},
      {"open again", "open"},
      {"name profile", "name"},
      {"docker storage", "storage"},
      {"install from Cloudflare", "install"},
      {"download & load", "download"},
      {"bootstrap local state", "bootstrap"},
      {"repair local state", "repair"},
      {"capture hardware snapshot", "hardware"},
      {"refresh hardware snapshot", "hardware"},
      {"toggle card", "toggle"},
      {"launch now", "launch"},
      {"sudo password", "password"},
      {"profile name", "name"},
      {"tag / ref", "ref"},
      {"image ref", "ref"},
      {"acknowledge", "ok"},
  };
  for (const auto& [full, brief] : table) {
    if (label == full) return brief;
  }
  return "";
}

Hints Model::screenHints() const {
  // While the overlay is open only esc, "?", "q" and the scroll keys act:
  // the hints of the screen under it would offer keys it swallows.
  // The quit question takes every key; only these answer it.
  if (quitAsk) return {{"y/ctrl+c", "quit, end jobs"}, {"n/enter/esc", "stay"}};
  if (help) return withPair({{"esc", "close"}});
  return viewHints();
}

Hints Model::viewHints() const {
  if (screens->anyOpen(*this)) {
    for (const Screen* s : screens->byFooterOrder()) {
      if (s->open(*this)) return s->footer(*this);
    }
  }
  if (!stubAction.empty()) return withPair({{"esc", "back"}});
  const Home* home = screens->home();
  if (home && atTopMenu() && (groupActive || dashboardActive()) && home->keyTable) {
    return hintsOf(home->keyTable(*this));
  }
  if (home && atTopMenu() && groupActive) {
    // A group's rows carry no numbers: no digit opens them.
    return withPair({{"↑/↓", "move"}, {"enter", "open"}, {"click", "open"}, {"esc", "back"}});
  }
  if (home && atTopMenu() && dashboardActive()) {
    Hints h = {{"←/→", "tabs"}, {"↑/↓", "move"}, {"enter", "open"}, {"click", "open"}};
    if (home->maxScroll && home->maxScroll(*this) > 0) h.push_back({"pg/wheel", "scroll"});
    return withPair(std::move(h));
  }
  return hintsOf(menuKeyTable());
}

namespace {

// What the overlay calls a footer hint's key: the page keys by their names.
std::string overlayKey(const std::string& hint) {
  if (hint == "pg/wheel") return "PgUp/PgDn Home/End, wheel";
  return hint;
}

}  // namespace

std::vector<HelpEntry> Model::everywhereHelpEntries() const {
  std::vector<HelpEntry> rows;
  // The Help tab exists only where the tab bar is drawn.
  if (dashboardActive()) rows.push_back({"guide", "For the operator guide, open the Help tab."});
  rows.insert(rows.end(), {
                              {"?", "show or hide this list"},
                              {"esc", "close this list"},
                              {"q", "quit; while a job runs it asks first"},
                              {"ctrl+c", "quit; while a job runs it asks first"},
                          });
  return rows;
}

std::string Model::viewName() const {
  if (quitAsk) return "";
  if (screens->anyOpen(*this)) return "";
  if (!stubAction.empty()) return "";
  const Home* home = screens->home();
  if (home && atTopMenu() && (groupActive || dashboardActive()) && home->viewName) {
    return home->viewName(*this);
  }
  return currentMenu().title;
}

std::vector<HelpEntry> Model::viewHelpEntries() const {
  std::vector<HelpEntry> rows;
  const Home* home = screens ? screens->home() : nullptr;
  const bool homeView = !screens->anyOpen(*this) && stubAction.empty() && home && atTopMenu() &&
                        (groupActive || dashboardActive()) && home->keyTable;
  const bool menuView = !screens->anyOpen(*this) && stubAction.empty() && !homeView &&
                        !(home && atTopMenu() && (groupActive || dashboardActive()));
  if (homeView || menuView) {
    // The table the view takes its keys by, the keys its footer leaves to
    // other hints included.
    for (const KeyRow& r : homeView ? home->keyTable(*this) : menuKeyTable()) {
      rows.push_back({r.cap.empty() ? r.hint : r.cap, r.help});
    }
    return rows;
  }
  // A screen's footer names every key that acts on it in its state: its
  // hints as the footer shows them when this list closes, the frame's
  // scroll and all-rows keys included, without the "?" and "q" pair.
  Model under = *this;
  under.help = false;
  under.settleScroll();
  for (const Command& c : under.footerCommands()) {
    if (c.Key == "?" || c.Key == "q") continue;
    rows.push_back({overlayKey(c.Key), c.Label});
  }
  return rows;
}

std::vector<HelpEntry> Model::helpEntries() const {
  std::vector<HelpEntry> rows = viewHelpEntries();
  const std::vector<HelpEntry> rest = everywhereHelpEntries();
  rows.insert(rows.end(), rest.begin(), rest.end());
  return rows;
}

}  // namespace varnex::frontend
