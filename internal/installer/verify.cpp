/*
 * Turns file-system answers and command output into the facts of a host report: device counts,
 * free space and readable sizes. diskFor joins the pieces: firstExisting picks the path, the
 * runner measures it with df, parseDFAvail finds the number and humanKiB words it. A step that
 * fails ends diskFor early with a warning and its reason.
 */
#include "internal/installer/verify.hpp"

#include <charconv>
#include <cstdio>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Matches do not overlap, as the search resumes behind each one. The needle must not be empty, or
// the position would not advance.
size_t countOccurrences(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string_view::npos;
       pos = text.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace

bool isDir(const std::string& path) { return !path.empty() && sys::IsDir(path); }

std::string firstExisting(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    if (!p.empty() && sys::PathExists(p)) return p;
  }
  return "";
}

int countDevices(std::string_view text) {
  if (size_t n = countOccurrences(text, "\"device_id\""); n > 0) return static_cast<int>(n);
  int rows = 0;
  for (const auto& line : sys::Split(text, "\n")) {
    auto parts = sys::Split(line, "|");
    // "| 0 | a |" splits into an empty part, "0", "a" and another empty part, so the id is the
    // second one.
    if (parts.size() > 2 && allDigits(sys::TrimSpace(parts[1]))) ++rows;
  }
  return rows;
}

std::optional<int64_t> parseDFAvail(std::string_view text) {
  auto lines = sys::Split(sys::TrimRight(text, "\n"), "\n");
  size_t start = 0;
  if (!lines.empty() && sys::Contains(lines[0], "Available")) start = 1;
  for (size_t i = start; i < lines.size(); ++i) {
    auto fields = sys::Fields(lines[i]);
    if (fields.size() < 4) continue;
    std::vector<std::string_view> numeric;
    for (const auto& f : fields) {
      if (allDigits(f)) numeric.push_back(f);
    }
    // Size, used and available are the first three numbers of a usual line; the capacity drops out
    // because of its percent sign.
    if (numeric.size() < 3) continue;
    int64_t value = 0;
    auto [end, ec] =
        std::from_chars(numeric[2].data(), numeric[2].data() + numeric[2].size(), value);
    // An overflowing count says nothing; the next line may.
    if (ec != std::errc() || end != numeric[2].data() + numeric[2].size()) continue;
    return value;
  }
  return std::nullopt;
}

std::string humanKiB(int64_t kib) {
  if (kib < 1024) return std::to_string(kib) + " KiB";
  static constexpr const char* kUnits[] = {"MiB", "GiB", "TiB", "PiB"};
  double value = static_cast<double>(kib) / 1024.0;
  int unit = 0;
  // The bound on unit keeps the index inside kUnits, so PiB values may exceed 1024.
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", value, kUnits[unit]);
  return buf;
}

DiskReport diskFor(const sys::Context& ctx, const Runner* runner, const std::string& label,
                   const std::string& root, const std::string& home) {
  DiskReport d;
  d.Label = label;
  d.Root = root;
  // df needs a path that exists, and a root not created yet would usually land on its parent's
  // file system.
  std::string path = firstExisting({root, sys::DirName(root), home});
  if (path.empty()) {
    d.Status = kStatusWarn;
    d.Detail = "no existing path to measure free space";
    return d;
  }
  d.QueriedPath = path;
  if (runner == nullptr) {
    d.Status = kStatusWarn;
    d.Detail = "no runner available to read df";
    return d;
  }
  CmdResult res = runner->Run(ctx, "df", {"-Pk", path});
  if (!res.Success) {
    d.Status = kStatusWarn;
    d.Detail =
        "df failed: " + (sys::TrimSpace(res.Err).empty() ? std::string("unknown error") : res.Err);
    return d;
  }
  auto avail = parseDFAvail(res.Stdout);
  if (!avail) {
    d.Status = kStatusWarn;
    d.Detail = "could not parse df output";
    return d;
  }
  d.AvailKiB = *avail;
  d.AvailHuman = humanKiB(*avail);
  // Compares the exact KiB, not the rounded text: 20971519 is low although it reads "20.0 GiB".
  if (*avail >= kMinFreeKiB) {
    d.Status = kStatusOK;
    d.Detail = "sufficient free space";
  } else {
    d.Status = kStatusWarn;
    d.Detail = "low free space";
  }
  return d;
}

}  // namespace varnex::installer
