/*
 * Runs the stop and the restart against scripted hosts and compares the outcome: result words,
 * flags, notes and the commands sent, in order. Answers are stored under the text of the command
 * that asks for them; the operation reads them, sends its changes to a recording runner and then
 * probes again. In the stop tests the listings stay as scripted throughout, so an answer after a
 * removal is whatever the case set beforehand. The restart tests need a host that changes, because
 * the start looks at what the stop has just altered, so a hook on the cleanup runner rewrites the
 * listings there. The healthy defaults go in first, and a case's own answers then replace them.
 */
#include "internal/runtimeops/stop.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/restart.hpp"

namespace varnex::runtimeops {
namespace {

using namespace testfakes;

// Serves both as an expected call and as the key under which a case stores Docker's answer, so it
// has to match the command that is run character for character.
const std::string kRmOwn = "docker rm -f vllm-test";
// The "=" before the session and the window makes tmux match each name exactly; without it tmux
// would also accept a prefix or a pattern.
const std::string kKillWindow = "tmux kill-window -t =vllm:=vllm-server";
const std::string kComplete = "Stop complete; only the selected Varnex runtime was stopped.";
const std::string kNothingFound = "No Varnex runtime was found to stop; nothing was stopped.";
// Expected when a listener remains and also when the port probe finds none but the health check
// still gets an answer.
const std::string kStillBusy = "Stop did not free the runtime; port 8000 is still occupied.";
// Comes before kStillBusy, and only when the stop did remove something; a busy port with nothing
// removed gives kStillBusy alone.
const std::string kWarning =
    "warning: the stop target was removed, but port 8000 is still occupied — another runtime may "
    "still be serving on it.";
const std::string kRefusal = "no safe stop target; nothing was stopped. Logs are preserved.";
// Takes the place of the completion note as soon as one of the two steps failed, even if the other
// one succeeded.
const std::string kFailedStop =
    "Stop failed; a step could not be carried out, so the selected Varnex runtime may still be "
    "there.";

// The container and its window together. kPs4 is not set here, so a case whose removal fails must
// list the container there itself if it is to count as still running.
void OwnRuntime(FakeReadRunner& r) {
  r.results[kPs7] = Ok(PsRow("vllm-test", kImage, "running", Published(8000), "true", "8000"));
  ServerWindowRuns(r, "vllm-test");
}
void WindowOnly(FakeReadRunner& r) { ServerWindowRuns(r, "vllm-test"); }
// Both containers publish port 8000 and neither bears the profile's name vllm-test, so the stop
// cannot tell which one is meant and removes neither.
void TwoCandidates(FakeReadRunner& r) {
  r.results[kPs7] = Ok(PsRow("vllm-a", kImage, "running", Published(8000), "true", "8000") +
                       PsRow("vllm-b", kImage, "running", Published(8000)));
}

// A health check that answers as told and records the URLs it was asked.
struct FakeHealth {
  bool serving = false;
  // Shared with the function that Func() hands out, so the test can read the URLs after the stop
  // has run on its own copy of that function.
  std::shared_ptr<std::vector<std::string>> urls = std::make_shared<std::vector<std::string>>();
  // Takes the value of serving at the time of this call; changing the field later does not affect
  // a function already handed out.
  probe::CheckFunc Func() const {
    auto s = serving;
    auto log = urls;
    return [s, log](const sys::Context&, const std::string& base) {
      log->push_back(base);
      probe::Result r;
      r.Success = s;
      if (!s) r.Err = "connection refused";
      return r;
    };
  }
};

// The cases fill these fields by position, so a new field belongs at the end with a default;
// inserted elsewhere it would shift the values of the cases below.
struct StopCase {
  std::string what;
  std::function<void(const StateFixture&)> state;  ///< default: a valid active profile
  std::function<void(FakeReadRunner&)> host;
  // Sets how the mutations answer. Error text may be padded or blank: a note shows it trimmed, and
  // a blank text yields no note for that step.
  std::function<void(FakeCleanupRunner&)> mut;
  bool no_mut = false;
  // Fixed for the whole run: it does not drop when the container is removed, so 1 means the port
  // is still held afterwards.
  int listeners = 0;
  bool health = true;
  bool serving = false;
  std::string container_result, tmux_result;
  // The full list in order: the container's removal comes before the closing of its window, and an
  // empty list means that nothing was sent.
  std::vector<std::string> mutations;
  std::vector<std::string> notes;  ///< "{log}" stands for the log note
  // True once one step has succeeded, so a removed container with a failed window kill still
  // counts, while a failed removal with the window left open does not.
  bool mutated = false;
  bool blocked = false;
  std::string reason;
  // The container the stop settled on and how it was chosen. The name is filled in even when no
  // such container exists, and both stay empty on a refusal.
  std::string target, source;
  // False when the stop was refused before reaching the probes; the second is also false when no
  // health check was supplied.
  bool port_reprobed = true, health_reprobed = true;
};

// Checks each report field by field, including those that must stay empty or false, so that a
// refusal or a failed step cannot pass for a completed stop.
TEST(ExecuteStop, Outcomes) {
  // The log path depends on the fixture's own directory, which does not exist yet when the table
  // is built, so a marker holds its place until the comparison.
  const std::string log = "{log}";
  const std::vector<StopCase> cases = {
      {"no active profile",
       [](const StateFixture&) {},
       nullptr,
       nullptr,
       false,
       1,
       true,
       false,
       "skipped",
       "skipped",
       {},
       {kRefusal},
       false,
       true,
       "missing active profile",
       "",
       "",
       false,
       false},
      {"unsafe container name",
       [](const StateFixture& fx) {
         // The profile names a container the stop will not accept. OwnRuntime has a server running
         // all the same, which shows that the refusal leaves it untouched.
         fx.ActivateProfile({{"CONTAINER_NAME", "my-vllm"}});
       },
       OwnRuntime,
       nullptr,
       false,
       1,
       true,
       false,
       "skipped",
       "skipped",
       {},
       {kRefusal},
       false,
       true,
       "unsafe container name",
       "",
       "",
       false,
       false},
      {"container and window, then free",
       nullptr,
       OwnRuntime,
       nullptr,
       false,
       0,
       true,
       false,
       "stopped",
       "stopped",
       {kRmOwn, kKillWindow},
       {kComplete, log},
       true,
       false,
       "",
       "vllm-test",
       "exact"},
      {"only the window",
       nullptr,
       WindowOnly,
       nullptr,
       false,
       0,
       true,
       false,
       "not found",
       "stopped",
       {kKillWindow},
       {kComplete, log},
       true,
       false,
       "",
       "vllm-test",
       "exact"},
      {"nothing there",
       nullptr,
       nullptr,
       nullptr,
       false,
       0,
       true,
       false,
       "not found",
       "not found",
       {},
       {kNothingFound, log},
       false,
       false,
       "",
       "vllm-test",
       "exact"},
      {"ambiguous, a candidate holds the port",
       nullptr,
       TwoCandidates,
       nullptr,
       false,
       1,
       true,
       false,
       "not found",
       "not found",
       {},
       {kStillBusy, log},
       false,
       false,
       "",
       "vllm-test",
       "ambiguous"},
      {"ambiguous, port free",
       nullptr,
       TwoCandidates,
       nullptr,
       false,
       0,
       true,
       false,
       "not found",
       "not found",
       {},
       {kNothingFound, log},
       false,
       false,
       "",
       "vllm-test",
       "ambiguous"},
      {"a process not ours holds the port",
       nullptr,
       [](FakeReadRunner& r) {
         // Publishes the profile's port, but its name and its empty last two columns do not make
         // it a target: nothing is removed and the port is reported as still occupied.
         r.results[kPs7] = Ok(PsRow("web-foreign", kImage, "running", Published(8000), "", ""));
       },
       nullptr,
       false,
       1,
       true,
       true,
       "not found",
       "not found",
       {},
       {kStillBusy, log},
       false,
       false,
       "",
       "vllm-test",
       "exact"},
      {"another runtime of ours owns the port",
       nullptr,
       [](FakeReadRunner& r) {
         // A single candidate on the profile's port is taken although its name differs, and the
         // removal names vllm-other, not the profile's vllm-test. With two such candidates the
         // stop would choose neither.
         r.results[kPs7] = Ok(PsRow("vllm-other", kImage, "running", Published(8000)));
       },
       nullptr,
       false,
       0,
       true,
       false,
       "stopped",
       "not found",
       {"docker rm -f vllm-other"},
       {kComplete, log},
       true,
       false,
       "",
       "vllm-other",
       "port-owner"},
      {"container removal exits 1 and it still runs: its window is left open",
       nullptr,
       [](FakeReadRunner& r) {
         OwnRuntime(r);
         // The stop reads this listing after the failed removal. "running" makes it leave the
         // window open; were the container absent here, it would go on to close the window.
         r.results[kPs4] = Ok("4ebb|vllm-test|" + kImage + "|running\n");
       },
       [](FakeCleanupRunner& m) { m.results[kRmOwn] = Fail(1, " docker exited with status 1\n"); },
       false,
       0,
       true,
       false,
       "failed",
       "skipped",
       {kRmOwn},
       {"container removal failed: docker exited with status 1",
        "the container vllm-test is still running: its removal failed",
        "the server window vllm:vllm-server was left open: closing it while its container may "
        "still run would only detach the server, which would go on serving unseen",
        kFailedStop, log},
       false,
       false,
       "",
       "vllm-test",
       "exact"},
      {"both steps fail without a text, the container no longer listed",
       nullptr,
       OwnRuntime,
       [](FakeCleanupRunner& m) { m.fallback = Fail(1, "  "); },
       false,
       0,
       true,
       false,
       "failed",
       "failed",
       {kRmOwn, kKillWindow},
       {"the container vllm-test is no longer listed by Docker, although its removal failed",
        kFailedStop, log},
       false,
       false,
       "",
       "vllm-test",
       "exact"},
      {"the window kill fails",
       nullptr,
       OwnRuntime,
       [](FakeCleanupRunner& m) { m.results[kKillWindow] = Fail(1, "tmux exited with status 1"); },
       false,
       0,
       true,
       false,
       "stopped",
       "failed",
       {kRmOwn, kKillWindow},
       {"tmux kill-window failed: tmux exited with status 1", kFailedStop, log},
       true,
       false,
       "",
       "vllm-test",
       "exact"},
      {"no mutation runner",
       nullptr,
       OwnRuntime,
       nullptr,
       true,
       0,
       true,
       false,
       "failed",
       "failed",
       {},
       {"no mutation runner; the selected container was not removed",
        "no mutation runner; the tmux server window was not killed", kFailedStop, log},
       false,
       false,
       "",
       "vllm-test",
       "exact"},
      {"removed, but the port stays held",
       nullptr,
       OwnRuntime,
       nullptr,
       false,
       1,
       true,
       false,
       "stopped",
       "stopped",
       {kRmOwn, kKillWindow},
       {kWarning, kStillBusy, log},
       true,
       false,
       "",
       "vllm-test",
       "exact"},
      {"removed, but a server still answers",
       nullptr,
       OwnRuntime,
       nullptr,
       false,
       0,
       true,
       true,
       "stopped",
       "stopped",
       {kRmOwn, kKillWindow},
       {kWarning, kStillBusy, log},
       true,
       false,
       "",
       "vllm-test",
       "exact"},
      {"no health check",
       nullptr,
       OwnRuntime,
       nullptr,
       false,
       0,
       false,
       true,
       "stopped",
       "stopped",
       {kRmOwn, kKillWindow},
       {kComplete, log},
       true,
       false,
       "",
       "vllm-test",
       "exact",
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StateFixture fx;
    // A null state means the default valid profile, so the case without a profile passes an empty
    // function instead of null.
    if (c.state) {
      c.state(fx);
    } else {
      fx.ActivateProfile();
    }
    FakeReadRunner read;
    // Has to run before the case's host function, whose answers overwrite the defaults stored
    // under the same commands.
    HealthyHost(read);
    if (c.host) c.host(read);
    FakeCleanupRunner mut;
    if (c.mut) c.mut(mut);
    FakePorts ports{.listeners = c.listeners};
    FakeHealth health{.serving = c.serving};
    // Holds plain pointers to read and mut, which therefore have to outlive the call. They are
    // made anew for each case, so recorded calls do not carry over.
    StopOptions opts{.Home = fx.Home(),
                     .Read = &read,
                     .Port = ports.Func(),
                     .Mut = c.no_mut ? nullptr : &mut,
                     .Health = c.health ? health.Func() : nullptr,
                     .Now = "2026-01-05T10:00:00Z"};
    StopReport r = ExecuteStop(sys::Context::Background(), opts);
    EXPECT_EQ(r.ContainerResult, c.container_result);
    EXPECT_EQ(r.TmuxResult, c.tmux_result);
    EXPECT_EQ(mut.calls, c.mutations);
    std::vector<std::string> notes;
    for (const auto& n : c.notes) {
      notes.push_back(n == log ? "Logs are preserved: " + fx.Path("logs/current.log") : n);
    }
    // Compares the whole list, so an extra note or a changed order fails as well as a missing one.
    EXPECT_EQ(r.Notes, notes);
    EXPECT_EQ(r.Mutated, c.mutated);
    EXPECT_EQ(r.Blocked, c.blocked);
    EXPECT_EQ(r.Reason, c.reason);
    EXPECT_EQ(r.Container, c.target);
    EXPECT_EQ(r.TargetSource, c.source);
    EXPECT_EQ(r.PortReprobed, c.port_reprobed);
    // A refused stop does not look at the port: the case without a profile has one listener, yet
    // PortStillBusy has to be false.
    EXPECT_EQ(r.PortStillBusy, c.port_reprobed && c.listeners > 0);
    EXPECT_EQ(r.HealthReprobed, c.health_reprobed);
    // Without a health check a server that would answer goes unnoticed: "no health check" sets
    // serving to true and still expects false here.
    EXPECT_EQ(r.HealthStillServing, c.health_reprobed && c.serving);
    if (c.health_reprobed) {
      // One entry means the server is asked exactly once, on the loopback address and the
      // profile's port.
      EXPECT_EQ(*health.urls, std::vector<std::string>{"http://127.0.0.1:8000"});
    } else {
      EXPECT_TRUE(health.urls->empty());
    }
    EXPECT_EQ(r.StillServing(), r.PortStillBusy || r.HealthStillServing);
    // Depends on a change having been made and on the probes, not on every step succeeding. With
    // the window kill failed, mutated is true and nothing answers, so the runtime counts as freed;
    // with nothing there to stop, it does not.
    EXPECT_EQ(r.FreedRuntime(), c.mutated && !r.StillServing());
    // Holds for refused and failed stops too, as does the log path below.
    EXPECT_TRUE(r.LogsPreserved);
    EXPECT_EQ(r.LogPath, fx.Path("logs/current.log"));
    EXPECT_EQ(r.TmuxTarget, "vllm:vllm-server");
    // Both times equal the Now that was passed in, so the report does not depend on the real
    // clock.
    EXPECT_EQ(r.StartedAt, "2026-01-05T10:00:00Z");
    EXPECT_EQ(r.CompletedAt, "2026-01-05T10:00:00Z");
    // Checked for the default profile only; a case with its own state compares the field with
    // itself.
    EXPECT_EQ(r.Port, c.state ? r.Port : "8000");
  }
}

// A port that is not a number cannot be probed for listeners, but the stop still closes the window
// and still asks the health check.
TEST(ExecuteStop, PortThatIsNotANumber) {
  StateFixture fx;
  // The blanks around the value are trimmed and the rest is kept as text: " 80a " becomes "80a" in
  // the health URL below.
  fx.ActivateProfile({{"PORT", " 80a "}});
  FakeReadRunner read;
  HealthyHost(read);
  WindowOnly(read);
  FakeCleanupRunner mut;
  // One listener would make the port look busy if the probe were called, so a wrong call would
  // show up in the result as well as in ports.asked.
  FakePorts ports{.listeners = 1};
  FakeHealth health;
  StopReport r = ExecuteStop(sys::Context::Background(), StopOptions{.Home = fx.Home(),
                                                                     .Read = &read,
                                                                     .Port = ports.Func(),
                                                                     .Mut = &mut,
                                                                     .Health = health.Func()});
  EXPECT_FALSE(r.PortReprobed);
  EXPECT_TRUE(ports.asked->empty());
  EXPECT_TRUE(r.HealthReprobed);
  EXPECT_FALSE(r.HealthStillServing);
  EXPECT_EQ(*health.urls, std::vector<std::string>{"http://127.0.0.1:80a"});
  EXPECT_EQ(r.TmuxResult, "stopped");
  // The window was closed and the health check got no answer; a port that was not probed does not
  // count as busy.
  EXPECT_TRUE(r.FreedRuntime());
}

// A host whose listings follow the mutations made on it.
struct LiveHost {
  StateFixture fx;
  FakeReadRunner read;
  FakeCleanupRunner stop_mut;
  FakeStartRunner start_mut;
  // The hook below leaves the listeners alone, so a case that sets one describes a process other
  // than the container, which keeps the port after the stop.
  FakePorts ports;

  LiveHost() {
    HealthyHost(read);
    fx.ActivateProfile();
    // The hook captures this, so the host must stay where it was constructed; a copy would go on
    // changing the listings of the original.
    stop_mut.on_run = [this](const std::string& cmd) {
      // A stored answer for the removal, even a successful one, switches this off and leaves the
      // container listed. The failed-stop and the stale-container cases rely on that.
      if (cmd == kRmOwn && stop_mut.results.count(kRmOwn) == 0) {
        read.results[kPs7] = Ok("");
        read.results[kPs4] = Ok("");
      }
      // Leaves another window in the session, so the listing still succeeds but no longer shows
      // the server window.
      if (cmd == kKillWindow) read.results[kListWindows] = Ok("0:shell\n");
    };
  }
  // Fills both container listings so that they agree: the stop finds its target in one, and the
  // start looks for a stale container in the other.
  void Running() {
    OwnRuntime(read);
    read.results[kPs4] = Ok("4ebb|vllm-test|" + kImage + "|running\n");
  }
  // Supplies no health check, so the stop inside the restart has none to repeat. StopMut serves
  // the stop only: the start is left without a cleanup runner and cannot remove a stale container.
  RestartOptions Options(bool with_start = true) const {
    return RestartOptions{.Home = fx.Home(),
                          .Read = &read,
                          .Port = ports.Func(),
                          .StopMut = &stop_mut,
                          .StartMut = with_start ? &start_mut : nullptr,
                          .Now = "2026-01-05T10:00:00Z",
                          .Getenv =
                              [this](std::string_view name) {
                                // Read when the restart asks, not when the options are built, so
                                // the host must still exist then. Other names come back empty, as
                                // if unset.
                                return name == "DOCKER_HOST" ? docker_host : std::string();
                              },
                          // The launch watch has tests of its own.
                          .LaunchWatch = std::chrono::milliseconds(0)};
  }
  std::string docker_host;  ///< the environment's DOCKER_HOST; "" unset
};

const std::string kRestarted = "Restart complete; the model was started in tmux vllm:vllm-server.";

// Covers how far a restart gets: refused before the stop, halted by a failed stop, halted in the
// start, or completed. Both runners' calls are checked, so a start that should not happen is
// noticed.
TEST(ExecuteRestart, Outcomes) {
  struct Case {
    std::string what;
    std::function<void(LiveHost&)> setup;
    bool with_start = true;
    std::string result, reason;
    // start_reached says that the start was tried, restarted that it succeeded. A busy port gives
    // true for the first and false for the second.
    bool blocked = false, start_reached = false, restarted = false;
    std::vector<std::string> stop_mutations;
    size_t start_runs = 0;
    // Runs after the common checks. It returns void because the ASSERT macros inside the lambdas
    // need that, and a failed ASSERT leaves only the lambda.
    std::function<void(const RestartReport&, const LiveHost&)> notes_check;
  };
  const std::vector<Case> cases = {
      {"running, restarted",
       [](LiveHost& h) { h.Running(); },
       true,
       "restarted",
       "",
       false,
       true,
       true,
       {kRmOwn, kKillWindow},
       1,
       [](const RestartReport& r, const LiveHost&) {
         // On success the stop's own notes, such as the one about the logs, are not passed on; the
         // closing sentence stands alone.
         EXPECT_EQ(r.Notes, std::vector<std::string>{kRestarted});
         EXPECT_EQ(r.Start->Result, "started");
         EXPECT_EQ(r.Stop.ContainerResult, "stopped");
       }},
      {"nothing was running",
       nullptr,
       true,
       "restarted",
       "",
       false,
       true,
       true,
       {},
       1,
       [](const RestartReport& r, const LiveHost&) {
         // Finding nothing to stop is not a failure, so the restart goes on to the start.
         EXPECT_EQ(r.Stop.ContainerResult, "not found");
         EXPECT_EQ(r.Stop.TmuxResult, "not found");
         EXPECT_EQ(r.Notes, std::vector<std::string>{kRestarted});
       }},
      {"no active profile",
       [](LiveHost& h) { std::remove(h.fx.Path(".current_profile").c_str()); },
       true,
       "refused",
       "missing active profile",
       true,
       false,
       false,
       {},
       0,
       [](const RestartReport& r, const LiveHost&) {
         EXPECT_EQ(r.Notes, (std::vector<std::string>{
                                kRefusal, "no restart was performed; nothing was changed."}));
         EXPECT_FALSE(r.Start.has_value());
       }},
      {"the stop step fails: the window of the server that runs on is kept",
       [](LiveHost& h) {
         h.Running();
         // Storing this answer also keeps the hook from emptying the listings, so the container is
         // still listed as running and the stop leaves its window open.
         h.stop_mut.results[kRmOwn] = Fail(1, "docker exited with status 1");
       },
       true,
       "stop failed",
       "stop failed",
       false,
       false,
       false,
       {kRmOwn},
       0,
       [](const RestartReport& r, const LiveHost&) {
         // A failed stop hands on all its notes, and the restart adds one sentence saying that no
         // start was tried.
         std::vector<std::string> want = r.Stop.Notes;
         want.push_back(
             "the stop step failed, so the start was not attempted; the runtime was not left "
             "half-restarted.");
         EXPECT_EQ(r.Notes, want);
         EXPECT_FALSE(r.Start.has_value());
       }},
      {"a foreign process holds the port",
       [](LiveHost& h) { h.ports.listeners = 1; },
       true,
       "start refused",
       "port busy",
       false,
       true,
       false,
       {},
       0,
       [](const RestartReport& r, const LiveHost&) {
         ASSERT_TRUE(r.Start.has_value());
         EXPECT_TRUE(r.Start->Blocked);
         std::vector<std::string> want = r.Start->Notes;
         // Nothing ran, so nothing was stopped: the note says so.
         want.push_back(
             "nothing was running to stop, and the guarded start refused; nothing was started.");
         EXPECT_EQ(r.Notes, want);
       }},
      {"running, and a foreign process keeps the port after the stop",
       [](LiveHost& h) {
         h.Running();
         // The stop carries out both of its steps, but this listener stays, so the start finds the
         // port busy.
         h.ports.listeners = 1;
       },
       true,
       "start refused",
       "port busy",
       false,
       true,
       false,
       {kRmOwn, kKillWindow},
       0,
       [](const RestartReport& r, const LiveHost&) {
         ASSERT_TRUE(r.Start.has_value());
         // The stop changed the host: the start's "nothing was changed" is
         // not the restart's to say.
         std::vector<std::string> want = r.Start->Notes;
         // Guards the back() and pop_back() below, which must not be called on an empty vector.
         ASSERT_FALSE(want.empty());
         EXPECT_EQ(want.back(), kStartNothingChanged);
         want.pop_back();
         want.push_back(
             "the stop completed but the guarded start refused; the server was stopped and not "
             "started again.");
         EXPECT_EQ(r.Notes, want);
       }},
      {"a stale container turns up before the start",
       [](LiveHost& h) {
         h.Running();
         // The removal reports success but the container is listed again.
         h.stop_mut.results[kRmOwn] = Ok();
         // Must come after Running(), which lists the same container as running. The stop does not
         // ask again after a removal that succeeded, so it is the start that meets this entry.
         h.read.results[kPs4] = Ok("4ebb|vllm-test|" + kImage + "|exited\n");
       },
       true,
       "start failed",
       "start failed",
       false,
       true,
       false,
       {kRmOwn, kKillWindow},
       0,
       [](const RestartReport& r, const LiveHost&) {
         ASSERT_TRUE(r.Start.has_value());
         EXPECT_EQ(r.Start->Result, "failed");
         // The stop removed the server: the restart says it stays stopped.
         EXPECT_EQ(r.Notes, (std::vector<std::string>{
                                "no cleanup runner; the stale container was not removed and "
                                "nothing was started",
                                "the server was stopped and not started again."}));
       }},
      {"no start runner",
       nullptr,
       false,
       "start failed",
       "start failed",
       false,
       true,
       false,
       {},
       0,
       [](const RestartReport& r, const LiveHost&) {
         // Nothing was running, so there is no added sentence about a server that was stopped and
         // not started again, unlike in the stale-container case.
         EXPECT_EQ(r.Notes, std::vector<std::string>{"no start runner; nothing was started"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LiveHost h;
    if (c.setup) c.setup(h);
    RestartReport r = ExecuteRestart(sys::Context::Background(), h.Options(c.with_start));
    EXPECT_EQ(r.Result, c.result);
    EXPECT_EQ(r.Reason, c.reason);
    EXPECT_EQ(r.Blocked, c.blocked);
    EXPECT_EQ(r.StartReached, c.start_reached);
    // The start's report is present exactly when the start was reached, even if it then refused or
    // failed.
    EXPECT_EQ(r.Start.has_value(), c.start_reached);
    EXPECT_EQ(r.Restarted, c.restarted);
    EXPECT_EQ(h.stop_mut.calls, c.stop_mutations);
    EXPECT_EQ(h.start_mut.calls.size(), c.start_runs);
    EXPECT_FALSE(r.Stop.HealthReprobed);
    EXPECT_EQ(r.StartedAt, "2026-01-05T10:00:00Z");
    EXPECT_EQ(r.TmuxTarget, "vllm:vllm-server");
    // A refused restart has no target to name, while the window and the log path are reported all
    // the same.
    EXPECT_EQ(r.Container, c.blocked ? "" : "vllm-test");
    EXPECT_EQ(r.LogPath, h.fx.Path("logs/current.log"));
    c.notes_check(r, h);
  }
}

// A tmux window takes its environment from the tmux server, not from the process that asks for it,
// so DOCKER_HOST has to be passed on the command line.
TEST(ExecuteRestart, TheNewServerWindowGetsTheDockerClientSettings) {
  LiveHost h;
  h.Running();
  h.docker_host = "unix:///run/private-engine.sock";
  RestartReport r = ExecuteRestart(sys::Context::Background(), h.Options());
  // Stops the test here, with the notes as the explanation, because without a start there would be
  // no recorded arguments to look at.
  ASSERT_EQ(r.Result, "restarted") << sys::Join(r.Notes, "\n");
  ASSERT_EQ(h.start_mut.argv.size(), 1u);
  const auto& window = h.start_mut.argv[0];
  // Makes the range below valid and requires at least one more argument after the "-e" pair.
  ASSERT_GE(window.size(), 8u);
  // The end of the range is exclusive, so this takes the elements at 5 and 6: the option and its
  // NAME=value.
  EXPECT_EQ(std::vector<std::string>(window.begin() + 5, window.begin() + 7),
            (std::vector<std::string>{"-e", "DOCKER_HOST=unix:///run/private-engine.sock"}));
  // The start's own command check must accept the window command with the added pair in it.
  EXPECT_TRUE(allowStartCommand("tmux", window).ok());
}

}  // namespace
}  // namespace varnex::runtimeops
