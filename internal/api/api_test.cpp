/*
 * Runs the API entry point and its global-flag parser against a harness of fakes, and checks exit
 * codes, parsed values and the exact text written. Tables of cases cover usage errors and flag
 * placement; each usage case gets a fresh harness, while the parser cases share one and change
 * only its environment. The last tests check that a verb receives the parsed home and that
 * completing a dependency record keeps what the caller set.
 */
#include "internal/api/api.hpp"

#include <gtest/gtest.h>

#include "internal/api/fakes_test.hpp"

namespace varnex::api {
namespace {

using testfakes::Harness;

// Takes the usage line from kUsageLine, so rewording it does not break the cases, while the
// message itself must match exactly.
std::string Usage(const std::string& message) {
  return "varnex api: " + message + "\n" + kUsageLine + "\n";
}

// The rows fix which error wins as well as its wording: a flag error beats an unknown verb, and a
// bad VARNEX_PORT beats a valid --port. The redaction rows put a token in an argument that the
// message quotes, once behind HF_TOKEN= and once as the bare value held in the environment.
TEST(RunAPI, UsageErrorsBeforeAnyVerbRuns) {
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string message;
  } cases[] = {
      {"no arguments", {}, {}, "missing api verb"},
      {"verbs are case-sensitive", {"START"}, {}, "unknown api verb: START"},
      {"a global-flag error wins over an unknown verb", {"nope", "--now"}, {},
       "--now requires a value"},
      {"--home= empty", {"start", "--home="}, {}, "--home must not be empty"},
      {"--home blanks", {"start", "--home", "   "}, {}, "--home must not be empty"},
      {"--home without a value", {"start", "--home"}, {}, "--home requires a value"},
      {"--now a date only", {"start", "--now", "2026-01-02"}, {},
       "invalid --now \"2026-01-02\": must be RFC3339"},
      {"--now= garbage with a quote", {"stop", "--now=x\"y"}, {},
       "invalid --now \"x\\\"y\": must be RFC3339"},
      {"--port 0", {"start", "--port", "0"}, {},
       "invalid --port \"0\": port 0 out of range 1-65535"},
      {"--port=abc", {"start", "--port=abc"}, {}, "invalid --port \"abc\": not a number"},
      {"--port last", {"start", "--port"}, {}, "--port requires a value"},
      {"bad VARNEX_PORT even with a good --port", {"start", "--port", "9000"},
       {{"VARNEX_PORT", "x"}}, "invalid VARNEX_PORT=\"x\": not a number"},
      {"start takes no flag of its own", {"start", "--force"}, {},
       "start does not accept flag --force"},
      {"stop takes no flag of its own", {"stop", "--home", "/h", "extra"}, {},
       "stop does not accept flag extra"},
      {"restart takes no flag of its own", {"restart", "--force"}, {},
       "restart does not accept flag --force"},
      {"a token in an argument is redacted", {"start", "HF_TOKEN=hf_secret"}, {},
       "start does not accept flag HF_TOKEN=[redacted]"},
      {"the token's value is redacted", {"start", "hf_exactvalue"},
       {{"HF_TOKEN", "hf_exactvalue"}}, "start does not accept flag [redacted]"},
  };
  for (const auto& c : cases) {
    // A new harness for each case keeps the writes recorded in one case out of the next.
    Harness h;
    h.env = c.env;
    EXPECT_EQ(h.Run(c.args), 2) << c.name;
    EXPECT_EQ(h.out->Text(), "") << c.name;
    // Comparing the list of writes, not the joined text, also requires both lines to go out in a
    // single write.
    EXPECT_EQ(h.err->writes, std::vector<std::string>{Usage(c.message)}) << c.name;
  }
}

// The parser asks for the default home before it reads the flags, so --home cannot make up for a
// failed lookup.
TEST(RunAPI, HomeLookupFailureCountsEvenWithHomeFlag) {
  Harness h;
  h.deps.home = []() -> sys::Result<std::string> { return sys::Error("$HOME is not defined"); };
  EXPECT_EQ(h.Run({"start", "--home", "/h"}), 2);
  EXPECT_EQ(h.err->Text(), Usage("resolve home: $HOME is not defined"));
  EXPECT_EQ(h.out->Text(), "");
}

// Calls the parser directly, so the arguments hold no verb. In the row starting "--home",
// "--port", the second word is consumed as the home, so it is never seen as a flag and the port
// stays 8000.
TEST(ParseAPIGlobals, TakesGlobalsOutWhereverTheyStand) {
  Harness h;
  // Completed once, before a case sets h.env, so the cases rely on deps.getenv seeing the
  // harness's current environment at each call.
  const apiDeps deps = completeAPIDeps(h.deps);
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    apiGlobals want;
  } cases[] = {
      {"defaults", {}, {}, {"/home/u", "2026-01-02T03:04:05Z", 8000, {}}},
      {"VARNEX_PORT", {}, {{"VARNEX_PORT", "8123"}}, {"/home/u", "2026-01-02T03:04:05Z", 8123, {}}},
      {"mixed in among the verb's flags",
       {"--list", "--home", "/h", "--path=/x.env", "--now=2026-05-06T07:08:09+02:00", "--port",
        "9001", "tail"},
       {},
       {"/h", "2026-05-06T07:08:09+02:00", 9001, {"--list", "--path=/x.env", "tail"}}},
      {"later occurrences win",
       {"--port=9001", "--port", "9002", "--home=/a", "--home", "/b", "--now",
        "2026-01-01T00:00:00Z", "--now=2026-01-01T00:00:01.5Z"},
       {},
       {"/b", "2026-01-01T00:00:01.5Z", 9002, {}}},
      {"a separate value is taken whatever it looks like",
       {"--home", "--port", "--now", "2026-01-01T00:00:00Z"},
       {},
       {"--port", "2026-01-01T00:00:00Z", 8000, {}}},
      {"home kept untrimmed", {"--home", " /h "}, {}, {" /h ", "2026-01-02T03:04:05Z", 8000, {}}},
  };
  for (const auto& c : cases) {
    h.env = c.env;
    auto g = parseAPIGlobals(c.args, deps);
    // Has to stop the test on an error, because the checks below dereference g.
    ASSERT_TRUE(g.ok()) << c.name << ": " << g.error().message();
    EXPECT_EQ(g->home, c.want.home) << c.name;
    EXPECT_EQ(g->now, c.want.now) << c.name;
    EXPECT_EQ(g->port, c.want.port) << c.name;
    EXPECT_EQ(g->rest, c.want.rest) << c.name;
  }
}

TEST(RunAPI, HandlerGetsGlobalsAndItsOwnArguments) {
  // select-profile --list reaches planProfiles with the home of --home.
  Harness h;
  std::string asked;
  h.deps.planProfiles = [&](const std::string& home) {
    asked = home;
    return runtimeops::SelectProfilePlan{};
  };
  // The --port after --list is a global flag too, so it is taken out before select-profile sees
  // its own arguments.
  EXPECT_EQ(h.Run({"select-profile", "--home", "/other", "--list", "--port", "9"}), 0);
  EXPECT_EQ(asked, "/other");
  EXPECT_EQ(h.err->Text(), "");
}

TEST(CompleteAPIDeps, FillsOnlyEmptyMembers) {
  apiDeps d;
  auto w = std::make_shared<testfakes::RecordingWriter>();
  d.stdout = w;
  const apiDeps c = completeAPIDeps(d);
  // The writer set by the caller must come back as the same object, not as a default in its place.
  EXPECT_EQ(c.stdout, w);
  EXPECT_TRUE(c.stderr && c.getenv && c.home && c.clock && c.readRunner && c.startRunner &&
              c.cleanupRunner && c.imageRunner && c.imageLoadRunner && c.httpDoer &&
              c.portProbe && c.healthProbe && c.planStart && c.executeStart && c.planStop &&
              c.executeStop && c.executeRestart && c.planProfiles && c.applyProfile &&
              c.verifyModel && c.gatherHW && c.createRecipeProfile);
  // One image runner serves both image members.
  EXPECT_EQ(static_cast<const void*>(dynamic_cast<const installer::ExecImageRunner*>(c.imageRunner.get())),
            static_cast<const void*>(dynamic_cast<const installer::ExecImageRunner*>(c.imageLoadRunner.get())));
}

}  // namespace
}  // namespace varnex::api
