/*
 * Exercises the debug shell screen through the Model, with tmux replaced by a table of scripted
 * answers. Key presses and activation return commands that run only when a test passes them to
 * Harness::deliver, which feeds the resulting message back to Update. That gap lets tests look at
 * the states in between, or close the screen while a result is outstanding. Hand-offs are recorded
 * and returned as commands but not executed. TmuxEnv has to be set up before the screen opens,
 * because activation is when TMUX is read.
 */
#include "internal/frontend/fixshell/debug.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/frontend/checks/checks_test_support_test.hpp"

namespace varnex::frontend {
namespace {

using testing::CardBody;
using testing::FirstWidth;
using testing::Shows;
using uikit::term::Cmd;

// Sets TMUX (or unsets it) for one test and puts the old value back.
class TmuxEnv {
 public:
  // An absent value and an empty string are different cases here: the first removes the variable,
  // the second sets it to nothing.
  explicit TmuxEnv(const std::optional<std::string>& value) {
    // Copied into a string at once, because the pointer from getenv may stop being valid when the
    // variable is changed.
    if (const char* old = std::getenv("TMUX")) old_ = old;
    if (value) {
      setenv("TMUX", value->c_str(), 1);
    } else {
      unsetenv("TMUX");
    }
  }
  // Being a destructor, this also runs when a failed ASSERT leaves the test early, so later tests
  // see the original environment.
  ~TmuxEnv() {
    if (old_) {
      setenv("TMUX", old_->c_str(), 1);
    } else {
      unsetenv("TMUX");
    }
  }

 private:
  // Empty when TMUX was not set before, so that it is removed again rather than restored as an
  // empty string.
  std::optional<std::string> old_;
};

// Answers tmux from a table keyed by the joined arguments; anything not in
// the table fails. Records every command it is asked to run.
class FakeDebugRunner : public runtimeops::DebugShellRunner {
 public:
  // Keys leave out the program name and must match the joined arguments exactly, as in
  // "has-session -t =vllm".
  std::map<std::string, sys::CmdResult> answers;
  // Mutable because Run is const but still has to log. Entries here do begin with the program
  // name.
  mutable std::vector<std::string> calls;

  void ok(const std::string& args, const std::string& out = "") {
    sys::CmdResult r;
    r.Success = true;
    r.ExitCode = 0;
    r.Stdout = out;
    answers[args] = r;
  }

  sys::CmdResult Run(const sys::Context&, const std::string& name,
                     const std::vector<std::string>& args) const override {
    // Joining with spaces loses the argument boundaries, so {"a b"} and {"a", "b"} would find the
    // same answer.
    const std::string line = sys::Join(args, " ");
    calls.push_back(name + " " + line);
    auto it = answers.find(line);
    if (it != answers.end()) return it->second;
    sys::CmdResult r;
    r.ExitCode = 1;
    // An unscripted look finds no session, in tmux's own words; a look that
    // fails otherwise is scripted as such.
    const bool look = !args.empty() && (args[0] == "has-session" || args[0] == "list-windows");
    r.Stderr = look ? "can't find session: vllm\n" : "no such thing";
    r.Err = "exit status 1";
    return r;
  }
};

// tmux present, the session "vllm" and its window "debug" exist.
std::shared_ptr<FakeDebugRunner> everythingThere() {
  auto r = std::make_shared<FakeDebugRunner>();
  // Only the three read-only looks are scripted. A command that creates a session or window would
  // get the failing default.
  r->ok("-V", "tmux 3.3a\n");
  r->ok("has-session -t =vllm");
  r->ok("list-windows -t =vllm -F #{window_name}", "vllm-server\ndebug\n");
  return r;
}

// Ties a Model to the fake runner and plays the part of the event loop, one command at a time.
struct Harness {
  Model m = testing::CheckModel(120);
  std::shared_ptr<std::vector<std::vector<std::string>>> handoffs =
      std::make_shared<std::vector<std::vector<std::string>>>();

  explicit Harness(std::shared_ptr<FakeDebugRunner> runner) {
    // The shell's working directory is worked out from this home, so a scripted command that names
    // the directory must use "/tmp" too.
    m.homeDir = "/tmp";
    m.debugRunner = runner;
    // The closure holds its own reference to the list instead of pointing at the Harness, so it
    // does not depend on where the Harness lives.
    auto rec = handoffs;
    m.debugHandoffCmd = [rec](std::vector<std::string> argv) {
      rec->push_back(argv);
      // The real command is still returned, so tests can check its kind and argv; nothing here
      // executes it.
      return execDebugHandoffCmd(std::move(argv));
    };
  }

  // Runs a command's function and feeds its message back; returns what
  // Update returned.
  Cmd deliver(const Cmd& cmd) {
    EXPECT_EQ(cmd.kind(), Cmd::Kind::kRun);
    // EXPECT only records the mismatch, so this return is what keeps a command of another kind
    // from being run as a function.
    if (cmd.kind() != Cmd::Kind::kRun) return {};
    // The first call fetches the command's function and the second pair of parentheses runs it,
    // synchronously in the test.
    return m.Update(cmd.run()());
  }

  // Goes from activation to a delivered plan and checks the state on both sides. A failed ASSERT
  // here leaves only this helper, not the calling test.
  void open() {
    Cmd c =
        m.activateItem({.key = "16", .label = "Open debug shell", .action = "open_debug_shell"});
    EXPECT_TRUE(m.debugActive);
    EXPECT_TRUE(m.debugRunning);
    EXPECT_FALSE(deliver(c));
    EXPECT_FALSE(m.debugRunning);
    ASSERT_NE(m.debugPlan, nullptr);
  }

  std::vector<std::string> body(int width = 120) const { return CardBody(renderDebug(m, width)); }
};

std::vector<std::string> hintKeys(const Hints& hints) {
  std::vector<std::string> out;
  for (const auto& h : hints) out.push_back(h.Key + " " + h.Label);
  return out;
}

TEST(DebugShellScreen, HandsOffWithAttachOutsideTmuxAndSwitchInside) {
  const std::vector<std::string> attach = {"tmux", "attach-session", "-t", "=vllm:=debug"};
  const std::vector<std::string> sw = {"tmux", "switch-client", "-t", "=vllm:=debug"};
  struct Case {
    std::optional<std::string> tmux;
    std::vector<std::string> want;
  };
  // Unset, empty and blank values all count as outside tmux; only the last value counts as inside.
  for (const Case& c : {Case{std::nullopt, attach}, Case{"", attach}, Case{"  \t", attach},
                        Case{"/tmp/tmux-1000/default,4242,0", sw}}) {
    SCOPED_TRACE(c.tmux.value_or("(unset)"));
    // Constructed before open() and destroyed at the end of each round, so every case starts from
    // the original environment.
    TmuxEnv env(c.tmux);
    // The expected answer follows from the wanted command: switch-client is right only inside
    // tmux.
    EXPECT_EQ(insideTmux(), c.want == sw);
    auto runner = everythingThere();
    Harness h(runner);
    h.open();
    EXPECT_TRUE(Shows(renderDebug(h.m, 120), "Press Enter to open."));
    // Enter only returns the command. The preparation runs in deliver, which is why the "Opening"
    // card can be checked in between.
    Cmd prep = h.m.handleKey("enter");
    EXPECT_TRUE(h.m.debugPreparing);
    EXPECT_TRUE(Shows(renderDebug(h.m, 120), "Opening the debug shell…"));
    Cmd handoff = h.deliver(prep);
    EXPECT_FALSE(h.m.debugPreparing);
    ASSERT_EQ(h.handoffs->size(), 1u);
    EXPECT_EQ(h.handoffs->front(), c.want);
    ASSERT_EQ(handoff.kind(), Cmd::Kind::kExec);
    EXPECT_EQ(handoff.exec_argv(), c.want);
    // The existing window is kept: nothing was created.
    for (const auto& call : runner->calls) {
      // The prefix covers both new-session and new-window.
      EXPECT_EQ(call.find("new-"), std::string::npos) << call;
    }
  }
}

TEST(DebugShellScreen, ReturnsFromTmuxAndOpensAgainWithoutANewCheck) {
  TmuxEnv env(std::nullopt);
  Harness h(everythingThere());
  h.open();
  // Read from the inside out: Enter yields the preparation, delivering it yields the hand-off, and
  // ExecMessage("") makes the message for a tmux that ended without error.
  h.m.Update(h.deliver(h.m.handleKey("enter")).ExecMessage(""));
  EXPECT_TRUE(h.m.debugReturned);
  EXPECT_EQ(h.m.debugErr, "");
  auto body = h.body();
  EXPECT_EQ(body.front(), "Returned from the debug shell.");
  EXPECT_TRUE(Shows(renderDebug(h.m, 120), "  vllm:debug"));
  EXPECT_TRUE(Shows(renderDebug(h.m, 120), "  2. Then press d"));
  EXPECT_TRUE(Shows(renderDebug(h.m, 120), "Press Enter to open again."));
  // Enter prepares and hands over again; the plan is not asked for again.
  Cmd prep = h.m.handleKey("enter");
  EXPECT_TRUE(h.m.debugPreparing);
  EXPECT_FALSE(h.m.debugReturned);
  EXPECT_NE(h.m.debugPlan, nullptr);
  h.deliver(prep);
  // One hand-off from the first Enter and one from the second.
  EXPECT_EQ(h.handoffs->size(), 2u);
  // A hand-off that ends with an error shows it, cleaned of control bytes.
  h.m.Update(debugHandoffFinishedMsg{"exit status 1: \x1b[31mno server\x07 running"});
  // The flag is set for failed hand-offs as well; the error card appears because drawing looks at
  // debugErr first.
  EXPECT_TRUE(h.m.debugReturned);
  auto lines = testing::Plain(renderDebug(h.m, 120));
  EXPECT_TRUE(Shows(renderDebug(h.m, 120), "The debug shell is open in its tmux window, but"));
  // The colour sequence and the bell byte are gone, while the words around them stay joined as
  // written.
  EXPECT_TRUE(Shows(renderDebug(h.m, 120), "  exit status 1: no server running"));
  for (const auto& l : lines) EXPECT_EQ(l.find('\x07'), std::string::npos);
}

TEST(DebugShellScreen, FailedPreparationShowsItsErrorEnterDoesNothingAndRChecksAgain) {
  TmuxEnv env(std::nullopt);
  auto runner = std::make_shared<FakeDebugRunner>();
  // With only the version scripted, tmux counts as available while the default answer reports no
  // session, so Enter has to create one.
  runner->ok("-V", "tmux 3.3a\n");
  sys::CmdResult refused;
  refused.ExitCode = 1;
  refused.Stderr = "\x1b[1mcreate\x1b[0m failed: server exited unexpectedly\n";
  refused.Err = "exit status 1";
  // The key has to equal the creation command word for word. Otherwise the default failure would
  // answer and the scripted error text would go untested.
  runner->answers["new-session -d -s vllm -n shell -c " +
                  runtimeops::ResolveDebugShellWorkdir("/tmp")] = refused;
  Harness h(runner);
  h.open();
  EXPECT_FALSE(h.m.debugPlan->SessionFound);
  // A failed preparation gives no further command, so there is nothing to hand the terminal to.
  EXPECT_FALSE(h.deliver(h.m.handleKey("enter")));
  EXPECT_TRUE(h.handoffs->empty());
  EXPECT_FALSE(h.m.debugPreparing);
  EXPECT_NE(h.m.debugErr.find("could not create the tmux session"), std::string::npos);
  auto lines = renderDebug(h.m, 120);
  EXPECT_TRUE(Shows(lines, "The debug shell could not be opened."));
  EXPECT_TRUE(Shows(lines, "Error:"));
  EXPECT_TRUE(Shows(lines, "Press r to re-check."));
  for (const auto& l : testing::Plain(lines)) EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;

  // Enter does nothing while the error stands.
  const size_t calls = runner->calls.size();
  EXPECT_FALSE(h.m.handleKey("enter"));
  EXPECT_FALSE(h.m.debugPreparing);
  // An unchanged count shows that the ignored Enter did not reach tmux behind the empty command
  // either.
  EXPECT_EQ(runner->calls.size(), calls);
  // "R" is not "r".
  EXPECT_FALSE(h.m.handleKey("R"));

  Cmd again = h.m.handleKey("r");
  EXPECT_TRUE(again);
  EXPECT_TRUE(h.m.debugRunning);
  EXPECT_EQ(h.m.debugErr, "");
  EXPECT_EQ(h.m.debugPlan, nullptr);
  EXPECT_TRUE(Shows(renderDebug(h.m, 120), "Checking tmux for the debug shell…"));
  h.deliver(again);
  EXPECT_FALSE(h.m.debugRunning);
  // The session is still missing after the re-check, yet the card is ready: opening depends on
  // tmux being available, not on the session existing.
  EXPECT_TRUE(Shows(renderDebug(h.m, 120), "Press Enter to open."));

  // A failure without text gets the fallback.
  h.m.debugPreparing = true;
  // The current request number is needed, or the message would be dropped before the fallback is
  // reached. Blanks and a newline count as no text.
  h.m.Update(debugPrepMsg{h.m.debugRequest, runtimeops::DebugShellPrep{.Err = "  \n"}, {}});
  EXPECT_EQ(h.m.debugErr, "could not prepare the debug shell");
}

TEST(DebugShellScreen, EscDuringPreparationDropsTheResultAndNeverHandsOff) {
  TmuxEnv env(std::nullopt);
  Harness h(everythingThere());
  h.open();
  // Held back undelivered, this stands for a preparation still running when Esc is pressed.
  Cmd prep = h.m.handleKey("enter");
  ASSERT_TRUE(prep);
  h.m.handleKey("esc");
  EXPECT_FALSE(h.m.debugActive);
  EXPECT_FALSE(h.m.debugPreparing);
  EXPECT_EQ(h.m.debugPlan, nullptr);
  // The preparation does run here, late; what is dropped is its message.
  EXPECT_FALSE(h.deliver(prep));
  EXPECT_TRUE(h.handoffs->empty());
  EXPECT_FALSE(h.m.debugActive);

  // Nor does a reopened screen take the earlier preparation's result.
  h.open();
  // The screen is active again, so only the number can reject this result. Counting from 0,
  // opening takes it to 2, Enter to 3, Esc to 4 and reopening to 6, while the old preparation
  // still carries 3.
  EXPECT_FALSE(h.deliver(prep));
  EXPECT_TRUE(h.handoffs->empty());
  EXPECT_FALSE(h.m.debugPreparing);
  EXPECT_FALSE(h.m.debugReturned);
}

runtimeops::DebugShellPlan missingTmux() {
  runtimeops::DebugShellPlan p;
  p.Target = "vllm:debug";
  p.Session = "vllm";
  p.Window = "debug";
  p.Workdir = "/home/ops/.local/share/varnex";
  p.TmuxChecked = true;
  p.Notes = {
      "tmux is not available; no debug shell can be opened",
      "second note long enough that it has to wrap onto a further line at the card's text width of "
      "seventy six cells"};
  return p;
}

TEST(DebugShellScreen, NotesShowOnlyOnTheMissingTmuxCard) {
  Harness h(everythingThere());
  h.m.activateItem({.key = "16", .label = "Open debug shell", .action = "open_debug_shell"});
  // The command from activation is left unrun and a handmade plan is delivered in its place, under
  // the current number so that it is accepted.
  h.m.Update(debugPlanMsg{h.m.debugRequest, missingTmux()});
  // A card of 80 has a text width of 76, which the second note exceeds.
  auto body = h.body(80);
  EXPECT_EQ(FirstWidth(renderDebug(h.m, 80)), 80);
  EXPECT_TRUE(Shows(renderDebug(h.m, 80), "tmux:         missing"));
  EXPECT_TRUE(
      Shows(renderDebug(h.m, 80), "tmux is not available, so no debug shell can be opened."));
  auto notes = std::find(body.begin(), body.end(), "Notes:");
  ASSERT_NE(notes, body.end());
  EXPECT_EQ(*(notes + 1), "  tmux is not available; no debug shell can be opened");
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ((notes + 2)->rfind("  second note", 0), 0u);
  EXPECT_EQ((notes + 3)->rfind("  ", 0), 0u);  // the wrapped rest keeps the indent
  EXPECT_LE(testing::FirstWidth({*(notes + 2)}), 76);
  // Enter with tmux missing does nothing.
  EXPECT_FALSE(h.m.handleKey("enter"));
  EXPECT_FALSE(h.m.debugPreparing);

  auto ready = missingTmux();
  ready.TmuxAvailable = true;
  // Accepting a plan does not use up its number, so a second plan with the same number replaces
  // the first. Its notes are still present, which makes their absence from the ready card
  // meaningful.
  h.m.Update(debugPlanMsg{h.m.debugRequest, ready});
  EXPECT_EQ(FirstWidth(renderDebug(h.m, 200)), 110);
  EXPECT_TRUE(Shows(renderDebug(h.m, 200),
                    "No Docker, container shell, profile, or running model is required."));
  EXPECT_FALSE(Shows(renderDebug(h.m, 200), "Notes:"));
  EXPECT_FALSE(Shows(renderDebug(h.m, 200), "second note"));
}

TEST(DebugShellScreen, FooterFollowsEachState) {
  const std::vector<std::string> pair = {"? help", "q quit"};
  // Adds the two general hints that are expected after the screen's own in every state.
  auto with = [&](std::vector<std::string> v) {
    v.insert(v.end(), pair.begin(), pair.end());
    return v;
  };
  auto ready = missingTmux();
  ready.TmuxAvailable = true;
  struct Case {
    const char* name;
    std::function<void(Model&)> set;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"checking", [](Model&) {}, with({"esc back"})},
      {"preparing",
       [&](Model& m) {
         m.debugPlan = std::make_shared<const runtimeops::DebugShellPlan>(ready);
         m.debugRunning = false;
         m.debugPreparing = true;
       },
       with({"esc back"})},
      {"error",
       [&](Model& m) {
         m.debugPlan = std::make_shared<const runtimeops::DebugShellPlan>(ready);
         m.debugRunning = false;
         // Set together with the error, as a failed hand-off does, to show that the error's hints
         // win over "open again".
         m.debugReturned = true;
         m.debugErr = "exit status 1";
       },
       with({"r re-check", "esc back"})},
      {"returned",
       [&](Model& m) {
         m.debugPlan = std::make_shared<const runtimeops::DebugShellPlan>(ready);
         m.debugRunning = false;
         m.debugReturned = true;
       },
       with({"enter open again", "esc back"})},
      {"ready",
       [&](Model& m) {
         m.debugPlan = std::make_shared<const runtimeops::DebugShellPlan>(ready);
         m.debugRunning = false;
       },
       with({"enter open", "r re-check", "esc back"})},
      {"missing tmux",
       [&](Model& m) {
         m.debugPlan = std::make_shared<const runtimeops::DebugShellPlan>(missingTmux());
         m.debugRunning = false;
       },
       with({"r re-check", "esc back"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(everythingThere());
    // Each case starts in the checking state, because activation sets debugRunning and its command
    // is never run. The first case therefore changes nothing, and the others clear that flag
    // themselves.
    h.m.activateItem({.key = "16", .label = "Open debug shell", .action = "open_debug_shell"});
    c.set(h.m);
    // Asking the Model rather than calling debugFooter also checks that the screen is registered
    // and active.
    EXPECT_EQ(hintKeys(h.m.footerCommands()), c.want);
  }
}

}  // namespace
}  // namespace varnex::frontend
