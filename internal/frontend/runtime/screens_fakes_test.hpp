#pragma once

// What the runtime screens' tests share: a model on a test home whose
// runners and probes are fakes that record each call with the time its
// context had left, key presses, footer text, line searches, the stop plan
// of a running runtime, and the checks of cards and keys each screen makes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/test_support.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/sys/text.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend::testing {

/// Every call a fake saw: its command text and the seconds its context had
/// left (-1 without a deadline).
struct CallLog {
  std::vector<std::string> calls;
  std::vector<double> remaining;

  void Add(const sys::Context& ctx, const std::string& name, const std::vector<std::string>& args) {
    calls.push_back(sys::CommandText(name, args));
    auto left = ctx.Remaining();
    remaining.push_back(left ? std::chrono::duration<double>(*left).count() : -1.0);
  }
  /// Every recorded context had a deadline within the last 5 seconds before
  /// `limit` from when it was made; a question of the host facts (the cards,
  /// Docker's access, the groups) had its share of that deadline, ending no
  /// later than it.
  bool AllWithin(std::chrono::seconds limit) const {
    const double l = static_cast<double>(limit.count());
    if (remaining.empty()) return false;
    for (size_t i = 0; i < remaining.size(); ++i) {
      const double r = remaining[i];
      const bool share = HostFact(calls[i]) ? r > 0 : r > l - 5;
      if (!share || r > l) return false;
    }
    return true;
  }
  /// A question installer::GatherHWFacts asks under a share of its time.
  static bool HostFact(const std::string& call) {
    return call == "docker info" || call.starts_with("getent group ") ||
           call.starts_with("xpu-smi discovery") ||
           (call.starts_with("sg docker -c ") && sys::Contains(call, "info"));
  }
};

/// A runner of kind `Base` that records every call in `log`, then answers
/// from the scripted fake `script`.
template <class Base, class Script>
class Recording final : public Base {
 public:
  Script script;
  mutable CallLog log;
  sys::Result<std::string> Look(std::string_view name) const override { return script.Look(name); }
  sys::CmdResult Run(const sys::Context& ctx, const std::string& name,
                     const std::vector<std::string>& args) const override {
    log.Add(ctx, name, args);
    return script.Run(ctx, name, args);
  }
};

using RecordingRead = Recording<installer::Runner, runtimeops::testfakes::FakeReadRunner>;
using RecordingCleanup =
    Recording<uninstaller::CleanupRunner, runtimeops::testfakes::FakeCleanupRunner>;
using RecordingStart = Recording<runtimeops::StartRunner, runtimeops::testfakes::FakeStartRunner>;

/// A model with the runtime screens on the home of `fx`, every runner and
/// probe a recording fake, drawn 100 columns wide (the numbered menu, since
/// the model has no dashboard).
struct RuntimeModel {
  runtimeops::testfakes::StateFixture fx;
  std::shared_ptr<RecordingRead> read = std::make_shared<RecordingRead>();
  std::shared_ptr<RecordingCleanup> cleanup = std::make_shared<RecordingCleanup>();
  std::shared_ptr<RecordingStart> start = std::make_shared<RecordingStart>();
  runtimeops::testfakes::FakePorts ports;
  runtimeops::testfakes::FakeCheck health;
  Model m;

  explicit RuntimeModel(config::Config cfg = {}) {
    std::vector<std::string> problems;
    m = NewWithScreens(cfg, ScreenSet::Build(screenList(), std::nullopt, &problems));
    EXPECT_TRUE(problems.empty()) << sys::Join(problems, "\n");
    m.homeDir = fx.Home();
    m.width = 100;
    m.height = 40;
    m.instRunner = read;
    m.cleanupRunner = cleanup;
    m.startRunner = start;
    m.stopPortProbe = ports.Func();
    m.stopHealthProbe = health.Func();
  }

  uikit::term::Cmd Press(const std::string& key) { return m.Update(Key(key)); }
  /// Runs a command on this thread and hands its message to the model.
  void Deliver(const uikit::term::Cmd& cmd) {
    ASSERT_EQ(cmd.kind(), uikit::term::Cmd::Kind::kRun);
    m.Update(cmd.run()());
  }
};

/// Hints as "key→label" words joined by blanks.
inline std::string HintText(const Hints& hints) {
  std::vector<std::string> words;
  for (const auto& h : hints) words.push_back(h.Key + "→" + h.Label);
  return sys::Join(words, " ");
}

/// Whether `lines` holds `want` as consecutive lines.
inline bool HasRun(const Lines& lines, const Lines& want) {
  return std::search(lines.begin(), lines.end(), want.begin(), want.end()) != lines.end();
}

/// Whether some line of `lines` contains `text`.
inline bool Mentions(const Lines& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

/// Expects `body` to hold `run` as consecutive lines and to mention none of
/// `absent`.
inline void ExpectRunWithout(const Lines& body, const Lines& run,
                             const std::vector<std::string>& absent) {
  EXPECT_TRUE(HasRun(body, run)) << sys::Join(body, "\n");
  for (const auto& a : absent) EXPECT_FALSE(Mentions(body, a)) << a;
}

/// The stop plan of the active profile's own container running in the
/// server window: what the stop and the restart screens act on.
inline runtimeops::StopPlan RunningStopPlan() {
  runtimeops::StopPlan p;
  p.ActiveProfilePath = "/home/u/varnex/profiles/generated/test.env";
  p.ProfileFound = true;
  p.Container = "vllm-test";
  p.Port = "8000";
  p.TargetContainer = "vllm-test";
  p.TargetSource = "exact";
  p.DockerChecked = p.DockerReachable = true;
  p.ContainerFound = p.ContainerRunning = true;
  p.ContainerState = "running";
  p.TmuxChecked = p.TmuxAvailable = p.TmuxWindowFound = true;
  p.WindowOwned = true;
  p.PortChecked = true;
  p.State = "running";
  p.TargetKnown = p.Stoppable = true;
  return p;
}

/// A stage of a screen: how the model is set, and the body and tone of the
/// card drawn then.
struct CardStage {
  std::string name;
  std::function<void(Model&)> set;
  Lines body;
  int tone;
};

/// Expects each stage, set on a fresh model after `open`, to draw through
/// `render` at 100 columns exactly the card `title` with the stage's body
/// and tone; `also` checks more of that model.
inline void ExpectCardOfEachStage(const std::vector<CardStage>& stages,
                                  const std::function<void(Model&)>& open,
                                  const std::function<Lines(const Model&, int)>& render,
                                  const std::string& title,
                                  const std::function<void(const Model&)>& also = {}) {
  for (const auto& stage : stages) {
    SCOPED_TRACE(stage.name);
    RuntimeModel t;
    open(t.m);
    stage.set(t.m);
    EXPECT_EQ(render(t.m, 100), t.m.splitCard(title, sys::Join(stage.body, "\n"), 100, stage.tone));
    if (also) also(t.m);
  }
}

/// Expects every line `render` draws of `m` to be as wide as the terminal,
/// up to the widest card of 110 columns.
inline void ExpectCardFillsWidth(const Model& m,
                                 const std::function<Lines(const Model&, int)>& render) {
  for (int width : {200, 10}) {
    for (const auto& l : render(m, width)) {
      EXPECT_EQ(uikit::style::Width(l), std::min(width, 110)) << width;
    }
  }
}

/// Presses `key` in `t`: expects the screen's fields, as `fields` prints
/// them, to read `after` then ("" when nothing changes), and a command to
/// come back exactly when `command`.
inline void ExpectKey(RuntimeModel& t, const std::function<std::string(const Model&)>& fields,
                      const std::string& key, const std::string& after, bool command) {
  const std::string before = fields(t.m);
  auto cmd = t.Press(key);
  EXPECT_EQ(fields(t.m), after.empty() ? before : after);
  EXPECT_EQ(static_cast<bool>(cmd), command);
}

// A startable plan of the test profile, with a note and a command line that
// the card keeps off.
inline runtimeops::StartPlan StartablePlan() {
  runtimeops::StartPlan p;
  p.ActiveProfilePath = "/home/u/varnex/profiles/generated/test.env";
  p.Container = "vllm-test";
  p.Image = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
  p.Model = "Qwen/Qwen3-8B";
  p.Port = "8000";
  p.TmuxTarget = "vllm:vllm-server";
  p.LogPath = "/home/u/varnex/logs/current.log";
  p.State = "ready";
  p.Startable = true;
  p.Command = "docker run --name vllm-test secret-looking-line";
  p.Notes = {"a note of the plan"};
  return p;
}

// The report of a start whose server window was made.
inline runtimeops::StartReport StartedReport() {
  runtimeops::StartReport r;
  r.Container = "vllm-test";
  r.TmuxTarget = "vllm:vllm-server";
  r.LogPath = "/home/u/varnex/logs/current.log";
  r.Result = "started";
  r.Started = true;
  r.Notes = {"Start command sent to tmux vllm:vllm-server."};
  return r;
}

}  // namespace varnex::frontend::testing
