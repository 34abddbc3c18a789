#pragma once

// The live status screen: the active profile, its runtime, the server's
// health and model, the image, the PCIe links and the last launch, on one
// card.

#include <memory>
#include <string>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

struct statusResultMsg {
  runtimeops::LiveStatus result;
};

/// Gathers the live status for `home` under 80 seconds; the configured
/// `port` is used when the active profile gives none.
uikit::term::Cmd runStatusCmd(const std::string& home,
                              std::shared_ptr<const installer::Runner> read,
                              std::shared_ptr<const installer::ImageRunner> image,
                              std::shared_ptr<const probe::Runner> pcie, int port);

int liveStatusState(const std::string& state);
Lines statusBody(const runtimeops::LiveStatus& s);
std::string statusContainerLine(const runtimeops::LiveStatus& s);
std::string statusHealthLine(const runtimeops::LiveStatus& s);
Lines statusHardwareLines(const runtimeops::LiveStatus& s);
/// The "Last launch:" lines: the launch snapshot's model, image, container
/// and port and the log; for a dry-run preview's snapshot only that nothing
/// was launched from it, and the log.
Lines statusLastLaunchLines(const runtimeops::LiveStatus& s);
Lines renderStatus(const Model& m, int width);

Screen statusScreen();

}  // namespace varnex::frontend
