/*
 * Turns byte counts into short decimal text for sizes and download progress. A lone size picks its
 * unit from its own count, before any rounding; a progress line picks one from the total and uses
 * it for both sizes.
 */
#include "internal/installer/images/byte_sizes.hpp"

#include <cstdio>

namespace varnex::installer {
namespace {

constexpr int64_t kKB = 1000;
constexpr int64_t kMB = 1000 * kKB;
constexpr int64_t kGB = 1000 * kMB;

// printf rounds an exact half to the even neighbour, as the sizes want.
std::string Fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

int64_t unitFor(int64_t n) {
  if (n >= kGB) return kGB;
  if (n >= kMB) return kMB;
  if (n >= kKB) return kKB;
  return 1;
}

std::string trimDotZero(std::string_view s) {
  if (s.ends_with(".0")) s.remove_suffix(2);
  return std::string(s);
}

std::string formatInUnit(int64_t n, int64_t divisor) {
  const double q = static_cast<double>(n) / static_cast<double>(divisor);
  switch (divisor) {
    case kGB:
      return Fixed(q, 2) + " GB";
    case kMB:
      return trimDotZero(Fixed(q, 1)) + " MB";
    case kKB:
      return Fixed(q, 0) + " KB";
    // Prints n itself, not q, so a divisor that is none of the three constants still gives an
    // unscaled byte count.
    default:
      return std::to_string(n) + " B";
  }
}

std::string FormatBytesHuman(int64_t bytes) {
  if (bytes < 0) bytes = 0;
  return formatInUnit(bytes, unitFor(bytes));
}

std::string FormatDownloadProgress(int64_t done, int64_t total) {
  if (done < 0) done = 0;
  // Returning here also keeps the percentage below from dividing by zero.
  if (total <= 0) return "Downloaded " + FormatBytesHuman(done);
  const int64_t unit = unitFor(total);
  const double pct = static_cast<double>(done) / static_cast<double>(total) * 100.0;
  return "Downloaded " + formatInUnit(done, unit) + " / " + formatInUnit(total, unit) +
         " \u00b7 " + Fixed(pct, 1) + "%";
}

}  // namespace varnex::installer
