#pragma once

// A host for the cleanup tiers whose Docker and tmux keep state: containers
// with their labels and mounts, the session "vllm" with its windows, images,
// and a home with the state and model roots on disk. The read and cleanup
// runners answer from that state and change it as the engine and tmux
// would; every docker and tmux run is numbered in one list across the two,
// so a test can record the calls of a clean run and then make the n-th fail,
// or hang: a hung call ends the context it was given (as its deadline would
// have), and a later call under an ended context times out at once.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/installer/runners/serving.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "internal/uninstaller/cleanup.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"
#include "internal/uninstaller/tiers_more.hpp"
#include "internal/uninstaller/tiers_runtime.hpp"

namespace varnex::uninstaller::testworld {

/// What a faulted call does.
enum class Fault { kNone, kFail, kHang };

inline const std::string kVllmImage = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
inline const std::string kEagerImage = "local/llm-scaler-vllm:b8.3.1-eager-v3";

struct WorldContainer {
  std::string name;
  std::string image = kVllmImage;
  std::string state = "running";
  bool managed = true;
  std::string model;                                        ///< its "org.varnex.model" label
  std::vector<std::pair<std::string, std::string>> mounts;  ///< source, destination
};

/// One numbered docker or tmux run.
struct WorldCall {
  std::string text;
  bool mutation = false;  ///< through the cleanup runner
  bool starved = false;   ///< answered "timed out" because its context had already ended
};

/// The host.
struct TierWorld {
  testkit::TempDir home;
  std::vector<WorldContainer> containers;
  bool session = false;
  std::vector<std::string> windows;
  std::vector<std::string> images = {kEagerImage, kVllmImage};

  std::vector<WorldCall> calls;
  size_t fault_at = static_cast<size_t>(-1);
  Fault fault = Fault::kNone;
  /// Commands (by the start of their text) that fail every time.
  std::vector<std::string> failing;
  /// What no runner may have done, in words; empty when all is well.
  std::vector<std::string> wrongs;

  std::string State() const { return home.Path("varnex"); }
  std::string Models() const { return home.Path("varnex-models"); }

  /// The state and model roots as a user who launched profile A has them:
  /// the launch record, the log, the active profile, two models and a
  /// manifest of the install.
  void Furnish() {
    home.Write("varnex/install-manifest.json", "{\"schemaVersion\": 1, \"artifacts\": []}\n");
    home.Write("varnex/logs/current.log", "INFO serving\n");
    home.Write("varnex/logs/last_launch.env", "CONTAINER_NAME=vllm-a\n");
    home.Write("varnex/logs/last_launch_command.txt", "docker run --name vllm-a\n");
    home.Write("varnex/hardware.env", "CARDS=1\n");
    home.Write("varnex/profiles/generated/a.env", "CONTAINER_NAME=vllm-a\n");
    home.Write("varnex/.current_profile", home.Path("varnex/profiles/generated/a.env") + "\n");
    for (const std::string slug : {"org__a", "org__b"}) {
      home.Write("varnex-models/" + slug + "/config.json", "{}");
      home.Write("varnex-models/" + slug + "/model.safetensors", "w");
    }
  }

  /// Profile A serves model org__a in its window: its container runs with
  /// the state root and the model root mounted as a launch mounts them.
  void ServeA() {
    containers.push_back(WorldContainer{.name = "vllm-a",
                                        .model = "/models/org__a",
                                        .mounts = {{State(), "/work"}, {Models(), "/models"}}});
    session = true;
    windows = {"shell", "vllm-server"};
  }

  /// A was served once; its container has exited and nothing is open.
  void ServedA() {
    ServeA();
    containers.back().state = "exited";
    session = false;
    windows.clear();
  }

  bool Runs(const std::string& name) const {
    return std::any_of(containers.begin(), containers.end(), [&](const WorldContainer& c) {
      return c.name == name && c.state == "running";
    });
  }
  bool AnyRuns() const {
    return std::any_of(containers.begin(), containers.end(),
                       [](const WorldContainer& c) { return c.state == "running"; });
  }

  /// Everything the tiers could change, in words: files below the home (the
  /// operation locks left out), containers, windows and images.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> out = testkit::FilesBelow(home.path());
    // The operation locks are no part of what a tier removes.
    std::erase_if(out, [](const auto& kv) { return kv.first.starts_with("varnex/.locks/"); });
    for (const auto& c : containers) out["container " + c.name] = c.state;
    out["session"] = session ? "open" : "closed";
    for (const auto& w : windows) out["window " + w] = "open";
    for (const auto& i : images) out["image " + i] = "present";
    return out;
  }

  /// The answer to one docker or tmux run, with its effect on the host;
  /// `answer` gives the clean answer and makes the change.
  sys::CmdResult Call(const sys::Context& ctx, const std::string& name,
                      const std::vector<std::string>& args, bool mutation,
                      const std::function<sys::CmdResult()>& answer) {
    const std::string text = sys::CommandText(name, args);
    const size_t index = calls.size();
    calls.push_back({text, mutation, false});
    if (ctx.Done()) {
      calls.back().starved = true;
      return TimedOut(ctx, name, text);
    }
    if (index == fault_at && fault == Fault::kHang) {
      // It never answers: the caller's deadline ends it.
      ctx.Cancel();
      return TimedOut(ctx, name, text);
    }
    const bool fails = std::any_of(failing.begin(), failing.end(),
                                   [&](const std::string& f) { return text.starts_with(f); });
    if (fails || (index == fault_at && fault == Fault::kFail)) {
      return installer::testing::InjectedFailure(name, text);
    }
    sys::CmdResult r = answer();
    r.Command = text;
    return r;
  }

  static sys::CmdResult Ok(std::string out = "") {
    sys::CmdResult r;
    r.Success = true;
    r.ExitCode = 0;
    r.Stdout = std::move(out);
    return r;
  }
  static sys::CmdResult Failed(const std::string& text, const std::string& program,
                               const std::string& said) {
    sys::CmdResult r;
    r.Command = text;
    r.ExitCode = 1;
    r.Err = program + " exited with status 1";
    r.Stderr = said + "\n";
    return r;
  }
  static sys::CmdResult TimedOut(const sys::Context& ctx, const std::string& name,
                                 const std::string& text) {
    return installer::testing::TimedOutAfterDeadline(ctx, name, text);
  }

  std::string Inspection(const WorldContainer& c) const {
    std::string mounts;
    for (const auto& [src, dst] : c.mounts) {
      if (!mounts.empty()) mounts += ",";
      mounts += R"({"Type":"bind","Source":")" + src + R"(","Destination":")" + dst + R"("})";
    }
    return R"({"labels":{"org.varnex.managed":")" + std::string(c.managed ? "true" : "") +
           R"(","org.varnex.model":")" + c.model + R"("},"mounts":[)" + mounts + "]}\n";
  }
};

/// The read-only runner of the world: docker and tmux are on the path, the
/// docker group's sg is not.
class WorldRead final : public installer::Runner {
 public:
  explicit WorldRead(std::shared_ptr<TierWorld> w) : w_(std::move(w)) {}
  sys::Result<std::string> Look(std::string_view name) const override {
    if (name == "docker" || name == "tmux") return "/usr/bin/" + std::string(name);
    return sys::Error(std::string(name) + " not found on PATH");
  }
  sys::CmdResult Run(const sys::Context& ctx, const std::string& name,
                     const std::vector<std::string>& args) const override {
    TierWorld& w = *w_;
    const std::string text = sys::CommandText(name, args);
    const std::string ps = "docker ps -a --format ";
    return w.Call(ctx, name, args, false, [&]() -> sys::CmdResult {
      if (text == "docker info") return TierWorld::Ok("Server Version: 28.2\n");
      if (text == ps + std::string(installer::kContainerListFormat)) {
        std::string out;
        for (const auto& c : w.containers) {
          out += "c0ffee|" + c.name + "|" + c.image + "|" + c.state + "\n";
        }
        return TierWorld::Ok(out);
      }
      if (text == ps + std::string(installer::kOwnedContainerListFormat)) {
        std::string out;
        for (const auto& c : w.containers) {
          out += "c0ffee|" + c.name + "|" + c.image + "|" + c.state + "||" +
                 (c.managed ? "true" : "") + "|8000\n";
        }
        return TierWorld::Ok(out);
      }
      if (text == "docker images --format " + std::string(installer::kImageListFormat)) {
        std::string out;
        for (const auto& i : w.images) out += i + "|947675971607|2.75MB\n";
        return TierWorld::Ok(out);
      }
      if (args.size() == 5 && args[0] == "container" && args[1] == "inspect") {
        for (const auto& c : w.containers) {
          if (c.name == args[4]) return TierWorld::Ok(w.Inspection(c));
        }
        return TierWorld::Failed(text, "docker", "Error: No such container: " + args[4]);
      }
      if (text == "tmux ls") {
        if (!w.session) {
          return TierWorld::Failed(text, "tmux", "no server running on /tmp/tmux-0/default");
        }
        return TierWorld::Ok("vllm: " + std::to_string(w.windows.size()) + " windows\n");
      }
      if (text == "tmux list-windows -t =vllm -F " + std::string(installer::kWindowListFormat)) {
        if (!w.session) return TierWorld::Failed(text, "tmux", "can't find session: vllm");
        std::string out;
        for (size_t i = 0; i < w.windows.size(); ++i) {
          out += std::to_string(i) + ":" + w.windows[i] + "\n";
        }
        return TierWorld::Ok(out);
      }
      return TierWorld::Failed(text, name, "unexpected command " + text);
    });
  }

 private:
  std::shared_ptr<TierWorld> w_;
};

/// The cleanup runner of the world.
class WorldMut final : public CleanupRunner {
 public:
  explicit WorldMut(std::shared_ptr<TierWorld> w) : w_(std::move(w)) {}
  sys::Result<std::string> Look(std::string_view name) const override {
    return "/usr/bin/" + std::string(name);
  }
  sys::CmdResult Run(const sys::Context& ctx, const std::string& name,
                     const std::vector<std::string>& args) const override {
    TierWorld& w = *w_;
    const std::string text = sys::CommandText(name, args);
    return w.Call(ctx, name, args, true, [&]() -> sys::CmdResult {
      if (args.size() == 3 && args[0] == "rm" && args[1] == "-f") {
        auto it = std::find_if(w.containers.begin(), w.containers.end(),
                               [&](const WorldContainer& c) { return c.name == args[2]; });
        if (it == w.containers.end()) {
          sys::CmdResult r = TierWorld::Ok();
          r.Stderr = "Error response from daemon: No such container: " + args[2] + "\n";
          return r;
        }
        w.containers.erase(it);
        return TierWorld::Ok(args[2] + "\n");
      }
      if (text == "tmux kill-session -t =vllm") {
        if (!w.session) return TierWorld::Failed(text, "tmux", "can't find session: vllm");
        if (w.AnyRuns()) w.wrongs.push_back("the session was closed while a server ran");
        w.session = false;
        w.windows.clear();
        return TierWorld::Ok();
      }
      if (args.size() == 3 && args[0] == "kill-window") {
        const std::string window = args[2].substr(std::string("=vllm:=").size());
        auto it = std::find(w.windows.begin(), w.windows.end(), window);
        if (it == w.windows.end()) {
          return TierWorld::Failed(text, "tmux", "can't find window: " + window);
        }
        if (window == "vllm-server" && w.AnyRuns()) {
          w.wrongs.push_back("the server window was closed while a server ran");
        }
        w.windows.erase(it);
        return TierWorld::Ok();
      }
      if (args.size() == 2 && args[0] == "rmi") {
        for (const auto& c : w.containers) {
          if (c.image == args[1]) {
            return TierWorld::Failed(text, "docker",
                                     "Error response from daemon: conflict: image is being used "
                                     "by running container");
          }
        }
        auto it = std::find(w.images.begin(), w.images.end(), args[1]);
        if (it == w.images.end()) {
          return TierWorld::Failed(text, "docker", "Error: No such image: " + args[1]);
        }
        w.images.erase(it);
        return TierWorld::Ok("Untagged: " + args[1] + "\n");
      }
      return TierWorld::Failed(text, name, "unexpected command " + text);
    });
  }

 private:
  std::shared_ptr<TierWorld> w_;
};

/// One tier's plan and execution, by its number.
inline CleanupPlan PlanOf(const sys::Context& ctx, Tier tier, const CleanupOptions& opts) {
  return PlanTier(ctx, tier, opts);
}

inline CleanupReport ExecuteOf(const sys::Context& ctx, Tier tier, const CleanupOptions& opts) {
  switch (tier) {
    case installer::kTierRuntime:
      return ExecuteRuntime(ctx, opts);
    case installer::kTierAppState:
      return ExecuteAppState(ctx, opts);
    case installer::kTierProfiles:
      return ExecuteProfiles(ctx, opts);
    case installer::kTierModelData:
      return ExecuteModelData(ctx, opts);
    default:
      return ExecuteDocker(ctx, opts);
  }
}

/// The tier's options over the world: its home, its runners, configurations
/// of Docker and containerd that do not exist, and a read limit of 20 s.
inline CleanupOptions WorldOptions(const TierWorld& w, const installer::Runner* read,
                                   const CleanupRunner* mut) {
  CleanupOptions o;
  o.Home = w.home.path();
  o.Now = "20260105-100000";
  o.Read = read;
  o.Mut = mut;
  o.ContainerdConfig = w.home.Path("no-etc/containerd/config.toml");
  o.DockerConfig = w.home.Path("no-etc/docker/daemon.json");
  o.ReadLimit = std::chrono::seconds(20);
  return o;
}

}  // namespace varnex::uninstaller::testworld
