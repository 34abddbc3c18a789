#pragma once

// How an operation reaches Docker: whether Docker answers this user and
// which way (`ProbeDockerAccess`), and the one way every docker command of
// the operation is then carried out: directly, or through the docker group as
// "sg docker -c" and the command line shell-quoted. The guarded runners admit
// such an sg form exactly when they admit the docker command it carries.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/sys/context.hpp"

namespace varnex::installer {

/// How Docker answers this user: the program is found on the path, and
/// "docker info" succeeds directly or only through "sg docker -c" (the
/// docker group of a user whose session does not carry it yet). The route an
/// operation then takes for every docker command of its own (`dockerVia`).
struct DockerAccess {
  bool Present = false;    ///< "docker" was found on the path
  bool Reachable = false;  ///< docker info succeeded, directly or through sg
  bool ViaGroup = false;   ///< it succeeded only through sg docker -c
  /// Why Docker did not answer: the look-up's error, else the direct "docker
  /// info"'s failure in Docker's own words (from standard error, or the
  /// "ERROR:" line older clients print on standard output; the command's own
  /// failure when it printed none); "" when it answered.
  std::string Err;
  /// That failure is a permission error on Docker's socket and the user is
  /// not root: joining the docker group is the fix. A daemon that does not
  /// answer, or refuses root, is never a matter of the group.
  bool NeedsGroup = false;

  bool operator==(const DockerAccess&) const = default;
};

/// Asks through `runner`: the look-up of docker, "docker info", and only when
/// that fails the look-up of sg and "sg docker -c 'docker info'"; when
/// neither answers and Docker's answer is a permission error on its socket,
/// "id -u" as well (root never needs the group). The one rule of every reader
/// that needs to know whether Docker answers (the host facts, the host
/// verification and through it the install preview).
DockerAccess ProbeDockerAccess(const sys::Context& ctx, const Runner& runner);

/// True when `answer` (what a docker command printed) is the client's
/// permission error on the daemon's socket.
bool DockerSocketDenied(std::string_view answer);

/// True when "id -u" through `runner` prints 0. A failed or missing answer
/// counts as not root.
bool RunsAsRoot(const sys::Context& ctx, const Runner& runner);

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

// Docker's listings. Every operation that reads Docker's containers or
// images reads them here, through the route its access probe chose, into a
// record that holds either the rows Docker printed or why it printed none:
// a listing that failed or timed out was not seen, which is never the same
// as an empty one.

/// One docker listing ("ps -a", "images", "volume ls"): its rows, or why
/// Docker did not give them. An unseen listing has no rows to read.
class DockerListing {
 public:
  /// Docker answered: the non-blank lines of `output`, each trimmed.
  static DockerListing Answered(std::string_view output);
  /// Docker did not answer the listing; `why` says why.
  static DockerListing Unseen(std::string why);
  /// Reads the run `r` of the docker listing whose arguments begin with
  /// `sub` ("ps", "images", "volume"): its output when it succeeded, else
  /// unseen with "the container listing failed: " (or "image", "volume")
  /// followed by sys::FailureWords of the run: Docker's own complaint after
  /// an exit status, the runner's text after a time-out, which names the
  /// time waited.
  static DockerListing Of(const CmdResult& r, std::string_view sub);

  /// Docker answered the listing.
  bool Seen() const { return rows_.has_value(); }
  /// The rows of a listing Docker answered, in its order. Throws
  /// std::logic_error for an unseen one: what was not seen is not empty.
  const std::vector<std::string>& Rows() const;
  /// Why the listing was not seen; "" when it was.
  const std::string& Err() const { return err_; }

 private:
  std::optional<std::vector<std::string>> rows_;
  std::string err_;
};

/// Runs the read-only docker listing `args` through `read` the way
/// `via_group` names (`dockerVia`) and reads it (`DockerListing::Of`).
DockerListing ListDockerVia(const sys::Context& ctx, const Runner& read, bool via_group,
                            const std::vector<std::string>& args);

/// The same after the access probe `access`: a Docker that answered neither
/// directly nor through the group gives an unseen listing with the probe's
/// words (DockerAccess::Err), and nothing runs.
DockerListing ListDocker(const sys::Context& ctx, const Runner& read, const DockerAccess& access,
                         const std::vector<std::string>& args);

}  // namespace varnex::installer
