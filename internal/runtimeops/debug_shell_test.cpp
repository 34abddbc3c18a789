#include "internal/runtimeops/debug_shell.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::runtimeops {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace debug_shell_test {

using namespace std::chrono_literals;

// The timeout starts when this is called, so a test that calls it for each step gives each step
// its own 32 seconds instead of sharing one budget.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(32s); }

// Success and ExitCode are separate fields, so both are set here; Err and Stderr keep their
// defaults.
sys::CmdResult Ok(std::string out = "") {
  sys::CmdResult r;
  r.Success = true;
  r.ExitCode = 0;
  r.Stdout = std::move(out);
  return r;
}

// Takes the runner's own text and tmux's standard error apart, because the preparation picks
// between them: Err when it has text, else Stderr, else a fixed "tmux ... failed". The cases of
// PrepareDebugShell.Outcomes cover all three.
sys::CmdResult Fail(int code, std::string err, std::string stderr_text = "") {
  sys::CmdResult r;
  r.ExitCode = code;
  r.Err = std::move(err);
  r.Stderr = std::move(stderr_text);
  return r;
}

// Answers by command text; unknown commands fail with status 1. Every
// command is checked against the real allow-list first, so a test cannot
// pass with a form the real runner would refuse.
class FakeDebugRunner final : public DebugShellRunner {
 public:
  // Keyed by the whole command text. A key that differs by one character is simply not found, and
  // the command then gets the default failure.
  std::map<std::string, sys::CmdResult> results;
  // Mutable because Run is const in the interface. A refused form is listed too, since the call is
  // recorded before it is checked.
  mutable std::vector<std::string> calls;

  // The order matters: record, check against the allow-list, then look up the script. A refused
  // form marks the test as failed without ending it, and returns a refusal even if a result was
  // scripted for it.
  sys::CmdResult Run(const sys::Context&, const std::string& name,
                     const std::vector<std::string>& args) const override {
    const std::string text = sys::CommandText(name, args);
    calls.push_back(text);
    if (auto allowed = allowDebugShellCommand(name, args); !allowed.ok()) {
      ADD_FAILURE() << "refused form: " << text;
      return sys::Refused(text, allowed.error().message());
    }
    auto it = results.find(text);
    // Unscripted, a look at the session finds none, as tmux says it.
    sys::CmdResult r = it == results.end()
                           ? Fail(1, "tmux exited with status 1", "can't find session: vllm\n")
                           : it->second;
    // Ok and Fail leave Command unset, so it is filled in here and the result names the command it
    // answers.
    r.Command = text;
    return r;
  }
};

// These texts must match what sys::CommandText produces: the words joined by single blanks with no
// quoting, which is why the window format stands bare.
const std::string kVersion = "tmux -V";
const std::string kHasSession = "tmux has-session -t =vllm";
const std::string kListWindows = "tmux list-windows -t =vllm -F #{window_name}";

// The directory is appended as it is, even with blanks in it; "/x/my home/varnex" gives "... -c
// /x/my home/varnex", the same text the fake runner looks up.
std::string NewSession(const std::string& dir) {
  return "tmux new-session -d -s vllm -n shell -c " + dir;
}
// The form without any -e pair, so it matches only when the environment lookup yields no Docker
// client setting. Tests that script it pass NoEnv for that reason.
std::string NewWindow(const std::string& dir) {
  return "tmux new-window -d -t =vllm: -n debug -c " + dir;
}

// No Docker client setting, whatever the process running the tests has.
std::string NoEnv(std::string_view) { return ""; }

// Whole refusal texts are compared, so the table pins which argument is blamed as well as the fact
// of the refusal. A form may have several rows, one for each variation that must stay admitted.
TEST(AllowDebugShellCommand, SevenForms) {
  // What a refusal says is admitted, after the verb and the argument refused.
  const std::string refusal = " (debug shell: only the fixed =vllm:=debug checks/creates/handoff)";
  struct Case {
    std::string name;
    std::string program;
    std::vector<std::string> args;
    std::string refusal;  // "" when admitted
  };
  // Arguments are counted from 1, starting at the verb. In new-window the words "new-window -d -t
  // =vllm: -n debug" are 1 to 6. An -e pair that is no Docker client setting is therefore blamed
  // at 7, where "-c" would have to stand, and an -e after "-c /home/u" (7 and 8) is blamed at 9 as
  // one too many.
  const std::vector<Case> cases = {
      {"version", "tmux", {"-V"}, ""},
      {"has-session", "tmux", {"has-session", "-t", "=vllm"}, ""},
      {"window names", "tmux", {"list-windows", "-t", "=vllm", "-F", "#{window_name}"}, ""},
      {"new session",
       "tmux",
       {"new-session", "-d", "-s", "vllm", "-n", "shell", "-c", "/home/u/varnex"},
       ""},
      {"new window in the session's next index",
       "tmux",
       {"new-window", "-d", "-t", "=vllm:", "-n", "debug", "-c", "/home/u/varnex"},
       ""},
      {"a work directory with blanks and quotes",
       "tmux",
       {"new-window", "-d", "-t", "=vllm:", "-n", "debug", "-c", "/home/my user/it's; $(x)"},
       ""},
      {"new window with the Docker client settings",
       "tmux",
       {"new-window", "-d", "-t", "=vllm:", "-n", "debug", "-e", "DOCKER_HOST=tcp://h:2376", "-e",
        "DOCKER_CERT_PATH=/home/u/certs", "-c", "/home/u/varnex"},
       ""},
      {"new window handing on the token",
       "tmux",
       {"new-window", "-d", "-t", "=vllm:", "-n", "debug", "-e", "HF_TOKEN=hf_x", "-c", "/home/u"},
       "tmux new-window: argument 7 \"-e\" is not allowed there" + refusal},
      {"new window with a setting after its directory",
       "tmux",
       {"new-window", "-d", "-t", "=vllm:", "-n", "debug", "-c", "/home/u", "-e", "DOCKER_HOST=x"},
       "tmux new-window: argument 9 \"-e\" is one too many" + refusal},
      {"switch", "tmux", {"switch-client", "-t", "=vllm:=debug"}, ""},
      {"attach", "tmux", {"attach-session", "-t", "=vllm:=debug"}, ""},
      {"another program",
       "sh",
       {"-c", "tmux -V"},
       "command \"sh\" is not on the debug-shell allowlist (only tmux is permitted)"},
      {"kill-window",
       "tmux",
       {"kill-window", "-t", "vllm:debug"},
       "tmux kill-window: argument 1 \"kill-window\" is not allowed there" + refusal},
      {"a relative work directory",
       "tmux",
       {"new-window", "-d", "-t", "=vllm:", "-n", "debug", "-c", "varnex"},
       "tmux new-window: argument 8 \"varnex\" is not allowed there" + refusal},
      {"plain session target",
       "tmux",
       {"new-window", "-d", "-t", "vllm:", "-n", "debug", "-c", "/home/u"},
       "tmux new-window: argument 4 \"vllm:\" is not allowed there" + refusal},
      {"hash in the work directory",
       "tmux",
       {"new-window", "-d", "-t", "=vllm:", "-n", "debug", "-c", "/home/#(id)"},
       "tmux new-window: argument 8 \"/home/#(id)\" is not allowed there" + refusal},
      {"an empty work directory",
       "tmux",
       {"new-session", "-d", "-s", "vllm", "-n", "shell", "-c", ""},
       "tmux new-session: argument 8 \"\" is not allowed there" + refusal},
      {"a bare session target matches windows by prefix",
       "tmux",
       {"new-window", "-d", "-t", "vllm", "-n", "debug", "-c", "/home/u"},
       "tmux new-window: argument 4 \"vllm\" is not allowed there" + refusal},
      {"attaching the server window",
       "tmux",
       {"attach-session", "-t", "vllm:vllm-server"},
       "tmux attach-session: argument 3 \"vllm:vllm-server\" is not allowed there" + refusal},
      {"another window format",
       "tmux",
       {"list-windows", "-t", "vllm", "-F", "#{window_index}"},
       "tmux list-windows: argument 3 \"vllm\" is not allowed there" + refusal},
      {"no arguments", "tmux", {}, "tmux without arguments is not allowed" + refusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = allowDebugShellCommand(c.program, c.args);
    if (c.refusal.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on an admitted command.
      EXPECT_TRUE(r.ok()) << r.error().message();
    } else {
      // Stops here if the command was admitted, because the next line reads an error that would
      // not exist.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.refusal);
    }
  }
  // The length 8 is needed to keep the NUL: built from the literal alone, the string would end at
  // "/tmp/a", which is an admissible directory.
  EXPECT_FALSE(allowDebugShellCommand("tmux", {"new-window", "-d", "-t", "=vllm:", "-n", "debug",
                                               "-c", std::string("/tmp/a\0b", 8)})
                   .ok());
}

TEST(ExecDebugShellRunner, RefusalRunsNothing) {
  testkit::FakePath path;
  // A tmux that can be found has to be there, or the empty journal below would not show that the
  // refusal came before the start of the program.
  path.Add("tmux", {});
  sys::CmdResult r = ExecDebugShellRunner().Run(Ctx(), "tmux", {"kill-server"});
  EXPECT_EQ(r.ExitCode, -1);
  EXPECT_EQ(r.Command, "tmux kill-server");
  EXPECT_EQ(r.Duration.count(), 0);
  EXPECT_TRUE(path.Journal().empty());
}

// The directory has a blank in two of its parts. Split by a shell it would become three words and
// the list would have ten arguments instead of eight.
TEST(ExecDebugShellRunner, WorkdirReachesTmuxAsOneArgument) {
  testkit::FakePath path;
  path.Add("tmux", {});
  const std::string dir = "/home/my user/var nex";
  sys::CmdResult r = ExecDebugShellRunner().Run(
      Ctx(), "tmux", {"new-session", "-d", "-s", "vllm", "-n", "shell", "-c", dir});
  EXPECT_TRUE(r.Success) << r.Err;
  auto calls = path.Calls("tmux");
  // Guards the index below; with no recorded call there is no calls[0].
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"new-session", "-d", "-s", "vllm", "-n",
                                                     "shell", "-c", dir}));
}

TEST(ValidDebugWorkdir, Table) {
  EXPECT_TRUE(validDebugWorkdir("/"));
  EXPECT_TRUE(validDebugWorkdir("/home/a b/c:d"));
  EXPECT_FALSE(validDebugWorkdir(""));
  EXPECT_FALSE(validDebugWorkdir("home/u"));
  // The "#" alone decides, whatever follows it: this row and the next use different tmux forms and
  // both fail.
  EXPECT_FALSE(validDebugWorkdir("/home/#(touch x)"));
  EXPECT_FALSE(validDebugWorkdir("/tmp/#{pane_pid}"));
  // No shell expands the tilde here, so this is a relative path like "home/u".
  EXPECT_FALSE(validDebugWorkdir("~/varnex"));
  EXPECT_FALSE(validDebugWorkdir(std::string_view("/a\0b", 4)));
}

// Covers three homes: one with a "varnex" directory, one with nothing, and one where "varnex" is a
// regular file. The last must fall back to the home, since a shell cannot start in a file.
TEST(ResolveDebugShellWorkdir, StateRootOrHome) {
  testkit::TempDir dir;
  const std::string with_root = dir.Mkdir("with root");
  dir.Mkdir("with root/varnex");
  const std::string without = dir.Mkdir("without");
  const std::string file_root = dir.Mkdir("file-root");
  dir.Write("file-root/varnex", "not a directory");
  EXPECT_EQ(ResolveDebugShellWorkdir(with_root), with_root + "/varnex");
  EXPECT_EQ(ResolveDebugShellWorkdir(without), without);
  EXPECT_EQ(ResolveDebugShellWorkdir(file_root), file_root);
  EXPECT_FALSE(isExistingDir(""));
  EXPECT_FALSE(isExistingDir(dir.Path("file-root/varnex")));
}

TEST(PlanDebugShell, Preview) {
  struct Case {
    std::string name;
    std::map<std::string, sys::CmdResult> results;
    bool available, session, window;
    std::vector<std::string> notes;
  };
  // Commands a case leaves out get the fake's "can't find session" failure. In "no session yet"
  // that answers has-session, and in "window listing failing" it answers list-windows. tmux is
  // then saying plainly that there is none, so neither case expects a note.
  const std::vector<Case> cases = {
      {"tmux missing",
       {{kVersion, Fail(-1, "tmux not found on PATH")}},
       false,
       false,
       false,
       {"tmux is not available; no debug shell can be opened"}},
      {"no session yet", {{kVersion, Ok("tmux 3.3a\n")}}, true, false, false, {}},
      {"session without the window",
       {{kVersion, Ok("tmux 3.3a\n")},
        {kHasSession, Ok()},
        {kListWindows, Ok("shell\nvllm-server\n")}},
       true,
       true,
       false,
       {}},
      {"debug2 and my-debug are other windows",
       {{kVersion, Ok("tmux 3.3a\n")},
        {kHasSession, Ok()},
        {kListWindows, Ok("debug2\nmy-debug\n")}},
       true,
       true,
       false,
       {}},
      {"the window, with surrounding blanks",
       {{kVersion, Ok("tmux 3.3a\n")},
        {kHasSession, Ok()},
        {kListWindows, Ok("shell\n  debug \r\n")}},
       true,
       true,
       true,
       {}},
      {"window listing failing",
       {{kVersion, Ok("tmux 3.3a\n")}, {kHasSession, Ok()}},
       true,
       true,
       false,
       {}},
  };
  testkit::TempDir home;
  // Makes the state root exist, so the expected Workdir is the "varnex" folder and not the home.
  home.Mkdir("varnex");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDebugRunner runner;
    runner.results = c.results;
    DebugShellPlan p = PlanDebugShell(Ctx(), home.path(), &runner);
    EXPECT_EQ(p.Target, "vllm:debug");
    EXPECT_EQ(p.Session, "vllm");
    EXPECT_EQ(p.Window, "debug");
    EXPECT_EQ(p.Workdir, home.Path("varnex"));
    EXPECT_TRUE(p.TmuxChecked);
    EXPECT_EQ(p.TmuxAvailable, c.available);
    EXPECT_EQ(p.SessionFound, c.session);
    EXPECT_EQ(p.WindowFound, c.window);
    EXPECT_EQ(p.Notes, c.notes);
    // The preview only reads.
    for (const auto& call : runner.calls) {
      // The prefix covers new-session and new-window alike.
      EXPECT_FALSE(call.starts_with("tmux new-")) << call;
    }
  }
}

// With no runner, TmuxChecked stays false, which tells "not asked" apart from "asked and missing".
// The target and the directory are still filled in, as they do not depend on tmux.
TEST(PlanDebugShell, WithoutRunner) {
  testkit::TempDir home;
  DebugShellPlan p = PlanDebugShell(Ctx(), home.path(), nullptr);
  EXPECT_EQ(p.Notes, std::vector<std::string>{"tmux state could not be determined"});
  EXPECT_FALSE(p.TmuxChecked);
  EXPECT_FALSE(p.TmuxAvailable);
  EXPECT_EQ(p.Workdir, home.path());
  EXPECT_EQ(p.Target, "vllm:debug");
}

TEST(PrepareDebugShell, Outcomes) {
  testkit::TempDir dir;
  const std::string home = dir.Mkdir("my home");
  dir.Mkdir("my home/varnex");
  const std::string wd = home + "/varnex";
  struct Case {
    std::string name;
    std::map<std::string, sys::CmdResult> results;
    // Written in field order: Workdir, SessionCreated, WindowCreated, OK, Err. So {wd, true,
    // false, false, "..."} is a session that was made and a window that was not; the session is
    // kept and reported, not taken back.
    DebugShellPrep want;
    std::vector<std::string> calls;
  };
  // With no server, has-session fails, new-session succeeds, and the windows are listed before
  // new-window is sent. A failed step ends the sequence: when new-session fails, neither the
  // listing nor new-window follows.
  const std::vector<Case> cases = {
      {"tmux missing",
       {{kVersion, Fail(-1, "tmux not found on PATH")}},
       {wd, false, false, false, "tmux is not available"},
       {kVersion}},
      {"no server: session and window created",
       {{kVersion, Ok()}, {NewSession(wd), Ok()}, {NewWindow(wd), Ok()}},
       {wd, true, true, true, ""},
       {kVersion, kHasSession, NewSession(wd), kListWindows, NewWindow(wd)}},
      {"session there, window created",
       {{kVersion, Ok()},
        {kHasSession, Ok()},
        {kListWindows, Ok("shell\nvllm-server\n")},
        {NewWindow(wd), Ok()}},
       {wd, false, true, true, ""},
       {kVersion, kHasSession, kListWindows, NewWindow(wd)}},
      {"both there: nothing created",
       {{kVersion, Ok()}, {kHasSession, Ok()}, {kListWindows, Ok("shell\n debug \n")}},
       {wd, false, false, true, ""},
       {kVersion, kHasSession, kListWindows}},
      {"session creation failing with standard error",
       {{kVersion, Ok()},
        {NewSession(wd), Fail(1, "", "error connecting to /tmp/tmux-0/default\n")}},
       {wd, false, false, false,
        "could not create the tmux session: error connecting to /tmp/tmux-0/default\n"},
       {kVersion, kHasSession, NewSession(wd)}},
      {"session creation failing without any text",
       {{kVersion, Ok()}, {NewSession(wd), Fail(1, "", "")}},
       {wd, false, false, false, "could not create the tmux session: tmux new-session failed"},
       {kVersion, kHasSession, NewSession(wd)}},
      {"window creation exiting with status 1",
       {{kVersion, Ok()},
        {NewSession(wd), Ok()},
        {NewWindow(wd),
         Fail(1, "tmux exited with status 1", "create window failed: index 1 in use\n")}},
       {wd, true, false, false, "could not create the debug window: tmux exited with status 1"},
       {kVersion, kHasSession, NewSession(wd), kListWindows, NewWindow(wd)}},
      {"window creation failing without any text",
       {{kVersion, Ok()},
        {kHasSession, Ok()},
        {kListWindows, Ok("shell\n")},
        {NewWindow(wd), Fail(1, "", "")}},
       {wd, false, false, false, "could not create the debug window: tmux new-window failed"},
       {kVersion, kHasSession, kListWindows, NewWindow(wd)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDebugRunner runner;
    runner.results = c.results;
    // The lookup is passed explicitly, since a DOCKER_HOST in the environment of the test run
    // would add an -e pair and the scripted new-window text would no longer match.
    EXPECT_EQ(PrepareDebugShell(Ctx(), home, &runner, NoEnv), c.want);
    EXPECT_EQ(runner.calls, c.calls);
  }
}

TEST(PrepareDebugShell, TheNewWindowGetsTheDockerClientSettings) {
  testkit::TempDir dir;
  const std::string home = dir.Mkdir("home");
  // The exact text is the check: the two settings come before -c, and the token the lookup also
  // offers is absent. With any other text the call would get the fake's failure and OK would be
  // false. The home has no "varnex" folder, so the window starts in the home itself.
  const std::string window =
      "tmux new-window -d -t =vllm: -n debug -e DOCKER_HOST=unix:///run/e.sock -e "
      "DOCKER_TLS_VERIFY=1 -c " +
      home;
  FakeDebugRunner runner;
  runner.results = {
      {kVersion, Ok()}, {kHasSession, Ok()}, {kListWindows, Ok("shell\n")}, {window, Ok()}};
  // Returns "" for names it does not know, and a setting with an empty value adds no -e pair.
  auto env = [](std::string_view name) -> std::string {
    if (name == "DOCKER_HOST") return "unix:///run/e.sock";
    if (name == "DOCKER_TLS_VERIFY") return "1";
    if (name == "HF_TOKEN") return "hf_secret";
    return "";
  };
  EXPECT_EQ(PrepareDebugShell(Ctx(), home, &runner, env),
            (DebugShellPrep{home, false, true, true, ""}));
  EXPECT_EQ(runner.calls, (std::vector<std::string>{kVersion, kHasSession, kListWindows, window}));
}

TEST(PrepareDebugShell, Refusals) {
  testkit::TempDir dir;
  FakeDebugRunner runner;
  // The directory is resolved and reported even when there is no runner to use it.
  EXPECT_EQ(PrepareDebugShell(Ctx(), dir.path(), nullptr),
            (DebugShellPrep{dir.path(), false, false, false, "no debug-shell runner available"}));
  // An empty home, and no "varnex" folder under the current directory.
  testkit::TempDir cwd_dir;
  const std::string old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(cwd_dir.path());
  // The result is kept and compared later, so the current directory, which the whole process
  // shares, is put back before any expectation is evaluated.
  DebugShellPrep empty_home = PrepareDebugShell(Ctx(), "", &runner);
  std::filesystem::current_path(old_cwd);
  EXPECT_EQ(empty_home, (DebugShellPrep{"", false, false, false,
                                        "working directory is not a usable absolute path: "}));
  EXPECT_EQ(PrepareDebugShell(Ctx(), "relative/home", &runner).Err,
            "working directory is not a usable absolute path: relative/home");
  // The directory is checked before tmux is asked anything: not even "tmux -V" was sent.
  EXPECT_TRUE(runner.calls.empty());
}

TEST(DebugShellHandoffArgv, InsideAndOutsideTmux) {
  EXPECT_EQ(DebugShellHandoffArgv(true),
            (std::vector<std::string>{"tmux", "switch-client", "-t", "=vllm:=debug"}));
  EXPECT_EQ(DebugShellHandoffArgv(false),
            (std::vector<std::string>{"tmux", "attach-session", "-t", "=vllm:=debug"}));
  for (bool inside : {true, false}) {
    auto argv = DebugShellHandoffArgv(inside);
    // The hand-off command has the program first, while the allow-list takes the program and its
    // arguments apart, hence the split after argv[0]. This keeps the two in step when either
    // changes.
    EXPECT_TRUE(allowDebugShellCommand(argv[0], {argv.begin() + 1, argv.end()}).ok());
  }
}

// On a real (isolated) tmux server where the model server's window is open.
class RealTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmux_.Run({"new-session", "-d", "-s", "vllm", "-n", "shell"}));
    // tmux closes a window when its command ends; the long sleep keeps this one open for the test.
    ASSERT_TRUE(tmux_.Run({"new-window", "-d", "-t", "vllm:", "-n", "vllm-server", "sleep 600"}));
    home_ = dir_.Mkdir("home with blanks");
    dir_.Mkdir("home with blanks/varnex");
  }
  // A failed query gives "", which equals no expected directory, so the comparison fails instead
  // of passing by chance. Trimming drops the newline tmux prints after the path.
  std::string PaneDir(const std::string& target) const {
    auto out = tmux_.Run({"display-message", "-p", "-t", target, "#{pane_current_path}"});
    return out ? std::string(sys::TrimSpace(*out)) : "";
  }
  // Declared before tmux_ and so destroyed after it: the directory outlives the server object
  // whose windows start in it.
  testkit::TempDir dir_;
  testkit::TmuxServer tmux_;
  std::string home_;
};

TEST_F(RealTmux, BareSessionTargetCollidesWithTheServerWindow) {
  // Why the window is created under "vllm:": a bare "vllm" is read as a
  // window name first and matches "vllm-server" by prefix.
  EXPECT_FALSE(tmux_.Run({"new-window", "-d", "-t", "vllm", "-n", "probe"}));
  // The listing is unchanged, so the failed command left no "probe" window behind.
  EXPECT_EQ(tmux_.Windows("vllm"), (std::vector<std::string>{"shell", "vllm-server"}));
}

TEST_F(RealTmux, PrepareCreatesTheDebugWindowBesideTheServer) {
  ExecDebugShellRunner runner;
  DebugShellPlan before = PlanDebugShell(Ctx(), home_, &runner);
  EXPECT_TRUE(before.TmuxAvailable);
  EXPECT_TRUE(before.SessionFound);
  EXPECT_FALSE(before.WindowFound);

  // No lookup is given, so the process environment is used; the record is the same with or without
  // Docker client settings there.
  DebugShellPrep prep = PrepareDebugShell(Ctx(), home_, &runner);
  EXPECT_EQ(prep, (DebugShellPrep{home_ + "/varnex", false, true, true, ""}));
  // The new window takes the next free index, so it is listed last and the server's window keeps
  // its place.
  EXPECT_EQ(tmux_.Windows("vllm"), (std::vector<std::string>{"shell", "vllm-server", "debug"}));
  EXPECT_EQ(PaneDir("vllm:debug"), home_ + "/varnex");

  // A second preparation reuses the window.
  DebugShellPrep again = PrepareDebugShell(Ctx(), home_, &runner);
  EXPECT_EQ(again, (DebugShellPrep{home_ + "/varnex", false, false, true, ""}));
  EXPECT_EQ(tmux_.Windows("vllm").size(), 3u);
  EXPECT_TRUE(PlanDebugShell(Ctx(), home_, &runner).WindowFound);
}

// Uses no fixture, because RealTmux opens the session in SetUp and this test needs a server
// without one.
TEST(RealTmuxNoServer, PrepareCreatesSessionAndWindow) {
  testkit::TmuxServer tmux;
  testkit::TempDir dir;
  const std::string home = dir.Mkdir("home");
  ExecDebugShellRunner runner;
  DebugShellPlan plan = PlanDebugShell(Ctx(), home, &runner);
  EXPECT_TRUE(plan.TmuxAvailable);
  EXPECT_FALSE(plan.SessionFound);
  // A server that is not running is an ordinary answer, not a failure to find out, so the preview
  // adds no note.
  EXPECT_TRUE(plan.Notes.empty());

  DebugShellPrep prep = PrepareDebugShell(Ctx(), home, &runner);
  // SessionCreated being true also shows that the preview above did not create the session itself.
  EXPECT_EQ(prep, (DebugShellPrep{home, true, true, true, ""}));
  EXPECT_EQ(tmux.Windows("vllm"), (std::vector<std::string>{"shell", "debug"}));
}

}  // namespace debug_shell_test
}  // namespace
}  // namespace varnex::runtimeops
