// The install/repair wizard in the built program, from the installer menu to
// the model storage step: a fake engine that keeps its images in files,
// xpu-smi with two B70 cards, the tuned-image host on loopback, and the
// program in a private mount namespace whose /mnt is a tmpfs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {

using testkit::VarnexPane;

constexpr const char* kRecommendedImage = "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix";
constexpr const char* kRegistryImage = "intel/llm-scaler-vllm:0.14.0-b8.3.1";

// One host for a journey: the pane at 120 columns with its fakes.
class WizardJourney : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the private host needs root";
  }

  void Start(std::vector<std::string> env = {}, int width = 120, int height = 60) {
    env.push_back(tmux_.Env());
    pane_ = std::make_unique<VarnexPane>(
        testkit::WithPrivateHost({.width = width, .height = height, .env = std::move(env)}));
    docker_ = std::make_unique<testkit::FakeDocker>(pane_->path(), pane_->home().Path("engine"));
    testkit::AddFakeXpuSmi(pane_->path());
    testkit::AddFakeAccount(pane_->path());
    pane_->path().LinkSystem("tmux");
    before_();
    pane_->Start();
    ASSERT_TRUE(pane_->WaitFor("Start here")) << pane_->Screen() << pane_->Stderr();
  }

  // The dashboard's Setup tab, its first action (the installer menu), then
  // the menu's item 1: the plan.
  void OpenWizard() {
    VarnexPane& p = *pane_;
    p.Keys({"Right", "Right", "Right"});
    ASSERT_TRUE(p.WaitFor("First-run and maintenance setup.")) << p.Screen();
    ClickText("Start Setup");
    ASSERT_TRUE(p.WaitFor("Verify install")) << p.Screen();
    p.Keys({"1"});
    ASSERT_TRUE(p.WaitFor("Press enter to continue to recipe selection.")) << p.Screen();
  }

  // A click on the first cell of `text` on the screen (every character
  // before it one column wide).
  void ClickText(const std::string& text) {
    const auto rows = sys::Split(pane_->Screen(), "\n");
    for (size_t y = 0; y < rows.size(); y++) {
      const size_t at = rows[y].find(text);
      if (at == std::string::npos) continue;
      int x = 0;
      for (size_t i = 0; i < at; i++) {
        if ((static_cast<unsigned char>(rows[y][i]) & 0xC0) != 0x80) x++;
      }
      pane_->Click(x, static_cast<int>(y));
      return;
    }
    ADD_FAILURE() << "no " << text << " on the screen:\n" << pane_->Screen();
  }

  // From the plan to the recipe list.
  void ToRecipes() {
    pane_->Keys({"Enter"});
    ASSERT_TRUE(pane_->WaitFor("choose recipe")) << pane_->Screen();
  }

  // Picks the recipe whose label holds `label` by its number on the list.
  void PickRecipe(const std::string& label) {
    for (const auto& line : sys::Split(pane_->Screen(), "\n")) {
      if (line.find(label) == std::string::npos) continue;
      const size_t digit = line.find_first_of("0123456789");
      ASSERT_NE(digit, std::string::npos) << line;
      const int number = std::stoi(line.substr(digit));
      ASSERT_TRUE(number >= 1 && number <= 9) << line;
      pane_->Keys({std::to_string(number)});
      return;
    }
    FAIL() << "no recipe " << label << " on the list:\n" << pane_->Screen();
  }

  // From the plan through the recommended recipe (its image installed) and
  // the declined eager build to the model root prompt.
  void ToModelRootPrompt() {
    VarnexPane& p = *pane_;
    ASSERT_NO_FATAL_FAILURE(OpenWizard());
    ASSERT_NO_FATAL_FAILURE(ToRecipes());
    p.Keys({"Enter"});
    ASSERT_TRUE(p.WaitFor("image installed")) << p.Screen();
    p.Keys({"Enter"});
    ASSERT_TRUE(p.WaitFor("Press y to build, n to skip")) << p.Screen();
    p.Keys({"n"});
    ASSERT_TRUE(p.WaitFor("you declined the eager image build")) << p.Screen();
    p.Keys({"Enter"});
    ASSERT_TRUE(p.WaitFor("Model storage root")) << p.Screen();
  }

  // The pane shows `text`, wherever the card broke its lines: the card's
  // borders left out and every run of blanks read as one.
  bool Says(const std::string& text) {
    return testkit::Eventually(
        [&] {
          std::string flat;
          for (const auto& row : sys::Split(pane_->Screen(), "\n")) {
            std::string line = row;
            for (const std::string border : {"│", "╭", "╮", "╰", "╯", "─"}) {
              for (size_t at = line.find(border); at != std::string::npos; at = line.find(border)) {
                line.replace(at, border.size(), " ");
              }
            }
            flat += line + " ";
          }
          std::string squashed;
          for (char c : flat) {
            if (c == ' ' && !squashed.empty() && squashed.back() == ' ') continue;
            squashed += c;
          }
          return squashed.find(text) != std::string::npos;
        },
        std::chrono::seconds(30));
  }

  std::string ConfigEnv() const {
    auto text = sys::ReadFile(pane_->home().Path("varnex/config.env"));
    return text.ok() ? *text : std::string();
  }

  std::function<void()> before_ = [] {};
  testkit::ProgramTmux tmux_;
  std::unique_ptr<VarnexPane> pane_;
  std::unique_ptr<testkit::FakeDocker> docker_;
};

TEST_F(WizardJourney, RecommendedRecipeThroughModelStorage) {
  before_ = [this] { docker_->AddImage(kRecommendedImage); };
  Start();
  OpenWizard();
  VarnexPane& p = *pane_;
  EXPECT_TRUE(p.WaitFor("class=dual_b70  XPU=2  B70=2")) << p.Screen();
  EXPECT_TRUE(p.WaitFor("recommended : dual-b70-qwen36-35b-fp8")) << p.Screen();
  ToRecipes();
  EXPECT_TRUE(p.WaitFor("recommended for dual_b70: dual-b70-qwen36-35b-fp8")) << p.Screen();
  p.Keys({"Enter"});
  ASSERT_TRUE(p.WaitFor("image installed")) << p.Screen();
  EXPECT_TRUE(p.WaitFor("Recipe selected: dual-b70-qwen36-35b-fp8")) << p.Screen();
  EXPECT_TRUE(p.WaitFor(std::string("Image: ") + kRecommendedImage + "  [INSTALLED]")) << p.Screen();
  EXPECT_TRUE(docker_->Calls("pull").empty());
  p.Keys({"Enter"});
  ASSERT_TRUE(p.WaitFor("Press y to build, n to skip")) << p.Screen();
  p.Keys({"n"});
  ASSERT_TRUE(p.WaitFor("you declined the eager image build")) << p.Screen();
  EXPECT_TRUE(docker_->Calls("build").empty());
  // Declined: the build context is written only by a build, after its yes.
  EXPECT_FALSE(sys::PathExists(p.home().Path("varnex/eager")));
  p.Keys({"Enter"});
  ASSERT_TRUE(p.WaitFor("~/varnex-models_")) << p.Screen();
  p.Keys({"Enter"});
  ASSERT_TRUE(p.WaitFor("Model folder is ready.")) << p.Screen();
  EXPECT_TRUE(sys::IsDir(p.home().Path("varnex-models"))) << p.Screen();
  EXPECT_NE(ConfigEnv().find("\nMODEL_ROOT_HOST=" + p.home().Path("varnex-models") + "\n"),
            std::string::npos)
      << ConfigEnv();
  for (const auto& call : docker_->Calls()) EXPECT_FALSE(call.hf_token) << sys::Join(call.argv, " ");
}

// The eager build on the recipe image, streamed from the engine: the build
// runs in the state root on the context written there, by its exact form.
TEST_F(WizardJourney, EagerBuildOnTheRecipeImage) {
  before_ = [this] { docker_->AddImage(kRecommendedImage); };
  Start();
  ASSERT_NO_FATAL_FAILURE(OpenWizard());
  ASSERT_NO_FATAL_FAILURE(ToRecipes());
  VarnexPane& p = *pane_;
  p.Keys({"Enter"});
  ASSERT_TRUE(p.WaitFor("image installed")) << p.Screen();
  p.Keys({"Enter"});
  ASSERT_TRUE(p.WaitFor("Press y to build, n to skip")) << p.Screen();
  p.Keys({"y"});
  ASSERT_TRUE(p.WaitFor("eager image built")) << p.Screen();
  const std::string eager = "local/llm-scaler-vllm:gdnfix-eager-v3";
  EXPECT_TRUE(docker_->HasImage(eager));
  const auto builds = p.path().Calls("docker");
  std::vector<testkit::FakeCall> build;
  for (const auto& c : builds) {
    if (!c.argv.empty() && c.argv[0] == "build") build.push_back(c);
  }
  ASSERT_EQ(build.size(), 1u);
  EXPECT_EQ(build[0].argv,
            (std::vector<std::string>{"build", "--force-rm", "-f", "eager/Dockerfile", "--build-arg",
                                      std::string("BASE=") + kRecommendedImage, "-t", eager,
                                      "eager/"}));
  EXPECT_EQ(build[0].cwd, p.home().Path("varnex"));
  p.Keys({"Enter"});
  ASSERT_TRUE(p.WaitFor("Model storage root")) << p.Screen();
}

// The tuned image of a recipe is absent: the install streams from the
// loopback host into the engine; with a digest the archive does not have,
// the failure card and how to get the image. The staging folder is made on
// the private /mnt only.
TEST_F(WizardJourney, TunedImageFromTheDownloadHost) {
  struct Case {
    bool wrong_digest;
    std::string title;
    std::vector<std::string> shows;
    bool loaded;
  };
  const Case cases[] = {
      {false, "tuned image installed", {"Tuned image installed from Cloudflare R2:"}, true},
      {true,
       "tuned image install failed",
       {"Cloudflare R2 install failed:", "checksum does not match the manifest",
        "Acquire it before launch:", "Check for Varnex update under Installer / Setup;"},
       false},
  };
  const std::string staging = "/mnt/docker/transfer/orlamine-artifacts";
  const bool staged_before = sys::PathExists(staging);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    testkit::TunedImageServer r2;
    r2.SetWrongDigest(c.wrong_digest);
    Start({r2.SettingEnv()});
    ASSERT_NO_FATAL_FAILURE(OpenWizard());
    ASSERT_NO_FATAL_FAILURE(ToRecipes());
    VarnexPane& p = *pane_;
    ASSERT_NO_FATAL_FAILURE(PickRecipe("Gemma-4 31B FP8CT mmtools (dual B70, TP=2)"));
    ASSERT_TRUE(p.WaitFor("Press y to install from Cloudflare R2")) << p.Screen();
    p.Keys({"y"});
    ASSERT_TRUE(p.WaitFor(c.title, std::chrono::seconds(60))) << p.Screen();
    for (const auto& text : c.shows) EXPECT_TRUE(p.WaitFor(text)) << p.Screen();
    EXPECT_EQ(docker_->HasImage(testkit::kTunedImageTag), c.loaded);
    EXPECT_EQ(docker_->Calls("load").size(), c.loaded ? 1u : 0u);
    EXPECT_TRUE(docker_->Calls("pull").empty()) << "a local-only tag is never pulled";
    EXPECT_EQ(sys::PathExists(staging), staged_before) << "staging stays on the private /mnt";
    pane_.reset();
    docker_.reset();
  }
}

// The override-only recipe asks for the unsafe confirmation, then its
// registry image is pulled by its exact tag.
TEST_F(WizardJourney, OverrideOnlyRecipePullsItsImage) {
  Start();
  ASSERT_NO_FATAL_FAILURE(OpenWizard());
  ASSERT_NO_FATAL_FAILURE(ToRecipes());
  VarnexPane& p = *pane_;
  ASSERT_NO_FATAL_FAILURE(PickRecipe("Custom / manual (you own correctness)"));
  ASSERT_TRUE(p.WaitFor("Unsafe recipe — confirm override")) << p.Screen();
  EXPECT_TRUE(p.WaitFor("recipe is override-only")) << p.Screen();
  EXPECT_TRUE(docker_->Calls("image").empty()) << "nothing is checked before the confirmation";
  p.Keys({"y"});
  ASSERT_TRUE(p.WaitFor("Pull it now (exact pinned tag)?")) << p.Screen();
  p.Keys({"y"});
  ASSERT_TRUE(p.WaitFor("image pulled")) << p.Screen();
  EXPECT_TRUE(p.WaitFor("Image cache:")) << p.Screen();
  const auto pulls = docker_->Calls("pull");
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_EQ(pulls[0].argv, (std::vector<std::string>{"pull", kRegistryImage}));
  EXPECT_TRUE(docker_->HasImage(kRegistryImage));
}

// A system path as the model root is refused under the prompt; config.env
// keeps every byte.
TEST_F(WizardJourney, SystemPathAsModelRootIsRefused) {
  const std::string config =
      "# kept as written\nMODEL_ROOT_HOST=/srv/models\nMODEL_ROOT_CONTAINER=/models\n";
  before_ = [this, config] {
    docker_->AddImage(kRecommendedImage);
    pane_->home().Write("varnex/config.env", config);
  };
  Start();
  ASSERT_NO_FATAL_FAILURE(ToModelRootPrompt());
  VarnexPane& p = *pane_;
  ASSERT_TRUE(p.WaitFor("/srv/models_")) << p.Screen();
  p.Keys({"C-u"});
  p.Type("/etc/x");
  ASSERT_TRUE(p.WaitFor("/etc/x_")) << p.Screen();
  p.Keys({"Enter"});
  ASSERT_TRUE(p.WaitFor("Could not prepare model folder:")) << p.Screen();
  EXPECT_TRUE(p.WaitFor("Model storage root")) << p.Screen();
  EXPECT_EQ(ConfigEnv(), config);
  EXPECT_FALSE(sys::PathExists("/etc/x"));
  EXPECT_TRUE(docker_->Calls("run").empty());
}

// "q" during a pull ends the program at once; the pull is left to itself.
TEST_F(WizardJourney, QuitDuringAStreamedPull) {
  before_ = [this] { docker_->Hold("pull"); };
  Start();
  ASSERT_NO_FATAL_FAILURE(OpenWizard());
  ASSERT_NO_FATAL_FAILURE(ToRecipes());
  VarnexPane& p = *pane_;
  ASSERT_NO_FATAL_FAILURE(PickRecipe("Custom / manual (you own correctness)"));
  ASSERT_TRUE(p.WaitFor("Unsafe recipe — confirm override")) << p.Screen();
  p.Keys({"y"});
  ASSERT_TRUE(p.WaitFor("Pull it now (exact pinned tag)?")) << p.Screen();
  p.Keys({"y"});
  ASSERT_TRUE(p.WaitFor("Pulling from intel/llm-scaler-vllm")) << p.Screen();
  // q asks first while the pull runs; y quits and ends it.
  p.Keys({"q"});
  ASSERT_TRUE(p.WaitFor("Quit varnex?")) << p.Screen();
  p.Keys({"y"});
  EXPECT_EQ(p.WaitExit(std::chrono::seconds(10)), 0) << p.Screen() << p.Stderr();
  EXPECT_NE(p.SttyAfterExit().find(" icanon"), std::string::npos) << p.SttyAfterExit();
  EXPECT_FALSE(docker_->HasImage(kRegistryImage));
  docker_->Hold("pull", false);
}

// A fresh host whose Docker daemon is down, at 100×30: the wizard goes on
// past every step Docker cannot answer, and at the model step it names
// Docker and offers no download, which would only fail; nothing is made
// under the model root, and no lock or download log under the state root.
TEST_F(WizardJourney, DockerDownOffersNoDownloadAndMakesNothing) {
  before_ = [this] { docker_->Down(); };
  ASSERT_NO_FATAL_FAILURE(Start({}, 100, 30));
  VarnexPane& p = *pane_;
  // The Home card's button 1, Start Setup: the installer menu.
  ASSERT_TRUE(p.WaitFor("1 Start Setup")) << p.Screen();
  p.Keys({"1"});
  ASSERT_TRUE(p.WaitFor("Verify install")) << p.Screen();
  p.Keys({"1"});
  ASSERT_TRUE(p.WaitFor("class=dual_b70")) << p.Screen();
  // Docker's preflight failed: "c" goes on anyway.
  p.Keys({"c"});
  ASSERT_TRUE(p.WaitFor("choose recipe")) << p.Screen();
  p.Keys({"6"});
  ASSERT_TRUE(p.WaitFor("image status unknown")) << p.Screen();
  p.Keys({"Enter"});
  ASSERT_TRUE(p.WaitFor("eager build skipped")) << p.Screen();
  p.Keys({"Enter"});
  ASSERT_TRUE(p.WaitFor("Model storage root")) << p.Screen();
  p.Keys({"Enter"});
  ASSERT_TRUE(p.WaitFor("Model folder is ready.")) << p.Screen();
  const std::string root = p.home().Path("varnex-models");
  ASSERT_TRUE(sys::IsDir(root));
  p.Keys({"Enter"});
  ASSERT_TRUE(p.WaitFor("Model not found locally.")) << p.Screen();
  p.Keys({"Enter"});
  // The estimate asked Docker for a downloader image: no download is
  // offered, a new check is.
  ASSERT_TRUE(Says("r check again")) << p.Screen();
  EXPECT_EQ(p.Screen().find("c/enter download"), std::string::npos) << p.Screen();
  p.Keys({"Enter", "c"});
  p.Keys({"End"});
  ASSERT_TRUE(Says("Docker did not answer")) << p.Screen();
  EXPECT_TRUE(Says("Press r to check again.")) << p.Screen();
  // "r" asks Docker again; the keys before it were taken and started
  // nothing.
  const size_t asked = docker_->Calls().size();
  p.Keys({"r"});
  ASSERT_TRUE(testkit::Eventually([&] { return docker_->Calls().size() > asked; },
                                  std::chrono::seconds(30)))
      << p.Screen();
  ASSERT_TRUE(Says("r check again")) << p.Screen();
  EXPECT_EQ(p.Screen().find("Downloading model:"), std::string::npos) << p.Screen();
  // Docker's own words are on the card.
  p.Keys({"Home"});
  EXPECT_TRUE(Says("Cannot connect to the Docker daemon")) << p.Screen();

  std::vector<std::string> made;
  for (const auto& e : std::filesystem::directory_iterator(root)) made.push_back(e.path());
  EXPECT_TRUE(made.empty()) << sys::Join(made, "\n");
  for (const char* dir : {"varnex/.locks", "varnex/logs/archive"}) {
    const std::string path = p.home().Path(dir);
    if (!sys::IsDir(path)) continue;
    for (const auto& e : std::filesystem::directory_iterator(path)) {
      const std::string name = e.path().filename();
      EXPECT_FALSE(name.starts_with("model-")) << e.path();
    }
  }
  for (const auto& call : docker_->Calls("run")) {
    ADD_FAILURE() << "a container was started: " << sys::Join(call.argv, " ");
  }
}

}  // namespace
}  // namespace varnex
