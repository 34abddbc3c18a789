/*
 * Asks xpu-smi for the devices and turns its answer into Device records. The JSON form is tried
 * first; if the command fails or its output has another shape, the plain table is asked for and
 * its outcome is final. Both parsers run addresses and ids through the same normalizers, so
 * callers see one format whichever form answered. The result carries the command that decided, and
 * an error text that is empty on success.
 */
#include "internal/probe/discovery.hpp"

#include <algorithm>

#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"

namespace varnex::probe {
namespace {

// A member that is absent or null reads as its zero value; any other type
// than the expected one makes the whole answer unreadable.
bool StringMember(const sys::Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Writes the number as decimal text. Strings and fractions are refused, so a device_id of "0" in
// quotes sends discovery to the table.
bool IntegerMember(const sys::Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    out = "0";
    return true;
  }
  // Must come before the signed check, which also accepts unsigned values: 9223372036854775808
  // would turn negative there instead of being refused.
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    out = std::to_string(v);
    return true;
  }
  if (it->is_number_integer()) {
    out = std::to_string(it->get<int64_t>());
    return true;
  }
  return false;
}

}  // namespace

DeviceDiscovery discoverDevices(const sys::Context& ctx, const Runner& probe) {
  CommandResult json = probe.Run(ctx, "xpu-smi", {"discovery", "-j"});
  if (json.Success && json.Err.empty()) {
    // An empty device_list is still an answer: zero devices, with no fallback.
    if (auto devices = parseDiscoveryJSON(json.Stdout)) {
      return {std::move(*devices), json.Command, json.Duration, ""};
    }
  }
  // Some xpu-smi builds reject -j or print another shape: the table decides.
  CommandResult table = probe.Run(ctx, "xpu-smi", {"discovery"});
  if (!table.Err.empty()) return {{}, table.Command, table.Duration, table.Err};
  if (table.Success) return {parseDiscoveryTable(table.Stdout), table.Command, table.Duration, ""};
  std::string err(sys::TrimSpace(table.Stderr));
  if (err.empty()) err = "xpu-smi discovery failed";
  return {{}, table.Command, table.Duration, err};
}

// Returns nullopt for an unexpected shape, even if just one item is wrong, so a partial list never
// gets out.
std::optional<std::vector<Device>> parseDiscoveryJSON(std::string_view text) {
  auto parsed = sys::ParseJson(text);
  if (!parsed.ok()) return std::nullopt;
  const sys::Json& doc = *parsed;
  if (!doc.is_object()) return std::nullopt;
  auto list = doc.find("device_list");
  if (list == doc.end() || !list->is_array()) return std::nullopt;

  std::vector<Device> out;
  for (const auto& item : *list) {
    Device d;
    std::string name, bdf, id;
    // A null item still counts as a device, with id "0" and the other fields empty.
    if (item.is_null()) {
      d.ID = "0";
      out.push_back(d);
      continue;
    }
    if (!item.is_object()) return std::nullopt;
    if (!IntegerMember(item, "device_id", d.ID) || !StringMember(item, "device_name", name) ||
        !StringMember(item, "pci_bdf_address", bdf) || !StringMember(item, "pci_device_id", id)) {
      return std::nullopt;
    }
    d.Name = std::string(sys::TrimSpace(name));
    d.BDF = normalizeBDF(bdf);
    d.PCIDeviceID = normalizeHexID(id);
    out.push_back(std::move(d));
  }
  return out;
}

// A row with a number in its first cell starts a device, and rows with a blank first cell add to
// the latest one.
std::vector<Device> parseDiscoveryTable(std::string_view text) {
  std::vector<Device> out;
  bool current = false;
  for (const auto& line : sys::Split(text, "\n")) {
    auto cells = sys::Split(line, "|");
    // Border lines without bars end here; "| 0 | x |" splits into four cells, the id at index 1.
    if (cells.size() < 3) continue;
    std::string_view id = sys::TrimSpace(cells[1]);
    if (isAllDigits(id)) {
      out.push_back(Device{std::string(id), "", "", ""});
      current = true;
    }
    // Skips headings above the first device, when out.back() would have no element.
    if (!current) continue;
    Device& d = out.back();
    const std::string& detail = cells[2];
    // The first non-empty value wins; later rows only fill gaps.
    if (d.Name.empty()) d.Name = extractField(detail, "Device Name");
    if (d.BDF.empty()) d.BDF = normalizeBDF(extractField(detail, "PCI BDF Address"));
    if (d.PCIDeviceID.empty())
      d.PCIDeviceID = normalizeHexID(extractField(detail, "PCI Device ID"));
  }
  return out;
}

std::string extractField(std::string_view cell, std::string_view label) {
  const std::string key = std::string(label) + ":";
  const size_t at = cell.find(key);
  if (at == std::string_view::npos) return "";
  return std::string(sys::TrimSpace(cell.substr(at + key.size())));
}

bool isAllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string normalizeBDF(std::string_view text) {
  std::string s = sys::ToLower(sys::TrimSpace(text));
  if (s.empty()) return s;
  // One colon means the domain is missing: "03:00.0" becomes "0000:03:00.0".
  if (std::count(s.begin(), s.end(), ':') == 1) return "0000:" + s;
  return s;
}

std::string normalizeHexID(std::string_view text) {
  std::string s = sys::ToLower(sys::TrimSpace(text));
  // Lowercasing came first, so "0XE223" loses its prefix too and gives "e223".
  if (s.starts_with("0x")) s.erase(0, 2);
  // Blanks after the prefix ("0x 56a0") are trimmed too.
  return std::string(sys::TrimSpace(s));
}

}  // namespace varnex::probe
