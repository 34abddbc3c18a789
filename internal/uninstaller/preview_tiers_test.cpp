// The uninstall preview's tier rows and the tier screens' own plans agree:
// a row is marked blocked exactly when its tier would plan no removal on a
// host that holds something of every tier, with no manifest, a broken one
// and a valid one.

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/uninstaller/fakes_test.hpp"
#include "internal/uninstaller/preview.hpp"
#include "internal/uninstaller/tiers_more.hpp"
#include "internal/uninstaller/tiers_runtime.hpp"

namespace varnex::uninstaller {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace preview_tiers_test {

using namespace std::chrono_literals;
using testing::FakeRunner;
using testing::HostRunner;
using testing::StateRoot;

sys::Context Ctx() { return sys::Context::Background().WithTimeout(10s); }

/// A host with something for every removing tier: the server's session and
/// container, app-state files, a generated profile, a downloaded model, and
/// an image varnex built.
void Furnish(const StateRoot& fx) {
  fx.Write("logs/current.log");
  fx.Write("hardware.env");
  fx.Write("profiles/generated/a.env", "MODEL=a\n");
  fx.dir().Write("varnex-models/org__model/config.json", "{}");
}

FakeRunner Host() {
  return HostRunner("vllm: 1 windows\n", {"vllm-a|img|running"},
                    {"local/llm-scaler-vllm:b8.3.1-eager-v3|2.75MB"});
}

TEST(PreviewTiers, ABlockedRowIsATierThatPlansNoRemoval) {
  const struct {
    const char* manifest;
    std::string content;  ///< "" leaves the manifest out
    std::vector<installer::Tier> blocked;
  } cases[] = {
      {"none", "", {installer::kTierModelData, installer::kTierSystem}},
      {"broken", "{oops", {installer::kTierModelData, installer::kTierSystem}},
      {"valid", "{\"schemaVersion\": 1, \"artifacts\": []}\n", {installer::kTierSystem}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    StateRoot fx;
    Furnish(fx);
    if (!c.content.empty()) fx.Write("install-manifest.json", c.content);
    FakeRunner read = Host();
    const UninstallPreview p = Preview(Ctx(), {.Home = fx.Home(), .Read = &read});
    ASSERT_EQ(p.Tiers.size(), 6u);
    for (const auto& row : p.Tiers) {
      SCOPED_TRACE("tier " + std::to_string(row.Tier));
      CleanupOptions opts = fx.Options();
      FakeRunner tierRead = Host();
      opts.Read = &tierRead;
      const bool blocked =
          std::find(c.blocked.begin(), c.blocked.end(), row.Tier) != c.blocked.end();
      EXPECT_EQ(row.Eligible, !blocked);
      EXPECT_EQ(row.Eligible, PlanTier(Ctx(), row.Tier, opts).HasWork());
      EXPECT_EQ(row.Note.find("blocked") != std::string::npos,
                blocked && row.Tier != installer::kTierSystem)
          << row.Note;
    }
  }
}

TEST(PreviewTiers, WithoutAManifestOnlyModelDataWaitsForOne) {
  StateRoot fx;
  const UninstallPreview p = Preview(Ctx(), {.Home = fx.Home()});
  EXPECT_EQ(p.Reason,
            "No install manifest; inventory reconstructed and unproven (Tier 4 blocked).");
  EXPECT_EQ(p.Tiers[3].Note, "blocked: needs manifest proof of ownership");
  EXPECT_EQ(p.Tiers[4].Note, "destructive: opt-in, never default");
  EXPECT_EQ(p.Tiers[5].Note, "system: read-only; nothing is removed");
  EXPECT_EQ(p.NextAction,
            "Record a manifest first: Installer / Setup → Install / repair preview → Enter → type "
            "BOOTSTRAP.");
}

}  // namespace preview_tiers_test
}  // namespace
}  // namespace varnex::uninstaller
