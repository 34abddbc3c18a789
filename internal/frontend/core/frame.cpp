#include <algorithm>

#include "internal/frontend/core/model.hpp"
#include "internal/sys/text.hpp"
#include "uikit/components/card.hpp"
#include "uikit/components/footer.hpp"
#include "uikit/components/help.hpp"
#include "uikit/layout/layout.hpp"

namespace varnex::frontend {

namespace term = uikit::term;
namespace components = uikit::components;
namespace layout = uikit::layout;

namespace {

constexpr const char* kHeaderTitle = " Varnex // B70 vLLM Operator";
constexpr const char* kBack = "Back";
constexpr int kStubMaxWidth = 76;

// Adds the lines of a body, each split again at "\n".
void appendBlock(Lines& out, const Lines& block) {
  for (const auto& l : block) {
    for (auto& piece : sys::Split(l, "\n")) out.push_back(std::move(piece));
  }
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

}  // namespace

term::Frame Model::View() const {
  term::Frame f;
  f.content = render();
  f.background = theme.Background;
  f.alt_screen = true;
  f.mouse = term::MouseMode::kAllMotion;
  return f;
}

namespace {

constexpr int kHeaderRows = 3;  // title, rule, blank line
constexpr int kFooterRows = 2;  // the footer is always two lines

// The body a frame draws, by the priority order of the screens.
enum class bodyKind { kOverlay, kScreen, kStub, kGroupMenu, kDashboard, kMenu };

bodyKind drawnBody(const Model& m, const Screen** screen) {
  if (m.help) return bodyKind::kOverlay;
  for (const Screen* s : m.screens->byRenderOrder()) {
    if (s->open(m)) {
      *screen = s;
      return bodyKind::kScreen;
    }
  }
  if (!m.stubAction.empty()) return bodyKind::kStub;
  const Home* home = m.screens->home();
  if (home && m.atTopMenu() && m.groupActive && home->groupMenu) return bodyKind::kGroupMenu;
  if (home && m.atTopMenu() && m.dashboardActive() && home->dashboard) return bodyKind::kDashboard;
  return bodyKind::kMenu;
}

}  // namespace

int BodyWindow::rowOf(int line) const {
  int row = -1;
  if (line >= 0 && line < head) {
    row = screenRow + line;
  } else if (line >= head + top && line < head + top + rows) {
    row = screenRow + head + (line - head - top);
  }
  return row >= 0 ? row : -1;
}

BodyWindow Model::bodyWindow(int total, int head, int focus, int scroll) const {
  BodyWindow w;
  w.head = std::clamp(head, 0, std::max(0, total));
  w.rows = std::max(0, total - w.head);
  if (height <= 0) return w;
  // One filler line always stays between the body and the footer.
  const int room = height - kHeaderRows - kFooterRows - 1;
  if (total <= room) return w;
  const int avail = std::max(1, room);
  // A title that leaves no row for the rest scrolls with it.
  if (w.head >= avail) w.head = 0;
  const int scrolled = total - w.head;
  w.rows = std::min(scrolled, avail - w.head);
  int top = scroll;
  if (focus >= w.head && focus < total) {
    const int rel = focus - w.head;
    top = std::clamp(top, rel - w.rows + 1, rel);
  } else if (focus < 0) {
    top = 0;
  }
  w.top = std::clamp(top, 0, scrolled - w.rows);
  // Below seven rows even one body row overflows: the terminal shows the
  // frame's bottom rows, so everything moves up.
  const int frameRows = kHeaderRows + w.head + w.rows + 1 + kFooterRows;
  w.screenRow = kHeaderRows - std::max(0, frameRows - height);
  return w;
}

BodyWindow Model::menuWindow() const {
  // The title (one line at the top, three with the Back box) and a blank.
  const int head = (nav.size() == 1 ? 1 : 3) + 1;
  const int total = head + static_cast<int>(currentMenu().items.size());
  return bodyWindow(total, head, head + cursor, menuScroll);
}

void Model::settleMenuScroll() {
  if (width < 8 || !screens) return;
  const Screen* screen = nullptr;
  switch (drawnBody(*this, &screen)) {
    case bodyKind::kMenu:
      menuScroll = menuWindow().top;
      break;
    case bodyKind::kGroupMenu:
      if (const Home* home = screens->home(); home->groupWindow) {
        menuScroll = home->groupWindow(*this).top;
      }
      break;
    default:
      break;  // the menu under a screen keeps its window
  }
}

std::string Model::render() const {
  if (width < 8) return "";
  const Lines footer = sys::Split(components::Footer(footerCommands(), width, theme), "\n");
  Lines lines = renderHeader(width);
  lines.push_back("");

  Lines body;
  const Screen* screen = nullptr;
  const bodyKind kind = drawnBody(*this, &screen);
  const Home* home = screens->home();
  switch (kind) {
    case bodyKind::kOverlay:
      appendBlock(body, renderHelp(width));
      break;
    case bodyKind::kScreen:
      appendBlock(body, screen->render(*this, width));
      break;
    case bodyKind::kStub:
      appendBlock(body, renderStub(width));
      break;
    case bodyKind::kGroupMenu:
      appendBlock(body, home->groupMenu(*this, width));
      break;
    case bodyKind::kDashboard:
      appendBlock(body, home->dashboard(*this, width));
      break;
    case bodyKind::kMenu:
      appendBlock(body, renderMenu(width));
      break;
  }
  const int total = static_cast<int>(body.size());
  BodyWindow win = bodyWindow(total, 0, -1, 0);
  if (kind == bodyKind::kMenu) {
    win = menuWindow();
  } else if (kind == bodyKind::kGroupMenu && home->groupWindow) {
    win = home->groupWindow(*this);
  }
  // The renderers and the window agree on the line count; should one not,
  // the window is taken again over what was drawn.
  if (win.head + win.top + win.rows > total) win = bodyWindow(total, 0, -1, 0);
  lines.insert(lines.end(), body.begin(), body.begin() + win.head);
  const auto from = body.begin() + win.head + win.top;
  lines.insert(lines.end(), from, from + win.rows);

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

Lines Model::splitCard(const std::string& title, const std::string& body, int w,
                        int tone) const {
  return components::splitCard(title, body, w, tone, theme);
}

Lines Model::renderHelp(int w) const {
  return sys::Split(components::Help("Keyboard Shortcuts / Controls", helpEntries(), w, theme),
                    "\n");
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
