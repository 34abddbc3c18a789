#include <algorithm>
#include <cctype>

#include "internal/frontend/core/menu.hpp"
#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/jobs/running.hpp"
#include "internal/sys/text.hpp"

namespace varnex::frontend {

namespace term = uikit::term;

term::Cmd Model::quitOrAsk() {
  const std::vector<JobNote> running = runningJobs();
  if (running.empty()) return term::Quit();
  quitAsk = true;
  quitJobs.clear();
  for (const auto& j : running) quitJobs.push_back(j.what);
  return {};
}

term::Cmd Model::answerQuit(const std::string& key) {
  // ctrl+c a second time quits as y does: the program's end ends the jobs'
  // programs either way.
  const Answer a = answerOf(key);
  if (a == Answer::kYes || key == "ctrl+c") return term::Quit();
  // Staying is the default: Enter, as "n", stays.
  if (a == Answer::kNo || key == "esc") {
    quitAsk = false;
    quitJobs.clear();
    return {};
  }
  // Any other key leaves the question open; the scroll keys move its window.
  (void)frameScrollKey(key);
  return {};
}

term::Cmd Model::handleKey(const std::string& key) {
  if (quitAsk) return answerQuit(key);
  if (key == "ctrl+c") return quitOrAsk();
  // An open text input takes every other key, "?" and "q" included, but the
  // page keys: they move the window over its card, so the text around the
  // input can be read. A key the input takes brings the input back.
  for (const TextInput* in : screens->inputs()) {
    if (!in->active(*this)) continue;
    if (key == "pgup" || key == "pgdown") {
      (void)moveInputWindow(key == "pgup", true);
      return {};
    }
    windowMoved = false;
    return in->keys(*this, key);
  }
  if (key == "?") {
    help = !help;
    return {};
  }
  if (key == "q") return quitOrAsk();
  if (help) {
    // The overlay swallows every key but esc and the scroll keys; the screen
    // under it keeps its state.
    if (key == "esc") help = false;
    frameScrollKey(key);
    return {};
  }
  for (const Screen* s : screens->byKeyOrder()) {
    if (!s->open(*this)) continue;
    if (frameScrollKey(key)) return {};
    if (showAllRows(key)) return {};
    if (!s->keys) return {};
    return s->keys(*this, key);
  }
  if (!stubAction.empty()) {
    frameScrollKey(key);
    if (key == "esc" || key == "backspace") stubAction.clear();
    return {};
  }
  const Home* home = screens->home();
  if (home && atTopMenu() && groupActive && home->groupKeys) return home->groupKeys(*this, key);
  if (home && atTopMenu() && dashboardActive() && home->dashboardKeys) {
    return home->dashboardKeys(*this, key);
  }
  return handleMenuKey(key);
}

KeyTable Model::menuKeyTable() const {
  const auto& items = currentMenu().items;
  const int count = static_cast<int>(items.size());
  KeyTable t;
  t.push_back({.hint = "↑/↓",
               .word = "move",
               .help = "move selection",
               .keys = {"up", "down"},
               .act = [count](Model& m, const std::string& key) {
                 if (key == "up" && m.cursor > 0) m.cursor--;
                 if (key == "down" && m.cursor < count - 1) m.cursor++;
                 return term::Cmd{};
               }});
  t.push_back({.hint = "enter",
               .word = "select",
               .help = "activate selected item",
               .keys = {"enter"},
               .act = [](Model& m, const std::string&) { return m.activateIndex(m.cursor); }});
  // Typing selects only items whose key is one character, whatever its case.
  std::vector<std::string> typed;
  const auto lower = [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  const auto upper = [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  };
  for (const auto& it : items) {
    if (it.key.size() != 1) continue;
    for (const char c : {lower(it.key[0]), upper(it.key[0])}) {
      const std::string k(1, c);
      if (std::find(typed.begin(), typed.end(), k) == typed.end()) typed.push_back(k);
    }
  }
  if (!typed.empty()) {
    t.push_back({.hint = numberKeys(currentMenu()),
                 .word = "open",
                 .help = "open the row drawn with that number",
                 .keys = typed,
                 .act = [lower](Model& m, const std::string& key) -> term::Cmd {
                   const auto& rows = m.currentMenu().items;
                   for (int i = 0; i < static_cast<int>(rows.size()); i++) {
                     const std::string& k = rows[i].key;
                     if (k.size() == 1 && lower(k[0]) == lower(key[0])) {
                       m.cursor = i;
                       return m.activateIndex(i);
                     }
                   }
                   return {};
                 }});
    // Keys that are no digits are taken as they always were; the footer
    // names the digits only.
    if (t.back().hint.empty()) {
      t.back().hint = sys::Join(typed, "/");
      t.back().footer = false;
    }
  }
  // The page keys move the selection; the footer's "↑/↓" stands for them.
  t.push_back({.hint = "pg",
               .word = "move",
               .help = "move selection a page, or to the first or last row",
               .keys = {"pgup", "pgdown", "home", "end"},
               .act =
                   [count](Model& m, const std::string& key) {
                     if (key == "home" || key == "end") {
                       m.cursor = key == "home" ? 0 : std::max(0, count - 1);
                       return term::Cmd{};
                     }
                     // A page of the rows the window shows.
                     const int page = std::max(1, m.menuWindow().rows - 1);
                     m.cursor = std::clamp(m.cursor + (key == "pgup" ? -page : page), 0,
                                           std::max(0, count - 1));
                     return term::Cmd{};
                   },
               .footer = false,
               .cap = "PgUp/PgDn Home/End"});
  if (nav.size() >= 2) {
    // A sub-menu answers a click on a row or on its Back box.
    if (screens && screens->home() && screens->home()->click) {
      t.push_back({.hint = "click",
                   .word = "open",
                   .help = "left-click a row, or the Back box to go back",
                   .act = [](Model&, const std::string&) { return term::Cmd{}; },
                   .footer = false});
    }
    t.push_back({.hint = "esc",
                 .word = "back",
                 .help = "back one menu level",
                 .keys = {"esc", "backspace"},
                 .act =
                     [](Model& m, const std::string&) {
                       m.pop();
                       return term::Cmd{};
                     },
                 .cap = "esc/backspace"});
  }
  return t;
}

term::Cmd Model::handleMenuKey(const std::string& key) {
  const KeyTable table = menuKeyTable();
  const KeyRow* row = keyRowFor(table, key);
  return row ? row->act(*this, key) : term::Cmd{};
}

}  // namespace varnex::frontend
