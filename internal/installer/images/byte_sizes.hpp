#pragma once

// Decimal byte sizes and the one-line text of a download's progress.

#include <cstdint>
#include <string>
#include <string_view>

namespace varnex::installer {

/// A short decimal size: "999 B", "1 KB", "1.5 MB", "12.35 GB" (1 KB = 1000
/// bytes; no TB). A negative count counts as 0.
std::string FormatBytesHuman(int64_t bytes);

/// "Downloaded <done>" when `total` is 0 or negative; otherwise
/// "Downloaded <done> / <total> · <percent>%" with both sizes in the total's
/// unit and the percentage to one decimal, not capped at 100. A negative
/// `done` counts as 0.
std::string FormatDownloadProgress(int64_t done, int64_t total);

/// The unit divisor for a count: 1000000000, 1000000, 1000 or 1.
int64_t unitFor(int64_t n);

/// `n` written in the unit `divisor`: GB with two decimals, MB with one
/// (a final ".0" dropped), KB with none, else whole bytes. Halves round to
/// the even neighbour.
std::string formatInUnit(int64_t n, int64_t divisor);

/// `s` without a final ".0".
std::string trimDotZero(std::string_view s);

}  // namespace varnex::installer
