// The mount table as the kernel writes it, and the two tests a removal makes
// with it: no mount point at or below a tree, nothing mounted on a folder it
// is about to enter.

#include "internal/sys/mounts.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/testkit/private_mounts.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::sys {
namespace mounts_test {
namespace {

std::vector<std::string> CapturedMounts() {
  return parseMountInfo(
      ReadFile(testkit::TestdataPath("captured/proc-self-mountinfo.txt")).value_or(""));
}

TEST(MountInfo, TheFifthFieldWithTheKernelsEscapesDecoded) {
  const std::vector<std::string> want = {"/",
                                         "/proc",
                                         "/sys",
                                         "/dev",
                                         "/srv",
                                         "/srv/models/evil/data",
                                         "/srv/models/my model",
                                         "/srv/models/back\\slash"};
  EXPECT_EQ(CapturedMounts(), want);
  // The command line above the table and a cut line name no mount.
  EXPECT_TRUE(parseMountInfo("$ cat /proc/self/mountinfo\n36 35 98:0 /x\n").empty());
}

TEST(MountRefusal, NamesTheMountPointATreeIsOrHolds) {
  testkit::TempDir t;
  const std::string real = t.Mkdir("real/model");
  ASSERT_EQ(::symlink(real.c_str(), t.Path("link").c_str()), 0);
  std::vector<std::string> mounts = CapturedMounts();
  mounts.push_back(real + "/data");
  const struct {
    std::string why, dir, refusal;
  } cases[] = {
      {"a bind mount below the folder", "/srv/models/evil",
       "it holds the mount point /srv/models/evil/data"},
      {"written with a trailing slash", "/srv/models/evil/",
       "it holds the mount point /srv/models/evil/data"},
      {"the folder is a mount itself", "/srv/models/evil/data", "it is a mount point"},
      {"a blank in its name", "/srv/models/my model", "it is a mount point"},
      {"a backslash in its name", "/srv/models/back\\slash", "it is a mount point"},
      {"a name that only begins like one", "/srv/models/evi", ""},
      {"a folder with nothing mounted in it", "/srv/models/tidy", ""},
      {"a link to a folder that holds one", t.Path("link"),
       "it holds the mount point " + real + "/data"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MountRefusalIn(c.dir, mounts), c.refusal) << c.why;
  }
}

TEST(MountRefusal, AMountTableThatCannotBeReadRefuses) {
  testkit::TempDir t;
  const std::string refusal = MountRefusal(t.path(), t.Path("no-proc"));
  EXPECT_TRUE(refusal.starts_with("the mount table cannot be read: ")) << refusal;
}

TEST(MountBoundary, AnotherDeviceOrABindMountIsOneALinkIsNot) {
  const std::string out = testkit::InPrivateMounts({"/mnt"}, []() -> std::string {
    std::string fails;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) fails += what + "\n";
    };
    for (const char* dir : {"/mnt/outer/tmpfs", "/mnt/bound", "/mnt/src", "/mnt/plain"}) {
      check(MkdirAll(dir).ok(), std::string("could not make ") + dir);
    }
    check(::mount("tmpfs", "/mnt/outer/tmpfs", "tmpfs", 0, "size=1m") == 0,
          "could not mount a tmpfs");
    // The same file system bound elsewhere keeps its device number.
    check(::mount("/mnt/src", "/mnt/bound", nullptr, MS_BIND, nullptr) == 0,
          "could not bind /mnt/src");
    check(::symlink("/mnt/outer/tmpfs", "/mnt/link") == 0, "could not make the link");
    const struct {
      const char* path;
      bool boundary;
    } cases[] = {
        {"/mnt/outer/tmpfs", true}, {"/mnt/bound", true}, {"/mnt/plain", false},
        {"/mnt/src", false},        {"/mnt/link", false},
    };
    for (const auto& c : cases) {
      check(MountBoundary(c.path) == c.boundary,
            std::string(c.path) + (c.boundary ? " is not" : " is") + " taken for a mount");
    }
    check(MountRefusal("/mnt/outer") == "it holds the mount point /mnt/outer/tmpfs",
          "/mnt/outer: " + MountRefusal("/mnt/outer"));
    check(MountRefusal("/mnt/plain").empty(), "/mnt/plain: " + MountRefusal("/mnt/plain"));
    return fails;
  });
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace mounts_test
}  // namespace varnex::sys
