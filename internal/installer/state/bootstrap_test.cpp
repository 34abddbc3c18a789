/*
 * Runs the bootstrap in throwaway home folders and compares what it returned, what the manifest on
 * disk records and what the folders hold. Expected values are matched to the item table by
 * position, so a change to that table's order or length has to be followed here. The cases go from
 * an empty home through reruns, conflicts and unusable manifests to write failures, and the last
 * one hands a fresh layout to Verify.
 */
#include "internal/installer/state/bootstrap.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/installer/state/verify.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using testkit::TempDir;

const char kTime[] = "2025-01-02T03:04:05Z";
// The exact notes, in order, of a run without failures. A first run and a rerun must give the same
// ones.
const std::vector<std::string> kCompleteNotes = {
    "Local state bootstrap completed.", "Install manifest written.",
    "Re-running is safe; existing paths are left as-is."};

std::vector<std::string> Actions(const BootstrapResult& r) {
  std::vector<std::string> out;
  for (const auto& item : r.Results) out.push_back(item.Action);
  return out;
}

// Paths below the home folder in the order of the item table: index i here belongs to result i.
// The tests rely on "logs" being 7, "backups" 8 and "config.env" 9.
std::vector<std::string> Rels() {
  return {"varnex",         "varnex-models",    "varnex/profiles",     "varnex/profiles/generated",
          "varnex/recipes", "varnex/cache",     "varnex/cache/images", "varnex/logs",
          "varnex/backups", "varnex/config.env"};
}

// An unreadable manifest fails the expectation and comes back empty, so a caller's check on the
// artifact count fails too instead of reading missing entries.
Manifest ReadManifest(const TempDir& home) {
  auto m = Unmarshal(home.Read("varnex/install-manifest.json"));
  EXPECT_TRUE(m.ok());
  return m.ok() ? m.value() : Manifest{};
}

// The empty version passed here is what makes the manifest say "dev".
TEST(Bootstrap, EmptyHomeCreatesEverything) {
  TempDir home;
  BootstrapResult r = Bootstrap(home.path(), "", "", "", kTime);
  EXPECT_EQ(r.StateRoot, home.Path("varnex"));
  EXPECT_EQ(r.ModelRoot, home.Path("varnex-models"));
  EXPECT_EQ(r.ManifestPath, home.Path("varnex/install-manifest.json"));
  EXPECT_FALSE(r.Blocked);
  EXPECT_FALSE(r.Failed);
  EXPECT_TRUE(r.ManifestWritten);
  EXPECT_EQ(r.CreatedCount(), 10);
  EXPECT_EQ(r.Notes, kCompleteNotes);

  const std::vector<std::string> labels = {
      "state root",    "model root", "profiles/", "profiles/generated/", "recipes/", "cache/",
      "cache/images/", "logs/",      "backups/",  "config.env"};
  // By position: the model root at 1 has tier 4, "profiles/generated/" at 3 has tier 3, and the
  // others have tier 2.
  const std::vector<Tier> tiers = {2, 4, 2, 3, 2, 2, 2, 2, 2, 2};
  ASSERT_EQ(r.Results.size(), 10u);
  Manifest m = ReadManifest(home);
  EXPECT_EQ(m.SchemaVersion, 1);
  EXPECT_EQ(m.VarnexVersion, "dev");
  EXPECT_EQ(m.InstalledAt, kTime);
  EXPECT_EQ(m.StateRoot, home.Path("varnex"));
  EXPECT_EQ(m.ModelRoot, home.Path("varnex-models"));
  ASSERT_EQ(m.Artifacts.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    std::string path = home.Path(Rels()[i]);
    EXPECT_EQ(r.Results[i], (ItemResult{labels[i], path, "created", ""})) << i;
    // Fields not named here keep their defaults, so the whole comparison also proves that
    // Preexisted is false and Notes is empty.
    Artifact want{
        .Kind = i == 9 ? "file" : "dir", .Path = path, .Tier = tiers[i], .CreatedByUs = true};
    EXPECT_EQ(m.Artifacts[i], want) << i;
    EXPECT_TRUE(i == 9 ? sys::IsRegularFile(path) : sys::IsDir(path)) << path;
  }
  EXPECT_EQ(home.Read("varnex/config.env"),
            defaultConfigEnv(home.Path("varnex"), home.Path("varnex-models")));
  // The process umask takes bits away from the requested mode: under 022 a 0644 file stays 0644,
  // under 077 it becomes 0600.
  EXPECT_EQ(sys::FileMode(home.Path("varnex/config.env")), 0644 & ~sys::CurrentUmask());
  EXPECT_EQ(sys::FileMode(home.Path("varnex/install-manifest.json")), 0644 & ~sys::CurrentUmask());
  EXPECT_EQ(sys::FileMode(home.Path("varnex/logs")), 0755 & ~sys::CurrentUmask());
}

TEST(Bootstrap, SecondRunFindsEverythingAndKeepsTheManifest) {
  TempDir home;
  Bootstrap(home.path(), "", "", "1.0", kTime);
  std::string first = home.Read("varnex/install-manifest.json");
  std::string config = home.Read("varnex/config.env");
  // The user narrowed the manifest's mode; a rewrite keeps it.
  ASSERT_EQ(::chmod(home.Path("varnex/install-manifest.json").c_str(), 0600), 0);

  // Version and time differ from the first run on purpose, so that overwriting either would change
  // the manifest's bytes.
  BootstrapResult r = Bootstrap(home.path(), "", "", "2.0", "2030-01-01T00:00:00Z");
  EXPECT_EQ(Actions(r),
            (std::vector<std::string>{"existed", "existed", "existed", "existed", "existed",
                                      "existed", "existed", "existed", "existed", "skipped"}));
  EXPECT_EQ(r.ExistedCount(), 9);
  EXPECT_EQ(r.SkippedCount(), 1);
  EXPECT_EQ(r.CreatedCount(), 0);
  EXPECT_TRUE(r.ManifestWritten);
  EXPECT_EQ(r.Notes, kCompleteNotes);
  // Equal bytes also show that nothing was appended: all ten items match a record already there.
  // The folders now exist, yet they stay recorded as created by varnex.
  EXPECT_EQ(home.Read("varnex/install-manifest.json"), first)
      << "the first run's records win; version and time stay";
  EXPECT_EQ(home.Read("varnex/config.env"), config);
  EXPECT_EQ(sys::FileMode(home.Path("varnex/install-manifest.json")), 0600);
  // No temporary file is left beside the manifest.
  auto names = sys::ListDir(home.Path("varnex")).value();
  for (const auto& n : names) EXPECT_FALSE(n.starts_with(".install-manifest")) << n;
}

// The content and the narrow mode 0600 must both survive, whether the file is empty, filled or
// really a folder.
TEST(Bootstrap, ExistingConfigIsSkippedAndLeftAlone) {
  struct Case {
    const char* why;
    bool as_dir;
    std::string content;
  } cases[] = {
      {"empty file", false, ""},
      {"user's file", false, "MODEL_ROOT_HOST=/data/models\n# mine\n"},
      {"a folder of that name", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir home;
    if (c.as_dir) {
      // Making "inner" turns "config.env" itself into a folder, and finding "inner" afterwards
      // shows it was not replaced.
      home.Mkdir("varnex/config.env/inner");
    } else {
      home.Write("varnex/config.env", c.content, 0600);
    }
    BootstrapResult r = Bootstrap(home.path(), "", "", "", kTime);
    EXPECT_EQ(r.Results[9].Action, "skipped");
    EXPECT_EQ(r.Results[9].Err, "");
    if (c.as_dir) {
      EXPECT_TRUE(home.Exists("varnex/config.env/inner"));
    } else {
      EXPECT_EQ(home.Read("varnex/config.env"), c.content);
      EXPECT_EQ(sys::FileMode(home.Path("varnex/config.env")), 0600);
    }
    Manifest m = ReadManifest(home);
    ASSERT_EQ(m.Artifacts.size(), 10u);
    // Kind is "file" in the folder case too, because it is taken from the item table.
    EXPECT_EQ(m.Artifacts[9], (Artifact{.Kind = "file",
                                        .Path = home.Path("varnex/config.env"),
                                        .Tier = 2,
                                        .Preexisted = true,
                                        .Notes = "config.env present; left untouched"}));
    // Setting up "config.env" had already made the state root, so that folder counts as
    // preexisting too.
    EXPECT_EQ(
        m.Artifacts[0],
        (Artifact{.Kind = "dir", .Path = home.Path("varnex"), .Tier = 2, .Preexisted = true}));
  }
}

// Writing "varnex/logs" first also makes the state root. The ten items therefore split into one
// existed, one failed and eight created.
TEST(Bootstrap, AFileWhereAFolderBelongs) {
  TempDir home;
  home.Write("varnex/logs", "not a folder");
  BootstrapResult r = Bootstrap(home.path(), "", "", "", kTime);
  EXPECT_EQ(r.Results[7], (ItemResult{"logs/", home.Path("varnex/logs"), "failed",
                                      "path exists and is not a directory"}));
  EXPECT_EQ(r.FailedCount(), 1);
  EXPECT_EQ(r.Results[0].Action, "existed");
  EXPECT_EQ(r.CreatedCount(), 8);
  EXPECT_TRUE(r.Failed);
  EXPECT_TRUE(r.ManifestWritten);
  EXPECT_EQ(r.Notes, (std::vector<std::string>{
                         "Some artifacts failed; see the list above.", "Install manifest written.",
                         "Re-running is safe; existing paths are left as-is."}));
  EXPECT_EQ(home.Read("varnex/logs"), "not a folder");
  Manifest m = ReadManifest(home);
  // The failed item has no record, which leaves nine and moves "backups" from index 8 to 7.
  ASSERT_EQ(m.Artifacts.size(), 9u);
  for (const auto& a : m.Artifacts) EXPECT_NE(a.Path, home.Path("varnex/logs"));
  EXPECT_EQ(m.Artifacts[7].Path, home.Path("varnex/backups"));
}

// With a file in place of the state root, every item below it must fail, while the model root,
// which lies beside it, is still made.
TEST(Bootstrap, AStateRootThatCannotBeCreated) {
  TempDir home;
  home.Write("varnex", "a file");
  BootstrapResult r = Bootstrap(home.path(), "", "", "", kTime);
  EXPECT_FALSE(r.Blocked) << r.BlockReason;
  EXPECT_EQ(r.Results[0].Action, "failed");
  EXPECT_EQ(r.Results[0].Err, "path exists and is not a directory");
  EXPECT_EQ(r.Results[1].Action, "created") << "the model root is elsewhere";
  // These errors come from the system calls and not from a fixed text, so they are only checked
  // for being there.
  for (size_t i = 2; i < 10; ++i) {
    EXPECT_EQ(r.Results[i].Action, "failed") << r.Results[i].Label;
    EXPECT_FALSE(r.Results[i].Err.empty()) << r.Results[i].Label;
  }
  EXPECT_TRUE(r.Failed);
  EXPECT_FALSE(r.ManifestWritten);
  // The early return leaves this as the only note: the closing ones about completion and rerunning
  // are not added.
  EXPECT_EQ(r.Notes, std::vector<std::string>{"State root is missing; manifest was not written."});
  EXPECT_EQ(home.Read("varnex"), "a file");
}

TEST(Bootstrap, AnUnusableManifestBlocksAndStaysUntouched) {
  // A valid manifest, used here only to be cut short: without its last three characters the JSON
  // no longer closes.
  std::string golden = sys::ReadFile(testkit::TestdataPath("golden/install-manifest.json")).value();
  struct Case {
    const char* why;
    std::string content;
    std::string reason_prefix;
  } cases[] = {
      {"corrupt", "{\"schemaVersion\": 1, \"artifacts\": [}", "invalid manifest JSON: "},
      {"truncated", golden.substr(0, golden.size() - 3), "invalid manifest JSON: "},
      {"empty", "", "invalid manifest JSON: "},
      {"wrong schema", R"({"schemaVersion": 2})",
       "invalid manifest: unsupported manifest schema version 2 (want 1)"},
      {"bad tier", R"({"schemaVersion": 1, "artifacts": [{"kind": "dir", "tier": 9}]})",
       "invalid manifest: artifact 0: tier 9 out of range 1-6"},
  };
  // Only the start of the reason is compared, because the parser's own words follow "invalid
  // manifest JSON: ".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir home;
    std::string path = home.Write("varnex/install-manifest.json", c.content, 0640);
    BootstrapResult r = Bootstrap(home.path(), "", "", "", kTime);
    EXPECT_TRUE(r.Blocked);
    EXPECT_TRUE(r.BlockReason.starts_with(c.reason_prefix)) << r.BlockReason;
    EXPECT_TRUE(r.Results.empty());
    EXPECT_FALSE(r.ManifestWritten);
    // Blocked and failed are separate outcomes: a blocked run tried nothing, so nothing failed.
    EXPECT_FALSE(r.Failed);
    EXPECT_EQ(r.Notes, (std::vector<std::string>{
                           "Existing install manifest is invalid; bootstrap blocked.",
                           "The manifest was left untouched. Fix or remove it first."}));
    EXPECT_EQ(home.Read("varnex/install-manifest.json"), c.content);
    EXPECT_EQ(sys::FileMode(path), 0640);
    EXPECT_FALSE(home.Exists("varnex/logs")) << "no item attempted";
    EXPECT_FALSE(home.Exists("varnex-models"));
  }
}

// An older manifest with two records is put in place before the run. It shows what a merge keeps
// (version, time, records and their order) and what it fills in (blank roots).
TEST(Bootstrap, AValidManifestKeepsItsRecordsAndRoots) {
  struct Case {
    const char* why;
    std::string state_root;  // as recorded
    std::string want_state_root;
  };
  TempDir home;
  const Case cases[] = {
      {"blank root is filled in", "  ", home.Path("varnex")},
      {"another root is kept", "/srv/other", "/srv/other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case gets its own home, so no folder or manifest carries over from the case before.
    TempDir h;
    Manifest old = NewManifest("0.9", "2024-05-05T00:00:00Z", c.state_root, "");
    Artifact hw{.Kind = "file",
                .Path = h.Path("varnex/hardware.env"),
                .Tier = 2,
                .CreatedByUs = true,
                .Notes = "hardware snapshot written by the guarded capture"};
    Artifact logs_as_created{
        .Kind = "dir", .Path = h.Path("varnex/logs"), .Tier = 2, .CreatedByUs = true};
    // One record is for a path outside the item table and the other for an item the bootstrap
    // handles itself, so both ways through the merge are covered.
    old.Artifacts = {hw, logs_as_created};
    h.Write("varnex/install-manifest.json", old.Marshal().value());
    h.Mkdir("varnex/logs");

    BootstrapResult r = Bootstrap(h.path(), "", "", "1.0", kTime);
    EXPECT_TRUE(r.ManifestWritten);
    Manifest m = ReadManifest(h);
    EXPECT_EQ(m.VarnexVersion, "0.9");
    EXPECT_EQ(m.InstalledAt, "2024-05-05T00:00:00Z");
    // The blank root is filled from this case's own home, so that value is worked out here. A
    // recorded "/srv/other" stays although the run worked below `h`.
    EXPECT_EQ(m.StateRoot, c.state_root == "  " ? h.Path("varnex") : c.want_state_root);
    EXPECT_EQ(m.ModelRoot, h.Path("varnex-models"));
    // Two old records and ten items share "logs", which leaves eleven. The new ones follow the
    // old, from the state root at 2 to "config.env" at 10.
    ASSERT_EQ(m.Artifacts.size(), 11u);
    EXPECT_EQ(m.Artifacts[0], hw) << "other records keep their place";
    EXPECT_EQ(m.Artifacts[1], logs_as_created) << "an existing record wins over \"existed\"";
    EXPECT_EQ(m.Artifacts[2].Path, h.Path("varnex"));
    EXPECT_EQ(m.Artifacts[10].Path, h.Path("varnex/config.env"));
    EXPECT_EQ(r.Results[7].Action, "existed");
  }
}

// One override starts with "~" and must resolve against the given home, the other is already
// absolute. The empty time must come back from the manifest as empty.
TEST(Bootstrap, OverriddenRoots) {
  TempDir home;
  BootstrapResult r = Bootstrap(home.path(), "~/state", home.Path("m"), "", "");
  EXPECT_EQ(r.StateRoot, home.Path("state"));
  EXPECT_EQ(r.ModelRoot, home.Path("m"));
  EXPECT_TRUE(home.Exists("state/profiles/generated"));
  EXPECT_TRUE(home.Exists("m"));
  EXPECT_FALSE(home.Exists("varnex"));
  auto m = Unmarshal(home.Read("state/install-manifest.json"));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->StateRoot, home.Path("state"));
  EXPECT_EQ(m->ModelRoot, home.Path("m"));
  EXPECT_EQ(m->InstalledAt, "");
}

// Root is not held back by folder modes, so the write would succeed and the case would prove
// nothing.
TEST(Bootstrap, ManifestWriteFailureKeepsWhatWasCreated) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempDir home;
  Bootstrap(home.path(), "", "", "", kTime);
  std::string before = home.Read("varnex/install-manifest.json");
  // The first run made every item, so the second has nothing to create in the read-only folder.
  // The manifest write is the only step left to fail.
  ASSERT_EQ(::chmod(home.Path("varnex").c_str(), 0555), 0);
  BootstrapResult r = Bootstrap(home.path(), "", "", "", kTime);
  ::chmod(home.Path("varnex").c_str(), 0755);
  EXPECT_TRUE(r.Failed);
  EXPECT_FALSE(r.ManifestWritten);
  ASSERT_GE(r.Notes.size(), 1u);
  // No item failed and nothing was blocked, so the write error is the first note of the run.
  EXPECT_TRUE(r.Notes[0].starts_with("Failed to write the install manifest: ")) << r.Notes[0];
  EXPECT_EQ(r.Notes.back(), "Re-running is safe; existing paths are left as-is.");
  EXPECT_EQ(home.Read("varnex/install-manifest.json"), before);
}

// The home folder must still be empty afterwards: planning may not even make the roots.
TEST(Bootstrap, PlanListsTheItemsAndTouchesNothing) {
  TempDir home;
  auto plan = BootstrapPlanPaths(home.path(), "", "");
  ASSERT_EQ(plan.size(), 10u);
  for (size_t i = 0; i < plan.size(); ++i) {
    EXPECT_EQ(plan[i].Path, home.Path(Rels()[i]));
    EXPECT_EQ(plan[i].Action, "");
    EXPECT_EQ(plan[i].Err, "");
  }
  EXPECT_EQ(plan[3].Label, "profiles/generated/");
  EXPECT_TRUE(sys::ListDir(home.path()).value().empty());
}

// Passes the same home to Verify, so both sides have to agree on the default roots and on the
// manifest's form.
TEST(Bootstrap, VerificationSeesABootstrappedHost) {
  TempDir home;
  Bootstrap(home.path(), "", "", "", kTime);
  Report v = Verify(sys::Context::Background(), VerifyOptions{.Home = home.path()});
  EXPECT_TRUE(v.Installed);
  EXPECT_TRUE(v.Manifest.Valid);
  EXPECT_EQ(v.Manifest.ArtifactCount, 10);
  EXPECT_EQ(v.Manifest.MissingCount, 0);
  EXPECT_EQ(v.StateStatus, kStatusOK);
  for (const auto& p : v.StatePaths) {
    // These two are no items of the bootstrap, so a fresh layout lacks them and the state is still
    // expected to be OK.
    bool want = p.Label != "hardware.env" && p.Label != ".current_profile";
    EXPECT_EQ(p.Exists, want) << p.Label;
  }
}

}  // namespace
}  // namespace varnex::installer
