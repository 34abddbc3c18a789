// The start and stop against a real, private tmux server, with a fake docker
// on PATH that behaves like a model server: it prints two lines and runs
// until its container is removed.

#include <gtest/gtest.h>

#include "internal/installer/runners/runner.hpp"
#include "internal/probe/health.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/runtimeops/stop.hpp"
#include "internal/runtimeops/fake_docker_test.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"

namespace varnex::runtimeops {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace runtime_e2e_test {

using namespace std::chrono_literals;
using testfakes::ReplaceAll;
using testfakes::StateFixture;

// Each call builds a new context, so every start, plan or stop gets 60 seconds of its own instead
// of sharing one deadline across the test.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(60s); }

// One test's world: a tmux server, a PATH of fakes, a state directory and the real runners that
// act on them. The options built below point into this object, so it must outlive every operation
// that uses them.
struct Host {
  testkit::TmuxServer tmux;
  testkit::FakePath path{{"sh", "sleep", "cat", "true", "tee", "rm", "tmux"}};
  StateFixture fx;
  int port = testkit::FreePort();
  installer::ExecRunner read;
  ExecStartRunner start_runner;
  uninstaller::ExecCleanupRunner cleanup;

  // With 0 the free port picked above stays; a positive value takes over the port of a listener
  // that is already running.
  explicit Host(int profile_port = 0) {
    if (profile_port > 0) port = profile_port;
    // Added here rather than in the list above because the script needs both path's log directory
    // and the final port, so it must follow the line that may replace the port.
    path.Add("docker",
             {.then = testfakes::FakeModelServerDocker(path.log_dir(), testfakes::kImage, port)});
  }
  // The body runs before the members are destroyed, so the log directory can still be asked for.
  // The result is ignored: a file that is already gone is no error.
  ~Host() { std::remove((path.log_dir() + "/container").c_str()); }

  // PORT is set after the extra values are copied, so an override cannot make the profile and the
  // fake docker disagree about the port.
  void Profile(const StateFixture::Overrides& extra = {}) {
    StateFixture::Overrides o = extra;
    o["PORT"] = std::to_string(port);
    fx.ActivateProfile(o);
  }
  // A failed ASSERT returns only from this helper, not from the test that called it; it also
  // requires the helper to return void.
  void OtherContainers(const std::string& rows) const {
    ASSERT_TRUE(sys::WriteFileAtomic(path.log_dir() + "/others", rows, 0644).ok());
  }
  StartOptions StartOpts() const {
    return StartOptions{.Home = fx.Home(),
                        .Read = &read,
                        .Mut = &start_runner,
                        .Clean = &cleanup,
                        .Now = "2026-01-05T10:00:00Z"};
  }
  // Stop gets the real health probe, which lets the tests check what still answers on the port
  // after the stop. Its fixed time is one minute after the one the start uses.
  StopOptions StopOpts() const {
    return StopOptions{.Home = fx.Home(),
                       .Read = &read,
                       .Mut = &cleanup,
                       .Health = probe::Health,
                       .Now = "2026-01-05T10:01:00Z"};
  }
  // Covers every docker call recorded so far, not just those of the last operation, so an
  // unchanged list after a second stop proves that it removed nothing more.
  std::vector<std::string> DockerRemovals() const {
    std::vector<std::string> out;
    for (const auto& call : path.Calls("docker")) {
      if (!call.argv.empty() && call.argv[0] == "rm") out.push_back(sys::Join(call.argv, " "));
    }
    return out;
  }
  // An unreadable log counts as empty, so a test can poll before the log file exists.
  std::string Log() const {
    auto text = sys::ReadFile(fx.Path("logs/current.log"));
    return text.ok() ? *text : std::string();
  }
};

TEST(RuntimeEndToEnd, StartThenStopExactlyThatRuntime) {
  Host h;
  h.Profile();

  StartReport started = ExecuteStart(Ctx(), h.StartOpts());
  ASSERT_EQ(started.Result, "started") << sys::Join(started.Notes, "\n");
  EXPECT_TRUE(started.SessionCreated);
  EXPECT_TRUE(started.WindowCreated);
  EXPECT_TRUE(started.SnapshotsWritten);
  EXPECT_EQ(h.tmux.Windows("vllm"), (std::vector<std::string>{"shell", "vllm-server"}));
  // The server writes from its own window while the test goes on, so the log is polled until both
  // lines are there instead of being read once.
  EXPECT_TRUE(testkit::Eventually([&] {
    return h.Log() == "fake vllm: loading the model\nfake vllm: serving\n";
  })) << h.Log();
  for (const char* rel : {"logs/last_launch.env", "logs/last_launch_command.txt",
                          "logs/last_launch_profile_path.txt"}) {
    EXPECT_TRUE(sys::IsRegularFile(h.fx.Path(rel))) << rel;
  }

  StopPlan plan = PlanStop(Ctx(), h.StopOpts());
  EXPECT_EQ(plan.State, "running");
  EXPECT_TRUE(plan.Stoppable);
  EXPECT_EQ(plan.TargetSource, "exact");
  EXPECT_EQ(plan.TargetContainer, "vllm-test");
  EXPECT_TRUE(plan.ContainerTargetPresent);
  EXPECT_TRUE(plan.ContainerRunning);
  EXPECT_TRUE(plan.TmuxWindowFound);
  EXPECT_TRUE(plan.Candidates.empty());
  EXPECT_FALSE(plan.PortBusy);

  StopReport stopped = ExecuteStop(Ctx(), h.StopOpts());
  EXPECT_EQ(stopped.ContainerResult, "stopped");
  EXPECT_EQ(stopped.TmuxResult, "stopped");
  EXPECT_TRUE(stopped.FreedRuntime());
  EXPECT_TRUE(stopped.HealthReprobed);
  EXPECT_FALSE(stopped.HealthStillServing);
  // The whole list is compared, so one extra warning or a changed order fails the test too.
  EXPECT_EQ(stopped.Notes, (std::vector<std::string>{
                               "Stop complete; only the selected Varnex runtime was stopped.",
                               "Logs are preserved: " + h.fx.Path("logs/current.log")}));
  EXPECT_EQ(h.DockerRemovals(), std::vector<std::string>{"rm -f vllm-test"});
  EXPECT_EQ(h.tmux.Windows("vllm"), std::vector<std::string>{"shell"});
  EXPECT_TRUE(sys::IsRegularFile(h.fx.Path("logs/current.log")));

  // Stopping twice is harmless: the second run finds neither container nor window, and the removal
  // list keeps its single entry.
  StopReport again = ExecuteStop(Ctx(), h.StopOpts());
  EXPECT_EQ(again.ContainerResult, "not found");
  EXPECT_EQ(again.TmuxResult, "not found");
  EXPECT_FALSE(again.Mutated);
  EXPECT_FALSE(again.Blocked);
  EXPECT_EQ(again.Notes[0], "No Varnex runtime was found to stop; nothing was stopped.");
  EXPECT_EQ(h.DockerRemovals(), std::vector<std::string>{"rm -f vllm-test"});
  EXPECT_EQ(h.tmux.Windows("vllm"), std::vector<std::string>{"shell"});
}

TEST(RuntimeEndToEnd, StopRefusesWhatIsNotClearlyOurs) {
  struct Case {
    const char* what;
    std::string others;  ///< rows of other containers; @PORT@ is the profile port
    bool foreign_listener;
    std::string state;
    std::string first_note;
  };
  const std::string ports = "0.0.0.0:@PORT@->@PORT@/tcp, [::]:@PORT@->@PORT@/tcp";
  // In the first case both rows leave the managed label empty, so neither is ours, although one
  // runs our image. In the second, "true" and "TRUE" must both count as managed: were the second
  // ignored, a single runtime would remain and the state would not be ambiguous.
  const Case cases[] = {
      {"a runtime not ours holds the port",
       "dcbf7ee430bb|web-foreign|" + testfakes::kImage + "|running|" + ports + "||\n" +
           "9a1f0c2d7e11|vllm-x|other/server|running|" + ports + "||\n",
       true, "not running",
       "port @PORT@ is busy but no Varnex runtime was found to own it; an unknown process owns "
       "it and will not be touched"},
      {"two runtimes of ours",
       "4ebb95809a97|vllm-a|" + testfakes::kImage + "|running|" + ports + "|true|@PORT@\n" +
           "5fcc06910b08|vllm-b|" + testfakes::kImage + "|running|" + ports + "|TRUE|@PORT@\n",
       false, "ambiguous runtime",
       "more than one Varnex runtime is running; Stop will not pick one automatically. Resolve "
       "the ambiguity (stop one explicitly) and retry."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The foreign runtime is a server that answers on the profile's port.
    std::optional<testkit::HttpServer> listener;
    // The listener has to start before the Host is made, because the Host takes over its port;
    // without one, 0 is passed and a free port is used.
    if (c.foreign_listener) {
      listener.emplace();
      listener->Reply("GET", "/health", {.status = 200, .body = ""});
      listener->Start();
    }
    Host h(listener ? listener->port() : 0);
    const std::string port = std::to_string(h.port);
    h.Profile();
    h.OtherContainers(ReplaceAll(c.others, "@PORT@", port));
    // The session exists beforehand with only its shell window, so the last check of the loop can
    // show that the refused stop left it alone.
    ASSERT_TRUE(h.tmux.Run({"new-session", "-d", "-s", "vllm", "-n", "shell"}).has_value());

    StopPlan plan = PlanStop(Ctx(), h.StopOpts());
    EXPECT_EQ(plan.State, c.state);
    EXPECT_FALSE(plan.Stoppable);
    ASSERT_FALSE(plan.Notes.empty());
    EXPECT_EQ(plan.Notes[0], ReplaceAll(c.first_note, "@PORT@", port));

    StopReport r = ExecuteStop(Ctx(), h.StopOpts());
    EXPECT_FALSE(r.Mutated);
    EXPECT_EQ(r.ContainerResult, "not found");
    EXPECT_EQ(r.TmuxResult, "not found");
    // Only the first case has something listening, so its port stays busy and its /health still
    // answers 200 after the refusal; in the second both are false.
    EXPECT_EQ(r.PortStillBusy, c.foreign_listener);
    EXPECT_EQ(r.HealthStillServing, c.foreign_listener);
    EXPECT_TRUE(h.DockerRemovals().empty());
    EXPECT_EQ(h.tmux.Windows("vllm"), std::vector<std::string>{"shell"});
  }
}

TEST(RuntimeEndToEnd, StartBesideAWindowNamedLikeTheSession) {
  Host h;
  h.Profile();
  ASSERT_TRUE(h.tmux.Run({"new-session", "-d", "-s", "vllm", "-n", "shell"}).has_value());
  // The trailing colon makes the target the session, so tmux picks a free index in it for the new
  // window.
  ASSERT_TRUE(h.tmux.Run({"new-window", "-d", "-t", "vllm:", "-n", "vllm-old"}).has_value());
  // A bare "vllm" names that window here, not the session.
  ASSERT_FALSE(h.tmux.Run({"new-window", "-d", "-t", "vllm", "-n", "probe"}).has_value());

  StartReport started = ExecuteStart(Ctx(), h.StartOpts());
  ASSERT_EQ(started.Result, "started") << sys::Join(started.Notes, "\n");
  EXPECT_FALSE(started.SessionCreated);
  EXPECT_EQ(h.tmux.Windows("vllm"), (std::vector<std::string>{"shell", "vllm-old", "vllm-server"}));
  // Only vllm-server may go: vllm-old shares the session and the start of the name, and has to
  // survive the stop.
  EXPECT_EQ(ExecuteStop(Ctx(), h.StopOpts()).TmuxResult, "stopped");
  EXPECT_EQ(h.tmux.Windows("vllm"), (std::vector<std::string>{"shell", "vllm-old"}));
}

TEST(RuntimeEndToEnd, TokenReachesTheContainerOnlyThroughItsFile) {
  const std::string secret = "hf_e2eSECRET0123";
  Host h;
  h.Profile({{"EXTRA_DOCKER_ENVS", "HF_TOKEN=" + secret}});
  StartReport started = ExecuteStart(Ctx(), h.StartOpts());
  ASSERT_EQ(started.Result, "started") << sys::Join(started.Notes, "\n");
  // Waiting for the last line the server prints matters for the checks below: an empty log would
  // pass the search for the secret without proving anything.
  ASSERT_TRUE(testkit::Eventually([&] { return h.Log().find("serving") != std::string::npos; }));

  // docker read the value from its file ...
  auto seen = sys::ReadFile(h.path.log_dir() + "/env-file-seen");
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(*seen, "HF_TOKEN=" + secret + "\n");
  // ... and got it in no argument, nor did tmux.
  for (const auto& call : h.path.Calls("docker")) {
    for (const auto& a : call.argv) EXPECT_EQ(a.find(secret), std::string::npos) << a;
  }
  // Asks tmux for the command line each window was started with, the other place where a value
  // passed as an argument would show.
  auto start_command = h.tmux.Run({"list-windows", "-t", "vllm", "-F", "#{pane_start_command}"});
  ASSERT_TRUE(start_command.has_value());
  // Finding the option first proves the launch command really was read; otherwise the absence of
  // the secret in the next check could just mean empty output.
  EXPECT_NE(start_command->find("--env-file"), std::string::npos) << *start_command;
  EXPECT_EQ(start_command->find(secret), std::string::npos);
  EXPECT_EQ(h.Log().find(secret), std::string::npos);

  StopReport stopped = ExecuteStop(Ctx(), h.StopOpts());
  EXPECT_EQ(stopped.ContainerResult, "stopped");
}

}  // namespace runtime_e2e_test
}  // namespace
}  // namespace varnex::runtimeops
