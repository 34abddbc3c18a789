/*
 * Maps a status to its text and to a rank, and picks the worse of two by rank, so the numeric
 * values of the enumerators are never compared.
 */
#include "internal/installer/state/status.hpp"

namespace varnex::installer {

std::string_view StatusText(Status s) {
  switch (s) {
    case kStatusOK:
      return "OK";
    case kStatusWarn:
      return "WARN";
    case kStatusBad:
      return "BAD";
    default:
      return "\u2014";
  }
}

int rank(Status s) {
  switch (s) {
    case kStatusOK:
      return 1;
    case kStatusWarn:
      return 2;
    case kStatusBad:
      return 3;
    default:
      return 0;
  }
}

Status worst(Status a, Status b) { return rank(b) > rank(a) ? b : a; }

}  // namespace varnex::installer
