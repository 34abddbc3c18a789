// What the stop, the restart and the start do when Docker is silent or says
// no: a stop never acts on what it cannot finish, a removal Docker did not
// carry out is never told as done, and a start whose image is not installed
// is not blamed on the network.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/installer/runners/runner.hpp"
#include "internal/runtimeops/fake_docker_test.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/launch_watch.hpp"
#include "internal/runtimeops/restart.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/runtimeops/start_plan.hpp"
#include "internal/runtimeops/stop.hpp"
#include "internal/runtimeops/stop_plan.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"

namespace varnex::runtimeops {
namespace {
namespace silent_docker_test {

using namespace testfakes;

// Both the key for the planted answer to the removal and the command RunningHost's hook waits for,
// so the two stay in step.
const std::string kRmOwn = "docker rm -f vllm-test";
const std::string kKillWindow = "tmux kill-window -t =vllm:=vllm-server";
const std::string kCapture = "tmux capture-pane -p -J -t =vllm:=vllm-server";
// The same closing line the server window tests use. It is what marks a window whose command has
// ended, so a difference of one character would make the window look alive.
const std::string kExitLine = "[server process exited — press Enter to close]";

// Makes the client itself unfindable. The error text then speaks of an executable that is not in
// $PATH, whereas DaemonDown gives the client's complaint about the daemon; both must end in the
// same refusal.
void NoDockerClient(FakeReadRunner& r) { r.missing.insert("docker"); }
// The profile's server runs in its window, the container on the port.
void ProfileWindow(FakeReadRunner& r) { ServerWindowRuns(r, "vllm-test"); }
// The window's command has ended: it shows the launch shell's closing line.
void EndedWindow(FakeReadRunner& r) {
  // Starts from the running window and then replaces the screen, so the pane still names vllm-test
  // and only the closing line tells that the command is over.
  ServerWindowRuns(r, "vllm-test");
  r.results[kCapture] = Ok("ERROR: no device\n" + kExitLine + "\n");
}

// A host whose read runner, cleanup runner and start runner are fakes; the
// profile "test" (container vllm-test, port 8000) is active.
struct Host {
  // The options below point at these members, so a Host must outlive the operations run on it.
  StateFixture fx;
  FakeReadRunner read;
  FakeCleanupRunner clean;
  FakeStartRunner start;
  FakePorts ports;

  Host() {
    // An active profile is what gives the stop a target at all: its container name is known even
    // when Docker cannot say whether the container exists.
    fx.ActivateProfile();
    HealthyHost(read);
  }
  StopOptions StopOpts() const {
    return {.Home = fx.Home(), .Read = &read, .Port = ports.Func(), .Mut = &clean};
  }
  // The stop half and the start half get separate runners, so a test can tell whether a restart
  // removed something, started something, or did neither.
  RestartOptions RestartOpts() const {
    // The time is fixed and the environment reads as empty, so the machine running the tests has
    // no say in the result. The zero watch keeps the restart from waiting for a container that the
    // fakes do not bring up.
    return {.Home = fx.Home(),
            .Read = &read,
            .Port = ports.Func(),
            .StopMut = &clean,
            .StartMut = &start,
            .Now = "2026-01-05T10:00:00Z",
            .Getenv = [](std::string_view) { return std::string(); },
            .LaunchWatch = std::chrono::milliseconds(0)};
  }
  // Built from the fixture's home because the note contains the full path, which depends on where
  // the fixture lives.
  std::string LogNote() const { return "Logs are preserved: " + fx.Path("logs/current.log"); }
};

// A substring search for notes whose full wording is not the point; tests that care about wording
// and order compare whole lists instead.
bool Holds(const std::vector<std::string>& notes, const std::string& part) {
  for (const auto& n : notes) {
    if (sys::Contains(n, part)) return true;
  }
  return false;
}

// The rule under test is that no answer is not the same as no container. Plan, stop and restart
// all refuse, with or without a window, with or without a listener on the port, and each adds its
// own last note to the same explanation.
TEST(DockerUnanswered, StopAndRestartChangeNothing) {
  // The engine's own words are quoted inside the note, so a user can see why Docker was silent.
  const std::string docker_note_of_down =
      "Docker did not answer (" + kNoDaemon +
      "), so whether the active profile's container vllm-test exists is unknown; nothing will "
      "be stopped until Docker answers";
  const std::string docker_note_of_missing =
      "Docker did not answer (exec: \"docker\": executable file not found in $PATH), so whether "
      "the active profile's container vllm-test exists is unknown; nothing will be stopped until "
      "Docker answers";
  // Expected whenever a window is open, even one whose command has ended: without Docker nobody
  // can say whether the container behind it still runs.
  const std::string window_note =
      "the server window vllm:vllm-server is open but is left as it is: closing it while its "
      "container cannot be removed would only detach a server that runs on";
  struct Case {
    const char* what;
    std::function<void(FakeReadRunner&)> docker;
    std::function<void(FakeReadRunner&)> window;  ///< null: no server window
    int listeners;                                ///< on the profile's port
    // The plan's notes in full. The stop's and the restart's lists are built from them below.
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {"daemon down, the profile's window open and its port held",
       DaemonDown,
       ProfileWindow,
       1,
       {docker_note_of_down, window_note}},
      {"daemon down, no window", DaemonDown, nullptr, 0, {docker_note_of_down}},
      {"daemon down, the port held by something",
       DaemonDown,
       nullptr,
       1,
       // Whose the port is cannot be told without Docker either.
       {docker_note_of_down}},
      {"daemon down, the window's command ended",
       DaemonDown,
       EndedWindow,
       0,
       // Whether its container still runs is not known: no leftover is told.
       {docker_note_of_down, window_note}},
      {"no docker client, the profile's window open",
       NoDockerClient,
       ProfileWindow,
       1,
       {docker_note_of_missing, window_note}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host h;
    // Docker is silenced before the window is set up; the window is read through tmux and stays
    // visible, which is why the plan can still report it.
    c.docker(h.read);
    if (c.window) c.window(h.read);
    h.ports.listeners = c.listeners;

    const StopPlan plan = PlanStop(sys::Context::Background(), h.StopOpts());
    EXPECT_EQ(plan.State, "unknown");
    // The target is known from the profile while its presence is not. Reading the false
    // ContainerTargetPresent as "absent" would be the very mistake this test guards against, hence
    // the state "unknown" beside it.
    EXPECT_TRUE(plan.TargetKnown);
    EXPECT_FALSE(plan.Stoppable);
    EXPECT_FALSE(plan.ContainerTargetPresent);
    EXPECT_EQ(plan.TmuxWindowFound, c.window != nullptr);
    EXPECT_EQ(plan.Notes, c.notes);

    const StopReport stop = ExecuteStop(sys::Context::Background(), h.StopOpts());
    EXPECT_TRUE(stop.Blocked);
    EXPECT_TRUE(stop.DockerUnknown);
    EXPECT_EQ(stop.Reason, "unknown");
    // "skipped", not "not found": the second would claim that the stop had looked and seen
    // nothing.
    EXPECT_EQ(stop.ContainerResult, "skipped");
    EXPECT_EQ(stop.TmuxResult, "skipped");
    EXPECT_FALSE(stop.Mutated);
    // The lists grow by one at each level. With an open window the plan gives two notes, the stop
    // three and the restart four, each starting with the ones before.
    std::vector<std::string> stop_notes = c.notes;
    stop_notes.push_back(
        "nothing was stopped or changed while Docker does not answer. Logs are preserved.");
    EXPECT_EQ(stop.Notes, stop_notes);

    // Run on the same host as the stop, which is sound because that stop must have left everything
    // in place.
    const RestartReport restart = ExecuteRestart(sys::Context::Background(), h.RestartOpts());
    EXPECT_EQ(restart.Result, "refused");
    EXPECT_EQ(restart.Reason, "unknown");
    EXPECT_TRUE(restart.Blocked);
    EXPECT_FALSE(restart.StartReached);
    // The optional stays empty, so a caller can tell a start that was not reached from one that
    // was tried and failed.
    EXPECT_FALSE(restart.Start.has_value());
    std::vector<std::string> restart_notes = stop_notes;
    restart_notes.push_back("no restart was performed; nothing was changed.");
    EXPECT_EQ(restart.Notes, restart_notes);

    // Nothing of the host was touched by the three.
    EXPECT_TRUE(h.clean.calls.empty()) << sys::Join(h.clean.calls, "\n");
    // Checked once after all three operations; a single call by any of them fails the case and is
    // printed.
    EXPECT_TRUE(h.start.calls.empty()) << sys::Join(h.start.calls, "\n");
  }
}

TEST(DockerUnanswered, AStopWhoseDockerFellSilentAfterItsPlanRefuses) {
  // The plan was shown while Docker answered; the stop plans again.
  Host h;
  h.read.results[kPs7] = Ok(PsRow("vllm-test", kImage, "running", Published(8000), "true", "8000"));
  ProfileWindow(h.read);
  // Shows that this host could be stopped while Docker answered, so the refusal further down comes
  // from the silence and not from the setup.
  const StopPlan shown = PlanStop(sys::Context::Background(), h.StopOpts());
  ASSERT_TRUE(shown.Stoppable);
  // Docker goes silent between the two calls. The stop receives options and no plan, so it has to
  // look for itself and must not rely on what was shown earlier.
  DaemonDown(h.read);
  const StopReport r = ExecuteStop(sys::Context::Background(), h.StopOpts());
  EXPECT_TRUE(r.Blocked);
  EXPECT_EQ(r.Reason, "unknown");
  EXPECT_TRUE(Holds(r.Notes, kNoDaemon)) << sys::Join(r.Notes, "\n");
  EXPECT_TRUE(h.clean.calls.empty()) << "the window is not closed on its own";
}

// The profile's container runs; "docker rm -f" of it answers `rm`, after
// which Docker lists it no more when `gone`.
struct RunningHost : Host {
  // The removal's answer and its effect are set separately. That allows an engine that reports an
  // error although the container is gone, and one that fails while the container runs on.
  RunningHost(bool window, const sys::CmdResult& rm, bool gone) {
    // Both listings show the container, since a restart goes through a stop and a start, and the
    // two must agree on the host.
    read.results[kPs7] = Ok(PsRow("vllm-test", kImage, "running", Published(8000), "true", "8000"));
    read.results[kPs4] = Ok("4ebb|vllm-test|" + kImage + "|running\n");
    if (window) ProfileWindow(read);
    clean.results[kRmOwn] = rm;
    // The hook changes the answers when the command runs, not before, so plans made earlier still
    // see the running container. It captures this, so the host must not be copied or moved.
    clean.on_run = [this, gone](const std::string& cmd) {
      if (cmd == kRmOwn && gone) {
        read.results[kPs7] = Ok("");
        read.results[kPs4] = Ok("");
      }
      // Independent of gone: the window leaves the listing when it is killed, whatever became of
      // the container.
      if (cmd == kKillWindow) read.results[kListWindows] = Ok("0:shell\n");
    };
  }
};

// Neither the exit status nor an empty error text alone tells what a removal did. Docker's words
// and its listing afterwards separate three outcomes: removed, already gone, and failed. An absent
// container is no obstacle to a restart; a failed removal is.
TEST(DockerRemoval, OnlyWhatDockerRemovedIsToldAsRemoved) {
  const std::string no_such = "Error response from daemon: No such container: vllm-test\n";
  const std::string complete = "Stop complete; only the selected Varnex runtime was stopped.";
  const std::string nothing = "No Varnex runtime was found to stop; nothing was stopped.";
  const std::string gone = "the container vllm-test was already gone: Docker has no such container";
  const std::string failed =
      "Stop failed; a step could not be carried out, so the selected Varnex runtime may still be "
      "there.";
  // After a failed removal Docker still lists the container running.
  const std::string runs = "the container vllm-test is still running: its removal failed";
  // A failed removal holds the window back as well. Its command is still attached to the server,
  // and closing it would take away the one place where the server can be seen.
  const std::string left_open =
      "the server window vllm:vllm-server was left open: closing it while its container may "
      "still run would only detach the server, which would go on serving unseen";
  struct Case {
    const char* what;
    sys::CmdResult rm;
    // True for the absent cases too: the container had vanished by the time of the removal,
    // although the plan still saw it running.
    bool gone;  ///< Docker lists the container no more after the removal
    bool window;
    std::string container_result;
    std::string tmux_result;
    // Follows what really changed. With the container already gone it is false, unless the window
    // was closed, as in the case that expects "not found" for the container, "stopped" for tmux
    // and true here.
    bool mutated;
    std::vector<std::string> notes;  ///< before the log note
    // Tells whether the start half was reached: "restarted" for each removed or absent container,
    // "stop failed" where the old one may still hold the port.
    std::string restart;             ///< the restart's result
  };
  // The captured answer of a current engine: the error, and still exit 0.
  sys::CmdResult with_stderr = Ok();
  // Exit status 0 with an error on stderr. Judged by the status alone, this would be reported as a
  // container that was stopped.
  with_stderr.Stderr = no_such;
  const Case cases[] = {
      {"removed",
       Ok("vllm-test\n"),
       true,
       false,
       "stopped",
       "not found",
       true,
       {complete},
       "restarted"},
      {"absent: the engine says so and exits 0",
       with_stderr,
       true,
       false,
       "not found",
       "not found",
       false,
       {gone, nothing},
       "restarted"},
      {"absent: an engine that exits 1 for it",
       Fail(1, "docker exited with status 1", no_such),
       true,
       false,
       "not found",
       "not found",
       false,
       {gone, nothing},
       "restarted"},
      {"absent, the window still closed",
       with_stderr,
       true,
       true,
       "not found",
       "stopped",
       true,
       {gone, complete},
       "restarted"},
      {"the daemon went away for the removal",
       Fail(1, "docker exited with status 1", kNoDaemon + "\n"),
       false,
       false,
       "failed",
       "not found",
       false,
       {"container removal failed: docker exited with status 1: " + kNoDaemon, runs, failed},
       "stop failed"},
      {"the engine could not kill it: its window is left open",
       Fail(1, "docker exited with status 1",
            "Error response from daemon: cannot remove container \"/vllm-test\": could not kill: "
            "permission denied\n"),
       false,
       true,
       "failed",
       "skipped",
       false,
       {"container removal failed: docker exited with status 1: Error response from daemon: "
        "cannot remove container \"/vllm-test\": could not kill: permission denied",
        runs, left_open, failed},
       "stop failed"},
      {"the removal timed out",
       Fail(-1, "docker timed out after 56s"),
       false,
       false,
       "failed",
       "not found",
       false,
       {"container removal failed: docker timed out after 56s", runs, failed},
       "stop failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The stop and the restart each get a host of their own, because the first one's removal
      // changes the listings that the second has to start from.
      RunningHost h(c.window, c.rm, c.gone);
      const StopReport r = ExecuteStop(sys::Context::Background(), h.StopOpts());
      EXPECT_EQ(r.ContainerResult, c.container_result);
      EXPECT_EQ(r.TmuxResult, c.tmux_result);
      EXPECT_EQ(r.Mutated, c.mutated);
      std::vector<std::string> notes = c.notes;
      // The log note closes each report, after success and failure alike, so it is added here
      // instead of being repeated in every case.
      notes.push_back(h.LogNote());
      EXPECT_EQ(r.Notes, notes);
    }
    {
      RunningHost h(c.window, c.rm, c.gone);
      const RestartReport r = ExecuteRestart(sys::Context::Background(), h.RestartOpts());
      EXPECT_EQ(r.Result, c.restart) << sys::Join(r.Notes, "\n");
      // After a failed stop the start must not be tried, as the old container may still own the
      // name and the port. The empty call list on the next line confirms it from the runner's
      // side.
      EXPECT_EQ(r.StartReached, c.restart == "restarted");
      EXPECT_EQ(h.start.calls.empty(), c.restart != "restarted");
    }
  }
}

// The start's own cleanup follows the same three outcomes as the stop: removed, already gone,
// failed. The first two let the start go on, since the name is free either way.
TEST(DockerRemoval, TheStartsStaleContainerIsGoneOrTheStartFails) {
  struct Case {
    const char* what;
    sys::CmdResult rm;
    std::string result;
    bool removed;
    std::string note;  ///< the first note
  };
  // As with the stop, the engine exits 0 and names the missing container on stderr.
  sys::CmdResult absent = Ok();
  absent.Stderr = "Error response from daemon: No such container: vllm-test\n";
  const Case cases[] = {
      {"removed", Ok("vllm-test\n"), "started", true,
       "removed the stale stopped container vllm-test before starting"},
      {"already gone", absent, "started", false,
       "the stale stopped container vllm-test was already gone before starting"},
      {"Docker could not remove it", Fail(1, "docker exited with status 1", kNoDaemon + "\n"),
       "failed", false,
       "could not remove the stale container vllm-test: docker exited with status 1: " + kNoDaemon},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host h;
    // An exited container of the profile without a server window, so the removal is the one
    // cleanup step this start has to take.
    h.read.results[kPs4] = Ok("4ebb|vllm-test|" + kImage + "|exited\n");
    h.clean.results[kRmOwn] = c.rm;
    const StartReport r =
        ExecuteStart(sys::Context::Background(),
                     StartOptions{.Home = h.fx.Home(),
                                  .Read = &h.read,
                                  .Port = h.ports.Func(),
                                  .Mut = &h.start,
                                  .Clean = &h.clean,
                                  .Now = "2026-01-05T10:00:00Z",
                                  .Getenv = [](std::string_view) { return std::string(); },
                                  .LaunchWatch = std::chrono::milliseconds(0)});
    EXPECT_EQ(r.Result, c.result);
    // False for a container that was already gone even though the start succeeds: the flag records
    // what this start did, not how the host looks afterwards.
    EXPECT_EQ(r.StaleContainerRemoved, c.removed);
    ASSERT_FALSE(r.Notes.empty());
    EXPECT_EQ(r.Notes.front(), c.note);
    // A container that could not be removed would clash with the new one's name, so nothing may
    // have been sent to the start runner.
    EXPECT_EQ(h.start.calls.empty(), c.result != "started");
  }
}

// A plan only reads, so the options carry no runner that could change anything. Its one note
// quotes Docker's or the system's own error, which keeps a stopped daemon apart from a client that
// is not installed.
TEST(StartWithoutDocker, ThePlanSaysDockersOwnWords) {
  struct Case {
    const char* what;
    std::function<void(FakeReadRunner&)> docker;
    std::string note;
  };
  const Case cases[] = {
      {"daemon down", DaemonDown,
       "Docker is not available (" + kNoDaemon + "); the start was not attempted"},
      {"no docker client", NoDockerClient,
       "Docker is not available (exec: \"docker\": executable file not found in $PATH); the "
       "start was not attempted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host h;
    c.docker(h.read);
    const StartPlan p = PlanStart(sys::Context::Background(),
                                  {.Home = h.fx.Home(), .Read = &h.read, .Port = h.ports.Func()});
    EXPECT_EQ(p.State, "docker unavailable");
    EXPECT_FALSE(p.Startable);
    // Compared as a list of one: findings about containers or windows would be guesses without
    // Docker and must not be added.
    EXPECT_EQ(p.Notes, std::vector<std::string>{c.note});
  }
}

// The headline is one line of the output plus at most one hint. A missing image outranks the
// network: the first case holds both "Unable to find image" and "no such host" and gets the image
// hint. The same "no such host" line on its own gets the network hint.
TEST(StartErrors, TheNoNetworkHintOnlyForNetworkErrors) {
  const std::string net = " (no network access to the model host?)";
  const std::string absent = " (the image is not installed on this host)";
  const std::string unable = "Unable to find image 'local/llm-scaler-vllm:b8-tuned' locally";
  const std::string offline =
      "docker: Error response from daemon: Get \"https://registry-1.docker.io/v2/\": dial tcp: "
      "lookup registry-1.docker.io on 10.0.0.53:53: no such host.";
  const std::string denied =
      "docker: Error response from daemon: pull access denied for local/llm-scaler-vllm, "
      "repository does not exist or may require 'docker login': denied: requested access to the "
      "resource is denied.";
  const std::string unknown_manifest =
      "docker: Error response from daemon: manifest for intel/llm-scaler-vllm:0.99 not found: "
      "manifest unknown: manifest unknown.";
  // Docker's closing pointer to its help text. It is the last line in several cases, so simply
  // taking the last line as the headline would show this instead of the error.
  const std::string pointer = "Run 'docker run --help' for more information";
  struct Case {
    const char* what;
    // The captured lines, oldest first. Where a daemon error follows "Unable to find image", the
    // daemon error becomes the headline; with that first line alone, it is used itself.
    std::vector<std::string> tail;
    std::string headline;
  };
  const Case cases[] = {
      {"not installed, and no registry could be reached",
       {unable, offline, pointer},
       offline + absent},
      {"not installed, and the registry has no such repository",
       {unable, denied, pointer},
       denied + absent},
      {"the registry has no such tag", {unknown_manifest, pointer}, unknown_manifest + absent},
      {"only Docker's first line", {unable}, unable + absent},
      {"the server inside could not resolve its model host",
       {"INFO loading", "OSError: [Errno -3] Temporary failure in name resolution"},
       "OSError: [Errno -3] Temporary failure in name resolution" + net},
      {"a registry that cannot be reached for an image that is there", {offline}, offline + net},
      {"the engine's own socket is neither",
       {"docker: " + kNoDaemon, "See 'docker run --help'."},
       "docker: " + kNoDaemon},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last case ends without any hint: failing to reach the engine's local socket says nothing
    // about the network or the image.
    EXPECT_EQ(launchHeadline(c.tail), c.headline);
  }
}

// The same with a real tmux server and its window, and a fake engine whose
// daemon goes away while its container serves on.
TEST(DockerUnanswered, TheRealWindowStaysAndItsServerRunsOn) {
  testkit::TmuxServer tmux;
  // Limits the commands to the named tools and a fake docker, so no real engine can be reached by
  // accident.
  testkit::FakePath path{{"sh", "sleep", "cat", "true", "tee", "rm", "tmux"}};
  StateFixture fx;
  // A listener really opens in this test, so the port has to be free on the machine and is written
  // into the profile below in place of its usual one.
  const int port = testkit::FreePort();
  path.Add("docker", {.then = FakeModelServerDocker(path.log_dir(), kImage, port)});
  // Removes the fake engine's container file on every way out, including a failed assertion that
  // returns early. It is declared after path, so it is destroyed first, while path still exists.
  struct Cleanup {
    std::string file;
    ~Cleanup() { std::remove(file.c_str()); }
  } container{path.log_dir() + "/container"};
  fx.ActivateProfile({{"PORT", std::to_string(port)}});
  installer::ExecRunner read;
  ExecStartRunner start_runner;
  uninstaller::ExecCleanupRunner cleanup;
  // One deadline for the start, the stop and the restart together, so a hanging process ends the
  // test instead of blocking it.
  const sys::Context ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(60));

  // No port probe, environment or watch time is passed here, unlike in the tests above; the
  // operations use their defaults against the real tmux.
  const StartReport started = ExecuteStart(ctx, StartOptions{.Home = fx.Home(),
                                                             .Read = &read,
                                                             .Mut = &start_runner,
                                                             .Clean = &cleanup,
                                                             .Now = "2026-01-05T10:00:00Z"});
  ASSERT_EQ(started.Result, "started") << sys::Join(started.Notes, "\n");
  // Proves the fake container exists before the daemon goes away. Without this, finding it
  // untouched at the end would mean nothing.
  ASSERT_TRUE(sys::IsRegularFile(container.file));
  // Kept for the comparison at the end, where the same two windows must still be there.
  const auto windows = tmux.Windows("vllm");
  ASSERT_EQ(windows, (std::vector<std::string>{"shell", "vllm-server"}));

  // The daemon goes away; the container it started serves on.
  ASSERT_TRUE(sys::WriteFileAtomic(path.log_dir() + "/down", "", 0644).ok());
  // The real cleanup runner is passed, so a stop that did decide to act would truly close the
  // window and the comparison below would notice.
  const StopOptions stop{
      .Home = fx.Home(), .Read = &read, .Mut = &cleanup, .Now = "2026-01-05T10:01:00Z"};
  const StopReport stopped = ExecuteStop(ctx, stop);
  EXPECT_TRUE(stopped.Blocked);
  EXPECT_EQ(stopped.Reason, "unknown");
  EXPECT_TRUE(Holds(stopped.Notes, "Docker did not answer (Cannot connect to the Docker daemon"))
      << sys::Join(stopped.Notes, "\n");
  // Runs after the refused stop on the same host; it has to refuse for the same reason and leave
  // the server alone as well.
  const RestartReport restarted =
      ExecuteRestart(ctx, RestartOptions{.Home = fx.Home(),
                                         .Read = &read,
                                         .StopMut = &cleanup,
                                         .StartMut = &start_runner,
                                         .Now = "2026-01-05T10:02:00Z"});
  EXPECT_EQ(restarted.Result, "refused");
  EXPECT_TRUE(Holds(restarted.Notes, "Docker did not answer (Cannot connect to the Docker daemon"));

  EXPECT_EQ(tmux.Windows("vllm"), windows);
  EXPECT_TRUE(sys::IsRegularFile(container.file)) << "the container was not removed";
  // The log covers every docker call since the test began. An "rm" counts as a failure even if the
  // silent daemon turned it down, since the rule is not to try. A call without arguments is
  // treated as an empty word.
  for (const auto& call : path.Calls("docker")) {
    EXPECT_NE(call.argv.empty() ? "" : call.argv[0], "rm") << sys::Join(call.argv, " ");
  }
}

}  // namespace silent_docker_test
}  // namespace
}  // namespace varnex::runtimeops
