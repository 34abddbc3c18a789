#pragma once

// The xpu-smi statistics screen: one snapshot of every card's counters, a
// card per device in one or two columns.

#include <memory>
#include <string>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

struct xpuResultMsg {
  probe::XPUStats result;
};

/// Takes the statistics snapshot under 48 seconds.
uikit::term::Cmd runXPUCmd(std::shared_ptr<const probe::Runner> runner);

/// The metric lines of one device for an inner card width.
Lines xpuCompactLines(int width, const probe::XPUDeviceStats& device);
/// One device's card, `width` columns wide.
std::string xpuDeviceCard(const Model& m, int width, const probe::XPUDeviceStats& device);
Lines renderXPU(const Model& m, int width);

Screen xpuScreen();

}  // namespace varnex::frontend
