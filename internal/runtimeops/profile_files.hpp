#pragma once

// How the profile operations read the generated-profiles folder and the
// active-profile marker; shared by selection, deletion, duplication, editing
// and creation from a recipe.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/launch/profile_names.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/error.hpp"

namespace varnex::runtimeops {

/// The marker's whole content with surrounding white space removed; nullopt
/// when ".current_profile" cannot be read. A blank marker gives "".
std::optional<std::string> readMarker(const installer::Paths& paths);

/// The marker as it was read: its trimmed content, nothing when there is no
/// marker file, or why a marker that is there could not be read (it is a
/// folder, too long, or the read failed): which profile is active is then
/// unknown, which is not the same as none.
struct MarkerRead {
  std::optional<std::string> Path;  ///< the trimmed content; "" for a blank marker
  std::string Err;                  ///< why a marker that is there was not read; "" otherwise
};
MarkerRead readMarkerSeen(const installer::Paths& paths);

/// The marker names `path`: it can be read, its trimmed content is not empty
/// and, cleaned, equals the cleaned `path`. Links are not resolved.
bool markerNames(const installer::Paths& paths, const std::string& path);

// The name rules and the names taken are the installer's, which profile
// generation shares.
using installer::CheckTypedProfileName;
using installer::CleanedNameNote;
using installer::kUnusableProfileName;
using installer::profileFileNames;
using installer::TakenNames;
using installer::TypedProfileName;

/// The names taken in the generated-profiles folder of `paths`
/// (installer::ScanTakenNames of every profile).
TakenNames scanGeneratedProfiles(const installer::Paths& paths);

/// The current local time as RFC 3339 text ("2006-01-02T15:04:05+02:00",
/// "Z" for UTC).
std::string nowRFC3339();

}  // namespace varnex::runtimeops
