// Deletions under model roots that lead somewhere they must not: run in a
// private mount namespace whose /var/lib and /mnt are fresh tmpfs mounts, so
// a fault deletes nothing of the host.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "internal/installer/modelstore/model_delete.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/private_mounts.hpp"
#include "internal/uninstaller/backup.hpp"
#include "internal/uninstaller/fakes_test.hpp"
#include "internal/uninstaller/preview.hpp"
#include "internal/uninstaller/tiers_more.hpp"

namespace varnex::uninstaller {
namespace {

using namespace std::chrono_literals;
using testing::FakeModelDeleteRunner;

using testkit::InPrivateMounts;

// Makes missing parent folders before writing. It reports failure by its result because it runs
// inside the private-mounts callback, which passes its findings out as text.
bool Put(const std::string& path, const std::string& text) {
  if (!sys::MkdirAll(sys::DirName(path)).ok()) return false;
  return sys::WriteFileAtomic(path, text, 0644).ok();
}

// One model root and the name to delete below it; joined they give the target, so "/mnt/link" and
// "volumes" reach /var/lib/docker/volumes.
struct RootCase {
  std::string why;
  std::string root;   // the model root
  std::string slug;   // the model named for deletion
  std::string error;  // a part of the deletion's error
  bool whole_tier;    // also plan the tier and run everything it selects
};

// Each case tries the deletion directly, then as a confirmed row of a hand-built plan, and for
// most roots through the tier's own plan. What counts in the end is that the files of `keep` are
// still there.
TEST(ResolvedRoots, NothingIsDeletedThroughLinksSystemFoldersStateOrHome) {
  const std::string out = InPrivateMounts({"/var/lib", "/mnt"}, []() -> std::string {
    std::string fails;
    // Collects a failure and goes on, so one run tells about all cases. The collected text is the
    // callback's result, and empty text means the test passed.
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) fails += what + "\n";
    };
    // Home lies under /mnt so that it falls on the fresh tmpfs too, and the state root lies inside
    // home as the rules for both expect.
    const std::string home = "/mnt/home/u";
    const std::string state = home + "/varnex";
    // Every folder looks like a model, so only the root rules can save it.
    const std::vector<std::string> keep = {
        "/var/lib/docker/model.json",       "/var/lib/docker/volumes/model.json",
        home + "/model.json",               state + "/profiles/model.json",
        state + "/cache/images/model.json", "/mnt/models/a/model.json",
    };
    for (const auto& k : keep) check(Put(k, "{}"), "could not write " + k);
    // By its spelling /mnt/link/volumes is outside /var/lib; only resolving the link shows the
    // system path.
    check(::symlink("/var/lib/docker", "/mnt/link") == 0, "could not make /mnt/link");
    ::setenv("HOME", home.c_str(), 1);

    // Each error part belongs to one rule, so a refusal for some other reason fails the case. The
    // last root is an ordinary one where only the name "." must be refused, so the whole tier is
    // not run on it.
    const RootCase cases[] = {
        {"a link to a system path", "/mnt/link", "volumes",
         "resolves to a system path (/var/lib/docker)", true},
        {"/var/lib", "/var/lib", "docker", "refusing to delete a system path: /var/lib/docker",
         true},
        {"the state root", state, "profiles", "is the state root", true},
        {"inside the state root", state + "/cache", "images", "lies inside the state root", true},
        {"the home directory", home, "varnex", "is the home directory", true},
        {"a parent of HOME", "/mnt/home", "u", "holds the home directory /mnt/home/u", true},
        {"\".\" as a model", "/mnt/models", ".", "refusing to delete the model root itself", false},
    };
    // Shared by all cases and routes, so the one check of its calls at the end covers every
    // attempt.
    FakeModelDeleteRunner utility;
    const sys::Context ctx = sys::Context::Background().WithTimeout(10s);
    for (const auto& c : cases) {
      // A refusal needs both an error and no recovery. The message is read only inside the branch
      // where the result holds an error.
      auto [recovered, res] =
          installer::DeleteLocalModelRecover(ctx, c.root, c.slug, "img:1", &utility);
      check(!res.ok() && !recovered, c.why + ": the deletion was not refused");
      if (!res.ok()) {
        check(res.error().message().find(c.error) != std::string::npos,
              c.why + ": error " + res.error().message());
      }

      CleanupOptions opts;
      opts.Home = home;
      opts.Now = "20260105-100000";
      opts.ModelRoot = c.root;
      opts.ModelDelete = &utility;
      opts.Image = "img:1";
      // A confirmed row naming the model, as a stale or edited plan could.
      CleanupPlan plan = newPlan(installer::kTierModelData, opts);
      PlanItem model;
      model.Kind = "model";
      model.Label = "model " + c.slug;
      model.Path = sys::JoinPath(c.root, c.slug);
      model.Ref = c.slug;
      model.Operation = std::string(kOpModelRm);
      model.Selected = true;
      plan.Items = {model};
      // The identities come from this same plan, so the row counts as confirmed and a missing
      // confirmation cannot be what stops the removal.
      opts.Confirmed = Identities(plan.Selected());
      CleanupReport rep = executePlan(ctx, opts, plan);
      check(rep.Removed == 0, c.why + ": the tier removed the named model");
      if (c.whole_tier) {
        // Replaces the hand-made confirmation with whatever the tier's planner selects for this
        // root. Selecting nothing passes as well as refusing at execution.
        opts.Confirmed = Identities(PlanModelData(sys::Context::Background(), opts).Selected());
        check(ExecuteModelData(ctx, opts).Removed == 0, c.why + ": the tier removed something");
      }
    }
    // Looks at the disk rather than the reports, so a deletion that was reported as zero removals
    // still shows.
    for (const auto& k : keep) check(sys::PathExists(k), k + " was deleted");
    check(sys::IsSymlink("/mnt/link"), "/mnt/link was deleted");
    check(utility.calls.empty(), "the utility container was started");
    return fails;
  });
  // "SKIP: " is six characters, so substr(6) leaves the reason. This must come before the
  // comparison, which would take the skip text for a failure.
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

// Two separate checks are compared on the same roots: CheckRootPath refuses system paths and "/",
// while ModelRootPlacementRefusal compares the root with the state root and home. A root may pass
// one and fail the other.
TEST(ResolvedRoots, RootChecksFollowLinksAndPlaceTheModelRoot) {
  testkit::TempDir t;
  const std::string home = t.Mkdir("home/u");
  const std::string state = t.Mkdir("home/u/varnex");
  ::symlink("/usr/share", t.Path("to-usr").c_str());
  ::symlink("/", t.Path("to-slash").c_str());
  ::symlink(state.c_str(), t.Path("to-state").c_str());
  ::symlink(t.Path("home").c_str(), t.Path("to-home-parent").c_str());
  // An empty expectation means that check accepts the root.
  struct Case {
    std::string root, check_root, placement;
  };
  // The link leads to /usr/share, but the message names /usr. The second row shows that a root
  // need not exist: the link in its existing part is still followed. The link to "/" fails both
  // checks, since "/" also holds the home directory.
  const Case cases[] = {
      {t.Path("to-usr"), "resolves to a system path (/usr)", ""},
      {t.Path("to-usr") + "/missing/below", "resolves to a system path (/usr)", ""},
      {t.Path("to-slash"), "resolves to the filesystem root /", "holds the home directory"},
      {t.Path("to-state"), "", "is the state root"},
      {t.Path("to-state") + "/models", "", "lies inside the state root"},
      {t.Path("home"), "", "holds the home directory"},
      {t.Path("to-home-parent"), "", "holds the home directory"},
      {home + "/varnex-models", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    auto checked = installer::CheckRootPath(c.root);
    if (c.check_root.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().message();
    } else {
      // Must stop here when the root was accepted, because there is then no error to read below.
      ASSERT_FALSE(checked.ok());
      EXPECT_THAT(checked.error().message(), ::testing::HasSubstr(c.check_root));
    }
    EXPECT_THAT(installer::ModelRootPlacementRefusal(c.root, state, home),
                ::testing::HasSubstr(c.placement));
    // HasSubstr("") matches any text, so the expectation above proves nothing for accepted roots;
    // this one requires their refusal to be empty.
    EXPECT_EQ(installer::ModelRootPlacementRefusal(c.root, state, home).empty(),
              c.placement.empty());
  }
  // The home directory alone, with no state root to compare.
  EXPECT_EQ(installer::ModelRootPlacementRefusal(home, "", home),
            "root " + sys::Quote(home) + " is the home directory");
  // The typed root of the wizard follows the same rules.
  struct Typed {
    std::string input, error;
  };
  // Only the input and home are passed in. "~/varnex" becomes home + "/varnex" and must still be
  // recognised as the state root.
  const Typed typed[] = {
      {t.Path("to-usr"), "model storage root must not be a system path (/usr)"},
      {t.Path("to-slash"), "model storage root must not be the filesystem root /"},
      {"~/varnex", "model storage root refused: root " + sys::Quote(state) + " is the state root"},
      {"~", "model storage root refused: root " + sys::Quote(home) + " is the home directory"},
  };
  for (const auto& c : typed) {
    SCOPED_TRACE(c.input);
    auto r = installer::ValidateModelRoot(c.input, home);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
  }
  // The path begins with the same characters as the state root home + "/varnex" but is its
  // sibling. A comparison by plain string prefix would refuse it.
  EXPECT_TRUE(installer::ValidateModelRoot("~/varnex-models", home).ok());
}

// The links form a chain: logs/last_launch.env leads to hardware.env, which leads to the file
// outside. Following either one while copying would put the outside text into the backup.
TEST(Backups, ALinkIsCopiedAsALinkNeverWhatItLeadsTo) {
  testing::StateRoot fx;
  testkit::TempDir outside;
  const std::string secret = outside.Write("private.env", "HF_TOKEN=hf_outside_secret\n");
  fx.Mkdir("logs");
  ASSERT_EQ(::symlink(secret.c_str(), fx.Path("hardware.env").c_str()), 0);
  ASSERT_EQ(::symlink("../hardware.env", fx.Path("logs/last_launch.env").c_str()), 0);
  CleanupOptions opts = fx.Options();
  CleanupPlan plan = newPlan(installer::kTierAppState, opts);
  // The directory is derived from the plan's state root and the fixed Now, so the test knows where
  // to look for the copies.
  plan.BackupDir = BackupDirFor(plan.StateRoot, opts.Now);
  auto item = [](std::string label, std::string path, std::string_view op) {
    PlanItem i;
    i.Kind = "file";
    i.Label = std::move(label);
    i.Path = std::move(path);
    i.Operation = std::string(op);
    i.Selected = true;
    // A removed item asks for a copy first; for kOpBackup the copy is the whole operation and the
    // original stays.
    i.Backup = op == kOpRemove;
    return i;
  };
  // The removal is listed first, so the second link may lead nowhere by the time it is copied.
  // Copying the link itself does not need its target.
  plan.Items = {item("hardware.env", fx.Path("hardware.env"), kOpRemove),
                item("last launch", fx.Path("logs/last_launch.env"), kOpBackup)};
  opts.Confirmed = Identities(plan.Selected());
  CleanupReport rep = executePlan(sys::Context::Background().WithTimeout(10s), opts, plan);
  EXPECT_THAT(testing::Rows(rep),
              ::testing::ElementsAre("hardware.env: removed (backed up, then removed)",
                                     "last launch: backed-up (preserved; copied to backup)"));
  // Copies keep their path below the state root, and the link text is kept exactly: the absolute
  // target stays absolute and the relative one relative.
  const std::string b = plan.BackupDir;
  for (const auto& [copy, target] :
       {std::pair<std::string, std::string>{b + "/hardware.env", secret},
        {b + "/logs/last_launch.env", "../hardware.env"}}) {
    ASSERT_TRUE(sys::IsSymlink(copy)) << copy;
    std::string text(4096, '\0');
    const ssize_t n = ::readlink(copy.c_str(), text.data(), text.size());
    // readlink gives -1 on failure, which the cast below would turn into a huge size. It also
    // writes no terminator, so the text is cut to n.
    ASSERT_GT(n, 0);
    text.resize(static_cast<size_t>(n));
    EXPECT_EQ(text, target);
  }
  // The link went, what it led to stayed, and no copy of it is anywhere in the backups.
  EXPECT_FALSE(fx.Exists("hardware.env"));
  EXPECT_EQ(outside.Read("private.env"), "HF_TOKEN=hf_outside_secret\n");
  // grep exits 0 when it finds a match. With -r it does not follow links it meets, so the copied
  // links do not count as copies of the text.
  auto out = testkit::RunCmd({"grep", "-r", "hf_outside_secret", fx.Path("backups")});
  EXPECT_NE(out.status, 0) << out.out;
}

TEST(ModelDataTier, RemovesOnlyModelFoldersAndKeepsTheRest) {
  testing::StateRoot fx;
  // Without a valid manifest the tier selects nothing, and no removal could be seen.
  testing::WriteEmptyManifest(fx);
  // Each of these four folders has a single, different sign of a model at its top, so each sign
  // must suffice alone.
  fx.dir().Write("varnex-models/a__json/model.json", "{}");
  fx.dir().Write("varnex-models/b__config/config.json", "{}");
  fx.dir().Write("varnex-models/c__st/model-00001-of-00002.safetensors", "w");
  fx.dir().Write("varnex-models/d__gguf/q4.gguf", "w");
  fx.dir().Write("varnex-models/photos/2024/beach.jpg", "jpeg");
  fx.dir().Write("varnex-models/papers/deep/model.json", "{}");  // not at the top
  CleanupOptions opts = fx.Options();
  CleanupPlan plan = PlanModelData(sys::Context::Background(), opts);
  // Folders that are no models stay listed but unselected. "papers" precedes "photos" although it
  // was written later, so the rows must not depend on creation order.
  EXPECT_THAT(
      testing::Rows(plan),
      ::testing::ElementsAre(
          "model a__json: model-rm selected (local model directory)",
          "model b__config: model-rm selected (local model directory)",
          "model c__st: model-rm selected (local model directory)",
          "model d__gguf: model-rm selected (local model directory)",
          "model papers: model-rm - (not a model folder)",
          "model photos: model-rm - (not a model folder)",
          "model root: root-rm selected (removed only if empty after model cleanup)",
          "HF cache: preserve protected (never removed)",
          "profiles/: preserve protected (never removed by model cleanup)"));
  opts.Confirmed = Identities(plan.Selected());
  CleanupReport rep = ExecuteModelData(sys::Context::Background().WithTimeout(10s), opts);
  EXPECT_THAT(testing::Rows(rep),
              ::testing::IsSupersetOf({"model papers: skipped (not a model folder)",
                                       "model photos: skipped (not a model folder)",
                                       "model root: skipped (not empty; preserved)"}));
  // Four models and nothing else: the root is kept because photos and papers still fill it.
  EXPECT_EQ(rep.Removed, 4);
  EXPECT_EQ(fx.dir().Read("varnex-models/photos/2024/beach.jpg"), "jpeg");
  EXPECT_TRUE(fx.dir().Exists("varnex-models/papers/deep/model.json"));

  // A confirmed row for a folder that is no model (a stale or edited plan)
  // is kept at execution too.
  CleanupPlan stale = newPlan(installer::kTierModelData, opts);
  PlanItem photos;
  photos.Kind = "model";
  photos.Label = "model photos";
  photos.Path = fx.Models() + "/photos";
  photos.Ref = "photos";
  photos.Operation = std::string(kOpModelRm);
  photos.Selected = true;
  stale.Items = {photos};
  // With the row both selected and confirmed, only a fresh look at the folder during execution can
  // keep it.
  opts.Confirmed = Identities(stale.Selected());
  rep = executePlan(sys::Context::Background().WithTimeout(10s), opts, stale);
  EXPECT_THAT(testing::Rows(rep),
              ::testing::ElementsAre("model photos: skipped (not a model folder)"));
  EXPECT_EQ(fx.dir().Read("varnex-models/photos/2024/beach.jpg"), "jpeg");
}

// For each state of the manifest the preview, the plan and the execution must give the same answer
// about one model.
TEST(ModelDataTier, AgreesWithThePreviewAndTheStricterHolds) {
  struct Case {
    std::string why;
    std::optional<std::string> manifest;  // nullopt: none
    // Serves as both the flag and the exact text: both plan rows must carry it when the tier is
    // blocked.
    std::string reason;                   // "" when the preview allows the tier
  };
  const Case cases[] = {
      {"no manifest", std::nullopt,
       "no manifest proof; destructive tier disabled until ownership is recorded"},
      {"an invalid manifest", "{not json", "blocked: needs manifest proof of ownership"},
      {"a valid manifest", "{\"schemaVersion\": 1, \"artifacts\": []}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testing::StateRoot fx;
    if (c.manifest) fx.Write("install-manifest.json", *c.manifest);
    fx.dir().Write("varnex-models/a__m/model.json", "{}");
    CleanupOptions opts = fx.Options();
    const UninstallPreview preview =
        Preview(sys::Context::Background(), {opts.Home, "", "", nullptr});
    // The preview can block the tier in two ways, by an ineligible row or by blocked items in it;
    // either counts.
    bool preview_blocks = false;
    for (const auto& t : preview.Tiers) {
      if (t.Tier == installer::kTierModelData) preview_blocks = !t.Eligible || t.Blocked > 0;
    }
    EXPECT_EQ(preview_blocks, !c.reason.empty());

    CleanupPlan plan = PlanModelData(sys::Context::Background(), opts);
    // Guards the indexing below, which would read past the end of a shorter plan.
    ASSERT_GE(plan.Items.size(), 2u);
    EXPECT_EQ(plan.Items[0].Label, "model a__m");
    EXPECT_EQ(plan.Items[0].Selected, c.reason.empty());
    EXPECT_EQ(plan.Items[1].Label, "model root");
    EXPECT_EQ(plan.Items[1].Selected, c.reason.empty());
    if (!c.reason.empty()) {
      EXPECT_EQ(plan.Items[0].Reason, c.reason);
      EXPECT_EQ(plan.Items[1].Reason, c.reason);
    }
    opts.Confirmed = Identities(plan.Selected());
    CleanupReport rep = ExecuteModelData(sys::Context::Background().WithTimeout(10s), opts);
    // The model must survive exactly when there is a reason to block, so this one line covers
    // removal and preservation.
    EXPECT_EQ(fx.dir().Exists("varnex-models/a__m/model.json"), !c.reason.empty());
    if (!c.reason.empty()) {
      EXPECT_EQ(rep.Removed, 0);
      // Nothing was selected, so nothing was confirmed; the run still reports the model as kept,
      // with the plan's reason.
      EXPECT_EQ(testing::Rows(rep)[0], "model a__m: kept (" + c.reason + ")");
    }
  }
}

}  // namespace
}  // namespace varnex::uninstaller
