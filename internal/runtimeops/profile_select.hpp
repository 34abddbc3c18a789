#pragma once

// Which generated profile is the active one: the listing for a chooser, the
// switch (with a warning when another runtime of ours holds the new port)
// and the deletion of one generated profile. Nothing here fails as a call.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/runners/runner.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/sys/context.hpp"

namespace varnex::runtimeops {

/// One listed profile.
struct ProfileInfo {
  std::string Path;         ///< the generated-profiles folder joined with the file name
  std::string Name;         ///< trimmed PROFILE_NAME, else the file name without ".env"
  std::string Model;        ///< MODEL as loaded ("" when absent or unreadable)
  std::string Image;        ///< IMAGE
  std::string Container;    ///< CONTAINER_NAME
  std::string Port;         ///< PORT
  std::string TPSize;       ///< TP_SIZE
  std::string ZEAffinity;   ///< ZE_AFFINITY_MASK
  bool Selectable = false;  ///< read and valid for a launch
  std::string Reason;       ///< why not: kProfileUnreadable or kProfileInvalidKeys
  bool Active = false;      ///< the cleaned Path equals the marker's cleaned path

  bool operator==(const ProfileInfo&) const = default;
};

inline constexpr std::string_view kProfileUnreadable = "unreadable (could not parse profile)";
inline constexpr std::string_view kProfileInvalidKeys = "invalid (required launch keys missing)";

/// Why a profile listed with `reason` (kProfileUnreadable or
/// kProfileInvalidKeys) cannot be made active: "this profile is <reason> and
/// cannot be selected". The select screen and every selection say it alike.
std::string selectRefusal(std::string_view reason);

/// The generated profiles and the marker's state.
struct SelectProfilePlan {
  std::string GeneratedDir;
  std::string MarkerPath;
  std::string ActivePath;             ///< the marker's trimmed content; "" when unreadable
  std::string ActiveState;            ///< "none", "missing" or "found"
  std::vector<ProfileInfo> Profiles;  ///< sorted by Path

  bool operator==(const SelectProfilePlan&) const = default;
};

/// Lists the generated profiles of the default state root of `home`.
SelectProfilePlan PlanSelectProfile(const std::string& home);

/// The outcome of a selection.
struct ApplyResult {
  std::string ProfilePath;  ///< as the caller passed it
  std::string MarkerPath;
  bool Wrote = false;          ///< the marker was written
  bool AlreadyActive = false;  ///< the marker already named it; nothing was written
  std::string Conflict;        ///< the warning about another runtime on the port, or ""
  /// The check for another runtime on the port could not be made: Docker did
  /// not answer its listing (kConflictUncheckedPrefix, the port, ": " and
  /// Docker's words). No conflict is known, and none is ruled out. "" when
  /// the check ran or was not asked for.
  std::string ConflictUnchecked;
  std::string Err;  ///< the marker writer's error text, or ""

  bool operator==(const ApplyResult&) const = default;
};

/// Makes `profile_path` the active profile through SetActiveProfile, after
/// its path checks (installer::CheckActiveProfilePath) and a read of the
/// profile from the profile folder: one that cannot be read or parsed, or
/// lacks a required launch key, is refused with selectRefusal of the reason
/// the listing gives it, also when the marker already names it, and the
/// marker is left as it was. With a read runner, first looks for another
/// running runtime of ours publishing the new profile's port and warns about
/// it without refusing (ConflictUnchecked when Docker did not answer);
/// `ctx` bounds only those docker commands.
ApplyResult ApplySelectProfileGuarded(const sys::Context& ctx, const std::string& home,
                                      const std::string& profile_path,
                                      const installer::Runner* read);

/// ApplySelectProfileGuarded on a background context without a runner: never
/// a conflict warning.
ApplyResult ApplySelectProfile(const std::string& home, const std::string& profile_path);

/// The outcome of a deletion.
struct DeleteProfileResult {
  std::string ProfilePath;  ///< as passed; from the folder check on, cleaned
  std::string ProfileName;  ///< display name, or the file's PROFILE_NAME read before removal
  bool Deleted = false;
  bool RefusedActive = false;  ///< refused because it is the active profile
  std::string Err;             ///< the refusal or failure; "" after a deletion

  bool operator==(const DeleteProfileResult&) const = default;
};

/// How a deletion refused while the active-profile marker is there but
/// cannot be read begins; the read's error follows.
inline constexpr std::string_view kActiveUnknownRefusal =
    "The active profile could not be read, so no profile is deleted: ";

/// Removes one generated profile file after a fixed series of refusals: no
/// path, a relative path, a path not directly in the generated-profiles
/// folder, a name not ending in ".env", the active profile (or a marker that
/// is there but cannot be read: kActiveUnknownRefusal), a path that cannot
/// be examined, a symbolic link, anything but a regular file, and, with a
/// read runner, a profile whose server runs or of which Docker cannot say
/// whether it does (ProfileServerRefusal, asked under the state lock). The
/// marker is never touched. `ctx` bounds only the docker commands.
DeleteProfileResult DeleteGeneratedProfile(const sys::Context& ctx, const std::string& home,
                                           const std::string& profile_path,
                                           const installer::Runner* read);

/// DeleteGeneratedProfile without a runner: no server is asked about.
DeleteProfileResult DeleteGeneratedProfile(const std::string& home,
                                           const std::string& profile_path);

/// Why the generated profile at `profile_path` may not be deleted now: a
/// Varnex server launched from it runs (its label org.varnex.profile_path
/// names the file, or, without that label, its name is the profile's
/// CONTAINER_NAME), and the text names what stops it
/// (installer::StopServerFirst); or Docker did not answer, so that cannot be
/// seen. "" when none runs, or without a runner.
std::string ProfileServerRefusal(const sys::Context& ctx, const installer::Paths& paths,
                                 const std::string& profile_path, const installer::Runner* read);

/// A running runtime of ours that already serves the port a profile wants,
/// or another profile's server that runs under the container name it asks
/// for.
struct SwitchConflict {
  std::string Container;
  std::string Model;  ///< the last launch's MODEL when that launch was this container
  std::string Port;
  /// Docker did not answer its listing: why. Container is then empty and
  /// nothing is known of the port.
  std::string Unseen;
  /// The container runs under the profile's CONTAINER_NAME, and the launch
  /// of another profile's file labelled it: that profile's server, which the
  /// new profile can neither start beside nor stop.
  bool NameHeld = false;
  /// Another profile's server (NameHeld, or a port holder its launch
  /// labelled): its profile and the way that stops it.
  std::optional<OtherServer> Holder;
};

/// How ApplyResult::ConflictUnchecked begins; the port follows.
inline constexpr std::string_view kConflictUncheckedPrefix =
    "could not check whether another Varnex runtime is serving on port ";

/// Looks for another running container of ours (not the profile's own)
/// running under the profile's CONTAINER_NAME while another profile's launch
/// labelled it, else publishing the profile's PORT; a container the
/// profile's own launch labelled, or of its name and labelled by no other
/// profile's launch, is its own. Gives up silently (nullopt) when the
/// profile cannot be loaded from the profile folder (installer::
/// LoadProfileInRoot: one that leads out of it is not read), has no port,
/// or there is no docker to ask. A Docker that does not answer, or whose
/// listing fails or times out, is not a Docker without containers: the
/// answer then has only the port and Unseen.
std::optional<SwitchConflict> detectActiveSwitchConflict(const sys::Context& ctx,
                                                         const installer::Runner& read,
                                                         const installer::Paths& paths,
                                                         const std::string& profile_path);

/// Both texts are non-blank and, cleaned, `path` is a direct child of `dir`.
bool withinGeneratedProfiles(const std::string& dir, const std::string& path);

/// The path's last element without its extension; the whole path when that
/// leaves "", "." or "/".
std::string profileDisplayName(const std::string& path);

}  // namespace varnex::runtimeops
