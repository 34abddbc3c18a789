/*
 * Exercises the plans and executions of the profile, model-data, Docker and system tiers against a
 * temporary state root and fake runners. The usual path is to lay out files or fake listings,
 * plan, copy the identities of the selected rows into opts.Confirmed, execute, and then compare
 * both the report and what is left on disk. Some tests change the disk between confirmation and
 * execution, and others hand executePlan a plan built by hand to reach checks the planners would
 * never lead to. Row order is asserted throughout, because execution follows it.
 */
#include "internal/uninstaller/tiers_more.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/installer/images/tuned.hpp"
#include "internal/sys/files.hpp"
#include "internal/uninstaller/fakes_test.hpp"
#include "internal/uninstaller/serving_guard.hpp"

namespace varnex::uninstaller {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace tiers_more_test {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeRunner;
using testing::HostRunner;
using testing::RecordingCleanupRunner;
using testing::Rows;
using testing::StateRoot;

// Each call starts a new ten-second limit, so time spent planning is not taken from the execution
// that follows.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(10s); }

// Taken from the table by position instead of spelled out, so the tests follow a changed tag. They
// do need the table to keep at least three entries.
const std::string kTunedOld(installer::knownTunedImages[0].Tag);
const std::string kTunedCurrent(installer::knownTunedImages[2].Tag);

// Puts one entry of each kind that must be told apart under a matching name: a file, a folder, a
// link and a FIFO, plus a regular file with the wrong ending.
TEST(ProfilesPlan, OnlyRegularEnvFilesAreGeneratedProfiles) {
  StateRoot fx;
  fx.Write("profiles/generated/a.env", "MODEL=a\n");
  fx.Mkdir("profiles/generated/b.env");
  ASSERT_EQ(::symlink(fx.Path("profiles/generated/a.env").c_str(),
                      fx.Path("profiles/generated/c.env").c_str()),
            0);
  fx.Write("profiles/generated/.env", "MODEL=dot\n");
  fx.Write("profiles/generated/notes.txt", "x\n");
  ASSERT_EQ(::mkfifo(fx.Path("profiles/generated/d.env").c_str(), 0644), 0);
  // Only the two regular files remain. ".env" comes first because "." sorts before "a".
  EXPECT_THAT(listGeneratedProfiles(fx.Path("profiles/generated")), ElementsAre(".env", "a.env"));
  // A folder that cannot be read gives an empty list, not an error.
  EXPECT_TRUE(listGeneratedProfiles(fx.Path("profiles/missing")).empty());
}

TEST(ProfilesPlan, RowsNotesAndTheNothingNote) {
  StateRoot fx;
  // Nothing has been written yet, so this is the smallest plan: the absent marker and the three
  // protected rows.
  CleanupPlan empty = PlanProfiles(Ctx(), fx.Options());
  EXPECT_THAT(Rows(empty),
              ElementsAre(".current_profile: remove - (absent)",
                          "profiles/ (curated): preserve protected (curated profiles outside "
                          "generated/; preserved)",
                          "recipes/: preserve protected (preserved)",
                          "Model data: preserve protected (never removed by profile cleanup)"));
  // The order shows how the list is built: five fixed notes, then the one from the server guard,
  // then the closing note.
  EXPECT_THAT(empty.Notes, ElementsAre("Preview first; nothing is deleted until you confirm.",
                                       "Backups are written before any delete.",
                                       "Only generated profiles and the active marker are removed.",
                                       "Curated profiles outside generated/ are preserved.",
                                       "Host Intel and Docker enablement is preserved.",
                                       std::string(kServersNotChecked),
                                       "Nothing to clean — no generated profiles found."));
  EXPECT_EQ(empty.Gate, "PROFILES");
  // The fixture's fixed time makes the folder name predictable.
  EXPECT_EQ(empty.BackupDir, fx.Path("backups/uninstall-20260105-100000"));

  fx.Write("profiles/generated/qwen.env", "MODEL=q\n");
  fx.Write(".current_profile", fx.Path("profiles/generated/qwen.env") + "\n");
  CleanupPlan plan = PlanProfiles(Ctx(), fx.Options());
  // Profile rows come before the marker, which is why the marker has moved from index 0 to index
  // 1.
  EXPECT_EQ(Rows(plan)[0], "profiles/generated/qwen.env: remove selected (generated profile)");
  EXPECT_EQ(Rows(plan)[1], ".current_profile: remove selected (active-profile marker)");
  EXPECT_EQ(plan.Items[0].Kind, "profile");
  EXPECT_EQ(plan.Items[0].Path, fx.Path("profiles/generated/qwen.env"));
  EXPECT_TRUE(plan.Items[0].Backup);
  EXPECT_TRUE(plan.Items[1].Backup);
  // Without a runner nothing was asked of Docker, and the plan says so.
  EXPECT_EQ(plan.Notes.size(), 6u);
  EXPECT_EQ(plan.Notes.back(), kServersNotChecked);
}

TEST(ProfilesExecute, BacksUpGeneratedProfilesAndLeavesCuratedOnes) {
  StateRoot fx;
  fx.Write("profiles/generated/qwen.env", "MODEL=q\n", 0600);
  fx.Write("profiles/curated.env", "MODEL=c\n");
  fx.Write(".current_profile", fx.Path("profiles/generated/qwen.env") + "\n");
  CleanupOptions opts = fx.Options();
  // Stands in for the user's confirmation: the identities of what a first plan selected.
  // ExecuteProfiles plans again and acts only if the new plan still agrees with them.
  opts.Confirmed = Identities(PlanProfiles(Ctx(), opts).Selected());
  CleanupReport rep = ExecuteProfiles(Ctx(), opts);
  EXPECT_THAT(Rows(rep),
              ElementsAre("profiles/generated/qwen.env: removed (backed up, then removed)",
                          ".current_profile: removed (backed up, then removed)",
                          "profiles/ (curated): protected (curated profiles outside generated/; "
                          "preserved)",
                          "recipes/: protected (preserved)",
                          "Model data: protected (never removed by profile cleanup)"));
  // Backups keep the path relative to the state root, so the profile is found under
  // profiles/generated/ inside the backup folder.
  const std::string b = "backups/uninstall-20260105-100000/";
  EXPECT_EQ(fx.Read(b + "profiles/generated/qwen.env"), "MODEL=q\n");
  EXPECT_EQ(fx.Read(b + ".current_profile"), fx.Path("profiles/generated/qwen.env") + "\n");
  EXPECT_FALSE(fx.Exists("profiles/generated/qwen.env"));
  EXPECT_FALSE(fx.Exists(".current_profile"));
  // The curated file has the same ending but lies one level above generated/, outside the folder
  // that is listed.
  EXPECT_EQ(fx.Read("profiles/curated.env"), "MODEL=c\n");
}

TEST(ProfilesExecute, AProfileGeneratedAfterTheConfirmationKeepsTheRunFromActing) {
  StateRoot fx;
  fx.Write("profiles/generated/qwen.env", "MODEL=q\n", 0600);
  fx.Write(".current_profile", fx.Path("profiles/generated/qwen.env") + "\n");
  CleanupOptions opts = fx.Options();
  opts.Confirmed = Identities(PlanProfiles(Ctx(), opts).Selected());
  // Written after the confirmation, so the fresh plan selects one item nobody agreed to.
  fx.Write("profiles/generated/late.env", "MODEL=l\n");
  CleanupReport rep = ExecuteProfiles(Ctx(), opts);
  const std::string why =
      "the plan changed since the preview (new: profiles/generated/late.env); preview again, then "
      "confirm";
  // One unexpected item holds back the whole run, including the two rows that were confirmed.
  // late.env is first because the listing is in name order.
  EXPECT_THAT(Rows(rep),
              ElementsAre("profiles/generated/late.env: kept (" + why + ")",
                          "profiles/generated/qwen.env: kept (" + why + ")",
                          ".current_profile: kept (" + why + ")",
                          "profiles/ (curated): protected (curated profiles outside generated/; "
                          "preserved)",
                          "recipes/: protected (preserved)",
                          "Model data: protected (never removed by profile cleanup)"));
  EXPECT_EQ(fx.Read("profiles/generated/qwen.env"), "MODEL=q\n");
  EXPECT_EQ(fx.Read("profiles/generated/late.env"), "MODEL=l\n");
  EXPECT_TRUE(fx.Exists(".current_profile"));
  // The refusal comes before any backup is started, so not even the folder is made.
  EXPECT_FALSE(fx.Exists("backups"));
}

TEST(ProfilesExecute, GeneratedFolderLinkedElsewhereIsRefused) {
  StateRoot fx;
  testkit::TempDir outside;
  outside.Write("other.env", "MODEL=o\n");
  fx.Mkdir("profiles");
  // The generated folder itself is the link. lstat on an entry below it still resolves the folder
  // part of the path, so other.env looks like a regular file and the plan selects it; the refusal
  // has to come at execution.
  ASSERT_EQ(::symlink(outside.path().c_str(), fx.Path("profiles/generated").c_str()), 0);
  CleanupOptions opts = fx.Options();
  opts.Confirmed = Identities(PlanProfiles(Ctx(), opts).Selected());
  CleanupReport rep = ExecuteProfiles(Ctx(), opts);
  EXPECT_EQ(rep.Items.at(0).Result, "blocked");
  EXPECT_EQ(outside.Read("other.env"), "MODEL=o\n");
  // Checks that the outside file was not copied into the backup before the row was refused.
  EXPECT_FALSE(sys::PathExists(fx.Path("backups/uninstall-20260105-100000/profiles")));
  EXPECT_TRUE(rep.SafetyViolation);
}

TEST(ModelDataPlan, ModelsThenTheRootThenProtectedRows) {
  StateRoot fx;
  // Without a recorded manifest the uninstall preview blocks this tier, and the rows would be kept
  // instead of selected.
  testing::WriteEmptyManifest(fx);
  // Written in reverse name order on purpose; the expected rows are sorted.
  fx.dir().Write("varnex-models/b__model/model.json", "{}");
  fx.dir().Write("varnex-models/a__model/config.json", "{}");
  // A loose file in the root is no model folder and gets no row. It would matter only later, by
  // keeping the root from being empty.
  fx.dir().Write("varnex-models/stray.txt", "x");
  CleanupPlan plan = PlanModelData(Ctx(), fx.Options());
  EXPECT_THAT(
      Rows(plan),
      ElementsAre("model a__model: model-rm selected (local model directory)",
                  "model b__model: model-rm selected (local model directory)",
                  "model root: root-rm selected (removed only if empty after model cleanup)",
                  "HF cache: preserve protected (never removed)",
                  "profiles/: preserve protected (never removed by model cleanup)"));
  EXPECT_EQ(plan.Items[0].Ref, "a__model");
  EXPECT_EQ(plan.Items[0].Path, fx.Models() + "/a__model");
  EXPECT_FALSE(plan.Items[0].Backup);
  EXPECT_EQ(plan.Items[2].Path, fx.Models());
  EXPECT_EQ(plan.Gate, "MODELDATA");
  EXPECT_EQ(plan.BackupDir, "");
  // Five fixed notes plus the one saying that servers were not checked, as no runner was given.
  EXPECT_EQ(plan.Notes.size(), 6u);
  EXPECT_EQ(plan.Notes.back(), kServersNotChecked);

  // A home without a model root: neither model rows nor a root row, just the two protected ones,
  // so the closing note appears.
  testkit::TempDir empty_home;
  CleanupPlan none = PlanModelData(Ctx(), {.Home = empty_home.path()});
  EXPECT_EQ(none.Items.size(), 2u);
  EXPECT_EQ(none.Notes.back(), "Nothing to clean — no local models found.");
}

TEST(ModelDataPlan, RefusedModelRootsPlanNoModelRows) {
  testkit::TempDir home;
  // If a refused root were scanned anyway, the home directory cases would turn up this folder as a
  // model row.
  home.Write("m__a/config.json", "{}");  // a "model" right in the home directory
  struct Case {
    std::string root;
    std::string reason;
  };
  // Covers a system path, the home directory written out and as "~", the filesystem root, a parent
  // of the home directory and a relative path. The "~" case expects the expanded path in the
  // reason.
  const Case cases[] = {
      {"/usr/share/m", "root \"/usr/share/m\" is a system path (/usr)"},
      {home.path(), "root " + sys::Quote(home.path()) + " is the home directory"},
      {"~", "root " + sys::Quote(home.path()) + " is the home directory"},
      {"/", "root \"/\" is the filesystem root /"},
      {sys::DirName(home.path()), "root " + sys::Quote(sys::DirName(home.path())) +
                                      " holds the home directory " + home.path()},
      {"relative/models", "root \"relative/models\" is not an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    CleanupPlan plan = PlanModelData(Ctx(), {.Home = home.path(), .ModelRoot = c.root});
    // Exactly two rows: no model rows and no root row, even where the root exists on disk.
    EXPECT_THAT(Rows(plan),
                ElementsAre("HF cache: preserve protected (never removed)",
                            "profiles/: preserve protected (never removed by model cleanup)"));
    EXPECT_THAT(plan.Notes, ::testing::Contains("Model root refused: " + c.reason +
                                                "; model data is not touched."));
  }
}

TEST(DockerPlan, ImagesBySafeRemovalPolicy) {
  StateRoot fx;
  // Of the seven images listed, three get a row. The other repository, the eager tag without a
  // base version, the untagged image and the upstream name with an empty tag are dropped in
  // silence.
  FakeRunner read = HostRunner(
      "vllm: 1 windows\n", {"vllm-a|img|exited", "web-foreign|img|running"},
      {"local/llm-scaler-vllm:b8.3.1-eager-v3|2.75MB", "intel/llm-scaler-vllm:0.14.0-b8.3.1|2.75MB",
       "postgres:16|400MB", "local/llm-scaler-vllm:eager-v3|1MB", "<none>:<none>|1MB",
       kTunedOld + "|12GB", "intel/llm-scaler-vllm:|1MB"});
  CleanupOptions opts = fx.Options();
  opts.Read = &read;
  CleanupPlan plan = PlanDocker(Ctx(), opts);
  EXPECT_THAT(
      Rows(plan),
      ElementsAre("container vllm-a: stop selected (exact vllm- container (Varnex-owned))",
                  "container web-foreign: preserve protected (foreign container; never touched)",
                  "image local/llm-scaler-vllm:b8.3.1-eager-v3: image-rm selected (local eager "
                  "image (Varnex-built))",
                  "image " + kTunedOld +
                      ": image-rm selected (known tuned runtime image (Varnex-managed local tag))",
                  "image intel/llm-scaler-vllm:0.14.0-b8.3.1: preserve protected (shared upstream "
                  "image; preserved)"));
  // Index 2, because the two container rows come before the images.
  EXPECT_EQ(plan.Items[2].Ref, "local/llm-scaler-vllm:b8.3.1-eager-v3");
  EXPECT_EQ(plan.Gate, "DOCKER");
  // Docker only, asked once how it answers: no tmux listing.
  EXPECT_THAT(read.calls,
              ElementsAre("look docker", "docker info",
                          "docker ps -a --format {{.ID}}|{{.Names}}|{{.Image}}|{{.State}}",
                          "docker images --format {{.Repository}}:{{.Tag}}|{{.ID}}|{{.Size}}"));
}

TEST(DockerPlan, WithoutRunnerOrDaemonNothingIsListed) {
  StateRoot fx;
  // No runner at all is not treated as a silent Docker: the plan is unblocked and ends with the
  // nothing-to-clean note.
  CleanupPlan no_runner = PlanDocker(Ctx(), fx.Options());
  EXPECT_TRUE(no_runner.Items.empty());
  EXPECT_THAT(
      no_runner.Notes,
      ElementsAre("Preview first; nothing is removed until you confirm.",
                  "Only exact vllm- containers, local eager images and known tuned runtime images.",
                  "Shared upstream images are preserved.",
                  "No prune, system, volume, or network cleanup is run.",
                  "Host Intel and Docker enablement is preserved.",
                  "No Docker runner; container/image discovery skipped.",
                  "Nothing to clean — no Varnex Docker artifacts found."));
  // The fake has a container and a removable image ready, so a listing made despite the failed
  // "docker info" would show up in the rows.
  FakeRunner down = HostRunner("", {"vllm-a|img|running"}, {"local/llm-scaler-vllm:x-eager-v3"});
  down.results["docker info"] = testing::FailResult(1);
  CleanupOptions opts = fx.Options();
  opts.Read = &down;
  CleanupPlan plan = PlanDocker(Ctx(), opts);
  // Nothing is listed because nothing could be: what would have been stands
  // kept, and the tier says it is blocked.
  EXPECT_THAT(Rows(plan),
              ElementsAre("containers (not listed): stop kept (kept while Docker does not answer "
                          "(exited with status 1))",
                          "images (not listed): image-rm kept (kept while Docker does not answer "
                          "(exited with status 1))"));
  EXPECT_EQ(plan.Notes.back(),
            "Blocked: Docker did not answer (exited with status 1), so no container or image can "
            "be seen; nothing is removed until it answers.");
  // Five fixed notes plus the block. The nothing-to-clean note must be missing, since nothing
  // could be seen.
  EXPECT_EQ(plan.Notes.size(), 6u);
}

TEST(DockerPlan, ImageListingParse) {
  // Covers surrounding blanks, an empty line, an untagged image, a line with nothing before the
  // first "|", and a line with no "|" at all.
  EXPECT_THAT(parseImageRefs("  a:1|id|1MB \n\n<none>:<none>|id|1MB\n |id|2MB\nb:2\n"),
              ElementsAre("a:1", "b:2"));
  EXPECT_TRUE(isUpstreamImageRef("intel/llm-scaler-vllm:0.14.0-b8.3.1"));
  EXPECT_FALSE(isUpstreamImageRef("intel/llm-scaler-vllm:"));
  // The prefix must stand at the very start, so the same image with a registry host in front does
  // not match.
  EXPECT_FALSE(isUpstreamImageRef("docker.io/intel/llm-scaler-vllm:1"));
}

TEST(DockerExecute, ContainersGoBeforeImagesAndFailuresDoNotStopTheRun) {
  StateRoot fx;
  FakeRunner read =
      HostRunner("", {"vllm-a|local/llm-scaler-vllm:b8.3.1-eager-v3|exited", "db|pg|running"},
                 {"local/llm-scaler-vllm:b8.3.1-eager-v3|2.75MB", kTunedOld + "|12GB"});
  RecordingCleanupRunner mut;
  // The first image removal fails, to show that the image after it still gets its turn.
  mut.results["docker rmi local/llm-scaler-vllm:b8.3.1-eager-v3"] = testing::FailResult(1);
  CleanupOptions opts = fx.Options();
  opts.Read = &read;
  opts.Mut = &mut;
  opts.Confirmed = Identities(PlanDocker(Ctx(), opts).Selected());
  CleanupReport rep = ExecuteDocker(Ctx(), opts);
  // The container is removed first, since it was created from the image that is removed next.
  EXPECT_THAT(mut.calls,
              ElementsAre("docker rm -f vllm-a", "docker rmi local/llm-scaler-vllm:b8.3.1-eager-v3",
                          "docker rmi " + kTunedOld));
  // The two removed are the container and the tuned image; the failed one is the eager image, and
  // the protected one is the foreign container "db".
  EXPECT_EQ(rep.Removed, 2);
  EXPECT_EQ(rep.Failed, 1);
  EXPECT_EQ(rep.Protected, 1);
  EXPECT_EQ(rep.Notes.front(), "Some items failed; nothing failed was reported removed.");
}

TEST(SystemPlan, FixedRowsAndNotesWithoutAGate) {
  // The home path need not exist, as this plan reads nothing from disk.
  CleanupPlan plan = PlanSystem({.Home = "/h"});
  EXPECT_THAT(Rows(plan),
              ElementsAre("Docker engine: preserve protected (host enablement; never removed)",
                          "docker group / user membership: preserve protected (host enablement; "
                          "never changed)",
                          "Intel GPU driver / runtime stack: preserve protected (host enablement; "
                          "never removed)",
                          "apt/dpkg system packages: preserve protected (host enablement; never "
                          "removed)",
                          "systemd units: preserve protected (host enablement; never touched)",
                          "firmware, kernel, Mesa, Level Zero, oneAPI: preserve protected (host "
                          "enablement; never removed)"));
  EXPECT_EQ(plan.Items[1].Kind, "group");
  EXPECT_EQ(plan.Items[4].Kind, "systemd-unit");
  EXPECT_EQ(plan.Notes.size(), 6u);
  EXPECT_EQ(plan.Notes.front(), "Read-only notice — this screen removes nothing.");
  // With nothing to confirm there is no gate word, unlike the other tiers tested here.
  EXPECT_EQ(plan.Gate, "");
  EXPECT_FALSE(plan.HasWork());
}

}  // namespace tiers_more_test
}  // namespace
}  // namespace varnex::uninstaller

namespace varnex::uninstaller {
namespace {
namespace tiers_more_test {

using testing::FakeModelDeleteRunner;

TEST(ModelDataExecute, ModelsGoThenTheRootStaysWhenSomethingIsLeft) {
  StateRoot fx;
  testing::WriteEmptyManifest(fx);
  fx.dir().Write("varnex-models/a__m/model.safetensors", "w");
  fx.dir().Write("varnex-models/b__m/model.json", "{}");
  // Not part of any model, so it survives the removals and keeps the root from being empty.
  fx.dir().Write("varnex-models/README", "mine");
  FakeModelDeleteRunner utility;
  CleanupOptions opts = fx.Options();
  opts.ModelDelete = &utility;
  opts.Image = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
  opts.Confirmed = Identities(PlanModelData(Ctx(), opts).Selected());
  CleanupReport rep = ExecuteModelData(Ctx(), opts);
  // A root that is not empty is reported as skipped, not as failed: leaving it is the intended
  // result.
  EXPECT_THAT(Rows(rep), ElementsAre("model a__m: removed (model directory removed)",
                                     "model b__m: removed (model directory removed)",
                                     "model root: skipped (not empty; preserved)",
                                     "HF cache: protected (never removed)",
                                     "profiles/: protected (never removed by model cleanup)"));
  EXPECT_FALSE(sys::PathExists(fx.Models() + "/a__m"));
  EXPECT_TRUE(sys::PathExists(fx.Models() + "/README"));
  // The utility container is only for removals that fail on permissions; here the plain removal
  // was enough.
  EXPECT_TRUE(utility.calls.empty());
  EXPECT_EQ(rep.BackupPath, "");
}

TEST(ModelDataExecute, AModelDownloadedAfterTheConfirmationKeepsTheRunFromActing) {
  StateRoot fx;
  testing::WriteEmptyManifest(fx);
  fx.dir().Write("varnex-models/a__m/model.safetensors", "w");
  CleanupOptions opts = fx.Options();
  opts.Confirmed = Identities(PlanModelData(Ctx(), opts).Selected());
  // Appears after the confirmation, so the fresh plan has one model more than was agreed to.
  fx.dir().Write("varnex-models/c__late/model.json", "{}");
  CleanupReport rep = ExecuteModelData(Ctx(), opts);
  const std::string why =
      "the plan changed since the preview (new: model c__late); preview again, then confirm";
  // The confirmed model and the root are kept as well. Had only the new model been held back, a__m
  // would already be gone.
  EXPECT_THAT(Rows(rep),
              ElementsAre("model a__m: kept (" + why + ")", "model c__late: kept (" + why + ")",
                          "model root: kept (" + why + ")", "HF cache: protected (never removed)",
                          "profiles/: protected (never removed by model cleanup)"));
  EXPECT_TRUE(sys::PathExists(fx.Models() + "/a__m/model.safetensors"));
  EXPECT_TRUE(sys::PathExists(fx.Models() + "/c__late/model.json"));
}

TEST(ModelDataExecute, EmptyRootIsRemovedAndVanishedModelsFail) {
  StateRoot fx;
  testing::WriteEmptyManifest(fx);
  // An empty root with no models, so the root row is the only selected one.
  fx.dir().Mkdir("varnex-models");
  CleanupOptions opts = fx.Options();
  CleanupPlan plan = PlanModelData(Ctx(), opts);
  EXPECT_THAT(
      Rows(plan),
      ElementsAre("model root: root-rm selected (removed only if empty after model cleanup)",
                  "HF cache: preserve protected (never removed)",
                  "profiles/: preserve protected (never removed by model cleanup)"));
  opts.Confirmed = Identities(plan.Selected());
  CleanupReport rep = ExecuteModelData(Ctx(), opts);
  EXPECT_EQ(Rows(rep)[0], "model root: removed (empty model root removed)");
  EXPECT_FALSE(sys::PathExists(fx.Models()));

  // A model that disappears between the plan and its turn fails, and the
  // root, not empty, stays.
  fx.dir().Write("varnex-models/a__m/model.json", "{}");
  fx.dir().Write("varnex-models/keep", "k");
  opts.Confirmed = Identities(PlanModelData(Ctx(), opts).Selected());
  // The plan is made before the model disappears and goes straight to executePlan.
  // ExecuteModelData would plan again, find the model missing and never reach the failure tested
  // here.
  CleanupPlan fresh = PlanModelData(Ctx(), opts);
  ASSERT_TRUE(sys::RemovePath(fx.Models() + "/a__m/model.json").ok());
  ASSERT_TRUE(sys::RemovePath(fx.Models() + "/a__m").ok());
  rep = executePlan(Ctx(), opts, fresh);
  EXPECT_EQ(rep.Items[0].Result, "failed");
  EXPECT_THAT(rep.Items[0].Reason, ::testing::StartsWith("remove refused: "));
  // The failed model does not end the run: the root still gets its turn and stays because of the
  // file "keep".
  EXPECT_EQ(Rows(rep)[1], "model root: skipped (not empty; preserved)");
}

// Checks the refusal at execution separately from the one at planning, by handing executePlan rows
// the planner would not have made.
TEST(ModelDataExecute, RefusedRootsAreNeverTouched) {
  StateRoot fx;
  fx.dir().Write("projects/notes.txt", "precious");
  FakeModelDeleteRunner utility;
  for (const std::string& root : {std::string("/usr/share/m"), fx.Home()}) {
    SCOPED_TRACE(root);
    CleanupOptions opts = fx.Options();
    opts.ModelRoot = root;
    opts.ModelDelete = &utility;
    opts.Image = "img:1";
    // The plan offers nothing; a confirmed set naming the root or a folder
    // under it is refused at execution all the same.
    CleanupPlan plan = newPlan(installer::kTierModelData, opts);
    PlanItem model;
    model.Kind = "model";
    model.Label = "model projects";
    // For the home directory this names the folder that really exists, so a missing refusal would
    // delete it.
    model.Path = sys::JoinPath(root, "projects");
    model.Ref = "projects";
    model.Operation = std::string(kOpModelRm);
    model.Selected = true;
    PlanItem root_row;
    root_row.Kind = "dir";
    root_row.Label = "model root";
    root_row.Path = root;
    root_row.Operation = std::string(kOpRootRm);
    root_row.Selected = true;
    plan.Items = {model, root_row};
    // The rows are confirmed like real ones, so the block cannot come from a missing confirmation.
    opts.Confirmed = Identities(plan.Selected());
    CleanupReport rep = executePlan(Ctx(), opts, plan);
    EXPECT_EQ(rep.Items[0].Result, "blocked");
    EXPECT_EQ(rep.Items[1].Result, "blocked");
    EXPECT_THAT(rep.Items[1].Reason, ::testing::StartsWith("model root refused: root "));
    EXPECT_TRUE(rep.SafetyViolation);
    // The normal road with the same options: the fresh plan offers nothing under a refused root,
    // so nothing is removed.
    EXPECT_EQ(ExecuteModelData(Ctx(), opts).Removed, 0);
  }
  EXPECT_EQ(fx.dir().Read("projects/notes.txt"), "precious");
  EXPECT_TRUE(utility.calls.empty());
}

TEST(ModelDataExecute, RootRowForAnotherPathIsBlocked) {
  StateRoot fx;
  testkit::TempDir other;
  CleanupOptions opts = fx.Options();
  CleanupPlan plan = newPlan(installer::kTierModelData, opts);
  PlanItem r;
  r.Kind = "dir";
  r.Label = "model root";
  // Carries the root's label and operation but another path, so only a comparison of paths can
  // tell it apart.
  r.Path = other.path();
  r.Operation = std::string(kOpRootRm);
  r.Selected = true;
  plan.Items = {r};
  opts.Confirmed = Identities(plan.Selected());
  CleanupReport rep = executePlan(Ctx(), opts, plan);
  EXPECT_EQ(Rows(rep)[0], "model root: blocked (not the model root; refused)");
  // The other folder is empty and could have been removed, so its survival shows that the path was
  // checked.
  EXPECT_TRUE(sys::IsDir(other.path()));
}

// chattr +i makes a removal fail with EPERM even for root; file systems that
// do not support the flag skip this test.
bool Immutable(const std::string& path, bool on) {
  return testkit::RunCmd({"chattr", on ? "+i" : "-i", path}).status == 0;
}

TEST(ModelDataExecute, PermissionErrorsGoThroughTheUtilityContainer) {
  StateRoot fx;
  testing::WriteEmptyManifest(fx);
  fx.dir().Write("varnex-models/a__m/model.json", "{}");
  // Entries cannot be removed from an immutable folder, so "weights" pins this folder, and with it
  // the model, against plain removal.
  const std::string stuck = fx.dir().Mkdir("varnex-models/a__m/locked");
  fx.dir().Write("varnex-models/a__m/locked/weights", "w");
  if (!Immutable(stuck, true)) GTEST_SKIP() << "chattr +i is not available here";
  // Clears the flags on every way out, including an ASSERT that returns early; otherwise the
  // temporary folder could not be deleted. It is declared after fx and so is destroyed before it.
  struct Unlock {
    std::string a, b;
    ~Unlock() {
      Immutable(a, false);
      Immutable(b, false);
    }
  } unlock{stuck, fx.Home()};
  FakeModelDeleteRunner utility;
  // The container runs as root with the flag cleared: it removes what the
  // plain removal could not.
  utility.act = [&](const std::vector<std::string>& args) {
    Immutable(stuck, false);
    Immutable(fx.Home(), false);
    for (const auto& a : args) {
      // "DEL_SLUG=" is nine characters long, so substr(9) leaves the folder name: "DEL_SLUG=a__m"
      // gives "a__m".
      if (a.starts_with("DEL_SLUG="))
        testkit::RunCmd({"rm", "-rf", fx.Models() + "/" + a.substr(9)});
      // rmdir removes only an empty folder, so the fake cannot take a root that still holds
      // something.
      if (a.starts_with("DEL_ROOT=")) testkit::RunCmd({"rmdir", fx.Models()});
    }
    return testing::OkResult("");
  };
  CleanupOptions opts = fx.Options();
  opts.ModelDelete = &utility;
  opts.Image = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
  opts.Confirmed = Identities(PlanModelData(Ctx(), opts).Selected());
  CleanupReport rep = ExecuteModelData(Ctx(), opts);
  EXPECT_EQ(Rows(rep)[0],
            "model a__m: removed (model directory removed (permission repaired via utility "
            "container))");
  // One call in all: the model needed the container, while the root could then be removed
  // directly, which is why its row below mentions no repair.
  ASSERT_EQ(utility.calls.size(), 1u);
  EXPECT_THAT(utility.calls[0], ::testing::Contains("DEL_SLUG=a__m"));
  EXPECT_EQ(Rows(rep)[1], "model root: removed (empty model root removed)");

  // An empty root whose parent refuses the removal.
  fx.dir().Mkdir("varnex-models");
  // Removing a folder changes its parent, so the flag goes on the home directory this time and the
  // empty root itself stays unlocked.
  ASSERT_TRUE(Immutable(fx.Home(), true));
  opts.Confirmed = Identities(PlanModelData(Ctx(), opts).Selected());
  rep = ExecuteModelData(Ctx(), opts);
  EXPECT_EQ(Rows(rep)[0],
            "model root: removed (empty model root removed (permission repaired via utility "
            "container))");
  EXPECT_FALSE(sys::PathExists(fx.Models()));
}

}  // namespace tiers_more_test
}  // namespace
}  // namespace varnex::uninstaller
