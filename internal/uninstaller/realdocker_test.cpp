// The runtime tier against a real Docker engine and a private tmux server,
// with two stand-in containers: one named by the "vllm-" rule and one not.
// The engine is the private one of scripts/test-realdocker (see
// testkit/realdocker.hpp); without it the test is skipped.

#include "internal/testkit/realdocker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "internal/installer/runners/runner.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"
#include "internal/uninstaller/fakes_test.hpp"
#include "internal/uninstaller/tiers_runtime.hpp"

namespace varnex::uninstaller {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testkit::Docker;

sys::Context Ctx() { return sys::Context::Background().WithTimeout(90s); }

/// The state of the container of exactly this name, "" when there is none.
std::string State(const std::string& name) {
  auto r = Docker({"ps", "-a", "--filter", "name=^/" + name + "$", "--format", "{{.State}}"});
  return std::string(sys::TrimSpace(r.out));
}

class RealRuntimeTier : public testkit::RealDockerTest {
 protected:
  void SetUp() override {
    RealDockerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    tmux_.emplace();
    const std::string pid = std::to_string(::getpid());
    owned_ = "vllm-uninst-" + pid;
    foreign_ = "uninst-foreign-" + pid;
    for (const auto& name : {owned_, foreign_}) {
      auto r = Docker({"run", "-d", "--name", name, "--entrypoint", "vllm", docker_.Image, "serve",
                       "Qwen/Qwen3-8B", "--port", "8000"});
      ASSERT_EQ(r.status, 0) << r.out;
      ASSERT_EQ(State(name), "running");
    }
    ASSERT_TRUE(tmux_->Run({"new-session", "-d", "-s", "vllm", "-n", "shell"}));
    // A session whose name merely begins with "vllm" is not ours to close.
    ASSERT_TRUE(tmux_->Run({"new-session", "-d", "-s", "vllm-dev"}));
  }

  void TearDown() override {
    for (const auto& name : {owned_, foreign_}) {
      if (!name.empty()) Docker({"rm", "-f", name});
    }
  }

  /// The identities of the items this test owns, from the selected items of
  /// `plan`: other tests of the same run may have their own "vllm-"
  /// containers on the engine, and the user confirms only what they mean.
  std::vector<ItemIdentity> Mine(const CleanupPlan& plan) const {
    std::vector<ItemIdentity> out;
    for (const auto& item : plan.Selected()) {
      if (item.Ref == owned_ || item.Ref == "vllm") out.push_back(item.Identity());
    }
    return out;
  }

  const PlanItem* Row(const CleanupPlan& plan, const std::string& ref) const {
    for (const auto& item : plan.Items) {
      if (item.Ref == ref) return &item;
    }
    return nullptr;
  }

  testing::StateRoot fx_;
  std::optional<testkit::TmuxServer> tmux_;
  std::string owned_, foreign_;
  installer::ExecRunner read_;
  ExecCleanupRunner mut_;
};

TEST_F(RealRuntimeTier, RemovesTheOwnedContainerAndClosesTheSessionOnly) {
  CleanupOptions opts = fx_.Options();
  opts.Read = &read_;
  opts.Mut = &mut_;
  CleanupPlan plan = PlanRuntime(Ctx(), opts);

  const PlanItem* owned = Row(plan, owned_);
  ASSERT_NE(owned, nullptr) << sys::Join(testing::Rows(plan), "\n");
  EXPECT_TRUE(owned->Selected);
  EXPECT_EQ(owned->Operation, "stop");
  EXPECT_EQ(owned->Reason, "name matches Varnex/vLLM naming policy");
  const PlanItem* foreign = Row(plan, foreign_);
  ASSERT_NE(foreign, nullptr);
  EXPECT_TRUE(foreign->Protected);
  EXPECT_FALSE(foreign->Selected);
  EXPECT_EQ(foreign->Reason, "foreign container; never touched");
  const PlanItem* session = Row(plan, "vllm");
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->Selected);
  EXPECT_EQ(session->Reason, "Varnex session (policy-owned); windows: shell");

  opts.Confirmed = Mine(plan);
  ASSERT_EQ(opts.Confirmed.size(), 2u);
  CleanupReport rep = ExecuteRuntime(Ctx(), opts);
  std::vector<std::string> mine;
  for (const auto& row : rep.Items) {
    if (row.Ref == owned_ || row.Ref == foreign_ || row.Ref == "vllm") {
      mine.push_back(row.Label + ": " + row.Result);
    }
  }
  EXPECT_THAT(mine,
              ElementsAre("container " + owned_ + ": removed",
                          "container " + foreign_ + ": protected", "tmux session: vllm: removed"));
  EXPECT_EQ(rep.Notes.front(), "Cleanup completed.");
  EXPECT_EQ(State(owned_), "");
  EXPECT_EQ(State(foreign_), "running");
  EXPECT_FALSE(tmux_->Run({"has-session", "-t", "=vllm"}).has_value());
  EXPECT_TRUE(tmux_->Run({"has-session", "-t", "=vllm-dev"}).has_value());

  // Nothing of it is left: the same confirmation changes nothing.
  CleanupReport again = ExecuteRuntime(Ctx(), opts);
  EXPECT_EQ(again.Removed, 0);
  EXPECT_EQ(again.Failed, 0);
  EXPECT_EQ(again.Notes.front(), "Nothing to clean; everything was already done.");
  EXPECT_EQ(State(foreign_), "running");
  EXPECT_TRUE(tmux_->Run({"has-session", "-t", "=vllm-dev"}).has_value());
}

TEST_F(RealRuntimeTier, LeavesTheUsersWindowAndClosesVarnexs) {
  // The start's server window and one the user opened in the session.
  ASSERT_TRUE(tmux_->Run({"new-window", "-d", "-t", "=vllm:", "-n", "vllm-server"}));
  ASSERT_TRUE(tmux_->Run({"new-window", "-d", "-t", "=vllm:", "-n", "mywork"}));
  CleanupOptions opts = fx_.Options();
  opts.Read = &read_;
  opts.Mut = &mut_;
  CleanupPlan plan = PlanRuntime(Ctx(), opts);
  std::vector<std::string> tmux;
  for (const auto& row : testing::Rows(plan)) {
    if (row.starts_with("tmux ")) tmux.push_back(row);
  }
  EXPECT_THAT(tmux,
              ElementsAre("tmux window: vllm:shell: close selected (Varnex window)",
                          "tmux window: vllm:vllm-server: close selected (Varnex window)",
                          "tmux session: vllm: preserve protected (kept: it holds windows Varnex "
                          "did not open (mywork))",
                          "tmux window: vllm:mywork: preserve protected (not opened by Varnex; "
                          "kept)"));

  std::vector<ItemIdentity> confirmed = Mine(plan);
  for (const auto& item : plan.Selected()) {
    if (item.Kind == kKindTmuxWindow) confirmed.push_back(item.Identity());
  }
  opts.Confirmed = confirmed;
  ASSERT_EQ(opts.Confirmed.size(), 3u);
  CleanupReport rep = ExecuteRuntime(Ctx(), opts);
  std::vector<std::string> mine;
  for (const auto& row : rep.Items) {
    if (row.Ref == owned_ || row.Ref == "vllm" || row.Ref.starts_with("vllm:")) {
      mine.push_back(row.Label + ": " + row.Result);
    }
  }
  EXPECT_THAT(mine,
              ElementsAre("container " + owned_ + ": removed", "tmux window: vllm:shell: removed",
                          "tmux window: vllm:vllm-server: removed", "tmux session: vllm: protected",
                          "tmux window: vllm:mywork: protected"));
  EXPECT_EQ(rep.Failed, 0);
  EXPECT_EQ(State(owned_), "");
  EXPECT_EQ(State(foreign_), "running");
  // The user's window and its session stay; varnex's windows are gone.
  EXPECT_THAT(tmux_->Windows("vllm"), ElementsAre("mywork"));
  EXPECT_TRUE(tmux_->Run({"has-session", "-t", "=vllm-dev"}).has_value());
}

}  // namespace
}  // namespace varnex::uninstaller
