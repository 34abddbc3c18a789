#pragma once

#include <string>
#include <vector>

namespace varnex::cmd {

/// The scripting API: `args` are the arguments after "api" (possibly none).
/// It writes its own output (JSON lines on standard output, usage errors on
/// standard error) and returns the exit code: 0 ok, 1 failure, 2 usage
/// error.
int runAPI(const std::vector<std::string>& args);

}  // namespace varnex::cmd
