#pragma once

// Test doubles of the scripting API's tests: a writer that records every
// write and flush (and can fail), an environment from a map, and a record
// whose every operation fails the test unless the test sets it.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/api/api.hpp"
#include "internal/api/deps.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"

namespace varnex::api::testfakes {

/// Records what was written, one entry per Write, and where flushes fell.
class RecordingWriter final : public Writer {
 public:
  /// Writes whose index is in here fail (0 is the first write).
  std::vector<size_t> fail_writes;
  bool fail_flush = false;

  std::vector<std::string> writes;
  /// For each Write, how many flushes followed it before the next write.
  std::vector<int> flushes_after;

  sys::Result<void> Write(std::string_view data) override {
    const size_t index = attempts_++;
    for (size_t f : fail_writes) {
      if (f == index) return sys::Error("write: broken pipe");
    }
    writes.emplace_back(data);
    flushes_after.push_back(0);
    return sys::Ok();
  }
  sys::Result<void> Flush() override {
    if (!flushes_after.empty()) ++flushes_after.back();
    if (fail_flush) return sys::Error("flush failed");
    return sys::Ok();
  }

  /// Everything written, in order.
  std::string Text() const { return sys::Join(writes, ""); }
  /// Each written line parsed.
  std::vector<sys::Json> Json() const {
    std::vector<sys::Json> out;
    for (const auto& w : writes) {
      auto j = sys::ParseJson(w);
      EXPECT_TRUE(j.ok()) << w;
      out.push_back(j.ok() ? *j : sys::Json());
    }
    return out;
  }

 private:
  size_t attempts_ = 0;
};

/// A record for runAPIWithDeps: recording writers, an environment from a
/// map, a fixed home and clock, and every operation failing the test when a
/// verb reaches it unasked. Tests set what the verb should reach.
struct Harness {
  std::shared_ptr<RecordingWriter> out = std::make_shared<RecordingWriter>();
  std::shared_ptr<RecordingWriter> err = std::make_shared<RecordingWriter>();
  std::map<std::string, std::string> env;
  apiDeps deps;

  explicit Harness(std::string home = "/home/u") {
    deps.stdout = out;
    deps.stderr = err;
    deps.getenv = [this](std::string_view name) {
      auto it = env.find(std::string(name));
      return it == env.end() ? std::string() : it->second;
    };
    deps.home = [home]() -> sys::Result<std::string> { return home; };
    deps.clock = [] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(1767323045));  // 2026-01-02T03:04:05Z
    };
    deps.planStart = [](const sys::Context&, const runtimeops::StartOptions&) {
      ADD_FAILURE() << "planStart reached";
      return runtimeops::StartPlan{};
    };
    deps.executeStart = [](const sys::Context&, const runtimeops::StartOptions&) {
      ADD_FAILURE() << "executeStart reached";
      return runtimeops::StartReport{};
    };
    deps.planStop = [](const sys::Context&, const runtimeops::StopOptions&) {
      ADD_FAILURE() << "planStop reached";
      return runtimeops::StopPlan{};
    };
    deps.executeStop = [](const sys::Context&, const runtimeops::StopOptions&) {
      ADD_FAILURE() << "executeStop reached";
      return runtimeops::StopReport{};
    };
    deps.executeRestart = [](const sys::Context&, const runtimeops::RestartOptions&) {
      ADD_FAILURE() << "executeRestart reached";
      return runtimeops::RestartReport{};
    };
    deps.planProfiles = [](const std::string&) {
      ADD_FAILURE() << "planProfiles reached";
      return runtimeops::SelectProfilePlan{};
    };
    deps.applyProfile = [](const sys::Context&, const std::string&, const std::string&,
                           const installer::Runner*) {
      ADD_FAILURE() << "applyProfile reached";
      return runtimeops::ApplyResult{};
    };
    StubModelStore();
  }

  /// Also unasked: the model store's operations.
  void StubModelStore() {
    deps.pickImage = [](const sys::Context&, const installer::ImageRunner*, const std::string&,
                        const std::string&) -> sys::Result<std::string> {
      ADD_FAILURE() << "pickImage reached";
      return sys::Error("unexpected");
    };
    deps.downloadModel = [](const sys::Context&, const installer::ModelRunner*,
                            const installer::Paths&, const installer::DownloadConfig&,
                            const std::string&, const std::string&, const sys::LineFunc&) {
      ADD_FAILURE() << "downloadModel reached";
      return installer::DownloadResult{};
    };
    deps.gatherTunedPlan = [](const sys::Context&, const std::string&, const installer::Runner*,
                              const installer::ImageRunner*, sys::HTTPDoer*) {
      ADD_FAILURE() << "gatherTunedPlan reached";
      return installer::TunedUpdatePlan{};
    };
    deps.ensureImage = [](const sys::Context&, const installer::AcquireDeps&, const std::string&,
                          const std::string&, const sys::LineFunc&, const installer::ProgressFunc&) {
      ADD_FAILURE() << "ensureImage reached";
      return installer::AcquireResult{};
    };
    deps.findOldTunedImages = [](const sys::Context&, const installer::Runner*, std::string_view,
                                 bool, std::string*) {
      ADD_FAILURE() << "findOldTunedImages reached";
      return std::vector<installer::TunedOldImage>{};
    };
    deps.removeTunedImages = [](const sys::Context&, const uninstaller::CleanupRunner*,
                                const std::string&, const std::vector<std::string>&, bool) {
      ADD_FAILURE() << "removeTunedImages reached";
      return uninstaller::TunedImageRemovalReport{};
    };
  }

  int Run(const std::vector<std::string>& args) { return runAPIWithDeps(args, deps); }
  /// The one line written, parsed; fails the test unless exactly one.
  sys::Json Only() const {
    EXPECT_EQ(out->writes.size(), 1u) << out->Text();
    auto all = out->Json();
    return all.empty() ? sys::Json() : all.front();
  }
};

}  // namespace varnex::api::testfakes
