#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "internal/config/config.hpp"

namespace varnex::cmd {

inline constexpr const char* kVersion = "1.3.0";

/// The program entry without the process around it: `args` excludes the
/// program name. Returns the process exit code.
int Main(const std::vector<std::string>& args, const config::Getenv& getenv, std::ostream& out,
         std::ostream& err);

/// Writes the help text.
void PrintHelp(std::ostream& out);

}  // namespace varnex::cmd
