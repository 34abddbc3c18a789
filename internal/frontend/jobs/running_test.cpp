/*
 * Tests the process-wide list of running jobs and the sentence a job's screen shows. Entries come
 * from `trackJob` and `registerJob` and leave when their record is destroyed. Since the list is
 * shared, each test that registers jobs has to end with it empty.
 */
#include "internal/frontend/jobs/running.hpp"

#include <gtest/gtest.h>

namespace varnex::frontend {
namespace {

TEST(RunningJobs, AJobIsListedFromItsStartUntilItsFunctionReturns) {
  ASSERT_TRUE(runningJobs().empty());
  uikit::term::Cmd cmd = trackJob(imageJobNote("the pull of a:1"),
                                  uikit::term::Cmd([]() -> uikit::term::Msg { return 7; }));
  EXPECT_EQ(runningJobs(), (std::vector<JobNote>{{"the pull of a:1", kImagesPlace}}));
  // `cmd` is still alive after this call, so the entry goes because the function returned, not
  // because the command was destroyed.
  const uikit::term::Msg msg = cmd.run()();
  EXPECT_EQ(std::any_cast<int>(msg), 7);
  EXPECT_TRUE(runningJobs().empty()) << "the job left the list when it ended";
}

TEST(RunningJobs, ADroppedCommandLeavesTheListAndOthersKeepTheirOrder) {
  auto first = registerJob({"first", "here"});
  {
    // Never run: its entry goes when the command is destroyed at the end of this block, together
    // with the record in `second`.
    uikit::term::Cmd dropped =
        trackJob({"dropped", "there"}, uikit::term::Cmd([] { return uikit::term::Msg{}; }));
    auto second = registerJob({"second", "here"});
    EXPECT_EQ(runningJobs().size(), 3u);
    EXPECT_EQ(runningJobs().front().what, "first");
  }
  EXPECT_EQ(runningJobs(), (std::vector<JobNote>{{"first", "here"}}));
  first.reset();
  EXPECT_TRUE(runningJobs().empty());
}

TEST(RunningJobs, TheGoesOnLineNamesTheJobAndWhereItsResultWillBe) {
  EXPECT_EQ(jobGoesOnLine(modelJobNote("the download of org/m")),
            "Esc leaves this screen: the download of org/m goes on, and its result will be in "
            "Model Manager → List local models.");
}

}  // namespace
}  // namespace varnex::frontend
