#pragma once

#include <string>

#include "internal/sys/error.hpp"

namespace varnex::sys {

/// The current user's home directory: $HOME when it is set and not empty,
/// else the home of the user's entry in the password database. Looked up at
/// every call. Error when neither gives one.
Result<std::string> UserHomeDir();

}  // namespace varnex::sys
