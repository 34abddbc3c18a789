// A long job this program ends as it quits logs what happened: the attempts
// that were made, and that the program ended the one running. No retry is
// claimed that never ran.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/installer/images/eager.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace ended_jobs_test {
namespace {

// Scripted runners stand in for Docker, so PullImageStream and BuildEagerImageStream can be driven
// through an ended job without a real client. The runner hands back output lines and a CmdResult;
// the function under test turns these into log lines, a log file and a result, which the tests
// compare. Two causes of ending are told apart: the program ending the client, flagged in the
// CmdResult, and the caller's own cancelled context. Each test logs under a temporary directory of
// its own.
const std::string kRef = "intel/llm-scaler-vllm:0.14.0-b8.3.1";

// What a docker client killed by sys::EndAllProcesses reads as.
CmdResult endedByProgram(const std::string& command) {
  CmdResult r;
  r.Command = command;
  // With -1 here, a log that printed the exit code would contain "status -1", which the tests
  // check is absent.
  r.ExitCode = -1;
  r.EndedByProgram = true;
  r.Err = "docker " + std::string(sys::kEndedByProgramWords);
  return r;
}

// Pulls that fail until attempt `ended`, which the program ends; a later
// start would be refused as the program is ending.
class EndingPullRunner final : public ImageRunner {
 public:
  explicit EndingPullRunner(int ended) : ended_(ended) {}
  // Stream is const in the interface, so the count must be mutable to change there.
  mutable int pulls = 0;

  sys::Result<std::string> Look(std::string_view name) const override {
    return "/usr/bin/" + std::string(name);
  }
  // Each command that does not go through Stream fails as a missing image and leaves the pull
  // count alone.
  CmdResult Run(const sys::Context&, const std::string& name,
                const std::vector<std::string>& args) const override {
    CmdResult r;
    r.Command = sys::CommandText(name, args);
    r.ExitCode = 1;
    r.Stderr = "Error: No such image";
    r.Err = name + " exited with status 1";
    return r;
  }
  bool DockerAnsweredDirectly() const override { return true; }
  CmdResult Stream(const sys::Context&, const sys::LineFunc& on_line, const std::string& name,
                   const std::vector<std::string>& args) const override {
    const std::string text = sys::CommandText(name, args);
    ++pulls;
    // The count is raised before this check, so even a refused start shows up in it: with ended_ =
    // 2, a third call makes pulls 3 and the test's count check fails.
    if (pulls > ended_) {
      CmdResult refused;
      refused.Command = text;
      refused.EndedByProgram = true;
      refused.Err = std::string(sys::kProgramEnding);
      return refused;
    }
    if (on_line) on_line("0.14.0-b8.3.1: Pulling from intel/llm-scaler-vllm");
    // The ended attempt returns after its first output line, without the daemon error that an
    // ordinary failure prints.
    if (pulls == ended_) return endedByProgram(text);
    if (on_line) on_line("Error response from daemon: net/http: TLS handshake timeout");
    CmdResult failed;
    failed.Command = text;
    failed.ExitCode = 1;
    failed.Err = "docker exited with status 1";
    return failed;
  }

 private:
  int ended_;
};

TEST(EndedPull, LogsTheAttemptsMadeAndThatTheProgramEndedIt) {
  // 1 ends the first attempt, before any retry; 5 ends the last one allowed, where the text must
  // still say stopped, not failed.
  for (int ended : {1, 2, 3, 5}) {
    SCOPED_TRACE(fmt::format("ended during attempt {}", ended));
    testkit::TempDir home;
    const Paths paths{.StateRoot = home.Path("varnex"), .ModelRoot = home.Path("models")};
    EndingPullRunner runner(ended);
    std::vector<std::string> got;
    const PullResult r = PullImageStream(
        sys::Context::Background(), &runner, paths,
        [&got](std::string_view l) { got.emplace_back(l); }, kRef, "s");

    EXPECT_EQ(runner.pulls, ended) << "no pull starts after the one the program ended";
    std::vector<std::string> want;
    for (int a = 1; a <= ended; ++a) {
      want.push_back(fmt::format("Pull attempt {}/5.", a));
      want.push_back("Existing Docker layer cache is preserved.");
      want.push_back("0.14.0-b8.3.1: Pulling from intel/llm-scaler-vllm");
      // An ended attempt adds three lines, a failed one five. For ended = 2 that gives 5 + 3, and
      // the two closing lines make 10.
      if (a == ended) break;
      want.push_back("Error response from daemon: net/http: TLS handshake timeout");
      want.push_back("Retrying pinned image pull.");
    }
    want.push_back(fmt::format("Pull attempt {}/5 was ended: the program is quitting.", ended));
    want.push_back(
        fmt::format("Stopped after {}/5 pull attempts; no further attempt was made.", ended));
    EXPECT_EQ(got, want);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Err, fmt::format("stopped after {}/5 pull attempts: docker was ended because the "
                                 "program is quitting",
                                 ended));
    // An unreadable log becomes "<missing>", so the comparison fails with a visible marker.
    const std::string log = sys::ReadFile(r.LogPath).value_or("<missing>");
    // The file holds the same lines the callback received, between a header and an error trailer.
    // The trailer gives the bare cause, without the "stopped after" prefix that r.Err carries.
    EXPECT_EQ(log, "Pulling exact pinned tag: " + kRef + "\n" + sys::Join(want, "\n") +
                       "\n\n[pull error] docker was ended because the program is quitting\n");
    EXPECT_FALSE(sys::Contains(log, "Failed after")) << log;
    EXPECT_FALSE(sys::Contains(log, "status -1")) << log;
  }
}

TEST(EndedPull, AnEndedCallerContextEndsThePullAfterTheAttemptItCut) {
  testkit::TempDir home;
  const Paths paths{.StateRoot = home.Path("varnex"), .ModelRoot = home.Path("models")};
  EndingPullRunner runner(99);  // every attempt fails on its own
  sys::Context ctx = sys::Context::Background().WithCancel();
  // Cancelled before the call, yet one attempt is still expected. The runner ignores its context
  // and reports an ordinary failure, so the stop at 1 instead of 5 comes from PullImageStream
  // heeding the context.
  ctx.Cancel();
  std::vector<std::string> got;
  const PullResult r = PullImageStream(
      ctx, &runner, paths, [&got](std::string_view l) { got.emplace_back(l); }, kRef, "s");
  EXPECT_EQ(runner.pulls, 1);
  // Stops the test here if there are fewer than two lines, since the unsigned size() - 2 below
  // would wrap around.
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[got.size() - 2], "Pull attempt 1/5 was ended: the pull was cancelled.");
  EXPECT_EQ(got.back(), "Stopped after 1/5 pull attempts; no further attempt was made.");
  EXPECT_TRUE(r.Err.starts_with("stopped after 1/5 pull attempts: ")) << r.Err;
}

// Prints one build step, then reports the client as ended, so the log has real output for the
// ending notice to follow.
class EndedBuildRunner final : public EagerRunner {
 public:
  CmdResult BuildStream(const sys::Context&, const std::string&, const sys::LineFunc& on_line,
                        const std::vector<std::string>& args) const override {
    if (on_line) on_line("Step 1/4 : ARG BASE");
    return endedByProgram(sys::CommandText("docker", args));
  }
  sys::Result<std::string> Look(std::string_view name) const override {
    return "/usr/bin/" + std::string(name);
  }
};

TEST(EndedBuild, LogsThatTheProgramEndedTheBuild) {
  testkit::TempDir home;
  const Paths paths{.StateRoot = home.Path("varnex"), .ModelRoot = home.Path("models")};
  EndedBuildRunner runner;
  // nullptr sits where the pull tests pass their line callback; the build step must reach the log
  // file even so.
  const EagerBuildResult r =
      BuildEagerImageStream(sys::Context::Background(), &runner, paths, nullptr, kRef, "s");
  EXPECT_FALSE(r.Success);
  const std::string log = sys::ReadFile(r.LogPath).value_or("<missing>");
  // Matching a fragment pins the order of step, notice and error trailer while leaving the log's
  // opening lines free.
  EXPECT_TRUE(sys::Contains(log,
                            "Step 1/4 : ARG BASE\nThe build was ended: the program is "
                            "quitting.\n\n[build error] docker was ended because the "
                            "program is quitting\n"))
      << log;
  EXPECT_FALSE(sys::Contains(log, "status -1")) << log;
  EXPECT_TRUE(sys::Contains(r.Err, "the program is quitting")) << r.Err;
}

}  // namespace
}  // namespace ended_jobs_test
}  // namespace varnex::installer
