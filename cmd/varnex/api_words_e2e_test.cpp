// What the scripting API takes and what it prints, from outside: a
// repository id the hub refuses makes nothing; the user's token in a
// profile's name and path, and a word shaped like one in Docker's error,
// are never printed.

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
namespace api_words_e2e_test {

// The fake Docker already holds the image, so the absence of a run cannot come from a missing
// image; the refusal of "a//b" has to come before Docker is asked anything.
TEST(ApiWords, ARepositoryIdTheHubRefusesMakesNothing) {
  testkit::TempDir home;
  testkit::FakePath path;
  testkit::FakeDocker docker(path, home.Path("docker-state"));
  docker.AddImage("intel/llm-scaler-vllm:0.14.0-b8.3.1");
  // Taken after AddImage because docker-state lies below this same home: an earlier snapshot would
  // count whatever the fake writes there as made by the command.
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

// A profile as the generator writes it, named `name`.
std::string Profile(const std::string& name) {
  // The name goes between the double quotes as it is, without escaping, so callers must pass one
  // with no quote or line break in it.
  return "PROFILE_NAME=\"" + name +
         "\"\nMODEL=\"Qwen/Qwen3-8B\"\nIMAGE=\"intel/llm-scaler-vllm:0.14.0-b8.3.1\"\n"
         "CONTAINER_NAME=\"vllm-p\"\nPORT=\"8011\"\nTP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\n"
         "DTYPE=\"float16\"\nMAX_MODEL_LEN=\"8192\"\nMAX_BATCHED_TOKENS=\"8192\"\n"
         "GPU_MEMORY_UTILIZATION=\"0.9\"\n";
}

TEST(ApiWords, TheProfileListNeverPrintsTheUsersToken) {
  const std::string token = "hf_ApiWordsListTokenQwAsZxErDfCvTyGhBn12";
  testkit::TempDir home;
  // The two profiles carry the token in different places, the first inside PROFILE_NAME and the
  // second in its file name, so both the name and the path of a row are put to the test.
  const std::string named = home.Write("varnex/profiles/generated/a.env", Profile("nm " + token));
  home.Write("varnex/profiles/generated/" + token + ".env", Profile("b"));
  home.Write("varnex/.current_profile", named + "\n");

  const testkit::Outcome o =
      testkit::RunVarnex({"api", "select-profile", "--list"}, home.path(), {"HF_TOKEN=" + token});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  // substr(3) drops the leading "hf_", so a token printed with only its prefix hidden is still
  // found. Both streams are joined, since a leak on either counts.
  EXPECT_EQ((o.out + o.err).find(token.substr(3)), std::string::npos) << o.out;
  const auto j = sys::ParseJson(sys::TrimSpace(o.out));
  ASSERT_TRUE(j.ok()) << o.out;
  const auto& rows = (*j)["data"]["profiles"];
  // Fatal on purpose: the checks below index rows 0 and 1.
  ASSERT_EQ(rows.size(), 2u) << o.out;
  // Only the token is replaced, and "nm " before it stays. This row is first because a.env sorts
  // before hf_..., although by profile name "b" would come before "nm".
  EXPECT_EQ(rows[0]["name"], "nm [redacted]") << o.out;
  EXPECT_EQ(rows[0]["active"], true) << o.out;
  EXPECT_EQ(rows[1]["path"], home.Path("varnex/profiles/generated/[redacted].env")) << o.out;
}

TEST(ApiWords, AStopNeverPrintsAWordShapedLikeATokenFromDockersError) {
  // Unlike the list test, no HF_TOKEN is set here and the profile does not hold this word, so it
  // can be hidden only by its shape.
  const std::string shaped = "hf_ApiWordsDockerSaidThisPlOkMnIjBhUyGv34";
  testkit::TempDir home;
  const std::string profile = home.Write("varnex/profiles/generated/p.env", Profile("p"));
  home.Write("varnex/.current_profile", profile + "\n");
  testkit::FakePath path;
  path.Add("docker",
           {.err = "Cannot connect to the Docker daemon: " + shaped + "\n", .exit_code = 1});
  path.Add("tmux", {.err = "no server running on /tmp/tmux-0/default\n", .exit_code = 1});

  const testkit::Outcome o = testkit::RunVarnex(
      {"api", "stop"}, home.path(), {"PATH=" + path.bin(), "VARNEX_FAKE_LOG=" + path.log_dir()});
  const std::string written = o.out + o.err;
  // The message itself must survive; otherwise dropping Docker's error altogether would satisfy
  // the two checks below.
  EXPECT_NE(written.find("Cannot connect to the Docker daemon"), std::string::npos)
      << "Docker's words are told: " << written;
  EXPECT_EQ(written.find(shaped.substr(3)), std::string::npos) << written;
  // Finds a token cut short: one printed without its tail would pass the search above, which needs
  // everything after "hf_".
  EXPECT_EQ(written.find("hf_ApiWords"), std::string::npos) << written;
}

}  // namespace api_words_e2e_test
}  // namespace
}  // namespace varnex
