/*
 * Drives the verb through the harness with faked planning and applying, so what is tested is
 * argument parsing, the mapping of results to JSON, the exit status and the time limit, not the
 * profile files themselves. The fakes also check what they are handed: the home, the path and the
 * runner. Exit status is 2 for usage errors, 1 for a refused selection and 0 otherwise.
 */
#include "internal/api/select_profile.hpp"

#include <gtest/gtest.h>

#include "internal/api/fakes_test.hpp"
#include "internal/runtimeops/fakes_test.hpp"

namespace varnex::api {
namespace {

using namespace std::chrono_literals;
using testfakes::Harness;

// Some rows pin which check wins. "--list --path" reports the missing value because that is found
// while parsing, before the two flags are weighed against each other. "rel.txt" breaks both path
// rules and reports the absolute one, which is tested first.
TEST(ApiSelectProfile, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "select-profile requires exactly one of --list or --path"},
      {{"--list", "--path", "/a.env"}, "select-profile requires exactly one of --list or --path"},
      {{"--path="}, "select-profile requires exactly one of --list or --path"},
      {{"--path"}, "--path requires a value"},
      {{"--list", "--path"}, "--path requires a value"},
      {{"--bogus", "--list"}, "select-profile does not accept flag --bogus"},
      {{"--path", "rel/a.env"}, "--path must be an absolute .env path"},
      {{"--path", " /a.env"}, "--path must be an absolute .env path"},
      {{"--path=/p/a.ENV"}, "--path must point to a .env profile"},
      {{"--path", "/p/a.txt"}, "--path must point to a .env profile"},
      {{"--path", "rel.txt"}, "--path must be an absolute .env path"},
  };
  for (const auto& c : cases) {
    Harness h;
    std::vector<std::string> args = {"select-profile"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(h.Run(args), 2) << c.message;
    // Usage errors go to the error stream only, so a script reading the output never gets a
    // partial record.
    EXPECT_EQ(h.out->Text(), "") << c.message;
    EXPECT_EQ(h.err->Text(),
              "varnex api: " + c.message + "\n" + std::string(kUsageLine) + "\n");
  }
}

TEST(ApiSelectProfile, List) {
  Harness h;
  h.deps.planProfiles = [](const std::string& home) {
    EXPECT_EQ(home, "/home/u");
    runtimeops::SelectProfilePlan p;
    p.ActivePath = "/s/profiles/generated/b.env";
    p.Profiles = {{.Path = "/s/profiles/generated/a.env", .Name = "a"},
                  {.Path = "/s/profiles/generated/b.env", .Name = "Bee", .Active = true}};
    return p;
  };
  // An empty --path counts as not given.
  EXPECT_EQ(h.Run({"select-profile", "--path=", "--list"}), 0);
  // Compared as raw text, which fixes the order of the keys and the closing newline too.
  EXPECT_EQ(h.out->Text(),
            R"({"ok":true,"command":"select-profile","error":null,"data":{"active_profile":)"
            R"("/s/profiles/generated/b.env","profiles":[{"name":"a","path":)"
            R"("/s/profiles/generated/a.env","active":false},{"name":"Bee","path":)"
            R"("/s/profiles/generated/b.env","active":true}]}})"
            "\n");
}

TEST(ApiSelectProfile, ListWithoutProfilesIsEmptyList) {
  Harness h;
  h.deps.planProfiles = [](const std::string&) { return runtimeops::SelectProfilePlan{}; };
  EXPECT_EQ(h.Run({"select-profile", "--list"}), 0);
  // An empty plan must still give a list: rows starts as a JSON array, so with no profiles it is
  // written as [] and not null.
  EXPECT_EQ(h.Only()["data"], sys::Json::parse(R"({"active_profile":"","profiles":[]})"));
}

// Each row feeds one ApplyResult through the handler and compares the data written. The conflict
// row shows that a warning leaves the selection applied and successful, and that the token in its
// text is masked on the way out.
TEST(ApiSelectProfile, ApplyOutcomes) {
  const struct {
    std::string name;
    runtimeops::ApplyResult result;
    bool ok;
    std::string want_data;
  } cases[] = {
      {"written",
       {.Wrote = true},
       true,
       R"({"applied":true,"active_profile":"/p/x.env","conflict":false,"reason":"","notes":[]})"},
      {"already active",
       {.AlreadyActive = true},
       true,
       R"({"applied":true,"active_profile":"/p/x.env","conflict":false,"reason":"","notes":)"
       R"(["already active; no change written"]})"},
      {"another runtime serves the port",
       {.Wrote = true, .Conflict = "vllm-old serves port 8000 HF_TOKEN=abc"},
       true,
       R"({"applied":true,"active_profile":"/p/x.env","conflict":true,"reason":"","notes":)"
       R"(["vllm-old serves port 8000 HF_TOKEN=[redacted]"]})"},
      {"refused",
       {.Err = "profile is outside generated profiles"},
       false,
       R"({"applied":false,"active_profile":"","conflict":false,"reason":)"
       R"("profile is outside generated profiles","notes":[]})"},
  };
  for (const auto& c : cases) {
    Harness h;
    auto runner = std::make_shared<runtimeops::testfakes::FakeReadRunner>();
    h.deps.readRunner = runner;
    // Stays empty unless the fake is called with a context that has a deadline, so the assertion
    // below catches both a skipped call and an unbounded one.
    std::optional<sys::Clock::time_point> deadline;
    h.deps.applyProfile = [&](const sys::Context& ctx, const std::string& home,
                              const std::string& path, const installer::Runner* read) {
      deadline = ctx.Deadline();
      EXPECT_EQ(home, "/home/u");
      EXPECT_EQ(path, "/p/x.env");
      // Compares addresses: the handler must pass on the very runner held in deps.
      EXPECT_EQ(read, runner.get());
      auto r = c.result;
      // Set for the refused row as well, though that row expects an empty active_profile. This
      // shows the refused path is not reported as active.
      r.ProfilePath = path;
      return r;
    };
    // Taken before the run so that it bounds the moment the handler sets its timeout from below.
    const auto before = sys::Clock::now();
    EXPECT_EQ(h.Run({"select-profile", "--path", "/p/x.env"}), c.ok ? 0 : 1) << c.name;
    const sys::Json line = h.Only();
    EXPECT_EQ(line["ok"], c.ok) << c.name;
    EXPECT_EQ(line["error"], c.ok ? sys::Json(nullptr) : sys::Json(c.result.Err)) << c.name;
    EXPECT_EQ(sys::DumpJson(line["data"]), c.want_data) << c.name;
    ASSERT_TRUE(deadline) << c.name << ": the activation is bounded";
    EXPECT_GT(*deadline, before + 55s);
    // The deadline is the handler's own moment plus 56 s, and that moment lies between before and
    // now. It must therefore be later than before + 55 s and no later than now + 56 s, however
    // slow the run is.
    EXPECT_LE(*deadline, sys::Clock::now() + 56s);
  }
}

}  // namespace
}  // namespace varnex::api
