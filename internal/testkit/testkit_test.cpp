#include "internal/testkit/testkit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnex::testkit {
namespace {

TEST(FakePath, FakeReplacesALinkedToolWithoutWritingThroughIt) {
  // A stand-in for a real tool, so that a fault here cannot damage the host.
  TempDir elsewhere;
  const std::string real = elsewhere.Write("tool", "#!/bin/sh\necho real\n", 0755);
  FakePath path;
  for (const std::string name : {"tool", "script"}) {
    const std::string link = path.bin() + "/" + name;
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    if (name == "tool") {
      path.Add(name, {.out = "fake\n"});
    } else {
      path.AddScript(name, "echo fake\n");
    }
    EXPECT_EQ(elsewhere.Read("tool"), "#!/bin/sh\necho real\n") << name;
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(RunCmd({name}).out, "fake\n") << name;
  }
}

}  // namespace
}  // namespace varnex::testkit
