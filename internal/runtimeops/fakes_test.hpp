#pragma once

// Test doubles shared by the runtime operations' tests: scripted runners
// that record what they were asked to run, and a state root with a profile.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/installer/launch/launch.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/probe/health.hpp"
#include "internal/probe/port.hpp"
#include "internal/probe/runner.hpp"
#include "internal/runtimeops/start_runner.hpp"
#include "internal/sys/runner.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"

namespace varnex::runtimeops::testfakes {

inline sys::CmdResult Ok(std::string out = "") {
  sys::CmdResult r;
  r.Success = true;
  r.ExitCode = 0;
  r.Stdout = std::move(out);
  return r;
}

inline sys::CmdResult Fail(int code = 1, std::string err = "", std::string stderr_text = "") {
  sys::CmdResult r;
  r.ExitCode = code;
  r.Err = std::move(err);
  r.Stderr = std::move(stderr_text);
  return r;
}

/// Answers by command text ("program arg arg"); unknown commands fail with
/// status 1. Every Run is recorded, Look calls too.
class ScriptedRunner {
 public:
  std::set<std::string> missing;                  ///< programs Look does not find
  std::map<std::string, sys::CmdResult> results;  ///< by command text
  sys::CmdResult fallback = Fail(1, "exited with status 1");
  mutable std::vector<std::string> calls;
  /// Called with the command text after a run is recorded (to change a fake
  /// host the way the command would).
  std::function<void(const std::string&)> on_run;

  sys::Result<std::string> DoLook(std::string_view name) const {
    if (missing.count(std::string(name))) {
      return sys::Error("exec: " + sys::Quote(name) + ": executable file not found in $PATH");
    }
    return "/usr/bin/" + std::string(name);
  }
  sys::CmdResult DoRun(const std::string& name, const std::vector<std::string>& args) const {
    std::string text = sys::CommandText(name, args);
    calls.push_back(text);
    auto it = results.find(text);
    sys::CmdResult r = it == results.end() ? fallback : it->second;
    if (it == results.end() && !r.Success && r.Stderr.empty() && name == "tmux" && !args.empty()) {
      // An unscripted tmux listing fails as tmux does when there is nothing
      // to list: a listing that fails otherwise is scripted as such.
      if (args[0] == "ls") r.Stderr = "no server running on /tmp/tmux-0/default\n";
      if (args[0] == "list-windows" || args[0] == "has-session") {
        r.Stderr = "can't find session: vllm\n";
      }
    }
    r.Command = text;
    if (on_run) on_run(text);
    return r;
  }
};

class FakeReadRunner final : public installer::Runner, public ScriptedRunner {
 public:
  sys::Result<std::string> Look(std::string_view name) const override { return DoLook(name); }
  sys::CmdResult Run(const sys::Context&, const std::string& name,
                     const std::vector<std::string>& args) const override {
    return DoRun(name, args);
  }
};

class FakeCleanupRunner final : public uninstaller::CleanupRunner, public ScriptedRunner {
 public:
  FakeCleanupRunner() { fallback = Ok(); }
  sys::Result<std::string> Look(std::string_view name) const override { return DoLook(name); }
  sys::CmdResult Run(const sys::Context&, const std::string& name,
                     const std::vector<std::string>& args) const override {
    return DoRun(name, args);
  }
};

class FakeStartRunner final : public StartRunner, public ScriptedRunner {
 public:
  FakeStartRunner() { fallback = Ok(); }
  /// The argument vectors of every Run, in order.
  mutable std::vector<std::vector<std::string>> argv;
  sys::Result<std::string> Look(std::string_view name) const override { return DoLook(name); }
  sys::CmdResult Run(const sys::Context&, const std::string& name,
                     const std::vector<std::string>& args) const override {
    argv.push_back(args);
    return DoRun(name, args);
  }
};

class FakeProbeRunner final : public probe::Runner, public ScriptedRunner {
 public:
  sys::CmdResult Run(const sys::Context&, const std::string& name,
                     const std::vector<std::string>& args) const override {
    return DoRun(name, args);
  }
};

class FakeImageRunner final : public installer::ImageRunner, public ScriptedRunner {
 public:
  sys::Result<std::string> Look(std::string_view name) const override { return DoLook(name); }
  sys::CmdResult Run(const sys::Context&, const std::string& name,
                     const std::vector<std::string>& args) const override {
    sys::CmdResult r = DoRun(name, args);
    // An inspect the test did not script fails as the engine answers for an
    // image it does not have.
    if (!r.Success && r.Stderr.empty() && args.size() >= 3 && args[0] == "image" &&
        args[1] == "inspect" && !results.count(sys::CommandText(name, args))) {
      r.Stderr = "Error response from daemon: No such image: " + args[2] + "\n";
    }
    return r;
  }
  sys::CmdResult Stream(const sys::Context&, const sys::LineFunc&, const std::string& name,
                        const std::vector<std::string>& args) const override {
    return DoRun(name, args);
  }
};

/// Command texts of the read-only queries.
inline const std::string kDockerInfo = "docker info";
inline const std::string kSgDockerInfo = "sg docker -c docker info";
inline const std::string kPs7 =
    "docker ps -a --format " + std::string(installer::kOwnedContainerListFormat);
inline const std::string kPs4 =
    "docker ps -a --format " + std::string(installer::kContainerListFormat);
inline const std::string kTmuxLs = "tmux ls";
inline const std::string kListWindows =
    "tmux list-windows -t =vllm -F " + std::string(installer::kWindowListFormat);

/// The command the server window was opened with, as tmux lists it.
inline const std::string kPaneCommand =
    "tmux list-panes -t =vllm:=vllm-server -F " + std::string(installer::kPaneStartCommandFormat);

/// The server window is open (`windows` is the session's listing) and runs
/// the launch of `container`: tmux gives the command it was opened with.
inline void ServerWindowRuns(FakeReadRunner& r, const std::string& container,
                             const std::string& windows = "0:shell\n1:vllm-server\n") {
  r.results[kListWindows] = Ok(windows);
  r.results[kPaneCommand] =
      Ok("\"cd '/home/u/varnex' && docker run --name " + container + " img\"\n");
}

/// One line of the seven-field listing as the engine prints it.
inline std::string PsRow(const std::string& name, const std::string& image,
                         const std::string& state, const std::string& ports = "",
                         const std::string& managed = "", const std::string& label_port = "") {
  return "4ebb95809a97|" + name + "|" + image + "|" + state + "|" + ports + "|" + managed + "|" +
         label_port + "\n";
}

/// The ports column of a container publishing `port` on both address families.
inline std::string Published(int port) {
  const std::string p = std::to_string(port);
  return "0.0.0.0:" + p + "->" + p + "/tcp, [::]:" + p + "->" + p + "/tcp";
}

inline const std::string kImage = "intel/llm-scaler-vllm:0.14.0-b8.3.1";

/// What the docker client prints when its socket has no daemon behind it.
inline const std::string kNoDaemon =
    "Cannot connect to the Docker daemon at unix:///run/no-daemon.sock. Is the docker daemon "
    "running?";

/// What keeps a download from starting: Docker does not answer, it has no
/// downloader image, or the model to fetch is a recipe's placeholder.
enum class DownloadBlock { kDockerDown, kNoImage, kPlaceholder };

inline const char* DownloadBlockName(DownloadBlock b) {
  switch (b) {
    case DownloadBlock::kDockerDown:
      return "Docker down";
    case DownloadBlock::kNoImage:
      return "no downloader image";
    case DownloadBlock::kPlaceholder:
      return "placeholder model";
  }
  return "";
}

/// `images` answers every question as Docker does for `block`: as the
/// client without a daemon, "No such image" for every inspect (the fake's
/// own answer), or every image there, so that only the placeholder stands
/// in the way.
inline void AnswerAsDockerFor(FakeImageRunner& images, DownloadBlock block) {
  if (block == DownloadBlock::kDockerDown) {
    images.fallback = Fail(1, "docker exited with status 1", kNoDaemon + "\n");
  } else if (block == DownloadBlock::kPlaceholder) {
    images.fallback = Ok("[]");
  }
}

/// Docker does not answer, directly or through the docker group: every
/// docker command fails as the client does without a daemon.
inline void DaemonDown(FakeReadRunner& r) {
  for (const auto& cmd : {kDockerInfo, kPs4, kPs7}) {
    r.results[cmd] = Fail(1, "docker exited with status 1", kNoDaemon + "\n");
  }
  r.results[kSgDockerInfo] = Fail(1, "sg exited with status 1", kNoDaemon + "\n");
}

/// A host whose Docker and tmux answer; the listings start empty.
inline void HealthyHost(FakeReadRunner& r) {
  r.missing.insert("xpu-smi");
  r.results["getent group render"] = Ok("render:x:993:\n");
  r.results["getent group video"] = Ok("video:x:44:\n");
  r.results[kDockerInfo] = Ok("Server Version: 27.5.1\n");
  r.results[kPs7] = Ok("");
  r.results[kPs4] = Ok("");
  r.results[kTmuxLs] = Ok("vllm: 1 windows (created Mon Jan  5 10:00:00 2026)\n");
  r.results[kListWindows] = Ok("0:shell\n");
}

/// A port probe that finds `listeners` listeners on any port, and records
/// the ports asked for.
struct FakePorts {
  int listeners = 0;
  std::shared_ptr<std::vector<int>> asked = std::make_shared<std::vector<int>>();

  probe::PortFunc Func() const {
    auto n = listeners;
    auto log = asked;
    return [n, log](int port) {
      log->push_back(port);
      probe::PortResult r;
      r.Port = port;
      for (int i = 0; i < n; ++i) {
        probe::Listener l;
        l.Protocol = "tcp";
        l.Address = "0.0.0.0";
        l.Port = port;
        r.Listeners.push_back(l);
      }
      r.Found = n > 0;
      return r;
    };
  }
};

/// A server check that gave a response with `status` (200 succeeds) and,
/// for a model list, `model` as the first listed id.
inline probe::Result Answered(int status, std::string model = "") {
  probe::Result r;
  r.Status = status;
  r.Success = status == 200;
  r.Model = std::move(model);
  if (!r.Success) r.Note = "unexpected HTTP status " + std::to_string(status);
  return r;
}

/// A server check that got no response.
inline probe::Result NoAnswer() {
  probe::Result r;
  r.Err = "connect: connection refused";
  return r;
}

/// A server check that answers `result` and records the base URLs asked.
struct FakeCheck {
  probe::Result result = NoAnswer();
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();

  probe::CheckFunc Func() const {
    auto r = result;
    auto log = asked;
    return [r, log](const sys::Context&, const std::string& base) {
      log->push_back(base);
      return r;
    };
  }
};

/// A home with a state root "varnex" and one generated profile.
class StateFixture {
 public:
  using Overrides = std::map<std::string, std::optional<std::string>>;

  explicit StateFixture(const std::string& home_name = "home") : home_(dir_.Mkdir(home_name)) {}

  const std::string& Home() const { return home_; }
  std::string StateRoot() const { return home_ + "/varnex"; }
  std::string Path(const std::string& rel) const { return StateRoot() + "/" + rel; }

  /// Writes a valid profile, changed by `overrides` (nullopt drops a key),
  /// and returns its path.
  std::string WriteProfile(const Overrides& overrides = {},
                           const std::string& file = "test.env") const {
    std::map<std::string, std::string> env = {
        {"PROFILE_NAME", "test"},
        {"MODEL", "Qwen/Qwen3-8B"},
        {"IMAGE", kImage},
        {"CONTAINER_NAME", "vllm-test"},
        {"PORT", "8000"},
        {"TP_SIZE", "1"},
        {"QUANTIZATION", "fp8"},
        {"DTYPE", "float16"},
        {"MAX_MODEL_LEN", "8192"},
        {"MAX_BATCHED_TOKENS", "8192"},
        {"GPU_MEMORY_UTILIZATION", "0.9"},
    };
    for (const auto& [k, v] : overrides) {
      if (v) {
        env[k] = *v;
      } else {
        env.erase(k);
      }
    }
    std::string text;
    for (const auto& [k, v] : env) text += k + "=\"" + v + "\"\n";
    return Write("profiles/generated/" + file, text);
  }

  /// Writes the marker with exactly `content`.
  void SetMarker(const std::string& content) const { Write(".current_profile", content); }
  /// Writes a valid profile and makes it active.
  std::string ActivateProfile(const Overrides& overrides = {}) const {
    std::string p = WriteProfile(overrides);
    SetMarker(p + "\n");
    return p;
  }
  /// Records a last launch of `container` serving `model`.
  void WriteLastLaunch(const std::string& container, const std::string& model) const {
    Write("logs/last_launch.env",
          "CONTAINER_NAME=\"" + container + "\"\nMODEL=\"" + model + "\"\n");
  }

  std::string Write(const std::string& rel, const std::string& content) const {
    return dir_.Write(Rel(rel), content);
  }
  std::string Mkdir(const std::string& rel) const { return dir_.Mkdir(Rel(rel)); }

 private:
  std::string Rel(const std::string& rel) const {
    return home_.substr(dir_.path().size() + 1) + "/varnex/" + rel;
  }
  testkit::TempDir dir_;
  std::string home_;
};

/// What the profile reader takes as `key` from the file at `path`: its value,
/// "absent", or "error: " and why it refused the whole file.
inline std::string ReadProfileKey(const std::string& path, const std::string& key) {
  auto env = installer::LoadProfileEnv(path);
  if (!env.ok()) return "error: " + env.error().message();
  auto it = env->find(key);
  return it == env->end() ? "absent" : it->second;
}

}  // namespace varnex::runtimeops::testfakes
