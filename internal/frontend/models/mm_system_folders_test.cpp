// A model root that holds a folder of the system, the home directory or the
// state root: the model manager names that folder for what it is and offers
// it for nothing, the typed deletion included.

#include <gtest/gtest.h>

#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_local.hpp"
#include "internal/frontend/models/mm_test_support.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace mm_system_folders_test {
namespace {

using testing::Activate;
using testing::MMHome;
using testing::Press;
using testing::Shows;

TEST(ModelManagerSystemFolders, AFolderHoldingTheHomeIsMarkedAndNeverOffered) {
  MMHome h;
  // The configured root holds the user's home: "users" is no model.
  const std::string root = h.path() + "/shared";
  const std::string user_home = root + "/users/u";
  MMHome::write(user_home + "/notes.txt", "mine");
  MMHome::write(root + "/org__m/config.json", "{}");
  MMHome::write(h.path() + "/varnex/config.env", "MODEL_ROOT_HOST=" + root + "\n");
  testkit::ScopedEnv home("HOME", user_home);

  const struct {
    std::string action, heading;
  } modes[] = {
      {"mm_verify_local_model", "Choose a local model to verify:"},
      {"mm_update_existing_model", "Choose a local model to update:"},
      {"mm_delete_local_model", "Choose a local model to delete:"},
      {"mm_set_profile_to_local_model", "Choose a local model to point a new profile at:"},
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.action);
    Model m = h.at(120);
    Activate(m, mode.action);
    ASSERT_TRUE(Shows(m, mode.heading));
    EXPECT_TRUE(Shows(m, "not a model: it holds the home directory"));
    Press(m, {"j"});
    ASSERT_TRUE(Shows(m, "▸ users"));
    const int phase = m.mmPhase;
    Press(m, {"enter"});
    EXPECT_EQ(m.mmPhase, phase) << "the folder was taken for a model";
    EXPECT_TRUE(Shows(m, "users is not a model: it holds the home directory"));
    EXPECT_FALSE(Shows(m, "Type the model name exactly to confirm:"));
    // The model beside it is still offered.
    Press(m, {"k", "enter"});
    EXPECT_NE(m.mmPhase, phase) << "the model was not offered";
  }
  EXPECT_EQ(sys::ReadFile(user_home + "/notes.txt").value_or(""), "mine");

  // The list alone says the same, and walks nothing of the home.
  Model list = h.at(120);
  Activate(list, "mm_list_local_models");
  EXPECT_TRUE(Shows(list, "▸ users") || Shows(list, "  users"));
  EXPECT_TRUE(Shows(list, "not a model: it holds the home directory"));
  for (const auto& lm : list.mmScan) {
    if (lm.Slug == "users") {
      EXPECT_EQ(lm.SizeBytes, 0) << "the home was measured";
    }
  }
}

}  // namespace
}  // namespace mm_system_folders_test
}  // namespace varnex::frontend
