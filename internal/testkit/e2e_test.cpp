/*
 * Runs short /bin/sh scripts in real panes to check the harness itself: which environment reaches
 * the program, whether input bytes arrive intact, what can be read after the exit, how waits give
 * up and how the pane is sized. Each test fills Options and starts the pane, then waits for text
 * the script prints, or for its end, before it looks further.
 */
#include "internal/testkit/e2e.hpp"

#include <gtest/gtest.h>

#include "internal/sys/text.hpp"

namespace varnex::testkit {
namespace {

using namespace std::chrono_literals;

TEST(VarnexPane, TheProgramSeesOnlyTheEnvironmentItIsGiven) {
  ScopedEnv leak("VARNEX_LEAK", "from-the-test");
  VarnexPane::Options o;
  o.program = "/bin/sh";
  // `${NAME-unset}` prints "unset" only for an absent variable, not for an empty one. "done" comes
  // last, so once it shows, the lines before it have been printed too; the sleep keeps the program
  // running.
  o.args = {"-c",
            "echo \"home=$HOME\"; echo \"path=$PATH\"; echo \"tmux=${TMUX-unset}\"; "
            "echo \"leak=${VARNEX_LEAK-unset}\"; echo \"extra=$EXTRA\"; echo \"term=$TERM\"; "
            "echo done; exec sleep 60"};
  o.env = {"EXTRA=given"};
  VarnexPane pane(o);
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("done")) << pane.Screen();
  const std::string screen = pane.Screen();
  EXPECT_NE(screen.find("home=" + pane.home().path() + "\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("path=" + pane.path().bin() + "\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("tmux=unset\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("leak=unset\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("extra=given\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("term=\n"), std::string::npos) << screen;
}

TEST(VarnexPane, RawBytesAndMouseEventsReachTheProgramUnchanged) {
  TempDir dir;
  const std::string seen = dir.Path("seen");
  // Cells count from 0 here and from 1 on the wire: (4, 2) becomes "5;3", with M for the press and
  // m for the release.
  const std::string click =
      VarnexPane::SgrMouse(0, 4, 2, true) + VarnexPane::SgrMouse(0, 4, 2, false);
  const std::string wheel = VarnexPane::SgrMouse(65, 0, 0, true);
  const std::string want = click + wheel + "\x1b[A";
  VarnexPane::Options o;
  o.program = "/bin/sh";
  o.args = {"-c", "/usr/bin/stty raw -echo; echo ready; exec /usr/bin/cat > \"$0\"", seen};
  VarnexPane pane(o);
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("ready")) << pane.Screen();
  pane.Click(4, 2);
  pane.Bytes(wheel);
  pane.Keys({"Up"});
  auto got = [&] { return dir.Exists("seen") ? dir.Read("seen") : std::string(); };
  // On a timeout the comparison below still runs and shows what did arrive.
  Eventually([&] { return got().size() >= want.size(); }, 20s);
  EXPECT_EQ(click, "\x1b[<0;5;3M\x1b[<0;5;3m");
  EXPECT_EQ(got(), want);
}

TEST(VarnexPane, ExitStatusAndTerminalSettingsAfterTheProgram) {
  VarnexPane::Options o;
  o.program = "/bin/sh";
  o.args = {"-c", "echo bye >&2; exit 3"};
  VarnexPane pane(o);
  pane.Start();
  ASSERT_EQ(pane.WaitExit(), 3);
  EXPECT_EQ(pane.Stderr(), "bye\n");
  // Split into words so that a disabled "-icanon" does not pass for "icanon".
  const auto flags = sys::Fields(pane.SttyAfterExit());
  EXPECT_NE(std::find(flags.begin(), flags.end(), "icanon"), flags.end()) << pane.SttyAfterExit();
}

TEST(VarnexPane, WaitingGivesUp) {
  VarnexPane::Options o;
  o.program = "/bin/sh";
  o.args = {"-c", "echo here; exec sleep 60"};
  VarnexPane pane(o);
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("here"));
  EXPECT_FALSE(pane.WaitFor("never shown", 200ms));
  EXPECT_FALSE(pane.WaitGone("here", 200ms));
  EXPECT_FALSE(pane.WaitExit(200ms));
}

TEST(VarnexPane, TheScreenHasTheRequestedSize) {
  VarnexPane::Options o;
  o.width = 73;
  o.height = 21;
  o.program = "/bin/sh";
  o.args = {"-c", "/usr/bin/stty size; exec sleep 60"};
  VarnexPane pane(o);
  pane.Start();
  // stty prints rows before columns.
  EXPECT_TRUE(pane.WaitFor("21 73")) << pane.Screen();
  pane.Resize(90, 30);
  EXPECT_EQ(sys::Split(pane.Screen(), "\n").size(), 30u + 1) << "30 rows and a final line feed";
}

}  // namespace
}  // namespace varnex::testkit
