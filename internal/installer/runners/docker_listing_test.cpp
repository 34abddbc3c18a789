// Docker's listings read into one record: the rows of a listing Docker
// answered, or why it gave none. A listing that failed or timed out is never
// read as an empty one.

#include <gtest/gtest.h>

#include <stdexcept>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/runners/docker_route.hpp"

namespace varnex::installer {
namespace {
namespace docker_listing_test {

using namespace std::chrono_literals;
using testing::FailResult;
using testing::FailSaying;
using testing::FakeRunner;
using testing::OkResult;

// Each call makes a new context whose ten seconds start then, so the cases share no deadline.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(10s); }


TEST(DockerListing, RowsOnlyFromAListingDockerAnswered) {
  const struct {
    const char* why;
    CmdResult result;
    // The docker subcommand picks the noun of the error: "ps" gives container, "images" gives
    // image and "volume" gives volume.
    std::string sub;
    bool seen;
    std::vector<std::string> rows;
    // After a real exit status, Docker's first non-blank line replaces the runner's message, so
    // "more" is dropped from the third case. With no output the runner's message stands. With exit
    // code -1 that message is kept and the output follows it: "docker form refused: partial".
    std::string err;
  } cases[] = {
      {"rows, blank lines dropped and each trimmed",
       OkResult("  a|vllm-a|img|running \r\n\n \nb|web|img|exited\n"),
       "ps",
       true,
       {"a|vllm-a|img|running", "b|web|img|exited"},
       ""},
      {"an empty listing Docker answered", OkResult(""), "ps", true, {}, ""},
      {"Docker's own complaint after an exit status",
       FailSaying(1, "docker exited with status 1",
            "\nError response from daemon: listing failed\nmore\n"),
       "ps",
       false,
       {},
       "the container listing failed: Error response from daemon: listing failed"},
      {"an exit status without a word",
       FailResult(1, "docker exited with status 1"),
       "images",
       false,
       {},
       "the image listing failed: docker exited with status 1"},
      {"a time-out names the time waited",
       FailResult(-1, "docker timed out after 56s"),
       "ps",
       false,
       {},
       "the container listing failed: docker timed out after 56s"},
      {"a refusal with what was printed before it",
       FailSaying(-1, "docker form refused", "partial\n"),
       "volume",
       false,
       {},
       "the volume listing failed: docker form refused: partial"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const DockerListing l = DockerListing::Of(c.result, c.sub);
    EXPECT_EQ(l.Seen(), c.seen);
    EXPECT_EQ(l.Err(), c.err);
    if (c.seen) {
      EXPECT_EQ(l.Rows(), c.rows);
    } else {
      // What was not seen has no rows to read, not an empty list.
      EXPECT_THROW(l.Rows(), std::logic_error);
    }
  }
}

TEST(DockerListing, AsksTheWayTheAccessProbeAnswered) {
  const std::vector<std::string> ps = {"ps", "-a", "--format", "{{.Names}}"};
  // Built with dockerVia instead of spelled out, so the test checks which way is taken and not how
  // the words are quoted for sg.
  const std::string sg = sys::CommandText("sg", dockerVia(true, ps).args);
  const struct {
    const char* why;
    DockerAccess access;
    std::vector<std::string> calls;
    bool seen;
    std::string err;
  } cases[] = {
      {"directly",
       {.Present = true, .Reachable = true},
       {"docker ps -a --format {{.Names}}"},
       true,
       ""},
      {"through the group", {.Present = true, .Reachable = true, .ViaGroup = true}, {sg}, true, ""},
      // Nothing runs when Docker answered neither way: its words stand.
      {"silent",
       {.Present = true, .Err = "Cannot connect to the Docker daemon"},
       {},
       false,
       "Cannot connect to the Docker daemon"},
      {"not installed", {.Err = "docker not found on PATH"}, {}, false, "docker not found on PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A new runner for each case, so `calls` holds only what this one listing ran.
    FakeRunner read;
    // Both ways are given the same answer. Taking the wrong one would still return the right row,
    // so only the comparison of `calls` reveals it.
    read.results["docker ps -a --format {{.Names}}"] = OkResult("vllm-a\n");
    read.results[sg] = OkResult("vllm-a\n");
    const DockerListing l = ListDocker(Ctx(), read, c.access, ps);
    EXPECT_EQ(read.calls, c.calls);
    EXPECT_EQ(l.Seen(), c.seen);
    EXPECT_EQ(l.Err(), c.err);
    // Rows() throws for a listing that was not seen, so it may be read only under this condition.
    if (c.seen) {
      EXPECT_EQ(l.Rows(), std::vector<std::string>{"vllm-a"});
    }
  }
}

}  // namespace docker_listing_test
}  // namespace
}  // namespace varnex::installer
