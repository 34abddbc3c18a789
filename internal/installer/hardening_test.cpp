// The installer's writers and its image runner under hostile surroundings:
// state files that are symbolic links, and image arguments that docker would
// read as options or as ":latest".
#include <gtest/gtest.h>
#include <unistd.h>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/state/bootstrap.hpp"
#include "internal/installer/state/hardware.hpp"
#include "internal/installer/state/manifest.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace hardening_test {

using namespace std::chrono_literals;
using testing::FakeRunner;
using testing::OkResult;
using testkit::TempDir;

sys::Context Ctx() { return sys::Context::Background().WithTimeout(10s); }

// Moves the state file `rel` of a bootstrapped home to another folder and
// leaves a link to it, mode 0600, in its place.
struct LinkedStateFile {
  std::string link;
  std::string target;
};
LinkedStateFile LinkAway(const TempDir& home, const TempDir& elsewhere, const std::string& rel) {
  LinkedStateFile f{home.Path("varnex/" + rel), elsewhere.Path(sys::BaseName(rel))};
  EXPECT_EQ(::rename(f.link.c_str(), f.target.c_str()), 0) << rel;
  EXPECT_EQ(::chmod(f.target.c_str(), 0600), 0);
  EXPECT_EQ(::symlink(f.target.c_str(), f.link.c_str()), 0) << rel;
  return f;
}

TEST(LinkedStateFiles, ConfigEnvStaysALink) {
  TempDir home, elsewhere;
  Bootstrap(home.path(), "", "", "", "2025-01-01T00:00:00Z");
  LinkedStateFile f = LinkAway(home, elsewhere, "config.env");
  auto changed = PersistModelRoot(home.path(), "/srv/models");
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  EXPECT_TRUE(*changed);
  EXPECT_TRUE(sys::IsSymlink(f.link));
  EXPECT_NE(elsewhere.Read("config.env").find("MODEL_ROOT_HOST=/srv/models\n"), std::string::npos);
  EXPECT_EQ(sys::FileMode(f.target), 0600);
  EXPECT_EQ(ConfigModelRoot(home.path()), "/srv/models");

  // A link that leads nowhere is refused: the file it names is not created.
  ASSERT_EQ(::unlink(f.link.c_str()), 0);
  const std::string missing = elsewhere.Path("gone/config.env");
  ASSERT_EQ(::symlink(missing.c_str(), f.link.c_str()), 0);
  auto refused = PersistModelRoot(home.path(), "/srv/other");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message().find("refusing to replace " + f.link +
                                           ": it is a symbolic link that does not lead to a file"),
            0u)
      << refused.error().message();
  EXPECT_TRUE(sys::IsSymlink(f.link));
  EXPECT_FALSE(sys::PathExists(missing));
  EXPECT_FALSE(sys::PathExists(elsewhere.Path("gone")));
}

TEST(LinkedStateFiles, ManifestAndHardwareSnapshotStayLinks) {
  TempDir home, elsewhere;
  Bootstrap(home.path(), "", "", "", "2025-01-01T00:00:00Z");
  const std::string os = home.Write("etc/os-release", "ID=debian\n");
  const std::string kernel = home.Write("proc/osrelease", "6.8.0\n");
  FakeRunner runner;
  runner.results["docker info"] = OkResult("Server Version: 28.2\n");
  CaptureOptions opts{.Home = home.path(),
                      .DevDri = home.Mkdir("dev-dri"),
                      .SysRoot = home.Mkdir("sys"),
                      .Runner = &runner,
                      .SnapshotAt = "2025-06-01T10:00:00Z",
                      .BackupStamp = "20250601-100000",
                      .Hostname = "host",
                      .OSReleasePath = os,
                      .KernelReleasePath = kernel};
  ASSERT_TRUE(CaptureHardware(Ctx(), opts).Written);

  LinkedStateFile manifest = LinkAway(home, elsewhere, "install-manifest.json");
  LinkedStateFile hardware = LinkAway(home, elsewhere, "hardware.env");
  const std::string old_hardware = elsewhere.Read("hardware.env");
  opts.SnapshotAt = "2025-06-02T10:00:00Z";
  opts.BackupStamp = "20250602-100000";
  HardwareResult r = CaptureHardware(Ctx(), opts);
  EXPECT_TRUE(r.Written) << sys::Join(r.Notes, "\n");
  EXPECT_TRUE(r.ManifestUpdated) << sys::Join(r.Notes, "\n");
  for (const auto& f : {manifest, hardware}) {
    EXPECT_TRUE(sys::IsSymlink(f.link)) << f.link;
    EXPECT_EQ(sys::FileMode(f.target), 0600) << f.target;
  }
  EXPECT_NE(elsewhere.Read("hardware.env"), old_hardware);
  EXPECT_NE(elsewhere.Read("hardware.env").find("2025-06-02T10:00:00Z"), std::string::npos);
  EXPECT_TRUE(Unmarshal(elsewhere.Read("install-manifest.json")).ok());

  BootstrapResult again = Bootstrap(home.path(), "", "", "", "2025-01-01T00:00:00Z");
  EXPECT_TRUE(again.ManifestWritten) << sys::Join(again.Notes, "\n");
  EXPECT_TRUE(sys::IsSymlink(manifest.link));
  // Only the files themselves in the other folder: no temporary left behind.
  EXPECT_EQ(sys::FormatList(*sys::ListDir(elsewhere.path())),
            "[hardware.env install-manifest.json]");
}

// Refused before docker runs: a value docker would read as an option, and a
// reference without a tag or digest (docker's ":latest").
TEST(ImageRunnerHardening, OptionsAndUnpinnedReferencesAreRefused) {
  testkit::FakePath path;
  path.Add("docker", {});
  path.Add("sg", {});
  const std::string probe(kVLLMVersionScript);
  const std::vector<std::vector<std::string>> refused = {
      {"run", "--rm", "--entrypoint", "bash", "--privileged", "-lc", probe},
      {"run", "--rm", "--entrypoint", "bash", "-v/:/host", "-lc", probe},
      {"image", "inspect", "--all"},
      {"image", "inspect", "-f", "--format", std::string(imageInspectFormats[0])},
      {"pull", "-a"},
      {"pull", "intel/llm-scaler-vllm"},
      {"pull", "registry.local:5000/intel/llm-scaler-vllm"},
      {"pull", "intel/llm-scaler-vllm:"},
      {"pull", "intel/llm-scaler-vllm:latest"},
      {"build", "--force-rm", "-f", "eager/Dockerfile", "--build-arg", "BASE=intel/llm-scaler-vllm", "-t",
       "local/llm-scaler-vllm:x-eager-v3", "eager/"},
      {"build", "--force-rm", "-f", "eager/Dockerfile", "--build-arg", "BASE=intel/llm-scaler-vllm:latest", "-t",
       "local/llm-scaler-vllm:x-eager-v3", "eager/"},
      {"build", "--force-rm", "-f", "eager/Dockerfile", "--build-arg", "BASE=intel/llm-scaler-vllm:1", "-t",
       "local/llm-scaler-vllm", "eager/"},
      {"build", "--force-rm", "-f", "eager/Dockerfile", "--build-arg", "BASE=intel/llm-scaler-vllm:1", "-t", "-q",
       "eager/"},
  };
  ExecImageRunner runner;
  for (const auto& args : refused) {
    CmdResult r = runner.Run(Ctx(), "docker", args);
    EXPECT_EQ(r.ExitCode, -1) << sys::FormatList(args);
    EXPECT_EQ(r.Duration.count(), 0) << sys::FormatList(args);
    // Refused by the form, on one line naming the verb.
    EXPECT_TRUE(r.Err.starts_with("docker " + args.front() + ": argument ")) << r.Err;
    EXPECT_EQ(r.Err.find('\n'), std::string::npos) << r.Err;
  }
  EXPECT_TRUE(path.Journal().empty()) << sys::FormatList(path.Journal());

  // Pinned references still pass the allow-list: a tag, a digest, a
  // registry with a port and a tag.
  for (const std::string ref :
       {"intel/llm-scaler-vllm:0.14.0-b8.3.1", "intel/llm-scaler-vllm@sha256:0123abcd",
        "registry.local:5000/intel/llm-scaler-vllm:1.2"}) {
    EXPECT_TRUE(AllowImageCommand("docker", {"pull", ref}).ok()) << ref;
    EXPECT_TRUE(AllowImageCommand("docker", {"build", "--force-rm", "-f", "eager/Dockerfile",
                                             "--build-arg", "BASE=" + ref, "-t", ref, "eager/"})
                    .ok())
        << ref;
  }
}

}  // namespace hardening_test
}  // namespace
}  // namespace varnex::installer
