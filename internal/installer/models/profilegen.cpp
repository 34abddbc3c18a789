/*
 * Turns a recipe into an .env launch profile, a text file of quoted KEY=value lines, and stores it
 * under a free name. Generation grades the recipe, then settles the name, device mask, model
 * reference and image in that order, gathering warnings on the way and stopping at a refusal. Once
 * the checks pass, the values are rendered and written by exclusive create, moving on to the next
 * numbered name when the file already exists. The preview shares the name building and the
 * free-name search but writes nothing. One result struct travels through the whole run, so a
 * refusal still carries the fields filled before it.
 */
#include "internal/installer/models/profilegen.hpp"

#include <cerrno>

#include "internal/installer/images/image_cache.hpp"
#include "internal/installer/images/imageref.hpp"
#include "internal/installer/launch/profile_rules.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

// A missing key and an empty value look the same to the caller. Code that must tell them apart
// searches the raw map itself, as the affinity mask step does.
std::string RawValue(const Recipe& r, const std::string& key) {
  auto it = r.Raw.find(key);
  return it == r.Raw.end() ? std::string() : it->second;
}

bool IsBlank(std::string_view s) { return sys::TrimSpace(s).empty(); }

// A value that is only whitespace takes the fallback, but any other value comes back untrimmed,
// with its surrounding spaces kept.
std::string OrDefault(const std::string& value, const char* fallback) {
  return IsBlank(value) ? std::string(fallback) : value;
}

// The search text must not be empty: an empty match is found at the same position every time and
// the loop would never end. Inserted text is not searched again within one call, so a replacement
// that contains the search text is harmless.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t at = text.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out.append(to);
    pos = at + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// A written profile line: KEY="value" (or with single quotes), unescaped.
void Line(std::string& out, std::string_view key, std::string_view value, char quote = '"') {
  out.append(key).append("=");
  out += quote;
  out.append(value);
  out += quote;
  out += '\n';
}

// A blank value leaves the key out of the file altogether, whereas Line writes it with empty
// quotes. Choosing between the two decides whether a reader of the profile sees an unset key or an
// empty one.
void LineIfSet(std::string& out, std::string_view key, std::string_view value, char quote = '"') {
  if (!IsBlank(value)) Line(out, key, value, quote);
}

// Takes the result by value and hands it back marked, so whatever was filled in before the
// refusal, such as the status or the mask, still reaches the caller. Callers move their result in
// and must return at once.
ProfileGenResult Refuse(ProfileGenResult r, ProfileRefusal code, std::string msg) {
  r.Refused = true;
  r.Refusal = code;
  r.RefusalMsg = std::move(msg);
  return r;
}

}  // namespace

// The id goes in first and the name second, so a "{name}" inside the id would be replaced too.
// With the template "vllm-{name}" and the name "demo-2" the result is "vllm-demo-2".
std::string renderRecipeTemplate(std::string_view tmpl, std::string_view id,
                                 std::string_view name) {
  return ReplaceAll(ReplaceAll(tmpl, "{id}", id), "{name}", name);
}

// Only these exact spellings count. A word such as "HF_HUB_OFFLINE=true" is not recognised, and
// both callers below inherit that.
bool isOfflineEnvWord(std::string_view word) {
  return word == "HF_HUB_OFFLINE=1" || word == "TRANSFORMERS_OFFLINE=1";
}

bool recipeForcesOffline(const Recipe& recipe) {
  for (const auto& word : sys::Fields(recipe.ExtraDockerEnvs)) {
    if (isOfflineEnvWord(word)) return true;
  }
  return false;
}

// Rebuilds the list from its words, so "A=1 HF_HUB_OFFLINE=1 B=2" becomes "A=1 B=2", and the
// original spacing between words is not kept.
std::string withoutOfflineWords(std::string_view envs) {
  std::vector<std::string> kept;
  for (auto& word : sys::Fields(envs)) {
    if (!isOfflineEnvWord(word)) kept.push_back(std::string(word));
  }
  return sys::Join(kept, " ");
}

// The served name is set in two cases: an explicit one wins, otherwise the source is used when the
// model is something else, such as a container path. Model "/models/demo" with source "org/demo"
// serves "org/demo". When model and source are equal it stays empty, and the rendered profile then
// has no SERVED_MODEL_NAME line.
ModelKeys modelKeysFor(std::string_view model, std::string_view source, std::string_view folder,
                       std::string_view revision, std::string_view served) {
  ModelKeys k;
  k.Source = std::string(sys::TrimSpace(source));
  k.Slug = std::string(sys::TrimSpace(folder));
  k.Revision = OrDefault(std::string(revision), "main");
  if (std::string chosen(sys::TrimSpace(served)); !chosen.empty()) {
    k.Served = chosen;
  } else if (sys::TrimSpace(model) != k.Source && !k.Source.empty()) {
    // The server announces the repository name rather than the container path.
    k.Served = k.Source;
  }
  return k;
}

// Builds the text from its arguments alone and touches no disk, so it can be called again for each
// candidate name. Keys that matter even when empty go through Line, optional ones through
// LineIfSet. Nothing is escaped, so a value must not contain the quote character that encloses it.
std::string renderProfileEnv(const Recipe& recipe, const ProfileEnvValues& v) {
  std::string out;
  out += "# Generated profile — recipe=" + recipe.ID +
         "  hw_class=" + (v.HWClass.empty() ? std::string("?") : v.HWClass) +
         "  generated_at=" + v.GeneratedAt + "\n";
  out += "# Concrete launch config (preserves the launch contract). Edit with care.\n";
  if (v.Overridden) {
    out += "# !!! OVERRIDE: requirements were UNMET (" + v.GradeReason +
           "). Verify the box can run this BEFORE launch. !!!\n";
  }
  if (!v.WarningsText.empty()) out += "# WARNING: " + v.WarningsText + "\n";
  if (!IsBlank(recipe.Warnings)) out += "# RECIPE_WARNINGS: " + recipe.Warnings + "\n";

  Line(out, "PROFILE_NAME", v.ProfileName);
  Line(out, "MODEL", v.Model);
  Line(out, "IMAGE", v.Image);
  Line(out, "CONTAINER_NAME", v.ContainerName);
  Line(out, "HOST", "0.0.0.0");
  Line(out, "PORT", OrDefault(recipe.Port, "8000"));
  Line(out, "TP_SIZE", OrDefault(recipe.TPSize, "1"));
  Line(out, "QUANTIZATION", recipe.Quantization);
  Line(out, "DTYPE", OrDefault(recipe.DType, "float16"));
  Line(out, "MAX_MODEL_LEN", recipe.MaxModelLen);
  Line(out, "MAX_BATCHED_TOKENS", recipe.MaxBatchedTokens);
  Line(out, "GPU_MEMORY_UTILIZATION", recipe.GPUMemoryUtilization);
  LineIfSet(out, "REASONING_PARSER", recipe.ReasoningParser);
  LineIfSet(out, "ZE_AFFINITY_MASK", v.ZEMask);
  Line(out, "TRUST_REMOTE_CODE", recipe.TrustRemoteCode ? "1" : "0");
  Line(out, "DISABLE_MM", recipe.DisableMM ? "1" : "0");
  // Single quotes here, and for the two other keys written this way below, let the value hold
  // double quotes, as JSON does, without ending early.
  LineIfSet(out, "MM_LIMIT_PER_PROMPT", recipe.MMLimitPerPrompt, '\'');
  LineIfSet(out, "TOOL_CALL_PARSER", recipe.ToolCallParser);
  LineIfSet(out, "CHAT_TEMPLATE", recipe.ChatTemplate);
  LineIfSet(out, "SERVED_MODEL_NAME", v.ServedName);
  Line(out, "MODEL_SOURCE", recipe.ModelSource);
  Line(out, "MODEL_REVISION", OrDefault(recipe.ModelRevision, "main"));
  LineIfSet(out, "MODEL_LOCAL_SLUG", v.Slug);
  Line(out, "RECIPE_ID", recipe.ID);
  Line(out, "RECIPE_LABEL", recipe.Label);
  Line(out, "GENERATED_AT", v.GeneratedAt);
  Line(out, "GENERATED_BY", v.Overridden ? "recipe_manager (OVERRIDE)" : "recipe_manager");
  LineIfSet(out, "HF_OVERRIDES", sys::TrimSpace(recipe.HFOverrides), '\'');
  LineIfSet(out, "DEFAULT_CHAT_TEMPLATE_KWARGS", sys::TrimSpace(recipe.DefaultChatTemplateKwargs),
            '\'');
  LineIfSet(out, "EXTRA_DOCKER_ENVS", sys::TrimSpace(recipe.ExtraDockerEnvs));
  LineIfSet(out, "EXTRA_VLLM_ARGS", sys::TrimSpace(recipe.ExtraVLLMArgs));
  if (!IsBlank(recipe.KVCacheDType)) {
    out += "# KV_CACHE_DTYPE=\"" + std::string(sys::TrimSpace(recipe.KVCacheDType)) +
           "\"   (recipe field; not yet wired into the launch contract)\n";
  }
  return out;
}

// Tries the base name, then "-2", "-3" and so on; any start below 2 means the bare base. A name is
// free only if its .env file is not seen on disk and the taken names allow both it and the
// container name derived from it. An empty container function passes an empty container name.
std::string firstFreeProfileName(const std::string& dir, const std::string& base, int from,
                                 int* next, const TakenNames& taken,
                                 const ContainerNameFor& container) {
  // A failure to look counts as free: the exclusive create settles it.
  int n = from < 2 ? 1 : from;
  while (true) {
    std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    if (!sys::PathExists(sys::JoinPath(dir, name + ".env")) &&
        taken.Free(name, container ? container(name) : std::string())) {
      // Hands back the number after the one chosen, so a caller that loses this name resumes past
      // it. After the bare "demo" it is 2, which makes the next try "demo-2".
      if (next != nullptr) *next = n + 1;
      return name;
    }
    n = n == 1 ? 2 : n + 1;
  }
}

// The existence check and the write are separate steps, so exclusive create has the final say.
// Only EEXIST leads to another try; any other error would likely repeat for each name and is
// returned.
sys::Result<std::string> createProfileFile(
    const std::string& dir, const std::string& base,
    const std::function<std::string(const std::string& name)>& render, const TakenNames& taken,
    const ContainerNameFor& container) {
  int next = 1;
  while (true) {
    std::string name = firstFreeProfileName(dir, base, next, &next, taken, container);
    // The text is rendered afresh for each candidate because the profile and container names
    // inside it must match the file name.
    auto wrote = sys::CreateExclusive(sys::JoinPath(dir, name + ".env"), render(name), 0644);
    if (wrote.ok()) return name;
    // Another writer took the name since it was checked: move on to the next
    // suffix rather than replace that file.
    if (!wrote.error().HasErrno(EEXIST)) return wrote.error();
  }
}

namespace {

// The profile's name before the free-name search: the typed name cleaned,
// or the recipe's template; "_OVERRIDE" added for a forced recipe.
std::string baseProfileName(const ProfileGenOptions& o, bool overridden) {
  const Recipe& recipe = o.Recipe;
  std::string name(sys::TrimSpace(o.ProfileName));
  if (name.empty()) {
    std::string tmpl = RawValue(recipe, "PROFILE_NAME_TEMPLATE");
    if (IsBlank(tmpl)) tmpl = recipe.ID;
    // No profile name exists yet at this point, so the recipe id stands in for both placeholders.
    name = renderRecipeTemplate(tmpl, recipe.ID, recipe.ID);
  }
  name = SanitizeProfileToken(name);
  // Cleaning can leave nothing of a name; the recipe id is then used as it is, without being
  // cleaned itself.
  if (name.empty()) name = recipe.ID;
  return overridden ? OverrideProfileName(name) : name;
}

// The container a profile of `recipe` named `name` gets.
ContainerNameFor containerFor(const Recipe& recipe) {
  std::string tmpl = RawValue(recipe, "CONTAINER_NAME_TEMPLATE");
  if (IsBlank(tmpl)) tmpl = "vllm-{name}";
  // The template and id are captured by value, so the returned function stays valid after the
  // recipe is gone.
  return [tmpl, id = recipe.ID](const std::string& name) {
    return SanitizeProfileToken(renderRecipeTemplate(tmpl, id, name));
  };
}

}  // namespace

// The marker is looked for anywhere in the name and in capitals: "demo" becomes "demo_OVERRIDE",
// while "demo_OVERRIDE" is left as it is, so applying this twice adds nothing.
std::string OverrideProfileName(std::string_view name) {
  std::string out(name);
  if (out.find("OVERRIDE") == std::string::npos) out += "_OVERRIDE";
  return out;
}

// The override suffix appears only when the override is both requested and required, the same
// condition generation uses. The base output receives the name before any number is added. Nothing
// is reserved, so a later generation can still end up with a higher number.
std::string PreviewProfileName(const ProfileGenOptions& o, std::string* base) {
  const bool overridden =
      o.Override && RecipeStatus(o.Recipe, o.HW).Kind == kRecipeOverrideRequired;
  const std::string name = baseProfileName(o, overridden);
  if (base != nullptr) *base = name;
  return firstFreeProfileName(o.Paths.GeneratedProfilesDir(), name, 1, nullptr,
                              ScanTakenNames(o.Paths), containerFor(o.Recipe));
}

std::string RunnerImageProber::CachedQuantList(const std::string& ref) const {
  return readImageCacheValue(paths_, ref, "QUANTIZATION_LIST");
}

ImagePresence RunnerImageProber::ImageInstalled(const std::string& ref) const {
  // Without a docker program no image is installed.
  if (runner_ == nullptr || !runner_->Look("docker").ok()) return {};
  return CheckImagePresence(ctx_, runner_, ref);
}

// Checks run before anything is created on disk, so those refusals leave no file or directory
// behind. Reordering them changes which refusal the caller sees first.
ProfileGenResult GenerateProfile(const ProfileGenOptions& o) {
  const Recipe& recipe = o.Recipe;
  ProfileGenResult r;
  const RecipeGrade grade = RecipeStatus(recipe, o.HW);
  r.Status = grade.Kind;
  // Refusals before rendering report the name as typed; rendering later replaces it with the final
  // one.
  r.ProfileName = o.ProfileName;

  // What only the override forces is refused last: every check it cannot
  // pass runs first, so the unsafe question is never asked of a profile
  // that would be refused for another reason after the yes.
  bool override_needed = false;
  if (grade.Kind == kRecipeOverrideRequired) {
    if (!o.Override) {
      override_needed = true;
    } else {
      r.Overridden = true;
    }
  }

  const std::string name = baseProfileName(o, r.Overridden);
  if (!name.empty() && name.front() == '.') {
    return Refuse(std::move(r), kRefusalWriteFailed,
                  "a profile name must not begin with \".\": " + name + " would be a hidden file");
  }
  // A typed name follows the rule of every name a user types.
  if (const TypedProfileName typed = CheckTypedProfileName(o.ProfileName);
      !typed.Name.empty() && !typed.Refusal.empty()) {
    return Refuse(std::move(r), kRefusalWriteFailed, typed.Refusal);
  }

  // The presence of the key decides here, not its content. Without it the mask stays empty and the
  // profile gets no ZE_AFFINITY_MASK line.
  if (auto it = recipe.Raw.find("ZE_AFFINITY_MASK_TEMPLATE"); it != recipe.Raw.end()) {
    r.ZEMask = ResolveZEMask(atoiOr0(recipe.TPSize), it->second);
    if (const ProfileValueCheck mask = CheckZEMask(r.ZEMask, OrDefault(recipe.TPSize, "1"));
        !mask.Err.empty()) {
      return Refuse(std::move(r), kRefusalWriteFailed, mask.Err);
    }
  }

  r.ModelSource = recipe.ModelSource;
  std::string slug;
  std::string host_dir;
  // A source that yields no slug leaves both strings empty, which rules out a local folder and
  // makes the refusal text say "(model root)" instead of a path.
  if (auto s = ModelSlug(recipe.ModelSource); s.ok()) {
    slug = s.Value;
    host_dir = sys::JoinPath(o.Paths.ModelRoot, slug);
  }
  std::vector<std::string> warnings;
  // A directory that is not a complete download (no "model.json", or files
  // that fail verification) cannot serve; when the caller allows the remote
  // model, the repository id is the better reference.
  // A folder that holds another repository with the same slug is no copy of
  // this model: the profile never points at it.
  // So is one whose owner nobody can read.
  const FolderHold hold = !slug.empty() && sys::IsDir(host_dir)
                              ? FolderHoldFor(host_dir, recipe.ModelSource)
                              : FolderHold{};
  const bool local_dir = !slug.empty() && sys::IsDir(host_dir) && !hold.Held();
  // Completeness matters only when a remote model is allowed. Without that permission an
  // incomplete folder is still used, since there is nothing to fall back to.
  if (local_dir && !(o.AllowRemoteModel && !LocalModelComplete(host_dir))) {
    r.Model = "/models/" + slug;
    r.LocalModel = true;
  } else {
    const std::string place = slug.empty()   ? std::string("(model root)")
                              : !hold.Held() ? host_dir
                                             : host_dir + " (" + hold.Text + ")";
    if (!o.AllowRemoteModel) {
      return Refuse(std::move(r), kRefusalModelMissing,
                    "local model not downloaded under " + place + ". " +
                        (IsBlank(o.ModelMissingWay) ? std::string("Download the model first.")
                                                    : o.ModelMissingWay));
    }
    r.Model = recipe.ModelSource;
    // Clearing the slug keeps MODEL_LOCAL_SLUG out of a profile that points at the remote
    // repository. The place text was built beforehand, so the refusal below can still name the
    // folder.
    slug.clear();
    warnings.push_back(
        "local model not downloaded — profile references the remote model repo id; download the "
        "model before launch for fully local startup");
    if (recipeForcesOffline(recipe)) {
      return Refuse(std::move(r), kRefusalModelMissing,
                    "local model not downloaded under " + place + ", and recipe '" + recipe.ID +
                        "' runs the container in offline mode (HF_HUB_OFFLINE/"
                        "TRANSFORMERS_OFFLINE) — a remote model repo id cannot resolve there. "
                        "Download the model first.");
    }
  }

  const ModelKeys keys = modelKeysFor(r.Model, recipe.ModelSource, slug, recipe.ModelRevision,
                                      RawValue(recipe, "SERVED_MODEL_NAME"));
  r.ServedModel = keys.Served;

  // Which image the profile runs, and whether it is there, come from
  // Docker's answers: a Docker that could not be asked is no answer, and no
  // profile is written on a guess.
  const auto unasked = [&r](const std::string& ref, const std::string& why) {
    return Refuse(std::move(r), kRefusalDockerUnasked,
                  "docker could not be asked whether " + ref +
                      " is installed, so no profile was written: " + why);
  };
  std::string image = recipe.Image;
  // The eager image is a preference, not a demand: if it is absent, or there is no prober to ask,
  // the stock image stays and a warning is added.
  if (recipe.PreferEagerImage && !IsBlank(recipe.EagerImage)) {
    const ImagePresence eager =
        o.Prober != nullptr ? o.Prober->ImageInstalled(recipe.EagerImage) : ImagePresence{};
    if (!eager.Err.empty()) return unasked(recipe.EagerImage, eager.Err);
    if (eager.Present) {
      image = recipe.EagerImage;
    } else {
      warnings.push_back("eager image '" + recipe.EagerImage + "' not built — using stock '" +
                         image + "' (no graph capture). Build it before launch");
    }
  }

  // Without a prober neither the presence of the image nor its quant support is checked, and no
  // warning says so.
  if (o.Prober != nullptr) {
    const std::string& quant = recipe.Quantization;
    const ImagePresence installed = o.Prober->ImageInstalled(image);
    if (!installed.Err.empty()) return unasked(image, installed.Err);
    if (installed.Present) {
      const std::string support = quantSupport(o.Prober->CachedQuantList(image), quant);
      if (support == "0") {
        // When an override is already known to be needed, this refusal is held back, because the
        // one further down asks for that same override. Otherwise an unlisted quant needs the
        // override even if the recipe's grade does not.
        if (!o.Override && !override_needed) {
          return Refuse(
              std::move(r), kRefusalQuantUnsupported,
              "image " + image + " does not list quant '" + quant + "'. " +
                  (IsBlank(o.OverrideWay) ? std::string("Use override to force.") : o.OverrideWay));
        }
        warnings.push_back("image does NOT list quant '" + quant + "' (forced by override)");
      } else if (support != "1") {
        warnings.push_back("quant '" + quant + "' support UNKNOWN in " + image +
                           " (introspection unavailable)");
      }
    } else {
      if (!o.AllowMissingImage) {
        return Refuse(std::move(r), kRefusalImageMissing,
                      "recipe image not installed: " + image + ". " + AcquireRemediation(image));
      }
      warnings.push_back("recipe image NOT installed (" + image + ") — " +
                         AcquireRemediation(image));
    }
  }

  if (override_needed) {
    return Refuse(
        std::move(r), kRefusalOverrideNeeded,
        "recipe '" + recipe.ID + "' is OVERRIDE_REQUIRED (" + grade.Reason + "). " +
            (IsBlank(o.OverrideWay) ? std::string("Re-run with override to force (unsafe).")
                                    : o.OverrideWay));
  }

  const std::string warnings_text = sys::Join(warnings, "; ");
  // A warning holding "; " itself becomes two entries, as the header line reads.
  if (!warnings_text.empty()) r.Warnings = sys::Split(warnings_text, "; ");

  // The model and the image are written by the rules every writer of a
  // profile follows: a reference Docker would take as ":latest", or a model
  // the download would refuse, is never written.
  if (const ProfileValueCheck model = CheckModelValue(r.Model, o.Paths.ModelRoot);
      !model.Err.empty()) {
    return Refuse(std::move(r), kRefusalWriteFailed, "MODEL " + r.Model + ": " + model.Err);
  }
  if (auto ok = CheckImageRef(image); !ok.ok()) {
    return Refuse(std::move(r), kRefusalWriteFailed, ok.error().message());
  }

  r.Image = image;
  const std::string generated_at = IsBlank(o.GeneratedAt) ? "unknown" : o.GeneratedAt;
  const std::string dir = o.Paths.GeneratedProfilesDir();
  const ContainerNameFor container = containerFor(recipe);
  // One snapshot of the taken names serves both the first search and the creation, so only the
  // exclusive create notices a profile file added in between.
  const TakenNames taken = ScanTakenNames(o.Paths);

  // Writes name, path and content straight into the result. The last call therefore decides what
  // the caller gets, and that call is for the name actually created.
  auto render = [&](const std::string& final_name) {
    r.ProfileName = final_name;
    r.ProfilePath = sys::JoinPath(dir, final_name + ".env");
    ProfileEnvValues v;
    v.HWClass = o.HW.Class;
    v.ProfileName = final_name;
    v.Model = r.Model;
    v.Image = image;
    v.ContainerName = container(final_name);
    v.ZEMask = r.ZEMask;
    v.ServedName = r.ServedModel;
    v.Slug = keys.Slug;
    v.Overridden = r.Overridden;
    v.GradeReason = grade.Reason;
    v.WarningsText = warnings_text;
    v.GeneratedAt = generated_at;
    r.Content = renderProfileEnv(recipe, v);
  };

  const std::string first = firstFreeProfileName(dir, name, 1, nullptr, taken, container);
  // A container the start and the stop would refuse to touch is never written.
  if (const ProfileValueCheck c = CheckProfileValue("CONTAINER_NAME", container(first));
      !c.Err.empty()) {
    return Refuse(std::move(r), kRefusalWriteFailed, c.Err);
  }
  // Rendering before any disk work gives a refusal for a failed directory or write a path and
  // content to show. The creation step renders again for each name it tries.
  render(first);
  if (auto made = sys::MkdirAll(dir, 0755); !made.ok()) {
    return Refuse(std::move(r), kRefusalWriteFailed,
                  "could not create the generated-profiles directory: " + made.error().message());
  }
  auto wrote = createProfileFile(
      dir, name,
      [&](const std::string& final_name) {
        render(final_name);
        return r.Content;
      },
      taken, container);
  if (!wrote.ok()) {
    return Refuse(std::move(r), kRefusalWriteFailed,
                  "could not write the generated profile: " + wrote.error().message());
  }
  return r;
}

}  // namespace varnex::installer
