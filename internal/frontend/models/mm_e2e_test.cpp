// The model manager from outside: the program in a pane of a private tmux
// server, with the journey's stateful docker, a fresh home and a Hugging
// Face token in its environment.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace mm_e2e_test {

using testkit::VarnexPane;

constexpr const char* kImage = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
constexpr const char* kToken = "hf_e2eSecretTokenValue42";

VarnexPane::Options Options() {
  VarnexPane::Options o;
  o.width = 88;  // below 90 columns: the numbered menu
  o.height = 50;
  o.env = {std::string("HF_TOKEN=") + kToken};
  return o;
}

// A profile that loads and validates, serving `model`.
std::string profileText(const std::string& name, const std::string& model) {
  return "PROFILE_NAME=\"" + name + "\"\nMODEL=\"" + model + "\"\nIMAGE=\"" + kImage +
         "\"\nCONTAINER_NAME=\"vllm-" + name +
         "\"\nPORT=\"8000\"\nTP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\n"
         "MAX_MODEL_LEN=\"8192\"\nMAX_BATCHED_TOKENS=\"8192\"\nGPU_MEMORY_UTILIZATION=\"0.9\"\n";
}

class ModelManagerE2E : public ::testing::Test {
 protected:
  ModelManagerE2E() : pane(Options()), docker(pane.path(), pane.home().Path("docker-state")) {
    docker.AddImage(kImage);
  }

  std::string Home(const std::string& rel) const { return pane.home().Path(rel); }
  std::string Read(const std::string& rel) const {
    return sys::ReadFile(Home(rel)).value_or("<none>");
  }
  // Waits for `text` and keeps the screen for the token check.
  ::testing::AssertionResult Sees(const std::string& text) {
    const bool ok = pane.WaitFor(text);
    screens.push_back(pane.Screen());
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << text << "\" in\n" << screens.back();
  }
  void Back() {
    pane.Keys({"Escape"});
    ASSERT_TRUE(Sees("Delete local model")) << pane.Screen();
    ASSERT_TRUE(pane.WaitGone("Model Manager —")) << pane.Screen();
  }

  VarnexPane pane;
  testkit::FakeDocker docker;
  std::vector<std::string> screens;
};

TEST_F(ModelManagerE2E, RootDownloadRecoveryListAndDelete) {
  // A generated profile, active, that will point MODEL at the downloaded model.
  pane.home().Write("varnex/profiles/generated/alpha.env",
                    profileText("alpha", "/models/org__model"));
  const std::string profile = Home("varnex/profiles/generated/alpha.env");
  pane.home().Write("varnex/.current_profile", profile + "\n");
  const std::string profileBefore = Read("varnex/profiles/generated/alpha.env");

  pane.Start();
  ASSERT_TRUE(Sees("23  Exit")) << pane.Stderr();
  pane.Keys({"2"});
  ASSERT_TRUE(Sees("Show model root + free space"));

  // 1: the model root of a fresh home and the token's presence.
  pane.Keys({"1"});
  ASSERT_TRUE(Sees("  exists: no (it is created when a model is first downloaded)"));
  ASSERT_TRUE(Sees("HF token in environment: present"));
  Back();

  // 2: a blank id is refused, then org/model is downloaded.
  pane.Keys({"2"});
  ASSERT_TRUE(Sees("Enter a Hugging Face model id (org/model):"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(Sees("  Enter a Hugging Face model id (org/model)."));
  pane.Type("org/model");
  ASSERT_TRUE(Sees("  org/model▌"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(Sees("Revision (branch / tag / commit, blank = main):"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(Sees("Download this model?"));
  ASSERT_TRUE(Sees("varnex-models/org__model"));
  pane.Keys({"y"});
  ASSERT_TRUE(Sees("Download complete."));
  EXPECT_TRUE(sys::IsRegularFile(Home("varnex-models/org__model/model.json")));
  EXPECT_TRUE(sys::IsRegularFile(Home("varnex-models/org__model/config.json")));
  Back();

  // With every container run failing, the download ends in the recovery card.
  docker.Fail("run");
  pane.Keys({"2"});
  ASSERT_TRUE(Sees("Enter a Hugging Face model id (org/model):"));
  pane.Type("org/broken");
  pane.Keys({"Enter"});
  ASSERT_TRUE(Sees("Revision (branch / tag / commit, blank = main):"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(Sees("Download this model?"));
  pane.Keys({"y"});
  ASSERT_TRUE(Sees("Choose a recovery action:"));
  ASSERT_TRUE(Sees("  r  Retry resume (same repo and directory; finished files are reused)"));
  ASSERT_TRUE(Sees("  d  Delete exact model directory"));
  // "d" leads to the typed deletion of exactly the failed download's folder.
  pane.Keys({"d"});
  ASSERT_TRUE(Sees("Delete this local model? This cannot be undone."));
  ASSERT_TRUE(Sees("  model:  org__broken"));
  pane.Type("org__broken");
  pane.Keys({"Enter"});
  ASSERT_TRUE(Sees("Local model deleted."));
  EXPECT_FALSE(sys::PathExists(Home("varnex-models/org__broken")));
  docker.Fail("run", false);
  Back();

  // 4: the downloaded model with its path.
  pane.Keys({"4"});
  ASSERT_TRUE(Sees("Local models (1):"));
  ASSERT_TRUE(Sees("  org__model   "));
  ASSERT_TRUE(Sees("      path: /models/org__model"));
  Back();

  // 5: the prompt names the profile; a wrong name is refused; the exact one
  // deletes the directory only.
  pane.Keys({"5"});
  ASSERT_TRUE(Sees("Choose a local model to delete:"));
  ASSERT_TRUE(Sees("▸ org__model"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(Sees("Generated profiles that point MODEL at this path:"));
  ASSERT_TRUE(Sees("  - alpha"));
  pane.Type("wrong");
  pane.Keys({"Enter"});
  ASSERT_TRUE(Sees("Type the model name exactly to confirm deletion."));
  pane.Keys({"C-u"});
  pane.Type("org__model");
  pane.Keys({"Enter"});
  ASSERT_TRUE(Sees("Local model deleted."));
  EXPECT_FALSE(sys::PathExists(Home("varnex-models/org__model")));
  EXPECT_EQ(Read("varnex/profiles/generated/alpha.env"), profileBefore);
  EXPECT_EQ(Read("varnex/.current_profile"), profile + "\n");
  Back();

  // The token reached the download's docker client by environment only.
  bool downloadSawToken = false;
  for (const auto& call : docker.Calls("run")) {
    for (const auto& arg : call.argv) {
      EXPECT_EQ(arg.find(kToken), std::string::npos) << arg;
      if (arg.find("--local-dir '/models/org__model'") != std::string::npos && call.hf_token) {
        downloadSawToken = true;
      }
    }
  }
  EXPECT_TRUE(downloadSawToken);
  for (const auto& line : pane.path().Journal()) {
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
  }
  for (const auto& s : screens) EXPECT_EQ(s.find(kToken), std::string::npos) << s;
  EXPECT_EQ(pane.Screen().find(kToken), std::string::npos);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(pane.home().path())) {
    if (!entry.is_regular_file()) continue;
    const auto text = sys::ReadFile(entry.path().string()).value_or("");
    EXPECT_EQ(text.find(kToken), std::string::npos) << entry.path();
  }
}

}  // namespace mm_e2e_test
}  // namespace
}  // namespace varnex
