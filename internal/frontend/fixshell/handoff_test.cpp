// Handing the terminal to tmux from inside tmux: the user's client is
// switched to the other window, so the way back is tmux's switch to the
// last session, not a detach, and the card says the client was switched.
// Outside tmux the attach and its detach note stay.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/frontend/checks/checks_test_support_test.hpp"
#include "internal/frontend/fixshell/debug.hpp"
#include "internal/frontend/fixshell/view.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace {
namespace handoff_test {

using uikit::term::Cmd;

// tmux with the session "vllm" and its windows "vllm-server" and "debug".
class Tmux final : public runtimeops::DebugShellRunner {
 public:
  sys::CmdResult Run(const sys::Context&, const std::string&,
                     const std::vector<std::string>& args) const override {
    const std::string line = sys::Join(args, " ");
    sys::CmdResult r;
    r.Success = true;
    r.ExitCode = 0;
    if (line == "-V") r.Stdout = "tmux 3.3a\n";
    if (line.starts_with("list-windows")) r.Stdout = "shell\nvllm-server\ndebug\n";
    return r;
  }
};

runtimeops::ViewPlan ServerWindow() {
  runtimeops::ViewPlan p;
  p.TmuxTarget = "vllm:vllm-server";
  p.TmuxChecked = p.TmuxBinary = p.TmuxServer = p.SessionFound = p.WindowFound =
      p.TargetPresent = true;
  return p;
}

std::string Text(const Lines& lines) {
  return sys::Join(testing::CardBody(lines), "\n");
}

std::string HintText(const Hints& hints) {
  std::vector<std::string> out;
  for (const auto& h : hints) out.push_back(h.Key + " " + h.Label);
  return sys::Join(out, " · ");
}

// One screen brought to where it hands the terminal over, and the hand-off
// it asked for.
struct Handoff {
  Model m = testing::CheckModel(120, 60);
  std::vector<std::vector<std::string>> handoffs;
  Cmd handoff;

  // "debug" or "view": opened, the plan in, Enter pressed (for the debug
  // shell the preparation's answer delivered too).
  void ReadyAndEnter(const std::string& which) {
    m.homeDir = "/tmp";
    m.debugRunner = std::make_shared<Tmux>();
    auto* rec = &handoffs;
    m.debugHandoffCmd = [rec](std::vector<std::string> argv) {
      rec->push_back(argv);
      return execDebugHandoffCmd(std::move(argv));
    };
    m.attachCmd = [rec](std::vector<std::string> argv) {
      rec->push_back(argv);
      return execAttachCmd(std::move(argv));
    };
    if (which == "debug") {
      Cmd plan = m.activateItem({.key = "16", .label = "Open debug shell", .action = "open_debug_shell"});
      m.Update(plan.run()());
      ready = renderDebug(m, 120);
      readyFooter = debugFooter(m);
      Cmd prep = m.handleKey("enter");
      handoff = m.Update(prep.run()());
    } else {
      (void)m.activateItem({.key = "8", .label = "View live server terminal",
                            .action = "view_live_server_terminal"});
      m.Update(viewPlanMsg{m.viewRequest, ServerWindow()});
      ready = renderView(m, 120);
      readyFooter = viewFooter(m);
      handoff = m.handleKey("enter");
    }
  }
  Lines ready;
  Hints readyFooter;
};

TEST(TmuxHandoff, TheNoteAndTheCardSayWhatTheHandoffDid) {
  struct Case {
    const char* shows;
    const char* screen;
    std::optional<std::string> tmux;  // TMUX when the screen opens
    std::vector<std::string> argv;
    std::vector<std::string> readySays, readyNever;
    std::string readyEnter;
    std::vector<std::string> afterSays, afterNever;
    std::string afterEnter;
  };
  const std::string inside = "/tmp/tmux-1000/default,4242,0";
  const Case cases[] = {
      {"debug shell outside tmux", "debug", std::nullopt,
       {"tmux", "attach-session", "-t", "=vllm:=debug"},
       {"To return to Varnex, press Ctrl+b, then d:", "  2. Then press d", "Press Enter to open."},
       {"then L"},
       "enter open",
       {"Returned from the debug shell.", "  2. Then press d", "Press Enter to open again."},
       {"switched"},
       "enter open again"},
      {"debug shell inside tmux", "debug", inside,
       {"tmux", "switch-client", "-t", "=vllm:=debug"},
       {"To come back to Varnex, press Ctrl+b, then L:",
        "  2. Then press L (tmux switches back to the last session)", "Press Enter to open."},
       {"then d", "Then press d"},
       "enter open",
       {"Your tmux client was switched to the debug shell.", "To come back to Varnex, press "
                                                             "Ctrl+b, then L:",
        "Press Enter to switch again."},
       {"Returned from", "then d"},
       "enter switch again"},
      {"server window outside tmux", "view", std::nullopt,
       {"tmux", "attach-session", "-t", "=vllm:=vllm-server"},
       {"To return to Varnex from the tmux window, press Ctrl+b, then d:", "Press Enter to attach."},
       {"then L"},
       "enter attach",
       {"Returned from live server terminal.", "  2. Then press d", "Press Enter to attach again."},
       {"switched"},
       "enter attach again"},
      {"server window inside tmux", "view", inside,
       {"tmux", "switch-client", "-t", "=vllm:=vllm-server"},
       {"To come back to Varnex from the tmux window, press Ctrl+b, then L:",
        "Press Enter to switch to it."},
       {"then d", "Press Enter to attach."},
       "enter switch",
       {"Your tmux client was switched to the live server terminal.",
        "  2. Then press L (tmux switches back to the last session)",
        "Press Enter to switch again."},
       {"Returned from", "then d"},
       "enter switch again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    testkit::ScopedEnv env("TMUX", c.tmux);
    Handoff s;
    s.ReadyAndEnter(c.screen);
    const std::string ready = Text(s.ready);
    for (const auto& t : c.readySays) EXPECT_NE(ready.find(t), std::string::npos) << t << "\n" << ready;
    for (const auto& t : c.readyNever) EXPECT_EQ(ready.find(t), std::string::npos) << t << "\n" << ready;
    EXPECT_NE(HintText(s.readyFooter).find(c.readyEnter), std::string::npos) << HintText(s.readyFooter);
    ASSERT_EQ(s.handoffs.size(), 1u);
    EXPECT_EQ(s.handoffs.front(), c.argv);
    ASSERT_EQ(s.handoff.kind(), Cmd::Kind::kExec);
    // tmux ended without an error: attach after a detach, or switch-client
    // at once.
    s.m.Update(s.handoff.ExecMessage(""));
    const bool debug = std::string(c.screen) == "debug";
    const std::string after = Text(debug ? renderDebug(s.m, 120) : renderView(s.m, 120));
    for (const auto& t : c.afterSays) EXPECT_NE(after.find(t), std::string::npos) << t << "\n" << after;
    for (const auto& t : c.afterNever) EXPECT_EQ(after.find(t), std::string::npos) << t << "\n" << after;
    const std::string footer = HintText(debug ? debugFooter(s.m) : viewFooter(s.m));
    EXPECT_NE(footer.find(c.afterEnter), std::string::npos) << footer;
  }
}

// switch-client with no client attached (TMUX set, nobody at the
// terminal): the window the preparation made is there, so the card says so
// and how to reach it, not that the shell could not be opened.
TEST(TmuxHandoff, AFailedSwitchToTheDebugWindowItMadeIsNotAFailedOpening) {
  for (const bool insideTmux : {true, false}) {
    SCOPED_TRACE(insideTmux ? "inside tmux" : "outside tmux");
    testkit::ScopedEnv env("TMUX", insideTmux ? std::optional<std::string>("/tmp/t,1,0")
                                              : std::nullopt);
    Handoff s;
    s.ReadyAndEnter("debug");
    ASSERT_EQ(s.handoff.kind(), Cmd::Kind::kExec);
    s.m.Update(s.handoff.ExecMessage("tmux exited with status 1"));
    const std::string card = Text(renderDebug(s.m, 120));
    EXPECT_EQ(card.find("could not be opened"), std::string::npos) << card;
    EXPECT_NE(card.find(insideTmux ? "The debug shell is open in its tmux window, but tmux could "
                                     "not switch"
                                   : "The debug shell is open in its tmux window, but tmux could "
                                     "not attach"),
              std::string::npos)
        << card;
    EXPECT_NE(card.find("tmux exited with status 1"), std::string::npos) << card;
    EXPECT_NE(card.find("  tmux attach-session -t vllm:debug"), std::string::npos) << card;
    EXPECT_EQ(HintText(debugFooter(s.m)), "r re-check · esc back · ? help · q quit");
    // "r" checks again and clears the hand-off's error.
    (void)s.m.handleKey("r");
    EXPECT_TRUE(s.m.debugErr.empty());
    EXPECT_FALSE(s.m.debugWindowReady);
  }
}

// A preparation that fails is still the window's failure.
TEST(TmuxHandoff, AFailedPreparationStillSaysTheShellCouldNotBeOpened) {
  testkit::ScopedEnv env("TMUX", std::optional<std::string>("/tmp/t,1,0"));
  Model m = testing::CheckModel(120, 60);
  m.homeDir = "/tmp";
  m.debugRunner = std::make_shared<Tmux>();
  Cmd plan = m.activateItem({.key = "16", .label = "Open debug shell", .action = "open_debug_shell"});
  m.Update(plan.run()());
  (void)m.handleKey("enter");
  runtimeops::DebugShellPrep failed;
  failed.Err = "create failed: server exited unexpectedly";
  EXPECT_FALSE(m.Update(debugPrepMsg{m.debugRequest, failed, {"tmux", "switch-client"}}));
  const std::string card = Text(renderDebug(m, 120));
  EXPECT_NE(card.find("The debug shell could not be opened."), std::string::npos) << card;
  EXPECT_EQ(card.find("is open in its tmux window"), std::string::npos) << card;
}

}  // namespace handoff_test
}  // namespace
}  // namespace varnex::frontend
