#pragma once

// Editing one of seven fields of a generated profile in place: the field
// table, the check of a typed value, and the save, which keeps every other
// line of the file and the file's mode.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/launch/profile_rules.hpp"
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
  /// What the check changed of the typed text, or what the value means
  /// beside the profile's others (installer::ProfileValueCheck::Note),
  /// shown before the question; "" for nothing.
  std::string Note;
};

/// The field check alone (touches no file): trims the raw value and applies
/// the key's rule, judged without the profile's other values and with no
/// model root (a model path is taken only in the container's form).
FieldValue PreviewFieldEdit(std::string_view key, std::string_view raw);

/// The whole check of a typed value before it is saved, as the save makes
/// it: the key's rule (installer::CheckProfileValue) with the model root of
/// `home` and the profile's own TP_SIZE and ZE_AFFINITY_MASK, then for
/// CONTAINER_NAME a container name another generated profile of `home`'s
/// state root already has, and for PROFILE_NAME a name another profile goes
/// by or has as its file's name (ignoring case). Reads; writes nothing.
FieldValue CheckFieldEdit(const std::string& home, const std::string& path, std::string_view key,
                          std::string_view raw);

/// The check behind PreviewFieldEdit: installer::CheckProfileValue without
/// the profile's other values.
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
/// value is judged as CheckFieldEdit judges it (with the values read), and
/// the whole profile must still be valid. The new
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

/// The file name of another generated profile (not `path`) that goes by
/// `name`, ignoring case: its trimmed PROFILE_NAME or its file name without
/// ".env" (installer::TakenNames::NameHolder); "" when none.
std::string profileNameCollision(const installer::Paths& paths, const std::string& path,
                                 const std::string& name);

using installer::isZEAffinityMask;

}  // namespace varnex::runtimeops
