// The server window as the runtime operations judge it: a window whose
// command ended is a leftover, not a server; a window counts as the active
// profile's only when it runs that profile's container; Docker reached only
// through the docker group is read that way; a Docker that does not answer
// is no answer about the server.

#include "internal/runtimeops/server_window.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "internal/runtimeops/live_status.hpp"
#include "internal/runtimeops/readiness.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/runtimeops/stop.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/probed_host_test.hpp"

namespace varnex::runtimeops {
namespace server_window_test {

using namespace std::chrono_literals;
using namespace testfakes;

// These strings are looked up as whole command lines in the fake read runner, so they must match
// what the runtime operations send character for character. In a tmux target the leading "=" asks
// for an exact name, so a session or window that merely starts with vllm does not match.
const std::string kCapture = "tmux capture-pane -p -J -t =vllm:=vllm-server";
// The inner command comes from the installer's own constant, so the fake is keyed by the same text
// that constant holds and cannot drift from it.
const std::string kSgPs4 = "sg docker -c " + std::string(installer::kSgContainerList);
// Serves three purposes below: the call a cleanup is expected to make, the key under which a
// failing kill is planted, and the trigger that takes the window off the listing.
const std::string kKillWindow = "tmux kill-window -t =vllm:=vllm-server";
// The launch command prints this once docker run has ended and then waits in "read _" for Enter.
// That wait is why a window can stay open with no server behind it.
const std::string kExitLine = "[server process exited — press Enter to close]";
// Two windows, so killing the server window leaves "0:shell" and the session lives on. The case
// where the server window is alone gets its own test further down.
const std::string kWindows = "0:shell\n1:vllm-server\n";

// What tmux prints for the command a start opened the window with.
std::string WindowCommand(const std::string& container, const std::string& profile) {
  // The text carries an extra layer of quoting: the whole command sits in double quotes and the
  // backslash of printf's \n is doubled. Container and profile appear only as the value of --name
  // and of the profile_name label, so WindowCommand("vllm-a", "qwen-a") holds "--name vllm-a" and
  // "org.varnex.profile_name=qwen-a", and a reader has to find both among the other options.
  return "\"cd '/home/u/varnex' && docker run --name " + container +
         " --device=/dev/dri --label org.varnex.managed=true --label org.varnex.profile_name=" +
         profile + " --ipc=host img 2>&1 | tee -a '/home/u/varnex/logs/current.log'; printf "
         "'\\\\n" +
         kExitLine + "'; read _\"\n";
}

// One row of the short container listing, four fields split by "|": id, name, image, state.
// Ps4("vllm-a", "exited") gives "4ebb95809a97|vllm-a|", then the image, then "|exited" and a
// newline. The id is the same for every row, so tests must tell containers apart by name.
std::string Ps4(const std::string& name, const std::string& state) {
  return "4ebb95809a97|" + name + "|" + kImage + "|" + state + "\n";
}

// The server window as the host shows it.
struct Window {
  // Gates the next three fields: World ignores exited, runs and profile while this is false. The
  // snapshot is a file on disk and is written either way.
  bool open = false;
  bool exited = false;          ///< the closing line is on screen
  // Left empty, World plants no pane command, which forces the code under test to fall back on the
  // snapshot or to admit it cannot tell.
  std::string runs;             ///< the container its command runs; "" when tmux does not say
  // Used only when runs is set. The default differs from the active profile "test", yet cases with
  // runs = "vllm-test" still expect the window to count as the profile's own: ownership follows
  // the container name, and the label is there for the notes.
  std::string profile = "a";    ///< the profile label of that command
  std::string snapshot;         ///< the last launch's container; "" for no snapshot
};

// A host: the window, and which containers exist in which state.
struct Host {
  Window window;
  // A container may be listed without a window and a window may run a container that is not
  // listed; both mismatches are cases below.
  std::vector<std::pair<std::string, std::string>> containers;  ///< name, state
  // The number the fake port probe reports. One listener and no running container of the profile
  // stands for a port held by something else.
  int listeners = 0;
};

// Turns a Host into canned answers for the fakes. The options it hands out hold pointers to its
// members, and its hook captures this, so a World has to stay where it was built and outlive each
// plan, start or stop that uses it.
struct World {
  StateFixture fx;
  FakeReadRunner read;
  FakeStartRunner start;
  FakeCleanupRunner clean;
  FakePorts ports;

  explicit World(const Host& h) {
    fx.ActivateProfile();
    // Must come before the answers below: it fills in the defaults of a working host, which the
    // following lines overwrite where the case differs.
    HealthyHost(read);
    ports.listeners = h.listeners;
    std::string ps4, ps7;
    // Both listings are built from the same container list, so the operations that read the short
    // one and those that read the long one see the same host.
    for (const auto& [name, state] : h.containers) {
      ps4 += Ps4(name, state);
      // A published port is given to running containers alone; for a stopped one the field is
      // empty while the last field still says 8000.
      ps7 += PsRow(name, kImage, state, state == "running" ? Published(8000) : "", "true", "8000");
    }
    // Set even when there are no containers. An empty successful answer means Docker says there
    // are none, which the tests keep apart from a Docker that fails to answer.
    read.results[kPs4] = Ok(ps4);
    read.results[kPs7] = Ok(ps7);
    if (h.window.open) {
      read.results[kListWindows] = Ok(kWindows);
      // Two lines of server output, followed for an ended window by a blank line and the closing
      // line. The tail expected later is the two output lines alone, so both the blank line and
      // the closing line have to be dropped.
      read.results[kCapture] =
          Ok("INFO loading\nERROR: engine failed to start\n" +
             (h.window.exited ? "\n" + kExitLine + "\n" : std::string()));
      if (!h.window.runs.empty()) {
        read.results[kPaneCommand] = Ok(WindowCommand(h.window.runs, h.window.profile));
      }
    }
    // The snapshot names profile "a", again not the active one, so it is the container name in it
    // that decides whose window this is.
    if (!h.window.snapshot.empty()) {
      fx.Write("logs/last_launch.env", "PROFILE_NAME=\"a\"\nCONTAINER_NAME=\"" +
                                           h.window.snapshot + "\"\n");
    }
    // Closing the window takes it from the listing; opening one adds it.
    clean.on_run = [this](const std::string& cmd) {
      // Compares the full command, so a "docker rm -f" that runs before the kill leaves the window
      // listed, as on a real host.
      if (cmd == kKillWindow) read.results[kListWindows] = Ok("0:shell\n");
    };
  }
  // Every call builds new options over the same fakes. A plan and the start after it therefore see
  // one host, and their recorded calls add up in the same lists.
  StartOptions Options() const {
    return FakeStartOptions(fx.Home(), &read, ports.Func(), &start, &clean);
  }
  // A stop gets the cleanup runner as its one means of change, so clean.calls is the full record
  // of what it did.
  StopOptions StopOpts() const {
    return StopOptions{.Home = fx.Home(), .Read = &read, .Port = ports.Func(), .Mut = &clean};
  }
};

// Container and profile are read independently of each other: a label that is quoted costs the
// profile but not the container. Names with dots, digits and underscores, such as vllm-b.2 and
// p_1, are accepted, while a container outside the vllm naming yields an empty string and so no
// claim on the window.
TEST(ServerWindow, LaunchOfACommand) {
  const struct {
    const char* what;
    std::string command;
    std::string container, profile;
  } cases[] = {
      {"a direct launch", WindowCommand("vllm-a", "qwen3-b70"), "vllm-a", "qwen3-b70"},
      {"through the docker group",
       "\"cd '/h/varnex' && sg docker -c 'docker run --name vllm-b.2 --label "
       "org.varnex.profile_name=p_1 img' 2>&1 | tee -a '/h/l'\"",
       "vllm-b.2", "p_1"},
      {"a quoted profile label is no plain name",
       "docker run --name vllm-c --label 'org.varnex.profile_name=o'\\''brien' img", "vllm-c", ""},
      {"a name outside the naming policy is no container of ours",
       "docker run --name my-vllm img", "", ""},
      {"not a launch at all", "bash -l", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(launchContainerOf(c.command), c.container);
    EXPECT_EQ(launchProfileOf(c.command), c.profile);
  }
}

// Two sources can say what the window runs. The pane's own command comes first and the snapshot
// file is the fallback, because the file can be rewritten while the window stays as it is. Source
// records which one was used.
TEST(ServerWindow, TheWindowsOwnCommandWinsOverTheSnapshot) {
  // A preview written since the window opened names another container: the
  // window still runs what tmux says it runs.
  World w({.window = {.open = true, .runs = "vllm-a", .snapshot = "vllm-test"}});
  ServerWindowLaunch l =
      describeServerWindow(sys::Context::Background(), w.read, w.fx.Path("logs/last_launch.env"));
  EXPECT_EQ(l.Container, "vllm-a");
  EXPECT_EQ(l.Profile, "a");
  EXPECT_EQ(l.Source, "window");
  EXPECT_FALSE(l.Exited);

  // No pane command here, so the container can only come from the snapshot. The closing line is
  // read from the screen and works the same whichever source named the container.
  World old({.window = {.open = true, .exited = true, .snapshot = "vllm-test"}});
  l = describeServerWindow(sys::Context::Background(), old.read,
                           old.fx.Path("logs/last_launch.env"));
  EXPECT_EQ(l.Container, "vllm-test");
  EXPECT_EQ(l.Source, "snapshot");
  EXPECT_TRUE(l.Exited);
  // The screen held four lines, one of them blank. What remains is the server's own output in its
  // original order.
  EXPECT_EQ(l.Tail, (std::vector<std::string>{"INFO loading", "ERROR: engine failed to start"}));
}

// The start by the window and the containers: the plan's state, and what a
// start then does on the host.
TEST(ServerWindow, StartByWindowAndContainer) {
  // The first argument of the tmux call that opens the server window; it is compared with the last
  // call the start runner recorded.
  const std::string kNewWindow = "new-window";
  const struct {
    const char* what;
    Host host;
    std::string state;
    bool startable;
    // The stopped container goes first and the window second. Another profile's exited container
    // is not in the list even when its leftover window is closed: a start clears the window it
    // needs, not that profile's container.
    std::vector<std::string> cleanup;  ///< what the start removes, in order
    // Checked twice, against the report's Started and against the tmux call actually made, so a
    // report that claims a start without one fails.
    bool opens_window;
  } cases[] = {
      {"nothing there", {}, "ready", true, {}, true},
      {"the profile's server runs in its window",
       {.window = {.open = true, .runs = "vllm-test"}, .containers = {{"vllm-test", "running"}}},
       "already running", false, {}, false},
      {"its window is open and the container not made yet (pulling)",
       {.window = {.open = true, .runs = "vllm-test"}},
       "already running", false, {}, false},
      {"its server exited at once, the container absent",
       {.window = {.open = true, .exited = true, .runs = "vllm-test"}},
       "leftover server window", true, {kKillWindow}, true},
      {"its server exited, the container exited",
       {.window = {.open = true, .exited = true, .runs = "vllm-test"},
        .containers = {{"vllm-test", "exited"}}},
       "stale stopped container", true, {"docker rm -f vllm-test", kKillWindow}, true},
      {"the window's command ended but the container runs on",
       {.window = {.open = true, .exited = true, .runs = "vllm-test"},
        .containers = {{"vllm-test", "running"}}},
       "already running", false, {}, false},
      {"a leftover, and the port held by something else",
       {.window = {.open = true, .exited = true, .runs = "vllm-test"}, .listeners = 1},
       "port busy", false, {}, false},
      {"another profile's server runs in the window",
       {.window = {.open = true, .runs = "vllm-a"}, .containers = {{"vllm-a", "running"}}},
       "held by another profile", false, {}, false},
      {"another profile's server ended in the window",
       {.window = {.open = true, .exited = true, .runs = "vllm-a"},
        .containers = {{"vllm-a", "exited"}}},
       "leftover server window", true, {kKillWindow}, true},
      {"another profile's window ended, its container runs on",
       {.window = {.open = true, .exited = true, .runs = "vllm-a"},
        .containers = {{"vllm-a", "running"}}},
       "held by another profile", false, {}, false},
      {"the snapshot says the window runs the profile's container",
       {.window = {.open = true, .snapshot = "vllm-test"}},
       "already running", false, {}, false},
      {"nothing tells whose the window is",
       {.window = {.open = true}},
       "held by another profile", false, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w(c.host);
    // The plan runs against the same World as the start that follows. Since the recorded calls are
    // compared only after both, a plan that removed something itself would show up as an extra
    // cleanup call.
    const StartPlan plan = PlanStart(sys::Context::Background(), w.Options());
    EXPECT_EQ(plan.State, c.state);
    EXPECT_EQ(plan.Startable, c.startable);
    const StartReport r = ExecuteStart(sys::Context::Background(), w.Options());
    EXPECT_EQ(r.Started, c.opens_window);
    EXPECT_EQ(w.clean.calls, c.cleanup);
    // The last call is the one to look at because creating the session may come before it. The
    // emptiness check must stay in front: back() on an empty vector is undefined, and blocked
    // starts leave it empty.
    const bool opened = !w.start.argv.empty() && w.start.argv.back()[0] == kNewWindow;
    EXPECT_EQ(opened, c.opens_window);
    // A refused start passes the plan's state on as its reason and reaches neither tmux nor Docker
    // through the start runner.
    if (!c.startable) {
      EXPECT_TRUE(r.Blocked);
      EXPECT_EQ(r.Reason, c.state);
      EXPECT_TRUE(w.start.calls.empty());
    }
  }
}

TEST(ServerWindow, StartNotesNameTheOtherServerAndTheLeftoversLastLines) {
  // The label is set to qwen-a so the note proves it took the profile from the window's command.
  // The notes are compared as a whole list, so an additional note or a changed order fails too.
  World held({.window = {.open = true, .runs = "vllm-a", .profile = "qwen-a"},
              .containers = {{"vllm-a", "running"}}});
  EXPECT_EQ(PlanStart(sys::Context::Background(), held.Options()).Notes,
            (std::vector<std::string>{
                "the server window vllm:vllm-server runs another profile's server, container "
                "vllm-a (profile qwen-a), not the active profile's vllm-test; nothing will be "
                "started. To stop it, use Runtime cleanup (it is not the active profile's "
                "server, and its launch names no profile file)."}));

  // The heading and the server's last lines follow the explanation, each output line indented by
  // two spaces.
  World left({.window = {.open = true, .exited = true, .runs = "vllm-test"}});
  EXPECT_EQ(PlanStart(sys::Context::Background(), left.Options()).Notes,
            (std::vector<std::string>{
                "the server in the window vllm:vllm-server exited and its container vllm-test is "
                "not running; the window is left over: it will be closed before starting",
                "Last lines of the server window vllm:vllm-server:", "  INFO loading",
                "  ERROR: engine failed to start"}));
}

TEST(ServerWindow, ALeftoverClosedMeanwhileIsNoFailure) {
  // The user pressed Enter in the window between the plan and the start.
  World w({.window = {.open = true, .exited = true, .runs = "vllm-test"}});
  // The kill reports an error, yet the start goes through: after a failed kill it is the window
  // listing that decides, not the exit status.
  w.clean.results[kKillWindow] = Fail(1, "tmux exited with status 1", "can't find window");
  // Replaces World's own hook and reacts to any cleanup command, which suits this case since the
  // kill is the single one expected.
  w.clean.on_run = [&w](const std::string&) { w.read.results[kListWindows] = Ok("0:shell\n"); };
  StartReport r = ExecuteStart(sys::Context::Background(), w.Options());
  EXPECT_EQ(r.Result, "started");

  // Still there after the kill failed: nothing is started.
  World stuck({.window = {.open = true, .exited = true, .runs = "vllm-test"}});
  stuck.clean.results[kKillWindow] = Fail(1, "tmux exited with status 1");
  // Without this, World's hook would take the window off the listing although the kill failed, and
  // the case would turn into the one above.
  stuck.clean.on_run = nullptr;
  r = ExecuteStart(sys::Context::Background(), stuck.Options());
  EXPECT_EQ(r.Result, "failed");
  EXPECT_EQ(r.Notes.back(),
            "could not close the leftover server window vllm:vllm-server: tmux exited with "
            "status 1");
  // The start fails before it touches tmux, so no second window of the same name can appear beside
  // the leftover.
  EXPECT_TRUE(stuck.start.calls.empty());
}

TEST(ServerWindow, ALeftoverThatWasTheSessionsLastWindowGetsTheSessionBack) {
  World w({.window = {.open = true, .exited = true, .runs = "vllm-test"}});
  // The server window is the session's one window. tmux ends a session when its last window
  // closes, which would leave the new window without a session to open in.
  w.read.results[kListWindows] = Ok("1:vllm-server\n");
  w.clean.on_run = [&w](const std::string& cmd) {
    // Dropping the canned session listing makes the session disappear at the moment of the kill.
    // The start has to look again after its cleanup, as the session its plan saw is gone.
    if (cmd == kKillWindow) w.read.results.erase(kTmuxLs);
  };
  StartReport r = ExecuteStart(sys::Context::Background(), w.Options());
  EXPECT_EQ(r.Result, "started");
  EXPECT_TRUE(r.SessionCreated);
  // An assertion, since the next line indexes the list. The two calls are the new session and then
  // the server window in it.
  ASSERT_EQ(w.start.calls.size(), 2u);
  EXPECT_EQ(w.start.calls[0], "tmux new-session -d -s vllm -n shell");
}

// The stop by whose container the window runs: what it stops and what it
// says. The active profile is "test" (container vllm-test).
TEST(ServerWindow, StopByTheWindowsContainer) {
  // Both the plan and the stop are judged for each host. The window is closed only when it belongs
  // to the active profile; the profile's container is removed wherever the window belongs.
  const struct {
    const char* what;
    Host host;
    std::string state;
    bool stoppable;
    // Container before window, because closing the window first would merely detach a server that
    // runs on. With another profile's server in the window, the list ends after the container and
    // the window stays.
    std::vector<std::string> removed;  ///< what the stop runs, in order
    std::string note;                  ///< a note the plan gives, "" for none looked at
  } cases[] = {
      {"the window runs the profile's container",
       {.window = {.open = true, .runs = "vllm-test"}, .containers = {{"vllm-test", "running"}}},
       "running", true, {"docker rm -f vllm-test", kKillWindow}, ""},
      {"the window runs another profile's container, the profile has none",
       {.window = {.open = true, .runs = "vllm-a"}, .containers = {{"vllm-a", "running"}}},
       "held by another profile", false, {},
       "the server window vllm:vllm-server runs another profile's server, container vllm-a "
       "(profile a), not the active profile's vllm-test; nothing will be stopped. To stop it, use "
       "Runtime cleanup (it is not the active profile's server, and its launch names no profile "
       "file)."},
      {"the window runs another's, the profile's container stopped beside it",
       {.window = {.open = true, .runs = "vllm-a"},
        .containers = {{"vllm-a", "running"}, {"vllm-test", "exited"}}},
       "running", true, {"docker rm -f vllm-test"}, ""},
      {"the profile's own server ended in the window",
       {.window = {.open = true, .exited = true, .runs = "vllm-test"}},
       "running", true, {kKillWindow},
       "the server in the window vllm:vllm-server exited and its container vllm-test is not "
       "running; the window is left over: Stop closes it"},
      {"another profile's server ended in the window",
       {.window = {.open = true, .exited = true, .runs = "vllm-a"},
        .containers = {{"vllm-a", "exited"}}},
       "not running", false, {},
       "the server in the window vllm:vllm-server exited and its container vllm-a is not "
       "running; the window is left over: it is not the active profile's, so Stop leaves it and "
       "the next start closes it"},
      {"nothing tells whose the window is",
       {.window = {.open = true}},
       "held by another profile", false, {},
       "the server window vllm:vllm-server runs a server whose launch could not be read, not the "
       "active profile's vllm-test; nothing will be stopped. To stop it, use Runtime cleanup (it "
       "is not the active profile's server, and its launch names no profile file)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w(c.host);
    // The window's launch is also the last launch: discovery would take it
    // for the runtime to stop if the window did not say whose it is.
    if (!c.host.window.runs.empty()) w.fx.WriteLastLaunch(c.host.window.runs, "m");
    const StopPlan plan = PlanStop(sys::Context::Background(), w.StopOpts());
    EXPECT_EQ(plan.State, c.state);
    EXPECT_EQ(plan.Stoppable, c.stoppable);
    // Looks for the exact note anywhere in the list, so other notes around it do not matter here;
    // the joined list is printed on failure.
    if (!c.note.empty()) {
      EXPECT_NE(std::find(plan.Notes.begin(), plan.Notes.end(), c.note), plan.Notes.end())
          << sys::Join(plan.Notes, "\n");
    }
    const StopReport r = ExecuteStop(sys::Context::Background(), w.StopOpts());
    EXPECT_EQ(w.clean.calls, c.removed);
    // Mutated has to agree with the recorded calls: true exactly when the case expects at least
    // one.
    EXPECT_EQ(r.Mutated, !c.removed.empty());
  }
}

TEST(ServerWindow, DockerThatDoesNotAnswerIsNoAnswer) {
  World w({});
  // Docker's words reach the notes without the trailing newline, inside brackets in the middle of
  // a sentence.
  w.read.results[kDockerInfo] =
      Fail(1, "docker exited with status 1",
           "Cannot connect to the Docker daemon at unix:///x.sock. Is the docker daemon "
           "running?\n");
  // Closes the other way in. With sg present, the docker group could still be tried and might give
  // an answer.
  w.read.missing.insert("sg");

  const StopPlan plan = PlanStop(sys::Context::Background(), w.StopOpts());
  EXPECT_EQ(plan.State, "unknown");
  EXPECT_EQ(plan.Notes,
            (std::vector<std::string>{
                "Docker did not answer (Cannot connect to the Docker daemon at unix:///x.sock. Is "
                "the docker daemon running?), so whether the active profile's container "
                "vllm-test exists is unknown; nothing will be stopped until Docker answers"}));
  // The stop repeats the plan's finding as a refusal. DockerUnknown sets it apart from a stop that
  // was blocked because the window belongs to someone else.
  const StopReport r = ExecuteStop(sys::Context::Background(), w.StopOpts());
  EXPECT_TRUE(r.DockerUnknown);
  EXPECT_TRUE(r.Blocked);
  EXPECT_EQ(r.Reason, "unknown");
  EXPECT_EQ(r.Notes.front(), plan.Notes.front());
  EXPECT_TRUE(w.clean.calls.empty());

  FakeCheck health, models;
  const Readiness rd = GatherReadiness(sys::Context::Background(), w.fx.Home(), &w.read,
                                       w.ports.Func(), health.Func(), models.Func(),
                                       "http://127.0.0.1:8000");
  EXPECT_EQ(rd.State, "docker unavailable");
  EXPECT_EQ(rd.DockerError,
            "Cannot connect to the Docker daemon at unix:///x.sock. Is the docker daemon running?");
  ASSERT_EQ(rd.Notes.size(), 1u);
  EXPECT_TRUE(rd.Notes[0].starts_with("Docker did not answer (Cannot connect")) << rd.Notes[0];

  // A server that answers on the port with the profile's model is not
  // therefore the profile's: whose it is, only Docker tells.
  health.result = Answered(200);
  // Health answers 200 and the model list names a model, the strongest hint the port can give. The
  // state must still be "docker unavailable", as another process could serve the same model there.
  models.result = Answered(200, "Qwen/Qwen3-8B");
  EXPECT_EQ(GatherReadiness(sys::Context::Background(), w.fx.Home(), &w.read, w.ports.Func(),
                            health.Func(), models.Func(), "http://127.0.0.1:8000")
                .State,
            "docker unavailable");
}

TEST(ServerWindow, ReadinessAndLiveStatusSayTheServerExited) {
  const struct {
    const char* what;
    Host host;
    // The two views answer different questions. For the profile's ended server, readiness says
    // "ready" because a start may go ahead, while the live status says "exited" because a server
    // was there and is gone. For another profile's ended window, the live status shows just
    // "offline / stopped".
    std::string ready, live;
  } cases[] = {
      {"the profile's server ended in its window",
       {.window = {.open = true, .exited = true, .runs = "vllm-test"}},
       "ready",
       "exited"},
      {"the profile's window is open, the container not yet made",
       {.window = {.open = true, .runs = "vllm-test"}},
       "running",
       "starting / not ready"},
      {"another profile's server runs in the window",
       {.window = {.open = true, .runs = "vllm-a"}, .containers = {{"vllm-a", "running"}}},
       "held by another profile",
       "offline / stopped"},
      {"another profile's server ended in the window",
       {.window = {.open = true, .exited = true, .runs = "vllm-a"}},
       "ready",
       "offline / stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w(c.host);
    // One fake check stands in for both the health and the model probe, so no case here owes its
    // state to an HTTP answer.
    FakeCheck down;
    const Readiness rd = GatherReadiness(sys::Context::Background(), w.fx.Home(), &w.read,
                                         w.ports.Func(), down.Func(), down.Func(),
                                         "http://127.0.0.1:8000");
    EXPECT_EQ(rd.State, c.ready);
    const LiveStatus ls = GatherLiveStatus(
        sys::Context::Background(),
        {.Home = w.fx.Home(), .Read = &w.read, .Port = w.ports.Func(), .Health = down.Func(),
         .Models = down.Func()});
    EXPECT_EQ(ls.State, c.live);
    // The live status carries the raw lines in Tail, while the readiness notes hold the same lines
    // indented by two spaces.
    if (c.live == "exited") {
      EXPECT_EQ(ls.WindowLaunch.Tail,
                (std::vector<std::string>{"INFO loading", "ERROR: engine failed to start"}));
      EXPECT_NE(std::find(rd.Notes.begin(), rd.Notes.end(), "  ERROR: engine failed to start"),
                rd.Notes.end());
    }
  }
}

TEST(ServerWindow, TheLaunchWatchReadsTheContainerThroughTheDockerGroup) {
  // Docker answers only through "sg docker -c": the start runs the wrapped
  // line, and its watch must look the same way to see the container run.
  World w({});
  // The daemon is up but refuses this user, and the group route below works. This differs from the
  // silent Docker above, where both ways fail.
  w.read.results[kDockerInfo] = Fail(1, "docker exited with status 1", "permission denied\n");
  w.read.results[kSgDockerInfo] = Ok("Server Version: 27.5.1\n");
  w.read.results[kSgPs4] = Ok("");
  // Before the new window the group's listing is empty; opening the window makes both the window
  // and the running container appear. The direct listing stays empty as World planted it, so a
  // watch that asked Docker directly would not find the container.
  w.start.on_run = [&w](const std::string& cmd) {
    if (!cmd.starts_with("tmux new-window")) return;
    w.read.results[kListWindows] = Ok(kWindows);
    w.read.results[kSgPs4] = Ok(Ps4("vllm-test", "running"));
  };
  StartOptions opts = w.Options();
  // Gives the start time to watch its launch, without which there would be no later container
  // lookup to check.
  opts.LaunchWatch = 20s;
  const StartReport r = ExecuteStart(sys::Context::Background(), opts);
  EXPECT_EQ(r.Launch, "launched");
  EXPECT_TRUE(r.Started);
  EXPECT_EQ(r.Notes.back(), "The container vllm-test is running.");
  // Once the window is open, Docker is asked only the group's way.
  const auto opened = std::find_if(w.read.calls.begin(), w.read.calls.end(), [](const auto& c) {
    return c == kCapture;
  });
  // Needed for the loop below to mean anything: with no capture found it would run zero times and
  // pass.
  ASSERT_NE(opened, w.read.calls.end());
  // The trailing space limits the check to direct docker commands. The wrapped ones begin with
  // "sg" and pass.
  for (auto it = opened; it != w.read.calls.end(); ++it) EXPECT_FALSE(it->starts_with("docker "));
}

TEST(ServerWindow, AStartWaitingOnTheLockMeetsTheWindowNotTheLock) {
  // The first start has opened its window and is watching its launch; a
  // second one planned "ready" before that window existed. It must be told
  // "already running" at once, not wait out the first one's watch.
  World w({});
  // The window opens and names its container, but no container is listed yet. That is the state
  // the second start has to recognise as "already running".
  w.start.on_run = [&w](const std::string& cmd) {
    if (cmd.starts_with("tmux new-window")) {
      w.read.results[kListWindows] = Ok(kWindows);
      w.read.results[kPaneCommand] = Ok(WindowCommand("vllm-test", "test"));
    }
  };
  std::promise<void> watching, go_on;
  std::shared_future<void> released = go_on.get_future().share();
  // Both starts share this read runner, so the hook runs on either thread. The exchange lets one
  // capture through as first; later ones do not block, and the promise is not set twice, which
  // would throw.
  std::atomic<bool> held{false};
  w.read.on_run = [&](const std::string& cmd) {
    // The first look of the watch: the window is open, the lock let go.
    if (cmd == kCapture && !w.start.calls.empty() && !held.exchange(true)) {
      watching.set_value();
      // Parks the first start inside its watch until the second one has its answer.
      released.wait();
    }
  };
  StartOptions first = w.Options();
  first.LaunchWatch = 60s;
  // The async policy forces a thread of its own. A deferred start would not run before get(), and
  // the wait on watching below would hang.
  std::future<StartReport> winner = std::async(std::launch::async, [&] {
    return ExecuteStart(sys::Context::Background(), first);
  });
  watching.get_future().wait();
  // Runs to its end while the first start is still parked, so an answer here cannot depend on that
  // start finishing its watch.
  const StartReport loser = ExecuteStart(sys::Context::Background(), w.Options());
  // The winner's container comes up once it looks again.
  w.read.results[kPs4] = Ok(Ps4("vllm-test", "running"));
  // Released after the container listing has been changed; the promise orders that write before
  // the first start's next read.
  go_on.set_value();
  EXPECT_TRUE(loser.Blocked);
  EXPECT_EQ(loser.Reason, "already running");
  EXPECT_EQ(winner.get().Launch, "launched");
}

}  // namespace server_window_test
}  // namespace varnex::runtimeops
