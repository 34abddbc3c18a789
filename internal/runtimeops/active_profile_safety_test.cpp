// The active profile is judged each time it is read: a marker or a profile
// that leads out of the profile folder, however it got there after the
// selection, is refused by the start, stop, restart, readiness, live status
// and duplication alike, and nothing of the file it leads to reaches a plan,
// a report or a command.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/installer/launch/profile_read.hpp"
#include "internal/runtimeops/active_profile.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/live_status.hpp"
#include "internal/runtimeops/profile_duplicate.hpp"
#include "internal/runtimeops/profile_select.hpp"
#include "internal/runtimeops/readiness.hpp"
#include "internal/runtimeops/restart.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/runtimeops/start_plan.hpp"
#include "internal/runtimeops/stop.hpp"
#include "internal/runtimeops/stop_plan.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::runtimeops {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace active_profile_safety_test {

using testfakes::FakeCheck;
using testfakes::FakeCleanupRunner;
using testfakes::FakePorts;
using testfakes::FakeReadRunner;
using testfakes::FakeStartRunner;
using testfakes::StateFixture;

const sys::Context kBg = sys::Context::Background();

// What the file outside the folder holds: a valid profile whose every value
// carries the canary, and a port no one else asks for.
constexpr const char* kCanary = "from-outside";
constexpr int kCanaryPort = 8765;
const std::string kOutsideProfile =
    "PROFILE_NAME=\"from-outside\"\nMODEL=\"from-outside/model\"\n"
    "IMAGE=\"from-outside/image:1\"\nCONTAINER_NAME=\"vllm-from-outside\"\nPORT=\"8765\"\n"
    "TP_SIZE=\"7\"\nZE_AFFINITY_MASK=\"7,7\"\nQUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\n"
    "MAX_MODEL_LEN=\"8192\"\nMAX_BATCHED_TOKENS=\"8192\"\nGPU_MEMORY_UTILIZATION=\"0.9\"\n";

void Link(const std::string& target, const std::string& at) {
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
}

// Replaces the folder entry `at` with a link to `target`, as someone with
// write access to the folder would between two reads.
void SwapForLink(const std::string& target, const std::string& at) {
  ASSERT_EQ(::unlink(at.c_str()), 0) << at;
  Link(target, at);
}

// The swap a hook makes while a reader is between two of its steps.
struct PendingSwap {
  installer::ProfileReadStep at;
  std::string target;
  std::string entry;
};
PendingSwap* g_swap = nullptr;

void SwapOnce(installer::ProfileReadStep step, const std::string&) {
  if (g_swap == nullptr || step != g_swap->at) return;
  const PendingSwap swap = *g_swap;
  g_swap = nullptr;
  SwapForLink(swap.target, swap.entry);
}

// Sets the swap for the next read of the given step; gone with the test.
class SwapHook {
 public:
  SwapHook(installer::ProfileReadStep at, std::string target, std::string entry)
      : swap_{at, std::move(target), std::move(entry)} {
    g_swap = &swap_;
    installer::SetProfileReadHook(SwapOnce);
  }
  ~SwapHook() {
    installer::SetProfileReadHook(nullptr);
    g_swap = nullptr;
  }
  SwapHook(const SwapHook&) = delete;
  SwapHook& operator=(const SwapHook&) = delete;

 private:
  PendingSwap swap_;
};

// A selected profile in the folder, a host whose Docker, tmux and port
// answer, and the canary file outside the folder. A running container of
// the canary's name publishes its port, so a stop that had read the file
// would find a target.
struct Host {
  StateFixture s;
  testkit::TempDir elsewhere;
  std::string outside = elsewhere.Write("p.env", kOutsideProfile);
  std::string active = s.WriteProfile({{"CONTAINER_NAME", "vllm-inside"}}, "p.env");
  FakeReadRunner read;
  FakeCleanupRunner clean;
  FakeStartRunner mut;
  FakePorts ports;
  FakeCheck health;

  Host() {
    s.SetMarker(active + "\n");
    testfakes::HealthyHost(read);
    read.results[testfakes::kPs7] =
        testfakes::Ok(testfakes::PsRow("vllm-from-outside", testfakes::kImage, "running",
                                       testfakes::Published(kCanaryPort), "true", "8765"));
  }
  StartOptions Start() const {
    StartOptions o;
    o.Home = s.Home();
    o.Read = &read;
    o.Port = ports.Func();
    o.Mut = &mut;
    o.Clean = &clean;
    o.Now = "2026-01-05T10:00:00Z";
    o.Getenv = [](std::string_view) { return std::string(); };
    o.LaunchWatch = std::chrono::milliseconds(0);
    return o;
  }
  StopOptions Stop() const {
    StopOptions o;
    o.Home = s.Home();
    o.Read = &read;
    o.Port = ports.Func();
    o.Mut = &clean;
    o.Health = health.Func();
    o.Now = "2026-01-05T10:00:00Z";
    return o;
  }
  // Every command the fakes were asked to run, and every port and server
  // the probes were asked about.
  std::string Asked() const {
    std::string out;
    for (const auto* calls : {&read.calls, &clean.calls, &mut.calls}) {
      for (const auto& c : *calls) out += c + "\n";
    }
    for (int p : *ports.asked) out += "port " + std::to_string(p) + "\n";
    for (const auto& url : *health.asked) out += url + "\n";
    return out;
  }
};

// What an operation made of the active profile: whether it refused, and
// every text of its outcome that could carry a profile value.
struct Seen {
  bool refused = false;
  std::string text;
};

std::string Lines(const std::vector<std::string>& lines) { return sys::Join(lines, "\n"); }

// Each reader of the active profile, run once on the host.
struct Operation {
  const char* name;
  std::function<Seen(Host&)> run;
};

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> ops = {
      {"start plan",
       [](Host& h) {
         const StartPlan p = PlanStart(kBg, h.Start());
         return Seen{p.State == kStartProfileInvalid && !p.Startable,
                     p.Container + p.Image + p.Model + p.Port + p.Command + p.ProfileName +
                         Lines(p.DockerArgs) + Lines(p.Notes)};
       }},
      {"start",
       [](Host& h) {
         const StartReport r = ExecuteStart(kBg, h.Start());
         return Seen{r.Blocked && r.Reason == kStartProfileInvalid && !r.Mutated,
                     r.Container + r.Image + r.Model + r.Port + r.Command + Lines(r.Notes)};
       }},
      {"stop plan",
       [](Host& h) {
         const StopPlan p = PlanStop(kBg, h.Stop());
         return Seen{p.State == kStopProfileInvalid && !p.Stoppable && !p.TargetKnown,
                     p.Container + p.Port + p.TargetContainer + p.TargetModel + p.ProfileName +
                         Lines(p.Notes)};
       }},
      {"stop",
       [](Host& h) {
         const StopReport r = ExecuteStop(kBg, h.Stop());
         return Seen{r.Blocked && !r.Mutated, r.Container + r.Port + r.Reason + Lines(r.Notes)};
       }},
      {"restart",
       [](Host& h) {
         RestartOptions o;
         o.Home = h.s.Home();
         o.Read = &h.read;
         o.Port = h.ports.Func();
         o.StopMut = &h.clean;
         o.StartMut = &h.mut;
         o.Getenv = [](std::string_view) { return std::string(); };
         o.LaunchWatch = std::chrono::milliseconds(0);
         const RestartReport r = ExecuteRestart(kBg, o);
         return Seen{r.Result == kRestartRefused && !r.Start && !r.Stop.Mutated,
                     r.Container + r.Reason + r.Stop.Container + Lines(r.Notes)};
       }},
      {"readiness",
       [](Host& h) {
         const Readiness r =
             GatherReadiness(kBg, h.s.Home(), &h.read, h.ports.Func(), h.health.Func(),
                             h.health.Func(), "http://127.0.0.1:8000");
         return Seen{
             r.State == kReadyProfileInvalid,
             r.Container + r.Image + r.Model + r.Port + r.TPSize + r.ProfileName + Lines(r.Notes)};
       }},
      {"live status",
       [](Host& h) {
         LiveStatusOptions o;
         o.Home = h.s.Home();
         o.Read = &h.read;
         o.Port = h.ports.Func();
         o.Health = h.health.Func();
         o.Models = h.health.Func();
         const LiveStatus s = GatherLiveStatus(kBg, o);
         return Seen{s.ProfileStatus == kProfileUnparsable && !s.PortFromProfile,
                     s.Container + s.Image + s.Model + s.ProfilePort + s.TPSize + s.ZEAffinityMask +
                         s.ProfileName + s.BaseURL + s.ImageRef};
       }},
      {"duplicate",
       [](Host& h) {
         const DuplicatePlan p = PlanDuplicateProfile(h.s.Home());
         const DuplicateResult r = DuplicateProfile(h.s.Home(), "copy");
         const bool copied = sys::PathExists(h.s.Path("profiles/generated/copy.env"));
         return Seen{!p.Loaded && !r.Wrote && !copied, p.Model + p.Image + p.Port + p.Container +
                                                           p.TPSize + r.Model + r.Image + r.Port +
                                                           r.Container};
       }},
  };
  return ops;
}

TEST(ActiveProfileOutside, EveryReaderRefusesAndReadsNothingFromIt) {
  struct Case {
    const char* shows;
    /// Leads the selected profile out of the folder; returns the marker's path.
    std::function<std::string(Host&)> lead_out;
  };
  const Case cases[] = {
      {"the selected file replaced by a link to a file outside",
       [](Host& h) {
         SwapForLink(h.outside, h.active);
         return h.active;
       }},
      {"a link in the folder to a link that leads out",
       [](Host& h) {
         const std::string relay = h.s.Path("profiles/generated/relay.env");
         Link(h.outside, relay);
         SwapForLink(relay, h.active);
         return h.active;
       }},
      {"the marker names a file through a folder that links out",
       [](Host& h) {
         const std::string through = h.s.Path("profiles/generated/sub");
         Link(h.elsewhere.path(), through);
         h.s.SetMarker(through + "/p.env\n");
         return through + "/p.env";
       }},
      {"the marker names a file outside the folder",
       [](Host& h) {
         h.s.SetMarker(h.outside + "\n");
         return h.outside;
       }},
      {"the marker climbs out of the folder through ..",
       [](Host& h) {
         // Down from the profile folder to "/", then to the file outside.
         std::string climb = h.s.Path("profiles/generated");
         for (size_t n = std::count(climb.begin(), climb.end(), '/'); n > 0; --n) climb += "/..";
         climb += h.outside;
         h.s.SetMarker(climb + "\n");
         return climb;
       }},
  };
  for (const auto& c : cases) {
    for (const auto& op : Operations()) {
      SCOPED_TRACE(std::string(c.shows) + ", " + op.name);
      Host h;
      const std::string named = c.lead_out(h);
      const Seen seen = op.run(h);
      EXPECT_TRUE(seen.refused) << seen.text;
      EXPECT_EQ(seen.text.find(kCanary), std::string::npos) << seen.text;
      EXPECT_EQ(h.Asked().find(kCanary), std::string::npos) << h.Asked();
      EXPECT_EQ(h.Asked().find(std::to_string(kCanaryPort)), std::string::npos) << h.Asked();
      EXPECT_TRUE(h.mut.calls.empty()) << sys::Join(h.mut.calls, "\n");
      EXPECT_TRUE(h.clean.calls.empty()) << sys::Join(h.clean.calls, "\n");
      EXPECT_EQ(sys::ReadFile(h.outside).value_or(""), kOutsideProfile) << "the file is kept";
      EXPECT_FALSE(sys::PathExists(h.s.Path("logs/last_launch.env"))) << named;
    }
  }
}

TEST(ActiveProfileOutside, ASwapBetweenTheCheckAndTheOpenIsRefused) {
  // The marker names a file of the folder and it exists when the reader
  // looks; it becomes a link out before the reader opens it. What was opened
  // is judged, not the name that was checked.
  for (const auto& op : Operations()) {
    SCOPED_TRACE(op.name);
    Host h;
    SwapHook hook(installer::ProfileReadStep::kNamed, h.outside, h.active);
    const Seen seen = op.run(h);
    EXPECT_TRUE(seen.refused) << seen.text;
    EXPECT_EQ(seen.text.find(kCanary), std::string::npos) << seen.text;
    EXPECT_EQ(h.Asked().find(kCanary), std::string::npos) << h.Asked();
    EXPECT_TRUE(h.mut.calls.empty()) << sys::Join(h.mut.calls, "\n");
    EXPECT_TRUE(h.clean.calls.empty()) << sys::Join(h.clean.calls, "\n");
  }
}

TEST(ActiveProfileOutside, ASwapAfterTheOpenStillReadsTheJudgedFile) {
  // Once the opened file passed, the bytes come from its descriptor: the
  // link that takes its name afterwards is never read through.
  struct Case {
    const char* shows;
    std::function<std::string(Host&)> run;  ///< the outcome's container name
  };
  const Case cases[] = {
      {"the start plan", [](Host& h) { return PlanStart(kBg, h.Start()).Container; }},
      {"the readiness",
       [](Host& h) {
         return GatherReadiness(kBg, h.s.Home(), &h.read, h.ports.Func(), nullptr, nullptr, "")
             .Container;
       }},
      {"the duplicate",
       [](Host& h) {
         const DuplicateResult r = DuplicateProfile(h.s.Home(), "copy");
         EXPECT_TRUE(r.Wrote) << r.Err;
         const std::string copy = sys::ReadFile(r.ProfilePath).value_or("");
         EXPECT_EQ(copy.find(kCanary), std::string::npos) << copy;
         return std::string(r.Model);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    Host h;
    SwapHook hook(installer::ProfileReadStep::kJudged, h.outside, h.active);
    const std::string got = c.run(h);
    EXPECT_TRUE(sys::IsSymlink(h.active)) << "the swap took place";
    EXPECT_EQ(got.find(kCanary), std::string::npos) << got;
    EXPECT_FALSE(got.empty());
  }
}

TEST(ActiveProfileOutside, ASwitchToAProfileThatLeadsOutTakesNoPortFromIt) {
  // Another runtime of ours serves the canary's port: a switch that had read
  // the file outside would warn of it, naming its port.
  struct Case {
    const char* shows;
    /// Leads the profile to switch to out of the folder; returns its path.
    std::function<std::string(Host&)> lead_out;
    bool swapped = false;  ///< the path becomes a link out once its name passed
  };
  const Case cases[] = {
      {"a file outside the folder", [](Host& h) { return h.outside; }},
      {"a link in the folder to a file outside",
       [](Host& h) {
         const std::string link = h.s.Path("profiles/generated/out.env");
         Link(h.outside, link);
         return link;
       }},
      {"a profile of the folder swapped for a link out once its name passed",
       [](Host& h) {
         return h.s.WriteProfile({{"CONTAINER_NAME", "vllm-next"}}, "next.env");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    Host h;
    h.read.results[testfakes::kPs7] =
        testfakes::Ok(testfakes::PsRow("vllm-other", testfakes::kImage, "running",
                                       testfakes::Published(kCanaryPort), "true", "8765"));
    const std::string target = c.lead_out(h);
    std::optional<SwapHook> hook;
    if (c.swapped) hook.emplace(installer::ProfileReadStep::kNamed, h.outside, target);
    const ApplyResult r = ApplySelectProfileGuarded(kBg, h.s.Home(), target, &h.read);
    EXPECT_EQ(g_swap, nullptr) << "the swap did not take place";
    hook.reset();
    EXPECT_EQ(r.Conflict, "");
    EXPECT_EQ(r.Err, "refusing to set an active profile outside the profile root: " + target);
    EXPECT_FALSE(r.Wrote);
    EXPECT_EQ(sys::ReadFile(h.s.Path(".current_profile")).value_or(""), h.active + "\n");
    EXPECT_EQ((r.Conflict + r.Err).find(kCanary), std::string::npos);
    EXPECT_EQ(h.Asked(), "") << "the file's port was looked for";
  }
}

TEST(ActiveProfileOutside, LinksThatStayInTheFolderAreRead) {
  // The same reads through links that lead to a file of the folder.
  struct Case {
    const char* shows;
    std::function<void(Host&)> arrange;
  };
  const Case cases[] = {
      {"the selected file a link to another profile of the folder",
       [](Host& h) {
         const std::string real = h.s.WriteProfile({{"CONTAINER_NAME", "vllm-inside"}}, "real.env");
         SwapForLink(real, h.active);
       }},
      {"the marker names a file through a folder link that stays in",
       [](Host& h) {
         const std::string through = h.s.Path("profiles/generated/sub");
         Link(h.s.Path("profiles/generated"), through);
         h.s.SetMarker(through + "/p.env\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    Host h;
    c.arrange(h);
    const StartPlan p = PlanStart(kBg, h.Start());
    EXPECT_EQ(p.Container, "vllm-inside");
    EXPECT_TRUE(p.Startable) << p.State << ": " << Lines(p.Notes);
  }
}

}  // namespace active_profile_safety_test
}  // namespace
}  // namespace varnex::runtimeops
