#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/probe/runner.hpp"
#include "internal/sys/context.hpp"

namespace varnex::probe {

/// One row of a statistics table.
struct Metric {
  std::string Key;
  std::string Value;

  bool operator==(const Metric&) const = default;
};

/// The statistics of one card.
struct XPUDeviceStats {
  std::string ID;        ///< xpu-smi's device id
  std::string BDF;       ///< PCI address; "unknown" when discovery gave none
  std::string Selector;  ///< what followed "-d": the PCI address when known, else the id
  std::string Command;   ///< command text of the statistics run
  bool Success = false;  ///< the run succeeded and printed statistics
  std::chrono::nanoseconds Duration{0};
  std::string Stdout;
  std::string Stderr;
  std::string Err;              ///< the runner's error text, or the usage text error
  std::vector<Metric> Metrics;  ///< the table's rows; empty unless Success

  bool operator==(const XPUDeviceStats&) const = default;
};

/// The statistics of every card xpu-smi's discovery lists.
struct XPUStats {
  std::string DiscoverCommand;  ///< command text of the discovery run that decided
  bool Success = false;         ///< discovery succeeded (also with no card)
  std::string Err;              ///< discovery's error text; "" on success
  std::vector<std::string> Warnings;
  std::vector<XPUDeviceStats> Devices;  ///< one per card, in discovery order

  bool operator==(const XPUStats&) const = default;
};

/// The error of a statistics run that printed xpu-smi's usage text.
inline constexpr std::string_view kStatsUsageErr =
    "xpu-smi returned usage/help text instead of stats";

/// Discovers the cards and runs "xpu-smi stats -d <selector>" for each, one
/// after the other, through the probe runner. Never fails: a failed
/// discovery fills only DiscoverCommand and Err; a failed card keeps the
/// runner's texts in its own record and does not stop the others: each card
/// is asked under a share of the time of its own (probeShare, ProbeTime), so
/// one that hangs leaves the next card its own.
XPUStats XPUStatsSnapshot(const sys::Context& ctx, const Runner& probe);

/// The key and value rows of a statistics table: the second and third "|"
/// cells of each line, trimmed; rows with an empty cell and the "Device ID"
/// row are left out.
std::vector<Metric> parseStatsMetrics(std::string_view text);

/// The output is xpu-smi's usage text ("Usage: xpu-smi").
bool looksLikeUsage(std::string_view out);

}  // namespace varnex::probe
