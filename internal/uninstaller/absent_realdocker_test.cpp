// The runtime tier against a real Docker engine, with the install manifest
// recording one container that exists and one that does not: the engine's
// "docker rm -f" of a missing container exits 0, and the tier still counts
// it as absent, never as removed. The engine is the private one of
// scripts/test-realdocker (see testkit/realdocker.hpp); without it the test
// is skipped.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "internal/installer/runners/runner.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/realdocker.hpp"
#include "internal/testkit/testkit.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"
#include "internal/uninstaller/fakes_test.hpp"
#include "internal/uninstaller/tiers_runtime.hpp"

namespace varnex::uninstaller {
namespace {
namespace absent_realdocker_test {

using namespace std::chrono_literals;
using testkit::Docker;

sys::Context Ctx() { return sys::Context::Background().WithTimeout(90s); }

std::string State(const std::string& name) {
  auto r = Docker({"ps", "-a", "--filter", "name=^/" + name + "$", "--format", "{{.State}}"});
  return std::string(sys::TrimSpace(r.out));
}

class RealAbsentContainer : public testkit::RealDockerTest {
 protected:
  void SetUp() override {
    RealDockerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string pid = std::to_string(::getpid());
    kept_ = "vllm-rd-" + pid + "-kept";
    gone_ = "vllm-rd-" + pid + "-gone";
    auto r = Docker({"run", "-d", "--name", kept_, "--entrypoint", "vllm", docker_.Image, "serve",
                     "Qwen/Qwen3-8B", "--port", "8000"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(State(gone_), "") << "a container of that name is left from elsewhere";
    fx_.Write("install-manifest.json",
              R"({"schemaVersion": 1, "artifacts": [)"
              R"({"kind":"docker-container","name":")" + kept_ + R"(","tier":1},)"
              R"({"kind":"docker-container","name":")" + gone_ + R"(","tier":1}]})");
  }
  void TearDown() override {
    if (!kept_.empty()) Docker({"rm", "-f", kept_});
  }

  // The rows of this test's two containers, as "name: result (reason)".
  std::vector<std::string> Mine(const CleanupReport& rep) const {
    std::vector<std::string> out;
    for (const auto& row : rep.Items) {
      if (row.Ref == kept_ || row.Ref == gone_) out.push_back(row.Ref + ": " + row.Result + " (" + row.Reason + ")");
    }
    return out;
  }
  std::vector<ItemIdentity> Confirm(const CleanupPlan& plan) const {
    std::vector<ItemIdentity> out;
    for (const auto& item : plan.Selected()) {
      if (item.Ref == kept_ || item.Ref == gone_) out.push_back(item.Identity());
    }
    return out;
  }

  testing::StateRoot fx_;
  std::string kept_, gone_;
  installer::ExecRunner read_;
  ExecCleanupRunner mut_;
};

TEST_F(RealAbsentContainer, ARecordedContainerThatDoesNotExistIsAbsentNotRemoved) {
  // The engine itself: rm -f of a missing container succeeds.
  auto rm = Docker({"rm", "-f", gone_});
  EXPECT_EQ(rm.status, 0) << rm.out;

  // Docker's list seen by the plan: the missing one is absent from the
  // start, and only the one that exists is removed.
  CleanupOptions opts = fx_.Options();
  opts.Read = &read_;
  opts.Mut = &mut_;
  const CleanupPlan plan = PlanRuntime(Ctx(), opts);
  opts.Confirmed = Confirm(plan);
  ASSERT_EQ(opts.Confirmed.size(), 1u) << sys::Join(testing::Rows(plan), "\n");
  const CleanupReport first = ExecuteRuntime(Ctx(), opts);
  EXPECT_THAT(Mine(first), ::testing::ElementsAre(kept_ + ": removed (container removed)",
                                                  gone_ + ": skipped (absent)"));
  EXPECT_EQ(State(kept_), "");

  // Without Docker's list the plan keeps both; the run asks the engine,
  // which answers "No such container" with exit 0 for each.
  opts.Read = nullptr;
  const CleanupPlan blind = PlanRuntime(Ctx(), opts);
  opts.Confirmed = Confirm(blind);
  ASSERT_EQ(opts.Confirmed.size(), 2u) << sys::Join(testing::Rows(blind), "\n");
  const CleanupReport second = ExecuteRuntime(Ctx(), opts);
  EXPECT_THAT(Mine(second), ::testing::ElementsAre(kept_ + ": skipped (absent)",
                                                   gone_ + ": skipped (absent)"));
  EXPECT_EQ(second.Removed, 0);
  EXPECT_EQ(second.Failed, 0);
  EXPECT_EQ(second.Notes.front(), "Nothing to clean; everything was already done.");
}

}  // namespace absent_realdocker_test
}  // namespace
}  // namespace varnex::uninstaller
