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

constexpr const char* kNoChanges = "This screen is preview-only. No changes were made.";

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

/// Runs a command to its message and hands that to the model.
void Deliver(Model& m, const uikit::term::Cmd& cmd) {
  ASSERT_TRUE(static_cast<bool>(cmd.run()));
  m.Update(cmd.run()());
}

void Type(Model& m, const std::string& word) {
  for (char c : word) m.Update(Key(std::string(1, c)));
}

TEST(WizardSays, ThePlanNamesWhatTheInstallPreviewChanged) {
  const struct {
    const char* why;
    bool manifest_broken;  ///< the bootstrap is blocked and writes nothing
    bool changed;
  } cases[] = {
      {"a bootstrap through p", false, true},
      {"a blocked bootstrap through p", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::TempDir home;
    if (c.manifest_broken) home.Write("varnex/install-manifest.json", "{broken");
    Model m = WizardAt(home);
    EXPECT_NE(PlainText(renderWizard(m, 120)).find(kNoChanges), std::string::npos);

    Deliver(m, m.Update(Key("p")));
    ASSERT_TRUE(m.instPreviewActive);
    if (c.manifest_broken) {
      // The preview offers nothing; a bootstrap run anyway is blocked.
      Deliver(m, runInstBootstrapCmd(home.path(), "2025-01-02T03:04:05Z"));
    } else {
      m.Update(Key("enter"));
      ASSERT_TRUE(m.instBootstrapConfirm);
      Type(m, "BOOTSTRAP");
      Deliver(m, m.Update(Key("enter")));
    }
    ASSERT_TRUE(m.instBootstrapResult);
    m.Update(Key("esc"));
    ASSERT_FALSE(m.instPreviewActive);
    ASSERT_TRUE(m.wizardActive);

    const std::string plan = PlainText(renderWizard(m, 120));
    EXPECT_EQ(plan.find(kNoChanges) != std::string::npos, !c.changed) << plan;
    EXPECT_EQ(
        plan.find("typed confirmations changed: local state bootstrapped") != std::string::npos,
        c.changed)
        << plan;
    EXPECT_EQ(m.wizardChanges.empty(), !c.changed);
  }
}

TEST(WizardSays, ChangesAreSaidOnlyWhileTheWizardThatSawThemIsOpen) {
  EXPECT_EQ(changesLine({}), kNoChanges);
  EXPECT_EQ(changesLine({"a", "b"}),
            "This screen is preview-only; typed confirmations changed: a; b.");
  testkit::TempDir home;
  Model m = WizardAt(home);
  m.wizardChanges = {"local state bootstrapped (install-manifest.json written)"};
  m.Update(Key("esc"));
  ASSERT_FALSE(m.wizardActive);
  openWizard(m);
  EXPECT_TRUE(m.wizardChanges.empty()) << "a new wizard has changed nothing yet";
}

// The model storage step given "disk/models" under `home`: its command
// makes the root and writes config.env (`before` and then the root's line),
// as here.
void ChooseModelRoot(Model& m, const testkit::TempDir& home, const std::string& before) {
  m.wizardScreen = wizardScreenModelInfo;
  m.wizardModelPhase = wizardModelRootPrompt;
  m.wizardModelRootInput = home.Path("disk/models");
  m.Update(Key("enter"));
  ASSERT_EQ(m.wizardModelPhase, wizardModelPreparing) << m.wizardModelRootErr;
  const std::string models = home.Mkdir("disk/models");
  home.Write("varnex/config.env", before + "MODEL_ROOT_HOST=" + models + "\n");
  m.Update(wizardModelInfoMsg{.info = {.ModelRoot = models, .Created = true}});
}

TEST(WizardRecords, FoldersItMadeAreRecordedAsVarnexsOwn) {
  testkit::TempDir home;
  home.Mkdir("found");  // the user's own, there before the wizard
  Model m = WizardAt(home);

  // The model storage step with a root of the user's choosing; its command
  // makes the root and config.env (the state root with it), as here.
  const std::string models = home.Path("disk/models");
  ChooseModelRoot(m, home, "");
  if (HasFatalFailure()) return;
  ASSERT_EQ(m.wizardModelPhase, wizardModelReady);

  const std::string state = home.Path("varnex");
  std::vector<std::string> noted = installer::MadeByVarnex(state);
  std::sort(noted.begin(), noted.end());
  EXPECT_EQ(noted, (std::vector<std::string>{models, state, state + "/config.env"}));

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
    if (a.Path != state && a.Path != models && a.Path != state + "/logs" &&
        a.Path != state + "/config.env") {
      continue;
    }
    SCOPED_TRACE(a.Path);
    checked++;
    EXPECT_TRUE(a.CreatedByUs);
    EXPECT_FALSE(a.Preexisted);
  }
  EXPECT_EQ(checked, 4);
  EXPECT_EQ(std::find(noted.begin(), noted.end(), home.Path("found")), noted.end());
  EXPECT_EQ(std::find(noted.begin(), noted.end(), home.Path("varnex-models")), noted.end())
      << "the default root was never made";
}

TEST(WizardRecords, AConfigEnvItFoundStaysTheUsers) {
  // config.env was there before the wizard opened: the model storage step
  // rewrites its root line, but the file stays the user's.
  testkit::TempDir home;
  const std::string state = home.Mkdir("varnex");
  home.Write("varnex/config.env", "# mine\n");
  Model m = WizardAt(home);
  const std::string models = home.Path("disk/models");
  ChooseModelRoot(m, home, "# mine\n");
  if (HasFatalFailure()) return;
  m.Update(Key("esc"));
  ASSERT_FALSE(m.wizardActive);

  const std::vector<std::string> noted = installer::MadeByVarnex(state);
  EXPECT_EQ(std::find(noted.begin(), noted.end(), state + "/config.env"), noted.end());
  ASSERT_TRUE(installer::Bootstrap(home.path(), "", models, "", "t").ManifestWritten);
  const auto loaded = installer::loadExistingManifest(state + "/install-manifest.json");
  ASSERT_EQ(loaded.State, installer::kManifestValid);
  const auto config =
      std::find_if(loaded.Manifest.Artifacts.begin(), loaded.Manifest.Artifacts.end(),
                   [&](const auto& a) { return a.Path == state + "/config.env"; });
  ASSERT_NE(config, loaded.Manifest.Artifacts.end());
  EXPECT_FALSE(config->CreatedByUs);
  EXPECT_TRUE(config->Preexisted);
}

}  // namespace
}  // namespace wizard_records_test
}  // namespace varnex::frontend
