/*
 * Turns probe results and model state into the short texts and cards of the check screens, and
 * wires up a screen that runs one command. The PCIe and xpu summaries look at a failed probe
 * first, then at an empty device list, and only then at the single cards. oneShotScreen keeps
 * member pointers instead of a model, so its handlers work on whichever Model they are called
 * with.
 */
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

ServerEndpoint shownEndpoint(const Model& m) {
  // A port above 0 marks an endpoint that a check has already taken; until then the configured
  // port stands in.
  if (m.checkEndpoint.Port > 0) return m.checkEndpoint;
  return ServerEndpoint{.Port = m.cfg.Port, .FromProfile = false};
}

std::string actionLabel(const Model& m, const std::string& action) {
  // The lookup must not add an entry for an unknown action; such an action just gives an empty
  // title.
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
    // The test comes before the push, so the mark appears only when a further line exists: with
    // max 4, four lines come back unmarked and five give four rows plus the mark.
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
  // The empty case needs its own test because all_of holds for an empty range.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

// A link value the probe could not read: blank or "unknown".
bool unreadLinkValue(std::string_view v) {
  const std::string t = sys::ToLower(sys::TrimSpace(v));
  return t.empty() || t == "unknown";
}

}  // namespace

std::string pcieLinkText(std::string_view speed, std::string_view width) {
  std::string w(width);
  // Only a bare number gets the prefix: "16" becomes "x16", while "x8" stays as it is.
  if (isAllASCIIDigits(width)) w = "x" + w;
  const bool noSpeed = unreadLinkValue(speed);
  const bool noWidth = unreadLinkValue(width);
  if (noSpeed && noWidth) return "unknown (not readable)";
  if (noSpeed) return "speed unknown, " + w;
  if (noWidth) return std::string(speed) + ", width unknown";
  return std::string(speed) + " " + w;
}

std::string pcieDeviceStatus(const probe::PCIeDevice& d) {
  // The unknown verdicts are split here because pcieVerdictLabel has one text for them, which
  // names the root port.
  if (d.Verdict != probe::kPCIeGen5 && d.Verdict != probe::kPCIeGen4 &&
      d.Verdict != probe::kPCIeGen3OrLower) {
    // Unknown because of what was missing: the root port, or the link itself.
    return d.RootPort.empty() ? "UNKNOWN (root port unresolved)"
                              : "UNKNOWN (link speed not readable)";
  }
  return pcieVerdictLabel(d.Verdict);
}

std::string pcieCheckSummary(const probe::PCIeStatus& s) {
  if (!s.Err.empty()) return "check failed: " + safeText(s.Err);
  if (s.Devices.empty()) return "no cards reported";
  std::vector<std::string> off;
  for (const auto& d : s.Devices) {
    // An unknown verdict counts as not OK, so one unread card is enough to turn the summary into a
    // WARN.
    if (d.Verdict == probe::kPCIeGen5) continue;
    const std::string what = d.Verdict == probe::kPCIeGen4           ? "Gen4"
                             : d.Verdict == probe::kPCIeGen3OrLower ? "below Gen4"
                                                                     : "unknown";
    off.push_back("card " + safeText(d.ID) + " " + what);
  }
  if (off.empty()) return "OK (Gen5) on " + std::to_string(s.Devices.size()) + " card(s)";
  return "WARN — " + sys::Join(off, ", ");
}

std::string xpuCheckSummary(const probe::XPUStats& s) {
  if (!s.Success) return "stats failed: " + (s.Err.empty() ? std::string("—") : safeText(s.Err));
  if (s.Devices.empty()) return "no cards reported";
  int read = 0;
  // s.Success speaks for the run and d.Success for one card, so a successful run can still read 1
  // of 2.
  for (const auto& d : s.Devices) read += d.Success ? 1 : 0;
  return "xpu-smi stats read " + std::to_string(read) + " of " + std::to_string(s.Devices.size()) +
         " card(s)";
}

std::string xpuMemorySummary(const probe::XPUStats& s) {
  std::vector<std::string> cards;
  for (const auto& d : s.Devices) {
    for (const auto& metric : d.Metrics) {
      if (metric.Key != "GPU Memory Used (MiB)") continue;
      cards.push_back("card " + safeText(d.ID) + ": " + safeText(metric.Value) + " MiB");
      // One entry per card, even if the metric is listed twice.
      break;
    }
  }
  return cards.empty() ? std::string() : sys::Join(cards, ", ") + " used";
}

std::string pcieVerdictLabel(probe::PCIeVerdict v) {
  switch (v) {
    case probe::kPCIeGen5:
      return "OK (Gen5)";
    case probe::kPCIeGen4:
      return "WARN — Gen4 (Apply PCIe downgrade fix may restore Gen5)";
    case probe::kPCIeGen3OrLower:
      return "WARN — below Gen4";
    default:
      return "UNKNOWN (root port unresolved)";
  }
}

Screen oneShotScreen(const OneShot& o) {
  Screen s;
  s.name = o.name;
  // The handlers outlive `o`, which may be a temporary, so they capture copies of its fields.
  auto active = o.active;
  auto running = o.running;
  auto clear = o.clear;
  auto command = o.command;
  s.keys = [active, running, clear, command](Model& m, const std::string& key) {
    return resultScreenKey(
        key, m.*active, m.*running, [&m, &clear] { clear(m); }, [&m, &command] { return command(m); });
  };
  s.footer = [](const Model&) { return resultScreenHints(); };
  s.actions = {o.action};
  s.activate = [active, running, clear, command](Model& m, const std::string&) {
    m.*active = true;
    m.*running = true;
    // The old result goes before the command is built, because building it may write new values
    // into the model.
    clear(m);
    return command(m);
  };
  return s;
}

}  // namespace varnex::frontend
