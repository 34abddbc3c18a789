// The installer screens tell an installed host from one that is not, read
// the model root config.env names, and say the same of one thing: the
// verification's summary by its manifest, config.env on the manifest screen
// and the uninstall preview, the profile row and the Profile cleanup.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/install/cleanup.hpp"
#include "internal/frontend/install/inst_common.hpp"
#include "internal/frontend/install/inst_manifest.hpp"
#include "internal/frontend/install/inst_preview.hpp"
#include "internal/frontend/install/inst_verify.hpp"
#include "internal/frontend/install/install_test_support_test.hpp"
#include "internal/frontend/install/uninst.hpp"
#include "internal/installer/state/bootstrap.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace install_agree_test {
namespace {

using insttest::RunCmd;
using Strings = std::vector<std::string>;

template <class T>
T Result(const uikit::term::Cmd& cmd) {
  return std::any_cast<T>(RunCmd(cmd));
}

bool Has(const Strings& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST(VerifySummary, TellsInstalledFromNotInstalled) {
  const struct {
    const char* manifest;  ///< "absent", "valid" or "invalid"
    installer::Status overall;
    std::string line;
  } cases[] = {
      {"absent", installer::kStatusOK, "Overall: OK — host is ready; Varnex is not installed yet"},
      {"absent", installer::kStatusWarn, "Overall: WARN — needs setup / not installed yet"},
      {"absent", installer::kStatusBad, "Overall: BAD — core host prerequisites are missing"},
      {"valid", installer::kStatusOK, "Overall: OK — host is ready to use Varnex"},
      {"valid", installer::kStatusWarn,
       "Overall: WARN — Varnex is installed; read the warnings below"},
      {"valid", installer::kStatusBad, "Overall: BAD — core host prerequisites are missing"},
      {"invalid", installer::kStatusBad,
       "Overall: BAD — the install manifest is present but invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.manifest) + " " + instStatusWord(c.overall));
    installer::Report r;
    r.Overall = c.overall;
    r.Manifest.Present = std::string(c.manifest) != "absent";
    r.Manifest.Valid = std::string(c.manifest) == "valid";
    r.Installed = r.Manifest.Present;
    const Strings body = instVerifyBody(r);
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body[0], c.line);
    EXPECT_EQ(body[0].find("not installed") != std::string::npos,
              std::string(c.manifest) == "absent" && c.overall != installer::kStatusBad);
  }
}

// A home whose config.env names a model root of its own: the default one
// is never made, shown or recorded by the installer screens.
struct ConfiguredHome {
  testkit::TempDir dir;
  std::string models;
  std::string devdri;

  ConfiguredHome() {
    models = dir.Mkdir("disk/models");
    devdri = dir.Mkdir("dri");
    dir.Write("varnex/config.env", "MODEL_ROOT_HOST=" + models + "\n");
  }
};

TEST(ConfiguredModelRoot, VerifyPreviewAndBootstrapReadConfigEnv) {
  ConfiguredHome h;
  const std::string home = h.dir.path();
  const InstHostRoots roots{.DevDri = h.devdri};
  const std::shared_ptr<const installer::Runner> none;

  const auto verify = Result<instVerifyResultMsg>(runInstVerifyCmd(home, none, roots)).result;
  EXPECT_EQ(verify.ModelRoot, h.models);
  EXPECT_TRUE(verify.ModelRootExists);
  EXPECT_TRUE(Has(instVerifyBody(verify), "  Model root : " + h.models + " — present"));

  const auto preview = Result<instPreviewResultMsg>(runInstPreviewCmd(home, none, roots)).result;
  EXPECT_EQ(preview.ModelRoot, h.models);
  EXPECT_TRUE(Has(instPreviewBody(preview), "  Model root : " + h.models + " — present"));

  Model m = insttest::InstModel();
  m.homeDir = home;
  openInstPreview(m);
  m.instPreviewRunning = false;
  m.instPreviewResult = preview;
  handleInstPreviewKey(m, "enter");
  ASSERT_TRUE(m.instBootstrapConfirm);
  const Strings confirm = insttest::CardBody(renderInstPreview(m, 110));
  EXPECT_TRUE(Has(confirm, "model root           " + h.models))
      << ::testing::PrintToString(confirm);

  const auto boot =
      Result<instBootstrapResultMsg>(runInstBootstrapCmd(home, "2025-01-02T03:04:05Z")).result;
  EXPECT_EQ(boot.ModelRoot, h.models);
  EXPECT_FALSE(h.dir.Exists("varnex-models")) << "the default root is not made";
}

TEST(ScreensAgree, ConfigEnvIsKeptOnTheManifestScreenAsInTheUninstallPreview) {
  testkit::TempDir home;
  ASSERT_TRUE(installer::Bootstrap(home.path(), "", "", "", "t").ManifestWritten);
  const std::string config = home.Path("varnex/config.env");

  const auto in = Result<instManifestResultMsg>(runInstManifestCmd(home.path())).result;
  const auto row = std::find_if(in.Rows.begin(), in.Rows.end(),
                                [&](const installer::ArtifactRow& r) { return r.Ref == config; });
  ASSERT_NE(row, in.Rows.end());
  EXPECT_NE(instManifestRowTag(*row), "removable");
  EXPECT_FALSE(Has(instManifestBody(in), "removable " + config));

  const auto p = Result<uninstResultMsg>(
                     runUninstPreviewCmd(home.path(), std::shared_ptr<const installer::Runner>{}))
                     .result;
  EXPECT_TRUE(Has(uninstProtectedBlockedLines(p),
                  "protected t2 " + config + " — config.env is preserved / backup-only"));
}

TEST(ScreensAgree, TheProfileRowSaysWhatTheProfileCleanupFinds) {
  const struct {
    const char* why;
    int profiles;
    std::string row;      ///< how the preview's tier-3 row begins
    std::string verdict;  ///< the Profile cleanup's verdict
  } cases[] = {
      {"after the bootstrap, before any profile", 0, "  t3 Profile cleanup    — 0 item(s)",
       "Verdict: nothing to clean."},
      {"one generated profile", 1, "  t3 Profile cleanup    — 1 item(s)",
       "Verdict: ready — review the plan, then confirm."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::TempDir home;
    ASSERT_TRUE(installer::Bootstrap(home.path(), "", "", "", "t").ManifestWritten);
    for (int i = 0; i < c.profiles; i++) {
      home.Write("varnex/profiles/generated/p" + std::to_string(i) + ".env", "MODEL=m\n");
    }
    const std::shared_ptr<const installer::Runner> none;
    const auto p = Result<uninstResultMsg>(runUninstPreviewCmd(home.path(), none)).result;
    const Strings preview = uninstBody(p);
    EXPECT_TRUE(Has(preview, c.row)) << ::testing::PrintToString(preview);

    const auto plan =
        Result<cleanupPlanMsg>(runCleanupPlanCmd(home.path(), none, "uninst_tier_profiles")).result;
    const Strings tier = cleanupPreviewBody(plan);
    ASSERT_FALSE(tier.empty());
    EXPECT_EQ(tier[0], c.verdict);
  }
}

}  // namespace
}  // namespace install_agree_test
}  // namespace varnex::frontend
