/*
 * Checks helpers that other tests build on: a file size cap, fake tools on PATH, a recording shell
 * runner, a loopback HTTP server and the choice of a Docker engine from the environment. The tests
 * share no objects. Each makes its helpers as locals, and scope end undoes process-wide changes
 * such as the size cap.
 */
#include "internal/testkit/testkit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "internal/sys/http.hpp"
#include "internal/testkit/realdocker.hpp"

namespace varnex::testkit {
namespace {

TEST(ScopedFileSizeLimit, WritesPastTheCapFailAndTheCapIsLifted) {
  TempDir d;
  const std::string path = d.Path("f");
  {
    ScopedFileSizeLimit cap(4);
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite("0123456789", 1, 10, f), 10u);  // buffered
    EXPECT_NE(std::fclose(f), 0) << "the flush past the cap fails";
    // The flush offers ten bytes and the kernel takes the four that fit before refusing the rest,
    // so the file is cut short, not empty.
    EXPECT_EQ(d.Read("f"), "0123");
  }
  d.Write("f", std::string(100, 'x'));
  EXPECT_EQ(d.Read("f").size(), 100u) << "the cap is gone after the scope";
}

TEST(FakePath, FakeReplacesALinkedToolWithoutWritingThroughIt) {
  // A stand-in for a real tool, so that a fault here cannot damage the host.
  TempDir elsewhere;
  const std::string real = elsewhere.Write("tool", "#!/bin/sh\necho real\n", 0755);
  FakePath path;
  for (const std::string name : {"tool", "script"}) {
    const std::string link = path.bin() + "/" + name;
    // The link stands where the fake will go: opening that path for writing would follow it and
    // overwrite the tool in the other folder.
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    if (name == "tool") {
      path.Add(name, {.out = "fake\n"});
    } else {
      path.AddScript(name, "echo fake\n");
    }
    EXPECT_EQ(elsewhere.Read("tool"), "#!/bin/sh\necho real\n") << name;
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a leftover link and report the tool
    // behind it as a regular file.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(RunCmd({name}).out, "fake\n") << name;
  }
}

TEST(RunShellLine, ReportsTheArgumentsTheShellDelivers) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::string> want;
  };
  // In the last row the outer shell joins the quoted pieces into docker 'q', and the shell behind
  // sg strips the remaining quotes, leaving q.
  const Case cases[] = {
      {"bare words", "docker run a", {"run", "a"}},
      {"quoted blank and empty word", "docker 'a b' ''", {"a b", ""}},
      {"expansion is the shell's own", "X=1; docker \"$X\"", {"1"}},
      {"through sg", "sg docker -c 'docker '\\''q'\\'''", {"q"}},
  };
  for (const auto& c : cases) {
    ShellRun r = RunShellLine(c.line, {"docker"});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.output;
    // An optional without a value is unequal to any vector, so a call that was not recorded fails
    // here too.
    EXPECT_EQ(r.ArgsOf("docker"), c.want) << c.name;
  }
}

TEST(RunShellLine, SgTakesOnlyTheGroupAndOneCommand) {
  // Without quotes the command after -c falls apart into three words, so sg gets five arguments
  // and refuses; its own call is still recorded.
  ShellRun r = RunShellLine("sg docker -c docker x y", {"docker"});
  EXPECT_EQ(r.status, 97);
  EXPECT_FALSE(r.ArgsOf("docker").has_value());
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].name, "sg");
  EXPECT_EQ(r.calls[0].args, (std::vector<std::string>{"docker", "-c", "docker", "x", "y"}));
}

TEST(RunShellLine, TwoRunsAreNotOne) {
  // ArgsOf answers for a single call; with two it gives no value instead of picking one.
  ShellRun r = RunShellLine("docker a; docker b", {"docker"});
  EXPECT_EQ(r.calls.size(), 2u);
  EXPECT_FALSE(r.ArgsOf("docker").has_value());
}

TEST(HttpServer, RecordsPathAndTargetWithItsQuery) {
  HttpServer srv;
  srv.Reply("GET", "/v2/a/b/tags", {200, "{}"});
  srv.Start();
  sys::HttpClient client(std::chrono::seconds(8));
  auto r = client.Do(sys::Context::Background(), {.url = srv.url() + "/v2/a/b/tags?page_size=100"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The reply was registered without a query, so the request matched by its path, while target
  // keeps the query as sent.
  EXPECT_EQ(seen[0].path, "/v2/a/b/tags");
  EXPECT_EQ(seen[0].target, "/v2/a/b/tags?page_size=100");
}

TEST(RealDockerFromEnv, RunsOnlyWhenOptedInWithAPrivateEngine) {
  struct Case {
    const char* what;
    std::optional<std::string> opt_in, host, image;
    bool skip;
    std::string problem;  ///< a part of the problem text; "" for none
    std::string want_image;
  };
  const Case cases[] = {
      {"not opted in", std::nullopt, "unix:///tmp/x/docker.sock", std::nullopt, true, "",
       kStandinImage},
      {"opted in with another word", "yes", "unix:///tmp/x/docker.sock", std::nullopt, true, "",
       kStandinImage},
      {"a private engine", "1", "unix:///tmp/x/docker.sock", std::nullopt, false, "",
       kStandinImage},
      {"a private engine and an image", " 1 ", "unix:///tmp/x/docker.sock", "other/img:1", false,
       "", "other/img:1"},
      {"no DOCKER_HOST", "1", std::nullopt, std::nullopt, false, "needs DOCKER_HOST",
       kStandinImage},
      {"a blank DOCKER_HOST", "1", "  ", std::nullopt, false, "needs DOCKER_HOST", kStandinImage},
      {"the default engine", "1", "unix:///var/run/docker.sock", std::nullopt, false,
       "default engine", kStandinImage},
      {"the default engine by its other path", "1", "unix:///run/docker.sock", std::nullopt, false,
       "default engine", kStandinImage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv opt_in(kRealDockerOptIn, c.opt_in);
    ScopedEnv host("DOCKER_HOST", c.host);
    ScopedEnv image(kRealDockerImageVar, c.image);
    RealDocker d = RealDockerFromEnv();
    // Skip and Problem are separate outcomes: without the opt-in the test is skipped, but an
    // opt-in with an unusable host gives a problem and no skip.
    EXPECT_EQ(!d.Skip.empty(), c.skip);
    if (c.problem.empty()) {
      EXPECT_EQ(d.Problem, "");
    } else {
      EXPECT_NE(d.Problem.find(c.problem), std::string::npos) << d.Problem;
    }
    EXPECT_EQ(d.Image, c.want_image);
  }
}

}  // namespace
}  // namespace varnex::testkit
