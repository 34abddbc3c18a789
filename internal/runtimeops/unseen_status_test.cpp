// One probe of the live status, the readiness check or the start's plan
// hangs: the others are still asked and answer, the hung one is "not checked" with the program that
// did not answer and the time it was given, and the word comes from what was
// checked. A hung call ends the context it was given, as its share running
// out would, at once; only the port scan, which takes no context, really
// waits out its share.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/live_status.hpp"
#include "internal/runtimeops/readiness.hpp"
#include "internal/runtimeops/start.hpp"

namespace varnex::runtimeops {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace unseen_status_test {

using namespace testfakes;
using namespace std::chrono_literals;

// Each probe's share: long enough for every fake that answers, short enough
// for the port scan that hangs to be waited out.
constexpr std::chrono::milliseconds kShare = 1s;
const std::string kBase = "http://127.0.0.1:8000";
const std::string kInspect = "docker image inspect " + kImage;
const std::string kDiscovery = "xpu-smi discovery -j";

// What a hung call says: the runner's time-out text, naming the time its
// context allowed.
sys::CmdResult TimedOut(const sys::Context& ctx, const std::string& name,
                        const std::vector<std::string>& args) {
  sys::CmdResult r;
  r.Command = sys::CommandText(name, args);
  r.ExitCode = -1;
  const auto span = ctx.DeadlineSpan();
  r.Err = name + " timed out after " + sys::FormatSpan(sys::RoundToMillis(span.value_or(0s)));
  return r;
}

// The one command `hang` never answers: it ends the context it was given,
// and so does every later call under that context.
bool Hangs(const sys::Context& ctx, const std::string& hang, const std::string& name,
           const std::vector<std::string>& args) {
  if (!ctx.Done() && sys::CommandText(name, args) != hang) return false;
  ctx.Cancel();
  return true;
}

class HangingRead final : public installer::Runner {
 public:
  HangingRead(const FakeReadRunner& inner, std::string hang) : inner_(inner), hang_(hang) {}
  sys::Result<std::string> Look(std::string_view name) const override { return inner_.Look(name); }
  sys::CmdResult Run(const sys::Context& ctx, const std::string& name,
                     const std::vector<std::string>& args) const override {
    if (Hangs(ctx, hang_, name, args)) return TimedOut(ctx, name, args);
    return inner_.Run(ctx, name, args);
  }

 private:
  const FakeReadRunner& inner_;
  std::string hang_;
};

class HangingImage final : public installer::ImageRunner {
 public:
  HangingImage(const FakeImageRunner& inner, std::string hang) : inner_(inner), hang_(hang) {}
  sys::Result<std::string> Look(std::string_view name) const override { return inner_.Look(name); }
  sys::CmdResult Run(const sys::Context& ctx, const std::string& name,
                     const std::vector<std::string>& args) const override {
    if (Hangs(ctx, hang_, name, args)) return TimedOut(ctx, name, args);
    return inner_.Run(ctx, name, args);
  }
  sys::CmdResult Stream(const sys::Context& ctx, const sys::LineFunc& line, const std::string& name,
                        const std::vector<std::string>& args) const override {
    return inner_.Stream(ctx, line, name, args);
  }

 private:
  const FakeImageRunner& inner_;
  std::string hang_;
};

class HangingProbe final : public probe::Runner {
 public:
  HangingProbe(const FakeProbeRunner& inner, std::string hang) : inner_(inner), hang_(hang) {}
  sys::CmdResult Run(const sys::Context& ctx, const std::string& name,
                     const std::vector<std::string>& args) const override {
    if (Hangs(ctx, hang_, name, args)) return TimedOut(ctx, name, args);
    return inner_.Run(ctx, name, args);
  }

 private:
  const FakeProbeRunner& inner_;
  std::string hang_;
};

// A server check that answers `answer`, or never does when `hangs`.
probe::CheckFunc Check(probe::Result answer, bool hangs) {
  return [answer, hangs](const sys::Context& ctx, const std::string&) {
    if (!hangs) return answer;
    ctx.Cancel();
    probe::Result r;
    r.Err = "context canceled";
    return r;
  };
}

/// The probe that hangs, by the name its not-checked reason is kept under.
enum class Hung {
  kDockerInfo,
  kDockerPs,
  kImage,
  kTmuxLs,
  kTmuxWindows,
  kHealth,
  kModels,
  kPort,
  kXpuSmi
};

/// A host with the profile "test" and what runs of it.
struct Host {
  explicit Host(bool serving, Hung hung)
      : serving(serving),
        hung(hung),
        read_hang(hung == Hung::kDockerInfo    ? kDockerInfo
                  : hung == Hung::kDockerPs    ? kPs4
                  : hung == Hung::kTmuxLs      ? kTmuxLs
                  : hung == Hung::kTmuxWindows ? kListWindows
                                               : ""),
        read(fake_read, read_hang),
        image(fake_image, hung == Hung::kImage ? kInspect : ""),
        pcie(fake_pcie, hung == Hung::kXpuSmi ? kDiscovery : "") {
    fx.ActivateProfile();
    HealthyHost(fake_read);
    if (serving) {
      fake_read.results[kPs4] = Ok("4ebb|vllm-test|" + kImage + "|running\n");
      ServerWindowRuns(fake_read, "vllm-test");
    }
    fake_image.results[kInspect] = Ok("[{\"Id\":\"sha256:9476\"}]\n");
    fake_pcie.results[kDiscovery] = Ok(R"({"device_list":[]})");
  }
  ~Host() { whole.Cancel(); }  // a hung port scan ends with its row

  probe::PortFunc Port() const {
    if (hung != Hung::kPort) return FakePorts{.listeners = serving ? 1 : 0}.Func();
    // The scan takes no context of its own: it is held until the pass's
    // ends, at the end of the row.
    return [held = whole](int port) {
      held.Wait();
      probe::PortResult r;
      r.Port = port;
      return r;
    };
  }
  probe::CheckFunc Health() const {
    return Check(serving ? Answered(200) : NoAnswer(), hung == Hung::kHealth);
  }
  probe::CheckFunc Models() const {
    return Check(serving ? Answered(200, "Qwen/Qwen3-8B") : NoAnswer(), hung == Hung::kModels);
  }

  bool serving;
  Hung hung;
  StateFixture fx;
  FakeReadRunner fake_read;
  std::string read_hang;
  HangingRead read;
  FakeImageRunner fake_image;
  HangingImage image;
  FakeProbeRunner fake_pcie;
  HangingProbe pcie;
  /// The limit of the whole pass.
  sys::Context whole = sys::Context::Background().WithTimeout(2min);
};

struct HungCase {
  const char* what;
  Hung hung;
  std::string field;  ///< where the reason is kept: "docker", "tmux", "port", ...
  std::string why;
  /// The words of the live status and of the readiness check, with the
  /// profile's server serving and with nothing running; "" where the probe
  /// is not one of the check's.
  std::string status_serving, status_idle, ready_serving, ready_idle;
};

const std::string kDockerWhy = "docker did not answer in 1s";
const std::string kTmuxWhy = "tmux did not answer in 1s";

std::vector<HungCase> Cases() {
  return {
      {"docker info", Hung::kDockerInfo, "docker", kDockerWhy, "running", "unknown", "running",
       "docker unavailable"},
      {"docker ps", Hung::kDockerPs, "docker", kDockerWhy, "running", "unknown", "running",
       "docker unavailable"},
      {"docker image inspect", Hung::kImage, "image", kDockerWhy, "running", "offline / stopped",
       "", ""},
      {"tmux ls", Hung::kTmuxLs, "tmux", kTmuxWhy, "running", "unknown", "running", "unknown"},
      {"tmux list-windows", Hung::kTmuxWindows, "tmux", kTmuxWhy, "running", "unknown", "running",
       "unknown"},
      {"the health request", Hung::kHealth, "health", kBase + "/health did not answer in 1s",
       "unknown", "offline / stopped", "running", "unknown"},
      {"the model list", Hung::kModels, "models", kBase + "/v1/models did not answer in 1s",
       "unknown", "offline / stopped", "running", "ready"},
      {"the port scan", Hung::kPort, "port", "the port scan did not finish in 1s", "running",
       "unknown", "running", "unknown"},
      {"xpu-smi discovery", Hung::kXpuSmi, "pcie", "xpu-smi did not answer in 1s", "running",
       "offline / stopped", "", ""},
  };
}

// Only the hung probe's reason is set.
std::map<std::string, std::string> Reasons(const std::map<std::string, std::string>& all) {
  std::map<std::string, std::string> set;
  for (const auto& [field, why] : all) {
    if (!why.empty()) set[field] = why;
  }
  return set;
}

TEST(UnseenStatus, AHungProbeIsNotCheckedAndTheOthersAnswer) {
  for (const HungCase& c : Cases()) {
    for (const bool serving : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (serving ? ", server serving" : ", nothing running"));
      Host host(serving, c.hung);
      const LiveStatus s = GatherLiveStatus(host.whole, LiveStatusOptions{.Home = host.fx.Home(),
                                                                          .Read = &host.read,
                                                                          .Image = &host.image,
                                                                          .PCIe = &host.pcie,
                                                                          .Port = host.Port(),
                                                                          .Health = host.Health(),
                                                                          .Models = host.Models(),
                                                                          .DefaultPort = 8000,
                                                                          .ProbeShare = kShare});
      EXPECT_EQ(Reasons({{"port", s.PortNotChecked},
                         {"docker", s.DockerNotChecked},
                         {"tmux", s.TmuxNotChecked},
                         {"health", s.HealthNotChecked},
                         {"models", s.ModelsNotChecked},
                         {"image", s.ImageNotChecked},
                         {"pcie", s.PCIeNotChecked}}),
                (std::map<std::string, std::string>{{c.field, c.why}}));
      EXPECT_EQ(s.State, serving ? c.status_serving : c.status_idle);
      // The others were asked and answered.
      const auto answered = [&c](const char* field) { return c.field != field; };
      if (answered("docker")) {
        EXPECT_EQ(s.ContainerRunning, serving);
        EXPECT_TRUE(s.DockerReachable);
        if (answered("image")) {
          EXPECT_TRUE(s.ImageChecked && s.ImagePresent);
        }
      }
      if (answered("tmux")) {
        EXPECT_EQ(s.WindowFound, serving);
        EXPECT_TRUE(s.TmuxErr.empty()) << s.TmuxErr;
      }
      if (answered("port")) {
        EXPECT_TRUE(s.PortChecked);
        EXPECT_EQ(s.PortListeners, serving ? 1 : 0);
      }
      if (answered("health")) {
        EXPECT_EQ(s.Health.Success, serving);
        EXPECT_EQ(s.Health.Err.empty(), serving);
      }
      if (answered("models")) {
        EXPECT_EQ(s.LiveModel, serving ? "Qwen/Qwen3-8B" : "");
      }
      if (answered("pcie")) {
        EXPECT_TRUE(s.PCIeChecked && s.PCIe.Success);
      }
    }
  }
}

TEST(UnseenStatus, AHungProbeOfTheReadinessCheckIsNotChecked) {
  for (const HungCase& c : Cases()) {
    if (c.ready_serving.empty()) continue;
    for (const bool serving : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (serving ? ", server serving" : ", nothing running"));
      Host host(serving, c.hung);
      const Readiness r = GatherReadiness(host.whole, host.fx.Home(), &host.read, host.Port(),
                                          host.Health(), host.Models(), kBase, kShare);
      EXPECT_EQ(Reasons({{"port", r.PortNotChecked},
                         {"docker", r.DockerNotChecked},
                         {"tmux", r.TmuxNotChecked},
                         {"health", r.HealthNotChecked},
                         {"models", r.ModelsNotChecked}}),
                (std::map<std::string, std::string>{{c.field, c.why}}));
      EXPECT_EQ(r.State, serving ? c.ready_serving : c.ready_idle);
      const auto answered = [&c](const char* field) { return c.field != field; };
      if (answered("docker")) {
        EXPECT_EQ(r.ContainerRunning, serving);
        EXPECT_TRUE(r.DockerReachable);
      }
      if (answered("tmux")) {
        EXPECT_TRUE(r.TmuxAvailable && r.TmuxSession);
        EXPECT_EQ(r.WindowFound, serving);
      }
      if (answered("port")) {
        EXPECT_TRUE(r.PortChecked);
        EXPECT_EQ(r.PortBusy, serving);
      }
      if (answered("health")) {
        EXPECT_EQ(r.HealthOK, serving);
      }
      if (answered("models")) {
        EXPECT_EQ(r.ServedModel, serving ? "Qwen/Qwen3-8B" : "");
      }
      // A note says what was not checked where it kept a start from going
      // ahead; a reason that did not change the word needs none.
      if (!serving && r.State != "ready") {
        ASSERT_FALSE(r.Notes.empty());
        EXPECT_NE(r.Notes.back().find(c.why), std::string::npos) << r.Notes.back();
      }
    }
  }
}

// The start asks for the host facts before Docker, under the start's one
// limit: an xpu-smi stuck on a wedged card uses up its own share, Docker still
// answers in its own, and the start goes ahead the way Docker answered,
// neither blamed on Docker nor sent through its group.
TEST(UnseenStatus, AStuckCardLeavesTheStartItsDocker) {
  StateFixture fx;
  fx.ActivateProfile();
  FakeReadRunner fake_read;
  HealthyHost(fake_read);
  fake_read.missing.erase("xpu-smi");
  HangingRead read(fake_read, kDiscovery);
  FakeStartRunner start;
  FakeCleanupRunner clean;
  const StartReport r = ExecuteStart(sys::Context::Background().WithTimeout(64s),
                                     StartOptions{.Home = fx.Home(),
                                                  .Read = &read,
                                                  .Port = FakePorts{}.Func(),
                                                  .Mut = &start,
                                                  .Clean = &clean,
                                                  .Now = "2026-01-05T10:00:00Z",
                                                  .Getenv = [](std::string_view) { return ""; },
                                                  .LaunchWatch = 0ms});
  EXPECT_EQ(r.Result, "started") << sys::Join(r.Notes, "\n");
  EXPECT_FALSE(r.Blocked) << r.Reason;
  // Docker was asked after the cards, and answered directly.
  const auto& calls = fake_read.calls;
  const auto asked = [&calls](const std::string& cmd) {
    return std::find(calls.begin(), calls.end(), cmd) != calls.end();
  };
  EXPECT_TRUE(asked(kDockerInfo));
  EXPECT_FALSE(asked(kSgDockerInfo));
  // Docker answered directly, so the line runs docker directly, with the
  // render group the host facts found after the cards.
  EXPECT_TRUE(r.Command.starts_with("docker run ")) << r.Command;
  EXPECT_TRUE(sys::Contains(r.Command, "--group-add 993")) << r.Command;
}

}  // namespace unseen_status_test
}  // namespace
}  // namespace varnex::runtimeops
