// The check screens from outside: the program in a private tmux pane with a
// loopback model server on its port and fake xpu-smi, docker and tmux fed
// from captured outputs.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "internal/testkit/e2e.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {

using testkit::VarnexPane;

// The completion the loopback server gives to every chat request; the case for item 12 expects a
// PASS from it.
const char* kChat =
    R"({"choices":[{"index":0,"finish_reason":"stop","message":{"role":"assistant","content":"Varnex smoke test OK"}}]})";

// Gives each test its own loopback server, started in SetUp before options() and home() read its
// port. A test builds its pane from options(), adds the fakes and, if it needs a profile and logs,
// the home files, and only then starts the pane. The static helpers move between the menu and a
// check.
class CheckScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Reply("GET", "/health", {.status = 200, .body = ""});
    server.Reply("GET", "/v1/models", {.status = 200, .body = R"({"object":"list","data":[{"id":"org/m"}]})"});
    server.Reply("POST", "/v1/chat/completions", {.status = 200, .body = kChat});
    server.Start();
  }

  VarnexPane::Options options() {
    return {.width = 80, .height = 44, .args = {"--port", std::to_string(server.port())}};
  }

  // Puts scripts for the three outside commands on the pane's path. The captured file paths are
  // set in single quotes inside the shell text, so they must not hold a single quote themselves.
  void fakes(VarnexPane& pane) {
    const std::string discovery = testkit::TestdataPath("hostfacts/xpu-smi/discovery-dual.json");
    const std::string card0 = testkit::TestdataPath("xpustats/stats-card0.txt");
    const std::string card1 = testkit::TestdataPath("xpustats/stats-card1.txt");
    // A device argument that ends in 03:00.0 or is 0 gets the first card's statistics, and every
    // other device the second's. Any other subcommand fails with status 1.
    pane.path().AddScript("xpu-smi",
                          "case \"$1 $2\" in\n"
                          "  'discovery -j') cat '" + discovery + "' ;;\n"
                          "  'stats -d') case \"$3\" in *03:00.0|0) cat '" + card0 + "' ;; *) cat '" +
                              card1 + "' ;; esac ;;\n"
                          "  *) exit 1 ;;\n"
                          "esac\n");
    pane.path().AddScript("tmux", "case \"$1\" in\n"
                                  "  -V) echo 'tmux 3.3a' ;;\n"
                                  "  ls|list-sessions) echo 'vllm: 2 windows (created Mon Dec 14 10:00:00 2026)' ;;\n"
                                  "  list-windows) printf '0 shell\\n1 vllm-server\\n' ;;\n"
                                  "  *) exit 1 ;;\n"
                                  "esac\n");
    // Every docker call fails with a message on stderr, so the checks have to give their results
    // without a container daemon.
    pane.path().AddScript("docker", "echo 'Cannot connect to the Docker daemon' >&2; exit 1\n");
  }

  // Writes a profile, the pointer to it, a last-launch record and a log. Profile and launch record
  // name the model org/m, the same id the server lists under /v1/models; the match expected for
  // item 18 depends on that.
  void home(VarnexPane& pane) {
    const std::string port = std::to_string(server.port());
    const std::string profile = pane.home().Write(
        "varnex/profiles/generated/demo.env",
        "PROFILE_NAME=\"demo\"\nMODEL=\"org/m\"\nIMAGE=\"intel/llm-scaler-vllm:1.0\"\n"
        "CONTAINER_NAME=\"vllm-demo\"\nPORT=\"" + port + "\"\nTP_SIZE=\"2\"\n");
    pane.home().Write("varnex/.current_profile", profile + "\n");
    pane.home().Write("varnex/logs/last_launch.env",
                      "# last launch\nPROFILE_NAME=\"demo\"\nMODEL=\"org/m\"\nPORT=\"" + port + "\"\n");
    pane.home().Write("varnex/logs/current.log", "INFO starting\nINFO Uvicorn running\n");
  }

  // Opens top-menu item `n` (9 to 23) with the cursor: "9" puts the cursor on
  // item 9 (and opens the tail, closed again), then down and enter.
  static void open(VarnexPane& pane, int n) {
    pane.Keys({"9"});
    // Each wait makes sure the screen has changed before the next key is sent. A failed ASSERT
    // leaves only this helper, not the test that called it.
    ASSERT_TRUE(pane.WaitFor("Log path:")) << pane.Screen();
    pane.Keys({"Escape"});
    ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen();
    // Item 12 takes three Downs and Enter. `n` must be at least 9, since a negative difference
    // would turn into a huge count.
    std::vector<std::string> keys(n - 9, "Down");
    keys.push_back("Enter");
    // Item 9 has a key of its own, which replaces the list just built.
    if (n == 9) keys = {"9"};
    pane.Keys(keys);
  }

  static void back(VarnexPane& pane) {
    pane.Keys({"Escape"});
    ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen();
  }

  testkit::HttpServer server;
};

TEST_F(CheckScreens, EachCheckShowsItsResult) {
  VarnexPane pane(options());
  fakes(pane);
  home(pane);
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen() << pane.Stderr();

  const struct {
    int item;
    std::vector<std::string> want;
  } cases[] = {
      {10, {"Status:   OK (HTTP 200)"}},
      {11, {"Live model: org/m"}},
      {12, {"Result: PASS — answered with the expected text"}},
      {13, {"GPU 0 (0000:03:00.0)", "GPU 1 (0000:83:00.0)", "Detected 2 device(s)."}},
      {14, {"Detected 2 card(s)."}},
      {17, {"Status:   RUNNING", "  Live model: org/m"}},
      {18, {"OK — live model matches the intended launch"}},
      {19, {"Port " + std::to_string(server.port()) + ": 1 listener(s) found", "pid "}},
  };
  // One run of the program serves all cases, so each must end back at the menu. The texts are
  // checked with EXPECT, so a missing one does not keep the later items from being tried.
  for (const auto& c : cases) {
    open(pane, c.item);
    for (const auto& w : c.want) {
      EXPECT_TRUE(pane.WaitFor(w)) << "item " << c.item << ": " << w << "\n" << pane.Screen();
    }
    back(pane);
  }

  // The log tail, and a line appended to the log shown after "r".
  pane.Keys({"9"});
  ASSERT_TRUE(pane.WaitFor("  INFO Uvicorn running")) << pane.Screen();
  {
    // The inner block closes the stream, which flushes the line to the file before "r" asks for a
    // reread.
    std::ofstream log(pane.home().path() + "/varnex/logs/current.log", std::ios::app);
    log << "INFO one more line\n";
  }
  pane.Keys({"r"});
  EXPECT_TRUE(pane.WaitFor("  INFO one more line")) << pane.Screen();
  back(pane);
}

TEST_F(CheckScreens, HealthWithTheServerStoppedIsBad) {
  VarnexPane::Options o = options();
  // This port replaces the one from options(): the fixture's server still runs, but on another
  // port. home() is not called, so this test writes no profile that names the running server.
  o.args = {"--port", std::to_string(testkit::FreePort())};
  VarnexPane pane(o);
  fakes(pane);
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen() << pane.Stderr();
  open(pane, 10);
  EXPECT_TRUE(pane.WaitFor("Status:   BAD")) << pane.Screen();
  EXPECT_TRUE(pane.WaitFor("Error:")) << pane.Screen();
  back(pane);
}

}  // namespace
}  // namespace varnex
