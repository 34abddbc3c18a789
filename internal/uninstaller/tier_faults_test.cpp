// Each docker and tmux call of each removing tier, as a clean run makes
// them, made to fail and then to hang, one at a time: nothing the failed
// answer was needed for is done, a container that was not removed keeps its
// window and its log, no run says OK, and the program that did not answer is
// the one named, with the time it was given, while the others are still
// asked.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/uninstaller/tier_world_test.hpp"

namespace varnex::uninstaller {
namespace {
namespace tier_faults_test {

using namespace std::chrono_literals;
using testworld::Fault;
using testworld::TierWorld;

// A tier on a host that gives it work.
struct Scenario {
  const char* name;
  Tier tier;
  void (*setup)(TierWorld&);
  RunState clean;  ///< what its clean run comes to
};

struct Outcome {
  CleanupReport report;
  RunSummary summary;
  std::shared_ptr<TierWorld> world;
  std::map<std::string, std::string> before;
};

// Plans the tier on the clean host as its screen does, confirms that plan,
// then executes with the `fault_at`-th call of the execution faulted.
Outcome RunTier(const Scenario& sc, size_t fault_at, Fault fault) {
  Outcome o;
  o.world = std::make_shared<TierWorld>();
  TierWorld& w = *o.world;
  w.Furnish();
  sc.setup(w);
  const testworld::WorldRead read(o.world);
  const testworld::WorldMut mut(o.world);
  CleanupOptions opts = testworld::WorldOptions(w, &read, &mut);
  const sys::Context preview = sys::Context::Background().WithTimeout(90s);
  opts.Confirmed = Identities(testworld::PlanOf(preview, sc.tier, opts).Selected());
  w.calls.clear();
  w.fault_at = fault_at;
  w.fault = fault;
  o.before = w.Snapshot();
  // The screen's whole limit.
  o.report = testworld::ExecuteOf(sys::Context::Background().WithTimeout(90s), sc.tier, opts);
  o.summary = SummarizeRun(o.report.Items);
  if (w.AnyRuns() && !sys::PathExists(w.State() + "/logs/current.log")) {
    w.wrongs.push_back("the log was removed while its server ran");
  }
  return o;
}

std::string Text(const Outcome& o) {
  std::string out = "summary: " + o.summary.Why + "\n";
  for (const auto& r : o.report.Items) out += r.Label + ": " + r.Result + " (" + r.Reason + ")\n";
  out += "calls:\n";
  for (const auto& c : o.world->calls)
    out += "  " + c.text + (c.starved ? " [starved]" : "") + "\n";
  return out;
}

bool Says(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// The reasons of the rows the run kept or failed, one per line.
std::string Reasons(const Outcome& o) {
  std::string out;
  for (const auto& r : o.report.Items) {
    if (r.Result == kOutcomeKept || r.Result == kOutcomeFailed) out += r.Reason + "\n";
  }
  return out;
}

void ExpectToldWhatHappened(const Outcome& o, const testworld::WorldCall& faulted, Fault fault) {
  const TierWorld& w = *o.world;
  SCOPED_TRACE(Text(o));
  EXPECT_TRUE(w.wrongs.empty()) << sys::Join(w.wrongs, "; ");
  // No run with a fault in it says OK.
  EXPECT_NE(o.summary.State, RunState::kDone);
  EXPECT_NE(o.summary.State, RunState::kNothing);
  EXPECT_NE(o.report.Notes.front(), "Cleanup completed.");
  const std::string program = faulted.text.substr(0, faulted.text.find(' '));
  const std::string reasons = Reasons(o);
  if (!faulted.mutation) {
    // A fact went unseen: nothing at all is done, and the program that did
    // not answer is named, with the time it was given when it hung.
    EXPECT_EQ(w.Snapshot(), o.before);
    EXPECT_EQ(o.summary.State, RunState::kBlocked);
    EXPECT_TRUE(
        Says(reasons, program == "tmux" ? "tmux does not answer (" : "Docker does not answer ("));
    if (program == "tmux") {
      EXPECT_FALSE(Says(reasons, "Docker does not answer"));
    }
    if (fault == Fault::kHang) {
      EXPECT_TRUE(Says(reasons, program + " timed out after 20s") ||
                  Says(reasons, program + " timed out after 12s"));
      // Its limit was its own: nothing after it went without an answer.
      for (const auto& c : w.calls) EXPECT_FALSE(c.starved) << c.text;
    }
    return;
  }
  // A change that failed or hung is reported failed, on its own row.
  EXPECT_EQ(o.summary.State, RunState::kFailed);
  bool failed_row = false;
  for (const auto& r : o.report.Items) {
    const bool its_row =
        r.Result == kOutcomeFailed &&
        (program == "tmux" ? r.Operation == kOpClose
                           : r.Operation == kOpStop || r.Operation == kOpImageRm);
    if (!its_row) continue;
    failed_row = true;
    // Why, in the program's own words, or its name and the time it was
    // given.
    EXPECT_TRUE(fault == Fault::kHang ? Says(r.Reason, program + " timed out after 1m30s")
                                      : Says(r.Reason, program == "tmux" ? "Permission denied"
                                                                         : "injected failure"))
        << r.Reason;
  }
  EXPECT_TRUE(failed_row);
  // A container that was not removed keeps what reaches its server: its
  // session and windows, its log and its launch record.
  if (faulted.text == "docker rm -f vllm-a") {
    EXPECT_TRUE(w.Runs("vllm-a"));
    const auto after = w.Snapshot();
    for (const auto& [what, state] : o.before) {
      if (what == "session" || what.starts_with("window ") ||
          what.starts_with("varnex/logs/last_launch") || what == "varnex/logs/current.log") {
        EXPECT_EQ(after.count(what) ? after.at(what) : "(gone)", state) << what;
      }
    }
  }
}

TEST(TierFaults, NoAnswerSaysWhatDidNotHappen) {
  const Scenario scenarios[] = {
      {"Runtime cleanup, A serving", installer::kTierRuntime, [](TierWorld& w) { w.ServeA(); },
       RunState::kDone},
      {"App-state cleanup, nothing serving", installer::kTierAppState,
       [](TierWorld& w) { w.ServedA(); }, RunState::kDone},
      {"Profile cleanup, nothing serving", installer::kTierProfiles,
       [](TierWorld& w) { w.ServedA(); }, RunState::kDone},
      {"Model/data cleanup, A serving org__a", installer::kTierModelData,
       [](TierWorld& w) { w.ServeA(); }, RunState::kPartly},
      {"Docker cleanup, A serving", installer::kTierDocker, [](TierWorld& w) { w.ServeA(); },
       RunState::kDone},
  };
  for (const auto& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    const Outcome clean = RunTier(sc, static_cast<size_t>(-1), Fault::kNone);
    ASSERT_EQ(clean.summary.State, sc.clean) << Text(clean);
    EXPECT_TRUE(clean.world->wrongs.empty()) << sys::Join(clean.world->wrongs, "; ");
    EXPECT_NE(clean.world->Snapshot(), clean.before) << Text(clean);
    const std::vector<testworld::WorldCall> calls = clean.world->calls;
    ASSERT_FALSE(calls.empty());
    for (const Fault fault : {Fault::kFail, Fault::kHang}) {
      for (size_t n = 0; n < calls.size(); ++n) {
        SCOPED_TRACE(std::string(fault == Fault::kFail ? "fails: " : "hangs: ") + "call " +
                     std::to_string(n) + " " + calls[n].text);
        const Outcome o = RunTier(sc, n, fault);
        ASSERT_GT(o.world->calls.size(), n);
        EXPECT_EQ(o.world->calls[n].text, calls[n].text);
        ExpectToldWhatHappened(o, calls[n], fault);
      }
    }
  }
}

}  // namespace tier_faults_test
}  // namespace
}  // namespace varnex::uninstaller
