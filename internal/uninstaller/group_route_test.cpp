// The cleanup runner through the docker group: it admits the sg form of
// exactly the docker mutations it admits directly, as `installer::dockerVia`
// writes them, and runs sg with that one argument vector.

#include <gtest/gtest.h>

#include "internal/installer/images/tuned.hpp"
#include "internal/installer/runners/docker_route.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"

namespace varnex::uninstaller {
namespace {
namespace group_route_test {

using namespace std::chrono_literals;

sys::Context Ctx() { return sys::Context::Background().WithTimeout(10s); }

// What a refusal says is admitted, after the verb and the argument refused.
const std::string kSgText =
    " (mutation: docker -c <rm -f <safe-container-name> or rmi "
    "<Varnex-owned-local-image>, each word single-quoted> only)";

TEST(CleanupThroughTheGroup, OnlyTheDockerFormsItAdmitsDirectly) {
  testkit::FakePath path;
  path.Add("sg", {.out = "vllm-a\n"});
  ExecCleanupRunner runner;
  const std::vector<std::vector<std::string>> admitted = {
      {"rm", "-f", "vllm-a"},
      {"rm", "-f", "vllm-qwen3.6_27B-int4"},
      {"rmi", "local/llm-scaler-vllm:0.14.0-b8.3.1-eager-v3"},
      {"rmi", std::string(installer::knownTunedImages[2].Tag)},
  };
  for (const auto& args : admitted) {
    SCOPED_TRACE(sys::FormatList(args));
    const installer::DockerRoute sg = installer::dockerVia(true, args);
    EXPECT_TRUE(allowCleanupCommand("sg", sg.args).ok());
    const CmdResult r = RunDockerVia(Ctx(), runner, true, args);
    EXPECT_TRUE(r.Success) << r.Err;
    EXPECT_EQ(r.Command, sys::CommandText("sg", sg.args));
    ASSERT_FALSE(path.Calls("sg").empty());
    EXPECT_EQ(path.Calls("sg").back().argv, sg.args);
  }
  const size_t ran = path.Calls("sg").size();

  // What the direct way refuses, and every other spelling of an admitted
  // one, is refused through the group as well.
  const std::vector<std::vector<std::string>> refused = {
      installer::dockerVia(true, {"rm", "-f", "my-vllm-a"}).args,
      installer::dockerVia(true, {"rm", "-f", "vllm-a", "vllm-b"}).args,
      installer::dockerVia(true, {"rm", "vllm-a"}).args,
      installer::dockerVia(true, {"rmi", "intel/llm-scaler-vllm:0.14.0-b8.3.1"}).args,
      installer::dockerVia(true, {"ps", "-a"}).args,
      installer::dockerVia(true, {"system", "prune", "-af"}).args,
      {"docker", "-c", "docker rm -f vllm-a"},
      {"docker", "-c", "'docker' 'rm' '-f' 'vllm-a'; docker system prune -af"},
      {"docker", "-c", "'docker' 'rm' '-f' 'vllm-a'", "x"},
      {"video", "-c", "'docker' 'rm' '-f' 'vllm-a'"},
      {"-c", "'docker' 'rm' '-f' 'vllm-a'"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(sys::FormatList(args));
    const auto allowed = allowCleanupCommand("sg", args);
    ASSERT_FALSE(allowed.ok());
    // The command line sg would run is named as the argument refused; any
    // other first word is refused where it stands.
    const size_t at = args.size() >= 2 && args[0] == "docker" && args[1] == "-c" ? 2 : 0;
    EXPECT_EQ(allowed.error().message(),
              "sg " + args.front() + ": argument " + std::to_string(at + 1) + " " +
                  sys::ShownArg(args[at]) + " is not allowed there" + kSgText);
    const CmdResult r = runner.Run(Ctx(), "sg", args);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_EQ(r.Err, allowed.error().message());
  }
  EXPECT_EQ(path.Calls("sg").size(), ran) << "a refusal runs nothing";

  // The direct way is unchanged: docker itself, never sg.
  path.Add("docker", {.out = "vllm-a\n"});
  const CmdResult direct = RunDockerVia(Ctx(), runner, false, {"rm", "-f", "vllm-a"});
  EXPECT_TRUE(direct.Success) << direct.Err;
  EXPECT_EQ(direct.Command, "docker rm -f vllm-a");
  EXPECT_EQ(path.Calls("sg").size(), ran);
}

TEST(CleanupThroughTheGroup, SgIsLookedUpBesideDockerAndTmux) {
  testkit::FakePath path;
  path.Add("sg", {});
  ExecCleanupRunner runner;
  auto sg = runner.Look("sg");
  ASSERT_TRUE(sg.ok()) << sg.error().message();
  EXPECT_EQ(*sg, path.bin() + "/sg");
}

}  // namespace group_route_test
}  // namespace
}  // namespace varnex::uninstaller
