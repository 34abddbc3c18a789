// A download that is cut short stops its container by name while it still
// holds the folder; a download that finds an earlier one's container still
// writing into its folder waits for it.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/installer/modelstore/download_interrupt.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/installer/state/oplock.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace download_interrupt_test {
namespace {

using namespace std::chrono_literals;

// A docker engine for one model folder: "run" plays a downloader that
// writes until its context ends (or, when `finish` is set, ends at once);
// "ps" lists `listed` with `state`; "rm -f" ends the listing. Every call is
// kept in order.
class Engine final : public ModelRunner {
 public:
  mutable std::mutex mu;
  mutable std::vector<std::vector<std::string>> calls;
  mutable std::string listed;         // the container's name, "" for none
  mutable std::string state = "running";
  bool finish = false;                // a run ends at once, successfully
  std::function<void()> on_rm;        // called within "rm -f", before it answers
  std::optional<CmdResult> rm_fails;  // what "rm -f" answers instead of removing
  mutable std::promise<void> writing;  // kept once the first run has begun
  mutable bool told = false;

  sys::Result<std::string> Look(std::string_view name) const override {
    return "/fake/" + std::string(name);
  }
  CmdResult RunStream(const sys::Context& ctx, const sys::LineFunc& onLine,
                      const std::vector<std::string>&, const std::string&,
                      const std::vector<std::string>& args) const override {
    {
      std::lock_guard<std::mutex> lock(mu);
      calls.push_back(args);
    }
    if (args[0] == "ps") {
      std::lock_guard<std::mutex> lock(mu);
      if (listed.empty()) return testing::RanOK("");
      return testing::RanOK("0123456789ab|" + listed + "|img:1|" + state + "\n");
    }
    if (args[0] == "rm") {
      if (on_rm) on_rm();
      if (rm_fails) return *rm_fails;
      std::lock_guard<std::mutex> lock(mu);
      if (listed != args[2]) return testing::RanFailed(1, "Error response from daemon: No such "
                                                          "container: " + args[2] + "\n");
      listed.clear();
      return testing::RanOK(args[2] + "\n");
    }
    // A run: never started once the context has ended, as RunProcess does;
    // else listed under its --name while it writes.
    if (ctx.Done()) {
      CmdResult r;
      r.ExitCode = -1;
      r.Err = "docker timed out after 0s";
      return r;
    }
    std::string name;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "--name") name = args[i + 1];
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      listed = name;
      state = "running";
    }
    if (onLine) onLine("Fetching 3 files");
    if (finish) {
      std::lock_guard<std::mutex> lock(mu);
      listed.clear();
      return testing::RanOK("done\n");
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!told) {
        told = true;
        writing.set_value();
      }
    }
    // The client is killed when the context ends; the container is not.
    ctx.Wait();
    CmdResult r;
    r.ExitCode = -1;
    r.Err = "docker timed out after 1ms";
    return r;
  }
};

struct Folder {
  testkit::TempDir t;
  Paths paths{t.Path("varnex"), t.Mkdir("models")};
  DownloadConfig cfg;
  Folder() {
    cfg.Image = "img:1";
    cfg.ModelRoot = paths.ModelRoot;
    cfg.Repo = "Org/M";
  }
};

TEST(DownloadInterrupt, TheContainerIsStoppedByNameBeforeTheFolderIsLetGo) {
  Folder f;
  Engine engine;
  const std::string name = DownloaderContainerName(f.paths.ModelRoot + "/Org__M");
  // Within the stop, another writer of the folder still meets the lock.
  std::string lock_at_stop;
  engine.on_rm = [&] {
    std::thread other([&] {
      auto lock = LockOperation(f.paths.StateRoot, ModelLockName("Org__M"), "download of Org__M",
                                0ms, LockRoot::kMake);
      lock_at_stop = lock.ok() ? "free" : lock.error().message();
    });
    other.join();
  };
  std::future<DownloadResult> done = std::async(std::launch::async, [&] {
    return DownloadModelStream(sys::Context::Background(), &engine, f.paths, f.cfg, "s", "t",
                               nullptr);
  });
  engine.writing.get_future().wait();
  const std::vector<InterruptedDownload> ended = InterruptDownloads(20s);
  const DownloadResult r = done.get();

  EXPECT_TRUE(r.Interrupted);
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Container, name);
  EXPECT_EQ(r.Err, "download interrupted; its container " + name + " was stopped");
  EXPECT_EQ(ended, (std::vector<InterruptedDownload>{{"Org__M", name, true, ""}}));
  EXPECT_EQ(lock_at_stop, "another varnex operation is in progress (download of Org__M)");
  EXPECT_EQ(engine.listed, "") << "the container still runs";
  ASSERT_FALSE(engine.calls.empty());
  EXPECT_EQ(engine.calls.back(), (std::vector<std::string>{"rm", "-f", name}));
  // Once the process closes, a download that begins is cancelled at once.
  Engine later;
  later.finish = true;
  const DownloadResult after = DownloadModelStream(sys::Context::Background(), &later, f.paths,
                                                   f.cfg, "s", "t", nullptr);
  EXPECT_TRUE(after.Interrupted);
  EXPECT_FALSE(after.Success);
}

TEST(DownloadInterrupt, TheLastAttemptIsToldInterruptedAndAFailedStopKeepsDockersReason) {
  // The client killed by the cancel reads as "timed out": that is not what
  // happened to the attempt. A stop docker refuses keeps docker's words.
  const std::string token = "hf_StopReasonToken0123456789abcdef";
  const std::string refusal = "Error response from daemon: cannot remove container: could not "
                              "kill: permission denied (token " + token + ")";
  struct Case {
    const char* what;
    std::optional<CmdResult> rm;
    std::string stop;  ///< what follows "its container <name> "
  };
  const Case cases[] = {
      {"the container stopped", std::nullopt, "was stopped"},
      {"docker refused the stop", testing::RanFailed(1, refusal + "\n"),
       "could not be stopped: docker exited with status 1: Error response from daemon: cannot "
       "remove container: could not kill: permission denied (token [redacted])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    f.cfg.HFToken = token;
    Engine engine;
    engine.rm_fails = c.rm;
    const std::string name = DownloaderContainerName(f.paths.ModelRoot + "/Org__M");
    const sys::Context ctx = sys::Context::Background().WithCancel();
    testing::Lines lines;
    std::future<DownloadResult> done = std::async(std::launch::async, [&] {
      return DownloadModelStream(ctx, &engine, f.paths, f.cfg, "s", "t", lines.fn());
    });
    engine.writing.get_future().wait();
    ctx.Cancel();
    const DownloadResult r = done.get();

    const std::string told = "its container " + name + " " + c.stop;
    EXPECT_TRUE(r.Interrupted);
    EXPECT_EQ(r.Attempts, 1);
    EXPECT_EQ(r.Err, "download interrupted; " + told);
    EXPECT_EQ(lines.got, (std::vector<std::string>{"Fetching 3 files", "Attempt 1 interrupted",
                                                   "Download canceled; stopping retries.",
                                                   "download interrupted; " + told}));
    for (const auto& line : lines.got) {
      EXPECT_FALSE(sys::Contains(line, "timed out")) << line;
      EXPECT_FALSE(sys::Contains(line, token)) << line;
    }
    EXPECT_EQ(r.Output, sys::Join(lines.got, "\n"));
  }
}

TEST(DownloadInterrupt, ASecondDownloadWaitsForTheFirstOnesContainer) {
  const struct {
    std::string why;
    std::string state;  // of the earlier container
    bool waits;
  } cases[] = {
      {"still writing", "running", true},
      {"stopped, not removed", "exited", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Folder f;
    Engine engine;
    engine.finish = true;
    const std::string name = DownloaderContainerName(f.paths.ModelRoot + "/Org__M");
    engine.listed = name;  // left behind by a download killed without a word
    engine.state = c.state;
    std::promise<void> waiting;
    bool said = false;
    auto on_line = [&](std::string_view line) {
      if (line.starts_with("Waiting for " + name) && !said) {
        said = true;
        waiting.set_value();
      }
    };
    std::future<DownloadResult> done = std::async(std::launch::async, [&] {
      return DownloadModelStream(sys::Context::Background(), &engine, f.paths, f.cfg, "s", "t",
                                 on_line);
    });
    if (c.waits) {
      waiting.get_future().wait();
      {
        std::lock_guard<std::mutex> lock(engine.mu);
        for (const auto& call : engine.calls) EXPECT_NE(call[0], "run") << "ran beside it";
        // The earlier container ends.
        engine.listed.clear();
      }
    }
    const DownloadResult r = done.get();
    EXPECT_TRUE(r.Success) << r.Err;
    EXPECT_EQ(said, c.waits);
    size_t runs = 0;
    for (const auto& call : engine.calls) runs += call[0] == "run" ? 1 : 0;
    EXPECT_EQ(runs, 1u);
    if (!c.waits) {
      EXPECT_EQ(engine.calls[1], (std::vector<std::string>{"rm", "-f", name}))
          << "the stopped container was not removed first";
    }
  }
}

TEST(DownloadInterrupt, TheRunnerAdmitsOnlyTheDownloadersOwnName) {
  const std::string name = DownloaderContainerName("/srv/models/Org__M");
  EXPECT_TRUE(name.starts_with("varnex-dl-Org__M-")) << name;
  EXPECT_EQ(name.size(), std::string("varnex-dl-Org__M-").size() + 16);
  EXPECT_NE(name, DownloaderContainerName("/srv/other/Org__M"));
  EXPECT_EQ(name, DownloaderContainerName("/srv//models/Org__M/"));
  const struct {
    std::vector<std::string> args;
    bool ok;
  } cases[] = {
      {{"ps", "-a", "--format", "{{.ID}}|{{.Names}}|{{.Image}}|{{.State}}"}, true},
      {{"rm", "-f", name}, true},
      {{"rm", "-f", "vllm-server"}, false},
      {{"rm", "-f", "varnex-dl-"}, false},
      {{"rm", "-f", name, "other"}, false},
      {{"ps", "-a"}, false},
      {{"run", "--rm", "--name", name, "--user", "1:1", "-e", "HOME=/tmp", "-v",
        "/srv/models:/models", "--entrypoint", "bash", "img:1", "-lc", "true"},
       true},
      {{"run", "--rm", "--name", "vllm-x", "--user", "1:1", "-e", "HOME=/tmp", "-v",
        "/srv/models:/models", "--entrypoint", "bash", "img:1", "-lc", "true"},
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AllowModelCommand("docker", c.args).ok(), c.ok) << sys::Join(c.args, " ");
  }
}

}  // namespace
}  // namespace download_interrupt_test
}  // namespace varnex::installer
