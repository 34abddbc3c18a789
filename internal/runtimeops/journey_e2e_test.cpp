// A start on a real, private tmux server whose server was started before the
// user pointed Docker at another engine, with a fake docker on PATH that
// records the environment it was started with.

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/installer/runners/runner.hpp"
#include "internal/runtimeops/fake_docker_test.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/debug_shell.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"

namespace varnex::runtimeops {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace journey_e2e_test {

using namespace std::chrono_literals;
using testfakes::StateFixture;

sys::Context Ctx() { return sys::Context::Background().WithTimeout(60s); }

// Every Docker client setting unset, for the scope.
struct NoDockerClientEnv {
  testkit::ScopedEnv host{"DOCKER_HOST", std::nullopt};
  testkit::ScopedEnv context{"DOCKER_CONTEXT", std::nullopt};
  testkit::ScopedEnv config{"DOCKER_CONFIG", std::nullopt};
  testkit::ScopedEnv certs{"DOCKER_CERT_PATH", std::nullopt};
  testkit::ScopedEnv tls{"DOCKER_TLS_VERIFY", std::nullopt};
  testkit::ScopedEnv token{"HF_TOKEN", std::nullopt};
};

struct Host {
  NoDockerClientEnv clean_env;
  testkit::TmuxServer tmux;
  testkit::FakePath path{{"sh", "sleep", "cat", "true", "tee", "rm", "tmux", "env"}};
  StateFixture fx;
  int port = testkit::FreePort();
  installer::ExecRunner read;
  ExecStartRunner start_runner;
  uninstaller::ExecCleanupRunner cleanup;

  Host() {
    path.Add("docker",
             {.then = testfakes::FakeModelServerDocker(path.log_dir(), testfakes::kImage, port)});
    fx.ActivateProfile({{"PORT", std::to_string(port)}});
  }
  ~Host() { std::remove((path.log_dir() + "/container").c_str()); }

  StartOptions StartOpts() const {
    return StartOptions{.Home = fx.Home(),
                        .Read = &read,
                        .Mut = &start_runner,
                        .Clean = &cleanup,
                        .Now = "2026-01-05T10:00:00Z"};
  }
  // The environment docker run was started with in the server window.
  std::map<std::string, std::string> RunEnv() const {
    std::map<std::string, std::string> env;
    auto text = sys::ReadFile(path.log_dir() + "/run-env");
    if (!text.ok()) return env;
    for (const auto& line : sys::Split(*text, "\n")) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
  }
};

TEST(JourneyStart, TheWindowReachesTheEngineVarnexChecked) {
  Host h;
  // The tmux server starts now, without any Docker client setting ...
  ASSERT_TRUE(h.tmux.Run({"new-session", "-d", "-s", "vllm", "-n", "shell"}).has_value());
  // ... and only then does the user point Docker at a private engine (and
  // have a token and other settings around).
  testkit::ScopedEnv host("DOCKER_HOST", "unix:///tmp/journey-engine/docker.sock");
  testkit::ScopedEnv config("DOCKER_CONFIG", "/tmp/journey-engine/config");
  testkit::ScopedEnv token("HF_TOKEN", "hf_journeySECRET");
  testkit::ScopedEnv other("VARNEX_JOURNEY_OTHER", "not-for-the-window");

  StartReport started = ExecuteStart(Ctx(), h.StartOpts());
  ASSERT_TRUE(started.WindowCreated) << sys::Join(started.Notes, "\n");
  ASSERT_TRUE(testkit::Eventually([&] { return h.RunEnv().count("PATH") == 1; }));
  const auto env = h.RunEnv();

  // The window runs docker against the engine varnex itself uses.
  EXPECT_EQ(env.count("DOCKER_HOST") ? env.at("DOCKER_HOST") : "",
            "unix:///tmp/journey-engine/docker.sock");
  EXPECT_EQ(env.count("DOCKER_CONFIG") ? env.at("DOCKER_CONFIG") : "",
            "/tmp/journey-engine/config");
  // Nothing else of varnex's environment was handed over: not the token, not
  // an unrelated setting, not a Docker setting varnex does not have.
  for (const char* name :
       {"HF_TOKEN", "VARNEX_JOURNEY_OTHER", "DOCKER_CONTEXT", "DOCKER_CERT_PATH", "DOCKER_TLS_VERIFY"}) {
    EXPECT_EQ(env.count(name), 0u) << name;
  }
  // The session's own environment is as its server started it.
  auto session_env = h.tmux.Run({"show-environment", "-t", "=vllm"});
  ASSERT_TRUE(session_env.has_value());
  EXPECT_EQ(session_env->find("journey-engine"), std::string::npos) << *session_env;
}

TEST(JourneyDebugShell, TheDebugWindowReachesTheSameEngine) {
  NoDockerClientEnv clean_env;
  testkit::TmuxServer tmux;
  testkit::TempDir dir;
  const std::string home = dir.Mkdir("home");
  ASSERT_TRUE(tmux.Run({"new-session", "-d", "-s", "vllm", "-n", "shell"}).has_value());
  testkit::ScopedEnv host("DOCKER_HOST", "unix:///tmp/journey-engine/docker.sock");
  testkit::ScopedEnv other("VARNEX_JOURNEY_OTHER", "not-for-the-window");

  ExecDebugShellRunner runner;
  DebugShellPrep prep = PrepareDebugShell(Ctx(), home, &runner);
  ASSERT_TRUE(prep.OK) << prep.Err;
  // The environment tmux started the debug window's shell with.
  auto pid = tmux.Run({"display-message", "-p", "-t", "=vllm:=debug", "#{pane_pid}"});
  ASSERT_TRUE(pid.has_value());
  auto environ = sys::ReadFile("/proc/" + std::string(sys::TrimSpace(*pid)) + "/environ");
  ASSERT_TRUE(environ.ok());
  std::string env = *environ;
  std::replace(env.begin(), env.end(), '\0', '\n');
  EXPECT_NE(("\n" + env).find("\nDOCKER_HOST=unix:///tmp/journey-engine/docker.sock\n"),
            std::string::npos)
      << env;
  EXPECT_EQ(env.find("VARNEX_JOURNEY_OTHER"), std::string::npos) << env;
}

}  // namespace journey_e2e_test
}  // namespace
}  // namespace varnex::runtimeops
