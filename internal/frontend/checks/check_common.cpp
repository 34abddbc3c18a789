#include "internal/frontend/checks/check_common.hpp"

#include <algorithm>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/layout.hpp"

namespace varnex::frontend {

Lines checkCard(const Model& m, int width, int maxWidth, const std::string& title,
                const Lines& body, int tone) {
  return m.splitCard(title, sys::Join(body, "\n"), std::min(width, maxWidth), tone);
}

std::string actionLabel(const Model& m, const std::string& action) {
  auto it = m.registry.find(action);
  return it == m.registry.end() ? std::string() : it->second.label;
}

std::string durationText(std::chrono::nanoseconds d) {
  return sys::FormatSpan(sys::RoundToMillis(d));
}

Lines bodyLines(std::string_view text, int max) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  Lines out;
  for (const auto& line : sys::Split(text, "\n")) {
    if (static_cast<int>(out.size()) == max) {
      out.push_back("  …(truncated)");
      break;
    }
    out.push_back("  " + safeText(line));
  }
  return out;
}

Lines probeBodyLines(std::string_view text) { return bodyLines(text, 12); }

bool isAllASCIIDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string pcieLinkText(std::string_view speed, std::string_view width) {
  std::string w(width);
  if (isAllASCIIDigits(width)) w = "x" + w;
  return std::string(speed) + " " + w;
}

std::string pcieVerdictLabel(probe::PCIeVerdict v) {
  switch (v) {
    case probe::kPCIeGen5:
      return "OK (Gen5)";
    case probe::kPCIeGen4:
      return "WARN — Gen4 (item 15 retrain may restore Gen5)";
    case probe::kPCIeGen3OrLower:
      return "WARN — below Gen4";
    default:
      return "UNKNOWN (root port unresolved)";
  }
}

Screen oneShotScreen(const OneShot& o) {
  Screen s;
  s.name = o.name;
  auto active = o.active;
  auto running = o.running;
  auto clear = o.clear;
  auto command = o.command;
  s.open = [active](const Model& m) { return m.*active; };
  s.keys = [active, running, clear, command](Model& m, const std::string& key) {
    return resultScreenKey(
        key, m.*active, m.*running, [&m, &clear] { clear(m); }, [&m, &command] { return command(m); });
  };
  s.footer = [](const Model&) { return resultScreenHints(); };
  s.actions = {o.action};
  s.activate = [active, running, clear, command](Model& m, const std::string&) {
    m.*active = true;
    m.*running = true;
    clear(m);
    return command(m);
  };
  return s;
}

}  // namespace varnex::frontend
