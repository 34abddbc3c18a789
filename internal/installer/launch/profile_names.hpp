#pragma once

// The names a profile goes by: the rule of a typed profile name, and the
// names the profiles of the generated-profiles folder already hold. Every
// writer of a new or renamed profile (generation, creation from a recipe,
// duplication, the edit) judges a name by these.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/state/paths.hpp"
#include "internal/sys/error.hpp"

namespace varnex::installer {

/// The most characters a typed profile name holds (the name inputs take no
/// more; a suffix the program adds for a taken name comes on top).
inline constexpr size_t kMaxProfileNameChars = 64;

/// Only the ASCII letters, digits, ".", "_" and "-" of the text, in order.
std::string SanitizeProfileToken(std::string_view text);

/// A profile name the user typed, as it will be saved before a suffix is
/// added for a name another profile has.
struct TypedProfileName {
  std::string Name;      ///< trimmed, only ASCII letters, digits, '.', '_' and '-' kept
  bool Changed = false;  ///< Name is not the trimmed typed text
  std::string Refusal;   ///< why no profile is saved under it; "" when one can be

  bool operator==(const TypedProfileName&) const = default;
};

/// The rule of every profile name a user types. Refused: a name with
/// nothing left after cleaning (kUnusableProfileName), one beginning with
/// "." (".." too), which would be a hidden file the profile lists never
/// show, and one of more than kMaxProfileNameChars characters. A name
/// another profile has is not refused here: it is judged against the names
/// taken (TakenNames), suffixed or refused by the writer.
TypedProfileName CheckTypedProfileName(std::string_view raw);

/// The refusal of a name with nothing left after cleaning.
inline constexpr std::string_view kUnusableProfileName =
    "Enter a profile name (it must contain at least one letter, digit, '.', '_', or '-').";

/// "(saved as <saved>: only letters, digits, '.', '_' and '-' are kept)"
/// when cleaning changed the typed name; "" otherwise. `saved` is the name
/// the profile gets, a suffix included.
std::string CleanedNameNote(const TypedProfileName& typed, std::string_view saved);

/// The name of a profile the program derives from another's `name` by
/// adding `suffix` ("_copy", "_local"): the name cleaned, cut so that the
/// whole holds at most kMaxProfileNameChars characters, then the suffix.
std::string DerivedProfileName(std::string_view name, std::string_view suffix);

/// The profile files of a generated-profiles folder, sorted: entries that are
/// not directories (a link is not followed, so it counts) and whose name ends
/// in ".env", case-sensitive. An error when the folder cannot be listed.
sys::Result<std::vector<std::string>> profileFileNames(const std::string& dir);

/// Names already taken in the generated-profiles folder.
struct TakenNames {
  std::set<std::string> Files;       ///< every profile file name, lower case
  std::set<std::string> Containers;  ///< trimmed non-blank CONTAINER_NAME of each file that loads
  /// Every name a profile goes by, lower case, with the file name of the
  /// first profile (in file-name order) that holds it: its file name without
  /// ".env", and its trimmed PROFILE_NAME when it loads.
  std::map<std::string, std::string> Names;

  /// The file name of the profile that goes by `name` (ignoring case), or
  /// whose file is "<name>.env"; "" when none.
  std::string NameHolder(std::string_view name) const;
  /// A new profile may be called `name` with the container `container`:
  /// no profile goes by the name or has its file, and no profile's
  /// CONTAINER_NAME is the container.
  bool Free(std::string_view name, std::string_view container) const;

  bool operator==(const TakenNames&) const = default;
};

/// Scans the generated-profiles folder of `paths`, leaving out the profile
/// at `except` (the one being edited; "" for none). Everything is empty when
/// the folder cannot be read. A file that does not load, or leads out of the
/// profile folder (not read), takes only its file name.
TakenNames ScanTakenNames(const Paths& paths, std::string_view except = "");

}  // namespace varnex::installer
