// Hostile surroundings for the platform layer: a PATH that names the working
// directory, environment items without a key, proxy variables aimed at a
// loopback server, and state files that are symbolic links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "internal/sys/files.hpp"
#include "internal/sys/http.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::sys {
namespace {

using namespace std::chrono_literals;

// Runs the test body in `dir` and returns to the old working directory.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) {
    char buf[4096];
    old_ = ::getcwd(buf, sizeof buf) ? buf : "/";
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~ScopedCwd() { EXPECT_EQ(::chdir(old_.c_str()), 0); }

 private:
  std::string old_;
};

// A program called "sh" planted in the working directory and in its "bin"
// folder, each leaving a marker when run. The real sh lives in /usr/bin.
TEST(ProgramLookup, NeverResolvesToTheWorkingDirectory) {
  testkit::TempDir dir;
  const std::string marker = dir.Path("planted-ran");
  const std::string planted = "#!/bin/sh\ntouch '" + marker + "'\nexit 7\n";
  dir.Write("sh", planted, 0755);
  dir.Write("bin/sh", planted, 0755);
  ScopedCwd cwd(dir.path());

  struct Case {
    const char* name;
    std::optional<std::string> path;
    bool found;  // the real /usr/bin/sh is found
  };
  const Case cases[] = {
      {"empty entry first", ":/usr/bin", true},   {"relative entry first", "bin:/usr/bin", true},
      {"dot entry first", ".:/usr/bin", true},    {"empty entry last", "/usr/bin:", true},
      {"only relative entries", "bin:.:", false}, {"empty PATH", "", false},
      {"unset PATH", std::nullopt, false},
  };
  for (const auto& c : cases) {
    testkit::ScopedEnv env("PATH", c.path);
    auto look = LookPath("sh");
    ProcessSpec job;
    job.program = "sh";
    job.args = {"-c", "exit 0"};
    ProcessOutcome o = RunProcess(Context::Background(), job);
    if (c.found) {
      ASSERT_TRUE(look.ok()) << c.name;
      EXPECT_EQ(*look, "/usr/bin/sh") << c.name;
      EXPECT_TRUE(o.exited && o.exit_status == 0) << c.name << ": " << o.start_error;
    } else {
      ASSERT_FALSE(look.ok()) << c.name;
      EXPECT_EQ(look.error().message(), "exec: \"sh\": executable file not found in $PATH")
          << c.name;
      EXPECT_TRUE(o.not_found) << c.name;
      EXPECT_FALSE(o.started) << c.name;
    }
    EXPECT_FALSE(PathExists(marker)) << c.name << ": the planted program ran";
  }
}

TEST(ProgramLookup, EnvironmentItemWithoutAKeyIsRefused) {
  testkit::TempDir dir;
  const std::string marker = dir.Path("ran");
  const std::string items[] = {"NOEQUALS", "=value", ""};
  for (const auto& item : items) {
    ProcessSpec job;
    job.program = "/bin/sh";
    job.args = {"-c", "touch '" + marker + "'"};
    job.extra_env = {"VARNEX_OK=1", item};
    ProcessOutcome o = RunProcess(Context::Background(), job);
    EXPECT_FALSE(o.started) << Quote(item);
    EXPECT_FALSE(o.not_found) << Quote(item);
    EXPECT_NE(o.start_error.find("invalid environment item"), std::string::npos)
        << Quote(item) << ": " << o.start_error;
    EXPECT_FALSE(PathExists(marker)) << Quote(item);
  }
  // A well-formed item still adds to the inherited environment.
  ProcessSpec job;
  job.program = "/bin/sh";
  job.args = {"-c", "printf '%s|%s' \"$VARNEX_OK\" \"${HOME:+home}\""};
  job.extra_env = {"VARNEX_OK=1"};
  testkit::ScopedEnv home("HOME", "/nonexistent-home");
  EXPECT_EQ(RunProcess(Context::Background(), job).out, "1|home");
}

// Every proxy variable aimed at a stub that answers 502: loopback requests go
// straight to the server, others still go through the proxy.
TEST(HttpProxy, LoopbackNeverGoesThroughAProxy) {
  testkit::StubProxy proxy;
  testkit::HttpServer server;
  server.Reply("GET", "/health", {200, "ok"});
  server.Start();
  const int closed_port = testkit::FreePort();

  const std::vector<std::string> kVars = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                          "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};
  std::vector<std::unique_ptr<testkit::ScopedEnv>> env;
  for (const auto& v : kVars) env.push_back(std::make_unique<testkit::ScopedEnv>(v, proxy.url()));
  env.push_back(std::make_unique<testkit::ScopedEnv>("no_proxy", std::nullopt));
  env.push_back(std::make_unique<testkit::ScopedEnv>("NO_PROXY", "example.org"));

  const std::string port = std::to_string(server.port());
  HttpClient client(5s);
  for (const std::string& url :
       {"http://127.0.0.1:" + port + "/health", "http://localhost:" + port + "/health",
        "http://LOCALHOST:" + port + "/health"}) {
    auto r = client.Do(Context::Background(), {.url = url});
    ASSERT_TRUE(r.ok()) << url << ": " << r.error().message();
    EXPECT_EQ(r->status, 200) << url;
    EXPECT_EQ(r->body, "ok") << url;
  }
  EXPECT_EQ(server.requests().size(), 3u);

  auto refused = client.Do(Context::Background(),
                           {.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/health"});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("Failed to connect"), std::string::npos)
      << refused.error().message();
  EXPECT_TRUE(proxy.requests().empty()) << FormatList(proxy.requests());

  // Another host keeps the user's proxy: the stub answers for it.
  auto other = client.Do(Context::Background(), {.url = "http://varnex.invalid/health"});
  ASSERT_TRUE(other.ok()) << other.error().message();
  EXPECT_EQ(other->status, 502);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0], "GET http://varnex.invalid/health HTTP/1.1");
}

// The user's own NO_PROXY stays in force beside the loopback rule.
TEST(HttpProxy, UserExceptionsStillApply) {
  testkit::StubProxy proxy;
  testkit::ScopedEnv http("http_proxy", proxy.url());
  testkit::ScopedEnv lower("no_proxy", "varnex.invalid");
  HttpClient client(5s);
  auto r = client.Do(Context::Background(), {.url = "http://varnex.invalid/health"});
  EXPECT_FALSE(r.ok());  // resolved directly, which fails
  EXPECT_TRUE(proxy.requests().empty()) << FormatList(proxy.requests());
}

// Each writer that replaces a state file, on a link to a regular file.
TEST(ReplaceThroughLink, TheLinkStaysAndItsFileIsReplaced) {
  struct Case {
    const char* name;
    bool keep_mode;  // ReplaceFileKeepingMode, else WriteFileAtomic with 0640
    bool relative;   // the link holds a relative path
    bool chain;      // a link to a link to the file
  };
  const Case cases[] = {
      {"keeping mode, absolute link", true, false, false},
      {"keeping mode, relative link", true, true, false},
      {"keeping mode, link to a link", true, false, true},
      {"atomic write with a mode", false, false, false},
  };
  for (const auto& c : cases) {
    testkit::TempDir state, elsewhere;
    const std::string file = elsewhere.Write("real/config.env", "OLD=1\n", 0600);
    const std::string link = state.Path("config.env");
    std::string to = c.relative ? "../" + BaseName(elsewhere.path()) + "/real/config.env" : file;
    if (c.chain) {
      ASSERT_EQ(::symlink(file.c_str(), state.Path("middle").c_str()), 0);
      to = state.Path("middle");
    }
    ASSERT_EQ(::symlink(to.c_str(), link.c_str()), 0) << c.name;

    auto w = c.keep_mode ? ReplaceFileKeepingMode(link, "NEW=2\n")
                         : WriteFileAtomic(link, "NEW=2\n", 0640);
    ASSERT_TRUE(w.ok()) << c.name << ": " << w.error().message();
    EXPECT_TRUE(IsSymlink(link)) << c.name;
    EXPECT_EQ(elsewhere.Read("real/config.env"), "NEW=2\n") << c.name;
    EXPECT_EQ(FileMode(file), c.keep_mode ? 0600 : 0640) << c.name;
    if (c.chain) {
      EXPECT_TRUE(IsSymlink(state.Path("middle"))) << c.name;
    }
    // No temporary file left in either folder.
    EXPECT_EQ(ListDir(elsewhere.Path("real"))->size(), 1u) << c.name;
    EXPECT_EQ(ListDir(state.path())->size(), c.chain ? 2u : 1u) << c.name;
  }
}

TEST(ReplaceThroughLink, ALinkToSomethingElseIsRefused) {
  testkit::TempDir dir;
  dir.Mkdir("a-folder");
  ASSERT_EQ(::mkfifo(dir.Path("a-fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string to;
    const char* says;
  };
  const Case cases[] = {
      {"a folder", dir.Path("a-folder"), "which is not a regular file"},
      {"a fifo", dir.Path("a-fifo"), "which is not a regular file"},
      {"a device", "/dev/null", "which is not a regular file"},
      {"nothing", dir.Path("missing"), "does not lead to a file"},
      {"itself", dir.Path("loop"), "does not lead to a file"},
  };
  for (const auto& c : cases) {
    const std::string link = c.to == dir.Path("loop") ? dir.Path("loop") : dir.Path("state.env");
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(c.to.c_str(), link.c_str()), 0) << c.name;
    for (bool keep : {true, false}) {
      auto w = keep ? ReplaceFileKeepingMode(link, "X=1\n") : WriteFileAtomic(link, "X=1\n", 0644);
      ASSERT_FALSE(w.ok()) << c.name;
      EXPECT_EQ(w.error().message().find("refusing to replace " + link + ": "), 0u)
          << c.name << ": " << w.error().message();
      EXPECT_NE(w.error().message().find(c.says), std::string::npos)
          << c.name << ": " << w.error().message();
      EXPECT_TRUE(IsSymlink(link)) << c.name;
    }
    EXPECT_EQ(ListDir(dir.Path("a-folder"))->size(), 0u) << c.name;
    EXPECT_FALSE(PathExists(dir.Path("missing"))) << c.name;
    ::unlink(link.c_str());
    // Nothing but the fixtures in the folder: no temporary left behind.
    EXPECT_EQ(FormatList(*ListDir(dir.path())), "[a-fifo a-folder]") << c.name;
  }
}

}  // namespace
}  // namespace varnex::sys
