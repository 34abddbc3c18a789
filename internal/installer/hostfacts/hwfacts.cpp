/*
 * Builds one picture of the host's GPUs, Docker access and groups by running commands through a
 * Runner and reading sysfs files. GatherHWFacts drives it: it discovers the cards, probes Docker,
 * looks up the groups, then derives the counts, class and link summary, and last the warnings,
 * which read the finished facts. Card addresses and ids are normalised while parsing, because the
 * B70 match and the sysfs paths use them as plain text. A failed command or unreadable file leaves
 * its fact empty or at a default and does not stop the rest.
 */
#include "internal/installer/hostfacts/hwfacts.hpp"

#include <algorithm>
#include <set>

#include "internal/probe/probe_share.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {

namespace {

constexpr std::string_view kDefaultB70ID = "e223";

// A run marked successful that still carries an error text counts as failed, which sends
// discoverCards on to the table form.
bool Succeeded(const CmdResult& r) { return r.Success && r.Err.empty(); }

// A look-up finds a tool only when it gives a non-empty path and no error.
bool Found(const Runner& runner, std::string_view name) {
  auto path = runner.Look(name);
  return path.ok() && !path.value().empty();
}

// The empty text is refused first: all_of is true for an empty range, so a blank id column would
// otherwise open a card.
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// bdf must carry its domain, as sysfs names the folders that way:
// /sys/bus/pci/devices/0000:03:00.0.
std::string CardDir(const std::string& sysRoot, const std::string& bdf) {
  return sys::JoinPath({sysRoot, "bus", "pci", "devices", bdf});
}

// The card's PCI device id from the "device" file of its sysfs folder.
std::string readPCIID(const std::string& sysRoot, const std::string& bdf) {
  // The file holds text such as "0xe223" and a line end, which becomes "e223". When it cannot be
  // read, the empty id lets matchesB70 fall back to the name.
  auto content = sys::ReadFile(CardDir(sysRoot, bdf) + "/device");
  if (!content.ok()) return "";
  return normalizeHexID(content.value());
}

// The device id, or only when there is none the bracketed id of the name; a
// known device id outside the set is not overruled by the name.
bool matchesB70(const XPUCard& card, const std::set<std::string>& ids) {
  std::string id = card.PCIDeviceID.empty() ? bracketHexID(card.Name) : card.PCIDeviceID;
  return !id.empty() && ids.count(id) > 0;
}

std::vector<XPUCard> discoverCards(const sys::Context& ctx, const Runner& runner,
                                   const std::string& sysRoot, const std::set<std::string>& ids) {
  std::vector<XPUCard> cards;
  // Kept apart from cards.empty(): an empty JSON list is a valid answer of no cards and must not
  // start the table form.
  bool listed = false;
  CmdResult json = runner.Run(ctx, "xpu-smi", {"discovery", "-j"});
  if (Succeeded(json)) {
    auto parsed = parseDiscoveryCardsJSON(json.Stdout);
    if (parsed.ok()) {
      cards = std::move(parsed.value());
      listed = true;
    }
  }
  // The table form is only the fallback for a JSON form that gave no list.
  if (!listed) {
    CmdResult table = runner.Run(ctx, "xpu-smi", {"discovery"});
    if (Succeeded(table)) cards = parseDiscoveryCardsTable(table.Stdout);
  }
  for (auto& card : cards) {
    // An id given by xpu-smi is kept; sysfs only fills a gap, and only when there is an address to
    // build the path from. This comes before matchesB70, which prefers the id to the name.
    if (card.PCIDeviceID.empty() && !card.BDF.empty()) {
      card.PCIDeviceID = readPCIID(sysRoot, card.BDF);
    }
    card.IsB70 = matchesB70(card, ids);
  }
  return cards;
}

std::string groupGID(const sys::Context& ctx, const Runner& runner, const std::string& name) {
  CmdResult r = runner.Run(ctx, "getent", {"group", name});
  if (!r.Success) return "";
  // The line "render:x:992:" gives "992" from its third field; members after it do not matter.
  auto fields = sys::Split(sys::TrimSpace(r.Stdout), ":");
  if (fields.size() < 3) return "";
  return std::string(sys::TrimSpace(fields[2]));
}

// Without xpu-smi there are no cards and the class is none, so the first two warnings cannot both
// appear in gathered facts. A missing docker group adds no warning.
std::vector<std::string> hwWarnings(const HWFacts& hw) {
  std::vector<std::string> out;
  if (!hw.XPUSmiPresent) {
    out.push_back("xpu-smi not found on PATH \u2014 GPU detection unavailable");
  }
  if (hw.Class == kHWClassMixed) {
    out.push_back("detected " + std::to_string(hw.XPUCount) + " XPU(s), " +
                  std::to_string(hw.B70Count) + " are B70 \u2014 verify TP/mask before serving");
  }
  if (hw.RenderGID.empty()) out.push_back("render group not found (getent group render empty)");
  if (hw.VideoGID.empty()) out.push_back("video group not found (getent group video empty)");
  if (!hw.DockerReachable) out.push_back("docker not reachable (group/socket?)");
  return out;
}

// A JSON integer as the decimal text of a 64-bit signed number; anything
// else is a type mismatch.
sys::Result<std::string> IntText(const sys::Json& v) {
  // The caller passes null for an absent key too, so a card without device_id gets the ID "0".
  if (v.is_null()) return std::string("0");
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      // Non-negative numbers are held as unsigned, so 9223372036854775808 is still an integer
      // here; it is refused for being one above the signed limit.
      auto u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(INT64_MAX)) return sys::Error("device_id out of range");
      return std::to_string(u);
    }
    return std::to_string(v.get<int64_t>());
  }
  return sys::Error("device_id is not an integer");
}

sys::Result<std::string> StringValue(const sys::Json& v, const char* key) {
  if (v.is_null()) return std::string();
  if (!v.is_string()) return sys::Error(std::string(key) + " is not a string");
  return v.get<std::string>();
}

}  // namespace

int HWFacts::MinVRAMMiB() const {
  int min = 0;
  for (const auto& c : Cards) {
    // min == 0 stands for no value yet, so the first positive size is taken as it is. Sizes 24576,
    // 0 and 16384 give 16384.
    if (c.VRAMMiB > 0 && (min == 0 || c.VRAMMiB < min)) min = c.VRAMMiB;
  }
  return min;
}

HWFacts GatherHWFacts(const sys::Context& ctx, const HWOptions& opts) {
  std::set<std::string> ids;
  if (!opts.B70IDs) {
    ids.insert(std::string(kDefaultB70ID));
  } else {
    // Normalising makes " 0xE223 " and "e223" the same entry. A blank id adds "", which matches no
    // card because matchesB70 refuses an empty id.
    for (const auto& id : *opts.B70IDs) ids.insert(normalizeHexID(id));
  }
  std::string sysRoot = sys::TrimSpace(opts.SysRoot).empty() ? "/sys" : opts.SysRoot;

  HWFacts hw;
  if (opts.Runner) {
    const Runner& runner = *opts.Runner;
    // The cards, Docker and the groups each get a share of the time: an
    // xpu-smi stuck on a wedged card must not leave Docker none and have it
    // reported as a daemon that does not answer.
    const auto share = probe::probeShare(ctx, 3, std::chrono::milliseconds(0));
    if (Found(runner, "xpu-smi")) {
      hw.XPUSmiPresent = true;
      const probe::ProbeTime cards(ctx, share);
      hw.Cards = discoverCards(cards.ctx(), runner, sysRoot, ids);
    }
    const probe::ProbeTime docker_time(ctx, share);
    const DockerAccess docker = ProbeDockerAccess(docker_time.ctx(), runner);
    hw.DockerPresent = docker.Present;
    hw.DockerReachable = docker.Reachable;
    hw.DockerReachableViaSG = docker.ViaGroup;
    hw.DockerAnswer = docker.Present ? docker.Err : "";
    hw.DockerNeedsGroup = docker.NeedsGroup;
    const probe::ProbeTime groups(ctx, share);
    hw.RenderGID = groupGID(groups.ctx(), runner, "render");
    hw.VideoGID = groupGID(groups.ctx(), runner, "video");
    hw.DockerGID = groupGID(groups.ctx(), runner, "docker");
  }
  // The rest also runs without a runner: the card list is then empty, which gives class none and
  // zero counts.
  hw.XPUCount = static_cast<int>(hw.Cards.size());
  hw.B70Count = static_cast<int>(
      std::count_if(hw.Cards.begin(), hw.Cards.end(), [](const XPUCard& c) { return c.IsB70; }));
  CardClass cls = ClassifyCards(hw.Cards);
  hw.Class = cls.Class;
  hw.DefaultTPSize = cls.TPSize;
  hw.DefaultZEAffinityMask = cls.ZEMask;
  hw.PCIeSummary = buildPCIeSummary(hw.Cards, sysRoot);
  hw.Warnings = hwWarnings(hw);
  return hw;
}

// Only hosts made up wholly of one or two B70s get a class of their own. A single other card is
// mixed_or_advanced with size 1 and mask "0"; three B70s give 3 and "0,1,2".
CardClass ClassifyCards(const std::vector<XPUCard>& cards) {
  int n = static_cast<int>(cards.size());
  int b70 = static_cast<int>(
      std::count_if(cards.begin(), cards.end(), [](const XPUCard& c) { return c.IsB70; }));
  if (n == 0) return {HWClass(kHWClassNone), 0, ""};
  if (n == 1 && b70 == 1) return {HWClass(kHWClassSingleB70), 1, "0"};
  if (n == 2 && b70 == 2) return {HWClass(kHWClassDualB70), 2, "0,1"};
  return {HWClass(kHWClassMixed), n, seqMask(n)};
}

std::string seqMask(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    out += std::to_string(i);
  }
  return out;
}

// One bad element fails the whole text and drops the cards read before it, so the caller turns to
// the table form and never uses half a list. IsB70 stays false here; discoverCards sets it later.
sys::Result<std::vector<XPUCard>> parseDiscoveryCardsJSON(std::string_view text) {
  auto parsed = sys::ParseJson(text);
  if (!parsed.ok()) return parsed.error();
  const sys::Json& doc = parsed.value();
  if (doc.is_null()) return sys::Error("no device_list");
  if (!doc.is_object()) return sys::Error("discovery output is not a JSON object");
  auto it = doc.find("device_list");
  if (it == doc.end() || it->is_null()) return sys::Error("no device_list");
  if (!it->is_array()) return sys::Error("device_list is not an array");

  std::vector<XPUCard> cards;
  for (const auto& dev : *it) {
    XPUCard card;
    if (dev.is_null()) {
      // A null element reads as a card with every field at its zero value.
      card.ID = "0";
      cards.push_back(card);
      continue;
    }
    if (!dev.is_object()) return sys::Error("device_list element is not an object");
    auto field = [&dev](const char* key) {
      auto f = dev.find(key);
      return f == dev.end() ? sys::Json() : *f;
    };
    auto id = IntText(field("device_id"));
    auto name = StringValue(field("device_name"), "device_name");
    auto bdf = StringValue(field("pci_bdf_address"), "pci_bdf_address");
    auto pciID = StringValue(field("pci_device_id"), "pci_device_id");
    for (const auto* r : {&name, &bdf, &pciID}) {
      if (!r->ok()) return r->error();
    }
    if (!id.ok()) return id.error();
    card.ID = id.value();
    card.Name = std::string(sys::TrimSpace(name.value()));
    card.BDF = normalizeHWBDF(bdf.value());
    card.PCIDeviceID = normalizeHexID(pciID.value());
    cards.push_back(std::move(card));
  }
  return cards;
}

std::vector<XPUCard> parseDiscoveryCardsTable(std::string_view text) {
  std::vector<XPUCard> cards;
  for (const auto& line : sys::Split(text, "\n")) {
    // The row "| 0 | Device Name: X |" splits into "", " 0 ", " Device Name: X " and "", which
    // puts the id in field 1 and the label text in field 2.
    auto fields = sys::Split(line, "|");
    if (fields.size() < 3) continue;
    std::string_view idField = sys::TrimSpace(fields[1]);
    if (AllDigits(idField)) {
      XPUCard card;
      card.ID = std::string(idField);
      cards.push_back(std::move(card));
    }
    if (cards.empty()) continue;
    XPUCard& cur = cards.back();
    const std::string& info = fields[2];
    // A label fills only an empty field, so a later row can supply a value that was blank but
    // cannot replace one.
    if (cur.Name.empty()) cur.Name = extractLabeled(info, "Device Name");
    if (cur.BDF.empty()) cur.BDF = normalizeHWBDF(extractLabeled(info, "PCI BDF Address"));
    if (cur.PCIDeviceID.empty())
      cur.PCIDeviceID = normalizeHexID(extractLabeled(info, "PCI Device ID"));
  }
  return cards;
}

std::string extractLabeled(std::string_view text, std::string_view label) {
  std::string needle = std::string(label) + ":";
  size_t at = text.find(needle);
  if (at == std::string_view::npos) return "";
  std::string_view rest = text.substr(at + needle.size());
  rest = rest.substr(0, rest.find('|'));
  return std::string(sys::TrimSpace(rest));
}

std::string normalizeHWBDF(std::string_view bdf) {
  std::string s = sys::ToLower(sys::TrimSpace(bdf));
  if (s.empty()) return s;
  // One colon means the domain is missing: "03:00.0" becomes "0000:03:00.0", while an address with
  // two colons stays as it is.
  if (std::count(s.begin(), s.end(), ':') == 1) return "0000:" + s;
  return s;
}

std::string normalizeHexID(std::string_view id) {
  std::string s = sys::ToLower(sys::TrimSpace(id));
  // Lower-casing comes first so that "0X" is recognised too. One prefix is cut, so "0x0x12" gives
  // "0x12".
  if (s.starts_with("0x")) s.erase(0, 2);
  // Blanks after the prefix ("0x 56a0") go too.
  return std::string(sys::TrimSpace(s));
}

std::string bracketHexID(std::string_view name) {
  size_t open = name.find("[0x");
  if (open == std::string_view::npos) return "";
  // The search starts behind "[0x", so a "]" earlier in the name is not taken. From "[0xE223]" the
  // cut keeps "0xE223", which normalises to "e223".
  size_t close = name.find(']', open + 3);
  if (close == std::string_view::npos) return "";
  return normalizeHexID(name.substr(open + 1, close - open - 1));
}

std::string readFirstLine(const std::string& path) {
  auto content = sys::ReadFile(path);
  if (!content.ok()) return "";
  std::string_view s = content.value();
  return std::string(sys::TrimSpace(s.substr(0, s.find('\n'))));
}

std::string buildPCIeSummary(const std::vector<XPUCard>& cards, const std::string& sysRoot) {
  if (cards.empty()) return "no xpu devices detected";
  std::vector<std::string> entries;
  for (const auto& card : cards) {
    // Speed and width fall back separately, so one empty or unreadable file still leaves the other
    // shown.
    std::string speed = "unknown";
    std::string width = "unknown";
    if (!card.BDF.empty()) {
      std::string dir = CardDir(sysRoot, card.BDF);
      if (auto s = readFirstLine(dir + "/current_link_speed"); !s.empty()) speed = s;
      if (auto w = readFirstLine(dir + "/current_link_width"); !w.empty()) width = w;
    }
    entries.push_back("idx=" + card.ID + " bdf=" + (card.BDF.empty() ? "unknown" : card.BDF) +
                      " link=" + speed + "/" + width);
  }
  return sys::Join(entries, "||");
}

DevDriScan scanDevDri(const std::string& dir) {
  if (!sys::IsDir(dir)) return {};
  auto names = sys::ListDir(dir);
  // A folder that exists but cannot be listed still counts as present, which keeps it distinct
  // from a missing one.
  if (!names.ok()) return {true, 0, 0};
  DevDriScan scan{true, 0, 0};
  for (const auto& name : names.value()) {
    if (name.starts_with("renderD")) {
      ++scan.RenderNodes;
    } else if (name.starts_with("card")) {
      ++scan.CardNodes;
    }
  }
  return scan;
}

}  // namespace varnex::installer
