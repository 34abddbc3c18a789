#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/probe/runner.hpp"
#include "internal/sys/context.hpp"

namespace varnex::probe {

/// One card of xpu-smi's discovery; shared by the PCIe, statistics,
/// diagnostics and fix probes.
struct Device {
  std::string ID;           ///< xpu-smi's device id as decimal text
  std::string Name;         ///< device name, trimmed; may be empty
  std::string BDF;          ///< PCI address by normalizeBDF; may be empty
  std::string PCIDeviceID;  ///< PCI device id by normalizeHexID; may be empty

  bool operator==(const Device&) const = default;
};

/// What one device discovery found and which run gave it.
struct DeviceDiscovery {
  std::vector<Device> Devices;           ///< in xpu-smi's order
  std::string Command;                   ///< command text of the run that decided
  std::chrono::nanoseconds Duration{0};  ///< that run's time
  std::string Err;                       ///< "" on success

  bool operator==(const DeviceDiscovery&) const = default;
};

/// The cards from "xpu-smi discovery -j", or, when that run fails or its
/// output is not a device list, from the table of "xpu-smi discovery"; the
/// table run then decides the result. Its error: the runner's text, else its
/// trimmed standard error, else "xpu-smi discovery failed".
DeviceDiscovery discoverDevices(const sys::Context& ctx, const Runner& probe);

/// The cards of xpu-smi's JSON discovery ("device_list" of objects with
/// "device_id", "device_name", "pci_bdf_address", "pci_device_id").
/// nullopt when the text is not JSON of that shape or has no (or a null)
/// "device_list"; an empty list gives no cards.
std::optional<std::vector<Device>> parseDiscoveryJSON(std::string_view text);

/// The cards of xpu-smi's table discovery: a row whose second "|" cell is a
/// decimal number opens a card; "Device Name", "PCI BDF Address" and "PCI
/// Device ID" in the third cell of that row and the rows below fill it, the
/// first value winning.
std::vector<Device> parseDiscoveryTable(std::string_view text);

/// The rest of `cell` after the first "<label>:", trimmed; "" when absent.
std::string extractField(std::string_view cell, std::string_view label);

/// True for a non-empty run of the digits 0 to 9.
bool isAllDigits(std::string_view s);

/// Trimmed and lower case; "0000:" put in front of a text with exactly one
/// ":" (03:00.0 becomes 0000:03:00.0); "" stays "".
std::string normalizeBDF(std::string_view text);

/// Lower case, without one leading "0x", trimmed before and after the prefix.
std::string normalizeHexID(std::string_view text);

}  // namespace varnex::probe
