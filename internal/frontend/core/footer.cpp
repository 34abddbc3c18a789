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
  if (quitAsk) return {{"y/ctrl+c", "quit, end jobs"}, {"n/esc", "stay"}};
  if (help) return withPair({{"esc", "close"}});
  if (screens->anyOpen(*this)) {
    for (const Screen* s : screens->byFooterOrder()) {
      if (s->open(*this)) return s->footer(*this);
    }
  }
  if (!stubAction.empty()) return withPair({{"esc", "back"}});
  const Home* home = screens->home();
  if (home && atTopMenu() && groupActive) {
    // A group's rows carry no numbers: no digit opens them.
    return withPair({{"↑/↓", "move"}, {"enter", "open"}, {"click", "open"}, {"esc", "back"}});
  }
  if (home && atTopMenu() && dashboardActive()) {
    if (home->hints) return home->hints(*this);
    Hints h = {{"←/→", "tabs"}, {"↑/↓", "move"}, {"enter", "open"}, {"click", "open"}};
    if (home->maxScroll && home->maxScroll(*this) > 0) h.push_back({"pg/wheel", "scroll"});
    return withPair(std::move(h));
  }
  // A numbered menu's rows open by the number drawn beside them.
  Hints h = {{"↑/↓", "move"}, {"enter", "select"}};
  if (const std::string keys = numberKeys(currentMenu()); !keys.empty()) {
    h.push_back({keys, "open"});
  }
  if (nav.size() >= 2) h.push_back({"esc", "back"});
  return withPair(std::move(h));
}

std::vector<HelpEntry> Model::helpEntries() const {
  std::vector<HelpEntry> rows;
  // The Help tab exists only where the tab bar is drawn.
  if (dashboardActive()) rows.push_back({"guide", "For the operator guide, open the Help tab."});
  // A row that names where its key acts names it last, in brackets, as the
  // menus name it.
  std::vector<HelpEntry> rest = {
      {"↑/↓", "move selection"},
      {"enter", "activate selected item"},
      {"1–9", "open the row drawn with that number on a numbered menu"},
      {"PgUp/PgDn Home/End",
       "scroll the dashboard, a list or a long card; the mouse wheel scrolls too"},
      {"click", "left-click a card, action hint, or group-list row"},
      {"r", "rerun the current probe, status, or hardware check"},
      {"p", "open the install/repair preview from the plan (Install / repair stack)"},
      {"enter/x", "open the guarded local-state bootstrap confirmation (Install / repair preview)"},
      {"h", "open the guarded hardware snapshot confirmation (Install / repair preview)"},
      {"enter",
       "open the guarded cleanup confirmation (Runtime cleanup, App-state cleanup, Profile "
       "cleanup, Model/data cleanup, Docker cleanup)"},
      {"enter", "stop the expected runtime, or re-check if idle (Stop / unload model)"},
      {"enter", "confirm, then start the active profile in tmux (Start / load model)"},
      {"enter", "attach to the live server tmux terminal (View live server terminal)"},
      {"enter", "open a host shell in the tmux debug window (Open debug shell)"},
      {"r", "re-read the newest lines of the log from disk (Tail current log)"},
      {"PgUp", "at the top of the log, read the lines before it (Tail current log)"},
      {"a", "show every row of a list that ends in …(N more)"},
      {"c", "continue past hard preflight failures (Install / repair stack)"},
      {"type + enter", "submit a guarded confirmation; backspace edits, esc cancels"},
      {"esc", "back one level, or close shortcuts"},
      {"backspace", "back one menu level"},
      {"?", "toggle keyboard shortcuts"},
      {"q", "quit"},
      {"ctrl+c", "quit"},
  };
  rows.insert(rows.end(), rest.begin(), rest.end());
  return rows;
}

}  // namespace varnex::frontend
