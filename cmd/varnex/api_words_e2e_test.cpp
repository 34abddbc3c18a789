// What the scripting API takes and what it prints, from outside: a
// repository id the hub refuses makes nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace api_words_e2e_test {

TEST(ApiWords, ARepositoryIdTheHubRefusesMakesNothing) {
  testkit::TempDir home;
  testkit::FakePath path;
  testkit::FakeDocker docker(path, home.Path("docker-state"));
  docker.AddImage("intel/llm-scaler-vllm:0.14.0-b8.3.1");
  const auto before = testkit::FilesBelow(home.path());

  const testkit::Outcome o =
      testkit::RunVarnex({"api", "download-model", "--repo", "a//b"}, home.path(),
                         {"PATH=" + path.bin(), "VARNEX_FAKE_LOG=" + path.log_dir()});
  EXPECT_EQ(o.status, 2) << o.out << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(sys::Contains(o.err, "varnex api: invalid repository id \"a//b\": ")) << o.err;
  EXPECT_TRUE(docker.Calls("run").empty());
  EXPECT_TRUE(docker.Calls("image").empty()) << "no image was even looked for";
  EXPECT_FALSE(sys::PathExists(home.Path("varnex"))) << "no state root, lock or log";
  EXPECT_FALSE(sys::PathExists(home.Path("varnex-models"))) << "no model root or folder";
  EXPECT_EQ(testkit::FilesBelow(home.path()), before);
}

}  // namespace api_words_e2e_test
}  // namespace
}  // namespace varnex
