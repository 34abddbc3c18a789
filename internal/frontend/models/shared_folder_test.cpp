// Two repositories with one folder name: whichever screen of the model
// manager downloads (its download, the known-working and tested models), a
// folder whose model.json names the other repository is refused
// before any container runs, nothing in it changes, and no retry, verify or
// delete of it is offered.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "internal/frontend/models/downloads_test_support_test.hpp"
#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_builtin.hpp"
#include "internal/frontend/models/mm_known.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"

namespace varnex::frontend {
namespace shared_folder_test {
namespace {

using testing::CardBody;
using testing::CmdKind;
using testing::DownloadsHome;
using testing::DriveStream;
using uikit::term::Cmd;

// The repository id whose folder is `repo`'s, "/" written "__".
std::string Twin(const std::string& repo) { return installer::ModelSlug(repo).Value; }

// The model manager's own download of `repo`, typed in and confirmed.
void DownloadTyped(DownloadsHome& t, const std::string& repo) {
  testing::Activate(t.m, "mm_download_model");
  testing::Type(t.m, repo);
  testing::Press(t.m, {"enter", "enter"});
  const Cmd job = t.m.handleKey("y");
  EXPECT_EQ(CmdKind(job), "job");
  if (CmdKind(job) == "job") (void)t.m.Update(job.run()());
}

// The download of the known model at the list's cursor, confirmed.
void DownloadKnown(DownloadsHome& t) {
  (void)t.m.handleKey("enter");
  (void)DriveStream(t.m, t.m.handleKey("y"));
}

// A card's lines with every run of blanks and line breaks as one blank: what
// it says, whatever its width broke.
std::string Joined(const std::vector<std::string>& lines) {
  return sys::Join(sys::Fields(sys::Join(lines, "\n")), " ");
}

TEST(SharedModelFolderScreens, TheModelManagersDownloadsAreRefused) {
  struct Case {
    const char* route;
    std::function<std::string(DownloadsHome&)> run;  ///< returns the repo asked for
  };
  const Case cases[] = {
      {"Download model",
       [](DownloadsHome& t) {
         t.h.writeModel("org__m__x", "org/m__x");
         DownloadTyped(t, "org__m/x");
         return std::string("org__m/x");
       }},
      {"Download pretuned/tested (known working)",
       [](DownloadsHome& t) {
         (void)openModelManager(t.m, "mm_known_working_downloads");
         const installer::KnownModel k = t.m.mmKnown.at(0);
         t.h.writeModel(k.Slug, Twin(k.RepoID));
         // The list already says the folder is not this model's.
         const KnownLocalStatus status = knownModelLocalStatus(t.root(), k);
         EXPECT_FALSE(status.exists || status.ready);
         EXPECT_NE(status.status.find("holds " + Twin(k.RepoID)), std::string::npos)
             << status.status;
         DownloadKnown(t);
         return k.RepoID;
       }},
  };
  for (const auto& c : cases) {
    DownloadsHome t;
    const std::string asked = c.run(t);
    const std::string dir = t.root() + "/" + installer::ModelSlug(asked).Value;
    ASSERT_TRUE(t.m.mmDownload) << c.route;
    const installer::DownloadResult r = *t.m.mmDownload;
    EXPECT_FALSE(r.HeldBy.empty()) << c.route;
    EXPECT_TRUE(r.Err.starts_with("refusing to download " + asked + ": the model folder " + dir +
                                  " holds "))
        << c.route << ": " << r.Err;
    EXPECT_TRUE(t.models->calls.empty()) << c.route << ": no container ran";
    EXPECT_TRUE(t.deleter->calls.empty()) << c.route;

    const auto before = installer::testing::FolderSnapshot(dir);
    const std::string card = Joined(CardBody(renderModelManager(t.m, 120)));
    EXPECT_NE(card.find("Nothing in that folder was changed."), std::string::npos) << card;
    for (const char* offer : {"r Retry", "v Verify", "d Delete", "preserved here"}) {
      EXPECT_EQ(card.find(offer), std::string::npos) << c.route << ": " << offer << "\n" << card;
    }
    const Hints hints = recoveryHints(t.m, r);
    ASSERT_EQ(hints.size(), 1u) << c.route;
    EXPECT_EQ(hints.front().Key, "esc") << c.route;
    // Keys the card does not offer do nothing either.
    for (const char* key : {"r", "v", "d"}) {
      EXPECT_EQ(CmdKind(t.m.handleKey(key)), "none") << c.route << " " << key;
    }
    EXPECT_TRUE(t.models->calls.empty()) << c.route;
    EXPECT_TRUE(t.deleter->calls.empty()) << c.route;
    EXPECT_NE(t.m.mmMode, 8) << c.route << ": no deletion opened";
    EXPECT_EQ(installer::testing::FolderSnapshot(dir), before) << c.route;
  }
}

TEST(SharedModelFolderScreens, TheTestedModelInstallerOffersNoDownload) {
  DownloadsHome t;
  (void)openModelManager(t.m, "mm_install_builtin_model");
  const installer::HWFacts hw = testing::DualB70();
  (void)t.m.Update(biListMsg{hw, runtimeops::ListBuiltinModelOptions(hw)});
  ASSERT_FALSE(t.m.biList.empty());
  const std::string source = t.m.biList.at(0).ModelSource;
  const std::string dir = t.h.writeModel(Twin(source), Twin(source));
  const auto before = installer::testing::FolderSnapshot(dir);
  ASSERT_EQ(CmdKind(t.m.handleKey("enter")), "job");
  (void)t.m.Update(biImageCheckMsg{t.m.biJob, t.m.biList.at(0).Image, true});
  ASSERT_EQ(t.m.biPhase, biPhaseDetail);
  EXPECT_TRUE(biFolderHeld(t.m));
  EXPECT_FALSE(biModelReady(t.m)) << "the other repository's files are not this model";
  const std::string card = Joined(CardBody(renderModelManager(t.m, 120)));
  EXPECT_NE(card.find("holds " + Twin(source)), std::string::npos) << card;
  EXPECT_EQ(card.find("d download"), std::string::npos) << card;
  EXPECT_EQ(CmdKind(t.m.handleKey("d")), "none");
  EXPECT_EQ(t.m.biPhase, biPhaseDetail);
  EXPECT_EQ(CmdKind(t.m.handleKey("g")), "none");

  // Were it reached all the same, the download itself is refused.
  t.m.biPhase = biPhaseDownloadConfirm;
  (void)DriveStream(t.m, t.m.handleKey("y"));
  ASSERT_TRUE(t.m.biDownload);
  EXPECT_EQ(t.m.biDownload->HeldBy, Twin(source));
  EXPECT_TRUE(t.models->calls.empty());
  const std::string done = Joined(CardBody(renderModelManager(t.m, 120)));
  EXPECT_NE(done.find("Download refused."), std::string::npos) << done;
  EXPECT_EQ(done.find("r retry"), std::string::npos) << done;
  EXPECT_EQ(CmdKind(t.m.handleKey("r")), "none");
  EXPECT_TRUE(t.models->calls.empty());
  EXPECT_EQ(installer::testing::FolderSnapshot(dir), before);
}

// A folder whose model.json cannot be read as naming the model: whichever
// screen downloads, it is refused with the reason and the folder, nothing in
// it changes, and no retry, verify or delete of it is offered.
TEST(SharedModelFolderScreens, AFolderWhoseOwnerCannotBeReadIsRefusedByEveryScreen) {
  struct Route {
    const char* route;
    // Puts `record` into the folder of the repository the screen asks for,
    // downloads, and returns that repository.
    std::function<std::string(DownloadsHome&, const std::string& record)> run;
  };
  auto place = [](DownloadsHome& t, const std::string& repo, const std::string& record) {
    const std::string dir = t.h.writeModel(installer::ModelSlug(repo).Value);
    testing::MMHome::write(dir + "/model.json", record);
  };
  const Route routes[] = {
      {"Download model",
       [&place](DownloadsHome& t, const std::string& record) {
         place(t, "bad/json", record);
         DownloadTyped(t, "bad/json");
         return std::string("bad/json");
       }},
      {"Download pretuned/tested (known working)",
       [&place](DownloadsHome& t, const std::string& record) {
         (void)openModelManager(t.m, "mm_known_working_downloads");
         const installer::KnownModel k = t.m.mmKnown.at(0);
         place(t, k.RepoID, record);
         EXPECT_FALSE(knownModelLocalStatus(t.root(), k).exists);
         DownloadKnown(t);
         return k.RepoID;
       }},
  };
  for (const auto& route : routes) {
    for (const auto& c : installer::testing::UnreadableOwnerRecords()) {
      SCOPED_TRACE(std::string(route.route) + ": " + c.what);
      DownloadsHome t;
      const std::string asked = route.run(t, c.text);
      const std::string dir = t.root() + "/" + installer::ModelSlug(asked).Value;
      ASSERT_TRUE(t.m.mmDownload);
      const installer::DownloadResult r = *t.m.mmDownload;
      EXPECT_TRUE(r.Held());
      EXPECT_EQ(r.Err, "refusing to download " + asked + ": the model folder " + dir +
                           " is held by an unknown owner: its model.json " + c.why);
      EXPECT_TRUE(t.models->calls.empty()) << "no container ran";
      const auto before = installer::testing::FolderSnapshot(dir);
      const std::string card = Joined(CardBody(renderModelManager(t.m, 120)));
      EXPECT_NE(card.find("Nothing in that folder was changed."), std::string::npos) << card;
      EXPECT_NE(card.find("is held by an unknown owner"), std::string::npos) << card;
      for (const char* offer : {"r Retry", "v Verify", "d Delete", "preserved here"}) {
        EXPECT_EQ(card.find(offer), std::string::npos) << offer << "\n" << card;
      }
      for (const char* key : {"r", "v", "d"}) EXPECT_EQ(CmdKind(t.m.handleKey(key)), "none") << key;
      EXPECT_TRUE(t.models->calls.empty());
      EXPECT_TRUE(t.deleter->calls.empty());
      EXPECT_EQ(installer::testing::FolderSnapshot(dir), before);
    }
  }

  // The tested-model installer offers no download into such a folder, and
  // one reached all the same is refused.
  for (const auto& c : installer::testing::UnreadableOwnerRecords()) {
    SCOPED_TRACE(std::string("Install tested model: ") + c.what);
    DownloadsHome t;
    (void)openModelManager(t.m, "mm_install_builtin_model");
    const installer::HWFacts hw = testing::DualB70();
    (void)t.m.Update(biListMsg{hw, runtimeops::ListBuiltinModelOptions(hw)});
    ASSERT_FALSE(t.m.biList.empty());
    const std::string source = t.m.biList.at(0).ModelSource;
    place(t, source, c.text);
    const std::string dir = t.root() + "/" + installer::ModelSlug(source).Value;
    const auto before = installer::testing::FolderSnapshot(dir);
    ASSERT_EQ(CmdKind(t.m.handleKey("enter")), "job");
    (void)t.m.Update(biImageCheckMsg{t.m.biJob, t.m.biList.at(0).Image, true});
    EXPECT_TRUE(biFolderHeld(t.m));
    EXPECT_FALSE(biModelReady(t.m));
    const std::string card = Joined(CardBody(renderModelManager(t.m, 120)));
    EXPECT_NE(card.find("is held by an unknown owner: its model.json " + c.why), std::string::npos)
        << card;
    EXPECT_EQ(CmdKind(t.m.handleKey("d")), "none");
    t.m.biPhase = biPhaseDownloadConfirm;
    (void)DriveStream(t.m, t.m.handleKey("y"));
    ASSERT_TRUE(t.m.biDownload);
    EXPECT_FALSE(t.m.biDownload->OwnerUnknown.empty());
    EXPECT_EQ(CmdKind(t.m.handleKey("r")), "none");
    EXPECT_TRUE(t.models->calls.empty());
    EXPECT_EQ(installer::testing::FolderSnapshot(dir), before);
  }
}

}  // namespace
}  // namespace shared_folder_test
}  // namespace varnex::frontend
