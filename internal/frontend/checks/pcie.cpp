/*
 * Runs the PCIe link check and draws its card. Activating the screen starts a background command
 * that gathers the link state and returns it as a message; the handler stores it on the model, and
 * the renderer switches from the waiting text to the result. Body text and tone are computed
 * separately from the same status, so a change to what counts as a problem may need both.
 */
#include "internal/frontend/checks/pcie.hpp"

#include "internal/frontend/checks/check_common.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/sys/context.hpp"

namespace varnex::frontend {

// The lambda holds its own shared_ptr, so the runner stays alive until the command has finished.
// The 32 second limit starts when the command runs, not when it is created.
uikit::term::Cmd runPCIeCmd(std::shared_ptr<const probe::Runner> runner) {
  return uikit::term::Cmd([runner]() -> uikit::term::Msg {
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(32));
    return pcieResultMsg{probe::GatherPCIe(ctx, *runner)};
  });
}

Lines pcieBody(const probe::PCIeStatus& s) {
  Lines out = {"Command: " + safeText(s.Command)};
  if (!s.Err.empty()) {
    out.insert(out.end(), {"", "Error:", "  " + safeText(s.Err)});
    return out;
  }
  out.push_back("Detected " + std::to_string(s.Devices.size()) + " card(s).");
  for (const auto& d : s.Devices) {
    out.push_back("");
    out.push_back("Card " + safeText(d.ID) + ": " + safeText(d.Name) + (d.IsB70 ? " [B70]" : ""));
    out.push_back("  GPU BDF        : " + safeText(d.BDF));
    if (!d.PCIDeviceID.empty()) out.push_back("  PCI device id  : " + safeText(d.PCIDeviceID));
    out.push_back("  Root port      : " +
                  (d.RootPort.empty() ? std::string("unknown (sysfs topology unresolved)")
                                      : safeText(d.RootPort)));
    // The label tells which end of the link was read, because the closing note depends on that
    // difference.
    out.push_back((d.LinkFromRootPort ? "  Root-port link : " : "  GPU link (fb)  : ") +
                  safeText(pcieLinkText(d.LinkSpeed, d.LinkWidth)));
    out.push_back("  Status         : " + pcieDeviceStatus(d));
  }
  if (!s.Warnings.empty()) {
    out.push_back("");
    for (const auto& w : s.Warnings) out.push_back("  ! " + safeText(w));
  }
  // The note speaks of the links that are shown.
  bool rootPortLink = false;
  // One card with a root-port link is enough to choose the first note, even if another card shows
  // only its GPU-function link.
  for (const auto& d : s.Devices) rootPortLink = rootPortLink || d.LinkFromRootPort;
  if (rootPortLink) {
    out.insert(out.end(),
               {"", "NOTE: the ROOT-PORT link shown above is authoritative; the GPU-function",
                "link often misreports 2.5 GT/s x1 on Arc/Battlemage."});
  } else if (!s.Devices.empty()) {
    out.insert(out.end(),
               {"", "NOTE: no root-port link could be read; the GPU-function link shown",
                "often misreports 2.5 GT/s x1 on Arc/Battlemage."});
  }
  return out;
}

// Tones are 1 for good, 2 for warning and 3 for error. An error outranks the rest; no cards, a
// warning, or one card below Gen5 gives 2, so a Gen5 card beside a Gen4 card is 2.
int pcieState(const probe::PCIeStatus& s) {
  if (!s.Err.empty()) return 3;
  if (s.Devices.empty() || !s.Warnings.empty()) return 2;
  for (const auto& d : s.Devices) {
    if (d.Verdict != probe::kPCIeGen5) return 2;
  }
  return 1;
}

Lines renderPCIe(const Model& m, int width) {
  const std::string title = actionLabel(m, "show_pcie_status");
  // The null check also guards the dereferences below, as the result is empty until the first
  // message arrives.
  if (m.pcieRunning || !m.pcieResult) {
    return checkCard(m, width, 110, title,
                     {"Command: xpu-smi discovery (+ read-only sysfs PCIe link state)", "",
                      "Reading GPU discovery and PCIe link state… please wait."},
                     0);
  }
  return checkCard(m, width, 110, title, pcieBody(*m.pcieResult), pcieState(*m.pcieResult));
}

Screen pcieScreen() {
  Screen s = oneShotScreen({"pcie", "show_pcie_status", &Model::pcieActive, &Model::pcieRunning,
                            [](Model& m) { m.pcieResult.reset(); },
                            [](const Model& m) { return runPCIeCmd(m.runner); }});
  s.render = renderPCIe;
  s.messages = {storeWhileOpen<pcieResultMsg>(
      &Model::pcieActive, &Model::pcieRunning, [](Model& m, const pcieResultMsg& msg) {
        m.pcieResult = std::make_shared<const probe::PCIeStatus>(msg.result);
        // Kept after the screen closes: the Hardware tab shows it.
        m.pcieLastCheck = pcieCheckSummary(msg.result);
      })};
  return s;
}

}  // namespace varnex::frontend
