// A removal or close the cleanup runner did not carry out says why in the
// words of the program that failed, and one that hung names the program and
// the time it was given, as a stop does: never a bare "removal failed".

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/uninstaller/tier_world_test.hpp"

namespace varnex::uninstaller {
namespace {
namespace removal_words_test {

using namespace std::chrono_literals;
using testworld::Fault;
using testworld::TierWorld;

// `tier` planned and confirmed as its screen does on a host where A serves,
// then executed with the `fault_at`-th call of the execution faulted; the
// world keeps the calls it was asked.
CleanupReport Execute(Tier tier, const std::shared_ptr<TierWorld>& w, size_t fault_at,
                      Fault fault) {
  w->Furnish();
  w->ServeA();
  const testworld::WorldRead read(w);
  const testworld::WorldMut mut(w);
  CleanupOptions opts = testworld::WorldOptions(*w, &read, &mut);
  opts.Confirmed =
      Identities(testworld::PlanOf(sys::Context::Background().WithTimeout(90s), tier, opts)
                     .Selected());
  w->calls.clear();
  w->fault_at = fault_at;
  w->fault = fault;
  // The tier screen's whole limit.
  return testworld::ExecuteOf(sys::Context::Background().WithTimeout(90s), tier, opts);
}

// The report of `tier` with its call `faulted` (by its text, as a clean run
// makes it) failing or hanging.
CleanupReport RunWith(Tier tier, const std::string& faulted, Fault fault) {
  auto clean = std::make_shared<TierWorld>();
  (void)Execute(tier, clean, static_cast<size_t>(-1), Fault::kNone);
  size_t at = static_cast<size_t>(-1);
  for (size_t i = 0; i < clean->calls.size(); ++i) {
    if (clean->calls[i].text == faulted) at = i;
  }
  EXPECT_NE(at, static_cast<size_t>(-1)) << "no call " << faulted;
  return Execute(tier, std::make_shared<TierWorld>(), at, fault);
}

TEST(RemovalWords, AFailedOrHungChangeSaysWhyInItsProgramsWords) {
  const struct {
    Tier tier;
    std::string call;
    Fault fault;
    std::string label;   ///< the row that failed
    std::string reason;  ///< its reason
  } cases[] = {
      {installer::kTierRuntime, "docker rm -f vllm-a", Fault::kFail, "container vllm-a",
       "removal failed: docker exited with status 1: Error response from daemon: injected "
       "failure"},
      {installer::kTierRuntime, "docker rm -f vllm-a", Fault::kHang, "container vllm-a",
       "removal failed: docker timed out after 1m30s"},
      {installer::kTierDocker, "docker rm -f vllm-a", Fault::kFail, "container vllm-a",
       "removal failed: docker exited with status 1: Error response from daemon: injected "
       "failure"},
      {installer::kTierDocker, "docker rm -f vllm-a", Fault::kHang, "container vllm-a",
       "removal failed: docker timed out after 1m30s"},
      {installer::kTierDocker, "docker rmi " + testworld::kEagerImage, Fault::kFail,
       "image " + testworld::kEagerImage, "removal failed: Error response from daemon: injected failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TierLabel(c.tier) + ": " + c.call +
                 (c.fault == Fault::kFail ? " fails" : " hangs"));
    const CleanupReport rep = RunWith(c.tier, c.call, c.fault);
    bool found = false;
    for (const auto& row : rep.Items) {
      if (row.Label != c.label) continue;
      found = true;
      EXPECT_EQ(row.Result, kOutcomeFailed);
      EXPECT_EQ(row.Reason, c.reason);
    }
    EXPECT_TRUE(found) << "no row " << c.label;
    EXPECT_EQ(SummarizeRun(rep.Items).State, RunState::kFailed);
  }
}

// The runtime tier's session close, when tmux refuses it: tmux's words.
TEST(RemovalWords, AFailedCloseSaysTmuxsWords) {
  auto w = std::make_shared<TierWorld>();
  w->Furnish();
  w->ServedA();
  w->session = true;
  w->windows = {"shell"};
  const testworld::WorldRead read(w);
  const testworld::WorldMut mut(w);
  CleanupOptions opts = testworld::WorldOptions(*w, &read, &mut);
  const sys::Context ctx = sys::Context::Background().WithTimeout(90s);
  opts.Confirmed = Identities(testworld::PlanOf(ctx, installer::kTierRuntime, opts).Selected());
  w->failing = {"tmux kill-session"};
  const CleanupReport rep = ExecuteRuntime(ctx, opts);
  bool found = false;
  for (const auto& row : rep.Items) {
    if (row.Operation != kOpClose) continue;
    found = true;
    EXPECT_EQ(row.Result, kOutcomeFailed);
    EXPECT_EQ(row.Reason, "close failed: error connecting to /tmp/tmux-0/default (Permission denied)");
  }
  EXPECT_TRUE(found);
}

}  // namespace removal_words_test
}  // namespace
}  // namespace varnex::uninstaller
