// A model folder whose owner cannot be read, from outside: "api
// download-model" of a repository whose folder holds a cut-short model.json
// naming another one refuses, says why and where, and the weights stay.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace folder_owner_e2e_test {

TEST(FolderOwner, ACutShortModelJsonKeepsItsFolderFromADownload) {
  testkit::TempDir home;
  testkit::FakePath path;
  testkit::FakeDocker docker(path, home.Path("docker-state"));
  docker.AddImage("intel/llm-scaler-vllm:0.14.0-b8.3.1");
  const std::string dir = home.Path("varnex-models/bad__json");
  home.Write("varnex-models/bad__json/config.json", "{}");
  home.Write("varnex-models/bad__json/model.safetensors", "the weights of other/thing");
  const std::string cut = R"({"repo_id": "other/thing", "revision": "main", )";
  home.Write("varnex-models/bad__json/model.json", cut);

  const testkit::Outcome o =
      testkit::RunVarnex({"api", "download-model", "--repo", "bad/json"}, home.path(),
                         {"PATH=" + path.bin(), "VARNEX_FAKE_LOG=" + path.log_dir()});
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  const auto lines = sys::Split(sys::TrimSpace(o.out), "\n");
  ASSERT_FALSE(lines.empty()) << o.out;
  const auto result = sys::ParseJson(lines.back());
  ASSERT_TRUE(result.ok()) << o.out;
  EXPECT_EQ((*result)["event"], "result");
  EXPECT_EQ((*result)["ok"], false);
  EXPECT_EQ((*result)["error"], "refusing to download bad/json: the model folder " + dir +
                                    " is held by an unknown owner: its model.json is not valid "
                                    "JSON");
  // No downloader container ran; the folder is as it was.
  EXPECT_TRUE(docker.Calls("run").empty());
  EXPECT_EQ(sys::ReadFile(dir + "/model.safetensors").value_or(""), "the weights of other/thing");
  EXPECT_EQ(sys::ReadFile(dir + "/model.json").value_or(""), cut);
  EXPECT_EQ(sys::ListDir(dir).value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"config.json", "model.json", "model.safetensors"}));
}

}  // namespace folder_owner_e2e_test
}  // namespace
}  // namespace varnex
