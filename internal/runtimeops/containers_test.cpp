/*
 * Checks how raw docker and tmux output becomes verdicts about the model server: which containers
 * count as ours, which publish a port, what state a named one is in and whether the server window
 * is open. The tests that run commands use a FakeReadRunner, whose results are keyed by command
 * line and whose calls are recorded. HealthyHost fills it first, then a case replaces or erases
 * single entries, so a row states only how its host differs. The thread through the tables is that
 * a Docker that failed to answer must stay distinct from one that answered and listed nothing.
 */
#include "internal/runtimeops/containers.hpp"

#include <gtest/gtest.h>

#include "internal/runtimeops/fakes_test.hpp"
#include "internal/sys/files.hpp"

namespace varnex::runtimeops {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace containers_test {

using namespace testfakes;

sys::Context Ctx() { return sys::Context::Background(); }

// The output lines of a captured command, without its "$ command" line.
std::string CapturedOutput(const std::string& name) {
  auto text = sys::ReadFile(testkit::TestdataPath("captured/" + name));
  EXPECT_TRUE(text.ok());
  std::string out;
  for (const auto& line : sys::Split(*text, "\n")) {
    // Splitting at newlines leaves an empty last piece after the final one, so blank lines are
    // dropped here; otherwise the rebuilt text would gain an extra empty line.
    if (line.starts_with("$ ") || line.empty()) continue;
    // Each kept line gets its newline back, so the text ends the way a real command's output does.
    out += line + "\n";
  }
  return out;
}

// The three predicates are checked separately because they use different evidence. varnexLikely
// needs a safe name and the image, varnexManagedOrLikely a safe name and either the label or the
// image, and publishesPort looks at neither name nor image. That is why "web-foreign" is not ours
// despite its managed label and image, yet still publishes 8000.
TEST(Containers, OwnershipTests) {
  struct Case {
    const char* what;
    dockerContainer c;
    std::string port;
    // Expected results of varnexLikely, varnexManagedOrLikely and publishesPort, in the order the
    // rows give them.
    bool likely, ours, publishes;
  };
  // One mapping listed twice, for IPv4 and for IPv6. Either half satisfies the search for
  // ":8000->".
  const std::string ports = "0.0.0.0:8000->8000/tcp, [::]:8000->8000/tcp";
  const Case cases[] = {
      {"labelled and published",
       {.Name = "vllm-a", .Image = kImage, .Ports = ports, .Managed = true, .LabelPort = "8000"},
       "8000",
       true,
       true,
       true},
      {"image only, ports column",
       {.Name = "vllm-a", .Image = "local/llm-scaler-vllm:x", .Ports = ports},
       "8000",
       true,
       true,
       true},
      {"managed label, other image, label port",
       {.Name = "vllm-b", .Image = "other/server", .Managed = true, .LabelPort = " 8001 "},
       "8001",
       false,
       true,
       true},
      {"other image, no label",
       {.Name = "vllm-x", .Image = "other/server", .Ports = ports},
       "8000",
       false,
       false,
       true},
      {"unsafe name with label and image",
       {.Name = "web-foreign", .Image = kImage, .Ports = ports, .Managed = true},
       "8000",
       false,
       false,
       true},
      {"name vllm- alone",
       {.Name = "vllm-", .Image = kImage, .Managed = true},
       "8000",
       false,
       false,
       false},
      {"another port",
       {.Name = "vllm-a", .Image = kImage, .Ports = ports, .LabelPort = "8000"},
       "8001",
       true,
       true,
       false},
      {"port is a suffix of the published one",
       {.Name = "vllm-a", .Image = kImage, .Ports = "0.0.0.0:18000->18000/tcp"},
       "8000",
       true,
       true,
       false},
      {"port is a prefix of the published one",
       {.Name = "vllm-a", .Image = kImage, .Ports = "0.0.0.0:8000->8000/tcp"},
       "800",
       true,
       true,
       false},
      {"blank port never published",
       {.Name = "vllm-a", .Image = kImage, .Ports = ports, .LabelPort = ""},
       "  ",
       true,
       true,
       false},
      {"port given with blanks",
       {.Name = "vllm-a", .Image = kImage, .Ports = ports},
       " 8000 ",
       true,
       true,
       true},
      {"container port only",
       {.Name = "vllm-a", .Image = kImage, .Ports = "8000/tcp"},
       "8000",
       true,
       true,
       false},
  };
  for (const auto& c : cases) {
    // Puts the row's description into a failure message, since the expectations below share the
    // same source lines for every row.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.c.varnexLikely(), c.likely);
    EXPECT_EQ(c.c.varnexManagedOrLikely(), c.ours);
    EXPECT_EQ(c.c.publishesPort(c.port), c.publishes);
  }
}

// Reads a captured listing from end to end. The listing itself does not filter by ownership:
// "web-foreign" stays in the result, in Docker's order, and telling ours from others is left to
// the predicates.
TEST(Containers, ListingOfTheEngine) {
  FakeReadRunner read;
  HealthyHost(read);
  read.results[kPs7] = Ok(CapturedOutput("docker-ps-f2.txt"));
  ContainerListing got = gatherContainers(Ctx(), &read);
  EXPECT_TRUE(got.DockerReachable());
  const std::string img = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
  // Rows are filled by position: ID, Name, Image, State, Running, Ports, Managed, LabelPort. The
  // two profile labels are left out, so the comparison also requires them to be empty. Reordering
  // the fields of dockerContainer would break these rows.
  const std::vector<dockerContainer> want = {
      {"dcbf7ee430bb", "web-foreign", img, "running", true,
       "0.0.0.0:8002->8002/tcp, [::]:8002->8002/tcp", false, ""},
      {"f3da30ec5f0e", "vllm-old", img, "exited", false, "", true, "8001"},
      {"4ebb95809a97", "vllm-a", img, "running", true,
       "0.0.0.0:8000->8000/tcp, [::]:8000->8000/tcp", true, "8000"},
  };
  // Comparing the optional with a plain vector is false when the optional is empty, so this also
  // fails if there was no listing.
  EXPECT_EQ(got.Containers, want);
  EXPECT_EQ(got.DockerErr, "");
  // The exact call list shows that "docker info" comes before the listing and that the docker
  // group is not tried once the direct way has answered.
  EXPECT_EQ(read.calls, (std::vector<std::string>{kDockerInfo, kPs7}));
}

TEST(Containers, ListingLinesAndFailures) {
  struct Case {
    const char* what;
    // Changes the healthy host before the call; null leaves it as it is.
    std::function<void(FakeReadRunner&)> host;
    bool null_runner;
    bool reachable;
    std::vector<std::string> names;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"no runner", nullptr, true, false, {}, {}},
      {"docker not on the path",
       [](FakeReadRunner& r) { r.missing.insert("docker"); },
       false,
       false,
       {},
       {}},
      {"daemon down, directly and through the docker group",
       [](FakeReadRunner& r) { r.results.erase(kDockerInfo); },
       false,
       false,
       {},
       {kDockerInfo, kSgDockerInfo}},
      {"listing fails after docker info answered: no answer, never an empty list",
       [](FakeReadRunner& r) { r.results.erase(kPs7); },
       false,
       false,
       {},
       {kDockerInfo, kPs7}},
      {"short, blank and partial lines",
       [](FakeReadRunner& r) {
         // Of these lines the two blank ones and "abc|vllm-x|img", with three fields, are skipped.
         // "id1" has exactly four fields and is kept with its blanks trimmed and no ports. "id2"
         // has five and ends in "\r\n", and the carriage return must not end up in its ports.
         r.results[kPs7] =
             Ok("\n  \nabc|vllm-x|img\n  id1 | vllm-y | img | Running  "
                "\nid2|vllm-z|img|exited|8000/tcp\r\n");
       },
       false,
       true,
       {"vllm-y", "vllm-z"},
       {kDockerInfo, kPs7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeReadRunner read;
    HealthyHost(read);
    if (c.host) c.host(read);
    ContainerListing got = gatherContainers(Ctx(), c.null_runner ? nullptr : &read);
    EXPECT_EQ(got.DockerReachable(), c.reachable);
    // Rows exist only for a listing Docker answered.
    EXPECT_EQ(got.Containers.has_value(), c.reachable);
    std::vector<std::string> names;
    // Reading an empty optional would be undefined, so a failed listing leaves the names empty,
    // which is what its row expects.
    if (got.Containers) {
      for (const auto& k : *got.Containers) names.push_back(k.Name);
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(read.calls, c.calls);
    // Only the row with partial lines expects two names, so these field checks apply to that row
    // alone.
    if (names.size() == 2) {
      const auto& list = *got.Containers;
      EXPECT_TRUE(list[0].Running);  // "Running" in any case
      EXPECT_EQ(list[0].Ports, "");
      EXPECT_EQ(list[1].Ports, "8000/tcp");
      EXPECT_FALSE(list[1].Running);
    }
  }
}

TEST(Containers, FindContainer) {
  // Two entries share a name on purpose, with different states, so that the test can tell which
  // one was returned.
  const std::vector<dockerContainer> list = {
      {.Name = "vllm-a", .State = "exited"},
      {.Name = "vllm-a", .State = "running"},
      {.Name = "vllm-ab"},
  };
  // The returned pointer points into the list, which therefore has to outlive it.
  const dockerContainer* a = findContainer(list, " vllm-a ");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->State, "exited");  // the first of that name
  EXPECT_EQ(findContainer(list, "vllm"), nullptr);
  EXPECT_EQ(findContainer(list, "  "), nullptr);
  // A blank name finds nothing even when a listed container's name is itself empty.
  EXPECT_EQ(findContainer({{.Name = ""}}, ""), nullptr);
}

TEST(Containers, ContainerStateProbe) {
  struct Case {
    const char* what;
    std::function<void(FakeReadRunner&)> host;
    std::string name;
    // Compared as a whole, so fields a row leaves out must keep their defaults. Rows giving only
    // DockerErr thereby require DockerReachable, Found and State to be unset as well.
    ContainerProbe want;
  };
  const std::string f1 = CapturedOutput("docker-ps-f1.txt");
  // Positional rows read DockerReachable, Found, Running, State, DockerErr, ViaGroup. Absent
  // containers expect a reachable Docker and no error, while failed listings expect the reverse; a
  // caller must be able to tell the two apart.
  const Case cases[] = {
      {"running",
       [&](FakeReadRunner& r) { r.results[kPs4] = Ok(f1); },
       "vllm-a",
       {true, true, true, "running"}},
      {"exited",
       [&](FakeReadRunner& r) { r.results[kPs4] = Ok(f1); },
       "vllm-old",
       {true, true, false, "exited"}},
      {"absent",
       [&](FakeReadRunner& r) { r.results[kPs4] = Ok(f1); },
       "vllm-b",
       {true, false, false, ""}},
      {"prefix is not the name",
       [&](FakeReadRunner& r) { r.results[kPs4] = Ok(f1); },
       "vllm",
       {true, false, false, ""}},
      {"state in upper case, blanks around",
       [](FakeReadRunner& r) { r.results[kPs4] = Ok("  x|vllm-a|img| RUNNING \n"); },
       "vllm-a",
       {true, true, true, "RUNNING"}},
      {"blank name",
       [&](FakeReadRunner& r) { r.results[kPs4] = Ok(f1); },
       " ",
       {true, false, false, ""}},
      // "docker info" answered, the listing did not: nothing is known of the
      // container, which is never "not found".
      {"listing fails",
       [](FakeReadRunner& r) { r.results.erase(kPs4); },
       "vllm-a",
       {.DockerErr = "the container listing failed: exited with status 1"}},
      {"listing times out",
       [](FakeReadRunner& r) { r.results[kPs4] = Fail(-1, "docker timed out after 12s"); },
       "vllm-a",
       {.DockerErr = "the container listing failed: docker timed out after 12s"}},
      // Not reachable, and why: docker's own words, else the runner's.
      {"daemon down",
       [](FakeReadRunner& r) { r.results.erase(kDockerInfo); },
       "vllm-a",
       {.DockerErr = "exited with status 1"}},
      {"daemon down, docker says why",
       [](FakeReadRunner& r) {
         // Both a runner text and Docker's stderr are given here. The stderr wins, without its
         // trailing newline; the row before has no stderr and falls back to the runner's text.
         r.results[kDockerInfo] = Fail(1, "docker exited with status 1",
                                       "Cannot connect to the Docker daemon at unix:///x.sock. Is "
                                       "the docker daemon running?\n");
       },
       "vllm-a",
       {.DockerErr = "Cannot connect to the Docker daemon at unix:///x.sock. Is the docker daemon "
                     "running?"}},
      {"no docker",
       [](FakeReadRunner& r) { r.missing.insert("docker"); },
       "vllm-a",
       {.DockerErr = "exec: \"docker\": executable file not found in $PATH"}},
      {"only the docker group answers",
       [&](FakeReadRunner& r) {
         // The direct "docker info" has to fail first, since ViaGroup is set only when the group
         // is the one way that answers. The listing is then keyed under "sg docker -c" too,
         // because it must take the same route.
         r.results.erase(kDockerInfo);
         r.results[kSgDockerInfo] = Ok();
         r.results["sg docker -c " + std::string(installer::kSgContainerList)] = Ok(f1);
       },
       "vllm-a",
       {true, true, true, "running", "", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeReadRunner read;
    HealthyHost(read);
    c.host(read);
    // No route is passed, so each row runs with kAuto and starts with "docker info".
    EXPECT_EQ(gatherContainerState(Ctx(), read, c.name), c.want);
  }
}

// The expected pair is TmuxAvailable and Found. TmuxErr is left out and so must be empty, which
// makes each "not found" here a known absence and not an unanswered question. A missing session
// keeps tmux available; a missing server or program does not.
TEST(Containers, ServerWindow) {
  struct Case {
    const char* what;
    std::function<void(FakeReadRunner&)> host;
    ServerWindow want;
  };
  const Case cases[] = {
      {"window listed",
       [](FakeReadRunner& r) { r.results[kListWindows] = Ok("0:shell\n1:vllm-server\n"); },
       {true, true}},
      {"blanks around the name",
       [](FakeReadRunner& r) { r.results[kListWindows] = Ok(" 1: vllm-server \n"); },
       {true, true}},
      {"line without a colon",
       [](FakeReadRunner& r) { r.results[kListWindows] = Ok("vllm-server\n"); },
       {true, true}},
      {"a longer name is another window",
       [](FakeReadRunner& r) { r.results[kListWindows] = Ok("1:vllm-server-old\n2:vllm\n"); },
       {true, false}},
      {"only the shell", [](FakeReadRunner&) {}, {true, false}},
      {"no session", [](FakeReadRunner& r) { r.results.erase(kListWindows); }, {true, false}},
      {"no server", [](FakeReadRunner& r) { r.results.erase(kTmuxLs); }, {false, false}},
      {"no tmux", [](FakeReadRunner& r) { r.missing.insert("tmux"); }, {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeReadRunner read;
    HealthyHost(read);
    // Called without a null check, so each row must supply a function, even an empty one as "only
    // the shell" does.
    c.host(read);
    EXPECT_EQ(gatherServerWindow(Ctx(), read), c.want);
  }
}

// The session name is compared whole after the cut at the first colon, so neither "vllm2" nor
// "my-vllm" passes for "vllm".
TEST(Containers, SessionListed) {
  EXPECT_TRUE(sessionListed("other: 1 windows\nvllm: 2 windows (created x)\n", "vllm"));
  EXPECT_TRUE(sessionListed("  vllm\n", "vllm"));
  EXPECT_FALSE(sessionListed("vllm2: 1 windows\nmy-vllm: 1 windows\n", "vllm"));
  EXPECT_FALSE(sessionListed("", "vllm"));
}

}  // namespace containers_test
}  // namespace
}  // namespace varnex::runtimeops
