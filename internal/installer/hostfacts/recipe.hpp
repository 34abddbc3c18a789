#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/hostfacts/embedfs.hpp"
#include "internal/installer/hostfacts/hwfacts.hpp"
#include "internal/sys/error.hpp"

namespace varnex::installer {

/// One tested launch configuration, read from a ".recipe" file. Text fields
/// are the stored values unchanged ("" when the key is absent).
struct Recipe {
  std::string ID;                         ///< RECIPE_ID, required
  std::string Label;                      ///< RECIPE_LABEL, required
  std::string Description;                ///< RECIPE_DESCRIPTION
  int64_t RequiresXPUCount = 0;           ///< REQUIRES_XPU_COUNT; 0 when not a number
  int64_t RequiresB70Count = 0;           ///< REQUIRES_B70_COUNT
  int64_t RequiresVRAMMiBPerCard = 0;     ///< REQUIRES_VRAM_MIB_PER_CARD
  std::string RecommendedFor;             ///< RECOMMENDED_FOR, comma-separated host tags
  bool RequiresOverride = false;          ///< REQUIRES_OVERRIDE is "1"
  std::string Image;                      ///< IMAGE, required
  std::string EagerImage;                 ///< EAGER_IMAGE
  bool PreferEagerImage = false;          ///< PREFER_EAGER_IMAGE is "1"
  std::string ModelSource;                ///< MODEL_SOURCE, required
  std::string ModelRevision;              ///< MODEL_REVISION; "main" when blank
  std::string Quantization;               ///< QUANTIZATION, required
  std::string DType;                      ///< DTYPE
  std::string TPSize;                     ///< TP_SIZE, required, decimal text
  std::string MaxModelLen;                ///< MAX_MODEL_LEN, required
  std::string MaxBatchedTokens;           ///< MAX_BATCHED_TOKENS, required
  std::string GPUMemoryUtilization;       ///< GPU_MEMORY_UTILIZATION
  std::string ReasoningParser;            ///< REASONING_PARSER
  bool TrustRemoteCode = false;           ///< TRUST_REMOTE_CODE is "1"
  bool DisableMM = false;                 ///< DISABLE_MM is "1"
  std::string MMLimitPerPrompt;           ///< MM_LIMIT_PER_PROMPT, JSON object text
  std::string ToolCallParser;             ///< TOOL_CALL_PARSER
  std::string ChatTemplate;               ///< CHAT_TEMPLATE, a path inside the image
  std::string Port;                       ///< PORT; "8000" when blank
  std::string ExtraVLLMArgs;              ///< EXTRA_VLLM_ARGS, blank-separated flags
  std::string ExtraDockerEnvs;            ///< EXTRA_DOCKER_ENVS, blank-separated NAME=value
  std::string ExtraMounts;                ///< EXTRA_MOUNTS
  std::string HFOverrides;                ///< HF_OVERRIDES, JSON object text
  std::string DefaultChatTemplateKwargs;  ///< DEFAULT_CHAT_TEMPLATE_KWARGS, JSON object text
  std::string KVCacheDType;               ///< KV_CACHE_DTYPE
  std::string Warnings;                   ///< WARNINGS
  std::string Notes;                      ///< NOTES
  /// Every key the reader accepted with its value, including the templates
  /// that have no field of their own (PROFILE_NAME_TEMPLATE,
  /// CONTAINER_NAME_TEMPLATE, ZE_AFFINITY_MASK_TEMPLATE, SERVED_MODEL_NAME).
  std::map<std::string, std::string> Raw;

  bool operator==(const Recipe&) const = default;
};

/// The grade of a recipe on this host: one of the three values below.
using RecipeStatusKind = std::string;
inline constexpr std::string_view kRecipeRecommended = "RECOMMENDED";
inline constexpr std::string_view kRecipeAvailable = "AVAILABLE";
inline constexpr std::string_view kRecipeOverrideRequired = "OVERRIDE_REQUIRED";

/// A grade with the reason shown beside it.
struct RecipeGrade {
  RecipeStatusKind Kind;
  std::string Reason;

  bool operator==(const RecipeGrade&) const = default;
};

/// Reads a ".recipe" text: KEY="value" lines, "#" comment lines. Lines
/// without "=" or with a key that is not ASCII letters, digits and "_" (no
/// digit first) are skipped. Fails with "recipe missing required field(s): %s"
/// when any of RECIPE_ID, RECIPE_LABEL, IMAGE, MODEL_SOURCE, QUANTIZATION,
/// TP_SIZE, MAX_MODEL_LEN, MAX_BATCHED_TOKENS is absent or blank.
sys::Result<Recipe> parseRecipe(std::string_view text);

/// A value as a recipe stores it: trimmed; one pair of matching outer quotes
/// removed (the inside kept as it is); else an inline comment (a blank and
/// "#") cut off and the rest trimmed.
std::string unquoteRecipeValue(std::string_view value);

/// The trimmed text as a decimal integer with an optional sign; 0 when it is
/// not one.
int64_t atoiOr0(std::string_view text);

/// Loads "<id>.recipe" from `folder`. Errors: "unsafe recipe id: %q" (empty,
/// "/", "\" or ".." in the id; nothing is read), "recipe %q not found", or
/// the reader's error.
sys::Result<Recipe> LoadRecipeFS(const ReadOnlyFS& folder, std::string_view id);

/// Every readable, parsable "*.recipe" file in `folder` in ascending byte
/// order of the file names; others are left out silently. Empty when the
/// folder cannot be listed.
std::vector<Recipe> ListRecipesFS(const ReadOnlyFS& folder);

/// The twelve built-in recipes compiled into the program, in file-name order.
std::vector<Recipe> BuiltinRecipes();

/// One built-in recipe by id, with LoadRecipeFS's errors.
sys::Result<Recipe> BuiltinRecipe(std::string_view id);

/// Grades a recipe against the host: "OVERRIDE_REQUIRED" for an
/// override-only recipe or unmet needs, "RECOMMENDED" when the host class's
/// tag is in RecommendedFor, else "AVAILABLE".
RecipeGrade RecipeStatus(const Recipe& recipe, const HWFacts& hw);

/// True when one comma-separated element of `list`, trimmed, equals `field`
/// exactly (case matters).
bool containsCSVField(std::string_view list, std::string_view field);

/// The ZE affinity mask for `count` cards: an explicit template (trimmed, not
/// "auto") as given; else "0" below two cards and "0,1,...,count-1" above.
std::string ResolveZEMask(int64_t count, std::string_view tmpl);

/// The host tag of a class: "2xB70" for dual_b70, "1xB70" for single_b70,
/// "" for every other class.
std::string hwClassTag(std::string_view cls);

/// The recommended recipe of a host class: "dual-b70-qwen36-35b-fp8",
/// "single-b70-qwen36-35b-int4", else "custom".
std::string RecommendedRecipeID(std::string_view cls);

/// The rollback recipe of a host class: "dual-b70-qwen36-35b-int4" for
/// dual_b70, "" for every other class.
std::string RollbackRecipeID(std::string_view cls);

/// A recipe's model source that names no model: the trimmed text is empty or
/// begins with "REPLACE_ME" (the custom and placeholder recipes' own).
bool isPlaceholderModelSource(std::string_view text);

/// Why a placeholder model source is never downloaded: "the model source %q
/// is a recipe's placeholder, not a model: it is never downloaded; set the
/// model first".
std::string PlaceholderModelRefusal(std::string_view source);

}  // namespace varnex::installer
