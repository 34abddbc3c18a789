// A model root the configuration allows (/var, /var/lib) holds folders of the
// system: none of them is deleted under a model's name, by the model store,
// the model-data tier or the utility container's script. Run in a private
// mount namespace whose /var and /mnt are fresh tmpfs mounts, so a fault
// deletes nothing of the host.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/installer/models/models.hpp"
#include "internal/installer/modelstore/model_delete.hpp"
#include "internal/installer/modelstore/model_scripts.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/private_mounts.hpp"
#include "internal/testkit/testkit.hpp"
#include "internal/uninstaller/fakes_test.hpp"
#include "internal/uninstaller/tiers_more.hpp"

namespace varnex::uninstaller {
namespace system_folders_test {
namespace {

using namespace std::chrono_literals;
using testing::FakeModelDeleteRunner;

bool Put(const std::string& path, const std::string& text) {
  if (!sys::MkdirAll(sys::DirName(path)).ok()) return false;
  return sys::WriteFileAtomic(path, text, 0644).ok();
}

// What a host keeps there, each file looking like a model's so that only the
// folder rules can save it.
const std::vector<std::string> kKeep = {
    "/var/lib/docker/model.json",     "/var/lib/docker/volumes/x/config.json",
    "/var/lib/containerd/model.json", "/var/log/syslog",
    "/mnt/home/u/model.json",         "/mnt/home/u/varnex/model.json",
};

TEST(SystemFolders, NoDeletionRemovesAFolderThatIsOrHoldsOne) {
  const std::string out = testkit::InPrivateMounts({"/var", "/mnt"}, []() -> std::string {
    std::string fails;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) fails += what + "\n";
    };
    for (const auto& k : kKeep) check(Put(k, "{}"), "could not write " + k);
    check(::symlink("/var", "/mnt/to-var") == 0, "could not make /mnt/to-var");
    ::setenv("HOME", "/mnt/home/u", 1);

    const struct {
      std::string why, root, slug, error;
    } cases[] = {
        {"/var and lib", "/var", "lib",
         "refusing to delete /var/lib: it holds the system path /var/lib/docker"},
        {"/var/lib and containerd", "/var/lib", "containerd",
         "refusing to delete /var/lib/containerd: it is a system path (/var/lib/containerd)"},
        {"a link to /var and lib", "/mnt/to-var", "lib",
         "refusing to delete /var/lib: it holds the system path /var/lib/docker"},
        {"HOME's parent", "/mnt", "home", "root \"/mnt\" holds the home directory /mnt/home/u"},
        {"the state root", "/mnt/home/u", "varnex", "root \"/mnt/home/u\" is the home directory"},
    };
    FakeModelDeleteRunner utility;
    const sys::Context ctx = sys::Context::Background().WithTimeout(10s);
    for (const auto& c : cases) {
      auto [recovered, res] =
          installer::DeleteLocalModelRecover(ctx, c.root, c.slug, "img:1", &utility);
      check(!res.ok() && !recovered, c.why + ": the deletion was not refused");
      if (!res.ok()) {
        check(res.error().message() == c.error, c.why + ": error " + res.error().message());
      }
      // The model-data tier plans and runs everything it selects.
      CleanupOptions opts;
      opts.Home = "/mnt/home/u";
      opts.Now = "20260105-100000";
      opts.ModelRoot = c.root;
      opts.ModelDelete = &utility;
      opts.Image = "img:1";
      const CleanupPlan plan = PlanModelData(sys::Context::Background(), opts);
      for (const auto& item : plan.Items) {
        check(!(item.Kind == "model" && item.Selected), c.why + ": the tier chose " + item.Path);
      }
      opts.Confirmed = Identities(plan.Selected());
      check(ExecuteModelData(ctx, opts).Removed == 0, c.why + ": the tier removed something");
    }
    // The list names them for what they are.
    for (const auto& m : installer::ScanLocalModels("/var")) {
      if (m.Slug == "lib") {
        check(m.Protected == "it holds the system path /var/lib/docker",
              "lib is marked " + m.Protected);
      } else {
        check(m.Protected.empty(), m.Slug + " is marked " + m.Protected);
      }
    }
    for (const auto& k : kKeep) check(sys::PathExists(k), k + " was deleted");
    check(utility.calls.empty(), "the utility container was started");
    return fails;
  });
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

TEST(SystemFolders, TheUtilityContainersScriptLeavesThemWholeToo) {
  // The script as the container gets it for a root of /var, run on this host
  // against a folder standing in for the mount.
  const std::string out = testkit::InPrivateMounts({"/var", "/mnt"}, []() -> std::string {
    std::string fails;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) fails += what + "\n";
    };
    for (const auto& k : kKeep) check(Put(k, "{}"), "could not write " + k);
    check(Put("/var/old-model/config.json", "{}"), "could not write a model");
    ::setenv("HOME", "/mnt/home/u", 1);
    const std::vector<std::string> guarded = installer::protectedBelowRoot("/var");
    check(std::find(guarded.begin(), guarded.end(), "lib/docker") != guarded.end() &&
              std::find(guarded.begin(), guarded.end(), "lib/containerd") != guarded.end(),
          "guarded below /var: " + sys::Join(guarded, ", "));
    testkit::FakePath path;
    installer::testing::AddPython(path);
    const std::string script = installer::ModelDeleteScript("/var", guarded);
    const struct {
      std::string slug;
      int status;
      std::string err;
    } cases[] = {
        {"lib", 5, "refusing protected folder\n"},
        {"old-model", 0, ""},
    };
    for (const auto& c : cases) {
      sys::ProcessOutcome o = installer::testing::RunScript(script, {"DEL_SLUG=" + c.slug});
      check(o.exited && o.exit_status == c.status,
            c.slug + ": status " + std::to_string(o.exit_status) + " " + o.err);
      check(o.err == c.err, c.slug + ": said " + o.err);
    }
    check(!sys::PathExists("/var/old-model"), "the model was not removed");
    for (const auto& k : kKeep) check(sys::PathExists(k), k + " was deleted");
    // A root that holds nothing of the kind gets the script as it always was.
    check(installer::protectedBelowRoot("/mnt/models").empty(), "guards below /mnt/models");
    return fails;
  });
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

TEST(SystemFolders, TheHomeAndTheStateRootAreNamedWhereverTheyStand) {
  testkit::TempDir t;
  const std::string home = t.Mkdir("h/u");
  t.Mkdir("h/u/varnex/profiles");
  t.Mkdir("elsewhere/models");
  ::symlink(home.c_str(), t.Path("elsewhere/link-to-home").c_str());
  const struct {
    std::string dir, reason;
  } cases[] = {
      {t.Path("h"), "it holds the home directory " + home},
      {home, "it is the home directory"},
      {home + "/varnex", "it is the state root"},
      {home + "/varnex/profiles", "it lies inside the state root " + home + "/varnex"},
      {t.Path("elsewhere/link-to-home"), "it is the home directory"},
      {home + "/varnex-models", ""},
      {t.Path("elsewhere/models"), ""},
      {"/usr/share", "it lies under the system path /usr"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(installer::ProtectedFolderReason(c.dir, home), c.reason) << c.dir;
  }
}

}  // namespace
}  // namespace system_folders_test
}  // namespace varnex::uninstaller
