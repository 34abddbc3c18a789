// The model store's containers against a real Docker engine and the stand-in
// image, which plays the six container scripts (see testkit/realdocker.hpp);
// skipped without that engine.

#include "internal/testkit/realdocker.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "internal/installer/models/models.hpp"
#include "internal/installer/modelstore/hf_auth.hpp"
#include "internal/installer/modelstore/model_delete.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/model_repair.hpp"
#include "internal/installer/modelstore/model_scripts.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/installer/modelstore/own_disk_fixture_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using namespace std::chrono_literals;

// The tests drive the token check, estimate, download, deletion and ownership repair through
// runners that start real containers, then compare messages, exit statuses and what is left on
// disk. They set foreign owners and drop capabilities, so they need root. Each works in its own
// temporary folder, whose model root is handed to the containers, and the last forks a child with
// reduced rights that reports back through a file. Every call to Ctx starts a new limit of 120
// seconds, so a hung container fails its step instead of blocking the run.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(120s); }

const std::string kToken = "hf_RealEngineToken4242";

// Uses lstat, so for a link it gives the link's own owner and not the target's. The result is
// numeric, such as "4343:4343", or "missing" when the path cannot be examined.
std::string OwnerOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
}

// The text without the docker client's own "WARNING: ..." lines (the private
// engine runs without IP forwarding and says so on every run).
std::string Ours(const std::string& text) {
  // Splitting and joining on the same separator keeps a final newline, which the expected script
  // outputs below rely on.
  std::vector<std::string> kept;
  for (const auto& line : sys::Split(text, "\n")) {
    if (!line.starts_with("WARNING: ")) kept.push_back(line);
  }
  return sys::Join(kept, "\n");
}

// Sets user and group to the same number and does not follow links. A failed assertion returns
// only from this helper; the calling test is marked failed but goes on.
void Own(const std::string& path, int uid) { ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0); }

using RealModelStore = testkit::RealDockerTest;

TEST_F(RealModelStore, TokenCheckEstimateAndDownloadRunInTheImage) {
  testkit::TempDir t;
  const std::string root = t.Mkdir("models");
  ExecModelRunner runner;
  ExecModelDeleteRunner utility;

  DownloadConfig cfg;
  cfg.Image = docker_.Image;
  cfg.ModelRoot = root;
  cfg.HFCacheHost = t.Mkdir("state/hf-cache");
  // The check must succeed both ways; the first output line tells whether the token reached the
  // container.
  for (const std::string& token : {kToken, std::string()}) {
    SCOPED_TRACE(token.empty() ? "without a token" : "with a token");
    cfg.HFToken = token;
    HFAuthResult who = HFAuthWhoAmI(Ctx(), &runner, cfg);
    EXPECT_TRUE(who.Success) << who.Err;
    EXPECT_EQ(
        Ours(who.Output),
        std::string(token.empty() ? "HF_TOKEN is not set" : "HF_TOKEN is set") + "\nuser: standin");
  }

  // The loop above ended with an empty token, so it has to be set again for the estimate and the
  // download.
  cfg.HFToken = kToken;
  cfg.Repo = "org/tiny-model";
  EstimateResult est = EstimateModel(Ctx(), &runner, cfg, "free", nullptr);
  EXPECT_TRUE(est.Success) << est.Err;
  // 3221225472 bytes are 3 x 1024 x 1024 x 1024, hence 3.00 GiB.
  EXPECT_EQ(Ours(est.SizeOutput),
            "files: 3  files_without_size: 0\nestimated_bytes: 3221225472\n"
            "estimated_size: 3.00 GiB");

  cfg.RepairRunner = &utility;
  Paths paths{t.Path("state"), root};
  DownloadResult dl = DownloadModel(Ctx(), &runner, paths, cfg, "20261214-190000", "");
  ASSERT_TRUE(dl.Success) << dl.Err << "\n" << dl.Output;
  EXPECT_EQ(dl.Attempts, 1);
  // The slash in the repository name becomes two underscores, giving one folder directly under the
  // model root.
  const std::string dir = root + "/org__tiny-model";
  for (const char* name : {"config.json", "tokenizer.json", "model.safetensors", "model.json"}) {
    EXPECT_TRUE(sys::IsRegularFile(dir + "/" + name)) << name;
  }
  EXPECT_TRUE(dl.ModelJSONWritten);
  EXPECT_EQ(dl.Verify.Status, "PASS") << sys::Join(dl.Verify.Details, "\n");
  EXPECT_FALSE(dl.AllowHFFallback);
  // "(with token)" shows that the token arrived without the token itself being printed.
  EXPECT_EQ(Ours(dl.Output),
            "Fetching 3 files from org/tiny-model@main (with token)\n/models/org__tiny-model");
  auto meta = readModelJSON(dir);
  // Stops the test here if model.json could not be read, as the lines below dereference the
  // result.
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->RepoID, "org/tiny-model");
  EXPECT_EQ(meta->Status, "downloaded");
  const std::string log = sys::ReadFile(dl.LogPath).value_or("");
  // Pins the end of the log: the path of model.json and then the verdict are the last two lines.
  EXPECT_TRUE(log.ends_with("\nmodel.json: " + dir + "/model.json\nverify: PASS\n")) << log;
  EXPECT_FALSE(sys::Contains(log, kToken));
}

TEST_F(RealModelStore, UtilityScriptsRefuseAndAct) {
  testkit::TempDir t;
  const std::string root = t.Mkdir("models");
  // config.json and the weights make this folder a model; notes, with only a readme, is the
  // counterpart that the delete script must refuse.
  t.Write("models/model/config.json", "{}");
  t.Write("models/model/sub/w.safetensors", "w");
  t.Write("models/file", "f");
  t.Write("models/notes/readme.txt", "mine");
  t.Write("outside/keep", "k");
  ::symlink(t.Path("outside").c_str(), t.Path("models/link").c_str());
  ExecModelDeleteRunner runner;
  struct Case {
    std::string why;
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const std::string img = docker_.Image;
  const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
  const std::string parent = t.Mkdir("parent");
  t.Mkdir("parent/empty");
  t.Write("parent/full/x", "x");
  ::symlink(t.Path("parent/empty").c_str(), t.Path("parent/alias").c_str());
  const std::string owned = t.Mkdir("models/owned");
  // Read-only even for its owner, so that the repair has a mode to change as well as an owner.
  t.Write("models/owned/deep/f", "f", 0400);
  ::symlink(t.Path("outside/keep").c_str(), t.Path("models/owned/deep/escape").c_str());
  for (const char* p : {"models/owned", "models/owned/deep", "models/owned/deep/f"}) {
    Own(t.Path(p), 4242);
  }
  // A third id, different from the 4242 inside the folder, so a repair that followed the link
  // named escape would show as a changed owner.
  Own(t.Path("outside/keep"), 4343);
  // The cases share one tree and run in this order. Statuses belong to each script: a link gives 4
  // in the two removals but 5 in the repair, while 5 from the empty-root removal means the folder
  // was not empty.
  const Case cases[] = {
      {"delete of a link", modelDeleteRunArgs(root, "link", img), 4, "refusing symlink target\n"},
      {"delete of a plain file does nothing", modelDeleteRunArgs(root, "file", img), 0, ""},
      {"delete of a model", modelDeleteRunArgs(root, "model", img), 0, ""},
      {"delete of a folder that holds no model", modelDeleteRunArgs(root, "notes", img), 7,
       "refusing a folder that holds no model files\n"},
      {"empty-root removal of a full folder", emptyRootDeleteRunArgs(parent, "full", img), 5,
       "refusing non-empty model root\n"},
      {"empty-root removal of a link", emptyRootDeleteRunArgs(parent, "alias", img), 4,
       "refusing symlink target\n"},
      {"empty-root removal", emptyRootDeleteRunArgs(parent, "empty", img), 0, ""},
      {"repair of a file", modelWorkspaceRepairRunArgs(root, "file", uid, gid, img), 6,
       "repair target is not a directory\n"},
      {"repair of a link", modelWorkspaceRepairRunArgs(root, "link", uid, gid, img), 5,
       "refusing symlink target\n"},
      {"repair of a model", modelWorkspaceRepairRunArgs(root, "owned", uid, gid, img), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The arguments go straight to docker without the deletion and repair functions around them,
    // so the refusals seen here are the scripts' own.
    CmdResult r = runner.Run(Ctx(), "docker", c.args);
    EXPECT_EQ(r.ExitCode, c.status) << r.Err << r.Stdout;
    // Err holds only the status, while the script's reason is in Stdout; this is why the two are
    // compared separately.
    EXPECT_EQ(r.Err, c.status == 0 ? "" : "docker exited with status " + std::to_string(c.status));
    EXPECT_EQ(Ours(r.Stdout), c.out);
  }
  // Checked after all cases, so a refusal that still removed something, or a later case that
  // damaged an earlier one's files, is noticed.
  EXPECT_FALSE(t.Exists("models/model"));
  EXPECT_TRUE(sys::IsSymlink(t.Path("models/link")));
  EXPECT_TRUE(t.Exists("models/file"));
  EXPECT_EQ(t.Read("models/notes/readme.txt"), "mine");
  EXPECT_EQ(t.Read("outside/keep"), "k");
  EXPECT_TRUE(t.Exists("parent/full/x"));
  EXPECT_FALSE(t.Exists("parent/empty"));
  for (const char* p : {"models/owned", "models/owned/deep", "models/owned/deep/f"}) {
    EXPECT_EQ(OwnerOf(t.Path(p)), uid + ":" + gid) << p;
  }
  // Created as 0400: the repair added write permission for the owner and nothing for group or
  // others.
  EXPECT_EQ(testing::ModeOf(t.Path("models/owned/deep/f")), 0600);
  EXPECT_EQ(OwnerOf(t.Path("outside/keep")), "4343:4343") << "the link was not followed";
}

TEST_F(RealModelStore, AnImmutableFileStaysAndTheDeletionSaysWhatIsLeft) {
  testkit::TempDir t;
  const std::string root = t.Mkdir("models");
  for (const char* f : {"config.json", "a/x", "b/g1", "b/g2", "b/g3"}) {
    t.Write(std::string("models/big/") + f, "x");
  }
  const std::string immutable = t.Path("models/big/b/g2");
  // Setting the flag depends on the file system and on privileges, so a refusal skips the test
  // instead of failing it.
  if (const std::string why = testing::SetImmutable(immutable, true); !why.empty()) {
    GTEST_SKIP() << why;
  }
  ExecModelDeleteRunner utility;
  auto [recovered, err] = DeleteLocalModelRecover(Ctx(), root, "big", docker_.Image, &utility);
  // Cleared before the assertions, because a failing ASSERT returns at once and would leave a file
  // that the temporary folder's cleanup cannot remove.
  EXPECT_EQ(testing::SetImmutable(immutable, false), "");
  EXPECT_FALSE(recovered);
  ASSERT_FALSE(err.ok());
  // The three entries are config.json, b and b/g2. The plain removal and the container both stop
  // at b/g2, one naming the host path and the other the path below the model root.
  EXPECT_EQ(err.error().message(),
            "partly deleted: 3 entries of \"big\" remain, the first b/g2; remove " + immutable +
                ": operation not permitted; utility-container recovery failed: model cleanup "
                "container failed: docker exited with status 1; the container said: could not "
                "remove big/b/g2: Operation not permitted");
  for (const char* gone : {"a", "b/g1", "b/g3"}) {
    EXPECT_FALSE(t.Exists(std::string("models/big/") + gone)) << gone;
  }
  EXPECT_TRUE(t.Exists("models/big/config.json"));
}

// Root without the capabilities that let it ignore file permissions, as a
// plain user would be: the container route is what makes the operations work.
bool DropFileCapabilities() {
  // The first two let root pass the read, write and search permission checks, the third the checks
  // for being a file's owner. All three must go, or the plain removal could succeed and prove
  // nothing.
  const int caps[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
  for (int c : caps) {
    // The bounding set limits what a root process regains on exec, so without this step the docker
    // client started later would get the capabilities back.
    if (::prctl(PR_CAPBSET_DROP, c, 0, 0, 0) != 0) return false;
  }
  // Version 3 of this interface describes 64 capabilities in two 32-bit entries, hence data[2];
  // pid 0 means the calling thread.
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &head, data) != 0) return false;
  for (int c : caps) {
    // The quotient picks the entry and the remainder the bit: CAP_FOWNER is 3, so it is bit 3 of
    // data[0].
    const uint32_t bit = 1u << (c % 32);
    // Effective and permitted are cleared together, since the kernel rejects an effective
    // capability that is not also permitted.
    data[c / 32].effective &= ~bit;
    data[c / 32].permitted &= ~bit;
    data[c / 32].inheritable &= ~bit;
  }
  return ::syscall(SYS_capset, &head, data) == 0;
}

TEST_F(RealModelStore, WithoutFileCapabilitiesTheUtilityContainerRecovers) {
  testkit::TempDir t;
  const std::string root = t.Mkdir("models");
  t.Write("models/locked/config.json", "{}");
  t.Write("models/locked/sub/w.safetensors", "w");
  // Removing a file needs write permission on its folder. Owned by 4242 with mode 0555, sub denies
  // that to this process once the capabilities are gone. The file is written beforehand, while
  // root can still do so.
  Own(t.Path("models/locked/sub"), 4242);
  ::chmod(t.Path("models/locked/sub").c_str(), 0555);
  // With mode 0755 and another owner, the reduced process can enter and list this folder but not
  // create files in it.
  const std::string foreign = t.Mkdir("models/foreign");
  Own(foreign, 4242);
  ::chmod(foreign.c_str(), 0755);
  const std::string report = t.Path("report");

  // The child drops the capabilities and reports each step as one line; the
  // process is single-threaded here, so the fork is safe.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child makes no test assertions, it only collects text. It leaves through _exit, which runs
  // no destructors, so the temporary folder is not deleted while the parent still needs it.
  if (pid == 0) {
    std::string out;
    auto line = [&](const std::string& s) { out += s + "\n"; };
    if (!DropFileCapabilities()) {
      line("capabilities not dropped");
    } else {
      ExecModelDeleteRunner utility;
      // Run first to show that the ordinary route really fails here; otherwise recovered=true
      // below would say little about the container.
      auto plain = removeModelTree(t.Path("models/locked"));
      line("plain removal: " + (plain.ok() ? std::string("ok") : plain.error().message()));
      auto [recovered, err] =
          DeleteLocalModelRecover(Ctx(), root, "locked", docker_.Image, &utility);
      line(std::string("delete: recovered=") + (recovered ? "true" : "false") +
           " err=" + (err.ok() ? "" : err.error().message()));
      line(std::string("locked gone: ") +
           (sys::PathExists(t.Path("models/locked")) ? "no" : "yes"));
      // Shows that the folder is not writable before EnsureManagedModelDirWritable is called, so
      // its "ok" and the new owner are the effect of the repair.
      auto probe = verifyWritableDir(foreign);
      line("write test: " + (probe.ok() ? std::string("ok") : probe.error().message()));
      auto ensured = EnsureManagedModelDirWritable(Ctx(), Paths{t.Path("state"), root}, "foreign",
                                                   docker_.Image, &utility);
      line("ensure: " + (ensured.ok() ? std::string("ok") : ensured.error().message()));
      line("foreign owner: " + OwnerOf(foreign));
    }
    (void)sys::WriteFileAtomic(report, out, 0644);
    ::_exit(0);
  }
  int status = 0;
  // Waits for the child before the report is read; a child killed by a signal fails the next
  // check.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  const std::string me = std::to_string(::getuid()) + ":" + std::to_string(::getgid());
  // One comparison covers all steps and their order. If the capabilities could not be dropped, the
  // report holds just that line and the test fails; a report that was never written reads as "no
  // report".
  EXPECT_EQ(sys::ReadFile(report).value_or("no report"),
            "plain removal: remove " + t.Path("models/locked/sub/w.safetensors") +
                ": permission denied\n"
                "delete: recovered=true err=\n"
                "locked gone: yes\n"
                "write test: create probe file in " +
                foreign +
                ": permission denied\n"
                "ensure: ok\n"
                "foreign owner: " +
                me + "\n");
}

}  // namespace
}  // namespace varnex::installer
