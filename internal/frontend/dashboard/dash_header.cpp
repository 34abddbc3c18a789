// The header of every dashboard tab: the tab bar (three rows of framed tab
// chips and a rule) and the status strip (product mark, home badge and one
// line of facts).

#include <algorithm>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace layout = uikit::layout;
using uikit::theme::Color;
using uikit::theme::Style;

namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// The parts of the facts line, names whole, with or without the root.
std::vector<std::string> factParts(const dashStatus& st, bool withRoot) {
  const std::string model(sys::TrimSpace(st.model));
  const std::string profile(sys::TrimSpace(st.profileName));
  std::vector<std::string> parts = {"Varnex appliance"};
  if (!model.empty()) parts.push_back("Model " + model);
  if (!profile.empty()) parts.push_back("Profile " + profile);
  parts.push_back("API " + st.api());
  if (withRoot) parts.push_back("Root " + orElse(st.modelRoot, "unset"));
  return parts;
}

}  // namespace

std::string tabBgPad(const Theme& th, Color bg, int n) {
  if (n <= 0) return "";
  return th.Fg(th.TextMuted).Background(bg).Render(std::string(static_cast<size_t>(n), ' '));
}

std::string dashBgPad(const Theme& th, Color bg, int n) {
  if (n <= 0) return "";
  return th.Fg(th.Text).Background(bg).Render(std::string(static_cast<size_t>(n), ' '));
}

std::string dashTabChip(const Model& m, std::string_view label, bool active, bool hovered) {
  const Theme& th = m.theme;
  Color frame = th.TabInactiveBorder, text = th.TabInactiveText, fill = th.TabInactiveBg;
  if (active) {
    frame = th.TabActiveBorder;
    text = th.TabActiveText;
    fill = th.TabActiveBg;
  } else if (hovered) {
    frame = th.TabActiveBorder;
    text = th.Value;
    fill = th.SurfaceRaised;
  }
  const Style edge = th.Fg(frame).Background(fill);
  const Style name = th.Fg(text).Background(fill).Bold(active);
  const int w = layout::Width(label);
  return edge.Render("╭" + repeat("─", w + 2) + "╮") + "\n" + edge.Render("│") +
         name.Render(std::string(" ").append(label).append(" ")) + edge.Render("│") + "\n" +
         edge.Render("╰" + repeat("─", w + 2) + "╯");
}

std::string renderDashTabsBlock(const Model& m, int width) {
  const Theme& th = m.theme;
  const std::string active = activeDashTab(m);
  std::string rows[3];
  bool first = true;
  for (const std::string& tab : dashTabOrder()) {
    const bool isActive = tab == active;
    const bool hovered = tab == m.dashHoverTab && !isActive;
    const auto chip = sys::Split(dashTabChip(m, tab, isActive, hovered), "\n");
    for (int r = 0; r < 3; r++) {
      if (!first) rows[r] += tabBgPad(th, th.TabBandBg, 1);
      rows[r] += chip[r];
    }
    first = false;
  }
  std::string out;
  for (auto& row : rows) {
    // The chips need 70 cells; rows are padded to the width, never cut.
    row += tabBgPad(th, th.TabBandBg, width - layout::Width(row));
    out += row;
    out += "\n";
  }
  out += th.Fg(th.BorderMuted).Background(th.Background).Render(repeat("─", width));
  return out;
}

Lines renderDashTabs(const Model& m, int width) {
  return sys::Split(renderDashTabsBlock(m, width), "\n");
}

std::string dashHeaderBadge(const Model& m, std::string_view word) {
  const Theme& th = m.theme;
  std::string w = sys::TrimSpace(word).empty() ? std::string("ATTENTION") : std::string(word);
  w = layout::Truncate(w, 18);
  const Style st = w == "READY" ? th.Fg(th.GoodBadgeText).Background(th.GoodBadgeBg).Bold()
                                : th.Fg(th.Background).Background(th.Warn).Bold();
  return st.Render(" " + w + " ");
}

Lines renderDashStatusStrip(const Model& m, const dashStatus& st, int width) {
  const Theme& th = m.theme;
  const int W = std::max(1, width);
  const Style frame = th.Fg(th.BorderBright).Background(th.SurfaceGlass);
  const Style title = th.TitleStyle().Background(th.SurfaceGlass);
  const Style facts = th.TextStyle().Background(th.SurfaceGlass);

  const std::string badge = dashHeaderBadge(m, st.homeBadge());
  const int bw = layout::Width(badge);
  const std::string mark = layout::Truncate("♦ Varnex", W - bw - 7);
  const int fill = std::max(0, W - layout::Width(mark) - bw - 6);
  const int B = W - 4;
  Lines out = {
      frame.Render("╭ ") + title.Render(mark) +
          frame.Render(std::string(" ").append(repeat("─", fill)).append(" ")) + badge +
          frame.Render(" ╮"),
      frame.Render("├" + repeat("─", W - 2) + "┤"),
  };
  for (const std::string& line : dashPackApplianceFacts(B, st)) {
    out.push_back(frame.Render("│") + dashBgPad(th, th.SurfaceGlass, 1) +
                  facts.Render(layout::PadRight(line, B)) + dashBgPad(th, th.SurfaceGlass, 1) +
                  frame.Render("│"));
  }
  out.push_back(frame.Render("╰" + repeat("─", W - 2) + "╯"));
  return out;
}

Lines dashPackApplianceFacts(int width, const dashStatus& st) {
  const int W = std::max(1, width);
  // One line when it holds every part, the root first to go.
  for (bool root : {true, false}) {
    std::string line = sys::Join(factParts(st, root), " · ");
    if (layout::Width(line) <= W) return {line};
  }
  // Else the parts go on over more lines, names whole: a part starts a new
  // line when it does not fit after the last, and only a part wider than a
  // whole line is broken (`layout::fitLine`), going on two cells in.
  Lines out;
  std::string line;
  for (const std::string& part : factParts(st, false)) {
    const std::string joined = line.empty() ? part : line + " · " + part;
    if (layout::Width(joined) <= W) {
      line = joined;
      continue;
    }
    if (!line.empty()) out.push_back(line);
    line = part;
    if (layout::Width(part) <= W) continue;
    std::vector<std::string> pieces = layout::fitLine(part, W);
    line = pieces.back();
    pieces.pop_back();
    out.insert(out.end(), pieces.begin(), pieces.end());
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace varnex::frontend
