/*
 * Reads per-card GPU statistics through xpu-smi in a command and draws them as one card per
 * device. The result message is stored on the model, and the renderer picks one of four views from
 * it: waiting, failed discovery, no devices, or a grid of cards. Each card chooses for itself
 * between an error with the tool's output, a compact table of metrics, and the raw output when
 * nothing could be parsed. Text from the tool goes through safeText or bodyLines before it is
 * placed in a card.
 */
#include "internal/frontend/checks/xpu.hpp"

#include <algorithm>
#include <utility>

#include "internal/frontend/checks/check_common.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/text.hpp"
#include "uikit/components/card.hpp"
#include "uikit/components/help.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace layout = uikit::layout;

namespace {

using Label = std::pair<const char*, const char*>;

// Always shown, "—" when xpu-smi printed no such row.
constexpr Label kAlways[] = {
    {"GPU Power (W)", "Power (W)"},
    {"GPU Frequency (MHz)", "Freq (MHz)"},
    {"Media Engine Freq (MHz)", "Media Freq (MHz)"},
    {"GPU Core Temperature (C)", "Core Temp (C)"},
    {"GPU Memory Temperature (C)", "Mem Temp (C)"},
    {"GPU Memory Used (MiB)", "Mem Used (MiB)"},
    {"GPU Memory Util (%)", "Mem Util (%)"},
    {"GPU Memory Read (kB/s)", "Mem Read (kB/s)"},
    {"GPU Memory Write (kB/s)", "Mem Write (kB/s)"},
    {"GPU Memory Bandwidth (%)", "Mem BW (%)"},
    {"Xe Link Throughput (kB/s)", "Xe Link (kB/s)"},
};

// Shown only with a value other than "N/A".
constexpr Label kEngines[] = {
    {"Average % utilization of", "Avg Util (%)"},
    {"Compute Engine Util (%)", "Compute (%)"},
    {"Render Engine Util (%)", "Render (%)"},
    {"Media Engine Util (%)", "Media Util (%)"},
    {"Decoder Engine Util (%)", "Decoder (%)"},
    {"Encoder Engine Util (%)", "Encoder (%)"},
    {"Copy Engine Util (%)", "Copy (%)"},
};

// Compares the whole key, and the first match wins if a key occurs twice. The pointer leads into
// `d.Metrics`, so it is valid only while that device's list is left unchanged.
const probe::Metric* findMetric(const probe::XPUDeviceStats& d, std::string_view key) {
  for (const auto& m : d.Metrics) {
    if (m.Key == key) return &m;
  }
  return nullptr;
}

// A warning in the warning colour, broken into lines that fit `width`.
void appendWarning(Lines& out, const Model& m, const std::string& text, int width) {
  // The text is split before it is coloured, so the width is measured on plain text and each piece
  // carries its own complete styling.
  for (const auto& piece : layout::fitLine(text, width)) {
    out.push_back(m.theme.Fg(m.theme.Warn).Render(piece));
  }
}

}  // namespace

// The runner is dereferenced without a check, so it must not be null; the closure's shared pointer
// keeps it alive until the command has run. The 48 seconds cover the whole snapshot, not each
// card.
uikit::term::Cmd runXPUCmd(std::shared_ptr<const probe::Runner> runner) {
  return uikit::term::Cmd([runner]() -> uikit::term::Msg {
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(48));
    return xpuResultMsg{probe::XPUStatsSnapshot(ctx, *runner)};
  });
}

Lines xpuCompactLines(int width, const probe::XPUDeviceStats& device) {
  // An empty result tells the card that there is nothing to tabulate, and it then shows the raw
  // output. Without this return, eleven rows of dashes would hide that output.
  if (device.Metrics.empty()) return {};
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& [key, label] : kAlways) {
    const auto* metric = findMetric(device, key);
    rows.emplace_back(label, metric ? safeText(metric->Value) : "—");
  }
  for (const auto& [key, label] : kEngines) {
    const auto* metric = findMetric(device, key);
    if (metric && !metric->Value.empty() && metric->Value != "N/A") {
      rows.emplace_back(label, safeText(metric->Value));
    }
  }
  int labelWidth = 0;
  for (const auto& r : rows) labelWidth = std::max(labelWidth, layout::Width(r.first));
  // Leaves room for the two-space gap and at least one column of the value. The longest label has
  // 16 columns: a width of 40 keeps 16, a width of 12 gives 9, and a width of 2 would give -1 and
  // is raised to 1.
  labelWidth = std::max(std::min(labelWidth, width - 3), 1);
  Lines out;
  for (const auto& [label, value] : rows) {
    // The final cut keeps the row within `width` even when the value is long or the label column
    // had to be raised to 1.
    out.push_back(layout::Truncate(layout::PadRight(label, labelWidth) + "  " + value, width));
  }
  return out;
}

// Returns the card as one string with line breaks, the form in which the caller hands it to the
// row layout. `Err` selects the text and `Success` the state of the card.
std::string xpuDeviceCard(const Model& m, int width, const probe::XPUDeviceStats& device) {
  Lines body = {"cmd: " + safeText(device.Command)};
  if (!device.Err.empty()) {
    body.push_back("status: ERROR");
    body.push_back(safeText(device.Err));
    std::string_view err = sys::TrimSpace(device.Stderr);
    if (!err.empty()) {
      body.push_back("stderr:");
      for (auto& l : bodyLines(err, 4)) body.push_back(std::move(l));
    }
  } else {
    body.push_back("status: OK");
    body.push_back("");
    // Four columns are set aside for the card's own frame; the lower bound of 1 keeps a very
    // narrow card from asking for a zero or negative width.
    Lines metrics = xpuCompactLines(std::max(width - 4, 1), device);
    if (metrics.empty()) {
      body.push_back("raw:");
      metrics = bodyLines(device.Stdout, 8);
    }
    for (auto& l : metrics) body.push_back(std::move(l));
  }
  const std::string title = "GPU " + safeText(device.ID) + " (" + safeText(device.BDF) + ")";
  return sys::Join(checkCard(m, width, width, title, body, device.Success ? 0 : 3), "\n");
}

Lines renderXPU(const Model& m, int width) {
  const std::string label = actionLabel(m, "show_xpu_smi_live_stats");
  if (m.xpuRunning || !m.xpuResult) {
    return checkCard(m, width, 140, label,
                     {"Command: xpu-smi discovery, then xpu-smi stats -d <device> per card", "",
                      "Reading per-device GPU stats… please wait."},
                     0);
  }
  const probe::XPUStats& r = *m.xpuResult;
  Lines out = {uikit::components::SectionTitle(layout::Truncate(label, width - 2), width, m.theme)};
  // A failed discovery ends the view here, as there are no device cards to draw after it.
  if (!r.Err.empty()) {
    out.push_back("");
    for (auto& l : checkCard(m, width, 140, "xpu-smi stats",
                             {"Discovery: " + safeText(r.DiscoverCommand), "", "Error:",
                              "  " + safeText(r.Err)},
                             3)) {
      out.push_back(std::move(l));
    }
    return out;
  }
  for (const auto& piece : layout::fitLine("Discovery: " + safeText(r.DiscoverCommand), width)) {
    out.push_back(m.theme.TextStyle().Render(piece));
  }
  out.push_back(m.theme.TextStyle().Render(layout::Truncate(
      "Detected " + std::to_string(r.Devices.size()) + " device(s).", width)));
  if (r.Devices.empty()) {
    out.push_back("");
    appendWarning(out, m, "  ! no XPUs reported by xpu-smi discovery", width);
    return out;
  }
  out.push_back("");
  // Two columns need both the width and a second device; a single device on a wide terminal gets
  // one card of at most 140 columns.
  const size_t columns = (width >= 120 && r.Devices.size() >= 2) ? 2 : 1;
  for (size_t first = 0; first < r.Devices.size(); first += columns) {
    if (first > 0) out.push_back("");
    // The last row may be short: with three devices in two columns it starts at index 2 and `n` is
    // 1, so the widths are worked out for one card and no index runs past the list.
    const size_t n = std::min(columns, r.Devices.size() - first);
    std::vector<int> widths = layout::Columns(width, static_cast<int>(n));
    std::vector<std::string> cards;
    for (size_t i = 0; i < n; i++) {
      int w = widths[i];
      if (columns == 1) w = std::min(w, 140);
      cards.push_back(xpuDeviceCard(m, w, r.Devices[first + i]));
    }
    // The row comes back as one block of text, while the screen is a list of single lines, so it
    // is split again.
    for (auto& l : sys::Split(layout::Row(cards), "\n")) out.push_back(std::move(l));
  }
  for (const auto& w : r.Warnings) {
    out.push_back("");
    appendWarning(out, m, "  ! " + safeText(w), width);
  }
  return out;
}

Screen xpuScreen() {
  // Only the shown result is cleared on a start. The two summaries kept for the Hardware tab stay
  // until a new result replaces them.
  Screen s = oneShotScreen({"xpu", "show_xpu_smi_live_stats", &Model::xpuActive,
                            &Model::xpuRunning, [](Model& m) { m.xpuResult.reset(); },
                            [](const Model& m) { return runXPUCmd(m.runner); }});
  s.render = renderXPU;
  s.messages = {storeWhileOpen<xpuResultMsg>(
      &Model::xpuActive, &Model::xpuRunning, [](Model& m, const xpuResultMsg& msg) {
        // Stored as a new constant object, so a result is replaced as a whole and not changed in
        // place.
        m.xpuResult = std::make_shared<const probe::XPUStats>(msg.result);
        // Kept after the screen closes: the Hardware tab shows what was read.
        m.xpuLastCheck = xpuCheckSummary(msg.result);
        m.xpuLastMemory = xpuMemorySummary(msg.result);
      })};
  return s;
}

}  // namespace varnex::frontend
