// Where Docker's image data lives is judged by the file system it is on, not
// by how its path reads.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/images/docker_root.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using testing::FakeRunner;
using testing::OkResult;

const sys::Context kCtx = sys::Context::Background();

std::optional<dev_t> DeviceOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

// A temp folder made in the first usual place that is on the file system of
// "/"; empty when this host keeps all of them elsewhere.
class RootFSTempDir {
 public:
  RootFSTempDir() {
    std::vector<std::string> bases;
    if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0') bases.emplace_back(t);
    bases.insert(bases.end(), {"/tmp", "/var/tmp"});
    if (char cwd[4096]; ::getcwd(cwd, sizeof cwd) != nullptr) bases.emplace_back(cwd);
    const auto root = DeviceOf("/");
    for (const std::string& base : bases) {
      if (!root || DeviceOf(base) != root) continue;
      std::string tmpl = base + "/varnex-rootfs-XXXXXX";
      if (::mkdtemp(tmpl.data()) != nullptr) {
        path_ = tmpl;
        return;
      }
    }
  }
  ~RootFSTempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// "docker info" as the engine prints it, reporting `root`.
FakeRunner DockerAt(const std::string& root) {
  FakeRunner r;
  r.results["docker info"] = OkResult(
      "Client:\n Version:    28.2.2\n\nServer:\n Containers: 0\n Storage Driver: overlay2\n"
      " Docker Root Dir: " + root + "\n Debug Mode: false\n");
  return r;
}

TEST(DockerStorageByDevice, AFolderOnTheRootFileSystemIsOnTheOSDisk) {
  RootFSTempDir dir;
  if (dir.path().empty()) GTEST_SKIP() << "no usual temp place is on the file system of /";
  const std::string data_root = dir.path() + "/docker-data";
  ASSERT_EQ(::mkdir(data_root.c_str(), 0755), 0);

  // Not Docker's default folder, yet on the same disk as the system.
  EXPECT_TRUE(onOSDefaultDisk(data_root));
  DockerStorage s = DetectDockerStorage(kCtx, DockerAt(data_root));
  EXPECT_TRUE(s.Available);
  EXPECT_FALSE(s.Default);
  EXPECT_EQ(s.EffectiveImageStoreRoot, data_root);
  EXPECT_EQ(s.Status, kDockerStorageDefaultDisk) << "a root on the system's disk is not dedicated";
  EXPECT_TRUE(s.EffectiveOnDefaultDisk());

  // A root not made yet is judged by the folder it would be made in.
  EXPECT_EQ(DetectDockerStorage(kCtx, DockerAt(data_root + "/not/made/yet")).Status,
            kDockerStorageDefaultDisk);

  // A link from the root file system to another one is judged where it leads.
  const std::string link = dir.path() + "/elsewhere";
  ASSERT_EQ(::symlink("/proc", link.c_str()), 0);
  EXPECT_EQ(DetectDockerStorage(kCtx, DockerAt(link)).Status, kDockerStorageDedicated);
}

TEST(DockerStorageByDevice, OnlyAnotherDeviceIsADedicatedDrive) {
  testkit::TempDir system_root;  // stands for "/": its file system is the OS disk
  const std::string inside = system_root.Mkdir("srv/docker");
  const std::string other_fs = "/proc";  // a file system of its own on every Linux host
  ASSERT_NE(DeviceOf(system_root.path()), DeviceOf(other_fs));
  struct Case {
    const char* what;
    std::string path;
    bool want;
  };
  const Case cases[] = {
      {"a folder on the same file system", inside, true},
      {"a folder not made yet, under one on it", inside + "/a/b", true},
      {"the system root itself", system_root.path(), true},
      {"another file system", other_fs + "/self", false},
      {"Docker's default path, on another file system than the system root", "/var/lib/docker",
       DeviceOf("/var/lib") == DeviceOf(system_root.path())},
      {"no path", "", false},
      {"a relative path", "srv/docker", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(onOSDefaultDisk(c.path, system_root.path()), c.want) << c.what << ": " << c.path;
  }
  // Judged against a system root on another file system, the same folders are
  // on a drive of their own, whatever their path reads like.
  EXPECT_FALSE(onOSDefaultDisk(inside, other_fs));
}

}  // namespace
}  // namespace varnex::installer
