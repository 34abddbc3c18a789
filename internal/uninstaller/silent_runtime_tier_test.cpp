// The runtime tier changes nothing it cannot see: while Docker is on the
// host but answers neither directly nor through the docker group, a server
// may run in a container nobody can list, so its session is not closed and
// its log is not removed, and the uninstall preview says so in the tier's
// words. Where Docker answers only through the group, the tier lists and
// removes through it; a host without Docker plans as ever.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/installer/runners/docker_route.hpp"
#include "internal/installer/state/bootstrap.hpp"
#include "internal/installer/state/manifest.hpp"
#include "internal/uninstaller/fakes_test.hpp"
#include "internal/uninstaller/preview.hpp"
#include "internal/uninstaller/tiers_more.hpp"
#include "internal/uninstaller/tiers_runtime.hpp"

namespace varnex::uninstaller {
namespace {
namespace silent_runtime_tier_test {

using namespace std::chrono_literals;
using testing::FailResult;
using testing::FakeRunner;
using testing::OkResult;
using testing::RecordingCleanupRunner;
using testing::Rows;
using testing::StateRoot;

sys::Context Ctx() { return sys::Context::Background().WithTimeout(30s); }

std::string ViaGroup(const std::vector<std::string>& args) {
  const installer::DockerRoute r = installer::dockerVia(true, args);
  return sys::CommandText(r.program, r.args);
}

const std::string kNoDaemon =
    "Cannot connect to the Docker daemon at unix:///run/no-daemon.sock. Is the docker daemon "
    "running?";
const std::string kPs4 = "docker ps -a --format " + std::string(installer::kContainerListFormat);
const std::string kImages = "docker images --format " + std::string(installer::kImageListFormat);
const std::string kListed = "c0ffee0|vllm-a|intel/llm-scaler-vllm:0.14.0-b8.3.1|running\n";

enum class Docker { kDirect, kGroupOnly, kSilent, kAbsent };

CmdResult NoDaemon(const std::string& program) {
  CmdResult r = FailResult(1, program + " exited with status 1");
  r.Stderr = kNoDaemon + "\n";
  return r;
}

// A host whose tmux has the session "vllm" when `session`, and whose Docker,
// running vllm-a, answers as `docker` says.
FakeRunner Host(Docker docker, bool session) {
  FakeRunner r;
  r.tools = {{"tmux", "/usr/bin/tmux"}, {"sg", "/usr/bin/sg"}};
  r.results["tmux ls"] = session ? OkResult("vllm: 2 windows (created Mon Jan  5 10:00:00 2026)\n")
                                 : testing::TmuxSaid(testing::kNoTmuxServer);
  r.results[testing::kListWindows] = OkResult("0:shell\n1:vllm-server\n");
  if (docker == Docker::kAbsent) return r;
  r.tools["docker"] = "/usr/bin/docker";
  for (const auto& cmd : {std::string("docker info"), kPs4, kImages}) {
    r.results[cmd] = NoDaemon("docker");
  }
  r.results["sg docker -c docker info"] = NoDaemon("sg");
  if (docker == Docker::kDirect) {
    r.results["docker info"] = OkResult("Server Version: 27.5.1\n");
    r.results[kPs4] = OkResult(kListed);
    r.results[kImages] = OkResult("");
  } else if (docker == Docker::kGroupOnly) {
    r.results["sg docker -c docker info"] = OkResult("Server Version: 27.5.1\n");
    r.results[ViaGroup({"ps", "-a", "--format", std::string(installer::kContainerListFormat)})] =
        OkResult(kListed);
    r.results[ViaGroup({"images", "--format", std::string(installer::kImageListFormat)})] =
        OkResult("");
  }
  return r;
}

TEST(SilentRuntimeTier, ChangesNothingItCannotSee) {
  const std::string blocked =
      "Docker did not answer (" + kNoDaemon +
      "), so no container of the runtime can be seen; nothing is stopped, closed or removed "
      "until it answers";
  const std::string kept = " kept (kept while Docker does not answer (" + kNoDaemon + "))";
  const std::vector<std::string> pointers = {"logs/current.log", "logs/last_launch.env",
                                             "logs/last_launch_command.txt"};
  struct Case {
    const char* what;
    Docker docker;
    bool session;
    std::vector<std::string> rows;  ///< the plan's rows before the three protected ones
    std::string block;
    std::vector<std::string> ran;  ///< what the cleanup runner ran
  };
  const std::vector<std::string> removable = {
      "logs/current.log: remove selected (transient runtime log pointer)",
      "logs/last_launch.env: remove selected (transient runtime log pointer)",
      "logs/last_launch_command.txt: remove selected (transient runtime log pointer)"};
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::string container =
      "container vllm-a: stop selected (name matches Varnex/vLLM naming policy)";
  const std::string session =
      "tmux session: vllm: close selected (Varnex session (policy-owned); windows: shell, "
      "vllm-server)";
  const Case cases[] = {
      {"Docker answers, the session is there",
       Docker::kDirect,
       true,
       with({container, session}, removable),
       "",
       {"docker rm -f vllm-a", "tmux kill-session -t =vllm"}},
      {"Docker answers, no session",
       Docker::kDirect,
       false,
       with({container}, removable),
       "",
       {"docker rm -f vllm-a"}},
      {"Docker answers only through the group, the session is there",
       Docker::kGroupOnly,
       true,
       with({container, session}, removable),
       "",
       {ViaGroup({"rm", "-f", "vllm-a"}), "tmux kill-session -t =vllm"}},
      {"Docker answers only through the group, no session",
       Docker::kGroupOnly,
       false,
       with({container}, removable),
       "",
       {ViaGroup({"rm", "-f", "vllm-a"})}},
      {"Docker is silent, the session is there",
       Docker::kSilent,
       true,
       {"containers (not listed): stop" + kept, "tmux session: vllm: close" + kept,
        "logs/current.log: remove" + kept, "logs/last_launch.env: remove" + kept,
        "logs/last_launch_command.txt: remove" + kept},
       blocked,
       {}},
      {"Docker is silent, no session",
       Docker::kSilent,
       false,
       {"containers (not listed): stop" + kept, "logs/current.log: remove" + kept,
        "logs/last_launch.env: remove" + kept, "logs/last_launch_command.txt: remove" + kept},
       blocked,
       {}},
      {"no Docker on the host, the session is there",
       Docker::kAbsent,
       true,
       with({session}, removable),
       "",
       {"tmux kill-session -t =vllm"}},
      {"no Docker on the host, no session", Docker::kAbsent, false, removable, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StateRoot fx;
    for (const auto& p : pointers) fx.Write(p, "x\n");
    FakeRunner read = Host(c.docker, c.session);
    RecordingCleanupRunner mut;
    CleanupOptions opts = fx.Options();
    opts.Read = &read;
    opts.Mut = &mut;

    const CleanupPlan plan = PlanRuntime(Ctx(), opts);
    std::vector<std::string> rows = Rows(plan);
    ASSERT_GE(rows.size(), 3u);
    rows.resize(rows.size() - 3);
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(plan.BlockReason, c.block);
    EXPECT_EQ(plan.DockerViaGroup, c.docker == Docker::kGroupOnly);
    if (!c.block.empty()) {
      EXPECT_FALSE(plan.HasWork());
      EXPECT_EQ(plan.Notes.back(), "Blocked: " + c.block + ".");
    }

    // Every row confirmed, as if from a plan of a moment before when all
    // was seen: still nothing the fresh plan cannot see is touched.
    opts.Confirmed = Identities(plan.Items);
    const CleanupReport rep = ExecuteRuntime(Ctx(), opts);
    EXPECT_EQ(mut.calls, c.ran);
    for (const auto& p : pointers) EXPECT_EQ(fx.Exists(p), !c.block.empty()) << p;
    if (c.block.empty()) {
      EXPECT_EQ(rep.Notes.front(), "Cleanup completed.");
      EXPECT_EQ(rep.Removed, static_cast<int>(c.ran.size()) + 3);
    } else {
      EXPECT_EQ(rep.Removed, 0);
      EXPECT_EQ(rep.Notes.front(),
                "Nothing was done: kept while Docker does not answer (" + kNoDaemon + ").");
      EXPECT_EQ(SummarizeRun(rep.Items).State, RunState::kBlocked);
    }
  }
}

// The Docker tier alike: a silent Docker is not "nothing to clean", and the
// group route lists and removes through the group.
TEST(SilentRuntimeTier, TheDockerTierTakesTheSameRoute) {
  struct Case {
    const char* what;
    Docker docker;
    std::vector<std::string> ran;
    std::string block_start;  ///< how BlockReason begins; "" for none
  };
  const Case cases[] = {
      {"directly", Docker::kDirect, {"docker rm -f vllm-a"}, ""},
      {"only through the group", Docker::kGroupOnly, {ViaGroup({"rm", "-f", "vllm-a"})}, ""},
      {"silent", Docker::kSilent, {}, "Docker did not answer (" + kNoDaemon + ")"},
      {"not on the host", Docker::kAbsent, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StateRoot fx;
    FakeRunner read = Host(c.docker, false);
    RecordingCleanupRunner mut;
    CleanupOptions opts = fx.Options();
    opts.Read = &read;
    opts.Mut = &mut;
    const CleanupPlan plan = PlanDocker(Ctx(), opts);
    EXPECT_TRUE(plan.BlockReason.starts_with(c.block_start)) << plan.BlockReason;
    EXPECT_EQ(plan.BlockReason.empty(), c.block_start.empty()) << plan.BlockReason;
    bool nothing = false;
    for (const auto& note : plan.Notes)
      nothing = nothing || sys::Contains(note, "Nothing to clean");
    EXPECT_EQ(nothing, c.docker == Docker::kAbsent) << sys::Join(plan.Notes, "\n");
    opts.Confirmed = Identities(plan.Selected());
    ExecuteDocker(Ctx(), opts);
    EXPECT_EQ(mut.calls, c.ran);
  }
}

// The uninstall preview says of the runtime and Docker tiers what their own
// plans say: while Docker is silent their rows and items are blocked, named
// short, and the plans' words of what went unseen stand once in the
// preview's reason; while it answers, either way, or is not on the host,
// the rows read as ever.
TEST(SilentRuntimeTier, ThePreviewSaysWhatTheTierPlansSay) {
  const std::string image = "local/llm-scaler-vllm:b8.3.1-eager-v3";
  const std::string runtimeBlocked = "blocked: Docker did not answer";
  const std::string dockerBlocked = "blocked: Docker did not answer";
  struct Case {
    const char* what;
    Docker docker;
    std::string runtimeNote;  ///< the runtime tier's row
    std::string dockerNote;   ///< the Docker tier's row
  };
  const Case cases[] = {
      {"Docker answers directly", Docker::kDirect, "default cleanup scope",
       "destructive: opt-in, never default"},
      {"Docker answers only through the group", Docker::kGroupOnly, "default cleanup scope",
       "destructive: opt-in, never default"},
      {"Docker is silent", Docker::kSilent, runtimeBlocked, dockerBlocked},
      {"no Docker on the host", Docker::kAbsent, "default cleanup scope",
       "destructive: opt-in, never default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StateRoot fx;
    ASSERT_TRUE(installer::Bootstrap(fx.Home(), "", "", "", "t").ManifestWritten);
    auto loaded = installer::loadExistingManifest(fx.Path("install-manifest.json"));
    ASSERT_EQ(loaded.State, installer::kManifestValid);
    installer::Manifest m = loaded.Manifest;
    m.Artifacts.push_back(installer::Artifact{.Kind = std::string(installer::kKindDockerImage),
                                              .Ref = image,
                                              .Tier = installer::kTierDocker,
                                              .BuiltByUs = true});
    fx.Write("install-manifest.json", m.Marshal().value());
    fx.Write("logs/current.log", "x\n");

    FakeRunner read = Host(c.docker, true);
    const UninstallPreview p = Preview(Ctx(), {.Home = fx.Home(), .Read = &read});
    ASSERT_EQ(p.Tiers.size(), 6u);
    const TierSummary& runtimeRow = p.Tiers[installer::kTierRuntime - 1];
    const TierSummary& dockerRow = p.Tiers[installer::kTierDocker - 1];
    EXPECT_EQ(runtimeRow.Note, c.runtimeNote);
    EXPECT_EQ(dockerRow.Note, c.dockerNote);
    const bool silent = c.docker == Docker::kSilent;

    // The same words as the tiers' own plans, and eligible exactly when
    // they would plan a removal.
    const struct {
      const TierSummary& row;
      CleanupPlan plan;
    } tiers[] = {
        {runtimeRow,
         [&] {
           FakeRunner r = Host(c.docker, true);
           CleanupOptions o = fx.Options();
           o.Read = &r;
           return PlanRuntime(Ctx(), o);
         }()},
        {dockerRow,
         [&] {
           FakeRunner r = Host(c.docker, true);
           CleanupOptions o = fx.Options();
           o.Read = &r;
           return PlanDocker(Ctx(), o);
         }()},
    };
    for (const auto& t : tiers) {
      SCOPED_TRACE("tier " + std::to_string(t.row.Tier));
      EXPECT_EQ(t.plan.BlockReason.empty(), !silent) << t.plan.BlockReason;
      if (silent) {
        ASSERT_EQ(t.plan.BlockUnseen,
                  std::vector<std::string>{"Docker did not answer (" + kNoDaemon + ")"});
        EXPECT_TRUE(t.plan.BlockReason.starts_with(t.plan.BlockUnseen.front()));
        EXPECT_NE(p.Reason.find(t.plan.BlockUnseen.front()), std::string::npos) << p.Reason;
      }
      EXPECT_EQ(t.row.Eligible, !silent);
      // The row counts what the plan would act on: nothing while it is
      // blocked, and what it lists then is counted blocked.
      EXPECT_EQ(t.row.Planned, t.plan.Selected());
      EXPECT_EQ(t.row.Total, static_cast<int>(t.plan.Selected().size()));
      EXPECT_EQ(t.row.Blocked, silent ? static_cast<int>(t.plan.KeptItems().size()) : 0);
      if (silent) {
        EXPECT_EQ(t.row.Total, 0);
      }
    }

    // The live session and the recorded image are blocked with the reason
    // of their tier's plan, and nothing of them is a default.
    int seen = 0;
    for (const auto& item : p.Items) {
      if (item.Ref != "vllm" && item.Ref != image) continue;
      ++seen;
      SCOPED_TRACE(item.Ref);
      EXPECT_EQ(item.Blocked, silent);
      const std::string& note = item.Ref == "vllm" ? runtimeRow.Note : dockerRow.Note;
      EXPECT_EQ(item.BlockReason, silent ? note.substr(std::string("blocked: ").size()) : "");
      EXPECT_EQ(item.DefaultSelected, !silent && item.Ref == "vllm");
    }
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(p.Runtime.DockerReachable,
              c.docker == Docker::kDirect || c.docker == Docker::kGroupOnly);
    // Blocked runtime items are not system artifacts.
    for (const auto& note : p.Notes)
      EXPECT_NE(note, "Some system artifacts are protected/blocked.");
  }
}

}  // namespace silent_runtime_tier_test
}  // namespace
}  // namespace varnex::uninstaller
