// The host a journey's program sees, whatever host the test runs on: no
// /dev/dri, an empty /mnt, empty Docker and containerd folders, and the
// account's groups and free space from fakes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "internal/sys/files.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::testkit {
namespace private_host_test {
namespace {

TEST(WithPrivateHost, TheProgramSeesTheSameHostEverywhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
  const std::string name = "varnex-private-host-" + std::to_string(::getpid());
  // The script counts directory entries with "ls -A | wc -l", so an absent /etc/docker or
  // /etc/containerd gives 0 just like an empty one, and the expected line holds on hosts without
  // them. The write to /dev/null checks that hiding /dev/dri leaves the rest of /dev usable.
  VarnexPane pane(WithPrivateHost(
      {.args = {"-c",
                "ls -d /dev/dri 2>/dev/null || echo no-dri; "
                "echo mnt=$(ls -A /mnt | wc -l) docker=$(ls -A /etc/docker 2>/dev/null | wc -l) "
                "containerd=$(ls -A /etc/containerd 2>/dev/null | wc -l); "
                "echo x > /dev/null && touch /mnt/$0 && echo done; exec sleep 60",
                name},
       .program = "/bin/sh"}));
  // The script calls these tools by bare name, so they must be on the pane's PATH before Start.
  pane.path().LinkSystem("ls");
  pane.path().LinkSystem("wc");
  pane.path().LinkSystem("touch");
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("done")) << pane.Screen() << pane.Stderr();
  const std::string screen = pane.Screen();
  EXPECT_NE(screen.find("no-dri"), std::string::npos) << screen;
  EXPECT_NE(screen.find("mnt=0 docker=0 containerd=0"), std::string::npos) << screen;
  // The file was touched in the program's /mnt, so it must not appear in the test's view of the
  // host.
  EXPECT_FALSE(sys::PathExists("/mnt/" + name));
}

TEST(FakeAccount, GroupsIdsAndFreeSpaceComeFromTheFakes) {
  FakePath path;
  // Only the docker group is listed, which replaces the three defaults; "getent group render"
  // below must then exit 2 with no output.
  AddFakeAccount(
      path, {.groups = {{"docker", "docker:x:998:"}}, .user_groups = "ana adm", .free_kib = 123});
  // Output is compared whole. In the df row only the Available column, 123, comes from free_kib.
  const struct {
    std::string command;
    int status;
    std::string out;
  } cases[] = {
      {"getent group docker", 0, "docker:x:998:\n"},
      {"getent group render", 2, ""},
      {"id -nG", 0, "ana adm\n"},
      {"id -u", 1, ""},
      {"df -Pk /", 0,
       "Filesystem 1024-blocks Used Available Capacity Mounted on\n"
       "/dev/vda 990000000 1000 123 1% /\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The shell has a full path, while getent, id and df are looked up on the PATH and so reach
    // the fakes.
    const Ran r = RunCmd({"/bin/sh", "-c", c.command});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
}  // namespace private_host_test
}  // namespace varnex::testkit
