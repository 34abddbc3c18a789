// No token outlives its place in the tmux server. On a real, private tmux
// server that the program itself starts, with the token in the program's
// environment under HF_TOKEN and under other names: the server's global
// environment, every window's shell, the docker client of the server
// window, the debug window and every docker call the program makes hold no
// token; the token reaches the server only through the launch's 0600 file,
// and once the user has unset it a later start hands docker nothing stale.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "internal/installer/launch/token_mask.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/runtimeops/debug_shell.hpp"
#include "internal/runtimeops/fake_docker_test.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/text.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"

namespace varnex::runtimeops {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace tmux_env_safety_test {

using namespace std::chrono_literals;
using testfakes::StateFixture;

// Known to the program as its environment's HF_TOKEN.
const std::string kKnown = "hf_TmuxEnvKnownTokenQwErTyUiOpAsDfGhJkL7";
// Shaped like a token, under a name of the user's own, known to nobody.
const std::string kShaped = "hf_TmuxEnvShapedTokenZxCvBnMpOiUyTrEwQ8";

sys::Context Ctx() { return sys::Context::Background().WithTimeout(60s); }

// The tokens a text must not show.
bool ShowsAToken(const std::string& text) {
  return installer::ShowsToken(text, {kKnown, kShaped}) ||
         text.find("HF_TOKEN=") != std::string::npos ||
         text.find("HUGGING_FACE_HUB_TOKEN=") != std::string::npos;
}

struct Host {
  // The Docker client settings unset, so only the token differs.
  testkit::ScopedEnv docker_host{"DOCKER_HOST", std::nullopt};
  testkit::ScopedEnv docker_context{"DOCKER_CONTEXT", std::nullopt};
  testkit::ScopedEnv docker_config{"DOCKER_CONFIG", std::nullopt};
  // No server runs on the test's socket: the program starts it.
  testkit::TmuxServer tmux;
  testkit::FakePath path{{"sh", "sleep", "cat", "true", "tee", "rm", "tmux", "env"}};
  StateFixture fx;
  int port = testkit::FreePort();
  installer::ExecRunner read;
  ExecStartRunner start_runner;
  uninstaller::ExecCleanupRunner cleanup;

  Host() {
    // Every docker run records the environment it was started with.
    path.Add("docker",
             {.then = "{ env; echo ---; } >> \"$VARNEX_FAKE_LOG/every-env\"\n" +
                      testfakes::FakeModelServerDocker(path.log_dir(), testfakes::kImage, port)});
    // The profile hands the server the token by name: docker would take it
    // from the window's environment.
    fx.ActivateProfile({{"PORT", std::to_string(port)}, {"EXTRA_DOCKER_ENVS", "HF_TOKEN FOO=bar"}});
  }
  ~Host() { std::remove((path.log_dir() + "/container").c_str()); }

  StartOptions Opts() const {
    return StartOptions{.Home = fx.Home(),
                        .Read = &read,
                        .Mut = &start_runner,
                        .Clean = &cleanup,
                        .Now = "2026-01-05T10:00:00Z"};
  }
  std::string Log(const std::string& name) const {
    return sys::ReadFile(path.log_dir() + "/" + name).value_or("");
  }
  // The environment every pane of the server was started with, pane by pane.
  std::map<std::string, std::string> PaneEnvs() const {
    std::map<std::string, std::string> out;
    auto panes = tmux.Run({"list-panes", "-a", "-F", "#{window_name} #{pane_pid}"});
    if (!panes) return out;
    for (const auto& line : sys::Split(*panes, "\n")) {
      const auto f = sys::Fields(line);
      if (f.size() != 2) continue;
      std::string env = sys::ReadFile("/proc/" + f[1] + "/environ").value_or("<unreadable>");
      std::replace(env.begin(), env.end(), '\0', '\n');
      out[f[0]] = env;
    }
    return out;
  }
};

TEST(TokenInTmux, TheServerTheProgramStartsAndEveryChildHoldNoToken) {
  Host h;
  testkit::ScopedEnv token("HF_TOKEN", kKnown);
  testkit::ScopedEnv older("HUGGING_FACE_HUB_TOKEN", kKnown);
  testkit::ScopedEnv copy("VARNEX_MY_COPY", "Bearer " + kKnown);
  testkit::ScopedEnv own("VARNEX_MY_HUB_KEY", kShaped);
  testkit::ScopedEnv other("VARNEX_TMUX_OTHER", "kept");

  const StartReport r = ExecuteStart(Ctx(), h.Opts());
  ASSERT_TRUE(r.SessionCreated) << sys::Join(r.Notes, "\n");
  ASSERT_TRUE(r.WindowCreated) << sys::Join(r.Notes, "\n");
  ASSERT_TRUE(testkit::Eventually([&] { return !h.Log("run-env").empty(); }));

  // The token reaches the server through its file alone.
  EXPECT_EQ(h.Log("env-file-seen"), "HF_TOKEN=" + kKnown + "\n");
  EXPECT_EQ(sys::FileMode(h.fx.Path(".hf_token.env")).value_or(0), 0600u);
  // The server's global environment, which every later window inherits.
  const auto global = h.tmux.Run({"show-environment", "-g"});
  ASSERT_TRUE(global.has_value());
  EXPECT_FALSE(ShowsAToken(*global)) << *global;
  EXPECT_NE(global->find("VARNEX_TMUX_OTHER=kept"), std::string::npos) << *global;
  // Every window's shell, and the docker client of the server window.
  const auto panes = h.PaneEnvs();
  EXPECT_EQ(panes.count("shell"), 1u);
  EXPECT_EQ(panes.count("vllm-server"), 1u);
  for (const auto& [window, env] : panes) EXPECT_FALSE(ShowsAToken(env)) << window << ":\n" << env;
  EXPECT_FALSE(ShowsAToken(h.Log("run-env"))) << h.Log("run-env");
  // Every docker call the program made besides.
  EXPECT_NE(h.Log("every-env").find("---"), std::string::npos);
  EXPECT_FALSE(ShowsAToken(h.Log("every-env")));

  // The debug shell's window, in the same server.
  ExecDebugShellRunner debug;
  const DebugShellPrep prep = PrepareDebugShell(Ctx(), h.fx.Home(), &debug);
  ASSERT_TRUE(prep.OK) << prep.Err;
  const auto with_debug = h.PaneEnvs();
  ASSERT_EQ(with_debug.count("debug"), 1u);
  EXPECT_FALSE(ShowsAToken(with_debug.at("debug"))) << with_debug.at("debug");

  // The user unsets the token; the server is gone and started again. Docker
  // is handed no token at all: not from the file, not from the window.
  ASSERT_TRUE(h.tmux.Run({"kill-window", "-t", "=vllm:=vllm-server"}).has_value());
  std::remove((h.path.log_dir() + "/container").c_str());
  std::remove((h.path.log_dir() + "/run-env").c_str());
  std::remove((h.path.log_dir() + "/env-file-seen").c_str());
  testkit::ScopedEnv unset("HF_TOKEN", std::nullopt);
  testkit::ScopedEnv unset_older("HUGGING_FACE_HUB_TOKEN", std::nullopt);
  const StartReport again = ExecuteStart(Ctx(), h.Opts());
  ASSERT_TRUE(again.WindowCreated) << sys::Join(again.Notes, "\n");
  ASSERT_TRUE(testkit::Eventually([&] { return !h.Log("run-env").empty(); }));
  EXPECT_FALSE(sys::PathExists(h.fx.Path(".hf_token.env")));
  EXPECT_EQ(h.Log("env-file-seen"), "");
  EXPECT_FALSE(ShowsAToken(h.Log("run-env"))) << h.Log("run-env");
  const auto runs = h.path.Calls("docker");
  ASSERT_FALSE(runs.empty());
  const auto& last_run = *std::find_if(runs.rbegin(), runs.rend(), [](const testkit::FakeCall& c) {
    return !c.argv.empty() && c.argv[0] == "run";
  });
  EXPECT_EQ(std::find(last_run.argv.begin(), last_run.argv.end(), "HF_TOKEN"), last_run.argv.end())
      << sys::Join(last_run.argv, " ");
}

TEST(TokenInTmux, AServerTheUserStartedIsLeftAsItIs) {
  Host h;
  // The user's own server, started with the token in its environment (not
  // by the program, which would withhold it).
  {
    testkit::ScopedEnv token("HF_TOKEN", kKnown);
    sys::WithholdFromChildren(nullptr);
    const bool started = h.tmux.Run({"new-session", "-d", "-s", "mine"}).has_value();
    sys::WithholdFromChildren(installer::EnvEntryHoldsToken);
    ASSERT_TRUE(started);
  }
  ASSERT_EQ(h.tmux.Run({"show-environment", "-g", "HF_TOKEN"}), "HF_TOKEN=" + kKnown + "\n");
  const auto before = h.tmux.Run({"show-environment", "-g", "HF_TOKEN"});
  testkit::ScopedEnv token("HF_TOKEN", kKnown);
  const StartReport r = ExecuteStart(Ctx(), h.Opts());
  ASSERT_TRUE(r.WindowCreated) << sys::Join(r.Notes, "\n");
  ASSERT_TRUE(testkit::Eventually([&] { return !h.Log("run-env").empty(); }));
  // Its environment is not touched, and the server still gets the token
  // through its file, not from that environment.
  EXPECT_EQ(h.tmux.Run({"show-environment", "-g", "HF_TOKEN"}), before);
  EXPECT_EQ(h.Log("env-file-seen"), "HF_TOKEN=" + kKnown + "\n");
}

}  // namespace tmux_env_safety_test
}  // namespace
}  // namespace varnex::runtimeops
