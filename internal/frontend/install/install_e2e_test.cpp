// The installer and uninstall screens from outside: the program in a private
// tmux pane on a fresh home, with stateful fakes of docker and tmux.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {

using testkit::VarnexPane;

const char* kContainer = "vllm-from_dual-b70-qwen36-35b-fp8";

class InstallScreens : public ::testing::Test {
 protected:
  /// docker with one running server container and one foreign container; the
  /// server container goes away on "rm -f". tmux with the session "vllm" of
  /// two windows beside a session "vllmx"; "vllm" goes away on kill-session.
  void fakes(VarnexPane& pane) {
    state = pane.home().Mkdir("fakestate");
    pane.home().Write("fakestate/container", "up\n");
    pane.home().Write("fakestate/session", "up\n");
    pane.path().AddScript(
        "docker",
        "S='" + state + "'\n"
        "echo \"$*\" >> \"$S/docker.calls\"\n"
        "case \"$1\" in\n"
        "  info) echo 'Server Version: 27.0.3' ;;\n"
        "  ps) if [ \"$(cat \"$S/container\")\" = up ]; then\n"
        "        echo 'a1b2c3|" + std::string(kContainer) +
            "|intel/llm-scaler-vllm:0.14.0-b8.3.1|running'\n"
        "      fi\n"
        "      echo 'd4e5f6|postgres|postgres:16|running' ;;\n"
        "  images) echo 'intel/llm-scaler-vllm:0.14.0-b8.3.1|sha256:0a1b|21.3GB' ;;\n"
        "  rm) if [ \"$2\" = -f ] && [ \"$3\" = '" + std::string(kContainer) + "' ]; then\n"
        "        echo gone > \"$S/container\"; echo \"$3\"\n"
        "      else exit 1; fi ;;\n"
        "  *) exit 1 ;;\n"
        "esac\n");
    pane.path().AddScript(
        "tmux",
        "S='" + state + "'\n"
        "echo \"$*\" >> \"$S/tmux.calls\"\n"
        "case \"$1\" in\n"
        "  -V) echo 'tmux 3.3a' ;;\n"
        "  ls|list-sessions)\n"
        "    if [ \"$(cat \"$S/session\")\" = up ]; then\n"
        "      echo 'vllm: 2 windows (created Mon Dec 14 10:00:00 2026)'\n"
        "    fi\n"
        "    echo 'vllmx: 1 windows (created Mon Dec 14 10:00:00 2026)' ;;\n"
        "  list-windows) printf '0:shell\\n1:vllm-server\\n' ;;\n"
        "  kill-session) if [ \"$3\" = '=vllm' ] || [ \"$3\" = vllm ]; then\n"
        "      echo gone > \"$S/session\"\n"
        "    else exit 1; fi ;;\n"
        "  *) exit 1 ;;\n"
        "esac\n");
  }

  std::vector<std::string> calls(const std::string& tool) const {
    std::vector<std::string> out;
    auto text = sys::ReadFile(state + "/" + tool + ".calls");
    if (!text) return out;
    for (auto& line : sys::Split(*text, "\n")) {
      if (!line.empty()) out.push_back(line);
    }
    return out;
  }

  // Opens the installer menu (top item 22): "9" puts the cursor on item 9
  // (and opens the log tail, closed again), then down and enter.
  static void openInstaller(VarnexPane& pane) {
    pane.Keys({"9"});
    ASSERT_TRUE(pane.WaitFor("Log path:")) << pane.Screen();
    pane.Keys({"Escape"});
    ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen();
    std::vector<std::string> keys(13, "Down");
    keys.push_back("Enter");
    pane.Keys(keys);
    ASSERT_TRUE(pane.WaitFor("Verify install")) << pane.Screen();
  }

  std::string state;
};

TEST_F(InstallScreens, FreshHomeVerifyManifestAndRuntimeCleanup) {
  if (::geteuid() != 0) GTEST_SKIP() << "the private host needs root";
  // The verification reads no device nodes of the host it runs on.
  VarnexPane pane(testkit::WithPrivateHost({.width = 80, .height = 120}));
  fakes(pane);
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen() << pane.Stderr();
  openInstaller(pane);

  pane.Keys({"2"});
  EXPECT_TRUE(pane.WaitFor("  no install manifest (Varnex is not installed yet)")) << pane.Screen();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor("3  Show install manifest")) << pane.Screen();
  pane.Keys({"3"});
  EXPECT_TRUE(pane.WaitFor("Verdict: WARN — No install manifest found.")) << pane.Screen();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor("5  Uninstall stack")) << pane.Screen();

  pane.Keys({"5"});
  ASSERT_TRUE(pane.WaitFor("1  Preview uninstall inventory")) << pane.Screen();
  pane.Keys({"1"});
  EXPECT_TRUE(pane.WaitFor("reconstructed / unproven (Tier 4 blocked)")) << pane.Screen();
  EXPECT_TRUE(pane.WaitFor("tmux: 'vllm' session present (2 window(s))")) << pane.Screen();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor("2  Runtime cleanup")) << pane.Screen();

  // Runtime cleanup: "q" is typed into the confirmation, then the word in
  // lower case.
  pane.Keys({"2"});
  ASSERT_TRUE(pane.WaitFor("Verdict: ready — review the plan, then confirm.")) << pane.Screen();
  EXPECT_TRUE(pane.WaitFor(std::string("container ") + kContainer)) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("CONFIRM RUNTIME CLEANUP")) << pane.Screen();
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitFor("Confirmation: q_")) << pane.Screen();
  pane.Keys({"BSpace"});
  pane.Type("runtime");
  ASSERT_TRUE(pane.WaitFor("Confirmation: runtime_")) << pane.Screen();
  pane.Keys({"Enter"});
  EXPECT_TRUE(pane.WaitFor("Verdict: OK — cleanup completed")) << pane.Screen();
  for (const auto& c : calls("docker")) {
    if (c.rfind("rm", 0) == 0) {
      EXPECT_EQ(c, std::string("rm -f ") + kContainer);
    }
  }
  int kills = 0;
  for (const auto& c : calls("tmux")) {
    if (c.find("kill") == std::string::npos) continue;
    kills++;
    EXPECT_TRUE(c == "kill-session -t =vllm" || c == "kill-session -t vllm") << c;
  }
  EXPECT_EQ(kills, 1);
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor("7  System cleanup")) << pane.Screen();

  // The system tier is read-only: no enter hint.
  pane.Keys({"7"});
  ASSERT_TRUE(pane.WaitFor("Verdict: read-only — host enablement is preserved.")) << pane.Screen();
  EXPECT_EQ(pane.Screen().find("confirm cleanup"), std::string::npos) << pane.Screen();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor("2  Runtime cleanup")) << pane.Screen();

  // Runtime again: nothing left.
  pane.Keys({"2"});
  EXPECT_TRUE(pane.WaitFor("Verdict: nothing to clean.")) << pane.Screen();
}

}  // namespace
}  // namespace varnex
