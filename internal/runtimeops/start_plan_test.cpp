/*
 * Drives PlanStart against a temporary home, a scripted read runner and a fake port probe, and
 * pins the state word, the startable flag, the notes and the gathered facts of the plan. Most
 * scenarios are table rows run by RunPlanCases, which prepares the profile, makes the host
 * healthy, applies the row's changes, plans once and compares. Profile problems are tabled apart
 * from host problems because they must end the plan before a host command is read. Two tests stand
 * outside the tables: one checks that a token value is redacted wherever the plan is shown, the
 * other calls gatherStartTmux directly and counts its reads.
 */
#include "internal/runtimeops/start_plan.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "internal/runtimeops/fakes_test.hpp"

namespace varnex::runtimeops {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace start_plan_test {

using namespace testfakes;

// Compared word for word by two rows: a running container, and a server window without a
// container. The text names both causes, so those rows also check the flags that tell them apart.
const std::string kAlreadyNote =
    "the active profile already appears to be running; the expected container is running or the "
    "tmux server window already exists, so nothing will be started";
// Shared by the generated rows for badly formed names. An empty CONTAINER_NAME does not end here
// although the text mentions it: the missing-key check comes first and gives "profile invalid".
const std::string kUnsafeNote =
    "the active profile's CONTAINER_NAME is empty or outside the Varnex/vLLM naming policy; "
    "nothing will be started";

using Check = std::function<void(const StartPlan&, const FakeReadRunner&, const StateFixture&)>;

// Rows are written as positional initialisers, so the order of the fields matters: moving one or
// inserting one in the middle shifts the values of the rows. Trailing fields may be left out,
// which is why `home`, set by a single row, stands last.
struct PlanCase {
  std::string what;
  std::function<void(const StateFixture&)> state;  ///< default: a valid active profile
  std::function<void(FakeReadRunner&)> host;       ///< on top of a healthy host
  // Passes a null Read to PlanStart. The port probe is supplied all the same.
  bool no_read = false;
  // What the fake port probe reports. Rows whose port must not be probed set it to 3, so that an
  // unwanted probe would turn "ready" into "port busy".
  int listeners = 0;
  std::string want_state;
  bool startable = false;
  std::optional<std::vector<std::string>> want_notes;  ///< nullopt: checked by `check`
  Check check;
  // Handed to StateFixture and part of the resulting state root, so "home:x" produces a root with
  // a colon in it.
  std::string home = "home";
};

// Each row gets its own fixture, runner and ports, so a row's edits cannot reach the next one. A
// failed ASSERT inside a row's `check` leaves that lambda alone; the loop goes on, and the trace
// names the row.
void RunPlanCases(const std::vector<PlanCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StateFixture fx(c.home);
    // A row with its own callback starts without an active profile. That is why "no marker" passes
    // an empty lambda: a nullptr would activate the default profile.
    if (c.state) {
      c.state(fx);
    } else {
      fx.ActivateProfile();
    }
    FakeReadRunner read;
    // The healthy answers must be in place before the row's callback, which works by erasing or
    // overwriting them.
    HealthyHost(read);
    if (c.host) c.host(read);
    FakePorts ports{.listeners = c.listeners};
    StartOptions opts{.Home = fx.Home(), .Read = c.no_read ? nullptr : &read, .Port = ports.Func()};
    StartPlan plan = PlanStart(sys::Context::Background(), opts);
    EXPECT_EQ(plan.State, c.want_state);
    EXPECT_EQ(plan.Startable, c.startable);
    if (c.want_notes) {
      EXPECT_EQ(plan.Notes, *c.want_notes);
    }
    // Expected in each row, even where no profile could be read: these values depend on the home
    // directory and fixed names, not on the profile.
    EXPECT_EQ(plan.MarkerPath, fx.Path(".current_profile"));
    EXPECT_EQ(plan.LogPath, fx.Path("logs/current.log"));
    EXPECT_EQ(plan.TmuxTarget, "vllm:vllm-server");
    if (c.check) c.check(plan, read, fx);
  }
}

// The shared check for plans that stop at the profile: no command reached the read runner, the
// host facts keep their defaults and no launch line was built. PortNum stays 0 even when the
// profile's port is known as text; the row without DTYPE shows Port "8000" beside it.
void NothingGathered(const StartPlan& p, const FakeReadRunner& r, const StateFixture&) {
  EXPECT_TRUE(r.calls.empty());
  EXPECT_FALSE(p.TargetKnown);
  EXPECT_FALSE(p.DockerChecked);
  EXPECT_FALSE(p.DockerPresent);
  EXPECT_FALSE(p.TmuxChecked);
  EXPECT_FALSE(p.PortChecked);
  EXPECT_EQ(p.PortNum, 0);
  EXPECT_EQ(p.Command, "");
  EXPECT_TRUE(p.DockerArgs.empty());
}

// The rows follow how far the profile gets: no usable marker, a marker to a missing file, a file
// that cannot be parsed, a missing key, and last an unsafe name. For the missing marker or file
// the notes stay empty and ProfileStatus alone carries the reason.
TEST(StartPlan, ProfileStates) {
  std::vector<PlanCase> cases = {
      {"no marker", [](const StateFixture&) {}, nullptr, false, 0, "missing active profile", false,
       std::vector<std::string>{},
       [](const StartPlan& p, const FakeReadRunner& r, const StateFixture& fx) {
         NothingGathered(p, r, fx);
         EXPECT_EQ(p.ProfileStatus, "no active profile set");
         EXPECT_FALSE(p.ProfileFound);
       }},
      {"marker of blanks", [](const StateFixture& fx) { fx.SetMarker("   \n"); }, nullptr, false, 0,
       "missing active profile", false, std::vector<std::string>{}, NothingGathered},
      {"marker names a deleted profile",
       [](const StateFixture& fx) {
         // Activating first and deleting afterwards leaves the marker behind, now naming a file
         // that is gone.
         std::string p = fx.ActivateProfile();
         std::remove(p.c_str());
       },
       nullptr, false, 0, "missing profile file", false, std::vector<std::string>{},
       [](const StartPlan& p, const FakeReadRunner& r, const StateFixture& fx) {
         NothingGathered(p, r, fx);
         EXPECT_EQ(p.ProfileStatus, "marker points to a missing file");
         EXPECT_EQ(p.ActiveProfilePath, fx.Path("profiles/generated/test.env"));
       }},
      {"marker names a directory",
       [](const StateFixture& fx) { fx.SetMarker(fx.Mkdir("profiles") + "\n"); }, nullptr, false, 0,
       "profile invalid", false, std::nullopt,
       [](const StartPlan& p, const FakeReadRunner& r, const StateFixture& fx) {
         NothingGathered(p, r, fx);
         EXPECT_EQ(p.ProfileStatus, "invalid (could not parse profile)");
         // Something does exist at the marked path, so this counts as found but unreadable, unlike
         // the deleted profile above.
         EXPECT_TRUE(p.ProfileFound);
         // The size is asserted first because the next line indexes the list. Only the prefix is
         // compared, which leaves the parser's own wording open.
         ASSERT_EQ(p.Notes.size(), 1u);
         EXPECT_TRUE(p.Notes[0].starts_with("profile could not be parsed: ")) << p.Notes[0];
       }},
      {"profile without DTYPE",
       [](const StateFixture& fx) {
         // nullopt leaves the key out, while the empty string used for CONTAINER_NAME below keeps
         // it with no value. Both end in the same "is missing or empty" note.
         fx.ActivateProfile({{"DTYPE", std::nullopt}});
       },
       nullptr, false, 0, "profile invalid", false,
       std::vector<std::string>{"required profile field \"DTYPE\" is missing or empty"},
       [](const StartPlan& p, const FakeReadRunner& r, const StateFixture& fx) {
         NothingGathered(p, r, fx);
         EXPECT_EQ(p.ProfileStatus, "invalid (required launch keys missing)");
         // The values the profile does supply are still reported, so an invalid profile can be
         // recognised from the plan.
         EXPECT_EQ(p.ProfileName, "test");
         EXPECT_EQ(p.Container, "vllm-test");
         EXPECT_EQ(p.Image, kImage);
         EXPECT_EQ(p.Model, "Qwen/Qwen3-8B");
         EXPECT_EQ(p.Port, "8000");
       }},
      {"an empty container name is a missing launch key",
       [](const StateFixture& fx) {
         fx.ActivateProfile({{"CONTAINER_NAME", ""}});
       },
       nullptr, false, 0, "profile invalid", false,
       std::vector<std::string>{"required profile field \"CONTAINER_NAME\" is missing or empty"},
       NothingGathered},
  };
  // Each name breaks the policy differently: nothing after the prefix, a blank inside, the prefix
  // not at the start (twice), and a shell separator. "xvllm-a" and "my-vllm-a" would pass if the
  // prefix were merely searched for instead of anchored.
  for (const char* name : {"vllm-", "vllm-a b", "xvllm-a", "my-vllm-a", "vllm-a;id"}) {
    // The lambdas copy the pointer `name`, which is enough: it points to a string literal and so
    // is still valid when RunPlanCases calls them after this loop.
    cases.push_back(PlanCase{
        std::string("unsafe container name ") + name,
        [name](const StateFixture& fx) {
          fx.ActivateProfile({{"CONTAINER_NAME", name}});
        },
        nullptr, false, 0, "unsafe container name", false, std::vector<std::string>{kUnsafeNote},
        [name](const StartPlan& p, const FakeReadRunner& r, const StateFixture& fx) {
          NothingGathered(p, r, fx);
          EXPECT_EQ(p.ProfileStatus, "found (unsafe container name)");
          // The rejected name is reported exactly as written, not cleaned or blanked.
          EXPECT_EQ(p.Container, name);
          EXPECT_FALSE(p.ContainerSafe);
        }});
  }
  RunPlanCases(cases);
}

// Most rows change one thing about a healthy host and a valid profile. Two also fix the precedence
// of states with one listener on the port: a running container gives "already running", not "port
// busy", and an exited one gives "port busy", not "stale stopped container".
TEST(StartPlan, HostStates) {
  RunPlanCases({
      {"ready", nullptr, nullptr, false, 0, "ready", true, std::vector<std::string>{},
       [](const StartPlan& p, const FakeReadRunner&, const StateFixture& fx) {
         EXPECT_TRUE(p.TargetKnown);
         EXPECT_TRUE(p.ContainerSafe);
         EXPECT_EQ(p.ProfileStatus, "found");
         EXPECT_TRUE(p.DockerChecked && p.DockerPresent && p.DockerReachable);
         EXPECT_TRUE(p.TmuxChecked && p.TmuxBinary && p.TmuxServer && p.SessionFound);
         // A ready host may have the session but not yet the server window; finding the window
         // would mean "already running".
         EXPECT_FALSE(p.WindowFound);
         EXPECT_TRUE(p.PortChecked);
         EXPECT_EQ(p.PortNum, 8000);
         EXPECT_FALSE(p.PortBusy);
         EXPECT_TRUE(p.Command.starts_with("docker run --name vllm-test --device=/dev/dri "))
             << p.Command;
         // The plan's own copies must match the preview, so that what is shown describes the
         // launch the preview holds.
         EXPECT_EQ(p.Command, p.Preview.Command);
         EXPECT_EQ(p.DockerArgs, p.Preview.DockerArgs);
         EXPECT_EQ(p.VLLMArgs, p.Preview.VLLMArgs);
         EXPECT_NE(std::find(p.DockerArgs.begin(), p.DockerArgs.end(), "993"), p.DockerArgs.end());
         // The mount is one "root:/work" argument. A colon inside the root would make that
         // argument ambiguous, which is the reason for the last row of this table.
         EXPECT_NE(std::find(p.DockerArgs.begin(), p.DockerArgs.end(), fx.StateRoot() + ":/work"),
                   p.DockerArgs.end());
         EXPECT_FALSE(p.LocalModel);
       }},
      {"no read runner", nullptr, nullptr, true, 0, "unknown", false, std::vector<std::string>{},
       [](const StartPlan& p, const FakeReadRunner& r, const StateFixture&) {
         EXPECT_TRUE(r.calls.empty());
         EXPECT_FALSE(p.DockerChecked);
         EXPECT_FALSE(p.TmuxChecked);
         // The port is probed through its own function, so it is checked even when Docker and tmux
         // cannot be. The state is then "unknown" and not startable, because nothing showed the
         // host to be fit.
         EXPECT_TRUE(p.PortChecked);
         // Direct access to Docker was not established, so the command takes the "sg docker" form;
         // "docker not installed" expects the same.
         EXPECT_TRUE(p.Command.starts_with("sg docker -c 'docker run ")) << p.Command;
       }},
      {"docker through the docker group", nullptr,
       [](FakeReadRunner& r) {
         // Erasing the direct answer makes plain "docker info" fail while the group form succeeds.
         // The container listing needs its "sg docker" answer as well, since it has to go by the
         // same route.
         r.results.erase(kDockerInfo);
         r.results[kSgDockerInfo] = Ok();
         r.results["sg docker -c " + std::string(installer::kSgContainerList)] = Ok("");
       },
       false, 0, "ready", true, std::vector<std::string>{},
       [](const StartPlan& p, const FakeReadRunner&, const StateFixture&) {
         EXPECT_TRUE(p.DockerReachable);
         EXPECT_TRUE(p.Command.starts_with("sg docker -c 'docker run --name vllm-test "))
             << p.Command;
       }},
      {"docker not installed", nullptr, [](FakeReadRunner& r) { r.missing.insert("docker"); },
       false, 0, "docker unavailable", false,
       std::vector<std::string>{"Docker is not available (exec: \"docker\": executable file not "
                                "found in $PATH); the start was not attempted"},
       [](const StartPlan& p, const FakeReadRunner&, const StateFixture&) {
         EXPECT_FALSE(p.DockerPresent);
         EXPECT_TRUE(p.Command.starts_with("sg docker -c ")) << p.Command;
       }},
      {"docker daemon down", nullptr, [](FakeReadRunner& r) { r.results.erase(kDockerInfo); },
       false, 0, "docker unavailable", false,
       std::vector<std::string>{
           "Docker is not available (exited with status 1); the start was not attempted"},
       [](const StartPlan& p, const FakeReadRunner&, const StateFixture&) {
         // This row and the one before share the state "docker unavailable". DockerPresent and the
         // quoted cause distinguish a stopped daemon from a missing program.
         EXPECT_TRUE(p.DockerPresent);
         EXPECT_FALSE(p.DockerReachable);
       }},
      {"tmux not installed", nullptr, [](FakeReadRunner& r) { r.missing.insert("tmux"); }, false, 0,
       "tmux unavailable", false,
       std::vector<std::string>{
           "tmux is not available; the server is never run directly in the foreground"},
       nullptr},
      {"no tmux server yet", nullptr, [](FakeReadRunner& r) { r.results.erase(kTmuxLs); }, false, 0,
       "ready", true, std::vector<std::string>{},
       [](const StartPlan& p, const FakeReadRunner&, const StateFixture&) {
         // A missing server does not block the start, because "tmux new-session" brings one up.
         // Only a missing tmux program does.
         EXPECT_TRUE(p.TmuxBinary);
         EXPECT_FALSE(p.TmuxServer);
         EXPECT_FALSE(p.SessionFound);
       }},
      {"container running", nullptr,
       [](FakeReadRunner& r) { r.results[kPs4] = Ok("4ebb|vllm-test|" + kImage + "|running\n"); },
       false, 1, "already running", false, std::vector<std::string>{kAlreadyNote},
       [](const StartPlan& p, const FakeReadRunner&, const StateFixture&) {
         EXPECT_TRUE(p.ContainerFound && p.ContainerRunning);
         EXPECT_EQ(p.ContainerState, "running");
       }},
      {"server window without a container", nullptr,
       [](FakeReadRunner& r) { ServerWindowRuns(r, "vllm-test"); }, false, 0, "already running",
       false, std::vector<std::string>{kAlreadyNote},
       [](const StartPlan& p, const FakeReadRunner&, const StateFixture&) {
         // The window alone is enough to refuse a start, even though no container was listed.
         EXPECT_TRUE(p.WindowFound);
         EXPECT_FALSE(p.ContainerFound);
       }},
      {"port held by another process", nullptr, nullptr, false, 2, "port busy", false,
       std::vector<std::string>{"port 8000 is busy but the expected container was not found; an "
                                "unknown process owns it and will not be displaced"},
       [](const StartPlan& p, const FakeReadRunner&, const StateFixture&) {
         EXPECT_TRUE(p.PortBusy);
         // The count is passed on as it is, not reduced to 0 or 1.
         EXPECT_EQ(p.PortListeners, 2);
       }},
      {"port busy wins over a stale container", nullptr,
       [](FakeReadRunner& r) { r.results[kPs4] = Ok("4ebb|vllm-test|" + kImage + "|exited\n"); },
       false, 1, "port busy", false, std::nullopt, nullptr},
      {"stale stopped container", nullptr,
       [](FakeReadRunner& r) {
         // The running "vllm-old" comes first to prove that the container is picked by its exact
         // name: taking the first line would give "already running". The blanks around " exited "
         // must be trimmed before the state is compared and quoted in the note.
         r.results[kPs4] =
             Ok("f3da|vllm-old|" + kImage + "|running\n4ebb|vllm-test|" + kImage + "| exited \n");
       },
       false, 0, "stale stopped container", true,
       std::vector<std::string>{"a stale stopped container was found; the exact container "
                                "vllm-test exists with state exited and will be removed before "
                                "starting"},
       [](const StartPlan& p, const FakeReadRunner&, const StateFixture&) {
         EXPECT_TRUE(p.ContainerFound);
         EXPECT_FALSE(p.ContainerRunning);
         EXPECT_EQ(p.ContainerState, "exited");
       }},
      {"PORT with a letter is not probed",
       [](const StateFixture& fx) {
         // "80a" is not a number, so PortNum stays 0 and the three fake listeners must go unseen.
         // The plan is still "ready": an unusable PORT skips the probe without blocking the start.
         fx.ActivateProfile({{"PORT", "80a"}});
       },
       nullptr, false, 3, "ready", true, std::vector<std::string>{},
       [](const StartPlan& p, const FakeReadRunner&, const StateFixture&) {
         EXPECT_FALSE(p.PortChecked);
         EXPECT_EQ(p.PortNum, 0);
         EXPECT_EQ(p.PortListeners, 0);
       }},
      {"PORT above 65535 is not probed",
       [](const StateFixture& fx) {
         // One above the highest TCP port. The listeners are again set to 3, so the state "ready"
         // shows that no probe took place.
         fx.ActivateProfile({{"PORT", "65536"}});
       },
       nullptr, false, 3, "ready", true, std::vector<std::string>{}, nullptr},
      {"a state root that cannot be mounted", nullptr, nullptr, false, 0, "unsafe state root",
       false, std::nullopt,
       [](const StartPlan& p, const FakeReadRunner&, const StateFixture& fx) {
         // The root differs from run to run, so the expected note is built from the fixture's own
         // path, quoted the way the plan quotes it.
         ASSERT_EQ(p.Notes.size(), 1u);
         EXPECT_EQ(p.Notes[0], "the state root cannot be mounted at /work (root " +
                                   sys::Quote(fx.StateRoot()) +
                                   " contains \":\"); nothing will be started");
         // Unlike an unsafe container name, an unsafe root does not cut the plan short: the target
         // and the command are filled in, and only the start is refused.
         EXPECT_TRUE(p.TargetKnown);
         EXPECT_FALSE(p.Command.empty());
       },
       "home:x"},
  });
}

// Covers the split between what is displayed and what is executed: a token must be hidden in the
// first and intact in the second.
TEST(StartPlan, TokenValuesStayOutOfTheShownPlan) {
  StateFixture fx;
  // One secret variable and one plain one, so the test also notices redaction that hides too much.
  fx.ActivateProfile({{"EXTRA_DOCKER_ENVS", "HF_TOKEN=hf_SECRETvalue FOO=bar"}});
  FakeReadRunner read;
  HealthyHost(read);
  StartPlan plan =
      PlanStart(sys::Context::Background(),
                StartOptions{.Home = fx.Home(), .Read = &read, .Port = FakePorts{}.Func()});
  // Asserted before the search, because a plan that stopped early would have no command and would
  // pass the "not found" check for the wrong reason.
  ASSERT_EQ(plan.State, "ready");
  // The displayed parts are joined into one text so that a single search covers them all. The line
  // breaks keep neighbouring arguments from running together.
  std::string shown = plan.Command;
  for (const auto& w : plan.DockerArgs) shown += "\n" + w;
  for (const auto& w : plan.VLLMArgs) shown += "\n" + w;
  for (const auto& n : plan.Notes) shown += "\n" + n;
  EXPECT_EQ(shown.find("hf_SECRETvalue"), std::string::npos) << shown;
  EXPECT_NE(shown.find("HF_TOKEN=[redacted]"), std::string::npos);
  EXPECT_NE(shown.find("FOO=bar"), std::string::npos);
  // Only the preview, which the execution runs, keeps the value.
  EXPECT_NE(plan.Preview.RunCommand.find("HF_TOKEN=hf_SECRETvalue"), std::string::npos);
}

// Checks the tmux facts step by step. Each flag presupposes the one before it, so the rows run
// from all four true down to all four false.
TEST(StartPlan, GatherStartTmux) {
  struct Case {
    const char* what;
    std::function<void(FakeReadRunner&)> host;
    // In order: tmux is installed, its server answers, the session exists, the window exists.
    StartTmux want;
    // How many commands may be run. Looking tmux up is not counted, so a missing tmux gives 0;
    // without the session the count stays at 1, since there are no windows to list.
    size_t calls;
  };
  // "vllm2" and "vllm-server2" begin with the wanted names and must not match, while " 1 :
  // vllm-server " must match once its blanks are trimmed. A failed window listing counts as no
  // window.
  const Case cases[] = {
      {"window present",
       [](FakeReadRunner& r) { r.results[kListWindows] = Ok("0:shell\n 1 : vllm-server \n"); },
       {true, true, true, true},
       2},
      {"session without the window", [](FakeReadRunner&) {}, {true, true, true, false}, 2},
      {"a window named like it is not it",
       [](FakeReadRunner& r) { r.results[kListWindows] = Ok("1:vllm-server2\n2:vllm\n"); },
       {true, true, true, false},
       2},
      {"window listing fails",
       [](FakeReadRunner& r) { r.results.erase(kListWindows); },
       {true, true, true, false},
       2},
      {"other sessions only",
       [](FakeReadRunner& r) { r.results[kTmuxLs] = Ok("vllm2: 1 windows\nwork: 3 windows\n"); },
       {true, true, false, false},
       1},
      {"no server",
       [](FakeReadRunner& r) { r.results.erase(kTmuxLs); },
       {true, false, false, false},
       1},
      {"no tmux",
       [](FakeReadRunner& r) { r.missing.insert("tmux"); },
       {false, false, false, false},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeReadRunner read;
    HealthyHost(read);
    // Called without a null test, unlike in RunPlanCases, so a row without changes needs an empty
    // lambda.
    c.host(read);
    EXPECT_EQ(gatherStartTmux(sys::Context::Background(), read), c.want);
    EXPECT_EQ(read.calls.size(), c.calls);
  }
}

}  // namespace start_plan_test
}  // namespace
}  // namespace varnex::runtimeops
