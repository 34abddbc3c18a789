// A deletion waits for its download, through the built program: while
// `varnex api download-model` writes a model folder, the interface's
// Delete local model of that folder says another operation is in progress
// and removes nothing; the download then ends well, its files whole.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/jobs.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace delete_waits_e2e_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kImage = "intel/llm-scaler-vllm:0.14.0-b8.3.1";

TEST(DeleteWaitsForItsDownload, TheInterfaceRefusesWhileTheDownloadHoldsTheFolder) {
  testkit::VarnexPane pane(testkit::VarnexPane::Options{.width = 88, .height = 50});
  testkit::FakeDocker docker(pane.path(), pane.home().Path("docker-state"));
  docker.AddImage(kImage);
  docker.Hold("run");
  testkit::TempDir out;
  const std::string printed = out.Path("download");
  const pid_t download =
      testkit::SpawnJob({testkit::VarnexBinary(), "api", "download-model", "--repo", "Org/M"},
                        {"HOME=" + pane.home().path(), "PATH=" + pane.path().bin()}, printed);
  ASSERT_GT(download, 0);
  const std::string folder = pane.home().Path("varnex-models/Org__M");
  // The container has begun writing into the folder and holds on.
  ASSERT_TRUE(testkit::Eventually(
      [&] { return sys::PathExists(folder + "/config.json") && !docker.Containers().empty(); },
      60s))
      << sys::ReadFile(printed).value_or("");

  pane.Start();
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen() << pane.Stderr();
  pane.Keys({"2"});
  ASSERT_TRUE(pane.WaitFor("Delete local model")) << pane.Screen();
  pane.Keys({"5"});
  ASSERT_TRUE(pane.WaitFor("Choose a local model to delete:")) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("▸ Org__M")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Type the model name exactly to confirm:")) << pane.Screen();
  pane.Type("Org__M");
  pane.Keys({"Enter"});
  // The deletion waits for the folder's lock as long as a second download
  // would, then gives up without touching it.
  ASSERT_TRUE(pane.WaitFor("another varnex operation is in progress (download of Org__M)", 60s))
      << pane.Screen();
  EXPECT_TRUE(pane.WaitFor("The model was not deleted.")) << pane.Screen();
  EXPECT_TRUE(sys::IsRegularFile(folder + "/config.json"));

  // The download goes on and ends well: its folder was left to it.
  docker.Hold("run", false);
  EXPECT_EQ(testkit::ReapJob(download, 120s), 0) << sys::ReadFile(printed).value_or("");
  const sys::Json result = testkit::LastJsonLine(sys::ReadFile(printed).value_or(""));
  EXPECT_EQ(result.value("ok", false), true) << result.dump();
  const sys::Json data = result.value("data", sys::Json::object());
  EXPECT_EQ(data.value("verify_status", ""), "PASS") << result.dump();
  EXPECT_TRUE(sys::IsRegularFile(folder + "/model.json"));
  EXPECT_TRUE(sys::IsRegularFile(folder + "/config.json"));
  pane.Keys({"C-c"});
}

}  // namespace
}  // namespace delete_waits_e2e_test
}  // namespace varnex
