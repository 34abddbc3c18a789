// Writes that were cut off: temporary copies are swept, final names never
// hold half a file.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::sys {
namespace {

using ::testing::ElementsAre;

// A folder that cannot be listed comes out as an empty list, which no ElementsAre below accepts.
// Those lists are written in byte order, since ElementsAre compares position by position.
std::vector<std::string> Names(const std::string& dir) { return ListDir(dir).value_or({}); }

// Sets access and modification time back by the given seconds. AT_SYMLINK_NOFOLLOW dates a link
// itself and not what it points to. The ASSERT ends this helper only; the calling test goes on.
void Age(const std::string& path, int seconds) {
  struct timespec t[2];
  t[0].tv_sec = t[1].tv_sec = ::time(nullptr) - seconds;
  t[0].tv_nsec = t[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(Temporaries, AnAtomicWriteTakesTheLeftoversOfItsOwnFileOnly) {
  testkit::TempDir d;
  // The names that go are a dot, the name of the written file, .tmp- and ten characters. The files
  // after the first two each differ in one part: another file's name, a five-character ending, no
  // leading dot.
  d.Write(".hardware.env.tmp-abcdefghij", "half of a killed write");
  d.Write(".hardware.env.tmp-0123456789", "another");
  d.Write("..current_profile.tmp-abcdefghij", "the marker's leftover");
  d.Write(".config.env.tmp-abcdefghij", "another file's leftover");
  d.Write(".hardware.env.tmp-short", "not our pattern");
  d.Write("hardware.env.tmp-abcdefghij", "no leading dot");
  // A writer that is still at work holds its file locked: it stays.
  const std::string live = d.Write(".hardware.env.tmp-live000000", "in progress");
  const int fd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // flock belongs to the open file description, so this lock also holds against another open in
  // the same process, and the test can play the live writer itself.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  ASSERT_TRUE(WriteFileAtomic(d.Path("hardware.env"), "CARDS=2\n", 0644).ok());
  EXPECT_THAT(Names(d.path()),
              ElementsAre("..current_profile.tmp-abcdefghij", ".config.env.tmp-abcdefghij",
                          ".hardware.env.tmp-live000000", ".hardware.env.tmp-short",
                          "hardware.env", "hardware.env.tmp-abcdefghij"));
  ::close(fd);
  // A name that begins with a dot has its own leftovers too.
  ASSERT_TRUE(WriteFileAtomic(d.Path(".current_profile"), "/p/a.env\n", 0644).ok());
  // The temporary name puts a dot before .current_profile, hence the two dots.
  EXPECT_FALSE(d.Exists("..current_profile.tmp-abcdefghij"));
  EXPECT_TRUE(d.Exists(".config.env.tmp-abcdefghij"));
  // Through a link the file it leads to is the one written, and swept.
  testkit::TempDir target;
  target.Write("real.env", "old\n");
  target.Write(".real.env.tmp-abcdefghij", "leftover");
  ASSERT_EQ(::symlink(target.Path("real.env").c_str(), d.Path("link.env").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(d.Path("link.env"), "new\n", 0644).ok());
  // The leftover beside the real file is gone, so the sweep ran in the target's folder. The write
  // must not replace the link by a plain file either.
  EXPECT_THAT(Names(target.path()), ElementsAre("real.env"));
  EXPECT_TRUE(IsSymlink(d.Path("link.env")));
}

TEST(Temporaries, ExclusiveCreationShowsNoHalfFileAndKeepsWhatExists) {
  testkit::TempDir d;
  const std::string path = d.Path("p.env");
  d.Write(".p.env.tmp-abcdefghij", "left by a killed creation");
  ASSERT_TRUE(CreateExclusive(path, "WHOLE=1\n", 0600).ok());
  EXPECT_EQ(d.Read("p.env"), "WHOLE=1\n");
  EXPECT_THAT(Names(d.path()), ElementsAre("p.env"));
  // The mode asked for is cut by the umask: 0600 under 0022 stays 0600.
  EXPECT_EQ(FileMode(path).value_or(0), 0600 & ~CurrentUmask());

  d.Write(".p.env.tmp-0123456789", "left after the file was made");
  auto again = CreateExclusive(path, "OTHER=2\n", 0644);
  // A refused creation still sweeps the leftover, as the list below shows, and the old content
  // stays.
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().HasErrno(EEXIST));
  EXPECT_EQ(d.Read("p.env"), "WHOLE=1\n");
  EXPECT_THAT(Names(d.path()), ElementsAre("p.env"));

  // A dangling link is something there too: never written through.
  ASSERT_EQ(::symlink(d.Path("nowhere").c_str(), d.Path("l.env").c_str()), 0);
  EXPECT_FALSE(CreateExclusive(d.Path("l.env"), "X=1\n", 0644).ok());
  // The target of the link must not have come into being.
  EXPECT_FALSE(PathExists(d.Path("nowhere")));
  // A missing folder fails with ENOENT and leaves nothing.
  auto missing = CreateExclusive(d.Path("no/such/p.env"), "X=1\n", 0644);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().HasErrno(ENOENT));
}

TEST(Temporaries, TheSweepTakesOnlyOldUnheldCopiesAndFollowsNoLink) {
  testkit::TempDir root;
  testkit::TempDir outside;
  const std::string old_top = root.Write(".config.env.tmp-abcdefghij", "old");
  const std::string old_deep = root.Write("profiles/generated/.a.env.tmp-0123456789", "old");
  const std::string fresh = root.Write("logs/.last_launch.env.tmp-abcdefghij", "fresh");
  const std::string other = root.Write("logs/notes.tmp-abcdefghij", "not ours");
  const std::string held = root.Write(".hardware.env.tmp-heldheldhe", "held");
  const std::string out_file = outside.Write(".x.env.tmp-abcdefghij", "outside");
  ASSERT_EQ(::symlink(outside.path().c_str(), root.Path("linked").c_str()), 0);
  ASSERT_EQ(::symlink(out_file.c_str(), root.Path(".y.env.tmp-abcdefghij").c_str()), 0);
  // These files are an hour old, well past the one-minute limit, so other, held and out_file
  // survive for reasons apart from age: the name, the lock, and lying outside root behind links.
  for (const auto& p : {old_top, old_deep, other, held, out_file}) Age(p, 3600);
  const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  SweepStaleTemporaries(root.path(), std::chrono::minutes(1));
  ::close(fd);
  EXPECT_FALSE(PathExists(old_top));
  EXPECT_FALSE(PathExists(old_deep));
  EXPECT_TRUE(PathExists(fresh));
  EXPECT_TRUE(PathExists(other));
  EXPECT_TRUE(PathExists(held));
  EXPECT_TRUE(PathExists(out_file));
  EXPECT_TRUE(IsSymlink(root.Path(".y.env.tmp-abcdefghij")));
}

}  // namespace
}  // namespace varnex::sys
