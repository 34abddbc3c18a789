// The one-writer lock from outside: a start that cannot take it says so and
// changes nothing, however the lock's place was spoiled.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace one_writer_e2e_test {
namespace {

// Only the port varies, so that each case can pass a free one; the rest is fixed and names the
// image that the fake Docker is given.
std::string ProfileText(const std::string& port) {
  return "PROFILE_NAME=\"a\"\nMODEL=\"Qwen/Qwen3-8B\"\n"
         "IMAGE=\"intel/llm-scaler-vllm:0.14.0-b8.3.1\"\nCONTAINER_NAME=\"vllm-a\"\n"
         "PORT=\"" +
         port +
         "\"\nTP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\nMAX_MODEL_LEN=\"8192\"\n"
         "MAX_BATCHED_TOKENS=\"8192\"\nGPU_MEMORY_UTILIZATION=\"0.9\"\n";
}

TEST(OneWriterLock, AStartThatCannotTakeTheLockSaysSoAndOpensNothing) {
  const struct {
    std::string why;
    // Runs after the profile and its marker are written and before the start, so the spoiled lock
    // is the one thing that differs from a startable home.
    std::function<void(const testkit::TempDir& home)> spoil;
  } cases[] = {
      {"a link planted at the lock file",
       [](const testkit::TempDir& home) {
         // The folder has to exist before the link can be placed in it. The link points at a file
         // holding "keep", so a lock written through the link would show as changed content.
         home.Mkdir("varnex/.locks");
         ASSERT_EQ(::symlink(home.Write("precious", "keep").c_str(),
                             home.Path("varnex/.locks/state.lock").c_str()),
                   0);
       }},
      {"the lock folder is a file",
       [](const testkit::TempDir& home) { home.Write("varnex/.locks", "keep"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::FakePath path;
    testkit::TempDir home;
    testkit::FakeDocker docker(path, home.Path("docker-state"));
    testkit::ProgramTmux tmux;
    for (const char* tool : {"tmux", "tee", "rm"}) path.LinkSystem(tool);
    testkit::AddFakeXpuSmi(path);
    docker.AddImage("intel/llm-scaler-vllm:0.14.0-b8.3.1");
    const std::string profile =
        home.Write("varnex/profiles/a.env", ProfileText(std::to_string(testkit::FreePort())));
    home.Write("varnex/.current_profile", profile + "\n");
    c.spoil(home);

    const testkit::Outcome o = testkit::RunVarnex(
        {"api", "start"}, home.path(),
        {"PATH=" + path.bin(), tmux.Env(), "VARNEX_FAKE_LOG=" + path.log_dir()});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    // Matched only up to the colon, because the cause that follows may differ between the two
    // cases.
    EXPECT_NE(o.out.find("\"error\":\"cannot take the varnex lock: "), std::string::npos) << o.out;
    // An empty list is stricter than a missing server window: not even a plain shell window may
    // have been opened.
    EXPECT_EQ(tmux.Windows(), std::vector<std::string>{}) << "no server window was opened";
    EXPECT_TRUE(docker.Calls("run").empty());
    EXPECT_TRUE(docker.Calls("rm").empty());
    EXPECT_FALSE(home.Exists("varnex/logs/last_launch.env")) << "no snapshot was written";
    // Only the link case creates this file; the other case skips the check.
    if (home.Exists("precious")) {
      EXPECT_EQ(home.Read("precious"), "keep");
    }
    // True only where the folder was replaced by a file. In the link case this path is a real
    // folder and there is nothing to compare.
    if (sys::IsRegularFile(home.Path("varnex/.locks"))) {
      EXPECT_EQ(home.Read("varnex/.locks"), "keep");
    }
  }
}

}  // namespace
}  // namespace one_writer_e2e_test
}  // namespace varnex
