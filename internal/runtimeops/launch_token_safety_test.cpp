// A Hugging Face token travels by name, whatever variable carries it: the
// start hands it to docker only through its 0600 file, refuses it in an
// argument before anything runs, and writes no file that shows it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "internal/installer/launch/token_mask.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/probed_host_test.hpp"
#include "internal/runtimeops/restart.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace launch_token_safety_test {

using namespace testfakes;

const std::string kSnapshots[] = {"logs/last_launch.env", "logs/last_launch_command.txt",
                                  "logs/last_launch_profile_path.txt"};

// A healthy host with the given environment for the program.
struct Host {
  StateFixture fx;
  FakeReadRunner read;
  FakeStartRunner start;
  FakeCleanupRunner clean;
  FakePorts ports;
  std::map<std::string, std::string, std::less<>> env;

  Host() { HealthyHost(read); }
  EnvLookup Getenv() const {
    return [this](std::string_view name) {
      auto it = env.find(name);
      return it == env.end() ? std::string() : it->second;
    };
  }
  StartOptions Options() const {
    return FakeStartOptions(fx.Home(), &read, ports.Func(), &start, &clean, Getenv());
  }
  RestartOptions Restart() const {
    return RestartOptions{.Home = fx.Home(),
                          .Read = &read,
                          .Port = ports.Func(),
                          .StopMut = &clean,
                          .StartMut = &start,
                          .Now = "2026-01-05T10:00:00Z",
                          .Getenv = Getenv(),
                          .LaunchWatch = {}};
  }
  std::string Read(const std::string& rel) const {
    return sys::ReadFile(fx.Path(rel)).value_or("");
  }
};

TEST(TokenByName, EveryCarrierReachesDockerOnlyThroughTheFile) {
  // Known as the environment's HF_TOKEN is.
  const std::string known = "hf_EnvTkQwErTyUiOpAsDfGhJkLzXcVbNmPlOk1";
  // Shaped like one and known to nobody.
  const std::string unknown = "hf_NobodyKnowsThisOneZxCvBnMpOiUyTrEwQ2";
  struct Case {
    const char* what;
    std::string token;
    bool in_env;  ///< the program's HF_TOKEN holds it
    StateFixture::Overrides profile;
    std::string moved;  ///< the env file's text; "" when the start is refused
    std::string shown;  ///< in the shown and recorded line
  };
  const Case cases[] = {
      {"HF_TOKEN",
       known,
       true,
       {{"EXTRA_DOCKER_ENVS", "HF_TOKEN=" + known + " FOO=bar"}},
       "HF_TOKEN=" + known + "\n",
       "-e 'HF_TOKEN=[redacted]'"},
      {"HUGGING_FACE_HUB_TOKEN",
       known,
       true,
       {{"EXTRA_DOCKER_ENVS", "HUGGING_FACE_HUB_TOKEN=" + known}},
       "HUGGING_FACE_HUB_TOKEN=" + known + "\n",
       "-e 'HUGGING_FACE_HUB_TOKEN=[redacted]'"},
      {"another name in EXTRA_DOCKER_ENVS",
       known,
       true,
       {{"EXTRA_DOCKER_ENVS", "FOO=bar HUGGINGFACEHUB_API_TOKEN=" + known}},
       "HUGGINGFACEHUB_API_TOKEN=" + known + "\n",
       "-e 'HUGGINGFACEHUB_API_TOKEN=[redacted]'"},
      {"another name, a token nobody knows",
       unknown,
       false,
       {{"EXTRA_DOCKER_ENVS", "HUGGINGFACEHUB_API_TOKEN=" + unknown}},
       "HUGGINGFACEHUB_API_TOKEN=" + unknown + "\n",
       "-e 'HUGGINGFACEHUB_API_TOKEN=[redacted]'"},
      {"inside EXTRA_VLLM_ARGS", known, true, {{"EXTRA_VLLM_ARGS", "--api-key=" + known}}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host h;
    if (c.in_env) h.env["HF_TOKEN"] = c.token;
    h.fx.ActivateProfile(c.profile);
    const StartReport r = ExecuteStart(sys::Context::Background(), h.Options());
    const std::string env_file = h.fx.Path(".hf_token.env");
    std::string reported = r.Command + r.Reason;
    for (const auto& n : r.Notes) reported += "\n" + n;
    EXPECT_FALSE(installer::ShowsToken(reported, {c.token})) << reported;

    if (c.moved.empty()) {
      // Refused before anything ran or was written.
      EXPECT_EQ(r.Result, "skipped");
      EXPECT_TRUE(r.Blocked);
      EXPECT_EQ(r.Reason, "profile invalid");
      EXPECT_NE(reported.find("profile field \"EXTRA_VLLM_ARGS\" holds a Hugging Face token"),
                std::string::npos)
          << reported;
      EXPECT_NE(reported.find("VLLM_API_KEY"), std::string::npos) << reported;
      EXPECT_TRUE(h.start.argv.empty());
      EXPECT_TRUE(h.clean.calls.empty());
      for (const auto& rel : kSnapshots) EXPECT_FALSE(sys::PathExists(h.fx.Path(rel))) << rel;
      EXPECT_FALSE(sys::PathExists(env_file));
      continue;
    }
    ASSERT_EQ(r.Result, "started") << reported;
    // The window's command: tmux's whole argument list, the shell line last.
    ASSERT_EQ(h.start.argv.size(), 1u);
    for (const auto& a : h.start.argv[0]) {
      EXPECT_FALSE(installer::ShowsToken(a, {c.token})) << a;
    }
    const std::string line = h.start.argv[0].back();
    EXPECT_NE(line.find("--env-file " + env_file), std::string::npos) << line;
    // Docker's arguments, as the window's shell hands them over.
    testkit::ShellRun ran = testkit::RunShellLine(line, {"docker", "tee"});
    auto docker = ran.ArgsOf("docker");
    ASSERT_TRUE(docker.has_value()) << ran.output;
    for (const auto& a : *docker) EXPECT_FALSE(installer::ShowsToken(a, {c.token})) << a;
    EXPECT_NE(std::find(docker->begin(), docker->end(), "--env-file"), docker->end());
    // The file docker reads, its owner's alone.
    EXPECT_EQ(h.Read(".hf_token.env"), c.moved);
    EXPECT_EQ(sys::FileMode(env_file).value_or(0), 0600u);
    // Each snapshot, masked and its owner's alone; the command as shown.
    for (const auto& rel : kSnapshots) {
      EXPECT_FALSE(installer::ShowsToken(h.Read(rel), {c.token})) << rel;
      EXPECT_EQ(sys::FileMode(h.fx.Path(rel)).value_or(0), 0600u) << rel;
    }
    EXPECT_NE(h.Read("logs/last_launch_command.txt").find(c.shown), std::string::npos)
        << h.Read("logs/last_launch_command.txt");
    EXPECT_EQ(sys::FileMode(h.fx.Path("logs/current.log")).value_or(0), 0600u);
  }
}

TEST(TokenByName, TheStartPlanShowsNoTokenAndRefusesOneInAnArgument) {
  const std::string known = "hf_PlanShownTokenMnBvCxZlKjHgFdSaPoIuY3";
  Host h;
  h.env["HF_TOKEN"] = known;
  installer::RememberEnvTokens(h.Getenv());
  h.fx.ActivateProfile(
      {{"EXTRA_DOCKER_ENVS", "MY_HUB_KEY=" + known}, {"SERVED_MODEL_NAME", known}});
  const StartPlan plan = PlanStart(sys::Context::Background(), h.Options());
  EXPECT_FALSE(plan.Startable);
  EXPECT_EQ(plan.State, "profile invalid");
  // The facts are still gathered, for the status that reads the plan.
  EXPECT_TRUE(plan.DockerChecked);
  EXPECT_TRUE(plan.TmuxChecked);
  std::string shown = plan.Command;
  for (const auto& w : plan.DockerArgs) shown += " " + w;
  for (const auto& w : plan.VLLMArgs) shown += " " + w;
  for (const auto& n : plan.Notes) shown += "\n" + n;
  EXPECT_FALSE(installer::ShowsToken(shown, {known})) << shown;
  EXPECT_NE(shown.find("profile field \"SERVED_MODEL_NAME\" holds a Hugging Face token"),
            std::string::npos)
      << shown;
}

TEST(TokenByName, ARestartRefusesATokenInAnArgumentBeforeItStops) {
  const std::string known = "hf_RestartTokenQaZwSxEdCrFvTgByHnUjMiK4";
  Host h;
  h.env["HF_TOKEN"] = known;
  h.fx.ActivateProfile({{"EXTRA_VLLM_ARGS", "--api-key=" + known}});
  // The server runs: a stop would remove it.
  h.read.results[kPs4] = Ok("4ebb|vllm-test|" + kImage + "|running\n");
  h.read.results[kPs7] = Ok(PsRow("vllm-test", kImage, "running", Published(8000), "true", "8000"));
  ServerWindowRuns(h.read, "vllm-test");
  const RestartReport r = ExecuteRestart(sys::Context::Background(), h.Restart());
  EXPECT_EQ(r.Result, "refused");
  EXPECT_TRUE(r.Blocked);
  EXPECT_FALSE(r.StartReached);
  EXPECT_TRUE(h.clean.calls.empty());
  EXPECT_TRUE(h.start.argv.empty());
  ASSERT_FALSE(r.Notes.empty());
  EXPECT_NE(r.Notes[0].find("profile field \"EXTRA_VLLM_ARGS\" holds a Hugging Face token"),
            std::string::npos);
  EXPECT_FALSE(installer::ShowsToken(sys::Join(r.Notes, "\n"), {known}));
}

// A profile file whose name holds a token would put it into the container's
// label and the window's command: neither a start nor a restart launches it.
TEST(TokenByName, AProfileFileNamedWithATokenIsNeitherStartedNorRestarted) {
  const std::string known = "hf_FileNameTokenPlMkOnJiBhUvGyCtFxDrZe6";
  const std::string unknown = "hf_FileNameNobodyKnowsQaWsEdRfTgYhUjIk7";
  for (const std::string& file : {known + ".env", "my" + unknown + ".env"}) {
    SCOPED_TRACE(file);
    Host h;
    h.env["HF_TOKEN"] = known;
    h.fx.SetMarker(h.fx.WriteProfile({}, file) + "\n");
    const StartReport r = ExecuteStart(sys::Context::Background(), h.Options());
    std::string reported = r.Command + r.Reason;
    for (const auto& n : r.Notes) reported += "\n" + n;
    EXPECT_EQ(r.Result, "skipped");
    EXPECT_EQ(r.Reason, "profile invalid");
    EXPECT_NE(reported.find("the profile's file name"), std::string::npos) << reported;
    EXPECT_FALSE(installer::ShowsToken(reported, {known, unknown})) << reported;
    EXPECT_TRUE(h.start.argv.empty()) << "no window, no label";
    EXPECT_TRUE(h.clean.calls.empty());
    for (const auto& rel : kSnapshots) EXPECT_FALSE(sys::PathExists(h.fx.Path(rel))) << rel;

    // A running server is not stopped for a start that would be refused.
    h.read.results[kPs4] = Ok("4ebb|vllm-test|" + kImage + "|running\n");
    h.read.results[kPs7] =
        Ok(PsRow("vllm-test", kImage, "running", Published(8000), "true", "8000"));
    ServerWindowRuns(h.read, "vllm-test");
    const RestartReport restart = ExecuteRestart(sys::Context::Background(), h.Restart());
    EXPECT_EQ(restart.Result, "refused");
    EXPECT_FALSE(restart.StartReached);
    EXPECT_TRUE(h.clean.calls.empty());
    EXPECT_TRUE(h.start.argv.empty());
    EXPECT_FALSE(installer::ShowsToken(sys::Join(restart.Notes, "\n"), {known, unknown}));
  }
}

// A profile that hands the server the token by name ("-e HF_TOKEN") gets
// the value of this start's environment through the file, or nothing when
// it is unset there: docker never takes it from the server window.
TEST(TokenByName, ATokenNamedWithoutAValueComesFromTheStartsEnvironment) {
  const std::string known = "hf_ByNameTokenZaXsCdVfBgNhMjKlPoIuYtRe8";
  struct Case {
    const char* what;
    std::map<std::string, std::string, std::less<>> env;
    std::string profile_envs;
    std::string moved;  ///< the env file's text; "" for none
  };
  const Case cases[] = {
      {"set", {{"HF_TOKEN", known}}, "HF_TOKEN FOO=bar", "HF_TOKEN=" + known + "\n"},
      {"the older name",
       {{"HUGGING_FACE_HUB_TOKEN", known}},
       "HUGGING_FACE_HUB_TOKEN",
       "HUGGING_FACE_HUB_TOKEN=" + known + "\n"},
      {"another name holding a token",
       {{"MY_HUB_KEY", "x" + known}},
       "MY_HUB_KEY",
       "MY_HUB_KEY=x" + known + "\n"},
      {"unset", {}, "HF_TOKEN FOO=bar", ""},
      {"an ordinary variable by name", {{"FOO", "bar"}}, "FOO", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host h;
    h.env = c.env;
    h.fx.ActivateProfile({{"EXTRA_DOCKER_ENVS", c.profile_envs}});
    ASSERT_EQ(ExecuteStart(sys::Context::Background(), h.Options()).Result, "started");
    ASSERT_EQ(h.start.argv.size(), 1u);
    testkit::ShellRun ran = testkit::RunShellLine(h.start.argv[0].back(), {"docker", "tee"});
    auto docker = ran.ArgsOf("docker");
    ASSERT_TRUE(docker.has_value()) << ran.output;
    for (const auto& a : *docker) EXPECT_FALSE(installer::ShowsToken(a, {known})) << a;
    EXPECT_EQ(h.Read(".hf_token.env"), c.moved);
    // Only an ordinary variable is still named to docker, which takes it
    // from the window.
    const std::string name = c.profile_envs.substr(0, c.profile_envs.find(' '));
    bool named = false;
    for (size_t i = 0; i + 1 < docker->size(); ++i) {
      named = named || ((*docker)[i] == "-e" && (*docker)[i + 1] == name);
    }
    EXPECT_EQ(named, name == "FOO") << sys::Join(*docker, " ");
    EXPECT_EQ(std::find(docker->begin(), docker->end(), "--env-file") != docker->end(),
              !c.moved.empty());
  }
}

TEST(TokenByName, TheEnvFileTeachesItsTokensWhateverTheirName) {
  const std::string in_file = "hf_OnlyInTheEnvFileOlPkMiJnUhBygVtFcRdX5";
  StateFixture fx;
  fx.Write(".hf_token.env", "HUGGINGFACEHUB_API_TOKEN=" + in_file + "\n");
  RememberKnownTokens(fx.Home(), [](std::string_view) { return std::string(); });
  const auto known = installer::KnownTokens();
  EXPECT_NE(std::find(known.begin(), known.end(), in_file), known.end());
}

TEST(TokenByName, AnOlderLogOpenToOthersIsMadeTheOwnersAlone) {
  Host h;
  h.fx.ActivateProfile();
  h.fx.Write("logs/current.log", "earlier output\n");
  ASSERT_EQ(::chmod(h.fx.Path("logs/current.log").c_str(), 0644), 0);
  ASSERT_EQ(ExecuteStart(sys::Context::Background(), h.Options()).Result, "started");
  EXPECT_EQ(sys::FileMode(h.fx.Path("logs/current.log")).value_or(0), 0600u);
  EXPECT_EQ(h.Read("logs/current.log"), "earlier output\n");
}

}  // namespace launch_token_safety_test
}  // namespace
}  // namespace varnex::runtimeops
