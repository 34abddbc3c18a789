// `varnex api start|restart|stop` run from outside against a real Docker
// engine, with the stand-in model-server image. The engine is the private
// one of scripts/test-realdocker; without it the test is skipped.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>

#include "internal/probe/health.hpp"
#include "internal/probe/port.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/realdocker.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {

using namespace std::chrono_literals;
using testkit::Docker;

// Some note of `notes` holds `part`.
bool NotesSay(const sys::Json& notes, const std::string& part) {
  for (const auto& n : notes) {
    if (n.get<std::string>().find(part) != std::string::npos) return true;
  }
  return false;
}

class ApiRealEngine : public testkit::RealDockerTest {
 protected:
  void SetUp() override {
    RealDockerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    tmux_.emplace();
    name_ = "vllm-rd-api-" + std::to_string(::getpid());
    port_ = testkit::FreePort();
    // The program's PATH: docker and tmux, and what the server window's
    // shell line uses.
    for (const char* tool : {"docker", "tmux", "tee", "sh", "cat"}) {
      auto found = sys::LookPath(tool);
      ASSERT_TRUE(found.ok()) << tool;
      ASSERT_EQ(::symlink(found->c_str(), bin_.Path(tool).c_str()), 0) << tool;
    }
  }

  void TearDown() override {
    if (!name_.empty()) Docker({"rm", "-f", name_});
  }

  /// One run of `varnex api <verb>` (and `flags`) and its one JSON line;
  /// `docker_host` names the engine it is told to use ("" for the private
  /// one).
  sys::Json Api(const std::string& verb, int* status = nullptr, const std::string& docker_host = "",
                const std::vector<std::string>& flags = {}) {
    std::vector<std::string> argv = {"api", verb};
    argv.insert(argv.end(), flags.begin(), flags.end());
    testkit::Outcome o = testkit::RunVarnex(
        argv, fx_.Home(),
        {"PATH=" + bin_.path(), "DOCKER_HOST=" + (docker_host.empty() ? docker_.Host : docker_host),
         "TMUX_TMPDIR=" + tmux_->tmpdir()});
    if (status) *status = o.status;
    EXPECT_EQ(o.err, "") << verb;
    auto lines = sys::Split(o.out, "\n");
    EXPECT_EQ(lines.size(), 2u) << verb << ": " << o.out;
    auto j = sys::ParseJson(lines.empty() ? "" : lines[0]);
    EXPECT_TRUE(j.ok()) << o.out;
    return j.ok() ? *j : sys::Json();
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string ContainerID() const {
    auto r = Docker({"inspect", "-f", "{{.Id}}", name_});
    return r.status == 0 ? std::string(sys::TrimSpace(r.out)) : "";
  }
  std::string Log() const {
    auto text = sys::ReadFile(fx_.Path("logs/current.log"));
    return text.ok() ? *text : std::string();
  }
  bool Serving() const {
    return probe::Health(sys::Context::Background().WithTimeout(5s), URL()).Success;
  }
  // The stand-in as the active profile, started through the API and serving
  // in the window "vllm-server".
  void StartServing() {
    fx_.ActivateProfile({{"IMAGE", docker_.Image},
                         {"CONTAINER_NAME", name_},
                         {"PORT", std::to_string(port_)},
                         {"MODEL", "Qwen/Qwen3-8B"}});
    int status = -1;
    const sys::Json j = Api("start", &status);
    ASSERT_EQ(status, 0) << j;
    ASSERT_EQ(j["data"]["started"], true) << j;
    ASSERT_TRUE(testkit::Eventually([&] { return Serving(); }, 60s)) << "log:\n" << Log();
    ASSERT_FALSE(ContainerID().empty());
    ASSERT_EQ(tmux_->Windows("vllm"), (std::vector<std::string>{"shell", "vllm-server"}));
  }
  // Container `id` still runs and serves in `windows`, and its output still
  // reaches the log through the window.
  void ExpectServesOn(const std::string& id, const std::vector<std::string>& windows) const {
    EXPECT_EQ(tmux_->Windows("vllm"), windows);
    EXPECT_EQ(ContainerID(), id);
    EXPECT_TRUE(Serving());
    EXPECT_EQ(Docker({"inspect", "-f", "{{.State.Running}}", name_}).out, "true\n");
    ASSERT_EQ(Log().find("\"GET /v1/models HTTP/1.1\""), std::string::npos);
    EXPECT_TRUE(probe::Models(sys::Context::Background().WithTimeout(5s), URL()).Success);
    EXPECT_TRUE(testkit::Eventually(
        [&] { return Log().find("\"GET /v1/models HTTP/1.1\"") != std::string::npos; }, 30s))
        << Log();
  }

  // The program's docker is the real one at `real` again: a stop then does
  // what it says, the container gone and only the session's shell window
  // left.
  void ExpectStopsWithTheRealDocker(const std::string& real) {
    ASSERT_EQ(::unlink(bin_.Path("docker").c_str()), 0);
    ASSERT_EQ(::symlink(real.c_str(), bin_.Path("docker").c_str()), 0);
    int status = -1;
    const sys::Json j = Api("stop", &status);
    EXPECT_EQ(status, 0) << j;
    EXPECT_EQ(j["data"]["stopped"], true) << j;
    EXPECT_EQ(ContainerID(), "");
    EXPECT_TRUE(tmux_->Windows("vllm") == std::vector<std::string>{"shell"});
  }

  runtimeops::testfakes::StateFixture fx_;
  testkit::TempDir bin_;
  std::optional<testkit::TmuxServer> tmux_;
  std::string name_;
  int port_ = 0;
};

TEST_F(ApiRealEngine, StartTwiceRestartStopTwice) {
  fx_.ActivateProfile({{"IMAGE", docker_.Image},
                       {"CONTAINER_NAME", name_},
                       {"PORT", std::to_string(port_)},
                       {"MODEL", "Qwen/Qwen3-8B"}});

  int status = -1;
  sys::Json j = Api("start", &status);
  EXPECT_EQ(status, 0) << j;
  EXPECT_EQ(j["ok"], true) << j;
  EXPECT_EQ(j["data"]["started"], true) << j;
  EXPECT_EQ(j["data"]["state"], "ready") << j;
  EXPECT_EQ(j["data"]["port"], port_) << j;
  EXPECT_EQ(j["data"]["container"], name_);
  ASSERT_TRUE(testkit::Eventually(
      [&] { return probe::Health(sys::Context::Background().WithTimeout(5s), URL()).Success; },
      60s))
      << "log:\n"
      << Log() << "\ncontainers:\n"
      << Docker({"ps", "-a"}).out;
  const std::string id = ContainerID();
  ASSERT_FALSE(id.empty());
  const auto windows = tmux_->Windows("vllm");

  j = Api("start", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(j["ok"], true) << j;
  EXPECT_EQ(j["data"]["startable"], false) << j;
  EXPECT_EQ(j["data"]["started"], false) << j;
  EXPECT_EQ(j["data"]["state"], "already-running") << j;
  EXPECT_EQ(ContainerID(), id) << "nothing changed";
  EXPECT_EQ(tmux_->Windows("vllm"), windows);

  j = Api("restart", &status);
  EXPECT_EQ(status, 0) << j;
  EXPECT_EQ(j["ok"], true) << j;
  EXPECT_EQ(j["data"]["state"], "restarted") << j;
  EXPECT_EQ(j["data"]["stopped"], true) << j;
  ASSERT_TRUE(j["data"]["start"].is_object()) << j;
  EXPECT_EQ(j["data"]["start"]["started"], true) << j;
  EXPECT_EQ(j["data"]["start"]["state"], "started") << j;
  EXPECT_NE(ContainerID(), id) << "a new container";

  j = Api("stop", &status);
  EXPECT_EQ(status, 0) << j;
  EXPECT_EQ(j["ok"], true) << j;
  EXPECT_EQ(j["data"]["stopped"], true) << j;
  EXPECT_EQ(j["data"]["freed_runtime"], true) << j;
  EXPECT_EQ(j["data"]["still_serving"], false) << j;
  EXPECT_EQ(ContainerID(), "");
  EXPECT_FALSE(probe::Port(port_).Found) << "the port is free";

  j = Api("stop", &status);
  EXPECT_EQ(status, 0) << j;
  EXPECT_EQ(j["ok"], true) << j;
  EXPECT_EQ(j["data"]["stopped"], false) << j;
}

// Profile b serves (its launch labelled its container with b.env); profile
// a, saved before two profiles could share a container name, asks for b's
// CONTAINER_NAME and port. With a selected through the API, a's stop leaves
// b's server serving in its window and says whose it is and how to stop it;
// once b is selected again, its own stop takes it.
TEST_F(ApiRealEngine, AStopOfAProfileNamedLikeAnothersServerLeavesThatServer) {
  auto profile = [&](const std::string& name) {
    return fx_.WriteProfile({{"PROFILE_NAME", name},
                             {"IMAGE", docker_.Image},
                             {"CONTAINER_NAME", name_},
                             {"PORT", std::to_string(port_)},
                             {"MODEL", "Qwen/Qwen3-8B"}},
                            name + ".env");
  };
  const std::string b = profile("b");
  fx_.SetMarker(b + "\n");
  int status = -1;
  sys::Json j = Api("start", &status);
  ASSERT_EQ(status, 0) << j;
  ASSERT_EQ(j["data"]["started"], true) << j;
  ASSERT_TRUE(testkit::Eventually([&] { return Serving(); }, 60s)) << "log:\n" << Log();
  const std::string id = ContainerID();
  ASSERT_FALSE(id.empty());
  const auto windows = tmux_->Windows("vllm");

  const std::string a = profile("a");
  j = Api("select-profile", &status, "", {"--path", a});
  ASSERT_EQ(status, 0) << j;
  EXPECT_EQ(j["data"]["conflict"], true) << j;
  EXPECT_TRUE(NotesSay(j["data"]["notes"], "held by another profile")) << j;

  j = Api("stop", &status);
  EXPECT_EQ(status, 0) << j;
  EXPECT_EQ(j["ok"], true) << j;
  EXPECT_EQ(j["data"]["stopped"], false) << j;
  EXPECT_EQ(j["data"]["state"], "held-by-another-profile") << j;
  EXPECT_TRUE(NotesSay(j["data"]["notes"], "select its profile b")) << j;
  EXPECT_FALSE(NotesSay(j["data"]["notes"], "Stop complete")) << j;
  ExpectServesOn(id, windows);

  j = Api("select-profile", &status, "", {"--path", b});
  ASSERT_EQ(status, 0) << j;
  j = Api("stop", &status);
  EXPECT_EQ(status, 0) << j;
  EXPECT_EQ(j["data"]["stopped"], true) << j;
  EXPECT_EQ(ContainerID(), "");
}

// The pid of the private engine's dockerd: the one its pidfile, beside its
// socket, names, and only when that process was started for that socket.
// 0 when it cannot be told.
pid_t PrivateDockerd(const std::string& docker_host) {
  const std::string prefix = "unix://";
  if (!docker_host.starts_with(prefix)) return 0;
  const std::string socket = docker_host.substr(prefix.size());
  auto text = sys::ReadFile(sys::DirName(socket) + "/docker.pid");
  if (!text.ok()) return 0;
  const std::string pid(sys::TrimSpace(*text));
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return 0;
  auto cmdline = sys::ReadFile("/proc/" + pid + "/cmdline");
  if (!cmdline.ok()) return 0;
  for (const auto& arg : sys::Split(*cmdline, std::string(1, '\0'))) {
    if (arg == "--host=" + docker_host) return static_cast<pid_t>(std::stol(pid));
  }
  return 0;
}

// Lets a stopped dockerd go on when the test ends, however it ends.
struct Resumes {
  pid_t pid;
  ~Resumes() { ::kill(pid, SIGCONT); }
};

TEST_F(ApiRealEngine, AStartWhoseDockerFellSilentAtItsLaunchIsNotAStart) {
  fx_.ActivateProfile({{"IMAGE", docker_.Image},
                       {"CONTAINER_NAME", name_},
                       {"PORT", std::to_string(port_)},
                       {"MODEL", "Qwen/Qwen3-8B"}});
  const pid_t dockerd = PrivateDockerd(docker_.Host);
  ASSERT_GT(dockerd, 0) << "the private engine's dockerd is not known; no other is touched";
  const Resumes resume{dockerd};
  auto real_docker = sys::LookPath("docker");
  auto real_tmux = sys::LookPath("tmux");
  auto grep = sys::LookPath("grep");
  ASSERT_TRUE(real_docker.ok() && real_tmux.ok() && grep.ok());

  // docker, first on the program's PATH: the daemon stops as the launch
  // reaches it. The run is passed on to the real client, then the daemon
  // stops; a look that comes once the server window is open stops it
  // before it asks, so no look of the launch watch finds it answering,
  // whichever of the two comes first.
  std::string wrapper = R"(#!/bin/sh
if [ "$1" = run ]; then
  @DOCKER@ "$@" &
  client=$!
  kill -STOP @DOCKERD@
  wait "$client"
  exit $?
fi
if @TMUX@ list-windows -t =vllm -F '#{window_name}' 2>/dev/null | @GREP@ -qx vllm-server; then
  kill -STOP @DOCKERD@
fi
exec @DOCKER@ "$@"
)";
  for (const auto& [word, value] :
       {std::pair<std::string, std::string>{"@DOCKER@", sys::ShellQuote(*real_docker)},
        {"@DOCKERD@", std::to_string(dockerd)},
        {"@TMUX@", sys::ShellQuote(*real_tmux)},
        {"@GREP@", sys::ShellQuote(*grep)}}) {
    for (size_t at = wrapper.find(word); at != std::string::npos;
         at = wrapper.find(word, at + value.size())) {
      wrapper.replace(at, word.size(), value);
    }
    ASSERT_EQ(wrapper.find(word), std::string::npos) << wrapper;
  }
  ASSERT_EQ(::unlink(bin_.Path("docker").c_str()), 0);
  ASSERT_TRUE(sys::WriteFileAtomic(bin_.Path("docker"), wrapper, 0755).ok());

  int status = -1;
  const sys::Json j = Api("start", &status);
  EXPECT_EQ(status, 1) << j;
  EXPECT_EQ(j["ok"], false) << j;
  EXPECT_EQ(j["data"]["started"], false) << j;
  const std::string said =
      "Docker did not answer while the launch was watched: docker timed out after 15";
  ASSERT_TRUE(j["error"].is_string()) << j;
  EXPECT_TRUE(j["error"].get<std::string>().starts_with(said)) << j;
  bool sent_note = false;
  for (const auto& n : j["data"]["notes"]) {
    if (n.get<std::string>().find("its window was left open; check Status") != std::string::npos) {
      sent_note = true;
    }
  }
  EXPECT_TRUE(sent_note) << j;
  // The window the command was sent to is left for Status to judge.
  EXPECT_EQ(tmux_->Windows("vllm"), (std::vector<std::string>{"shell", "vllm-server"}));

  ::kill(dockerd, SIGCONT);
  EXPECT_TRUE(testkit::Eventually([] { return Docker({"info"}).status == 0; }, 60s))
      << "the engine answers again";
}

TEST_F(ApiRealEngine, StopAndRestartChangeNothingWhileDockerDoesNotAnswer) {
  StartServing();
  if (HasFatalFailure()) return;
  const std::string id = ContainerID();
  const auto windows = tmux_->Windows("vllm");
  int status = -1;
  sys::Json j;

  // Only these two runs are told a socket that nobody serves.
  testkit::TempDir dead;
  const std::string silent = "unix://" + dead.Path("no-daemon.sock");
  auto said_docker_did_not_answer = [](const sys::Json& notes) {
    for (const auto& n : notes) {
      const std::string text = n.get<std::string>();
      if (text.find("Docker did not answer (Cannot connect to the Docker daemon") !=
          std::string::npos) {
        return true;
      }
    }
    return false;
  };

  j = Api("stop", &status, silent);
  EXPECT_EQ(status, 0) << j;
  EXPECT_EQ(j["ok"], true) << j;
  EXPECT_EQ(j["data"]["stopped"], false) << j;
  EXPECT_EQ(j["data"]["state"], "unknown") << j;
  EXPECT_TRUE(said_docker_did_not_answer(j["data"]["notes"])) << j;

  j = Api("restart", &status, silent);
  EXPECT_EQ(status, 1) << j;
  EXPECT_EQ(j["ok"], false) << j;
  EXPECT_EQ(j["data"]["state"], "refused") << j;
  EXPECT_EQ(j["data"]["reason"], "unknown") << j;
  EXPECT_EQ(j["data"]["start"], nullptr) << j;
  EXPECT_TRUE(said_docker_did_not_answer(j["data"]["notes"])) << j;

  // The window stays, the same container serves on, and its output still
  // reaches the log through the window.
  ExpectServesOn(id, windows);
  if (HasFatalFailure()) return;

  // With Docker back, the stop does what it says.
  j = Api("stop", &status);
  EXPECT_EQ(status, 0) << j;
  EXPECT_EQ(j["data"]["stopped"], true) << j;
  EXPECT_EQ(ContainerID(), "");
}

// The engine's socket gone right before "docker rm -f": a docker in front of
// the real one on the program's PATH sends that command, and every one after
// it, to a socket nobody serves. The stop fails and says so, and the window
// of the server that still runs is left open, so its output still reaches the
// log; the restart stops there too.
TEST_F(ApiRealEngine, AStopWhoseRemovalFailedLeavesTheServerInItsWindow) {
  StartServing();
  if (HasFatalFailure()) return;
  const std::string id = ContainerID();
  const auto windows = tmux_->Windows("vllm");
  int status = -1;
  sys::Json j;

  testkit::TempDir dead;
  const auto real = sys::LookPath("docker");
  ASSERT_TRUE(real.ok());
  const std::string gone = dead.Path("socket-gone");
  ASSERT_EQ(::unlink(bin_.Path("docker").c_str()), 0);
  // Once "rm" is seen, it and every later command meet no daemon.
  const std::string to_dead = "DOCKER_HOST='unix://" + dead.Path("no-daemon.sock") + "' ";
  const std::string wrapper = "#!/bin/sh\nif [ -e '" + gone + "' ] || [ \"$1\" = rm ]; then\n" +
                              "  : > '" + gone + "'\n  " + to_dead + "exec '" + *real +
                              "' \"$@\"\nfi\nexec '" + *real + "' \"$@\"\n";
  bin_.Write("docker", wrapper, 0755);
  const std::string removal_failed = "container removal failed: docker exited with status 1";
  const std::string asked = "Docker did not answer whether the container " + name_ + " still runs";

  j = Api("stop", &status);
  EXPECT_EQ(status, 1) << j;
  EXPECT_EQ(j["ok"], false) << j;
  EXPECT_EQ(j["error"], "stop failed") << j;
  EXPECT_EQ(j["data"]["stopped"], false) << j;
  EXPECT_EQ(j["data"]["freed_runtime"], false) << j;
  EXPECT_TRUE(NotesSay(j["data"]["notes"], removal_failed)) << j;
  EXPECT_TRUE(NotesSay(j["data"]["notes"], asked)) << j;
  EXPECT_FALSE(NotesSay(j["data"]["notes"], "the stop target was removed")) << j;
  EXPECT_EQ(tmux_->Windows("vllm"), windows);

  ASSERT_EQ(::unlink(gone.c_str()), 0);
  j = Api("restart", &status);
  EXPECT_EQ(status, 1) << j;
  EXPECT_EQ(j["ok"], false) << j;
  EXPECT_EQ(j["data"]["state"], "stop-failed") << j;
  EXPECT_EQ(j["data"]["stopped"], false) << j;
  EXPECT_EQ(j["data"]["start"], nullptr) << j;
  EXPECT_TRUE(NotesSay(j["data"]["notes"], asked)) << j;

  // The same container serves on in its window, its output still in the log.
  ExpectServesOn(id, windows);
  if (HasFatalFailure()) return;

  // With the socket back, the stop does what it says.
  ExpectStopsWithTheRealDocker(*real);
}

// "docker info" answers, but the container listing fails: a docker in front
// of the real one on the program's PATH answers "ps" as a daemon that cannot
// list does. The listing was not seen, which is not the same as no
// container: stop and restart change nothing, never answer "stopped", and
// name Docker's error; the server serves on in its window.
TEST_F(ApiRealEngine, StopAndRestartChangeNothingWhenDockerCannotListItsContainers) {
  StartServing();
  if (HasFatalFailure()) return;
  const std::string id = ContainerID();
  const auto windows = tmux_->Windows("vllm");
  const auto real = sys::LookPath("docker");
  ASSERT_TRUE(real.ok());
  ASSERT_EQ(::unlink(bin_.Path("docker").c_str()), 0);
  bin_.Write("docker",
             "#!/bin/sh\nif [ \"$1\" = ps ]; then\n"
             "  echo 'Error response from daemon: listing failed' >&2\n  exit 1\nfi\n"
             "exec '" +
                 *real + "' \"$@\"\n",
             0755);
  const std::string unseen =
      "Docker did not answer (the container listing failed: Error response from daemon: listing "
      "failed)";
  int status = -1;

  sys::Json j = Api("stop", &status);
  EXPECT_EQ(status, 0) << j;
  EXPECT_EQ(j["ok"], true) << j;
  EXPECT_EQ(j["data"]["stopped"], false) << j;
  EXPECT_EQ(j["data"]["freed_runtime"], false) << j;
  EXPECT_EQ(j["data"]["state"], "unknown") << j;
  EXPECT_TRUE(NotesSay(j["data"]["notes"], unseen)) << j;
  EXPECT_FALSE(NotesSay(j["data"]["notes"], "unknown process")) << j;
  EXPECT_EQ(tmux_->Windows("vllm"), windows);

  j = Api("restart", &status);
  EXPECT_EQ(status, 1) << j;
  EXPECT_EQ(j["ok"], false) << j;
  EXPECT_EQ(j["data"]["state"], "refused") << j;
  EXPECT_EQ(j["data"]["stopped"], false) << j;
  EXPECT_EQ(j["data"]["start"], nullptr) << j;
  EXPECT_TRUE(NotesSay(j["data"]["notes"], unseen)) << j;
  EXPECT_FALSE(NotesSay(j["data"]["notes"], "an unknown process")) << j;

  // The same container serves on in its window, its output still in the log.
  ExpectServesOn(id, windows);
  if (HasFatalFailure()) return;

  // With the listing back, the stop does what it says.
  ExpectStopsWithTheRealDocker(*real);
}

}  // namespace
}  // namespace varnex
