/*
 * Checks the wording of the status card against two hand-built statuses, one with nothing running
 * and one healthy. Both are compared as complete bodies, which fixes the order of sections and the
 * blank lines. The finer rules start from the healthy status and change a few fields, so each
 * expected line follows from that change alone. The last test runs the real command, without any
 * runners, to see which port it uses.
 */
#include "internal/frontend/checks/status.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frontend/checks/checks_test_support_test.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace {

using testing::CardBody;

// Only the two HTTP errors and the state are set. The checked flags keep their defaults, which is
// why docker, tmux, the port and the hardware are expected as "not checked".
runtimeops::LiveStatus offline() {
  runtimeops::LiveStatus s;
  s.BaseURL = "http://127.0.0.1:8000";
  s.Port = 8000;
  s.ProfileStatus = "no active profile set";
  s.TmuxTarget = "vllm:vllm-server";
  s.Health.Err = "connection refused";
  s.Models.Err = "connection refused";
  s.State = std::string(runtimeops::kLiveOffline);
  return s;
}

// A healthy server with its profile, container, window, image and two cards in place. Tests take a
// fresh copy and break one part of it.
runtimeops::LiveStatus running() {
  runtimeops::LiveStatus s;
  s.BaseURL = "http://127.0.0.1:8001";
  s.Port = 8001;
  s.PortFromProfile = true;
  s.ActiveProfilePath = "/h/varnex/profiles/generated/p.env";
  s.ProfileFound = true;
  s.ProfileName = "p";
  s.Container = "vllm-p";
  s.Image = "intel/llm-scaler-vllm:1.0";
  s.Model = "/models/org__m";
  s.ProfilePort = "8001";
  s.TPSize = "2";
  s.TmuxTarget = "vllm:vllm-server";
  s.DockerChecked = s.DockerReachable = s.ContainerFound = s.ContainerRunning = true;
  s.TmuxChecked = s.TmuxBinary = s.WindowFound = true;
  s.PortChecked = true;
  s.PortListeners = 2;
  s.Health = {.Success = true, .Status = 200};
  s.LiveModel = "org/m";
  s.Launch.Exists = true;
  // PORT is left out on purpose of the comparison: its row in the last-launch section must then
  // show a dash.
  s.Launch.Values = {{"MODEL", "/models/org__m"}, {"IMAGE", "intel/llm-scaler-vllm:1.0"},
                     {"CONTAINER_NAME", "vllm-p"}};
  s.LogPath = "/h/varnex/logs/current.log";
  s.LogExists = true;
  s.ImageRef = "intel/llm-scaler-vllm:1.0";
  s.ImageChecked = s.ImagePresent = true;
  s.PCIeChecked = true;
  s.PCIe.Devices = {{.ID = "0", .IsB70 = true, .LinkSpeed = "32.0 GT/s PCIe", .LinkWidth = "16",
                     .Verdict = 1},
                    {.ID = "1", .IsB70 = true, .LinkSpeed = "32.0 GT/s PCIe", .LinkWidth = "16",
                     .Verdict = 1}};
  s.State = std::string(runtimeops::kLiveRunning);
  return s;
}

TEST(StatusScreen, NothingRunning) {
  // In the container row the first dash stands for the empty name and the second separates it from
  // the reason.
  EXPECT_EQ(statusBody(offline()),
            (Lines{"Status:   OFFLINE / STOPPED", "", "Endpoint:",
                   "  http://127.0.0.1:8000  (default port)", "", "Profile:",
                   "  no active profile set", "", "Runtime:", "  Container: — — docker not checked",
                   "  tmux vllm:vllm-server: not checked", "  Port 8000: not checked", "",
                   "Health / live model:", "  Health:     offline / not running",
                   "  Live model: none — server offline", "", "Image:", "  (no image configured)",
                   "", "Hardware:", "  not checked", "", "Last launch:",
                   "  no launch snapshot found yet"}));
  EXPECT_EQ(liveStatusState(runtimeops::kLiveOffline.data()), 0);
}

TEST(StatusScreen, HealthyServer) {
  EXPECT_EQ(statusBody(running()),
            (Lines{"Status:   RUNNING", "", "Endpoint:",
                   "  http://127.0.0.1:8001  (from active profile)", "", "Profile:",
                   "  path:      /h/varnex/profiles/generated/p.env", "  name:      p",
                   "  model:     /models/org__m", "  image:     intel/llm-scaler-vllm:1.0",
                   "  container: vllm-p", "  port:      8001", "  TP size:   2", "", "Runtime:",
                   "  Container: vllm-p — running", "  tmux vllm:vllm-server: present",
                   "  Port 8001: 2 listener(s)", "", "Health / live model:",
                   "  Health:     OK (HTTP 200)", "  Live model: org/m", "", "Image:",
                   "  intel/llm-scaler-vllm:1.0 — present", "", "Hardware:",
                   "  GPUs: 2   B70: 2", "  Card 0: 32.0 GT/s PCIe x16 — OK (Gen5)",
                   "  Card 1: 32.0 GT/s PCIe x16 — OK (Gen5)", "", "Last launch:",
                   "  model:     /models/org__m", "  image:     intel/llm-scaler-vllm:1.0",
                   "  container: vllm-p", "  port:      —", "  log:       /h/varnex/logs/current.log"}));
  Model m = testing::CheckModel(200);
  m.statusActive = true;
  m.statusResult = std::make_shared<const runtimeops::LiveStatus>(running());
  // The card is capped at 110 columns even though the model and the call both offer 200.
  EXPECT_EQ(testing::FirstWidth(renderStatus(m, 200)), 110);
  EXPECT_EQ(liveStatusState("running"), 1);
}

TEST(StatusScreen, LineRules) {
  const struct {
    std::string name;
    // Each case changes a healthy status, words it with one line function and compares that single
    // line. The generic lambdas fit because this type fixes their argument.
    std::function<void(runtimeops::LiveStatus&)> change;
    std::function<std::string(const runtimeops::LiveStatus&)> line;
    std::string want;
  } cases[] = {
      {"refusing server", [](auto& s) { s.Health = {.Err = "refused"}; s.State = "starting / not ready"; },
       statusHealthLine, "not responding — refused"},
      {"not ready with a code", [](auto& s) { s.Health = {.Status = 503}; }, statusHealthLine,
       "not ready (HTTP 503)"},
      // What Docker did not list is unknown, with why when it said.
      {"docker unreachable", [](auto& s) { s.DockerReachable = false; }, statusContainerLine,
       "vllm-p — unknown: docker unavailable"},
      {"docker's listing failed",
       [](auto& s) {
         s.DockerReachable = false;
         // The message ends in a terminal control sequence that would clear the screen if it were
         // printed; the expected text keeps the x and drops the sequence.
         s.DockerErr = "the container listing failed: Error response from daemon: x\x1b[2J";
       },
       statusContainerLine,
       "vllm-p — unknown: docker unavailable (the container listing failed: Error response from "
       "daemon: x)"},
      {"stopped container",
       [](auto& s) { s.ContainerRunning = false; s.ContainerState = ""; }, statusContainerLine,
       "vllm-p — exists (stopped)"},
      {"exited container",
       [](auto& s) { s.ContainerRunning = false; s.ContainerState = "exited"; }, statusContainerLine,
       "vllm-p — exists (exited)"},
      {"no container", [](auto& s) { s.ContainerRunning = s.ContainerFound = false; },
       statusContainerLine, "vllm-p — not found"},
      {"outside text drawn plain", [](auto& s) { s.Container = "vllm-\x1b[31mx"; s.DockerChecked = false; },
       statusContainerLine, "vllm-x — docker not checked"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so no change carries over to the next.
    auto s = running();
    c.change(s);
    EXPECT_EQ(c.line(s), c.want) << c.name;
  }

  auto s = running();
  s.Models = {.Err = "timeout"};
  // The name has to be emptied as well, because a known live model is shown before any query
  // error. The bad state then lets the error text through, where offline would replace it.
  s.LiveModel = "";
  s.State = "bad";
  EXPECT_NE(sys::Join(statusBody(s), "\n").find("\n  Live model: query failed — timeout\n"), std::string::npos);
  EXPECT_EQ(liveStatusState("bad"), 3);
  EXPECT_EQ(liveStatusState("starting / not ready"), 2);
  // A state that the mapping does not list falls back to the neutral tone.
  EXPECT_EQ(liveStatusState("anything"), 0);

  s = running();
  s.PCIe.Devices.clear();
  EXPECT_EQ(statusHardwareLines(s), (Lines{"  GPUs: 0   B70: 0", "  no GPUs detected"}));
  // The device list is still empty here, so this also shows that a probe error replaces the "no
  // GPUs detected" line and the counts.
  s.PCIe.Err = "xpu-smi not found on PATH";
  EXPECT_EQ(statusHardwareLines(s), (Lines{"  probe error — xpu-smi not found on PATH"}));

  s = running();
  s.LogExists = false;
  EXPECT_EQ(statusLastLaunchLines(s).back(), "  log:       (no current log yet)");
  // The assignment replaces the whole snapshot, so Exists is no longer set and the error is
  // reached. The log row goes away with it, although the status still has a log path.
  s.Launch = {.Err = "line too long"};
  EXPECT_EQ(statusLastLaunchLines(s), (Lines{"  snapshot unreadable — line too long"}));

  s = running();
  // ImagePresent is still true in this copy; without a check it must not be shown as present.
  s.ImageChecked = false;
  EXPECT_NE(sys::Join(statusBody(s), "\n").find("intel/llm-scaler-vllm:1.0 — status unknown"),
            std::string::npos);
}

// The temporary home holds no active profile, so the configured port 9 is the only source. The
// null PCIe runner leaves the hardware unchecked.
TEST(StatusScreen, CommandUsesTheConfiguredPortWithoutAProfile) {
  testkit::TempDir home;
  // The first call fetches the command's function and the second runs it on this thread, so the
  // message is ready at once. The cast throws if the command returns another message type.
  auto msg = std::any_cast<statusResultMsg>(runStatusCmd(home.path(), nullptr, nullptr, nullptr, 9)
                                                .run()());
  EXPECT_EQ(msg.result.Port, 9);
  EXPECT_FALSE(msg.result.PortFromProfile);
  EXPECT_FALSE(msg.result.PCIeChecked);
}

}  // namespace
}  // namespace varnex::frontend
