#pragma once

// How the profile operations read the generated-profiles folder and the
// active-profile marker; shared by selection, deletion, duplication, editing
// and creation from a recipe.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

/// A profile name the user typed, as it will be saved before a suffix is
/// added for a name another profile has.
struct TypedProfileName {
  std::string Name;      ///< trimmed, only ASCII letters, digits, '.', '_' and '-' kept
  bool Changed = false;  ///< Name is not the trimmed typed text
  std::string Refusal;   ///< why no profile is saved under it; "" when one can be

  bool operator==(const TypedProfileName&) const = default;
};

/// The rule every screen that takes a new profile's name shares. Refused:
/// a name with nothing left after cleaning (kUnusableProfileName), and one
/// beginning with "." (".." too), which would be a hidden file the profile
/// lists never show. A name another profile has is not refused here: the
/// screens give it the first free suffix and show it before saving.
TypedProfileName CheckTypedProfileName(std::string_view raw);

/// The refusal of a name with nothing left after cleaning.
inline constexpr std::string_view kUnusableProfileName =
    "Enter a profile name (it must contain at least one letter, digit, '.', '_', or '-').";

/// "(saved as <saved>: only letters, digits, '.', '_' and '-' are kept)"
/// when cleaning changed the typed name; "" otherwise. `saved` is the name
/// the profile gets, a suffix included.
std::string CleanedNameNote(const TypedProfileName& typed, std::string_view saved);

/// The current local time as RFC 3339 text ("2006-01-02T15:04:05+02:00",
/// "Z" for UTC).
std::string nowRFC3339();

}  // namespace varnex::runtimeops
