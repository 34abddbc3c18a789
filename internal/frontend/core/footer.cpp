#include <algorithm>
#include <functional>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/screen_helpers.hpp"

namespace varnex::frontend {

namespace {

// Names the scroll keys while the frame's window can move (`scrolls` asked
// only when it matters), unless the list names them already: before "?",
// or last in a text input's list (the page keys and the wheel move the
// window over an open input's card too).
Hints withScroll(Hints h, const std::function<bool()>& scrolls) {
  if (h.empty()) return h;
  for (const auto& c : h) {
    if (c.Key.rfind("pg", 0) == 0) return h;
  }
  if (!scrolls()) return h;
  auto at = std::find_if(h.begin(), h.end(), [](const Command& c) { return c.Key == "?"; });
  h.insert(at, {"pg/wheel", "scroll"});
  return h;
}

}  // namespace

Hints Model::footerCommands() const {
  return withScroll(screenHints(), [this] { return drawnWindow().scrolls(); });
}

Hints Model::footerCommandsFor(const BodyWindow& window) const {
  return withScroll(screenHints(), [&window] { return window.scrolls(); });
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
  std::vector<HelpEntry> rest = {
      {"↑/↓", "move selection"},
      {"enter", "activate selected item"},
      {"1–9", "open the menu row drawn with that number (numbered menus)"},
      {"PgUp/PgDn Home/End", "scroll the main-menu dashboard (mouse wheel also scrolls)"},
      {"click", "left-click a card, action hint, or group-list row"},
      {"r", "rerun the current probe, status, or hardware screen (result screen)"},
      {"p", "open the install/repair preview from the plan (installer wizard)"},
      {"enter/x", "open the guarded local-state bootstrap confirmation (install/repair preview)"},
      {"h", "open the guarded hardware snapshot confirmation (install/repair preview)"},
      {"enter", "open the guarded cleanup confirmation (runtime / app-state cleanup)"},
      {"enter", "stop the expected runtime, or re-check if idle (stop / unload)"},
      {"enter", "confirm, then start the active profile in tmux (start / load)"},
      {"enter", "attach to the live server tmux terminal (view live server terminal)"},
      {"enter", "open a host shell in the tmux debug window (open debug shell)"},
      {"r", "re-read the newest lines of the log from disk (tail current log)"},
      {"PgUp", "at the top of the log, read the lines before it (tail current log)"},
      {"c", "continue past hard preflight failures (installer wizard)"},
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
