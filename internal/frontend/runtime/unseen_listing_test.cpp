// A listing that failed is unseen, never empty. With the active profile's
// server running in its window and "docker info" answering, Docker's
// container listing answers, fails or times out; each runtime operation then
// either acts on what was listed or, on a listing it did not see, changes
// nothing and names Docker's error and the time waited: stop and restart
// refuse, the start plan blames no "unknown process" for the port, Status
// calls the container unknown (never "not found"), and the runtime and Docker
// cleanup tiers are blocked. The same for tmux: a session or window listing
// that failed for another reason than no server or no session is unseen,
// and nothing is closed or counted absent on it.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/frontend/checks/status.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/runtimeops/debug_shell.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/live_status.hpp"
#include "internal/runtimeops/readiness.hpp"
#include "internal/runtimeops/restart.hpp"
#include "internal/runtimeops/start_plan.hpp"
#include "internal/runtimeops/stop.hpp"
#include "internal/runtimeops/stop_plan.hpp"
#include "internal/sys/text.hpp"
#include "internal/uninstaller/cleanup.hpp"
#include "internal/uninstaller/tiers_more.hpp"
#include "internal/uninstaller/tiers_runtime.hpp"

namespace varnex::frontend {
namespace {
namespace unseen_listing_test {

using namespace std::chrono_literals;
using namespace runtimeops::testfakes;

sys::Context Ctx() { return sys::Context::Background().WithTimeout(30s); }

const std::string kImages = "docker images --format " + std::string(installer::kImageListFormat);
const std::string kRmOwn = "docker rm -f vllm-test";
const std::string kKillWindow = "tmux kill-window -t =vllm:=vllm-server";

enum class Listed { kAnswered, kFailed, kTimedOut };

// Docker's answer to a listing, and how the operations then name it.
struct Listing {
  const char* what;
  Listed listed;
  std::string why;  ///< what the answers say Docker did not do; "" when it listed
};

const Listing kListings[] = {
    {"answered", Listed::kAnswered, ""},
    {"failed", Listed::kFailed,
     "the container listing failed: Error response from daemon: listing failed"},
    // The runner's own text: killed at the deadline, which it names.
    {"timed out", Listed::kTimedOut, "the container listing failed: docker timed out after 56s"},
};

// Docker's own words of a listing that failed, without what failed.
std::string Said(const Listing& l) {
  const std::string_view what = "the container listing failed: ";
  return l.why.starts_with(what) ? l.why.substr(what.size()) : l.why;
}

sys::CmdResult Answer(Listed listed, const std::string& rows) {
  switch (listed) {
    case Listed::kAnswered:
      return Ok(rows);
    case Listed::kFailed:
      return Fail(1, "docker exited with status 1", "Error response from daemon: listing failed\n");
    case Listed::kTimedOut:
      return Fail(-1, "docker timed out after 56s");
  }
  return Fail();
}

// The profile "test" serving in its window on port 8000, its log written;
// "docker info" answers, the container listings answer as `listed` says.
struct Serving {
  StateFixture fx;
  FakeReadRunner read;
  FakeCleanupRunner clean;
  FakeStartRunner start;
  FakePorts ports;

  explicit Serving(Listed listed) {
    fx.ActivateProfile();
    fx.Write("logs/current.log", "INFO serving\n");
    HealthyHost(read);
    ports.listeners = 1;
    read.results[kPs7] =
        Answer(listed, PsRow("vllm-test", kImage, "running", Published(8000), "true", "8000"));
    read.results[kPs4] = Answer(listed, "4ebb95809a97|vllm-test|" + kImage + "|running\n");
    read.results[kImages] = Ok("");
    ServerWindowRuns(read, "vllm-test");
  }
  runtimeops::StopOptions StopOpts() const {
    return {.Home = fx.Home(), .Read = &read, .Port = ports.Func(), .Mut = &clean, .Now = "now"};
  }
  runtimeops::RestartOptions RestartOpts() {
    return {.Home = fx.Home(),
            .Read = &read,
            .Port = ports.Func(),
            .StopMut = &clean,
            .StartMut = &start,
            .Now = "now",
            .LaunchWatch = 0ms};
  }
  // Status of a server that answers its health and model checks.
  runtimeops::LiveStatusOptions StatusOpts() const {
    runtimeops::LiveStatusOptions o;
    o.Home = fx.Home();
    o.Read = &read;
    o.Port = ports.Func();
    o.Health = [](const sys::Context&, const std::string&) { return Answered(200); };
    o.Models = [](const sys::Context&, const std::string&) {
      return Answered(200, "Qwen/Qwen3-8B");
    };
    return o;
  }
  uninstaller::CleanupOptions CleanOpts() const {
    uninstaller::CleanupOptions o;
    o.Home = fx.Home();
    o.Now = "20260105-100000";
    o.Read = &read;
    o.Mut = &clean;
    o.ContainerdConfig = fx.Path("no-containerd.toml");
    o.DockerConfig = fx.Path("no-daemon.json");
    return o;
  }
};

bool Says(const std::vector<std::string>& notes, const std::string& part) {
  for (const auto& n : notes) {
    if (sys::Contains(n, part)) return true;
  }
  return false;
}

TEST(UnseenListing, DockersListingByOperation) {
  for (const auto& l : kListings) {
    SCOPED_TRACE(l.what);
    const bool seen = l.listed == Listed::kAnswered;
    const std::string silent = "Docker did not answer (" + l.why + ")";

    {
      SCOPED_TRACE("stop");
      Serving host(l.listed);
      const runtimeops::StopReport r = runtimeops::ExecuteStop(Ctx(), host.StopOpts());
      if (seen) {
        EXPECT_EQ(r.ContainerResult, "stopped");
        EXPECT_EQ(host.clean.calls, (std::vector<std::string>{kRmOwn, kKillWindow}));
      } else {
        EXPECT_TRUE(r.Blocked);
        EXPECT_TRUE(r.DockerUnknown);
        EXPECT_EQ(r.Reason, "unknown");
        EXPECT_FALSE(r.Mutated);
        EXPECT_TRUE(host.clean.calls.empty()) << sys::Join(host.clean.calls, "\n");
        EXPECT_TRUE(Says(r.Notes, silent)) << sys::Join(r.Notes, "\n");
        EXPECT_TRUE(Says(r.Notes, "is open but is left as it is")) << sys::Join(r.Notes, "\n");
        EXPECT_FALSE(Says(r.Notes, "unknown process")) << sys::Join(r.Notes, "\n");
        EXPECT_FALSE(Says(r.Notes, "Stop complete")) << sys::Join(r.Notes, "\n");
      }
    }
    {
      SCOPED_TRACE("restart");
      Serving host(l.listed);
      const runtimeops::RestartReport r =
          runtimeops::ExecuteRestart(Ctx(), host.RestartOpts());
      if (seen) {
        EXPECT_EQ(r.Stop.ContainerResult, "stopped");
        EXPECT_TRUE(r.StartReached);
      } else {
        EXPECT_EQ(r.Result, "refused");
        EXPECT_EQ(r.Reason, "unknown");
        EXPECT_FALSE(r.StartReached);
        EXPECT_TRUE(host.clean.calls.empty()) << sys::Join(host.clean.calls, "\n");
        EXPECT_TRUE(host.start.calls.empty()) << sys::Join(host.start.calls, "\n");
        EXPECT_TRUE(Says(r.Notes, silent)) << sys::Join(r.Notes, "\n");
        EXPECT_FALSE(Says(r.Notes, "unknown process")) << sys::Join(r.Notes, "\n");
      }
    }
    {
      SCOPED_TRACE("start plan");
      Serving host(l.listed);
      const runtimeops::StartPlan p = runtimeops::PlanStart(
          Ctx(), {.Home = host.fx.Home(), .Read = &host.read, .Port = host.ports.Func()});
      EXPECT_FALSE(p.Startable);
      EXPECT_FALSE(Says(p.Notes, "unknown process")) << sys::Join(p.Notes, "\n");
      if (seen) {
        EXPECT_EQ(p.State, "already running");
      } else {
        // The plan asked Docker once already: the listing is its answer.
        EXPECT_EQ(p.State, "docker unavailable");
        EXPECT_EQ(p.Notes, (std::vector<std::string>{"Docker is not available (" + Said(l) +
                                                     "); the start was not attempted"}));
      }
    }
    {
      SCOPED_TRACE("status");
      Serving host(l.listed);
      const runtimeops::LiveStatus s = runtimeops::GatherLiveStatus(Ctx(), host.StatusOpts());
      EXPECT_EQ(statusContainerLine(s),
                seen ? std::string("vllm-test — running")
                     : "vllm-test — unknown: docker unavailable (" + Said(l) + ")");
    }
    {
      SCOPED_TRACE("runtime tier");
      Serving host(l.listed);
      uninstaller::CleanupOptions o = host.CleanOpts();
      const uninstaller::CleanupPlan plan = uninstaller::PlanRuntime(Ctx(), o);
      bool container_row = false;
      for (const auto& item : plan.Items) {
        if (item.Label == "container vllm-test") container_row = item.Selected;
      }
      EXPECT_EQ(container_row, seen);
      if (seen) {
        EXPECT_EQ(plan.BlockReason, "");
      } else {
        EXPECT_EQ(plan.BlockReason,
                  silent +
                      ", so no container of the runtime can be seen; nothing is stopped, "
                      "closed or removed until it answers");
        EXPECT_FALSE(plan.HasWork());
        // Every row confirmed, as from a plan of a moment before: still
        // nothing is touched.
        o.Confirmed = uninstaller::Identities(plan.Items);
        const uninstaller::CleanupReport rep = uninstaller::ExecuteRuntime(Ctx(), o);
        EXPECT_EQ(rep.Removed, 0);
        EXPECT_TRUE(host.clean.calls.empty()) << sys::Join(host.clean.calls, "\n");
        EXPECT_TRUE(sys::PathExists(host.fx.Path("logs/current.log")));
        EXPECT_FALSE(Says(rep.Notes, "Cleanup completed")) << sys::Join(rep.Notes, "\n");
      }
    }
    {
      SCOPED_TRACE("Docker tier");
      Serving host(l.listed);
      uninstaller::CleanupOptions o = host.CleanOpts();
      const uninstaller::CleanupPlan plan = uninstaller::PlanDocker(Ctx(), o);
      EXPECT_EQ(plan.HasWork(), seen);
      if (seen) {
        EXPECT_EQ(plan.BlockReason, "");
      } else {
        EXPECT_EQ(plan.BlockReason,
                  silent +
                      ", so no container or image can be seen; nothing is removed until it "
                      "answers");
        EXPECT_FALSE(Says(plan.Notes, "Nothing to clean")) << sys::Join(plan.Notes, "\n");
        o.Confirmed = uninstaller::Identities(plan.Items);
        uninstaller::ExecuteDocker(Ctx(), o);
        EXPECT_TRUE(host.clean.calls.empty()) << sys::Join(host.clean.calls, "\n");
      }
    }
  }
}

// The image listing of the Docker tier alike: Docker listed its containers
// but not its images, so the tier is blocked with that listing's failure.
TEST(UnseenListing, AnImageListingThatFailedBlocksTheDockerTier) {
  Serving host(Listed::kAnswered);
  host.read.results[kImages] = Answer(Listed::kFailed, "");
  uninstaller::CleanupOptions o = host.CleanOpts();
  const uninstaller::CleanupPlan plan = uninstaller::PlanDocker(Ctx(), o);
  EXPECT_EQ(plan.BlockReason,
            "Docker did not answer (the image listing failed: Error response from daemon: "
            "listing failed), so no container or image can be seen; nothing is removed until it "
            "answers");
  EXPECT_FALSE(plan.HasWork());
  o.Confirmed = uninstaller::Identities(plan.Items);
  uninstaller::ExecuteDocker(Ctx(), o);
  EXPECT_TRUE(host.clean.calls.empty()) << sys::Join(host.clean.calls, "\n");
}

// Whether the profile's image is there is Docker's answer to its look: only
// Docker's "No such image" makes it missing; a look that failed or timed out
// leaves it unknown, with why.
TEST(UnseenListing, StatusCallsTheImageMissingOnlyOnDockersWord) {
  const struct {
    const char* what;
    std::optional<sys::CmdResult> answer;  ///< none: the engine has no such image
    std::string says;
  } cases[] = {
      {"present", Ok("[]\n"), " — present"},
      {"no such image", std::nullopt, " — missing"},
      {"failed",
       Fail(1, "docker exited with status 1", "Error response from daemon: inspect failed\n"),
       " — unknown: docker did not answer ("},
      {"timed out", Fail(-1, "docker timed out after 12s"),
       " — unknown: docker did not answer (docker timed out after 12s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Serving host(Listed::kAnswered);
    FakeImageRunner image;
    runtimeops::LiveStatusOptions o = host.StatusOpts();
    o.Image = &image;
    const std::string inspect =
        "docker image inspect " + runtimeops::GatherLiveStatus(Ctx(), o).ImageRef;
    if (c.answer) image.results[inspect] = *c.answer;
    const runtimeops::LiveStatus s = runtimeops::GatherLiveStatus(Ctx(), o);
    ASSERT_FALSE(s.ImageRef.empty());
    const std::string body = sys::Join(statusBody(s), "\n");
    EXPECT_TRUE(sys::Contains(body, s.ImageRef + c.says)) << body;
    EXPECT_EQ(sys::Contains(body, " — missing"), c.says == " — missing") << body;
  }
}

enum class Tmux { kAnswered, kNoServer, kFailed };

// tmux's answer to "tmux ls" (and, for a failing one, the window listing).
struct TmuxCase {
  const char* what;
  Tmux tmux;
  bool window_listing_only;  ///< "tmux ls" answers, the window listing fails
};

const std::string kTmuxDenied = "error connecting to /tmp/tmux-0/default (Permission denied)";

void TmuxAnswers(FakeReadRunner& read, const TmuxCase& c) {
  if (c.tmux == Tmux::kNoServer) {
    read.results[kTmuxLs] =
        Fail(1, "tmux exited with status 1", "no server running on /tmp/tmux-0/default\n");
    read.results[kListWindows] =
        Fail(1, "tmux exited with status 1", "no server running on /tmp/tmux-0/default\n");
  } else if (c.tmux == Tmux::kFailed) {
    if (!c.window_listing_only) {
      read.results[kTmuxLs] = Fail(1, "tmux exited with status 1", kTmuxDenied + "\n");
    }
    read.results[kListWindows] = Fail(1, "tmux exited with status 1", kTmuxDenied + "\n");
  }
}

TEST(UnseenListing, TmuxListingByOperation) {
  const TmuxCase cases[] = {
      {"answered", Tmux::kAnswered, false},
      {"no server running", Tmux::kNoServer, false},
      {"tmux ls failed", Tmux::kFailed, false},
      {"the window listing failed", Tmux::kFailed, true},
  };
  const std::string unseen = "tmux did not answer (" + kTmuxDenied + ")";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool failed = c.tmux == Tmux::kFailed;

    {
      SCOPED_TRACE("stop");
      Serving host(Listed::kAnswered);
      TmuxAnswers(host.read, c);
      const runtimeops::StopReport r = runtimeops::ExecuteStop(Ctx(), host.StopOpts());
      if (failed) {
        EXPECT_TRUE(r.Blocked);
        EXPECT_TRUE(r.TmuxUnknown);
        EXPECT_EQ(r.Reason, "unknown");
        EXPECT_TRUE(host.clean.calls.empty()) << sys::Join(host.clean.calls, "\n");
        EXPECT_TRUE(Says(r.Notes, unseen + ", so whether the server window vllm:vllm-server is "
                                           "open is unknown; nothing will be stopped until tmux "
                                           "answers"))
            << sys::Join(r.Notes, "\n");
      } else {
        // The container is removed; the window is closed only where tmux
        // listed it.
        EXPECT_EQ(r.ContainerResult, "stopped");
        EXPECT_EQ(r.TmuxResult, c.tmux == Tmux::kAnswered ? "stopped" : "not found");
      }
    }
    {
      SCOPED_TRACE("restart");
      Serving host(Listed::kAnswered);
      TmuxAnswers(host.read, c);
      const runtimeops::RestartReport r =
          runtimeops::ExecuteRestart(Ctx(), host.RestartOpts());
      EXPECT_EQ(r.Result == "refused", failed) << r.Result;
      if (failed) {
        EXPECT_TRUE(host.clean.calls.empty()) << sys::Join(host.clean.calls, "\n");
        EXPECT_TRUE(host.start.calls.empty()) << sys::Join(host.start.calls, "\n");
      }
    }
    {
      SCOPED_TRACE("start plan");
      // Nothing runs yet: only tmux can keep the start from going ahead.
      Serving host(Listed::kAnswered);
      host.ports.listeners = 0;
      host.read.results[kPs4] = Ok("");
      host.read.results[kListWindows] = Ok("0:shell\n");
      TmuxAnswers(host.read, c);
      const runtimeops::StartPlan p = runtimeops::PlanStart(
          Ctx(), {.Home = host.fx.Home(), .Read = &host.read, .Port = host.ports.Func()});
      EXPECT_EQ(p.Startable, !failed) << p.State;
      if (failed) {
        EXPECT_EQ(p.State, "tmux unavailable");
        EXPECT_EQ(p.Notes, (std::vector<std::string>{
                               unseen + ", so whether the server window vllm:vllm-server is open "
                                        "is unknown; nothing will be started"}));
      }
    }
    {
      SCOPED_TRACE("readiness");
      Serving host(Listed::kAnswered);
      host.ports.listeners = 0;
      host.read.results[kPs4] = Ok("");
      host.read.results[kListWindows] = Ok("0:shell\n");
      TmuxAnswers(host.read, c);
      const runtimeops::Readiness r = runtimeops::GatherReadiness(
          Ctx(), host.fx.Home(), &host.read, host.ports.Func(), nullptr, nullptr, "");
      EXPECT_EQ(r.State, failed ? "unknown" : "ready");
      EXPECT_EQ(Says(r.Notes, unseen), failed) << sys::Join(r.Notes, "\n");
    }
    {
      SCOPED_TRACE("status");
      Serving host(Listed::kAnswered);
      TmuxAnswers(host.read, c);
      const runtimeops::LiveStatus s = runtimeops::GatherLiveStatus(Ctx(), host.StatusOpts());
      const std::string line = statusBody(s).empty() ? "" : sys::Join(statusBody(s), "\n");
      EXPECT_EQ(sys::Contains(line, "tmux vllm:vllm-server: unknown — " + unseen), failed) << line;
      EXPECT_EQ(sys::Contains(line, "tmux vllm:vllm-server: missing"), c.tmux == Tmux::kNoServer)
          << line;
    }
  }
}

// The debug shell makes its session and window only where tmux said they
// are not there: a look that tmux did not answer makes no second one.
TEST(UnseenListing, TheDebugShellMakesNothingOnALookTmuxDidNotAnswer) {
  struct Debug final : runtimeops::DebugShellRunner {
    std::map<std::string, sys::CmdResult> results;
    mutable std::vector<std::string> calls;
    sys::CmdResult Run(const sys::Context&, const std::string& name,
                       const std::vector<std::string>& args) const override {
      const std::string text = sys::CommandText(name, args);
      calls.push_back(text);
      auto it = results.find(text);
      return it == results.end() ? Ok() : it->second;
    }
  };
  const std::string has = "tmux has-session -t =vllm";
  const std::string windows = "tmux list-windows -t =vllm -F #{window_name}";
  const sys::CmdResult denied = Fail(1, "tmux exited with status 1", kTmuxDenied + "\n");
  const sys::CmdResult no_session =
      Fail(1, "tmux exited with status 1", "can't find session: vllm\n");
  const struct {
    const char* what;
    std::map<std::string, sys::CmdResult> results;
    std::string err;  ///< "" when it goes ahead
    bool makes;       ///< a session or window is made
  } cases[] = {
      {"no session: made", {{has, no_session}, {windows, Ok("shell\n")}}, "", true},
      {"the session look not seen",
       {{has, denied}},
       "tmux did not answer whether the session vllm exists: " + kTmuxDenied,
       false},
      {"the window listing not seen",
       {{windows, denied}},
       "tmux did not answer whether the window vllm:debug exists: " + kTmuxDenied,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StateFixture fx;
    Debug runner;
    runner.results = c.results;
    const runtimeops::DebugShellPrep prep =
        runtimeops::PrepareDebugShell(Ctx(), fx.Home(), &runner);
    EXPECT_EQ(prep.Err, c.err);
    EXPECT_EQ(prep.OK, c.err.empty());
    bool made = false;
    for (const auto& call : runner.calls) {
      made = made || sys::Contains(call, "new-session") || sys::Contains(call, "new-window");
    }
    EXPECT_EQ(made, c.makes) << sys::Join(runner.calls, "\n");
  }
}

}  // namespace unseen_listing_test
}  // namespace
}  // namespace varnex::frontend
