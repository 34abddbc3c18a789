// No model manager route starts a download that must fail: the manual
// download, the update, the recovery's "r", the known-working models and the
// tested-model installer start one only with a downloader image Docker
// confirmed, never for a recipe's placeholder, and one they cannot start
// makes nothing under the home (no model folder, owner record, lock or log)
// and names Docker where Docker is the cause.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "internal/frontend/models/downloads_test_support_test.hpp"
#include "internal/frontend/models/mm_builtin.hpp"
#include "internal/frontend/models/mm_known.hpp"
#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/recipe_profiles.hpp"

namespace varnex::frontend {
namespace {
namespace download_routes_test {

using testing::CardText;
using testing::CmdKind;
using testing::DriveStream;
using uikit::term::Cmd;

using Cause = runtimeops::testfakes::DownloadBlock;
constexpr auto Name = runtimeops::testfakes::DownloadBlockName;

// A home whose image runner answers every question as Docker does for
// `cause`; the model runner records every container it is asked to run.
struct Host : testing::DownloadsHome {
  std::shared_ptr<runtimeops::testfakes::FakeImageRunner> docker =
      std::make_shared<runtimeops::testfakes::FakeImageRunner>();

  explicit Host(Cause cause) {
    runtimeops::testfakes::AnswerAsDockerFor(*docker, cause);
    m.instImageRunner = docker;
  }

  // Every entry under the home with its kind, and a file's bytes: what a
  // route could have made. A folder's times are left out: the local models'
  // list probes a folder for writing when it reads it.
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(h.path())) {
      out[e.path()] = e.is_directory() ? "folder" : sys::ReadFile(e.path()).value_or("?");
    }
    return out;
  }

  // Runs one-message commands and streams to their end through Update.
  void Run(Cmd cmd) {
    while (cmd) {
      if (cmd.kind() == Cmd::Kind::kBatch) {
        cmd = DriveStream(m, cmd);
        continue;
      }
      if (cmd.kind() != Cmd::Kind::kRun) return;
      cmd = m.Update(cmd.run()());
    }
  }
};

// The card's text with every run of blanks and line breaks one blank, so a
// sentence reads whole wherever the card wrapped it.
std::string Squashed(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// What a refused route must show: the cause named (Docker in its own words
// where it did not answer), and nothing offered but a new check.
void ExpectSaid(const Host& t, Cause cause, const std::string& where) {
  const std::string card = Squashed(CardText(t.m));
  switch (cause) {
    case Cause::kDockerDown:
      EXPECT_TRUE(sys::Contains(card, "Docker did not answer")) << where << "\n" << card;
      EXPECT_TRUE(sys::Contains(card, "Cannot connect to the Docker daemon")) << where << "\n"
                                                                              << card;
      break;
    case Cause::kNoImage:
      EXPECT_TRUE(sys::Contains(card, "downloader image")) << where << "\n" << card;
      break;
    case Cause::kPlaceholder:
      EXPECT_TRUE(sys::Contains(card, "placeholder")) << where << "\n" << card;
      break;
  }
  EXPECT_FALSE(sys::Contains(card, "Retry resume")) << where << "\n" << card;
  EXPECT_TRUE(t.models->calls.empty()) << where << ": a container ran";
}

TEST(DownloadRoutes, ManualDownloadAndItsRecoveryMakeNothing) {
  for (Cause cause : {Cause::kDockerDown, Cause::kNoImage, Cause::kPlaceholder}) {
    SCOPED_TRACE(Name(cause));
    Host t(cause);
    const auto before = t.Tree();
    testing::Activate(t.m, "mm_download_model");
    testing::Type(t.m, cause == Cause::kPlaceholder ? "REPLACE_ME/your-model" : "org/model");
    testing::Press(t.m, {"enter"});
    if (cause == Cause::kPlaceholder) {
      // Refused where it is typed: no question is asked about it.
      EXPECT_EQ(t.m.mmPhase, 0);
      EXPECT_TRUE(sys::Contains(t.m.mmErr, "placeholder")) << t.m.mmErr;
      EXPECT_EQ(CmdKind(t.m.handleKey("enter")), "none");
      EXPECT_EQ(t.Tree(), before);
      continue;
    }
    testing::Press(t.m, {"enter"});
    ASSERT_EQ(t.m.mmPhase, 3);
    t.Run(t.m.handleKey("y"));
    ASSERT_EQ(t.m.mmPhase, 5);
    ASSERT_TRUE(t.m.mmDownload);
    EXPECT_FALSE(t.m.mmDownload->Success);
    EXPECT_EQ(t.m.mmDownload->Attempts, 0);
    EXPECT_TRUE(sys::Contains(CardText(t.m), "Download not started")) << CardText(t.m);
    ExpectSaid(t, cause, "manual");
    // The recovery's "r" asks again, and again makes nothing.
    t.Run(t.m.handleKey("r"));
    ASSERT_TRUE(t.m.mmDownload);
    EXPECT_EQ(t.m.mmDownload->Attempts, 0);
    ExpectSaid(t, cause, "recovery r");
    EXPECT_EQ(t.Tree(), before);
  }
}

TEST(DownloadRoutes, UpdateOfALocalModelMakesNothing) {
  for (Cause cause : {Cause::kDockerDown, Cause::kNoImage, Cause::kPlaceholder}) {
    SCOPED_TRACE(Name(cause));
    Host t(cause);
    const bool placeholder = cause == Cause::kPlaceholder;
    t.h.writeModel(placeholder ? "REPLACE_ME__your-model" : "org__model",
                   placeholder ? "REPLACE_ME/your-model" : "org/model", false);
    const auto before = t.Tree();
    testing::Activate(t.m, "mm_update_existing_model");
    t.Run(t.m.handleKey("enter"));
    if (placeholder) {
      // Its record names no model: no question is asked.
      EXPECT_EQ(t.m.mmPhase, 5);
      EXPECT_TRUE(testing::Shows(t.m, "Cannot update this model."));
      ExpectSaid(t, cause, "update");
      EXPECT_EQ(CmdKind(t.m.handleKey("y")), "none");
      EXPECT_EQ(t.Tree(), before);
      continue;
    }
    ASSERT_EQ(t.m.mmPhase, 3);
    t.Run(t.m.handleKey("y"));
    ASSERT_TRUE(t.m.mmDownload);
    EXPECT_EQ(t.m.mmDownload->Attempts, 0);
    ExpectSaid(t, cause, "update");
    EXPECT_EQ(t.Tree(), before) << "the folder and the state root are as they were";
  }
}

TEST(DownloadRoutes, KnownModelsOfferNothingThatMustFail) {
  // The known models are real ones: none is a placeholder to download.
  for (const auto& k : installer::KnownWorkingModels()) {
    EXPECT_FALSE(installer::isPlaceholderModelSource(k.RepoID)) << k.ID;
  }
  for (Cause cause : {Cause::kDockerDown, Cause::kNoImage}) {
    SCOPED_TRACE(Name(cause));
    {
      Host t(cause);
      const auto before = t.Tree();
      (void)openModelManager(t.m, "mm_known_working_downloads");
      // The question with what its check found.
      t.Run(t.m.handleKey("enter"));
      ASSERT_EQ(t.m.mmPhase, 3);
      ASSERT_TRUE(t.m.mmKnownBlock);
      EXPECT_TRUE(t.m.mmKnownBlock->refusesAll());
      EXPECT_EQ(CmdKind(t.m.handleKey("y")), "none") << "no download is offered";
      EXPECT_EQ(t.m.mmPhase, 3);
      EXPECT_TRUE(sys::Contains(CardText(t.m), "Nothing can be downloaded or made yet."))
          << CardText(t.m);
      if (cause == Cause::kDockerDown) ExpectSaid(t, cause, "known question");
      // "r" checks again.
      EXPECT_EQ(CmdKind(t.m.handleKey("r")), "job");
      EXPECT_EQ(t.Tree(), before);
    }
    {
      // Docker went away after the question was asked: the download's own
      // look refuses before anything is made, and "r" looks again.
      Host t(cause);
      const auto before = t.Tree();
      (void)openModelManager(t.m, "mm_known_working_downloads");
      (void)t.m.handleKey("enter");
      t.Run(t.m.handleKey("y"));
      ASSERT_EQ(t.m.mmPhase, 5);
      ASSERT_TRUE(t.m.mmDownload);
      EXPECT_EQ(t.m.mmDownload->Attempts, 0);
      EXPECT_TRUE(sys::Contains(CardText(t.m), "Download not started")) << CardText(t.m);
      ExpectSaid(t, cause, "known download");
      t.Run(t.m.handleKey("r"));
      EXPECT_EQ(t.m.mmDownload->Attempts, 0);
      ExpectSaid(t, cause, "known recovery r");
      EXPECT_EQ(t.Tree(), before);
    }
  }
}

TEST(DownloadRoutes, TestedModelInstallerOffersNothingThatMustFail) {
  const installer::HWFacts hw = testing::DualB70();
  const auto list = runtimeops::ListBuiltinModelOptions(hw);
  for (const auto& o : list) {
    EXPECT_FALSE(installer::isPlaceholderModelSource(o.ModelSource)) << o.ID;
  }
  for (Cause cause : {Cause::kDockerDown, Cause::kNoImage}) {
    SCOPED_TRACE(Name(cause));
    Host t(cause);
    const auto before = t.Tree();
    (void)openModelManager(t.m, "mm_install_builtin_model");
    (void)t.m.Update(biListMsg{hw, list});
    ASSERT_FALSE(t.m.biList.empty());
    // The detail asks Docker for the recipe's image: no download is offered.
    t.Run(t.m.handleKey("enter"));
    ASSERT_EQ(t.m.biPhase, biPhaseDetail);
    EXPECT_FALSE(t.m.biImagePresent);
    EXPECT_EQ(CmdKind(t.m.handleKey("d")), "none");
    EXPECT_EQ(t.m.biPhase, biPhaseDetail);
    if (cause == Cause::kDockerDown) {
      EXPECT_TRUE(sys::Contains(CardText(t.m), "Docker could not be asked")) << CardText(t.m);
    }
    // Docker answered the detail and went away before the download: the
    // download's own look refuses, and "r" looks again.
    t.m.biImageChecked = true;
    t.m.biImagePresent = true;
    (void)t.m.handleKey("d");
    ASSERT_EQ(t.m.biPhase, biPhaseDownloadConfirm);
    t.Run(t.m.handleKey("y"));
    ASSERT_EQ(t.m.biPhase, biPhaseModelDone);
    ASSERT_TRUE(t.m.biDownload);
    EXPECT_EQ(t.m.biDownload->Attempts, 0);
    EXPECT_TRUE(sys::Contains(CardText(t.m), "Download not started")) << CardText(t.m);
    EXPECT_TRUE(sys::Contains(CardText(t.m), "r check again")) << CardText(t.m);
    ExpectSaid(t, cause, "tested model");
    EXPECT_EQ(CmdKind(t.m.handleKey("v")), "none");
    t.Run(t.m.handleKey("r"));
    EXPECT_EQ(t.m.biDownload->Attempts, 0);
    ExpectSaid(t, cause, "tested model r");
    EXPECT_EQ(t.Tree(), before);
  }
}

}  // namespace download_routes_test
}  // namespace
}  // namespace varnex::frontend
