#pragma once

// How the profile operations read the generated-profiles folder and the
// active-profile marker; shared by selection, deletion, duplication, editing
// and creation from a recipe.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/installer/state/paths.hpp"
#include "internal/sys/error.hpp"

namespace varnex::runtimeops {

/// The marker's whole content with surrounding white space removed; nullopt
/// when ".current_profile" cannot be read. A blank marker gives "".
std::optional<std::string> readMarker(const installer::Paths& paths);

/// The marker names `path`: it can be read, its trimmed content is not empty
/// and, cleaned, equals the cleaned `path`. Links are not resolved.
bool markerNames(const installer::Paths& paths, const std::string& path);

/// The profile files of a generated-profiles folder, sorted: entries that are
/// not directories (a link is not followed, so it counts) and whose name ends
/// in ".env", case-sensitive. An error when the folder cannot be listed.
sys::Result<std::vector<std::string>> profileFileNames(const std::string& dir);

/// Names already taken in the generated-profiles folder.
struct TakenNames {
  std::set<std::string> Files;       ///< every profile file name, lower case
  std::set<std::string> Containers;  ///< trimmed non-blank CONTAINER_NAME of each file that loads
};

/// Scans the generated-profiles folder of `paths`; both sets are empty when
/// it cannot be read. A file that does not load, or leads out of the profile
/// folder (not read), takes only its file name.
TakenNames scanGeneratedProfiles(const installer::Paths& paths);

/// The current local time as RFC 3339 text ("2006-01-02T15:04:05+02:00",
/// "Z" for UTC).
std::string nowRFC3339();

}  // namespace varnex::runtimeops
