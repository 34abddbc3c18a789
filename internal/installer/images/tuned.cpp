/*
 * Looks up references in the header's two tables and builds manifest URLs from their rows. Both
 * tag checks share one trimmed, exact comparison and differ only in the table searched.
 */
#include "internal/installer/images/tuned.hpp"

#include <algorithm>

#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

template <size_t N>
bool HasTag(const std::array<TunedImage, N>& table, std::string_view ref) {
  ref = sys::TrimSpace(ref);
  return std::any_of(table.begin(), table.end(),
                     [ref](const TunedImage& row) { return row.Tag == ref; });
}

}  // namespace

std::string TunedImage::ManifestURL(std::string_view base) const {
  if (ManifestPath.empty()) return "";
  // The base loses its trailing slash because the table's paths begin with their own.
  return std::string(sys::TrimRight(base, "/")) + std::string(ManifestPath);
}

bool IsKnownTunedImageTag(std::string_view ref) { return HasTag(knownTunedImages, ref); }

bool IsR2TunedImageTag(std::string_view ref) { return HasTag(r2TunedImages, ref); }

}  // namespace varnex::installer
