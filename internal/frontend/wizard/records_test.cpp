// The wizard says and records what it did: its plan stops saying "No
// changes were made" once the install preview it opened changed something,
// and the folders it made before any install manifest are recorded as made
// by varnex when the local state is bootstrapped afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/frontend/core/test_support.hpp"
#include "internal/frontend/install/inst_preview.hpp"
#include "internal/frontend/wizard/model_step.hpp"
#include "internal/frontend/wizard/wizard_test_support.hpp"
#include "internal/installer/state/bootstrap.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace wizard_records_test {
namespace {

using testing::Choice;
using testing::Key;
using testing::PlainText;
using testing::Plan;

/// The wizard open on its plan over `home`: no host command runs (no
/// runner) and the preview's device folder is a test folder of its own.
Model WizardAt(const testkit::TempDir& home) {
  Model m = NewWithConfig(config::Config{});
  m.width = 120;
  m.height = 60;
  m.homeDir = home.path();
  m.instRunner.reset();
  m.instHostRoots.DevDri = home.Path("dri");
  openWizard(m);
  m.Update(wizardPlanMsg{Plan({Choice("a", "AVAILABLE")}, "a")});
  return m;
}

TEST(WizardRecords, FoldersItMadeAreRecordedAsVarnexsOwn) {
  testkit::TempDir home;
  home.Mkdir("found");  // the user's own, there before the wizard
  Model m = WizardAt(home);

  // The model storage step with a root of the user's choosing; its command
  // makes the root and config.env (the state root with it), as here.
  m.wizardScreen = wizardScreenModelInfo;
  m.wizardModelPhase = wizardModelRootPrompt;
  m.wizardModelRootInput = home.Path("disk/models");
  m.Update(Key("enter"));
  ASSERT_EQ(m.wizardModelPhase, wizardModelPreparing) << m.wizardModelRootErr;
  const std::string models = home.Mkdir("disk/models");
  home.Write("varnex/config.env", "MODEL_ROOT_HOST=" + models + "\n");
  m.Update(wizardModelInfoMsg{.info = {.ModelRoot = models, .Created = true}});
  ASSERT_EQ(m.wizardModelPhase, wizardModelReady);

  const std::string state = home.Path("varnex");
  std::vector<std::string> noted = installer::MadeByVarnex(state);
  std::sort(noted.begin(), noted.end());
  EXPECT_EQ(noted, (std::vector<std::string>{models, state}));

  // Later steps make more of the state root; leaving the wizard notes them.
  home.Mkdir("varnex/logs");
  m.Update(Key("esc"));
  ASSERT_FALSE(m.wizardActive);
  noted = installer::MadeByVarnex(state);
  EXPECT_NE(std::find(noted.begin(), noted.end(), state + "/logs"), noted.end());

  // The bootstrap afterwards records them as varnex's own.
  ASSERT_TRUE(installer::Bootstrap(home.path(), "", models, "", "t").ManifestWritten);
  const auto loaded = installer::loadExistingManifest(state + "/install-manifest.json");
  ASSERT_EQ(loaded.State, installer::kManifestValid);
  int checked = 0;
  for (const auto& a : loaded.Manifest.Artifacts) {
    if (a.Path != state && a.Path != models && a.Path != state + "/logs") continue;
    SCOPED_TRACE(a.Path);
    checked++;
    EXPECT_TRUE(a.CreatedByUs);
    EXPECT_FALSE(a.Preexisted);
  }
  EXPECT_EQ(checked, 3);
  EXPECT_EQ(std::find(noted.begin(), noted.end(), home.Path("found")), noted.end());
  EXPECT_EQ(std::find(noted.begin(), noted.end(), home.Path("varnex-models")), noted.end())
      << "the default root was never made";
}

}  // namespace
}  // namespace wizard_records_test
}  // namespace varnex::frontend
