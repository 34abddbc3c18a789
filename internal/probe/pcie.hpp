#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/probe/discovery.hpp"
#include "internal/probe/runner.hpp"
#include "internal/sys/context.hpp"

namespace varnex::probe {

/// The grade of a card's current PCIe link speed.
using PCIeVerdict = int;
inline constexpr PCIeVerdict kPCIeUnknown = 0;      ///< none of the speeds below
inline constexpr PCIeVerdict kPCIeGen5 = 1;         ///< "32.0"
inline constexpr PCIeVerdict kPCIeGen4 = 2;         ///< "16.0"
inline constexpr PCIeVerdict kPCIeGen3OrLower = 3;  ///< "8.0", "5.0" or "2.5"

/// One card's PCIe link.
struct PCIeDevice {
  std::string ID;           ///< xpu-smi's device id
  std::string Name;         ///< "unknown" when discovery gave none
  std::string BDF;          ///< "unknown" when discovery gave none
  std::string PCIDeviceID;  ///< from discovery, else sysfs "device"; "" when neither
  bool IsB70 = false;
  std::string RootPort;           ///< address of the root port above the card; "" when unresolved
  std::string LinkSpeed;          ///< as sysfs prints it; "unknown" when not read
  std::string LinkWidth;          ///< as sysfs prints it; "unknown" when not read
  std::string MaxLinkSpeed;       ///< "unknown" when unreadable; "" when no device was read
  std::string MaxLinkWidth;       ///< same rules
  bool LinkFromRootPort = false;  ///< the current link is the root port's
  PCIeVerdict Verdict = kPCIeUnknown;

  bool operator==(const PCIeDevice&) const = default;
};

/// The PCIe link of every card xpu-smi lists.
struct PCIeStatus {
  std::string Command;   ///< the discovery run that gave the card list
  bool Success = false;  ///< discovery succeeded (also with no card)
  std::chrono::nanoseconds Duration{0};
  std::vector<PCIeDevice> Devices;  ///< in discovery order
  std::vector<std::string> Warnings;
  std::string Err;  ///< discovery's error text; "" on success

  bool operator==(const PCIeStatus&) const = default;
};

/// gatherPCIe over "/sys".
PCIeStatus GatherPCIe(const sys::Context& ctx, const Runner& probe);

/// Lists the cards through discovery and reads, for each, the current and
/// maximum link of the PCIe root port above it from the sysfs tree at
/// `sysfsRoot`, falling back to the GPU function's own link files (with a
/// warning) when the root port is unresolved or has no link files. Never
/// fails: discovery errors land in Err, unreadable files read "unknown".
PCIeStatus gatherPCIe(const sys::Context& ctx, const Runner& probe, const std::string& sysfsRoot);

/// The id in the sysfs "device" file of `bdf`, normalised; "" when unreadable.
std::string readPCIDeviceID(const std::string& sysfsRoot, const std::string& bdf);

/// True when the device id (or, when it is empty, the "[0x...]" id in the
/// name) is in b70DeviceIDs.
bool isB70(std::string_view deviceID, std::string_view name);

/// The id after the first "[0x" up to the next "]", normalised; "" when
/// either is missing.
std::string bracketID(std::string_view name);

/// The root port above `bdf`: the device's folder resolved through every link,
/// the path element right after the first one starting with "pci0000:"; ""
/// when the path cannot be resolved or lies outside PCI domain 0000.
std::string resolveRootPort(const std::string& sysfsRoot, const std::string& bdf);

/// A link's speed and width as sysfs prints them.
struct PCIeLink {
  std::string Speed;
  std::string Width;

  bool operator==(const PCIeLink&) const = default;
};

/// current_link_speed and current_link_width of `address`.
PCIeLink readLink(const std::string& sysfsRoot, const std::string& address);
/// max_link_speed and max_link_width of `address`.
PCIeLink readMaxLink(const std::string& sysfsRoot, const std::string& address);

/// The whole file trimmed; "unknown" when it cannot be read or is empty.
std::string readSysfsValue(const std::string& path);

/// The grade of a current link speed text, tested "32.0", then "16.0", then
/// "8.0", "5.0" and "2.5".
PCIeVerdict classifyLink(std::string_view speed);

}  // namespace varnex::probe
