// The image runner against a real Docker engine and the stand-in model-server
// image (see testkit/realdocker.hpp), and what the read-only runner learns
// there of a running server and the model folder it reads; skipped without
// that engine.

#include "internal/testkit/realdocker.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/runners/serving.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace realdocker_test {

using namespace std::chrono_literals;

// One limit covers a whole docker command, so for a probe it includes starting the container and
// removing it again.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(60s); }

using RealImage = testkit::RealDockerTest;

// The probe scripts are run by a real bash in a real container, which shows that their quoting and
// redirects work, where the fakes only record the arguments.
TEST_F(RealImage, MetadataProbesRunInsideTheImage) {
  struct Case {
    const char* what;
    std::string_view script;
    std::string out;
  };
  const Case cases[] = {
      {"the vLLM version and its package file", kVLLMVersionScript,
       "0.10.1+standin\n/usr/local/lib/python3/dist-packages/vllm/__init__.py\n"},
      {"the quantisation methods", kQuantMethodsScript,
       "fp8 auto-round compressed-tensors awq gptq\n"},
  };
  ExecImageRunner runner;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CmdResult r = runner.Run(
        Ctx(), "docker",
        {"run", "--rm", "--entrypoint", "bash", docker_.Image, "-lc", std::string(c.script)});
    EXPECT_TRUE(r.Success) << r.Err << r.Stderr;
    EXPECT_EQ(r.ExitCode, 0);
    // Standard output is compared in full, so a warning printed there by the shell or by Python
    // would fail the case.
    EXPECT_EQ(r.Stdout, c.out);
  }
}

TEST_F(RealImage, InspectTellsAnInstalledImageFromAMissingOne) {
  ExecImageRunner runner;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool success;
    std::string pattern;  ///< what standard output must match
  };
  // Each pattern has to match the whole output. The first one uses [\s\S] because a dot does not
  // match line breaks. For a missing image docker still prints an empty list, so the output alone
  // does not tell a failure; the exit status 1 does.
  const Case cases[] = {
      {"the installed image", {"image", "inspect", docker_.Image}, true, R"(\[[\s\S]*\]\s*)"},
      {"its metadata",
       {"image", "inspect", docker_.Image, "--format", std::string(kImageMetadataFormat)},
       true,
       R"(sha256:[0-9a-f]{64}\t\S+\t[0-9]+\n)"},
      {"its entrypoint, which an imported image lacks",
       {"image", "inspect", docker_.Image, "--format", std::string(kImageEntrypointFormat)},
       true,
       "null\n"},
      {"a missing image", {"image", "inspect", "varnex-missing/none:0"}, false, R"(\[\]\s*)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CmdResult r = runner.Run(Ctx(), "docker", c.args);
    EXPECT_EQ(r.Success, c.success) << r.Err << r.Stderr;
    EXPECT_EQ(r.ExitCode, c.success ? 0 : 1);
    EXPECT_EQ(r.Err, c.success ? "" : "docker exited with status 1");
    EXPECT_TRUE(std::regex_match(r.Stdout, std::regex(c.pattern))) << r.Stdout;
  }
}

TEST_F(RealImage, ARunningServerAndTheModelFolderItReadsAreSeen) {
  testkit::TempDir host;
  const std::string models = host.Mkdir("varnex-models");
  host.Mkdir("varnex-models/org__a");
  const std::string state = host.Mkdir("varnex");
  // Launched from the active profile a.env, as its launch labels it.
  host.Write("varnex/.current_profile", host.Write("varnex/profiles/generated/a.env", "") + "\n");
  // The two folders are the ones mounted into the container below as /work and /models, so what
  // the server has open can be traced back to a folder on the host.
  const Paths paths{state, models};
  // The process id keeps the container names of test runs going on at the same time apart.
  const std::string name = "vllm-rd-serving-" + std::to_string(::getpid());
  const testkit::Ran run = testkit::Docker(
      {"run", "-d", "--name", name, "--label", "org.varnex.managed=true", "--label",
       "org.varnex.model=/models/org__a", "--label", "org.varnex.profile_path=a.env", "-v",
       state + ":/work", "-v", models + ":/models:ro", "--entrypoint", "vllm", docker_.Image,
       "serve", "/models/org__a", "--port", "8000"});
  ASSERT_EQ(run.status, 0) << run.out;
  const ExecRunner read;
  const ServingRuntime rt = ReadServing(Ctx(), &read, true);
  EXPECT_TRUE(rt.Seen()) << rt.Unseen;
  // An exact match, so another server seen on the engine fails the test here. It is an ASSERT
  // because Servers[0] is read next.
  ASSERT_EQ(rt.Names(), name);
  EXPECT_EQ(rt.Servers[0].Model, "/models/org__a");
  EXPECT_EQ(rt.Servers[0].ProfileFile, "a.env");
  // The server names its model by the path inside the container; /models/org__a has to come out as
  // the folder org__a under the host's model root.
  EXPECT_EQ(ModelRootInUse(rt, models).Folders,
            (std::map<std::string, std::string>{{"org__a", name}}));
  // The refusal names the container, so that the user knows which server to stop before touching
  // the folder.
  EXPECT_EQ(ModelInUseRefusal(Ctx(), &read, paths, "org__a"),
            "org__a is read by the running server " + name + "; " + std::string(kStopServerFirst));

  // Stopped, it serves nothing.
  ASSERT_EQ(testkit::Docker({"stop", "-t", "0", name}).status, 0);
  EXPECT_EQ(ReadServing(Ctx(), &read, true).Names(), "");
  EXPECT_EQ(ModelInUseRefusal(Ctx(), &read, paths, "org__a"), "");
  // Removed only after the last checks, which need the stopped container to exist.
  testkit::Docker({"rm", "-f", name});
}

}  // namespace realdocker_test
}  // namespace
}  // namespace varnex::installer
