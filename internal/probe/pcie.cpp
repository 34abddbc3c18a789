/*
 * Builds a report of the PCIe link of every card that discovery lists. Control runs one way:
 * discovery gives ids, names and addresses, the address gives a sysfs folder, its resolved path
 * gives the root port, and the link files there give the speed that is graded. A discovery error
 * ends the run; after that, a file that cannot be read becomes "unknown" or an empty text, so one
 * card's gaps do not stop the others. Nothing is kept between calls.
 */
#include "internal/probe/pcie.hpp"

#include <stdlib.h>

#include <algorithm>
#include <memory>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::probe {
namespace {

// Also a signal, not just display text: readSysfsValue returns it for a missing or empty file, and
// gatherPCIe compares a speed with it to decide whether to turn to the GPU function.
constexpr std::string_view kUnknown = "unknown";

std::string DeviceDir(const std::string& sysfsRoot, const std::string& address) {
  return sys::JoinPath({sysfsRoot, "bus", "pci", "devices", address});
}

std::string OrUnknown(const std::string& s) { return s.empty() ? std::string(kUnknown) : s; }

std::string CardNote(const std::string& id, std::string_view what) {
  return "card " + id + ": " + std::string(what);
}

}  // namespace

PCIeStatus GatherPCIe(const sys::Context& ctx, const Runner& probe) {
  return gatherPCIe(ctx, probe, "/sys");
}

PCIeStatus gatherPCIe(const sys::Context& ctx, const Runner& probe, const std::string& sysfsRoot) {
  PCIeStatus st;
  DeviceDiscovery found = discoverDevices(ctx, probe);
  st.Command = found.Command;
  st.Duration = found.Duration;
  if (!found.Err.empty()) {
    st.Err = found.Err;
    return st;
  }
  st.Success = true;
  if (found.Devices.empty()) {
    st.Warnings.push_back("no XPUs reported by xpu-smi discovery");
    return st;
  }

  for (const Device& card : found.Devices) {
    PCIeDevice d;
    d.ID = card.ID;
    d.Name = OrUnknown(card.Name);
    d.BDF = OrUnknown(card.BDF);
    d.PCIDeviceID = card.PCIDeviceID;
    d.LinkSpeed = std::string(kUnknown);
    d.LinkWidth = std::string(kUnknown);
    // Uses card.BDF, not d.BDF: the latter may already hold "unknown", which would be taken for a
    // folder name.
    if (d.PCIDeviceID.empty() && !card.BDF.empty()) {
      d.PCIDeviceID = readPCIDeviceID(sysfsRoot, card.BDF);
    }
    d.IsB70 = isB70(d.PCIDeviceID, card.Name);

    if (card.BDF.empty()) {
      st.Warnings.push_back(CardNote(card.ID, "no BDF reported; cannot resolve PCIe link"));
    } else if (std::string port = resolveRootPort(sysfsRoot, card.BDF); !port.empty()) {
      d.RootPort = port;
      PCIeLink link = readLink(sysfsRoot, port);
      PCIeLink max_from = {};
      bool from_gpu = false;
      // The GPU function often reports its own link wrongly, so it is read
      // only when the root port has no speed file at all.
      if (link.Speed == kUnknown) {
        PCIeLink gpu = readLink(sysfsRoot, card.BDF);
        // The link is replaced only when the GPU function has a speed. Otherwise the root port's
        // answer stays, with its width if it had one, and no warning is added.
        if (gpu.Speed != kUnknown) {
          link = gpu;
          from_gpu = true;
          st.Warnings.push_back(CardNote(
              card.ID, "root-port link files missing; showing GPU-function link (may misreport)"));
        }
      }
      // Taken from the function that supplied the current link, so the two can be compared.
      PCIeLink max = readMaxLink(sysfsRoot, from_gpu ? card.BDF : port);
      d.LinkSpeed = link.Speed;
      d.LinkWidth = link.Width;
      d.MaxLinkSpeed = max.Speed;
      d.MaxLinkWidth = max.Width;
      d.LinkFromRootPort = !from_gpu;
    } else {
      PCIeLink link = readLink(sysfsRoot, card.BDF);
      PCIeLink max = readMaxLink(sysfsRoot, card.BDF);
      d.LinkSpeed = link.Speed;
      d.LinkWidth = link.Width;
      d.MaxLinkSpeed = max.Speed;
      d.MaxLinkWidth = max.Width;
      st.Warnings.push_back(CardNote(
          card.ID,
          "PCIe root port unresolved from sysfs; showing GPU-function link (may misreport)"));
    }
    d.Verdict = classifyLink(d.LinkSpeed);
    st.Devices.push_back(std::move(d));
  }
  return st;
}

std::string readPCIDeviceID(const std::string& sysfsRoot, const std::string& bdf) {
  auto text = sys::ReadFile(sys::JoinPath(DeviceDir(sysfsRoot, bdf), "device"));
  if (!text.ok()) return "";
  return normalizeHexID(*text);
}

// The id is compared as it stands, so a caller must pass it normalised: "e223", not "0xE223". A
// non-empty id that is not listed gives false without a look at the name.
bool isB70(std::string_view deviceID, std::string_view name) {
  std::string id = deviceID.empty() ? bracketID(name) : std::string(deviceID);
  if (id.empty()) return false;
  return std::find(b70DeviceIDs.begin(), b70DeviceIDs.end(), id) != b70DeviceIDs.end();
}

std::string bracketID(std::string_view name) {
  const size_t open = name.find("[0x");
  if (open == std::string_view::npos) return "";
  // For "x [0xAB] [0xcd]", open is 2, rest is "AB] [0xcd]" and close is 2, giving "ab".
  std::string_view rest = name.substr(open + 3);
  const size_t close = rest.find(']');
  if (close == std::string_view::npos) return "";
  return normalizeHexID(rest.substr(0, close));
}

// For /sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0/0000:03:00.0 the result is 0000:00:01.0.
// An address that sits directly below the host bridge is its own root port.
std::string resolveRootPort(const std::string& sysfsRoot, const std::string& bdf) {
  // realpath allocates the result when its buffer is null, so it must be released with free.
  std::unique_ptr<char, decltype(&::free)> real(
      ::realpath(DeviceDir(sysfsRoot, bdf).c_str(), nullptr), &::free);
  if (!real) return "";
  const auto parts = sys::Split(real.get(), "/");
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!parts[i].starts_with("pci0000:")) continue;
    // Only the first bus element counts, whether or not a port follows it.
    if (i + 1 < parts.size()) return parts[i + 1];
    return "";
  }
  return "";
}

PCIeLink readLink(const std::string& sysfsRoot, const std::string& address) {
  const std::string dir = DeviceDir(sysfsRoot, address);
  return {readSysfsValue(sys::JoinPath(dir, "current_link_speed")),
          readSysfsValue(sys::JoinPath(dir, "current_link_width"))};
}

PCIeLink readMaxLink(const std::string& sysfsRoot, const std::string& address) {
  const std::string dir = DeviceDir(sysfsRoot, address);
  return {readSysfsValue(sys::JoinPath(dir, "max_link_speed")),
          readSysfsValue(sys::JoinPath(dir, "max_link_width"))};
}

std::string readSysfsValue(const std::string& path) {
  auto text = sys::ReadFile(path);
  if (!text.ok()) return std::string(kUnknown);
  std::string_view v = sys::TrimSpace(*text);
  return v.empty() ? std::string(kUnknown) : std::string(v);
}

PCIeVerdict classifyLink(std::string_view speed) {
  if (sys::Contains(speed, "32.0")) return kPCIeGen5;
  if (sys::Contains(speed, "16.0")) return kPCIeGen4;
  for (std::string_view slow : {"8.0", "5.0", "2.5"}) {
    if (sys::Contains(speed, slow)) return kPCIeGen3OrLower;
  }
  return kPCIeUnknown;
}

}  // namespace varnex::probe
