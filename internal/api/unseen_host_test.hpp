#pragma once

// A host whose Docker and tmux keep state, for the tests of what the runtime
// verbs say when one of their calls fails or hangs: one container of the
// profile "test", the session "vllm" with its server window, and the port the
// container holds while it runs. The read, cleanup and start runners answer
// from that state and change it as the engine and tmux would; every docker,
// sg and tmux run is numbered in one list across the three, so a test can
// record the calls of a clean run and then make the n-th fail, or hang: a
// hung call ends the context it was given (as its deadline would have) and
// every later call under that context times out too, at once.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/api/fakes_test.hpp"
#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/restart.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/runtimeops/start_plan.hpp"
#include "internal/runtimeops/start_runner.hpp"
#include "internal/runtimeops/stop.hpp"
#include "internal/runtimeops/stop_plan.hpp"
#include "internal/sys/text.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"

namespace varnex::api::testfakes {

/// What a faulted call does.
enum class Fault { kNone, kFail, kHang };

/// The engine, tmux and the port of one host, and what the runners did.
struct UnseenWorld {
  bool container = false;  ///< "vllm-test" exists
  bool running = false;    ///< and runs (holding its port)
  bool session = true;     ///< the tmux session "vllm" exists
  bool window = false;     ///< its window "vllm-server" is open

  /// The docker, sg and tmux runs so far, in order, by command text.
  std::vector<std::string> calls;
  /// The call made to fail or hang (its index in `calls`), and how.
  size_t fault_at = static_cast<size_t>(-1);
  Fault fault = Fault::kNone;
  /// What no runner may have done, in words; empty when all is well.
  std::vector<std::string> wrongs;
  /// A removal of the container that Docker carried out.
  bool removed = false;
  /// New server windows opened.
  int opened = 0;

  /// The profile's server runs in its window.
  void Serving() { container = running = window = true; }

  /// The answer to one docker, sg or tmux run, with its effect on the host;
  /// `answer` gives the clean answer and makes the change.
  sys::CmdResult Call(const sys::Context& ctx, const std::string& name,
                      const std::vector<std::string>& args,
                      const std::function<sys::CmdResult()>& answer) {
    const std::string text = sys::CommandText(name, args);
    const bool counted = name == "docker" || name == "sg" || name == "tmux";
    if (!counted) return answer();
    const size_t index = calls.size();
    calls.push_back(text);
    if (ctx.Done()) return TimedOut(ctx, name, text);
    if (index == fault_at && fault == Fault::kHang) {
      // It never answers: the caller's deadline ends it.
      ctx.Cancel();
      return TimedOut(ctx, name, text);
    }
    if (index == fault_at && fault == Fault::kFail) {
      return installer::testing::InjectedFailure(name, text);
    }
    sys::CmdResult r = answer();
    r.Command = text;
    return r;
  }

  static sys::CmdResult TimedOut(const sys::Context& ctx, const std::string& name,
                                 const std::string& text) {
    return installer::testing::TimedOutAfterDeadline(ctx, name, text);
  }

  std::string Row4() const {
    return container ? "4ebb95809a97|vllm-test|" + runtimeops::testfakes::kImage + "|" +
                           (running ? "running" : "exited") + "\n"
                     : "";
  }
  std::string Row7() const {
    return container
               ? runtimeops::testfakes::PsRow(
                     "vllm-test", runtimeops::testfakes::kImage, running ? "running" : "exited",
                     running ? runtimeops::testfakes::Published(8000) : "", "true", "8000")
               : "";
  }
};

inline sys::CmdResult WorldOk(std::string out = "") { return runtimeops::testfakes::Ok(out); }

inline sys::CmdResult WorldFail(std::string program, std::string said) {
  return runtimeops::testfakes::Fail(1, program + " exited with status 1", said + "\n");
}

/// The read-only runner of the world.
class UnseenReadRunner final : public installer::Runner {
 public:
  explicit UnseenReadRunner(std::shared_ptr<UnseenWorld> w) : w_(std::move(w)) {}
  sys::Result<std::string> Look(std::string_view name) const override {
    if (name == "xpu-smi") return sys::Error("exec: \"xpu-smi\": executable file not found");
    return "/usr/bin/" + std::string(name);
  }
  sys::CmdResult Run(const sys::Context& ctx, const std::string& name,
                     const std::vector<std::string>& args) const override {
    using runtimeops::testfakes::kListWindows;
    using runtimeops::testfakes::kPaneCommand;
    using runtimeops::testfakes::kPs4;
    using runtimeops::testfakes::kPs7;
    UnseenWorld& w = *w_;
    const std::string text = sys::CommandText(name, args);
    return w.Call(ctx, name, args, [&]() -> sys::CmdResult {
      if (text == "getent group render") return WorldOk("render:x:993:\n");
      if (text == "getent group video") return WorldOk("video:x:44:\n");
      if (text == "docker info") return WorldOk("Server Version: 27.5.1\n");
      if (text == kPs4) return WorldOk(w.Row4());
      if (text == kPs7) return WorldOk(w.Row7());
      if (text == "tmux ls") {
        if (!w.session) return WorldFail("tmux", "no server running on /tmp/tmux-0/default");
        return WorldOk(std::string("vllm: ") + (w.window ? "2" : "1") + " windows\n");
      }
      if (text == kListWindows) {
        if (!w.session) return WorldFail("tmux", "can't find session: vllm");
        return WorldOk(w.window ? "0:shell\n1:vllm-server\n" : "0:shell\n");
      }
      if (text == "tmux capture-pane -p -J -t =vllm:=vllm-server") {
        if (!w.window) return WorldFail("tmux", "can't find window: vllm-server");
        return WorldOk("INFO loading the model\n");
      }
      if (text == kPaneCommand) {
        if (!w.window) return WorldFail("tmux", "can't find window: vllm-server");
        return WorldOk("\"cd '/home/u/varnex' && docker run --name vllm-test img\"\n");
      }
      return WorldFail(name, "unexpected command " + text);
    });
  }

 private:
  std::shared_ptr<UnseenWorld> w_;
};

/// The cleanup runner of the world: the container's removal and the
/// window's closing.
class UnseenCleanupRunner final : public uninstaller::CleanupRunner {
 public:
  explicit UnseenCleanupRunner(std::shared_ptr<UnseenWorld> w) : w_(std::move(w)) {}
  sys::Result<std::string> Look(std::string_view name) const override {
    return "/usr/bin/" + std::string(name);
  }
  sys::CmdResult Run(const sys::Context& ctx, const std::string& name,
                     const std::vector<std::string>& args) const override {
    UnseenWorld& w = *w_;
    const std::string text = sys::CommandText(name, args);
    return w.Call(ctx, name, args, [&]() -> sys::CmdResult {
      if (text == "docker rm -f vllm-test") {
        if (!w.container) {
          return WorldOk("Error response from daemon: No such container: vllm-test\n");
        }
        w.container = w.running = false;
        w.removed = true;
        return WorldOk("vllm-test\n");
      }
      if (text == "tmux kill-window -t =vllm:=vllm-server") {
        if (!w.window) return WorldFail("tmux", "can't find window: vllm-server");
        if (w.running) w.wrongs.push_back("the window was closed while its container ran");
        w.window = false;
        return WorldOk();
      }
      return WorldFail(name, "unexpected command " + text);
    });
  }

 private:
  std::shared_ptr<UnseenWorld> w_;
};

/// The start runner of the world: the session and the server window, whose
/// command starts the container.
class UnseenStartRunner final : public runtimeops::StartRunner {
 public:
  explicit UnseenStartRunner(std::shared_ptr<UnseenWorld> w) : w_(std::move(w)) {}
  sys::Result<std::string> Look(std::string_view name) const override {
    return "/usr/bin/" + std::string(name);
  }
  sys::CmdResult Run(const sys::Context& ctx, const std::string& name,
                     const std::vector<std::string>& args) const override {
    UnseenWorld& w = *w_;
    return w.Call(ctx, name, args, [&]() -> sys::CmdResult {
      if (!args.empty() && args[0] == "new-session") {
        if (w.session) return WorldFail("tmux", "duplicate session: vllm");
        w.session = true;
        return WorldOk();
      }
      if (!args.empty() && args[0] == "new-window") {
        if (!w.session) return WorldFail("tmux", "can't find session: vllm");
        if (w.window) w.wrongs.push_back("a second server window was opened");
        if (w.container) {
          w.wrongs.push_back("a start opened its window while a container of its name was there");
        }
        w.window = true;
        ++w.opened;
        // The window's docker run starts the container (a taken name would
        // fail it).
        if (!w.container) w.container = w.running = true;
        return WorldOk();
      }
      return WorldFail(name, "unexpected command");
    });
  }

 private:
  std::shared_ptr<UnseenWorld> w_;
};

/// The runtime verbs wired to the real operations over the world's runners,
/// with the port and the health check answering while the container runs.
inline void WireWorld(Harness& h, const std::shared_ptr<UnseenWorld>& w) {
  h.deps.readRunner = std::make_shared<UnseenReadRunner>(w);
  h.deps.cleanupRunner = std::make_shared<UnseenCleanupRunner>(w);
  h.deps.startRunner = std::make_shared<UnseenStartRunner>(w);
  h.deps.portProbe = [w](int port) {
    probe::PortResult r;
    r.Port = port;
    r.Found = w->running;
    if (w->running) r.Listeners.push_back(probe::Listener{});
    return r;
  };
  h.deps.healthProbe = [w](const sys::Context&, const std::string&) {
    probe::Result r;
    r.Success = w->running;
    if (!w->running) r.Err = "connect: connection refused";
    return r;
  };
  h.deps.planStart = runtimeops::PlanStart;
  h.deps.executeStart = runtimeops::ExecuteStart;
  h.deps.planStop = runtimeops::PlanStop;
  h.deps.executeStop = runtimeops::ExecuteStop;
  h.deps.executeRestart = runtimeops::ExecuteRestart;
}

}  // namespace varnex::api::testfakes
