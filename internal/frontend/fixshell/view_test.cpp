/*
 * Drives the live server window screen through a real Model without running tmux: the plan command
 * is left unrun, and hand-made plans are delivered as messages carrying the current request
 * number. Enter goes through a recording hook, so a test can read the tmux command line both from
 * the record and from the returned exec command. The end of an attach is simulated by turning that
 * command into its finish message with a chosen error text. Tests that expect the outside or
 * inside wording fix the TMUX variable first and get the old value back at scope end.
 */
#include "internal/frontend/fixshell/view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/frontend/checks/checks_test_support_test.hpp"
#include "internal/frontend/fixshell/debug.hpp"

namespace varnex::frontend {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace view_test {

using testing::FirstWidth;
using testing::Shows;
using uikit::term::Cmd;

// Sets or removes TMUX for one scope and puts the earlier state back in the destructor, so a run
// started from inside tmux gives the same results as one outside. The environment belongs to the
// whole process, so these scopes must nest and not overlap between threads.
class TmuxEnv {
 public:
  explicit TmuxEnv(const std::optional<std::string>& value) {
    // The text is copied at once, because the pointer from getenv may stop being valid after the
    // setenv or unsetenv below.
    if (const char* old = std::getenv("TMUX")) old_ = old;
    if (value) {
      setenv("TMUX", value->c_str(), 1);
    } else {
      unsetenv("TMUX");
    }
  }
  ~TmuxEnv() {
    if (old_) {
      setenv("TMUX", old_->c_str(), 1);
    } else {
      unsetenv("TMUX");
    }
  }

 private:
  // Without a value TMUX was not set at all and is unset again; a TMUX that was set but empty is
  // kept as "".
  std::optional<std::string> old_;
};

runtimeops::ViewPlan present() {
  runtimeops::ViewPlan p;
  p.TmuxTarget = "vllm:vllm-server";
  p.TmuxChecked = p.TmuxBinary = p.TmuxServer = p.SessionFound = p.WindowFound = p.TargetPresent = true;
  return p;
}

// Only the check itself and the tmux binary are marked; the server, session, window and target
// flags keep their defaults, so there is nothing to attach to.
runtimeops::ViewPlan missing(std::vector<std::string> notes) {
  runtimeops::ViewPlan p;
  p.TmuxTarget = "vllm:vllm-server";
  p.TmuxChecked = p.TmuxBinary = true;
  p.Notes = std::move(notes);
  return p;
}

struct Harness {
  Model m = testing::CheckModel(120);
  std::shared_ptr<std::vector<std::vector<std::string>>> attaches =
      std::make_shared<std::vector<std::vector<std::string>>>();

  Harness() {
    // The hook holds its own share of the list instead of pointing at the harness. It records a
    // copy of argv, which is moved into the real command afterwards.
    auto rec = attaches;
    m.attachCmd = [rec](std::vector<std::string> argv) {
      rec->push_back(argv);
      return execAttachCmd(std::move(argv));
    };
  }

  // Opens the screen; the plan command is left unrun (it would ask the
  // host's tmux) and the plan is delivered as its answer.
  Cmd open() {
    Cmd c = m.activateItem(
        {.key = "8", .label = "View live server terminal", .action = "view_live_server_terminal"});
    EXPECT_TRUE(m.viewActive);
    EXPECT_TRUE(m.viewRunning);
    return c;
  }
  // Uses the model's current request number, so the plan counts as the answer to the latest check.
  // A late plan has to be built by hand with an older number.
  void plan(const runtimeops::ViewPlan& p) { m.Update(viewPlanMsg{m.viewRequest, p}); }
};

std::vector<std::string> hintKeys(const Hints& hints) {
  std::vector<std::string> out;
  for (const auto& h : hints) out.push_back(h.Key + " " + h.Label);
  return out;
}

TEST(TerminalHandoffs, TheProgramsModelHandsTheTerminalOverForReal) {
  // Each hand-off is the real one, with its own message.
  const Model m = NewWithConfig(config::Config{});
  using Handoff = Cmd (*)(std::vector<std::string>);
  ASSERT_TRUE(m.attachCmd);
  ASSERT_TRUE(m.debugHandoffCmd);
  // target() gives null when the std::function holds another type, such as a lambda, so this is
  // asserted before the pointers are dereferenced and compared.
  ASSERT_NE(m.attachCmd.target<Handoff>(), nullptr);
  ASSERT_NE(m.debugHandoffCmd.target<Handoff>(), nullptr);
  EXPECT_EQ(*m.attachCmd.target<Handoff>(), &execAttachCmd);
  EXPECT_EQ(*m.debugHandoffCmd.target<Handoff>(), &execDebugHandoffCmd);
}

TEST(LiveServerWindowScreen, EnterAttachesOutsideTmuxAndSwitchesInside) {
  const std::vector<std::string> attach = {"tmux", "attach-session", "-t", "=vllm:=vllm-server"};
  const std::vector<std::string> sw = {"tmux", "switch-client", "-t", "=vllm:=vllm-server"};
  struct Case {
    std::optional<std::string> tmux;
    std::vector<std::string> want;
  };
  // Unset, empty and blank values count as outside tmux; the last value has real content and must
  // give switch-client.
  for (const Case& c : {Case{std::nullopt, attach}, Case{"", attach}, Case{" \t ", attach},
                        Case{"/tmp/tmux-1000/default,4242,0", sw}}) {
    SCOPED_TRACE(c.tmux.value_or("(unset)"));
    TmuxEnv env(c.tmux);
    Harness h;
    h.open();
    h.plan(present());
    EXPECT_TRUE(Shows(renderView(h.m, 120),
                      c.want == sw ? "Press Enter to switch to it." : "Press Enter to attach."));
    Cmd cmd = h.m.handleKey("enter");
    ASSERT_EQ(h.attaches->size(), 1u);
    EXPECT_EQ(h.attaches->front(), c.want);
    ASSERT_EQ(cmd.kind(), Cmd::Kind::kExec);
    EXPECT_EQ(cmd.exec_argv(), c.want);
  }
}

TEST(LiveServerWindowScreen, ReturnsAttachesAgainAndShowsAnAttachError) {
  TmuxEnv env(std::nullopt);
  Harness h;
  h.open();
  h.plan(present());
  // ExecMessage("") builds the message of a tmux that ended without error, so the return path runs
  // with no terminal involved.
  h.m.Update(h.m.handleKey("enter").ExecMessage(""));
  EXPECT_TRUE(h.m.viewReturned);
  EXPECT_TRUE(Shows(renderView(h.m, 120), "Returned from live server terminal."));
  EXPECT_TRUE(Shows(renderView(h.m, 120), "Press Enter to attach again."));
  // The window went away meanwhile: the next attach fails and says why.
  Cmd again = h.m.handleKey("enter");
  EXPECT_FALSE(h.m.viewReturned);
  EXPECT_EQ(h.attaches->size(), 2u);
  // The error carries colour codes and a carriage return, which would disturb the card if drawn;
  // the checks below want the plain words only.
  h.m.Update(again.ExecMessage("exit status 1: \x1b[31mcan't find window: vllm-server\x1b[0m\r"));
  auto lines = renderView(h.m, 120);
  EXPECT_TRUE(Shows(lines, "The live server terminal could not be attached."));
  EXPECT_TRUE(Shows(lines, "  exit status 1: can't find window: vllm-server"));
  for (const auto& l : testing::Plain(lines)) {
    EXPECT_EQ(l.find('\x1b'), std::string::npos);
    EXPECT_EQ(l.find('\r'), std::string::npos);
  }
  // "r" checks again and clears the returned state and the error.
  Cmd check = h.m.handleKey("r");
  EXPECT_TRUE(check);
  EXPECT_TRUE(h.m.viewRunning);
  EXPECT_EQ(h.m.viewPlan, nullptr);
  EXPECT_FALSE(h.m.viewReturned);
  EXPECT_EQ(h.m.viewAttachErr, "");
}

TEST(LiveServerWindowScreen, MissingWindowShowsItsNotesAndEnterDoesNothing) {
  Harness h;
  h.open();
  h.plan(missing({"the vllm:vllm-server window was not found; start vLLM first",
                  "\x1b[2Jsecond note from tmux that is long enough to wrap at eighty columns of terminal width"}));
  auto lines = renderView(h.m, 80);
  EXPECT_EQ(FirstWidth(lines), 80);
  auto body = testing::CardBody(lines);
  EXPECT_EQ(body.front(), "No live server terminal was found.");
  auto notes = std::find(body.begin(), body.end(), "Notes:");
  ASSERT_NE(notes, body.end());
  EXPECT_EQ(*(notes + 1), "  the vllm:vllm-server window was not found; start vLLM first");
  // rfind with position 0 can match only at the start, so 0 means the line begins with this text,
  // without the leading escape sequence.
  EXPECT_EQ((notes + 2)->rfind("  second note from tmux", 0), 0u);
  EXPECT_FALSE(h.m.handleKey("enter"));
  EXPECT_TRUE(h.attaches->empty());
  // The present-target card never shows notes.
  auto p = present();
  p.Notes = {"a stray note"};
  h.plan(p);
  // On a 200 column terminal the card stops at 110, while at 80 columns above it filled the full
  // width.
  EXPECT_EQ(FirstWidth(renderView(h.m, 200)), 110);
  EXPECT_FALSE(Shows(renderView(h.m, 200), "a stray note"));
}

TEST(LiveServerWindowScreen, OnlyEscActsWhileCheckingAndALatePlanIsDropped) {
  Harness h;
  h.open();
  EXPECT_FALSE(h.m.handleKey("enter"));
  EXPECT_FALSE(h.m.handleKey("r"));
  EXPECT_TRUE(h.m.viewRunning);
  // Kept before esc, so that the same number can be used for an answer that arrives after closing
  // and again after reopening.
  const uint64_t first = h.m.viewRequest;
  h.m.handleKey("esc");
  EXPECT_FALSE(h.m.viewActive);
  h.m.Update(viewPlanMsg{first, present()});
  EXPECT_EQ(h.m.viewPlan, nullptr);
  // Reopened, the earlier check's plan still does not count.
  h.open();
  h.m.Update(viewPlanMsg{first, present()});
  EXPECT_EQ(h.m.viewPlan, nullptr);
  EXPECT_TRUE(h.m.viewRunning);
  h.plan(present());
  EXPECT_NE(h.m.viewPlan, nullptr);
}

TEST(LiveServerWindowScreen, FooterFollowsEachState) {
  auto with = [](std::vector<std::string> v) {
    v.push_back("? help");
    v.push_back("q quit");
    return v;
  };
  struct Case {
    const char* name;
    std::function<void(Harness&)> set;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"checking", [](Harness&) {}, with({"esc back"})},
      {"error",
       [](Harness& h) {
         h.plan(present());
         h.m.Update(attachFinishedMsg{"exit status 1"});
       },
       with({"r re-check", "esc back"})},
      {"returned",
       [](Harness& h) {
         h.plan(present());
         h.m.Update(attachFinishedMsg{""});
       },
       with({"enter attach again", "esc back"})},
      {"present", [](Harness& h) { h.plan(present()); }, with({"enter attach", "r re-check", "esc back"})},
      {"missing", [](Harness& h) { h.plan(missing({})); }, with({"r re-check", "esc back"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.open();
    c.set(h);
    EXPECT_EQ(hintKeys(h.m.footerCommands()), c.want);
  }
}

}  // namespace view_test
}  // namespace
}  // namespace varnex::frontend
