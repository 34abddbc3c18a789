#pragma once

// Editing one of seven fields of a generated profile in place: the field
// table, the check of a typed value, and the save, which keeps every other
// line of the file and the file's mode.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/state/paths.hpp"
#include "internal/runtimeops/profile_model.hpp"

namespace varnex::runtimeops {

/// One editable field.
struct EditableField {
  std::string Key;
  std::string Label;

  bool operator==(const EditableField&) const = default;
};

/// A copy of the seven editable fields, in their fixed order.
std::vector<EditableField> EditableFields();

/// The seven fields of a profile.
struct ProfileFields {
  std::map<std::string, std::string> Values;  ///< every editable key; "" when absent
  bool OK = false;                            ///< read and valid
  std::string Reason;  ///< kProfileUnreadable or kProfileInvalidKeys when not OK
};

/// Loads and validates the profile at `path` and returns its editable values.
ProfileFields LoadProfileFields(const std::string& path);

/// A typed value after the field check.
struct FieldValue {
  std::string Value;  ///< the normalised value; "" when refused
  std::string Err;    ///< the message for the user; "" when accepted
};

/// The field check alone (touches no file): trims the raw value and applies
/// the key's rule.
FieldValue PreviewFieldEdit(std::string_view key, std::string_view raw);

/// The whole check of a typed value before it is saved, as the save makes
/// it: the field check, then for CONTAINER_NAME a container name and for
/// PROFILE_NAME a profile name (ignoring case) that another generated
/// profile of `home`'s state root already has. Touches no file.
FieldValue CheckFieldEdit(const std::string& home, const std::string& path, std::string_view key,
                          std::string_view raw);

/// The check behind PreviewFieldEdit: for PROFILE_NAME the typed-name rule
/// every profile screen shares (CheckTypedProfileName: a name beginning with
/// "." is refused).
FieldValue validateFieldValue(std::string_view key, std::string_view raw);

/// The outcome of an edit.
struct EditResult {
  std::string Path;      ///< as passed
  std::string Key;       ///< as passed
  std::string OldValue;  ///< set once the profile was loaded and validated
  std::string NewValue;  ///< the normalised value, once it passed the check
  bool Wrote = false;
  std::string Err;
  /// The keys written besides Key: those a MODEL edit carries because they
  /// describe the model (modelChanges). Empty for none, and unless Wrote.
  std::vector<KeyChange> Carried;

  bool operator==(const EditResult&) const = default;
};

/// Changes one editable field of a generated profile of the default state
/// root of `home`: the profile is read once from the profile folder, the
/// value is checked, a container name or a profile name must not be used by
/// another generated profile (CheckFieldEdit), and the whole profile must still be valid. The new
/// text is made by installer::SetProfileValues (the line the reader takes a key from gets the
/// value, earlier lines of the key go), and the file is replaced atomically, keeping its mode; a
/// refused or failed edit leaves it as it was. A new MODEL carries the keys that describe it
/// (modelChanges, the model root of config.env), written the same way.
EditResult ApplyProfileEdit(const std::string& home, const std::string& path,
                            const std::string& key, const std::string& raw);

/// The file name of another generated profile (not `path`) whose trimmed
/// CONTAINER_NAME is exactly `name`, in file-name order; "" when none.
std::string containerNameCollision(const installer::Paths& paths, const std::string& path,
                                   const std::string& name);

/// The file name of another generated profile (not `path`) that the
/// profile lists name `name`, ignoring case (its trimmed PROFILE_NAME, or
/// its file name without ".env" when that is blank); "" when none.
std::string profileNameCollision(const installer::Paths& paths, const std::string& path,
                                 const std::string& name);

/// One or more non-empty runs of the digits 0-9 separated by single commas.
bool isZEAffinityMask(std::string_view text);

}  // namespace varnex::runtimeops
