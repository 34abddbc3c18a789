/*
 * Exercises the file helpers against real files in a temporary folder made fresh for each test
 * that touches the disk. Writes are judged by three things: the content read back, the permission
 * bits, and the number of names left in the folder, which would reveal a forgotten temporary file.
 * Failures are provoked with real conditions such as a read-only folder or a missing name. Two
 * tests change the umask, which the whole process shares, and put it back before they end.
 */
#include "internal/sys/files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/testkit/testkit.hpp"

namespace varnex::sys {
namespace {

TEST(WriteFileAtomic, ReplacesKeepingTheGivenModeAndNoTempLeft) {
  testkit::TempDir dir;
  std::string p = dir.Write("config.env", "old\n", 0600);
  // The mode is read before the write, so 0600 is what gets passed; 0644 would apply only if the
  // mode could not be read.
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
  // The file itself is writable by its owner, but replacing it needs a new name in its folder,
  // which mode 0555 forbids.
  EXPECT_FALSE(WriteFileAtomic(p, "new", 0644).ok());
  ::chmod(sub.c_str(), 0755);
  EXPECT_EQ(dir.Read("ro/f"), "old");
}

TEST(WriteFileAtomic, RenameOverADirectoryFailsAndCleansUp) {
  testkit::TempDir dir;
  dir.Mkdir("target/inner");
  auto r = WriteFileAtomic(dir.Path("target"), "x", 0644);
  EXPECT_FALSE(r.ok());
  // The one entry is "target" itself; a leftover temporary would make it two.
  EXPECT_EQ(ListDir(dir.path())->size(), 1u);
  EXPECT_TRUE(IsDir(dir.Path("target")));
}

TEST(ReplaceFileKeepingMode, KeepsTheOldModeOrTakesTheNewLessUmask) {
  testkit::TempDir dir;
  const mode_t old = ::umask(027);
  std::string kept = dir.Write("kept", "old", 0600);
  ASSERT_TRUE(ReplaceFileKeepingMode(kept, "new").ok());
  ASSERT_TRUE(ReplaceFileKeepingMode(dir.Path("fresh"), "new").ok());
  ::umask(old);
  EXPECT_EQ(dir.Read("kept"), "new");
  EXPECT_EQ(*FileMode(kept), 0600u);
  EXPECT_EQ(dir.Read("fresh"), "new");
  // The default 0644 less the mask 027 gives 0640: group keeps read and others lose it.
  EXPECT_EQ(*FileMode(dir.Path("fresh")), 0640u);
  EXPECT_EQ(ListDir(dir.path())->size(), 2u);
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
  // "b" was written before "a", so this order comes from sorting, not from creation.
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
  // A regular file stands where a parent folder is needed, so nothing can be made below it.
  EXPECT_FALSE(MkdirAll(dir.Path("file/sub")).ok());
  ::symlink(dir.Path("file").c_str(), dir.Path("link").c_str());
  EXPECT_TRUE(IsSymlink(dir.Path("link")));
  EXPECT_TRUE(IsRegularFile(dir.Path("link")));
  EXPECT_FALSE(IsSymlink(dir.Path("file")));
}

TEST(CurrentUmask, ReadsTheMaskWithoutChangingIt) {
  // 027 differs from 022, the fallback for an unreadable mask, so a fallback cannot pass for a
  // real reading.
  const mode_t old = ::umask(027);
  EXPECT_EQ(CurrentUmask(), 027u);
  // umask returns the mask it replaces, so this one call restores the old mask and shows that 027
  // was still in force.
  EXPECT_EQ(::umask(old), 027u);
}

TEST(InputFile, StreamsTheWholeFile) {
  testkit::TempDir dir;
  std::string big(200 * 1024, 'x');  // more than one buffer
  std::string p = dir.Write("f", "first\n" + big + "\nlast");
  auto f = InputFile::Open(p);
  ASSERT_TRUE(f.ok());
  std::string line;
  std::vector<std::string> lines;
  while (std::getline((*f)->stream(), line)) lines.push_back(line);
  // "last" has no newline after it, yet getline still yields it as the third line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "first");
  EXPECT_EQ(lines[1], big);
  EXPECT_EQ(lines[2], "last");
  EXPECT_FALSE((*f)->read_error().has_value());
}

TEST(InputFile, OpenAndReadFailuresAreTold) {
  testkit::TempDir dir;
  auto missing = InputFile::Open(dir.Path("nope"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().HasErrno(ENOENT));

  // A directory opens but cannot be read: the stream ends and keeps why.
  std::string sub = dir.Mkdir("sub");
  auto d = InputFile::Open(sub);
  ASSERT_TRUE(d.ok());
  std::string line;
  EXPECT_FALSE(std::getline((*d)->stream(), line));
  ASSERT_TRUE((*d)->read_error().has_value());
  EXPECT_TRUE((*d)->read_error()->HasErrno(EISDIR));
  EXPECT_EQ((*d)->read_error()->message(), "read " + sub + ": is a directory");
}

}  // namespace
}  // namespace varnex::sys
