// The start, the stop and what they read, against a real Docker engine and a
// private tmux server, with the stand-in model-server image. The engine is
// the private one of scripts/test-realdocker (see testkit/realdocker.hpp);
// without it every test here is skipped.

#include "internal/testkit/realdocker.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <regex>

#include "internal/installer/launch/token_mask.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/probe/health.hpp"
#include "internal/probe/port.hpp"
#include "internal/probe/smoke.hpp"
#include "internal/probe/verify.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/images.hpp"
#include "internal/runtimeops/live_status.hpp"
#include "internal/runtimeops/profile_edit.hpp"
#include "internal/runtimeops/readiness.hpp"
#include "internal/runtimeops/restart.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/runtimeops/start_plan.hpp"
#include "internal/runtimeops/stop.hpp"
#include "internal/runtimeops/stop_plan.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"

namespace varnex::runtimeops {
namespace {

using namespace std::chrono_literals;
using testkit::Docker;

// Used as the profile's MODEL and as the name the server is expected to report when the profile
// sets no SERVED_MODEL_NAME.
constexpr const char* kModel = "Qwen/Qwen3-8B";
/// How long the stand-in may take to answer through the published port.
constexpr auto kServeLimit = 60s;

// Makes a new deadline for each call, so a slow step does not use up the time of the next. Steps
// that do more, such as a restart, pass a longer limit.
sys::Context Ctx(std::chrono::seconds limit = 64s) {
  return sys::Context::Background().WithTimeout(limit);
}

// Puts notes on separate lines for failure messages.
std::string Lines(const std::vector<std::string>& notes) { return sys::Join(notes, "\n"); }

// Docker ends its output with a newline, which would spoil comparisons with ids and JSON parsing.
std::string Trimmed(const testkit::Ran& r) { return std::string(sys::TrimSpace(r.out)); }

// Fixture for one test: a state root, a private tmux server, a container name and a free port,
// with the real runners. Profile must be called before a start, since it writes the name and port
// into the active profile and registers the container for removal.
class RealEngine : public testkit::RealDockerTest {
 protected:
  void SetUp() override {
    RealDockerTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // asked for here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(sys::PathExists("/dev/dri"))
        << "the launch hands /dev/dri to the container; scripts/test-realdocker makes stand-in "
           "nodes when the host has none";
    // Home and tmux are optionals so that they are created here, after the skip check, and not
    // when the fixture is constructed.
    home_.emplace("HOME", fx_.Home());
    tmux_.emplace();
    // The process id keeps runs side by side from using the same name. The "vllm-" prefix matters
    // as well: the stop tells its own containers from others partly by name.
    name_ = "vllm-rd-" + std::to_string(::getpid());
    port_ = testkit::FreePort();
  }

  // Also runs after a skipped SetUp; remove_ is empty then and Docker is not called. The result of
  // each removal is ignored, because most tests have already removed or replaced the container.
  void TearDown() override {
    // Whatever a failed test left behind must not meet the next test.
    for (const auto& c : remove_) Docker({"rm", "-f", c});
  }

  /// Makes the profile active: the stand-in image, this test's container
  /// name, `port_`.
  void Profile(const testfakes::StateFixture::Overrides& extra = {}) {
    // The fixed keys are written over the copy of the extras, so a test cannot change image,
    // container name, port or model through `extra`.
    testfakes::StateFixture::Overrides o = extra;
    o["IMAGE"] = docker_.Image;
    o["CONTAINER_NAME"] = name_;
    o["PORT"] = std::to_string(port_);
    o["MODEL"] = kModel;
    fx_.ActivateProfile(o);
    // Registered before anything is started, so a test that fails halfway still has its container
    // removed.
    remove_.push_back(name_);
  }

  // The options hold pointers to the fixture's runners, so they must not outlive the test. The
  // fixed time keeps the clock out of the results.
  StartOptions StartOpts() const {
    return {.Home = fx_.Home(),
            .Read = &read_,
            .Mut = &start_runner_,
            .Clean = &cleanup_,
            .Now = "2026-01-05T10:00:00Z"};
  }
  // The stop changes things through the cleanup runner, not the start runner. It also gets the
  // health probe, which it uses to see whether something still serves afterwards.
  StopOptions StopOpts() const {
    return {.Home = fx_.Home(),
            .Read = &read_,
            .Mut = &cleanup_,
            .Health = probe::Health,
            .Now = "2026-01-05T10:01:00Z"};
  }
  // A restart is a stop followed by a start, so it needs both changing runners, the same ones the
  // separate options use.
  RestartOptions RestartOpts() const {
    return {.Home = fx_.Home(),
            .Read = &read_,
            .StopMut = &cleanup_,
            .StartMut = &start_runner_,
            .Now = "2026-01-05T10:02:00Z"};
  }

  Readiness Ready() const {
    // No port function is passed, yet the port is still probed: the first test sees PortBusy
    // become true through this call.
    return GatherReadiness(Ctx(48s), fx_.Home(), &read_, {}, probe::Health, probe::Models, URL());
  }
  LiveStatus Live() const {
    return GatherLiveStatus(Ctx(80s), {.Home = fx_.Home(), .Read = &read_, .Image = &images_});
  }

  // Reads port_ at each call, so it follows a test that picks a new port between cases.
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  /// The server answers "/health" through the published port in time.
  bool Serving() const {
    // Each attempt has its own 10 seconds, so one hanging request cannot take up the whole limit.
    return testkit::Eventually([&] { return probe::Health(Ctx(10s), URL()).Success; }, kServeLimit);
  }
  // A log that cannot be read comes back as an empty string, so tests can search the result
  // without checking for errors first.
  std::string Log() const {
    auto text = sys::ReadFile(fx_.Path("logs/current.log"));
    return text.ok() ? *text : std::string();
  }
  // Gives the visible text of the server's window, or an empty string once the window is gone.
  std::string Window() const {
    return tmux_->Run({"capture-pane", "-p", "-t", std::string(kTmuxTarget)}).value_or("");
  }
  /// What to look at when the server did not come up.
  std::string Evidence() const {
    return "log:\n" + Log() + "\nwindow:\n" + Window() + "\ncontainers:\n" +
           Docker({"ps", "-a"}).out;
  }
  /// The full id of a container, "" when there is none of that name.
  static std::string ContainerID(const std::string& name) {
    auto r = Docker({"inspect", "-f", "{{.Id}}", name});
    return r.status == 0 ? Trimmed(r) : "";
  }

  // Declared first and therefore destroyed last: members go in reverse order, so the tmux server
  // is gone before the HOME override and the state root.
  testfakes::StateFixture fx_;
  std::optional<testkit::ScopedEnv> home_;
  std::optional<testkit::TmuxServer> tmux_;
  installer::ExecRunner read_;
  ExecStartRunner start_runner_;
  uninstaller::ExecCleanupRunner cleanup_;
  installer::ExecImageRunner images_;
  std::string name_;
  int port_ = 0;
  // Names to remove in TearDown. Tests that create containers outside the profile add theirs here.
  std::vector<std::string> remove_;
};

// Follows one server from an idle host through start, serving and stop, and asks all the readers
// at each stage, so that their accounts can be compared while the same container is up.
TEST_F(RealEngine, StartServesThroughThePublishedPortAndStopFreesIt) {
  Profile();

  // The state before the start. The stop at the end has to bring back this same "ready".
  Readiness before = Ready();
  EXPECT_EQ(before.State, "ready") << Lines(before.Notes);
  EXPECT_TRUE(before.DockerReachable);
  EXPECT_FALSE(before.ContainerFound);
  EXPECT_TRUE(before.HealthChecked);
  EXPECT_FALSE(before.HealthOK);
  EXPECT_EQ(Live().State, "offline / stopped");

  // The plan is not handed to ExecuteStart, which gets the options and judges for itself; the two
  // have to agree.
  StartPlan plan = PlanStart(Ctx(), StartOpts());
  EXPECT_EQ(plan.State, "ready") << Lines(plan.Notes);
  ASSERT_TRUE(plan.Startable);
  EXPECT_TRUE(plan.DockerPresent);
  EXPECT_TRUE(plan.DockerReachable);
  // Docker answers directly, so the line is not wrapped in "sg docker -c".
  EXPECT_TRUE(plan.Preview.DockerDirect);
  // With 0 as the search position, rfind can only match at the very start, which makes this a
  // prefix check.
  EXPECT_EQ(plan.Command.rfind("docker run --name " + name_ + " --device=/dev/dri ", 0), 0u)
      << plan.Command;
  EXPECT_FALSE(plan.ContainerFound);
  EXPECT_TRUE(plan.PortChecked);
  EXPECT_FALSE(plan.PortBusy);

  StartReport started = ExecuteStart(Ctx(), StartOpts());
  // "started" means that the launch went out, not that the server answers yet, hence the wait
  // further down.
  ASSERT_EQ(started.Result, "started") << Lines(started.Notes);
  // The private tmux server had no session, so this start has to create it. A start that finds the
  // session reports false here.
  EXPECT_TRUE(started.SessionCreated);
  EXPECT_TRUE(started.WindowCreated);
  EXPECT_TRUE(started.SnapshotsWritten);
  // The session has a window of its own next to the server's, so it survives when the server's
  // window is closed.
  EXPECT_EQ(tmux_->Windows("vllm"), (std::vector<std::string>{"shell", "vllm-server"}));

  // Everything after this needs an answering server, so the test ends here with the log, the
  // window and the container list when none comes up.
  ASSERT_TRUE(Serving()) << Evidence();
  probe::Result models = probe::Models(Ctx(), URL());
  EXPECT_TRUE(models.Success) << models.Err << models.Note;
  EXPECT_EQ(models.Model, kModel);
  // The server's own output reaches the log through the window's line.
  EXPECT_TRUE(testkit::Eventually([&] {
    // The log is read again at each attempt, because it may lag behind the health answer. The
    // newline in the pattern waits for the complete line.
    return Log().find("INFO:     Application startup complete.\n") != std::string::npos;
  })) << Log();
  // One copy, so that the searches and their failure messages refer to the same text.
  const std::string log = Log();
  // Without SERVED_MODEL_NAME the model is served under its own name, so the same id stands on
  // both sides of "as".
  EXPECT_NE(log.find("serving model " + std::string(kModel) + " as " + kModel + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Uvicorn running on http://0.0.0.0:" + std::to_string(port_)),
            std::string::npos)
      << log;

  Readiness ready = Ready();
  EXPECT_EQ(ready.State, "running") << Lines(ready.Notes);
  EXPECT_TRUE(ready.ContainerRunning);
  EXPECT_EQ(ready.ContainerState, "running");
  EXPECT_TRUE(ready.TmuxSession);
  EXPECT_TRUE(ready.HealthOK);
  EXPECT_EQ(ready.ServedModel, kModel);
  EXPECT_TRUE(ready.ServedModelMatches);
  // The start wrote the three snapshot files, so the preview is complete and names the active
  // profile.
  EXPECT_TRUE(ready.LaunchPreviewAvailable);
  EXPECT_TRUE(ready.SnapshotProfileMatches);
  // The port is busy and the state is still "running", as the listener is accounted for by our own
  // container.
  EXPECT_TRUE(ready.PortBusy);
  EXPECT_TRUE(ready.Notes.empty()) << Lines(ready.Notes);

  LiveStatus live = Live();
  EXPECT_EQ(live.State, "running");
  EXPECT_EQ(live.Port, port_);
  EXPECT_TRUE(live.PortFromProfile);
  EXPECT_EQ(live.LiveModel, kModel);
  EXPECT_TRUE(live.ContainerRunning);
  EXPECT_TRUE(live.WindowFound);
  // The exact count is left open, since an engine may listen for IPv4 and IPv6 separately.
  EXPECT_GT(live.PortListeners, 0);
  EXPECT_TRUE(live.LogExists);
  EXPECT_TRUE(live.ImageChecked);
  EXPECT_TRUE(live.ImagePresent);
  EXPECT_EQ(live.Launch.Get("CONTAINER_NAME"), name_);
  EXPECT_EQ(live.Launch.Get("IMAGE"), docker_.Image);

  probe::SmokeResult smoke = probe::Smoke(Ctx(), URL());
  EXPECT_EQ(smoke.Status, 200) << smoke.Err << smoke.Note;
  EXPECT_EQ(smoke.Model, kModel);
  EXPECT_TRUE(smoke.Matched) << smoke.Reply;
  // Compares the served model with the snapshot of the last launch, not with the active profile,
  // which may have been edited since.
  probe::VerifyResult verified =
      probe::VerifyLaunchedModel(Ctx(), fx_.Path("logs/last_launch.env"), URL());
  EXPECT_EQ(verified.Verdict, probe::kVerifyMatch) << verified.Note;

  // The labelled listing, parsed from what the engine prints for the very
  // format the system asks for.
  const std::string port = std::to_string(port_);
  // Asks Docker directly with the format constant of the program, so the parsed result can be held
  // against the raw row.
  testkit::Ran raw =
      Docker({"ps", "-a", "--format", std::string(installer::kOwnedContainerListFormat)});
  ASSERT_EQ(raw.status, 0) << raw.out;
  std::vector<std::string> row;
  for (const auto& line : sys::Split(raw.out, "\n")) {
    auto fields = sys::Split(line, "|");
    // The field count is tested first, so an empty line or a message without bars is passed over
    // before a field is indexed.
    if (fields.size() == 9 && fields[1] == name_) row = fields;
  }
  // Must stop the test on failure, because a field of the row is indexed below.
  ASSERT_EQ(row.size(), 9u) << raw.out;
  ContainerListing listing = gatherContainers(Ctx(), &read_);
  ASSERT_TRUE(listing.DockerReachable()) << listing.DockerErr;
  const dockerContainer* c = findContainer(*listing.Containers, name_);
  // The pointer leads into the listing, so the listing must stay alive and unchanged while it is
  // used.
  ASSERT_NE(c, nullptr) << raw.out;
  // `docker ps` prints the first 12 characters of the id, while inspect gives it in full.
  EXPECT_EQ(c->ID, ContainerID(name_).substr(0, 12));
  EXPECT_EQ(c->Image, docker_.Image);
  EXPECT_EQ(c->State, "running");
  EXPECT_TRUE(c->Running);
  // The launch's labels of its profile, as the engine prints them.
  EXPECT_EQ(c->LabelProfilePath, "test.env");
  EXPECT_EQ(c->LabelProfileName, "test");
  EXPECT_TRUE(c->launchedFrom("test.env"));
  EXPECT_EQ(c->Ports, row[4]);
  // The host and container sides carry the same port number, with the host side open on all IPv4
  // addresses.
  EXPECT_NE(c->Ports.find("0.0.0.0:" + port + "->" + port + "/tcp"), std::string::npos) << c->Ports;
  EXPECT_TRUE(c->Managed);
  EXPECT_EQ(c->LabelPort, port);
  EXPECT_TRUE(c->publishesPort(port));
  EXPECT_TRUE(c->varnexManagedOrLikely());
  // Every ownership label arrived as the launch wrote it.
  auto labels =
      sys::ParseJson(Trimmed(Docker({"inspect", "-f", "{{json .Config.Labels}}", name_})));
  ASSERT_TRUE(labels.ok());
  // Compares the whole object, so a label too many fails just as a missing one does, including a
  // label that came with the image.
  EXPECT_EQ(*labels, sys::Json::parse(R"({"org.varnex.container_name":")" + name_ +
                                      R"(","org.varnex.managed":"true","org.varnex.model":")" +
                                      kModel + R"(","org.varnex.port":")" + port +
                                      R"(","org.varnex.profile_name":"test",)"
                                      R"("org.varnex.profile_path":"test.env"})"));
  // Compares the whole struct, so the fields not named here have to keep their defaults.
  EXPECT_EQ(gatherContainerState(Ctx(), read_, name_),
            (ContainerProbe{
                .DockerReachable = true, .Found = true, .Running = true, .State = "running"}));

  // Planning against our own running server must not offer a second start, and must report it as
  // running and not as a busy port.
  StartPlan again = PlanStart(Ctx(), StartOpts());
  EXPECT_EQ(again.State, "already running");
  EXPECT_FALSE(again.Startable);
  EXPECT_TRUE(again.ContainerRunning);
  EXPECT_TRUE(again.WindowFound);

  StopPlan stop = PlanStop(Ctx(), StopOpts());
  EXPECT_EQ(stop.State, "running") << Lines(stop.Notes);
  EXPECT_TRUE(stop.Stoppable);
  // "exact" means that the container was found under the profile's own name, so there is no list
  // of candidates to choose from.
  EXPECT_EQ(stop.TargetSource, "exact");
  EXPECT_EQ(stop.TargetContainer, name_);
  EXPECT_TRUE(stop.ContainerTargetPresent);
  EXPECT_TRUE(stop.ContainerRunning);
  EXPECT_EQ(stop.ContainerState, "running");
  EXPECT_TRUE(stop.TmuxWindowFound);
  EXPECT_TRUE(stop.Candidates.empty());
  // The engine's proxy holds the published port.
  EXPECT_TRUE(stop.PortBusy);

  // After the removal the stop probes port and health again. Its verdict thus rests on what is
  // left, not just on the commands having succeeded.
  StopReport stopped = ExecuteStop(Ctx(), StopOpts());
  EXPECT_EQ(stopped.ContainerResult, "stopped");
  EXPECT_EQ(stopped.TmuxResult, "stopped");
  EXPECT_TRUE(stopped.PortReprobed);
  EXPECT_FALSE(stopped.PortStillBusy);
  EXPECT_TRUE(stopped.HealthReprobed);
  EXPECT_FALSE(stopped.HealthStillServing);
  EXPECT_TRUE(stopped.FreedRuntime());
  // The whole list is compared, so a stop that went well must not add a warning.
  EXPECT_EQ(stopped.Notes, (std::vector<std::string>{
                               "Stop complete; only the selected Varnex runtime was stopped.",
                               "Logs are preserved: " + fx_.Path("logs/current.log")}));
  EXPECT_FALSE(probe::Port(port_).Found);
  // The container is gone, not just stopped, so its name is free for the next start.
  EXPECT_EQ(ContainerID(name_), "");
  // Only the server's window was closed; the session and its first window stay.
  EXPECT_EQ(tmux_->Windows("vllm"), std::vector<std::string>{"shell"});
  // The log has to outlive the stop, as the note above promises.
  EXPECT_NE(Log().find("Application startup complete."), std::string::npos);
  EXPECT_FALSE(probe::Health(Ctx(10s), URL()).Success);
  EXPECT_EQ(Ready().State, "ready");
  EXPECT_EQ(Live().State, "offline / stopped");
}

TEST_F(RealEngine, RestartBringsTheServerBackOnTheSamePort) {
  // Served under a name of its own, which every check must then expect.
  const std::string served = "qwen3-rd";
  Profile({{"SERVED_MODEL_NAME", served}});
  ASSERT_EQ(ExecuteStart(Ctx(), StartOpts()).Result, "started");
  ASSERT_TRUE(Serving()) << Evidence();
  // Kept for comparison: the name stays the same over a restart, so only the id shows that the
  // container was replaced.
  const std::string first = ContainerID(name_);

  // One deadline covers both the stop and the start, so it is longer than the default.
  RestartReport r = ExecuteRestart(Ctx(120s), RestartOpts());
  EXPECT_EQ(r.Stop.ContainerResult, "stopped") << Lines(r.Stop.Notes);
  EXPECT_EQ(r.Stop.TmuxResult, "stopped");
  // Start is empty when the restart did not get as far as starting, so it is tested before its
  // notes are printed.
  ASSERT_EQ(r.Result, "restarted") << Lines(r.Notes) << "\n"
                                   << (r.Start ? Lines(r.Start->Notes) : "");
  ASSERT_TRUE(Serving()) << Evidence();
  const std::string second = ContainerID(name_);
  EXPECT_NE(second, "");
  EXPECT_NE(second, first);
  // One server window, not two: the old one was closed before the new one was opened.
  EXPECT_EQ(tmux_->Windows("vllm"), (std::vector<std::string>{"shell", "vllm-server"}));

  EXPECT_EQ(probe::Models(Ctx(), URL()).Model, served);
  Readiness ready = Ready();
  EXPECT_EQ(ready.State, "running") << Lines(ready.Notes);
  EXPECT_TRUE(ready.ServedModelMatches);
  // The snapshot was rewritten by the restart and has to carry the served name for this to match.
  EXPECT_EQ(probe::VerifyLaunchedModel(Ctx(), fx_.Path("logs/last_launch.env"), URL()).Verdict,
            probe::kVerifyMatch);
  probe::SmokeResult smoke = probe::Smoke(Ctx(), URL());
  EXPECT_EQ(smoke.Model, served);
  EXPECT_TRUE(smoke.Matched) << smoke.Reply << smoke.Err << smoke.Note;
}

// CONTAINER_NAME edited while the server runs: the restart knows the server
// by the labels its launch put on it, removes it, and starts the new name.
TEST_F(RealEngine, RestartAfterAContainerNameEditReplacesTheOldServer) {
  // The first launch uses the old name; the profile is edited only once that server is up.
  Profile();
  ASSERT_EQ(ExecuteStart(Ctx(), StartOpts()).Result, "started");
  ASSERT_TRUE(Serving()) << Evidence();
  const std::string renamed = name_ + "-renamed";
  // Profile registered the old name only, so the new one has to be added for the cleanup.
  remove_.push_back(renamed);
  // This changes the file alone. The running container keeps its old name, which the profile no
  // longer mentions.
  const EditResult edit = ApplyProfileEdit(fx_.Home(), fx_.Path("profiles/generated/test.env"),
                                           "CONTAINER_NAME", renamed);
  ASSERT_TRUE(edit.Wrote) << edit.Err;

  RestartReport r = ExecuteRestart(Ctx(120s), RestartOpts());
  // The stop has to report the container it actually found, under the old name, not the one the
  // profile now asks for.
  EXPECT_EQ(r.Stop.Container, name_);
  EXPECT_EQ(r.Stop.ContainerResult, "stopped") << Lines(r.Stop.Notes);
  EXPECT_EQ(r.Stop.TmuxResult, "stopped");
  ASSERT_EQ(r.Result, "restarted") << Lines(r.Notes) << "\n"
                                   << (r.Start ? Lines(r.Start->Notes) : "");
  ASSERT_TRUE(Serving()) << Evidence();
  EXPECT_EQ(ContainerID(name_), "") << "no container of the old name is left";
  EXPECT_NE(ContainerID(renamed), "");
}

TEST_F(RealEngine, StoppedContainerOfTheProfileIsRemovedBeforeTheNextStart) {
  Profile();
  ASSERT_EQ(ExecuteStart(Ctx(), StartOpts()).Result, "started");
  ASSERT_TRUE(Serving()) << Evidence();
  // The next start uses the same name again, so this id is what proves that the dead container was
  // replaced.
  const std::string first = ContainerID(name_);

  // The server dies; its window says so and closes on Enter, as a user
  // would leave it. The container stays behind, stopped.
  ASSERT_EQ(Docker({"kill", name_}).status, 0);
  // The window reacts some time after the kill, so its text is polled before Enter is sent.
  ASSERT_TRUE(testkit::Eventually(
      [&] { return Window().find("[server process exited") != std::string::npos; }, 30s))
      << Window();
  // A value means that tmux accepted the keys; whether the window closed is waited for next.
  ASSERT_TRUE(tmux_->Run({"send-keys", "-t", std::string(kTmuxTarget), "Enter"}).has_value());
  ASSERT_TRUE(testkit::Eventually([&] {
    return tmux_->Windows("vllm") == std::vector<std::string>{"shell"};
  })) << Window();

  StartPlan plan = PlanStart(Ctx(), StartOpts());
  EXPECT_EQ(plan.State, "stale stopped container");
  // A stopped container under the profile's name does not block a start. The plan announces its
  // removal, and ExecuteStart carries it out.
  EXPECT_TRUE(plan.Startable);
  EXPECT_TRUE(plan.ContainerFound);
  EXPECT_FALSE(plan.ContainerRunning);
  // A killed container is reported by the engine as "exited", the same as one that ended by
  // itself.
  EXPECT_EQ(plan.ContainerState, "exited");
  EXPECT_FALSE(plan.PortBusy);
  EXPECT_EQ(plan.Notes, std::vector<std::string>{"a stale stopped container was found; the exact "
                                                 "container " +
                                                 name_ +
                                                 " exists with state exited and will be removed "
                                                 "before starting"});

  StartReport r = ExecuteStart(Ctx(), StartOpts());
  ASSERT_EQ(r.Result, "started") << Lines(r.Notes);
  // Docker refuses a second container of the same name, so the old one must be removed before the
  // run command.
  EXPECT_TRUE(r.StaleContainerRemoved);
  // The session outlived the server's window, so this start adds a window to it and does not
  // create a session.
  EXPECT_FALSE(r.SessionCreated);
  ASSERT_FALSE(r.Notes.empty());
  // The removal comes first in the notes, following the order of the steps.
  EXPECT_EQ(r.Notes[0], "removed the stale stopped container " + name_ + " before starting");
  ASSERT_TRUE(Serving()) << Evidence();
  const std::string second = ContainerID(name_);
  EXPECT_NE(second, "");
  EXPECT_NE(second, first);
}

TEST_F(RealEngine, StopLeavesAContainerNotOursOnTheProfilePortAlone) {
  // A second name for the stand-in image, one that is not a model-server image.
  const std::string other_image = "other/server:rd" + std::to_string(::getpid());
  ASSERT_EQ(Docker({"tag", docker_.Image, other_image}).status, 0);
  struct Untag {
    std::string ref;
    ~Untag() { Docker({"rmi", ref}); }
  } untag{other_image};

  struct Case {
    const char* what;
    std::string name;
    std::string image;
  };
  const std::string pid = std::to_string(::getpid());
  // Each case has one half of what could mark a container as ours: the first has the model-server
  // image under a foreign name, the second a "vllm-" name with another image. Neither half may be
  // enough to get it stopped.
  const Case cases[] = {
      {"a name outside the naming policy", "web-foreign-" + pid, docker_.Image},
      {"an unlabelled vllm- container of another image", "vllm-foreign-" + pid, other_image},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new port for each case, so a port not yet released by the container before it cannot
    // disturb this one. Profile then writes it into the active profile.
    port_ = testkit::FreePort();
    Profile();
    const std::string port = std::to_string(port_);
    remove_.push_back(c.name);
    // The foreign server takes the very port the profile names, while the profile's own container
    // does not exist.
    testkit::Ran run =
        Docker({"run", "-d", "--name", c.name, "-p", port + ":" + port, "--entrypoint", "vllm",
                c.image, "serve", "other/model", "--port", port});
    ASSERT_EQ(run.status, 0) << run.out;
    // Without an answering server the health and readiness checks below would pass or fail for the
    // wrong reason.
    ASSERT_TRUE(Serving()) << Docker({"logs", c.name}).out;

    StopPlan plan = PlanStop(Ctx(), StopOpts());
    EXPECT_EQ(plan.State, "not running");
    EXPECT_FALSE(plan.Stoppable);
    EXPECT_FALSE(plan.ContainerTargetPresent);
    // The target is still named when it is absent, so the plan can say what it looked for.
    EXPECT_EQ(plan.TargetContainer, name_);
    EXPECT_TRUE(plan.PortBusy);
    EXPECT_EQ(plan.Notes, std::vector<std::string>{"port " + port +
                                                   " is busy but no Varnex runtime was found to "
                                                   "own it; an unknown process owns it and will "
                                                   "not be touched"});

    StopReport r = ExecuteStop(Ctx(), StopOpts());
    // The stop is not refused; it runs and finds nothing of its own, so it changes nothing.
    EXPECT_FALSE(r.Blocked);
    EXPECT_FALSE(r.Mutated);
    EXPECT_EQ(r.ContainerResult, "not found");
    EXPECT_EQ(r.TmuxResult, "not found");
    // The port and the health answer belong to the foreign server, so the stop has to report that
    // it did not free the runtime.
    EXPECT_TRUE(r.PortStillBusy);
    EXPECT_TRUE(r.HealthStillServing);
    ASSERT_FALSE(r.Notes.empty());
    EXPECT_EQ(r.Notes[0], "Stop did not free the runtime; port " + port + " is still occupied.");
    // Asks the engine itself, as the report alone would not show that the container was left
    // running.
    EXPECT_EQ(Trimmed(Docker({"inspect", "-f", "{{.State.Running}}", c.name})), "true");
    EXPECT_TRUE(probe::Health(Ctx(10s), URL()).Success);

    // Something answers on the port, serving another model than the profile's.
    Readiness ready = Ready();
    EXPECT_EQ(ready.State, "foreign runtime");
    EXPECT_EQ(ready.ServedModel, "other/model");
    EXPECT_EQ(ready.Notes, std::vector<std::string>{"a server is responding on the port, but it is "
                                                    "serving other/model, not the active "
                                                    "profile's model — a different runtime owns "
                                                    "the port"});

    StartPlan start = PlanStart(Ctx(), StartOpts());
    // A start is refused for the same port that the stop would not free.
    EXPECT_EQ(start.State, "port busy");
    EXPECT_FALSE(start.Startable);

    // Removed here so that it is gone before the next case; the entry in remove_ covers a case
    // that ends early.
    Docker({"rm", "-f", c.name});
  }
}

TEST_F(RealEngine, TokenReachesTheContainerThroughItsFileOnly) {
  const std::string secret = "hf_rdSECRET0123";
  // Known to the program as the environment's HF_TOKEN is, and carried
  // under a name other libraries read.
  const std::string other = "hf_rdOtherNameKnownTokenQwErTy";
  // Makes the value known before the start, so that it is treated as a token although its variable
  // is not HF_TOKEN.
  installer::RememberToken(other);
  // Three settings separated by blanks: a token under its usual name, a token known only by its
  // value, and a plain setting that must arrive just the same.
  Profile({{"EXTRA_DOCKER_ENVS",
            "HF_TOKEN=" + secret + " HUGGINGFACEHUB_API_TOKEN=" + other + " VARNEX_RD=1"}});
  StartReport started = ExecuteStart(Ctx(), StartOpts());
  ASSERT_EQ(started.Result, "started") << Lines(started.Notes);
  ASSERT_TRUE(Serving()) << Evidence();

  // The engine read the file the way the start wrote it ...
  auto env = sys::ParseJson(Trimmed(Docker({"inspect", "-f", "{{json .Config.Env}}", name_})));
  ASSERT_TRUE(env.ok());
  // The engine lists the environment as an array of NAME=value strings.
  std::vector<std::string> vars = env->get<std::vector<std::string>>();
  // HF_HOME is not among the extras above, so this also shows that the launch's other settings
  // arrive beside them.
  const std::vector<std::string> wanted = {"HF_TOKEN=hf_rdSECRET0123",
                                           "HUGGINGFACEHUB_API_TOKEN=" + other, "VARNEX_RD=1",
                                           "HF_HOME=/work/hf-cache"};
  // Looks for each entry instead of comparing the lists, because the image may bring variables of
  // its own.
  for (const auto& want : wanted) {
    EXPECT_NE(std::find(vars.begin(), vars.end(), want), vars.end()) << want;
  }
  // ... and the values are in no argument the engine keeps, nor in the log.
  const std::string args =
      Docker({"inspect", "-f", "{{json .Args}} {{json .Config.Cmd}}", name_}).out;
  // Both tokens are checked in the arguments and in the log, since the two are recognised in
  // different ways.
  for (const std::string& value : {secret, other}) {
    EXPECT_EQ(args.find(value), std::string::npos) << args;
    EXPECT_EQ(Log().find(value), std::string::npos);
  }
}

TEST_F(RealEngine, ImageListingShowsTheStandinAsTheEnginePrintsIt) {
  ImageListResult listed = ExecImageLister().ListInstalledImages(Ctx());
  EXPECT_EQ(listed.DockerErr, "");
  // Points into listed.Images, so the result must stay unchanged while it is used.
  const InstalledImage* standin = nullptr;
  for (const auto& img : listed.Images) {
    if (img.Ref == docker_.Image) standin = &img;
  }
  // Stops the test before the pointer is dereferenced when the image is not in the listing.
  ASSERT_NE(standin, nullptr);
  const std::string id = Trimmed(Docker({"image", "inspect", "-f", "{{.Id}}", docker_.Image}));
  // Makes sure of the prefix before the cut below: "sha256:" is 7 characters long, and the 12
  // after it are the short id that the listing shows.
  ASSERT_EQ(id.rfind("sha256:", 0), 0u) << id;
  EXPECT_EQ(standin->ID, id.substr(7, 12));
  // Size and age vary from one build to the next, so only their form is checked, such as "1.2GB"
  // here and "3 hours ago" below.
  EXPECT_TRUE(std::regex_match(standin->Size, std::regex(R"([0-9.]+[kMG]?B)"))) << standin->Size;
  EXPECT_TRUE(std::regex_match(standin->Created, std::regex(R"(.+ ago)"))) << standin->Created;
}

}  // namespace
}  // namespace varnex::runtimeops
