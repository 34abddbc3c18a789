// Two repositories with one folder name: the install wizard's model check
// says the recipe model's folder holds another repository (or one nobody
// can read), and a download
// reached all the same is refused by the model store, nothing in the folder
// changed and no retry or verification of it offered.

#include <gtest/gtest.h>

#include <string>

#include "internal/frontend/wizard/model_check_step.hpp"
#include "internal/frontend/wizard/steps.hpp"
#include "internal/frontend/wizard/wizard_b_test_support.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::frontend {
namespace wizard_shared_folder_test {
namespace {

using testing::CardBody;

// The text with every run of blanks and line breaks as one blank: what a
// card says, whatever its width broke.
std::string Flat(const std::string& text) { return sys::Join(sys::Fields(text), " "); }

TEST(SharedModelFolderWizard, TheFolderIsRefusedAtTheCheck) {
  testing::WizardB w(testing::SmallRecipe("r"));  // its model is org/model
  w.images->results["docker image inspect img:1"] = runtimeops::testfakes::Ok("[]");
  const std::string dir = w.ModelRoot() + "/org__model";
  testing::WriteModelFiles(dir);
  ASSERT_TRUE(installer::WriteModelJSON(dir, "/models/org__model", "org__model", "main", "img:1",
                                        "downloaded", "t")
                  .ok());
  const auto before = installer::testing::FolderSnapshot(dir);
  w.Deliver(enterModelCheck(w.m));
  ASSERT_TRUE(w.m.wizardModelCheck);
  EXPECT_EQ(w.m.wizardModelCheck->HeldBy, "org__model");
  const std::string card = Flat(CardBody(renderWizard(w.m, 100)));
  EXPECT_NE(card.find("Its folder holds another repository"), std::string::npos) << card;
  EXPECT_NE(card.find("holds org__model, not org/model"), std::string::npos) << card;

  // Were the download reached all the same, the model store refuses it.
  w.m.wizardModelCheckPhase = wizardCheckEstimated;
  w.m.wizardDownloadImage = "img:1";
  w.DrainStream(w.Press("enter"));
  ASSERT_EQ(w.m.wizardModelCheckPhase, wizardCheckDownloadFailed);
  ASSERT_TRUE(w.m.wizardDownloadResult);
  EXPECT_EQ(w.m.wizardDownloadResult->HeldBy, "org__model");
  EXPECT_TRUE(w.models->calls.empty()) << "no downloader ran";
  for (const char* key : {"r", "v"}) {
    EXPECT_FALSE(w.Press(key)) << key;
    EXPECT_EQ(w.m.wizardModelCheckPhase, wizardCheckDownloadFailed) << key;
  }
  EXPECT_TRUE(w.models->calls.empty());
  EXPECT_FALSE(w.m.wizardVerify) << "the other repository's folder is not verified as this one";
  EXPECT_EQ(installer::testing::FolderSnapshot(dir), before);
}

// A folder whose model.json cannot be read as naming the recipe's model is
// nobody's to write: the check says why, and a download reached all the
// same is refused with nothing changed.
TEST(SharedModelFolderWizard, AFolderWhoseOwnerCannotBeReadIsRefused) {
  for (const auto& c : installer::testing::UnreadableOwnerRecords()) {
    SCOPED_TRACE(c.what);
    testing::WizardB w(testing::SmallRecipe("r"));  // its model is org/model
    w.images->results["docker image inspect img:1"] = runtimeops::testfakes::Ok("[]");
    const std::string dir = w.ModelRoot() + "/org__model";
    testing::WriteModelFiles(dir);
    ASSERT_TRUE(sys::WriteFileAtomic(dir + "/model.json", c.text, 0644).ok());
    const auto before = installer::testing::FolderSnapshot(dir);
    w.Deliver(enterModelCheck(w.m));
    ASSERT_TRUE(w.m.wizardModelCheck);
    EXPECT_TRUE(w.m.wizardModelCheck->Held());
    const std::string card = Flat(CardBody(renderWizard(w.m, 100)));
    EXPECT_NE(card.find("Its folder's owner cannot be read"), std::string::npos) << card;
    EXPECT_NE(card.find(Flat("is held by an unknown owner: its model.json " + c.why)),
              std::string::npos)
        << card;

    w.m.wizardModelCheckPhase = wizardCheckEstimated;
    w.m.wizardDownloadImage = "img:1";
    w.DrainStream(w.Press("enter"));
    ASSERT_EQ(w.m.wizardModelCheckPhase, wizardCheckDownloadFailed);
    ASSERT_TRUE(w.m.wizardDownloadResult);
    EXPECT_FALSE(w.m.wizardDownloadResult->OwnerUnknown.empty());
    for (const char* key : {"r", "v"}) EXPECT_FALSE(w.Press(key)) << key;
    EXPECT_TRUE(w.models->calls.empty()) << "no downloader ran";
    EXPECT_EQ(installer::testing::FolderSnapshot(dir), before);
  }
}

}  // namespace
}  // namespace wizard_shared_folder_test
}  // namespace varnex::frontend
