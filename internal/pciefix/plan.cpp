/*
 * Decides which cards may get the PCIe downgrade fix and describes each card's link. The gather
 * function delivers the link data; a missing source, an error or an empty list ends the plan early
 * with a matching state. Otherwise each card is asked for its configuration, and a successful
 * answer makes it selectable. The link labels and status are built from the reported texts by the
 * helpers and do not affect that choice.
 */
#include "internal/pciefix/plan.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "internal/sys/text.hpp"

namespace varnex::pciefix {
namespace {

// Searched as substrings, first match wins. Each label must end in its generation digit, because
// genRank reads the last character.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kGenerations = {{
    {"32.0", "Gen5"},
    {"16.0", "Gen4"},
    {"8.0", "Gen3"},
    {"5.0", "Gen2"},
    {"2.5", "Gen1"},
}};

}  // namespace

bool Plan::Ready() const { return State == kStateReady && !Selectable.empty(); }

bool Plan::CanSelect(const std::string& id) const {
  return std::find(Selectable.begin(), Selectable.end(), id) != Selectable.end();
}

std::string genLabel(std::string_view speed) {
  for (const auto& [needle, label] : kGenerations) {
    if (sys::Contains(speed, needle)) return std::string(label);
  }
  return "";
}

// "16.0 GT/s" gives "Gen4" and so 4; an unrecognised speed gives 0, which linkStatus takes as
// unknown.
int genRank(std::string_view speed) {
  const std::string label = genLabel(speed);
  if (label.empty()) return 0;
  return label.back() - '0';
}

int widthNum(std::string_view width) {
  const std::string_view t = sys::TrimSpace(width);
  // A leading sign is accepted as a decimal integer is; anything else is none.
  std::string_view digits = t;
  // from_chars takes a minus sign but no plus sign, so the plus is removed first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The whole text must be a number that fits: "16" gives 16, while "x16", "16x" and an
  // overflowing value give 0.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return n < 1 ? 0 : n;
}

std::string widthLabel(std::string_view width) {
  const int n = widthNum(width);
  return n > 0 ? "x" + std::to_string(n) : "";
}

std::string linkLabel(std::string_view speed, std::string_view width) {
  const std::string gen = genLabel(speed);
  if (gen.empty()) return "unknown";
  const std::string w = widthLabel(width);
  return w.empty() ? gen : gen + " " + w;
}

std::string linkStatus(std::string_view currentSpeed, std::string_view currentWidth,
                       std::string_view maxSpeed, std::string_view maxWidth) {
  const int cur = genRank(currentSpeed);
  const int max = genRank(maxSpeed);
  if (cur == 0 || max == 0) return std::string(kLinkUndetermined);
  if (cur < max) return std::string(kLinkDowngraded);
  const int cw = widthNum(currentWidth);
  const int mw = widthNum(maxWidth);
  // Width counts only at equal generation with both widths known. Gen4 x8 against Gen4 x16 is
  // downgraded; Gen5 x8 against Gen4 x16 is at the expected level.
  if (cur == max && cw > 0 && mw > 0 && cw < mw) return std::string(kLinkDowngraded);
  return std::string(kLinkAtExpected);
}

std::string cleanName(const std::string& name) { return name == "unknown" ? "" : name; }

Plan PlanPCIeFix(const sys::Context& ctx, const probe::Runner& probe, const GatherFunc& gather) {
  Plan plan;
  if (!gather) {
    plan.State = std::string(kStateDiscoveryError);
    plan.Err = "no PCIe status source given";
    return plan;
  }
  const probe::PCIeStatus status = gather(ctx, probe);
  plan.DiscoverCommand = status.Command;
  plan.Warnings = status.Warnings;
  if (!status.Err.empty()) {
    // The state depends on this wording in the error text; other errors are passed on as they are.
    if (sys::Contains(status.Err, "not found on PATH")) {
      plan.State = std::string(kStateMissingXPUSmi);
      plan.Err = "xpu-smi not found on PATH.";
    } else {
      plan.State = std::string(kStateDiscoveryError);
      plan.Err = status.Err;
    }
    return plan;
  }
  plan.XPUSmiPresent = true;
  if (status.Devices.empty()) {
    plan.State = std::string(kStateNoDevices);
    plan.Err = "No XPUs detected via xpu-smi.";
    return plan;
  }

  for (const probe::PCIeDevice& card : status.Devices) {
    Device d;
    d.ID = card.ID;
    d.Name = cleanName(card.Name);
    d.CurrentLink = linkLabel(card.LinkSpeed, card.LinkWidth);
    d.ExpectedLink = linkLabel(card.MaxLinkSpeed, card.MaxLinkWidth);
    d.LinkStatus = linkStatus(card.LinkSpeed, card.LinkWidth, card.MaxLinkSpeed, card.MaxLinkWidth);

    const probe::CommandResult query = probe.Run(ctx, "xpu-smi", {"config", "-d", card.ID});
    d.ConfigQueried = true;
    if (!query.Err.empty() || !query.Success) {
      // The first non-empty text wins: error, then standard error, then a fixed sentence.
      std::string why(sys::TrimSpace(query.Err));
      if (why.empty()) why = std::string(sys::TrimSpace(query.Stderr));
      if (why.empty()) why = "xpu-smi config query failed";
      d.Note = std::move(why);
    } else {
      d.ConfigOK = true;
      const std::string out = sys::ToLower(query.Stdout);
      d.SupportsDowngrade =
          sys::Contains(out, "pciedowngrade") || sys::Contains(out, "pcie downgrade");
      if (!d.SupportsDowngrade) {
        d.Note =
            "config output did not list the PCIe downgrade setting; this card can still be "
            "selected for the fix";
      }
      // Reached whenever the query succeeded, even if the output does not mention the setting. It
      // must come before the move below, which takes the id out of `d`.
      plan.Selectable.push_back(d.ID);
    }
    plan.Devices.push_back(std::move(d));
  }

  // One selectable card is enough for a ready plan; cards whose query failed remain listed with
  // their note.
  if (!plan.Selectable.empty()) {
    plan.State = std::string(kStateReady);
  } else {
    plan.State = std::string(kStateUnsupported);
    plan.Warnings.push_back(
        "no xpu-smi device accepted a read-only config query; the PCIe downgrade fix is "
        "unavailable.");
  }
  return plan;
}

}  // namespace varnex::pciefix
