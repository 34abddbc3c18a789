/*
 * Turns KEY=value recipe text into Recipe records, then grades them against a host's hardware
 * facts. Text flows from a folder read through LoadRecipeFS or ListRecipesFS into parseRecipe,
 * which collects cleaned values in Raw and fills the typed fields from that map. The built-in
 * variants run the same path over embedded files. RecipeStatus later compares a parsed recipe with
 * HWFacts, using the class tag to tell a recommended recipe from one that merely fits. The
 * remaining helpers pick recipe ids per hardware class, build a device mask and spot placeholder
 * model sources. No state is kept between calls.
 */
#include "internal/installer/hostfacts/recipe.hpp"

#include <algorithm>
#include <charconv>

#include "internal/sys/kv.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {

namespace {

// parseRecipe reports missing keys in this order. Adding a key here makes each recipe without it
// fail to parse, so it would also drop out of ListRecipesFS.
constexpr const char* kRequiredKeys[] = {
    "RECIPE_ID",    "RECIPE_LABEL", "IMAGE",         "MODEL_SOURCE",
    "QUANTIZATION", "TP_SIZE",      "MAX_MODEL_LEN", "MAX_BATCHED_TOKENS",
};

bool isRecipeKey(std::string_view key) {
  if (key.empty() || (key.front() >= '0' && key.front() <= '9')) return false;
  return sys::AllOf(key, "_");
}

// A missing key and an empty value look the same to callers: both give "".
std::string Get(const std::map<std::string, std::string>& raw, const char* key) {
  auto it = raw.find(key);
  return it == raw.end() ? std::string() : it->second;
}

// Only the exact text "1" turns a flag on.
bool Flag(const std::map<std::string, std::string>& raw, const char* key) {
  return Get(raw, key) == "1";
}

// A value of only spaces also takes the fallback; any other value is returned untrimmed.
std::string OrDefault(std::string value, const char* fallback) {
  return sys::TrimSpace(value).empty() ? std::string(fallback) : value;
}

// The built-in catalogue: the embedded "recipes" folder, or the embedded
// root should that folder be missing.
EmbeddedFS builtinRecipeSub() {
  EmbeddedFS root(EmbeddedRecipeFiles());
  auto sub = root.Sub("recipes");
  return sub.ok() ? sub.value() : root;
}

}  // namespace

// Strips one pair of matching outer quotes and keeps what is inside as it stands, so "a #b" in
// quotes gives a #b, while a bare a #b gives a.
std::string unquoteRecipeValue(std::string_view value) {
  std::string_view v = sys::TrimSpace(value);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return std::string(v.substr(1, v.size() - 2));
  }
  // An inline comment is cut only from a value that is not quoted.
  size_t comment = v.find(" #");
  if (comment != std::string_view::npos) return std::string(sys::TrimSpace(v.substr(0, comment)));
  return std::string(v);
}

// Text that is not entirely one integer in int64 range gives 0, so callers can't tell a bad number
// from a real 0.
int64_t atoiOr0(std::string_view text) {
  std::string_view s = sys::TrimSpace(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  // Parse the magnitude unsigned so that the smallest int64 still reads.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  // Requiring the parse to reach the end rejects trailing text: 16GB gives 0, not 16. A second
  // sign, as in --5, fails too, because an unsigned parse takes no minus.
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  if (negative) {
    // The negative side reaches one further than the positive, to 2^63. Subtracting from 0 wraps
    // in unsigned arithmetic, so 5 becomes 2^64-5, which casts to -5, and 2^63 casts to INT64_MIN
    // without signed overflow.
    if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return 0;
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return 0;
  return static_cast<int64_t>(magnitude);
}

sys::Result<Recipe> parseRecipe(std::string_view text) {
  Recipe r;
  auto lines = sys::ReadKVLines(text);
  if (!lines.ok()) return lines.error();
  for (const auto& line : *lines) {
    std::string key(sys::TrimSpace(line.key));
    // Lines with an unacceptable key are skipped silently rather than failing the recipe.
    if (!isRecipeKey(key)) continue;
    // When a key repeats, the later line replaces the earlier one. Keys with no typed field still
    // stay in Raw.
    r.Raw[key] = unquoteRecipeValue(line.value);
  }

  std::vector<std::string> missing;
  for (const char* key : kRequiredKeys) {
    // Trimming again matters because a quoted blank such as " " keeps its space through unquoting
    // and must still count as missing.
    if (sys::TrimSpace(Get(r.Raw, key)).empty()) missing.push_back(key);
  }
  if (!missing.empty()) {
    return sys::Error("recipe missing required field(s): " + sys::Join(missing, " "));
  }

  const auto& raw = r.Raw;
  r.ID = Get(raw, "RECIPE_ID");
  r.Label = Get(raw, "RECIPE_LABEL");
  r.Description = Get(raw, "RECIPE_DESCRIPTION");
  // An absent or malformed count becomes 0, which RecipeStatus treats as no requirement.
  r.RequiresXPUCount = atoiOr0(Get(raw, "REQUIRES_XPU_COUNT"));
  r.RequiresB70Count = atoiOr0(Get(raw, "REQUIRES_B70_COUNT"));
  r.RequiresVRAMMiBPerCard = atoiOr0(Get(raw, "REQUIRES_VRAM_MIB_PER_CARD"));
  r.RecommendedFor = Get(raw, "RECOMMENDED_FOR");
  r.RequiresOverride = Flag(raw, "REQUIRES_OVERRIDE");
  r.Image = Get(raw, "IMAGE");
  r.EagerImage = Get(raw, "EAGER_IMAGE");
  r.PreferEagerImage = Flag(raw, "PREFER_EAGER_IMAGE");
  r.ModelSource = Get(raw, "MODEL_SOURCE");
  r.ModelRevision = OrDefault(Get(raw, "MODEL_REVISION"), "main");
  r.Quantization = Get(raw, "QUANTIZATION");
  r.DType = Get(raw, "DTYPE");
  r.TPSize = Get(raw, "TP_SIZE");
  r.MaxModelLen = Get(raw, "MAX_MODEL_LEN");
  r.MaxBatchedTokens = Get(raw, "MAX_BATCHED_TOKENS");
  r.GPUMemoryUtilization = Get(raw, "GPU_MEMORY_UTILIZATION");
  r.ReasoningParser = Get(raw, "REASONING_PARSER");
  r.TrustRemoteCode = Flag(raw, "TRUST_REMOTE_CODE");
  r.DisableMM = Flag(raw, "DISABLE_MM");
  r.MMLimitPerPrompt = Get(raw, "MM_LIMIT_PER_PROMPT");
  r.ToolCallParser = Get(raw, "TOOL_CALL_PARSER");
  r.ChatTemplate = Get(raw, "CHAT_TEMPLATE");
  r.Port = OrDefault(Get(raw, "PORT"), "8000");
  r.ExtraVLLMArgs = Get(raw, "EXTRA_VLLM_ARGS");
  r.ExtraDockerEnvs = Get(raw, "EXTRA_DOCKER_ENVS");
  r.ExtraMounts = Get(raw, "EXTRA_MOUNTS");
  r.HFOverrides = Get(raw, "HF_OVERRIDES");
  r.DefaultChatTemplateKwargs = Get(raw, "DEFAULT_CHAT_TEMPLATE_KWARGS");
  r.KVCacheDType = Get(raw, "KV_CACHE_DTYPE");
  r.Warnings = Get(raw, "WARNINGS");
  r.Notes = Get(raw, "NOTES");
  return r;
}

sys::Result<Recipe> LoadRecipeFS(const ReadOnlyFS& folder, std::string_view id) {
  // The id becomes a file name, so separators and any ".." are refused before the read, keeping
  // the lookup to a single name in the folder. Even a..b is refused.
  if (id.empty() || sys::Contains(id, "/") || sys::Contains(id, "\\") || sys::Contains(id, "..")) {
    return sys::Error("unsafe recipe id: " + sys::Quote(id));
  }
  auto data = folder.ReadFile(std::string(id) + ".recipe");
  // Every read failure is reported as not found; the underlying error is dropped.
  if (!data.ok()) return sys::Error("recipe " + sys::Quote(id) + " not found");
  return parseRecipe(data.value());
}

// Best effort: an unreadable folder gives an empty list, and a file that can't be read or parsed
// is left out without hiding the others. LoadRecipeFS returns the parse error instead.
std::vector<Recipe> ListRecipesFS(const ReadOnlyFS& folder) {
  std::vector<Recipe> out;
  auto names = folder.ReadDir();
  if (!names.ok()) return out;
  std::vector<std::string> files;
  for (const auto& name : names.value()) {
    if (name.ends_with(".recipe")) files.push_back(name);
  }
  // Sorting fixes the result order by file name, whatever order ReadDir gives. It compares
  // characters, so x-10.recipe comes before x-2.recipe.
  std::sort(files.begin(), files.end());
  for (const auto& name : files) {
    auto data = folder.ReadFile(name);
    if (!data.ok()) continue;
    auto recipe = parseRecipe(data.value());
    if (recipe.ok()) out.push_back(std::move(recipe.value()));
  }
  return out;
}

std::vector<Recipe> BuiltinRecipes() { return ListRecipesFS(builtinRecipeSub()); }

sys::Result<Recipe> BuiltinRecipe(std::string_view id) {
  return LoadRecipeFS(builtinRecipeSub(), id);
}

// Collects every unmet need before grading, so the reason lists them all. A recipe needing 2 B70
// cards on a host with 1 yields "requirements unmet: needs 2x B70 (have 1)".
RecipeGrade RecipeStatus(const Recipe& recipe, const HWFacts& hw) {
  int minVRAM = hw.MinVRAMMiB();
  std::vector<std::string> unmet;
  if (hw.XPUCount < recipe.RequiresXPUCount) {
    unmet.push_back("needs " + std::to_string(recipe.RequiresXPUCount) + " XPU (have " +
                    std::to_string(hw.XPUCount) + ")");
  }
  if (hw.B70Count < recipe.RequiresB70Count) {
    unmet.push_back("needs " + std::to_string(recipe.RequiresB70Count) + "x B70 (have " +
                    std::to_string(hw.B70Count) + ")");
  }
  // A host whose cards report no memory counts as meeting the memory need.
  if (recipe.RequiresVRAMMiBPerCard > 0 && minVRAM > 0 && minVRAM < recipe.RequiresVRAMMiBPerCard) {
    unmet.push_back("needs " + std::to_string(recipe.RequiresVRAMMiBPerCard) + "MiB/card (have " +
                    std::to_string(minVRAM) + ")");
  }
  std::string shortfall = sys::Join(unmet, "; ");

  // Checked before the fit, so an override-only recipe is never graded recommended or available,
  // even on a host that meets every need.
  if (recipe.RequiresOverride) {
    std::string reason = "recipe is override-only";
    if (!shortfall.empty()) reason += "; " + shortfall;
    return {RecipeStatusKind(kRecipeOverrideRequired), reason};
  }
  if (unmet.empty()) {
    std::string tag = hwClassTag(hw.Class);
    // The empty-tag test keeps a host of an unrecognised class from matching a blank list entry.
    if (!tag.empty() && containsCSVField(recipe.RecommendedFor, tag)) {
      return {RecipeStatusKind(kRecipeRecommended), "matches " + tag};
    }
    return {RecipeStatusKind(kRecipeAvailable), "requirements met"};
  }
  return {RecipeStatusKind(kRecipeOverrideRequired), "requirements unmet: " + shortfall};
}

// Compares whole entries, case-sensitively, so 12xB70 does not match 2xB70. Spaces around entries
// are ignored, but field itself is not trimmed.
bool containsCSVField(std::string_view list, std::string_view field) {
  for (const auto& elem : sys::Split(list, ",")) {
    if (sys::TrimSpace(elem) == field) return true;
  }
  return false;
}

// An explicit template wins and is not checked against count. Blank or "auto" builds the list from
// count: 3 gives "0,1,2", while 1, 0 or a negative count gives "0".
std::string ResolveZEMask(int64_t count, std::string_view tmpl) {
  std::string_view t = sys::TrimSpace(tmpl);
  if (!t.empty() && t != "auto") return std::string(t);
  if (count < 2) return "0";
  std::string out;
  for (int64_t i = 0; i < count; ++i) {
    if (i > 0) out += ",";
    out += std::to_string(i);
  }
  return out;
}

// These tags are what RECOMMENDED_FOR entries must spell exactly. An empty result means the class
// has no tag.
std::string hwClassTag(std::string_view cls) {
  if (cls == kHWClassDualB70) return "2xB70";
  if (cls == kHWClassSingleB70) return "1xB70";
  return "";
}

std::string RecommendedRecipeID(std::string_view cls) {
  if (cls == kHWClassDualB70) return "dual-b70-qwen36-35b-fp8";
  if (cls == kHWClassSingleB70) return "single-b70-qwen36-35b-int4";
  return "custom";
}

// Only the dual-card class has a rollback; callers must handle the empty id for the rest.
std::string RollbackRecipeID(std::string_view cls) {
  if (cls == kHWClassDualB70) return "dual-b70-qwen36-35b-int4";
  return "";
}

// The prefix test also catches longer forms such as REPLACE_ME_MODEL. parseRecipe rejects only a
// blank MODEL_SOURCE, so a recipe holding a placeholder still parses and needs this separate
// check.
bool isPlaceholderModelSource(std::string_view text) {
  const std::string_view t = sys::TrimSpace(text);
  return t.empty() || t.starts_with("REPLACE_ME");
}

// Only builds the message; the caller decides beforehand whether source is a placeholder.
std::string PlaceholderModelRefusal(std::string_view source) {
  return "the model source " + sys::Quote(sys::TrimSpace(source)) +
         " is a recipe's placeholder, not a model: it is never downloaded; set the model first";
}

}  // namespace varnex::installer
