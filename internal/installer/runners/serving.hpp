#pragma once

// Which Varnex model servers are up, and what of the model root they read:
// the one reading every operation that must not pull the ground from under a
// running server asks (the cleanup tiers that remove the state a stop needs,
// or the model a server reads, and the model manager's deletion). A server
// is a container that stop discovery would take for Varnex's own: a safe
// name and the managed label or the vLLM server image. What Docker did not
// answer is unseen, never "nothing runs".

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/runners/runner.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"

namespace varnex::installer {

/// The way out of a block that the active profile's running server holds,
/// in the menu's words; the way for any other server is StopServerFirst's
/// (server_owner.hpp).
inline constexpr std::string_view kStopServerFirst =
    "stop the server first: Stop / unload model, or Runtime cleanup";

/// The ownership test of stop discovery: the name passes the safe
/// container-name rule, and the container carries the managed label or runs
/// an image whose reference holds "llm-scaler-vllm".
bool VarnexManagedOrLikely(std::string_view name, std::string_view image, bool managed);

/// A container in `state` (as Docker prints it) may be serving: any state
/// but "created", "exited" and "dead", ignoring case (a blank state counts
/// as up: nothing says it is not).
bool ContainerUp(std::string_view state);

/// One row of the labelled container listing (kOwnedContainerListFormat),
/// its fields trimmed: the third to ninth only when the line has them.
struct OwnedContainerRow {
  std::string ID;
  std::string Name;
  std::string Image;
  std::string State;
  std::string Ports;      ///< the ports column as listed
  bool Managed = false;   ///< label org.varnex.managed equals "true", ignoring case
  std::string LabelPort;  ///< label org.varnex.port
  /// Label org.varnex.profile_path: the file name of the profile the launch
  /// was made from (ProfilePathLabel).
  std::string LabelProfilePath;
  std::string LabelProfileName;  ///< label org.varnex.profile_name
};

/// The row of one line of that listing; nullopt for a line of fewer than
/// four "|"-separated fields.
std::optional<OwnedContainerRow> ParseOwnedContainerRow(std::string_view line);

/// One mount of a container: the host path (or volume name) it shows, and
/// where inside the container.
struct ServerMount {
  std::string Source;
  std::string Destination;

  bool operator==(const ServerMount&) const = default;
};

/// A Varnex model server that is up.
struct ServingContainer {
  std::string Name;
  std::string Image;
  std::string State;
  /// The file name of the profile its launch was made from (its label
  /// org.varnex.profile_path, ProfilePathLabel); "" when it has none.
  std::string ProfileFile;
  /// Read only with the mounts (ReadServing's `mounts`): whether they were
  /// read, the model the server was launched with (its label
  /// "org.varnex.model"; "" when it has none) and its mounts.
  bool Inspected = false;
  std::string Model;
  std::vector<ServerMount> Mounts;

  bool operator==(const ServingContainer&) const = default;
};

/// What runs, as Docker told it.
struct ServingRuntime {
  /// A runner was given to ask with. Without one nothing was checked.
  bool Asked = false;
  /// Why it is not known what runs: Docker did not answer ("docker info",
  /// directly or through the docker group), its container listing failed,
  /// or the inspection of a server failed; in Docker's (or the runner's)
  /// words. "" when Docker answered every question, or is not on the host
  /// (then no container runs).
  std::string Unseen;
  /// The servers that are up, in Docker's order; only when seen.
  std::vector<ServingContainer> Servers;
  /// Docker answered only through "sg docker -c".
  bool ViaGroup = false;

  /// Docker was asked and answered (or is not on the host).
  bool Seen() const { return Asked && Unseen.empty(); }
  /// The names of the servers, joined by ", ".
  std::string Names() const;
  bool operator==(const ServingRuntime&) const = default;
};

/// Asks through `read` (null: nothing asked): how Docker answers
/// (ProbeDockerAccess), then the labelled container listing
/// (kOwnedContainerListFormat) the same way; with `mounts`, also "docker
/// container inspect" of each server with kServerInspectFormat. Any of them
/// failing or timing out leaves the runtime unseen with why, and no server
/// listed.
ServingRuntime ReadServing(const sys::Context& ctx, const Runner* read, bool mounts);

/// What of the model root a server reads.
struct ModelRootUse {
  /// The model folders (names directly under the root) a server reads, each
  /// with the server's name.
  std::map<std::string, std::string> Folders;
  /// Why which folder a server reads cannot be told: it reads the root
  /// itself or a folder above it, or mounts part of the root without a
  /// model of its own to say which; "" when it can.
  std::string Unknown;

  bool operator==(const ModelRootUse&) const = default;
};

/// What the inspected servers of `rt` read of `model_root`: a server's model
/// (its label, a path inside the container) is followed through the mount
/// that holds it to the host; a folder directly under the root is named. A
/// model that is not a path (a Hugging Face id) or lies in no mount reads
/// nothing of the root. Paths are compared with their links followed.
ModelRootUse ModelRootInUse(const ServingRuntime& rt, const std::string& model_root);

/// Why the model folder `slug` under the model root of `paths` may not be
/// deleted now: a running Varnex server reads it, which folder a server
/// reads cannot be told, or Docker did not answer (each read within
/// kReadCallLimit); "" when it may, or when there is no runner to ask with.
/// A server's way out is the one that stops it (StopServerFirst, of
/// server_owner.hpp).
std::string ModelInUseRefusal(const sys::Context& ctx, const Runner* read, const Paths& paths,
                              const std::string& slug);

}  // namespace varnex::installer
