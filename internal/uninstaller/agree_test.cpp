// The screens that speak of one thing say the same of it: the uninstall
// preview's profile row and the Profile cleanup's own plan, the install
// manifest's tags and the preview's protected files, and the roots the
// install wizard made before any manifest.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "internal/installer/state/bootstrap.hpp"
#include "internal/installer/state/manifest.hpp"
#include "internal/uninstaller/fakes_test.hpp"
#include "internal/uninstaller/preview.hpp"
#include "internal/uninstaller/tiers_more.hpp"
#include "internal/uninstaller/tiers_runtime.hpp"

namespace varnex::uninstaller {
namespace agree_test {
namespace {

using testing::StateRoot;

UninstallPreview PreviewOf(const StateRoot& fx) {
  return Preview(sys::Context::Background(), {.Home = fx.Home()});
}

const InventoryItem* ItemAt(const UninstallPreview& p, const std::string& ref) {
  for (const auto& item : p.Items) {
    if (item.Ref == ref) return &item;
  }
  return nullptr;
}

TEST(ScreensAgree, TheProfileRowCountsWhatTheProfileCleanupWouldRemove) {
  const struct {
    const char* why;
    bool bootstrapped;  ///< a manifest recording "profiles/generated/" under tier 3
    int profiles;
    bool marker;
    int want;
  } cases[] = {
      {"bootstrapped, no profile yet: nothing to clean", true, 0, false, 0},
      {"bootstrapped, one generated profile", true, 1, false, 1},
      {"bootstrapped, two profiles and the active marker", true, 2, true, 3},
      {"no manifest, nothing generated", false, 0, false, 0},
      {"no manifest, one profile and the marker", false, 1, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    StateRoot fx;
    if (c.bootstrapped) {
      ASSERT_TRUE(installer::Bootstrap(fx.Home(), "", "", "", "t").ManifestWritten);
    }
    for (int i = 0; i < c.profiles; i++) {
      fx.Write("profiles/generated/p" + std::to_string(i) + ".env", "MODEL=m\n");
    }
    if (c.marker) fx.Write(".current_profile", fx.Path("profiles/generated/p0.env") + "\n");

    const UninstallPreview p = PreviewOf(fx);
    const TierSummary& row = p.Tiers[installer::kTierProfiles - 1];
    ASSERT_EQ(row.Tier, installer::kTierProfiles);
    const CleanupPlan plan = PlanProfiles(sys::Context::Background(), fx.Options());
    EXPECT_EQ(row.Total, static_cast<int>(plan.Selected().size()));
    EXPECT_EQ(row.Total, c.want);
    EXPECT_EQ(row.OptIn, c.want);
    EXPECT_EQ(plan.HasWork(), c.want > 0);
    const bool nothing =
        std::find(plan.Notes.begin(), plan.Notes.end(),
                  "Nothing to clean — no generated profiles found.") != plan.Notes.end();
    EXPECT_EQ(nothing, c.want == 0);
  }
}

TEST(ScreensAgree, AFileEveryCleanupKeepsIsNeverRemovable) {
  // config.env and the manifest, recorded as made by varnex: the manifest's
  // rows, its counts and the uninstall inventory all say kept, and the
  // app-state tier backs them up instead of deleting them. A file the tier
  // deletes is removable in both.
  StateRoot fx;
  ASSERT_TRUE(installer::Bootstrap(fx.Home(), "", "", "", "t").ManifestWritten);
  fx.Write("hardware.env", "X=1\n");
  auto loaded = installer::loadExistingManifest(fx.Path("install-manifest.json"));
  ASSERT_EQ(loaded.State, installer::kManifestValid);
  installer::Manifest m = loaded.Manifest;
  for (const char* name : {"install-manifest.json", "hardware.env"}) {
    m.Artifacts.push_back(
        installer::Artifact{.Kind = "file", .Path = fx.Path(name), .Tier = 2, .CreatedByUs = true});
  }
  fx.Write("install-manifest.json", m.Marshal().value());

  const installer::ManifestInspection in =
      installer::InspectManifest(installer::VerifyOptions{.Home = fx.Home()});
  const UninstallPreview p = PreviewOf(fx);
  const CleanupPlan appState = PlanAppState(sys::Context::Background(), fx.Options());
  const struct {
    std::string name;
    bool kept;
  } cases[] = {
      {"config.env", true},
      {"install-manifest.json", true},
      {"hardware.env", false},
  };
  int kept = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = fx.Path(c.name);
    kept += c.kept;
    const auto row = std::find_if(in.Rows.begin(), in.Rows.end(),
                                  [&](const installer::ArtifactRow& r) { return r.Ref == path; });
    ASSERT_NE(row, in.Rows.end());
    EXPECT_TRUE(row->OwnedByUs);
    EXPECT_EQ(row->Destructible, !c.kept) << "the manifest screen's \"removable\"";

    const InventoryItem* item = ItemAt(p, path);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Protected, c.kept);
    EXPECT_EQ(item->DefaultSelected, !c.kept);
    if (c.kept) {
      EXPECT_EQ(item->Notes, c.name + " is preserved / backup-only");
    }

    const auto planned = std::find_if(appState.Items.begin(), appState.Items.end(),
                                      [&](const PlanItem& i) { return i.Path == path; });
    ASSERT_NE(planned, appState.Items.end());
    EXPECT_EQ(planned->Operation, c.kept ? "backup" : "remove");
  }
  EXPECT_EQ(in.Provenance.DestructibleByUs, in.Provenance.OwnedByUs - kept)
      << "the counts follow the rows";
}

TEST(ScreensAgree, RootsTheWizardMadeAreNotProtectedAsFound) {
  // The wizard made both roots before any manifest and noted them; a
  // bootstrap afterwards records them as made by varnex, so the inventory
  // offers them as varnex's own instead of "preexisted Varnex".
  StateRoot fx;
  fx.Mkdir("");
  fx.dir().Mkdir("varnex-models");
  ASSERT_TRUE(installer::NoteMadeByVarnex(fx.State(), fx.State()).ok());
  ASSERT_TRUE(installer::NoteMadeByVarnex(fx.State(), fx.Models()).ok());
  fx.dir().Mkdir("found-by-varnex");
  ASSERT_TRUE(installer::Bootstrap(fx.Home(), "", "", "", "t").ManifestWritten);

  const UninstallPreview p = PreviewOf(fx);
  for (const auto& root : {fx.State(), fx.Models()}) {
    SCOPED_TRACE(root);
    const InventoryItem* item = ItemAt(p, root);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->Preexisted);
    EXPECT_NE(item->Notes, "preexisted Varnex; protected, not default");
  }
  EXPECT_TRUE(ItemAt(p, fx.State())->DefaultSelected);
}

}  // namespace
}  // namespace agree_test
}  // namespace varnex::uninstaller
