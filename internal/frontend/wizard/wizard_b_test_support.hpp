#pragma once

// What the tests of the wizard's later steps share: a model on a temp home
// with the recipe "r" chosen, fake runners behind it, and a way to run a
// command (or a whole stream) on the test's thread.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/frontend/core/test_support.hpp"
#include "internal/frontend/wizard/wizard_test_support.hpp"
#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend::testing {

/// A host of `b70` B70 cards, classified as the plan would.
inline installer::HWFacts B70Host(int b70) {
  installer::HWFacts hw;
  for (int i = 0; i < b70; ++i) {
    installer::XPUCard c;
    c.ID = std::to_string(i);
    c.IsB70 = true;
    hw.Cards.push_back(c);
  }
  hw.XPUCount = hw.B70Count = b70;
  const auto cls = installer::ClassifyCards(hw.Cards);
  hw.Class = cls.Class;
  hw.DefaultTPSize = cls.TPSize;
  hw.DefaultZEAffinityMask = cls.ZEMask;
  hw.DockerReachable = true;
  return hw;
}

/// The wizard on a temp home, its plan holding `recipe` (chosen, its image
/// the wizard's image), every runner a fake.
struct WizardB {
  testkit::TempDir home;
  std::shared_ptr<runtimeops::testfakes::FakeImageRunner> images =
      std::make_shared<runtimeops::testfakes::FakeImageRunner>();
  std::shared_ptr<installer::testing::FakeModelRunner> models =
      std::make_shared<installer::testing::FakeModelRunner>();
  std::shared_ptr<installer::testing::FakeDeleteRunner> repair =
      std::make_shared<installer::testing::FakeDeleteRunner>();
  std::shared_ptr<runtimeops::testfakes::FakeReadRunner> read =
      std::make_shared<runtimeops::testfakes::FakeReadRunner>();
  std::shared_ptr<runtimeops::testfakes::FakeStartRunner> start =
      std::make_shared<runtimeops::testfakes::FakeStartRunner>();
  Model m;

  explicit WizardB(installer::Recipe recipe, int width = 100) {
    installer::RecipeChoice choice;
    choice.Recipe = std::move(recipe);
    choice.StatusKind = "RECOMMENDED";
    auto plan = Plan({choice}, choice.Recipe.ID);
    plan.HW = B70Host(2);
    m = WizardWith(plan, width);
    m.homeDir = home.path();
    m.instImageRunner = images;
    m.instModelRunner = models;
    m.instModelDeleteRunner = repair;
    m.instRunner = read;
    m.startRunner = start;
    m.wizardSelectedID = choice.Recipe.ID;
    m.wizardImageRef = choice.Recipe.Image;
  }

  std::string StateRoot() const { return home.path() + "/varnex"; }
  std::string ModelRoot() const { return home.path() + "/varnex-models"; }

  uikit::term::Cmd Press(const std::string& key) { return m.Update(Key(key)); }

  /// Runs a one-message command here and hands the message to the model;
  /// returns what the model answered.
  uikit::term::Cmd Deliver(const uikit::term::Cmd& cmd) {
    EXPECT_EQ(cmd.kind(), uikit::term::Cmd::Kind::kRun);
    if (cmd.kind() != uikit::term::Cmd::Kind::kRun) return {};
    return m.Update(cmd.run()());
  }

  /// Runs a stream to its end: the start command of the batch (its tick is
  /// left out), then every read the model asks for.
  void DrainStream(uikit::term::Cmd cmd) {
    if (cmd.kind() == uikit::term::Cmd::Kind::kBatch) cmd = cmd.batch().front();
    for (int guard = 0; guard < 1000 && cmd.kind() == uikit::term::Cmd::Kind::kRun; guard++) {
      cmd = m.Update(cmd.run()());
    }
  }
};

/// A recipe with the given model source and image, and enough fields to
/// make a profile.
inline installer::Recipe SmallRecipe(const std::string& id, const std::string& source = "org/model",
                                     const std::string& image = "img:1",
                                     const std::string& extra = "", int port = 8000) {
  auto r =
      installer::parseRecipe("RECIPE_ID=\"" + id + "\"\nRECIPE_LABEL=\"L\"\nIMAGE=\"" + image +
                             "\"\nMODEL_SOURCE=\"" + source +
                             "\"\nMODEL_REVISION=\"main\"\nQUANTIZATION=\"fp8\"\nTP_SIZE=\"1\"\n"
                             "MAX_MODEL_LEN=\"1024\"\nMAX_BATCHED_TOKENS=\"256\"\n"
                             "GPU_MEMORY_UTILIZATION=\"0.9\"\nPORT=\"" +
                             std::to_string(port) + "\"\n" + extra);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : installer::Recipe{};
}

/// Hints as "key→label" words joined by blanks.
inline std::string HintText(const Hints& hints) {
  std::vector<std::string> words;
  for (const auto& h : hints) words.push_back(h.Key + "→" + h.Label);
  return sys::Join(words, " ");
}

/// Writes a complete-looking model (config, tokenizer, one shard) into `dir`.
inline void WriteModelFiles(const std::string& dir) {
  ASSERT_TRUE(sys::MkdirAll(dir, 0755).ok());
  for (const char* f : {"config.json", "tokenizer.json", "model.safetensors"}) {
    ASSERT_TRUE(sys::WriteFileAtomic(dir + "/" + f, "{}", 0644).ok());
  }
}

}  // namespace varnex::frontend::testing
