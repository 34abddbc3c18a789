#pragma once

// What the runtime screens' tests share: a model on a test home whose
// runners and probes are fakes that record each call with the time its
// context had left, key presses, footer text and line searches.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/test_support.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/sys/text.hpp"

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
  /// `limit` from when it was made.
  bool AllWithin(std::chrono::seconds limit) const {
    const double l = static_cast<double>(limit.count());
    return !remaining.empty() && std::all_of(remaining.begin(), remaining.end(),
                                             [l](double r) { return r > l - 5 && r <= l; });
  }
};

class RecordingRead final : public installer::Runner {
 public:
  runtimeops::testfakes::FakeReadRunner script;
  mutable CallLog log;
  sys::Result<std::string> Look(std::string_view name) const override { return script.Look(name); }
  sys::CmdResult Run(const sys::Context& ctx, const std::string& name,
                     const std::vector<std::string>& args) const override {
    log.Add(ctx, name, args);
    return script.Run(ctx, name, args);
  }
};

class RecordingCleanup final : public uninstaller::CleanupRunner {
 public:
  runtimeops::testfakes::FakeCleanupRunner script;
  mutable CallLog log;
  sys::Result<std::string> Look(std::string_view name) const override { return script.Look(name); }
  sys::CmdResult Run(const sys::Context& ctx, const std::string& name,
                     const std::vector<std::string>& args) const override {
    log.Add(ctx, name, args);
    return script.Run(ctx, name, args);
  }
};

class RecordingStart final : public runtimeops::StartRunner {
 public:
  runtimeops::testfakes::FakeStartRunner script;
  mutable CallLog log;
  sys::Result<std::string> Look(std::string_view name) const override { return script.Look(name); }
  sys::CmdResult Run(const sys::Context& ctx, const std::string& name,
                     const std::vector<std::string>& args) const override {
    log.Add(ctx, name, args);
    return script.Run(ctx, name, args);
  }
};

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

}  // namespace varnex::frontend::testing
