#pragma once

#include <string_view>

namespace varnex::installer {

/// The grade of a report line or a whole report. Any other int value may be
/// stored; it shows as "—" and ranks below OK.
enum Status : int {
  kStatusUnknown = 0,  ///< not determined
  kStatusOK = 1,
  kStatusWarn = 2,
  kStatusBad = 3,
};

/// "OK", "WARN" or "BAD"; "—" for 0 and every other value.
std::string_view StatusText(Status s);

/// OK 1, WARN 2, BAD 3, any other value 0.
int rank(Status s);

/// `b` when it ranks strictly higher than `a`, else `a` (a tie keeps `a`).
Status worst(Status a, Status b);

}  // namespace varnex::installer
