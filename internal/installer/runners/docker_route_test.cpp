// The one way a docker command runs through the docker group, and what the
// read-only runner admits that way: exactly its docker forms, each word
// single-quoted, nothing more.

#include "internal/installer/runners/docker_route.hpp"

#include <gtest/gtest.h>

#include "internal/installer/runners/runner.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using namespace std::chrono_literals;

sys::Context Ctx() { return sys::Context::Background().WithTimeout(10s); }

TEST(DockerVia, DirectOrThroughTheGroupAndBackAgain) {
  struct Case {
    std::vector<std::string> args;
    std::string line;  ///< the text sg hands its shell
  };
  const Case cases[] = {
      {{"rm", "-f", "vllm-a"}, "'docker' 'rm' '-f' 'vllm-a'"},
      {{"ps", "-a", "--format", std::string(kOwnedContainerListFormat)},
       "'docker' 'ps' '-a' '--format' '" + std::string(kOwnedContainerListFormat) + "'"},
      // A word with a quote and a blank comes back whole.
      {{"x y", "it's"}, "'docker' 'x y' 'it'\\''s'"},
      {{"info"}, "'docker' 'info'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const DockerRoute direct = dockerVia(false, c.args);
    EXPECT_EQ(direct.program, "docker");
    EXPECT_EQ(direct.args, c.args);
    const DockerRoute group = dockerVia(true, c.args);
    EXPECT_EQ(group.program, "sg");
    EXPECT_EQ(group.args, (std::vector<std::string>{"docker", "-c", c.line}));
    const auto back = sgDockerArgs(group.args);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.args);
  }
}

TEST(DockerVia, OnlyTheOneSpellingIsReadBack) {
  const std::vector<std::vector<std::string>> refused = {
      {"docker", "-c", "docker rm -f vllm-a"},              // unquoted words
      {"docker", "-c", "'docker' 'rm' '-f' 'vllm-a'; id"},  // more shell after it
      {"docker", "-c", "'docker' 'rm'  '-f' 'vllm-a'"},     // two blanks
      {"docker", "-c", " 'docker' 'info'"},                 // a leading blank
      {"docker", "-c", "'docker' 'info' "},                 // a trailing blank
      {"docker", "-c", "\"docker\" \"info\""},              // double quotes
      {"docker", "-c", "'docker' 'in'fo"},                  // a word half quoted
      {"docker", "-c", "'docker''info'"},                   // two words run together
      {"docker", "-c", "'podman' 'info'"},                  // another program
      {"docker", "-c", "'docker' 'info"},                   // an unclosed quote
      {"docker", "-c", ""},                                 // nothing
      {"video", "-c", "'docker' 'info'"},                   // another group
      {"docker", "-c", "'docker' 'info'", "x"},             // one argument too many
      {"docker", "'docker' 'info'"},                        // no -c
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(sys::FormatList(args));
    EXPECT_FALSE(sgDockerArgs(args).has_value());
  }
}

TEST(DockerVia, TheReadOnlyRunnerAdmitsThroughTheGroupWhatItAdmitsDirectly) {
  testkit::FakePath path;
  path.Add("sg", {.out = "sg ran\n"});
  ExecRunner runner;
  const std::vector<std::vector<std::string>> admitted = {
      {"info"},
      {"ps", "-a", "--format", std::string(kContainerListFormat)},
      {"ps", "-a", "--format", std::string(kOwnedContainerListFormat)},
      {"images", "--format", std::string(kImageListFormat)},
      {"volume", "ls", "--format", std::string(kVolumeListFormat)},
  };
  for (const auto& args : admitted) {
    SCOPED_TRACE(sys::FormatList(args));
    const DockerRoute r = dockerVia(true, args);
    const CmdResult ran = RunDockerVia(Ctx(), runner, true, args);
    EXPECT_TRUE(ran.Success) << ran.Err;
    EXPECT_EQ(ran.Stdout, "sg ran\n");
    ASSERT_FALSE(path.Calls("sg").empty());
    EXPECT_EQ(path.Calls("sg").back().argv, r.args);
  }
  const size_t ran_before = path.Calls("sg").size();
  const std::vector<std::vector<std::string>> refused = {
      {"rm", "-f", "vllm-a"},
      {"ps", "-a"},
      {"ps", "-a", "--format", "{{.Names}}"},
      {"run", "--rm", "busybox"},
      {"images", "--format", std::string(kImageListFormat), "-a"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(sys::FormatList(args));
    const CmdResult r = RunDockerVia(Ctx(), runner, true, args);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_TRUE(r.Err.starts_with("argument ") || r.Err.starts_with("sg form ")) << r.Err;
  }
  EXPECT_EQ(path.Calls("sg").size(), ran_before) << "a refusal runs nothing";
}

}  // namespace
}  // namespace varnex::installer
