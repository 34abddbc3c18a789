#pragma once

// The one way docker commands of an operation are carried out once it knows
// how Docker answers this user (`ProbeDockerAccess`): directly, or through
// the docker group as "sg docker -c" and the command line shell-quoted. The
// guarded runners admit such an sg form exactly when they admit the docker
// command it carries.

#include <optional>
#include <string>
#include <vector>

#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/runners/runner.hpp"

namespace varnex::installer {

/// docker with `args` as it runs: {"docker", args} directly, else {"sg",
/// {"docker", "-c", shellQuoteArgs({"docker", args...})}}.
DockerRoute dockerVia(bool via_group, const std::vector<std::string>& args);

/// The docker arguments an sg argument list carries, when it is exactly the
/// form `dockerVia` writes: "docker", "-c" and a text that is "docker" and
/// its arguments, each quoted by sys::ShellQuote and joined by single
/// blanks. nullopt for anything else, so a runner that admits the words it
/// gives admits nothing more through sg than it does directly.
std::optional<std::vector<std::string>> sgDockerArgs(const std::vector<std::string>& sg_args);

/// Runs the read-only docker command `args` through `read` by that route.
CmdResult RunDockerVia(const sys::Context& ctx, const Runner& read, bool via_group,
                       const std::vector<std::string>& args);

}  // namespace varnex::installer
