// A failed eager build on a real Docker engine leaves the engine's containers
// as they were: the stand-in base has no shell, so the build's first command
// step fails, and with the classic builder that step's container would stay
// behind. Run by scripts/test-realdocker; skipped without its engine.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/installer/images/eager.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/realdocker.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using namespace std::chrono_literals;

// Every container the engine holds, running or not: id, name and image
// (not the status, which ages).
std::string AllContainers() {
  testkit::Ran ran = testkit::RunCmd(
      {"docker", "ps", "-a", "--no-trunc", "--format", "{{.ID}} {{.Names}} {{.Image}}"});
  EXPECT_EQ(ran.status, 0) << ran.out;
  return ran.out;
}

class EagerJourneyRealEngine : public testkit::RealDockerTest {};

TEST_F(EagerJourneyRealEngine, AFailedBuildLeavesNoContainerBehind) {
  const std::string before = AllContainers();
  testkit::TempDir state;
  const Paths paths{state.path(), ""};
  ASSERT_TRUE(EnsureEagerContext(paths).ok());
  ExecImageRunner runner;
  EagerBuildResult r = BuildEagerImageStream(sys::Context::Background().WithTimeout(180s),
                                             &runner, paths, nullptr, docker_.Image,
                                             "20261215-120000");
  ASSERT_FALSE(r.Success) << "the stand-in has no shell: the build must fail";
  const std::string after = AllContainers();
  EXPECT_EQ(after, before) << state.Read("logs/archive/eager-build-20261215-120000.log");
  // Whatever a faulty build left is removed by its id, never anything else.
  for (const auto& line : sys::Split(after, "\n")) {
    if (line.empty() || before.find(line) != std::string::npos) continue;
    const auto id = sys::Fields(line);
    if (!id.empty()) testkit::RunCmd({"docker", "rm", "-f", id[0]});
  }
}

}  // namespace
}  // namespace varnex::installer
