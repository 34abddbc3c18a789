// A profile is saved as it is read, from outside: Edit profiles in the built
// program changes the PORT line that is in effect, and "api start" reads back
// the value that was saved; a profile whose value holds a NUL is refused by
// "api select-profile" and by "api start", its key named, and nothing runs.

#include <gtest/gtest.h>

#include <string>

#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {

using namespace std::string_literals;
using testkit::Outcome;
using testkit::RunVarnex;
using testkit::VarnexPane;

// A valid profile with `port` as its line 5 and `later` at its end.
std::string ProfileText(const std::string& port, const std::string& later) {
  return "PROFILE_NAME=\"dup\"\nMODEL=\"Qwen/Qwen3-8B\"\n"
         "IMAGE=\"intel/llm-scaler-vllm:0.14.0-b8.3.1\"\nCONTAINER_NAME=\"vllm-dup\"\n" +
         port +
         "TP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\nMAX_MODEL_LEN=\"8192\"\n"
         "MAX_BATCHED_TOKENS=\"8192\"\nGPU_MEMORY_UTILIZATION=\"0.9\"\n" +
         later;
}

// The last JSON line of a run.
sys::Json LastLine(const Outcome& o) {
  std::vector<std::string> lines = sys::Split(sys::TrimSpace(o.out), "\n");
  auto j = sys::ParseJson(lines.empty() ? "" : lines.back());
  EXPECT_TRUE(j.ok()) << o.out << o.err;
  return j.ok() ? *j : sys::Json();
}

TEST(ProfileLinesE2E, AnEditOfADuplicatedKeyIsReadBackAsSaved) {
  VarnexPane pane;
  const std::string path = pane.home().Write("varnex/profiles/generated/dup.env",
                                             ProfileText("PORT=\"8000\"\n", "PORT = \"9000\"\n"));
  pane.home().Write("varnex/.current_profile", path + "\n");
  // Before the edit the scripting API reads the later line, as the launch does.
  EXPECT_EQ(LastLine(RunVarnex({"api", "start"}, pane.home().path()))["data"]["port"], 9000);

  pane.Start();
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen() << pane.Stderr();
  pane.Keys({"4"});
  ASSERT_TRUE(pane.WaitFor("Use ↑/↓ to move, enter to edit")) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Field to edit:")) << pane.Screen();
  pane.Keys({"Down", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(pane.WaitFor("Field: Port (PORT)")) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("9000▌")) << "the input starts from the value in effect\n"
                                     << pane.Screen();
  pane.Keys({"C-u"});
  pane.Type("8123");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("new: 8123")) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("old: 9000")) << pane.Screen();
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitFor("Saved.")) << pane.Screen();

  EXPECT_EQ(sys::ReadFile(path).value_or(""), ProfileText("", "PORT=\"8123\"\n"));
  const Outcome start = RunVarnex({"api", "start"}, pane.home().path());
  EXPECT_EQ(LastLine(start)["data"]["port"], 8123) << start.out;
  const Outcome select = RunVarnex({"api", "select-profile", "--path", path}, pane.home().path());
  EXPECT_EQ(select.status, 0) << select.out;
  EXPECT_EQ(LastLine(select)["data"]["applied"], true) << select.out;
}

TEST(ProfileLinesE2E, ANulInAValueIsRefusedBeforeAnythingRuns) {
  testkit::TempDir home;
  const std::string good =
      home.Write("varnex/profiles/generated/good.env", ProfileText("PORT=\"8000\"\n", ""));
  const std::string bad = home.Write("varnex/profiles/generated/bad.env", ProfileText("PORT=\"80\0"
                                                                                      "00\"\n"s,
                                                                                      ""));
  const std::string marker = home.Write("varnex/.current_profile", good + "\n");

  const Outcome select = RunVarnex({"api", "select-profile", "--path", bad}, home.path());
  EXPECT_EQ(select.status, 1) << select.out;
  const sys::Json s = LastLine(select);
  EXPECT_EQ(s["data"]["applied"], false);
  EXPECT_EQ(s["data"]["reason"],
            "this profile is unreadable (could not parse profile) and cannot be selected");
  EXPECT_EQ(sys::ReadFile(marker).value_or(""), good + "\n");

  // A marker that names it all the same: the start names the key and runs
  // nothing (PATH holds no program, so any run would fail loudly instead).
  home.Write("varnex/.current_profile", bad + "\n");
  const Outcome start = RunVarnex({"api", "start"}, home.path());
  const sys::Json st = LastLine(start);
  EXPECT_EQ(st["data"]["started"], false) << start.out;
  EXPECT_NE(start.out.find("the value of \\\"PORT\\\" holds the control character"),
            std::string::npos)
      << start.out;
  EXPECT_FALSE(home.Exists("varnex/logs/last_launch_command.txt"));
}

}  // namespace
}  // namespace varnex
