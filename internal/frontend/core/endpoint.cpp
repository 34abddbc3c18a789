/*
 * Picks the server that checks probe, preferring the active profile's port and falling back to the
 * configured one.
 */
#include "internal/frontend/core/endpoint.hpp"

#include "internal/installer/state/paths.hpp"
#include "internal/runtimeops/active_profile.hpp"

namespace varnex::frontend {

std::string ServerEndpoint::BaseURL() const {
  return config::Config{.Port = Port}.BaseURL();
}

std::string endpointOrigin(const ServerEndpoint& e) {
  return e.FromProfile ? "  (from active profile)" : "";
}

ServerEndpoint serverEndpoint(const std::string& home, const config::Config& cfg) {
  ServerEndpoint out{.Port = cfg.Port, .FromProfile = false};
  // Without a home there is no state root to read.
  if (home.empty()) return out;
  const runtimeops::ActiveProfile active =
      runtimeops::ReadActiveProfile(installer::Resolve(home));
  if (active.Outcome != runtimeops::ProfileRead::kValid) return out;
  // Zero or less means no usable port, so the configured one stays and FromProfile remains false.
  if (const int port = runtimeops::ParseProfilePort(active.Get("PORT")); port > 0) {
    out.Port = port;
    out.FromProfile = true;
  }
  return out;
}

}  // namespace varnex::frontend
