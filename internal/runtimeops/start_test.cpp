/*
 * Drives ExecuteStart, BuildLaunchShellCommand and splitTokenEnv with faked Docker, tmux and port
 * answers. World owns a state directory and the fakes; a test activates a profile, bends one
 * answer away from a healthy host, plans a start, then executes it. The plan is taken first
 * because the report, the snapshots and the tmux calls are compared with it. Where quoting
 * matters, the line meant for the tmux window is run through a shell and the arguments that arrive
 * are checked, not just the text.
 */
#include "internal/runtimeops/start.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/probed_host_test.hpp"
#include "internal/sys/files.hpp"

namespace varnex::runtimeops {
namespace {

using namespace testfakes;

// Closes the notes of every skipped outcome below. Failed outcomes do not carry it, since by then
// a container or a session may already have been touched.
const std::string kNothingChanged = "no start was performed; nothing was changed.";
const std::string kStartedNote =
    "Start command sent to tmux vllm:vllm-server; only the active profile's runtime was started.";
// Serves both as the key of a canned answer in the start runner and as the expected call, so it
// must match the joined command text word for word.
const std::string kNewSession = "tmux new-session -d -s vllm -n shell";
// Key and expected call for the cleanup runner; the name has to agree with the row StaleContainer
// puts in the listing.
const std::string kRmStale = "docker rm -f vllm-test";

// One simulated host for a single start. Options hands out pointers to these members and a lambda
// holding this, so a World must stay in place and outlive the options made from it.
struct World {
  StateFixture fx;
  FakeReadRunner read;
  FakeStartRunner start;
  FakeCleanupRunner clean;
  FakePorts ports;

  // Begins from a healthy host, so that a test only has to state what differs. The home name
  // matters to the test that puts a colon in the path.
  explicit World(const std::string& home = "home") : fx(home) { HealthyHost(read); }
  // Passing false leaves that runner null, which is how the cases reach the branches for a missing
  // start or cleanup runner.
  StartOptions Options(bool with_start = true, bool with_clean = true) const {
    return FakeStartOptions(fx.Home(), &read, ports.Func(), with_start ? &start : nullptr,
                            with_clean ? &clean : nullptr,
                            [this](std::string_view name) { return Env(name); });
  }
  // The environment the start reads its Docker client settings from: none
  // unless a test sets some, whatever the process running the tests has.
  std::map<std::string, std::string, std::less<>> env;
  std::string Env(std::string_view name) const {
    // The map's std::less<> lets find take the string_view directly. An unset name reads as an
    // empty string, so a test cannot tell unset from set but empty.
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  }
  // Plans anew on each call, from the state the fakes and the directory have at that moment; call
  // it before ExecuteStart to get the expectation for that start.
  StartPlan Plan() const { return PlanStart(sys::Context::Background(), Options()); }
  // The window command a start of the current plan sends.
  std::string WindowLine(const std::string& run_line) const {
    return BuildLaunchShellCommand(fx.StateRoot(), run_line, fx.Path("logs/current.log"));
  }
  // True only when all three files are there. A false result therefore means that at least one is
  // missing, not that none was written.
  bool SnapshotsExist() const {
    return sys::PathExists(fx.Path("logs/last_launch.env")) &&
           sys::PathExists(fx.Path("logs/last_launch_command.txt")) &&
           sys::PathExists(fx.Path("logs/last_launch_profile_path.txt"));
  }
};

// Replaces the container listing with a single row of the profile's name and image in state
// exited. That state is what lets the start remove it instead of reporting it as already running.
void StaleContainer(World& w) {
  w.read.results[kPs4] = Ok("4ebb|vllm-test|" + kImage + "|exited\n");
}
// Drops the canned session listing, after which a start has to create the session before it can
// open a window in it.
void NoSession(World& w) { w.read.results.erase(kTmuxLs); }

// One row of the outcome table, filled by position: a field inserted in the middle shifts every
// row after it. Rows that leave off the trailing flags get false for them, which is right for
// starts that end before any change.
struct ExecCase {
  std::string what;
  std::function<void(World&)> setup;  ///< after a valid active profile was written
  bool with_start = true;
  bool with_clean = true;
  std::string result;
  bool blocked = false;
  std::string reason;
  std::vector<std::string> notes;  ///< "{plan}" stands for the fresh plan's notes
  std::vector<std::string> tmux;   ///< start runner calls; "{window}" for the new-window form
  std::vector<std::string> cleanup;
  // window_created is also the expected value of Started, because the start counts as made once
  // the server window exists.
  bool session_created = false, window_created = false, stale_removed = false;
  // mutated covers Docker and tmux changes only. When window creation fails in an existing
  // session, the snapshots are on disk and mutated is still false.
  bool mutated = false, snapshots = false;
};

// Walks through the ways a start can end and checks the result, the notes, the exact runner calls
// and the files on disk together, so a refusal that still ran a command would fail here.
TEST(ExecuteStart, Outcomes) {
  // The real command holds the temporary directory and the planned run line, neither known when
  // the table is built, so the rows carry a marker that the loop replaces.
  const std::string window = "{window}";
  const std::vector<ExecCase> cases = {
      {"ready, the session exists",
       nullptr,
       true,
       true,
       "started",
       false,
       "",
       {kStartedNote},
       {window},
       {},
       false,
       true,
       false,
       true,
       true},
      {"ready, no tmux server yet",
       NoSession,
       true,
       true,
       "started",
       false,
       "",
       {kStartedNote},
       {kNewSession, window},
       {},
       true,
       true,
       false,
       true,
       true},
      {"already running",
       [](World& w) { ServerWindowRuns(w.read, "vllm-test", "1:vllm-server\n"); },
       true,
       true,
       "skipped",
       true,
       "already running",
       {"{plan}", kNothingChanged},
       {},
       {}},
      {"no active profile",
       [](World& w) { std::remove(w.fx.Path(".current_profile").c_str()); },
       true,
       true,
       "skipped",
       true,
       "missing active profile",
       {kNothingChanged},
       {},
       {}},
      {"port busy",
       [](World& w) { w.ports.listeners = 1; },
       true,
       true,
       "skipped",
       true,
       "port busy",
       // The way that frees the port is named with the refusal.
       {"{plan}",
        "It is not a Varnex server, so Stop / unload model will not touch it: stop it by its own "
        "means, or give this profile another port: Edit profiles → PORT.",
        kNothingChanged},
       {},
       {}},
      {"no start runner",
       nullptr,
       false,
       true,
       "failed",
       false,
       "",
       {"no start runner; nothing was started"},
       {},
       {}},
      {"no start runner, stale container",
       StaleContainer,
       false,
       true,
       "failed",
       false,
       "",
       {"no start runner; nothing was started"},
       {},
       {}},
      {"stale container removed first",
       StaleContainer,
       true,
       true,
       "started",
       false,
       "",
       {"removed the stale stopped container vllm-test before starting", kStartedNote},
       {window},
       {kRmStale},
       false,
       true,
       true,
       true,
       true},
      {"stale container without a cleanup runner",
       StaleContainer,
       true,
       false,
       "failed",
       false,
       "",
       {"no cleanup runner; the stale container was not removed and nothing was started"},
       {},
       {}},
      {"stale container removal fails silently",
       [](World& w) {
         // With the session missing as well, a start that went on after the failed removal would
         // show up as a new-session call; the row expects no tmux call.
         StaleContainer(w);
         NoSession(w);
         // An empty error text makes the note fall back to naming the command that failed.
         w.clean.results[kRmStale] = Fail(1, "");
       },
       true,
       true,
       "failed",
       false,
       "",
       {"could not remove the stale container vllm-test: docker rm -f failed"},
       {},
       {kRmStale}},
      {"stale container removal fails",
       [](World& w) {
         StaleContainer(w);
         // Here the runner gives a text, and the note quotes it in place of the fallback.
         w.clean.results[kRmStale] = Fail(1, "docker exited with status 1");
       },
       true,
       true,
       "failed",
       false,
       "",
       {"could not remove the stale container vllm-test: docker exited with status 1"},
       {},
       {kRmStale}},
      {"session creation fails silently",
       [](World& w) {
         NoSession(w);
         // Creating the session is the first tmux step, so its failure must also prevent the
         // new-window call. The snapshots are expected all the same, while nothing counts as
         // mutated.
         w.start.results[kNewSession] = Fail(1, "");
       },
       true,
       true,
       "failed",
       false,
       "",
       {"could not create the tmux session: tmux new-session failed"},
       {kNewSession},
       {},
       false,
       false,
       false,
       false,
       true},
      {"window creation fails after the session was made",
       [](World& w) {
         NoSession(w);
         // The fallback answers commands that have no entry of their own. It makes new-window fail
         // without spelling out its long text, while the next line lets new-session succeed. The
         // session then stays, so the failed start still reports SessionCreated and Mutated.
         w.start.fallback = Fail(1, "tmux exited with status 1");
         w.start.results[kNewSession] = Ok();
       },
       true,
       true,
       "failed",
       false,
       "",
       {"could not create the server window: tmux exited with status 1"},
       {kNewSession, window},
       {},
       true,
       false,
       false,
       true,
       true},
      {"window creation fails silently",
       [](World& w) { w.start.fallback = Fail(1, ""); },
       true,
       true,
       "failed",
       false,
       "",
       {"could not create the server window: tmux new-window failed"},
       {window},
       {},
       false,
       false,
       false,
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    // Must come before the setup, because one setup deletes the active profile marker that this
    // call writes.
    w.fx.ActivateProfile();
    if (c.setup) c.setup(w);
    // Taken after the setup and before the start, so that it sees the same host as the start's own
    // planning.
    const StartPlan plan = w.Plan();
    w.read.calls.clear();
    StartReport r = ExecuteStart(sys::Context::Background(), w.Options(c.with_start, c.with_clean));
    EXPECT_EQ(r.Result, c.result);
    EXPECT_EQ(r.Blocked, c.blocked);
    EXPECT_EQ(r.Reason, c.reason);
    std::vector<std::string> notes;
    for (const auto& n : c.notes) {
      // The marker expands in place to all of the plan's notes, which keeps the order under test:
      // the plan's notes first, the start's own after them.
      if (n == "{plan}") {
        notes.insert(notes.end(), plan.Notes.begin(), plan.Notes.end());
      } else {
        notes.push_back(n);
      }
    }
    EXPECT_EQ(r.Notes, notes);
    std::vector<std::string> tmux;
    for (const auto& t : c.tmux) {
      // The leading = makes tmux match the session name exactly; a bare vllm could also match a
      // session whose name merely begins that way. The trailing colon names the session and leaves
      // the window index to tmux.
      tmux.push_back(
          t == window ? sys::CommandText("tmux", {"new-window", "-t", "=vllm:", "-n", "vllm-server",
                                                  w.WindowLine(plan.Preview.RunCommand)})
                      : t);
    }
    EXPECT_EQ(w.start.calls, tmux);
    EXPECT_EQ(w.clean.calls, c.cleanup);
    EXPECT_EQ(r.SessionCreated, c.session_created);
    EXPECT_EQ(r.WindowCreated, c.window_created);
    EXPECT_EQ(r.Started, c.window_created);
    EXPECT_EQ(r.StaleContainerRemoved, c.stale_removed);
    EXPECT_EQ(r.Mutated, c.mutated);
    EXPECT_EQ(r.SnapshotsWritten, c.snapshots);
    // Compares the report's claim with the disk, so SnapshotsWritten cannot be set without the
    // files being there.
    EXPECT_EQ(w.SnapshotsExist(), c.snapshots);
    // The report names the plan's launch whatever happened.
    EXPECT_EQ(r.StartedAt, "2026-01-05T10:00:00Z");
    // Equal to StartedAt because the clock is fixed by the options; it does not measure how long
    // the start took.
    EXPECT_EQ(r.CompletedAt, "2026-01-05T10:00:00Z");
    EXPECT_EQ(r.ActiveProfilePath, plan.ActiveProfilePath);
    EXPECT_EQ(r.Container, plan.Container);
    EXPECT_EQ(r.Image, plan.Image);
    EXPECT_EQ(r.Model, plan.Model);
    EXPECT_EQ(r.Port, plan.Port);
    EXPECT_EQ(r.TmuxTarget, "vllm:vllm-server");
    EXPECT_EQ(r.LogPath, w.fx.Path("logs/current.log"));
    EXPECT_EQ(r.Command, plan.Command);
  }
}

// Checks the contents of the three snapshot files, not only that they exist.
TEST(ExecuteStart, SnapshotsHoldTheLaunch) {
  World w;
  const std::string profile = w.fx.ActivateProfile();
  const StartPlan plan = w.Plan();
  StartReport r = ExecuteStart(sys::Context::Background(), w.Options());
  ASSERT_EQ(r.Result, "started");
  auto cmd = sys::ReadFile(w.fx.Path("logs/last_launch_command.txt"));
  ASSERT_TRUE(cmd.ok());
  // The command and the profile path are each written as one line with a closing newline, while
  // the env snapshot further down is the planned text unchanged.
  EXPECT_EQ(*cmd, plan.Command + "\n");
  EXPECT_EQ(*sys::ReadFile(w.fx.Path("logs/last_launch_profile_path.txt")), profile + "\n");
  EXPECT_EQ(*sys::ReadFile(w.fx.Path("logs/last_launch.env")), plan.Preview.SnapshotEnv);
  // A created directory gets its mode reduced by the process umask, so the expectation is reduced
  // too: 0755 under umask 0077 gives 0700.
  EXPECT_EQ(sys::FileMode(w.fx.Path("logs")), 0755u & ~sys::CurrentUmask());
}

TEST(ExecuteStart, SnapshotFailureDoesNotStopTheStart) {
  World w;
  w.fx.ActivateProfile();
  // A directory standing at the file's path makes the write fail whatever rights the test runs
  // with, which removing permissions would not do for root.
  w.fx.Mkdir("logs/last_launch.env");
  StartReport r = ExecuteStart(sys::Context::Background(), w.Options());
  EXPECT_EQ(r.Result, "started");
  EXPECT_FALSE(r.SnapshotsWritten);
  // The failure is reported first and the usual started note still follows, so a user sees both
  // that the server was started and that its record is incomplete.
  ASSERT_EQ(r.Notes.size(), 2u);
  EXPECT_TRUE(
      r.Notes[0].starts_with("could not write the launch snapshots: could not write the "
                             "launch snapshot env: "))
      << r.Notes[0];
  EXPECT_EQ(r.Notes[1], kStartedNote);
}

// Unlike a lost snapshot, a missing logs directory ends the start, since the window's line appends
// the server output to a file inside it.
TEST(ExecuteStart, LogsDirectoryThatCannotBeMade) {
  World w;
  w.fx.ActivateProfile();
  // A plain file with the directory's name blocks its creation.
  w.fx.Write("logs", "a file where the directory belongs");
  StartReport r = ExecuteStart(sys::Context::Background(), w.Options());
  EXPECT_EQ(r.Result, "failed");
  ASSERT_EQ(r.Notes.size(), 1u);
  EXPECT_TRUE(r.Notes[0].starts_with("could not create the logs directory: ")) << r.Notes[0];
  EXPECT_TRUE(w.start.calls.empty());
}

TEST(ExecuteStart, RefusesAStateRootThatCannotBeMounted) {
  // Docker separates the parts of a volume argument with colons, so a host path that contains one
  // cannot be passed as a mount source.
  World w("home:colon");
  w.fx.ActivateProfile();
  StartReport r = ExecuteStart(sys::Context::Background(), w.Options());
  EXPECT_EQ(r.Result, "skipped");
  EXPECT_TRUE(r.Blocked);
  EXPECT_EQ(r.Reason, "unsafe state root");
  ASSERT_EQ(r.Notes.size(), 2u);
  // Only the beginning is compared, because the rest of the note names the temporary root.
  EXPECT_TRUE(r.Notes[0].starts_with("the state root cannot be mounted at /work (root "))
      << r.Notes[0];
  EXPECT_EQ(r.Notes[1], kNothingChanged);
  EXPECT_TRUE(w.start.calls.empty());
  EXPECT_FALSE(w.SnapshotsExist());
}

// Pins the exact text. The two paths are quoted, while the run line goes in as it stands because
// it is already shell text; quoting it again would turn it into a single word.
TEST(LaunchShellLine, Golden) {
  // The && binds the run line and its pipe to the cd, so a failed cd starts no server. The printf
  // and read after the semicolon run either way and keep the window open until Enter is pressed.
  EXPECT_EQ(BuildLaunchShellCommand("/home/u/varnex", "docker run --name vllm-a img",
                                    "/home/u/varnex/logs/current.log"),
            "cd '/home/u/varnex' && docker run --name vllm-a img 2>&1 | tee -a "
            "'/home/u/varnex/logs/current.log'; printf '\\n[server process exited — press Enter "
            "to close]'; read _");
  // Inside single quotes a quote cannot be escaped, so it becomes '\'': close the string, add an
  // escaped quote, open it again.
  EXPECT_EQ(BuildLaunchShellCommand("/home/o'brien/varnex", "true", "/home/o'brien/l"),
            "cd '/home/o'\\''brien/varnex' && true 2>&1 | tee -a '/home/o'\\''brien/l'; printf "
            "'\\n[server process exited — press Enter to close]'; read _");
}

TEST(LaunchShellLine, RunsInTheStateRootAndAppendsToTheLog) {
  testkit::TempDir dir;
  // The quote, the spaces, $HOME and the backticks would each change the path if any of them
  // reached the shell unquoted.
  const std::string root = dir.Mkdir("o'brien $HOME `x`/varnex");
  dir.Mkdir("o'brien $HOME `x`/varnex/logs");
  const std::string log = root + "/logs/current.log";
  // Earlier text in the log shows whether the line appends or overwrites.
  dir.Write("o'brien $HOME `x`/varnex/logs/current.log", "earlier\n");
  // Writes to both streams, so the log comparison also proves that stderr goes through the pipe.
  const std::string line = BuildLaunchShellCommand(root, "/bin/sh -c 'pwd; echo err >&2'", log);
  testkit::Ran ran = testkit::RunCmd({"/bin/sh", "-c", line});
  EXPECT_NE(ran.out.find(root + "\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("\n[server process exited — press Enter to close]"), std::string::npos);
  auto text = sys::ReadFile(log);
  ASSERT_TRUE(text.ok());
  // An exact match: the closing prompt is absent from the log because it is printed after the tee
  // pipeline has ended.
  EXPECT_EQ(*text, "earlier\n" + root + "\nerr\n");
}

TEST(ExecuteStart, DockerThroughTheGroupRunsTheWrappedLine) {
  World w;
  // Without a direct docker info answer, only the route through the docker group is left to the
  // plan.
  w.read.results.erase(kDockerInfo);
  w.read.results[kSgDockerInfo] = Ok();
  // The group lists no container of the profile yet.
  w.read.results["sg docker -c " + std::string(installer::kSgContainerList)] = Ok("");
  w.fx.ActivateProfile();
  const StartPlan plan = w.Plan();
  ASSERT_TRUE(plan.Command.starts_with("sg docker -c '")) << plan.Command;
  StartReport r = ExecuteStart(sys::Context::Background(), w.Options());
  ASSERT_EQ(r.Result, "started");
  ASSERT_EQ(w.start.argv.size(), 1u);
  // The shell line is the last argument of new-window, after the options that choose the session
  // and the window name.
  const std::string line = w.start.argv[0].back();
  EXPECT_EQ(*sys::ReadFile(w.fx.Path("logs/last_launch_command.txt")), plan.Command + "\n");
  // The window's line, run by a shell, hands sg the docker line, which runs
  // docker with exactly the planned arguments.
  testkit::ShellRun ran = testkit::RunShellLine(line, {"docker", "tee"});
  auto sg = ran.ArgsOf("sg");
  ASSERT_TRUE(sg.has_value()) << ran.output;
  // The first argument of sg is the group to run under, which here has the same name as the
  // program. The docker line is parsed by two shells, the window's and the one sg starts, so it
  // needs two layers of quoting.
  EXPECT_EQ((*sg)[0], "docker");
  EXPECT_EQ((*sg)[1], "-c");
  auto docker = ran.ArgsOf("docker");
  ASSERT_TRUE(docker.has_value()) << ran.output;
  // Docker's arguments are DockerArgs followed directly by VLLMArgs.
  std::vector<std::string> want = plan.Preview.DockerArgs;
  want.insert(want.end(), plan.Preview.VLLMArgs.begin(), plan.Preview.VLLMArgs.end());
  EXPECT_EQ(*docker, want);
}

// Token variables leave the argument list for an env file. One --env-file pair takes the place of
// the first moved variable and later ones just disappear: -e HF_TOKEN= -e A=1 -e HF_TOKEN=hf_x
// becomes --env-file f -e A=1, with two lines of text. If no token has a value, the arguments stay
// untouched and the text is empty.
TEST(TokenEnv, Split) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> want_args;
    std::string want_text;
  };
  const std::string f = "/s/.hf_token.env";
  const Case cases[] = {
      {"no token",
       {"run", "-e", "HF_HOME=/work/hf-cache", "-e", "FOO=bar", "img"},
       {"run", "-e", "HF_HOME=/work/hf-cache", "-e", "FOO=bar", "img"},
       ""},
      {"an empty token is no secret",
       {"run", "-e", "HF_TOKEN=", "img"},
       {"run", "-e", "HF_TOKEN=", "img"},
       ""},
      {"one token among others",
       {"run", "-e", "HF_HOME=/work/hf-cache", "-e", "HF_TOKEN=hf_abc", "-e", "FOO=bar", "-p",
        "8000:8000", "img"},
       {"run", "-e", "HF_HOME=/work/hf-cache", "--env-file", f, "-e", "FOO=bar", "-p", "8000:8000",
        "img"},
       "HF_TOKEN=hf_abc\n"},
      {"every word of the variable moves, in order",
       {"run", "-e", "HF_TOKEN=", "-e", "A=1", "-e", "HF_TOKEN=hf_x", "-e", "HF_TOKEN=hf_y"},
       {"run", "--env-file", f, "-e", "A=1"},
       "HF_TOKEN=\nHF_TOKEN=hf_x\nHF_TOKEN=hf_y\n"},
      {"a variable whose name holds HF_TOKEN is redacted, so it moves too",
       {"run", "-e", "MY_HF_TOKEN=s3cr3t", "-e", "HF_TOKEN=t"},
       {"run", "--env-file", f},
       "MY_HF_TOKEN=s3cr3t\nHF_TOKEN=t\n"},
      {"only -e words are looked at",
       {"run", "--label", "x=HF_TOKEN=abc", "-e", "HF_TOKEN=t"},
       {"run", "--label", "x=HF_TOKEN=abc", "--env-file", f},
       "HF_TOKEN=t\n"},
      {"a trailing -e stays",
       {"run", "-e", "HF_TOKEN=t", "-e"},
       {"run", "--env-file", f, "-e"},
       "HF_TOKEN=t\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TokenSplit got = splitTokenEnv(c.args, f);
    EXPECT_EQ(got.DockerArgs, c.want_args);
    EXPECT_EQ(got.EnvFileText, c.want_text);
  }
}

TEST(ExecuteStart, TokenReachesDockerOnlyThroughItsFile) {
  const std::string secret = "hf_SECRETvalue123";
  World w;
  // The profile gives its extra variables as one string separated by spaces, so the secret sits
  // beside a harmless variable that has to stay on the command line.
  w.fx.ActivateProfile({{"EXTRA_DOCKER_ENVS", "HF_TOKEN=" + secret + " FOO=bar"}});
  const StartPlan plan = w.Plan();
  StartReport r = ExecuteStart(sys::Context::Background(), w.Options());
  ASSERT_EQ(r.Result, "started");
  const std::string env_file = w.fx.Path(".hf_token.env");

  // tmux's argv holds the shell line; neither holds the value.
  ASSERT_EQ(w.start.argv.size(), 1u);
  // Arguments can be seen in the system's process list, so each word is searched, the shell line
  // included.
  for (const auto& a : w.start.argv[0]) EXPECT_EQ(a.find(secret), std::string::npos) << a;
  const std::string line = w.start.argv[0].back();

  // Every other word of the docker line is the planned one.
  testkit::ShellRun ran = testkit::RunShellLine(line, {"docker", "tee"});
  auto docker = ran.ArgsOf("docker");
  ASSERT_TRUE(docker.has_value()) << ran.output;
  std::vector<std::string> want;
  for (size_t i = 0; i < plan.Preview.DockerArgs.size(); ++i) {
    if (plan.Preview.DockerArgs[i] == "-e" &&
        plan.Preview.DockerArgs[i + 1] == "HF_TOKEN=" + secret) {
      // Builds the expected arguments by swapping the -e pair for the --env-file pair at the same
      // position; the extra ++i skips the value that belonged to -e.
      want.insert(want.end(), {"--env-file", env_file});
      ++i;
      continue;
    }
    want.push_back(plan.Preview.DockerArgs[i]);
  }
  want.insert(want.end(), plan.Preview.VLLMArgs.begin(), plan.Preview.VLLMArgs.end());
  EXPECT_EQ(*docker, want);

  // The file docker reads holds the value, and only its owner may read it.
  EXPECT_EQ(*sys::ReadFile(env_file), "HF_TOKEN=" + secret + "\n");
  // Owner read and write only, since the file holds the token in plain text.
  EXPECT_EQ(sys::FileMode(env_file), 0600u);

  // Nothing shown or recorded holds it.
  for (const char* rel : {"logs/last_launch.env", "logs/last_launch_command.txt",
                          "logs/last_launch_profile_path.txt"}) {
    EXPECT_EQ(sys::ReadFile(w.fx.Path(rel))->find(secret), std::string::npos) << rel;
  }
  std::string shown = r.Command;
  for (const auto& n : r.Notes) shown += n;
  EXPECT_EQ(shown.find(secret), std::string::npos);

  // A later start without a token leaves no token file behind.
  w.fx.ActivateProfile();
  // Drops the first start's call so that argv[0] below belongs to the second one.
  w.start.argv.clear();
  StartReport again = ExecuteStart(sys::Context::Background(), w.Options());
  ASSERT_EQ(again.Result, "started");
  EXPECT_FALSE(sys::PathExists(env_file));
  EXPECT_EQ(w.start.argv[0].back().find("--env-file"), std::string::npos);
}

TEST(ExecuteStart, TheServerWindowGetsTheDockerClientSettings) {
  World w;
  // Four variables are set but only the two Docker ones may reach the window; the token and PATH
  // must stay out.
  w.env = {{"DOCKER_HOST", "unix:///tmp/journey/docker.sock"},
           {"DOCKER_CONFIG", "/home/u/.docker"},
           {"HF_TOKEN", "hf_secret"},
           {"PATH", "/tmp/bin"}};
  w.fx.ActivateProfile();
  const StartPlan plan = w.Plan();
  StartReport r = ExecuteStart(sys::Context::Background(), w.Options());
  ASSERT_EQ(r.Result, "started");
  ASSERT_EQ(w.start.argv.size(), 1u);
  // tmux gives new windows the environment its server holds, not that of the caller, so the
  // settings travel as -e options. DOCKER_HOST comes first although the map sorts DOCKER_CONFIG
  // before it, so the order does not come from the map.
  EXPECT_EQ(w.start.argv[0],
            (std::vector<std::string>{"new-window", "-t", "=vllm:", "-n", "vllm-server", "-e",
                                      "DOCKER_HOST=unix:///tmp/journey/docker.sock", "-e",
                                      "DOCKER_CONFIG=/home/u/.docker",
                                      w.WindowLine(plan.Preview.RunCommand)}));
  // The real runner admits exactly that form.
  EXPECT_TRUE(allowStartCommand("tmux", w.start.argv[0]).ok());
}

}  // namespace
}  // namespace varnex::runtimeops
