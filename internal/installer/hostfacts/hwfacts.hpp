#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/runners/docker_route.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"

namespace varnex::installer {

/// Options of one gathering of host facts.
struct HWOptions {
  /// Runs the commands; null means no command runs at all (no xpu-smi,
  /// docker or group facts).
  const installer::Runner* Runner = nullptr;
  /// Root of the sysfs tree; blank after trimming means "/sys", anything else
  /// is used unchanged.
  std::string SysRoot;
  /// Directory of the DRM nodes; not read by GatherHWFacts (the wizard's
  /// preflight takes it from here).
  std::string DevDri;
  /// PCI device ids that count as an Arc Pro B70, each normalised by
  /// normalizeHexID. nullopt means the one id "e223"; an empty list makes no
  /// card a B70.
  std::optional<std::vector<std::string>> B70IDs;
};

/// One Intel XPU card as xpu-smi's discovery lists it.
struct XPUCard {
  std::string ID;           ///< xpu-smi's device id as decimal text
  std::string Name;         ///< device name, trimmed
  std::string BDF;          ///< PCI address, lower case with a "0000:" domain
  std::string PCIDeviceID;  ///< lower-case hex without "0x"; "" when unknown
  int VRAMMiB = 0;          ///< memory in MiB; discovery leaves it 0
  bool IsB70 = false;       ///< the device id is in the B70 id set

  bool operator==(const XPUCard&) const = default;
};

/// The host class: one of the four values below.
using HWClass = std::string;
inline constexpr std::string_view kHWClassNone = "none";
inline constexpr std::string_view kHWClassSingleB70 = "single_b70";
inline constexpr std::string_view kHWClassDualB70 = "dual_b70";
inline constexpr std::string_view kHWClassMixed = "mixed_or_advanced";

/// What GatherHWFacts learned about the host; unknown facts stay empty.
struct HWFacts {
  bool XPUSmiPresent = false;  ///< "xpu-smi" was found on the path
  std::vector<XPUCard> Cards;  ///< in xpu-smi's order
  int XPUCount = 0;
  int B70Count = 0;
  HWClass Class = HWClass(kHWClassNone);
  int DefaultTPSize = 0;
  std::string DefaultZEAffinityMask;  ///< card indexes joined by ","
  bool DockerPresent = false;         ///< "docker" was found on the path
  bool DockerReachable = false;       ///< docker info succeeded, directly or through sg
  bool DockerReachableViaSG = false;  ///< it succeeded only through sg docker -c
  /// What Docker said when it answered neither way ("" when it answered or
  /// is not installed).
  std::string DockerAnswer;
  /// Its socket refused this user, who is not root: the docker group is the fix.
  bool DockerNeedsGroup = false;
  std::string RenderGID;  ///< "" when the look-up gives none
  std::string VideoGID;
  std::string DockerGID;
  std::string PCIeSummary;            ///< one line on the cards' PCIe links
  std::vector<std::string> Warnings;  ///< in a fixed order

  /// The smallest VRAMMiB above zero among the cards; 0 when none has one.
  int MinVRAMMiB() const;
};

/// The host's inventory: xpu-smi and its cards, the host class with its
/// default tensor-parallel size and ZE mask, Docker presence and reach, the
/// render, video and docker group ids, the PCIe summary and warnings. Never
/// fails; runs every command through opts.Runner under `ctx` and writes nothing:
/// the card discovery, Docker's access probe and the group look-ups each
/// under a share of the time of their own (probe::probeShare, ProbeTime).
HWFacts GatherHWFacts(const sys::Context& ctx, const HWOptions& opts);

/// The class of a host with these cards, its default tensor-parallel size and
/// ZE affinity mask.
struct CardClass {
  HWClass Class;
  int TPSize = 0;
  std::string ZEMask;

  bool operator==(const CardClass&) const = default;
};

/// none (0, ""), single_b70 (1, "0"), dual_b70 (2, "0,1"), and for any other
/// set of n cards mixed_or_advanced (n, "0,...,n-1").
CardClass ClassifyCards(const std::vector<XPUCard>& cards);

/// "0,1,...,n-1"; "" for n of 0 or less.
std::string seqMask(int n);

/// Cards from xpu-smi's JSON discovery ("device_list"). An error when the
/// text is not JSON of that shape, a value has the wrong type, or the list is
/// missing or null; an empty list is a success.
sys::Result<std::vector<XPUCard>> parseDiscoveryCardsJSON(std::string_view text);

/// Cards from xpu-smi's table discovery: a row whose second "|" field is a
/// decimal number opens a card; the labels "Device Name", "PCI BDF Address"
/// and "PCI Device ID" in the third field fill it, the first value winning.
std::vector<XPUCard> parseDiscoveryCardsTable(std::string_view text);

/// The trimmed text after the first "<label>:" up to the next "|"; "" when
/// the label does not occur.
std::string extractLabeled(std::string_view text, std::string_view label);

/// Trimmed and lower case; "0000:" put in front when it holds exactly one ":".
std::string normalizeHWBDF(std::string_view bdf);

/// Lower case, without one leading "0x", trimmed before and after the prefix.
std::string normalizeHexID(std::string_view id);

/// The id between the first "[0x" and the next "]", normalised; "" when
/// either is missing.
std::string bracketHexID(std::string_view name);

/// The file's first line, trimmed; "" when it cannot be read.
std::string readFirstLine(const std::string& path);

/// "idx=<ID> bdf=<BDF> link=<speed>/<width>" per card joined by "||", read
/// from the cards' folders under `sysRoot`/bus/pci/devices; "no xpu devices
/// detected" when there are none.
std::string buildPCIeSummary(const std::vector<XPUCard>& cards, const std::string& sysRoot);

/// What a DRM node folder holds.
struct DevDriScan {
  bool Present = false;  ///< the folder exists (links followed)
  int RenderNodes = 0;   ///< entries named renderD*
  int CardNodes = 0;     ///< other entries named card*

  bool operator==(const DevDriScan&) const = default;
};

/// Counts the render and card nodes in `dir`: (false, 0, 0) when it is not a
/// folder, (true, 0, 0) when it cannot be listed.
DevDriScan scanDevDri(const std::string& dir);

}  // namespace varnex::installer
