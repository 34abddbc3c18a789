// The model manager deletes a model folder and nothing else: not a folder
// with another file system mounted in it or on it, not the folders Docker
// and containerd really use, not a folder that holds no model. The host's
// folders are fresh tmpfs mounts in a mount namespace of the test's own.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_local.hpp"
#include "internal/frontend/models/mm_test_support.hpp"
#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/installer/modelstore/own_disk_fixture_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/private_mounts.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace mm_own_disk_test {
namespace {

using testing::Activate;
using testing::MMHome;
using testing::Press;
using testing::Shows;
using testing::Type;

// Moves the cursor of the local models' choice onto `slug`; false when the
// list does not hold it.
bool Choose(Model& m, const std::string& slug) {
  for (size_t i = 0; i < m.mmScan.size(); ++i) {
    if (m.mmScan[i].Slug == slug) {
      m.mmCursor = 0;
      for (size_t k = 0; k < i; ++k) Press(m, {"j"});
      return m.mmCursor == static_cast<int>(i);
    }
  }
  return false;
}

// Runs a job the screen started and hands its answer back to the screen.
void Finish(Model& m, const uikit::term::Cmd& cmd) {
  if (cmd) (void)m.Update(cmd.run()());
}

TEST(ModelManagerOwnDisk, TheDeleteRefusesWhatIsNotTheModelsOwn) {
  MMHome h;
  const std::string containerd = h.s.Write("etc-containerd.toml", "root = \"/srv/ctr\"\n");
  const std::string out = testkit::InPrivateMounts(
      installer::testing::kOwnDiskMounts, [&h, &containerd]() -> std::string {
        std::string fails = installer::testing::BuildOwnDiskHost();
        auto docker = std::make_shared<installer::testing::FakeRunner>();
        docker->results["docker info"] =
            installer::testing::OkResult(" Docker Root Dir: /mnt/docker\n");
        auto utility = std::make_shared<installer::testing::FakeDeleteRunner>();
        auto open = [&](const std::string& root) {
          MMHome::write(h.path() + "/varnex/config.env", "MODEL_ROOT_HOST=" + root + "\n");
          Model m = h.at(140);
          m.instRunner = docker;
          m.instImageRunner = nullptr;
          m.instModelDeleteRunner = utility;
          m.instHostRoots.ContainerdConfig = containerd;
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
        size_t i = 0;
        for (const auto& c : installer::testing::OwnDiskCases()) {
          const std::string& says = listed[i++];
          Model m = open(c.root);
          if (!Choose(m, c.slug)) {
            fails += c.why + ": not listed\n";
            continue;
          }
          Press(m, {"enter"});
          if (!says.empty()) {
            if (m.mmPhase != 2 || !Shows(m, says)) {
              fails += c.why + ": chosen, phase " + std::to_string(m.mmPhase) + "\n";
            }
          } else {
            Type(m, c.slug);
            Finish(m, m.handleKey("enter"));
            if (m.mmDeleteErr != c.refusal || !Shows(m, "The model was not deleted.")) {
              fails += c.why + ": the deletion said " + m.mmDeleteErr + "\n";
            }
          }
          // The job itself refuses each, whatever the list knew.
          const auto msg =
              runMMDeleteCmd(h.path(), nullptr, "", c.slug, utility, docker, containerd).run()();
          const auto* done = std::any_cast<mmDeleteDoneMsg>(&msg);
          if (done == nullptr || done->err != c.refusal) {
            fails += c.why + ": the job said " + (done ? done->err : std::string("nothing")) + "\n";
          }
        }
        // The model beside them is deleted as ever.
        Model m = open("/mnt/models");
        if (!Choose(m, "tidy")) fails += "the model is not listed\n";
        Press(m, {"enter"});
        Type(m, "tidy");
        Finish(m, m.handleKey("enter"));
        if (!Shows(m, "Local model deleted.")) fails += "the model: " + m.mmDeleteErr + "\n";
        if (sys::PathExists(installer::testing::kOwnDiskModel)) fails += "the model stays\n";
        if (!utility->calls.empty()) fails += "the utility container was started\n";
        return fails + installer::testing::MissingCanaries();
      });
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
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
    failed.Slug = "Org__M" + std::to_string(n++);
    failed.HostPath = h.model(failed.Slug);
    failed.Err = "model download failed";
    ASSERT_TRUE(sys::MkdirAll(failed.HostPath).ok());
    for (const auto& f : c.files) MMHome::write(failed.HostPath + "/" + f, "x");
    EXPECT_EQ(recoveryOffer(h.at(120), failed).remove, c.offered) << c.why;
  }
}

}  // namespace
}  // namespace mm_own_disk_test
}  // namespace varnex::frontend
