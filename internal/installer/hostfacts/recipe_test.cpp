/*
 * The tests pin down the recipe reader, the built-in catalogue, loading and listing from a folder,
 * grading against a host, and the small text helpers, mostly with tables of inputs and exact
 * results. Recipe texts are usually a minimal parsable recipe plus extra lines. They reach the
 * code directly, through an in-memory folder whose reads and listing can fail, or through testdata
 * files served as an embedded folder. Several catalogue checks compare by position, so the id
 * list, the value table and the grade lists must all stay in file-name order.
 */
#include "internal/installer/hostfacts/recipe.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "internal/installer/hostfacts/hwfacts_fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using testing::Host;

// The order is that of the file names, and other tables depend on it. A new recipe needs an entry
// here, a row at the same position in CatalogueValues, a grade at the same position in every host
// row of BuiltinsOnEachHostClass, and a new count there.
const std::vector<std::string> kBuiltinIDs = {
    "custom",
    "dual-b70-gemma4-26b-fp8",
    "dual-b70-gemma4-26b-mmtools-fp8",
    "dual-b70-gemma4-31b-fp8ct-mmtools",
    "dual-b70-gemma4-31b-int4",
    "dual-b70-qwen36-27b-fp8",
    "dual-b70-qwen36-35b-fp8",
    "dual-b70-qwen36-35b-int4",
    "single-b70-gemma4-26b-fp8",
    "single-b70-gemma4-31b-int4",
    "single-b70-qwen36-35b-int4",
    "single-b70-small-fp8-placeholder",
};

// The minimum a recipe needs to parse, with `extra` lines after it.
std::string MinimalRecipe(const std::string& extra = "") {
  // These are the eight required keys. Because `extra` comes last and the later line for a key
  // wins, a test can also replace a required value: "RECIPE_ID=b\n" renames the recipe, and
  // "QUANTIZATION=''\n" blanks a field so that parsing fails.
  return "RECIPE_ID=\"t\"\nRECIPE_LABEL=\"T\"\nIMAGE=\"img:1\"\nMODEL_SOURCE=\"org/m\"\n"
         "QUANTIZATION=\"fp8\"\nTP_SIZE=\"1\"\nMAX_MODEL_LEN=\"1024\"\nMAX_BATCHED_TOKENS="
         "\"256\"\n" +
         extra;
}

// Throws where a test would use ASSERT_TRUE, because GoogleTest's ASSERT macros only work in
// functions returning void. The exception ends the calling test and is reported as its failure,
// with the reader's message.
Recipe MustParse(const std::string& text) {
  auto r = parseRecipe(text);
  if (!r.ok()) throw std::runtime_error(r.error().message());
  return r.value();
}

// A folder held in memory whose reads can be made to fail and are recorded.
class MemFS : public ReadOnlyFS {
 public:
  // Keyed by the full file name, so id "custom" is stored as "custom.recipe". The map yields its
  // names in ascending byte order, which is the order ReadDir returns.
  std::map<std::string, std::string> files;
  // Files named here still appear in ReadDir but fail in ReadFile, which gives a file that is
  // listed and yet cannot be read.
  std::set<std::string> unreadable;
  bool listFails = false;
  // Mutable because ReadFile is const in the interface and still has to record the call.
  mutable std::vector<std::string> reads;

  // The name is recorded before the lookup, so failed attempts count as reads too. An empty
  // `reads` therefore means that the folder was never asked for a file.
  sys::Result<std::string> ReadFile(std::string_view name) const override {
    reads.emplace_back(name);
    auto it = files.find(std::string(name));
    if (it == files.end() || unreadable.count(it->first)) {
      return sys::Error("open " + std::string(name) + ": no such file");
    }
    return it->second;
  }
  sys::Result<std::vector<std::string>> ReadDir() const override {
    // Fails regardless of what `files` holds, so a caller that returns no recipes does so because
    // of the listing error and not because the folder is empty.
    if (listFails) return sys::Error("cannot list");
    std::vector<std::string> names;
    for (const auto& [name, _] : files) names.push_back(name);
    return names;
  }
};

// The recipe files of testdata/hostfacts/recipes as an embedded folder.
class TestdataRecipes {
 public:
  // Loads the whole directory up front. A directory or file that cannot be read throws, so the
  // test fails at once instead of running on a partial folder.
  TestdataRecipes() {
    std::string dir = testkit::TestdataPath("hostfacts/recipes");
    auto names = sys::ListDir(dir);
    if (!names.ok()) throw std::runtime_error(names.error().message());
    for (const auto& name : names.value()) {
      auto data = sys::ReadFile(dir + "/" + name);
      if (!data.ok()) throw std::runtime_error(data.error().message());
      // The prefix gives each file a path inside the embedded tree, and Folder() then enters that
      // directory with Sub("recipes"). "garbage.recipe" is stored as "recipes/garbage.recipe" and
      // is loaded with the id "garbage".
      names_.push_back("recipes/" + name);
      data_.push_back(data.value());
    }
    // The entries are built in a second pass, once all names and contents are in place, pairing
    // them by index.
    for (size_t i = 0; i < names_.size(); ++i) files_.push_back({names_[i], data_[i]});
  }
  EmbeddedFS Folder() const { return EmbeddedFS(files_).Sub("recipes").value(); }

 private:
  // A deque does not move its elements on push_back, so references to the strings stay valid while
  // it grows. The strings last as long as this object, and the tests keep it alive while they use
  // the folder.
  std::deque<std::string> names_, data_;
  std::vector<EmbeddedFile> files_;
};

// Compares the RECIPE_ID values in sequence, so it fails on a missing, extra, renamed or misplaced
// recipe.
TEST(BuiltinRecipes, TwelveInFileNameOrder) {
  std::vector<std::string> ids;
  for (const auto& r : BuiltinRecipes()) ids.push_back(r.ID);
  EXPECT_EQ(ids, kBuiltinIDs);
}

TEST(BuiltinRecipes, CatalogueValues) {
  const std::string img = "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix";
  const std::string mmImg = "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-mmtools-gdnfix";
  const std::string ctImg =
      "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-mmtools-gemma31fp8ct-gdnfix";
  const std::string stock = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
  struct Case {
    std::string id, label;
    int xpu, b70, vram;
    std::string recommendedFor;
    bool override_;
    std::string image, model, revision;
  };
  // Rows are matched to BuiltinRecipes() by index and not by id, so a row in the wrong place makes
  // its neighbours fail as well.
  const Case cases[] = {
      {"custom", "Custom / manual (you own correctness)", 1, 0, 0, "", true, stock,
       "REPLACE_ME/your-model", "main"},
      {"dual-b70-gemma4-26b-fp8", "Gemma-4 26B-A4B FP8 (dual B70, TP=2)", 2, 2, 30000, "2xB70",
       false, img, "google/gemma-4-26B-A4B-it", "main"},
      {"dual-b70-gemma4-26b-mmtools-fp8",
       "Gemma-4 26B-A4B FP8 mmtools (dual B70, TP=2) \u2014 image+tools+reasoning", 2, 2, 30000,
       "2xB70", false, mmImg, "google/gemma-4-26B-A4B-it", "main"},
      {"dual-b70-gemma4-31b-fp8ct-mmtools", "Gemma-4 31B FP8CT mmtools (dual B70, TP=2)", 2, 2,
       30000, "2xB70", false, ctImg, "RedHatAI/gemma-4-31B-it-FP8-block",
       "e1c5d725be4d3349e85334dc108e901dd99521e4"},
      {"dual-b70-gemma4-31b-int4", "Dual B70 Gemma4 31B INT4", 2, 2, 30000, "2xB70", false, ctImg,
       "Intel/gemma-4-31B-it-int4-AutoRound", "main"},
      {"dual-b70-qwen36-27b-fp8", "Qwen3.6 27B FP8 (dual B70, TP=2) \u2014 vision+tools", 2, 2,
       30000, "2xB70", false, ctImg, "Qwen/Qwen3.6-27B-FP8", "main"},
      {"dual-b70-qwen36-35b-fp8", "Qwen3.6 35B-A3B FP8 (dual B70, TP=2) \u2014 vision+tools", 2, 2,
       30000, "2xB70", false, img, "Qwen/Qwen3.6-35B-A3B-FP8", "main"},
      {"dual-b70-qwen36-35b-int4", "Qwen3.6 35B-A3B INT4 AutoRound (dual B70, TP=2)", 2, 2, 30000,
       "rollback", false, img, "Intel/Qwen3.6-35B-A3B-int4-mixed-AutoRound", "main"},
      {"single-b70-gemma4-26b-fp8", "Gemma-4 26B-A4B FP8 (single B70, TP=1)", 1, 1, 30000, "1xB70",
       false, img, "google/gemma-4-26B-A4B-it", "main"},
      {"single-b70-gemma4-31b-int4", "Single B70 Gemma4 31B INT4", 1, 1, 30000, "1xB70", false,
       ctImg, "Intel/gemma-4-31B-it-int4-AutoRound", "main"},
      {"single-b70-qwen36-35b-int4", "Qwen3.6 35B-A3B INT4 AutoRound (single B70, TP=1)", 1, 1,
       30000, "1xB70", false, img, "Intel/Qwen3.6-35B-A3B-int4-mixed-AutoRound", "main"},
      {"single-b70-small-fp8-placeholder", "Small FP8 model (single B70, TP=1) \u2014 PLACEHOLDER",
       1, 1, 0, "", false, stock, "REPLACE_ME/small-fp8-model", "main"},
  };
  auto all = BuiltinRecipes();
  // This has to be an ASSERT: the loop below indexes `cases` with the position in `all`, and a
  // longer catalogue would read past the end of the table.
  ASSERT_EQ(all.size(), std::size(cases));
  for (size_t i = 0; i < all.size(); ++i) {
    const Recipe& r = all[i];
    const Case& c = cases[i];
    SCOPED_TRACE(c.id);
    EXPECT_EQ(r.ID, c.id);
    EXPECT_EQ(r.Label, c.label);
    EXPECT_EQ(r.RequiresXPUCount, c.xpu);
    EXPECT_EQ(r.RequiresB70Count, c.b70);
    EXPECT_EQ(r.RequiresVRAMMiBPerCard, c.vram);
    EXPECT_EQ(r.RecommendedFor, c.recommendedFor);
    EXPECT_EQ(r.RequiresOverride, c.override_);
    EXPECT_EQ(r.Image, c.image);
    EXPECT_EQ(r.ModelSource, c.model);
    EXPECT_EQ(r.ModelRevision, c.revision);
    // Raw holds only what the file says, without defaults. The check therefore shows that each
    // built-in recipe writes MODEL_REVISION out, even where its value equals the default "main".
    // The same holds for PORT below.
    EXPECT_EQ(r.Raw.at("MODEL_REVISION"), c.revision);

    // Shared by every built-in recipe.
    EXPECT_EQ(r.Raw.at("PORT"), "8000");
    EXPECT_EQ(r.Port, "8000");
    EXPECT_EQ(r.Raw.at("CONTAINER_NAME_TEMPLATE"), "vllm-{name}");
    // These keys must be absent and not merely blank, because the reader also stores a key with an
    // empty value in Raw.
    for (const char* key : {"EAGER_IMAGE", "PREFER_EAGER_IMAGE", "SERVED_MODEL_NAME",
                            "EXTRA_MOUNTS", "KV_CACHE_DTYPE"}) {
      EXPECT_EQ(r.Raw.count(key), 0u) << key;
    }
    // Only the description must have text. Warnings and notes may be empty, but none of the three
    // may contain a line break.
    EXPECT_FALSE(r.Description.empty());
    for (const auto* text : {&r.Description, &r.Warnings, &r.Notes}) {
      EXPECT_EQ(text->find('\n'), std::string::npos);
    }
  }
}

// Covers the values that shape the launch command. Recipes are fetched by id, so the row order
// carries no meaning here, unlike in CatalogueValues.
TEST(BuiltinRecipes, LaunchValues) {
  // The environment of the four Gemma rows that are not INT4. The comparison is on the whole
  // stored text, so the order of the variables and the single blanks between them matter.
  const std::string G =
      "VLLM_TARGET_DEVICE=xpu ZE_FLAT_DEVICE_HIERARCHY=FLAT HF_HUB_OFFLINE=1 "
      "TRANSFORMERS_OFFLINE=1 HF_DATASETS_OFFLINE=1 EAGER_GRAPH=0 VLLM_GEMMA4_XPU_ALL_FA2_ATTN=1 "
      "GEMMA4_V014_FORCE_GEMM_M1=1 GEMMA4_FAST_ROUTING=1 GEMMA4LAB_DISABLE_PROMETHEUS=1";
  // The part that Q and Q27 have in common. They differ in what precedes it: Q sets the three
  // offline variables, while Q27 has CCL_ALLREDUCE=ring in their place.
  const std::string esimd =
      "EAGER_GRAPH=1 DISABLE_ESIMD_ATTN_INT4=0 DISABLE_ESIMD_FUSED_INPUT=1 "
      "DISABLE_ESIMD_ROUTER_PRECOMPUTE=1 USE_ESIMD_MOE_PREFILL=1 V014_INT4_BF16_GUARD=mlp.gate "
      "V014_INT4_FULLATTN_ESIMD=1 V014_INT4_PRESENT_SYM_INT4=1 V014_INT4_SYM_REPACK=1";
  const std::string Q =
      "VLLM_TARGET_DEVICE=xpu ZE_FLAT_DEVICE_HIERARCHY=FLAT HF_HUB_OFFLINE=1 "
      "TRANSFORMERS_OFFLINE=1 HF_DATASETS_OFFLINE=1 " +
      esimd;
  const std::string Q27 =
      "VLLM_TARGET_DEVICE=xpu ZE_FLAT_DEVICE_HIERARCHY=FLAT CCL_ALLREDUCE=ring " + esimd;
  // The whole environment of the two Gemma INT4 rows: one variable set to nothing. The trailing
  // "=" belongs to the expected text, since the reader splits a line at its first "=" and keeps
  // later ones in the value.
  const std::string C = "V014_INT4_BF16_GUARD=";
  const std::string tmpl = "/opt/gemma4/tool_chat_template_gemma4.jinja";
  const std::string arch = R"({"architectures":["Gemma4ForCausalLM"]})";
  const std::string think = R"({"enable_thinking": true})";
  // Marks a row whose key must not be in Raw at all, which "" could not express because a blank
  // value is stored. Only single-b70-gemma4-31b-int4 uses it.
  const char* absent = "<absent>";
  struct Case {
    std::string id, q, d, tp, ze, len, bt, gpu;
    bool trc, mm;
    std::string reasoning, tool, chat, mmLimit, hf, kwargs, vllmArgs, env, profile;
  };
  const Case cases[] = {
      {"custom", "fp8", "float16", "1", "auto", "32768", "4096", "0.90", true, true, "deepseek_r1",
       "", "", "", "", "", "", "", "custom_{name}"},
      {"dual-b70-gemma4-26b-fp8", "fp8", "bfloat16", "2", "auto", "262144", "256", "0.95", true,
       false, "", "", "", "", arch, think, "", G, "gemma4_fp8_tp2_{name}"},
      {"dual-b70-gemma4-26b-mmtools-fp8", "fp8", "bfloat16", "2", "auto", "262144", "256", "0.95",
       true, false, "gemma4", "gemma4", tmpl, R"({"image":2})", "", "", "", G,
       "gemma4_mmtools_fp8_tp2_{name}"},
      {"dual-b70-gemma4-31b-fp8ct-mmtools", "compressed-tensors", "bfloat16", "2", "auto", "262144",
       "256", "0.95", true, false, "gemma4", "gemma4", tmpl, R"({"image":2})", "", think, "", G,
       "gemma4_31b_fp8ct_mmtools_tp2_{name}"},
      {"dual-b70-gemma4-31b-int4", "auto-round", "bfloat16", "2", "auto", "262144", "256", "0.95",
       true, false, "gemma4", "gemma4", tmpl, R"({"image":2})", "", "",
       "--allow-deprecated-quantization --enable-reasoning", C, "gemma4_31b_int4_tp2_{name}"},
      {"dual-b70-qwen36-27b-fp8", "fp8", "float16", "2", "auto", "262144", "8192", "0.90", true,
       false, "", "qwen3_coder", "", R"({"image":2,"video":0})", "",
       R"({"enable_thinking":true,"preserve_thinking":true})", "", Q27,
       "qwen36_27b_fp8_tp2_{name}"},
      {"dual-b70-qwen36-35b-fp8", "fp8", "float16", "2", "auto", "262144", "2048", "0.90", true,
       false, "qwen3", "qwen3_coder", "", R"({"image":6,"video":0})", "", "", "", Q,
       "qwen36_fp8_tp2_{name}"},
      {"dual-b70-qwen36-35b-int4", "auto-round", "float16", "2", "auto", "262144", "2048", "0.90",
       true, false, "", "", "", "", "", "", "--allow-deprecated-quantization", Q,
       "qwen36_int4_tp2_{name}"},
      {"single-b70-gemma4-26b-fp8", "fp8", "bfloat16", "1", "auto", "131072", "256", "0.95", true,
       false, "", "", "", "", arch, think, "", G, "gemma4_fp8_tp1_{name}"},
      {"single-b70-gemma4-31b-int4", "auto-round", "bfloat16", "1", absent, "131072", "256", "0.88",
       true, false, "gemma4", "gemma4", tmpl, R"({"image":2})", "", "",
       "--allow-deprecated-quantization --enable-reasoning", C, "gemma4_31b_int4_tp1_{name}"},
      {"single-b70-qwen36-35b-int4", "auto-round", "float16", "1", "auto", "131072", "2048", "0.90",
       true, false, "", "", "", "", "", "", "--allow-deprecated-quantization", Q,
       "qwen36_int4_tp1_{name}"},
      {"single-b70-small-fp8-placeholder", "fp8", "float16", "1", "auto", "32768", "4096", "0.90",
       true, true, "deepseek_r1", "", "", "", "", "", "", "", "fp8_tp1_{name}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto got = BuiltinRecipe(c.id);
    ASSERT_TRUE(got.ok()) << got.error().message();
    const Recipe& r = got.value();
    EXPECT_EQ(r.Quantization, c.q);
    EXPECT_EQ(r.DType, c.d);
    EXPECT_EQ(r.TPSize, c.tp);
    // `c.ze` is a std::string, so this compares the characters and not the pointers.
    if (c.ze == absent) {
      EXPECT_EQ(r.Raw.count("ZE_AFFINITY_MASK_TEMPLATE"), 0u);
    } else {
      EXPECT_EQ(r.Raw.at("ZE_AFFINITY_MASK_TEMPLATE"), c.ze);
    }
    EXPECT_EQ(r.MaxModelLen, c.len);
    EXPECT_EQ(r.MaxBatchedTokens, c.bt);
    EXPECT_EQ(r.GPUMemoryUtilization, c.gpu);
    EXPECT_EQ(r.TrustRemoteCode, c.trc);
    EXPECT_EQ(r.DisableMM, c.mm);
    EXPECT_EQ(r.ReasoningParser, c.reasoning);
    EXPECT_EQ(r.ToolCallParser, c.tool);
    EXPECT_EQ(r.ChatTemplate, c.chat);
    EXPECT_EQ(r.MMLimitPerPrompt, c.mmLimit);
    EXPECT_EQ(r.HFOverrides, c.hf);
    EXPECT_EQ(r.DefaultChatTemplateKwargs, c.kwargs);
    EXPECT_EQ(r.ExtraVLLMArgs, c.vllmArgs);
    EXPECT_EQ(r.ExtraDockerEnvs, c.env);
    EXPECT_EQ(r.Raw.at("PROFILE_NAME_TEMPLATE"), c.profile);
  }
}

TEST(BuiltinRecipe, ByIdAndRefusals) {
  for (const auto& r : BuiltinRecipes()) {
    auto one = BuiltinRecipe(r.ID);
    ASSERT_TRUE(one.ok()) << r.ID;
    // Recipe's equality is defaulted and so includes Raw. Loading by r.ID and getting an equal
    // recipe also shows that the id of each built-in recipe matches its file name.
    EXPECT_EQ(one.value(), r);
  }
  struct Case {
    std::string id, err;
  };
  // An id is first checked for unsafe parts, then looked up. ".." is refused anywhere, even in
  // "a..b", while the single dot of "custom.recipe" passes and the lookup then fails, as the
  // suffix is added once more. Lookup respects case, so "Custom" is not found. The message quotes
  // the id with escapes: a\b is shown as "a\\b", which takes four backslashes in the C++ literal.
  const Case cases[] = {
      {"", "unsafe recipe id: \"\""},
      {"..", "unsafe recipe id: \"..\""},
      {"../recipes/custom", "unsafe recipe id: \"../recipes/custom\""},
      {"a..b", "unsafe recipe id: \"a..b\""},
      {"recipes/custom", "unsafe recipe id: \"recipes/custom\""},
      {"a\\b", "unsafe recipe id: \"a\\\\b\""},
      {"no-such-recipe", "recipe \"no-such-recipe\" not found"},
      {"custom.recipe", "recipe \"custom.recipe\" not found"},
      {"Custom", "recipe \"Custom\" not found"},
  };
  for (const auto& c : cases) {
    auto got = BuiltinRecipe(c.id);
    ASSERT_FALSE(got.ok()) << c.id;
    EXPECT_EQ(got.error().message(), c.err);
  }
}

TEST(LoadRecipeFS, UnsafeIdReadsNothing) {
  MemFS fs;
  fs.files["custom.recipe"] = MinimalRecipe();
  for (const char* id : {"", "..", "../x", "a/b", "a\\b", "x..y"}) {
    auto got = LoadRecipeFS(fs, id);
    ASSERT_FALSE(got.ok()) << id;
    EXPECT_EQ(got.error().message(), "unsafe recipe id: " + sys::Quote(id));
  }
  // Checked before any valid id is loaded, since later loads add to the record. The refusal must
  // come before the file access, not after a failed read.
  EXPECT_TRUE(fs.reads.empty());

  // An unreadable file is "not found"; a file that fails to parse passes the
  // reader's error through; the file's own id is not compared with its name.
  fs.files["broken.recipe"] = "RECIPE_ID=broken\n";
  fs.files["locked.recipe"] = MinimalRecipe();
  fs.unreadable.insert("locked.recipe");
  EXPECT_EQ(LoadRecipeFS(fs, "locked").error().message(), "recipe \"locked\" not found");
  EXPECT_EQ(LoadRecipeFS(fs, "broken").error().message(),
            "recipe missing required field(s): RECIPE_LABEL IMAGE MODEL_SOURCE QUANTIZATION "
            "TP_SIZE MAX_MODEL_LEN MAX_BATCHED_TOKENS");
  auto custom = LoadRecipeFS(fs, "custom");
  ASSERT_TRUE(custom.ok());
  EXPECT_EQ(custom->ID, "t");
}

TEST(RecipeFiles, GarbageLinesAndInlineComments) {
  TestdataRecipes data;
  auto got = LoadRecipeFS(data.Folder(), "garbage");
  ASSERT_TRUE(got.ok()) << got.error().message();
  const Recipe& r = got.value();
  EXPECT_EQ(r.ID, "garbage");
  EXPECT_EQ(r.Label, "Garbage test");  // unquoted: the inline comment is cut
  // Quoted and followed by a comment: the quote test fails first, so the
  // comment is cut and the quotes stay.
  EXPECT_EQ(r.Image, "\"intel/llm-scaler-vllm:0.14.0-b8.3.1\"");
  EXPECT_EQ(r.ModelSource, "org/model");
  EXPECT_EQ(r.TPSize, "1");                             // the later line wins
  EXPECT_EQ(r.MaxBatchedTokens, "4096#not-a-comment");  // no blank before "#"
  EXPECT_FALSE(r.RequiresOverride);                     // "true" is not "1"
  EXPECT_EQ(r.RequiresXPUCount, 2);                     // "+2"
  EXPECT_EQ(r.RequiresB70Count, 0);                     // "two"
  EXPECT_TRUE(r.TrustRemoteCode);
  EXPECT_FALSE(r.DisableMM);  // "01"
  EXPECT_EQ(r.Notes, "  blanks inside quotes stay  ");
  EXPECT_EQ(r.Warnings, "\"opens double, closes single'");
  EXPECT_EQ(r.ModelRevision, "main");
  EXPECT_EQ(r.Port, "8000");
  EXPECT_EQ(r.Raw.at("UNUSED_KEY"), "kept anyway");
  // MODEL_REVISION and PORT are missing from the expected keys although the fields above read
  // "main" and "8000": defaults go into the fields only. The list is sorted because Raw is a map.
  std::vector<std::string> keys;
  for (const auto& [k, _] : r.Raw) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "DISABLE_MM", "IMAGE", "MAX_BATCHED_TOKENS", "MAX_MODEL_LEN", "MODEL_SOURCE",
                      "NOTES", "QUANTIZATION", "RECIPE_ID", "RECIPE_LABEL", "REQUIRES_B70_COUNT",
                      "REQUIRES_OVERRIDE", "REQUIRES_XPU_COUNT", "TP_SIZE", "TRUST_REMOTE_CODE",
                      "UNUSED_KEY", "WARNINGS"}));
}

TEST(RecipeFiles, MissingKeysUnsafeIdsAndListing) {
  TestdataRecipes data;
  EmbeddedFS folder = data.Folder();
  auto missing = LoadRecipeFS(folder, "missing-keys");
  ASSERT_FALSE(missing.ok());
  // The names are joined by single blanks after the colon, and every missing key is reported in
  // one go instead of only the first.
  EXPECT_EQ(missing.error().message(), "recipe missing required field(s): IMAGE TP_SIZE");

  auto unsafe = LoadRecipeFS(folder, "../recipes/garbage");
  ASSERT_FALSE(unsafe.ok());
  EXPECT_EQ(unsafe.error().message(), "unsafe recipe id: \"../recipes/garbage\"");

  // A "\r" left over from the line end would show up in these values, for example as "CRLF
  // file\r", so the reader has to trim it.
  auto crlf = LoadRecipeFS(folder, "crlf");
  ASSERT_TRUE(crlf.ok()) << crlf.error().message();
  EXPECT_EQ(crlf->Label, "CRLF file");
  EXPECT_EQ(crlf->MaxBatchedTokens, "256");
  EXPECT_EQ(crlf->Port, "8000");  // blank PORT takes the default

  // The failing file and the README are left out; the rest in name order.
  std::vector<std::string> ids;
  for (const auto& r : ListRecipesFS(folder)) ids.push_back(r.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"crlf", "garbage"}));
}

TEST(ParseRecipe, ReaderRules) {
  struct Case {
    const char* name;
    std::string extra;
    std::string key;
    const char* want;  // nullptr: the key must not be stored
  };
  // A value is trimmed first, then tested for one pair of outer quotes, and only an unquoted value
  // loses its comment. For "v" # c the last character is c, so there is no pair; the cut at the
  // blank and "#" then leaves "v" with its quotes. For NOTES= # c the trim removes the blank
  // before "#", so nothing marks a comment and "# c" stays. A tab before "#" does not start a
  // comment either.
  const Case cases[] = {
      {"blanks around =", "  NOTES  =  x  \n", "NOTES", "x"},
      {"line starting with =", "=NOTES\n", "", nullptr},
      {"key starting with a digit", "1NOTES=x\n", "1NOTES", nullptr},
      {"key with a hyphen", "MY-KEY=x\n", "MY-KEY", nullptr},
      {"key with a dot", "MY.KEY=x\n", "MY.KEY", nullptr},
      {"underscore first is a key", "_KEY=x\n", "_KEY", "x"},
      {"lower case keys are keys", "notes=x\n", "notes", "x"},
      {"comment line", "# NOTES=x\n", "NOTES", nullptr},
      {"indented comment line", "   # NOTES=x\n", "NOTES", nullptr},
      {"no = at all", "NOTES\n", "NOTES", nullptr},
      {"value keeps later =", "NOTES=a=b\n", "NOTES", "a=b"},
      {"quoted value with comment keeps quotes", "NOTES=\"v\" # c\n", "NOTES", "\"v\""},
      {"unquoted value loses comment", "NOTES=v # c\n", "NOTES", "v"},
      {"a value starting with # is not a comment", "NOTES= # c\n", "NOTES", "# c"},
      {"hash without blank stays", "NOTES=v#c\n", "NOTES", "v#c"},
      {"tab before hash stays", "NOTES=v\t#c\n", "NOTES", "v\t#c"},
      {"single quotes removed", "NOTES='{\"a\": 1}'\n", "NOTES", "{\"a\": 1}"},
      {"mismatched quotes stay", "NOTES=\"v'\n", "NOTES", "\"v'"},
      {"blanks inside quotes stay", "NOTES=\" a b \"\n", "NOTES", " a b "},
      {"one quote character is not a pair", "NOTES=\"\n", "NOTES", "\""},
      {"empty quotes", "NOTES=\"\"\n", "NOTES", ""},
      {"no escapes", "NOTES=\"a\\\"b\"\n", "NOTES", "a\\\"b"},
      {"inner quotes kept", "NOTES=\"say \"hi\"\"\n", "NOTES", "say \"hi\""},
      {"quoted hash is not a comment", "NOTES=\"a # b\"\n", "NOTES", "a # b"},
      {"later line wins", "NOTES=a\nNOTES=b\n", "NOTES", "b"},
      {"unknown key kept", "SOMETHING_ELSE=1\n", "SOMETHING_ELSE", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recipe r = MustParse(MinimalRecipe(c.extra));
    auto it = r.Raw.find(c.key);
    if (c.want == nullptr) {
      EXPECT_EQ(it, r.Raw.end());
    } else {
      // ASSERT, because the iterator is dereferenced next. A stored empty value, as in the "empty
      // quotes" row, passes here, while a null `want` demands that the key is missing.
      ASSERT_NE(it, r.Raw.end());
      EXPECT_EQ(it->second, c.want);
    }
  }
}

TEST(ParseRecipe, FlagsIntegersAndDefaults) {
  struct Case {
    const char* value;
    bool flag;
  };
  // The test is for exactly "1" after trimming and unquoting, so " 1 " and a quoted 1 set the
  // flag, while "true", "yes" and "01" leave it off. Each value is tried on all four flag keys.
  const Case flags[] = {{"1", true},    {"\"1\"", true}, {" 1 ", true}, {"true", false},
                        {"yes", false}, {"01", false},   {"0", false},  {"", false}};
  for (const auto& c : flags) {
    SCOPED_TRACE(c.value);
    std::string v = c.value;
    Recipe r = MustParse(MinimalRecipe("REQUIRES_OVERRIDE=" + v + "\nPREFER_EAGER_IMAGE=" + v +
                                       "\nTRUST_REMOTE_CODE=" + v + "\nDISABLE_MM=" + v + "\n"));
    EXPECT_EQ(r.RequiresOverride, c.flag);
    EXPECT_EQ(r.PreferEagerImage, c.flag);
    EXPECT_EQ(r.TrustRemoteCode, c.flag);
    EXPECT_EQ(r.DisableMM, c.flag);
  }

  Recipe bare = MustParse(MinimalRecipe());
  EXPECT_EQ(bare.ModelRevision, "main");
  EXPECT_EQ(bare.Port, "8000");
  EXPECT_EQ(bare.RequiresXPUCount, 0);
  EXPECT_FALSE(bare.RequiresOverride);
  // Eight is the number of required keys in MinimalRecipe; the defaults for revision and port are
  // not added to Raw.
  EXPECT_EQ(bare.Raw.size(), 8u);

  // Quotes preserve the two blanks in the stored revision, but the field counts a blank-only value
  // as missing and takes the default. Raw keeps PORT as the empty text that was written.
  Recipe blank = MustParse(MinimalRecipe("MODEL_REVISION=\"  \"\nPORT=''\n"));
  EXPECT_EQ(blank.ModelRevision, "main");
  EXPECT_EQ(blank.Port, "8000");
  EXPECT_EQ(blank.Raw.at("PORT"), "");

  // Covers integer reading: the quoted " 3 " is trimmed to 3, a negative count is kept as -1, and
  // "30000MiB" becomes 0 and not 30000, because the whole text must be a number.
  Recipe set =
      MustParse(MinimalRecipe("MODEL_REVISION=abc\nPORT=9000\nREQUIRES_XPU_COUNT=\" 3 \"\n"
                              "REQUIRES_B70_COUNT=-1\nREQUIRES_VRAM_MIB_PER_CARD=30000MiB\n"));
  EXPECT_EQ(set.ModelRevision, "abc");
  EXPECT_EQ(set.Port, "9000");
  EXPECT_EQ(set.RequiresXPUCount, 3);
  EXPECT_EQ(set.RequiresB70Count, -1);
  EXPECT_EQ(set.RequiresVRAMMiBPerCard, 0);
}

TEST(ParseRecipe, MissingRequiredKeys) {
  struct Case {
    const char* name;
    std::string text;
    const char* err;
  };
  // Required keys are judged after the last line has been read, so a later blank line undoes an
  // earlier good value. In the row with "\r\n", the "\r" is trimmed and nothing remains. Missing
  // names follow the reader's fixed order, not the order of the lines in the file.
  const Case cases[] = {
      {"empty file", "",
       "recipe missing required field(s): RECIPE_ID RECIPE_LABEL IMAGE MODEL_SOURCE QUANTIZATION "
       "TP_SIZE MAX_MODEL_LEN MAX_BATCHED_TOKENS"},
      {"IMAGE and TP_SIZE absent",
       "RECIPE_ID=a\nRECIPE_LABEL=b\nMODEL_SOURCE=c\nQUANTIZATION=d\nMAX_MODEL_LEN=1\n"
       "MAX_BATCHED_TOKENS=2\n",
       "recipe missing required field(s): IMAGE TP_SIZE"},
      {"blank after trimming", MinimalRecipe("IMAGE=\"   \"\n"),
       "recipe missing required field(s): IMAGE"},
      {"empty quotes", MinimalRecipe("QUANTIZATION=''\n"),
       "recipe missing required field(s): QUANTIZATION"},
      {"a later blank line wins", MinimalRecipe("RECIPE_LABEL=\r\n"),
       "recipe missing required field(s): RECIPE_LABEL"},
      {"key spelt with a hyphen is not the key",
       "RECIPE_ID=a\nRECIPE_LABEL=b\nMODEL_SOURCE=c\nQUANTIZATION=d\nTP_SIZE=1\nMAX_MODEL_LEN=1\n"
       "MAX-BATCHED-TOKENS=2\nIMAGE=i\n",
       "recipe missing required field(s): MAX_BATCHED_TOKENS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseRecipe(c.text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.err);
  }
}

TEST(ListRecipesFS, OrderAndOmissions) {
  MemFS fs;
  // Each file sets its own id, since MinimalRecipe would give them all "t". The ".bak" file and
  // README hold valid recipes, so only their names can exclude them; "bad" fails to parse and
  // "locked" fails to read.
  fs.files["b.recipe"] = MinimalRecipe("RECIPE_ID=b\n");
  fs.files["B.recipe"] = MinimalRecipe("RECIPE_ID=B\n");
  fs.files["a-b.recipe"] = MinimalRecipe("RECIPE_ID=a-b\n");
  fs.files["a.recipe"] = MinimalRecipe("RECIPE_ID=a\n");
  fs.files["a.recipe.bak"] = MinimalRecipe("RECIPE_ID=bak\n");
  fs.files["README"] = MinimalRecipe("RECIPE_ID=readme\n");
  fs.files["bad.recipe"] = "RECIPE_ID=bad\n";
  fs.files["locked.recipe"] = MinimalRecipe("RECIPE_ID=locked\n");
  fs.unreadable.insert("locked.recipe");
  std::vector<std::string> ids;
  for (const auto& r : ListRecipesFS(fs)) ids.push_back(r.ID);
  // Order is by the bytes of the file names, not by id. "B" precedes the lower-case letters, and
  // "a-b.recipe" precedes "a.recipe" because "-" (0x2D) is below "." (0x2E); sorting the bare ids
  // would put "a" first.
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a-b", "a", "b"}));

  fs.listFails = true;
  EXPECT_TRUE(ListRecipesFS(fs).empty());
}

TEST(RecipeStatus, BuiltinsOnEachHostClass) {
  // Reasons have two forms. An override-only recipe starts with that phrase and appends any unmet
  // needs after "; ", while other recipes list theirs after "requirements unmet: ".
  const RecipeGrade overrideOnly{"OVERRIDE_REQUIRED", "recipe is override-only"};
  const RecipeGrade dual{"RECOMMENDED", "matches 2xB70"};
  const RecipeGrade single{"RECOMMENDED", "matches 1xB70"};
  const RecipeGrade met{"AVAILABLE", "requirements met"};
  const RecipeGrade dualOnSingle{"OVERRIDE_REQUIRED",
                                 "requirements unmet: needs 2 XPU (have 1); needs 2x B70 (have 1)"};
  const RecipeGrade dualOnNone{"OVERRIDE_REQUIRED",
                               "requirements unmet: needs 2 XPU (have 0); needs 2x B70 (have 0)"};
  const RecipeGrade singleOnNone{"OVERRIDE_REQUIRED",
                                 "requirements unmet: needs 1 XPU (have 0); needs 1x B70 (have 0)"};
  const RecipeGrade customOnNone{"OVERRIDE_REQUIRED",
                                 "recipe is override-only; needs 1 XPU (have 0)"};
  struct Case {
    const char* name;
    HWFacts hw;
    std::vector<RecipeGrade> grades;  // in catalogue order
  };
  // Host takes the XPU count, then the B70 count. On the dual host the INT4 recipe tagged
  // "rollback" is only AVAILABLE, as are the single-card recipes, whose needs are met but whose
  // tag differs. On the single host each dual recipe falls short on both counts. With no cards,
  // the custom recipe reports only the XPU, since it asks for no B70.
  const Case cases[] = {
      {"dual_b70",
       Host(2, 2),
       {overrideOnly, dual, dual, dual, dual, dual, dual, met, met, met, met, met}},
      {"single_b70",
       Host(1, 1),
       {overrideOnly, dualOnSingle, dualOnSingle, dualOnSingle, dualOnSingle, dualOnSingle,
        dualOnSingle, dualOnSingle, single, single, single, met}},
      {"none",
       Host(0, 0),
       {customOnNone, dualOnNone, dualOnNone, dualOnNone, dualOnNone, dualOnNone, dualOnNone,
        dualOnNone, singleOnNone, singleOnNone, singleOnNone, singleOnNone}},
      // Three B70 meet every need but the class has no tag.
      {"mixed_or_advanced with three B70",
       Host(3, 3),
       {overrideOnly, met, met, met, met, met, met, met, met, met, met, met}},
  };
  auto recipes = BuiltinRecipes();
  // Keeps `c.grades[i]` in range, as each host row lists twelve grades.
  ASSERT_EQ(recipes.size(), 12u);
  for (const auto& c : cases) {
    for (size_t i = 0; i < recipes.size(); ++i) {
      SCOPED_TRACE(std::string(c.name) + " / " + recipes[i].ID);
      EXPECT_EQ(RecipeStatus(recipes[i], c.hw), c.grades[i]);
    }
  }
}

// The third Host argument gives the memory of each card in MiB. With {0, 16384} the message
// reports 16384 and not the zero, and a card with exactly the 30000 needed does not fail the
// requirement. Several unmet needs are listed in the order XPU, B70, memory.
TEST(RecipeStatus, MemoryNeed) {
  Recipe r = BuiltinRecipe("dual-b70-qwen36-35b-fp8").value();
  EXPECT_EQ(RecipeStatus(r, Host(2, 2)), (RecipeGrade{"RECOMMENDED", "matches 2xB70"}));
  EXPECT_EQ(
      RecipeStatus(r, Host(2, 2, {0, 16384})),
      (RecipeGrade{"OVERRIDE_REQUIRED", "requirements unmet: needs 30000MiB/card (have 16384)"}));
  EXPECT_EQ(RecipeStatus(r, Host(2, 2, {32768, 30000})),
            (RecipeGrade{"RECOMMENDED", "matches 2xB70"}));
  EXPECT_EQ(RecipeStatus(r, Host(1, 0, {16384})),
            (RecipeGrade{"OVERRIDE_REQUIRED",
                         "requirements unmet: needs 2 XPU (have 1); needs 2x B70 (have 0); "
                         "needs 30000MiB/card (have 16384)"}));
  // The built-in custom recipe has no memory need, so one is set here. One XPU satisfies its
  // count, which leaves memory as the only item after the override phrase.
  Recipe custom = BuiltinRecipe("custom").value();
  custom.RequiresVRAMMiBPerCard = 30000;
  EXPECT_EQ(RecipeStatus(custom, Host(1, 0, {8192})),
            (RecipeGrade{"OVERRIDE_REQUIRED",
                         "recipe is override-only; needs 30000MiB/card (have 8192)"}));
}

TEST(RecipeStatus, RecommendedForList) {
  // MinimalRecipe sets no hardware needs, so the grade depends on the tag alone. The blank after
  // the comma is trimmed before comparing, and "2XB70" differs in case and so does not match.
  Recipe r = MustParse(MinimalRecipe("RECOMMENDED_FOR=\"1xB70, 2xB70\"\n"));
  EXPECT_EQ(RecipeStatus(r, Host(2, 2)), (RecipeGrade{"RECOMMENDED", "matches 2xB70"}));
  EXPECT_EQ(RecipeStatus(r, Host(1, 1)), (RecipeGrade{"RECOMMENDED", "matches 1xB70"}));
  r = MustParse(MinimalRecipe("RECOMMENDED_FOR=\"2XB70\"\n"));
  EXPECT_EQ(RecipeStatus(r, Host(2, 2)), (RecipeGrade{"AVAILABLE", "requirements met"}));
}

TEST(RecipeHelpers, ContainsCSVField) {
  struct Case {
    std::string list, field;
    bool want;
  };
  // Whole elements are compared, so "2xB70x" does not match. An empty field matches the empty
  // element in "a,,b", so a caller whose host has no tag must not take such a match as a
  // recommendation.
  const Case cases[] = {
      {"1xB70, 2xB70", "2xB70", true},
      {"1xB70, 2xB70", "1xB70", true},
      {"1xB70, 2XB70", "2xB70", false},
      {"2xB70x", "2xB70", false},
      {"", "2xB70", false},
      {"rollback", "2xB70", false},
      {" 2xB70 ,", "2xB70", true},
      {"a,,b", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(containsCSVField(c.list, c.field), c.want) << c.list << " / " << c.field;
  }
}

TEST(RecipeHelpers, ResolveZEMask) {
  struct Case {
    int64_t count;
    std::string tmpl, want;
  };
  // The template is trimmed before it is judged: "  1  " becomes "1" and wins over the count,
  // while blanks alone count as no template. Only lower-case "auto" asks for a generated mask, so
  // "AUTO" is returned as given. Counts of 1, 0 and even -2 give "0"; 3 gives "0,1,2".
  const Case cases[] = {
      {3, "auto", "0,1,2"}, {1, "", "0"},          {0, "auto", "0"},
      {-2, "", "0"},        {2, "  1  ", "1"},     {2, " auto ", "0,1"},
      {2, "AUTO", "AUTO"},  {4, "   ", "0,1,2,3"}, {2, "0,1", "0,1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveZEMask(c.count, c.tmpl), c.want) << c.count << " " << c.tmpl;
  }
}

TEST(RecipeHelpers, AtoiOr0) {
  struct Case {
    std::string text;
    int64_t want;
  };
  // The whole trimmed text must be a number, so "2x" is 0, where std::atoi would return 2. Both
  // ends of the int64_t range are accepted, and one past the maximum gives 0 instead of the
  // nearest limit. Callers cannot tell a written 0 from a failed read.
  const Case cases[] = {
      {"30000", 30000},
      {" 2 ", 2},
      {"+2", 2},
      {"-1", -1},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"2x", 0},
      {"0x10", 0},
      {"1.5", 0},
      {"1 000", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 0},
      {"--1", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(atoiOr0(c.text), c.want) << c.text;
  }
}

TEST(RecipeHelpers, ClassRecipes) {
  struct Case {
    std::string cls, tag, recommended, rollback;
  };
  // Classes without a tag, including an empty class name, fall back to "custom". Only dual_b70 has
  // a rollback recipe.
  const Case cases[] = {
      {"dual_b70", "2xB70", "dual-b70-qwen36-35b-fp8", "dual-b70-qwen36-35b-int4"},
      {"single_b70", "1xB70", "single-b70-qwen36-35b-int4", ""},
      {"none", "", "custom", ""},
      {"mixed_or_advanced", "", "custom", ""},
      {"", "", "custom", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cls);
    EXPECT_EQ(hwClassTag(c.cls), c.tag);
    EXPECT_EQ(RecommendedRecipeID(c.cls), c.recommended);
    EXPECT_EQ(RollbackRecipeID(c.cls), c.rollback);
    // Every recipe a class points at is in the catalogue.
    EXPECT_TRUE(BuiltinRecipe(c.recommended).ok());
    // An empty id means there is no rollback, and looking it up would be refused as unsafe.
    if (!c.rollback.empty()) {
      EXPECT_TRUE(BuiltinRecipe(c.rollback).ok());
    }
  }
}

// The marker counts only at the start of the trimmed text and in upper case, so "org/REPLACE_ME"
// and "replace_me/x" pass as model names. The custom and small-FP8 built-in recipes carry sources
// that begin with it.
TEST(isPlaceholderModelSource, Table) {
  struct Case {
    const char* text;
    bool placeholder;
  } cases[] = {{"", true},
               {"   ", true},
               {"REPLACE_ME/your-model", true},
               {"  REPLACE_ME", true},
               {"org/REPLACE_ME", false},
               {"replace_me/x", false},
               {"Qwen/Qwen3.6-27B-FP8", false}};
  for (const auto& c : cases) EXPECT_EQ(isPlaceholderModelSource(c.text), c.placeholder) << c.text;
}

TEST(PlaceholderModelRefusal, NamesTheSourceAndThatItIsNeverDownloaded) {
  // The blanks around the source are given on purpose: the message quotes the trimmed text.
  EXPECT_EQ(PlaceholderModelRefusal(" REPLACE_ME/your-model "),
            "the model source \"REPLACE_ME/your-model\" is a recipe's placeholder, not a model: "
            "it is never downloaded; set the model first");
}

}  // namespace
}  // namespace varnex::installer
