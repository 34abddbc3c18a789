// No dead end after a long job, and nothing made before a yes: a refusal
// names a screen or key that exists in its state, a question is asked only
// when its answer can help, and a folder is made only once the user has
// said yes. Host folders come from injected roots, never the host's /mnt.

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/core/menu.hpp"
#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/fit_test_support.hpp"
#include "internal/frontend/images/image_manager.hpp"
#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_known.hpp"
#include "internal/frontend/wizard/model_step.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/installer/images/fake_http_test.hpp"
#include "internal/installer/images/fake_image_runner_test.hpp"
#include "internal/installer/images/tuned_fixture_test.hpp"
#include "internal/installer/images/tuned_install.hpp"
#include "internal/installer/images/tuned_manifest.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/runtimeops/recipe_profiles.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend {
namespace {
namespace fit_jobs_test {

namespace term = uikit::term;

std::string FrameText(const Model& m) { return uikit::style::StripEscapes(m.render()); }

// The frame as running text: the card's borders gone, its rows joined.
std::string Prose(const Model& m) {
  std::string joined;
  for (const auto& l : sys::Split(FrameText(m), "\n")) {
    std::string t(sys::TrimSpace(l));
    if (t.starts_with("│")) t = std::string(sys::TrimSpace(t.substr(std::string("│").size())));
    if (t.ends_with("│")) t = std::string(sys::TrimSpace(t.substr(0, t.size() - 3)));
    joined += t + " ";
  }
  return joined;
}

bool Shows(const Model& m, const std::string& text) {
  return Prose(m).find(text) != std::string::npos;
}

term::Cmd Press(Model& m, const std::string& key) {
  term::KeyMsg msg;
  msg.text = key;
  return m.Update(msg);
}

// The program's model on `home` at `width` × `height`.
Model NewModel(const std::string& home, int width = 100, int height = 80) {
  return fit_support::sizedModel(home, width, height);
}

using fit_support::activate;

// "Menu → Item" as a text names it exists: the menu titled so holds an item
// of that label.
bool RoadExists(const std::string& menuTitle, const std::string& label) {
  for (const auto& [id, mn] : menuTree()) {
    if (mn.title != menuTitle) continue;
    for (const auto& it : mn.items) {
      if (it.label == label) return true;
    }
  }
  return false;
}

// A built-in recipe graded OVERRIDE_REQUIRED on a host without cards.
runtimeops::RecipeOption OverrideRecipe() {
  for (const auto& r : runtimeops::ListBuiltinModelOptions(installer::HWFacts{})) {
    if (r.Status == installer::kRecipeOverrideRequired &&
        installer::ModelSlug(r.ModelSource).ok()) {
      return r;
    }
  }
  ADD_FAILURE() << "no built-in recipe needs the override without cards";
  return {};
}

void MakeModelFolder(const std::string& home, const std::string& source) {
  const std::string dir =
      sys::JoinPath(installer::ResolveForHome(home).ModelRoot, installer::ModelSlug(source).Value);
  ASSERT_TRUE(sys::MkdirAll(dir, 0755).ok());
}

// ---- check first, then ask ----

TEST(FitJobs, CreateProfileFromRecipeChecksBeforeItAsksAndNamesOnlyWhatExists) {
  testkit::TempDir home;
  Model m = NewModel(home.path());
  activate(m, "create_profile_from_recipe");
  const runtimeops::RecipeOption r = OverrideRecipe();
  m.recipeRunning = false;
  m.recipeList = {r};
  m.recipePhase = 0;
  (void)Press(m, "enter");
  (void)Press(m, "enter");
  ASSERT_EQ(m.recipePhase, 2);

  // The model is missing: the refusal comes before any unsafe question, and
  // names a way this program has.
  (void)Press(m, "enter");
  EXPECT_EQ(m.recipePhase, 2) << "no unsafe y/N before the check that refuses\n" << FrameText(m);
  EXPECT_TRUE(Shows(m, "local model not downloaded under")) << FrameText(m);
  EXPECT_FALSE(Shows(m, "skip the local model download")) << "an option this screen lacks";
  EXPECT_TRUE(Shows(m, "Model Manager → Manually download model")) << FrameText(m);
  EXPECT_TRUE(RoadExists("Model Manager", "Manually download model"));
  EXPECT_TRUE(Shows(m, std::string(sys::TrimSpace(r.ModelSource)))) << "the model is named";
  ASSERT_TRUE(m.recipeResult);
  EXPECT_FALSE(m.recipeResult->OverrideWouldForce);

  // With the model there, the override is all that stands in the way: now
  // the question is asked, and y writes the profile.
  MakeModelFolder(home.path(), r.ModelSource);
  (void)Press(m, "enter");
  ASSERT_EQ(m.recipePhase, 4) << FrameText(m);
  (void)Press(m, "y");
  ASSERT_EQ(m.recipePhase, 3) << FrameText(m);
  EXPECT_TRUE(m.recipeResult && m.recipeResult->Wrote);
}

TEST(FitJobs, GenerationRefusesWhatTheOverrideCannotForceFirst) {
  // The refusal order behind every screen: a missing model or image is
  // named before the override, which is refused only when it alone stands
  // in the way.
  testkit::TempDir home;
  const runtimeops::RecipeOption opt = OverrideRecipe();
  const installer::Recipe recipe = installer::BuiltinRecipe(opt.ID).value();
  struct Absent final : installer::ImageProber {
    std::string CachedQuantList(const std::string&) const override { return ""; }
    installer::ImagePresence ImageInstalled(const std::string&) const override { return {}; }
  } absent;
  struct Present final : installer::ImageProber {
    std::string CachedQuantList(const std::string&) const override { return ""; }
    installer::ImagePresence ImageInstalled(const std::string&) const override {
      return {.Present = true};
    }
  } present;
  struct Case {
    const char* why;
    bool model;
    const installer::ImageProber* prober;
    installer::ProfileRefusal want;
  };
  const Case cases[] = {
      {"no model, no image", false, &absent, installer::kRefusalModelMissing},
      {"model, no image", true, &absent, installer::kRefusalImageMissing},
      {"model and image", true, &present, installer::kRefusalOverrideNeeded},
      {"model, no image check", true, nullptr, installer::kRefusalOverrideNeeded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::TempDir h;
    if (c.model) MakeModelFolder(h.path(), recipe.ModelSource);
    installer::ProfileGenOptions o;
    o.Recipe = recipe;
    o.Paths = installer::ResolveForHome(h.path());
    o.Prober = c.prober;
    const installer::ProfileGenResult r = installer::GenerateProfile(o);
    EXPECT_TRUE(r.Refused);
    EXPECT_EQ(r.Refusal, c.want) << r.RefusalMsg;
    EXPECT_EQ(r.RefusalMsg.find("skip the local model download"), std::string::npos)
        << "no caller's option is named unless the caller offers it";
  }
}

// ---- no dead end after the known models' download ----

Model KnownQuestion(const std::string& home, installer::KnownModel* picked) {
  Model m = NewModel(home, 100, 120);
  // Nothing read from this host: no cards, and an engine without images.
  m.instRunner = nullptr;
  m.instImageRunner = std::make_shared<installer::testing::FakeImageRunner>();
  activate(m, "mm_known_working_downloads");
  // A known model whose recipe needs the override on a host without cards.
  for (size_t i = 0; i < m.mmKnown.size(); ++i) {
    auto recipe = installer::BuiltinRecipe(m.mmKnown[i].RecipeID);
    if (!recipe.ok() || installer::RecipeStatus(*recipe, installer::HWFacts{}).Kind !=
                            installer::kRecipeOverrideRequired) {
      continue;
    }
    m.mmCursor = static_cast<int>(i);
    *picked = m.mmKnown[i];
    break;
  }
  return m;
}

TEST(FitJobs, KnownModelsSayWhatBlocksTheProfileBeforeAndAfterTheDownload) {
  testkit::TempDir home;
  installer::KnownModel k;
  Model m = KnownQuestion(home.path(), &k);
  if (k.RecipeID.empty()) GTEST_SKIP() << "no known model of a recipe that needs the override";
  const term::Cmd check = Press(m, "enter");
  ASSERT_EQ(m.mmPhase, 3);
  EXPECT_TRUE(Shows(m, "Checking what the profile needs on this host…")) << FrameText(m);
  // No cards on this host and no Docker image: both blockers.
  (void)m.Update(check.run()());
  ASSERT_TRUE(m.mmKnownBlock) << FrameText(m);
  EXPECT_FALSE(m.mmKnownBlock->overrideReason.empty());
  EXPECT_TRUE(m.mmKnownBlock->imageMissing);
  EXPECT_TRUE(Shows(m, "The profile will not be made here until:")) << FrameText(m);
  EXPECT_TRUE(Shows(m, "OVERRIDE_REQUIRED on this host")) << FrameText(m);
  EXPECT_TRUE(Shows(m, "is missing now")) << FrameText(m);
  EXPECT_FALSE(Shows(m, "then create a ready-to-run profile")) << "no promise the host breaks";
  EXPECT_TRUE(RoadExists("Model Manager", "Install tested model"));

  // After the download: the refusal names the missing image first and the
  // override after it, each with the way that removes it.
  m.mmRunning = true;
  m.mmPhase = 4;
  m.mmKnownJob = 9;
  runtimeops::RecipeProfileResult refused;
  refused.Err = "recipe image not installed: " + k.Image + ".";
  (void)m.Update(mmKnownProfileMsg{9, refused});
  EXPECT_TRUE(Shows(m, "recipe image not installed")) << FrameText(m);
  EXPECT_TRUE(Shows(m, "Once the image is installed, this recipe still needs the unsafe override"))
      << FrameText(m);
  EXPECT_FALSE(Shows(m,
                     "Model Manager → Install tested model asks about the unsafe override for "
                     "this recipe"))
      << "that screen asks only once the image is there";

  // The image there, the override alone in the way: that screen does ask.
  m.mmRunning = true;
  m.mmPhase = 4;
  m.mmKnownJob = 10;
  refused.Err = "recipe '" + k.RecipeID +
                "' is OVERRIDE_REQUIRED (x). Re-run with override to "
                "force (unsafe).";
  refused.OverrideWouldForce = true;
  (void)m.Update(mmKnownProfileMsg{10, refused});
  EXPECT_TRUE(Shows(m, kOverrideElsewhere)) << FrameText(m);
}

// ---- nothing is made before a yes ----

TEST(FitJobs, TheTunedImageQuestionMakesNoFolderAndTheYesSaysWhatItMade) {
  testkit::TempDir home;
  testkit::TempDir fake_mnt;  // stands for /mnt: only "mnt" is there
  const std::string mnt = fake_mnt.Path("mnt");
  ASSERT_TRUE(sys::MkdirAll(mnt, 0755).ok());
  const std::string staging = mnt + "/docker/transfer/orlamine-artifacts";
  // Free space is not this host's: unknown, so enough.
  installer::StagingChoice choice{
      {staging, home.Path("varnex/cache/r2-images")},
      [](const std::string& d) { return installer::stagingProbeWith(d, nullptr); },
      [](const std::string& d) { return installer::stagingPreviewWith(d, nullptr); }};
  const auto preview = installer::PreviewStagingDirWith(choice.Candidates, choice.Preview);
  ASSERT_TRUE(preview.ok()) << preview.error().message();
  EXPECT_EQ(preview->Dir, staging);
  EXPECT_EQ(preview->ToCreate,
            (std::vector<std::string>{mnt + "/docker", mnt + "/docker/transfer", staging}));
  EXPECT_FALSE(sys::PathExists(mnt + "/docker")) << "the look makes nothing";

  // The question names what y would make; n leaves nothing behind.
  Model m = NewModel(home.path(), 80, 60);
  activate(m, "im_install_tuned_from_cloudflare");
  m.imgR2Phase = imgR2Confirm;
  installer::R2Manifest mf;
  mf.Docker.ExpectedLocalTag = "local/llm-scaler-vllm:tuned";
  m.imgR2Manifest = mf;
  m.imgR2Staging = preview->Dir;
  m.imgR2StagingToCreate = preview->ToCreate;
  EXPECT_TRUE(Shows(m, "not there yet; y creates:")) << FrameText(m);
  EXPECT_TRUE(Shows(m, "Download & load? (y/N)")) << FrameText(m);
  (void)Press(m, "n");
  EXPECT_FALSE(sys::PathExists(mnt + "/docker")) << "n makes nothing";

  // The install, after the yes, makes them and its result names them (its
  // download host answers nothing; the folders are made before it is asked).
  installer::R2InstallOptions opts;
  opts.Staging = choice;
  const auto manifest = installer::ParseR2Manifest(
      installer::testing::ManifestJSON(installer::testing::ManifestFields{}));
  ASSERT_TRUE(manifest.ok()) << manifest.error().message();
  installer::testing::FakeHTTP http;
  const installer::R2InstallResult r = installer::RunR2InstallWith(
      opts, sys::Context::Background().WithTimeout(std::chrono::seconds(30)), &http, nullptr,
      nullptr, nullptr, installer::ResolveForHome(home.path()), *manifest, "s", nullptr);
  EXPECT_EQ(r.StagingDir, staging) << r.Err;
  EXPECT_EQ(r.Created, preview->ToCreate) << r.Err;
  activate(m, "im_install_tuned_from_cloudflare");
  m.imgR2Phase = imgR2Done;
  m.imgR2Result = r;
  EXPECT_TRUE(Shows(m, "Created for the archive:")) << FrameText(m);
  EXPECT_TRUE(Shows(m, mnt + "/docker/transfer")) << FrameText(m);
}

TEST(FitJobs, AFolderTheProbeRefusesIsLeftAsItWas) {
  testkit::TempDir root;
  const std::string dir = root.Path("docker/transfer/orlamine-artifacts");
  // Too little room: refused, and the folders it made for the test go again.
  EXPECT_FALSE(installer::stagingProbeWith(
      dir, [](const std::string&) { return std::optional<int64_t>(1024); }));
  EXPECT_FALSE(sys::PathExists(root.Path("docker")));
  EXPECT_FALSE(installer::stagingPreviewWith(
      dir, [](const std::string&) { return std::optional<int64_t>(1024); }));
  EXPECT_TRUE(installer::stagingPreviewWith(dir, nullptr));
  EXPECT_FALSE(sys::PathExists(root.Path("docker")));
}

// ---- the wizard's storage texts ----

TEST(FitJobs, TheWizardsStorageStepSaysWhereAndWhenAsThingsAre) {
  struct Case {
    const char* why;
    std::string root;
    bool pulled;
    std::vector<std::string> shows;
    std::vector<std::string> never;
  };
  const Case cases[] = {
      {"default root, nothing pulled",
       "/var/lib/docker",
       false,
       {"is on the OS drive default", "before pulling llm-scaler images"},
       {"not at Docker's default root", "already stored"}},
      {"another root on the OS drive, nothing pulled",
       "/srv/docker",
       false,
       {"is on the OS drive (the file system of /), though not at Docker's default root",
        "before pulling llm-scaler images"},
       {"OS drive default"}},
      {"default root, image pulled",
       "/var/lib/docker",
       true,
       {"is on the OS drive default", "The runtime image is already stored there"},
       {"before pulling llm-scaler images"}},
      {"another root, image pulled",
       "/srv/docker",
       true,
       {"though not at Docker's default root", "already stored there"},
       {"OS drive default", "before pulling"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::TempDir home;
    Model m = NewModel(home.path(), 100, 80);
    installer::DockerStorage s;
    s.Available = true;
    s.Root = c.root;
    s.Default = c.root == "/var/lib/docker";
    s.EffectiveImageStoreRoot = c.root;
    s.Status = installer::kDockerStorageDefaultDisk;
    m.wizardDockerStorage = s;
    m.wizardImagePhase = c.pulled ? wizardImageAcquired : wizardImageMissing;
    if (c.pulled) {
      installer::AcquireResult done;
      done.Success = true;
      m.wizardAcquireResult = done;
    }
    const std::string text = sys::Join(dockerStorageLines(m, 200), " ");
    std::string joined;
    for (const auto& w : sys::Fields(text)) joined += w + " ";
    for (const auto& want : c.shows) {
      EXPECT_NE(joined.find(want), std::string::npos) << want << "\n" << joined;
    }
    for (const auto& no : c.never) {
      EXPECT_EQ(joined.find(no), std::string::npos) << no << "\n" << joined;
    }
  }
}

}  // namespace fit_jobs_test
}  // namespace
}  // namespace varnex::frontend
