#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/probe/pcie.hpp"
#include "internal/probe/runner.hpp"
#include "internal/sys/context.hpp"

namespace varnex::pciefix {

/// The state of a fix plan; one of the words below.
using PlanState = std::string;
inline constexpr std::string_view kStateMissingXPUSmi = "missing xpu-smi";
inline constexpr std::string_view kStateDiscoveryError = "discovery error";
inline constexpr std::string_view kStateNoDevices = "no devices";
inline constexpr std::string_view kStateReady = "ready";
inline constexpr std::string_view kStateUnsupported = "unsupported";

/// The link status words of a card.
inline constexpr std::string_view kLinkDowngraded = "appears downgraded";
inline constexpr std::string_view kLinkAtExpected = "already at expected link";
inline constexpr std::string_view kLinkUndetermined =
    "unable to determine from available read-only data";

/// One card of the plan.
struct Device {
  std::string ID;                  ///< xpu-smi's device id
  std::string Name;                ///< "" when discovery gave none
  bool ConfigQueried = false;      ///< the read-only config query was run
  bool ConfigOK = false;           ///< it succeeded: the card may be selected
  bool SupportsDowngrade = false;  ///< its output mentions the downgrade setting
  std::string Note;                ///< why the query failed, or that the setting was not listed
  std::string CurrentLink;         ///< linkLabel of the current link, e.g. "Gen4 x16"
  std::string ExpectedLink;        ///< linkLabel of the maximum link
  std::string LinkStatus;          ///< one of the kLink* words

  bool operator==(const Device&) const = default;
};

/// What the fix may do, decided read-only.
struct Plan {
  std::string DiscoverCommand;          ///< the discovery run of the PCIe status
  bool XPUSmiPresent = false;           ///< discovery ran without an error
  std::vector<Device> Devices;          ///< in discovery order
  std::vector<std::string> Selectable;  ///< ids of the cards with ConfigOK, in order
  PlanState State;
  std::vector<std::string> Warnings;  ///< the PCIe status's, then the plan's own
  std::string Err;                    ///< why no card could be listed; "" otherwise

  /// State "ready" with at least one selectable card.
  bool Ready() const;
  /// `id` is one of Selectable (exact comparison).
  bool CanSelect(const std::string& id) const;

  bool operator==(const Plan&) const = default;
};

/// How the plan learns the PCIe link of every card (probe::GatherPCIe).
using GatherFunc = std::function<probe::PCIeStatus(const sys::Context&, const probe::Runner&)>;

/// Takes the PCIe status from `gather`, labels each card's links and asks
/// "xpu-smi config -d <id>" through the probe runner; the cards that answer
/// are selectable. Read-only; never fails (refusals and failures are states,
/// notes and Err).
Plan PlanPCIeFix(const sys::Context& ctx, const probe::Runner& probe, const GatherFunc& gather);

/// "Gen5" for a speed containing "32.0", "Gen4" "16.0", "Gen3" "8.0", "Gen2"
/// "5.0", "Gen1" "2.5" (tested in that order); "" otherwise.
std::string genLabel(std::string_view speed);
/// 1 to 5 for Gen1 to Gen5; 0 when genLabel is empty.
int genRank(std::string_view speed);
/// The trimmed width as a decimal number; 0 when it is none or below 1.
int widthNum(std::string_view width);
/// "x<n>" for a positive widthNum; "" otherwise.
std::string widthLabel(std::string_view width);
/// "unknown" without a generation; else "Gen5 x16", or "Gen5" without a width.
std::string linkLabel(std::string_view speed, std::string_view width);
/// The link status of a card from its current and maximum link.
std::string linkStatus(std::string_view currentSpeed, std::string_view currentWidth,
                       std::string_view maxSpeed, std::string_view maxWidth);

/// A discovery name as the plan shows it: "unknown" becomes "".
std::string cleanName(const std::string& name);

}  // namespace varnex::pciefix
