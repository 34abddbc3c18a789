#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/runner.hpp"
#include "internal/installer/status.hpp"
#include "internal/sys/context.hpp"

namespace varnex::installer {

/// Free space under one root.
struct DiskReport {
  std::string Label;        ///< what the root is, e.g. "state root"
  std::string Root;         ///< the root asked about
  std::string QueriedPath;  ///< the path df measured; "" when none existed
  int64_t AvailKiB = 0;     ///< free KiB; 0 when unknown
  std::string AvailHuman;   ///< humanKiB of AvailKiB; "" when unknown
  installer::Status Status = kStatusUnknown;
  std::string Detail;

  bool operator==(const DiskReport&) const = default;
};

/// Free space below this many KiB (20 GiB) is WARN.
inline constexpr int64_t kMinFreeKiB = 20971520;

/// True when `path` is not empty and names a directory (links followed).
bool isDir(const std::string& path);

/// The first non-empty path at which something exists; "" when none.
std::string firstExisting(const std::vector<std::string>& paths);

/// Devices in the output of "xpu-smi discovery": the occurrences of the
/// quoted key "device_id" when there is any, else the table rows whose
/// second "|" field is a run of ASCII digits.
int countDevices(std::string_view text);

/// The free KiB of the first data line of "df -Pk" output: the third
/// all-digit field of a line with at least four fields. A first line holding
/// "Available" is the header. nullopt when no line yields a value.
std::optional<int64_t> parseDFAvail(std::string_view text);

/// A KiB count as text: "1023 KiB" below 1024, else one decimal in MiB, GiB,
/// TiB or PiB ("1.5 MiB"); beyond 1024 PiB it stays in PiB.
std::string humanKiB(int64_t kib);

/// The free space of `root`, measured by df at the first existing of the
/// root, its parent and `home`. OK from 20 GiB free; WARN when lower or when
/// it cannot be measured. A null runner runs nothing.
DiskReport diskFor(const sys::Context& ctx, const Runner* runner, const std::string& label,
                   const std::string& root, const std::string& home);

}  // namespace varnex::installer
