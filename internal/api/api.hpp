#pragma once

// The scripting API: `varnex api <verb> [flags]` performs one operation and
// writes JSON objects, one per line, on standard output. Usage errors go to
// standard error as two lines, with nothing on standard output, and exit 2.

#include <functional>
#include <string>
#include <vector>

#include "internal/api/deps.hpp"
#include "internal/sys/context.hpp"

namespace varnex::api {

/// The usage line written after every usage error.
inline constexpr const char* kUsageLine =
    "usage: varnex api <start|stop|restart|select-profile|download-model|known-models|tuned-image> "
    "[flags]";

/// A verb: (background context, home, now text in RFC 3339, port, the
/// completed record, the verb's own arguments) → exit code.
using Handler = std::function<int(const sys::Context& ctx, const std::string& home,
                                  const std::string& now, int port, const apiDeps& deps,
                                  const std::vector<std::string>& args)>;

/// The arguments after "api" (possibly none) → exit code: 0 ok, 1 failure
/// or an unwritable last line, 2 usage error. runAPIWithDeps with the
/// defaults.
int runAPI(const std::vector<std::string>& args);

/// Completes `deps`, parses the global flags from the arguments after the
/// verb (before the verb is looked at), and dispatches the verb.
int runAPIWithDeps(const std::vector<std::string>& args, apiDeps deps);

/// What the global flags gave.
struct apiGlobals {
  std::string home;
  std::string now;
  int port = 0;
  std::vector<std::string> rest;  ///< the arguments that are not global flags, in order
};

/// Takes "--home", "--now" and "--port" (each also with "=") out of `args`,
/// wherever they stand; a later one replaces an earlier one. The error text
/// is the usage message ("resolve home: …", "--home requires a value",
/// "--home must not be empty", "invalid --now %q: must be RFC3339", the port
/// loader's texts). `deps` must be complete.
sys::Result<apiGlobals> parseAPIGlobals(const std::vector<std::string>& args,
                                        const apiDeps& deps);

/// Writes "varnex api: <message>" and the usage line on `deps.stderr`;
/// returns 2.
int apiUsage(const apiDeps& deps, const std::string& message);

/// The verbs by name, matched exactly.
const std::vector<std::pair<std::string, Handler>>& verbTable();

}  // namespace varnex::api
