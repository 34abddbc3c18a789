/*
 * Runs GenerateProfile against temporary folders and checks the returned result, the file on disk
 * and the refusals, then tests the helpers for names, templates and offline words on their own. A
 * typical test builds options from a recipe and a host with a chosen number of cards, creates the
 * model folder if the case needs one, and may add a prober that answers image questions from
 * tables, so Docker is not involved. Written profiles are often read back through LoadProfileEnv,
 * which checks what a launch would see as well as the text. Golden files and many sentences are
 * compared word for word, so rewording the generator means changing them here too.
 */
#include "internal/installer/models/profilegen.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "internal/installer/hostfacts/hwfacts_fakes_test.hpp"
#include "internal/installer/launch/launch.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using Lines = std::vector<std::string>;
using testing::B70Host;

// The generator takes its time stamp as input, so a fixed one keeps the text equal to the golden
// files on each run.
constexpr const char* kStamp = "2025-06-01T10:20:30+02:00";
// Serves both as the key in the prober's tables and as part of expected sentences. It has to equal
// the IMAGE of the recipes used with it byte for byte, or the table lookups miss and the image
// counts as absent.
constexpr const char* kTunedImage =
    "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-mmtools-gemma31fp8ct-gdnfix";

// Throws instead of using ASSERT, because the gtest ASSERT macros only work in functions returning
// void. The exception fails the calling test, so no test goes on with an empty recipe.
Recipe Builtin(const std::string& id) {
  auto r = BuiltinRecipe(id);
  if (!r.ok()) throw std::runtime_error(r.error().message());
  return *r;
}

// Builds a small one-card fp8 recipe with `extra` appended after the base keys. A key repeated in
// `extra` wins over the base one: passing GPU_MEMORY_UTILIZATION="" turns the 0.9 above into an
// empty value.
Recipe Parsed(const std::string& extra) {
  auto r = parseRecipe(
      "RECIPE_ID=\"t\"\nRECIPE_LABEL=\"T\"\nIMAGE=\"img:1\"\nMODEL_SOURCE=\"org/m\"\n"
      "QUANTIZATION=\"fp8\"\nTP_SIZE=\"1\"\nMAX_MODEL_LEN=\"1024\"\nMAX_BATCHED_TOKENS=\"256\"\n"
      "GPU_MEMORY_UTILIZATION=\"0.9\"\n" +
      extra);
  if (!r.ok()) throw std::runtime_error(r.error().message());
  return *r;
}

// An image store answering from two tables; it records what it was asked.
class FakeProber : public ImageProber {
 public:
  // A reference not in this set is answered as absent with no error text, which is a definite "no"
  // and differs from an entry in `unasked`.
  std::set<std::string> installed;
  std::map<std::string, std::string> quants;
  /// References Docker could not be asked about, with why.
  std::map<std::string, std::string> unasked;
  // Mutable because both queries are const. The entries keep call order, so a test can prove that
  // presence is asked before the quantisation list, and that the list is not asked for at all when
  // the image is absent.
  mutable Lines asked;

  std::string CachedQuantList(const std::string& ref) const override {
    asked.push_back("quant " + ref);
    auto it = quants.find(ref);
    return it == quants.end() ? "" : it->second;
  }
  ImagePresence ImageInstalled(const std::string& ref) const override {
    asked.push_back("installed " + ref);
    // Looked up before `installed`, so a reference in both tables still gives the "could not be
    // asked" answer. EagerImage relies on this with an eager image that is installed and unasked
    // at once.
    if (auto it = unasked.find(ref); it != unasked.end()) return {false, it->second};
    return {installed.count(ref) > 0, ""};
  }
};

// gtest builds a new fixture for each test, so tests share no folders. Cases inside one test do
// share them unless the test assigns `paths` anew, and that has to happen before Options and
// Download are called, as both read the member.
class Generate : public ::testing::Test {
 protected:
  testkit::TempDir home;
  // Initialised from `home`, so it must stay declared after it: members are built in declaration
  // order.
  Paths paths{home.Path("varnex"), home.Path("models")};

  // Starts from the strict settings: no override, no remote model, no tolerance for an absent
  // image. No prober is set either, so image checks are skipped until a test adds one.
  ProfileGenOptions Options(const std::string& recipe_id, int b70) {
    ProfileGenOptions o;
    o.Recipe = Builtin(recipe_id);
    o.HW = B70Host(b70);
    o.Paths = paths;
    o.GeneratedAt = kStamp;
    return o;
  }
  // Makes the recipe's model look downloaded.
  void Download(const Recipe& r) {
    // The folder is left empty. Its presence alone is enough while AllowRemoteModel is off; with
    // it on, an incomplete folder gives way to the repository id. For "org/m" the folder is
    // "org__m".
    sys::MkdirAll(paths.ModelRoot + "/" + ModelSlug(r.ModelSource).Value).ok();
  }
  // A folder that cannot be listed, for example because it was never created, reads as an empty
  // list, so comparing with Lines{} covers both "no folder" and "no files".
  Lines Generated() const { return sys::ListDir(paths.GeneratedProfilesDir()).value_or(Lines{}); }
};

// Throws when the golden file cannot be read, so the failure names the read error instead of
// showing a difference against empty text.
std::string Golden(const std::string& name) {
  auto text = sys::ReadFile(testkit::TestdataPath("golden/" + name));
  if (!text.ok()) throw std::runtime_error(text.error().message());
  return *text;
}

TEST_F(Generate, GoldenLocalModel) {
  ProfileGenOptions o = Options("dual-b70-gemma4-31b-int4", 2);
  Download(o.Recipe);
  FakeProber prober;
  prober.installed = {kTunedImage};
  // The list holds the recipe's quantisation as one of its words, which is why the test can expect
  // no warnings at all.
  prober.quants[kTunedImage] = "fp8 auto-round int4";
  o.Prober = &prober;
  ProfileGenResult r = GenerateProfile(o);
  ASSERT_FALSE(r.Refused) << r.RefusalMsg;
  EXPECT_EQ(r.Content, Golden("profile-local-model.env"));
  // Ties the returned text to the disk: together with the golden comparison above, it shows the
  // file itself has the expected bytes.
  EXPECT_EQ(sys::ReadFile(r.ProfilePath).value_or(""), r.Content);
  EXPECT_EQ(r.ProfileName, "gemma4_31b_int4_tp2_dual-b70-gemma4-31b-int4");
  EXPECT_EQ(r.ProfilePath, paths.GeneratedProfilesDir() + "/" + r.ProfileName + ".env");
  EXPECT_EQ(r.Model, "/models/Intel__gemma-4-31B-it-int4-AutoRound");
  EXPECT_TRUE(r.LocalModel);
  // MODEL is a container path here, so the model is served under its repository id and clients do
  // not have to know the path.
  EXPECT_EQ(r.ServedModel, "Intel/gemma-4-31B-it-int4-AutoRound");
  EXPECT_EQ(r.ModelSource, "Intel/gemma-4-31B-it-int4-AutoRound");
  EXPECT_EQ(r.Image, kTunedImage);
  EXPECT_EQ(r.ZEMask, "0,1");
  EXPECT_EQ(r.Status, "RECOMMENDED");
  EXPECT_FALSE(r.Overridden);
  EXPECT_EQ(r.Warnings, Lines{});
  // One presence question, then one list question, both for the same reference. An extra or
  // reordered query fails this check.
  EXPECT_EQ(prober.asked,
            (Lines{std::string("installed ") + kTunedImage, std::string("quant ") + kTunedImage}));
  EXPECT_EQ(sys::FileMode(r.ProfilePath).value_or(0), 0644u);
  EXPECT_EQ(sys::FileMode(paths.GeneratedProfilesDir()).value_or(0), 0755u);

  // What was written launches.
  auto env = LoadProfileEnv(r.ProfilePath);
  ASSERT_TRUE(env.ok());
  EXPECT_TRUE(ValidateLaunchProfile(*env).ok());
  // The value contains double quotes, which survive only because JSON values are written between
  // single quotes.
  EXPECT_EQ((*env)["MM_LIMIT_PER_PROMPT"], "{\"image\":2}");
}

// One card for a two-card recipe, no model folder and a prober that knows no image: three checks
// would refuse. Override lifts the first, AllowRemoteModel the second and AllowMissingImage the
// third, and the last two leave warnings behind.
TEST_F(Generate, GoldenOverrideWithRemoteModelAndMissingImage) {
  ProfileGenOptions o = Options("dual-b70-qwen36-27b-fp8", 1);
  o.Override = true;
  o.AllowRemoteModel = true;
  o.AllowMissingImage = true;
  FakeProber prober;
  o.Prober = &prober;
  ProfileGenResult r = GenerateProfile(o);
  ASSERT_FALSE(r.Refused) << r.RefusalMsg;
  EXPECT_EQ(r.Content, Golden("profile-override.env"));
  EXPECT_EQ(r.ProfileName, "qwen36_27b_fp8_tp2_dual-b70-qwen36-27b-fp8_OVERRIDE");
  EXPECT_TRUE(r.Overridden);
  EXPECT_EQ(r.Status, "OVERRIDE_REQUIRED");
  EXPECT_EQ(r.Model, "Qwen/Qwen3.6-27B-FP8");
  EXPECT_FALSE(r.LocalModel);
  // MODEL already is the repository id, so no separate served name is needed.
  EXPECT_EQ(r.ServedModel, "");
  EXPECT_EQ(r.Image, kTunedImage);
  // Order matters in this comparison: the model's warnings come before the image's.
  EXPECT_EQ(r.Warnings,
            (Lines{"local model not downloaded — profile references the remote model repo id",
                   "download the model before launch for fully local startup",
                   std::string("recipe image NOT installed (") + kTunedImage +
                       ") — Check for Varnex update under Installer / Setup",
                   "the tuned image is installed from Cloudflare R2, never pulled."}));
  // The quantisation list is not requested for an absent image, so there is no warning about the
  // quantisation either.
  EXPECT_EQ(prober.asked, Lines{std::string("installed ") + kTunedImage});
}

// Covers the refusals that come from the recipe, the model and the prober's answers, and the order
// between them: when both the model and the override are lacking, the model is reported first.
TEST_F(Generate, EachRefusal) {
  FakeProber none;  // knows no image
  FakeProber no_quant;
  no_quant.installed = {kTunedImage};
  // "FP8" in capitals does not satisfy a recipe that wants "fp8": the words are compared with
  // case.
  no_quant.quants[kTunedImage] = "int4 awq FP8";
  struct Case {
    const char* what;
    std::string recipe;
    int b70;
    bool download;
    // Adjusts the options after the defaults are filled in. Rows that set a prober capture it by
    // reference, so the probers are declared before the table and live through the loop.
    std::function<void(ProfileGenOptions&)> set;
    ProfileRefusal code;
    std::string msg;  // "{M}" stands for the model root
  } cases[] = {
      {"override needed", "dual-b70-qwen36-35b-fp8", 1, true, [](ProfileGenOptions&) {},
       kRefusalOverrideNeeded,
       "recipe 'dual-b70-qwen36-35b-fp8' is OVERRIDE_REQUIRED (requirements unmet: needs 2 XPU "
       "(have 1); needs 2x B70 (have 1)). Re-run with override to force (unsafe)."},
      {"override needed, with the caller's way", "dual-b70-qwen36-35b-fp8", 1, true,
       [](ProfileGenOptions& o) { o.OverrideWay = "Press o to force."; }, kRefusalOverrideNeeded,
       "recipe 'dual-b70-qwen36-35b-fp8' is OVERRIDE_REQUIRED (requirements unmet: needs 2 XPU "
       "(have 1); needs 2x B70 (have 1)). Press o to force."},
      {"model not downloaded", "dual-b70-qwen36-27b-fp8", 2, false, [](ProfileGenOptions&) {},
       kRefusalModelMissing,
       "local model not downloaded under {M}/Qwen__Qwen3.6-27B-FP8. Download the model first."},
      {"model not downloaded, with the caller's way", "dual-b70-qwen36-27b-fp8", 2, false,
       [](ProfileGenOptions& o) { o.ModelMissingWay = "Press s to skip."; }, kRefusalModelMissing,
       "local model not downloaded under {M}/Qwen__Qwen3.6-27B-FP8. Press s to skip."},
      {"override needed, model not downloaded: the model first", "dual-b70-qwen36-35b-fp8", 1,
       false, [](ProfileGenOptions&) {}, kRefusalModelMissing,
       "local model not downloaded under {M}/Qwen__Qwen3.6-35B-A3B-FP8. Download the model "
       "first."},
      {"offline recipe with a remote model", "dual-b70-qwen36-35b-fp8", 2, false,
       [](ProfileGenOptions& o) { o.AllowRemoteModel = true; }, kRefusalModelMissing,
       "local model not downloaded under {M}/Qwen__Qwen3.6-35B-A3B-FP8, and recipe "
       "'dual-b70-qwen36-35b-fp8' runs the container in offline mode "
       "(HF_HUB_OFFLINE/TRANSFORMERS_OFFLINE) — a remote model repo id cannot resolve there. "
       "Download the model first."},
      {"image not installed", "dual-b70-qwen36-27b-fp8", 2, true,
       [&](ProfileGenOptions& o) { o.Prober = &none; }, kRefusalImageMissing,
       std::string("recipe image not installed: ") + kTunedImage +
           ". Check for Varnex update under Installer / Setup; the tuned image is installed "
           "from Cloudflare R2, never pulled."},
      {"quantisation not listed", "dual-b70-qwen36-27b-fp8", 2, true,
       [&](ProfileGenOptions& o) { o.Prober = &no_quant; }, kRefusalQuantUnsupported,
       std::string("image ") + kTunedImage + " does not list quant 'fp8'. Use override to force."},
      {"quantisation not listed, with the caller's way", "dual-b70-qwen36-27b-fp8", 2, true,
       [&](ProfileGenOptions& o) {
         o.Prober = &no_quant;
         o.OverrideWay = "Press o to force.";
       },
       kRefusalQuantUnsupported,
       std::string("image ") + kTunedImage + " does not list quant 'fp8'. Press o to force."},
  };
  for (const auto& c : cases) {
    // Needed because the rows reuse recipes. The first row creates the model folder of the 35b
    // recipe; in a shared folder, the later "the model first" row would find it and be refused
    // with kRefusalOverrideNeeded instead.
    testkit::TempDir fresh;
    paths = Paths{fresh.Path("varnex"), fresh.Path("models")};
    ProfileGenOptions o = Options(c.recipe, c.b70);
    // Holds a blank on purpose of the check below: cleaning would turn it into "askedfor", so
    // getting "asked for" back shows that a refusal returns the typed name untouched.
    o.ProfileName = "asked for";
    c.set(o);
    if (c.download) Download(o.Recipe);
    std::string msg = c.msg;
    // The model root differs for each temporary folder, so it is filled in here. Only the first
    // "{M}" is replaced, hence a row may hold at most one; 3 is the length of that marker.
    if (size_t at = msg.find("{M}"); at != std::string::npos) msg.replace(at, 3, paths.ModelRoot);
    ProfileGenResult r = GenerateProfile(o);
    EXPECT_TRUE(r.Refused) << c.what;
    EXPECT_EQ(r.Refusal, c.code) << c.what;
    EXPECT_EQ(r.RefusalMsg, msg) << c.what;
    EXPECT_EQ(r.ProfileName, "asked for") << c.what << ": the requested name as passed";
    EXPECT_EQ(r.ProfilePath, "") << c.what;
    EXPECT_EQ(r.Content, "") << c.what;
    // Grading happens before the checks that refuse, so even a refused result tells the caller how
    // the recipe was graded.
    EXPECT_FALSE(r.Status.empty()) << c.what;
    EXPECT_FALSE(sys::PathExists(paths.GeneratedProfilesDir())) << c.what << ": nothing created";
  }
}

TEST_F(Generate, WriteFailures) {
  // The generated-profiles folder cannot be made: a file sits where it belongs.
  {
    ProfileGenOptions o = Options("single-b70-qwen36-35b-int4", 1);
    Download(o.Recipe);
    // Only the parent is created, so that a plain file can take the place of the "generated"
    // folder. Making the folder then fails whatever the user's permissions are.
    ASSERT_TRUE(sys::MkdirAll(paths.ProfilesDir()).ok());
    home.Write("varnex/profiles/generated", "a file");
    ProfileGenResult r = GenerateProfile(o);
    EXPECT_TRUE(r.Refused);
    // This code is 0 and also the default of Refusal, so it means something only together with
    // Refused being true.
    EXPECT_EQ(r.Refusal, kRefusalWriteFailed);
    EXPECT_TRUE(r.RefusalMsg.starts_with("could not create the generated-profiles directory: "))
        << r.RefusalMsg;
    // A write failure comes after the name and content are worked out, so unlike the earlier
    // refusals it returns both.
    EXPECT_EQ(r.ProfileName, "qwen36_int4_tp1_single-b70-qwen36-35b-int4") << "the final name";
    EXPECT_FALSE(r.Content.empty());
    EXPECT_EQ(r.Image, o.Recipe.Image);
    ::unlink(paths.GeneratedProfilesDir().c_str());
  }
  // The write itself fails part-way: no half-written profile stays behind.
  {
    // The model folder made in the block above is still there, so no second Download is needed.
    // The plain file had to be unlinked, or the folder below could not be created.
    ProfileGenOptions o = Options("single-b70-qwen36-35b-int4", 1);
    ASSERT_TRUE(sys::MkdirAll(paths.GeneratedProfilesDir()).ok());
    ProfileGenResult r;
    {
      // 64 bytes is less than the profile's text, so the write stops after the file was created.
      // The inner scope ends the limit before the expectations run.
      testkit::ScopedFileSizeLimit cap(64);
      r = GenerateProfile(o);
    }
    EXPECT_TRUE(r.Refused);
    EXPECT_EQ(r.Refusal, kRefusalWriteFailed);
    EXPECT_TRUE(r.RefusalMsg.starts_with("could not write the generated profile: "))
        << r.RefusalMsg;
    // The path still names the file that was attempted, although the next check shows that it is
    // gone.
    EXPECT_EQ(r.ProfilePath, paths.GeneratedProfilesDir() + "/" + r.ProfileName + ".env");
    EXPECT_EQ(Generated(), Lines{});
  }
}

TEST_F(Generate, ProfileNames) {
  struct Case {
    const char* what;
    std::string recipe;
    int b70;
    bool override_;
    std::string requested;
    std::string name;
  } cases[] = {
      {"words, a blank and a bang run together", "single-b70-qwen36-35b-int4", 1, false,
       "  my run! ", "myrun"},
      {"only dropped characters fall back to the recipe id", "single-b70-qwen36-35b-int4", 1, false,
       "!!! ü", "single-b70-qwen36-35b-int4"},
      {"the template names it", "single-b70-qwen36-35b-int4", 1, false, "",
       "qwen36_int4_tp1_single-b70-qwen36-35b-int4"},
      {"override adds a suffix", "dual-b70-qwen36-35b-fp8", 1, true, "",
       "qwen36_fp8_tp2_dual-b70-qwen36-35b-fp8_OVERRIDE"},
      {"a name with OVERRIDE gets no second one", "dual-b70-qwen36-35b-fp8", 1, true,
       "mine_OVERRIDE_x", "mine_OVERRIDE_x"},
      {"override on an available recipe changes nothing", "single-b70-qwen36-35b-int4", 1, true,
       "plain", "plain"},
  };
  // All rows write into the same folder. That works because the expected names differ; a row
  // expecting a name used earlier would get "-2" added.
  for (const auto& c : cases) {
    ProfileGenOptions o = Options(c.recipe, c.b70);
    o.Override = c.override_;
    o.ProfileName = c.requested;
    Download(o.Recipe);
    ProfileGenResult r = GenerateProfile(o);
    ASSERT_FALSE(r.Refused) << c.what << ": " << r.RefusalMsg;
    EXPECT_EQ(r.ProfileName, c.name) << c.what;
    auto env = LoadProfileEnv(r.ProfilePath);
    ASSERT_TRUE(env.ok());
    EXPECT_EQ((*env)["PROFILE_NAME"], c.name) << c.what;
    EXPECT_EQ((*env)["CONTAINER_NAME"], "vllm-" + c.name) << c.what;
    // Depends on whether the override was really needed, not on the option: the last row sets
    // Override for a recipe this host can run and still gets the plain marker and the plain name.
    EXPECT_EQ((*env)["GENERATED_BY"], r.Overridden ? "recipe_manager (OVERRIDE)" : "recipe_manager")
        << c.what;
  }
}

TEST_F(Generate, TakenNamesGetTheNextFreeSuffix) {
  ProfileGenOptions o = Options("single-b70-qwen36-35b-int4", 1);
  Download(o.Recipe);
  o.ProfileName = "N";
  home.Write("varnex/profiles/generated/N.env", "first\n");
  home.Mkdir("varnex/profiles/generated/N-2.env");  // a directory counts as taken
  ProfileGenResult r = GenerateProfile(o);
  ASSERT_FALSE(r.Refused) << r.RefusalMsg;
  // "N" is held by a file and "N-2" by a directory, so the search ends at 3.
  EXPECT_EQ(r.ProfileName, "N-3");
  EXPECT_EQ(r.ProfilePath, paths.GeneratedProfilesDir() + "/N-3.env");
  auto env = LoadProfileEnv(r.ProfilePath);
  ASSERT_TRUE(env.ok());
  EXPECT_EQ((*env)["PROFILE_NAME"], "N-3");
  // The container has to follow the suffix too, or two profiles would claim the same container
  // name.
  EXPECT_EQ((*env)["CONTAINER_NAME"], "vllm-N-3");
  EXPECT_EQ(home.Read("varnex/profiles/generated/N.env"), "first\n") << "never overwritten";

  // The same options again: the file just written now counts as taken, so the second run goes one
  // further instead of replacing it.
  ProfileGenResult again = GenerateProfile(o);
  EXPECT_EQ(again.ProfileName, "N-4");
}

TEST(createProfileFile, ANameTakenAfterTheCheckMovesOn) {
  testkit::TempDir d;
  Lines rendered;
  // The renderer stands in for another process that writes the file between
  // the free-name check and the create.
  auto racing = [&](const std::string& name) {
    rendered.push_back(name);
    // Traced: rendering "p" makes the list 1 long and plants p.env, so the exclusive create fails;
    // "p-2" goes the same way at length 2. At length 3 nothing is planted and "p-3" is created.
    if (rendered.size() <= 2) d.Write(name + ".env", "someone else's\n");
    return "PROFILE_NAME=\"" + name + "\"\n";
  };
  auto r = createProfileFile(d.path(), "p", racing);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "p-3");
  // The text is rendered again for each name tried, because it contains the name; reusing the
  // first text would put "p" inside p-3.env.
  EXPECT_EQ(rendered, (Lines{"p", "p-2", "p-3"}));
  EXPECT_EQ(d.Read("p.env"), "someone else's\n");
  EXPECT_EQ(d.Read("p-2.env"), "someone else's\n");
  EXPECT_EQ(d.Read("p-3.env"), "PROFILE_NAME=\"p-3\"\n");
}

TEST(firstFreeProfileName, SuffixesWithoutUpperBound) {
  testkit::TempDir d;
  int next = 0;
  EXPECT_EQ(firstFreeProfileName(d.path(), "a", 1, &next), "a");
  // The base itself counts as number 1, so the search continues from 2.
  EXPECT_EQ(next, 2);
  d.Write("a.env", "");
  // Together with a.env this fills the numbers 1 to 1005, so the first free name is "a-1006" and
  // the next number 1007.
  for (int i = 2; i <= 1005; ++i) d.Write("a-" + std::to_string(i) + ".env", "");
  EXPECT_EQ(firstFreeProfileName(d.path(), "a", 1, &next), "a-1006");
  EXPECT_EQ(next, 1007);
  // Starting at 5 skips the base, even though "b" itself is free.
  EXPECT_EQ(firstFreeProfileName(d.path(), "b", 5, &next), "b-5");
  // The link's target does not exist. A check that followed links would call the name free, yet an
  // exclusive create refuses to go through a link. Passing null for `next` is allowed as well.
  ASSERT_EQ(::symlink("/nonexistent", d.Path("c.env").c_str()), 0);
  EXPECT_EQ(firstFreeProfileName(d.path(), "c", 1, nullptr), "c-2") << "a dangling link is taken";
}

// A model directory is used only when it can serve: with the remote model
// allowed, a copy without "model.json" or with failing files gives way to
// the repository id; without that permission the directory stays the model.
TEST_F(Generate, AnIncompleteLocalCopyGivesWayToTheRemoteModel) {
  const std::string kTokenizer = "tokenizer.json";
  struct Case {
    const char* what;
    std::string recipe;
    std::vector<std::string> files;  // written into the model directory
    bool allow_remote;
    bool refused;
    std::string model;  // "" when refused
  } cases[] = {
      {"complete copy, remote allowed",
       "dual-b70-qwen36-27b-fp8",
       {"model.json", "config.json", kTokenizer, "model.safetensors"},
       true,
       false,
       "/models/Qwen__Qwen3.6-27B-FP8"},
      {"partial files, remote allowed",
       "dual-b70-qwen36-27b-fp8",
       {"config.json"},
       true,
       false,
       "Qwen/Qwen3.6-27B-FP8"},
      {"verified files without model.json, remote allowed",
       "dual-b70-qwen36-27b-fp8",
       {"config.json", kTokenizer, "model.safetensors"},
       true,
       false,
       "Qwen/Qwen3.6-27B-FP8"},
      {"partial files, remote not allowed",
       "dual-b70-qwen36-27b-fp8",
       {"config.json"},
       false,
       false,
       "/models/Qwen__Qwen3.6-27B-FP8"},
      {"partial files of an offline recipe, remote allowed",
       "dual-b70-qwen36-35b-fp8",
       {"config.json"},
       true,
       true,
       ""},
  };
  for (const auto& c : cases) {
    testkit::TempDir fresh;
    paths = Paths{fresh.Path("varnex"), fresh.Path("models")};
    ProfileGenOptions o = Options(c.recipe, 2);
    o.AllowRemoteModel = c.allow_remote;
    // The same folder that Download would make, kept in a variable because this test puts files
    // into it.
    const std::string dir = paths.ModelRoot + "/" + ModelSlug(o.Recipe.ModelSource).Value;
    ASSERT_TRUE(sys::MkdirAll(dir).ok());
    for (const auto& f : c.files) {
      // A finished download's model.json names its repository.
      const std::string text =
          f == "model.json" ? "{\"repo_id\": \"" + o.Recipe.ModelSource + "\"}" : "{}";
      ASSERT_TRUE(sys::WriteFileAtomic(dir + "/" + f, text, 0644).ok());
    }
    ProfileGenResult r = GenerateProfile(o);
    EXPECT_EQ(r.Refused, c.refused) << c.what << ": " << r.RefusalMsg;
    // Allowing the remote model makes the incomplete folder count as not downloaded, but an
    // offline container cannot fetch the repository id either. With neither choice left,
    // generation refuses.
    if (c.refused) {
      EXPECT_EQ(r.Refusal, kRefusalModelMissing) << c.what;
      EXPECT_NE(r.RefusalMsg.find("runs the container in offline mode"), std::string::npos)
          << c.what;
      EXPECT_EQ(Generated(), Lines{}) << c.what << ": nothing written";
      continue;
    }
    EXPECT_EQ(r.Model, c.model) << c.what;
    // rfind with position 0 can match only at the start, so this is a prefix test: container paths
    // count as local, repository ids do not.
    EXPECT_EQ(r.LocalModel, c.model.rfind("/models/", 0) == 0) << c.what;
    auto env = LoadProfileEnv(r.ProfilePath);
    ASSERT_TRUE(env.ok()) << c.what;
    EXPECT_EQ((*env)["MODEL"], c.model) << c.what;
  }
}

TEST_F(Generate, RemoteModelOnADualHost) {
  ProfileGenOptions o = Options("dual-b70-qwen36-27b-fp8", 2);
  o.AllowRemoteModel = true;
  ProfileGenResult r = GenerateProfile(o);
  ASSERT_FALSE(r.Refused) << r.RefusalMsg;
  auto env = LoadProfileEnv(r.ProfilePath);
  ASSERT_TRUE(env.ok());
  EXPECT_EQ((*env)["MODEL"], "Qwen/Qwen3.6-27B-FP8");
  // A count of 0 shows that the key is left out of the file, which an empty value would not.
  EXPECT_EQ(env->count("SERVED_MODEL_NAME"), 0u);
  EXPECT_EQ(env->count("MODEL_LOCAL_SLUG"), 0u);
  EXPECT_EQ((*env)["ZE_AFFINITY_MASK"], "0,1");
  EXPECT_EQ(r.Warnings,
            (Lines{"local model not downloaded — profile references the remote model repo id",
                   "download the model before launch for fully local startup"}));
}

TEST_F(Generate, LocalModelFields) {
  ProfileGenOptions o = Options("dual-b70-qwen36-27b-fp8", 2);
  Download(o.Recipe);
  ProfileGenResult r = GenerateProfile(o);
  ASSERT_FALSE(r.Refused) << r.RefusalMsg;
  auto env = LoadProfileEnv(r.ProfilePath);
  ASSERT_TRUE(env.ok());
  EXPECT_EQ((*env)["MODEL"], "/models/Qwen__Qwen3.6-27B-FP8");
  EXPECT_EQ((*env)["MODEL_LOCAL_SLUG"], "Qwen__Qwen3.6-27B-FP8");
  EXPECT_EQ((*env)["SERVED_MODEL_NAME"], "Qwen/Qwen3.6-27B-FP8");
}

TEST_F(Generate, ZEMaskLines) {
  struct Case {
    std::string recipe;
    int b70;
    // No value means the key must be missing from the file, as opposed to present and empty.
    std::optional<std::string> mask;
  } cases[] = {
      {"single-b70-gemma4-31b-int4", 1, std::nullopt},
      {"dual-b70-gemma4-31b-int4", 2, "0,1"},
      {"single-b70-gemma4-26b-fp8", 1, "0"},
  };
  for (const auto& c : cases) {
    ProfileGenOptions o = Options(c.recipe, c.b70);
    Download(o.Recipe);
    ProfileGenResult r = GenerateProfile(o);
    ASSERT_FALSE(r.Refused) << c.recipe << ": " << r.RefusalMsg;
    auto env = LoadProfileEnv(r.ProfilePath).value();
    if (c.mask) {
      EXPECT_EQ(env["ZE_AFFINITY_MASK"], *c.mask) << c.recipe;
    } else {
      EXPECT_EQ(env.count("ZE_AFFINITY_MASK"), 0u) << c.recipe;
      EXPECT_EQ(r.ZEMask, "") << c.recipe;
    }
  }
}

TEST_F(Generate, ProberAnswers) {
  struct Case {
    const char* what;
    std::string quants;
    bool override_;
    bool refused;
    Lines warnings;
  } cases[] = {
      {"listed", "int4 fp8", false, false, {}},
      {"empty list",
       "  ",
       false,
       false,
       {"quant 'fp8' support UNKNOWN in img:1 (introspection unavailable)"}},
      {"not listed", "FP8 int4", false, true, {}},
      {"not listed, overridden",
       "FP8 int4",
       true,
       false,
       {"image does NOT list quant 'fp8' (forced by override)"}},
  };
  for (const auto& c : cases) {
    testkit::TempDir fresh;
    ProfileGenOptions o;
    o.Recipe = Parsed("");
    o.HW = B70Host(1);
    o.Paths = Paths{fresh.Path("s"), fresh.Path("m")};
    // The new folder holds no model, so without this each row would be refused for the model
    // before the image is judged. It is also why two model warnings precede the expected ones.
    o.AllowRemoteModel = true;
    o.Override = c.override_;
    FakeProber p;
    p.installed = {"img:1"};
    // A list of only blanks counts as unknown and merely warns, while a list with words that lacks
    // "fp8" refuses unless overridden. "FP8 int4" lacks it because case counts.
    p.quants["img:1"] = c.quants;
    o.Prober = &p;
    ProfileGenResult r = GenerateProfile(o);
    EXPECT_EQ(r.Refused, c.refused) << c.what << ": " << r.RefusalMsg;
    if (c.refused) continue;
    Lines want = {"local model not downloaded — profile references the remote model repo id",
                  "download the model before launch for fully local startup"};
    want.insert(want.end(), c.warnings.begin(), c.warnings.end());
    EXPECT_EQ(r.Warnings, want) << c.what;
  }
}

TEST_F(Generate, EagerImage) {
  const std::string eager = "PREFER_EAGER_IMAGE=\"1\"\nEAGER_IMAGE=\"local/eager:1\"\n";
  const std::string why = "docker timed out after 12s";
  struct Case {
    const char* what;
    bool prober;
    bool eager_installed;
    std::string image;  // "" when refused
    bool warned;
    std::string unasked = "";  // the reference Docker could not be asked about
  } cases[] = {
      {"no prober keeps the stock image", false, false, "img:1", true},
      {"eager not built", true, false, "img:1", true},
      {"eager built", true, true, "local/eager:1", false},
      // A Docker that could not be asked gives no answer to build a profile
      // on: not the stock image in place of an eager one it may have, nor an
      // image called missing, even where a missing one would only warn.
      {"docker not asked about the eager image", true, true, "", false, "local/eager:1"},
      {"docker not asked about the stock image", true, false, "", false, "img:1"},
  };
  // In the last row the eager image is answered as absent, so the choice falls to img:1, and the
  // failed question about that one refuses. In the row before it, the eager question itself fails
  // and img:1 is not used in its place.
  for (const auto& c : cases) {
    testkit::TempDir fresh;
    ProfileGenOptions o;
    o.Recipe = Parsed(eager);
    o.HW = B70Host(1);
    o.Paths = Paths{fresh.Path("s"), fresh.Path("m")};
    // Creates the folder for "org/m", so no model warning mixes with the image warnings compared
    // below.
    sys::MkdirAll(fresh.Path("m/org__m")).ok();
    o.AllowMissingImage = true;
    FakeProber p;
    p.installed = {"img:1"};
    if (c.eager_installed) p.installed.insert("local/eager:1");
    // Both images list the recipe's quantisation, so whichever is chosen adds no warning of its
    // own.
    p.quants["img:1"] = p.quants["local/eager:1"] = "fp8";
    if (!c.unasked.empty()) p.unasked[c.unasked] = why;
    // Without a prober nothing can confirm that the eager image exists, so generation keeps the
    // stock one and warns.
    if (c.prober) o.Prober = &p;
    ProfileGenResult r = GenerateProfile(o);
    if (!c.unasked.empty()) {
      EXPECT_TRUE(r.Refused) << c.what;
      EXPECT_EQ(r.Refusal, kRefusalDockerUnasked) << c.what;
      EXPECT_EQ(r.RefusalMsg, "docker could not be asked whether " + c.unasked +
                                  " is installed, so no profile was written: " + why)
          << c.what;
      EXPECT_FALSE(sys::PathExists(o.Paths.GeneratedProfilesDir())) << c.what;
      continue;
    }
    ASSERT_FALSE(r.Refused) << c.what << ": " << r.RefusalMsg;
    EXPECT_EQ(r.Image, c.image) << c.what;
    EXPECT_EQ(LoadProfileEnv(r.ProfilePath).value()["IMAGE"], c.image) << c.what;
    Lines want;
    if (c.warned) {
      want.push_back(
          "eager image 'local/eager:1' not built — using stock 'img:1' (no graph capture). Build "
          "it before launch");
    }
    EXPECT_EQ(r.Warnings, want) << c.what;
  }
}

TEST_F(Generate, BlankFieldsAndTheCommentLine) {
  testkit::TempDir fresh;
  ProfileGenOptions o;
  // These keys follow the base recipe's and replace its values where they repeat. The padded
  // values check trimming, and the empty ones check which keys fall back to a default.
  o.Recipe = Parsed(
      "GPU_MEMORY_UTILIZATION=\"\"\nKV_CACHE_DTYPE=\" fp8_e4m3 \"\nDTYPE=\"\"\n"
      "SERVED_MODEL_NAME=\" served \"\nEXTRA_VLLM_ARGS=\"  --x  \"\n"
      "HF_OVERRIDES=' {\"a\": 1} '\n");
  o.HW = B70Host(1);
  o.Paths = Paths{fresh.Path("s"), fresh.Path("m")};
  sys::MkdirAll(fresh.Path("m/org__m")).ok();
  ProfileGenResult r = GenerateProfile(o);
  ASSERT_FALSE(r.Refused) << r.RefusalMsg;
  const Lines lines = sys::Split(r.Content, "\n");
  auto has = [&](const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
  };
  // An empty memory share is written as it is, whereas the empty DTYPE on the next line becomes
  // float16.
  EXPECT_TRUE(has("GPU_MEMORY_UTILIZATION=\"\""));
  EXPECT_TRUE(has("DTYPE=\"float16\""));
  EXPECT_TRUE(has("SERVED_MODEL_NAME=\"served\""));
  EXPECT_TRUE(has("EXTRA_VLLM_ARGS=\"--x\""));
  EXPECT_TRUE(has("HF_OVERRIDES='{\"a\": 1}'"));
  EXPECT_TRUE(has("GENERATED_AT=\"unknown\""));
  EXPECT_TRUE(
      r.Content.starts_with("# Generated profile — recipe=t  hw_class=single_b70  "
                            "generated_at=unknown\n"));
  // The field ends up in a comment as the last line, trimmed like the others, so loading the
  // profile yields no such key.
  EXPECT_TRUE(r.Content.ends_with(
      "# KV_CACHE_DTYPE=\"fp8_e4m3\"   (recipe field; not yet wired into the launch contract)\n"));
  // The launch rules then reject the empty memory share.
  EXPECT_FALSE(ValidateLaunchProfile(LoadProfileEnv(r.ProfilePath).value()).ok());
}

TEST(SanitizeProfileToken, KeepsOnlyNameCharacters) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"my run!", "myrun"}, {"a.b_c-d", "a.b_c-d"}, {"ünï", "n"},
      {"a/b\\c", "abc"},    {"$(id);`x`", "idx"},   {"", ""},
      {" \t\n", ""},        {"Ωmega9", "mega9"},
  };
  // Letters outside ASCII are dropped entirely, so "ünï" leaves only "n". Shell characters go the
  // same way: "$(id);`x`" becomes "idx".
  for (const auto& c : cases) EXPECT_EQ(SanitizeProfileToken(c.in), c.out) << c.in;
}

TEST(renderRecipeTemplate, IdFirstThenName) {
  EXPECT_EQ(renderRecipeTemplate("x_{name}_{id}_{name}", "I", "N"), "x_N_I_N");
  // A name holding "{id}" stays as it is, as the id is replaced first.
  EXPECT_EQ(renderRecipeTemplate("{name}", "I", "{id}"), "{id}");
  // The first pass turns "{id}" into "{name}", which the second pass then replaces with "N". An
  // inserted id is therefore expanded again, while an inserted name is not.
  EXPECT_EQ(renderRecipeTemplate("{id}", "{name}", "N"), "N");
}

TEST(recipeForcesOffline, WholeWordsOnly) {
  struct Case {
    std::string envs;
    bool offline;
  } cases[] = {
      {"A=1 HF_HUB_OFFLINE=1", true}, {"TRANSFORMERS_OFFLINE=1", true}, {"HF_HUB_OFFLINE=0", false},
      {"XHF_HUB_OFFLINE=1", false},   {"HF_HUB_OFFLINE=11", false},     {"", false},
  };
  // "XHF_HUB_OFFLINE=1" and "HF_HUB_OFFLINE=11" both contain the offline word as a substring, so a
  // plain text search would wrongly match them.
  for (const auto& c : cases) {
    Recipe r;
    r.ExtraDockerEnvs = c.envs;
    EXPECT_EQ(recipeForcesOffline(r), c.offline) << c.envs;
  }
}

}  // namespace
}  // namespace varnex::installer
