/*
 * Checks the runtime and app-state tiers against a fixture state root and scripted runners. A plan
 * test renders the plan to text rows and compares them in order, so both the wording and the
 * position of a row are pinned. An execute test first plans, hands the identities of the selected
 * items back as Confirmed, and then executes. Execution plans afresh and holds that second plan
 * against the confirmation, which is why several tests change the host or the state root between
 * the two steps. Read supplies the listings and Mut records the commands that change something, so
 * an empty Mut log proves no container or session was touched.
 */
#include "internal/uninstaller/tiers_runtime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/sys/files.hpp"
#include "internal/uninstaller/fakes_test.hpp"
#include "internal/uninstaller/serving_guard.hpp"

namespace varnex::uninstaller {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace tiers_runtime_test {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeRunner;
using testing::HostRunner;
using testing::RecordingCleanupRunner;
using testing::Rows;
using testing::StateRoot;

// Every call starts a new ten-second deadline, so a test that plans and then executes does not
// spend one budget on both.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(10s); }

// The notes a runtime plan opens with, in order. A plan with work, read through a runner, carries
// exactly these; the other cases append their closing note with With.
const std::vector<std::string> kRuntimeNotes = {
    "Preview first; nothing is stopped until you confirm.",
    "Only Varnex-owned containers / the 'vllm' session are touched.",
    "Foreign port owners and arbitrary processes are never touched.",
    "Docker images, model data, and HF cache are not touched."};

// The rows after the containers and the session when no log pointer exists: three absent pointers,
// shown unselected by the "-", then the three protected rows. A test that writes a pointer spells
// its rows out instead.
const std::vector<std::string> kRuntimeTail = {
    "logs/current.log: remove - (absent)",
    "logs/last_launch.env: remove - (absent)",
    "logs/last_launch_command.txt: remove - (absent)",
    "Docker images: preserve protected (never removed by runtime cleanup)",
    "Model data: preserve protected (never removed)",
    "HF cache: preserve protected (never removed)"};

// The head is taken by value, so a shared constant such as kRuntimeNotes can be passed as head and
// stays unchanged for the next test.
std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Wraps the records in a document of schema version 1, the one these tests expect to be honoured.
// The test of a rejected manifest writes its text by hand for that reason.
std::string Manifest(const std::string& artifacts) {
  return R"({"schemaVersion": 1, "artifacts": [)" + artifacts + "]}";
}

// Without a manifest the container name alone decides: vllm-qwen is selected for stopping, while
// postgres gets a protected row. The window names in the session row come from the fake's window
// listing, and the session is closed whole because both windows count as varnex's own.
TEST(RuntimePlan, NamesDecideOwnershipWithoutAManifest) {
  StateRoot fx;
  FakeRunner read = HostRunner(
      "vllm: 2 windows (created Mon Dec 14 13:37:44 2026)\n",
      {"vllm-qwen|intel/llm-scaler-vllm:0.14.0-b8.3.1|running", "postgres|postgres:16|running"});
  CleanupOptions opts = fx.Options();
  opts.Read = &read;
  CleanupPlan plan = PlanRuntime(Ctx(), opts);
  EXPECT_THAT(Rows(plan),
              ElementsAreArray(With(
                  {"container vllm-qwen: stop selected (name matches Varnex/vLLM naming policy)",
                   "container postgres: preserve protected (foreign container; never touched)",
                   "tmux session: vllm: close selected (Varnex session (policy-owned); windows: "
                   "shell, vllm-server)"},
                  kRuntimeTail)));
  // Containers and sessions are identified by Ref and leave Path empty; a file row is identified
  // by its Path under the state root.
  EXPECT_EQ(plan.Items[0].Ref, "vllm-qwen");
  EXPECT_EQ(plan.Items[0].Path, "");
  EXPECT_EQ(plan.Items[2].Ref, "vllm");
  EXPECT_EQ(plan.Items[3].Path, fx.Path("logs/current.log"));
  EXPECT_EQ(plan.Notes, kRuntimeNotes);
  EXPECT_EQ(plan.Gate, "RUNTIME");
  // The runtime tier makes no backup, so its plan names no backup directory.
  EXPECT_EQ(plan.BackupDir, "");
  // Read-only: the listings only.
  EXPECT_THAT(
      read.calls,
      ElementsAre("look tmux", "tmux ls", testing::kListWindows, "look docker", "docker info",
                  "docker ps -a --format {{.ID}}|{{.Names}}|{{.Image}}|{{.State}}"));
}

TEST(RuntimePlan, ManifestRecordsComeFirstOnceEach) {
  StateRoot fx;
  // Five records give two container rows and one session. The name and the ref spelling of vllm-a
  // collapse into one, the record with neither is dropped, and my_server keeps a row but is not
  // selected, since being recorded does not override the naming policy.
  fx.Write("install-manifest.json",
           Manifest(R"({"kind":"docker-container","name":"vllm-a","tier":1},
                       {"kind":"docker-container","ref":"vllm-a","tier":1},
                       {"kind":"docker-container","name":"my_server","tier":1},
                       {"kind":"docker-container","tier":1},
                       {"kind":"tmux-session","ref":"vllm","tier":1})"));
  fx.Write("logs/current.log", "served\n");
  // vllm-a is both recorded and listed yet gets one row, and it is selected although it has
  // exited, so the state column does not decide. my_server shows up a second time as a foreign
  // container because its name fails the policy there too.
  FakeRunner read =
      HostRunner("vllm: 1 windows\nvllm-dev: 1 windows\n",
                 {"vllm-a|img|exited", "my_server|img|running", "vllm-b|img|running"});
  CleanupOptions opts = fx.Options();
  opts.Read = &read;
  CleanupPlan plan = PlanRuntime(Ctx(), opts);
  EXPECT_THAT(
      Rows(plan),
      ElementsAre(
          "container vllm-a: stop selected (manifest-recorded Varnex container)",
          "container my_server: stop - (name outside Varnex naming policy; not auto-removable)",
          "container vllm-b: stop selected (name matches Varnex/vLLM naming policy)",
          "container my_server: preserve protected (foreign container; never touched)",
          "tmux session: vllm: close selected (manifest-recorded Varnex session; windows: shell, "
          "vllm-server)",
          "logs/current.log: remove selected (transient runtime log pointer)",
          "logs/last_launch.env: remove - (absent)",
          "logs/last_launch_command.txt: remove - (absent)",
          "Docker images: preserve protected (never removed by runtime cleanup)",
          "Model data: preserve protected (never removed)",
          "HF cache: preserve protected (never removed)"));
}

TEST(RuntimePlan, InvalidManifestRecordsNothing) {
  StateRoot fx;
  // The record itself has the same shape as one accepted above; the schema version 2 alone makes
  // the whole manifest count for nothing, so vllm-a must not appear in the rows.
  fx.Write(
      "install-manifest.json",
      R"({"schemaVersion": 2, "artifacts": [{"kind":"docker-container","name":"vllm-a","tier":1}]})");
  FakeRunner read = HostRunner("", {});
  CleanupOptions opts = fx.Options();
  opts.Read = &read;
  CleanupPlan plan = PlanRuntime(Ctx(), opts);
  EXPECT_THAT(Rows(plan), ElementsAreArray(kRuntimeTail));
  EXPECT_EQ(plan.Notes,
            With(kRuntimeNotes, {"Nothing to clean — no Varnex runtime artifacts found."}));
}

TEST(RuntimePlan, DiscoveryFailuresAreSilentAndNoRunnerIsNoted) {
  // One state root serves all the cases, which works because planning writes nothing to it.
  StateRoot fx;
  struct Case {
    const char* what;
    FakeRunner read;
    bool with_runner;
    bool blocked;  ///< Docker is there but answers neither way, or fails its listing
    std::string why = "docker exited with status 1";  ///< Docker's words when blocked
  };
  FakeRunner missing;  // neither tmux nor docker found
  FakeRunner down = HostRunner("", {"vllm-a|img|running"});
  // Overrides the direct answer alone. The docker group route is then tried and ends at the
  // missing sg, so the words reported are those of this first failure.
  down.results["docker info"] = testing::FailResult(1, "docker exited with status 1");
  FakeRunner ps_fails = HostRunner("", {});
  // With its scripted answer erased, the listing fails with the fake's own "not scripted" text,
  // which must then surface as Docker's words in both the kept row and the note.
  ps_fails.results.erase("docker ps -a --format " + std::string(installer::kContainerListFormat));
  // The runners are copied into the cases, so calls are recorded in cases[n].read and not in the
  // variables above.
  Case cases[] = {{"no tools", missing, true, false},
                  {"daemon down, tmux server not running", down, true, true},
                  // "docker info" answered, the listing did not: not seen, so
                  // not "nothing to clean".
                  {"listing fails", ps_fails, true, true,
                   "the container listing failed: not scripted: docker ps -a --format " +
                       std::string(installer::kContainerListFormat)},
                  {"no runner", FakeRunner{}, false, false}};
  // The reference matters: opts.Read points into the case itself, and the call log checked after
  // the loop would stay empty if c were a copy.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    CleanupOptions opts = fx.Options();
    if (c.with_runner) opts.Read = &c.read;
    CleanupPlan plan = PlanRuntime(Ctx(), opts);
    // What Docker would have listed stands as a kept row, not as nothing.
    std::vector<std::string> rows = kRuntimeTail;
    if (c.blocked) {
      rows.insert(
          rows.begin(),
          "containers (not listed): stop kept (kept while Docker does not answer (" + c.why + "))");
    }
    EXPECT_THAT(Rows(plan), ElementsAreArray(rows));
    std::vector<std::string> notes = kRuntimeNotes;
    // The missing runner adds its note before the closing one, and the plan still counts as having
    // nothing to clean instead of being blocked.
    if (!c.with_runner) notes.push_back("No runtime runner; container/session discovery skipped.");
    // A daemon that answers neither way, or a listing that failed, blocks the
    // tier; nothing else does.
    notes.push_back(c.blocked ? "Blocked: Docker did not answer (" + c.why +
                                    "), so no container of the runtime can be seen; nothing is "
                                    "stopped, closed or removed until it answers."
                              : "Nothing to clean — no Varnex runtime artifacts found.");
    EXPECT_EQ(plan.Notes, notes);
  }
  // "docker ps" runs only once "docker info" answered, directly or through
  // the docker group (no sg on this host).
  EXPECT_THAT(cases[1].read.calls,
              ElementsAre("look tmux", "tmux ls", "look docker", "docker info", "look sg"));
}

TEST(RuntimePlan, ContainerNamesAndSessionLines) {
  // Four lines are dropped or trimmed on purpose: the blank line and "only" have no second field,
  // "c||img|x" has a blank one, and " postgres " loses its padding.
  EXPECT_THAT(parseContainerNames("a|vllm-a|img|running\n\n  b| postgres |img|exited  \nonly\n"
                                  "c||img|x\n"),
              ElementsAre("vllm-a", "postgres"));
  struct Case {
    std::string out;
    bool session;
  };
  // The text before the first colon must equal "vllm" after trimming, so "vllm-dev" and "vllmx"
  // fail, while an indented "vllm" on a second line still counts.
  const Case cases[] = {
      {"vllm: 2 windows (created Mon Dec 14 13:37:44 2026)\n", true},
      {"vllm-dev: 1 windows\n", false},
      {"other: 1 windows\n  vllm: 1 windows\n", true},
      {"vllmx: 1 windows\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasVllmSession(c.out), c.session) << c.out;
  // "vllm-" has nothing after the prefix and "vllm-é" holds a character outside ASCII, so both are
  // foreign despite the prefix. The third name shows that dots, digits and underscores are
  // accepted.
  FakeRunner read =
      HostRunner("", {"vllm-|img|running", "vllm-é|img|running", "vllm-ok.1_a|img|running"});
  runtimeNames found = discoverRuntimeNames(Ctx(), &read);
  EXPECT_THAT(found.Owned, ElementsAre("vllm-ok.1_a"));
  EXPECT_THAT(found.Foreign, ElementsAre("vllm-", "vllm-é"));
  EXPECT_FALSE(found.Session);
}

TEST(RuntimeExecute, RemovesExactlyTheConfirmedContainersAndSession) {
  StateRoot fx;
  fx.Write("logs/current.log", "served\n");
  fx.Write("logs/last_launch.env", "MODEL=x\n");
  // This file sits beside the log pointers but belongs to no row of the plan, so it has to survive
  // the run.
  fx.Write("logs/last_launch_profile_path.txt", "/p\n");
  FakeRunner read =
      HostRunner("vllm: 2 windows\n", {"vllm-qwen|img|running", "postgres|postgres:16|running"});
  RecordingCleanupRunner mut;
  CleanupOptions opts = fx.Options();
  opts.Read = &read;
  opts.Mut = &mut;
  opts.Confirmed = Identities(PlanRuntime(Ctx(), opts).Selected());
  CleanupReport rep = ExecuteRuntime(Ctx(), opts);
  // The container goes before the session. The "=" makes tmux match the session name exactly;
  // without it, a target may also match by prefix, and a session such as "vllm-dev" could be hit.
  EXPECT_THAT(mut.calls, ElementsAre("docker rm -f vllm-qwen", "tmux kill-session -t =vllm"));
  EXPECT_THAT(
      Rows(rep),
      ElementsAre("container vllm-qwen: removed (container removed)",
                  "container postgres: protected (foreign container; never touched)",
                  "tmux session: vllm: removed (session closed)",
                  "logs/current.log: removed (removed)", "logs/last_launch.env: removed (removed)",
                  "logs/last_launch_command.txt: skipped (absent)",
                  "Docker images: protected (never removed by runtime cleanup)",
                  "Model data: protected (never removed)", "HF cache: protected (never removed)"));
  EXPECT_FALSE(fx.Exists("logs/current.log"));
  EXPECT_TRUE(fx.Exists("logs/last_launch_profile_path.txt"));
  EXPECT_EQ(rep.BackupPath, "");
  EXPECT_FALSE(fx.Exists("backups"));
  // Four removed: the container, the session and the two pointers that existed. The absent pointer
  // is skipped and adds to neither count; the four protected are postgres and the three fixed
  // rows.
  EXPECT_EQ(rep.Removed, 4);
  EXPECT_EQ(rep.Protected, 4);
}

TEST(RuntimeExecute, AContainerThatAppearedAfterThePlanKeepsTheRunFromActing) {
  StateRoot fx;
  FakeRunner read = HostRunner("", {"vllm-a|img|running"});
  RecordingCleanupRunner mut;
  CleanupOptions opts = fx.Options();
  opts.Read = &read;
  opts.Mut = &mut;
  opts.Confirmed = Identities(PlanRuntime(Ctx(), opts).Selected());
  // Between the confirmation and the execution another container and the
  // session come up.
  read = HostRunner("vllm: 1 windows\n", {"vllm-a|img|running", "vllm-new|img|running"});
  CleanupReport rep = ExecuteRuntime(Ctx(), opts);
  // Nothing is done, not even what was confirmed: the user is told what
  // changed and to look again.
  EXPECT_TRUE(mut.calls.empty());
  const std::string why =
      "the plan changed since the preview (new: container vllm-new, tmux session: vllm); preview "
      "again, then confirm";
  // vllm-a was confirmed and has not changed, yet it is kept with the same reason as the
  // newcomers: one unconfirmed item holds back the whole run.
  EXPECT_EQ(Rows(rep)[0], "container vllm-a: kept (" + why + ")");
  EXPECT_EQ(Rows(rep)[1], "container vllm-new: kept (" + why + ")");
  EXPECT_EQ(Rows(rep)[2], "tmux session: vllm: kept (" + why + ")");
  EXPECT_EQ(SummarizeRun(rep.Items).State, RunState::kBlocked);
}

// No Read is set, so discovery is skipped and the log pointer is the only work.
TEST(RuntimeExecute, SecondRunFindsNothingLeft) {
  StateRoot fx;
  fx.Write("logs/current.log", "served\n");
  RecordingCleanupRunner mut;
  CleanupOptions opts = fx.Options();
  opts.Mut = &mut;
  opts.Confirmed = Identities(PlanRuntime(Ctx(), opts).Selected());
  EXPECT_EQ(ExecuteRuntime(Ctx(), opts).Notes.front(), "Cleanup completed.");
  // The confirmation still names the pointer that the first run removed. A confirmed item that has
  // gone missing does not count as a changed plan; in these tests it is a new item that blocks.
  CleanupReport again = ExecuteRuntime(Ctx(), opts);
  EXPECT_EQ(again.Removed, 0);
  EXPECT_EQ(again.Notes.front(), "Nothing to clean; everything was already done.");
  // Both runs leave this empty, because files are not removed through the command runner.
  EXPECT_TRUE(mut.calls.empty());
}

// The closing rows of an app-state plan. They follow seven state-file rows, so they take the
// indexes 7 to 11.
const std::vector<std::string> kAppStatePreserved = {
    "profiles/: preserve protected (preserved; not deleted in this slice)",
    "profiles/generated/: preserve protected (preserved; not deleted in this slice)",
    "recipes/: preserve protected (preserved; not deleted in this slice)",
    "model root: preserve protected (preserved; not deleted in this slice)",
    "hf-cache: preserve protected (preserved; not deleted in this slice)"};

TEST(AppStatePlan, EmptyStateRootHasNoWork) {
  StateRoot fx;
  CleanupPlan plan = PlanAppState(Ctx(), fx.Options());
  EXPECT_THAT(
      Rows(plan),
      ElementsAreArray(With(
          {"hardware.env: remove - (absent)", ".current_profile: remove - (absent)",
           "cache/images/: remove - (absent)", "logs/: remove - (absent)",
           "cache/: remove - (absent)", "config.env: backup protected (absent; nothing to back up)",
           "install-manifest.json: backup protected (absent; nothing to back up)"},
          kAppStatePreserved)));
  // Rows that are absent or protected are no work, so a plan full of them still reports none.
  EXPECT_FALSE(plan.HasWork());
  // The directory is named even when nothing will be copied. Its stamp comes from the fixture's
  // options, which lets the tests spell the path out.
  EXPECT_EQ(plan.BackupDir, fx.Path("backups/uninstall-20260105-100000"));
  EXPECT_EQ(plan.Notes.back(), "Nothing to clean — no removable app-state found.");
  // Index 8 is the second preserved row and index 10 the fourth, the model root, whose path is the
  // fixture's model directory and not a name under the state root.
  EXPECT_EQ(plan.Items[8].Path, fx.Path("profiles/generated"));
  EXPECT_EQ(plan.Items[10].Path, fx.Models());
  EXPECT_EQ(plan.Items[10].Kind, "model");
}

// A file that is merely copied counts as work: the run completes with one backup and no removal,
// and the original keeps its content.
TEST(AppStateExecute, OnlyConfigEnvIsStillWork) {
  StateRoot fx;
  fx.Write("config.env", "MODEL_ROOT_HOST=/m\n");
  CleanupOptions opts = fx.Options();
  CleanupPlan plan = PlanAppState(Ctx(), opts);
  ASSERT_TRUE(plan.HasWork());
  EXPECT_EQ(plan.Notes.size(), 5u);
  // No Read runner was given, so the plan cannot tell whether a server runs; it says so in its
  // last note and stays executable.
  EXPECT_EQ(plan.Notes.back(), kServersNotChecked);
  opts.Confirmed = Identities(plan.Selected());
  CleanupReport rep = ExecuteAppState(Ctx(), opts);
  EXPECT_EQ(rep.BackedUp, 1);
  EXPECT_EQ(rep.Removed, 0);
  EXPECT_EQ(rep.Notes.front(), "Cleanup completed.");
  EXPECT_EQ(fx.Read("config.env"), "MODEL_ROOT_HOST=/m\n");
  EXPECT_EQ(fx.Read("backups/uninstall-20260105-100000/config.env"), "MODEL_ROOT_HOST=/m\n");
}

TEST(AppStateExecute, CacheWithStagingStaysAndRunsTwiceSafely) {
  StateRoot fx;
  fx.Write("hardware.env", "CARDS=2\n");
  fx.Write("cache/images/img.env", "QUANTIZATION_LIST=fp8\n");
  // This file lies under cache/ but outside cache/images/, so removing the images does not empty
  // the cache directory, and the later cache/ row must be skipped.
  fx.Write("cache/r2-images/archive.tar.gz.part", "partial");
  fx.Write("logs/archive/model-download-1.log", "dl\n");
  fx.Write("config.env", "MODEL_ROOT_HOST=/m\n");
  fx.Write("install-manifest.json", "{}");
  fx.Write("profiles/generated/a.env", "MODEL=x\n");
  CleanupOptions opts = fx.Options();
  opts.Confirmed = Identities(PlanAppState(Ctx(), opts).Selected());
  CleanupReport rep = ExecuteAppState(Ctx(), opts);
  EXPECT_THAT(
      Rows(rep),
      ElementsAreArray(With(
          {"hardware.env: removed (backed up, then removed)", ".current_profile: skipped (absent)",
           "cache/images/: removed (backed up, then removed)",
           "logs/: removed (backed up, then removed)", "cache/: skipped (not empty; preserved)",
           "config.env: backed-up (preserved; copied to backup)",
           "install-manifest.json: backed-up (preserved; copied to backup)"},
          {"profiles/: protected (preserved; not deleted in this slice)",
           "profiles/generated/: protected (preserved; not deleted in this slice)",
           "recipes/: protected (preserved; not deleted in this slice)",
           "model root: protected (preserved; not deleted in this slice)",
           "hf-cache: protected (preserved; not deleted in this slice)"})));
  EXPECT_TRUE(fx.Exists("cache/r2-images/archive.tar.gz.part"));
  EXPECT_TRUE(fx.Exists("profiles/generated/a.env"));
  const std::string b = "backups/uninstall-20260105-100000/";
  EXPECT_EQ(fx.Read(b + "cache/images/img.env"), "QUANTIZATION_LIST=fp8\n");
  EXPECT_EQ(fx.Read(b + "logs/archive/model-download-1.log"), "dl\n");
  // Five rows end with the result "protected", so this count takes in more than the rows that read
  // that way.
  EXPECT_EQ(rep.Protected, 7);

  // The second run with the same stamp finds the removed files absent and
  // copies the two preserved files again over the first copies.
  fx.Write("config.env", "MODEL_ROOT_HOST=/n\n");
  // The first confirmation is reused. The items it names that are now gone become skipped rows and
  // do not block the run.
  CleanupReport again = ExecuteAppState(Ctx(), opts);
  EXPECT_EQ(again.Removed, 0);
  EXPECT_EQ(again.BackedUp, 2);
  EXPECT_EQ(again.Notes.front(), "Cleanup completed.");
  EXPECT_EQ(Rows(again)[0], "hardware.env: skipped (absent)");
  // The value changed from /m to /n between the runs, so this tells a fresh copy from one left
  // over from the first run.
  EXPECT_EQ(fx.Read(b + "config.env"), "MODEL_ROOT_HOST=/n\n");
}

// At preview time cache/ still holds the images, and it is selected all the same. It can go
// because its row (index 4) is handled after that of cache/images/ (index 2), which leaves it
// empty.
TEST(AppStateExecute, EmptyCacheGoesAfterItsImages) {
  StateRoot fx;
  fx.Write("cache/images/img.env", "x\n");
  CleanupOptions opts = fx.Options();
  opts.Confirmed = Identities(PlanAppState(Ctx(), opts).Selected());
  CleanupReport rep = ExecuteAppState(Ctx(), opts);
  EXPECT_EQ(Rows(rep)[2], "cache/images/: removed (backed up, then removed)");
  EXPECT_EQ(Rows(rep)[4], "cache/: removed (backed up, then removed)");
  EXPECT_FALSE(fx.Exists("cache"));
}

TEST(AppStateExecute, AMarkerThatAppearedAfterThePlanKeepsTheRunFromActing) {
  StateRoot fx;
  fx.Write("hardware.env", "CARDS=2\n");
  CleanupOptions opts = fx.Options();
  opts.Confirmed = Identities(PlanAppState(Ctx(), opts).Selected());
  // The marker was absent at the preview, so it is new to the second plan although its row existed
  // then as an absent one.
  fx.Write(".current_profile", fx.Path("profiles/generated/a.env") + "\n");
  CleanupReport rep = ExecuteAppState(Ctx(), opts);
  EXPECT_EQ(Rows(rep)[1],
            ".current_profile: kept (the plan changed since the preview (new: .current_profile); "
            "preview again, then confirm)");
  EXPECT_TRUE(fx.Exists(".current_profile"));
  // The confirmed file is untouched as well: the block applies to the run as a whole, and no
  // backup of the marker is made either.
  EXPECT_EQ(fx.Read("hardware.env"), "CARDS=2\n");
  EXPECT_FALSE(sys::PathExists(fx.Path("backups/uninstall-20260105-100000/.current_profile")));
}

}  // namespace tiers_runtime_test
}  // namespace
}  // namespace varnex::uninstaller
