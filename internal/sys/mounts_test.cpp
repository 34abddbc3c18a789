// The mount table as the kernel writes it, and the two tests a removal makes
// with it: no mount point at or below a tree, nothing mounted on a folder it
// is about to enter.

#include "internal/sys/mounts.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/testkit/private_mounts.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::sys {
namespace mounts_test {
namespace {

// Checks the mount helpers in two ways: against a captured mountinfo text, where only strings are
// compared, and against real mounts made inside testkit::InPrivateMounts. Each body run there
// collects its failures as lines of text and returns them, so an empty string means success and a
// leading "SKIP: " turns into a skipped test. The raced opens also share g_race, which the test
// sets before each call and MountOnRaced reads and updates during it. A capture that cannot be
// read becomes empty text, which parses to no mounts and fails the first comparison.
std::vector<std::string> CapturedMounts() {
  return parseMountInfo(
      ReadFile(testkit::TestdataPath("captured/proc-self-mountinfo.txt")).value_or(""));
}

TEST(MountInfo, TheFifthFieldWithTheKernelsEscapesDecoded) {
  // The vectors are compared element by element, so the order of the table counts as well as the
  // names. The last entry holds a single backslash, doubled here only by the C++ literal.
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
  // The refusal is expected to name the mount point under the resolved folder, not under the link,
  // so the link has to be followed before the list is searched.
  ASSERT_EQ(::symlink(real.c_str(), t.Path("link").c_str()), 0);
  std::vector<std::string> mounts = CapturedMounts();
  // Nothing is mounted at this path, nor does the test create it: MountRefusalIn judges by the
  // list it is given.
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
  // The proc root lies in the temporary folder and was never created, so reading its
  // self/mountinfo fails. Only the fixed start of the refusal is compared, since the reason after
  // it comes from the failed read.
  const std::string refusal = MountRefusal(t.path(), t.Path("no-proc"));
  EXPECT_TRUE(refusal.starts_with("the mount table cannot be read: ")) << refusal;
}

TEST(MountBoundary, AnotherDeviceOrABindMountIsOneALinkIsNot) {
  const std::string out = testkit::InPrivateMounts({"/mnt"}, []() -> std::string {
    std::string fails;
    // Failures are gathered instead of asserted because the ASSERT macros need a function
    // returning void, and this one returns its report. A failed step therefore does not stop the
    // later ones.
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
    // "/mnt/bound" must be recognised by the kernel's mount root mark, as its device equals its
    // parent's. "/mnt/src" is only the source of that bind and stays an ordinary folder, and the
    // link is judged as an entry of /mnt although it leads to a tmpfs.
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
    // The default proc root is used here, so this reads the live table and must find the tmpfs
    // made above.
    check(MountRefusal("/mnt/outer") == "it holds the mount point /mnt/outer/tmpfs",
          "/mnt/outer: " + MountRefusal("/mnt/outer"));
    check(MountRefusal("/mnt/plain").empty(), "/mnt/plain: " + MountRefusal("/mnt/plain"));
    return fails;
  });
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

// What the hook below mounts on the folder "raced" once a walker has tested
// it and before it opens it.
struct Race {
  const char* source = nullptr;  // bound there; nullptr: a fresh tmpfs
  // Set only when the mount succeeded; it stops a second mount and tells the test whether there is
  // one to undo.
  bool made = false;
};
// Global because DirOpenHook is a plain function pointer, which cannot carry captured state.
Race g_race;

// mount() takes a path and no directory descriptor, so the target goes through
// /proc/self/fd/<dirfd>, which leads to the very directory the walker holds open. If the mount
// fails, `made` stays false and the test reports that the race did not happen.
void MountOnRaced(int dirfd, const std::string& name) {
  if (name != "raced" || g_race.made) return;
  const std::string target = "/proc/self/fd/" + std::to_string(dirfd) + "/" + name;
  g_race.made = g_race.source != nullptr
                    ? ::mount(g_race.source, target.c_str(), nullptr, MS_BIND, nullptr) == 0
                    : ::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=1m") == 0;
}

TEST(OpenDirOnSameMount, OpensOnlyWhatLiesOnItsFoldersMountAlsoWhenMountedMeanwhile) {
  const std::string out = testkit::InPrivateMounts({"/mnt", "/var"}, []() -> std::string {
    std::string fails;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) fails += what + "\n";
    };
    for (const char* dir : {"/mnt/w/plain", "/mnt/w/bound", "/mnt/w/raced", "/mnt/src", "/var/x"}) {
      check(MkdirAll(dir).ok(), std::string("could not make ") + dir);
    }
    check(::mount("/mnt/src", "/mnt/w/bound", nullptr, MS_BIND, nullptr) == 0,
          "could not bind /mnt/src");
    const struct {
      std::string why, name;
      const char* race_source;  // mounted on "raced" between the test and the open
      bool race;
      bool opened;
    } cases[] = {
        {"a plain folder", "plain", nullptr, false, true},
        {"a bind mount of the same file system made before", "bound", nullptr, false, false},
        {"another device bound in between", "raced", "/var/x", true, false},
        {"the same file system bound in between", "raced", "/mnt/src", true, false},
        {"a fresh tmpfs mounted in between", "raced", nullptr, true, false},
        {"a missing folder", "missing", nullptr, false, false},
    };
    const int dir = ::open("/mnt/w", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(dir >= 0, "could not open /mnt/w");
    for (const auto& c : cases) {
      // Each case starts with `made` false; a value left over from an earlier case would keep the
      // hook from mounting.
      g_race = {c.race_source, false};
      SetDirOpenHook(c.race ? MountOnRaced : nullptr);
      const SameMountDir got = OpenDirOnSameMount(dir, c.name);
      // The hook applies to the whole process, so it is cleared as soon as the one call it is
      // meant for returns.
      SetDirOpenHook(nullptr);
      check(!c.race || g_race.made, c.why + ": the race made no mount");
      check((got.fd >= 0) == c.opened, c.why + (c.opened ? ": not opened" : ": opened"));
      // Every case left unopened must be blamed on another mount, except the missing folder:
      // "bound" expects true, "plain" and "missing" expect false.
      check(got.other_mount == (!c.opened && c.name != "missing"),
            c.why + ": other mount " + (got.other_mount ? "said" : "not said"));
      check(c.name != "missing" || got.error == ENOENT, c.why + ": no ENOENT");
      if (got.fd >= 0) ::close(got.fd);
      // Makes "raced" a plain folder again; otherwise the next raced case would meet a mount
      // before the test of the entry instead of after it.
      if (g_race.made) check(::umount2("/mnt/w/raced", MNT_DETACH) == 0, c.why + ": unmount");
    }
    ::close(dir);
    return fails;
  });
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace mounts_test
}  // namespace varnex::sys
