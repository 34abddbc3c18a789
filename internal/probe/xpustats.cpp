#include "internal/probe/xpustats.hpp"

#include "internal/probe/discovery.hpp"
#include "internal/probe/probe_share.hpp"
#include "internal/sys/text.hpp"

namespace varnex::probe {

bool looksLikeUsage(std::string_view out) { return sys::Contains(out, "Usage: xpu-smi"); }

std::vector<Metric> parseStatsMetrics(std::string_view text) {
  std::vector<Metric> out;
  for (const auto& line : sys::Split(text, "\n")) {
    const std::vector<std::string> cells = sys::Split(line, "|");
    if (cells.size() < 3) continue;
    Metric m{std::string(sys::TrimSpace(cells[1])), std::string(sys::TrimSpace(cells[2]))};
    if (m.Key.empty() || m.Value.empty() || m.Key == "Device ID") continue;
    out.push_back(std::move(m));
  }
  return out;
}

XPUStats XPUStatsSnapshot(const sys::Context& ctx, const Runner& probe) {
  XPUStats st;
  const DeviceDiscovery disc = discoverDevices(ctx, probe);
  st.DiscoverCommand = disc.Command;
  if (!disc.Err.empty()) {
    st.Err = disc.Err;
    return st;
  }
  st.Success = true;
  if (disc.Devices.empty()) {
    st.Warnings.push_back("no XPUs reported by xpu-smi discovery");
    return st;
  }
  // Each card's query gets a share of the time (the discovery had one too):
  // one card that hangs leaves the next its own.
  const auto share =
      probeShare(ctx, static_cast<int>(disc.Devices.size()) + 1, std::chrono::milliseconds(0));
  for (const Device& d : disc.Devices) {
    XPUDeviceStats ds;
    ds.ID = d.ID;
    ds.BDF = d.BDF.empty() ? "unknown" : d.BDF;
    ds.Selector = d.BDF.empty() ? d.ID : d.BDF;
    const ProbeTime time(ctx, share);
    CommandResult run = probe.Run(time.ctx(), "xpu-smi", {"stats", "-d", ds.Selector});
    ds.Command = std::move(run.Command);
    ds.Success = run.Success;
    ds.Duration = run.Duration;
    ds.Stdout = std::move(run.Stdout);
    ds.Stderr = std::move(run.Stderr);
    ds.Err = std::move(run.Err);
    // Some xpu-smi builds print their help and exit 0 when they dislike the
    // selector: that is no statistics table.
    if (ds.Success && looksLikeUsage(ds.Stdout)) {
      ds.Success = false;
      ds.Err = std::string(kStatsUsageErr);
    }
    if (ds.Success) ds.Metrics = parseStatsMetrics(ds.Stdout);
    st.Devices.push_back(std::move(ds));
  }
  return st;
}

}  // namespace varnex::probe
