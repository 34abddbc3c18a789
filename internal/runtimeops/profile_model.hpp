#pragma once

// A change of a profile's MODEL carries the keys that describe the model:
// its served name, repository id, folder and revision follow it as profile
// generation writes them for the new model, and a repository id takes the
// container out of offline mode.

#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/launch/launch.hpp"

namespace varnex::runtimeops {

/// One key a profile edit writes: its value before (as the profile reads;
/// "" when absent) and after.
struct KeyChange {
  std::string Key;
  std::string Old;
  std::string New;

  bool operator==(const KeyChange&) const = default;
};

/// The keys a change of `env`'s MODEL to `model` writes, MODEL first, then
/// SERVED_MODEL_NAME, MODEL_SOURCE, MODEL_LOCAL_SLUG and MODEL_REVISION as
/// generation writes them for that model (installer::modelKeysFor), and for
/// a repository id EXTRA_DOCKER_ENVS without its offline words; only the
/// keys whose value changes. A folder below the model root (`model_root` on
/// the host) gives its repository id and revision from its "model.json"
/// (unknown without one). A MODEL that stays the same changes nothing.
std::vector<KeyChange> modelChanges(const installer::ProfileEnv& env, std::string_view model,
                                    const std::string& model_root);

/// What ApplyProfileEdit would write when MODEL of the generated profile at
/// `path` is set to `raw` in the default state root of `home`: modelChanges
/// for the checked value. Empty when the profile cannot be read or the value
/// is refused (the edit then says why). Changes nothing.
std::vector<KeyChange> PlanModelChange(const std::string& home, const std::string& path,
                                       const std::string& raw);

}  // namespace varnex::runtimeops
