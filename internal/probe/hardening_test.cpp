// The probes under hostile surroundings: proxy variables aimed elsewhere,
// repeated runner flags, a session whose name only begins with "vllm", and
// KEY=value lines at the length limit.
#include <gtest/gtest.h>

#include <sstream>

#include "internal/probe/discovery.hpp"
#include "internal/probe/health.hpp"
#include "internal/probe/launch_snapshot.hpp"
#include "internal/probe/runner.hpp"
#include "internal/probe/tmux.hpp"
#include "internal/sys/kv.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::probe {
namespace {

using namespace std::chrono_literals;

// Each call starts a fresh 20 s limit, longer than the 8 s client limit of the health checks, so a
// stuck check ends by its own limit first.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(20s); }

TEST(HealthBehindAProxy, LoopbackIsReachedDirectly) {
  testkit::StubProxy proxy;
  testkit::ScopedEnv http("http_proxy", proxy.url());
  testkit::ScopedEnv all("ALL_PROXY", proxy.url());
  testkit::ScopedEnv no("NO_PROXY", std::nullopt);
  testkit::ScopedEnv no_lower("no_proxy", std::nullopt);
  testkit::HttpServer server;
  server.Reply("GET", "/health", {200, ""});
  server.Start();

  Result up = Health(Ctx(), server.url());
  EXPECT_TRUE(up.Success) << up.Err << up.Note;
  EXPECT_EQ(up.Status, 200);
  EXPECT_EQ(server.requests().size(), 1u);

  // The failing call matters too: sent through the proxy it would meet a live listener instead of
  // a refused connection.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testkit::FreePort());
  Result down = Health(Ctx(), closed);
  EXPECT_FALSE(down.Success);
  EXPECT_EQ(down.Status, 0);
  EXPECT_NE(down.Err.find("Failed to connect to 127.0.0.1"), std::string::npos) << down.Err;

  // Checked last so that it covers both calls.
  EXPECT_TRUE(proxy.requests().empty()) << sys::FormatList(proxy.requests());
}

TEST(ProbeRunnerHardening, RepeatedFlagsAreRefused) {
  testkit::FakePath path;
  // The fake tmux would succeed and leave a journal entry, so a refusal that came only after
  // starting the command would show.
  path.Add("tmux", {.out = "ran\n"});
  // Taking the format from the probe's own list keeps the -F value from being the reason for a
  // refusal.
  const std::string win(tmuxListFormats[0]);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A repeat is refused whether the second value differs or is the same. The last two cases give
  // each flag once and fail on the name: "==vllm" and a bare "=" leave no plain session name after
  // one "=".
  const Case cases[] = {
      {{"list-windows", "-t", "vllm", "-F", win, "-t", "vllm-dev"},
       "tmux list-windows -t may be given only once"},
      {{"list-windows", "-t", "=vllm", "-t", "=vllm", "-F", win},
       "tmux list-windows -t may be given only once"},
      {{"list-windows", "-F", win, "-t", "=vllm", "-F", win},
       "tmux list-windows -F may be given only once"},
      {{"list-windows", "-t", "==vllm", "-F", win},
       "tmux session \"==vllm\" is not a plain identifier"},
      {{"list-windows", "-t", "=", "-F", win}, "tmux session \"=\" is not a plain identifier"},
  };
  ExecRunner runner;
  for (const auto& c : cases) {
    testkit::ExpectRefused(runner.Run(Ctx(), "tmux", c.args), sys::CommandText("tmux", c.args),
                           c.err);
  }
  EXPECT_TRUE(path.Journal().empty()) << sys::FormatList(path.Journal());
}

// Only "vllm-dev" exists: its windows are not the session "vllm"'s.
TEST(ProbeRunnerHardening, TmuxProbeNamesTheSessionExactly) {
  // tmux falls back to matching the start of a session name, so a plain target "vllm" would find
  // "vllm-dev" and return its windows.
  testkit::TmuxServer tmux;
  ASSERT_TRUE(tmux.Run({"new-session", "-d", "-s", "vllm-dev", "-n", "editor"}));
  ASSERT_TRUE(tmux.Run({"new-window", "-d", "-t", "vllm-dev:", "-n", "vllm-server"}));
  ExecRunner runner;
  // The other session still counts in Sessions; only Windows is tied to the exact name.
  TmuxState st = GatherTmux(Ctx(), runner, "vllm");
  EXPECT_TRUE(st.Available);
  EXPECT_EQ(st.Sessions.size(), 1u);
  EXPECT_TRUE(st.Windows.empty()) << sys::FormatList(st.Windows);

  // With the real session present, just its one window may appear, not the two of "vllm-dev". This
  // also shows that the empty list above was not simply a probe that finds nothing.
  ASSERT_TRUE(tmux.Run({"new-session", "-d", "-s", "vllm", "-n", "shell"}));
  st = GatherTmux(Ctx(), runner, "vllm");
  ASSERT_EQ(st.Windows.size(), 1u) << sys::FormatList(st.Windows);
  EXPECT_NE(st.Windows[0].find("shell"), std::string::npos);
}

TEST(DiscoveryHardening, HexIDTrimmedAfterThePrefix) {
  // " 0X56A0 " loses its outer spaces, its prefix in either case and its capitals, giving "56a0";
  // a prefix with nothing behind it gives "".
  const std::pair<const char*, const char*> cases[] = {
      {"0x 56a0", "56a0"}, {" 0X56A0 ", "56a0"}, {"0x\t e223 ", "e223"},
      {"0x", ""},          {"56a0", "56a0"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizeHexID(in), want) << sys::Quote(in);
}

// Both KEY=value readers: a line of 1 MiB or more, its line feed counted, is
// the error; one byte less is read.
TEST(KVLineLimit, BothReadersAgreeAtOneMiB) {
  constexpr size_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    size_t line;  // bytes of the long line, its line feed included
    bool ok;
  };
  const Case cases[] = {
      {"1 MiB - 1", kMiB - 1, true},
      {"1 MiB", kMiB, false},
      {"1 MiB + 1", kMiB + 1, false},
  };
  for (const auto& c : cases) {
    // For the 1 MiB - 1 case the value has 1,048,572 bytes: with "A=" and the line feed the line
    // comes to 1,048,575.
    const std::string value(c.line - 3, 'v');  // "A=" + value + "\n"
    // The short neighbours show that reading goes on correctly after a long line that fits.
    const std::string text = "B=before\nA=" + value + "\nC=after\n";

    auto kv = sys::ReadKVLines(text);
    std::istringstream in(text);
    auto env = ParseLaunchEnv(in);
    EXPECT_EQ(kv.ok(), c.ok) << c.name;
    EXPECT_EQ(env.ok(), c.ok) << c.name;
    if (c.ok) {
      ASSERT_EQ(kv->size(), 3u) << c.name;
      EXPECT_EQ((*kv)[1].value.size(), value.size()) << c.name;
      EXPECT_EQ((*kv)[2].key, "C") << c.name;
      EXPECT_EQ(env->at("A").size(), value.size()) << c.name;
      EXPECT_EQ(env->at("C"), "after") << c.name;
    } else {
      EXPECT_EQ(kv.error().message(), "line too long (1 MiB or more)") << c.name;
      EXPECT_EQ(env.error().message(), "line too long (1 MiB or more)") << c.name;
    }

    // The same line last in the text, without a line feed, still needs room for one.
    const std::string last = "B=before\nA=" + value;
    std::istringstream in_last(last);
    // In the 1 MiB case this last line holds 1,048,575 bytes and is still refused, because the
    // missing line feed is counted as well.
    EXPECT_EQ(sys::ReadKVLines(last).ok(), c.ok) << c.name << " (last line)";
    EXPECT_EQ(ParseLaunchEnv(in_last).ok(), c.ok) << c.name << " (last line)";
  }
}

}  // namespace
}  // namespace varnex::probe
