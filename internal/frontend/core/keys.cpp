#include <algorithm>
#include <cctype>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/jobs/running.hpp"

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
  if (key == "y" || key == "ctrl+c") return term::Quit();
  if (key == "n" || key == "esc") {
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

term::Cmd Model::handleMenuKey(const std::string& key) {
  const auto& items = currentMenu().items;
  const int count = static_cast<int>(items.size());
  if (key == "up") {
    if (cursor > 0) cursor--;
    return {};
  }
  if (key == "down") {
    if (cursor < count - 1) cursor++;
    return {};
  }
  if (key == "home" || key == "end") {
    cursor = key == "home" ? 0 : std::max(0, count - 1);
    return {};
  }
  if (key == "pgup" || key == "pgdown") {
    // A page of the rows the window shows.
    const int page = std::max(1, menuWindow().rows - 1);
    cursor = std::clamp(cursor + (key == "pgup" ? -page : page), 0, std::max(0, count - 1));
    return {};
  }
  if (key == "enter") return activateIndex(cursor);
  if (key == "esc" || key == "backspace") {
    pop();
    return {};
  }
  // Typing selects only items whose key is one character, whatever its case.
  if (key.size() != 1) return {};
  const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  for (int i = 0; i < count; i++) {
    const std::string& k = items[i].key;
    if (k.size() == 1 && lower(k[0]) == lower(key[0])) {
      cursor = i;
      return activateIndex(i);
    }
  }
  return {};
}

}  // namespace varnex::frontend
