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
