#pragma once

// A scripted image runner: canned results keyed by the command text, every
// run recorded in order. Commands not scripted fail as "No such image", or
// as a Docker that cannot be reached.

#include <map>
#include <string>
#include <vector>

#include "internal/installer/runners/image_runner.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer::testing {

class FakeImageRunner final : public ImageRunner {
 public:
  std::map<std::string, CmdResult> results;  ///< command text -> result
  mutable std::vector<std::string> calls;
  bool answered = false;  ///< what DockerAnsweredDirectly tells
  /// When set, a command not scripted fails as a Docker that cannot be
  /// reached, with this on standard error.
  std::string unreachable;

  sys::Result<std::string> Look(std::string_view name) const override {
    return "/usr/bin/" + std::string(name);
  }
  CmdResult Run(const sys::Context& ctx, const std::string& name,
                const std::vector<std::string>& args) const override {
    const std::string text = sys::CommandText(name, args);
    calls.push_back(text);
    CmdResult r;
    if (ctx.Done()) {
      // A real runner gives up on an ended context before running anything.
      r.ExitCode = -1;
      r.Err = name + " timed out after 0s";
    } else if (auto it = results.find(text); it != results.end()) {
      r = it->second;
    } else {
      r.ExitCode = 1;
      r.Stderr = unreachable.empty() ? "Error: No such image" : unreachable + "\n";
      r.Err = name + " exited with status 1";
    }
    r.Command = text;
    return r;
  }
  bool DockerAnsweredDirectly() const override { return answered; }
  CmdResult Stream(const sys::Context& ctx, const sys::LineFunc&, const std::string& name,
                   const std::vector<std::string>& args) const override {
    return Run(ctx, name, args);
  }
};

}  // namespace varnex::installer::testing
