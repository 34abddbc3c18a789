// The model manager deletes a model folder and nothing else: not a folder
// with another file system mounted in it or on it, not the folders Docker
// and containerd really use, not a folder that holds no model; and it waits
// for a download that holds the folder, as do its update and its ownership
// repair. The host's folders are fresh tmpfs mounts in a mount namespace of
// the test's own.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/frontend/install/cleanup.hpp"
#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_builtin.hpp"
#include "internal/frontend/models/mm_known.hpp"
#include "internal/frontend/models/mm_local.hpp"
#include "internal/frontend/models/mm_test_support.hpp"
#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/images/fake_image_runner_test.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/installer/modelstore/own_disk_fixture_test.hpp"
#include "internal/installer/state/oplock.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/private_mounts.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace mm_own_disk_test {
namespace {

using namespace std::chrono_literals;
using testing::Activate;
using testing::CardText;
using testing::CardTone;
using testing::MMHome;
using testing::Press;
using testing::Shows;
using testing::Type;

// Moves the cursor of the local models' choice onto `slug`; false when the
// list does not hold it.
bool Choose(Model& m, const std::string& slug) {
  // Finds the entry's index in mmScan, then reaches it with key presses instead of setting the
  // cursor there, so the choice goes through the key handler. For the third entry (i = 2) the
  // cursor starts at 0, "j" is pressed twice and mmCursor must then read 2.
  for (size_t i = 0; i < m.mmScan.size(); ++i) {
    if (m.mmScan[i].Slug == slug) {
      m.mmCursor = 0;
      for (size_t k = 0; k < i; ++k) Press(m, {"j"});
      // False here means that the entry is listed but the cursor did not land on it; callers treat
      // that like an entry that is absent.
      return m.mmCursor == static_cast<int>(i);
    }
  }
  return false;
}

// Runs a job the screen started and hands its answer back to the screen.
void Finish(Model& m, const uikit::term::Cmd& cmd) {
  // Runs the job to its end and passes its message to Update, so the screen holds the result when
  // this returns. An empty command means that the key started nothing, and whatever Update returns
  // is dropped.
  if (cmd) (void)m.Update(cmd.run()());
}

// Each case is tried two ways: through the screen, and straight through runMMDeleteCmd, which has
// to refuse without help from the list. The body returns its failures as text, and the test passes
// when that text is empty.
TEST(ModelManagerOwnDisk, TheDeleteRefusesWhatIsNotTheModelsOwn) {
  MMHome h;
  // The two runtimes' folders come from different sources: this file gives containerd's root,
  // /srv/ctr, and the scripted "docker info" below gives Docker's, /mnt/docker.
  const std::string containerd = h.s.Write("etc-containerd.toml", "root = \"/srv/ctr\"\n");
  const std::string out = testkit::InPrivateMounts(
      installer::testing::kOwnDiskMounts, [&h, &containerd]() -> std::string {
        std::string fails = installer::testing::BuildOwnDiskHost();
        auto docker = std::make_shared<installer::testing::FakeRunner>();
        docker->results["docker info"] =
            installer::testing::OkResult(" Docker Root Dir: /mnt/docker\n");
        auto utility = std::make_shared<installer::testing::FakeDeleteRunner>();
        // Builds a fresh screen for one model root. config.env has to be written first, because
        // Activate scans the root it names.
        auto open = [&](const std::string& root) {
          MMHome::write(h.path() + "/varnex/config.env", "MODEL_ROOT_HOST=" + root + "\n");
          Model m = h.at(140);
          m.instRunner = docker;
          m.instImageRunner = nullptr;
          m.instModelDeleteRunner = utility;
          m.instHostRoots.ContainerdConfig = containerd;
          // With no waiting time, a lock held elsewhere would show at once as an error instead of
          // stalling the test.
          m.modelLockWait = 0ms;
          Activate(m, "mm_delete_local_model");
          return m;
        };
        // What the list already knows (the mount table, the model marks) it
        // says when the folder is chosen; Docker's and containerd's roots
        // are learned by the deletion itself, which refuses them.
        const std::string listed[] = {
            "evil is not a model: it holds the mount point /mnt/models/evil/data",
            "bound is not a model: it is a mount point",
            "",
            "",
            "log is not a model: it holds no model files",
            "alice is not a model: it holds no model files",
        };
        // `listed` runs parallel to OwnDiskCases: the same order, and no more cases than its six
        // entries. The index moves on before a case can be skipped, so a case that is not listed
        // does not shift the texts of the later ones.
        size_t i = 0;
        for (const auto& c : installer::testing::OwnDiskCases()) {
          const std::string& says = listed[i++];
          Model m = open(c.root);
          if (!Choose(m, c.slug)) {
            fails += c.why + ": not listed\n";
            continue;
          }
          Press(m, {"enter"});
          // With a text, the list itself refuses: enter must leave the screen in phase 2, the
          // choice, and show that text. With an empty one the choice goes through, and the refusal
          // comes from the job once the name is typed.
          if (!says.empty()) {
            if (m.mmPhase != 2 || !Shows(m, says)) {
              fails += c.why + ": chosen, phase " + std::to_string(m.mmPhase) + "\n";
            }
          } else {
            Type(m, c.slug);
            // handleKey hands back the command that enter started, which Finish needs in order to
            // run the deletion.
            Finish(m, m.handleKey("enter"));
            if (m.mmDeleteErr != c.refusal || !Shows(m, "The model was not deleted.")) {
              fails += c.why + ": the deletion said " + m.mmDeleteErr + "\n";
            }
          }
          // The job itself refuses each, whatever the list knew.
          const auto msg =
              runMMDeleteCmd(h.path(), nullptr, "", c.slug, utility, docker, containerd, 0ms)
                  .run()();
          // The pointer form of any_cast gives null for a message of another type, so a wrong
          // message is noted as "nothing" and the loop goes on to the next case.
          const auto* done = std::any_cast<mmDeleteDoneMsg>(&msg);
          if (done == nullptr || done->err != c.refusal) {
            fails += c.why + ": the job said " + (done ? done->err : std::string("nothing")) + "\n";
          }
        }
        // The model beside them is deleted as ever.
        Model m = open("/mnt/models");
        // The counter-check: under the same runners and lock settings an ordinary model must go,
        // so the refusals above cannot come from a deletion that refuses whatever it is given.
        if (!Choose(m, "tidy")) fails += "the model is not listed\n";
        Press(m, {"enter"});
        Type(m, "tidy");
        Finish(m, m.handleKey("enter"));
        if (!Shows(m, "Local model deleted.")) fails += "the model: " + m.mmDeleteErr + "\n";
        if (sys::PathExists(installer::testing::kOwnDiskModel)) fails += "the model stays\n";
        // This looks back over the whole run: neither a refusal nor the successful deletion may
        // have turned to the utility container.
        if (!utility->calls.empty()) fails += "the utility container was started\n";
        return fails + installer::testing::MissingCanaries();
      });
  // The marker is six characters long, so substr(6) leaves the reason alone. GTEST_SKIP returns
  // from the test, so a skipped run does not reach the check for an empty text.
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

// Docker's data root inside a model folder is Docker's, whether Docker
// answers and says so or is silent and only its configuration names it: the
// model manager's deletion and the model-data tier both keep it.
TEST(ModelManagerOwnDisk, DockersRootInAModelFolderIsKeptAlsoWhenDockerIsSilent) {
  MMHome h;
  // The refusal expected below quotes this path, so it is taken with its links resolved.
  const std::string dir = sys::ResolveLinks(h.writeModel("data"));
  MMHome::write(dir + "/docker/image/overlay2/repositories.json", "{}");
  const std::string docker_root = dir + "/docker";
  const std::string daemon_json =
      h.s.Write("etc-docker-daemon.json", "{\"data-root\": \"" + docker_root + "\"}\n");
  // Nothing is ever written at this path; it serves as a configuration file that does not exist.
  const std::string no_file = h.s.Path("no-such-file");
  auto answers = std::make_shared<installer::testing::FakeRunner>();
  answers->results["docker info"] =
      installer::testing::OkResult(" Docker Root Dir: " + docker_root + "\n");
  auto silent = std::make_shared<installer::testing::FakeRunner>();  // docker is down
  const std::string holds = "it holds Docker's data root " + docker_root;
  // Each case leaves one source for Docker's root: the answer of "docker info" without a
  // configuration file, or the file without an answer. With both present, a source that stopped
  // working could hide behind the other.
  const struct {
    std::string why;
    std::shared_ptr<installer::testing::FakeRunner> docker;
    std::string daemon_json;
  } cases[] = {
      {"Docker answers", answers, no_file},
      {"Docker is silent; its configuration names the root", silent, daemon_json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Model m = h.at(140);
    m.instRunner = c.docker;
    m.instImageRunner = nullptr;
    m.instModelDeleteRunner = std::make_shared<installer::testing::FakeDeleteRunner>();
    m.instHostRoots.ContainerdConfig = no_file;
    m.instHostRoots.DockerConfig = c.daemon_json;
    m.modelLockWait = 0ms;
    Activate(m, "mm_delete_local_model");
    ASSERT_TRUE(Choose(m, "data"));
    Press(m, {"enter"});
    Type(m, "data");
    Finish(m, m.handleKey("enter"));
    EXPECT_EQ(m.mmDeleteErr, "refusing to delete " + dir + ": " + holds);
    EXPECT_TRUE(Shows(m, "The model was not deleted."));

    // The cleanup plan gets the same runner and configuration paths as the screen, so both have to
    // reach the same verdict on the same folder.
    const auto planned =
        runCleanupPlanCmd(h.path(), c.docker, "uninst_tier_modeldata", "", no_file, c.daemon_json)
            .run()();
    const auto* plan = std::any_cast<cleanupPlanMsg>(&planned);
    ASSERT_NE(plan, nullptr);
    const uninstaller::PlanItem* row = nullptr;
    // `row` points into the items held by `planned`, which lives until the end of this pass. It
    // stays null when no item has the label, and the ASSERT then stops the test before it is read.
    for (const auto& item : plan->result.Items) {
      if (item.Label == "model data") row = &item;
    }
    ASSERT_NE(row, nullptr);
    // The folder keeps its row in the plan, but unselected, with the deletion's own reason behind
    // "never removed: ".
    EXPECT_FALSE(row->Selected);
    EXPECT_EQ(row->Reason, "never removed: " + holds);
  }
  // The files are written once, before the loop, so the second case also depends on the first
  // having deleted nothing.
  EXPECT_TRUE(sys::IsRegularFile(docker_root + "/image/overlay2/repositories.json"));
  EXPECT_TRUE(sys::IsRegularFile(dir + "/config.json"));
}

// A deletion that removed part of the folder is not drawn as one that changed
// nothing.
TEST(ModelManagerOwnDisk, TheResultSaysWhenTheModelWasPartlyDeleted) {
  MMHome h;
  const struct {
    std::string err, headline;
  } cases[] = {
      {"partly deleted: 1 entry of \"m\" remains, b/g2; remove /x/m/b/g2: operation not permitted",
       "The model was partly deleted."},
      {"refusing to delete /x/m: it is a mount point", "The model was not deleted."},
  };
  // No deletion runs here. The message is made by hand, and the error text alone decides the
  // headline: the one that begins with "partly deleted:" gets its own.
  for (const auto& c : cases) {
    Model m = h.at(140);
    Activate(m, "mm_delete_local_model");
    // Phase 4 with mmRunning set is the state a confirmed deletion leaves, so the message arrives
    // as the answer to a running job.
    m.mmPhase = 4;
    m.mmRunning = true;
    mmDeleteDoneMsg done;
    done.err = c.err;
    (void)m.Update(done);
    EXPECT_TRUE(Shows(m, c.headline)) << c.err;
    EXPECT_EQ(CardTone(m), "bad") << c.err;
  }
}

// Follows a deletion that fails in both its stages: the direct removal cannot take the immutable
// file, and the utility container, played here by a script, cannot either.
TEST(ModelManagerOwnDisk, AnImmutableFileStaysAndTheScreenSaysWhatIsLeft) {
  MMHome h;
  MMHome::write(h.path() + "/varnex/config.env", "MODEL_ROOT_HOST=/mnt/models\n");
  const std::string no_file = h.s.Path("no-such-file");
  testkit::FakePath path;
  installer::testing::AddPython(path);
  // PATH is switched before the body runs, so that programs started in it are looked up in the
  // fake directory.
  testkit::ScopedEnv on_path("PATH", path.bin());
  const std::string out = testkit::InPrivateMounts({"/mnt"}, [&h, &no_file]() -> std::string {
    installer::testing::Fails f;
    for (const char* file : {"config.json", "a/x", "b/g1", "b/g2", "b/g3"}) {
      f.put(std::string("/mnt/models/big/") + file);
    }
    const std::string immutable = "/mnt/models/big/b/g2";
    // On Linux the immutable flag keeps a file from being unlinked even by root, which makes the
    // failure certain. Setting it takes privileges and a file system that supports it; where it
    // cannot be set, the reason goes out as a skip.
    if (const std::string why = installer::testing::SetImmutable(immutable, true); !why.empty()) {
      return "SKIP: " + why;
    }
    // The inspection has to succeed so that the image counts as installed; the recovery needs one
    // to start its container from.
    auto images = std::make_shared<installer::testing::FakeImageRunner>();
    images->results["docker image inspect intel/llm-scaler-vllm:0.14.0-b8.3.1"] =
        installer::testing::RanOK("[]");
    auto utility = std::make_shared<installer::testing::FakeDeleteRunner>();
    utility->act = installer::testing::ScriptAsContainer("/mnt/models");
    Model m = h.at(140);
    m.instRunner = nullptr;
    m.instImageRunner = images;
    m.instModelDeleteRunner = utility;
    m.instHostRoots.ContainerdConfig = no_file;
    m.instHostRoots.DockerConfig = no_file;
    m.modelLockWait = 0ms;
    Activate(m, "mm_delete_local_model");
    f.check(Choose(m, "big"), "the model is not listed");
    Press(m, {"enter"});
    Type(m, "big");
    Finish(m, m.handleKey("enter"));
    f.check(Shows(m, "The model was partly deleted."), "the headline: " + CardText(m));
    // The text is pinned in full: how many entries remain and the first of them, the direct
    // removal's error, then the recovery's failure with the container's own words. The container
    // names the file relative to the model root, as big/b/g2.
    f.check(m.mmDeleteErr ==
                "partly deleted: 3 entries of \"big\" remain, the first b/g2; remove "
                "/mnt/models/big/b/g2: operation not permitted; utility-container recovery "
                "failed: model cleanup container failed: docker exited with status 1; the "
                "container said: could not remove big/b/g2: Operation not permitted",
            "the result: " + m.mmDeleteErr);
    // The failure at b/g2 must not end the deletion early: its neighbours b/g1 and b/g3 and the
    // folder a have to be gone.
    for (const char* gone : {"a", "b/g1", "b/g3"}) {
      f.check(!sys::PathExists(std::string("/mnt/models/big/") + gone),
              std::string(gone) + " stays");
    }
    // The flag is cleared after the checks, because the file cannot be removed while it is set. If
    // clearing fails, the reason joins the text and fails the test.
    f.text += installer::testing::SetImmutable(immutable, false);
    return f.text;
  });
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

// Another process's download holds the folder `slug` of `h` while it lives.
class HeldByADownload {
 public:
  HeldByADownload(const MMHome& h, const std::string& slug) {
    // The lock is taken and kept on a thread of its own, as a local of the lambda, so it is let go
    // when the lambda returns. The thread uses this object's promises and must therefore end
    // before they do.
    holder_ = std::thread([this, state = h.path() + "/varnex", slug] {
      auto lock = installer::LockOperation(state, installer::ModelLockName(slug),
                                           "download of " + slug, 0ms, installer::LockRoot::kMake);
      held_.set_value(lock.ok());
      release_.get_future().wait();
    });
    // Waits until the thread has tried for the lock, so a test that sees ok() true knows that the
    // folder is already held.
    ok_ = held_.get_future().get();
  }
  ~HeldByADownload() {
    // The release has to come before the join: the thread waits for it, and joining first would
    // never return.
    release_.set_value();
    holder_.join();
  }
  bool ok() const { return ok_; }

 private:
  std::promise<bool> held_;
  std::promise<void> release_;
  std::thread holder_;
  bool ok_ = false;
};

TEST(ModelManagerOwnDisk, DeleteUpdateAndRepairWaitForTheDownloadThatHoldsTheFolder) {
  MMHome h;
  const std::string dir = h.writeModel("Org__M", "Org/M");
  const installer::KnownModel known = installer::KnownWorkingModels().front();
  // Two folders are held: Org__M for the deletion and the update, and the known model's for the
  // two profile jobs.
  HeldByADownload download(h, "Org__M");
  ASSERT_TRUE(download.ok());
  HeldByADownload known_download(h, known.Slug);
  ASSERT_TRUE(known_download.ok());
  // The text stops inside the parenthesis; each check adds the slug and ")", giving "… (download
  // of Org__M)" for the first.
  const std::string busy = "another varnex operation is in progress (download of ";

  // The images count as installed, so the held lock, and not a missing image, is what stops the
  // jobs.
  auto images = std::make_shared<installer::testing::FakeImageRunner>();
  images->results["docker image inspect " + known.Image] = installer::testing::RanOK("[]");
  images->results["docker image inspect intel/llm-scaler-vllm:0.14.0-b8.3.1"] =
      installer::testing::RanOK("[]");
  auto models = std::make_shared<installer::testing::FakeModelRunner>();
  // A run that would succeed is ready, so the empty call list below shows that the job stopped
  // before the downloader and not that the downloader failed.
  models->runs = {{{}, installer::testing::RanOK(), nullptr}};
  auto utility = std::make_shared<installer::testing::FakeDeleteRunner>();
  auto screen = [&](const std::string& action) {
    Model m = h.at(140);
    m.instRunner = nullptr;
    m.instImageRunner = images;
    m.instModelRunner = models;
    m.instModelDeleteRunner = utility;
    m.modelLockWait = 0ms;
    Activate(m, action);
    return m;
  };

  // The typed deletion.
  Model del = screen("mm_delete_local_model");
  ASSERT_TRUE(Choose(del, "Org__M"));
  Press(del, {"enter"});
  Type(del, "Org__M");
  Finish(del, del.handleKey("enter"));
  EXPECT_EQ(del.mmDeleteErr, busy + "Org__M)");
  EXPECT_TRUE(Shows(del, "The model was not deleted."));

  // The update resumes the download into the folder: it waits too.
  Model update = screen("mm_update_existing_model");
  ASSERT_TRUE(Choose(update, "Org__M"));
  Press(update, {"enter"});
  // Phase 3 is the confirmation; without it "y" would start no update and the checks below would
  // mean nothing.
  ASSERT_EQ(update.mmPhase, 3);
  Finish(update, update.handleKey("y"));
  ASSERT_TRUE(update.mmDownload.has_value());
  EXPECT_EQ(update.mmDownload->Err, busy + "Org__M)");
  EXPECT_TRUE(models->calls.empty()) << "a downloader ran into the held folder";

  // The ownership repair before a profile, of a known and a tested model.
  const auto known_msg =
      runKnownProfileGenCmd(h.path(), images, known, utility, nullptr, "now", 7, 0ms).run()();
  const auto* k = std::any_cast<mmKnownProfileMsg>(&known_msg);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->result.Err, busy + known.Slug + ")");
  // The repair comes before the profile, so a repair that cannot get the lock must leave no
  // profile written.
  EXPECT_FALSE(k->result.Wrote);
  const auto builtin_msg = runBuiltinProfileGenCmd(h.path(), known.RecipeID, images, utility,
                                                   "from_x", testing::DualB70(), "now", 8, 0ms)
                               .run()();
  const auto* b = std::any_cast<biProfileMsg>(&builtin_msg);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->result.Err, busy + known.Slug + ")");

  // Nothing changed: the folder and its files, no folder made for the
  // known model, no container of any kind.
  EXPECT_EQ(sys::ReadFile(dir + "/model.safetensors").value_or(""), "weights");
  EXPECT_TRUE(sys::IsRegularFile(dir + "/model.json"));
  // This folder's lock was held all along, yet the folder does not exist: locks are kept under the
  // state directory, not in the model folder.
  EXPECT_FALSE(sys::PathExists(h.model(known.Slug)));
  EXPECT_TRUE(utility->calls.empty());
  EXPECT_TRUE(models->calls.empty());
}

TEST(ModelManagerOwnDisk, TheRecoveryCardOffersDeletionOnlyForAModelFolder) {
  MMHome h;
  const struct {
    std::string why;
    std::vector<std::string> files;
    bool offered;
  } cases[] = {
      {"an empty folder: the download failed before its first file", {}, true},
      {"a folder of something else", {"notes.txt"}, false},
      {"the download cache of a download begun", {".cache/huggingface/download/a.metadata"}, true},
      {"a half download", {"config.json"}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    installer::DownloadResult failed;
    // The running number gives each case a folder of its own (Org__M0 to Org__M3), so files of one
    // case cannot change the offer of the next in the shared home.
    failed.Slug = "Org__M" + std::to_string(n++);
    failed.HostPath = h.model(failed.Slug);
    failed.Err = "model download failed";
    // The folder is made even when a case lists no files, since the first case is about a folder
    // that exists and is empty.
    ASSERT_TRUE(sys::MkdirAll(failed.HostPath).ok());
    for (const auto& f : c.files) MMHome::write(failed.HostPath + "/" + f, "x");
    // What matters is whether the content looks like a download: config.json alone or the download
    // cache is enough, while notes.txt alone withdraws the offer.
    EXPECT_EQ(recoveryOffer(h.at(120), failed).remove, c.offered) << c.why;
  }
}

}  // namespace
}  // namespace mm_own_disk_test
}  // namespace varnex::frontend
