/*
 * Tests the removal of downloaded models and of an empty model root, at three levels. The
 * allowlist tests feed whole docker argument lists to the checks and compare the exact refusal
 * text. The removal tests work on real temporary folders with a recording runner, so each case can
 * tell a direct removal from one that fell back to the utility container after a permission error.
 * The script tests run the container's own scripts against a temporary folder in place of the
 * mount. Expected messages are compared word for word, so a changed text in the installer must be
 * changed here too.
 */
#include "internal/installer/modelstore/model_delete.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "internal/installer/modelstore/model_repair.hpp"
#include "internal/installer/modelstore/model_scripts.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace model_delete_test {

using testing::FakeDeleteRunner;
using testing::IsRoot;
using testing::RanFailed;
using testing::RanOK;
using testing::RunScript;
using testing::TestCtx;

const std::string kImg = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
// What a refusal says is admitted, after the verb and the argument refused.
const std::string kCleanupText =
    " (model cleanup: per-model delete, empty model-root removal, or ownership repair only)";

// Builds the eleven arguments of a per-model delete. The mount sits at index 3, the variable at 5,
// the image at 8 and the script at 10; the tests below replace arguments by these positions, so
// inserting one here shifts all of them.
std::vector<std::string> DeleteForm(const std::string& slug_arg = "DEL_SLUG=org__model") {
  return {"run",  "--rm", "-v",  "/srv/models:/models",  "-e", slug_arg, "--entrypoint",
          "bash", kImg,   "-lc", "python - <<'PY'\nPY\n"};
}
// Has the same eleven positions as the delete form but mounts the parent folder at /parent,
// because the folder to be removed is the model root itself and is named inside that mount.
std::vector<std::string> RootForm(const std::string& root_arg = "DEL_ROOT=varnex-models") {
  return {"run",          "--rm", "-v", "/srv:/parent", "-e",    root_arg,
          "--entrypoint", "bash", kImg, "-lc",          "script"};
}
// Is four arguments longer than the delete form: the target is at index 5, the uid at 7, the gid
// at 9, the image at 12 and the script at 14. The default target "." stands for the whole mount,
// which is allowed for a repair but refused for a delete.
std::vector<std::string> RepairForm(const std::string& target = "REPAIR_TARGET=.") {
  return {"run",          "--rm",
          "-v",           "/srv/models:/models",
          "-e",           target,
          "-e",           "REPAIR_UID=1000",
          "-e",           "REPAIR_GID=1000",
          "--entrypoint", "bash",
          kImg,           "-lc",
          "script"};
}
// Takes the list by value, so the caller's form stays as it was and calls can be nested to change
// two arguments. The index counts from zero and is not checked: it must lie inside the list.
std::vector<std::string> With(std::vector<std::string> base, size_t i, std::string arg) {
  base[i] = std::move(arg);
  return base;
}

// Single dots inside a name pass, as in "org__model-1.5_x", but two in a row are refused even in
// the middle of a name, as in "a..b". Blanks, separators, a line break, shell characters and
// non-ASCII letters are refused as well.
TEST(SafeModelSlug, Table) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"org__model-1.5_x", true},
      {".", false},  // names the folder itself, never one model in it
      {"a", true},
      {"", false},
      {"  ", false},
      {"a/b", false},
      {"..", false},
      {"a..b", false},
      {"a b", false},
      {"a\\b", false},
      {"a:b", false},
      {"m\xc3\xb8", false},
      {"a\nb", false},
      {"$(id)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(safeModelSlug(c.text), c.ok) << sys::Quote(c.text);
}

// Each list must pass exactly one of the three single checks, so a delete can't slip through as a
// root removal or a repair, and must also pass the combined check that the runner's refusals come
// from.
TEST(UtilityAllowlist, AdmitsTheThreeForms) {
  struct Case {
    std::string why;
    std::vector<std::string> args;
    bool del, root, repair;  // which single check admits it
  };
  const Case cases[] = {
      {"per-model delete", DeleteForm(), true, false, false},
      {"delete of a slug with dots", DeleteForm("DEL_SLUG=Qwen__Qwen3.6-35B"), true, false, false},
      {"empty-root removal", RootForm(), false, true, false},
      {"root under the filesystem root", With(RootForm(), 3, "/:/parent"), false, true, false},
      {"repair of the root", RepairForm(), false, false, true},
      {"repair of a model", RepairForm("REPAIR_TARGET=org__model"), false, false, true},
      {"repair as root ids", With(With(RepairForm(), 7, "REPAIR_UID=0"), 9, "REPAIR_GID=0"), false,
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(AllowModelDeleteCommand("docker", c.args).ok(), c.del);
    EXPECT_EQ(AllowEmptyRootDeleteCommand("docker", c.args).ok(), c.root);
    EXPECT_EQ(AllowModelWorkspaceRepairCommand("docker", c.args).ok(), c.repair);
    // Despite its name the combined check admits the ownership repair too, which is why this line
    // holds for the rows where only the repair flag is true.
    EXPECT_TRUE(allowModelDeleteOrEmptyRoot("docker", c.args).ok());
  }
}

TEST(UtilityAllowlist, RefusesEveryOtherList) {
  struct Case {
    std::string why;
    std::string program;
    std::vector<std::string> args;
    std::string refused;  ///< the verb and the argument refused, on one line
  };
  auto after_script = DeleteForm();
  after_script.push_back("extra");
  auto with_user = DeleteForm();
  // Placed before "-v", the new pair makes "--user" the third argument. The refusal must name that
  // one and not the later arguments that the insertion pushed out of place.
  with_user.insert(with_user.begin() + 2, {"--user", "0:0"});
  auto repair_after = RepairForm();
  repair_after.push_back("x");
  // Refusals count arguments from one while With counts from zero: With(RepairForm(), 9,
  // "REPAIR_GID=") is reported as argument 10. The argument named is the first at which no
  // admitted form fits any more. A delete mounted at /parent is therefore refused at argument 6,
  // not 4, since /parent is a good mount for the root removal and only DEL_SLUG rules that form
  // out.
  const Case cases[] = {
      {"an argument after the script", "docker", after_script,
       "docker run: argument 12 \"extra\" is one too many"},
      {"a --user argument", "docker", with_user,
       "docker run: argument 3 \"--user\" is not allowed there"},
      {"DEL_SLUG with a slash", "docker", DeleteForm("DEL_SLUG=org/model"),
       "docker run: argument 6 \"DEL_SLUG=org/model\" is not allowed there"},
      {"DEL_SLUG of dot-dot", "docker", DeleteForm("DEL_SLUG=.."),
       "docker run: argument 6 \"DEL_SLUG=..\" is not allowed there"},
      {"DEL_SLUG naming the mount itself", "docker", DeleteForm("DEL_SLUG=."),
       "docker run: argument 6 \"DEL_SLUG=.\" is not allowed there"},
      {"DEL_SLUG empty", "docker", DeleteForm("DEL_SLUG="),
       "docker run: argument 6 \"DEL_SLUG=\" is not allowed there"},
      {"DEL_SLUG with a blank", "docker", DeleteForm("DEL_SLUG=a b"),
       "docker run: argument 6 \"DEL_SLUG=a b\" is not allowed there"},
      {"another variable", "docker", DeleteForm("DEL_ROOT=org__model"),
       "docker run: argument 6 \"DEL_ROOT=org__model\" is not allowed there"},
      {"delete mounted at /parent", "docker", With(DeleteForm(), 3, "/srv/models:/parent"),
       "docker run: argument 6 \"DEL_SLUG=org__model\" is not allowed there"},
      {"delete of a relative root", "docker", With(DeleteForm(), 3, "models:/models"),
       "docker run: argument 4 \"models:/models\" is not allowed there"},
      {"root mounted at /models", "docker", With(RootForm(), 3, "/srv:/models"),
       "docker run: argument 6 \"DEL_ROOT=varnex-models\" is not allowed there"},
      {"DEL_ROOT with a slash", "docker", RootForm("DEL_ROOT=srv/models"),
       "docker run: argument 6 \"DEL_ROOT=srv/models\" is not allowed there"},
      {"repair target with a slash", "docker", RepairForm("REPAIR_TARGET=a/b"),
       "docker run: argument 6 \"REPAIR_TARGET=a/b\" is not allowed there"},
      {"repair target dot-dot", "docker", RepairForm("REPAIR_TARGET=.."),
       "docker run: argument 6 \"REPAIR_TARGET=..\" is not allowed there"},
      {"repair target empty", "docker", RepairForm("REPAIR_TARGET="),
       "docker run: argument 6 \"REPAIR_TARGET=\" is not allowed there"},
      {"repair uid negative", "docker", With(RepairForm(), 7, "REPAIR_UID=-1"),
       "docker run: argument 8 \"REPAIR_UID=-1\" is not allowed there"},
      {"repair gid empty", "docker", With(RepairForm(), 9, "REPAIR_GID="),
       "docker run: argument 10 \"REPAIR_GID=\" is not allowed there"},
      {"repair uid by name", "docker", With(RepairForm(), 7, "REPAIR_UID=root"),
       "docker run: argument 8 \"REPAIR_UID=root\" is not allowed there"},
      {"repair ids swapped", "docker",
       With(With(RepairForm(), 7, "REPAIR_GID=1"), 9, "REPAIR_UID=1"),
       "docker run: argument 8 \"REPAIR_GID=1\" is not allowed there"},
      {"an argument after the repair script", "docker", repair_after,
       "docker run: argument 16 \"x\" is one too many"},
      {"image with a blank", "docker", With(DeleteForm(), 8, "a b"),
       "docker run: argument 9 \"a b\" is not allowed there"},
      {"empty image", "docker", With(RepairForm(), 12, ""),
       "docker run: argument 13 \"\" is not allowed there"},
      {"the downloader form",
       "docker",
       {"run", "--rm", "--user", "1:1", "-e", "HOME=/tmp", "-v", "/m:/models", "--entrypoint",
        "bash", kImg, "-lc", "x"},
       "docker run: argument 3 \"--user\" is not allowed there"},
      {"no arguments", "docker", {}, "docker without arguments is not allowed"},
      {"another program", "sg", DeleteForm(), "sg run: argument 1 \"run\" is one too many"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto allowed = allowModelDeleteOrEmptyRoot(c.program, c.args);
    ASSERT_FALSE(allowed.ok());
    EXPECT_EQ(allowed.error().message(), c.refused + kCleanupText);
    // The delete form's script contains the marker PY, so finding it in the message would mean
    // that the script text had been copied into a refusal.
    EXPECT_EQ(allowed.error().message().find("PY"), std::string::npos) << "no script in it";
  }
}

// Both programs the runner could start are faked, and the empty journal at the end proves that
// neither was called, not even for a probe. A refused command still yields a full result: exit
// code -1, the command as text and the refusal as its error.
TEST(UtilityRunner, RefusalRunsNothing) {
  testkit::FakePath path;
  path.Add("docker", {});
  path.Add("sg", {});
  ExecModelDeleteRunner runner;
  auto args = DeleteForm("DEL_SLUG=a/b");
  CmdResult r = runner.Run(TestCtx(), "docker", args);
  EXPECT_EQ(r.ExitCode, -1);
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Command, sys::CommandText("docker", args));
  EXPECT_EQ(r.Err, "docker run: argument 6 \"DEL_SLUG=a/b\" is not allowed there" + kCleanupText);
  EXPECT_EQ(path.Journal(), std::vector<std::string>{});
}

TEST(UtilityRunner, RunsAdmittedFormsDirectlyOrThroughTheGroup) {
  for (bool via_group : {false, true}) {
    SCOPED_TRACE(via_group ? "through sg" : "direct");
    testkit::FakePath path;
    // The fake docker answers "docker info" with failure or success, and that answer decides the
    // route: when the probe fails, the runner goes through sg. Any other call prints a line to
    // stderr and exits with 4, so the same failure is seen on both routes.
    std::string then = via_group ? "if [ \"$1\" = info ]; then exit 1; fi\n"
                                 : "if [ \"$1\" = info ]; then exit 0; fi\n";
    then += "echo 'refusing symlink target' >&2\nexit 4\n";
    path.Add("docker", {.then = then});
    // The command to run reaches sg as one string in its third argument. Handing it to a shell
    // makes the fake docker receive the arguments after a real round of quoting.
    path.Add("sg", {.then = "exec /bin/sh -c \"$3\""});
    ExecModelDeleteRunner runner;
    const auto args = modelDeleteRunArgs("/srv/models", "org__model", kImg);
    CmdResult r = runner.Run(TestCtx(), "docker", args);
    EXPECT_EQ(r.Command, sys::CommandText("docker", args));
    EXPECT_EQ(r.ExitCode, 4);
    EXPECT_EQ(r.Err, std::string(via_group ? "sg" : "docker") + " exited with status 4");
    // The container's stderr arrives in Stdout, while Err holds only how the program ended. A
    // caller looking for the script's own reason has to read the output.
    EXPECT_EQ(r.Stdout, "refusing symlink target\n");
    // The last docker call is compared because the "info" probe comes before it. On the sg route
    // this also shows that the multi-line script survived the shell quoting unchanged.
    EXPECT_EQ(path.Calls("docker").back().argv, args);
    EXPECT_EQ(path.Calls("sg").size(), via_group ? 1u : 0u);
    EXPECT_EQ(modelDeleteErr(r), r.Err);
  }
}

// The order is Err first, then the trimmed output with stdout before stderr, then a fixed
// sentence. Output of blanks alone counts as none: " \n" gives "container reported no output".
TEST(ModelDeleteErr, FirstNonEmpty) {
  CmdResult with_err = RanFailed(3, "refusing non-direct child\n");
  CmdResult output_only;
  output_only.Stdout = "  out\n";
  output_only.Stderr = "err\n";
  CmdResult nothing;
  nothing.Stdout = " \n";
  EXPECT_EQ(modelDeleteErr(with_err), "docker exited with status 3");
  EXPECT_EQ(modelDeleteErr(output_only), "out\nerr");
  EXPECT_EQ(modelDeleteErr(nothing), "container reported no output");
}

// The lists are compared whole, so an added option such as "--user" fails here. The name travels
// as an environment variable and not inside the script, which stays the same text for each model.
TEST(RunArgs, UtilityContainersHaveNoUserAndOneInput) {
  EXPECT_EQ(
      modelDeleteRunArgs("/srv/models", "org__m", kImg),
      (std::vector<std::string>{"run", "--rm", "-v", "/srv/models:/models", "-e", "DEL_SLUG=org__m",
                                "--entrypoint", "bash", kImg, "-lc", ModelDeleteScript()}));
  EXPECT_EQ(
      emptyRootDeleteRunArgs("/srv", "models", kImg),
      (std::vector<std::string>{"run", "--rm", "-v", "/srv:/parent", "-e", "DEL_ROOT=models",
                                "--entrypoint", "bash", kImg, "-lc", EmptyRootDeleteScript()}));
}

// ---- the direct removal and its container route ----------------------------

// A model whose subfolder the user may not change: for real when we are not
// root (a 0555 folder holding a file); as root, where every removal
// succeeds, the remover fails as it would there.
struct LockedModel {
  // Must stay the first member: members are initialised in the order they are declared, and the
  // root below is made inside this folder.
  testkit::TempDir t;
  std::string root = t.Mkdir("models");
  std::string dir;
  ModelStoreFS fs = RealModelStoreFS();

  explicit LockedModel(const std::string& slug = "org__model") {
    dir = t.Mkdir("models/" + slug);
    t.Write("models/" + slug + "/config.json", "{}");
    t.Write("models/" + slug + "/sub/weights.safetensors", "w");
    ::chmod((dir + "/sub").c_str(), 0555);
    // Mode 0555 doesn't stop root from deleting, so the failure is returned by hand, naming the
    // same file that would fail for another user. This remover deletes nothing at all, whereas the
    // real one takes away what it can before it reports.
    if (IsRoot()) {
      fs.RemoveTree = [](const std::string& p) -> sys::Result<void> {
        return sys::Error::FromErrno(EACCES, "remove " + p + "/sub/weights.safetensors");
      };
    }
  }
  // What the root container does: everything goes.
  CmdResult RemoveAsRoot() {
    ::chmod((dir + "/sub").c_str(), 0755);
    // Calls the free function and not fs.RemoveTree, which under root is the remover that fails.
    // The mode is put back to 0755 first, since without it an ordinary user could not empty the
    // subfolder either.
    EXPECT_TRUE(removeTree(dir).ok());
    return RanOK();
  }
};

TEST(DeleteLocalModel, PlainRemovalStartsNoContainer) {
  testkit::TempDir t;
  const std::string root = t.Mkdir("models");
  t.Write("models/org__model/config.json", "{}");
  t.Write("models/org__model/a/b/c.bin", "x");
  t.Write("models/other/keep", "k");
  FakeDeleteRunner runner;
  // The first value tells whether the container did the removal, not whether the removal worked:
  // here the folder is gone and the value is still false. Success is read from the second value.
  auto [recovered, err] = DeleteLocalModelRecover(TestCtx(), root, "org__model", kImg, &runner);
  EXPECT_TRUE(err.ok()) << err.error().message();
  EXPECT_FALSE(recovered);
  EXPECT_FALSE(t.Exists("models/org__model"));
  EXPECT_TRUE(t.Exists("models/other/keep"));
  EXPECT_TRUE(runner.calls.empty());
}

// A clean exit of the container is not enough: the folder is looked at again, and one that is
// still there is an error. A blank image name or a null runner ends the recovery before anything
// is started, and in each failing case the message keeps both the permission problem and the
// reason the recovery failed.
TEST(DeleteLocalModel, PermissionErrorGoesThroughTheContainer) {
  struct Case {
    std::string why;
    std::string image;
    bool with_runner;
    std::function<CmdResult(LockedModel&)> container;  // empty: not expected to run
    bool recovered;
    std::string err;  // "" when none
  };
  const std::string wrap =
      "permission denied removing \"org__model\" and utility-container recovery failed: ";
  const Case cases[] = {
      {"the container removes the rest", kImg, true,
       [](LockedModel& m) { return m.RemoveAsRoot(); }, true, ""},
      {"the container succeeds but the folder stays", kImg, true,
       [](LockedModel&) { return RanOK(); }, false,
       wrap + "model cleanup container exited cleanly but \"org__model\" is still present"},
      {"the script refuses", kImg, true,
       [](LockedModel&) { return RanFailed(4, "refusing symlink target\n"); }, false,
       wrap + "model cleanup container failed: docker exited with status 4"},
      {"no utility image", "  ", true, nullptr, false,
       wrap + "no utility image available for model cleanup"},
      {"no runner", kImg, false, nullptr, false,
       wrap + "no docker runner available for model cleanup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    LockedModel m;
    FakeDeleteRunner runner;
    // The lambda holds the case and the locked model by reference, which works because both
    // outlive the call below. Without a container function no action is set, and the check on
    // runner.calls then expects no call.
    if (c.container) runner.act = [&](const std::vector<std::string>&) { return c.container(m); };
    auto [recovered, err] = deleteLocalModelRecover(TestCtx(), m.root, "org__model", c.image,
                                                    c.with_runner ? &runner : nullptr, m.fs);
    EXPECT_EQ(recovered, c.recovered);
    EXPECT_EQ(err.ok() ? "" : err.error().message(), c.err);
    // The folder must be gone exactly when a recovery is reported, so a result that claims one
    // without a removal fails here.
    EXPECT_EQ(sys::PathExists(m.dir), !c.recovered);
    if (c.container) {
      ASSERT_EQ(runner.calls.size(), 1u);
      EXPECT_EQ(runner.calls[0], modelDeleteRunArgs(m.root, "org__model", kImg));
    } else {
      EXPECT_TRUE(runner.calls.empty());
    }
  }
}

// Only a permission error is worth a second try as another user. An I/O error comes back as it is,
// without the recovery text around it, although an image and a runner are at hand.
TEST(DeleteLocalModel, OtherErrorsAreReturnedAndStartNoContainer) {
  testkit::TempDir t;
  const std::string root = t.Mkdir("models");
  t.Write("models/m/config.json", "{}");
  ModelStoreFS fs = RealModelStoreFS();
  fs.RemoveTree = [](const std::string& p) -> sys::Result<void> {
    return sys::Error::FromErrno(EIO, "remove " + p);
  };
  FakeDeleteRunner runner;
  auto [recovered, err] = deleteLocalModelRecover(TestCtx(), root, "m", kImg, &runner, fs);
  EXPECT_FALSE(recovered);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message(), "remove " + root + "/m: input/output error");
  EXPECT_TRUE(runner.calls.empty());
}

// Nothing is removed and nothing runs for a name or a root that fails the
// checks; the root check comes first.
TEST(DeleteLocalModel, RefusalsBeforeAnyRemoval) {
  testkit::TempDir t;
  const std::string root = t.Mkdir("models");
  t.Write("models/m/config.json", "{}");
  t.Write("outside/keep", "k");
  ::symlink(t.Path("outside").c_str(), t.Path("models/escape").c_str());
  // Docker splits a volume argument at its colons, so a root named "a:b" would turn "a:b:/models"
  // into a different mount. The folder and a model in it really exist, so the refusal can't come
  // from something missing.
  const std::string colon_root = t.Mkdir("a:b");
  t.Write("a:b/m/config.json", "{}");
  struct Case {
    std::string why, root, slug, err;
  };
  // The last three rows use the good name "m", so their messages can come only from the root
  // check. "gone" is the opposite case: it passes the name check and fails because there is no
  // such folder.
  const Case cases[] = {
      {"blank name", root, " ", "no model selected"},
      {"the slug dot", root, ".", "refusing to delete the model root itself"},
      {"a slash", root, "m/x", "refusing to delete an unsafe model name: \"m/x\""},
      {"dot-dot", root, "..", "refusing to delete an unsafe model name: \"..\""},
      {"missing", root, "gone", "model directory not found: " + root + "/gone"},
      {"a link leading out", root, "escape",
       "refusing to delete a symlink target outside the model root: " + t.Path("outside")},
      {"a relative root", "models", "m", "root \"models\" is not an absolute path"},
      {"a root holding a colon", colon_root, "m",
       "root " + sys::Quote(colon_root) + " contains \":\""},
      {"a system path", "/usr/lib/varnex-models", "m",
       "root \"/usr/lib/varnex-models\" is a system path (/usr)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    int removals = 0;
    ModelStoreFS fs = RealModelStoreFS();
    // Counts and then really removes, so a refusal that came too late would show twice: in the
    // counter and in the files checked after the loop.
    fs.RemoveTree = [&](const std::string& p) {
      ++removals;
      return removeTree(p);
    };
    FakeDeleteRunner runner;
    auto [recovered, err] = deleteLocalModelRecover(TestCtx(), c.root, c.slug, kImg, &runner, fs);
    EXPECT_FALSE(recovered);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error().message(), c.err);
    EXPECT_EQ(removals, 0);
    EXPECT_TRUE(runner.calls.empty());
  }
  EXPECT_TRUE(t.Exists("models/m/config.json"));
  EXPECT_TRUE(t.Exists("a:b/m/config.json"));
  EXPECT_TRUE(t.Exists("outside/keep"));
}

// Covers a link to a folder deep in the tree, a link to a file, and a link given as the path
// itself. In each case the link goes and its target stays.
TEST(RemoveTree, NeverFollowsALink) {
  testkit::TempDir t;
  t.Write("outside/keep", "k");
  t.Write("model/config.json", "{}");
  t.Mkdir("model/deep");
  ::symlink(t.Path("outside").c_str(), t.Path("model/deep/to-outside").c_str());
  ::symlink(t.Path("outside/keep").c_str(), t.Path("model/to-file").c_str());
  ::symlink(t.Path("outside").c_str(), t.Path("top-link").c_str());
  ASSERT_TRUE(removeTree(t.Path("model")).ok());
  EXPECT_FALSE(t.Exists("model"));
  ASSERT_TRUE(removeTree(t.Path("top-link")).ok());
  EXPECT_FALSE(sys::PathExists(t.Path("top-link")));
  EXPECT_EQ(t.Read("outside/keep"), "k");
  // A path that doesn't exist counts as removed, so repeating a removal is not an error.
  EXPECT_TRUE(removeTree(t.Path("never-there")).ok());
}

// Files are placed on both sides of the locked folder by name, so one failure must not end the
// walk. The error kept must be the first one, about the locked file: the folders above it then
// fail for not being empty, and reporting that instead would hide the permission error that leads
// to the container.
TEST(RemoveTree, ReportsThePermissionErrorAfterTryingEverything) {
  if (IsRoot()) GTEST_SKIP() << "root removes what the locked folder protects";
  testkit::TempDir t;
  t.Write("model/a-first", "x");
  t.Write("model/locked/file", "x");
  t.Write("model/z-last", "x");
  ::chmod(t.Path("model/locked").c_str(), 0555);
  auto r = removeTree(t.Path("model"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(isPermissionError(r.error())) << r.error().message();
  EXPECT_EQ(r.error().message(), "remove " + t.Path("model/locked/file") + ": permission denied");
  EXPECT_FALSE(t.Exists("model/a-first"));
  EXPECT_FALSE(t.Exists("model/z-last"));
  EXPECT_TRUE(t.Exists("model/locked/file"));
}

// ---- the empty model root --------------------------------------------------

TEST(RemoveEmptyModelRoot, Checks) {
  testkit::TempDir t;
  t.Mkdir("empty");
  t.Write("full/x", "x");
  t.Write("file", "x");
  t.Mkdir("target");
  ::symlink(t.Path("target").c_str(), t.Path("link").c_str());
  struct Case {
    std::string why, rel;
    std::string err;  // "" removed
  };
  // The trailing slash of "empty/" is accepted. The link points to an empty folder and is refused
  // all the same, so the root is judged by the link and not by what it leads to.
  const Case cases[] = {
      {"an empty directory", "empty/", ""},
      {"a link", "link", "refusing to remove a symlinked model root: " + t.Path("link")},
      {"a non-empty directory", "full",
       "refusing to remove a non-empty model root: " + t.Path("full")},
      {"a file", "file", "model root is not a directory: " + t.Path("file")},
      {"vanished", "gone",
       "could not stat model root: lstat " + t.Path("gone") + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeDeleteRunner runner;
    auto [recovered, err] = RemoveEmptyModelRootRecover(TestCtx(), t.Path(c.rel), kImg, &runner);
    EXPECT_FALSE(recovered);
    EXPECT_EQ(err.ok() ? "" : err.error().message(), c.err);
    EXPECT_TRUE(runner.calls.empty());
  }
  EXPECT_FALSE(t.Exists("empty"));
  EXPECT_TRUE(t.Exists("full/x"));
  EXPECT_TRUE(t.Exists("file"));
  EXPECT_TRUE(sys::IsSymlink(t.Path("link")));
  EXPECT_TRUE(t.Exists("target"));

  // The runner is null here, and the path check must answer before it matters.
  auto [recovered, err] = RemoveEmptyModelRootRecover(TestCtx(), "rel/models", kImg, nullptr);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message(), "root \"rel/models\" is not an absolute path");
}

TEST(RemoveEmptyModelRoot, PermissionErrorGoesThroughTheContainer) {
  struct Case {
    std::string why, name;
    bool container_removes;
    bool recovered;
    // The temporary path is known only inside the loop, so the table writes @ROOT@ where it
    // belongs and the six characters are replaced there. An empty tail means that no error is
    // expected.
    std::string err_tail;
  };
  const Case cases[] = {
      {"removed by the container", "varnex-models", true, true, ""},
      {"the container leaves it", "varnex-models", false, false,
       "model-root cleanup container exited cleanly but \"@ROOT@\" is still present"},
      {"a name the container may not get", "my models", false, false,
       "refusing unsafe model-root name: \"my models\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::TempDir t;
    const std::string root = t.Mkdir(c.name);
    ModelStoreFS fs = RealModelStoreFS();
    // Fails for any user, root included, so the case needs no locked parent folder. The directory
    // itself stays removable, which lets the runner's action below remove it with a plain rmdir.
    fs.RemoveDir = [](const std::string& p) -> sys::Result<void> {
      return sys::Error::FromErrno(EACCES, "remove " + p);
    };
    FakeDeleteRunner runner;
    runner.act = [&](const std::vector<std::string>&) {
      if (c.container_removes) ::rmdir(root.c_str());
      return RanOK();
    };
    auto [recovered, err] = removeEmptyModelRootRecover(TestCtx(), root, kImg, &runner, fs);
    EXPECT_EQ(recovered, c.recovered);
    if (c.err_tail.empty()) {
      EXPECT_TRUE(err.ok()) << err.error().message();
      ASSERT_EQ(runner.calls.size(), 1u);
      // The root is split into its parent, which is mounted, and its last part, which is passed by
      // name: for /tmp/x/varnex-models the container gets /tmp/x at /parent and
      // DEL_ROOT=varnex-models.
      EXPECT_EQ(runner.calls[0], emptyRootDeleteRunArgs(t.path(), c.name, kImg));
    } else {
      ASSERT_FALSE(err.ok());
      std::string tail = c.err_tail;
      if (auto at = tail.find("@ROOT@"); at != std::string::npos) tail.replace(at, 6, root);
      EXPECT_EQ(err.error().message(), "permission denied removing empty model root " +
                                           sys::Quote(root) +
                                           " and utility-container recovery failed: " + tail);
    }
  }
}

// ---- the two removal scripts, run for real under bash and python3 ----------

struct ScriptCase {
  std::string why;
  std::optional<std::string> name;  // the variable's value; nullopt: unset
  // Both scripts exit with 2 for a name they refuse and 4 for a symlink; the root script adds 5
  // for a folder that isn't empty. Zero also covers a missing target and a plain file, which is
  // left in place, so it doesn't prove that something was removed.
  int status;
  std::string err;
};

TEST(DeleteScript, RefusalsStatusesAndLinksLeftAlone) {
  testkit::FakePath path;
  testing::AddPython(path);
  testkit::TempDir t;
  const std::string mount = t.Mkdir("models");
  t.Write("outside/keep", "k");
  t.Write("models/good/config.json", "{}");
  t.Write("models/good/deep/shard", "s");
  ::symlink(t.Path("outside").c_str(), t.Path("models/good/deep/escape").c_str());
  ::symlink(t.Path("outside").c_str(), t.Path("models/link").c_str());
  t.Write("models/file", "f");
  // The script is built for the temporary folder instead of the container's mount point, so its
  // real text runs here without Docker.
  const std::string script = ModelDeleteScript(mount);
  // The rows share one tree and run in order. "good/deep" exists when it is refused, so the slash
  // is the reason, and "good" comes last because it takes that folder away.
  const ScriptCase cases[] = {
      {"unset", std::nullopt, 2, "refusing unsafe model slug\n"},
      {"empty", "", 2, "refusing unsafe model slug\n"},
      {"a slash", "good/deep", 2, "refusing unsafe model slug\n"},
      {"a backslash", "a\\b", 2, "refusing unsafe model slug\n"},
      {"dot-dot", "..", 2, "refusing unsafe model slug\n"},
      {"the mount itself", ".", 2, "refusing unsafe model slug\n"},
      {"a link", "link", 4, "refusing symlink target\n"},
      {"a plain file", "file", 0, ""},
      {"missing", "missing", 0, ""},
      {"a model", "good", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> env;
    // An unset variable and an empty one are separate cases: the first adds nothing to the
    // environment, the second adds "DEL_SLUG=" with no value. Both must be refused, since an empty
    // name joined to the mount would mean the mount itself.
    if (c.name) env.push_back("DEL_SLUG=" + *c.name);
    sys::ProcessOutcome o = RunScript(script, env);
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.exit_status, c.status) << o.err;
    EXPECT_EQ(o.err, c.err);
  }
  EXPECT_FALSE(t.Exists("models/good"));
  EXPECT_TRUE(sys::IsSymlink(t.Path("models/link")));
  EXPECT_TRUE(t.Exists("models/file"));
  // The removed model held a link to this folder, so the file's survival shows that the script
  // deleted the link without going through it.
  EXPECT_EQ(t.Read("outside/keep"), "k");
}

TEST(EmptyRootScript, RefusalsStatusesAndLinksLeftAlone) {
  testkit::FakePath path;
  testing::AddPython(path);
  testkit::TempDir t;
  const std::string mount = t.Mkdir("parent");
  t.Mkdir("parent/empty");
  t.Write("parent/full/x", "x");
  t.Mkdir("elsewhere");
  ::symlink(t.Path("elsewhere").c_str(), t.Path("parent/link").c_str());
  t.Write("parent/file", "f");
  const std::string script = EmptyRootDeleteScript(mount);
  // The link leads to an empty folder, so its refusal with 4 comes from being a link and not from
  // any content. "full" gets its own status 5 and must keep its file.
  const ScriptCase cases[] = {
      {"unset", std::nullopt, 2, "refusing unsafe model-root name\n"},
      {"a slash", "a/b", 2, "refusing unsafe model-root name\n"},
      {"dot-dot", "..", 2, "refusing unsafe model-root name\n"},
      {"a link to an empty folder", "link", 4, "refusing symlink target\n"},
      {"a file", "file", 0, ""},
      {"not empty", "full", 5, "refusing non-empty model root\n"},
      {"missing", "missing", 0, ""},
      {"empty", "empty", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> env;
    if (c.name) env.push_back("DEL_ROOT=" + *c.name);
    sys::ProcessOutcome o = RunScript(script, env);
    EXPECT_EQ(o.exit_status, c.status) << o.err;
    EXPECT_EQ(o.err, c.err);
  }
  EXPECT_FALSE(t.Exists("parent/empty"));
  EXPECT_TRUE(t.Exists("parent/full/x"));
  // The script ended with status 0 for this file, yet it must still be there: only a directory is
  // removed.
  EXPECT_TRUE(t.Exists("parent/file"));
  EXPECT_TRUE(sys::IsSymlink(t.Path("parent/link")));
  EXPECT_TRUE(t.Exists("elsewhere"));
}

}  // namespace model_delete_test
}  // namespace
}  // namespace varnex::installer
