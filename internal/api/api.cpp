/*
 * Turns the arguments after "api" into one handler call and its exit code. The dependency record
 * is completed first, then the global flags are taken out of the arguments, and only then is the
 * verb looked up in a fixed table. The handler gets the parsed home, time and port plus the
 * arguments left over. A failure before dispatch goes through one usage writer and gives exit code
 * 2.
 */
#include "internal/api/api.hpp"

#include "internal/api/download_model.hpp"
#include "internal/api/known_models.hpp"
#include "internal/api/output.hpp"
#include "internal/api/restart.hpp"
#include "internal/api/select_profile.hpp"
#include "internal/api/start.hpp"
#include "internal/api/stop.hpp"
#include "internal/api/tuned_image.hpp"
#include "internal/config/config.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/sys/text.hpp"

namespace varnex::api {

int runAPI(const std::vector<std::string>& args) { return runAPIWithDeps(args, defaultAPIDeps()); }

const std::vector<std::pair<std::string, Handler>>& verbTable() {
  static const std::vector<std::pair<std::string, Handler>> table = {
      {"start", apiStart},
      {"stop", apiStop},
      {"restart", apiRestart},
      {"select-profile", apiSelectProfile},
      {"download-model", apiDownloadModel},
      {"known-models", apiKnownModels},
      {"tuned-image", apiTunedImage},
  };
  return table;
}

int runAPIWithDeps(const std::vector<std::string>& args, apiDeps deps) {
  // Must come first: even the missing-verb path writes through deps.stderr, and the parser calls
  // deps.home, deps.getenv and deps.clock.
  deps = completeAPIDeps(std::move(deps));
  if (args.empty()) return apiUsage(deps, "missing api verb");
  const std::string& verb = args[0];
  auto globals = parseAPIGlobals(std::vector<std::string>(args.begin() + 1, args.end()), deps);
  if (!globals.ok()) return apiUsage(deps, globals.error().message());
  // Whatever this run prints (its lines, the launch watch's copies of the
  // server window, its logs) hides the tokens it may come across.
  runtimeops::RememberKnownTokens(globals->home, deps.getenv);
  for (const auto& [name, handler] : verbTable()) {
    if (name == verb) {
      return handler(sys::Context::Background(), globals->home, globals->now, globals->port, deps,
                     globals->rest);
    }
  }
  return apiUsage(deps, "unknown api verb: " + verb);
}

sys::Result<apiGlobals> parseAPIGlobals(const std::vector<std::string>& args,
                                        const apiDeps& deps) {
  // Looked up even when --home is given, so a failed lookup is an error regardless of the flag.
  // The same holds below for a bad port in the environment.
  auto home = deps.home();
  if (!home.ok()) return sys::Error("resolve home: " + home.error().message(), home.error());
  auto cfg = config::Load(deps.getenv, {});
  if (!cfg.ok()) return cfg.error();
  apiGlobals g;
  g.home = *home;
  g.port = cfg->Port;
  g.now = formatRFC3339UTC(deps.clock());
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Gives true when a is this flag, moving i past a separate value, and false when it is another
    // argument. With "--home=/a" the character at index 6 is '=' and "/a" is stored; "--homes"
    // matches neither form and ends up in rest.
    auto value = [&](std::string_view flag, std::string& into) -> sys::Result<bool> {
      if (a == flag) {
        if (i + 1 >= args.size()) return sys::Error(std::string(flag) + " requires a value");
        into = args[++i];
        return true;
      }
      if (a.size() > flag.size() && a.starts_with(flag) && a[flag.size()] == '=') {
        into = a.substr(flag.size() + 1);
        return true;
      }
      return false;
    };
    auto took = value("--home", g.home);
    if (!took.ok()) return took.error();
    if (*took) continue;
    took = value("--now", g.now);
    if (!took.ok()) return took.error();
    if (*took) continue;
    std::vector<std::string> port_args;
    if (a == "--port") {
      if (i + 1 >= args.size()) return sys::Error("--port requires a value");
      port_args = {a, args[++i]};
    } else if (a.starts_with("--port=")) {
      port_args = {a};
    } else {
      g.rest.push_back(a);
      continue;
    }
    // Each --port goes alone through the config loader, which supplies the range check and error
    // text, so a bad one fails even if a later one is good.
    auto port = config::Load(deps.getenv, port_args);
    if (!port.ok()) return port.error();
    g.port = port->Port;
  }
  // Checked after the loop, so only the last --home counts. Trimming serves the test alone; the
  // stored value keeps its blanks.
  if (sys::TrimSpace(g.home).empty()) return sys::Error("--home must not be empty");
  if (!parseRFC3339(g.now)) {
    return sys::Error("invalid --now " + sys::Quote(g.now) + ": must be RFC3339");
  }
  return g;
}

int apiUsage(const apiDeps& deps, const std::string& message) {
  // The message may quote an argument or the environment; the rest is ours.
  const std::string text = "varnex api: " + maskOutside(deps, message) + "\n" +
                           std::string(kUsageLine) + "\n";
  (void)deps.stderr->Write(text);
  return 2;
}

}  // namespace varnex::api
