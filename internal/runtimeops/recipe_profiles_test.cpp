/*
 * Checks recipe listing, name selection, preview and creation against temporary homes and fake
 * hosts with a chosen number of B70 cards. The fixture plants existing profiles and model
 * directories under its home, and the tests then compare results and folder contents with what
 * should follow. Creation succeeds only where a model directory was planted first, because
 * generation refuses a recipe whose model is absent. The typed-name check, the folder scan and the
 * time stamp that creation relies on are tested here too.
 */
#include "internal/runtimeops/recipe_profiles.hpp"

#include <gtest/gtest.h>

#include "internal/installer/hostfacts/hwfacts_fakes_test.hpp"
#include "internal/installer/launch/launch.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/runtimeops/profile_files.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::runtimeops {
namespace {

using Lines = std::vector<std::string>;
using installer::testing::B70Host;

class RecipeProfiles : public ::testing::Test {
 protected:
  // Must stay declared before `paths`, whose initializer reads home.path(); members are
  // initialised in declaration order.
  testkit::TempDir home;
  installer::Paths paths = installer::Resolve(home.path());

  std::string Gen(const std::string& rel) const { return paths.GeneratedProfilesDir() + "/" + rel; }
  void WriteProfile(const std::string& file, const std::string& text) const {
    // This literal folder has to match paths.GeneratedProfilesDir(), which Gen and Files use, or
    // planted profiles would go unseen.
    home.Write("varnex/profiles/generated/" + file, text);
  }
  // Makes a recipe's model look downloaded under the default model root.
  void Download(const std::string& recipe_id) const {
    auto r = installer::BuiltinRecipe(recipe_id).value();
    // An empty directory named after the model's slug is enough for generation to accept the model
    // as downloaded.
    home.Mkdir("varnex-models/" + installer::ModelSlug(r.ModelSource).Value);
  }
  // A folder that cannot be listed counts as empty, so "nothing was written" holds whether or not
  // the folder exists.
  Lines Files() const { return sys::ListDir(paths.GeneratedProfilesDir()).value_or(Lines{}); }
};

TEST(ListRecipeOptions, GradesAndFlagsTheRecommendedRecipe) {
  struct Case {
    int b70;
    std::string recommended;
  } cases[] = {{0, "custom"}, {1, "single-b70-qwen36-35b-int4"}, {2, "dual-b70-qwen36-35b-fp8"}};
  for (const auto& c : cases) {
    std::vector<RecipeOption> list = ListRecipeOptions(B70Host(c.b70));
    ASSERT_EQ(list.size(), installer::BuiltinRecipes().size());
    // Every flagged id is collected, so a missing flag and a second flag both fail the comparison.
    Lines flagged;
    for (const auto& o : list) {
      if (o.Recommended) flagged.push_back(o.ID);
    }
    EXPECT_EQ(flagged, Lines{c.recommended}) << c.b70 << " cards";
  }
  // "custom" is flagged on a host without cards although it needs the override.
  std::vector<RecipeOption> none = ListRecipeOptions(B70Host(0));
  // Relies on "custom" being first in the catalogue.
  const RecipeOption& custom = none.front();
  EXPECT_EQ(custom.ID, "custom");
  EXPECT_EQ(custom.Status, "OVERRIDE_REQUIRED");
  EXPECT_TRUE(custom.Recommended);

  std::vector<RecipeOption> dual = ListRecipeOptions(B70Host(2));
  for (const auto& o : dual) {
    auto r = installer::BuiltinRecipe(o.ID).value();
    EXPECT_EQ(o.Label, r.Label);
    EXPECT_EQ(o.Image, r.Image);
    EXPECT_EQ(o.ModelSource, r.ModelSource);
    EXPECT_EQ(o.Port, r.Port);
    EXPECT_EQ(o.Warnings, r.Warnings);
    // The expected grade comes from the same RecipeStatus call the list uses, so this checks that
    // the grade is carried over, not that it is right.
    const installer::RecipeGrade g = installer::RecipeStatus(r, B70Host(2));
    EXPECT_EQ(o.Status, g.Kind) << o.ID;
    EXPECT_EQ(o.StatusReason, g.Reason) << o.ID;
    if (r.Raw.count("ZE_AFFINITY_MASK_TEMPLATE") == 0) {
      EXPECT_EQ(o.ZEAffinity, "") << o.ID;
    } else {
      // Card numbers start at 0, so a TP size of 2 spans "0,1" and the rest use card 0 alone.
      EXPECT_EQ(o.ZEAffinity, r.TPSize == "2" ? "0,1" : "0") << o.ID;
    }
  }
}

TEST(ListBuiltinModelOptions, TheTenRealModelsInCatalogueOrder) {
  std::vector<RecipeOption> all = ListRecipeOptions(B70Host(2));
  std::vector<RecipeOption> models = ListBuiltinModelOptions(B70Host(2));
  // Only the two excluded ids are left out here, so the test also fails if the placeholder-source
  // filter drops a further recipe or the order changes.
  Lines want;
  for (const auto& o : all) {
    if (o.ID != "custom" && o.ID != "single-b70-small-fp8-placeholder") want.push_back(o.ID);
  }
  Lines got;
  for (const auto& o : models) got.push_back(o.ID);
  EXPECT_EQ(got, want);
  // Pins the catalogue size: adding or removing a real model means changing this number.
  EXPECT_EQ(got.size(), 10u);
}

TEST_F(RecipeProfiles, TakenNamesAndFreeNames) {
  // The container deliberately differs from the name, so "work" can be taken only through the
  // profile's name or file, compared without regard to case.
  WriteProfile("Work.env", "PROFILE_NAME=\"Work\"\nCONTAINER_NAME=\"vllm-other\"\n");
  // No play.env exists: "play" is refused solely because its container would be vllm-play, which
  // also shows that blanks around the stored value are trimmed.
  WriteProfile("b.env", "CONTAINER_NAME=\" vllm-play \"\n");
  // The upper-case ending keeps this file out of the scan, so neither its name nor its container
  // is taken.
  WriteProfile("x.ENV", "CONTAINER_NAME=\"vllm-upper\"\n");
  home.Mkdir("varnex/profiles/generated/dir.env");
  // 2 << 20 is 2097152 characters without a line break. The file contributes no container, yet its
  // name stays taken because the file is there.
  WriteProfile("broken.env", std::string(2 << 20, 'x'));  // one line too long to load
  TakenNames taken = scanGeneratedProfiles(paths);
  EXPECT_EQ(taken.Files, (std::set<std::string>{"b.env", "broken.env", "work.env"}));
  EXPECT_EQ(taken.Containers, (std::set<std::string>{"vllm-other", "vllm-play"}));

  struct Case {
    const char* what;
    std::string name;
    std::string chosen;
    bool suffixed;
  } cases[] = {
      {"a free name", "fresh", "fresh", false},
      {"file names compare in lower case", "work", "work-2", true},
      {"a container name takes the profile name", "play", "play-2", true},
      {"x.ENV takes nothing", "x", "x", false},
      {"a directory takes nothing", "dir", "dir", false},
      {"an unloadable file takes its file name", "broken", "broken-2", true},
  };
  for (const auto& c : cases) {
    FreeProfileName f = resolveFreeProfileName(c.name, taken);
    EXPECT_TRUE(f.Found) << c.what;
    EXPECT_EQ(f.Name, c.chosen) << c.what;
    EXPECT_EQ(f.Suffixed, c.suffixed) << c.what;
  }
  // A home that does not exist scans as empty instead of failing.
  EXPECT_EQ(scanGeneratedProfiles(installer::Resolve(home.Path("nobody"))).Files.size(), 0u);
}

// The second expected member tells whether characters were dropped. Trimming outer blanks does not
// set it, as " my-run_1.b " shows. The leading-dot rule looks at the cleaned name: "../x" loses
// its slash first and is refused as "..x".
TEST(CheckTypedProfileName, Table) {
  const struct {
    const char* what;
    std::string raw;
    TypedProfileName want;
  } cases[] = {
      {"kept as typed", " my-run_1.b ", {"my-run_1.b", false, ""}},
      {"a slash dropped", "a/b", {"ab", true, ""}},
      {"nothing left", " !? ", {"", true, std::string(kUnusableProfileName)}},
      {"a leading dot",
       ".hidden",
       {".hidden", false,
        "A profile name must not begin with \".\": .hidden would be a hidden file. Choose a "
        "different name."}},
      {"two dots",
       "..",
       {"..", false,
        "A profile name must not begin with \".\": .. would be a hidden file. Choose a different "
        "name."}},
      {"up a folder",
       "../x",
       {"..x", true,
        "A profile name must not begin with \".\": ..x would be a hidden file. Choose a "
        "different name."}},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckTypedProfileName(c.raw), c.want) << c.what;
  // The note quotes the final name, suffix included, but appears only because cleaning dropped the
  // slash.
  EXPECT_EQ(CleanedNameNote(CheckTypedProfileName("a/b"), "ab-2"),
            "(saved as ab-2: only letters, digits, '.', '_' and '-' are kept)");
  EXPECT_EQ(CleanedNameNote(CheckTypedProfileName("ab"), "ab-2"), "")
      << "a suffix alone is said by the preview's own line";
}

TEST_F(RecipeProfiles, ANameThatWouldBeAHiddenFileWritesNothing) {
  // With the model in place, the name is the only thing left to refuse.
  Download("single-b70-qwen36-35b-int4");
  for (const std::string raw : {".hidden", "..", "../x"}) {
    const RecipeProfileResult r =
        CreateRecipeProfile(home.path(), "single-b70-qwen36-35b-int4", raw, B70Host(1));
    EXPECT_FALSE(r.Wrote) << raw;
    EXPECT_TRUE(r.Err.starts_with("A profile name must not begin with \".\"")) << r.Err;
    EXPECT_EQ(Files(), Lines{}) << raw;
  }
}

TEST_F(RecipeProfiles, NoFreeNameUpToTheLastSuffix) {
  WriteProfile("qwen.env", "");
  // Together with qwen.env this fills all 1000 candidates. The files are empty, so the file names
  // alone block them.
  for (int i = 2; i <= 1000; ++i) WriteProfile("qwen-" + std::to_string(i) + ".env", "");

  // The preview falls back to the plain name with Suffixed false, while creation below refuses the
  // same name.
  RecipeProfileNames preview = ResolveRecipeProfileNames(home.path(), " qwen! ");
  EXPECT_EQ(preview,
            (RecipeProfileNames{"qwen", "qwen.env", Gen("qwen.env"), "vllm-qwen", false, false}));
  // Without the model, a refusal could come from generation and hide the one under test.
  Download("single-b70-qwen36-35b-int4");
  const size_t before = Files().size();
  RecipeProfileResult r =
      CreateRecipeProfile(home.path(), "single-b70-qwen36-35b-int4", "qwen", B70Host(1));
  // Fields not named keep their defaults, so this also asserts that no path, name or Wrote flag
  // leaked into the failure.
  EXPECT_EQ(r, RecipeProfileResult{.Err = "Could not find a free profile name or container name. "
                                          "Choose a different name."});
  EXPECT_EQ(Files().size(), before);
}

TEST_F(RecipeProfiles, Preview) {
  // "WORK" collides with this file despite the different case, but the suffixed result keeps the
  // case as typed: "WORK-2".
  WriteProfile("work.env", "CONTAINER_NAME=\"vllm-work\"\n");
  struct Case {
    const char* what;
    std::string raw;
    RecipeProfileNames want;
  } cases[] = {
      {"blanks", "   ", {.Invalid = true}},
      {"only dropped characters", "!?  ü", {.Invalid = true}},
      {"a plain name",
       " my run ",
       {"myrun", "myrun.env", Gen("myrun.env"), "vllm-myrun", false, false}},
      {"a taken name",
       "WORK",
       {"WORK-2", "WORK-2.env", Gen("WORK-2.env"), "vllm-WORK-2", false, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveRecipeProfileNames(home.path(), c.raw), c.want) << c.what;
  }
}

TEST_F(RecipeProfiles, CreatesAndReadsBack) {
  Download("single-b70-qwen36-35b-int4");
  // Takes "mine" through its file name only, since its container is vllm-x; the new profile must
  // therefore become "mine-2".
  WriteProfile("mine.env", "CONTAINER_NAME=\"vllm-x\"\n");
  RecipeProfileOptions o;
  o.Home = home.path();
  o.RecipeID = "single-b70-qwen36-35b-int4";
  o.RawName = " mine ";
  o.HW = B70Host(1);
  // The outer blanks must be gone from GENERATED_AT when the file is read back below.
  o.Now = " 2025-01-01T00:00:00Z ";
  // Paths was left blank, so the roots are resolved from Home.
  RecipeProfileResult r = CreateRecipeProfileWith(o);
  ASSERT_TRUE(r.Wrote) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.ProfileName, "mine-2");
  EXPECT_EQ(r.ProfilePath, Gen("mine-2.env"));
  EXPECT_EQ(r.Container, "vllm-mine-2");
  EXPECT_EQ(r.Port, "8000");
  EXPECT_EQ(r.Model, "/models/Intel__Qwen3.6-35B-A3B-int4-mixed-AutoRound");
  EXPECT_EQ(r.Image, installer::BuiltinRecipe(o.RecipeID)->Image);
  EXPECT_TRUE(r.Suffixed);
  auto env = installer::LoadProfileEnv(r.ProfilePath).value();
  EXPECT_EQ(env["GENERATED_AT"], "2025-01-01T00:00:00Z");
  EXPECT_FALSE(sys::PathExists(paths.CurrentProfile())) << "not made active";
}

// No model is downloaded in this test. The third case asks for a dual-card recipe on one card, but
// the missing model is reported first, so the override flag stays false.
TEST_F(RecipeProfiles, CreationFailures) {
  struct Case {
    const char* what;
    std::string recipe;
    std::string raw;
    int b70;
    std::string err;
    bool overrideWouldForce = false;  ///< only the override forces it
  } cases[] = {
      {"unknown recipe", "no-such-recipe", "x", 1,
       "The selected recipe could not be loaded: no-such-recipe"},
      {"unusable name", "single-b70-qwen36-35b-int4", " !! ", 1,
       "Enter a profile name (it must contain at least one letter, digit, '.', '_', or '-')."},
      {"generation refuses what the override cannot force before the grade",
       "dual-b70-qwen36-35b-fp8", "x", 1,
       "local model not downloaded under " + home.Path("varnex-models") +
           "/Qwen__Qwen3.6-35B-A3B-FP8. Download the model first.",
       false},
      {"model not downloaded", "dual-b70-qwen36-27b-fp8", "x", 2,
       "local model not downloaded under " + home.Path("varnex-models") +
           "/Qwen__Qwen3.6-27B-FP8. Download the model first."},
  };
  for (const auto& c : cases) {
    RecipeProfileResult r = CreateRecipeProfile(home.path(), c.recipe, c.raw, B70Host(c.b70));
    // The whole result is compared, so a failure that also filled in a path or a name would be
    // caught.
    EXPECT_EQ(r, (RecipeProfileResult{.Err = c.err, .OverrideWouldForce = c.overrideWouldForce}))
        << c.what;
    EXPECT_EQ(Files(), Lines{}) << c.what << ": the folder stays unchanged";
  }
}

TEST(checkWrittenProfile, AProfileThatWouldNotLaunchIsRemoved) {
  testkit::TempDir d;
  // Holds every required launch key but GPU_MEMORY_UTILIZATION, which the cases append with or
  // without a value.
  const std::string good =
      "MODEL=\"m\"\nIMAGE=\"i:1\"\nCONTAINER_NAME=\"vllm-a\"\nPORT=\"8000\"\nTP_SIZE=\"1\"\n"
      "QUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\nMAX_MODEL_LEN=\"1\"\nMAX_BATCHED_TOKENS=\"1\"\n";
  struct Case {
    const char* what;
    std::string text;
    std::string err;  // "" when kept; "{P}" stands for the path
  } cases[] = {
      {"launchable", good + "GPU_MEMORY_UTILIZATION=\"0.9\"\n", ""},
      {"blank memory share", good + "GPU_MEMORY_UTILIZATION=\"\"\n",
       "The generated profile is invalid (required launch keys missing): required profile field "
       "\"GPU_MEMORY_UTILIZATION\" is missing or empty"},
      {"a line too long to read", std::string(2 << 20, 'x'),
       "The generated profile could not be parsed: {P}"},
  };
  for (const auto& c : cases) {
    // Each case rewrites the same path, so the file kept by the launchable case is simply replaced
    // by the next.
    const std::string path = d.Write("p.env", c.text);
    auto r = checkWrittenProfile(path);
    if (c.err.empty()) {
      // The message is evaluated only when the expectation fails, so error() is not asked of a
      // good result.
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.error().message();
      EXPECT_TRUE(sys::PathExists(path)) << c.what;
      continue;
    }
    std::string want = c.err;
    // The temporary path is known only at run time, so it is filled in here.
    if (auto at = want.find("{P}"); at != std::string::npos) want.replace(at, 3, path);
    // An assertion, not an expectation: the next line reads error(), which needs a failed result.
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().message(), want) << c.what;
    EXPECT_FALSE(sys::PathExists(path)) << c.what << ": removed";
  }
}

TEST_F(RecipeProfiles, ModelRootFromConfigAndGivenPaths) {
  const std::string elsewhere = home.Mkdir("disk/models");
  home.Write("varnex/config.env", "MODEL_ROOT_HOST=" + elsewhere + "\n");
  auto recipe = installer::BuiltinRecipe("single-b70-qwen36-35b-int4").value();
  // The model is planted only under the configured root, not the default one, so success proves
  // that config.env was read.
  home.Mkdir("disk/models/" + installer::ModelSlug(recipe.ModelSource).Value);
  RecipeProfileResult r = CreateRecipeProfile(home.path(), recipe.ID, "cfg", B70Host(1));
  ASSERT_TRUE(r.Wrote) << r.Err << ": the model is found under the configured root";

  RecipeProfileOptions o;
  // Home points away from the given roots: a profile under state2 shows that Paths wins when its
  // state root is set.
  o.Home = home.Path("unused");
  o.RecipeID = recipe.ID;
  o.RawName = "given";
  o.HW = B70Host(1);
  o.Paths = installer::Paths{home.Path("state2"), elsewhere};
  RecipeProfileResult g = CreateRecipeProfileWith(o);
  ASSERT_TRUE(g.Wrote) << g.Err;
  EXPECT_EQ(g.ProfilePath, home.Path("state2/profiles/generated/given.env"));
  // 20 characters is the length of a stamp in whole seconds ending in "Z", such as
  // 2025-01-01T00:00:00Z; a numeric offset makes it 25.
  EXPECT_TRUE(installer::LoadProfileEnv(g.ProfilePath)->at("GENERATED_AT").size() >= 20u)
      << "the current time";
}

TEST(nowRFC3339, Shape) {
  // The C library picks up a changed TZ at tzset(), so each change of zone is followed by that
  // call before the stamp is taken.
  testkit::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  const std::string utc = nowRFC3339();
  EXPECT_EQ(utc.size(), 20u) << utc;
  EXPECT_EQ(utc.back(), 'Z');
  // POSIX writes zones with the sign reversed: "-05:30" lies east of UTC, so the stamp must end in
  // "+05:30".
  testkit::ScopedEnv tz2("TZ", "XST-05:30");
  ::tzset();
  const std::string east = nowRFC3339();
  EXPECT_TRUE(east.ends_with("+05:30")) << east;
  // The date fills indexes 0 to 9, which puts the separator at index 10.
  EXPECT_EQ(east[10], 'T');
}

}  // namespace
}  // namespace varnex::runtimeops
