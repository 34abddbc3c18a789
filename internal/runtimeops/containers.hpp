#pragma once

// What the runtime operations ask Docker and tmux about the model server, all
// through the read-only runner: the labelled container listing with the
// ownership tests, the state of one named container, and the server window.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/runners/runner.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"

namespace varnex::runtimeops {

/// One row of the labelled container listing.
struct dockerContainer {
  std::string ID;
  std::string Name;
  std::string Image;
  std::string State;      ///< as Docker prints it, trimmed
  bool Running = false;   ///< State equals "running", ignoring case
  std::string Ports;      ///< the ports column as listed
  bool Managed = false;   ///< label org.varnex.managed equals "true", ignoring case
  std::string LabelPort;  ///< label org.varnex.port
  /// Label org.varnex.profile_path: the file name of the profile the launch
  /// was made from (installer::ProfilePathLabel).
  std::string LabelProfilePath;
  std::string LabelProfileName;  ///< label org.varnex.profile_name

  /// The name passes the safe container-name rule and the image reference
  /// contains "llm-scaler-vllm".
  bool varnexLikely() const;
  /// The name passes the safe container-name rule, and the container carries
  /// the managed label or is likely ours. A name that fails the rule is never
  /// ours, whatever its labels.
  bool varnexManagedOrLikely() const;
  /// The container publishes `port` (trimmed; never for an empty port): its
  /// port label equals it, or its ports column holds ":<port>->".
  bool publishesPort(std::string_view port) const;
  /// The launch of the profile file whose label value is `profile_label`
  /// (installer::ProfilePathLabel) made this container: it carries the
  /// managed label, passes the safe-name rule and its profile_path label is
  /// that value. Never for a blank value or ".", which names no file.
  bool launchedFrom(std::string_view profile_label) const;
  /// The launch of another profile file made this container: it carries the
  /// managed label, passes the safe-name rule and its profile_path label
  /// names a file (not blank, not ".") other than `profile_label`. Such a
  /// container is that profile's server whatever it is called, even when its
  /// name is the one `profile_label`'s profile asks for.
  bool launchedFromOther(std::string_view profile_label) const;

  bool operator==(const dockerContainer&) const = default;
};

/// Another profile's server: a container the launch of another profile's
/// file labelled as that profile's (dockerContainer::launchedFromOther).
struct OtherServer {
  std::string Container;
  std::string Profile;      ///< its label org.varnex.profile_name ("" without one)
  std::string ProfileFile;  ///< its label org.varnex.profile_path
  std::string State;        ///< as Docker prints it
  bool Running = false;
  /// The way that stops it, to follow "To stop it, " (installer::StopClause
  /// of installer::OwnerOfServer): select its profile first, or Runtime
  /// cleanup when its profile file is gone or cannot be selected.
  std::string Way;

  bool operator==(const OtherServer&) const = default;
};

/// `c` as another profile's server, its way worked out for a user whose
/// active profile is `active_path` ("" when none is), against the profiles
/// of `paths` (installer::OwnerOfServer).
OtherServer otherServerOf(const dockerContainer& c, const installer::Paths& paths,
                          std::string_view active_path);

/// "profile b's server (container vllm-b)": the profile by its name, else by
/// its file.
std::string otherServerWords(const OtherServer& s);

/// The note of a container name held by another profile's server `s`: the
/// name `name` of the active profile is that server's, nothing will be
/// `verb`, and the ways out (stopping it, or a container name of its own).
std::string nameHeldNote(const OtherServer& s, std::string_view name, std::string_view verb);

/// The note of a port held by another profile's server `s`: nothing will be
/// `verb`, and the way that stops it.
std::string portHeldNote(const OtherServer& s, std::string_view port, std::string_view verb);

/// The note of the active profile's own container `name` while it is
/// paused: it holds its name and port and serves nothing; nothing will be
/// `verb`, and the ways out.
std::string pausedNote(std::string_view name, std::string_view verb);

/// Who publishes a port.
struct PortHolder {
  enum class Kind {
    kUnknown,  ///< Docker was not asked or did not answer
    kNone,     ///< no container publishes it and nothing serves on it
    kActive,   ///< the active profile's own container (under any earlier name)
    kVarnex,   ///< a Varnex container that is not the active profile's
    kOther,    ///< something serves on it, but no Varnex container publishes it
  };
  Kind Holder = Kind::kUnknown;
  std::string Container;  ///< kActive, kVarnex: the running container that publishes it
  std::string Profile;    ///< its label org.varnex.profile_name, when it has one
  /// kVarnex: its label org.varnex.profile_path when the launch of another
  /// profile's file made it (that profile's server); "" for a Varnex
  /// container no profile's launch labelled.
  std::string ProfileFile;
  std::string Why;  ///< kUnknown: why Docker did not say

  /// Another profile's labelled server holds the port.
  bool OtherProfile() const { return Holder == Kind::kVarnex && !ProfileFile.empty(); }
  bool operator==(const PortHolder&) const = default;
};

/// The containers Docker lists, in its order, or why it listed none.
struct ContainerListing {
  /// The rows, only when Docker listed them. A listing that failed or timed
  /// out, like a Docker that did not answer, has none to read: nothing is
  /// known of its containers, which is not the same as none being there.
  std::optional<std::vector<dockerContainer>> Containers;
  /// Why there is no listing: Docker's own last words on "docker info", or
  /// the listing's failure ("the container listing failed: …"); "" when
  /// Docker listed, or no runner or docker was there to ask.
  std::string DockerErr;
  /// It answered only through "sg docker -c": every docker command of the
  /// operation goes that way.
  bool ViaGroup = false;
  /// There is no docker program to ask: no container of ours can run, which
  /// is known, unlike a Docker that did not answer.
  bool DockerMissing = false;

  /// Docker answered and listed its containers.
  bool DockerReachable() const { return Containers.has_value(); }
};

/// Lists every container with its ports and ownership labels: how Docker
/// answers (installer::ProbeDockerAccess: "docker info" directly, else
/// through the docker group), then "docker ps -a --format" with the
/// seven-field format the same way (installer::ListDocker). No runner, a
/// missing docker, a Docker that answers neither way, or a listing that
/// fails or times out: no rows, and why. Lines with fewer than four
/// "|"-separated fields are skipped.
ContainerListing gatherContainers(const sys::Context& ctx, const installer::Runner* read);

/// The running container of `list` that publishes `port` (dockerContainer::
/// publishesPort): the active profile's when the launch of the profile file
/// `active_file` (installer::ProfilePathLabel) labelled it, or when it is
/// named `active_container` and no other profile's launch labelled it;
/// another one when it is ours (varnexManagedOrLikely), with the file of the
/// profile whose launch labelled it; with none, kOther when `served` (a
/// listener or an answer was seen on the port), else kNone.
PortHolder portHolderIn(const std::vector<dockerContainer>& list, int port,
                        std::string_view active_container, std::string_view active_file,
                        bool served);

/// The first container whose name equals the trimmed `name` exactly, in any
/// state; nullptr when the name is blank or nothing matches.
const dockerContainer* findContainer(const std::vector<dockerContainer>& list,
                                     std::string_view name);

/// The container of `list` named `name` (the active profile's
/// CONTAINER_NAME) as another profile's server: the launch of another
/// profile's file than `active_path`'s made it, so it is that profile's
/// whatever it is called. nullopt when it is not listed or not another
/// profile's.
std::optional<OtherServer> nameHeldIn(const std::vector<dockerContainer>& list,
                                      std::string_view name, const installer::Paths& paths,
                                      std::string_view active_path);

/// Who serves on `port`, something having been seen there (portHolderIn for
/// the active profile's container `name` and file `active_path`), and, when
/// that is another profile's labelled server, that server.
struct PortHolding {
  PortHolder Owner;
  std::optional<OtherServer> HeldBy;
};
PortHolding portHoldingIn(const std::vector<dockerContainer>& list, int port, std::string_view name,
                          const installer::Paths& paths, std::string_view active_path);

/// How docker is reached: kAuto asks "docker info" directly, then through
/// the docker group ("sg docker -c"); the other two go the one way they name,
/// as a start whose launch line was built for that way does.
enum class DockerRoute { kAuto, kDirect, kGroup };

/// The labelled listing of gatherContainers the way `route` names: kAuto
/// asks how Docker answers first (gatherContainers); kDirect and kGroup
/// take that way at once, as an operation that already asked does, so
/// Docker is reached one way within it.
ContainerListing gatherContainersVia(const sys::Context& ctx, const installer::Runner& read,
                                     DockerRoute route);

/// The state of one named container.
struct ContainerProbe {
  /// Docker answered: it listed its containers. A listing that failed or
  /// timed out is no answer, even after "docker info" succeeded.
  bool DockerReachable = false;
  bool Found = false;    ///< a container of exactly that name exists
  bool Running = false;  ///< its state is "running", ignoring case
  std::string State;     ///< its state, trimmed; "" when not found
  /// Why Docker did not answer: its own last words, else the runner's text;
  /// for a failed listing "the container listing failed: " and why.
  std::string DockerErr;
  bool ViaGroup = false;  ///< it answered only through "sg docker -c"

  bool operator==(const ContainerProbe&) const = default;
};

/// The container-state probe of the start plan, the readiness check, the
/// launch watch and a stop whose removal failed: with kAuto how Docker
/// answers (installer::ProbeDockerAccess: "docker info" directly, else
/// through the docker group when sg is there; neither: nothing reachable,
/// DockerErr saying why), with a known route Look of docker and no "docker
/// info" at all; then the four-field "docker ps -a" listing the same way,
/// read as installer::DockerListing: a listing that fails or times out is
/// no answer (not reachable, DockerErr saying why), never "not found"; the
/// first line whose second field equals `name` exactly. A blank name is
/// never found and lists nothing. `read` must be given.
ContainerProbe gatherContainerState(const sys::Context& ctx, const installer::Runner& read,
                                    const std::string& name,
                                    DockerRoute route = DockerRoute::kAuto);

/// Whether tmux answers and the session "vllm" has the window "vllm-server".
struct ServerWindow {
  bool TmuxAvailable = false;  ///< tmux is on the path and "tmux ls" answered
  bool Found = false;          ///< the window "vllm-server" is listed
  /// Why tmux did not answer "tmux ls" or the window listing, when a listing
  /// failed for another reason than tmux saying no server runs or no session
  /// "vllm" is there (installer::TmuxListing): whether the window is open is
  /// then unknown, and Found says nothing. "" when tmux answered.
  std::string TmuxErr;

  /// tmux did not answer: the window may be open or not.
  bool Unseen() const { return !TmuxErr.empty(); }
  bool operator==(const ServerWindow&) const = default;
};

/// Look of tmux, "tmux ls", then the window listing of the session named
/// exactly "vllm" ("list-windows -t =vllm"), both read through
/// installer::ListTmuxSessions and ListVllmWindows: a line whose part after
/// the first ":" (trimmed; the whole line without a colon) is exactly
/// "vllm-server". No server, or no session "vllm": not found. Any other
/// failure of either listing: unseen (TmuxErr), never "not found".
ServerWindow gatherServerWindow(const sys::Context& ctx, const installer::Runner& read);

/// A line of a window listing names the window `name` ("index:name").
bool windowLineNames(std::string_view line, std::string_view name);

/// The session "vllm" is among the lines of "tmux ls" (each trimmed and cut
/// at its first ":").
bool sessionListed(std::string_view ls_output, std::string_view session);

/// The session, the server window and their tmux target, fixed by the layout.
/// kTmuxTarget is the target as shown to the user.
inline constexpr std::string_view kSession = "vllm";
inline constexpr std::string_view kServerWindow = "vllm-server";
inline constexpr std::string_view kTmuxTarget = "vllm:vllm-server";
/// The same targets as tmux commands name them: "=" asks for the session (and
/// the window) of exactly that name, where a plain "vllm" would reach a
/// session "vllm-dev" when none is called "vllm" and a plain window name
/// would reach "vllm-server-old".
inline constexpr std::string_view kExactSession = installer::kExactVllmSession;
inline constexpr std::string_view kExactTmuxTarget = "=vllm:=vllm-server";

}  // namespace varnex::runtimeops
