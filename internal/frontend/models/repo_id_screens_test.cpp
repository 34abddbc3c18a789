// The model manager's routes judge a repository id by the one rule: a typed
// id the hub refuses stays at the name with the rule shown, an update of a
// folder whose model.json names one is refused before its confirmation, and
// a failed download of one offers no retry.

#include <gtest/gtest.h>

#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_local.hpp"
#include "internal/frontend/models/mm_test_support.hpp"
#include "internal/installer/models/repo_id.hpp"

namespace varnex::frontend {
namespace {

using testing::Activate;
using testing::MMHome;
using testing::Press;

struct IdCase {
  const char* id;
  bool refused;
};
const IdCase kIds[] = {
    {"-", true},
    {"a/.", true},
    {"./x", true},
    {".x", true},
    {"a//b", true},
    {"org/model/", true},
    {"a/b--c", true},
    {" org/model ", false},
    {"org.name/m-1.2", false},
    {"Intel/gemma-4-31B-it-int4-AutoRound", false},
};

TEST(RepoIDScreens, ATypedIdIsJudgedWhereItIsTyped) {
  for (const auto& c : kIds) {
    MMHome h;
    Model m = h.at();
    Activate(m, "mm_download_model");
    m.mmRepoInput = c.id;
    (void)Press(m, {"enter"});
    if (c.refused) {
      EXPECT_EQ(m.mmPhase, 0) << c.id << ": still at the name";
      EXPECT_EQ(m.mmErr, "This model id cannot be downloaded: " +
                             installer::ValidateRepoID(c.id).error().message() +
                             ". Enter a Hugging Face model id (org/model).")
          << c.id;
    } else {
      EXPECT_EQ(m.mmPhase, 1) << c.id << ": on to the revision";
      EXPECT_TRUE(m.mmErr.empty()) << c.id;
    }
  }
}

TEST(RepoIDScreens, AnUpdateOfAFolderNamingARefusedIdIsRefused) {
  for (const auto& c : kIds) {
    MMHome h;
    h.writeModel("x__y", c.id, false);
    Model m = h.at();
    Activate(m, "mm_update_existing_model");
    (void)Press(m, {"enter"});
    if (c.refused) {
      EXPECT_EQ(m.mmPhase, 5) << c.id;
      EXPECT_EQ(m.mmErr, "This local model cannot be updated: " +
                             installer::ValidateRepoID(c.id).error().message() + ".")
          << c.id;
      (void)Press(m, {"y"});
      EXPECT_FALSE(m.mmRunning) << c.id << ": nothing starts";
    } else {
      EXPECT_EQ(m.mmPhase, 3) << c.id << ": " << m.mmErr;
      EXPECT_EQ(m.mmResumeRepo, *installer::ValidateRepoID(c.id)) << c.id;
    }
  }
}

TEST(RepoIDScreens, AFailedDownloadOfARefusedIdOffersNoRetry) {
  for (const auto& c : kIds) {
    MMHome h;
    Model m = h.at();
    installer::DownloadResult r;
    r.Repo = c.id;
    r.Err = "failed";
    EXPECT_EQ(recoveryOffer(m, r).retry, !c.refused) << c.id;
  }
}

}  // namespace
}  // namespace varnex::frontend
