// The cleanup tiers' deletions stay on their own disk: the model-data tier
// removes model folders only (never a mount in one, the folders Docker and
// containerd use, or a folder that holds no model), waits for a download
// that holds a model folder, and the state files' removals never reach into
// a mount. Run in a mount namespace of its own with tmpfs over the targets.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "internal/installer/modelstore/own_disk_fixture_test.hpp"
#include "internal/installer/state/oplock.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/private_mounts.hpp"
#include "internal/uninstaller/backup.hpp"
#include "internal/uninstaller/fakes_test.hpp"
#include "internal/uninstaller/tiers_more.hpp"
#include "internal/uninstaller/tiers_runtime.hpp"

namespace varnex::uninstaller {
namespace own_disk_test {
namespace {

using namespace std::chrono_literals;
using testing::FakeModelDeleteRunner;
using testing::StateRoot;

sys::Context Ctx() { return sys::Context::Background().WithTimeout(30s); }

const ReportItem* RowFor(const CleanupReport& r, const std::string& label) {
  for (const auto& i : r.Items) {
    if (i.Label == label) return &i;
  }
  return nullptr;
}

const PlanItem* ItemFor(const CleanupPlan& p, const std::string& label) {
  for (const auto& i : p.Items) {
    if (i.Label == label) return &i;
  }
  return nullptr;
}

TEST(ModelDataTier, RemovesTheModelAndNothingThatIsNotItsOwn) {
  StateRoot fx;  // the user's home, with a manifest: the tier is not blocked
  testing::WriteEmptyManifest(fx);
  testkit::ScopedEnv env("HOME", fx.Home());
  const std::string out =
      testkit::InPrivateMounts(installer::testing::kOwnDiskMounts, [&fx]() -> std::string {
        std::string fails = installer::testing::BuildOwnDiskHost();
        // The plan names each for what it is and chooses none of them.
        const std::string plan_reasons[] = {
            "never removed: it holds the mount point /mnt/models/evil/data",
            "never removed: it is a mount point",
            "never removed: it is Docker's data root (/mnt/docker)",
            "never removed: it is containerd's root (/srv/ctr)",
            std::string(kNotModelFolderReason),
            std::string(kNotModelFolderReason),
        };
        std::vector<std::string> removed;
        size_t i = 0;
        for (const auto& c : installer::testing::OwnDiskCases()) {
          const std::string reason = plan_reasons[i++];
          FakeModelDeleteRunner utility;
          CleanupOptions opts = fx.Options();
          opts.ModelRoot = c.root;
          opts.Engines = installer::testing::kOwnDiskEngines;
          opts.ModelDelete = &utility;
          opts.Image = "img:1";
          const CleanupPlan plan = PlanModelData(Ctx(), opts);
          const PlanItem* item = ItemFor(plan, "model " + c.slug);
          if (item == nullptr || item->Selected || item->Reason != reason) {
            fails += c.why + ": planned " +
                     (item ? std::string(item->Selected ? "selected, " : "") + item->Reason
                           : std::string("nothing")) +
                     "\n";
          }
          opts.Confirmed = Identities(plan.Selected());
          const CleanupReport report = ExecuteModelData(Ctx(), opts);
          for (const auto& r : report.Items) {
            if (r.Result == kOutcomeRemoved) removed.push_back(r.Label);
          }
          const ReportItem* row = RowFor(report, "model " + c.slug);
          if (row == nullptr || row->Result != kOutcomeSkipped) {
            fails +=
                c.why + ": " + (row ? row->Result + " (" + row->Reason + ")" : "no row") + "\n";
          }
          // A plan that chose it anyway (a mount made since, a caller of its
          // own) meets the model store's refusal.
          PlanItem forced;
          forced.Kind = installer::kKindModel;
          forced.Label = "model " + c.slug;
          forced.Path = sys::JoinPath(c.root, c.slug);
          forced.Ref = c.slug;
          forced.Operation = std::string(kOpModelRm);
          forced.Selected = true;
          CleanupPlan chosen = newPlan(installer::kTierModelData, opts);
          chosen.Items = {forced};
          opts.Confirmed = Identities(chosen.Selected());
          const CleanupReport ran = executePlan(Ctx(), opts, chosen);
          // A folder without model files is passed over before the model
          // store is asked; the others are refused by it.
          const std::string want = reason == kNotModelFolderReason
                                       ? "skipped (" + reason + ")"
                                       : "failed (remove refused: " + c.refusal + ")";
          if (ran.Items.size() != 1 ||
              ran.Items[0].Result + " (" + ran.Items[0].Reason + ")" != want) {
            fails += c.why + ": a forced removal gave " +
                     (ran.Items.empty() ? std::string("nothing")
                                        : ran.Items[0].Result + " (" + ran.Items[0].Reason + ")") +
                     "\n";
          }
          if (ran.Removed != 0) fails += c.why + ": a forced removal removed something\n";
          if (!utility.calls.empty()) fails += c.why + ": the utility container was started\n";
        }
        // The model beside them went with the first run over its root, and
        // it alone.
        if (sys::PathExists(installer::testing::kOwnDiskModel)) fails += "the model stays\n";
        if (removed != std::vector<std::string>{"model tidy"}) {
          fails += "removed: " + sys::Join(removed, ", ") + "\n";
        }
        return fails + installer::testing::MissingCanaries();
      });
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

TEST(ModelDataTier, WaitsForTheDownloadThatHoldsTheFolder) {
  StateRoot fx;
  testing::WriteEmptyManifest(fx);
  fx.dir().Write("varnex-models/Org__M/config.json", "{}");
  fx.dir().Write("varnex-models/Org__M/model.safetensors", "half");
  // A download in another thread (as in another process) holds the folder.
  std::promise<void> taken, done;
  std::thread download([&] {
    auto lock = installer::LockOperation(fx.State(), installer::ModelLockName("Org__M"),
                                         "download of Org__M", 0ms, installer::LockRoot::kMake);
    taken.set_value();
    done.get_future().wait();
  });
  taken.get_future().wait();
  CleanupOptions opts = fx.Options();
  opts.LockWait = 0ms;
  opts.Confirmed = Identities(PlanModelData(Ctx(), opts).Selected());
  const CleanupReport held = ExecuteModelData(Ctx(), opts);
  done.set_value();
  download.join();
  const ReportItem* row = RowFor(held, "model Org__M");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->Result, kOutcomeFailed);
  EXPECT_EQ(row->Reason,
            "remove refused: another varnex operation is in progress (download of Org__M)");
  EXPECT_EQ(held.Removed, 0);
  EXPECT_EQ(held.Notes.front(), "Some items failed; nothing failed was reported removed.");
  EXPECT_EQ(fx.dir().Read("varnex-models/Org__M/model.safetensors"), "half");
  // Once the download has let go, the same run removes it.
  const CleanupReport after = ExecuteModelData(Ctx(), opts);
  const ReportItem* gone = RowFor(after, "model Org__M");
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->Result, kOutcomeRemoved);
}

TEST(StateFileRemovals, NeverReachIntoAMount) {
  const std::string out = testkit::InPrivateMounts({"/var", "/mnt"}, []() -> std::string {
    installer::testing::Fails f;
    const std::string home = "/mnt/u";
    const std::string state = home + "/varnex";
    f.put("/var/lib/docker/keep");
    f.put(state + "/install-manifest.json");
    f.put(state + "/logs/current.log");
    const std::string mounted = state + "/logs/archive/data";
    f.check(sys::MkdirAll(mounted).ok(), "could not make the mount point");
    f.check(::mount("/var/lib", mounted.c_str(), nullptr, MS_BIND, nullptr) == 0,
          "could not bind /var/lib");

    // The app-state tier refuses the logs folder before it copies or
    // removes anything of it.
    CleanupOptions opts;
    opts.Home = home;
    opts.Now = "20260105-100000";
    opts.Confirmed = Identities(PlanAppState(Ctx(), opts).Selected());
    const CleanupReport report = ExecuteAppState(Ctx(), opts);
    const ReportItem* logs = RowFor(report, "logs/");
    f.check(logs != nullptr && logs->Result == kOutcomeBlocked &&
              logs->Reason == "it holds the mount point " + mounted + "; refused",
          "logs/: " + (logs ? logs->Result + " (" + logs->Reason + ")" : std::string("no row")));
    f.check(sys::PathExists(state + "/logs/current.log"), "the logs were removed");
    f.check(!sys::PathExists(state + "/backups/uninstall-20260105-100000/logs/archive/data/docker"),
          "the mounted folder was copied into the backups");

    // The walker itself, handed the tree anyway, does not enter the mount.
    auto r = removeBelow(state, state + "/logs");
    f.check(!r.ok() && r.error().message() == "remove " + mounted +
                                                ": another file system is mounted there; "
                                                "not entered",
          "removeBelow: " + (r.ok() ? std::string("removed") : r.error().message()));
    // Nor does it walk through the mount to something on the other side.
    auto through = removeBelow(state, mounted + "/docker");
    f.check(!through.ok() &&
                through.error().message() ==
                    "remove " + mounted + ": another file system is mounted there; not entered",
            "removeBelow through the mount: " +
                (through.ok() ? std::string("removed") : through.error().message()));
    f.check(sys::PathExists("/var/lib/docker/keep"), "/var/lib/docker was emptied");
    return f.text;
  });
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

TEST(StateFileRemovals, AMountMadeBetweenTheTestAndTheOpenIsNotEntered) {
  const std::string out = testkit::InPrivateMounts({"/var", "/mnt"}, []() -> std::string {
    installer::testing::Fails f;
    const std::string state = "/mnt/u/varnex";
    f.put("/var/lib/docker/keep");
    f.put("/mnt/src/keep");
    const struct {
      std::string where, target, entry, mounted;
    } places[] = {
        {"a folder inside", state + "/logs", "archive", state + "/logs/archive"},
        {"the removed folder itself", state + "/logs", "logs", state + "/logs"},
        {"a folder on the way", state + "/logs/archive", "logs", state + "/logs"},
    };
    for (const auto& m : installer::testing::RaceMounts()) {
      for (const auto& p : places) {
        const std::string why = m.why + " on " + p.where;
        f.put(state + "/logs/current.log");
        f.put(state + "/logs/archive/old.log");
        installer::testing::ArmRace(m, p.entry);
        auto r = removeBelow(state, p.target);
        f.check(installer::testing::RaceMounted() == p.mounted, why + ": the race made no mount");
        f.check(!r.ok() && r.error().message() ==
                               "remove " + p.mounted +
                                   ": another file system is mounted there; not entered",
                why + ": " + (r.ok() ? std::string("removed") : r.error().message()));
        f.check(sys::PathExists(p.mounted + "/" + installer::testing::kRaceCanary),
                why + ": what was mounted was emptied");
        f.text += installer::testing::DisarmRace();
        f.check(removeBelow(state, p.target).ok(), why + ": the logs did not go afterwards");
      }
    }
    f.check(sys::PathExists("/var/lib/docker/keep") && sys::PathExists("/mnt/src/keep"),
            "a file of a mounted folder was deleted");
    return f.text;
  });
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace own_disk_test
}  // namespace varnex::uninstaller
