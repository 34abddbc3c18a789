/*
 * Checks the cleanup run from plan to report. A plan over a temporary state root is confirmed by
 * the identities of its selected items, then executePlan turns its items into report rows that the
 * tests compare as text. Order matters: identities are taken from the plan, so the items must be
 * in place first, while Backup and Protected flags can be set afterwards. Docker and tmux commands
 * go to a recording runner, but file removals and copies act on real temporary directories. The
 * later tests call the copy and removal helpers, the counters, the manifest reader and the model
 * root check directly.
 */
#include "internal/uninstaller/cleanup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "internal/uninstaller/backup.hpp"
#include "internal/uninstaller/fakes_test.hpp"
#include "internal/uninstaller/tiers_runtime.hpp"

namespace varnex::uninstaller {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace cleanup_test {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::RecordingCleanupRunner;
using testing::Rows;
using testing::StateRoot;

// Every call builds a new context, so a test that plans and then executes gives each step its own
// ten seconds.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(10s); }

// File, dir and profile items are named by path with an empty ref; containers, sessions and images
// the other way round. Backup and Protected stay at their defaults here, so a test that needs them
// sets them on the plan item. For an unselected item the reason can end up in the report row.
PlanItem Item(std::string_view kind, std::string label, std::string path, std::string ref,
              std::string_view op, bool selected, std::string reason = "planned") {
  PlanItem i;
  i.Kind = std::string(kind);
  i.Label = std::move(label);
  i.Path = std::move(path);
  i.Ref = std::move(ref);
  i.Operation = std::string(op);
  i.Selected = selected;
  i.Reason = std::move(reason);
  return i;
}

/// A plan over the fixture's roots holding `items`, and options that confirm
/// every selected item of it.
struct PlanRun {
  // Confirmed in here is a snapshot of the selection. A test that later changes which items are
  // selected, or wants a mismatch, has to replace it itself.
  CleanupOptions opts;
  CleanupPlan plan;
};

// Stands in for the preview and the user's consent, so a test can hand executePlan items that no
// planner would have to produce. Tier 2 is the default, which is why reports from these plans
// carry the app-state action.
PlanRun Confirmed(const StateRoot& fx, std::vector<PlanItem> items, Tier tier = 2) {
  PlanRun r{fx.Options(), {}};
  r.plan = newPlan(tier, r.opts);
  // executePlan takes the backup folder from the plan, so it is filled in by hand here; a test can
  // point it elsewhere after this call.
  r.plan.BackupDir = BackupDirFor(r.plan.StateRoot, r.opts.Now);
  r.plan.Items = std::move(items);
  // Has to follow the assignment of Items: taken earlier, Selected() would give an empty set, and
  // the run would refuse the selected items as new since the preview.
  r.opts.Confirmed = Identities(r.plan.Selected());
  return r;
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask drops the
// file type and keeps the permission, set-id and sticky bits. If lstat fails the test is marked
// failed and the zeroed struct yields 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// None of these paths has to exist, since the decision is made on the text alone after normalising
// it.
TEST(PathGuards, StateRootIsLexicalAndExcludesTheRootItself) {
  struct Case {
    std::string root, path;
    bool within;
  };
  // "/srv/state/logs/../cache" folds to "/srv/state/cache" and is inside, while
  // "/srv/state/../other" folds to "/srv/other" and is not. "/srv/stateold/x" shares the prefix as
  // characters but not as a path component, so a bare prefix comparison would wrongly accept it. A
  // root of "/" or "" holds nothing, which stops a bad setting from opening the whole disk.
  const Case cases[] = {
      {"/srv/state", "/srv/state", false},
      {"/srv/state", "/srv/state/", false},
      {"/srv/state", "/srv/state/../other", false},
      {"/srv/state", "/srv/state/logs/", true},
      {"/srv/state", "/srv/state/logs/../cache", true},
      {"/srv/state", "/srv/stateold/x", false},
      {"/srv/state/", "/srv//state/./logs", true},
      {"/", "/etc/passwd", false},
      {"", "/srv/state/logs", false},
      {"/srv/state", "  ", false},
      {"/srv/state", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithinStateRoot(c.root, c.path), c.within) << c.root << " vs " << c.path;
  }
}

// Stricter than the state root rule: being somewhere below the folder is not enough, the path must
// sit directly in it. "/./b.env" folds to a direct child and passes, "/sub/a.env" is one level too
// deep, and "/../curated.env" folds to the parent folder where curated profiles live.
TEST(PathGuards, GeneratedProfilesAreDirectChildrenOnly) {
  const std::string dir = "/h/varnex/profiles/generated";
  struct Case {
    std::string path;
    bool within;
  };
  const Case cases[] = {
      {dir + "/a.env", true},
      {dir + "/./b.env", true},
      {dir + "/sub/a.env", false},
      {dir, false},
      {dir + "/", false},
      {dir + "/../curated.env", false},
      {"/h/varnex/profiles/a.env", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(WithinGeneratedProfiles(dir, c.path), c.within) << c.path;
  // A blank folder accepts nothing, even for a path that would pass with the real one.
  EXPECT_FALSE(WithinGeneratedProfiles(" ", dir + "/a.env"));
}

// Tiers count from 1, so the tables are read at t - 1. The strings must stay in tier order, and
// the sixth tier has an empty gate.
TEST(TierTable, LabelsActionsAndGates) {
  const std::vector<std::string> labels = {"Runtime cleanup", "App-state cleanup",
                                           "Profile cleanup", "Model/data cleanup",
                                           "Docker cleanup",  "System cleanup"};
  const std::vector<std::string> gates = {"RUNTIME",   "APPSTATE", "PROFILES",
                                          "MODELDATA", "DOCKER",   ""};
  const std::vector<std::string> actions = {"uninst_tier_runtime",  "uninst_tier_appstate",
                                            "uninst_tier_profiles", "uninst_tier_modeldata",
                                            "uninst_tier_docker",   "uninst_tier_system"};
  for (Tier t = 1; t <= 6; ++t) {
    EXPECT_EQ(TierLabel(t), labels[t - 1]);
    // Only Home is given, so this also pins the default roots that are derived from it.
    CleanupPlan p = newPlan(t, {.Home = "/h"});
    EXPECT_EQ(p.Action, actions[t - 1]);
    EXPECT_EQ(p.Gate, gates[t - 1]);
    EXPECT_EQ(p.Tier, t);
    EXPECT_EQ(p.StateRoot, "/h/varnex");
    EXPECT_EQ(p.ModelRoot, "/h/varnex-models");
  }
  // 0 and 7 are the nearest values outside the valid range 1 to 6; they must give a label instead
  // of reading past a table.
  EXPECT_EQ(TierLabel(0), "Unknown tier");
  EXPECT_EQ(TierLabel(7), "Unknown tier");
}

// With nothing selected, each row explains why it was left alone. The fixture holds no files, so
// the log with an empty reason becomes "absent", and the config.env backup becomes "absent;
// nothing to back up" although its item said "planned". The unknown operation "explode" is
// reported with its own reason and does not break the run.
TEST(Executor, PlanWithoutSelectedItemsReportsSkippedAndProtected) {
  StateRoot fx;
  RecordingCleanupRunner mut;
  PlanRun r = Confirmed(
      fx,
      {
          Item("docker-container", "container my_server", "", "my_server", kOpStop, false,
               "name outside Varnex naming policy"),
          Item("file", "logs/current.log", fx.Path("logs/current.log"), "", kOpRemove, false, ""),
          Item("file", "config.env", fx.Path("config.env"), "", kOpBackup, false),
          Item("dir", "HF cache", "", "", kOpPreserve, false, "never removed"),
          Item("file", "odd", "", "", "explode", false, "odd op"),
      });
  // Moves this row from the skipped to the protected count, so the five items split into 4 and 1.
  r.plan.Items[3].Protected = true;
  r.opts.Mut = &mut;
  CleanupReport rep = executePlan(Ctx(), r.opts, r.plan);
  EXPECT_THAT(Rows(rep),
              ElementsAre("container my_server: skipped (name outside Varnex naming "
                          "policy)",
                          "logs/current.log: skipped (absent)",
                          "config.env: skipped (absent; nothing to back up)",
                          "HF cache: protected (never removed)", "odd: skipped (odd op)"));
  // An item without a ref reports its path as Ref, so the row still identifies its target; the
  // container keeps its own ref.
  EXPECT_EQ(rep.Items[1].Ref, fx.Path("logs/current.log"));
  EXPECT_EQ(rep.Items[0].Ref, "my_server");
  EXPECT_EQ(rep.Skipped, 4);
  EXPECT_EQ(rep.Protected, 1);
  // No copy was attempted, so no backup folder may be named in the report.
  EXPECT_EQ(rep.BackupPath, "");
  EXPECT_THAT(rep.Notes, ElementsAre("Nothing to clean; everything was already done.",
                                     "Re-running is safe; finished work is reported as skipped."));
  // Both times are the fixture's fixed stamp, the same one that names the backup folder, which
  // keeps the comparison exact.
  EXPECT_EQ(rep.StartedAt, "20260105-100000");
  EXPECT_EQ(rep.CompletedAt, "20260105-100000");
  EXPECT_EQ(rep.Action, "uninst_tier_appstate");
  EXPECT_TRUE(mut.calls.empty());
}

// Consent covers the plan as a whole. One selected item that was not confirmed makes executePlan
// keep all of them, including those that were confirmed, because the user agreed to a different
// plan from the one about to run.
TEST(Executor, ASelectedItemOutsideTheConfirmedSetKeepsTheWholeRunFromActing) {
  StateRoot fx;
  fx.Write("hardware.env", "CARDS=2\n");
  fx.Write("logs/current.log", "served\n");
  RecordingCleanupRunner mut;
  PlanRun r = Confirmed(
      fx, {
              Item("file", "logs/current.log", fx.Path("logs/current.log"), "", kOpRemove, true),
              Item("file", "hardware.env", fx.Path("hardware.env"), "", kOpRemove, true),
              Item("docker-container", "container vllm-a", "", "vllm-a", kOpStop, true),
          });
  r.opts.Mut = &mut;
  // The user confirmed a plan that held neither of the last two: only the log.
  r.opts.Confirmed = {{"file", "remove", fx.Path("logs/current.log"), ""},
                      // Same container under another operation: not the same item.
                      {"docker-container", "image-rm", "", "vllm-a"}};
  CleanupReport rep = executePlan(Ctx(), r.opts, r.plan);
  // The message lists just the items that are new, by label and in plan order. The log was
  // confirmed and is not listed, yet its row carries the same reason because it was held back too.
  const std::string why =
      "the plan changed since the preview (new: hardware.env, container vllm-a); preview again, "
      "then confirm";
  EXPECT_THAT(Rows(rep), ElementsAre("logs/current.log: kept (" + why + ")",
                                     "hardware.env: kept (" + why + ")",
                                     "container vllm-a: kept (" + why + ")"));
  // Not even what was confirmed is done.
  EXPECT_EQ(fx.Read("logs/current.log"), "served\n");
  EXPECT_EQ(fx.Read("hardware.env"), "CARDS=2\n");
  EXPECT_TRUE(mut.calls.empty());
  EXPECT_EQ(rep.BackupPath, "");
  EXPECT_EQ(rep.Kept, 3);
  EXPECT_EQ(rep.Notes.front(), "Nothing was done: " + why + ".");
}

// Pins the exact command lines, since a small change of form changes what is hit. In tmux the "="
// before the session name asks for an exact match; without it "vllm" could also match a session
// whose name merely begins that way.
TEST(Executor, MutationsRunExactlyTheirFormsThroughTheCleanupRunner) {
  StateRoot fx;
  RecordingCleanupRunner mut;
  // Results are keyed by the whole command line. Commands without an entry succeed, as the row for
  // vllm-a shows, so only the two named here fail.
  mut.results["docker rm -f vllm-gone"] = testing::FailResult(1);
  mut.results["docker rmi local/llm-scaler-vllm:b8.3.1-eager-v3"] = testing::FailResult(1);
  PlanRun r = Confirmed(
      fx, {
              Item("docker-container", "container vllm-a", "", "vllm-a", kOpStop, true),
              Item("docker-container", "container vllm-gone", "", "vllm-gone", kOpStop, true),
              Item("tmux-session", "tmux session: vllm", "", "vllm", kOpClose, true),
              Item("docker-image", "image local/x-eager-v3", "",
                   "local/llm-scaler-vllm:b8.3.1-eager-v3", kOpImageRm, true),
              Item("docker-image", "image local/y-eager-v3", "",
                   "local/llm-scaler-vllm:b8.3.2-eager-v3", kOpImageRm, true),
          });
  r.opts.Mut = &mut;
  CleanupReport rep = executePlan(Ctx(), r.opts, r.plan);
  // All five commands run in plan order: a failed removal does not stop the items after it.
  EXPECT_THAT(mut.calls, ElementsAre("docker rm -f vllm-a", "docker rm -f vllm-gone",
                                     "tmux kill-session -t =vllm",
                                     "docker rmi local/llm-scaler-vllm:b8.3.1-eager-v3",
                                     "docker rmi local/llm-scaler-vllm:b8.3.2-eager-v3"));
  EXPECT_THAT(Rows(rep),
              ElementsAre("container vllm-a: removed (container removed)",
                          "container vllm-gone: failed (removal failed: exited with status 1)",
                          "tmux session: vllm: removed (session closed)",
                          "image local/x-eager-v3: failed (removal failed: exited with status 1)",
                          "image local/y-eager-v3: removed (image removed)"));
  // The three are container vllm-a, the tmux session and the second image; a command that failed
  // must not be counted here.
  EXPECT_EQ(rep.Removed, 3);
  EXPECT_EQ(rep.Failed, 2);
  EXPECT_EQ(rep.Notes.front(), "Some items failed; nothing failed was reported removed.");

  // Without a runner nothing runs and every mutation fails.
  r.opts.Mut = nullptr;
  // Runs the same confirmed plan again, so the only difference is the absent runner. The rows must
  // read failed, not skipped, because the selected work was not done.
  rep = executePlan(Ctx(), r.opts, r.plan);
  EXPECT_THAT(Rows(rep),
              ElementsAre("container vllm-a: failed (removal failed: no mutation runner)",
                          "container vllm-gone: failed (removal failed: no mutation runner)",
                          "tmux session: vllm: failed (close failed: no mutation runner)",
                          "image local/x-eager-v3: failed (removal failed: no mutation runner)",
                          "image local/y-eager-v3: failed (removal failed: no mutation runner)"));
}

// The path checks come before the existence check, so a refused path is reported as blocked
// whether or not something is there. Only a path that passes them can end as "already absent" or
// "not empty".
TEST(Executor, RemovalGuardsComeBeforeAnythingOnDisk) {
  StateRoot fx;
  testkit::TempDir outside;
  const std::string victim = outside.Write("victim.txt", "keep\n");
  fx.Write("profiles/curated.env", "MODEL=x\n");
  fx.Write("profiles/generated/sub/deep.env", "MODEL=x\n");
  fx.Write("cache/images/a.env", "x\n");
  fx.Write("cache/r2-images/part", "x\n");
  struct Case {
    PlanItem item;
    std::string row;
  };
  // The first six are refused and the last three skipped. For "dotdot", a state root of /t/varnex
  // gives /t/varnex/../varnex-models/../../x, which folds to /x. The two refused profiles do lie
  // inside the state root, so the stricter rule for generated profiles is what stops them. The
  // cache folder still has content and no backup is asked for, so it is preserved.
  const Case cases[] = {
      {Item("file", "blank", "", "", kOpRemove, true),
       "blank: blocked (target outside state root; refused)"},
      {Item("file", "outside", victim, "", kOpRemove, true),
       "outside: blocked (target outside state root; refused)"},
      {Item("file", "dotdot", fx.Path("../varnex-models/../../") + "x", "", kOpRemove, true),
       "dotdot: blocked (target outside state root; refused)"},
      {Item("dir", "root", fx.State(), "", kOpRemove, true),
       "root: blocked (target outside state root; refused)"},
      {Item("profile", "curated", fx.Path("profiles/curated.env"), "", kOpRemove, true),
       "curated: blocked (outside generated profile root; refused)"},
      {Item("profile", "deep", fx.Path("profiles/generated/sub/deep.env"), "", kOpRemove, true),
       "deep: blocked (outside generated profile root; refused)"},
      {Item("file", "gone", fx.Path("hardware.env"), "", kOpRemove, true),
       "gone: skipped (already absent)"},
      {Item("dir", "cache/", fx.Path("cache"), "", kOpRemove, true),
       "cache/: skipped (not empty; preserved)"},
      {Item("file", "unselected", fx.Path("x"), "", kOpRemove, false, "absent"),
       "unselected: skipped (absent)"},
  };
  // All cases share one plan, which also shows that a blocked item does not keep later items from
  // being handled.
  std::vector<PlanItem> items;
  for (const auto& c : cases) items.push_back(c.item);
  PlanRun r = Confirmed(fx, items);
  CleanupReport rep = executePlan(Ctx(), r.opts, r.plan);
  // Must be fatal, because the loop below reads the report rows by case index.
  ASSERT_EQ(rep.Items.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Rows(rep)[i], cases[i].row);
  EXPECT_EQ(outside.Read("victim.txt"), "keep\n");
  EXPECT_TRUE(fx.Exists("profiles/curated.env"));
  EXPECT_TRUE(fx.Exists("profiles/generated/sub/deep.env"));
  EXPECT_TRUE(fx.Exists("cache/r2-images/part"));
  // A single blocked row is enough to set SafetyViolation, and that note comes first in the
  // report.
  EXPECT_EQ(rep.Blocked, 6);
  EXPECT_TRUE(rep.SafetyViolation);
  EXPECT_EQ(rep.Notes.front(), "A safety violation was blocked; see the report.");
  EXPECT_EQ(rep.BackupPath, "");
}

// Read as text, "/" contains every absolute path, so the guard has to refuse this root outright.
// Both removal and backup are tried, since a copy is bound by the same limit.
TEST(Executor, StateRootOfSlashRefusesEveryFileRow) {
  testkit::TempDir dir;
  const std::string file = dir.Write("keep.txt", "x\n");
  CleanupOptions opts{.Home = dir.path(), .StateRoot = "/", .Now = "s"};
  CleanupPlan plan = newPlan(2, opts);
  plan.Items = {Item("file", "keep", file, "", kOpRemove, true),
                Item("file", "copy", file, "", kOpBackup, true)};
  opts.Confirmed = Identities(plan.Selected());
  CleanupReport rep = executePlan(Ctx(), opts, plan);
  EXPECT_THAT(Rows(rep), ElementsAre("keep: blocked (target outside state root; refused)",
                                     "copy: blocked (target outside state root; refused)"));
  EXPECT_TRUE(sys::PathExists(file));
}

// Covers the three outcomes that involve a copy: a file and a folder removed after their backup,
// and a file that is copied and stays.
TEST(Executor, BackupThenRemoveKeepsRelativePathsAndModes) {
  StateRoot fx;
  fx.Write("hardware.env", "CARDS=2\n", 0600);
  fx.Write("logs/current.log", "line\n", 0640);
  fx.Write("logs/archive/image-pull-1.log", "pull\n");
  fx.Write("config.env", "MODEL_ROOT_HOST=/m\n", 0600);
  PlanRun r =
      Confirmed(fx, {
                        Item("file", "hardware.env", fx.Path("hardware.env"), "", kOpRemove, true),
                        Item("dir", "logs/", fx.Path("logs"), "", kOpRemove, true),
                        Item("file", "config.env", fx.Path("config.env"), "", kOpBackup, true),
                    });
  // Set after the items were confirmed, which works because an identity holds kind, operation,
  // path and ref but neither of these flags.
  r.plan.Items[0].Backup = r.plan.Items[1].Backup = true;
  r.plan.Items[2].Protected = true;
  CleanupReport rep = executePlan(Ctx(), r.opts, r.plan);
  EXPECT_THAT(Rows(rep), ElementsAre("hardware.env: removed (backed up, then removed)",
                                     "logs/: removed (backed up, then removed)",
                                     "config.env: backed-up (preserved; copied to backup)"));
  const std::string b = fx.Path("backups/uninstall-20260105-100000");
  EXPECT_EQ(rep.BackupPath, b);
  EXPECT_EQ(sys::ReadFile(b + "/hardware.env").value_or(""), "CARDS=2\n");
  // The source mode is narrowed by the process umask, so the expectation has to follow it. With
  // umask 077, for example, the log's 0640 becomes 0600; with 022 it stays 0640.
  EXPECT_EQ(ModeOf(b + "/hardware.env"), 0600 & ~sys::CurrentUmask());
  EXPECT_EQ(sys::ReadFile(b + "/logs/current.log").value_or(""), "line\n");
  EXPECT_EQ(ModeOf(b + "/logs/current.log"), 0640 & ~sys::CurrentUmask());
  EXPECT_EQ(sys::ReadFile(b + "/logs/archive/image-pull-1.log").value_or(""), "pull\n");
  EXPECT_EQ(ModeOf(b + "/logs"), 0755 & ~sys::CurrentUmask());
  EXPECT_FALSE(fx.Exists("hardware.env"));
  EXPECT_FALSE(fx.Exists("logs"));
  EXPECT_EQ(fx.Read("config.env"), "MODEL_ROOT_HOST=/m\n");
  // The counters overlap and do not add up to the number of items: the two removed items also
  // count as backed up, and config.env counts as both backed up and protected.
  EXPECT_EQ(rep.Removed, 2);
  // Every copy made: the two removed after their backup and the one kept.
  EXPECT_EQ(rep.BackedUp, 3);
  EXPECT_EQ(rep.Protected, 1);
  EXPECT_THAT(rep.Notes, ElementsAre("Cleanup completed.", "Backups written under " + b,
                                     "Re-running is safe; finished work is reported as skipped."));
}

// The stamp is trimmed before use, so surrounding blanks or a newline never reach the folder name.
// Runs without a stamp all get the same folder and may therefore meet copies from an earlier run.
TEST(Executor, BlankStampSharesOneUnknownBackupDirectory) {
  EXPECT_EQ(BackupDirFor("/h/varnex", "  "), "/h/varnex/backups/uninstall-unknown");
  EXPECT_EQ(BackupDirFor("/h/varnex", " 20260105-100000\n"),
            "/h/varnex/backups/uninstall-20260105-100000");
}

// The copy is a precondition of the removal: if it fails, the target must remain complete. The
// second item shows the shorter message for a backup that had no removal to follow.
TEST(Executor, FailedBackupLeavesTheTargetInPlace) {
  StateRoot fx;
  // 64 KiB is far above the 1024 byte limit set below, so the copy is cut off partway and cannot
  // succeed by being small.
  fx.Write("logs/current.log", std::string(64 * 1024, 'x'));
  fx.Write("config.env", std::string(64 * 1024, 'c'));
  PlanRun r =
      Confirmed(fx, {Item("dir", "logs/", fx.Path("logs"), "", kOpRemove, true),
                     Item("file", "config.env", fx.Path("config.env"), "", kOpBackup, true)});
  r.plan.Items[0].Backup = true;
  // Declared outside the block so that the report outlives the limit and the checks run after the
  // limit's scope has ended.
  CleanupReport rep;
  {
    // A write that meets the file-size limit fails even for root.
    testkit::ScopedFileSizeLimit limit(1024);
    rep = executePlan(Ctx(), r.opts, r.plan);
  }
  ASSERT_EQ(rep.Items.size(), 2u);
  EXPECT_EQ(rep.Items[0].Result, "failed");
  EXPECT_THAT(rep.Items[0].Reason, ::testing::StartsWith("backup failed; not removed: "));
  EXPECT_THAT(rep.Items[1].Reason, ::testing::StartsWith("backup failed: "));
  EXPECT_EQ(fx.Read("logs/current.log").size(), 64u * 1024);
  // The directory was made, so the report names it although the copy failed.
  EXPECT_EQ(rep.BackupPath, fx.Path("backups/uninstall-20260105-100000"));
  EXPECT_EQ(rep.Notes.front(), "Some items failed; nothing failed was reported removed.");
}

// Here the link is itself the target. Its contents are copied from where it points, but the
// removal takes only the link, so the folder outside keeps its files.
TEST(Executor, SymlinkedLogsIsBackedUpAndRemovedAsALink) {
  StateRoot fx;
  testkit::TempDir outside;
  outside.Write("current.log", "outside log\n");
  outside.Write("archive/old.log", "old\n");
  // Creates the state root itself; the link cannot be placed before its parent folder exists.
  fx.Mkdir("");
  ASSERT_EQ(::symlink(outside.path().c_str(), fx.Path("logs").c_str()), 0);

  // Goes through the real preview, confirm and execute steps. ExecuteAppState receives options and
  // no plan, so the confirmed identities are what ties the run to the plan that was shown.
  CleanupOptions opts = fx.Options();
  CleanupPlan shown = PlanAppState(Ctx(), opts);
  opts.Confirmed = Identities(shown.Selected());
  CleanupReport rep = ExecuteAppState(Ctx(), opts);
  EXPECT_THAT(Rows(rep), ::testing::Contains("logs/: removed (backed up, then removed)"));
  EXPECT_FALSE(fx.Exists("logs"));
  EXPECT_EQ(outside.Read("current.log"), "outside log\n");
  EXPECT_EQ(outside.Read("archive/old.log"), "old\n");
  // The copy must hold real files under the name logs, not a link that would break once the
  // outside folder is gone.
  EXPECT_EQ(fx.Read("backups/uninstall-20260105-100000/logs/current.log"), "outside log\n");
  EXPECT_EQ(fx.Read("backups/uninstall-20260105-100000/logs/archive/old.log"), "old\n");
  EXPECT_FALSE(rep.SafetyViolation);
}

// The counterpart of a linked target: here the link is a parent of the target. The path
// logs/current.log looks inside the state root as text, but deleting it would remove a file
// elsewhere, so the item is blocked as a safety violation.
TEST(Executor, NothingIsDeletedThroughALinkOnTheWay) {
  StateRoot fx;
  testkit::TempDir outside;
  outside.Write("current.log", "outside log\n");
  fx.Mkdir("");
  ASSERT_EQ(::symlink(outside.path().c_str(), fx.Path("logs").c_str()), 0);

  CleanupOptions opts = fx.Options();
  CleanupPlan shown = PlanRuntime(Ctx(), opts);
  opts.Confirmed = Identities(shown.Selected());
  CleanupReport rep = ExecuteRuntime(Ctx(), opts);
  ASSERT_FALSE(rep.Items.empty());
  EXPECT_EQ(rep.Items[0].Label, "logs/current.log");
  EXPECT_EQ(rep.Items[0].Result, "blocked");
  EXPECT_EQ(rep.Items[0].Reason, "path below the state root runs through the symbolic link " +
                                     fx.Path("logs") + "; refused");
  EXPECT_EQ(outside.Read("current.log"), "outside log\n");
  EXPECT_TRUE(rep.SafetyViolation);
}

// The backup folder passes as text but resolves through the backups link to another place. The
// copy is refused, and since the removal depends on it, the original stays as well.
TEST(Executor, BackupsLeadingOutsideTheStateRootAreRefused) {
  StateRoot fx;
  testkit::TempDir outside;
  fx.Write("hardware.env", "CARDS=2\n");
  ASSERT_EQ(::symlink(outside.path().c_str(), fx.Path("backups").c_str()), 0);
  PlanRun r =
      Confirmed(fx, {Item("file", "hardware.env", fx.Path("hardware.env"), "", kOpRemove, true)});
  r.plan.Items[0].Backup = true;
  CleanupReport rep = executePlan(Ctx(), r.opts, r.plan);
  ASSERT_EQ(rep.Items.size(), 1u);
  EXPECT_EQ(rep.Items[0].Result, "failed");
  EXPECT_EQ(rep.Items[0].Reason, "backup failed; not removed: backup directory " +
                                     fx.Path("backups/uninstall-20260105-100000") +
                                     " resolves outside the state root");
  EXPECT_EQ(fx.Read("hardware.env"), "CARDS=2\n");
  // Looks at the far end of the link to prove that nothing was written before the refusal.
  EXPECT_FALSE(sys::PathExists(outside.Path("uninstall-20260105-100000/hardware.env")));
}

// Opening a pipe for reading blocks until a writer appears, so the file type must be checked
// before the copy starts; otherwise the run could hang. With no copy made, the pipe is not removed
// either.
TEST(Executor, NamedPipeIsNeitherReadNorRemoved) {
  StateRoot fx;
  fx.Mkdir("");
  ASSERT_EQ(::mkfifo(fx.Path("hardware.env").c_str(), 0644), 0);
  PlanRun r =
      Confirmed(fx, {Item("file", "hardware.env", fx.Path("hardware.env"), "", kOpRemove, true)});
  r.plan.Items[0].Backup = true;
  CleanupReport rep = executePlan(Ctx(), r.opts, r.plan);
  EXPECT_EQ(Rows(rep)[0], "hardware.env: failed (backup failed; not removed: target " +
                              fx.Path("hardware.env") +
                              " is neither a regular file nor a directory)");
  EXPECT_TRUE(fx.Exists("hardware.env"));
}

TEST(Executor, StampThatLeavesTheBackupsFolderIsRefused) {
  StateRoot fx;
  fx.Write("hardware.env", "CARDS=2\n");
  PlanRun r =
      Confirmed(fx, {Item("file", "hardware.env", fx.Path("hardware.env"), "", kOpRemove, true)});
  r.plan.Items[0].Backup = true;
  // Replaces the folder after confirmation, which the identities do not cover. With a state root
  // of /t/varnex the path is /t/varnex/backups/uninstall-x/../../../../escape: the four steps up
  // cancel uninstall-x, backups, varnex and t, leaving /escape.
  r.plan.BackupDir = BackupDirFor(r.plan.StateRoot, "x/../../../../escape");
  CleanupReport rep = executePlan(Ctx(), r.opts, r.plan);
  EXPECT_EQ(rep.Items[0].Result, "failed");
  EXPECT_THAT(rep.Items[0].Reason, ::testing::HasSubstr("is not a folder of"));
  EXPECT_EQ(fx.Read("hardware.env"), "CARDS=2\n");
}

// Links, pipes and sockets inside the tree are left out without making the copy fail, while an
// empty folder is kept. Skipping links also keeps content from outside the tree out of the backup.
TEST(Backup, TreeCopiesRegularFilesAndFoldersOnly) {
  testkit::TempDir src;
  testkit::TempDir dst;
  src.Write("a.log", "a\n", 0600);
  src.Write("sub/b.log", "b\n", 0644);
  src.Mkdir("empty");
  testkit::TempDir elsewhere;
  elsewhere.Write("secret", "s\n");
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), src.Path("linkdir").c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.Path("secret").c_str(), src.Path("linkfile").c_str()), 0);
  ASSERT_EQ(::mkfifo(src.Path("pipe").c_str(), 0644), 0);
  // Binding a Unix socket to a path is what creates the socket file, so no listener or peer is
  // needed.
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = src.Path("sock");
  // Strictly less, so that at least one byte of the zeroed sun_path remains to terminate the name;
  // the copy below does not add a terminator.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  ASSERT_TRUE(copyTree(src.path(), dst.Path("copy")).ok());
  ::close(sock);
  auto names = sys::ListDir(dst.Path("copy"));
  ASSERT_TRUE(names.ok());
  // An exact match, so a link, pipe or socket that slipped through would fail it.
  EXPECT_THAT(*names, ElementsAre("a.log", "empty", "sub"));
  EXPECT_EQ(dst.Read("copy/sub/b.log"), "b\n");
  EXPECT_EQ(ModeOf(dst.Path("copy/a.log")), 0600 & ~sys::CurrentUmask());
}

// The mode passed to copyFile matters only for a file it creates: the existing 0600 must survive
// the 0644 given here, so a private copy is not opened up.
TEST(Backup, ExistingCopyIsTruncatedAndKeepsItsMode) {
  testkit::TempDir dir;
  const std::string src = dir.Write("src", "new\n", 0644);
  // Longer than the new content on purpose: without truncation the 4 new bytes would be followed
  // by the tail of the old 17.
  const std::string dst = dir.Write("dst", "older and longer\n", 0600);
  ASSERT_TRUE(copyFile(src, dst, 0644).ok());
  EXPECT_EQ(dir.Read("dst"), "new\n");
  EXPECT_EQ(ModeOf(dst), 0600);
  // A link at the destination is never written through.
  const std::string target = dir.Write("target", "t\n");
  ASSERT_EQ(::symlink(target.c_str(), dir.Path("link").c_str()), 0);
  EXPECT_FALSE(copyFile(src, dir.Path("link"), 0644).ok());
  EXPECT_EQ(dir.Read("target"), "t\n");
}

// A recursive removal must unlink the links it meets and not descend into them; otherwise it would
// empty the folder that tree/a/link points to.
TEST(Backup, RemoveBelowRemovesLinksAsLinks) {
  testkit::TempDir root;
  testkit::TempDir outside;
  outside.Write("keep/file", "k\n");
  root.Write("tree/a/b.txt", "x\n");
  ASSERT_EQ(::symlink(outside.Path("keep").c_str(), root.Path("tree/a/link").c_str()), 0);
  ASSERT_TRUE(removeBelow(root.path(), root.Path("tree")).ok());
  EXPECT_FALSE(root.Exists("tree"));
  EXPECT_EQ(outside.Read("keep/file"), "k\n");
  // Nothing there is no error; the root itself is not below the root.
  EXPECT_TRUE(removeBelow(root.path(), root.Path("tree")).ok());
  // The root is only the boundary for the removal. Passing it as the target is an error, and the
  // next check confirms that the folder is still there.
  EXPECT_FALSE(removeBelow(root.path(), root.path()).ok());
  EXPECT_TRUE(sys::IsDir(root.path()));
}

// A false result means "not known to be empty". A missing path and a plain file give false too, so
// code that removes a folder only on true leaves these alone.
TEST(Backup, DirEmptyCountsUnreadableAsNotEmpty) {
  testkit::TempDir dir;
  dir.Mkdir("empty");
  dir.Write("full/x", "x");
  EXPECT_TRUE(dirEmpty(dir.Path("empty")));
  EXPECT_FALSE(dirEmpty(dir.Path("full")));
  EXPECT_FALSE(dirEmpty(dir.Path("missing")));
  EXPECT_FALSE(dirEmpty(dir.Path("full/x")));
}

// Protected is counted from the flag and the other counters from the result, so one row can raise
// two of them: the six rows here give counts that sum to 8. The one blocked row also sets
// SafetyViolation.
TEST(Counting, ProtectedRowsCountIndependentlyOfTheirResult) {
  CleanupReport rep;
  rep.Items = {{.Result = "protected", .Protected = true},
               {.Result = "backed-up", .Protected = true},
               {.Result = "removed"},
               {.Result = "skipped", .Protected = true},
               {.Result = "blocked"},
               {.Result = "failed"}};
  recount(rep);
  EXPECT_EQ(rep.Protected, 3);
  EXPECT_EQ(rep.BackedUp, 1);
  EXPECT_EQ(rep.Removed, 1);
  EXPECT_EQ(rep.Skipped, 1);
  EXPECT_EQ(rep.Blocked, 1);
  EXPECT_EQ(rep.Failed, 1);
  EXPECT_TRUE(rep.SafetyViolation);
}

TEST(Manifest, ReadManifestAcceptsOnlyAValidOne) {
  testkit::TempDir dir;
  const std::string ok = dir.Write(
      "ok.json",
      R"({"schemaVersion":1,"artifacts":[{"kind":"docker-container","name":"vllm-a","tier":1}]})");
  // Well-formed JSON with a different schema version, so it is refused for the version alone and
  // not for its syntax.
  const std::string v2 = dir.Write("v2.json", R"({"schemaVersion":2,"artifacts":[]})");
  const std::string bad = dir.Write("bad.json", "{not json");
  auto m = readManifest(ok);
  // Fatal because the next line dereferences the optional. A wrong version, bad syntax and a
  // missing file all give the same empty result, so a caller cannot tell them apart.
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Artifacts.at(0).Name, "vllm-a");
  EXPECT_FALSE(readManifest(v2).has_value());
  EXPECT_FALSE(readManifest(bad).has_value());
  EXPECT_FALSE(readManifest(dir.Path("missing.json")).has_value());
}

// An empty string means no objection; otherwise the text gives the reason and quotes the root
// exactly as it was passed.
TEST(ModelRootRefusal, SystemPathsAndTheHomeAreRefused) {
  struct Case {
    std::string root;
    std::string refusal;  ///< "" when the root may be touched
  };
  // "/home/u/" is recognised as the home despite its trailing slash, which the message keeps.
  // "/home" is refused because clearing it would take the home with it. "/" also holds the home,
  // but the filesystem root message is the one expected, so that check has to win.
  const Case cases[] = {
      {"/home/u/varnex-models", ""},
      {"/data/models", ""},
      {"/usr/share/m", "root \"/usr/share/m\" is a system path (/usr)"},
      {"/home/u", "root \"/home/u\" is the home directory"},
      {"/home/u/", "root \"/home/u/\" is the home directory"},
      {"/home", "root \"/home\" holds the home directory /home/u"},
      {"/", "root \"/\" is the filesystem root /"},
      {"models", "root \"models\" is not an absolute path"},
      {"/data/a:b", "root \"/data/a:b\" contains \":\""},
  };
  for (const auto& c : cases) EXPECT_EQ(modelRootRefusal(c.root, "/home/u"), c.refusal) << c.root;
}

}  // namespace cleanup_test
}  // namespace
}  // namespace varnex::uninstaller
