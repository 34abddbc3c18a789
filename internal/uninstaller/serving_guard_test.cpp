// No tier leaves a running server without a way to stop it: while a Varnex
// server runs, App-state and Profile cleanup remove nothing (a stop reaches
// the server through the log, the active profile and its marker) and
// Model/data cleanup keeps the model the server reads; while Docker cannot
// say whether one runs, none of them acts; with nothing running each does
// its work. The runtime and Docker tiers, which stop the server themselves,
// are blocked only by what they cannot see.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/installer/runners/serving.hpp"
#include "internal/sys/files.hpp"
#include "internal/uninstaller/tier_world_test.hpp"

namespace varnex::uninstaller {
namespace {
namespace serving_guard_test {

using namespace std::chrono_literals;
using testworld::TierWorld;

enum class Server { kRunning, kNone, kUnseen };

sys::Context Ctx() { return sys::Context::Background().WithTimeout(90s); }

TEST(ServingGuard, TiersActOnlyWhereNoServerIsLeftWithoutAWayToStopIt) {
  const std::string stop = std::string(installer::kStopServerFirst);
  const std::string unseen = "Docker did not answer (the container listing failed: ";
  const struct {
    Tier tier;
    Server server;
    RunState state;                 ///< what the run comes to
    std::string why;                ///< in the plan's block reason or kept rows; "" for none
    std::vector<std::string> kept;  ///< paths below the home that must stay
    std::vector<std::string> gone;  ///< and that must go
  } cases[] = {
      {installer::kTierRuntime,
       Server::kRunning,
       RunState::kDone,
       "",
       {},
       {"varnex/logs/current.log"}},
      {installer::kTierRuntime,
       Server::kNone,
       RunState::kDone,
       "",
       {},
       {"varnex/logs/current.log"}},
      {installer::kTierRuntime,
       Server::kUnseen,
       RunState::kBlocked,
       unseen,
       {"varnex/logs/current.log"},
       {}},
      {installer::kTierAppState,
       Server::kRunning,
       RunState::kBlocked,
       "a Varnex server runs (vllm-a): removing its log and the active-profile marker would "
       "leave no way to stop it; " +
           stop,
       {"varnex/logs/current.log", "varnex/.current_profile", "varnex/hardware.env"},
       {}},
      {installer::kTierAppState,
       Server::kNone,
       RunState::kDone,
       "",
       {},
       {"varnex/logs/current.log", "varnex/.current_profile", "varnex/hardware.env"}},
      {installer::kTierAppState,
       Server::kUnseen,
       RunState::kBlocked,
       unseen,
       {"varnex/logs/current.log", "varnex/.current_profile"},
       {}},
      {installer::kTierProfiles,
       Server::kRunning,
       RunState::kBlocked,
       "a Varnex server runs (vllm-a): removing the active profile and its marker would leave no "
       "way to stop it; " +
           stop,
       {"varnex/profiles/generated/a.env", "varnex/.current_profile"},
       {}},
      {installer::kTierProfiles,
       Server::kNone,
       RunState::kDone,
       "",
       {},
       {"varnex/profiles/generated/a.env", "varnex/.current_profile"}},
      {installer::kTierProfiles,
       Server::kUnseen,
       RunState::kBlocked,
       unseen,
       {"varnex/profiles/generated/a.env", "varnex/.current_profile"},
       {}},
      {installer::kTierModelData,
       Server::kRunning,
       RunState::kPartly,
       "read by the running server vllm-a; " + stop,
       {"varnex-models/org__a/config.json"},
       {"varnex-models/org__b/config.json"}},
      {installer::kTierModelData,
       Server::kNone,
       RunState::kDone,
       "",
       {},
       {"varnex-models/org__a/config.json", "varnex-models/org__b/config.json"}},
      {installer::kTierModelData,
       Server::kUnseen,
       RunState::kBlocked,
       unseen,
       {"varnex-models/org__a/config.json", "varnex-models/org__b/config.json"},
       {}},
      {installer::kTierDocker, Server::kRunning, RunState::kDone, "", {}, {}},
      {installer::kTierDocker, Server::kNone, RunState::kDone, "", {}, {}},
      {installer::kTierDocker, Server::kUnseen, RunState::kBlocked, unseen, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TierLabel(c.tier) + (c.server == Server::kRunning ? ", A serving"
                                      : c.server == Server::kNone  ? ", nothing serving"
                                                                   : ", Docker unseen"));
    auto w = std::make_shared<TierWorld>();
    w->Furnish();
    if (c.server == Server::kNone) {
      w->ServedA();
    } else {
      w->ServeA();
    }
    testworld::WorldRead read(w);
    testworld::WorldMut mut(w);
    CleanupOptions opts = testworld::WorldOptions(*w, &read, &mut);
    // Docker answers "docker info" and fails every container listing.
    if (c.server == Server::kUnseen) w->failing = {"docker ps"};
    const CleanupPlan plan = testworld::PlanOf(Ctx(), c.tier, opts);
    std::string said = plan.BlockReason;
    for (const auto& item : plan.KeptItems()) said += "\n" + item.Reason;
    if (c.why.empty()) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_NE(said.find(c.why), std::string::npos) << said;
    }

    opts.Confirmed = Identities(plan.Selected());
    const CleanupReport rep = testworld::ExecuteOf(Ctx(), c.tier, opts);
    const RunSummary sum = SummarizeRun(rep.Items);
    EXPECT_EQ(sum.State, c.state) << sum.Why;
    for (const auto& path : c.kept) EXPECT_TRUE(sys::PathExists(w->home.Path(path))) << path;
    for (const auto& path : c.gone) EXPECT_FALSE(sys::PathExists(w->home.Path(path))) << path;
  }
}

}  // namespace serving_guard_test
}  // namespace
}  // namespace varnex::uninstaller
