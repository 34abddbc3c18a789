#include "internal/sys/files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "internal/testkit/testkit.hpp"

namespace varnex::sys {
namespace {

TEST(WriteFileAtomic, ReplacesKeepingTheGivenModeAndNoTempLeft) {
  testkit::TempDir dir;
  std::string p = dir.Write("config.env", "old\n", 0600);
  ASSERT_TRUE(WriteFileAtomic(p, "new\n", FileMode(p).value_or(0644)).ok());
  EXPECT_EQ(dir.Read("config.env"), "new\n");
  EXPECT_EQ(*FileMode(p), 0600u);
  EXPECT_EQ(ListDir(dir.path())->size(), 1u);
}

TEST(WriteFileAtomic, CreatesWithMode) {
  testkit::TempDir dir;
  std::string p = dir.Path("hardware.env");
  ASSERT_TRUE(WriteFileAtomic(p, "x", 0644).ok());
  EXPECT_EQ(*FileMode(p), 0644u);
}

TEST(WriteFileAtomic, FailureLeavesTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  testkit::TempDir dir;
  std::string sub = dir.Mkdir("ro");
  std::string p = dir.Write("ro/f", "old", 0644);
  ::chmod(sub.c_str(), 0555);
  EXPECT_FALSE(WriteFileAtomic(p, "new", 0644).ok());
  ::chmod(sub.c_str(), 0755);
  EXPECT_EQ(dir.Read("ro/f"), "old");
}

TEST(WriteFileAtomic, RenameOverADirectoryFailsAndCleansUp) {
  testkit::TempDir dir;
  dir.Mkdir("target/inner");
  auto r = WriteFileAtomic(dir.Path("target"), "x", 0644);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(ListDir(dir.path())->size(), 1u);
  EXPECT_TRUE(IsDir(dir.Path("target")));
}

TEST(CreateExclusive, NeverOverwrites) {
  testkit::TempDir dir;
  std::string p = dir.Path("profile.env");
  ASSERT_TRUE(CreateExclusive(p, "first", 0644).ok());
  auto again = CreateExclusive(p, "second", 0644);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().HasErrno(EEXIST));
  EXPECT_EQ(dir.Read("profile.env"), "first");
}

TEST(Files, ReadWithCapAndListing) {
  testkit::TempDir dir;
  dir.Write("b", "0123456789");
  dir.Write("a", "");
  EXPECT_EQ(*ReadFile(dir.Path("b"), 4), "0123");
  EXPECT_EQ(*ListDir(dir.path()), (std::vector<std::string>{"a", "b"}));
  auto missing = ReadFile(dir.Path("nope"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().HasErrno(ENOENT));
  EXPECT_EQ(missing.error().message(), "open " + dir.Path("nope") + ": no such file or directory");
}

TEST(Files, MkdirAllAndKinds) {
  testkit::TempDir dir;
  ASSERT_TRUE(MkdirAll(dir.Path("a/b/c")).ok());
  EXPECT_TRUE(IsDir(dir.Path("a/b/c")));
  dir.Write("file", "x");
  EXPECT_FALSE(MkdirAll(dir.Path("file/sub")).ok());
  ::symlink(dir.Path("file").c_str(), dir.Path("link").c_str());
  EXPECT_TRUE(IsSymlink(dir.Path("link")));
  EXPECT_TRUE(IsRegularFile(dir.Path("link")));
  EXPECT_FALSE(IsSymlink(dir.Path("file")));
}

}  // namespace
}  // namespace varnex::sys
