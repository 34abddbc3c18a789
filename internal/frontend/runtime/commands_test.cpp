// Each command of the runtime screens, made by the screens' keys from the
// model's runners and probes, hands its operation the options and the
// deadline of its kind: the fakes record every call with the time its
// context had left.

#include "internal/frontend/runtime/commands.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "internal/frontend/runtime/screens_fakes_test.hpp"

namespace varnex::frontend {
namespace {

using namespace runtimeops::testfakes;
using testing::RuntimeModel;

// A model whose fake host runs the profile's container in the server window.
struct Host : RuntimeModel {
  int port = testkit::FreePort();

  explicit Host(config::Config cfg = {}) : RuntimeModel(cfg) {
    HealthyHost(read->script);
    fx.ActivateProfile({{"PORT", std::to_string(port)}});
  }
  void OwnRuntime() {
    read->script.results[kPs7] =
        Ok(PsRow("vllm-test", kImage, "running", Published(port), "true", std::to_string(port)));
    read->script.results[kPs4] = Ok("4ebb95809a97|vllm-test|" + kImage + "|running\n");
    read->script.results[kListWindows] = Ok("0:shell\n1:vllm-server\n");
  }
  void StaleContainer() {
    read->script.results[kPs4] = Ok("4ebb95809a97|vllm-test|" + kImage + "|exited\n");
    read->script.results[kPs7] = Ok(PsRow("vllm-test", kImage, "exited", "", "true"));
  }
  /// Opens the screen of `key` and runs its first command.
  void Open(const std::string& key) {
    auto cmd = Press(key);
    ASSERT_TRUE(cmd);
    Deliver(cmd);
  }
  void Untouched(const testing::CallLog& log, const char* what) const {
    EXPECT_TRUE(log.calls.empty()) << what << ": " << sys::Join(log.calls, "\n");
  }
};

// The calls of `log` from index `from` up to `to`.
testing::CallLog Slice(const testing::CallLog& log, size_t from, size_t to) {
  testing::CallLog out;
  for (size_t i = from; i < to && i < log.calls.size(); ++i) {
    out.calls.push_back(log.calls[i]);
    out.remaining.push_back(log.remaining[i]);
  }
  return out;
}

// The launch watch's looks, from when the server window opened: under the
// watch's own limit; every read before them under the command's deadline.
void ExpectReadsWithin(const testing::CallLog& log, size_t window_opened,
                       std::chrono::seconds command) {
  ASSERT_LT(window_opened, log.calls.size()) << "the launch was watched";
  EXPECT_TRUE(Slice(log, 0, window_opened).AllWithin(command)) << sys::Join(log.calls, "\n");
  EXPECT_TRUE(Slice(log, window_opened, log.calls.size())
                  .AllWithin(std::chrono::duration_cast<std::chrono::seconds>(
                      runtimeops::kLaunchWatchLimit)))
      << sys::Join(log.calls, "\n");
}

bool IsRFC3339UTC(const std::string& s) {
  return std::regex_match(s, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)"));
}

TEST(RuntimeCommands, NowIsUTCToTheSecond) {
  const auto before = std::chrono::system_clock::now();
  const std::string now = nowRFC3339();
  EXPECT_TRUE(IsRFC3339UTC(now)) << now;
  std::tm tm{};
  ASSERT_NE(strptime(now.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr);
  const auto parsed = std::chrono::system_clock::from_time_t(timegm(&tm));
  EXPECT_LE(parsed, std::chrono::system_clock::now());
  EXPECT_GE(parsed, std::chrono::time_point_cast<std::chrono::seconds>(before));
}

TEST(RuntimeCommands, ReadinessAsksTheServerAtTheActiveProfilesPort) {
  testkit::HttpServer server;
  server.Reply("GET", "/health", {.status = 200, .body = ""});
  server.Reply("GET", "/v1/models",
               {.status = 200, .body = R"({"data":[{"id":"Qwen/Qwen3-8B"}]})"});
  server.Start();
  // The program's port is another one: the profile's server is asked.
  Host h(config::Config{.Port = testkit::FreePort()});
  h.fx.ActivateProfile({{"PORT", std::to_string(server.port())}});
  // The server is the profile's own: its container publishes that port.
  const std::string port = std::to_string(server.port());
  h.read->script.results[kPs7] = Ok(PsRow("vllm-test", kImage, "running",
                                          "0.0.0.0:" + port + "->" + port + "/tcp", "true", port));
  h.Open("5");
  ASSERT_TRUE(h.m.readyResult);
  const auto& r = *h.m.readyResult;
  // Each probe within its own part of the check's limit.
  const auto share = std::chrono::duration_cast<std::chrono::seconds>(kReadyTimeout /
                                                                      runtimeops::kReadinessProbes);
  EXPECT_TRUE(h.read->log.AllWithin(share)) << sys::Join(h.read->log.calls, "\n");
  EXPECT_TRUE(r.DockerChecked);
  EXPECT_TRUE(r.TmuxChecked);
  // No port probe of its own: the default one looked at the profile's port,
  // where the server listens.
  EXPECT_TRUE(r.PortChecked);
  EXPECT_TRUE(r.PortBusy);
  EXPECT_TRUE(r.HealthOK);
  EXPECT_EQ(r.ServedModel, "Qwen/Qwen3-8B");
  std::vector<std::string> paths;
  for (const auto& req : server.requests()) paths.push_back(req.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/health", "/v1/models"}));
  EXPECT_EQ(r.State, "running");
  h.Untouched(h.start->log, "start runner");
  h.Untouched(h.cleanup->log, "cleanup runner");
  EXPECT_TRUE(h.ports.asked->empty());
  EXPECT_TRUE(h.health.asked->empty());

  // "r" makes the same command again.
  h.read->log = {};
  h.Deliver(h.Press("r"));
  EXPECT_TRUE(h.read->log.AllWithin(share));
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST(RuntimeCommands, StartPlanReadsAndStartRunsWithTheStartAndCleanupRunners) {
  Host h(config::Config{.Port = testkit::FreePort()});
  h.StaleContainer();
  h.Open("5");
  ASSERT_EQ(h.m.readyResult->State, "ready") << sys::Join(h.m.readyResult->Notes, "\n");

  h.read->log = {};
  h.Deliver(h.Press("enter"));
  ASSERT_TRUE(h.m.startPlan);
  EXPECT_EQ(h.m.startPlan->State, "stale stopped container");
  EXPECT_TRUE(h.read->log.AllWithin(kStartTimeout)) << sys::Join(h.read->log.calls, "\n");
  // The plan only reads.
  h.Untouched(h.start->log, "start runner");
  h.Untouched(h.cleanup->log, "cleanup runner");

  h.read->log = {};
  // Docker forgets the stale container once it is removed.
  h.cleanup->script.on_run = [&h](const std::string&) {
    h.read->script.results[kPs4] = Ok("");
    h.read->script.results[kPs7] = Ok("");
  };
  // The window's docker brings the container up.
  size_t window_opened = 0;
  h.start->script.on_run = [&h, &window_opened](const std::string&) {
    h.read->script.results[kPs4] = Ok("4ebb|vllm-test|img|running\n");
    window_opened = h.read->log.calls.size();
  };
  h.Deliver(h.Press("enter"));
  ASSERT_TRUE(h.m.startReport);
  const auto& report = *h.m.startReport;
  EXPECT_TRUE(report.Started) << sys::Join(report.Notes, "\n");
  EXPECT_TRUE(report.StaleContainerRemoved);
  EXPECT_TRUE(IsRFC3339UTC(report.StartedAt)) << report.StartedAt;
  EXPECT_EQ(h.cleanup->log.calls, std::vector<std::string>{"docker rm -f vllm-test"});
  EXPECT_TRUE(h.cleanup->log.AllWithin(kStartTimeout));
  ASSERT_EQ(h.start->log.calls.size(), 1u) << sys::Join(h.start->log.calls, "\n");
  EXPECT_TRUE(h.start->log.calls[0].starts_with("tmux new-window -t =vllm: -n vllm-server "));
  EXPECT_TRUE(h.start->log.AllWithin(kStartTimeout));
  ExpectReadsWithin(h.read->log, window_opened, kStartTimeout);
  EXPECT_TRUE(h.ports.asked->empty());
  EXPECT_TRUE(h.health.asked->empty());
}

TEST(RuntimeCommands, StopPlanOnlyReadsAndTheStopGetsRunnerProbesAndTime) {
  Host h;
  h.OwnRuntime();
  h.Open("6");
  ASSERT_TRUE(h.m.stopPlan);
  EXPECT_EQ(h.m.stopPlan->State, "running");
  EXPECT_TRUE(h.read->log.AllWithin(kStopTimeout)) << sys::Join(h.read->log.calls, "\n");
  // One plan call: no mutation runner, no probes of the model, no time.
  h.Untouched(h.cleanup->log, "cleanup runner");
  h.Untouched(h.start->log, "start runner");
  EXPECT_TRUE(h.ports.asked->empty());
  EXPECT_TRUE(h.health.asked->empty());

  h.read->log = {};
  h.Deliver(h.Press("enter"));
  ASSERT_TRUE(h.m.stopReport);
  const auto& report = *h.m.stopReport;
  EXPECT_EQ(
      h.cleanup->log.calls,
      (std::vector<std::string>{"docker rm -f vllm-test", "tmux kill-window -t =vllm:=vllm-server"}));
  EXPECT_TRUE(h.cleanup->log.AllWithin(kStopTimeout));
  EXPECT_TRUE(h.read->log.AllWithin(kStopTimeout));
  // The fresh plan and the check after the removals use the model's probe.
  EXPECT_EQ(*h.ports.asked, (std::vector<int>{h.port, h.port}));
  EXPECT_EQ(*h.health.asked,
            std::vector<std::string>{"http://127.0.0.1:" + std::to_string(h.port)});
  EXPECT_TRUE(IsRFC3339UTC(report.StartedAt)) << report.StartedAt;
  EXPECT_EQ(report.ContainerResult, "stopped");
  h.Untouched(h.start->log, "start runner");
}

TEST(RuntimeCommands, StopReCheckIsAFreshPlan) {
  Host h;
  h.Open("6");
  ASSERT_EQ(h.m.stopPlan->State, "not running");
  const size_t reads = h.read->log.calls.size();
  h.Deliver(h.Press("enter"));
  ASSERT_TRUE(h.m.stopPlan);
  EXPECT_EQ(h.read->log.calls.size(), 2 * reads);
  EXPECT_TRUE(h.read->log.AllWithin(kStopTimeout));
  h.Untouched(h.cleanup->log, "cleanup runner");
  EXPECT_TRUE(h.ports.asked->empty());
}

TEST(RuntimeCommands, RestartPreviewIsAStopPlanAndTheRestartStopsThenStarts) {
  Host h;
  h.OwnRuntime();
  h.Open("7");
  ASSERT_TRUE(h.m.restartPlan);
  EXPECT_EQ(h.m.restartPlan->State, "running");
  EXPECT_EQ(h.m.restartPlan->TargetContainer, "vllm-test");
  EXPECT_TRUE(h.read->log.AllWithin(kStopTimeout));
  h.Untouched(h.cleanup->log, "cleanup runner");
  h.Untouched(h.start->log, "start runner");

  h.read->log = {};
  // The container and the window go with the stop.
  h.cleanup->script.on_run = [&h](const std::string&) {
    h.read->script.results[kPs7] = Ok("");
    h.read->script.results[kPs4] = Ok("");
    h.read->script.results[kListWindows] = Ok("0:shell\n");
  };
  // The new window's docker brings the container up again.
  size_t window_opened = 0;
  h.start->script.on_run = [&h, &window_opened](const std::string&) {
    h.read->script.results[kPs4] = Ok("4ebb|vllm-test|img|running\n");
    window_opened = h.read->log.calls.size();
  };
  h.Deliver(h.Press("y"));
  ASSERT_TRUE(h.m.restartReport);
  const auto& report = *h.m.restartReport;
  EXPECT_EQ(report.Result, "restarted") << sys::Join(report.Notes, "\n");
  EXPECT_TRUE(IsRFC3339UTC(report.StartedAt)) << report.StartedAt;
  EXPECT_EQ(
      h.cleanup->log.calls,
      (std::vector<std::string>{"docker rm -f vllm-test", "tmux kill-window -t =vllm:=vllm-server"}));
  ASSERT_EQ(h.start->log.calls.size(), 1u);
  EXPECT_TRUE(h.start->log.calls[0].starts_with("tmux new-window -t =vllm: -n vllm-server "));
  for (const auto* log : {&h.cleanup->log, &h.start->log}) {
    EXPECT_TRUE(log->AllWithin(kRestartTimeout));
  }
  ExpectReadsWithin(h.read->log, window_opened, kRestartTimeout);
  // The restart re-probes no health, and its port probe is the default one.
  EXPECT_TRUE(h.health.asked->empty());
  EXPECT_TRUE(h.ports.asked->empty());
}

}  // namespace
}  // namespace varnex::frontend
