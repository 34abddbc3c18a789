// A Hugging Face token under another variable name, driven from outside: the
// built program hands it to docker only through its 0600 file, and the log
// tail never shows a token the server printed, even once the program no
// longer knows it.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace token_name_e2e_test {

const std::string kToken = "hf_Q7xE2eTokenUnderAnotherNameKqLwMeNrOt";

std::string ProfileText(const std::string& name, const std::string& port,
                        const std::string& extra = "") {
  return "PROFILE_NAME=\"" + name +
         "\"\nMODEL=\"Qwen/Qwen3-8B\"\nIMAGE=\"intel/llm-scaler-vllm:0.14.0-b8.3.1\"\n"
         "CONTAINER_NAME=\"vllm-" +
         name + "\"\nPORT=\"" + port +
         "\"\nTP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\nMAX_MODEL_LEN=\"8192\"\n"
         "MAX_BATCHED_TOKENS=\"8192\"\nGPU_MEMORY_UTILIZATION=\"0.9\"\n" +
         extra;
}

// The pieces of the token a screen or file could show: any 8 characters.
bool ShowsPiece(const std::string& text) {
  for (size_t i = 0; i + 8 <= kToken.size(); i++) {
    if (text.find(kToken.substr(i, 8)) != std::string::npos) return true;
  }
  return false;
}

testkit::VarnexPane::Options Small(const testkit::ProgramTmux& tmux) {
  testkit::VarnexPane::Options o;
  o.width = 80;
  o.height = 24;
  o.env = {tmux.Env()};
  return o;
}

// A host with a fake Docker engine, two cards and the real tmux on a socket
// of its own; the program's API runs and its interface share it.
class TokenName : public ::testing::Test {
 protected:
  TokenName() : pane(Small(tmux)), docker(pane.path(), pane.home().Path("docker-state")) {
    for (const char* tool : {"tmux", "tee", "rm"}) pane.path().LinkSystem(tool);
    testkit::AddFakeXpuSmi(pane.path());
    docker.AddImage("intel/llm-scaler-vllm:0.14.0-b8.3.1");
  }
  std::string State(const std::string& rel = "") const {
    return pane.home().Path(rel.empty() ? "varnex" : "varnex/" + rel);
  }
  // One API verb; what it printed. `token` sets HF_TOKEN for it.
  std::string Api(const std::vector<std::string>& args, bool token) {
    std::vector<std::string> argv = {"api"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"PATH=" + pane.path().bin(), tmux.Env(),
                                    "VARNEX_FAKE_LOG=" + pane.path().log_dir()};
    if (token) env.push_back("HF_TOKEN=" + kToken);
    testkit::Outcome o = testkit::RunVarnex(argv, pane.home().path(), env);
    return o.out + o.err;
  }

  testkit::ProgramTmux tmux;
  testkit::VarnexPane pane;
  testkit::FakeDocker docker;
};

TEST_F(TokenName, UnderAnotherNameItReachesNoArgumentAndNoFileButItsOwn) {
  const std::string port = std::to_string(testkit::FreePort());
  const std::string profile = pane.home().Write(
      "varnex/profiles/a.env",
      ProfileText("a", port, "EXTRA_DOCKER_ENVS=\"HUGGINGFACEHUB_API_TOKEN=" + kToken + "\"\n"));
  std::string printed = Api({"select-profile", "--path", profile}, true);
  printed += Api({"start"}, true);
  EXPECT_EQ(tmux.Windows(), (std::vector<std::string>{"shell", "vllm-server"})) << printed;
  EXPECT_NE(printed.find("\"started\":true"), std::string::npos) << printed;
  EXPECT_FALSE(ShowsPiece(printed)) << printed;

  // The window's command names the file, never the value.
  auto pane_cmd =
      tmux.Run({"list-panes", "-t", "=vllm:=vllm-server", "-F", "#{pane_start_command}"});
  ASSERT_TRUE(pane_cmd);
  EXPECT_NE(pane_cmd->find("--env-file"), std::string::npos) << *pane_cmd;
  EXPECT_FALSE(ShowsPiece(*pane_cmd)) << *pane_cmd;
  // Docker's argument lists, the server's among them.
  ASSERT_TRUE(testkit::Eventually([&] { return !docker.Calls("run").empty(); }));
  for (const auto& call : docker.Calls()) {
    const std::string argv = sys::Join(call.argv, " ");
    EXPECT_FALSE(ShowsPiece(argv)) << argv;
  }
  for (const auto& line : pane.path().Journal()) EXPECT_FALSE(ShowsPiece(line)) << line;

  // The file docker reads holds it, for its owner alone; the profile holds
  // it as the user wrote it; no other file under the state root does.
  const std::string env_file = State(".hf_token.env");
  EXPECT_EQ(sys::ReadFile(env_file).value_or(""), "HUGGINGFACEHUB_API_TOKEN=" + kToken + "\n");
  EXPECT_EQ(sys::FileMode(env_file).value_or(0), 0600u);
  for (const auto& [name, content] : testkit::FilesBelow(State())) {
    if (name == ".hf_token.env" || name == "profiles/a.env") continue;
    EXPECT_FALSE(ShowsPiece(content)) << name;
  }
  for (const char* rel : {"logs/last_launch.env", "logs/last_launch_command.txt",
                          "logs/last_launch_profile_path.txt", "logs/current.log"}) {
    EXPECT_EQ(sys::FileMode(State(rel)).value_or(0), 0600u) << rel;
  }
  EXPECT_NE(sys::ReadFile(State("logs/last_launch_command.txt"))
                .value_or("")
                .find("-e 'HUGGINGFACEHUB_API_TOKEN=[redacted]'"),
            std::string::npos);
}

TEST_F(TokenName, TheTailShowsNoTokenTheServerPrintedOnceItIsNoLongerKnown) {
  const std::string port = std::to_string(testkit::FreePort());
  const std::string a = pane.home().Write(
      "varnex/profiles/a.env",
      ProfileText("a", port, "EXTRA_DOCKER_ENVS=\"HUGGINGFACEHUB_API_TOKEN=" + kToken + "\"\n"));
  const std::string b = pane.home().Write("varnex/profiles/b.env",
                                          ProfileText("b", std::to_string(testkit::FreePort())));
  std::string printed = Api({"select-profile", "--path", a}, true);
  printed += Api({"start"}, true);
  ASSERT_EQ(tmux.Windows(), (std::vector<std::string>{"shell", "vllm-server"})) << printed;
  // The server prints what it was given, as vLLM does at its start.
  {
    const std::string log = State("logs/current.log");
    std::string text = sys::ReadFile(log).value_or("");
    text += "INFO non-default args: {'model': 'Qwen/Qwen3-8B', 'hf_token': '" + kToken + "'}\n";
    text += "WARNING hf_transfer is not installed; token=" + kToken + "\n";
    ASSERT_TRUE(sys::WriteFileAtomic(log, text, 0600).ok());
  }
  // Another profile started, with HF_TOKEN unset: nothing the program reads
  // holds the token any more.
  printed += Api({"stop"}, true);
  printed += Api({"select-profile", "--path", b}, false);
  printed += Api({"start"}, false);
  ASSERT_FALSE(sys::PathExists(State(".hf_token.env"))) << printed;
  ASSERT_TRUE(testkit::Eventually([&] {
    return docker.Containers() == std::vector<std::string>{"vllm-b"};
  })) << printed;

  pane.Start();
  ASSERT_TRUE(pane.WaitFor("Select active model profile")) << pane.Screen() << pane.Stderr();
  pane.Keys({"9"});
  ASSERT_TRUE(pane.WaitFor("hf_transfer is not installed")) << pane.Screen();
  const std::string screen = pane.Screen();
  EXPECT_FALSE(ShowsPiece(screen)) << screen;
  EXPECT_NE(screen.find("'[redacted]'}"), std::string::npos) << screen;
  EXPECT_NE(screen.find("token=[redacted]"), std::string::npos) << screen;
}

// With HF_TOKEN set for the program, and a token under a name of the user's
// own, the tmux server "api start" starts and every pane in it hold neither.
TEST_F(TokenName, TheTmuxServerTheProgramStartsHoldsNoToken) {
  const std::string own = "hf_Q7xE2eOwnNameTokenPqRsTuVwXyZaBcDeFg";
  const std::string port = std::to_string(testkit::FreePort());
  const std::string profile = pane.home().Write(
      "varnex/profiles/a.env", ProfileText("a", port, "EXTRA_DOCKER_ENVS=\"HF_TOKEN\"\n"));
  std::vector<std::string> env = {"PATH=" + pane.path().bin(), tmux.Env(),
                                  "VARNEX_FAKE_LOG=" + pane.path().log_dir(), "HF_TOKEN=" + kToken,
                                  "MY_HUB_KEY=" + own};
  std::string printed;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"api", "select-profile", "--path", profile},
        std::vector<std::string>{"api", "start"}}) {
    const testkit::Outcome o = testkit::RunVarnex(args, pane.home().path(), env);
    printed += o.out + o.err;
  }
  ASSERT_EQ(tmux.Windows(), (std::vector<std::string>{"shell", "vllm-server"})) << printed;
  auto shows = [&own](const std::string& text) {
    return ShowsPiece(text) || text.find(own.substr(3, 20)) != std::string::npos;
  };
  const auto global = tmux.Run({"show-environment", "-g"});
  ASSERT_TRUE(global.has_value());
  EXPECT_FALSE(shows(*global)) << *global;
  EXPECT_EQ(("\n" + *global).find("\nHF_TOKEN="), std::string::npos) << *global;
  const auto pids = tmux.Run({"list-panes", "-a", "-F", "#{pane_pid}"});
  ASSERT_TRUE(pids.has_value());
  int panes = 0;
  for (const auto& pid : sys::Fields(*pids)) {
    std::string environ = sys::ReadFile("/proc/" + pid + "/environ").value_or("");
    std::replace(environ.begin(), environ.end(), '\0', '\n');
    ++panes;
    EXPECT_FALSE(environ.empty()) << pid;
    EXPECT_FALSE(shows(environ)) << pid << ":\n" << environ;
    EXPECT_EQ(("\n" + environ).find("\nHF_TOKEN="), std::string::npos) << pid << ":\n" << environ;
  }
  EXPECT_EQ(panes, 2);
  // The server is handed the token through its file alone.
  EXPECT_EQ(sys::ReadFile(State(".hf_token.env")).value_or(""), "HF_TOKEN=" + kToken + "\n");
}

// The log tail at 80x24 hides a token the server printed after "%3D" (and
// after every other character a URL, a header or JSON puts there), although
// the program does not know it.
TEST_F(TokenName, TheTailHidesATokenWhateverStandsBeforeIt) {
  pane.home().Write("varnex/logs/current.log", "INFO GET /api?access_token%3D" + kToken +
                                                   " 401\n"
                                                   "INFO Authorization: Bearer%20" +
                                                   kToken +
                                                   "\n"
                                                   "INFO {\"auth\": \"token\\u003d" +
                                                   kToken +
                                                   "\"}\n"
                                                   "INFO q=%22" +
                                                   kToken + "%22 0" + kToken +
                                                   "\n"
                                                   "INFO hf_transfer enabled\n");
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("Select active model profile")) << pane.Screen() << pane.Stderr();
  pane.Keys({"9"});
  ASSERT_TRUE(pane.WaitFor("hf_transfer enabled")) << pane.Screen();
  const std::string screen = pane.Screen();
  EXPECT_FALSE(ShowsPiece(screen)) << screen;
  EXPECT_NE(screen.find("access_token%3D[redacted] 401"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Bearer%20[redacted]"), std::string::npos) << screen;
}

}  // namespace token_name_e2e_test
}  // namespace
}  // namespace varnex
