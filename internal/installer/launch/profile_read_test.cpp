// A profile is read only from the profile folder: judged by the file that
// was opened, links followed, and read from that descriptor; whatever a name
// leads to outside the folder is never read, a pipe there included.

#include "internal/installer/launch/profile_read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

// Kept as one constant because the tests compare the returned text with it byte for byte, besides
// looking up single values.
constexpr const char* kProfile = "MODEL=\"inside/model\"\nPORT=\"8000\"\n";

// A state root "varnex" with its profile folders, and a sibling folder that stands for everything
// else on the disk. The temporary directory must stay the first member: the initialisers below it
// call it, and members are built in declaration order.
struct Folder {
  testkit::TempDir t;
  std::string root = t.Mkdir("varnex/profiles");
  std::string generated = t.Mkdir("varnex/profiles/generated");
  std::string outside = t.Mkdir("outside");

  std::string In(const std::string& name) const { return generated + "/" + name; }
  void Link(const std::string& target, const std::string& at) const {
    // A failed assertion returns from this helper only; the test that called it goes on, with the
    // failure recorded.
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
  }
};

// Each case arranges its own folder and returns the path to load. Refused cases must give no
// values, no text and the refusal message; the others must give the profile's exact bytes.
TEST(ProfileInRoot, OnlyAFileOfTheFolderIsRead) {
  struct Case {
    const char* shows;
    std::function<std::string(const Folder&)> arrange;  ///< the path to read
    bool outside;
  };
  const Case cases[] = {
      {"a file of the folder",
       [](const Folder& f) { return f.t.Write("varnex/profiles/generated/a.env", kProfile); },
       false},
      {"a link to another file of the folder",
       [](const Folder& f) {
         f.t.Write("varnex/profiles/generated/real.env", kProfile);
         // The target is relative, so it is resolved from the link's own folder and leads to the
         // real.env beside it.
         f.Link("real.env", f.In("alias.env"));
         return f.In("alias.env");
       },
       false},
      {"a link to a file outside",
       [](const Folder& f) {
         f.Link(f.t.Write("outside/p.env", kProfile), f.In("p.env"));
         return f.In("p.env");
       },
       true},
      {"a link to a link of the folder that leads out",
       [](const Folder& f) {
         f.Link(f.t.Write("outside/p.env", kProfile), f.In("relay.env"));
         // The first hop, p.env to relay.env, stays inside the folder. Only following the chain to
         // its end shows that the file lies outside.
         f.Link(f.In("relay.env"), f.In("p.env"));
         return f.In("p.env");
       },
       true},
      {"a file through a folder link that leads out",
       [](const Folder& f) {
         f.t.Write("outside/p.env", kProfile);
         // Here the last part of the path is an ordinary file and the link is its parent folder,
         // so a look at the final name alone would miss it.
         f.Link(f.outside, f.In("sub"));
         return f.In("sub/p.env");
       },
       true},
      {"a link to a pipe outside, which no one writes",
       [](const Folder& f) {
         const std::string pipe = f.outside + "/fifo";
         // Opening a pipe for reading normally blocks until a writer comes, so a loader that
         // waited would hang this test instead of failing it. EXPECT is used because ASSERT cannot
         // return from a lambda that yields a string.
         EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
         f.Link(pipe, f.In("p.env"));
         return f.In("p.env");
       },
       true},
      {"a link to a folder outside",
       [](const Folder& f) {
         // A folder can be opened but not read as a file, so this case also shows that the refusal
         // comes before the read error.
         f.Link(f.outside, f.In("p.env"));
         return f.In("p.env");
       },
       true},
      {"a link to the state root's own config",
       [](const Folder& f) {
         // The file is below "varnex" but beside "profiles", so the boundary is the profile folder
         // and not the state root.
         f.Link(f.t.Write("varnex/config.env", kProfile), f.In("p.env"));
         return f.In("p.env");
       },
       true},
      {"a path named outside the folder",
       [](const Folder& f) { return f.t.Write("outside/p.env", kProfile); }, true},
      {"a path that climbs out through ..",
       [](const Folder& f) {
         f.t.Write("varnex/p.env", kProfile);
         // As plain text this path begins with the root, yet it cleans to varnex/p.env. A prefix
         // comparison without cleaning would let it through.
         return f.generated + "/../../p.env";
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    Folder f;
    const std::string path = c.arrange(f);
    const ProfileInRoot got = LoadProfileInRoot(path, f.root, /*keep_text=*/true);
    EXPECT_EQ(got.Outside, c.outside);
    if (c.outside) {
      EXPECT_FALSE(got.Env);
      // The message carries the path as the caller gave it, neither cleaned nor with its links
      // followed.
      EXPECT_EQ(got.Err, "refusing to read a profile outside the profile root: " + path);
      EXPECT_EQ(got.Text, "") << "nothing was read";
      continue;
    }
    ASSERT_TRUE(got.Env) << got.Err;
    EXPECT_EQ(got.Env->at("MODEL"), "inside/model");
    EXPECT_EQ(got.Text, kProfile);
  }
}

TEST(ProfileInRoot, AFileOfTheFolderThatCannotBeReadSaysWhy) {
  Folder f;
  const std::string missing = f.In("none.env");
  // A missing file inside the folder passes the check of its name and fails at the open, so it is
  // an ordinary read error and not a refusal. ReadErr is the bare error; Err puts the loader's
  // prefix before it.
  const ProfileInRoot gone = LoadProfileInRoot(missing, f.root);
  EXPECT_FALSE(gone.Outside);
  EXPECT_EQ(gone.Err, "could not read profile: open " + missing + ": no such file or directory");
  EXPECT_EQ(gone.ReadErr, "open " + missing + ": no such file or directory");

  // The loader's own words for a folder, as LoadProfileEnv gives them.
  const std::string dir = f.t.Mkdir("varnex/profiles/generated/dir.env");
  // The folder opens and passes both location checks; the error comes only from reading it.
  const ProfileInRoot folder = LoadProfileInRoot(dir, f.root);
  EXPECT_FALSE(folder.Outside);
  ASSERT_FALSE(LoadProfileEnv(dir).ok());
  EXPECT_EQ(folder.Err, LoadProfileEnv(dir).error().message());
  EXPECT_EQ(folder.ReadErr, "read " + dir + ": is a directory");
}

TEST(ProfileInRoot, TheFolderMayItselfLieBehindALink) {
  // A state root moved to another disk and linked back: its profiles are
  // the folder's own, judged with the folder's links followed too.
  Folder f;
  const std::string disk = f.t.Mkdir("disk");
  // The root string is left as it was and now passes through the link made next. The opened file
  // resolves to a path below "disk", so it matches only because the root's links are resolved as
  // well.
  ASSERT_EQ(::rename(f.t.Path("varnex").c_str(), (disk + "/varnex").c_str()), 0);
  f.Link(disk + "/varnex", f.t.Path("varnex"));
  const std::string path = f.t.Write("varnex/profiles/generated/a.env", kProfile);
  const ProfileInRoot got = LoadProfileInRoot(path, f.root);
  ASSERT_TRUE(got.Env) << got.Err;
  EXPECT_EQ(got.Env->at("PORT"), "8000");
}

}  // namespace
}  // namespace varnex::installer
