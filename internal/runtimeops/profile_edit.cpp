#include "internal/runtimeops/profile_edit.hpp"

#include <array>
#include <charconv>
#include <functional>
#include <optional>

#include "internal/installer/launch/launch.hpp"
#include "internal/installer/launch/profile_read.hpp"
#include "internal/installer/launch/profile_write.hpp"
#include "internal/installer/models/profilegen.hpp"
#include "internal/installer/state/oplock.hpp"
#include "internal/runtimeops/profile_files.hpp"
#include "internal/runtimeops/profile_select.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {

const std::array<EditableField, 7> kEditableFields = {{
    {"PROFILE_NAME", "Profile name"},
    {"MODEL", "Model (local path or repo id)"},
    {"IMAGE", "Image"},
    {"CONTAINER_NAME", "Container name"},
    {"PORT", "Port"},
    {"TP_SIZE", "Tensor-parallel size"},
    {"ZE_AFFINITY_MASK", "ZE affinity mask"},
}};

bool IsEditable(std::string_view key) {
  for (const auto& f : kEditableFields) {
    if (f.Key == key) return true;
  }
  return false;
}

// Blanks and control characters: what would split or break a profile line or
// a word of the launch line.
bool HasSpaceOrControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c <= ' ' || c == 0x7f) return true;
  }
  return false;
}

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A decimal integer with an optional sign, within the 64-bit range.
std::optional<int64_t> ParseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::string number = (negative ? "-" : "") + std::string(s);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v, 10);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return v;
}

FieldValue Ok(std::string v) { return {std::move(v), ""}; }
FieldValue Refuse(std::string msg) { return {"", std::move(msg)}; }

// The file name of the first generated profile of `paths`, in file-name
// order and other than `path`, for which `match` holds, given its file name
// and its values (null when it cannot be loaded); "" when none.
std::string firstOtherProfile(
    const installer::Paths& paths, const std::string& path,
    const std::function<bool(const std::string&, const installer::ProfileEnv*)>& match) {
  const std::string dir = paths.GeneratedProfilesDir();
  auto names = profileFileNames(dir);
  if (!names.ok()) return "";
  const std::string edited = sys::CleanPath(path);
  for (const auto& file : *names) {
    const std::string other = sys::JoinPath(dir, file);
    if (sys::CleanPath(other) == edited) continue;
    auto env = installer::LoadProfileEnv(other);
    if (match(file, env.ok() ? &*env : nullptr)) return file;
  }
  return "";
}

EditResult Refused(EditResult r, std::string msg) {
  r.Err = std::move(msg);
  return r;
}

}  // namespace

std::vector<EditableField> EditableFields() {
  return {kEditableFields.begin(), kEditableFields.end()};
}

ProfileFields LoadProfileFields(const std::string& path) {
  ProfileFields out;
  auto env = installer::LoadProfileEnv(path);
  if (!env.ok()) {
    out.Reason = std::string(kProfileUnreadable);
    return out;
  }
  if (!installer::ValidateLaunchProfile(*env).ok()) {
    out.Reason = std::string(kProfileInvalidKeys);
    return out;
  }
  for (const auto& f : kEditableFields) {
    auto it = env->find(f.Key);
    out.Values[f.Key] = it == env->end() ? std::string() : it->second;
  }
  out.OK = true;
  return out;
}

bool isZEAffinityMask(std::string_view text) {
  for (const auto& part : sys::Split(text, ",")) {
    if (part.empty()) return false;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
  }
  return true;
}

FieldValue validateFieldValue(std::string_view key, std::string_view raw) {
  const std::string v(sys::TrimSpace(raw));
  if (key == "PORT") {
    auto n = ParseInt(v);
    if (!n || *n < 1 || *n > 65535) return Refuse("Port must be an integer between 1 and 65535.");
    return Ok(std::to_string(*n));
  }
  if (key == "IMAGE" || key == "MODEL") {
    const std::string what = key == "IMAGE" ? "Image" : "Model";
    if (v.empty()) return Refuse(what + " must not be empty.");
    if (HasSpaceOrControl(v)) {
      return Refuse(what + " must not contain whitespace or control characters.");
    }
    return Ok(v);
  }
  if (key == "TP_SIZE") {
    auto n = ParseInt(v);
    if (!n || *n <= 0) return Refuse("Tensor-parallel size must be a positive integer.");
    return Ok(std::to_string(*n));
  }
  if (key == "PROFILE_NAME") {
    // The rule every screen that takes a profile's name shares.
    const TypedProfileName typed = CheckTypedProfileName(v);
    if (typed.Name.empty()) {
      return Refuse("Profile name must contain at least one letter, digit, '.', '_', or '-'.");
    }
    if (!typed.Refusal.empty()) return Refuse(typed.Refusal);
    return Ok(typed.Name);
  }
  if (key == "CONTAINER_NAME") {
    if (v.empty()) return Refuse("Container name must not be empty.");
    if (HasSpaceOrControl(v)) {
      return Refuse("Container name must not contain whitespace or control characters.");
    }
    if (!IsAlnum(v.front()) || !sys::AllOf(v, "._-")) {
      return Refuse(
          "Container name must start with a letter or digit and use only letters, digits, '.', "
          "'_', or '-'.");
    }
    return Ok(v);
  }
  if (key == "ZE_AFFINITY_MASK") {
    if (v.empty()) return Refuse("ZE affinity mask must not be empty.");
    if (!isZEAffinityMask(v)) {
      return Refuse(
          "ZE affinity mask must be a comma-separated list of device indices (e.g. 0 or 0,1).");
    }
    return Ok(v);
  }
  return Refuse("field " + sys::Quote(key) + " is not editable");
}

FieldValue PreviewFieldEdit(std::string_view key, std::string_view raw) {
  return validateFieldValue(key, raw);
}

std::string containerNameCollision(const installer::Paths& paths, const std::string& path,
                                   const std::string& name) {
  const std::string want(sys::TrimSpace(name));
  if (want.empty()) return "";
  return firstOtherProfile(paths, path, [&](const std::string&, const installer::ProfileEnv* env) {
    if (env == nullptr) return false;
    auto it = env->find("CONTAINER_NAME");
    return it != env->end() && sys::TrimSpace(it->second) == want;
  });
}

std::string profileNameCollision(const installer::Paths& paths, const std::string& path,
                                 const std::string& name) {
  const std::string want(sys::TrimSpace(name));
  if (want.empty()) return "";
  return firstOtherProfile(
      paths, path, [&](const std::string& file, const installer::ProfileEnv* env) {
        // Named as the profile lists name it: PROFILE_NAME, else the file.
        std::string shown = file.substr(0, file.size() - std::string_view(".env").size());
        if (env != nullptr) {
          auto it = env->find("PROFILE_NAME");
          if (it != env->end() && !sys::TrimSpace(it->second).empty()) {
            shown = std::string(sys::TrimSpace(it->second));
          }
        }
        return sys::EqualFold(shown, want);
      });
}

std::string fieldCollision(const installer::Paths& paths, const std::string& path,
                           std::string_view key, const std::string& value) {
  if (key == "CONTAINER_NAME") {
    if (std::string other = containerNameCollision(paths, path, value); !other.empty()) {
      return "Another generated profile (" + other + ") already uses the container name " + value +
             ".";
    }
  } else if (key == "PROFILE_NAME") {
    if (std::string other = profileNameCollision(paths, path, value); !other.empty()) {
      return "Another generated profile (" + other + ") is already named " + value +
             ". Choose a different name.";
    }
  }
  return "";
}

FieldValue CheckFieldEdit(const std::string& home, const std::string& path, std::string_view key,
                          std::string_view raw) {
  FieldValue v = validateFieldValue(key, raw);
  if (!v.Err.empty()) return v;
  if (std::string refusal = fieldCollision(installer::Resolve(home), path, key, v.Value);
      !refusal.empty()) {
    return Refuse(std::move(refusal));
  }
  return v;
}

EditResult ApplyProfileEdit(const std::string& home, const std::string& path,
                            const std::string& key, const std::string& raw) {
  const installer::Paths paths = installer::Resolve(home);
  EditResult r;
  r.Path = path;
  r.Key = key;
  auto lock = installer::LockOperation(paths.StateRoot, installer::kStateLock, "profile edit");
  if (!lock.ok()) {
    r.Err = lock.error().message();
    return r;
  }
  if (sys::DirName(sys::CleanPath(path)) != sys::CleanPath(paths.GeneratedProfilesDir())) {
    return Refused(std::move(r),
                   "Refusing to edit a profile outside the generated profiles directory.");
  }
  if (!IsEditable(key)) return Refused(std::move(r), "That field is not editable.");
  // Read once, from the profile folder: the values checked and the text the
  // new value goes into are the same bytes.
  installer::ProfileInRoot read =
      installer::LoadProfileInRoot(path, paths.ProfilesDir(), /*keep_text=*/true);
  if (read.Outside || !read.ReadErr.empty()) {
    return Refused(std::move(r),
                   "The profile could not be read: " + (read.Outside ? read.Err : read.ReadErr));
  }
  if (!read.Env)
    return Refused(std::move(r), "The profile could not be parsed and cannot be edited.");
  installer::ProfileEnv* env = &*read.Env;
  if (!installer::ValidateLaunchProfile(*env).ok()) {
    return Refused(std::move(r),
                   "The profile is invalid (required launch keys missing) and cannot be edited.");
  }
  if (auto it = env->find(key); it != env->end()) r.OldValue = it->second;
  FieldValue checked = validateFieldValue(key, raw);
  if (!checked.Err.empty()) return Refused(std::move(r), checked.Err);
  r.NewValue = checked.Value;
  // The message is built before the record moves: the order in which call
  // arguments are evaluated is the compiler's choice.
  if (std::string message = fieldCollision(paths, path, key, r.NewValue); !message.empty()) {
    return Refused(std::move(r), std::move(message));
  }
  std::vector<KeyChange> changes;
  if (key == "MODEL") {
    changes = modelChanges(*env, r.NewValue, installer::ResolveForHome(home).ModelRoot);
  }
  if (changes.empty()) changes = {{key, r.OldValue, r.NewValue}};
  std::vector<installer::ProfileValue> values;
  for (const auto& c : changes) {
    (*env)[c.Key] = c.New;
    values.push_back({c.Key, c.New});
  }
  if (auto valid = installer::ValidateLaunchProfile(*env); !valid.ok()) {
    return Refused(std::move(r),
                   "The edit would make the profile invalid: " + valid.error().message());
  }
  // Written by the rule the profile is read by: the line in effect takes the
  // new value, so what is saved is what is read.
  auto text = installer::SetProfileValues(read.Text, values);
  if (!text.ok()) {
    return Refused(std::move(r), "The profile could not be written: " + text.error().message());
  }
  // Replaced through a temporary file that takes the old file's mode: a failed
  // write leaves the profile as it was, never half written.
  if (auto wrote = sys::ReplaceFileKeepingMode(path, *text, 0644); !wrote.ok()) {
    return Refused(std::move(r), "The profile could not be written: " + wrote.error().message());
  }
  r.Wrote = true;
  r.Carried.assign(changes.begin() + 1, changes.end());
  return r;
}

}  // namespace varnex::runtimeops
