#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "internal/config/config.hpp"
#include "internal/sys/error.hpp"

namespace varnex::cmd {

inline constexpr const char* kVersion = "1.3.0";

/// The two faces the entry hands the process to.
struct Faces {
  /// The scripting API with the arguments after "api"; returns the exit code.
  std::function<int(const std::vector<std::string>& args)> api;
  /// The terminal interface on the configured port, until the user quits.
  std::function<sys::Result<void>(const config::Config& cfg)> interface;
};

/// The program entry without the process around it: `args` excludes the
/// program name. In order: "api" as the first argument hands every later
/// argument to the scripting API; the first "-h"/"--help"/"help" or
/// "-v"/"--version"/"version" prints the help or the version (exit 0); the
/// port is configured (an error exits 2); the interface runs (an error exits
/// 1). Returns the process exit code.
int Main(const std::vector<std::string>& args, const config::Getenv& getenv, std::ostream& out,
         std::ostream& err, const Faces& faces);

/// `Main` with the real faces: `runAPI` (which writes on the process's own
/// standard output and error, one write per line) and `Run`.
int Main(const std::vector<std::string>& args, const config::Getenv& getenv, std::ostream& out,
         std::ostream& err);

/// Writes the help text.
void PrintHelp(std::ostream& out);

/// Builds the interface's state record for `cfg` and runs it on the process's
/// terminal until the user quits or SIGTERM, SIGHUP or SIGINT comes. Either
/// way a model download still running then stops its container by name
/// (installer::InterruptDownloads) and a line on standard error says so; a
/// signal then ends the process as it asks. Errors: the terminal cannot be
/// taken or written.
sys::Result<void> Run(const config::Config& cfg);

}  // namespace varnex::cmd
