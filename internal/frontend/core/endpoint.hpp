#pragma once

// Which server the endpoint checks probe: the active profile's port while a
// profile is active, else the port the program was given. The checks, the
// readiness screen and the live status thus look at the server the header,
// Status and Start speak of, and each card names the port it asked.

#include <string>

#include "internal/config/config.hpp"

namespace varnex::frontend {

/// The server a check asks.
struct ServerEndpoint {
  int Port = 0;
  bool FromProfile = false;  ///< Port is the active profile's PORT

  /// "http://127.0.0.1:<Port>".
  std::string BaseURL() const;

  bool operator==(const ServerEndpoint&) const = default;
};

/// What a card writes after the URL it probed: "  (from active profile)"
/// when the port is the profile's, else nothing (the program's port).
std::string endpointOrigin(const ServerEndpoint& e);

/// The active profile's PORT when the marker of `home`'s state root names a
/// valid profile whose PORT is a port number, else `cfg`'s port. Reads two
/// small files; changes nothing.
ServerEndpoint serverEndpoint(const std::string& home, const config::Config& cfg);

}  // namespace varnex::frontend
