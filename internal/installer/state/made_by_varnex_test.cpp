// What varnex made before any install manifest could record it (the
// wizard's state and model roots) is recorded as made by varnex when the
// bootstrap writes the manifest; what it found stays "preexisted".

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/installer/state/bootstrap.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace made_by_varnex_test {
namespace {

const Artifact* Find(const Manifest& m, const std::string& path) {
  for (const auto& a : m.Artifacts) {
    if (a.Path == path) return &a;
  }
  return nullptr;
}
// A record found in a manifest gone at the end of the statement would dangle.
const Artifact* Find(Manifest&&, const std::string&) = delete;

Manifest ReadManifest(const std::string& state_root) {
  auto data = sys::ReadFile(sys::JoinPath(state_root, "install-manifest.json"));
  EXPECT_TRUE(data.ok());
  auto m = Unmarshal(data.ok() ? *data : "");
  EXPECT_TRUE(m.ok());
  return m.ok() ? *m : Manifest{};
}

TEST(MadeByVarnex, TheBootstrapRecordsNotedFoldersAsCreated) {
  const struct {
    const char* why;
    bool exists;
    bool noted;
    BootstrapAction action;
    bool created, preexisted;
  } cases[] = {
      {"made by the wizard before any manifest", true, true, "existed", true, false},
      {"found on the host", true, false, "existed", false, true},
      {"made by this bootstrap", false, false, "created", true, false},
      {"noted but gone: made again now", false, true, "created", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::TempDir home;
    const std::string state = home.Mkdir("varnex");
    const std::string models = home.Path("models");
    if (c.exists) home.Mkdir("models");
    if (c.noted) {
      ASSERT_TRUE(NoteMadeByVarnex(state, models).ok());
    }

    const BootstrapResult r = Bootstrap(home.path(), "", models, "", "2025-01-02T03:04:05Z");
    ASSERT_TRUE(r.ManifestWritten);
    EXPECT_EQ(r.Results[1].Label, "model root");
    EXPECT_EQ(r.Results[1].Action, c.action);
    const Manifest m = ReadManifest(state);
    const Artifact* root = Find(m, models);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->CreatedByUs, c.created);
    EXPECT_EQ(root->Preexisted, c.preexisted);
    EXPECT_EQ(m.Removable(*root, state), c.created);
  }
}

TEST(MadeByVarnex, ANotedConfigEnvIsRecordedAsCreatedAndLeftUntouched) {
  const struct {
    const char* why;
    bool noted;
  } cases[] = {
      {"written by the wizard before any manifest", true},
      {"found on the host", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::TempDir home;
    const std::string state = home.Mkdir("varnex");
    const std::string config = home.Write("varnex/config.env", "MODEL_ROOT_HOST=/srv/m\n");
    if (c.noted) {
      ASSERT_TRUE(NoteMadeByVarnex(state, config).ok());
    }
    const BootstrapResult r = Bootstrap(home.path(), "", "", "", "2025-01-02T03:04:05Z");
    ASSERT_TRUE(r.ManifestWritten);
    EXPECT_EQ(r.Results.back().Label, "config.env");
    EXPECT_EQ(r.Results.back().Action, "skipped");
    EXPECT_EQ(sys::ReadFile(config).value_or(""), "MODEL_ROOT_HOST=/srv/m\n");
    const Manifest m = ReadManifest(state);
    const Artifact* a = Find(m, config);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->CreatedByUs, c.noted);
    EXPECT_EQ(a->Preexisted, !c.noted);
    EXPECT_EQ(a->Notes, "config.env present; left untouched");
  }
}

TEST(MadeByVarnex, AfterTheWizardBothRootsAreVarnexsOwn) {
  // The wizard made the state root (its first files) and a model root of
  // its own choosing, noted them, and the user bootstraps afterwards.
  testkit::TempDir home;
  const std::string state = home.Mkdir("varnex");
  const std::string models = home.Mkdir("disk/models");
  home.Mkdir("varnex/logs");
  home.Mkdir("stranger");
  for (const auto& path : {state, models, home.Path("varnex/logs")}) {
    ASSERT_TRUE(NoteMadeByVarnex(state, path).ok());
  }
  // A second note of a path, written another way, changes nothing.
  ASSERT_TRUE(NoteMadeByVarnex(state, models + "/").ok());
  EXPECT_EQ(MadeByVarnex(state), (std::vector<std::string>{state, models, state + "/logs"}));

  const BootstrapResult r = Bootstrap(home.path(), "", models, "", "2025-01-02T03:04:05Z");
  ASSERT_TRUE(r.ManifestWritten);
  const Manifest m = ReadManifest(state);
  for (const auto& path : {state, models, state + "/logs", state + "/backups"}) {
    SCOPED_TRACE(path);
    const Artifact* a = Find(m, path);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->CreatedByUs);
    EXPECT_FALSE(a->Preexisted);
  }
  EXPECT_EQ(Find(m, home.Path("stranger")), nullptr);
}

TEST(MadeByVarnex, ARecordAlreadyInTheManifestWins) {
  // A root recorded as found by an earlier bootstrap stays as recorded: a
  // note written later never rewrites the record.
  testkit::TempDir home;
  const std::string state = home.Mkdir("varnex");
  const std::string models = home.Mkdir("varnex-models");
  ASSERT_TRUE(Bootstrap(home.path(), "", "", "", "t1").ManifestWritten);
  ASSERT_TRUE(NoteMadeByVarnex(state, models).ok());
  ASSERT_TRUE(Bootstrap(home.path(), "", "", "", "t2").ManifestWritten);
  const Manifest m = ReadManifest(state);
  const Artifact* root = Find(m, models);
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->Preexisted);
  EXPECT_FALSE(root->CreatedByUs);
}

TEST(MadeByVarnex, ANoteWithoutItsFolderOrItsFileIsEmpty) {
  testkit::TempDir home;
  EXPECT_TRUE(MadeByVarnex(home.Path("missing")).empty());
  EXPECT_FALSE(NoteMadeByVarnex(home.Path("missing"), "/x").ok()) << "no state root, no note";
  home.Write("varnex/.made_by_varnex", "\n  /a/b/  \n\n/c\n");
  EXPECT_EQ(MadeByVarnex(home.Path("varnex")), (std::vector<std::string>{"/a/b", "/c"}));
}

}  // namespace
}  // namespace made_by_varnex_test
}  // namespace varnex::installer
