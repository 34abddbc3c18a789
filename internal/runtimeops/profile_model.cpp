/*
 * Works out which keys of a profile change together with MODEL, and writes nothing itself.
 * PlanModelChange checks the raw value, loads the profile and passes both to modelChanges, which
 * tells a folder from a repository id, looks up a folder's recorded repository and compares the
 * derived keys with the profile. MODEL holds the container's path, while "model.json" is read
 * below the host's model_root.
 */
#include "internal/runtimeops/profile_model.hpp"

#include "internal/installer/launch/profile_rules.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/models/profilegen.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {

std::string valueOf(const installer::ProfileEnv& env, const std::string& key) {
  auto it = env.find(key);
  return it == env.end() ? std::string() : it->second;
}

// The folder below the container's model root that `model` names; "" for a
// repository id.
std::string folderOf(const installer::ProfileEnv& env, std::string_view model) {
  std::string root(sys::TrimSpace(valueOf(env, "MODEL_ROOT_CONTAINER")));
  if (root.empty()) root = "/models";
  if (!installer::isLocalModelPath(model, root)) return "";
  const std::string_view m = sys::TrimSpace(model);
  // "/models/" is cut off even when MODEL_ROOT_CONTAINER names another root: with root "/data",
  // both "/models/a" and "/data/a" give "a".
  const std::string prefix = m.starts_with("/models/") ? "/models/" : root + "/";
  return std::string(m.substr(prefix.size()));
}

}  // namespace

std::vector<KeyChange> modelChanges(const installer::ProfileEnv& env, std::string_view model,
                                    const std::string& model_root) {
  const std::string next(sys::TrimSpace(model));
  const std::string current = valueOf(env, "MODEL");
  if (next == sys::TrimSpace(current)) return {};

  const std::string folder = folderOf(env, next);
  // A folder starts without a source, so one with no readable "model.json" clears the old
  // repository and revision instead of keeping them.
  std::string source = folder.empty() ? next : "";
  std::string revision;
  // A folder's repository is what its download recorded; one that climbs
  // out of the model root is not read.
  bool climbs = false;
  // Whole parts are compared, so a folder named "a..b" does not count as climbing.
  for (const auto& part : sys::Split(folder, "/")) climbs = climbs || part == "..";
  if (!folder.empty() && !climbs && !sys::TrimSpace(model_root).empty()) {
    if (auto json = installer::readModelJSON(sys::JoinPath(model_root, folder)); json) {
      source = std::string(sys::TrimSpace(json->RepoID));
      revision = json->Revision;
    }
  }
  const installer::ModelKeys keys = installer::modelKeysFor(next, source, folder, revision);

  std::vector<KeyChange> out = {{"MODEL", current, next}};
  auto change = [&](const std::string& key, const std::string& value) {
    const std::string old = valueOf(env, key);
    // An absent key reads as "", so an empty new value adds no line for it.
    if (sys::TrimSpace(old) != sys::TrimSpace(value)) out.push_back({key, old, value});
  };
  change("SERVED_MODEL_NAME", keys.Served);
  change("MODEL_SOURCE", keys.Source);
  change("MODEL_LOCAL_SLUG", keys.Slug);
  change("MODEL_REVISION", keys.Revision);
  // A repository id is fetched by the server: an offline container cannot.
  if (folder.empty()) {
    const std::string envs = valueOf(env, "EXTRA_DOCKER_ENVS");
    // The old words are rejoined with single spaces so that spacing alone is no change;
    // "HF_HUB_OFFLINE=1 X=1" becomes "X=1".
    if (installer::withoutOfflineWords(envs) != sys::Join(sys::Fields(envs), " ")) {
      out.push_back({"EXTRA_DOCKER_ENVS", envs, installer::withoutOfflineWords(envs)});
    }
  }
  return out;
}

std::vector<KeyChange> PlanModelChange(const std::string& home, const std::string& path,
                                       const std::string& raw) {
  const std::string model_root = installer::ResolveForHome(home).ModelRoot;
  const installer::ProfileValueCheck checked = installer::CheckModelValue(raw, model_root);
  if (!checked.Err.empty()) return {};
  auto env = installer::LoadProfileEnv(path);
  if (!env.ok()) return {};
  // The checked value is passed on, not `raw`.
  return modelChanges(*env, checked.Value, model_root);
}

}  // namespace varnex::runtimeops
