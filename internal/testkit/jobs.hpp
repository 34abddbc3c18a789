#pragma once

// A program started as a shell's foreground job would start it, for tests
// that signal it from outside and read what it printed.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/sys/json.hpp"

namespace varnex::testkit {

/// Forks and runs `argv` (argv[0] a path) with exactly `env`, its standard
/// output into `out_file` (created or truncated, 0644), its standard input
/// /dev/null, and SIGTERM, SIGINT and SIGHUP at their defaults and unblocked,
/// whatever the test process does with them. The child's process id, or -1
/// when fork failed.
pid_t SpawnJob(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& out_file);

/// The exit status of `pid`: its exit code, or 128 + the signal that ended
/// it; -1 when it has not ended within `limit`, and then it is killed.
int ReapJob(pid_t pid, std::chrono::milliseconds limit);

/// The last line of `printed` parsed as JSON; a null value when that line
/// is no JSON.
sys::Json LastJsonLine(const std::string& printed);

}  // namespace varnex::testkit
