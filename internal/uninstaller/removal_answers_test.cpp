// Docker's answers to "docker rm -f" as the cleanup reads them: removed,
// absent (the engine's "No such container", which current engines print and
// still exit 0), or failed for any other reason, never told as removed.

#include <gtest/gtest.h>

#include <string>

#include "internal/uninstaller/cleanup_runner.hpp"

namespace varnex::uninstaller {
namespace {

// Builds one docker result for the two functions under test. Success follows from the exit code
// alone, so -1 (a timeout or a refused form) fails just as 1 does. Docker's own words go in Stderr
// and the runner's in Err. The table needs them apart: its last row has "no such container" in Err
// and still expects kFailed.
CmdResult Answer(int code, std::string out, std::string err_stream, std::string err = "") {
  CmdResult r;
  r.ExitCode = code;
  r.Success = code == 0;
  r.Stdout = std::move(out);
  r.Stderr = std::move(err_stream);
  r.Err = std::move(err);
  return r;
}

TEST(ContainerRemoval, WhatDockerAnswered) {
  // Used for both input and expected text; only the input gets a newline, so the error must come
  // back trimmed.
  const std::string no_daemon =
      "Cannot connect to the Docker daemon at unix:///run/no-daemon.sock. Is the docker daemon "
      "running?";
  struct Case {
    const char* what;
    CmdResult rm;
    ContainerRemoval want;
    std::string error;  ///< containerRemovalError
  };
  // The expected error is Err, then ": ", then the first line of Stderr, with an empty part and
  // its separator left out. The kill row ends in "\nmore\n" and its "more" is dropped.
  const Case cases[] = {
      // The two answers captured from a real engine.
      {"removed", Answer(0, "vllm-old\n", ""), ContainerRemoval::kRemoved, ""},
      {"missing: the error, and still exit 0",
       Answer(0, "", "Error response from daemon: No such container: vllm-missing\n"),
       ContainerRemoval::kAbsent, "Error response from daemon: No such container: vllm-missing"},
      {"missing, on an engine that exits 1 for it",
       Answer(1, "", "Error response from daemon: No such container: vllm-missing\n",
              "docker exited with status 1"),
       ContainerRemoval::kAbsent,
       "docker exited with status 1: Error response from daemon: No such container: vllm-missing"},
      {"no daemon behind the socket",
       Answer(1, "", no_daemon + "\n", "docker exited with status 1"), ContainerRemoval::kFailed,
       "docker exited with status 1: " + no_daemon},
      {"the engine could not kill it",
       Answer(1, "",
              "Error response from daemon: cannot remove container \"/vllm-a\": could not kill: "
              "permission denied\nmore\n",
              "docker exited with status 1"),
       ContainerRemoval::kFailed,
       "docker exited with status 1: Error response from daemon: cannot remove container "
       "\"/vllm-a\": could not kill: permission denied"},
      {"timed out: killed before it said anything",
       Answer(-1, "", "", "docker timed out after 56s"), ContainerRemoval::kFailed,
       "docker timed out after 56s"},
      {"refused: its words are ours, not Docker's",
       Answer(-1, "", "", "docker form [rm -f no such container] is not allowed"),
       ContainerRemoval::kFailed, "docker form [rm -f no such container] is not allowed"},
  };
  // Both are checked on each row because neither follows from the other: an absent container may
  // come with exit 0 and still has an error text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(containerRemovalOf(c.rm), c.want);
    EXPECT_EQ(containerRemovalError(c.rm), c.error);
  }
}

}  // namespace
}  // namespace varnex::uninstaller
