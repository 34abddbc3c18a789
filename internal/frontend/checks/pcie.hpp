#pragma once

// The PCIe link screen: is every card's link at Gen5, and what the host
// reports about the link and its root port.

#include <memory>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

struct pcieResultMsg {
  probe::PCIeStatus result;
};

/// Reads the PCIe links of the cards under 32 seconds.
uikit::term::Cmd runPCIeCmd(std::shared_ptr<const probe::Runner> runner);

Lines pcieBody(const probe::PCIeStatus& s);
int pcieState(const probe::PCIeStatus& s);
Lines renderPCIe(const Model& m, int width);

Screen pcieScreen();

}  // namespace varnex::frontend
