/*
 * Tests the repair on three levels: the path checks and the argument list alone, the ensure
 * functions with a fake runner in place of docker, and the repair script run for real on temporary
 * folders. LockedFolder links the fake container to the write probe, so that the second probe
 * passes only if the "container" did its work. The recorded runner calls show both what would have
 * been started and that refused or needless repairs start nothing.
 */
#include "internal/installer/modelstore/model_repair.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "internal/installer/models/models.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/model_scripts.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace model_repair_test {

using testing::FakeDeleteRunner;
using testing::IsRoot;
using testing::ModeOf;
using testing::RanFailed;
using testing::RanOK;
using testing::RunScript;
using testing::TestCtx;

const std::string kImg = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
// dockerRepairModelWorkspace reads the same process ids, so the expected argument lists can be
// built from these.
const std::string kUid = std::to_string(::getuid());
const std::string kGid = std::to_string(::getgid());

// Covers slugs refused by their text as well as those refused for where a link leads. The two
// accepted entries on disk, a plain folder and a link that stays below the root, show that links
// are not refused as such.
TEST(ValidateManagedModelDir, Table) {
  testkit::TempDir t;
  const std::string root = t.Mkdir("models");
  t.Mkdir("models/real");
  t.Mkdir("outside");
  ::symlink(t.Path("models/real").c_str(), t.Path("models/inside-link").c_str());
  ::symlink(root.c_str(), t.Path("models/root-link").c_str());
  ::symlink(t.Path("outside").c_str(), t.Path("models/out-link").c_str());
  struct Case {
    std::string why, slug;
    std::string err;  // "" when the directory comes back
  };
  const Case cases[] = {
      {"blank", "  ", "no model selected"},
      {"the slug dot", ".", "refusing path outside the model root: " + root},
      {"a slash", "a/b", "refusing unsafe model name: \"a/b\""},
      {"a backslash", "a\\b", "refusing unsafe model name: \"a\\\\b\""},
      {"dot-dot", "..", "refusing unsafe model name: \"..\""},
      {"missing is fine", "new-model", ""},
      {"an existing folder", "real", ""},
      {"a link to a folder below the root", "inside-link", ""},
      {"a link to the root itself", "root-link",
       "refusing symlink target outside the model root: " + root},
      {"a link leading out", "out-link",
       "refusing symlink target outside the model root: " + t.Path("outside")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The root is passed with a trailing slash, while the expected paths and messages have none:
    // the function has to clean it first.
    auto dir = validateManagedModelDir(root + "/", c.slug);
    if (c.err.empty()) {
      ASSERT_TRUE(dir.ok()) << dir.error().message();
      // For "inside-link" this expects the link's own path, not the folder it resolves to.
      EXPECT_EQ(*dir, root + "/" + c.slug);
    } else {
      ASSERT_FALSE(dir.ok());
      EXPECT_EQ(dir.error().message(), c.err);
    }
  }
  // The slug "new-model" was accepted above, yet validation alone must not create its folder.
  EXPECT_FALSE(t.Exists("models/new-model"));
}

TEST(RepairRunArgs, NoUserAndTheIdsOfTheInvokingUser) {
  EXPECT_EQ(
      modelWorkspaceRepairRunArgs("/srv/models", ".", "1000", "100", kImg),
      (std::vector<std::string>{"run", "--rm", "-v", "/srv/models:/models", "-e", "REPAIR_TARGET=.",
                                "-e", "REPAIR_UID=1000", "-e", "REPAIR_GID=100", "--entrypoint",
                                "bash", kImg, "-lc", ModelRepairScript()}));
  // Feeds the builder's output to the guard, so the test fails when the argument list and the form
  // drift apart.
  EXPECT_TRUE(AllowModelWorkspaceRepairCommand(
                  "docker", modelWorkspaceRepairRunArgs("/srv/models", "org__m", kUid, kGid, kImg))
                  .ok());
}

// A folder the user cannot write: for real when we are not root (mode 0555
// on a folder of our own, which the "container" opens up again); as root,
// through a probe that fails until the container has run.
struct LockedFolder {
  // The probe set in the constructor holds a pointer to this object, so the object must outlive
  // the use of `fs`. A copy would carry a probe that still reads the state of the original.
  std::string dir;
  bool repaired = false;
  ModelStoreFS fs = RealModelStoreFS();

  explicit LockedFolder(std::string d) : dir(std::move(d)) {
    ::chmod(dir.c_str(), 0555);
    // Root can write in a folder of mode 0555, so the real probe would succeed and no repair would
    // start. The replacement fails for this one folder until `repaired` is set, and uses the real
    // check from then on and for other paths.
    if (IsRoot()) {
      fs.WriteProbe = [this](const std::string& p) -> sys::Result<void> {
        if (repaired || p != dir) return verifyWritableDir(p);
        return sys::Error::FromErrno(EACCES, "create probe file in " + p);
      };
    }
  }
  // Does both halves of the repair, the flag for the probe used as root and the mode for the real
  // one, so a test need not know which applies.
  CmdResult Repair() {
    repaired = true;
    ::chmod(dir.c_str(), 0755);
    return RanOK();
  }
};

TEST(EnsureModelWorkspace, WritableRootStartsNoContainer) {
  testkit::TempDir t;
  // Neither "new" nor "models" exists yet, so the parents have to be created too.
  const std::string root = t.Path("new/models");
  FakeDeleteRunner runner;
  Paths paths{t.Path("state"), root};
  auto ok = EnsureModelWorkspaceWritable(TestCtx(), paths, kImg, &runner);
  EXPECT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_TRUE(sys::IsDir(root));
  // The mode asked for is 0755 less the umask: 022 leaves 0755, while 077 leaves 0700.
  EXPECT_EQ(ModeOf(root) & 0777, 0755 & ~static_cast<int>(sys::CurrentUmask()));
  EXPECT_TRUE(runner.calls.empty());
  EXPECT_EQ(sys::ListDir(root).value(), std::vector<std::string>{}) << "the probe file is gone";
}

// Each case starts with a locked root and differs in the image, the runner or what the container
// does. A null `container` means that the repair has to stop before the runner is called.
TEST(EnsureModelWorkspace, UnwritableRootIsRepairedOrExplained) {
  const std::string prefix = "could not prepare model folder: ";
  const std::string down = "Cannot connect to the Docker daemon. Is the docker daemon running?";
  struct Case {
    std::string why;
    sys::Result<std::string> image;  // as PickDownloaderImage gives it
    bool with_runner;
    std::function<CmdResult(LockedFolder&)> container;
    std::string err;  // "" when repaired
  };
  // The two cases without an image, an empty name and the none-installed error, must end in the
  // same message, while a docker that could not be asked keeps its own text. In the last case the
  // container reports success but leaves the folder locked, which only the second probe can
  // notice.
  const Case cases[] = {
      {"repaired", kImg, true, [](LockedFolder& f) { return f.Repair(); }, ""},
      {"no image", std::string(), true, nullptr, prefix + "no utility image available"},
      {"none installed", sys::Error(std::string(kNoDownloaderImage) + " (...)"), true, nullptr,
       prefix + "no utility image available"},
      // Docker not saying which images it has is the reason, not a missing image.
      {"docker could not be asked", sys::Error(DownloaderImageUnaskedErr(kImg, down)), true,
       nullptr,
       prefix + "docker could not be asked whether the downloader image " + kImg +
           " is installed: " + down},
      {"no runner", kImg, false, nullptr, prefix + "no docker runner available"},
      {"the container fails", kImg, true,
       [](LockedFolder&) { return RanFailed(3, "refusing unsafe repair target\n"); },
       prefix + "ownership repair container failed: docker exited with status 3"},
      {"the container changes nothing", kImg, true, [](LockedFolder&) { return RanOK(); },
       prefix + "write check failed after repair: create probe file in @ROOT@: permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::TempDir t;
    // Puts the home directory beside the model root, not below it, so that the home check does not
    // refuse these repairs. The folder is not created, so it is compared by name alone.
    testkit::ScopedEnv home("HOME", t.Path("home/user"));
    const std::string root = t.Mkdir("models");
    LockedFolder locked(root);
    FakeDeleteRunner runner;
    if (c.container)
      runner.act = [&](const std::vector<std::string>&) { return c.container(locked); };
    auto ok = ensureModelWorkspaceWritable(TestCtx(), Paths{t.Path("state"), root}, c.image,
                                           c.with_runner ? &runner : nullptr, locked.fs);
    std::string want = c.err;
    // Each case has a temporary folder of its own, so the table cannot hold the root's path; the
    // six characters of "@ROOT@" are replaced here.
    if (auto at = want.find("@ROOT@"); at != std::string::npos) want.replace(at, 6, root);
    EXPECT_EQ(ok.ok() ? "" : ok.error().message(), want);
    if (c.container) {
      ASSERT_EQ(runner.calls.size(), 1u);
      // The target "." is expected because the root is repaired as a single directory.
      EXPECT_EQ(runner.calls[0], modelWorkspaceRepairRunArgs(root, ".", kUid, kGid, kImg));
    } else {
      EXPECT_TRUE(runner.calls.empty());
    }
  }
}

// The root itself is handed over as one directory, and never when it is the
// home directory or above it; nor does a root that fails the root check
// reach a container.
TEST(EnsureModelWorkspace, RefusesHomeAncestorsAndUnfitRoots) {
  testkit::TempDir t;
  const std::string home = t.Mkdir("home/user");
  testkit::ScopedEnv env("HOME", home);
  t.Mkdir("elsewhere");
  ::symlink(home.c_str(), t.Path("elsewhere/link-to-home").c_str());
  // A colon is legal in a folder name, so the directory can exist, but the root check refuses it
  // before a mount argument is built.
  const std::string colon = t.Mkdir("a:b");
  struct Case {
    std::string why, root, err;
  };
  const std::string tail = ": it is the home directory or one of its ancestors";
  // The first two roots match by name: the home directory itself and "home", which lies above
  // "home/user". The link matches only once it is resolved, yet the message still gives the root
  // as it was configured.
  const Case cases[] = {
      {"the home directory", home,
       "could not prepare model folder: refusing to change the ownership of " + home + tail},
      {"an ancestor", t.Path("home"),
       "could not prepare model folder: refusing to change the ownership of " + t.Path("home") +
           tail},
      {"a link to the home directory", t.Path("elsewhere/link-to-home"),
       "could not prepare model folder: refusing to change the ownership of " +
           t.Path("elsewhere/link-to-home") + tail},
      {"a root holding a colon", colon,
       "could not prepare model folder: root " + sys::Quote(colon) + " contains \":\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ModelStoreFS fs = RealModelStoreFS();
    // These folders belong to the test and are writable, so the real probe would return success
    // before the refusals are reached. A probe that always fails forces the repair path.
    fs.WriteProbe = [](const std::string& p) -> sys::Result<void> {
      return sys::Error::FromErrno(EACCES, "create probe file in " + p);
    };
    FakeDeleteRunner runner;
    auto ok =
        ensureModelWorkspaceWritable(TestCtx(), Paths{t.Path("state"), c.root}, kImg, &runner, fs);
    ASSERT_FALSE(ok.ok());
    EXPECT_EQ(ok.error().message(), c.err);
    EXPECT_TRUE(runner.calls.empty());
  }
}

TEST(EnsureManagedModelDir, RefusalsCreateNothing) {
  testkit::TempDir t;
  // The root is deliberately not created, so that its absence at the end shows that no refusal got
  // as far as making directories.
  const std::string root = t.Path("models");
  struct Case {
    std::string slug, err;
  };
  const Case cases[] = {
      {"", "no model selected"},
      {".", "refusing path outside the model root: " + root},
      {"a/b", "refusing unsafe model name: \"a/b\""},
      {"..", "refusing unsafe model name: \"..\""},
  };
  for (const auto& c : cases) {
    FakeDeleteRunner runner;
    auto ok = EnsureManagedModelDirWritable(TestCtx(), Paths{"", root}, c.slug, kImg, &runner);
    ASSERT_FALSE(ok.ok()) << c.slug;
    EXPECT_EQ(ok.error().message(), c.err);
    EXPECT_TRUE(runner.calls.empty());
  }
  EXPECT_FALSE(t.Exists("models"));
}

// Runs three folders through one runner, so the call count carries over: none for a new folder,
// one for the locked folder, and still one after the link.
TEST(EnsureManagedModelDir, CreatesTestsAndRepairsTheModelFolder) {
  testkit::TempDir t;
  const std::string root = t.Mkdir("models");
  FakeDeleteRunner runner;
  Paths paths{"", root};
  auto made = EnsureManagedModelDirWritable(TestCtx(), paths, "org__new", kImg, &runner);
  EXPECT_TRUE(made.ok()) << made.error().message();
  EXPECT_TRUE(sys::IsDir(root + "/org__new"));
  EXPECT_TRUE(runner.calls.empty());

  const std::string dir = t.Mkdir("models/org__locked");
  LockedFolder locked(dir);
  runner.act = [&](const std::vector<std::string>&) { return locked.Repair(); };
  auto repaired =
      ensureManagedModelDirWritable(TestCtx(), paths, "org__locked", kImg, &runner, locked.fs);
  EXPECT_TRUE(repaired.ok()) << repaired.error().message();
  ASSERT_EQ(runner.calls.size(), 1u);
  // The mount is the whole root, and the target names the model's folder inside it.
  EXPECT_EQ(runner.calls[0], modelWorkspaceRepairRunArgs(root, "org__locked", kUid, kGid, kImg));

  t.Mkdir("models/real");
  ::symlink(t.Path("models/real").c_str(), t.Path("models/alias").c_str());
  // The link leads to a writable folder below the root, so it passes both validation and the probe
  // without a repair.
  auto via_link = EnsureManagedModelDirWritable(TestCtx(), paths, "alias", kImg, &runner);
  EXPECT_TRUE(via_link.ok()) << via_link.error().message();
  EXPECT_EQ(runner.calls.size(), 1u);
}

// ---- the repair script, run for real under bash and python3 ----------------

TEST(RepairScript, RefusalsAndStatuses) {
  testkit::FakePath path;
  testing::AddPython(path);
  testkit::TempDir t;
  const std::string mount = t.Mkdir("models");
  t.Mkdir("models/m");
  t.Mkdir("elsewhere");
  ::symlink(t.Path("elsewhere").c_str(), t.Path("models/lnk").c_str());
  t.Write("models/plain", "p");
  // The script is built for the temporary folder instead of the container's own mount point, so it
  // can run without docker.
  const std::string script = ModelRepairScript(mount);
  struct Case {
    std::string why;
    std::vector<std::string> env;
    int status;
    std::string err;
  };
  const std::string ids_uid = "REPAIR_UID=" + kUid, ids_gid = "REPAIR_GID=" + kGid;
  // The status tells the kinds of refusal apart: 2 for the ids, 3 for the target's name, 5 for a
  // link and 6 for something that is not a directory. "lnk" leads to a real directory, so its 5
  // shows that a link is refused for being one. A missing target shares 6 with a plain file.
  const Case cases[] = {
      {"no ids", {"REPAIR_TARGET=m"}, 2, "invalid uid/gid\n"},
      {"a negative id", {"REPAIR_TARGET=m", "REPAIR_UID=-3", ids_gid}, 2, "invalid uid/gid\n"},
      {"an id that is no number",
       {"REPAIR_TARGET=m", "REPAIR_UID=root", ids_gid},
       2,
       "invalid uid/gid\n"},
      {"no target", {ids_uid, ids_gid}, 3, "refusing unsafe repair target\n"},
      {"a slash", {"REPAIR_TARGET=m/x", ids_uid, ids_gid}, 3, "refusing unsafe repair target\n"},
      {"dot-dot", {"REPAIR_TARGET=..", ids_uid, ids_gid}, 3, "refusing unsafe repair target\n"},
      {"a link", {"REPAIR_TARGET=lnk", ids_uid, ids_gid}, 5, "refusing symlink target\n"},
      {"a file",
       {"REPAIR_TARGET=plain", ids_uid, ids_gid},
       6,
       "repair target is not a directory\n"},
      {"missing",
       {"REPAIR_TARGET=gone", ids_uid, ids_gid},
       6,
       "repair target is not a directory\n"},
      {"a model", {"REPAIR_TARGET=m", ids_uid, ids_gid}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    sys::ProcessOutcome o = RunScript(script, c.env);
    EXPECT_EQ(o.exit_status, c.status) << o.err;
    EXPECT_EQ(o.err, c.err);
  }
}

// The root target changes the root folder only; a model target its whole
// tree, links neither followed nor changed. As root the owner changes too.
TEST(RepairScript, FixesOwnerAndOwnerPermissionsWithoutFollowingLinks) {
  testkit::FakePath path;
  testing::AddPython(path);
  testkit::TempDir t;
  const std::string mount = t.Mkdir("models");
  // Files and links are put in place before the folders lose their write permission, since an
  // ordinary user cannot add entries to a folder of mode 0500.
  t.Write("models/m/f", "f", 0400);
  t.Write("models/m/d/g", "g", 0400);
  t.Write("outside/keep", "k", 0400);
  ::symlink(t.Path("outside").c_str(), t.Path("models/m/d/escape").c_str());
  ::symlink(t.Path("outside/keep").c_str(), t.Path("models/m/to-file").c_str());
  ::chmod(t.Path("models/m/d").c_str(), 0500);
  ::chmod(t.Path("models/m").c_str(), 0500);
  ::chmod(t.Path("outside").c_str(), 0500);
  ::chmod(mount.c_str(), 0500);
  // Only root can give files to another user, so other users pass their own ids and the owner
  // checks then expect no change.
  const std::string uid = IsRoot() ? "4242" : kUid;
  const std::string gid = IsRoot() ? "4343" : kGid;
  // lstat reads the owner of the link itself, which the check on "escape" below depends on.
  auto owner = [](const std::string& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
  };
  const std::string before_link_owner = owner(t.Path("models/m/d/escape"));
  const std::string before_outside_owner = owner(t.Path("outside"));

  // The root target goes first, while the model folder still has its tight modes; after the model
  // run, the checks that the tree below was left alone would no longer hold.
  sys::ProcessOutcome root_run = RunScript(
      ModelRepairScript(mount), {"REPAIR_TARGET=.", "REPAIR_UID=" + uid, "REPAIR_GID=" + gid});
  ASSERT_EQ(root_run.exit_status, 0) << root_run.err;
  // The owner's write permission is added to 0500, which gives 0700.
  EXPECT_EQ(ModeOf(mount), 0700);
  EXPECT_EQ(owner(mount), uid + ":" + gid);
  EXPECT_EQ(ModeOf(t.Path("models/m")), 0500) << "the tree below the root is not touched";
  EXPECT_EQ(ModeOf(t.Path("models/m/f")), 0400);

  sys::ProcessOutcome model_run = RunScript(
      ModelRepairScript(mount), {"REPAIR_TARGET=m", "REPAIR_UID=" + uid, "REPAIR_GID=" + gid});
  ASSERT_EQ(model_run.exit_status, 0) << model_run.err;
  struct Want {
    std::string rel;
    int mode;
  };
  // Folders go from 0500 to 0700 and files from 0400 to 0600, so files gain write permission but
  // do not become executable. The two "outside" entries are reachable through links in the model's
  // tree and must keep their modes.
  const Want wants[] = {{"models/m", 0700},     {"models/m/d", 0700}, {"models/m/f", 0600},
                        {"models/m/d/g", 0600}, {"outside", 0500},    {"outside/keep", 0400}};
  for (const auto& w : wants) {
    EXPECT_EQ(ModeOf(t.Path(w.rel)), w.mode) << w.rel;
    if (w.rel.starts_with("models/")) {
      EXPECT_EQ(owner(t.Path(w.rel)), uid + ":" + gid) << w.rel;
    } else {
      // The file "keep" is compared with the owner of its folder, as the test created both.
      EXPECT_EQ(owner(t.Path(w.rel)), before_outside_owner) << w.rel << " is not followed";
    }
  }
  EXPECT_EQ(owner(t.Path("models/m/d/escape")), before_link_owner);
  EXPECT_TRUE(sys::IsSymlink(t.Path("models/m/to-file")));
}

}  // namespace model_repair_test
}  // namespace
}  // namespace varnex::installer
