#pragma once

// Profiles from the built-in recipes: the recipe lists with their grade on
// this host, a preview of the names a typed name gets, and creation through
// profile generation with a read-back of what was written.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/hostfacts/hwfacts.hpp"
#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/installer/launch/launch.hpp"
#include "internal/installer/models/profilegen.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/runtimeops/profile_files.hpp"

namespace varnex::runtimeops {

/// One row of a recipe list; all but ZEAffinity and the last three fields
/// are copied from the recipe.
struct RecipeOption {
  std::string ID;
  std::string Label;
  std::string Description;
  std::string ModelSource;
  std::string Image;
  std::string Quantization;
  std::string DType;
  std::string TPSize;
  std::string ZEAffinity;  ///< the resolved mask; "" without ZE_AFFINITY_MASK_TEMPLATE
  std::string Port;
  std::string Notes;
  std::string Warnings;
  installer::RecipeStatusKind Status;
  std::string StatusReason;
  bool Recommended = false;  ///< the host class's recommended recipe (even when OVERRIDE_REQUIRED)

  bool operator==(const RecipeOption&) const = default;
};

/// Every built-in recipe in catalogue order, graded for `hw`.
std::vector<RecipeOption> ListRecipeOptions(const installer::HWFacts& hw);

/// The recipes that install a real model: ListRecipeOptions without "custom",
/// "single-b70-small-fp8-placeholder" and placeholder model sources.
std::vector<RecipeOption> ListBuiltinModelOptions(const installer::HWFacts& hw);

/// The two recipe ids that never appear among the built-in models.
inline const std::set<std::string, std::less<>> builtinModelExcludedIDs = {
    "custom", "single-b70-small-fp8-placeholder"};

/// The names a typed profile name gets.
struct RecipeProfileNames {
  std::string Name;       ///< the chosen name (the plain one when none is free)
  std::string FileName;   ///< Name + ".env"
  std::string Path;       ///< in the generated-profiles folder
  std::string Container;  ///< sanitized "vllm-" + Name
  bool Invalid = false;   ///< nothing was left after sanitizing; the rest is empty
  bool Suffixed = false;  ///< a numeric suffix was needed

  bool operator==(const RecipeProfileNames&) const = default;
};

/// Previews the names for `raw` under the default roots of `home`; `forced`
/// for a recipe only the override writes (graded OVERRIDE_REQUIRED), whose
/// name is marked (installer::OverrideProfileName) before a free one is
/// looked for, as creation marks it. Changes nothing.
RecipeProfileNames ResolveRecipeProfileNames(const std::string& home, const std::string& raw,
                                             bool forced = false);

/// The same preview against names already read from the generated-profiles
/// folder of `paths` (`scanGeneratedProfiles`): reads nothing, so a preview
/// drawn at every key costs no folder read.
RecipeProfileNames ResolveRecipeProfileNamesIn(const installer::Paths& paths,
                                               const TakenNames& taken, const std::string& raw,
                                               bool forced = false);

/// The input of a creation.
struct RecipeProfileOptions {
  std::string Home;
  std::string RecipeID;
  std::string RawName;             ///< the name as typed
  installer::HWFacts HW;           ///< the host, for grading
  installer::Paths Paths;          ///< resolved for Home when the state root is blank
  bool Override = false;           ///< generation's Override
  bool AllowHFFallback = false;    ///< generation's AllowRemoteModel
  bool AllowMissingImage = false;  ///< passed to generation unchanged
  std::string ModelMissingWay;     ///< passed to generation unchanged
  std::string OverrideWay;         ///< passed to generation unchanged
  const installer::ImageProber* Prober = nullptr;  ///< passed to generation unchanged
  std::string Now;  ///< time stamp; blank means the current local time
};

/// The outcome of a creation; on failure only Err (and OverrideWouldForce)
/// is set.
struct RecipeProfileResult {
  std::string ProfilePath;
  std::string ProfileName;
  std::string Container;  ///< CONTAINER_NAME as read back from the file
  std::string Model;
  std::string Image;
  std::string Port;       ///< PORT as read back from the file
  bool Suffixed = false;  ///< the free-name search added a numeric suffix
  bool Wrote = false;     ///< a valid profile file exists now
  std::string Err;        ///< the sentence for the user; "" on success
  /// Generation refused what only the override forces (a recipe graded
  /// OVERRIDE_REQUIRED, an image that does not list the quantisation).
  bool OverrideWouldForce = false;

  bool operator==(const RecipeProfileResult&) const = default;
};

/// CreateRecipeProfileWith for `home` with the roots of ResolveForHome,
/// `override_` (it forces a recipe graded OVERRIDE_REQUIRED or an image that
/// does not list the quantisation) and every other option off (no remote
/// model, no missing image, no prober, the current time).
RecipeProfileResult CreateRecipeProfile(const std::string& home, const std::string& recipe_id,
                                        const std::string& raw_name, const installer::HWFacts& hw,
                                        bool override_ = false);

/// Creates a profile from a built-in recipe under a name free as a file, as
/// a name another profile goes by and as a container ("_OVERRIDE" added
/// first for a recipe the override forces), then reads it back with the launch rules and removes
/// it again when it would not launch. The new profile is not made active.
RecipeProfileResult CreateRecipeProfileWith(const RecipeProfileOptions& o);

/// Reads back a profile that generation wrote and checks it with the launch
/// rules; a file that does not load or validate is removed and the sentence
/// for the user returned.
sys::Result<installer::ProfileEnv> checkWrittenProfile(const std::string& path);

/// The first of `name`, `name`-2 ... `name`-1000 that no profile goes by or
/// has as its file, and whose sanitized "vllm-<candidate>" no profile has as
/// its container (TakenNames::Free).
struct FreeProfileName {
  std::string Name;  ///< "" when none was found
  bool Suffixed = false;
  bool Found = false;
};
FreeProfileName resolveFreeProfileName(const std::string& name, const TakenNames& taken);

}  // namespace varnex::runtimeops
