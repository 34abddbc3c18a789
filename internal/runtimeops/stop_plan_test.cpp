#include "internal/runtimeops/stop_plan.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "internal/runtimeops/fakes_test.hpp"

namespace varnex::runtimeops {
namespace {

using namespace testfakes;

const std::string kUnknownOwnerNote =
    "port 8000 is busy but no Varnex runtime was found to own it; an unknown process owns it and "
    "will not be touched";
const std::string kDockerSilentNote =
    "Docker did not answer (exec: \"docker\": executable file not found in $PATH), so whether "
    "the active profile's container vllm-test exists is unknown; nothing will be stopped until "
    "Docker answers";
const std::string kAmbiguousNote =
    "more than one Varnex runtime is running; Stop will not pick one automatically. Resolve the "
    "ambiguity (stop one explicitly) and retry.";
const std::string kUnsafeNote =
    "the active profile's CONTAINER_NAME is empty or outside the Varnex/vLLM naming policy; "
    "nothing will be stopped";

using Check = std::function<void(const StopPlan&, const FakeReadRunner&, const StateFixture&)>;

struct PlanCase {
  std::string what;
  std::function<void(const StateFixture&)> state;  ///< default: a valid active profile
  std::function<void(FakeReadRunner&)> host;       ///< on top of a healthy host
  bool no_read = false;
  int listeners = 0;
  std::string want_state;
  std::optional<std::vector<std::string>> want_notes;  ///< nullopt: checked by `check`
  Check check;
};

void RunPlanCases(const std::vector<PlanCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StateFixture fx;
    if (c.state) {
      c.state(fx);
    } else {
      fx.ActivateProfile();
    }
    FakeReadRunner read;
    HealthyHost(read);
    if (c.host) c.host(read);
    FakePorts ports{.listeners = c.listeners};
    StopOptions opts{.Home = fx.Home(), .Read = c.no_read ? nullptr : &read, .Port = ports.Func()};
    StopPlan plan = PlanStop(sys::Context::Background(), opts);
    EXPECT_EQ(plan.State, c.want_state);
    if (c.want_notes) {
      EXPECT_EQ(plan.Notes, *c.want_notes);
    }
    EXPECT_EQ(plan.MarkerPath, fx.Path(".current_profile"));
    EXPECT_EQ(plan.LogPath, fx.Path("logs/current.log"));
    if (c.check) c.check(plan, read, fx);
  }
}

// The early ends run no command and probe no port.
void NothingRan(const StopPlan& p, const FakeReadRunner& r, const StateFixture&) {
  EXPECT_TRUE(r.calls.empty());
  EXPECT_FALSE(p.TargetKnown);
  EXPECT_FALSE(p.Stoppable);
  EXPECT_FALSE(p.DockerChecked);
  EXPECT_FALSE(p.TmuxChecked);
  EXPECT_FALSE(p.PortChecked);
  EXPECT_EQ(p.TargetSource, "");
  EXPECT_EQ(p.TargetContainer, "");
}

TEST(StopPlan, ProfileStates) {
  std::vector<PlanCase> cases = {
      {"no marker", [](const StateFixture&) {}, nullptr, false, 1, "missing active profile",
       std::vector<std::string>{},
       [](const StopPlan& p, const FakeReadRunner& r, const StateFixture& fx) {
         NothingRan(p, r, fx);
         EXPECT_EQ(p.ProfileStatus, "no active profile set");
         EXPECT_EQ(p.ActiveProfilePath, "");
       }},
      {"blank marker", [](const StateFixture& fx) { fx.SetMarker(" \n\t\n"); }, nullptr, false, 1,
       "missing active profile", std::vector<std::string>{}, NothingRan},
      {"marker names a removed profile",
       [](const StateFixture& fx) { fx.SetMarker(fx.Path("profiles/generated/gone.env") + "\n"); },
       nullptr, false, 1, "missing profile file", std::vector<std::string>{},
       [](const StopPlan& p, const FakeReadRunner& r, const StateFixture& fx) {
         NothingRan(p, r, fx);
         EXPECT_EQ(p.ProfileStatus, "marker points to a missing file");
         EXPECT_EQ(p.ActiveProfilePath, fx.Path("profiles/generated/gone.env"));
         EXPECT_FALSE(p.ProfileFound);
       }},
      {"marker names a directory",
       [](const StateFixture& fx) { fx.SetMarker("  " + fx.Mkdir("profiles/generated") + "  "); },
       nullptr, false, 1, "profile invalid", std::nullopt,
       [](const StopPlan& p, const FakeReadRunner& r, const StateFixture& fx) {
         NothingRan(p, r, fx);
         EXPECT_EQ(p.ProfileStatus, "invalid (could not parse profile)");
         EXPECT_TRUE(p.ProfileFound);
         EXPECT_EQ(p.ActiveProfilePath, fx.Path("profiles/generated"));
         ASSERT_EQ(p.Notes.size(), 1u);
         EXPECT_TRUE(p.Notes[0].starts_with("profile could not be parsed: ")) << p.Notes[0];
       }},
      {"profile without DTYPE",
       [](const StateFixture& fx) {
         fx.ActivateProfile({{"DTYPE", std::nullopt}});
       },
       nullptr, false, 1, "profile invalid",
       std::vector<std::string>{"required profile field \"DTYPE\" is missing or empty"},
       [](const StopPlan& p, const FakeReadRunner& r, const StateFixture& fx) {
         NothingRan(p, r, fx);
         EXPECT_EQ(p.ProfileStatus, "invalid (required launch keys missing)");
         EXPECT_EQ(p.ProfileName, "test");
         EXPECT_EQ(p.Container, "vllm-test");
         EXPECT_EQ(p.Port, "8000");
       }},
  };
  for (const char* name :
       {"vllm-", "my-vllm", "vllm-a b", "vllm-a/b", "vllm-a:b", "vllm-\xc3\xa9", "VLLM-a"}) {
    cases.push_back(
        PlanCase{std::string("unsafe container name ") + name,
                 [name](const StateFixture& fx) {
                   fx.ActivateProfile({{"CONTAINER_NAME", name}});
                 },
                 nullptr, false, 1, "unsafe container name", std::vector<std::string>{kUnsafeNote},
                 [name](const StopPlan& p, const FakeReadRunner& r, const StateFixture& fx) {
                   NothingRan(p, r, fx);
                   EXPECT_EQ(p.ProfileStatus, "found (unsafe container name)");
                   EXPECT_EQ(p.Container, name);
                   EXPECT_FALSE(p.ContainerSafe);
                 }});
  }
  RunPlanCases(cases);
}

const std::string kOther = "vllm-other";

TEST(StopPlan, TargetsAndStates) {
  RunPlanCases({
      {"own container exited, no window", nullptr,
       [](FakeReadRunner& r) {
         r.results[kPs7] = Ok(PsRow("vllm-test", kImage, "exited", "", "true", "8000"));
       },
       false, 0, "running", std::vector<std::string>{},
       [](const StopPlan& p, const FakeReadRunner&, const StateFixture&) {
         EXPECT_TRUE(p.TargetKnown);
         EXPECT_TRUE(p.Stoppable);
         EXPECT_TRUE(p.ContainerFound);
         EXPECT_FALSE(p.ContainerRunning);
         EXPECT_EQ(p.ContainerState, "exited");
         EXPECT_EQ(p.TargetSource, "exact");
         EXPECT_EQ(p.TargetContainer, "vllm-test");
         EXPECT_TRUE(p.ContainerTargetPresent);
         EXPECT_FALSE(p.TmuxWindowFound);
         EXPECT_TRUE(p.TmuxAvailable);
       }},
      {"own container running with its window, port held by it", nullptr,
       [](FakeReadRunner& r) {
         r.results[kPs7] =
             Ok(PsRow("vllm-test", kImage, "running", Published(8000), "true", "8000"));
         r.results[kListWindows] = Ok("0:shell\n1:vllm-server\n");
       },
       false, 2, "running", std::vector<std::string>{},
       [](const StopPlan& p, const FakeReadRunner&, const StateFixture&) {
         EXPECT_TRUE(p.ContainerRunning);
         EXPECT_TRUE(p.TmuxWindowFound);
         EXPECT_TRUE(p.ContainerTargetPresent);
         EXPECT_TRUE(p.PortChecked);
         EXPECT_TRUE(p.PortBusy);
         EXPECT_EQ(p.PortListeners, 2);
         EXPECT_EQ(p.PortNum, 8000);
       }},
      {"only the server window", nullptr,
       [](FakeReadRunner& r) { ServerWindowRuns(r, "vllm-test"); }, false,
       0, "running", std::vector<std::string>{},
       [](const StopPlan& p, const FakeReadRunner&, const StateFixture&) {
         EXPECT_TRUE(p.Stoppable);
         EXPECT_FALSE(p.ContainerTargetPresent);
         EXPECT_EQ(p.TargetSource, "exact");
       }},
      {"only the window, docker down: the window alone is not the server", nullptr,
       [](FakeReadRunner& r) {
         r.results.erase(kDockerInfo);
         ServerWindowRuns(r, "vllm-test", "1:vllm-server\n");
       },
       false, 0, "unknown",
       std::vector<std::string>{
           "Docker did not answer (exited with status 1), so whether the active profile's "
           "container vllm-test exists is unknown; nothing will be stopped until Docker answers",
           "the server window vllm:vllm-server is open but is left as it is: closing it while its "
           "container cannot be removed would only detach a server that runs on"},
       [](const StopPlan& p, const FakeReadRunner&, const StateFixture&) {
         EXPECT_TRUE(p.DockerChecked);
         EXPECT_FALSE(p.DockerReachable);
         EXPECT_TRUE(p.TmuxWindowFound);
         EXPECT_FALSE(p.Stoppable);
       }},
      {"another runtime of ours owns the port (labels)", nullptr,
       [](FakeReadRunner& r) {
         r.results[kPs7] = Ok(PsRow("vllm-old", kImage, "exited", "", "true", "8000") +
                              PsRow(kOther, "local/other:1", "running", "", "TRUE", "8000"));
       },
       false, 1, "foreign runtime",
       std::vector<std::string>{
           "the active profile's container vllm-test is absent, but port 8000 is held by Varnex "
           "runtime vllm-other; Stop will remove that runtime."},
       [](const StopPlan& p, const FakeReadRunner&, const StateFixture&) {
         EXPECT_TRUE(p.Stoppable);
         EXPECT_TRUE(p.ContainerTargetPresent);
         EXPECT_FALSE(p.ContainerFound);
         EXPECT_EQ(p.TargetSource, "port-owner");
         EXPECT_EQ(p.TargetContainer, kOther);
         EXPECT_EQ(p.TargetImage, "local/other:1");
         EXPECT_EQ(p.TargetModel, "");
       }},
      {"the last launched runtime, by image, on another port",
       [](const StateFixture& fx) {
         fx.ActivateProfile();
         fx.WriteLastLaunch(" vllm-other ", " Qwen/Qwen3-32B ");
       },
       [](FakeReadRunner& r) {
         r.results[kPs7] = Ok(PsRow(kOther, kImage, "running", Published(8001)));
       },
       false, 0, "foreign runtime",
       std::vector<std::string>{"the active profile's container vllm-test is absent; the last "
                                "launched Varnex runtime vllm-other serving Qwen/Qwen3-32B is "
                                "still running and will be stopped."},
       [](const StopPlan& p, const FakeReadRunner&, const StateFixture&) {
         EXPECT_EQ(p.TargetSource, "last-launch");
         EXPECT_EQ(p.TargetModel, "Qwen/Qwen3-32B");
         EXPECT_EQ(p.TargetImage, kImage);
       }},
      {"last launched and publishing the port counts as the port owner",
       [](const StateFixture& fx) {
         fx.ActivateProfile();
         fx.WriteLastLaunch(kOther, "m");
       },
       [](FakeReadRunner& r) {
         r.results[kPs7] = Ok(PsRow(kOther, kImage, "running", Published(8000)));
       },
       false, 1, "foreign runtime",
       std::vector<std::string>{"the active profile's container vllm-test is absent, but port "
                                "8000 is held by Varnex runtime vllm-other serving m; Stop will "
                                "remove that runtime."},
       [](const StopPlan& p, const FakeReadRunner&, const StateFixture&) {
         EXPECT_EQ(p.TargetSource, "port-owner");
         EXPECT_EQ(p.TargetModel, "m");
       }},
      {"two runtimes of ours qualify",
       [](const StateFixture& fx) {
         fx.ActivateProfile();
         fx.WriteLastLaunch("vllm-b", "model-b");
       },
       [](FakeReadRunner& r) {
         r.results[kPs7] = Ok(PsRow("vllm-a", kImage, "running", Published(8000), "true", "8000") +
                              PsRow("vllm-a", kImage, "running", Published(8000)) +
                              PsRow("vllm-b", kImage, "running", Published(8002)));
       },
       false, 1, "ambiguous runtime", std::vector<std::string>{kAmbiguousNote},
       [](const StopPlan& p, const FakeReadRunner&, const StateFixture&) {
         EXPECT_FALSE(p.Stoppable);
         EXPECT_FALSE(p.ContainerTargetPresent);
         EXPECT_EQ(p.TargetSource, "ambiguous");
         EXPECT_EQ(p.TargetContainer, "vllm-test");
         const std::vector<StopCandidate> want = {
             {"vllm-a", kImage, "", Published(8000)},
             {"vllm-b", kImage, "model-b", Published(8002)},
         };
         EXPECT_EQ(p.Candidates, want);
       }},
      {"a running container not ours holds the port", nullptr,
       [](FakeReadRunner& r) {
         r.results[kPs7] =
             Ok(PsRow("vllm-x", "other/server", "running", Published(8000)) +
                PsRow("web-foreign", kImage, "running", Published(8000), "true", "8000"));
       },
       false, 1, "not running", std::vector<std::string>{kUnknownOwnerNote},
       [](const StopPlan& p, const FakeReadRunner&, const StateFixture&) {
         EXPECT_FALSE(p.Stoppable);
         EXPECT_EQ(p.TargetSource, "exact");
         EXPECT_FALSE(p.ContainerTargetPresent);
         EXPECT_TRUE(p.Candidates.empty());
       }},
      {"a stopped runtime of ours on the port is no candidate", nullptr,
       [](FakeReadRunner& r) {
         r.results[kPs7] = Ok(PsRow(kOther, kImage, "exited", Published(8000), "true", "8000"));
       },
       false, 0, "not running", std::vector<std::string>{},
       [](const StopPlan& p, const FakeReadRunner&, const StateFixture&) {
         EXPECT_FALSE(p.Stoppable);
       }},
      // Docker's silence is said, not taken for "nothing there".
      {"docker not installed, no window", nullptr,
       [](FakeReadRunner& r) { r.missing.insert("docker"); }, false, 0, "unknown",
       std::vector<std::string>{kDockerSilentNote},
       [](const StopPlan& p, const FakeReadRunner&, const StateFixture&) {
         EXPECT_TRUE(p.DockerChecked);
         EXPECT_FALSE(p.DockerReachable);
         EXPECT_TRUE(p.TargetKnown);
       }},
      {"docker not installed, the port held: whose it is cannot be told", nullptr,
       [](FakeReadRunner& r) { r.missing.insert("docker"); }, false, 1, "unknown",
       std::vector<std::string>{kDockerSilentNote}, nullptr},
      {"no read runner", nullptr, nullptr, true, 0, "unknown", std::vector<std::string>{},
       [](const StopPlan& p, const FakeReadRunner& r, const StateFixture&) {
         EXPECT_TRUE(r.calls.empty());
         EXPECT_FALSE(p.DockerChecked);
         EXPECT_FALSE(p.TmuxChecked);
         EXPECT_TRUE(p.PortChecked);
         EXPECT_FALSE(p.Stoppable);
       }},
      {"PORT 80a: no port facts, the last launch still found",
       [](const StateFixture& fx) {
         fx.ActivateProfile({{"PORT", "80a"}});
         fx.WriteLastLaunch(kOther, "");
       },
       [](FakeReadRunner& r) {
         r.results[kPs7] = Ok(PsRow(kOther, kImage, "running", Published(8000), "true", "80a"));
       },
       false, 3, "foreign runtime", std::nullopt,
       [](const StopPlan& p, const FakeReadRunner&, const StateFixture&) {
         EXPECT_FALSE(p.PortChecked);
         EXPECT_FALSE(p.PortBusy);
         EXPECT_EQ(p.PortNum, 0);
         EXPECT_EQ(p.PortListeners, 0);
         // The port label is compared as text, so "80a" still marks the owner.
         EXPECT_EQ(p.TargetSource, "port-owner");
         ASSERT_EQ(p.Notes.size(), 1u);
       }},
      {"PORT above 65535 is not probed",
       [](const StateFixture& fx) {
         fx.ActivateProfile({{"PORT", "70000"}});
       },
       nullptr, false, 1, "not running", std::vector<std::string>{},
       [](const StopPlan& p, const FakeReadRunner&, const StateFixture&) {
         EXPECT_FALSE(p.PortChecked);
         EXPECT_EQ(p.Port, "70000");
       }},
  });
}

TEST(StopPlan, ProbesTheProfilePortOnce) {
  StateFixture fx;
  fx.ActivateProfile({{"PORT", " 8010 "}});
  FakeReadRunner read;
  HealthyHost(read);
  FakePorts ports{.listeners = 0};
  StopPlan plan = PlanStop(sys::Context::Background(),
                           StopOptions{.Home = fx.Home(), .Read = &read, .Port = ports.Func()});
  EXPECT_EQ(*ports.asked, std::vector<int>{8010});
  EXPECT_EQ(plan.PortNum, 8010);
  EXPECT_EQ(read.calls, (std::vector<std::string>{kDockerInfo, kPs7, kTmuxLs, kListWindows}));
}

}  // namespace
}  // namespace varnex::runtimeops
