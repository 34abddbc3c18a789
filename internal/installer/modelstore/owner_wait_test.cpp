// Whose a model folder is, asked again after every wait: a download that
// waited for an earlier download's container meets a folder another process
// (a second state root sharing the model root) claimed meanwhile and is
// refused, the folder as that process left it; one whose folder was claimed
// while its containers ran leaves that claim in place.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "internal/installer/modelstore/download_interrupt.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace owner_wait_test {

// An engine where an earlier download's container runs until the first
// "Waiting for" line is said; then it is gone. Runs succeed at once.
class Engine final : public ModelRunner {
 public:
  mutable std::string listed;
  mutable std::vector<std::vector<std::string>> calls;

  sys::Result<std::string> Look(std::string_view name) const override {
    return "/fake/" + std::string(name);
  }
  CmdResult RunStream(const sys::Context&, const sys::LineFunc&, const std::vector<std::string>&,
                      const std::string&, const std::vector<std::string>& args) const override {
    calls.push_back(args);
    if (args[0] == "ps") {
      return testing::RanOK(listed.empty() ? "" : "0123456789ab|" + listed + "|img:1|running\n");
    }
    if (args[0] == "rm") return testing::RanFailed(1, "No such container\n");
    return testing::RanOK("done\n");
  }
  size_t Runs() const {
    size_t n = 0;
    for (const auto& c : calls) n += c[0] == "run" ? 1 : 0;
    return n;
  }
};

struct Store {
  testkit::TempDir t;
  Paths paths{t.Path("varnex"), t.Mkdir("models")};
  std::string dir = paths.ModelRoot + "/race__x";

  DownloadConfig Config() const {
    DownloadConfig cfg;
    cfg.Image = "img:1";
    cfg.ModelRoot = paths.ModelRoot;
    cfg.Repo = "race/x";
    return cfg;
  }
};

TEST(OwnerAfterTheWait, AFolderClaimedDuringTheWaitIsRefusedAndLeftAsItIs) {
  struct Case {
    const char* what;
    std::string written;  ///< what the other process writes as model.json; "" for nothing
    std::string held_by;
    bool unknown;
  };
  const Case cases[] = {
      {"another repository", R"({"repo_id": "race__x/other", "status": "downloaded"})",
       "race__x/other", false},
      {"a record nobody can read", R"({"repo_id": "race__x/other", )", "", true},
      {"nothing: the download goes on", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Store s;
    s.t.Write("models/race__x/model-00001-of-00002.safetensors", "half, race/x's");
    Engine engine;
    engine.listed = DownloaderContainerName(s.dir);
    std::map<std::string, std::string> claimed;
    auto on_line = [&](std::string_view line) {
      if (!line.starts_with("Waiting for ") || engine.listed.empty()) return;
      // While this download waits, the other process claims the folder and
      // the earlier container ends.
      if (!c.written.empty()) s.t.Write("models/race__x/model.json", c.written);
      claimed = testing::FolderSnapshot(s.dir);
      engine.listed.clear();
    };
    const DownloadResult r =
        DownloadModelStream(testing::TestCtx(), &engine, s.paths, s.Config(), "s", "t", on_line);
    ASSERT_FALSE(claimed.empty()) << "the download waited";
    if (c.written.empty()) {
      EXPECT_TRUE(r.Success) << r.Err;
      EXPECT_EQ(engine.Runs(), 1u);
      continue;
    }
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.HeldBy, c.held_by);
    EXPECT_EQ(!r.OwnerUnknown.empty(), c.unknown) << r.Err;
    EXPECT_TRUE(r.Err.starts_with("refusing to download race/x: the model folder " + s.dir))
        << r.Err;
    EXPECT_FALSE(r.OwnerRecorded);
    EXPECT_EQ(engine.Runs(), 0u) << "no container ran";
    EXPECT_EQ(testing::FolderSnapshot(s.dir), claimed) << "the folder is as the other left it";
  }
}

TEST(OwnerAfterTheWait, AFolderClaimedWhileTheContainersRanKeepsItsClaim) {
  Store s;
  testing::FakeModelRunner runner;
  const std::string theirs = R"({"repo_id": "race__x/other", "status": "downloaded"})";
  runner.runs = {testing::FakeRun{{}, testing::RanOK(), [&] {
                                    s.t.Write("models/race__x/config.json", "{}");
                                    s.t.Write("models/race__x/model.json", theirs);
                                  }}};
  const DownloadResult r =
      DownloadModelStream(testing::TestCtx(), &runner, s.paths, s.Config(), "s", "t", nullptr);
  EXPECT_FALSE(r.Success);
  EXPECT_FALSE(r.ModelJSONWritten);
  EXPECT_EQ(r.Err, "the download of race/x ended, but meanwhile the model folder " + s.dir +
                       " holds race__x/other, not race/x: its model.json was not written");
  EXPECT_EQ(sys::ReadFile(s.dir + "/model.json").value_or(""), theirs);
  const std::string log = sys::ReadFile(r.LogPath).value_or("");
  EXPECT_TRUE(log.ends_with("\n[download error] " + r.Err + "\n")) << log;
}

}  // namespace owner_wait_test
}  // namespace
}  // namespace varnex::installer
