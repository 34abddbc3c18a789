#pragma once

// Shared by the tests of the model downloads (known-working and built-in):
// a temp home with fake back ends, model folders made on request, a driver
// that plays a streamed download through Update, and card readers.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/frontend/checks/checks_test_support_test.hpp"
#include "internal/frontend/core/model.hpp"
#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_test_support.hpp"
#include "internal/frontend/jobs/job_helpers.hpp"
#include "internal/frontend/jobs/stream.hpp"
#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend::testing {

/// An image runner that knows a set of installed images.
class InstalledImages : public installer::ImageRunner {
 public:
  std::set<std::string> installed;
  /// The time each call's context had left (nullopt: no deadline).
  mutable std::vector<std::optional<sys::Clock::duration>> remaining;

  sys::Result<std::string> Look(std::string_view name) const override {
    return "/fake/" + std::string(name);
  }
  installer::CmdResult Run(const sys::Context& ctx, const std::string& name,
                           const std::vector<std::string>& args) const override {
    remaining.push_back(ctx.Remaining());
    installer::CmdResult r;
    r.Command = sys::CommandText(name, args);
    if (args.size() == 3 && args[0] == "image" && args[1] == "inspect" &&
        installed.count(args[2])) {
      return installer::testing::RanOK("[{}]\n");
    }
    // What the engine says of an image it does not have.
    installer::CmdResult absent = installer::testing::RanFailed(1, "[]\n");
    absent.Stderr = "Error response from daemon: No such image: " + args.back() + "\n";
    return absent;
  }
  installer::CmdResult Stream(const sys::Context& ctx, const sys::LineFunc&,
                              const std::string& name,
                              const std::vector<std::string>& args) const override {
    return Run(ctx, name, args);
  }
};

/// A downloader whose container waits until the test opens the gate.
class GatedModelRunner : public installer::ModelRunner {
 public:
  std::shared_future<void> gate;
  sys::Result<std::string> Look(std::string_view name) const override {
    return "/fake/" + std::string(name);
  }
  installer::CmdResult RunStream(const sys::Context&, const sys::LineFunc& onLine,
                                 const std::vector<std::string>&, const std::string&,
                                 const std::vector<std::string>& args) const override {
    if (auto answer = installer::testing::NoDownloaderContainer(args)) return *answer;
    if (onLine) onLine("waiting at the gate");
    gate.wait();
    return installer::testing::RanFailed(1);
  }
};

/// Writes a model folder that verifies as PASS (`status`), with model.json
/// naming the repository of the folder's name when `withJSON`.
inline void WriteModelFolder(const std::string& dir, bool withJSON = true) {
  std::filesystem::create_directories(dir);
  auto put = [&](const std::string& name, const std::string& text) {
    (void)sys::WriteFileAtomic(dir + "/" + name, text, 0644);
  };
  put("config.json", "{}");
  put("tokenizer.json", "{}");
  put("model.safetensors", "w");
  if (withJSON) {
    put("model.json", "{\"repo_id\": \"" +
                          installer::InferRepoFromSlug(sys::BaseName(dir)).value_or("") + "\"}\n");
  }
}

/// A folder that is there but fails verification (no weights).
inline void WritePartialFolder(const std::string& dir) {
  std::filesystem::create_directories(dir);
  (void)sys::WriteFileAtomic(dir + "/config.json", "{}", 0644);
}

/// The downloader image every known model falls back to.
inline const std::string kDefaultImage = "intel/llm-scaler-vllm:0.14.0-b8.3.1";

/// A temp home, a model over it and the fake back ends the downloads use.
struct DownloadsHome {
  MMHome h;
  Model m;
  std::shared_ptr<InstalledImages> images = std::make_shared<InstalledImages>();
  std::shared_ptr<installer::testing::FakeModelRunner> models =
      std::make_shared<installer::testing::FakeModelRunner>();
  std::shared_ptr<installer::testing::FakeDeleteRunner> deleter =
      std::make_shared<installer::testing::FakeDeleteRunner>();
  std::shared_ptr<installer::testing::FakeRunner> read =
      std::make_shared<installer::testing::FakeRunner>();

  DownloadsHome() : m(h.at()) {
    images->installed.insert(kDefaultImage);
    models->runs = {installer::testing::FakeRun{{}, installer::testing::RanFailed(1), nullptr}};
    wire(m);
  }
  void wire(Model& mm) const {
    mm.instImageRunner = images;
    mm.instModelRunner = models;
    mm.instModelDeleteRunner = deleter;
    mm.instRunner = read;
  }
  std::string root() const { return h.root(); }
  std::string state() const { return h.path() + "/varnex"; }
};

/// Runs `cmd` as the interface would for a stream: the start (or read) of a
/// batch is run, its tick left alone, and every line message fed back
/// through Update until a message ends the reading. Returns what Update
/// returned for the last message (the profile job after a good download).
inline uikit::term::Cmd DriveStream(Model& m, uikit::term::Cmd cmd) {
  using Kind = uikit::term::Cmd::Kind;
  uikit::term::Cmd last;
  while (cmd) {
    if (cmd.kind() == Kind::kBatch) {
      uikit::term::Cmd first;
      for (const auto& c : cmd.batch()) {
        if (c.kind() == Kind::kRun) first = c;
      }
      cmd = first;
      continue;
    }
    if (cmd.kind() != Kind::kRun) return cmd;
    uikit::term::Msg msg = cmd.run()();
    if (!msg.has_value()) return {};
    last = m.Update(msg);
    cmd = last;
    // Once the final event is stored the channel is gone: what follows is
    // not a read of this stream.
    if (!m.mmKnownCh && !m.biDownloadCh) return last;
  }
  return last;
}

/// Which kind of command a handler returned: "none", "job" (one run) or
/// "stream" (a start batched with its tick).
inline std::string CmdKind(const uikit::term::Cmd& c) {
  using Kind = uikit::term::Cmd::Kind;
  switch (c.kind()) {
    case Kind::kNone:
      return "none";
    case Kind::kRun:
      return "job";
    case Kind::kBatch:
      return "stream";
    default:
      return "other";
  }
}

/// The tone of a drawn card, read from the dot of its top border: 0
/// neutral (no dot), 1 ok, 2 warn, 3 bad.
inline int ToneOf(const Lines& card) {
  const std::vector<std::string> plain = Plain(card);
  if (plain.empty()) return -1;
  const std::string& top = plain.front();
  if (top.find("● ok") != std::string::npos) return 1;
  if (top.find("● warn") != std::string::npos) return 2;
  if (top.find("● bad") != std::string::npos) return 3;
  return 0;
}

/// Waits until nothing claims the model directory `dir` (its job has
/// ended); false after `limit`.
inline bool TargetFreed(const std::string& dir,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (claimJobTarget(modelDirTarget(dir))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace varnex::frontend::testing
