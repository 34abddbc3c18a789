#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace varnex::cmd {

/// The usage line of the scripting API.
inline constexpr const char* kAPIUsage =
    "usage: varnex api <start|stop|restart|select-profile|download-model|known-models|tuned-image> "
    "[flags]";

/// The scripting API: `args` are the arguments after "api" (possibly none).
/// Returns the exit code: 0 ok, 1 failure, 2 usage error. Its verbs are not
/// part of this build yet, so every call is a usage error.
int runAPI(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace varnex::cmd
