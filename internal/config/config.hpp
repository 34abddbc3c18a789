#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sys/error.hpp"

namespace varnex::config {

/// The model server's port as configured for this process.
struct Config {
  int Port = 8000;  ///< 1-65535 once Load succeeded

  /// "http://127.0.0.1:<Port>".
  std::string BaseURL() const;
};

/// Looks a variable up; "" when unset.
using Getenv = std::function<std::string(std::string_view name)>;

/// The port from the default 8000, then VARNEX_PORT, then every `--port N` or
/// `--port=N` in `args` (the program name excluded), the last one winning.
/// Errors: "invalid VARNEX_PORT=%q: %w", "--port requires a value",
/// "invalid --port %q: %w", "port %d out of range 1-65535".
sys::Result<Config> Load(const Getenv& getenv, const std::vector<std::string>& args);

/// The one rule for reading a port: trimmed, an optional sign and decimal
/// digits within 64 bits ("not a number" otherwise), then 1 to 65535
/// ("port %d out of range 1-65535").
sys::Result<int> ParsePort(std::string_view text);

/// Getenv over the process environment.
std::string ProcessGetenv(std::string_view name);

}  // namespace varnex::config
