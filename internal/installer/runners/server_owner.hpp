#pragma once

// Whose a running model server is, as the profile folder tells it now, and
// so what stops it. Stop / unload model acts on the active profile alone: a
// server launched from another profile is reached by selecting that profile
// first, and one whose profile file is gone, cannot be selected or is not
// known only by Runtime cleanup, which stops every Varnex server. Every
// advice that says "stop the server first" names the way that works for the
// server it is about.

#include <string>
#include <string_view>

#include "internal/installer/runners/serving.hpp"
#include "internal/installer/state/paths.hpp"

namespace varnex::installer {

/// What stops a running server.
enum class StopRoute {
  kStop,         ///< the active profile's server: Stop / unload model reaches it
  kSelectFirst,  ///< another profile's, which can be selected: select it, then stop it
  kCleanupOnly,  ///< its profile is gone, cannot be selected, or is not known
};

/// A running server against the profiles on disk.
struct ServerOwner {
  StopRoute Route = StopRoute::kCleanupOnly;
  /// The file name of the profile its launch was made from (its label
  /// org.varnex.profile_path), or of the active profile whose container name
  /// it carries; "" when neither tells it.
  std::string ProfileFile;
  /// kCleanupOnly: why Stop / unload model does not reach it.
  std::string Why;

  bool operator==(const ServerOwner&) const = default;
};

/// The server `name`, whose launch labelled it with the profile file
/// `profile_file` ("" or "." when it carries no such label), to the profiles
/// of `paths` as they are now: the active profile's when the label names the
/// active profile's file, or, without a label, when its name is the active
/// profile's CONTAINER_NAME; another profile's when the label names a file
/// of the generated profiles that loads and holds every launch key (what the
/// profile selection accepts), or, without a label, when that one profile's
/// CONTAINER_NAME is its name; otherwise only Runtime cleanup reaches it.
/// The active profile is the one at `active_path` ("" when none is): what
/// an operation read from the marker, or the profile a selection is about to
/// make active. Reads at most two profile files, each only from the profile
/// folder.
ServerOwner OwnerOfServer(const Paths& paths, std::string_view active_path, std::string_view name,
                          std::string_view profile_file);

/// The same, for the profile the active-profile marker of `paths` names now.
ServerOwner OwnerOfServer(const Paths& paths, std::string_view name,
                          std::string_view profile_file);

/// The way to stop that server, in the menu's words, to follow "stop the
/// server first: ": "Stop / unload model, or Runtime cleanup"; "select its
/// profile <file> (Select active model profile to load), then Stop / unload
/// model; or Runtime cleanup"; "Runtime cleanup (<why>)".
std::string StopWay(const ServerOwner& owner);

/// The same way as a clause to follow "To stop it, ": StopWay's words, with
/// "use " before a way that begins with a menu item's name.
std::string StopClause(const ServerOwner& owner);

/// "stop the server first: " and the way of each server of `rt`: the one
/// way when they share it (kStopServerFirst when each is the active
/// profile's, or when none is listed), else each server's name with its
/// own.
std::string StopServersFirst(const Paths& paths, const ServingRuntime& rt);

/// "stop the server first: " and the way of the one server `name` of `rt`
/// (kStopServerFirst when `rt` does not list it).
std::string StopServerFirst(const Paths& paths, const ServingRuntime& rt, std::string_view name);

}  // namespace varnex::installer
