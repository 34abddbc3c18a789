/*
 * Grades the built-in recipes for a host, and turns one recipe and a typed name into a profile
 * file that has been read back and validated. Preview and creation work out names alike: the
 * generated-profiles folder is scanned into a TakenNames, a forced recipe's name is marked, and
 * resolveFreeProfileName picks the first free candidate. The writing itself is left to
 * installer::GenerateProfile, whose output goes through checkWrittenProfile before success is
 * reported. Nothing is remembered between calls, so a scan is only as fresh as the moment it was
 * taken.
 */
#include "internal/runtimeops/recipe_profiles.hpp"

#include <unistd.h>

#include "internal/installer/launch/launch.hpp"
#include "internal/runtimeops/profile_files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {

// The highest numeric suffix the free-name search tries.
constexpr int kMaxNameSuffix = 1000;

// The prefix goes on before sanitizing, so the cleaning covers the whole container name.
std::string ContainerFor(const std::string& name) {
  return installer::SanitizeProfileToken("vllm-" + name);
}

// A missing key and a key with an empty value look the same to the caller.
std::string Value(const installer::ProfileEnv& env, const char* key) {
  auto it = env.find(key);
  return it == env.end() ? std::string() : it->second;
}

RecipeProfileResult Failed(std::string err) {
  RecipeProfileResult r;
  r.Err = std::move(err);
  return r;
}

}  // namespace

// The recommended id comes from the host class alone, so the flag is independent of the grade each
// row gets.
std::vector<RecipeOption> ListRecipeOptions(const installer::HWFacts& hw) {
  const std::string recommended = installer::RecommendedRecipeID(hw.Class);
  std::vector<RecipeOption> out;
  for (const auto& r : installer::BuiltinRecipes()) {
    const installer::RecipeGrade grade = installer::RecipeStatus(r, hw);
    RecipeOption o;
    o.ID = r.ID;
    o.Label = r.Label;
    o.Description = r.Description;
    o.ModelSource = r.ModelSource;
    o.Image = r.Image;
    o.Quantization = r.Quantization;
    o.DType = r.DType;
    o.TPSize = r.TPSize;
    // The mask depends on TPSize: with the built-in recipes "2" resolves to "0,1". A recipe
    // without the template keeps the empty default.
    if (auto it = r.Raw.find("ZE_AFFINITY_MASK_TEMPLATE"); it != r.Raw.end()) {
      o.ZEAffinity = installer::ResolveZEMask(installer::atoiOr0(r.TPSize), it->second);
    }
    o.Port = r.Port;
    o.Notes = r.Notes;
    o.Warnings = r.Warnings;
    o.Status = grade.Kind;
    o.StatusReason = grade.Reason;
    o.Recommended = r.ID == recommended;
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<RecipeOption> ListBuiltinModelOptions(const installer::HWFacts& hw) {
  std::vector<RecipeOption> out;
  // The returned vector lives until the loop ends, so its rows can be moved out instead of copied.
  for (auto& o : ListRecipeOptions(hw)) {
    if (builtinModelExcludedIDs.count(o.ID) > 0 || installer::isPlaceholderModelSource(o.ModelSource)) {
      continue;
    }
    out.push_back(std::move(o));
  }
  return out;
}

FreeProfileName resolveFreeProfileName(const std::string& name, const TakenNames& taken) {
  if (taken.Free(name, ContainerFor(name))) return {name, false, true};
  for (int n = 2; n <= kMaxNameSuffix; ++n) {
    std::string candidate = name + "-" + std::to_string(n);
    if (taken.Free(candidate, ContainerFor(candidate))) return {candidate, true, true};
  }
  return {"", false, false};
}

// Takes charge of the file at `path`: on either failure it is unlinked before the error is
// returned. On success the parsed keys are handed back, so the caller needs no second load.
sys::Result<installer::ProfileEnv> checkWrittenProfile(const std::string& path) {
  // The folder must never keep a profile that the start would reject.
  auto env = installer::LoadProfileEnv(path);
  if (!env.ok()) {
    ::unlink(path.c_str());
    return sys::Error("The generated profile could not be parsed: " + path);
  }
  // A file can parse and still lack what a launch needs, such as a blank GPU_MEMORY_UTILIZATION.
  if (auto valid = installer::ValidateLaunchProfile(*env); !valid.ok()) {
    ::unlink(path.c_str());
    return sys::Error("The generated profile is invalid (required launch keys missing): " +
                      valid.error().message());
  }
  return env;
}

RecipeProfileNames ResolveRecipeProfileNames(const std::string& home, const std::string& raw,
                                             bool forced) {
  const installer::Paths paths = installer::ResolveWith(home, "", "");
  return ResolveRecipeProfileNamesIn(paths, scanGeneratedProfiles(paths), raw, forced);
}

RecipeProfileNames ResolveRecipeProfileNamesIn(const installer::Paths& paths,
                                               const TakenNames& taken, const std::string& raw,
                                               bool forced) {
  RecipeProfileNames out;
  std::string name = installer::SanitizeProfileToken(sys::TrimSpace(raw));
  // Tested before marking and suffixing, either of which would turn an empty name into a non-empty
  // one.
  if (name.empty()) {
    out.Invalid = true;
    return out;
  }
  // A forced recipe's profile is written under its marked name: the name
  // shown is the name written.
  if (forced) name = installer::OverrideProfileName(name);
  FreeProfileName free = resolveFreeProfileName(name, taken);
  // With nothing free the preview still shows the plain name; creation refuses.
  out.Name = free.Found ? free.Name : name;
  out.Suffixed = free.Suffixed;
  // File, path and container all derive from the final name, so they agree: a taken "WORK" gives
  // WORK-2.env and vllm-WORK-2.
  out.FileName = out.Name + ".env";
  out.Path = sys::JoinPath(paths.GeneratedProfilesDir(), out.FileName);
  out.Container = ContainerFor(out.Name);
  return out;
}

RecipeProfileResult CreateRecipeProfile(const std::string& home, const std::string& recipe_id,
                                        const std::string& raw_name, const installer::HWFacts& hw,
                                        bool override_) {
  RecipeProfileOptions o;
  o.Home = home;
  o.RecipeID = recipe_id;
  o.RawName = raw_name;
  o.HW = hw;
  // This picks up a model root configured in the home's config.env.
  o.Paths = installer::ResolveForHome(home);
  o.Override = override_;
  return CreateRecipeProfileWith(o);
}

// The recipe, the typed name and the free-name search are settled before generation, so a refusal
// there leaves no new profile behind.
RecipeProfileResult CreateRecipeProfileWith(const RecipeProfileOptions& o) {
  auto recipe = installer::BuiltinRecipe(o.RecipeID);
  if (!recipe.ok()) return Failed("The selected recipe could not be loaded: " + o.RecipeID);

  // An empty name, and one the listings would never show (a hidden file),
  // are refused.
  const TypedProfileName typed = CheckTypedProfileName(o.RawName);
  if (!typed.Refusal.empty()) return Failed(typed.Refusal);
  // The override marks the name of a recipe it forces before a free one is
  // looked for, so the name found is the name written.
  const bool forced =
      o.Override && installer::RecipeStatus(*recipe, o.HW).Kind == installer::kRecipeOverrideRequired;
  const std::string name = forced ? installer::OverrideProfileName(typed.Name) : typed.Name;
  // A blank state root means no paths were given: the whole object is replaced, including any
  // model root set in it.
  const installer::Paths paths =
      sys::TrimSpace(o.Paths.StateRoot).empty() ? installer::ResolveForHome(o.Home) : o.Paths;

  const TakenNames taken = scanGeneratedProfiles(paths);
  // The result only decides whether to refuse early; the name reported later is the one generation
  // returns.
  FreeProfileName free = resolveFreeProfileName(name, taken);
  if (!free.Found) {
    return Failed("Could not find a free profile name or container name. Choose a different name.");
  }
  std::string now(sys::TrimSpace(o.Now));
  if (now.empty()) now = nowRFC3339();

  installer::ProfileGenOptions gen;
  gen.Recipe = *recipe;
  gen.HW = o.HW;
  gen.Paths = paths;
  // Generation finds the free name itself, by the same rule: the typed name
  // goes in as typed and cleaned, marked there when the override forces it.
  gen.ProfileName = typed.Name;
  gen.Override = o.Override;
  gen.AllowRemoteModel = o.AllowHFFallback;
  gen.AllowMissingImage = o.AllowMissingImage;
  gen.ModelMissingWay = o.ModelMissingWay;
  gen.OverrideWay = o.OverrideWay;
  gen.Prober = o.Prober;
  gen.GeneratedAt = now;
  installer::ProfileGenResult made = installer::GenerateProfile(gen);
  // The flag separates refusals that Override would get past from the others; a model that is not
  // downloaded leaves it false.
  if (made.Refused) {
    RecipeProfileResult refused = Failed(made.RefusalMsg);
    refused.OverrideWouldForce = made.Refusal == installer::kRefusalOverrideNeeded ||
                                 made.Refusal == installer::kRefusalQuantUnsupported;
    return refused;
  }

  auto env = checkWrittenProfile(made.ProfilePath);
  if (!env.ok()) return Failed(env.error().message());
  RecipeProfileResult r;
  r.Wrote = true;
  r.ProfilePath = made.ProfilePath;
  r.ProfileName = made.ProfileName;
  r.Model = made.Model;
  r.Image = made.Image;
  // Taken from the file rather than from the recipe, so the caller sees the values a launch will
  // read.
  r.Container = Value(*env, "CONTAINER_NAME");
  r.Port = Value(*env, "PORT");
  // Compared with the marked name, so the mark alone does not count: for a forced "x",
  // "x_OVERRIDE" is not suffixed but "x_OVERRIDE-2" is.
  r.Suffixed = made.ProfileName != name;
  return r;
}

}  // namespace varnex::runtimeops
