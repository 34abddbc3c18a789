// The header of every dashboard tab: the tab bar (three rows of framed tab
// chips and a rule) and the status strip (product mark, home badge and one
// line of facts).

#include <algorithm>

#include "internal/frontend/dashboard/dashboard.hpp"
#include "internal/frontend/core/model.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/layout.hpp"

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

// The facts line for the limits of the model (m), the profile (p) and the
// root (r), with or without the root.
std::string factsLine(const dashStatus& st, int m, int p, int r, bool withRoot) {
  const std::string api = st.api();
  const std::string model(sys::TrimSpace(st.model));
  const std::string profile(sys::TrimSpace(st.profileName));
  std::vector<std::string> parts = {"Varnex appliance"};
  if (!model.empty()) parts.push_back("Model " + dashShortValue(model, m));
  if (!profile.empty()) parts.push_back("Profile " + dashShortValue(profile, p));
  parts.push_back("API " + api);
  if (withRoot) parts.push_back("Root " + dashShortValue(orElse(st.modelRoot, "unset"), r));
  return sys::Join(parts, " · ");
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
  return {
      frame.Render("╭ ") + title.Render(mark) +
          frame.Render(std::string(" ").append(repeat("─", fill)).append(" ")) + badge +
          frame.Render(" ╮"),
      frame.Render("├" + repeat("─", W - 2) + "┤"),
      frame.Render("│") + dashBgPad(th, th.SurfaceGlass, 1) +
          facts.Render(layout::PadRight(dashPackApplianceFacts(B, st), B)) +
          dashBgPad(th, th.SurfaceGlass, 1) + frame.Render("│"),
      frame.Render("╰" + repeat("─", W - 2) + "╯"),
  };
}

std::string dashPackApplianceFacts(int width, const dashStatus& st) {
  const int W = std::max(1, width);
  // Whole names first, with the root, then without it; the names are cut
  // only as far as the line needs.
  const int whole = 1 << 20;
  for (bool root : {true, false}) {
    std::string line = factsLine(st, whole, whole, whole, root);
    if (layout::Width(line) <= W) return line;
  }
  const int longest = std::max(layout::Width(sys::TrimSpace(st.model)),
                               layout::Width(sys::TrimSpace(st.profileName)));
  for (int n = longest - 1; n >= 1; n--) {
    std::string line = factsLine(st, n, n, 0, false);
    if (layout::Width(line) <= W) return line;
  }
  return layout::Truncate(factsLine(st, 8, 8, 0, false), W);
}

}  // namespace varnex::frontend
