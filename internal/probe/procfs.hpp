#pragma once

// Small /proc helpers shared by the probes of this package.

#include <optional>
#include <string>
#include <string_view>

#include "internal/sys/error.hpp"

namespace varnex::probe {

/// Non-empty and only ASCII digits.
bool IsDecimal(std::string_view s);

/// The failure was a permission denial (EACCES or EPERM).
bool IsPermissionDenied(const sys::Error& e);

/// The target of a symbolic link; nullopt when it cannot be read.
std::optional<std::string> ReadLink(const std::string& path);

}  // namespace varnex::probe
