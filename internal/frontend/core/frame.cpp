#include <algorithm>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/sys/text.hpp"
#include "uikit/components/card.hpp"
#include "uikit/components/footer.hpp"
#include "uikit/components/help.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/layout/lines.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend {

namespace term = uikit::term;
namespace components = uikit::components;
namespace layout = uikit::layout;

namespace {

constexpr const char* kHeaderTitle = " Varnex // B70 vLLM Operator";
constexpr const char* kBack = "Back";
constexpr int kStubMaxWidth = 76;
// The quit question's last paragraph: what quitting ends, and the answers.
constexpr const char* kQuitAnswers = "Quitting ends";

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

}  // namespace

term::Frame Model::View() const {
  const HomeStep step(homeMemo);
  term::Frame f;
  f.content = render();
  f.background = theme.Background;
  f.alt_screen = true;
  f.mouse = term::MouseMode::kAllMotion;
  return f;
}

namespace {

constexpr int kHeaderRows = 3;  // title, rule, blank line

// The body a frame draws, by the priority order of the screens.
enum class bodyKind { kQuitAsk, kOverlay, kScreen, kStub, kGroupMenu, kDashboard, kMenu };

bodyKind drawnKind(const Model& m, const Screen** screen) {
  if (m.quitAsk) return bodyKind::kQuitAsk;
  if (m.help) return bodyKind::kOverlay;
  // With none open the screens are not asked (nor made).
  if (m.screens->anyOpen(m)) {
    for (const Screen* s : m.screens->byRenderOrder()) {
      if (s->open(m)) {
        *screen = s;
        return bodyKind::kScreen;
      }
    }
  }
  if (!m.stubAction.empty()) return bodyKind::kStub;
  const Home* home = m.screens->home();
  if (home && m.atTopMenu() && m.groupActive && home->groupMenu) return bodyKind::kGroupMenu;
  if (home && m.atTopMenu() && m.dashboardActive() && home->dashboard) return bodyKind::kDashboard;
  return bodyKind::kMenu;
}

// Every line of `block`, each split again at "\n".
Lines splitAll(const Lines& block) {
  Lines out;
  out.reserve(block.size());
  for (const auto& l : block) {
    if (l.find('\n') == std::string::npos) {
      out.push_back(l);
      continue;
    }
    for (auto& piece : sys::Split(l, "\n")) out.push_back(std::move(piece));
  }
  return out;
}

std::string markText(bool up, int n) {
  return std::string(up ? "↑ " : "↓ ") + std::to_string(n) + " more";
}

}  // namespace

std::string Body::line(int i) const {
  if (!draw || i < lazyFrom) return lines[i];
  if (i < lazyFrom + lazyCount) return draw(i);
  return lines[i - lazyCount];
}

Lines Body::all() const {
  if (draw && block) {
    Lines out(lines.begin(), lines.begin() + lazyFrom);
    const Lines made = block();
    out.insert(out.end(), made.begin(), made.end());
    out.insert(out.end(), lines.begin() + lazyFrom, lines.end());
    return out;
  }
  Lines out;
  const int n = total();
  out.reserve(n);
  for (int i = 0; i < n; i++) out.push_back(line(i));
  return out;
}

Body plainBody(Lines lines) {
  Body b;
  b.lines = splitAll(lines);
  const int n = static_cast<int>(b.lines.size());
  b.cutRows = std::any_of(b.lines.begin(), b.lines.end(), isMoreRowsLine);
  // The first card's top border and rule stay above the window; its last
  // card's bottom border and what follows stay below.
  for (int i = 0; i + 1 < n; i++) {
    if (components::cardPartOf(b.lines[i]) != components::CardPart::kTop) continue;
    if (components::cardPartOf(b.lines[i + 1]) == components::CardPart::kRule) b.head = i + 2;
    break;
  }
  for (int i = n - 1; i >= b.head; i--) {
    if (components::cardPartOf(b.lines[i]) != components::CardPart::kBottom) continue;
    b.tail = n - i;
    b.markWidth = layout::Width(b.lines[i]);
    break;
  }
  if (b.head == 0) b.markWidth = 0;
  return b;
}

namespace {

// What a line of a card says: its text without styling, borders and the
// blanks around it.
std::string_view cardLineText(std::string_view line) {
  for (const std::string_view border : {"│", "┃"}) {
    line = sys::TrimSpace(line);
    if (line.substr(0, border.size()) == border) line.remove_prefix(border.size());
    if (line.size() >= border.size() && line.substr(line.size() - border.size()) == border) {
      line.remove_suffix(border.size());
    }
  }
  return sys::TrimSpace(line);
}

}  // namespace

void holdFrom(Body& b, std::string_view text) {
  text = sys::TrimSpace(text);
  if (text.empty() || b.focus >= 0) return;
  const int end = b.total() - b.tail;
  for (int i = end - 1; i >= b.head; i--) {
    const std::string plain = uikit::style::StripEscapes(b.line(i));
    const std::string_view said = cardLineText(plain);
    // A line broken where the card ends holds the text's beginning.
    if (said.empty() ||
        (said.substr(0, text.size()) != text && text.substr(0, said.size()) != said)) {
      continue;
    }
    b.focus = i;
    b.focusRows = end - i;
    b.held = true;
    return;
  }
}

std::string fitCardText(const std::string& body, int width) {
  // The body of a card of `width` cells is 4 narrower; a card is at least 8.
  const int inner = std::max(width, 8) - 4;
  std::string out;
  out.reserve(body.size());
  size_t start = 0;
  while (true) {
    const size_t nl = body.find('\n', start);
    const std::string_view line = std::string_view(body).substr(
        start, nl == std::string::npos ? std::string::npos : nl - start);
    const Lines pieces = layout::fitLine(line, inner);
    for (size_t i = 0; i < pieces.size(); i++) {
      if (i > 0) out += '\n';
      out += pieces[i];
    }
    if (nl == std::string::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

Body cardBody(const Model& m, const std::string& title, const Lines& body, int width, int tone,
              int focus, int focusRows) {
  Body b;
  // Each body line made to fit first, so the focus counts the drawn lines.
  Lines fitted;
  fitted.reserve(body.size());
  for (const auto& l : body) fitted.push_back(fitCardText(l, width));
  b.lines = m.splitCard(title, sys::Join(fitted, "\n"), width, tone);
  b.cutRows = std::any_of(b.lines.begin(), b.lines.end(), isMoreRowsLine);
  b.head = 2;
  b.tail = 1;
  b.markWidth = layout::Width(b.lines.back());
  if (focus >= 0 && focus < static_cast<int>(body.size())) {
    // Body lines may hold line feeds: count the drawn lines before the focus.
    int line = 2;
    for (int i = 0; i < focus; i++) {
      line += 1 + static_cast<int>(std::count(fitted[i].begin(), fitted[i].end(), '\n'));
    }
    int rows = 0;
    for (int i = focus; i < std::min<int>(focus + std::max(focusRows, 1), fitted.size()); i++) {
      rows += 1 + static_cast<int>(std::count(fitted[i].begin(), fitted[i].end(), '\n'));
    }
    b.focus = line;
    b.focusRows = rows;
  }
  return b;
}

Body inputCardBody(const Model& m, const std::string& title, const Lines& body, int width, int tone,
                   int input) {
  if (input < 0 || input >= static_cast<int>(body.size()))
    return cardBody(m, title, body, width, tone);
  return cardBody(m, title, body, width, tone, input, static_cast<int>(body.size()) - input);
}

Body heldCardBody(const Model& m, const std::string& title, const Lines& body, int width, int tone,
                  int from) {
  if (from < 0 || from >= static_cast<int>(body.size()))
    return cardBody(m, title, body, width, tone);
  Body b = cardBody(m, title, body, width, tone, from, static_cast<int>(body.size()) - from);
  b.held = true;
  return b;
}

int BodyWindow::rowOf(int line) const {
  if (line < 0) return -1;
  int row = -1;
  if (line < head) {
    row = screenRow + line;
  } else if (line >= head + top && line < head + top + rows) {
    row = screenRow + head + upMark() + (line - head - top);
  } else if (line >= head + scrolled && line < head + scrolled + tail) {
    row = screenRow + head + upMark() + rows + downMark() + (line - head - scrolled);
  }
  return row >= 0 ? row : -1;
}

BodyWindow Model::bodyWindow(const BodyShape& shape) const {
  // The footer takes a row more where its hints need one; the scroll hint,
  // named only while the window can move, may add it.
  if (height <= 0) return windowWithFooter(shape, 0);
  const Hints hints = footerHintsFor(screenHints(), false, shape.cutRows);
  const int plainRows = footerHeight(hints);
  BodyWindow w = windowWithFooter(shape, plainRows);
  if (!w.scrolls()) return w;
  const int scrollRows = footerHeight(footerHintsFor(hints, true, false));
  return scrollRows == plainRows ? w : windowWithFooter(shape, scrollRows);
}

BodyWindow Model::windowWithFooter(const BodyShape& shape, int footerRows) const {
  BodyWindow w;
  const int total = std::max(0, shape.total);
  w.head = std::clamp(shape.head, 0, total);
  w.tail = std::clamp(shape.tail, 0, total - w.head);
  w.scrolled = total - w.head - w.tail;
  w.rows = w.scrolled;
  if (height <= 0) return w;
  // One filler line always stays between the body and the footer.
  const int room = height - kHeaderRows - footerRows - 1;
  if (total <= room) return w;
  // Kept lines that leave no row for the rest scroll with it.
  if (room - w.head - w.tail < 1) {
    w.head = 0;
    w.tail = 0;
    w.scrolled = total;
  }
  const int avail = std::max(1, room - w.head - w.tail);
  const int S = w.scrolled;
  int rel = -1;
  int span = 1;
  if (shape.focus >= w.head && shape.focus < w.head + S) {
    rel = shape.focus - w.head;
    span = std::clamp(shape.focusRows, 1, S - rel);
  }
  if (avail < 3) {
    // Too short for the "more" lines: the window alone.
    w.rows = std::min(S, avail);
    int top = std::clamp(shape.scroll, 0, S - w.rows);
    if (rel >= 0) top = std::clamp(top, rel + std::min(span, w.rows) - w.rows, rel);
    w.top = std::clamp(top, 0, S - w.rows);
  } else {
    w.marks = true;
    // From `last` on the rest fits under the "↑" line.
    const int last = S - avail + 1;
    const auto shown = [&](int t) { return t == 0 || t >= last ? avail - 1 : avail - 2; };
    int top = std::clamp(shape.scroll, 0, last);
    if (rel >= 0) {
      if (rel < top || span > shown(top)) {
        top = rel;
      } else if (rel + span > top + shown(top)) {
        top = rel + span - (avail - 2);
      }
      top = std::clamp(top, 0, last);
      // A row above the window that would sit alone under its "↑" line.
      if (top == 1 && rel + span <= avail - 1) top = 0;
    }
    w.top = top;
    w.rows = shown(top);
  }
  w.above = w.top;
  w.below = S - w.top - w.rows;
  // Below seven rows even one body row overflows: the terminal shows the
  // frame's bottom rows, so everything moves up.
  const int frameRows =
      kHeaderRows + w.head + w.upMark() + w.rows + w.downMark() + w.tail + 1 + footerRows;
  w.screenRow = kHeaderRows - std::max(0, frameRows - height);
  return w;
}

BodyWindow Model::menuWindow() const {
  // The title (one line at the top, three with the Back box) and a blank.
  const int head = (nav.size() == 1 ? 1 : 3) + 1;
  const int total = head + static_cast<int>(currentMenu().items.size());
  return bodyWindow({.total = total, .head = head, .focus = head + cursor, .scroll = bodyScroll});
}

Body Model::drawnBody(const Screen** screenOut, std::string* owner) const {
  const Screen* screen = nullptr;
  const bodyKind kind = drawnKind(*this, &screen);
  if (screenOut) *screenOut = screen;
  const Home* home = screens->home();
  Body b;
  std::string who;
  switch (kind) {
    case bodyKind::kQuitAsk:
      b = plainBody(renderQuitAsk(width));
      holdFrom(b, kQuitAnswers);
      who = "quit";
      break;
    case bodyKind::kOverlay:
      b.lines = renderHelp(width);
      b.head = 1;
      who = "help";
      break;
    case bodyKind::kScreen:
      b = screen->body ? screen->body(*this, width) : plainBody(screen->render(*this, width));
      if (screen->held) holdFrom(b, screen->held(*this));
      who = screen->name;
      break;
    case bodyKind::kStub:
      b = plainBody(renderStub(width));
      who = "stub";
      break;
    case bodyKind::kGroupMenu:
      b.lines = splitAll(home->groupMenu(*this, width));
      if (home->groupShape) {
        const BodyShape g = home->groupShape(*this);
        b.head = g.head;
        b.focus = g.focus;
      }
      who = "group " + std::to_string(groupIdx);
      break;
    case bodyKind::kDashboard:
      // Cut to the dashboard's own viewport already.
      b.lines = splitAll(home->dashboard(*this, width));
      who = "dashboard";
      b.head = static_cast<int>(b.lines.size());
      break;
    case bodyKind::kMenu:
      b.lines = renderMenu(width);
      b.head = (nav.size() == 1 ? 1 : 3) + 1;
      b.focus = b.head + cursor;
      who = "menu " + (nav.empty() ? std::string() : nav.back());
      break;
  }
  if (owner) {
    *owner = who;
    // Another view of the same screen (its card's title line) starts anew.
    if (kind == bodyKind::kScreen && b.total() > 0) *owner += "\n" + b.line(0);
    if (kind == bodyKind::kScreen && screen->view) *owner += "\n" + screen->view(*this);
  }
  return b;
}

namespace {

// The shape of `b` scrolled to `scroll`; a window the user moved away from
// the selected row (`free`) keeps no row in view.
BodyShape shapeOf(const Body& b, int scroll, bool free) {
  return {.total = b.total(),
          .head = b.head,
          .tail = b.tail,
          .focus = free ? -1 : b.focus,
          .focusRows = b.focusRows,
          .scroll = scroll,
          .cutRows = b.cutRows};
}

}  // namespace

void Model::adoptBody(const Body& b, const std::string& owner) {
  if (owner == bodyOwner) return;
  bodyOwner = owner;
  windowMoved = false;
  allRows = false;
  // Past the last line: the window is clamped to the body's end.
  bodyScroll = b.fromEnd ? kScrollToEnd : 0;
}

Hints Model::footerCommands() const {
  if (width < 8 || !screens) return footerHintsFor(screenHints(), false, false);
  const Body b = drawnBody();
  const BodyWindow w = bodyWindow(shapeOf(b, bodyScroll, windowMoved));
  return footerHintsFor(screenHints(), w.scrolls(), b.cutRows);
}

bool Model::showAllRows(const std::string& key) {
  if (key != kAllRowsKey || allRows || width < 8 || !screens) return false;
  // An open input takes "a" as a character, as its footer names no "a".
  if (inputOpen() || !drawnBody().cutRows) return false;
  allRows = true;
  return true;
}

BodyWindow Model::drawnWindow() const {
  if (width < 8 || !screens) return {};
  return bodyWindow(shapeOf(drawnBody(), bodyScroll, windowMoved));
}

void Model::settleScroll() {
  if (width < 8 || !screens) return;
  const HomeStep step(homeMemo);
  std::string owner;
  const Body b = drawnBody(nullptr, &owner);
  adoptBody(b, owner);
  // Another selected row, or one an answer now stands under, is kept in
  // view again.
  if (b.focus != windowMovedFrom || b.focusRows != windowMovedRows) windowMoved = false;
  bodyScroll = bodyWindow(shapeOf(b, bodyScroll, windowMoved)).top;
}

bool Model::inputOpen() const {
  // A text input belongs to its screen: with none open, none is asked (and
  // a set made on first need stays unmade at rest).
  if (noScreenFlowActive()) return false;
  for (const TextInput* in : screens->inputs()) {
    if (in->active(*this)) return true;
  }
  return false;
}

void Model::moveWindowTo(int scroll) {
  std::string owner;
  const Body b = drawnBody(nullptr, &owner);
  adoptBody(b, owner);
  scroll = std::max(0, scroll);
  const BodyWindow kept = bodyWindow(shapeOf(b, scroll, false));
  const BodyWindow free = bodyWindow(shapeOf(b, scroll, true));
  // The selected row leaves the window only when it must for the window to
  // get there.
  windowMoved = b.focus >= 0 && free.top != kept.top;
  windowMovedFrom = windowMoved ? b.focus : -1;
  windowMovedRows = windowMoved ? b.focusRows : 0;
  bodyScroll = free.top;
}

bool Model::moveInputWindow(bool up, bool page) {
  if (width < 8 || !screens || !inputOpen()) return false;
  std::string owner;
  const Body b = drawnBody(nullptr, &owner);
  adoptBody(b, owner);
  const BodyWindow w = bodyWindow(shapeOf(b, bodyScroll, windowMoved));
  if (!w.scrolls()) return false;
  const int lines = page ? std::max(1, w.rows - 1) : 3;
  moveWindowTo(w.top + (up ? -lines : lines));
  return true;
}

bool Model::frameScrollKey(const std::string& key) {
  const bool page = key == "pgup" || key == "pgdown" || key == "home" || key == "end";
  if (!page && key != "up" && key != "down") return false;
  if (width < 8 || !screens) return false;
  const Screen* screen = nullptr;
  std::string owner;
  const Body b = drawnBody(&screen, &owner);
  adoptBody(b, owner);
  const BodyWindow w = bodyWindow(shapeOf(b, bodyScroll, windowMoved));
  // A list drawn with its selected row moves its selection; the window
  // follows it.
  const bool list = screen && screen->selection && screen->select && b.focus >= 0 && !b.held;
  if (!w.scrolls() && !(list && page)) return false;
  if (screen && screen->scrollKey && screen->scrollKey(*this, key)) return true;
  const int pageRows = std::max(1, w.rows - 1);
  if (list) {
    if (!page) return false;
    const Selection sel = screen->selection(*this);
    if (sel.count <= 0) return true;
    const int last = sel.count - 1;
    const int cur = std::clamp(sel.selected, 0, last);
    const int perRow = std::max(1, b.focusRows);
    const int step = std::max(1, pageRows / perRow);
    // Home and End select the first or last row with the window at that end
    // of the body as far as the row lets it, and when it stands there
    // already take the window the rest of the way; the pages move the
    // selection to those rows, then the window on to the lines above the
    // first row and below the last.
    if (key == "home" || key == "end") {
      const int row = key == "home" ? 0 : last;
      const int target = key == "home" ? 0 : kScrollToEnd;
      if (cur != row || (!windowMoved && w.top != bodyWindow(shapeOf(b, target, false)).top)) {
        screen->select(*this, row);
        windowMoved = false;
        bodyScroll = target;
        return true;
      }
      moveWindowTo(target);
      return true;
    }
    const bool down = key == "pgdown";
    if (cur == (down ? last : 0)) {
      moveWindowTo(w.top + (down ? pageRows : -pageRows));
      return true;
    }
    const int row = std::clamp(cur + (down ? step : -step), 0, last);
    screen->select(*this, row);
    windowMoved = false;
    // A page that reaches the list's end brings in what follows it as far
    // as the row allows.
    if (row == last) bodyScroll = kScrollToEnd;
    if (row == 0) bodyScroll = 0;
    return true;
  }
  if (b.focus >= 0 && !b.held) return false;  // the menus move their own cursor
  int to = w.top;
  if (key == "home") to = 0;
  if (key == "end") to = w.scrolled;
  if (key == "pgup") to = w.top - pageRows;
  if (key == "pgdown") to = w.top + pageRows;
  if (key == "up") to = w.top - 1;
  if (key == "down") to = w.top + 1;
  // The window leaves what a card holds in view only as far as asked.
  if (b.held) {
    moveWindowTo(to);
  } else {
    bodyScroll = bodyWindow(shapeOf(b, std::max(0, to), false)).top;
  }
  return true;
}

bool Model::frameWheel(bool up) {
  if (width < 8 || !screens) return false;
  if (inputOpen()) return moveInputWindow(up, false);
  const Screen* screen = nullptr;
  std::string owner;
  const Body b = drawnBody(&screen, &owner);
  adoptBody(b, owner);
  const BodyWindow w = bodyWindow(shapeOf(b, bodyScroll, windowMoved));
  if (screen && screen->selection && screen->select && b.focus >= 0 && !b.held) {
    const Selection sel = screen->selection(*this);
    if (sel.count <= 0 || sel.selected < 0) return true;
    // Past the list's last (first) row the window goes on to the body's
    // end (top).
    if (sel.selected == (up ? 0 : sel.count - 1)) {
      if (w.scrolls()) moveWindowTo(w.top + (up ? -3 : 3));
      return true;
    }
    screen->select(*this, std::clamp(sel.selected + (up ? -1 : 1), 0, sel.count - 1));
    windowMoved = false;
    return true;
  }
  if (b.focus >= 0 && !screen) {
    // A menu moves its cursor; the window follows it.
    handleKey(up ? "up" : "down");
    return true;
  }
  if (!w.scrolls()) return false;
  if (b.held) {
    moveWindowTo(w.top + (up ? -3 : 3));
    return true;
  }
  if (b.focus >= 0) return false;
  bodyScroll = bodyWindow(shapeOf(b, std::max(0, w.top + (up ? -3 : 3)), false)).top;
  return true;
}

Model::WindowPlace Model::windowPlace() const {
  if (width < 8 || !screens) return {};
  std::string owner;
  const Body b = drawnBody(nullptr, &owner);
  WindowPlace p;
  // A body not drawn yet would start at its top, or at its end.
  if (owner != bodyOwner) {
    p.atEnd = b.fromEnd;
    return p;
  }
  const BodyWindow w = bodyWindow(shapeOf(b, bodyScroll, windowMoved));
  p.atEnd = w.below == 0 && (w.above > 0 || b.fromEnd);
  p.share = w.scrolled > 0 ? static_cast<double>(w.top) / w.scrolled : 0;
  return p;
}

void Model::placeWindow(const WindowPlace& place) {
  if (width < 8 || !screens) return;
  std::string owner;
  const Body b = drawnBody(nullptr, &owner);
  // The same body at another width: its lines are broken anew, its title
  // line drawn wider or narrower; the window is set again, not reset.
  bodyOwner = owner;
  windowMoved = false;
  const int scrolled = std::max(0, b.total() - b.head - b.tail);
  bodyScroll = place.atEnd ? kScrollToEnd : static_cast<int>(place.share * scrolled + 0.5);
  bodyScroll = bodyWindow(shapeOf(b, bodyScroll, false)).top;
}

std::string Model::render() const {
  if (width < 8) return "";
  Lines footer;
  Lines lines;
  // A body whose rows turn out taller or shorter than measured while drawn
  // is drawn once more, from the heights now known.
  for (int pass = 0; pass < 2; pass++) {
    // The body is built once a frame: the footer's scroll hint reads its
    // window too.
    const Body body = drawnBody();
    const long version = body.version ? body.version() : 0;
    const BodyWindow win = bodyWindow(shapeOf(body, bodyScroll, windowMoved));
    footer =
        sys::Split(components::Footer(footerHintsFor(screenHints(), win.scrolls(), body.cutRows),
                                      width, theme, footerShortWord),
                   "\n");
    lines = renderHeader(width);
    lines.push_back("");
    const auto line = [&](int i) { return body.line(i); };
    const auto mark = [&](bool up, int n) {
      if (body.markWidth > 0) return components::CardLine(markText(up, n), body.markWidth, theme);
      return theme.MutedStyle().Render(layout::Truncate("  " + markText(up, n), width));
    };
    for (int i = 0; i < win.head; i++) lines.push_back(line(i));
    if (win.upMark()) lines.push_back(mark(true, win.above));
    for (int i = 0; i < win.rows; i++) lines.push_back(line(win.head + win.top + i));
    if (win.downMark()) lines.push_back(mark(false, win.below));
    for (int i = 0; i < win.tail; i++) lines.push_back(line(win.head + win.scrolled + i));
    if (!body.version || body.version() == version) break;
  }

  // At least one filler line, even when the body fills the terminal.
  const int filler = std::max(1, height - static_cast<int>(lines.size() + footer.size()));
  lines.insert(lines.end(), filler, "");
  lines.insert(lines.end(), footer.begin(), footer.end());
  return sys::Join(lines, "\n");
}

Lines Model::renderHeader(int w) const {
  const auto title = theme.TitleStyle().Background(theme.SurfaceGlass);
  return {title.Render(layout::PadRight(kHeaderTitle, w)),
          theme.Fg(theme.Border).Render(repeat("─", w))};
}

Lines Model::renderMenu(int w) const {
  const menu& m = currentMenu();
  Lines out;
  if (nav.size() == 1) {
    out.push_back(components::SectionTitle(layout::Truncate(m.title, w - 2), w, theme));
  } else {
    out = renderMenuHeaderWithBack(m.title, w);
  }
  out.push_back("");
  for (size_t i = 0; i < m.items.size(); i++) {
    out.push_back(renderMenuRow(static_cast<int>(i) == cursor, m.items[i], w));
  }
  return out;
}

std::string Model::renderMenuRow(bool selected, const item& it, int w) const {
  const std::string text = layout::PadLeft(it.key, 2) + "  " + it.label;
  if (selected) {
    return theme.Fg(theme.Gold).Bold().Render(layout::Truncate("▸ " + text, w));
  }
  return theme.TextStyle().Render(layout::Truncate("  " + text, w));
}

Lines Model::renderStub(int w) const {
  const actionInfo info = lookupAction(registry, stubAction);
  components::Card card;
  card.Title = "Development stub";
  card.Body = sys::Join(
      {
          "Development stub — no action executed.",
          "",
          "Action: " + info.label,
          "ID:     " + info.id,
          "Path:   " + info.path,
          "",
          "Real behavior will be implemented in a later slice.",
      },
      "\n");
  card.Width = std::min(w, kStubMaxWidth);
  card.Tone = 0;
  return sys::Split(card.Render(theme), "\n");
}

Lines Model::splitCard(const std::string& title, const std::string& body, int w, int tone) const {
  return components::splitCard(title, fitCardText(body, w), w, tone, theme);
}

Lines Model::renderHelp(int w) const {
  // The keys of the view under the overlay first, under its name, then
  // those that act everywhere.
  const std::vector<HelpEntry> here = viewHelpEntries();
  const std::string name = viewName();
  Lines out = sys::Split(components::Help("Keyboard Shortcuts / Controls", {}, w, theme), "\n");
  out.push_back("");
  const std::string heading = name.empty() ? "On this screen" : "On this screen: " + name;
  for (auto& l : sys::Split(components::Help(heading, here, w, theme), "\n")) {
    out.push_back(std::move(l));
  }
  out.push_back("");
  for (auto& l :
       sys::Split(components::Help("Everywhere", everywhereHelpEntries(), w, theme), "\n")) {
    out.push_back(std::move(l));
  }
  return out;
}

Lines Model::renderQuitAsk(int w) const {
  const int cardWidth = std::min(w, 110);
  const bool one = quitJobs.size() == 1;
  std::string body = one ? "A job is still running:\n" : "These jobs are still running:\n";
  for (const auto& what : quitJobs) body += "  • " + safeText(what) + "\n";
  body += one ? "\nQuitting ends it: its programs are stopped and its result is not kept.\n\n"
                "Press y (or ctrl+c again) to quit and end it, n or esc to stay."
              : "\nQuitting ends them: their programs are stopped and their results are not "
                "kept.\n\nPress y (or ctrl+c again) to quit and end them, n or esc to stay.";
  return splitCard("Quit varnex?", body, cardWidth, 2);
}

Lines Model::renderMenuHeaderWithBack(const std::string& title, int w) const {
  const int b = layout::Width(kBack);
  if (w < b + 6) {
    return {components::SectionTitle(layout::Truncate(title, w - 2), w, theme), "", ""};
  }
  const Lines box = backBoxLines();
  const std::string pad(w - b - 4, ' ');
  return {
      pad + box[0],
      components::SectionTitle(layout::Truncate(title, w - b - 6), w - b - 4, theme) + box[1],
      pad + box[2],
  };
}

Lines Model::backBoxLines() const {
  const int b = layout::Width(kBack);
  const auto edge = theme.Fg(theme.BorderBright);
  const auto label = theme.Fg(theme.Gold).Bold();
  return {
      edge.Render("╭" + repeat("─", b + 2) + "╮"),
      edge.Render("│") + label.Render(std::string(" ") + kBack + " ") + edge.Render("│"),
      edge.Render("╰" + repeat("─", b + 2) + "╯"),
  };
}

}  // namespace varnex::frontend
