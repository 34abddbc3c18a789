// The debug shell handed over from inside tmux, in the built program: the
// program runs in a session of its own tmux server with a client attached
// (the test's pane), so its hand-off switches that client; Ctrl+b then L
// brings the client back, and the card says the client was switched. With
// TMUX set but no client attached, the window it made is not called a
// failed opening.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {
namespace handoff_e2e_test {

using testkit::VarnexPane;

// Moves the menu cursor down until the screen shows it on `item`.
void SelectItem(const VarnexPane& pane, const std::string& item) {
  for (int moves = 0; moves < 30; moves++) {
    const std::string screen = pane.Screen();
    if (screen.find("▸ " + item) != std::string::npos) return;
    const size_t at = screen.find("▸ ");
    ASSERT_NE(at, std::string::npos) << screen;
    const std::string current = screen.substr(at, screen.find('\n', at) - at);
    pane.Keys({"Down"});
    ASSERT_TRUE(pane.WaitGone(current)) << screen;
  }
  FAIL() << "the cursor never reached " << item << "\n" << pane.Screen();
}

// The socket of the program's tmux server (a session must be there).
std::string SocketPath(const testkit::ProgramTmux& tmux) {
  auto out = tmux.Run({"display-message", "-p", "#{socket_path}"});
  return out ? std::string(sys::TrimSpace(*out)) : std::string();
}

TEST(HandoffInsideTmuxE2E, TheDebugShellSwitchesTheClientAndCtrlBThenLComesBack) {
  testkit::ProgramTmux tmux;
  VarnexPane::Options o;
  o.width = 88;  // the numbered menu
  o.height = 50;
  o.program = "tmux";  // the user's terminal: a client of the program's tmux server
  o.args = {"attach-session", "-t", "=work"};
  o.env = {tmux.Env()};
  VarnexPane pane(o);
  pane.path().LinkSystem("tmux");

  // The user's own session "work", varnex running in it with the TMUX that
  // tmux gave its pane.
  const std::string inner = "exec /usr/bin/env -i \"TERM=$TERM\" \"TMUX=$TMUX\" " +
                            sys::ShellQuote("HOME=" + pane.home().path()) + " " +
                            sys::ShellQuote("PATH=" + pane.path().bin()) + " LANG=C.UTF-8 " +
                            sys::ShellQuote(tmux.Env()) + " " +
                            sys::ShellQuote(testkit::VarnexBinary());
  ASSERT_TRUE(tmux.Run({"new-session", "-d", "-s", "work", "-x", "88", "-y", "49", "/bin/sh", "-c",
                        inner}));
  ASSERT_TRUE(tmux.Run({"set-option", "-g", "default-shell", "/bin/sh"}));
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen();
  ASSERT_NO_FATAL_FAILURE(SelectItem(pane, "16  Open debug shell"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Press Enter to open.")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("To come back to Varnex, press Ctrl+b, then L:"), std::string::npos)
      << pane.Screen();
  EXPECT_EQ(pane.Screen().find("then d"), std::string::npos) << pane.Screen();

  pane.Keys({"Enter"});
  // The client is on the debug window of the session "vllm" now.
  ASSERT_TRUE(pane.WaitFor("[vllm] ")) << pane.Screen();
  pane.Type("echo inside-$((6*7))-shell");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("inside-42-shell")) << pane.Screen();
  EXPECT_EQ(tmux.Windows(), (std::vector<std::string>{"shell", "debug"}));

  // The key the card named brings the client back to the user's session,
  // where the card says what happened.
  pane.Keys({"C-b", "L"});
  ASSERT_TRUE(pane.WaitFor("Your tmux client was switched to the debug shell.")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("[work] "), std::string::npos) << pane.Screen();
  EXPECT_EQ(pane.Screen().find("Returned from"), std::string::npos) << pane.Screen();
  EXPECT_NE(pane.Screen().find("Press Enter to switch again."), std::string::npos) << pane.Screen();
  // The shell is still there.
  EXPECT_EQ(tmux.Windows(), (std::vector<std::string>{"shell", "debug"}));
}

TEST(HandoffInsideTmuxE2E, WithNoClientAttachedTheWindowItMadeIsNotAFailedOpening) {
  testkit::ProgramTmux tmux;
  // A server with a session but no client; varnex is told it runs inside it.
  ASSERT_TRUE(tmux.Run({"new-session", "-d", "-s", "elsewhere"}));
  ASSERT_TRUE(tmux.Run({"set-option", "-g", "default-shell", "/bin/sh"}));
  const std::string socket = SocketPath(tmux);
  ASSERT_FALSE(socket.empty());
  VarnexPane::Options o;
  o.width = 88;
  o.height = 60;
  o.env = {tmux.Env(), "TMUX=" + socket + ",1,0"};
  VarnexPane pane(o);
  pane.path().LinkSystem("tmux");
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Stderr();
  ASSERT_NO_FATAL_FAILURE(SelectItem(pane, "16  Open debug shell"));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Press Enter to open.")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("but tmux could not switch")) << pane.Screen();
  const std::string screen = pane.Screen();
  EXPECT_EQ(screen.find("could not be opened"), std::string::npos) << screen;
  EXPECT_NE(screen.find("The debug shell is open in its tmux window"), std::string::npos) << screen;
  EXPECT_NE(screen.find("tmux attach-session -t vllm:debug"), std::string::npos) << screen;
  // The window is there, as the card says.
  EXPECT_EQ(tmux.Windows(), (std::vector<std::string>{"shell", "debug"}));
}

}  // namespace handoff_e2e_test
}  // namespace
}  // namespace varnex
