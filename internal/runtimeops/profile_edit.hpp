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

/// The check behind PreviewFieldEdit.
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
/// root of `home`: the value is checked, a container name must not be used by
/// another generated profile, and the whole profile must still be valid. The
/// file is then replaced atomically, keeping its mode; a refused or failed
/// edit leaves it as it was. A new MODEL carries the keys that describe it
/// (modelChanges, the model root of config.env).
EditResult ApplyProfileEdit(const std::string& home, const std::string& path,
                            const std::string& key, const std::string& raw);

/// The file name of another generated profile (not `path`) whose trimmed
/// CONTAINER_NAME is exactly `name`, in file-name order; "" when none.
std::string containerNameCollision(const installer::Paths& paths, const std::string& path,
                                   const std::string& name);

/// One or more non-empty runs of the digits 0-9 separated by single commas.
bool isZEAffinityMask(std::string_view text);

/// `content` with every line whose trimmed form begins with KEY= replaced by
/// KEY="value" (the end of the text unchanged); without such a line, the
/// line is appended after a final line feed.
std::string setEnvValue(const std::string& content, std::string_view key, std::string_view value);

}  // namespace varnex::runtimeops
