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

std::string Model::render() const {
  if (width < 8) return "";
  const Lines footer = sys::Split(components::Footer(footerCommands(), width, theme), "\n");
  Lines lines = renderHeader(width);
  lines.push_back("");

  Lines body;
  bool drawn = false;
  if (help) {
    body = renderHelp(width);
    drawn = true;
  }
  for (const Screen* s : screens->byRenderOrder()) {
    if (drawn) break;
    if (!s->open(*this)) continue;
    body = s->render(*this, width);
    drawn = true;
  }
  if (!drawn && !stubAction.empty()) {
    body = renderStub(width);
    drawn = true;
  }
  const Home* home = screens->home();
  if (!drawn && home && atTopMenu() && groupActive && home->groupMenu) {
    body = home->groupMenu(*this, width);
    drawn = true;
  }
  if (!drawn && home && atTopMenu() && dashboardActive() && home->dashboard) {
    body = home->dashboard(*this, width);
    drawn = true;
  }
  if (!drawn) body = renderMenu(width);
  appendBlock(lines, body);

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
