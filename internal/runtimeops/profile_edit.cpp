#include "internal/runtimeops/profile_edit.hpp"

#include <array>
#include <functional>

#include "internal/installer/launch/launch.hpp"
#include "internal/installer/launch/profile_read.hpp"
#include "internal/installer/launch/profile_rules.hpp"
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

FieldValue Refuse(std::string msg) { return {"", std::move(msg), ""}; }

std::string valueOf(const installer::ProfileEnv& env, const std::string& key) {
  auto it = env.find(key);
  return it == env.end() ? std::string() : it->second;
}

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

FieldValue validateFieldValue(std::string_view key, std::string_view raw) {
  const installer::ProfileValueCheck c = installer::CheckProfileValue(key, raw);
  return {c.Value, c.Err, c.Note};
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
  return installer::ScanTakenNames(paths, path).NameHolder(name);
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

namespace {

// The whole judgement of a typed value for the profile at `path`, whose
// values are `env`: the key's rule, judged with the profile's other values
// and the model root of `home`, then the names other profiles have.
FieldValue judgeEdit(const std::string& home, const installer::Paths& paths,
                     const std::string& path, const installer::ProfileEnv& env,
                     std::string_view key, std::string_view raw) {
  installer::ProfileRuleFacts facts;
  facts.ModelRoot = installer::ResolveForHome(home).ModelRoot;
  facts.TPSize = valueOf(env, "TP_SIZE");
  facts.ZEMask = valueOf(env, "ZE_AFFINITY_MASK");
  const installer::ProfileValueCheck c = installer::CheckProfileValue(key, raw, facts);
  if (!c.Err.empty()) return Refuse(c.Err);
  // A value the rule took keeps its normalised form beside the collision's
  // refusal: the edit's record names what was asked.
  return {c.Value, fieldCollision(paths, path, key, c.Value), c.Note};
}

}  // namespace

FieldValue CheckFieldEdit(const std::string& home, const std::string& path, std::string_view key,
                          std::string_view raw) {
  const installer::Paths paths = installer::Resolve(home);
  // The profile's other values, as the save reads them; a profile that
  // cannot be read is refused by the save itself.
  const installer::ProfileInRoot read = installer::LoadProfileInRoot(path, paths.ProfilesDir());
  static const installer::ProfileEnv kNone;
  FieldValue v = judgeEdit(home, paths, path, read.Env ? *read.Env : kNone, key, raw);
  if (!v.Err.empty()) v.Value.clear();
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
  FieldValue checked = judgeEdit(home, paths, path, *env, key, raw);
  r.NewValue = checked.Value;
  if (!checked.Err.empty()) return Refused(std::move(r), checked.Err);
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
